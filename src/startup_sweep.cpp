#include "startup_sweep.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_handle.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"
#include "util/temp_files.hpp"

namespace zelmar {

namespace fs = std::filesystem;

namespace {

std::int64_t last_write_key(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Whether a system-audio track holds any sound: a capture that ended before its first samples
// leaves the header alone. A file without a data chunk where we look is taken to hold some.
bool wav_holds_audio(const fs::path& path, off_t size) {
  char head[256];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n < 12) return size > 0;
  const std::string_view text(head, static_cast<std::size_t>(n));
  const auto data = text.find("data", 12);
  if (data == std::string_view::npos) return true;
  return size > static_cast<off_t>(data + 8);
}

// Whether an MP4 file was written to its end: its top-level boxes cover the file exactly and
// one of them is the index ("moov"), without which nothing in it can be played. A mix that
// was still being written when the run ended is not.
bool is_complete_mp4(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool index = false;
  off_t at = 0;
  while (at < size) {
    unsigned char h[16];
    if (::pread(fd, h, 8, at) != 8) break;
    std::uint64_t box = (std::uint64_t{h[0]} << 24) | (std::uint64_t{h[1]} << 16) |
                        (std::uint64_t{h[2]} << 8) | h[3];
    if (box == 1) {
      if (::pread(fd, h + 8, 8, at + 8) != 8) break;
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | h[i];
    } else if (box == 0) {
      box = static_cast<std::uint64_t>(size - at);
    }
    if (box < 8 || box > static_cast<std::uint64_t>(size - at)) break;
    if (std::string_view(reinterpret_cast<const char*>(h) + 4, 4) == "moov") index = true;
    at += static_cast<off_t>(box);
  }
  ::close(fd);
  return index && at == size;
}

struct Found {
  fs::path path;
  util::TempFileKind kind;
  std::int64_t key = 0;
  bool holds_audio = true;
};

// The files of one recording group, in listing order.
struct Group {
  std::vector<Found> files;
  std::int64_t newest = 0;
};

// The file the page is offered first: the mix of a mixed meeting, the microphone track of a
// recording (the newest, should there be several), else a meeting's system track.
const Found* lead_of(const Group& group) {
  const Found* lead = nullptr;
  auto rank = [](util::TempFileKind kind) {
    switch (kind) {
      case util::TempFileKind::MeetingMix:
        return 3;
      case util::TempFileKind::Recording:
        return 2;
      default:
        return 1;
    }
  };
  for (const Found& f : group.files)
    if (!lead || rank(f.kind) > rank(lead->kind) ||
        (rank(f.kind) == rank(lead->kind) && f.key > lead->key))
      lead = &f;
  return lead;
}

}  // namespace

std::optional<fs::path> startup_sweep(std::ostream& diagnostics) {
  const fs::path dir = util::temp_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;

  std::uint64_t removed = 0;
  auto remove = [&removed](const fs::path& p) {
    if (::unlink(p.c_str()) == 0) ++removed;
  };
  // Groups by key, and the keys in the order their first file was listed (ties go to the
  // first listed).
  std::map<std::string, Group> groups;
  std::vector<std::string> order;

  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    const auto kind = util::classify_temp_file_name(name);
    if (!kind) continue;
    const fs::path path = dir / name;
    // Another user's file of our name is neither ours to remove nor to offer: in a shared
    // temporary directory anyone can plant one. An entry that cannot be read is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    Found found{path, kind->kind, last_write_key(st)};
    switch (kind->kind) {
      case util::TempFileKind::Derived:
        remove(path);
        continue;
      case util::TempFileKind::Recording:
        found.holds_audio = st.st_size > 0 || S_ISDIR(st.st_mode);
        break;
      case util::TempFileKind::SystemTrack:
        found.holds_audio = S_ISREG(st.st_mode) ? wav_holds_audio(path, st.st_size) : true;
        break;
      case util::TempFileKind::MeetingMix:
        // A mix cut short by the end of the run is a left-over; its tracks are still there.
        if (S_ISREG(st.st_mode) && !is_complete_mp4(path, st.st_size)) {
          remove(path);
          continue;
        }
        break;
    }
    // A file with no sound in it (a recording whose first piece never came) has nothing to
    // recover and must not count as the newest, or it would push out one that has.
    if (!found.holds_audio) {
      remove(path);
      continue;
    }
    const std::string key =
        (kind->kind == util::TempFileKind::MeetingMix ? "mix:" : "tracks:") + kind->group;
    auto [slot, added] = groups.try_emplace(key);
    if (added) order.push_back(key);
    slot->second.newest =
        slot->second.files.empty() ? found.key : std::max(slot->second.newest, found.key);
    slot->second.files.push_back(std::move(found));
  }

  const Group* held = nullptr;
  for (const std::string& key : order) {
    const Group& group = groups.at(key);
    if (!held || group.newest > held->newest) held = &group;
  }
  std::optional<fs::path> lead;
  if (held) lead = lead_of(*held)->path;
  for (const auto& [key, group] : groups)
    for (const Found& f : group.files) {
      if (&group != held) {
        remove(f.path);
      } else if (f.kind == util::TempFileKind::Recording && f.path != *lead) {
        // A second microphone file of one group: only the newest belongs to the meeting.
        remove(f.path);
      }
    }

  if (removed > 0)
    diagnostics << fmt::format(
        "[zelmar-zevuruvov] startup sweep: removed {} orphan file(s) from {}\n", removed,
        text::lossy_utf8(dir.string()));
  if (lead)
    diagnostics << fmt::format("[zelmar-zevuruvov] startup sweep: kept {} for recovery\n",
                               text::lossy_utf8(lead->string()));
  diagnostics.flush();
  return lead;
}

std::optional<fs::path> startup_sweep() { return startup_sweep(std::cerr); }

namespace {

// Open-file-description locks: owned by the open file rather than the process, so no other
// descriptor of the same file closing elsewhere in the process lets go of them, and a change of
// type replaces the lock in one step (a flock() conversion drops the old lock first).
int set_lock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

InstanceLock InstanceLock::take(const fs::path& data_dir) {
  if (util::create_directories(data_dir)) return InstanceLock(-1, State::Unavailable);
  const int fd = ::open((data_dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock(-1, State::Unavailable);
  const int exclusive = set_lock(fd, F_WRLCK, false);
  if (exclusive == 0) return InstanceLock(fd, State::Exclusive);
  // Another instance runs (shared) or sweeps (exclusive, for as long as its sweep takes).
  if ((exclusive == EAGAIN || exclusive == EACCES) && set_lock(fd, F_RDLCK, true) == 0)
    return InstanceLock(fd, State::Shared);
  ::close(fd);
  return InstanceLock(-1, State::Unavailable);
}

void InstanceLock::share() const {
  if (state_ != State::Exclusive) return;
  // Giving up exclusiveness never conflicts with another lock, so it cannot fail for that.
  if (set_lock(fd_, F_RDLCK, false) == 0) state_ = State::Shared;
}

InstanceLock InstanceLock::take_for_app() {
  auto home = user_data_home();
  if (!home) return InstanceLock(-1, State::Unavailable);
  return take(*home / kAppIdentifier);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<fs::path> sweep_unless_another_instance_runs(
    const InstanceLock& lock, const std::function<std::optional<fs::path>()>& sweep,
    std::ostream& diagnostics) {
  switch (lock.state()) {
    case InstanceLock::State::Exclusive: {
      auto kept = sweep();
      lock.share();
      return kept;
    }
    case InstanceLock::State::Shared:
      diagnostics << "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n";
      diagnostics.flush();
      return std::nullopt;
    case InstanceLock::State::Unavailable:
      break;
  }
  return sweep();
}

}  // namespace zelmar
