#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/clock.hpp"

namespace zelmar {

// A recording the page writes piece by piece while it records: the file this run created for
// it, and what its appends share.
struct RecordingInProgress {
  // Appends to one recording take turns, so pieces never interleave.
  std::mutex appending;
  // The file as created: a file put in its place later is not ours to write.
  dev_t device = 0;
  ino_t inode = 0;
  // Guarded by `appending`.
  std::chrono::steady_clock::time_point last_flush;
  // Whether the file's name has reached the disk with its folder; guarded by `appending`.
  bool name_flushed = false;
};

}  // namespace zelmar

namespace zelmar::commands {

Result<std::string> save_temp_audio(std::string_view audio_base64, std::string_view extension);
// A recording in progress that is deleted is no longer one: a file made later under its name is
// not written into. A link (named like one of ours, in the temporary directory, leading to one
// of ours) is removed itself; the file it leads to stays.
Result<void> delete_temp_audio(RecordingsInProgressState& recordings, std::string_view path);
Result<std::string> copy_audio_to(std::string_view source_path, std::string_view dest_path);

// A recording written while it records: a crash loses at most the piece in flight, and a power
// loss at most what came since the last flush.
inline constexpr std::chrono::seconds kRecordingFlushInterval{10};

// Creates the empty file a recording is written into while it records and remembers it in
// `state` as one of this run's. Named "zelmar_zevuruvov_{uuid}.{extension}"; with
// `system_path` (a meeting's system-audio track "zelmar_zevuruvov_{U}_system.wav") the uuid
// is that track's, so the two are known to belong together after a crash.
Result<std::string> create_temp_recording(RecordingsInProgressState& state,
                                          std::string_view extension,
                                          const std::optional<std::string>& system_path,
                                          platform::Clock& clock);

// Appends one piece to a recording `create_temp_recording` made in this run. The file ends on a
// whole piece whatever fails: a piece that cannot be written in full is cut off again.
Result<void> append_temp_audio(RecordingsInProgressState& state, std::string_view path,
                               std::string_view audio_base64, platform::Clock& clock);

void register_temp_audio_commands(CommandTable& table);

}  // namespace zelmar::commands
