#pragma once

#include <string>

#include "lib/dispatcher.hpp"
#include "modules/transcription/meeting.hpp"

namespace zelmar::commands {

// {"localPath":…,"remotePath":…}
std::string meeting_split_paths_json(const transcription::MeetingSplitPaths& paths);

// mix_meeting_audio and split_meeting_audio.
void register_meeting_commands(CommandTable& table);

}  // namespace zelmar::commands
