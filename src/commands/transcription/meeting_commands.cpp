#include "commands/transcription/meeting_commands.hpp"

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

void register_meeting_commands(CommandTable& table) {
  table.add("mix_meeting_audio", [](ArgReader& args, CommandContext& ctx) -> Reply {
    auto mic_path = args.text("micPath");
    if (!mic_path) return mic_path.error();
    auto system_path = args.text("systemPath");
    if (!system_path) return system_path.error();
    auto sys_lead_ms = args.i64("sysLeadMs");
    if (!sys_lead_ms) return sys_lead_ms.error();
    return reply_text(
        transcription::mix_meeting_audio(ctx.app, *mic_path, *system_path, *sys_lead_ms));
  });
  table.add("split_meeting_audio", [](ArgReader& args, CommandContext& ctx) -> Reply {
    auto mixed_path = args.text("mixedPath");
    if (!mixed_path) return mixed_path.error();
    auto paths = transcription::split_meeting_audio(ctx.app, *mixed_path);
    return paths ? Reply::resolve(meeting_split_paths_json(*paths)) : Reply::error(paths.error());
  });
}

}  // namespace zelmar::commands
