#include "util/temp_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "text/unicode.hpp"
#include "util/files.hpp"
#include "util/path_name.hpp"
#include "util/random.hpp"

namespace zelmar::util {

namespace fs = std::filesystem;

fs::path temp_dir() {
  // A relative XDG_STATE_HOME is invalid by the base-directory rules and is ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return fs::path(state) / kAppIdentifier / "recordings";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".local" / "state" / kAppIdentifier / "recordings";
  // Without a home there is no folder of ours. A path below a device fails at every use ("Not a
  // directory"), where a relative one would quietly put recordings into the working folder.
  return fs::path("/dev/null") / kAppIdentifier / "recordings";
}

std::expected<UniqueFd, std::string> open_private_folder(const fs::path& dir) {
  const auto refused = [&dir](std::string_view why) {
    return std::unexpected(fmt::format("{}: {}", text::lossy_utf8(dir.string()), why));
  };
  if (const auto err = util::create_directories(dir)) return refused(os_error_text(err));
  // Held open from here on, so what is checked is what the caller gets, whatever is renamed
  // meanwhile.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return refused("a link stands in place of the folder; the folder must be the user's own");
    return refused(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(os_error_text(errno));
  // Another user could read the recordings in it, or replace them.
  if (st.st_uid != ::geteuid())
    return refused(fmt::format("the folder belongs to another user (uid {})", st.st_uid));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return refused(fmt::format("others may reach the folder and it cannot be made private: {}",
                               os_error_text(errno)));
  return fd;
}

namespace {

// Holds a shared instance lock in the folder open at `dir_fd` for the rest of the process (the
// lock lasts as long as its open file); taken without waiting: a start sweeping right now lists
// nothing made after its listing, and its own lock guards the folder while it runs.
void hold_instance_lock(int dir_fd) {
  UniqueFd fd(::openat(dir_fd, std::string(kInstanceLockName).c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return;
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  int r;
  do {
    r = ::fcntl(fd.get(), F_OFD_SETLK, &shared);
  } while (r != 0 && errno == EINTR);
  if (r == 0) (void)fd.release();
}

}  // namespace

std::expected<fs::path, std::string> ready_temp_dir() {
  fs::path dir = temp_dir();
  // Removed while the app runs (a cleaner, or the README's removal line run with the app open),
  // the folder took start-up's instance lock with it. Whoever makes it again takes the lock in
  // it before anything is written there, so a start after that leaves what is recorded in it
  // alone.
  struct stat st {};
  const bool missing = ::lstat(dir.c_str(), &st) != 0 && errno == ENOENT;
  auto folder = open_private_folder(dir);
  if (!folder) return std::unexpected(folder.error());
  if (missing) hold_instance_lock(folder->get());
  return dir;
}

std::expected<std::string, std::string> new_uuid() {
  std::array<unsigned char, 16> b{};
  if (auto err = random_bytes(b))
    return std::unexpected(
        fmt::format("the system's random source failed: {}", os_error_text(err)));
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::expected<std::string, std::string> fresh_derived_name(std::string_view suffix) {
  auto uuid = new_uuid();
  if (!uuid) return std::unexpected(uuid.error());
  return derived_name(*uuid, suffix);
}

std::error_code create_exclusively(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return {errno, std::system_category()};
  return {};
}

std::expected<fs::path, std::string> create_derived_file(std::string_view suffix) {
  const auto failed = [](std::string_view why) {
    return std::unexpected(fmt::format("Failed to create temporary audio file: {}", why));
  };
  const auto dir = ready_temp_dir();
  if (!dir) return failed(dir.error());
  std::error_code ec;
  // A fresh UUID that is taken already cannot happen by chance; still, never reuse a name, and
  // never go round for good on a random source that repeats itself.
  for (int tries = 0; tries < kRandomTries; ++tries) {
    const auto uuid = new_uuid();
    if (!uuid) return failed(uuid.error());
    fs::path path = *dir / fmt::format("{}{}{}", kRecordingPrefix, *uuid, suffix);
    ec = create_exclusively(path);
    if (!ec) return path;
    if (ec.value() != EEXIST) break;
  }
  return failed(os_error_text(ec));
}

namespace {

ZelmarError validation(std::string message) {
  return ZelmarError::of(ErrorKind::ValidationError, std::move(message));
}

}  // namespace

Result<fs::path> validate_temp_recording_path(std::string_view path) {
  const auto name = final_component(path);
  if (!name || !text::is_valid_utf8(*name))
    return std::unexpected(validation("Invalid path: no filename"));
  if (!name->starts_with(kRecordingPrefix))
    return std::unexpected(validation("Refused: not a Zelmar recording filename"));
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec)
    return std::unexpected(validation(fmt::format("Cannot resolve path: {}", os_error_text(ec))));
  const fs::path tmp = fs::canonical(temp_dir(), ec);
  if (ec)
    return std::unexpected(
        validation(fmt::format("Cannot resolve temp dir: {}", os_error_text(ec))));
  // What counts is the file the path ends at: a link named like one of ours may lead anywhere.
  // Ours lie in the temporary directory itself, never in a folder below it.
  if (canonical.parent_path() != tmp)
    return std::unexpected(validation("Refused: path is not inside the temp directory"));
  if (!canonical.filename().string().starts_with(kRecordingPrefix))
    return std::unexpected(validation("Refused: not a Zelmar recording filename"));
  return canonical;
}

}  // namespace zelmar::util
