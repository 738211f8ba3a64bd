#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/system_audio/capture_control.hpp"
#include "lib/guarded.hpp"

namespace zelmar {

// The one running system-audio capture, if any, and where captures come from. Registered
// empty at start-up for the whole run.
struct SystemAudioState {
  explicit SystemAudioState(system_audio::CaptureBackend capture_backend)
      : backend(std::move(capture_backend)) {}

  Guarded<std::optional<system_audio::SystemAudioCapture>> slot;
  // How long each stopped capture ran, by its file's name, until its mix asks
  // (take_captured_ms): the mix holds the track against it.
  Guarded<std::map<std::string, std::uint64_t>> captured_ms;
  const system_audio::CaptureBackend backend;
};

// The state start-up registers: captures from the default output of the PulseAudio (or
// PipeWire) server, timed by the system clocks.
std::shared_ptr<SystemAudioState> make_system_audio_state();
std::shared_ptr<SystemAudioState> make_system_audio_state(system_audio::CaptureBackend backend);

}  // namespace zelmar
