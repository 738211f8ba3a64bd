#include "commands/transcription/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "json/writer.hpp"
#include "modules/transcription/chunker.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"
#include "util/temp_files.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;

namespace {

ZelmarError poisoned() {
  return ZelmarError::of(ErrorKind::InternalError, "Recovery state poisoned");
}

std::uint64_t epoch_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
         static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

// Only a file of our own user is ever offered or removed.
bool own_file(const fs::path& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The files of the group `lead` stands for: the microphone track, the system track.
struct GroupFiles {
  std::optional<fs::path> main;
  std::optional<fs::path> system;
  std::string kind = "mic";
};

GroupFiles group_of(const fs::path& lead) {
  const auto name = util::classify_temp_file_name(lead.filename().string());
  if (name && name->kind == util::TempFileKind::MeetingMix) return {lead, std::nullopt, "meeting"};
  if (name && name->kind == util::TempFileKind::SystemTrack)
    return {std::nullopt, lead, "meetingTracks"};
  if (name && name->kind == util::TempFileKind::Recording) {
    const fs::path system = lead.parent_path() / util::system_track_name(name->group);
    struct stat st {};
    if (own_file(system, st)) return {lead, system, "meetingTracks"};
  }
  return {lead, std::nullopt, "mic"};
}

}  // namespace

std::optional<double> measure_recording_length(const AppHandle& app, const std::string& path) {
  auto probe = transcription::ffmpeg_probe(app, path);
  if (!probe) return std::nullopt;
  auto length = transcription::parse_duration(*probe);
  if (!length || !std::isfinite(*length)) length = transcription::parse_decoded_length(*probe);
  if (!length || !std::isfinite(*length)) return std::nullopt;
  return length;
}

std::string recoverable_recording_json(const RecoverableRecording& r) {
  std::string out;
  json::Writer w(out);
  auto optional_text = [&w](const std::optional<std::string>& text) {
    if (text)
      w.string(*text);
    else
      w.null();
  };
  w.begin_object().key("path");
  optional_text(r.path);
  w.key("sizeBytes")
      .number(r.size_bytes)
      .key("modifiedEpochMs")
      .number(r.modified_epoch_ms)
      .key("durationSeconds");
  if (r.duration_seconds)
    w.number(*r.duration_seconds);
  else
    w.null();
  w.key("kind").string(r.kind).key("systemPath");
  optional_text(r.system_path);
  w.end_object();
  return out;
}

Result<std::optional<RecoverableRecording>> find_recoverable_recording(
    const AppHandle& app, RecoveredRecordingState& state) {
  std::optional<fs::path> lead;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(poisoned());
    lead = **locked;
  }
  if (!lead) return std::nullopt;
  GroupFiles group = group_of(*lead);
  struct stat st {};
  if (!own_file(group.main ? *group.main : *group.system, st)) {
    // A meeting's microphone track gone since start-up still leaves its system track.
    if (!group.main || !group.system || !own_file(*group.system, st)) return std::nullopt;
    group.main.reset();
  }
  RecoverableRecording r;
  r.kind = group.kind;
  r.size_bytes = static_cast<std::uint64_t>(st.st_size);
  r.modified_epoch_ms = epoch_ms(st.st_mtim);
  if (group.main) r.path = text::lossy_utf8(group.main->string());
  if (group.system) r.system_path = text::lossy_utf8(group.system->string());
  // A meeting lasted as long as the longer of its tracks.
  for (const auto& track : {r.path, r.system_path}) {
    if (!track) continue;
    if (auto length = measure_recording_length(app, *track))
      r.duration_seconds = std::max(r.duration_seconds.value_or(*length), *length);
  }
  return r;
}

Result<void> release_recoverable_recording(RecoveredRecordingState& state, bool delete_file) {
  std::optional<fs::path> lead;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(poisoned());
    lead = std::exchange(**locked, std::nullopt);
  }
  if (!delete_file || !lead) return {};
  const GroupFiles group = group_of(*lead);
  // Already gone is as good as removed.
  for (const auto& file : {group.main, group.system})
    if (file) ::unlink(file->c_str());
  return {};
}

void register_recovery_commands(CommandTable& table) {
  table.add("find_recoverable_recording", [](ArgReader&, CommandContext& ctx) {
    auto found = find_recoverable_recording(ctx.app, ctx.state.recovered);
    if (!found) return Reply::error(found.error());
    return *found ? Reply::resolve(recoverable_recording_json(**found)) : Reply::null();
  });
  table.add("release_recoverable_recording", [](ArgReader& args, CommandContext& ctx) {
    auto del = args.boolean("delete");
    if (!del) return del.error();
    return reply_null(release_recoverable_recording(ctx.state.recovered, *del));
  });
}

}  // namespace zelmar::commands
