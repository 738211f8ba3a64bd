#include "startup_sweep.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/app_handle.hpp"
#include "commands/system_audio/wav_writer.hpp"
#include "modules/transcription/meeting.hpp"
#include "platform/process_runner.hpp"
#include "support/audio_fixtures.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"
#include "util/recording_names.hpp"

namespace zelmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The lock file a start takes for the temporary directory `tmp`, in the folder for locks `in`.
fs::path lock_file(const fs::path& in, const fs::path& tmp) {
  return in / util::instance_lock_name(fs::canonical(tmp).string());
}

// The name the lock had when it lay in the temporary directory itself, for one user.
std::string old_lock_name(unsigned uid) {
  return "zelmar-zevuruvov-" + std::to_string(uid) + ".lock";
}

class StartupSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_env_.emplace("TMPDIR", dir_.path().string());
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
  }

  fs::path file(const std::string& name, std::int64_t mtime_s = 1'700'000'000) {
    const fs::path p = dir_.path() / name;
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
  std::string dir_text() const { return dir_.path().string(); }

  TempDir dir_;
  // The user's own folder for locks, as a session has it.
  TempDir runtime_;
  std::optional<testing::ScopedEnv> tmp_env_;
  std::optional<testing::ScopedEnv> runtime_env_;
  std::ostringstream out_;
};

TEST_F(StartupSweep, LeavesForeignFilesAndSaysNothingWhenThereIsNothingOfOurs) {
  file("notes.txt");
  file("Zelmar_Zevuruvov_x.webm");
  file("other_zelmar_zevuruvov_x_chunk_1.wav");
  EXPECT_EQ(sweep(), RecoveryQueue());
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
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
  EXPECT_TRUE(fs::is_empty(dir_.path()));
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);
}

TEST_F(StartupSweep, AFailedRemovalIsNotCountedAndTheFileStays) {
  // A directory named like a derived file cannot be removed as a file.
  fs::create_directory(dir_.path() / "zelmar_zevuruvov_x_chunk_1.wav");
  const auto only = file("zelmar_zevuruvov_only.webm", std::time(nullptr));
  EXPECT_EQ(sweep(), RecoveryQueue{{only}});
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: kept " + only.string() + " for recovery\n");
  EXPECT_TRUE(fs::exists(dir_.path() / "zelmar_zevuruvov_x_chunk_1.wav"));
}

TEST_F(StartupSweep, LeavesAnotherUsersFilesAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user takes root";
  // Files of our names that someone else put into the shared directory: the newest recording
  // of all, an older one and a derived file.
  const std::int64_t now = std::time(nullptr);
  const auto planted = file("zelmar_zevuruvov_planted.webm", now);
  const auto planted_old = file("zelmar_zevuruvov_old.webm", 1'600'000'000);
  const auto planted_part = file("zelmar_zevuruvov_p_chunk_1.wav");
  for (const auto& p : {planted, planted_old, planted_part})
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  const auto own = file("zelmar_zevuruvov_own.webm", now - 100);
  EXPECT_EQ(sweep(), RecoveryQueue{{own}});
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: kept " + own.string() + " for recovery\n");
  for (const auto& p : {planted, planted_old, planted_part}) EXPECT_TRUE(fs::exists(p)) << p;
}

// One run of the application as far as the lock and the sweep go: a process of its own (the
// instance_probe program beside this test) that starts, sweeps or skips, creates a capture and a
// part of its own, and runs until told to quit.
class Instance {
 public:
  // `uid`: another user's run (the test runs as root then).
  explicit Instance(const fs::path& log, std::optional<uid_t> uid = std::nullopt) {
    const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "instance_probe";
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
        ::_exit(126);
      ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ::close(err);
    in_ = to_child[1];
    out_ = from_child[0];
    // Its one line, once it has started: "swept|skipped capture part".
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

  std::string outcome;
  fs::path capture, part;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

TEST_F(StartupSweep, AnInstanceStartedBesideARunningOneNeverSweepsItsFiles) {
  testing::ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "data").string());
  const fs::path logs = dir_.path() / "logs";
  fs::create_directory(logs);
  auto alive = [](const Instance& i) { return fs::exists(i.capture) && fs::exists(i.part); };
  const auto left_over = file("zelmar_zevuruvov_old_chunk_3.wav");

  Instance a(logs / "a");
  EXPECT_EQ(a.outcome, "swept");
  EXPECT_FALSE(fs::exists(left_over));

  // Another data folder, the same temporary directory under another name (a link to it): the
  // lock is named for the folder it guards.
  const fs::path link = runtime_.path() / "tmp-link";
  fs::create_directory_symlink(dir_.path(), link);
  std::optional<Instance> started_b;
  {
    testing::ScopedEnv other_data("XDG_DATA_HOME", (dir_.path() / "other-data").string());
    testing::ScopedEnv other_name("TMPDIR", link.string());
    started_b.emplace(logs / "b");
  }
  Instance& b = *started_b;
  EXPECT_EQ(b.outcome, "skipped");
  EXPECT_EQ(testing::read_file(logs / "b"),
            "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n");
  ASSERT_TRUE(alive(b));
  EXPECT_TRUE(alive(a));

  // The first instance goes; the second still runs, so the third is not alone either.
  a.quit();
  Instance c(logs / "c");
  EXPECT_EQ(c.outcome, "skipped");
  EXPECT_TRUE(alive(b)) << "a start swept the files of a running instance";
  EXPECT_TRUE(alive(a)) << "left-overs go only when no instance runs";

  // Once none runs, the next start is alone and clears what all three left.
  b.quit();
  c.quit();
  Instance d(logs / "d");
  EXPECT_EQ(d.outcome, "swept");
  EXPECT_FALSE(fs::exists(a.capture) || fs::exists(b.capture) || fs::exists(c.capture));
  EXPECT_FALSE(fs::exists(a.part) || fs::exists(b.part) || fs::exists(c.part));
  EXPECT_TRUE(alive(d));

  // Having swept, it shares the lock: a start beside it skips rather than waiting or sweeping.
  Instance e(logs / "e");
  EXPECT_EQ(e.outcome, "skipped");
  EXPECT_TRUE(alive(d));
}

TEST_F(StartupSweep, WithoutALockToBeHadNothingIsSwept) {
  // The lock's name taken by a folder: it cannot be opened.
  const fs::path lock = lock_file(runtime_.path(), dir_.path());
  fs::create_directory(lock);
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const fs::path log = dir_.path() / "log";
  Instance start(log);
  EXPECT_EQ(start.outcome, "skipped");
  EXPECT_EQ(testing::read_file(log),
            "[zelmar-zevuruvov] startup sweep: skipped, no instance lock: " + lock.string() +
                ": Is a directory (os error 21)\n");
  EXPECT_TRUE(fs::exists(part));
}

TEST_F(StartupSweep, TheLockIsSharedAfterTheSweepAndAloneOnlyWithoutOthers) {
  const fs::path data = dir_.path();
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const InstanceLock first = InstanceLock::take(data);
  ASSERT_EQ(first.state(), InstanceLock::State::Exclusive);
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
  EXPECT_EQ(first.state(), InstanceLock::State::Shared);
  const InstanceLock second = InstanceLock::take(data);
  EXPECT_EQ(second.state(), InstanceLock::State::Shared);
}

// A folder under /tmp itself, which every user can reach (the test's own folders are private);
// removed with what is in it.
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

TEST_F(StartupSweep, AnotherUserOfTheSameTemporaryFolderNeitherHoldsOffRecoveryNorIsSwept) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  constexpr uid_t kOther = 65534;
  // Shared as /tmp is: sticky, and everyone may write to it.
  const SharedFolder shared(01777);
  const SharedFolder other_runtime(0700, kOther);
  tmp_env_.reset();
  tmp_env_.emplace("TMPDIR", shared.path().string());
  const fs::path logs = dir_.path() / "logs";
  fs::create_directory(logs);

  // The other user took the name our lock had in the shared folder (which once turned every
  // start of ours away: no lock, no sweep, nothing offered).
  const fs::path planted = shared.path() / old_lock_name(::geteuid());
  write_file(planted, "");
  ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0644), 0);

  // What our crashed run left there: a recording and a part.
  const fs::path recording = shared.path() / "zelmar_zevuruvov_ours.webm";
  const fs::path part = shared.path() / "zelmar_zevuruvov_ours_chunk_1.webm";
  write_file(recording, "sound");
  write_file(part, "sound");

  // The other user's app runs on the same folder, with its own folder for locks.
  auto alive = [](const Instance& i) { return fs::exists(i.capture) && fs::exists(i.part); };
  std::optional<Instance> theirs;
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", other_runtime.path().string());
    theirs.emplace(logs / "theirs", kOther);
  }
  ASSERT_EQ(theirs->outcome, "swept") << testing::read_file(logs / "theirs");
  ASSERT_TRUE(alive(*theirs));
  EXPECT_TRUE(fs::exists(recording) && fs::exists(part)) << "another user's start swept ours";

  // Our start is alone among ours: it sweeps, and keeps the recording for recovery.
  Instance ours(logs / "ours");
  EXPECT_EQ(ours.outcome, "swept");
  EXPECT_EQ(testing::read_file(logs / "ours"),
            "[zelmar-zevuruvov] startup sweep: removed 1 orphan file(s) from " +
                shared.path().string() + "\n[zelmar-zevuruvov] startup sweep: kept " +
                recording.string() + " for recovery\n");
  EXPECT_TRUE(fs::exists(recording));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(alive(*theirs)) << "our start swept another user's files";
  EXPECT_TRUE(fs::exists(planted));

  // Each user's instances still see each other.
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", other_runtime.path().string());
    Instance second_of_theirs(logs / "theirs-2", kOther);
    EXPECT_EQ(second_of_theirs.outcome, "skipped");
  }
  Instance second_of_ours(logs / "ours-2");
  EXPECT_EQ(second_of_ours.outcome, "skipped");
  EXPECT_TRUE(alive(ours));
}

TEST_F(StartupSweep, LocksLiveOnlyInAFolderOfTheUsersAlone) {
  // Without a runtime folder to trust, the data folder holds the lock: created private when
  // missing, made private when others could read it.
  const fs::path data_home = dir_.path() / "no-data-yet";
  testing::ScopedEnv data("XDG_DATA_HOME", data_home.string());
  const fs::path data_folder = data_home / "com.morvalintex.zelmar-zevuruvov";
  const SharedFolder sticky(01777);
  const fs::path own_open = runtime_.path() / "open";
  const fs::path own_group = runtime_.path() / "group";
  const fs::path own_link = runtime_.path() / "link";
  fs::create_directory(own_open);
  fs::create_directory(own_group);
  ::chmod(own_open.c_str(), 0777);
  ::chmod(own_group.c_str(), 0770);
  fs::create_directory_symlink(own_open, own_link);
  struct Case {
    std::string name;
    std::optional<std::string> runtime;
    bool runtime_trusted;
  };
  const std::string runtime = runtime_.path().string();
  std::vector<Case> cases = {
      {"the user's own 0700 runtime folder", runtime, true},
      {"none set", std::nullopt, false},
      {"empty", "", false},
      {"relative", "runtime", false},
      {"missing", runtime + "/missing", false},
      {"a file", "/proc/self/stat", false},
      {"one everyone may write to", own_open.string(), false},
      {"one the group may write to", own_group.string(), false},
      {"a link to one everyone may write to", own_link.string(), false},
      {"a shared sticky folder", sticky.path().string(), false},
  };
  std::optional<SharedFolder> someone_elses;
  if (::geteuid() == 0) {
    someone_elses.emplace(0700, 65534);
    cases.push_back({"another user's private folder", someone_elses->path().string(), false});
  }
  for (const Case& c : cases) {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", c.runtime ? &*c.runtime : nullptr);
    const InstanceLock lock = InstanceLock::take(dir_.path());
    ASSERT_EQ(lock.state(), InstanceLock::State::Exclusive) << c.name << ": " << lock.why();
    const fs::path folder = c.runtime_trusted ? fs::path(*c.runtime) : data_folder;
    EXPECT_EQ(lock.path(), lock_file(folder, dir_.path())) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    ASSERT_EQ(::stat(lock.path().c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(sticky.path()));
  if (someone_elses) {
    EXPECT_TRUE(fs::is_empty(someone_elses->path()));
  }

  // A data folder of ours that others could write to is made private before it is trusted.
  testing::ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
  ASSERT_EQ(::chmod(data_folder.c_str(), 0777), 0);
  {
    const InstanceLock lock = InstanceLock::take(dir_.path());
    EXPECT_EQ(lock.state(), InstanceLock::State::Exclusive) << lock.why();
    EXPECT_EQ(fs::status(data_folder).permissions(), fs::perms::owner_all);
  }
  if (::geteuid() != 0) return;
  // One that belongs to someone else is no place for ours.
  ASSERT_EQ(::chown(data_folder.c_str(), 65534, 65534), 0);
  const InstanceLock lock = InstanceLock::take(dir_.path());
  EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
  EXPECT_EQ(lock.why(),
            data_folder.string() + ": not this user's own folder, or others may write to it");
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
  std::optional<InstanceLock> sweeping(InstanceLock::take(dir_.path()));
  ASSERT_EQ(sweeping->state(), InstanceLock::State::Exclusive);

  const InstanceLock held_back = InstanceLock::take(dir_.path(), std::chrono::milliseconds(200));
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
  const InstanceLock next = InstanceLock::take(dir_.path());
  EXPECT_EQ(next.state(), InstanceLock::State::Shared);
}

TEST_F(StartupSweep, TheAppWaitsOnlyAFewSecondsForAnotherStartsSweep) {
  const auto part = file("zelmar_zevuruvov_x_chunk_1.wav");
  const InstanceLock sweeping = InstanceLock::take(dir_.path());
  ASSERT_EQ(sweeping.state(), InstanceLock::State::Exclusive);
  const fs::path log = dir_.path() / "log";
  Instance start(log);
  EXPECT_EQ(start.outcome, "skipped");
  EXPECT_EQ(testing::read_file(log),
            "[zelmar-zevuruvov] startup sweep: skipped, another instance is still sweeping after "
            "5 s\n");
  EXPECT_TRUE(fs::exists(part));
}

// What a file holds, made with the real ffmpeg and the capture's own WAV writer.
enum class Content {
  Sound,      // a few bytes of a recording
  Empty,      // a recording whose first piece never came
  Wav,        // a system-audio track with sound, its header never completed (killed run)
  WavHeader,  // a system-audio track that ended before its first samples
  Mix,        // a finished meeting mix, its index in front
  OpenEnded,  // a finished mix whose media data, last, runs to the end with size 0
  TornMix,    // a mix cut off while ffmpeg wrote its index: the index's size still 0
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
       {"zelmar_zevuruvov_y_system.wav"},
       {{"zelmar_zevuruvov_week.webm"},
        {"zelmar_zevuruvov_old.webm"},
        {"zelmar_zevuruvov_o_meeting.m4a", "zelmar_zevuruvov_o.webm",
         "zelmar_zevuruvov_o_system.wav"},
        {"zelmar_zevuruvov_y.webm"}}},
      twelve_groups_of_all_ages(),
      {"silent or header-only files go and make no group newer",
       {{"zelmar_zevuruvov_e.webm", Content::Empty, hours{1}},
        {"zelmar_zevuruvov_h_system.wav", Content::WavHeader, hours{1}},
        {"zelmar_zevuruvov_a.webm", Content::Sound, 3 * day},
        {"zelmar_zevuruvov_a_system.wav", Content::WavHeader, hours{1}},
        {"zelmar_zevuruvov_b.webm", Content::Sound, 2 * day}},
       {"zelmar_zevuruvov_e.webm", "zelmar_zevuruvov_h_system.wav",
        "zelmar_zevuruvov_a_system.wav"},
       {{"zelmar_zevuruvov_b.webm"}, {"zelmar_zevuruvov_a.webm"}}},
  };
  const auto now = std::chrono::system_clock::now();
  auto ns = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  for (const SelectionCase& c : cases) {
    std::vector<SweepEntry> entries;
    for (const Listed& l : c.listed) {
      const std::string& bytes = contents.bytes(l.content);
      entries.push_back(SweepEntry{
          l.name, ns(now - l.age), bytes.size(), true,
          [&bytes](std::uint64_t offset, std::span<unsigned char> out) -> std::int64_t {
            if (offset > bytes.size()) return -1;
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
  const fs::path mic = dir_.path() / "zelmar_zevuruvov_t.wav";
  const fs::path system = dir_.path() / "zelmar_zevuruvov_t_system.wav";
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
    for (const auto& e : fs::directory_iterator(dir_.path())) {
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
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find("_meeting"), std::string::npos) << e.path();

  ::kill(stopped, SIGKILL);
  mixing.join();
  ASSERT_TRUE(mixed);
  EXPECT_FALSE(*mixed) << "a mix whose ffmpeg was killed cannot have succeeded";
  EXPECT_TRUE(fs::exists(mic) && fs::exists(system));
}

TEST_F(StartupSweep, AnUnlistableDirectoryYieldsNothing) {
  tmp_env_.reset();
  tmp_env_.emplace("TMPDIR", (dir_.path() / "missing").string());
  EXPECT_EQ(sweep(), RecoveryQueue());
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace zelmar
