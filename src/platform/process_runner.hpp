#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmar::platform {

struct ProcessOutput {
  // Absent when the child ended without one (killed by a signal).
  std::optional<int> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs programs shipped beside our own executable (the ffmpeg sidecar).
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // The sidecar's path: `program` in the directory of the running executable.
  virtual std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) = 0;
  // Runs to completion, collecting both output streams; the error is the reason the child
  // could not be started or followed.
  virtual std::expected<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args) = 0;
};

// Spawns real child processes (posix_spawn, no shell).
class SystemProcessRunner final : public ProcessRunner {
 public:
  std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) override;
  std::expected<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) override;
};

}  // namespace zelmar::platform
