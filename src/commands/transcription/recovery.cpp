#include "commands/transcription/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "json/writer.hpp"
#include "modules/transcription/chunker.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"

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

}  // namespace

std::string recoverable_recording_json(const RecoverableRecording& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("path")
      .string(r.path)
      .key("sizeBytes")
      .number(r.size_bytes)
      .key("modifiedEpochMs")
      .number(r.modified_epoch_ms)
      .key("durationSeconds");
  if (r.duration_seconds)
    w.number(*r.duration_seconds);
  else
    w.null();
  w.end_object();
  return out;
}

Result<std::optional<RecoverableRecording>> find_recoverable_recording(
    const AppHandle& app, RecoveredRecordingState& state) {
  std::optional<fs::path> path;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(poisoned());
    path = **locked;
  }
  if (!path) return std::nullopt;
  struct stat st {};
  // Only a recording of our own user is ever offered.
  if (::stat(path->c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
  RecoverableRecording r;
  r.size_bytes = static_cast<std::uint64_t>(st.st_size);
  r.modified_epoch_ms = epoch_ms(st.st_mtim);
  r.path = text::lossy_utf8(path->string());
  if (auto d = transcription::get_audio_duration(app, r.path); d && std::isfinite(*d))
    r.duration_seconds = *d;
  return r;
}

Result<void> release_recoverable_recording(RecoveredRecordingState& state, bool delete_file) {
  std::optional<fs::path> path;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(poisoned());
    path = std::exchange(**locked, std::nullopt);
  }
  // Already gone is as good as removed.
  if (delete_file && path) ::unlink(path->c_str());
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
