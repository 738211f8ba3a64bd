#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/loopback_device.hpp"

namespace zelmar::platform {

// Loopback capture through libpulse: records the monitor source of the default sink, and goes
// on from the monitor of the new default sink when the default changes or the server ends the
// stream (the first packet from a new stream is marked as a discontinuity). Works with
// PulseAudio and with PipeWire's pulse server. The device runs its own main loop on the thread
// that uses it, so nothing of it is shared.
std::unique_ptr<LoopbackDevice> make_pulse_loopback_device();

// Nothing when a sound server answers within `timeout`, else why none could be reached.
std::optional<std::string> probe_sound_server(std::chrono::milliseconds timeout);

}  // namespace zelmar::platform
