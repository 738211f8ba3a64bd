// Stands in for one run of the application in the instance-lock tests: starts as the
// application does (the instance lock, then the sweep unless another instance runs), then
// works in the temporary directory as a meeting in progress does (a system-audio capture and a
// transcription part), and runs until its standard input closes.
//
// Prints one line: "swept" or "skipped", then the paths of its two files ("-" for one it could
// not make); then, for each line it reads, the path of one more capture.

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "startup_sweep.hpp"
#include "util/temp_files.hpp"

int main() {
  using namespace zelmar;
  const InstanceLock lock = InstanceLock::take_for_app();
  bool swept = false;
  (void)sweep_unless_another_instance_runs(
      lock,
      [&swept] {
        swept = true;
        return startup_sweep();
      },
      std::cerr);
  // A start refused its folder can make no files there: "-" stands for each.
  auto capture = util::create_derived_file("_system.wav");
  auto part = util::create_derived_file("_chunk_1.wav");
  std::printf("%s %s %s\n", swept ? "swept" : "skipped", capture ? capture->c_str() : "-",
              part ? part->c_str() : "-");
  std::fflush(stdout);
  // Each line it reads: one more capture, as the next meeting makes, its path printed.
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
    if (byte != '\n') continue;
    auto next = util::create_derived_file("_system.wav");
    std::printf("%s\n", next ? next->c_str() : "-");
    std::fflush(stdout);
  }
  return 0;
}
