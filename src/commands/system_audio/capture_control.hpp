#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/system_audio/capture_thread.hpp"
#include "platform/clock.hpp"
#include "platform/loopback_device.hpp"

namespace zelmar::system_audio {

// Where captures get their device and clock from, and how long the commands wait for them.
struct CaptureBackend {
  // A fresh, unopened device for each capture; its thread opens and owns it.
  std::function<std::unique_ptr<platform::LoopbackDevice>()> make_device;
  std::shared_ptr<platform::Clock> clock;
  // Nothing when captures can work here, else why they cannot.
  std::function<std::optional<std::string>()> unsupported_reason;
  std::chrono::milliseconds ready_timeout{15'000};
  std::chrono::milliseconds done_timeout{10'000};
};

// The handle of one running capture: how to stop it and where its result arrives.
struct SystemAudioCapture {
  Sender<StopMessage> stop;
  Receiver<DoneMessage> done;
  std::filesystem::path path;
  std::uint64_t started_at_epoch_ms = 0;
};

// Starts a capture thread for the file at `path` and waits for its ready message. On failure
// the thread, if it runs, is left to finish its file on its own. `on_failure` hears from the
// thread the moment its file can no longer be written.
std::expected<SystemAudioCapture, std::string> start_loopback_capture(
    const std::filesystem::path& path, const CaptureBackend& backend,
    WriteFailureReport on_failure = {});

// Asks the thread to stop and waits up to `timeout` for its result. Never deletes the file.
DoneMessage stop_loopback_capture(SystemAudioCapture capture, std::chrono::milliseconds timeout);

}  // namespace zelmar::system_audio
