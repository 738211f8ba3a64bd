#include "startup_sweep.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/app_handle.hpp"
#include "commands/system_audio/wav_writer.hpp"
#include "modules/transcription/meeting.hpp"
#include "platform/process_runner.hpp"
#include "support/audio_fixtures.hpp"
#include "support/child_process.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"
#include "util/recording_names.hpp"
#include "util/temp_files.hpp"

namespace zelmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The lock file of the temporary directory `tmp`.
fs::path lock_file(const fs::path& tmp) { return tmp / util::kInstanceLockName; }

class StartupSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
    home_env_.emplace("HOME", (home_.path() / "home").string());
  }

  fs::path file(const std::string& name, std::int64_t mtime_s = 1'700'000'000) {
    const fs::path p = dir() / name;
    write_file(p, "x");
    set_mtime(p, mtime_s);
    return p;
  }
  static void set_mtime(const fs::path& p, std::int64_t s) {
    fs::last_write_time(
        p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(s))));
  }
  RecoveryQueue sweep() {
    out_.str("");
    return startup_sweep(out_);
  }
  // The app's temporary directory, below the test's own state home.
  const fs::path& dir() const { return tmp_.path(); }
  std::string dir_text() const { return dir().string(); }

  // The test's own: the state home, a home, the logs.
  TempDir home_;
  testing::RecordingsFolder tmp_{home_.path() / "state"};
  // The user's own runtime folder, as a session has it.
  TempDir runtime_;
  std::optional<testing::ScopedEnv> runtime_env_;
  std::optional<testing::ScopedEnv> home_env_;
  std::ostringstream out_;
};

TEST_F(StartupSweep, LeavesForeignFilesAndSaysNothingWhenThereIsNothingOfOurs) {
  file("notes.txt");
  file("Zelmar_Zevuruvov_x.webm");
  file("other_zelmar_zevuruvov_x_chunk_1.wav");
  EXPECT_EQ(sweep(), RecoveryQueue());
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 3);
}

TEST_F(StartupSweep, RemovesEveryDerivedFile) {
  // Parts, copies and halves, also of a meeting's tracks and of its mix; the tracks and the mix
  // themselves are recordings.
  for (const char* name :
       {"zelmar_zevuruvov_a_system_chunk_1.wav", "zelmar_zevuruvov_b_meeting_norm.wav",
        "zelmar_zevuruvov_c_chunk_2.ogg", "zelmar_zevuruvov_d_norm.wav",
        "zelmar_zevuruvov_e_fixed.webm", "zelmar_zevuruvov_b_meeting_micsplit.mp3",
        "zelmar_zevuruvov_b_meeting_syssplit.mp3", "zelmar_zevuruvov_meeting_micsplit.mp3",
        "zelmar_zevuruvov_r_unfinished_b_meeting.m4a"})
    file(name);
  EXPECT_EQ(sweep(), RecoveryQueue());
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: removed 9 orphan file(s) from " + dir_text() + "\n");
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(StartupSweep, KeepsEveryRecordingNewestFirstHoweverOld) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t day = 24 * 3600;
  const auto old = file("zelmar_zevuruvov_old.webm", now - 8 * day);
  const auto newest = file("zelmar_zevuruvov_new.webm", now - 60);
  const auto week_old = file("zelmar_zevuruvov_", now - 6 * day);
  const auto mid = file("zelmar_zevuruvov_mid.ogg", now - day);
  file("zelmar_zevuruvov_x_norm.ogg");
  EXPECT_EQ(sweep(), (RecoveryQueue{{newest}, {mid}, {week_old}, {old}}));
  std::string said =
      "[zelmar-zevuruvov] startup sweep: removed 1 orphan file(s) from " + dir_text() + "\n";
  for (const auto& kept : {newest, mid, week_old, old})
    said += "[zelmar-zevuruvov] startup sweep: kept " + kept.string() + " for recovery\n";
  EXPECT_EQ(out_.str(), said);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 4);
}

TEST_F(StartupSweep, AFailedRemovalIsNotCountedAndTheFileStays) {
  // A directory named like a derived file cannot be removed as a file.
  fs::create_directory(dir() / "zelmar_zevuruvov_x_chunk_1.wav");
  const auto only = file("zelmar_zevuruvov_only.webm", std::time(nullptr));
  EXPECT_EQ(sweep(), RecoveryQueue{{only}});
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: kept " + only.string() + " for recovery\n");
  EXPECT_TRUE(fs::exists(dir() / "zelmar_zevuruvov_x_chunk_1.wav"));
}

TEST_F(StartupSweep, LeavesAnotherUsersFilesAlone) {
  // Files of our names that belong to someone else (copied in by root, say): the newest
  // recording of all, an older one and a derived file.
  const std::int64_t now = std::time(nullptr);
  const auto planted = file("zelmar_zevuruvov_planted.webm", now);
  const auto planted_old = file("zelmar_zevuruvov_old.webm", 1'600'000'000);
  const auto planted_part = file("zelmar_zevuruvov_p_chunk_1.wav");
  for (const auto& p : {planted, planted_old, planted_part})
    ASSERT_EQ(testing::hand_to_user(p, 65534), "");
  const auto own = file("zelmar_zevuruvov_own.webm", now - 100);
  EXPECT_EQ(sweep(), RecoveryQueue{{own}});
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: kept " + own.string() + " for recovery\n");
  for (const auto& p : {planted, planted_old, planted_part}) EXPECT_TRUE(fs::exists(p)) << p;
}

// A folder under /tmp itself, which every user can reach (the test's own folders may lie in a
// private one, as a checkout in a 0700 folder does); removed with what is in it.
class SharedFolder {
 public:
  explicit SharedFolder(mode_t mode, uid_t owner = ::geteuid()) {
    std::string pattern = "/tmp/zelmar-shared-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (::chown(path_.c_str(), owner, owner) != 0 || ::chmod(path_.c_str(), mode) != 0)
      throw std::runtime_error("cannot set the shared folder's owner and mode");
  }
  ~SharedFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One run of the application as far as the lock and the sweep go: a process of its own (the
// instance_probe program beside this test) that starts, sweeps or skips, creates a capture and a
// part of its own, and runs until told to quit.
class Instance {
 public:
  // `uid`: another user's run (the test runs as root then). That user may not reach the folder
  // this test's program lies in, so the probe runs from a copy in a folder everyone can reach.
  explicit Instance(const fs::path& log, std::optional<uid_t> uid = std::nullopt) {
    fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "instance_probe";
    if (uid) {
      reachable_.emplace(0755);
      const fs::path copy = reachable_->path() / "instance_probe";
      fs::copy_file(probe, copy);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      probe = copy;
    }
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
        ::dprintf(STDERR_FILENO, "cannot become uid %u: %s\n", *uid, std::strerror(errno));
        ::_exit(126);
      }
      ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
      ::dprintf(STDERR_FILENO, "cannot run %s: %s\n", probe.c_str(), std::strerror(errno));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ::close(err);
    in_ = to_child[1];
    out_ = from_child[0];
    // Its one line, once it has started: "swept|skipped capture part" (none when it could not
    // start; its log says why).
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    std::istringstream words(line);
    words >> outcome >> capture >> part;
  }
  ~Instance() { quit(); }

  void quit() {
    if (in_ < 0) return;
    ::close(std::exchange(in_, -1));
    ::close(std::exchange(out_, -1));
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Has the running instance make one more capture, as its next meeting does; its path.
  fs::path make_capture() {
    if (::write(in_, "\n", 1) != 1) return {};
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string outcome;
  fs::path capture, part;

 private:
  std::optional<SharedFolder> reachable_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

bool alive(const Instance& i) { return fs::exists(i.capture) && fs::exists(i.part); }

// Every start of this user meets every other through the one lock beside the recordings, however
// its environment differs: started from a session, by su or sudo without a runtime folder, from a
// unit with its own TMPDIR or data folder, or naming the state folder through a link.
TEST_F(StartupSweep, AStartBesideARunningOneNeverSweepsItsFilesWhateverItsEnvironment) {
  const fs::path logs = home_.path() / "logs";
  fs::create_directory(logs);
  const fs::path state_link = home_.path() / "state-link";
  fs::create_directory_symlink(home_.path() / "state", state_link);
  const fs::path other_tmp = home_.path() / "other-tmp";
  fs::create_directory(other_tmp);
  const std::string none_set;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
  } cases[] = {
      {"the same session", {}},
      {"no runtime folder", {{"XDG_RUNTIME_DIR", std::nullopt}}},
      {"another TMPDIR", {{"TMPDIR", other_tmp.string()}}},
      {"another data folder", {{"XDG_DATA_HOME", (home_.path() / "other-data").string()}}},
      {"the state folder through a link", {{"XDG_STATE_HOME", state_link.string()}}},
      {"no state folder set, HOME's own", {{"XDG_STATE_HOME", std::nullopt}}},
  };
  for (const Case& c : cases) {
    // In the last case the running one lives where HOME puts the folder.
    const bool at_home =
        c.env.size() == 1 && c.env[0].first == std::string("XDG_STATE_HOME") && !c.env[0].second;
    std::optional<testing::RecordingsFolder> home_folder;
    if (at_home) home_folder.emplace(home_.path() / "home" / ".local" / "state");
    const fs::path folder = at_home ? home_folder->path() : dir();
    const fs::path left_over = folder / "zelmar_zevuruvov_old_chunk_3.wav";
    write_file(left_over, "x");

    Instance first(logs / "first");
    ASSERT_EQ(first.outcome, "swept") << c.name << ": " << testing::read_file(logs / "first");
    EXPECT_FALSE(fs::exists(left_over)) << c.name;
    ASSERT_EQ(first.capture.parent_path(), folder) << c.name;

    // Gone before the second's environment is set, which it would otherwise undo.
    home_folder.reset();
    std::optional<Instance> second;
    {
      std::vector<std::unique_ptr<testing::ScopedEnv>> env;
      for (const auto& [name, value] : c.env)
        env.push_back(std::make_unique<testing::ScopedEnv>(name, value ? &*value : nullptr));
      second.emplace(logs / "second");
    }
    EXPECT_EQ(second->outcome, "skipped") << c.name;
    EXPECT_EQ(testing::read_file(logs / "second"),
              "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n")
        << c.name;
    EXPECT_TRUE(alive(first)) << c.name << ": a second start swept the files of a running one";
    EXPECT_EQ(fs::canonical(second->capture.parent_path()), fs::canonical(folder)) << c.name;
    EXPECT_TRUE(fs::is_empty(other_tmp)) << c.name << ": TMPDIR decided where files went";
  }
}

TEST_F(StartupSweep, LeftOversGoOnlyOnceNoInstanceRuns) {
  const fs::path logs = home_.path() / "logs";
  fs::create_directory(logs);
  std::optional<Instance> a(std::in_place, logs / "a");
  Instance b(logs / "b");
  ASSERT_EQ(a->outcome, "swept");
  ASSERT_EQ(b.outcome, "skipped");
  const fs::path a_capture = a->capture, a_part = a->part;

  // The first instance goes; the second still runs, so the third is not alone either.
  a.reset();
  std::optional<Instance> c(std::in_place, logs / "c");
  EXPECT_EQ(c->outcome, "skipped");
  EXPECT_TRUE(alive(b)) << "a start swept the files of a running instance";
  EXPECT_TRUE(fs::exists(a_capture) && fs::exists(a_part))
      << "left-overs go only when no instance runs";

  // Once none runs, the next start is alone and clears what all three left.
  b.quit();
  const fs::path c_capture = c->capture;
  c.reset();
  Instance d(logs / "d");
  EXPECT_EQ(d.outcome, "swept");
  for (const fs::path& gone : {a_capture, a_part, b.capture, b.part, c_capture})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(alive(d));

  // Having swept, it shares the lock: a start beside it skips rather than waiting or sweeping.
  Instance e(logs / "e");
  EXPECT_EQ(e.outcome, "skipped");
  EXPECT_TRUE(alive(d));
}

TEST_F(StartupSweep, WithoutALockToBeHadNothingIsSweptNorOffered) {
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const auto recording = file("zelmar_zevuruvov_r.webm");
  // The file system has no locks to give (a home on NFS without a lock service): said once.
  const int status =
      testing::run_with_seccomp_filter(testing::refuse_system_call(__NR_fcntl, ENOLCK), [&] {
        const InstanceLock lock = InstanceLock::take(dir());
        std::ostringstream said;
        bool swept = false;
        const RecoveryQueue kept = sweep_unless_another_instance_runs(
            lock,
            [&] {
              swept = true;
              return startup_sweep(said);
            },
            said);
        return lock.state() == InstanceLock::State::Unavailable && !swept && kept.empty() &&
               said.str() == "[zelmar-zevuruvov] startup sweep: skipped, no instance lock: " +
                                 lock_file(dir()).string() + ": No locks available (os error 37)\n";
      });
  EXPECT_EQ(status, 0) << "without locks a start swept, offered, or said it otherwise";

  // The lock's name taken by a folder: it cannot be opened.
  fs::remove(lock_file(dir()));
  fs::create_directory(lock_file(dir()));
  const fs::path log = home_.path() / "log";
  Instance start(log);
  EXPECT_EQ(start.outcome, "skipped");
  EXPECT_EQ(testing::read_file(log),
            "[zelmar-zevuruvov] startup sweep: skipped, no instance lock: " +
                lock_file(dir()).string() + ": Is a directory (os error 21)\n");
  EXPECT_TRUE(fs::exists(part) && fs::exists(recording));
}

// The recordings folder removed while the app runs (a cleaner, or the README's removal line run
// with the app open): the start-up's lock went with it. The next recording makes the folder
// again and takes the lock in it before anything is written, so a start after that leaves the
// live recording alone.
TEST_F(StartupSweep, AFolderMadeAgainWhileTheAppRunsCarriesItsLock) {
  const fs::path logs = home_.path() / "logs";
  fs::create_directory(logs);
  Instance running(logs / "running");
  ASSERT_EQ(running.outcome, "swept");
  fs::remove_all(dir());
  const fs::path live = running.make_capture();
  ASSERT_TRUE(fs::exists(live)) << live;
  Instance second(logs / "second");
  EXPECT_EQ(second.outcome, "skipped");
  EXPECT_TRUE(fs::exists(live)) << "a second start swept a live recording";
  running.quit();
  second.quit();
  Instance alone(logs / "alone");
  EXPECT_EQ(alone.outcome, "swept");
  EXPECT_FALSE(fs::exists(live));
}

// A folder the start may only read (a read-only mount, a lock file the user made read-only)
// still offers what it holds: the lock is taken on the lock file as it stands, read-only.
TEST_F(StartupSweep, AReadOnlyFolderStillOffersWhatItHolds) {
  const auto recording = file("zelmar_zevuruvov_r.webm");
  { const InstanceLock earlier = InstanceLock::take(dir()); }
  const bool as_root = ::geteuid() == 0;
  if (!as_root) fs::permissions(lock_file(dir()), fs::perms::owner_read);
  const fs::path folder = dir();
  const int status = testing::run_in_child([&] {
    // Root reads and writes past any mode: only a read-only mount refuses it, made in a mount
    // namespace of the child's own.
    if (as_root &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
      return false;
    if (::access(lock_file(folder).c_str(), W_OK) == 0) return false;
    const InstanceLock lock = InstanceLock::take(folder);
    std::ostringstream said;
    const RecoveryQueue kept = sweep_unless_another_instance_runs(
        lock, [&] { return startup_sweep(said); }, said);
    return lock.state() == InstanceLock::State::Shared && kept.size() == 1 &&
           kept.front() == RecordingGroupFiles{recording};
  });
  EXPECT_EQ(status, 0) << "a read-only folder offered nothing";
  EXPECT_TRUE(fs::exists(recording));
}

TEST_F(StartupSweep, TheLockIsSharedAfterTheSweepAndAloneOnlyWithoutOthers) {
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const InstanceLock first = InstanceLock::take(dir());
  ASSERT_EQ(first.state(), InstanceLock::State::Exclusive);
  EXPECT_EQ(first.path(), lock_file(dir()));
  std::ostringstream said;
  sweep_unless_another_instance_runs(
      first,
      [&] {
        // While the sweep runs, nothing else can have the lock at all (tried from a process
        // of its own, since these locks belong to the open file).
        const pid_t child = ::fork();
        if (child == 0) {
          const int fd = ::open(first.path().c_str(), O_RDWR | O_CLOEXEC);
          struct flock l {};
          l.l_type = F_RDLCK;
          l.l_whence = SEEK_SET;
          ::_exit(::fcntl(fd, F_OFD_SETLK, &l) == 0 ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another start got a lock during the sweep";
        return startup_sweep(out_);
      },
      said);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(fs::exists(first.path())) << "the sweep removed the lock";
  EXPECT_EQ(first.state(), InstanceLock::State::Shared);
  const InstanceLock second = InstanceLock::take(dir());
  EXPECT_EQ(second.state(), InstanceLock::State::Shared);
}

// The folder is the user's own, and no one else's start can meet it: another user whose
// environment names our folder (sudo keeping the caller's XDG_STATE_HOME) can neither reach it
// nor create or hold our lock, so our start is still alone; that user's own start, in a folder
// of its own, never holds ours off nor is held off by it.
TEST_F(StartupSweep, AnotherUserCanNeitherReachOurFolderNorHoldOurLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  constexpr uid_t kOther = 65534;
  const SharedFolder logs(01777);
  const SharedFolder their_home(0700, kOther);
  const auto recording = file("zelmar_zevuruvov_ours.webm", std::time(nullptr));
  const auto part = file("zelmar_zevuruvov_ours_chunk_1.webm");

  // Their start, named at our folder: refused at the door, so it neither sweeps nor locks.
  std::optional<Instance> intruder;
  {
    testing::ScopedEnv home("HOME", their_home.path().string());
    intruder.emplace(logs.path() / "intruder", kOther);
  }
  ASSERT_EQ(intruder->outcome, "skipped") << testing::read_file(logs.path() / "intruder");
  EXPECT_NE(testing::read_file(logs.path() / "intruder")
                .find("[zelmar-zevuruvov] startup sweep: skipped, no instance lock: "),
            std::string::npos);
  EXPECT_TRUE(fs::exists(recording) && fs::exists(part)) << "another user's start swept ours";

  // Their start in their own state folder: alone among theirs.
  std::optional<Instance> theirs;
  {
    testing::ScopedEnv home("HOME", their_home.path().string());
    testing::ScopedEnv state("XDG_STATE_HOME", nullptr);
    theirs.emplace(logs.path() / "theirs", kOther);
  }
  ASSERT_EQ(theirs->outcome, "swept") << testing::read_file(logs.path() / "theirs");
  ASSERT_TRUE(alive(*theirs));
  EXPECT_EQ(theirs->capture.parent_path(),
            their_home.path() / ".local/state/com.morvalintex.zelmar-zevuruvov/recordings");

  // Our start is alone among ours: it sweeps, and keeps the recording for recovery.
  Instance ours(logs.path() / "ours");
  EXPECT_EQ(ours.outcome, "swept");
  EXPECT_EQ(testing::read_file(logs.path() / "ours"),
            "[zelmar-zevuruvov] startup sweep: removed 1 orphan file(s) from " + dir_text() +
                "\n[zelmar-zevuruvov] startup sweep: kept " + recording.string() +
                " for recovery\n");
  EXPECT_TRUE(fs::exists(recording));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(alive(*theirs)) << "our start swept another user's files";
  struct stat st {};
  ASSERT_EQ(::stat(lock_file(dir()).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(StartupSweep, TheFolderLiesInTheStateHomeAndIsTheUsersAlone) {
  const fs::path home = home_.path() / "home";
  const fs::path at_home = home / ".local/state/com.morvalintex.zelmar-zevuruvov/recordings";
  const fs::path other_state = home_.path() / "other-state";
  const fs::path in_other = other_state / "com.morvalintex.zelmar-zevuruvov/recordings";
  struct Case {
    const char* name;
    std::optional<std::string> state_home;
    fs::path folder;
    // The folders the start made, each of them private.
    std::vector<fs::path> made;
  } cases[] = {
      {"XDG_STATE_HOME set",
       other_state.string(),
       in_other,
       {other_state, other_state / "com.morvalintex.zelmar-zevuruvov", in_other}},
      {"XDG_STATE_HOME unset",
       std::nullopt,
       at_home,
       {home / ".local", home / ".local/state", at_home.parent_path(), at_home}},
      {"XDG_STATE_HOME relative, so ignored", "state", at_home, {}},
      {"XDG_STATE_HOME empty, so ignored", "", at_home, {}},
  };
  testing::ScopedEnv tmpdir("TMPDIR", (home_.path() / "tmp").string());
  for (const Case& c : cases) {
    testing::ScopedEnv state("XDG_STATE_HOME", c.state_home ? &*c.state_home : nullptr);
    EXPECT_EQ(util::temp_dir(), c.folder) << c.name;
    const InstanceLock lock = InstanceLock::take_for_app();
    EXPECT_EQ(lock.state(), InstanceLock::State::Exclusive) << c.name << ": " << lock.why();
    EXPECT_EQ(lock.path(), lock_file(c.folder)) << c.name;
    for (const fs::path& made : c.made) {
      struct stat st {};
      ASSERT_EQ(::lstat(made.c_str(), &st), 0) << c.name << ": " << made;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name << ": " << made;
    }
    struct stat st {};
    ASSERT_EQ(::stat(lock.path().c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
  }
  EXPECT_FALSE(fs::exists(home_.path() / "tmp")) << "TMPDIR decided where the folder lies";
}

TEST_F(StartupSweep, AFolderOfOursThatOthersMayReachIsMadePrivateAndAnyOtherIsRefused) {
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
  const std::string refused = dir_text() + ": ";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Empty when the folder is taken, made private.
    std::string why;
  } cases[] = {
      {"ours, everyone may write", [&] { fs::permissions(dir(), fs::perms::all); }, ""},
      {"ours, the group may read", [&] { ::chmod(dir().c_str(), 0750); }, ""},
      {"ours, sticky and open as /tmp", [&] { ::chmod(dir().c_str(), 01777); }, ""},
      {"a link to a private folder of ours",
       [&] {
         fs::remove_all(dir());
         fs::create_directory_symlink(elsewhere, dir());
       },
       refused + "a link stands in place of the folder; the folder must be the user's own"},
      {"a file",
       [&] {
         fs::remove_all(dir());
         write_file(dir(), "");
       },
       refused + "File exists (os error 17)"},
  };
  std::vector<Case> all(std::make_move_iterator(std::begin(cases)),
                        std::make_move_iterator(std::end(cases)));
  if (::geteuid() == 0)
    all.push_back({"another user's", [&] { ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0); },
                   refused + "the folder belongs to another user (uid 65534)"});
  for (const Case& c : all) {
    std::error_code ec;
    fs::remove_all(dir(), ec);
    ASSERT_TRUE(util::open_private_folder(dir())) << c.name;
    write_file(part, "x");
    c.arrange();
    const InstanceLock lock = InstanceLock::take(dir());
    const InstanceLock::State taken = lock.state();
    std::ostringstream said;
    bool swept = false;
    sweep_unless_another_instance_runs(
        lock,
        [&] {
          swept = true;
          return RecoveryQueue{};
        },
        said);
    if (c.why.empty()) {
      EXPECT_EQ(taken, InstanceLock::State::Exclusive) << c.name << ": " << lock.why();
      EXPECT_EQ(fs::symlink_status(dir()).permissions(), fs::perms::owner_all) << c.name;
      EXPECT_TRUE(swept) << c.name;
    } else {
      EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable) << c.name;
      EXPECT_EQ(lock.why(), c.why) << c.name;
      EXPECT_FALSE(swept) << c.name;
      EXPECT_EQ(said.str(),
                "[zelmar-zevuruvov] startup sweep: skipped, no instance lock: " + c.why + "\n")
          << c.name;
      EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
    }
  }
}

// Whether any lock is held on `file` now, tried as another start would (its own open file).
bool locked_by_someone(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_SETLK, &l) != 0;
  ::close(fd);
  return held;
}

TEST_F(StartupSweep, AStartHeldBackByAnotherStartsSweepGoesOnWithoutSweepingAndStillTakesItsPart) {
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  // Another start is sweeping, and does not end its sweep (stopped, a hung file system).
  std::optional<InstanceLock> sweeping(InstanceLock::take(dir()));
  ASSERT_EQ(sweeping->state(), InstanceLock::State::Exclusive);

  const InstanceLock held_back = InstanceLock::take(dir(), std::chrono::milliseconds(200));
  ASSERT_EQ(held_back.state(), InstanceLock::State::HeldBack);
  std::ostringstream said;
  bool swept = false;
  sweep_unless_another_instance_runs(
      held_back,
      [&] {
        swept = true;
        return RecoveryQueue{};
      },
      said);
  EXPECT_FALSE(swept);
  EXPECT_EQ(said.str(),
            "[zelmar-zevuruvov] startup sweep: skipped, another instance is still sweeping after "
            "0.2 s\n");
  EXPECT_TRUE(fs::exists(part));

  // That sweep ends with its instance; the start held back still takes its shared lock, so the
  // next start is not alone and leaves the running one's files.
  sweeping.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!locked_by_someone(held_back.path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(locked_by_someone(held_back.path())) << "the start held back never took its lock";
  const InstanceLock next = InstanceLock::take(dir());
  EXPECT_EQ(next.state(), InstanceLock::State::Shared);
}

TEST_F(StartupSweep, TheAppWaitsOnlyAFewSecondsForAnotherStartsSweep) {
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const InstanceLock sweeping = InstanceLock::take(dir());
  ASSERT_EQ(sweeping.state(), InstanceLock::State::Exclusive);
  const fs::path log = home_.path() / "log";
  Instance start(log);
  EXPECT_EQ(start.outcome, "skipped");
  EXPECT_EQ(testing::read_file(log),
            "[zelmar-zevuruvov] startup sweep: skipped, another instance is still sweeping after "
            "5 s\n");
  EXPECT_TRUE(fs::exists(part));
}

// What a file holds, made with the real ffmpeg and the capture's own WAV writer.
enum class Content {
  Sound,       // a few bytes of a recording
  Empty,       // a recording whose first piece never came
  Wav,         // a system-audio track with sound, its header never completed (killed run)
  WavHeader,   // a system-audio track that ended before its first samples
  Mix,         // a finished meeting mix, its index in front
  OpenEnded,   // a finished mix whose media data, last, runs to the end with size 0
  TornMix,     // a mix cut off while ffmpeg wrote its index: the index's size still 0
  Unreadable,  // a finished mix whose reading fails (no permission, EIO)
};

// The fixtures, made once.
class SweepContents {
 public:
  SweepContents() {
    const fs::path wav = dir_ / "tone.wav";
    EXPECT_TRUE(testing::make_tone(wav, 1.0, {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le"}));
    killed_wav_ = testing::read_file(wav);
    // As a capture killed mid-way leaves it: both sizes still 0.
    const auto data = killed_wav_.find("data");
    killed_wav_.replace(4, 4, std::string(4, '\0'));
    killed_wav_.replace(data + 4, 4, std::string(4, '\0'));
    {
      auto header = system_audio::WavWriter::create(dir_ / "header.wav", 2, 48000);
      EXPECT_TRUE(header && header->finish());
    }
    header_wav_ = testing::read_file(dir_ / "header.wav");
    const fs::path mix = dir_ / "mix.m4a";
    EXPECT_TRUE(testing::make_tone(
        mix, 1.0, {"-ac", "2", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    mix_ = testing::read_file(mix);
    // The boxes of a mix made with +faststart: "ftyp", "moov", ..., "mdat" last.
    const auto moov = mix_.find("moov") - 4;
    const auto mdat = mix_.find("mdat") - 4;
    EXPECT_LT(moov, mdat);
    open_ended_ = mix_;
    open_ended_.replace(mdat, 4, std::string(4, '\0'));
    torn_ = mix_.substr(0, moov) + std::string(4, '\0') + "moov" +
            mix_.substr(moov + 8, (mdat - moov) / 2);
  }

  const std::string& bytes(Content c) const {
    static const std::string sound = "audio", empty;
    switch (c) {
      case Content::Sound:
        return sound;
      case Content::Empty:
        return empty;
      case Content::Wav:
        return killed_wav_;
      case Content::WavHeader:
        return header_wav_;
      case Content::Mix:
        return mix_;
      case Content::OpenEnded:
        return open_ended_;
      case Content::TornMix:
        return torn_;
      case Content::Unreadable:
        return mix_;
    }
    return empty;
  }

 private:
  TempDir dir_;
  std::string killed_wav_, header_wav_, mix_, open_ended_, torn_;
};

struct Listed {
  std::string name;
  Content content;
  std::chrono::hours age;
};

struct SelectionCase {
  const char* name;
  std::vector<Listed> listed;
  std::set<std::string> removed;
  std::vector<std::vector<std::string>> offered;
};

// Someone back from weeks away: twelve crashed runs, the newest 8 days ago, the oldest a year
// before, microphone recordings and meetings (unmixed, mixed with their tracks, a system track
// alone) in no order of age. Every one waits to be offered, the newest first.
SelectionCase twelve_groups_of_all_ages() {
  using std::chrono::hours;
  const hours day{24};
  SelectionCase c{
      "twelve groups 8 days to a year old: none removed, newest offered first", {}, {}, {}};
  const int ages_in_days[] = {30, 8, 365, 9, 12, 100, 15, 60, 10, 200, 45, 20};
  std::vector<std::pair<int, std::vector<std::string>>> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string stem = "zelmar_zevuruvov_" + std::string(1, static_cast<char>('a' + i));
    const hours age = ages_in_days[i] * day;
    std::vector<std::string> group;
    switch (i % 4) {
      case 0:
        c.listed.push_back({stem + ".webm", Content::Sound, age});
        group = {stem + ".webm"};
        break;
      case 1:
        c.listed.push_back({stem + ".webm", Content::Sound, age + hours{1}});
        c.listed.push_back({stem + "_system.wav", Content::Wav, age});
        group = {stem + ".webm", stem + "_system.wav"};
        break;
      case 2:
        c.listed.push_back({stem + "_system.wav", Content::Wav, age + hours{1}});
        c.listed.push_back({stem + ".ogg", Content::Sound, age + hours{1}});
        c.listed.push_back({stem + "_meeting.m4a", Content::Mix, age});
        group = {stem + "_meeting.m4a", stem + "_system.wav", stem + ".ogg"};
        break;
      case 3:
        c.listed.push_back({stem + "_system.wav", Content::Wav, age});
        group = {stem + "_system.wav"};
        break;
    }
    expected.emplace_back(ages_in_days[i], std::move(group));
  }
  std::ranges::sort(expected, {}, &std::pair<int, std::vector<std::string>>::first);
  for (auto& [age, group] : expected) c.offered.push_back(std::move(group));
  return c;
}

TEST(SweepSelection, KeepsEveryGroupWithSoundWholeNewestFirstAndRemovesTheRest) {
  using std::chrono::hours;
  const hours day{24};
  const SweepContents contents;
  const SelectionCase cases[] = {
      {"two crashed recordings, both offered, newest first; foreign names left alone",
       {{"zelmar_zevuruvov_a.webm", Content::Sound, hours{2}},
        {"zelmar_zevuruvov_b.webm", Content::Sound, hours{1}},
        {"Zelmar_Zevuruvov_c.webm", Content::Empty, hours{1}},
        {"notes.txt", Content::Empty, hours{1}}},
       {},
       {{"zelmar_zevuruvov_b.webm"}, {"zelmar_zevuruvov_a.webm"}}},
      {"a torn mix goes, the tracks it was made from stay",
       {{"zelmar_zevuruvov_g_meeting.m4a", Content::TornMix, hours{1}},
        {"zelmar_zevuruvov_g.webm", Content::Sound, hours{2}},
        {"zelmar_zevuruvov_g_system.wav", Content::Wav, hours{2}}},
       {"zelmar_zevuruvov_g_meeting.m4a"},
       {{"zelmar_zevuruvov_g.webm", "zelmar_zevuruvov_g_system.wav"}}},
      {"a short mix and the tracks it kept are one group, the mix first",
       {{"zelmar_zevuruvov_g.webm", Content::Sound, hours{2}},
        {"zelmar_zevuruvov_g_system.wav", Content::Wav, hours{2}},
        {"zelmar_zevuruvov_g_meeting.m4a", Content::Mix, hours{1}},
        {"zelmar_zevuruvov_h.webm", Content::Sound, hours{3}}},
       {},
       {{"zelmar_zevuruvov_g_meeting.m4a", "zelmar_zevuruvov_g.webm",
         "zelmar_zevuruvov_g_system.wav"},
        {"zelmar_zevuruvov_h.webm"}}},
      {"a mix without tracks, its halves gone; media data running to the end is complete",
       {{"zelmar_zevuruvov_m_meeting.m4a", Content::Mix, hours{5}},
        {"zelmar_zevuruvov_m_meeting_micsplit.mp3", Content::Sound, hours{4}},
        {"zelmar_zevuruvov_n_meeting.m4a", Content::OpenEnded, hours{6}}},
       {"zelmar_zevuruvov_m_meeting_micsplit.mp3"},
       {{"zelmar_zevuruvov_m_meeting.m4a"}, {"zelmar_zevuruvov_n_meeting.m4a"}}},
      {"tracks without a mix, or a system track alone, are a meeting; a group is as new as its "
       "newest file",
       {{"zelmar_zevuruvov_u.webm", Content::Sound, 5 * day},
        {"zelmar_zevuruvov_u_system.wav", Content::Wav, hours{1}},
        {"zelmar_zevuruvov_a.webm", Content::Sound, hours{2}},
        {"zelmar_zevuruvov_s_system.wav", Content::Wav, hours{3}}},
       {},
       {{"zelmar_zevuruvov_u.webm", "zelmar_zevuruvov_u_system.wav"},
        {"zelmar_zevuruvov_a.webm"},
        {"zelmar_zevuruvov_s_system.wav"}}},
      {"an unfinished output goes, whatever it holds, and so do parts and copies",
       {{"zelmar_zevuruvov_r_unfinished_g_meeting.m4a", Content::Mix, hours{1}},
        {"zelmar_zevuruvov_q_unfinished_p_chunk_1.wav", Content::Sound, hours{1}},
        {"zelmar_zevuruvov_p_chunk_2.wav", Content::Sound, hours{1}},
        {"zelmar_zevuruvov_p_norm.ogg", Content::Sound, hours{1}},
        {"zelmar_zevuruvov_g.webm", Content::Sound, hours{2}},
        {"zelmar_zevuruvov_g_system.wav", Content::Wav, hours{2}}},
       {"zelmar_zevuruvov_r_unfinished_g_meeting.m4a",
        "zelmar_zevuruvov_q_unfinished_p_chunk_1.wav", "zelmar_zevuruvov_p_chunk_2.wav",
        "zelmar_zevuruvov_p_norm.ogg"},
       {{"zelmar_zevuruvov_g.webm", "zelmar_zevuruvov_g_system.wav"}}},
      {"groups 8 days old and older stay whole, as long as they hold sound",
       {{"zelmar_zevuruvov_old.webm", Content::Sound, 8 * day},
        {"zelmar_zevuruvov_o_meeting.m4a", Content::Mix, 8 * day},
        {"zelmar_zevuruvov_o.webm", Content::Sound, 9 * day},
        {"zelmar_zevuruvov_o_system.wav", Content::Wav, 9 * day},
        {"zelmar_zevuruvov_y.webm", Content::Sound, 365 * day},
        {"zelmar_zevuruvov_y_system.wav", Content::WavHeader, 365 * day},
        {"zelmar_zevuruvov_week.webm", Content::Sound, 6 * day}},
       {},
       {{"zelmar_zevuruvov_week.webm"},
        {"zelmar_zevuruvov_old.webm"},
        {"zelmar_zevuruvov_o_meeting.m4a", "zelmar_zevuruvov_o.webm",
         "zelmar_zevuruvov_o_system.wav"},
        {"zelmar_zevuruvov_y.webm", "zelmar_zevuruvov_y_system.wav"}}},
      twelve_groups_of_all_ages(),
      {"a mix or a track that cannot be read is kept: unknown is not empty",
       {{"zelmar_zevuruvov_k_meeting.m4a", Content::Unreadable, hours{1}},
        {"zelmar_zevuruvov_w_system.wav", Content::Unreadable, hours{2}}},
       {},
       {{"zelmar_zevuruvov_k_meeting.m4a"}, {"zelmar_zevuruvov_w_system.wav"}}},
      {"silent or header-only files go and make no group newer; a system track without sound "
       "stays beside its microphone track, to say the meeting lost that side",
       {{"zelmar_zevuruvov_e.webm", Content::Empty, hours{1}},
        {"zelmar_zevuruvov_h_system.wav", Content::WavHeader, hours{1}},
        {"zelmar_zevuruvov_a_system.wav", Content::WavHeader, hours{1}},
        {"zelmar_zevuruvov_a.webm", Content::Sound, 3 * day},
        {"zelmar_zevuruvov_c_system.wav", Content::Empty, hours{1}},
        {"zelmar_zevuruvov_c.webm", Content::Sound, 4 * day},
        {"zelmar_zevuruvov_b.webm", Content::Sound, 2 * day}},
       {"zelmar_zevuruvov_e.webm", "zelmar_zevuruvov_h_system.wav"},
       {{"zelmar_zevuruvov_b.webm"},
        {"zelmar_zevuruvov_a.webm", "zelmar_zevuruvov_a_system.wav"},
        {"zelmar_zevuruvov_c.webm", "zelmar_zevuruvov_c_system.wav"}}},
  };
  const auto now = std::chrono::system_clock::now();
  auto ns = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  for (const SelectionCase& c : cases) {
    std::vector<SweepEntry> entries;
    for (const Listed& l : c.listed) {
      const std::string& bytes = contents.bytes(l.content);
      const bool unreadable = l.content == Content::Unreadable;
      entries.push_back(SweepEntry{
          l.name, ns(now - l.age), bytes.size(), true,
          [&bytes, unreadable](std::uint64_t offset, std::span<unsigned char> out) -> std::int64_t {
            if (unreadable || offset > bytes.size()) return -1;
            const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
            std::memcpy(out.data(), bytes.data() + offset, n);
            return static_cast<std::int64_t>(n);
          }});
    }
    const SweepSelection selection = select_sweep(entries);
    EXPECT_EQ(std::set<std::string>(selection.remove.begin(), selection.remove.end()), c.removed)
        << c.name;
    EXPECT_EQ(selection.offer, c.offered) << c.name;
  }
}

// The app's own mix command, stopped while ffmpeg writes the mix: a later start keeps the tracks
// the mix was made from, and nothing that passes for a mix. (The moment ffmpeg writes the
// index, a size-0 placeholder first, lasts microseconds; the selection's table covers a mix
// torn there.)
TEST_F(StartupSweep, AMixStoppedPartWayLeavesItsTracksAndNoMix) {
  const fs::path mic = dir() / "zelmar_zevuruvov_t.wav";
  const fs::path system = dir() / "zelmar_zevuruvov_t_system.wav";
  // Long enough that ffmpeg is still at work when it is stopped.
  for (const auto& track : {mic, system})
    ASSERT_TRUE(testing::run_real_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                          "sine=frequency=300:sample_rate=16000", "-t", "300", "-y",
                                          track.string()}));
  platform::SystemProcessRunner sidecar;
  testing::RecordingEventSink events;
  const AppHandle app = system_app_handle(sidecar, events);
  std::optional<Result<transcription::MeetingMix>> mixed;
  std::thread mixing(
      [&] { mixed = transcription::mix_meeting_audio(app, mic.string(), system.string(), 0); });

  // ffmpeg is this process's only child while it mixes.
  auto ffmpeg_child = []() -> pid_t {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string stat = testing::read_file(e.path() / "stat");
      const auto close = stat.rfind(')');
      if (stat.find("(ffmpeg)") == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == ::getpid()) return std::stoi(e.path().filename().string());
    }
    return 0;
  };
  pid_t stopped = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stopped && std::chrono::steady_clock::now() < give_up) {
    for (const auto& e : fs::directory_iterator(dir())) {
      std::error_code ec;
      if (e.path().filename().string().find("_meeting") != std::string::npos &&
          fs::file_size(e.path(), ec) > 64 * 1024)
        if (const pid_t child = ffmpeg_child(); child && ::kill(child, SIGSTOP) == 0)
          stopped = child;
    }
  }
  ASSERT_NE(stopped, 0) << "the mix was never caught at work";

  // The run ends here, as far as a later start can tell.
  const RecoveryQueue kept = sweep();
  EXPECT_EQ(kept, (RecoveryQueue{{mic, system}})) << out_.str();
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find("_meeting"), std::string::npos) << e.path();

  ::kill(stopped, SIGKILL);
  mixing.join();
  ASSERT_TRUE(mixed);
  EXPECT_FALSE(*mixed) << "a mix whose ffmpeg was killed cannot have succeeded";
  EXPECT_TRUE(fs::exists(mic) && fs::exists(system));
}

// Takes from the calling thread, for the life of the object, root's power to read any file, so
// that a file's mode tells whether it can be read; a plain user has none to take.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

TEST_F(StartupSweep, AFinishedMixThatCannotBeReadIsKept) {
  // A mix whose tracks are gone is the meeting's only copy.
  const SweepContents contents;
  const fs::path mix = dir() / "zelmar_zevuruvov_k_meeting.m4a";
  write_file(mix, contents.bytes(Content::Mix));
  ASSERT_EQ(::chmod(mix.c_str(), 0), 0);
  RecoveryQueue kept;
  {
    const WithoutReadOverride plain_user;
    ASSERT_LT(::open(mix.c_str(), O_RDONLY | O_CLOEXEC), 0) << "the mix could still be read";
    kept = sweep();
  }
  EXPECT_EQ(kept, RecoveryQueue{{mix}}) << out_.str();
  EXPECT_TRUE(fs::exists(mix));
}

TEST_F(StartupSweep, AnUnlistableDirectoryYieldsNothing) {
  testing::ScopedEnv missing("XDG_STATE_HOME", (home_.path() / "missing").string());
  EXPECT_EQ(sweep(), RecoveryQueue());
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace zelmar
