#pragma once

#include <memory>
#include <optional>

#include "commands/system_audio/capture_control.hpp"
#include "lib/guarded.hpp"

namespace zelmar {

// The one running system-audio capture, if any, and where captures come from. Registered
// empty at start-up for the whole run.
struct SystemAudioState {
  explicit SystemAudioState(system_audio::CaptureBackend capture_backend)
      : backend(std::move(capture_backend)) {}

  Guarded<std::optional<system_audio::SystemAudioCapture>> slot;
  const system_audio::CaptureBackend backend;
};

// The state start-up registers: captures from the default output of the PulseAudio (or
// PipeWire) server, timed by the system clocks.
std::shared_ptr<SystemAudioState> make_system_audio_state();
std::shared_ptr<SystemAudioState> make_system_audio_state(system_audio::CaptureBackend backend);

}  // namespace zelmar
