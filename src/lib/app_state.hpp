#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lib/guarded.hpp"

namespace zelmar {

// The files of one recording group the start-up sweep kept, the one to offer first in front.
using RecordingGroupFiles = std::vector<std::filesystem::path>;
// The groups the start-up sweep kept for recovery, newest first; the page settles the first
// one, then learns of the next.
using RecoveryQueue = std::deque<RecordingGroupFiles>;
using RecoveredRecordingState = Guarded<RecoveryQueue>;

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
