#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "modules/transcription/meeting.hpp"

namespace zelmar::commands {

// The first recording group a crashed run left behind, as the page's recovery banner needs it.
// `kind` is "mic" (a recording), "meeting" (a finished mix, to be transcribed as a meeting; with
// `kept_tracks` when the tracks it was made from are still there) or "meetingTracks" (a meeting
// that was never mixed: `path` its microphone track, none when only the system track exists,
// and `system_path` that track) or "meetingLostSide" (a meeting whose system track holds no
// sample, as a power loss before its first flush leaves it: `path` the microphone track,
// `system_path` the empty track, which goes when the group is released).
// `waiting_count`: the groups waiting, this one included.
struct RecoverableRecording {
  std::optional<std::string> path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_epoch_ms = 0;
  std::optional<double> duration_seconds;
  std::string kind = "mic";
  std::optional<std::string> system_path;
  std::optional<transcription::KeptTracks> kept_tracks;
  std::uint64_t waiting_count = 1;
};

std::string recoverable_recording_json(const RecoverableRecording& recording);

// Describes the first group of the queue, or none when none is left. A group whose files have
// all gone since start-up is no longer waiting: it leaves the queue, and the next one answers.
Result<std::optional<RecoverableRecording>> find_recoverable_recording(
    const AppHandle& app, RecoveredRecordingState& state);
// Settles the first group of the queue: with `delete_files` every file of it goes; without, the
// files that were offered stay for the page and only those it was not told of go (a track left
// beside a mix that was complete). The next find answers the next group. With `path`, the lead
// path a find answered (its `path`, else its `systemPath`), only the group holding that file is
// settled: when it is no longer first (or none waits) nothing is, and the release fails with
// ValidationError "Recording is no longer waiting for recovery". Without, an empty queue is no
// error. The queue is looked at and changed in one locked step; the files after it.
Result<void> release_recoverable_recording(RecoveredRecordingState& state, bool delete_files,
                                           const std::optional<std::string>& path = std::nullopt);

// The length of a recording: what its container states, else how far ffmpeg gets decoding it
// (a WebM written while recording states none). None when both fail.
std::optional<double> measure_recording_length(const AppHandle& app, const std::string& path);

void register_recovery_commands(CommandTable& table);

}  // namespace zelmar::commands
