#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar::commands {

// The recording a crashed run left behind, as the page's recovery banner needs it.
struct RecoverableRecording {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_epoch_ms = 0;
  std::optional<double> duration_seconds;
};

std::string recoverable_recording_json(const RecoverableRecording& recording);

Result<std::optional<RecoverableRecording>> find_recoverable_recording(
    const AppHandle& app, RecoveredRecordingState& state);
Result<void> release_recoverable_recording(RecoveredRecordingState& state, bool delete_file);

void register_recovery_commands(CommandTable& table);

}  // namespace zelmar::commands
