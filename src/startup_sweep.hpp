#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "lib/app_state.hpp"

namespace zelmar {

// Every running instance holds a shared lock on the lock file in its temporary directory (the
// recordings folder, util::temp_dir) for as long as it runs; the system lets go of it when the
// process ends, however it ends. The file (util::kInstanceLockName) lies beside the recordings it
// guards, so every start of this user meets every other, whatever its runtime folder, data
// folder or $TMPDIR; the folder is the user's own and private, so no one else can create, hold
// or replace the lock. Only a start that can have the lock exclusively, without waiting, is
// alone: it may sweep the folder, and then steps back to shared. An exclusive lock turns into a
// shared one in one step, with no moment without a lock in which another start could sweep.
class InstanceLock {
 public:
  // Exclusive: no other instance runs. Shared: another one does. HeldBack: another start has
  // swept for longer than a start waits; this one still takes its shared lock once that sweep
  // ends. Unavailable: no lock to be had (why() says why).
  enum class State { Exclusive, Shared, HeldBack, Unavailable };

  // How long a start waits for another start's sweep before it goes on without sweeping.
  static constexpr std::chrono::milliseconds kSweepWaitLimit{5000};

  // Takes the lock in `folder`, which it makes (private) when missing and accepts only as the
  // user's own (util::open_private_folder). Exclusive when that can be had at once; else shared
  // when that can be had at once (another instance runs); else another start is sweeping, and it
  // waits up to `wait_limit` for its shared lock. Unavailable when the folder is refused or the
  // file system has no locks to give (ENOLCK). In a folder it may only read, it takes the lock
  // file there as it stands, read-only: shared, and counted as exclusive when no other start
  // holds any lock on it.
  static InstanceLock take(const std::filesystem::path& folder,
                           std::chrono::milliseconds wait_limit = kSweepWaitLimit);
  // The same for the app's temporary directory. Should that folder be removed while the app runs,
  // util::ready_temp_dir takes the lock in the folder it makes again.
  static InstanceLock take_for_app();

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  State state() const { return state_; }
  const std::string& why() const { return why_; }
  // The lock file; empty when its folder was refused.
  const std::filesystem::path& path() const { return path_; }
  // From exclusive to shared, atomically. Const: start-up holds its lock as a constant for the
  // whole run; what changes is the system's lock, and what state() reports with it.
  void share() const;

 private:
  InstanceLock(int fd, State state, std::filesystem::path path, std::string why = {})
      : fd_(fd), state_(state), path_(std::move(path)), why_(std::move(why)) {}
  int fd_ = -1;
  mutable State state_ = State::Unavailable;
  std::filesystem::path path_;
  std::string why_;
};

// Runs `sweep` only when this instance is alone, then shares the lock with the instances that
// start after it. Otherwise nothing is swept and nothing kept for recovery, and one line goes
// to `diagnostics`: "[zelmar-zevuruvov] startup sweep: skipped, another instance is running",
// "[zelmar-zevuruvov] startup sweep: skipped, another instance is still sweeping after {n} s",
// or, without a lock to be had, "[zelmar-zevuruvov] startup sweep: skipped, no instance lock: "
// followed by the reason.
RecoveryQueue sweep_unless_another_instance_runs(const InstanceLock& lock,
                                                 const std::function<RecoveryQueue()>& sweep,
                                                 std::ostream& diagnostics);

// One entry of the temporary directory, as the sweep's selection sees it.
struct SweepEntry {
  std::string name;
  // Last write, in nanoseconds since the Unix epoch.
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  // A plain file; anything else of our names is left alone unless it is named as derived.
  bool regular = true;
  // Reads into `out` from `offset`: the count read (short at the end of the file), or -1.
  std::function<std::int64_t(std::uint64_t offset, std::span<unsigned char> out)> read;
};

// What the sweep does with the entries: the names to remove, and the recording groups to offer
// for recovery, newest group first, each with the file to offer first in front (the mix, else
// the microphone track, else the system track). Entries in neither are left alone.
struct SweepSelection {
  std::vector<std::string> remove;
  std::vector<std::vector<std::string>> offer;
};

// Removes derived files (parts, copies, halves, unfinished outputs) and files without sound (a
// recording without its first piece, a system track of a header alone, a mix that was never
// completed); keeps every group with sound whole for recovery, whatever its age: a mix together
// with the tracks it was made from, as they share its name.
SweepSelection select_sweep(const std::vector<SweepEntry>& entries);

// Lists the temporary directory, removes and keeps as select_sweep says, and returns the kept
// groups, newest first. Writes "[zelmar-zevuruvov] startup sweep: removed {n} orphan file(s)
// from {dir}" when it removed any, and "[zelmar-zevuruvov] startup sweep: kept {file} for
// recovery" for each kept group. Never fails.
RecoveryQueue startup_sweep(std::ostream& diagnostics);
RecoveryQueue startup_sweep();

}  // namespace zelmar
