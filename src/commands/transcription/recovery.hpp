#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar::commands {

// The recording group a crashed run left behind, as the page's recovery banner needs it.
// `kind` is "mic" (a recording), "meeting" (a finished mix, to be transcribed as a meeting) or
// "meetingTracks" (a meeting that was never mixed: `path` its microphone track, none when only
// the system track exists, and `system_path` that track).
struct RecoverableRecording {
  std::optional<std::string> path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_epoch_ms = 0;
  std::optional<double> duration_seconds;
  std::string kind = "mic";
  std::optional<std::string> system_path;
};

std::string recoverable_recording_json(const RecoverableRecording& recording);

// The state holds the group's lead file as the start-up sweep kept it; the rest of the group
// is found beside it by name.
Result<std::optional<RecoverableRecording>> find_recoverable_recording(
    const AppHandle& app, RecoveredRecordingState& state);
// Empties the state; with `delete_file`, removes every file of the group.
Result<void> release_recoverable_recording(RecoveredRecordingState& state, bool delete_file);

// The length of a recording: what its container states, else how far ffmpeg gets decoding it
// (a WebM written while recording states none). None when both fail.
std::optional<double> measure_recording_length(const AppHandle& app, const std::string& path);

void register_recovery_commands(CommandTable& table);

}  // namespace zelmar::commands
