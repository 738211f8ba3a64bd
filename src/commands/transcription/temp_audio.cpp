#include "commands/transcription/temp_audio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "text/unicode.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/path_name.hpp"
#include "util/random.hpp"
#include "util/temp_files.hpp"
#include "util/unique_fd.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;

namespace {

ZelmarError validation(std::string message) {
  return ZelmarError::of(ErrorKind::ValidationError, std::move(message));
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_extension(std::string_view extension) {
  return !extension.empty() && extension.size() <= 10 && std::ranges::all_of(extension, is_alnum);
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The uuid of a meeting's system-audio track, from the name of the file it resolves to.
std::optional<std::string> system_track_uuid(const fs::path& canonical) {
  auto name = util::classify_temp_file_name(canonical.filename().string());
  if (!name || name->kind != util::TempFileKind::SystemTrack || !is_uuid(name->group))
    return std::nullopt;
  return std::move(name->group);
}

ZelmarError recordings_poisoned() {
  return ZelmarError::of(ErrorKind::InternalError, "Recording state poisoned");
}

ZelmarError not_in_progress() { return validation("Refused: not a recording in progress"); }

std::unexpected<ZelmarError> append_failed(int errnum) {
  return fail(ErrorKind::FileWriteError,
              fmt::format("Failed to append to temp audio file: {}", os_error_text(errnum)));
}

ZelmarError outside_temp_dir() {
  return validation("Refused: path is not inside the temp directory");
}

// Where a name to delete lies, and the name in it.
struct NameInFolder {
  fs::path folder;
  std::string name;
};

// The link `path` ends at, in its own folder: named like one of ours, in the temporary
// directory (checked again when it is removed). A link that leads nowhere is judged by its name
// alone; the guard judged one that leads somewhere by its target.
Result<NameInFolder> link_named(std::string_view path) {
  const auto name = util::final_component(path);
  if (!name || !text::is_valid_utf8(*name))
    return std::unexpected(validation("Invalid path: no filename"));
  if (!name->starts_with(util::kRecordingPrefix))
    return std::unexpected(validation("Refused: not a Zelmar recording filename"));
  const fs::path passed{std::string(path)};
  std::error_code ec;
  const fs::path folder =
      fs::canonical(passed.has_parent_path() ? passed.parent_path() : fs::path("."), ec);
  if (ec)
    return std::unexpected(validation(fmt::format("Cannot resolve path: {}", os_error_text(ec))));
  return NameInFolder{folder, *name};
}

// Removes `name` from `folder`, once the folder it opened is the temporary directory itself:
// what goes is that name there, whatever was done to the paths on the way.
Result<void> remove_from_temp_dir(const NameInFolder& target) {
  const util::UniqueFd folder(::open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid())
    return std::unexpected(
        validation(fmt::format("Cannot resolve path: {}", os_error_text(errno))));
  struct stat opened {};
  struct stat temp {};
  if (::fstat(folder.get(), &opened) != 0)
    return std::unexpected(
        validation(fmt::format("Cannot resolve path: {}", os_error_text(errno))));
  if (::stat(util::temp_dir().c_str(), &temp) != 0)
    return std::unexpected(
        validation(fmt::format("Cannot resolve temp dir: {}", os_error_text(errno))));
  if (opened.st_dev != temp.st_dev || opened.st_ino != temp.st_ino)
    return std::unexpected(outside_temp_dir());
  // Already gone is as good as removed.
  if (::unlinkat(folder.get(), target.name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return fail(ErrorKind::DeleteError,
              fmt::format("Failed to delete recording: {}", os_error_text(errno)));
}

}  // namespace

Result<std::string> save_temp_audio(std::string_view audio_base64, std::string_view extension) {
  if (!valid_extension(extension)) return std::unexpected(validation("Invalid temp file path"));
  auto bytes = util::base64_decode(audio_base64);
  if (!bytes)
    return std::unexpected(validation(fmt::format("Invalid base64 audio data: {}", bytes.error())));
  const auto uuid = util::new_uuid();
  if (!uuid)
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to write temp audio file: {}", uuid.error()));
  const auto dir = util::ready_temp_dir();
  if (!dir)
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to write temp audio file: {}", dir.error()));
  const fs::path path = *dir / util::recording_name(*uuid, extension);
  // Consultation audio in a directory that every local user can list: for our user only.
  if (auto err = util::write_file(path, *bytes, 0600)) {
    // Half a recording would be offered for recovery at the next start.
    ::unlink(path.c_str());
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to write temp audio file: {}", os_error_text(err)));
  }
  std::string text = path.string();
  if (!text::is_valid_utf8(text)) return std::unexpected(validation("Invalid temp file path"));
  return text;
}

Result<void> delete_temp_audio(RecordingsInProgressState& recordings, std::string_view path) {
  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) != 0) return {};
  const bool link = S_ISLNK(st.st_mode);
  std::optional<fs::path> canonical;
  if (!link || util::has_metadata(path)) {
    auto guarded = util::validate_temp_recording_path(path);
    if (!guarded) return std::unexpected(guarded.error());
    canonical = std::move(*guarded);
  }
  if (link) {
    // The link goes, never what it leads to: that file may be another recording still in use
    // (one queued for recovery, say), which only its own name may delete.
    auto named = link_named(path);
    if (!named) return std::unexpected(named.error());
    return remove_from_temp_dir(*named);
  }
  auto removed = remove_from_temp_dir({canonical->parent_path(), canonical->filename().string()});
  if (!removed) return removed;
  // The file is gone; a poisoned state only keeps a name that no append can reach.
  if (auto locked = recordings.lock()) (*locked)->erase(*canonical);
  return {};
}

Result<std::string> copy_audio_to(std::string_view source_path, std::string_view dest_path) {
  if (!util::has_metadata(source_path))
    return fail(ErrorKind::FileReadError, fmt::format("Recording not found at {}", source_path));
  auto canonical = util::validate_temp_recording_path(source_path);
  if (!canonical) return std::unexpected(canonical.error());
  std::error_code ec;
  fs::copy_file(*canonical, fs::path(dest_path), fs::copy_options::overwrite_existing, ec);
  if (ec)
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to copy recording: {}", os_error_text(ec)));
  return std::string(dest_path);
}

Result<std::string> create_temp_recording(RecordingsInProgressState& state,
                                          std::string_view extension,
                                          const std::optional<std::string>& system_path,
                                          platform::Clock& clock) {
  if (!valid_extension(extension)) return std::unexpected(validation("Invalid temp file path"));
  std::optional<std::string> meeting_uuid;
  if (system_path) {
    auto canonical = util::validate_temp_recording_path(*system_path);
    if (!canonical) return std::unexpected(canonical.error());
    meeting_uuid = system_track_uuid(*canonical);
    if (!meeting_uuid) return std::unexpected(validation("Refused: not a system audio track"));
  }
  const auto create_failed = [](std::string_view why) {
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to create temp audio file: {}", why));
  };
  const auto dir = util::ready_temp_dir();
  if (!dir) return create_failed(dir.error());
  fs::path path;
  std::error_code ec;
  // A fresh uuid that is taken cannot happen by chance, but a meeting's microphone track may
  // exist already: never write into a file this call did not make.
  for (int tries = 0; tries < util::kRandomTries; ++tries) {
    auto uuid =
        meeting_uuid ? std::expected<std::string, std::string>(*meeting_uuid) : util::new_uuid();
    if (!uuid) return create_failed(uuid.error());
    path = *dir / util::recording_name(*uuid, extension);
    ec = util::create_exclusively(path);
    if (!ec || ec.value() != EEXIST || meeting_uuid) break;
  }
  if (ec) return create_failed(os_error_text(ec));
  std::string text = path.string();
  if (!text::is_valid_utf8(text)) {
    ::unlink(path.c_str());
    return std::unexpected(validation("Invalid temp file path"));
  }
  // Appends name the file by the path the guard resolves, so that is the one remembered.
  const fs::path canonical = fs::canonical(path, ec);
  struct stat st {};
  if (!ec && ::stat(canonical.c_str(), &st) != 0) ec = {errno, std::system_category()};
  if (ec) {
    ::unlink(path.c_str());
    return create_failed(os_error_text(ec));
  }
  auto recording = std::make_shared<RecordingInProgress>();
  recording->device = st.st_dev;
  recording->inode = st.st_ino;
  recording->last_flush = clock.steady_now();
  {
    auto locked = state.lock();
    if (!locked) {
      ::unlink(path.c_str());
      return std::unexpected(recordings_poisoned());
    }
    (**locked)[canonical] = std::move(recording);
  }
  return text;
}

Result<void> append_temp_audio(RecordingsInProgressState& state, std::string_view path,
                               std::string_view audio_base64, platform::Clock& clock) {
  auto canonical = util::validate_temp_recording_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  std::shared_ptr<RecordingInProgress> recording;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(recordings_poisoned());
    if (auto it = (*locked)->find(*canonical); it != (*locked)->end()) recording = it->second;
  }
  if (!recording) return std::unexpected(not_in_progress());
  const auto bytes = util::base64_decode(audio_base64);
  if (!bytes)
    return std::unexpected(validation(fmt::format("Invalid base64 audio data: {}", bytes.error())));

  std::lock_guard turn(recording->appending);
  const util::UniqueFd file(::open(canonical->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return append_failed(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return append_failed(errno);
  if (st.st_dev != recording->device || st.st_ino != recording->inode)
    return std::unexpected(not_in_progress());
  const off_t before = st.st_size;
  if (::lseek(file.get(), before, SEEK_SET) < 0) return append_failed(errno);
  // Disk full half-way: the recording must still end on a whole piece, or every later piece
  // would land behind a torn one and the file would no longer decode past it.
  if (const auto err = util::write_all(file.get(), *bytes)) {
    (void)::ftruncate(file.get(), before);
    return append_failed(err.value());
  }
  const auto now = clock.steady_now();
  if (now - recording->last_flush >= kRecordingFlushInterval) {
    if (::fdatasync(file.get()) != 0) {
      // The piece may never reach the disk; the next append flushes again.
      const int err = errno;
      (void)::ftruncate(file.get(), before);
      return append_failed(err);
    }
    recording->last_flush = now;
    // Without its folder's entry on disk, a flushed file can still vanish with a power loss.
    if (!recording->name_flushed) {
      const util::UniqueFd folder(
          ::open(canonical->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      recording->name_flushed = folder.valid() && ::fsync(folder.get()) == 0;
    }
  }
  return {};
}

void register_temp_audio_commands(CommandTable& table) {
  table.add("save_temp_audio", [](ArgReader& args, CommandContext&) {
    auto data = args.text("audioBase64");
    if (!data) return data.error();
    auto extension = args.text("extension");
    if (!extension) return extension.error();
    return reply_text(save_temp_audio(*data, *extension));
  });
  table.add("create_temp_recording", [](ArgReader& args, CommandContext& ctx) {
    auto extension = args.text("extension");
    if (!extension) return extension.error();
    auto system_path = args.optional_text("systemPath");
    if (!system_path) return system_path.error();
    platform::SystemClock clock;
    return reply_text(create_temp_recording(ctx.state.recordings, *extension, *system_path, clock));
  });
  table.add("append_temp_audio", [](ArgReader& args, CommandContext& ctx) {
    auto path = args.text("path");
    if (!path) return path.error();
    auto data = args.text("audioBase64");
    if (!data) return data.error();
    platform::SystemClock clock;
    return reply_null(append_temp_audio(ctx.state.recordings, *path, *data, clock));
  });
  table.add("delete_temp_audio", [](ArgReader& args, CommandContext& ctx) {
    auto path = args.text("path");
    if (!path) return path.error();
    return reply_null(delete_temp_audio(ctx.state.recordings, *path));
  });
  table.add("copy_audio_to", [](ArgReader& args, CommandContext&) {
    auto source = args.text("sourcePath");
    if (!source) return source.error();
    auto dest = args.text("destPath");
    if (!dest) return dest.error();
    return reply_text(copy_audio_to(*source, *dest));
  });
}

}  // namespace zelmar::commands
