#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelmar::platform {

// Where an installed application finds the distribution's ffmpeg when none lies beside its
// executable. A fixed, root-owned directory rather than the PATH of whatever session started
// the app: a desktop launcher's PATH may hold user-writable or relative entries, and the
// program gets every recording the user makes.
inline constexpr const char* kSystemProgramDir = "/usr/bin";

// The program `program` for a run: the one in `executable_dir` when an executable file of that
// name is there, else the one in `system_dir` when that is, else the path in `executable_dir`
// all the same, so that a missing program shows up as a failure to run it.
std::filesystem::path locate_sidecar(const std::filesystem::path& executable_dir,
                                     const std::string& program,
                                     const std::filesystem::path& system_dir);

struct ProcessOutput {
  // Absent when the child ended without one (killed by a signal).
  std::optional<int> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs programs shipped with the application (the ffmpeg sidecar).
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // The sidecar's path: `program` in the directory of the running executable, or the
  // distribution's when none is there (`locate_sidecar`).
  virtual std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) = 0;
  // Runs to completion, collecting both output streams; the error is the reason the child
  // could not be started or followed.
  virtual std::expected<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args) = 0;
};

// Spawns real child processes (no shell). A child gets only the three standard streams of
// ours (nothing else the application holds: the web engine's sockets, shared memory, an upload
// in flight), creates its files for the current user alone, and dies with the thread that
// started it, also when the application is killed.
class SystemProcessRunner final : public ProcessRunner {
 public:
  // Even the slowest conversion or full decoding pass over hours of audio ends well within
  // this; a child still running then hangs and is stopped.
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(60);

  explicit SystemProcessRunner(std::chrono::milliseconds timeout = kDefaultTimeout)
      : timeout_(timeout) {}

  std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) override;
  // A child that outlives the time-out is killed, and the run fails with
  // "{program name} did not finish within {time-out} and was stopped".
  std::expected<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) override;

  // Kills every child still running; their runs end as children killed by a signal. For the
  // application's exit.
  void end_all();
  // How many children run at this moment.
  std::size_t running() const;

 private:
  std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  // Children started and not yet reaped: their ids cannot have been reused.
  std::set<pid_t> children_;
};

}  // namespace zelmar::platform
