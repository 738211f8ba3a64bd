#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "lib/guarded.hpp"

namespace zelmar {

// The recording the start-up sweep kept for recovery, until the page restores or drops it.
using RecoveredRecordingState = Guarded<std::optional<std::filesystem::path>>;

// Control of the running system-audio capture; defined with the capture commands.
struct SystemAudioState;

// A recording the page writes while it records; defined with the temporary-audio commands.
struct RecordingInProgress;

// Every recording created this run for writing while it records, by canonical path.
using RecordingsInProgressState =
    Guarded<std::map<std::filesystem::path, std::shared_ptr<RecordingInProgress>>>;

// The pieces of state that live for the whole run; everything else is re-read per command.
struct AppState {
  RecoveredRecordingState recovered;
  std::shared_ptr<SystemAudioState> system_audio;
  RecordingsInProgressState recordings;
};

}  // namespace zelmar
