#pragma once

#include <optional>
#include <string>

#include "json/writer.hpp"
#include "lib/dispatcher.hpp"
#include "modules/transcription/meeting.hpp"

namespace zelmar::commands {

// {"localPath":…,"remotePath":…}
std::string meeting_split_paths_json(const transcription::MeetingSplitPaths& paths);

// {"micPath":…,"systemPath":…}, or null without kept tracks.
void write_kept_tracks(json::Writer& w, const std::optional<transcription::KeptTracks>& tracks);

// {"path":…,"keptTracks":null or {"micPath":…,"systemPath":…},"shortfallMs":…,
//  "durationSeconds":… or null,"complete":…}
std::string meeting_mix_json(const transcription::MeetingMix& mix);

// mix_meeting_audio and split_meeting_audio.
void register_meeting_commands(CommandTable& table);

}  // namespace zelmar::commands
