#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar {
struct SystemAudioState;
}

namespace zelmar::commands {

struct SystemAudioSupport {
  bool supported = false;
  std::optional<std::string> reason;
};

struct SystemAudioStarted {
  std::string path;
  std::uint64_t started_at_epoch_ms = 0;
};

struct SystemAudioStopped {
  std::string path;
  std::uint64_t started_at_epoch_ms = 0;
  float peak = 0.0f;
};

// Whether meeting capture can work here; never fails. A null state counts as unsupported.
SystemAudioSupport system_audio_support(SystemAudioState* state);
// Starts the one capture into a new "_system.wav" file in the temporary directory.
Result<SystemAudioStarted> start_system_audio_capture(SystemAudioState* state);
// Stops the running capture; the slot is empty afterwards whatever the outcome.
Result<SystemAudioStopped> stop_system_audio_capture(SystemAudioState* state);

std::string to_json(const SystemAudioSupport& support);
std::string to_json(const SystemAudioStarted& started);
std::string to_json(const SystemAudioStopped& stopped);

void register_system_audio_commands(CommandTable& table);

}  // namespace zelmar::commands
