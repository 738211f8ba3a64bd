/*
 * Spawns a program with its standard error on a pipe and gathers what arrives there until a marker
 * turns up, the time runs out or the pipe ends. The child is then signalled and reaped, so none
 * outlives the call.
 */
#include "support/app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelmar::testing {

std::string run_until_printed(const char* program, std::string_view marker,
                              std::chrono::seconds limit) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string path(program);
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  std::string seen;
  if (spawned != 0) {
    ::close(err[0]);
    return seen;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The whole text is searched each time, so a marker split over two reads is still found.
  while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{.fd = err[0], .events = POLLIN, .revents = 0};
    // A timeout or a failed poll goes back to the deadline check, so a silent child overruns the
    // limit by about 200 ms at most.
    if (::poll(&entry, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    // Zero is end of file, which can come only because the parent closed its own write end above.
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(err[0]);
  return seen;
}

}  // namespace zelmar::testing
