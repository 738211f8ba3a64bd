#pragma once

#include <cstdint>
#include <functional>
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
  // Why the track stopped taking samples before the end (the capture's own write failure); the
  // file keeps what it took.
  std::optional<std::string> write_error;
};

// Told, from the capture's own thread, when the running capture's file can take no more: the
// file's path text and the I/O error's text.
using CaptureFailureReport = std::function<void(const std::string& path, const std::string& error)>;

// Whether meeting capture can work here; never fails. A null state counts as unsupported.
SystemAudioSupport system_audio_support(SystemAudioState* state);
// Starts the one capture into a new "_system.wav" file in the temporary directory.
Result<SystemAudioStarted> start_system_audio_capture(SystemAudioState* state,
                                                      CaptureFailureReport on_failure = {});
// Stops the running capture; the slot is empty afterwards whatever the outcome.
Result<SystemAudioStopped> stop_system_audio_capture(SystemAudioState* state);
// How long the stopped capture that wrote the file named `file_name` ran, once: none when no
// capture of this run wrote it.
std::optional<std::uint64_t> take_captured_ms(SystemAudioState* state,
                                              const std::string& file_name);

std::string to_json(const SystemAudioSupport& support);
std::string to_json(const SystemAudioStarted& started);
std::string to_json(const SystemAudioStopped& stopped);

void register_system_audio_commands(CommandTable& table);

}  // namespace zelmar::commands
