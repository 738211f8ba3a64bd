#include "commands/transcription/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "commands/transcription/meeting_commands.hpp"
#include "json/writer.hpp"
#include "modules/transcription/chunker.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"
#include "util/temp_files.hpp"
#include "util/wav_head.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;

namespace {

ZelmarError poisoned() {
  return ZelmarError::of(ErrorKind::InternalError, "Recovery state poisoned");
}

ZelmarError no_longer_waiting() {
  return ZelmarError::of(ErrorKind::ValidationError, "Recording is no longer waiting for recovery");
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

bool own_file(const fs::path& path) {
  struct stat st {};
  return own_file(path, st);
}

// What of a kept group is offered to the page, as it stands on the disk now: a mix with both
// its tracks, or alone; else the microphone track and the system track, or one of them.
struct Offered {
  std::optional<fs::path> mix;
  std::optional<fs::path> mic;
  std::optional<fs::path> system;
  // A system track without a sample beside the microphone track: the meeting lost that side. It
  // says so, and goes with the group; a restore does not keep it.
  std::optional<fs::path> lost_system;
  std::optional<fs::path> lead() const { return mix ? mix : mic ? mic : system; }
  bool contains(const fs::path& file) const { return file == mix || file == mic || file == system; }
};

// The files come lead first, so the first microphone track is the one to offer.
Offered offered_of(const RecordingGroupFiles& files) {
  Offered out;
  for (const fs::path& file : files) {
    const auto name = util::classify_temp_file_name(file.filename().string());
    if (!name || !own_file(file)) continue;
    std::optional<fs::path>* slot = nullptr;
    switch (name->kind) {
      case util::TempFileKind::MeetingMix:
        slot = &out.mix;
        break;
      case util::TempFileKind::Recording:
        slot = &out.mic;
        break;
      case util::TempFileKind::SystemTrack:
        slot = util::wav_file_holds_audio(file.c_str()) ? &out.system : &out.lost_system;
        break;
      case util::TempFileKind::Derived:
        continue;
    }
    if (!*slot) *slot = file;
  }
  // Beside a mix, only both tracks together stand for anything; one alone was on its way out
  // after a mix that was complete.
  if (out.mix && !(out.mic && out.system)) out.mic = out.system = std::nullopt;
  if (out.mix || out.system || !out.mic) out.lost_system = std::nullopt;
  return out;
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
  write_kept_tracks(w.key("keptTracks"), r.kept_tracks);
  w.key("waitingCount").number(r.waiting_count);
  w.end_object();
  return out;
}

Result<std::optional<RecoverableRecording>> find_recoverable_recording(
    const AppHandle& app, RecoveredRecordingState& state) {
  for (;;) {
    RecordingGroupFiles files;
    std::uint64_t waiting = 0;
    {
      auto locked = state.lock();
      if (!locked) return std::unexpected(poisoned());
      if ((*locked)->empty()) return std::nullopt;
      files = (*locked)->front();
      waiting = (*locked)->size();
    }
    const Offered offered = offered_of(files);
    struct stat st {};
    const auto lead = offered.lead();
    if (!lead || !own_file(*lead, st)) {
      // Gone since start-up: no longer waiting. Another call may have settled it meanwhile.
      auto locked = state.lock();
      if (!locked) return std::unexpected(poisoned());
      if (!(*locked)->empty() && (*locked)->front() == files) (*locked)->pop_front();
      continue;
    }
    RecoverableRecording r;
    r.size_bytes = static_cast<std::uint64_t>(st.st_size);
    r.modified_epoch_ms = epoch_ms(st.st_mtim);
    r.waiting_count = waiting;
    auto shown = [](const fs::path& path) { return text::lossy_utf8(path.string()); };
    if (offered.mix) {
      r.kind = "meeting";
      r.path = shown(*offered.mix);
      if (offered.mic && offered.system)
        r.kept_tracks = transcription::KeptTracks{shown(*offered.mic), shown(*offered.system)};
    } else if (offered.lost_system) {
      r.kind = "meetingLostSide";
      r.path = shown(*offered.mic);
      r.system_path = shown(*offered.lost_system);
    } else {
      r.kind = offered.system ? "meetingTracks" : "mic";
      if (offered.mic) r.path = shown(*offered.mic);
      if (offered.system) r.system_path = shown(*offered.system);
    }
    // A meeting lasted as long as the longer of its tracks.
    for (const auto& track : {r.path, offered.lost_system ? std::nullopt : r.system_path}) {
      if (!track) continue;
      if (auto length = measure_recording_length(app, *track))
        r.duration_seconds = std::max(r.duration_seconds.value_or(*length), *length);
    }
    return r;
  }
}

Result<void> release_recoverable_recording(RecoveredRecordingState& state, bool delete_files,
                                           const std::optional<std::string>& path) {
  RecordingGroupFiles files;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(poisoned());
    auto& queue = **locked;
    // The page names what it showed: a second click, or a page that lags behind, must not
    // settle a group the user never saw.
    const auto names_first = [&] {
      return std::ranges::any_of(queue.front(), [&](const fs::path& file) {
        return text::lossy_utf8(file.string()) == *path;
      });
    };
    if (queue.empty() || (path && !names_first())) {
      if (path) return std::unexpected(no_longer_waiting());
      return {};
    }
    files = std::move(queue.front());
    queue.pop_front();
  }
  const Offered offered = offered_of(files);
  // Already gone is as good as removed.
  for (const fs::path& file : files)
    if (delete_files || !offered.contains(file)) ::unlink(file.c_str());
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
    auto path = args.optional_text("path");
    if (!path) return path.error();
    return reply_null(release_recoverable_recording(ctx.state.recovered, *del, *path));
  });
}

}  // namespace zelmar::commands
