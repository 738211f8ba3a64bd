#include "util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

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

// The rename lands in the folder, which must reach the disk too before the save counts as done:
// replace_file opens the folder to flush it, and says so when it cannot. Seen from a child in
// which opening any folder fails.
TEST(ReplaceFile, FlushesTheFolderAfterTheRenameAndReportsWhenItCannot) {
  TempDir dir;
  const auto file = dir / "entry.json";
  ASSERT_FALSE(replace_file(file, "old"));
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const int status = testing::run_with_seccomp_filter(filter, [&] {
    ReplaceStep step = ReplaceStep::Write;
    const std::error_code err = replace_file(file, "new", 0644, &step);
    return err.value() == EACCES && step == ReplaceStep::Rename;
  });
  EXPECT_EQ(status, 0) << "the folder's flush was not attempted or not reported";
  // The new content is in place all the same; only its durability is in doubt.
  EXPECT_EQ(read_file(file), "new");
}

}  // namespace
}  // namespace zelmar::util
