#include "startup_sweep.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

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
  for (const char* name :
       {"zelmar_zevuruvov_a_system.wav", "zelmar_zevuruvov_b_meeting.m4a",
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
  const auto capture = file("zelmar_zevuruvov_a_system.wav");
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

TEST_F(StartupSweep, AnUnlistableDirectoryYieldsNothing) {
  tmp_env_.reset();
  tmp_env_.emplace("TMPDIR", (dir_.path() / "missing").string());
  EXPECT_EQ(sweep(), std::nullopt);
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace zelmar
