#include "util/unfinished_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/recording_names.hpp"

namespace zelmar::util {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The rename decides, as for replace_file: a folder flush the file system does not support is
// passed over in silence, any other failed flush is told on the standard error stream and given
// to the caller, and the output stands under its final name either way. The file's own flush
// goes first and is not refused here.
TEST(UnfinishedFile, IsFinishedOnceRenamedWhateverTheFolderFlushSays) {
  const struct {
    unsigned error;
    bool logged;
  } cases[] = {{EINVAL, false}, {EOPNOTSUPP, false}, {EIO, true}};
  for (const auto& c : cases) {
    TempDir dir;
    const testing::RecordingsFolder tmp(dir / "state");
    const fs::path log = dir / "stderr.txt";
    const fs::path final_path = tmp / meeting_mix_name("g");
    const int status =
        testing::run_with_seccomp_filter(testing::refuse_system_call(__NR_fsync, c.error), [&] {
          const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return false;
          auto output = UnfinishedFile::create(meeting_mix_name("g"));
          if (!output || write_file(output->path(), "mixed")) return false;
          return output->finish().has_value() &&
                 output->folder_flush_error().value() == (c.logged ? int(c.error) : 0);
        });
    EXPECT_EQ(status, 0) << "finishing failed with a folder flush refused by " << c.error;
    EXPECT_EQ(read_file(final_path), "mixed");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), {}), 1) << c.error;
    EXPECT_EQ(read_file(log),
              c.logged ? "[zelmar-zevuruvov] saved " + final_path.string() +
                             " but could not flush its folder to the disk: Input/output error "
                             "(os error 5)\n"
                       : "")
        << c.error;
  }
}

}  // namespace
}  // namespace zelmar::util
