#include "startup_sweep.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string_view>
#include <utility>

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
  std::optional<fs::path> held;
  std::int64_t held_key = 0;

  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with(util::kRecordingPrefix)) continue;
    const fs::path path = dir / name;
    // Another user's file of our name is neither ours to remove nor to offer: in a shared
    // temporary directory anyone can plant one. An entry that cannot be read is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    bool derived = false;
    for (std::string_view marker : util::kDerivedMarkers)
      if (name.find(marker) != std::string::npos) {
        derived = true;
        break;
      }
    if (derived) {
      remove(path);
      continue;
    }
    const std::int64_t key = last_write_key(st);
    if (!held) {
      held = path;
      held_key = key;
    } else if (held_key >= key) {
      remove(path);
    } else {
      remove(*held);
      held = path;
      held_key = key;
    }
  }

  if (removed > 0)
    diagnostics << fmt::format(
        "[zelmar-zevuruvov] startup sweep: removed {} orphan file(s) from {}\n", removed,
        text::lossy_utf8(dir.string()));
  if (held)
    diagnostics << fmt::format("[zelmar-zevuruvov] startup sweep: kept {} for recovery\n",
                               text::lossy_utf8(held->string()));
  diagnostics.flush();
  return held;
}

std::optional<fs::path> startup_sweep() { return startup_sweep(std::cerr); }

InstanceLock InstanceLock::take(const fs::path& data_dir) {
  if (util::create_directories(data_dir)) return InstanceLock(-1, State::Unavailable);
  const int fd = ::open((data_dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock(-1, State::Unavailable);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, State::Held);
  const State state = errno == EWOULDBLOCK ? State::HeldByAnother : State::Unavailable;
  ::close(fd);
  return InstanceLock(-1, state);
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
  if (lock.state() != InstanceLock::State::HeldByAnother) return sweep();
  diagnostics << "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n";
  diagnostics.flush();
  return std::nullopt;
}

}  // namespace zelmar
