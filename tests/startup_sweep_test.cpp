#include "startup_sweep.hpp"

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

TEST_F(StartupSweep, ASecondInstanceLeavesTheFirstOnesFilesAlone) {
  const fs::path data = dir_.path() / "data";
  const auto capture = file("zelmar_zevuruvov_a_chunk_1.wav");
  const auto recording = file("zelmar_zevuruvov_b.webm");
  auto real_sweep = [this] { return startup_sweep(out_); };

  // The first instance: a process of its own that holds the lock until told to end.
  int to_first[2], from_first[2];
  ASSERT_EQ(::pipe(to_first), 0);
  ASSERT_EQ(::pipe(from_first), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    const InstanceLock lock = InstanceLock::take(data);
    const char held = lock.state() == InstanceLock::State::Held ? 'y' : 'n';
    (void)!::write(from_first[1], &held, 1);
    char end;
    (void)!::read(to_first[0], &end, 1);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(from_first[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  {
    const InstanceLock second = InstanceLock::take(data);
    EXPECT_EQ(second.state(), InstanceLock::State::HeldByAnother);
    std::ostringstream said;
    EXPECT_EQ(sweep_unless_another_instance_runs(second, real_sweep, said), std::nullopt);
    EXPECT_EQ(said.str(),
              "[zelmar-zevuruvov] startup sweep: skipped, another instance is running\n");
    EXPECT_TRUE(fs::exists(capture));
    EXPECT_TRUE(fs::exists(recording));
  }

  // Once the first has ended, the next start is alone and sweeps.
  (void)!::write(to_first[1], "x", 1);
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);
  for (int fd : {to_first[0], to_first[1], from_first[0], from_first[1]}) ::close(fd);
  const InstanceLock alone = InstanceLock::take(data);
  EXPECT_EQ(alone.state(), InstanceLock::State::Held);
  std::ostringstream said;
  EXPECT_EQ(sweep_unless_another_instance_runs(alone, real_sweep, said), recording);
  EXPECT_EQ(said.str(), "");
  EXPECT_FALSE(fs::exists(capture));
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
