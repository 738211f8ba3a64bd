#include "startup_sweep.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "commands/system_audio/wav_writer.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class StartupSweep : public ::testing::Test {
 protected:
  void SetUp() override { tmp_env_.emplace("TMPDIR", dir_.path().string()); }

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
  std::optional<fs::path> sweep() {
    out_.str("");
    return startup_sweep(out_);
  }
  std::string dir_text() const { return dir_.path().string(); }

  TempDir dir_;
  std::optional<testing::ScopedEnv> tmp_env_;
  std::ostringstream out_;
};

TEST_F(StartupSweep, LeavesForeignFilesAndSaysNothingWhenThereIsNothingOfOurs) {
  file("notes.txt");
  file("Zelmar_Zevuruvov_x.webm");
  file("other_zelmar_zevuruvov_x_chunk_1.wav");
  EXPECT_EQ(sweep(), std::nullopt);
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
        "zelmar_zevuruvov_b_meeting_syssplit.mp3", "zelmar_zevuruvov_meeting_micsplit.mp3"})
    file(name);
  EXPECT_EQ(sweep(), std::nullopt);
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: removed 8 orphan file(s) from " + dir_text() + "\n");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(StartupSweep, KeepsOnlyTheNewestRecording) {
  file("zelmar_zevuruvov_old.webm", 1'700'000'000);
  const auto newest = file("zelmar_zevuruvov_new.webm", 1'700'000'100);
  file("zelmar_zevuruvov_mid.ogg", 1'700'000'050);
  file("zelmar_zevuruvov_x_norm.ogg");
  EXPECT_EQ(sweep(), newest);
  EXPECT_EQ(out_.str(), "[zelmar-zevuruvov] startup sweep: removed 3 orphan file(s) from " +
                            dir_text() + "\n[zelmar-zevuruvov] startup sweep: kept " +
                            newest.string() + " for recovery\n");
  EXPECT_TRUE(fs::exists(newest));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(StartupSweep, KeepsOneOfEqualTimesAndTheBarePrefixIsARecording) {
  const auto a = file("zelmar_zevuruvov_", 1'700'000'000);
  const auto b = file("zelmar_zevuruvov_b.webm", 1'700'000'000);
  auto kept = sweep();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == a || *kept == b);
  EXPECT_EQ(fs::exists(a) + fs::exists(b), 1);
  EXPECT_EQ(out_.str().substr(0, 54), "[zelmar-zevuruvov] startup sweep: removed 1 orphan fil");
}

TEST_F(StartupSweep, AFailedRemovalIsNotCountedAndTheFileStays) {
  // A directory named like a derived file cannot be removed as a file.
  fs::create_directory(dir_.path() / "zelmar_zevuruvov_x_chunk_1.wav");
  const auto only = file("zelmar_zevuruvov_only.webm");
  EXPECT_EQ(sweep(), only);
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: kept " + only.string() + " for recovery\n");
  EXPECT_TRUE(fs::exists(dir_.path() / "zelmar_zevuruvov_x_chunk_1.wav"));
}

TEST_F(StartupSweep, LeavesAnotherUsersFilesAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user takes root";
  // Files of our names that someone else put into the shared directory: the newest recording
  // of all, an older one and a derived file.
  const auto planted = file("zelmar_zevuruvov_planted.webm", 1'700'000'100);
  const auto planted_old = file("zelmar_zevuruvov_old.webm", 1'600'000'000);
  const auto planted_part = file("zelmar_zevuruvov_p_chunk_1.wav");
  for (const auto& p : {planted, planted_old, planted_part})
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  const auto own = file("zelmar_zevuruvov_own.webm", 1'700'000'000);
  EXPECT_EQ(sweep(), own);
  EXPECT_EQ(out_.str(),
            "[zelmar-zevuruvov] startup sweep: kept " + own.string() + " for recovery\n");
  for (const auto& p : {planted, planted_old, planted_part}) EXPECT_TRUE(fs::exists(p)) << p;
}

// One run of the application as far as the lock and the sweep go: a process of its own (the
// instance_probe program beside this test) that starts, sweeps or skips, creates a capture and a
// part of its own, and runs until told to quit.
class Instance {
 public:
  Instance(const fs::path& log) {
    const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "instance_probe";
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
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

  Instance b(logs / "b");
  EXPECT_EQ(b.outcome, "skipped");
  EXPECT_EQ(testing::read_file(logs / "b"),
            "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n");
  ASSERT_TRUE(alive(b));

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

TEST_F(StartupSweep, TheLockIsSharedAfterTheSweepAndAloneOnlyWithoutOthers) {
  const fs::path data = dir_.path() / "data";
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
          const int fd = ::open((data / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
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

// What a file holds, made with the real ffmpeg and the capture's own WAV writer.
enum class Content {
  Sound,      // a few bytes of a recording
  Empty,      // a recording whose first piece never came
  Wav,        // a system-audio track with sound, its header never completed (killed run)
  WavHeader,  // a system-audio track that ended before its first samples
  Mix,        // a finished meeting mix
  CutMix,     // a mix the run ended in the middle of writing
};

struct GroupFile {
  std::string name;
  Content content;
  std::int64_t mtime;
};

struct GroupCase {
  const char* name;
  std::vector<GroupFile> files;
  std::optional<std::string> kept;  // the lead file returned
  std::set<std::string> left;       // every file still there afterwards
};

class SweepGroups : public ::testing::TestWithParam<GroupCase> {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new TempDir;
    const fs::path wav = (*fixtures_) / "tone.wav";
    ASSERT_TRUE(testing::make_tone(wav, 1.0, {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le"}));
    std::string bytes = testing::read_file(wav);
    // As a capture killed mid-way leaves it: both sizes still 0.
    const auto data = bytes.find("data");
    bytes.replace(4, 4, std::string(4, '\0'));
    bytes.replace(data + 4, 4, std::string(4, '\0'));
    testing::write_file((*fixtures_) / "killed.wav", bytes);
    {
      auto header = system_audio::WavWriter::create((*fixtures_) / "header.wav", 2, 48000);
      ASSERT_TRUE(header);
      ASSERT_TRUE(header->finish());
    }
    const fs::path mix = (*fixtures_) / "mix.m4a";
    ASSERT_TRUE(testing::make_tone(
        mix, 1.0, {"-ac", "2", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    const std::string whole = testing::read_file(mix);
    testing::write_file((*fixtures_) / "cut.m4a", whole.substr(0, whole.size() / 2));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }

  static std::string content(Content c) {
    switch (c) {
      case Content::Sound:
        return "audio";
      case Content::Empty:
        return "";
      case Content::Wav:
        return testing::read_file((*fixtures_) / "killed.wav");
      case Content::WavHeader:
        return testing::read_file((*fixtures_) / "header.wav");
      case Content::Mix:
        return testing::read_file((*fixtures_) / "mix.m4a");
      case Content::CutMix:
        return testing::read_file((*fixtures_) / "cut.m4a");
    }
    return {};
  }

  static TempDir* fixtures_;
  TempDir dir_;
};

TempDir* SweepGroups::fixtures_ = nullptr;

TEST_P(SweepGroups, KeepsTheNewestGroupWholeAndNothingElse) {
  testing::ScopedEnv tmp("TMPDIR", dir_.path().string());
  for (const GroupFile& f : GetParam().files) {
    const fs::path p = dir_.path() / f.name;
    testing::write_file(p, content(f.content));
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                               std::chrono::sys_seconds(std::chrono::seconds(f.mtime))));
  }
  std::ostringstream out;
  const auto kept = startup_sweep(out);
  if (GetParam().kept)
    EXPECT_EQ(kept, dir_.path() / *GetParam().kept) << out.str();
  else
    EXPECT_EQ(kept, std::nullopt) << out.str();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SweepGroups,
    ::testing::Values(GroupCase{"UnmixedMeetingKeepsBothTracks",
                                {{"zelmar_zevuruvov_u.webm", Content::Sound, 100},
                                 {"zelmar_zevuruvov_u_system.wav", Content::Wav, 101},
                                 {"zelmar_zevuruvov_v.webm", Content::Sound, 50}},
                                "zelmar_zevuruvov_u.webm",
                                {"zelmar_zevuruvov_u.webm", "zelmar_zevuruvov_u_system.wav"}},
                      GroupCase{"AGroupIsAsNewAsItsNewestFile",
                                {{"zelmar_zevuruvov_u.webm", Content::Sound, 50},
                                 {"zelmar_zevuruvov_u_system.wav", Content::Wav, 150},
                                 {"zelmar_zevuruvov_a.webm", Content::Sound, 100}},
                                "zelmar_zevuruvov_u.webm",
                                {"zelmar_zevuruvov_u.webm", "zelmar_zevuruvov_u_system.wav"}},
                      GroupCase{"AnOlderMeetingGoesWhole",
                                {{"zelmar_zevuruvov_u.webm", Content::Sound, 50},
                                 {"zelmar_zevuruvov_u_system.wav", Content::Wav, 51},
                                 {"zelmar_zevuruvov_a.webm", Content::Sound, 100}},
                                "zelmar_zevuruvov_a.webm",
                                {"zelmar_zevuruvov_a.webm"}},
                      GroupCase{"ALoneSystemTrackIsAMeeting",
                                {{"zelmar_zevuruvov_u_system.wav", Content::Wav, 100},
                                 {"zelmar_zevuruvov_w.webm", Content::Sound, 50}},
                                "zelmar_zevuruvov_u_system.wav",
                                {"zelmar_zevuruvov_u_system.wav"}},
                      GroupCase{"AMicrophoneTrackWithoutAPieceLeavesTheSystemTrack",
                                {{"zelmar_zevuruvov_u.webm", Content::Empty, 101},
                                 {"zelmar_zevuruvov_u_system.wav", Content::Wav, 100},
                                 {"zelmar_zevuruvov_z.webm", Content::Sound, 50}},
                                "zelmar_zevuruvov_u_system.wav",
                                {"zelmar_zevuruvov_u_system.wav"}},
                      GroupCase{"AFinishedMixIsKeptAndItsHalvesGo",
                                {{"zelmar_zevuruvov_v_meeting.m4a", Content::Mix, 100},
                                 {"zelmar_zevuruvov_v_meeting_micsplit.mp3", Content::Sound, 101},
                                 {"zelmar_zevuruvov_x.webm", Content::Sound, 50}},
                                "zelmar_zevuruvov_v_meeting.m4a",
                                {"zelmar_zevuruvov_v_meeting.m4a"}},
                      GroupCase{"AMixCutShortLeavesTheTracksItWasMadeFrom",
                                {{"zelmar_zevuruvov_v_meeting.m4a", Content::CutMix, 200},
                                 {"zelmar_zevuruvov_u.webm", Content::Sound, 100},
                                 {"zelmar_zevuruvov_u_system.wav", Content::Wav, 100}},
                                "zelmar_zevuruvov_u.webm",
                                {"zelmar_zevuruvov_u.webm", "zelmar_zevuruvov_u_system.wav"}},
                      GroupCase{"ANewerEmptyRecordingDoesNotPushOutOneWithSound",
                                {{"zelmar_zevuruvov_e.webm", Content::Empty, 200},
                                 {"zelmar_zevuruvov_a.webm", Content::Sound, 100}},
                                "zelmar_zevuruvov_a.webm",
                                {"zelmar_zevuruvov_a.webm"}},
                      GroupCase{"ANewerSystemTrackWithoutSamplesDoesNotEither",
                                {{"zelmar_zevuruvov_u_system.wav", Content::WavHeader, 200},
                                 {"zelmar_zevuruvov_a.webm", Content::Sound, 100}},
                                "zelmar_zevuruvov_a.webm",
                                {"zelmar_zevuruvov_a.webm"}},
                      GroupCase{"NothingWithSoundKeepsNothing",
                                {{"zelmar_zevuruvov_e.webm", Content::Empty, 200},
                                 {"zelmar_zevuruvov_u_system.wav", Content::WavHeader, 100}},
                                std::nullopt,
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupSweep, AnUnlistableDirectoryYieldsNothing) {
  tmp_env_.reset();
  tmp_env_.emplace("TMPDIR", (dir_.path() / "missing").string());
  EXPECT_EQ(sweep(), std::nullopt);
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace zelmar
