#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_runner.hpp"

namespace zelmar::testing {

// A sidecar runner whose outcomes the test decides; records every run. For the few cases real
// ffmpeg cannot produce on demand (no exit code, a failed start, chosen error output).
class FakeSidecar : public platform::ProcessRunner {
 public:
  using Outcome = std::expected<platform::ProcessOutput, std::string>;
  using Script = std::function<Outcome(const std::vector<std::string>& args)>;

  FakeSidecar() = default;
  explicit FakeSidecar(Script script) : script_(std::move(script)) {}

  // Runs that exit with `code` after writing `stderr_bytes`.
  static Script exits(std::optional<int> code, std::string stderr_bytes) {
    return [=](const std::vector<std::string>&) -> Outcome {
      return platform::ProcessOutput{code, "", stderr_bytes};
    };
  }

  void set_script(Script script) { script_ = std::move(script); }
  // Makes resolving the sidecar fail with `reason`.
  void fail_resolve(std::string reason) { resolve_error_ = std::move(reason); }

  std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) override {
    if (resolve_error_) return std::unexpected(*resolve_error_);
    return std::filesystem::path("/fake-sidecar") / program;
  }

  Outcome run(const std::filesystem::path&, const std::vector<std::string>& args) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(args);
    }
    if (!script_) return platform::ProcessOutput{0, "", ""};
    return script_(args);
  }

  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Script script_;
  std::optional<std::string> resolve_error_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

// The real sidecar, with every run's arguments recorded, and optionally some runs replaced.
class RecordingSidecar : public platform::ProcessRunner {
 public:
  using Override =
      std::function<std::optional<FakeSidecar::Outcome>(const std::vector<std::string>& args)>;

  void set_override(Override override) { override_ = std::move(override); }

  std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) override {
    return real_.resolve_sidecar(program);
  }

  FakeSidecar::Outcome run(const std::filesystem::path& program,
                           const std::vector<std::string>& args) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(args);
    }
    if (override_)
      if (auto outcome = override_(args)) return *outcome;
    return real_.run(program, args);
  }

  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  platform::SystemProcessRunner real_;
  Override override_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

}  // namespace zelmar::testing
