#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

namespace zelmar {

// Every running instance holds a shared lock on "instance.lock" in the data folder for as long
// as it runs (the system lets go of it when the process ends, however it ends). Only a start
// that can have the lock exclusively, without waiting, is alone: it may sweep the temporary
// directory, and then steps back to shared. An exclusive lock turns into a shared one in one
// step, with no moment without a lock in which another start could sweep.
class InstanceLock {
 public:
  // Exclusive: no other instance runs. Shared: another one does. Unavailable: the folder or the
  // file cannot be made or locked.
  enum class State { Exclusive, Shared, Unavailable };

  // Takes the lock in `data_dir`, making the folder when missing. Exclusive when that can be
  // had at once; else waits for a shared lock, which another start holds back only while it
  // sweeps.
  static InstanceLock take(const std::filesystem::path& data_dir);
  // The same in the application's own data folder.
  static InstanceLock take_for_app();

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  State state() const { return state_; }
  // From exclusive to shared, atomically. Const: start-up holds its lock as a constant for the
  // whole run; what changes is the system's lock, and what state() reports with it.
  void share() const;

 private:
  InstanceLock(int fd, State state) : fd_(fd), state_(state) {}
  int fd_ = -1;
  mutable State state_ = State::Unavailable;
};

// Runs `sweep` only when this instance is alone, then shares the lock with the instances that
// start after it. With another instance running, its captures and parts in flight are no
// left-overs: the line "[zelmar-zevuruvov] startup sweep: skipped, another instance is running"
// goes to `diagnostics` and nothing is kept for recovery. Without a lock to be had at all the
// sweep runs as it always did.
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
