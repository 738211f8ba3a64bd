#include "util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/temp_files.hpp"

namespace zelmar::util {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(ReplaceFile, NewFilesTakeTheModeGivenAndExistingOnesKeepTheirs) {
  TempDir dir;
  const auto file = dir / "entry.json";
  const mode_t old_mask = ::umask(022);
  ASSERT_FALSE(replace_file(file, "one", 0600));
  EXPECT_EQ(mode_of(file), 0600u);

  // A mode the umask would have cut (0666) survives too: it is the user's, not ours.
  for (const mode_t chosen : {0644u, 0400u, 0666u}) {
    ASSERT_EQ(::chmod(file.c_str(), chosen), 0);
    ASSERT_FALSE(replace_file(file, "two", 0600));
    EXPECT_EQ(mode_of(file), chosen);
    EXPECT_EQ(read_file(file), "two");
  }
  ::umask(old_mask);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFile, SaysWhichStepFailedAndLeavesNothingBehind) {
  TempDir dir;
  const auto file = dir / "config.json";
  ASSERT_FALSE(replace_file(file, "old"));

  // Writing: the new content does not fit under the child's file-size limit.
  const int status = testing::run_with_file_size_limit(16, [&] {
    ReplaceStep step = ReplaceStep::Rename;
    const std::error_code err = replace_file(file, std::string(100, 'x'), 0644, &step);
    return err.value() == EFBIG && step == ReplaceStep::Write;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // Putting in place: a directory stands at the name.
  std::filesystem::create_directories(dir / "taken" / "inside");
  ReplaceStep step = ReplaceStep::Write;
  EXPECT_EQ(replace_file(dir / "taken", "new", 0644, &step).value(), EISDIR);
  EXPECT_EQ(step, ReplaceStep::Rename);
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

// The rename decides: once the new content stands under the name, the save is done. The folder
// is flushed after it, and a flush that cannot be made is told on the standard error stream, not
// reported as a failed save. Seen from a child in which opening any folder fails.
TEST(ReplaceFile, AFolderFlushThatFailsAfterTheRenameIsLoggedNotReported) {
  TempDir dir;
  const auto file = dir / "entry.json";
  const auto log = dir / "stderr.txt";
  ASSERT_FALSE(replace_file(file, "old"));
  const int status = testing::run_with_seccomp_filter(testing::refuse_opening_folders(), [&] {
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return false;
    ReplaceStep step = ReplaceStep::Write;
    return !replace_file(file, "new", 0644, &step);
  });
  EXPECT_EQ(status, 0) << "the save was reported failed after the rename";
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(read_file(log), "[zelmar-zevuruvov] saved " + file.string() +
                                " but could not flush its folder to the disk: Permission denied "
                                "(os error 13)\n");
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

// A sandbox that refuses the kernel's random source refuses it every time: a fresh name is given
// up after a few tries with the reason, where it used to be drawn again for ever.
TEST(RandomNames, GiveUpWithTheReasonWhenTheRandomSourceIsRefused) {
  TempDir dir;
  const auto file = dir / "config.json";
  ASSERT_FALSE(replace_file(file, "old"));
  const TempDir state;
  const testing::RecordingsFolder tmp(state.path());
  const auto refusal = testing::refuse_system_call(__NR_getrandom, ENOSYS);
  const int status = testing::run_with_seccomp_filter(refusal, [&] {
    ReplaceStep step = ReplaceStep::Rename;
    const std::error_code replaced = replace_file(file, "new", 0644, &step);
    const auto derived = create_derived_file("_norm.wav");
    return replaced.value() == ENOSYS && step == ReplaceStep::Write && !derived &&
           derived.error() ==
               "Failed to create temporary audio file: the system's random source failed: "
               "Function not implemented (os error 38)";
  });
  EXPECT_EQ(status, 0) << "a refused random source was not reported";
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(CreateDirectories, MakesEachMissingFolderForTheCurrentUserOnly) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const mode_t old_mask = ::umask(022);
  EXPECT_FALSE(util::create_directories(dir / "data" / "app" / "history"));
  ::umask(old_mask);
  for (const auto& made : {dir / "data", dir / "data" / "app", dir / "data" / "app" / "history"})
    EXPECT_EQ(mode_of(made), 0700u) << made;
  EXPECT_EQ(mode_of(dir.path()), 0755u) << "a folder that was there is left as it was";
}

TEST(MakePrivateDirectory, NarrowsOnlyFoldersThatOthersCanReach) {
  TempDir dir;
  struct Case {
    const char* name;
    mode_t before;
    mode_t after;
  };
  for (const Case& c : {Case{"world-readable", 0755, 0700}, Case{"group-readable", 0750, 0700},
                        Case{"private", 0700, 0700}, Case{"setgid", 02775, 02700},
                        Case{"owner-read-only", 0555, 0500}}) {
    const auto folder = dir / c.name;
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    EXPECT_FALSE(make_private_directory(folder)) << c.name;
    EXPECT_EQ(mode_of(folder), c.after) << c.name;
  }
  // Not ours to change: where a link leads, and a file.
  const auto shared = dir / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(shared, dir / "link");
  write_file(dir / "file", "");
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0644), 0);
  EXPECT_FALSE(make_private_directory(dir / "link"));
  EXPECT_FALSE(make_private_directory(dir / "file"));
  EXPECT_FALSE(make_private_directory(dir / "missing"));
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_EQ(mode_of(dir / "file"), 0644u);
}

}  // namespace
}  // namespace zelmar::util
