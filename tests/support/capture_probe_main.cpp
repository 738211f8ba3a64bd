// Stands in for the application in the tests that hold it while it captures system audio: the
// application's own commands and capture thread, on the real sound server, in a process of its
// own that a test can stop and continue (SIGSTOP/SIGCONT) as a busy desktop does.
//
// Usage: capture_probe OUTPUT.wav. Starts a capture through the command table and prints the
// start's reply on a line of its own; stops at the first line (or the end) of its standard
// input, copies the capture to OUTPUT.wav, prints the stop's reply and exits (0 when both
// succeeded).

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands/system_audio/system_audio_state.hpp"
#include "support/command_harness.hpp"

int main(int argc, char** argv) {
  using namespace zelmar;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
    return 2;
  }
  testing::CommandHarness h;
  h.state.system_audio = make_system_audio_state();
  const Reply started = h.call("start_system_audio_capture");
  std::cout << "started " << started.json << std::endl;
  if (!started.ok) return 1;
  std::string line;
  std::getline(std::cin, line);
  const Reply stopped = h.call("stop_system_audio_capture");
  if (stopped.ok) {
    // The capture is the one file in the private temporary directory.
    for (const auto& entry : std::filesystem::directory_iterator(h.tmp()))
      if (entry.path().extension() == ".wav")
        std::filesystem::copy_file(entry.path(), argv[1],
                                   std::filesystem::copy_options::overwrite_existing);
  }
  std::cout << "stopped " << stopped.json << std::endl;
  return stopped.ok ? 0 : 1;
}
