#include "commands/system_audio/capture_control.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace zelmar::system_audio {

std::expected<SystemAudioCapture, std::string> start_loopback_capture(
    const std::filesystem::path& path, const CaptureBackend& backend,
    WriteFailureReport on_failure) {
  auto [ready_tx, ready_rx] = make_channel<ReadyMessage>();
  auto [stop_tx, stop_rx] = make_channel<StopMessage>();
  auto [done_tx, done_rx] = make_channel<DoneMessage>();
  try {
    // Nobody joins the thread: it ends by itself once stopped or abandoned.
    std::thread(loopback_capture_thread, path, std::move(ready_tx), std::move(stop_rx),
                std::move(done_tx), backend.make_device(), backend.clock, std::move(on_failure))
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(
        fmt::format("Could not start system-audio capture thread: {}", e.what()));
  }
  auto ready = ready_rx.recv_for(backend.ready_timeout);
  if (!ready)
    return std::unexpected(
        "Timed out starting system-audio capture. If the OS asked for a permission, grant it "
        "and try again.");
  if (!*ready) return std::unexpected(std::move(ready->error()));
  // On the failure paths above the stop and done ends close here, so a thread still starting
  // stops at its first stop test.
  return SystemAudioCapture{std::move(stop_tx), std::move(done_rx), path, **ready};
}

DoneMessage stop_loopback_capture(SystemAudioCapture capture, std::chrono::milliseconds timeout) {
  (void)capture.stop.send(StopMessage{});
  auto done = capture.done.recv_for(timeout);
  if (!done) return std::unexpected(std::string("System-audio capture did not shut down cleanly."));
  return std::move(*done);
}

}  // namespace zelmar::system_audio
