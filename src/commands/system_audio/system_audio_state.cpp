/*
 * Builds the shared system-audio state, either around a given backend or around one that wires in
 * the PulseAudio device, the system clock and a sound-server probe.
 */
#include "commands/system_audio/system_audio_state.hpp"

#include <fmt/format.h>

#include "platform/pulse_loopback.hpp"

namespace zelmar {

namespace {

// How long the support check waits for the sound server.
constexpr std::chrono::seconds kProbeTimeout{2};

}  // namespace

std::shared_ptr<SystemAudioState> make_system_audio_state() {
  system_audio::CaptureBackend backend;
  backend.make_device = platform::make_pulse_loopback_device;
  backend.clock = std::make_shared<platform::SystemClock>();
  backend.unsupported_reason = []() -> std::optional<std::string> {
    // The probe returns a failure text, so an empty result means the server was reached and
    // capture is supported.
    auto failure = platform::probe_sound_server(kProbeTimeout);
    if (!failure) return std::nullopt;
    return fmt::format("No sound server (PulseAudio or PipeWire) is reachable: {}", *failure);
  };
  return make_system_audio_state(std::move(backend));
}

std::shared_ptr<SystemAudioState> make_system_audio_state(system_audio::CaptureBackend backend) {
  // The backend becomes a const member, which lets commands read it without a lock.
  return std::make_shared<SystemAudioState>(std::move(backend));
}

}  // namespace zelmar
