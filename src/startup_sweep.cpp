#include "startup_sweep.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "error.hpp"
#include "text/unicode.hpp"
#include "util/recording_names.hpp"
#include "util/temp_files.hpp"
#include "util/unique_fd.hpp"
#include "util/wav_head.hpp"

namespace zelmar {

namespace fs = std::filesystem;

namespace {

// Whether a system-audio track holds any sound (util::wav_holds_audio); one that cannot be read
// is taken to hold some.
bool wav_holds_audio(const SweepEntry& entry) {
  std::array<unsigned char, 256> head{};
  const std::int64_t n = entry.read(0, head);
  if (n < 0) return true;
  return util::wav_holds_audio(std::span(head).first(static_cast<std::size_t>(n)), entry.size);
}

// Whether an MP4 file was written to its end: its top-level boxes cover the file exactly and
// one of them is the index ("moov"), without which nothing in it can be played. A box of size 0
// runs to the end of the file, which only the media data ("mdat") written last may do: ffmpeg
// writes other boxes with size 0 first and their size only once they are complete. None when the
// file cannot be read as far as its listed size: what it holds is unknown.
std::optional<bool> is_complete_mp4(const SweepEntry& entry) {
  bool index = false;
  std::uint64_t at = 0;
  while (at < entry.size) {
    std::array<unsigned char, 16> h{};
    if (entry.read(at, std::span(h).first(8)) != 8) return std::nullopt;
    std::uint64_t box = (std::uint64_t{h[0]} << 24) | (std::uint64_t{h[1]} << 16) |
                        (std::uint64_t{h[2]} << 8) | h[3];
    const std::string_view type(reinterpret_cast<const char*>(h.data()) + 4, 4);
    if (box == 1) {
      if (entry.read(at + 8, std::span(h).subspan(8, 8)) != 8) return std::nullopt;
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | h[i];
    } else if (box == 0) {
      if (type != "mdat") return false;
      box = entry.size - at;
    }
    if (box < 8 || box > entry.size - at) return false;
    if (type == "moov") index = true;
    at += box;
  }
  return index && at == entry.size;
}

// Whether a file of ours holds what makes it worth keeping. One that cannot be read is kept: a
// finished mix may be a meeting's only copy, and unknown is not empty.
bool holds_sound(const SweepEntry& entry, util::TempFileKind kind) {
  switch (kind) {
    case util::TempFileKind::Recording:
      return entry.size > 0;
    case util::TempFileKind::SystemTrack:
      return wav_holds_audio(entry);
    case util::TempFileKind::MeetingMix:
      return is_complete_mp4(entry).value_or(true);
    case util::TempFileKind::Derived:
      break;
  }
  return false;
}

// The files of one recording group, by their index among the entries, in listing order.
struct Group {
  std::vector<std::pair<std::size_t, util::TempFileKind>> files;
  std::int64_t newest = 0;
};

// The file offered first: the mix, else the newest microphone track, else the system track.
std::size_t lead_of(const Group& group, const std::vector<SweepEntry>& entries) {
  auto rank = [](util::TempFileKind kind) {
    return kind == util::TempFileKind::MeetingMix  ? 3
           : kind == util::TempFileKind::Recording ? 2
                                                   : 1;
  };
  auto lead = group.files.front();
  for (const auto& file : group.files)
    if (rank(file.second) > rank(lead.second) ||
        (rank(file.second) == rank(lead.second) &&
         entries[file.first].modified_ns > entries[lead.first].modified_ns))
      lead = file;
  return lead.first;
}

}  // namespace

SweepSelection select_sweep(const std::vector<SweepEntry>& entries) {
  SweepSelection out;
  std::map<std::string, Group> groups;
  // Group names in the order their first file was listed: ties go to the first listed.
  std::vector<std::string> order;
  // System tracks without sound, by their group: each stays only beside its microphone track,
  // where it says that the recording was a meeting whose other side was lost.
  std::vector<std::pair<std::string, std::size_t>> silent_tracks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SweepEntry& entry = entries[i];
    const auto name = util::classify_temp_file_name(entry.name);
    if (!name) continue;
    if (name->kind == util::TempFileKind::Derived) {
      out.remove.push_back(entry.name);
      continue;
    }
    if (!entry.regular) continue;
    // Nothing to recover, and it must not make its group look newer than it is.
    if (!holds_sound(entry, name->kind)) {
      if (name->kind == util::TempFileKind::SystemTrack)
        silent_tracks.emplace_back(name->group, i);
      else
        out.remove.push_back(entry.name);
      continue;
    }
    auto [slot, added] = groups.try_emplace(name->group);
    if (added) {
      order.push_back(name->group);
      slot->second.newest = entry.modified_ns;
    }
    slot->second.newest = std::max(slot->second.newest, entry.modified_ns);
    slot->second.files.emplace_back(i, name->kind);
  }

  for (const auto& [group, index] : silent_tracks) {
    const auto slot = groups.find(group);
    const bool beside_mic =
        slot != groups.end() && std::ranges::any_of(slot->second.files, [](const auto& file) {
          return file.second == util::TempFileKind::Recording;
        });
    if (beside_mic)
      slot->second.files.emplace_back(index, util::TempFileKind::SystemTrack);
    else
      out.remove.push_back(entries[index].name);
  }

  // However old, a group that holds sound goes only when the user settles it: whoever comes
  // back after weeks still finds the consultation the crash interrupted.
  std::vector<const Group*> kept;
  for (const std::string& key : order) kept.push_back(&groups.at(key));
  std::ranges::stable_sort(kept,
                           [](const Group* a, const Group* b) { return a->newest > b->newest; });
  for (const Group* group : kept) {
    const std::size_t lead = lead_of(*group, entries);
    std::vector<std::string> files{entries[lead].name};
    for (const auto& file : group->files)
      if (file.first != lead) files.push_back(entries[file.first].name);
    out.offer.push_back(std::move(files));
  }
  return out;
}

namespace {

// Reads from the file at `path` without following a link; -1 when it cannot be opened or a read
// fails (EIO), never a count that would pass a failure for the file's end.
std::int64_t read_at(const fs::path& path, std::uint64_t offset, std::span<unsigned char> out) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return -1;
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace

RecoveryQueue startup_sweep(std::ostream& diagnostics) {
  const fs::path dir = util::temp_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};

  std::vector<SweepEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with(util::kRecordingPrefix)) continue;
    const fs::path path = dir / name;
    // Another user's file (one that root copied in by hand, say) is neither ours to remove nor
    // to offer. An entry whose metadata cannot be read is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    entries.push_back(SweepEntry{
        std::move(name),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode),
        [path](std::uint64_t offset, std::span<unsigned char> out) {
          return read_at(path, offset, out);
        }});
  }

  const SweepSelection selection = select_sweep(entries);
  std::uint64_t removed = 0;
  for (const std::string& name : selection.remove)
    if (::unlink((dir / name).c_str()) == 0) ++removed;
  RecoveryQueue kept;
  for (const auto& names : selection.offer) {
    RecordingGroupFiles& files = kept.emplace_back();
    for (const std::string& name : names) files.push_back(dir / name);
  }

  if (removed > 0)
    diagnostics << fmt::format(
        "[zelmar-zevuruvov] startup sweep: removed {} orphan file(s) from {}\n", removed,
        text::lossy_utf8(dir.string()));
  for (const RecordingGroupFiles& group : kept)
    diagnostics << fmt::format("[zelmar-zevuruvov] startup sweep: kept {} for recovery\n",
                               text::lossy_utf8(group.front().string()));
  diagnostics.flush();
  return kept;
}

RecoveryQueue startup_sweep() { return startup_sweep(std::cerr); }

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

// Whether no open file but `fd`'s holds a lock on the file: a write lock would conflict with
// any other.
bool alone_with_shared_lock(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

}  // namespace

InstanceLock InstanceLock::take(const fs::path& folder, std::chrono::milliseconds wait_limit) {
  auto dir = util::open_private_folder(folder);
  if (!dir) return InstanceLock(-1, State::Unavailable, {}, std::move(dir.error()));
  const fs::path file = folder / util::kInstanceLockName;
  auto unavailable = [&file](int err) {
    return InstanceLock(-1, State::Unavailable, file,
                        fmt::format("{}: {}", text::lossy_utf8(file.string()), os_error_text(err)));
  };
  const std::string name(util::kInstanceLockName);
  int fd = ::openat(dir->get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A folder (or file system) we may only read still holds recordings to offer: its lock file,
  // from the run that wrote them, is taken as it stands, read-only.
  const bool read_only = fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM);
  if (read_only) fd = ::openat(dir->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return unavailable(errno);
  // Only a plain file of our own is a lock of ours; anything else in a folder of ours is a fault
  // to report, not to lock on.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unavailable(EPERM);
  }
  // A lock that cannot be had at all (ENOLCK: a home on NFS without a lock service) tells this
  // start nothing about the others: it must neither sweep nor offer.
  const auto held_by_another = [](int err) { return err == EAGAIN || err == EACCES; };
  // A descriptor open for reading can hold only a shared lock: its exclusiveness is that no other
  // start holds any lock beside it. Two such starts at once may each see the other and neither
  // sweep, which leaves everything in place; none can miss a running one.
  const int exclusive = set_lock(fd, read_only ? F_RDLCK : F_WRLCK, false);
  if (exclusive == 0 && read_only && !alone_with_shared_lock(fd))
    return InstanceLock(fd, State::Shared, file);
  if (exclusive == 0) return InstanceLock(fd, State::Exclusive, file);
  if (!held_by_another(exclusive)) {
    ::close(fd);
    return unavailable(exclusive);
  }
  // Another instance runs: its lock is shared, and so is ours at once.
  const int shared_now = set_lock(fd, F_RDLCK, false);
  if (shared_now == 0) return InstanceLock(fd, State::Shared, file);
  if (!held_by_another(shared_now)) {
    ::close(fd);
    return unavailable(shared_now);
  }
  // Another start sweeps (exclusive, for as long as its sweep takes). The wait goes on in a
  // thread of its own, on a second descriptor of the same open file (these
  // locks belong to the open file): a start held back longer than the limit goes on without
  // sweeping, and still holds its shared lock once that sweep is over, so that no later start
  // takes this one's files for left-overs. The thread touches nothing but the descriptor.
  const int waiter_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (waiter_fd < 0) {
    const int err = errno;
    ::close(fd);
    return unavailable(err);
  }
  auto promise = std::make_shared<std::promise<int>>();
  std::future<int> shared = promise->get_future();
  try {
    std::thread([waiter_fd, promise] {
      const int result = set_lock(waiter_fd, F_RDLCK, true);
      ::close(waiter_fd);
      promise->set_value(result);
    }).detach();
  } catch (const std::system_error&) {
    ::close(waiter_fd);
    ::close(fd);
    return unavailable(EAGAIN);
  }
  if (shared.wait_for(wait_limit) == std::future_status::timeout)
    return InstanceLock(fd, State::HeldBack, file,
                        fmt::format("another instance is still sweeping after {:g} s",
                                    std::chrono::duration<double>(wait_limit).count()));
  const int result = shared.get();
  if (result == 0) return InstanceLock(fd, State::Shared, file);
  ::close(fd);
  return unavailable(result);
}

void InstanceLock::share() const {
  if (state_ != State::Exclusive) return;
  // Giving up exclusiveness never conflicts with another lock, so it cannot fail for that.
  if (set_lock(fd_, F_RDLCK, false) == 0) state_ = State::Shared;
}

InstanceLock InstanceLock::take_for_app() { return take(util::temp_dir()); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(other.state_),
      path_(std::move(other.path_)),
      why_(std::move(other.why_)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

RecoveryQueue sweep_unless_another_instance_runs(const InstanceLock& lock,
                                                 const std::function<RecoveryQueue()>& sweep,
                                                 std::ostream& diagnostics) {
  switch (lock.state()) {
    case InstanceLock::State::Exclusive: {
      auto kept = sweep();
      lock.share();
      return kept;
    }
    case InstanceLock::State::Shared:
      diagnostics << "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n";
      break;
    case InstanceLock::State::HeldBack:
      diagnostics << "[zelmar-zevuruvov] startup sweep: skipped, " << lock.why() << "\n";
      break;
    case InstanceLock::State::Unavailable:
      // Without the lock, another instance's captures and parts cannot be told from left-overs.
      diagnostics << "[zelmar-zevuruvov] startup sweep: skipped, no instance lock: " << lock.why()
                  << "\n";
      break;
  }
  diagnostics.flush();
  return {};
}

}  // namespace zelmar
