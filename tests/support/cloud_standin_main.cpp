// The cloud stand-in as a program of its own, for end-to-end runs:
//   cloud_standin [--port N] [--script FILE]
// Prints the port it listens on (127.0.0.1) as one line on stdout, then serves until it gets
// SIGINT or SIGTERM. Besides the cloud routes it answers GET /__standin/requests (what it
// recorded, as JSON), POST /__standin/script (a script document), POST /__standin/reset,
// GET /__standin/held (how many requests each route's gate holds, as a JSON object) and, for a
// route whose gate a script closed with "hold", POST /__standin/release?route=NAME&count=N (lets
// the N oldest held requests answer; N is 1 when left out) and POST /__standin/open?route=NAME.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/cloud_standin.hpp"
#include "support/temp_dir.hpp"

namespace {

int usage() {
  std::fputs("usage: cloud_standin [--port N] [--script FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--port") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else if (arg == "--script") {
      script_path = argv[++i];
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zelmar::testing::CloudStandin standin;
  if (!script_path.empty()) {
    if (!std::filesystem::is_regular_file(script_path)) {
      std::fprintf(stderr, "cloud_standin: cannot read %s\n", script_path.c_str());
      return 1;
    }
    if (auto problem = standin.load_script(zelmar::testing::read_file(script_path))) {
      std::fprintf(stderr, "cloud_standin: %s: %s\n", script_path.c_str(), problem->c_str());
      return 1;
    }
  }
  if (!standin.start(port)) {
    std::fprintf(stderr, "cloud_standin: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%d\n", standin.port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  standin.stop();
  return 0;
}
