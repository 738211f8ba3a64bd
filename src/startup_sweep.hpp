#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

namespace zelmar {

// One instance of the application at a time owns the temporary files: it holds an exclusive
// lock on "instance.lock" in the data folder for as long as it runs (the system lets go of it
// when the process ends, however it ends).
class InstanceLock {
 public:
  enum class State { Held, HeldByAnother, Unavailable };

  // Takes the lock in `data_dir`, making the folder when missing; never waits. Unavailable when
  // the folder or the file cannot be made or locked for any other reason than another holder.
  static InstanceLock take(const std::filesystem::path& data_dir);
  // The same in the application's own data folder.
  static InstanceLock take_for_app();

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  State state() const { return state_; }

 private:
  InstanceLock(int fd, State state) : fd_(fd), state_(state) {}
  int fd_ = -1;
  State state_ = State::Unavailable;
};

// Runs `sweep` unless another instance holds the lock: its capture and parts in flight are no
// left-overs. Then the line "[zelmar-zevuruvov] startup sweep: skipped, another instance is
// running" goes to `diagnostics` and nothing is kept for recovery. Without a lock to be had at
// all the sweep runs as it always did.
std::optional<std::filesystem::path> sweep_unless_another_instance_runs(
    const InstanceLock& lock, const std::function<std::optional<std::filesystem::path>()>& sweep,
    std::ostream& diagnostics);

// Clears what an earlier run left in the temporary directory and keeps the newest recording
// group for recovery: a recording, a meeting's microphone and system-audio tracks (or its
// system track alone), or a finished meeting mix. Parts, copies, halves, files with no sound in
// them, an unfinished mix and every older group go. Returns the group's lead file (the mix,
// else the microphone track, else the system track); the rest of the group is found from its
// name. Never fails.
std::optional<std::filesystem::path> startup_sweep(std::ostream& diagnostics);
std::optional<std::filesystem::path> startup_sweep();

}  // namespace zelmar
