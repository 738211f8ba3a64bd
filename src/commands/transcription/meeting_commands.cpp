/*
 * Turns two page commands for meeting audio into calls of the transcription module and writes
 * their results as JSON. Each handler reads its arguments first and returns at the first bad one,
 * so no audio work begins on an incomplete request. The serializers append to a local string
 * through a writer, and a missing optional value is written as null, so the page finds the same
 * keys in each reply. The recovery code shares the kept-tracks writer.
 */
#include "commands/transcription/meeting_commands.hpp"

#include <filesystem>

#include "commands/system_audio/system_audio_commands.hpp"
#include "json/writer.hpp"

namespace zelmar::commands {

std::string meeting_split_paths_json(const transcription::MeetingSplitPaths& paths) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("localPath")
      .string(paths.local_path)
      .key("remotePath")
      .string(paths.remote_path)
      .end_object();
  return out;
}

void write_kept_tracks(json::Writer& w, const std::optional<transcription::KeptTracks>& tracks) {
  if (!tracks) {
    w.null();
    return;
  }
  w.begin_object()
      .key("micPath")
      .string(tracks->mic_path)
      .key("systemPath")
      .string(tracks->system_path)
      .end_object();
}

std::string meeting_mix_json(const transcription::MeetingMix& mix) {
  std::string out;
  json::Writer w(out);
  // The chain ends on an open key, and write_kept_tracks must then write exactly one value, an
  // object or null, before the next key follows.
  write_kept_tracks(w.begin_object().key("path").string(mix.path).key("keptTracks"),
                    mix.kept_tracks);
  w.key("shortfallMs").number(mix.shortfall_ms).key("durationSeconds");
  if (mix.duration_seconds)
    w.number(*mix.duration_seconds);
  else
    w.null();
  w.key("complete").boolean(mix.complete);
  w.end_object();
  return out;
}

void register_meeting_commands(CommandTable& table) {
  table.add("mix_meeting_audio", [](ArgReader& args, CommandContext& ctx) -> Reply {
    auto mic_path = args.text("micPath");
    if (!mic_path) return mic_path.error();
    auto system_path = args.text("systemPath");
    if (!system_path) return system_path.error();
    auto sys_lead_ms = args.i64("sysLeadMs");
    if (!sys_lead_ms) return sys_lead_ms.error();
    // The capture of this run that wrote the track says how long the track should be.
    std::optional<double> captured;
    // The lookup goes by file name alone, without the folder. A found length of 90500 ms becomes
    // 90.5 seconds; with none found, `captured` stays empty and the mix is made without an
    // expected length.
    if (auto ms = take_captured_ms(ctx.state.system_audio.get(),
                                   std::filesystem::path(*system_path).filename().string()))
      captured = static_cast<double>(*ms) / 1000.0;
    auto mix =
        transcription::mix_meeting_audio(ctx.app, *mic_path, *system_path, *sys_lead_ms, captured);
    return mix ? Reply::resolve(meeting_mix_json(*mix)) : Reply::error(mix.error());
  });
  table.add("split_meeting_audio", [](ArgReader& args, CommandContext& ctx) -> Reply {
    auto mixed_path = args.text("mixedPath");
    if (!mixed_path) return mixed_path.error();
    auto paths = transcription::split_meeting_audio(ctx.app, *mixed_path);
    return paths ? Reply::resolve(meeting_split_paths_json(*paths)) : Reply::error(paths.error());
  });
}

}  // namespace zelmar::commands
