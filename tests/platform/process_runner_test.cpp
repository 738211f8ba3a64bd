/*
 * Runs real programs (`ls`, `sh`, ffmpeg) through SystemProcessRunner and checks what a child
 * inherits, how failed starts and time-outs are reported, and that children end with `end_all` or
 * with the process that started them. Tests that need a long-lived child start `endless_ffmpeg`,
 * which announces itself through a pid file; they then use that id to see whether the process is
 * really gone. A table of directory contents drives `locate_sidecar`, and the last tests run the
 * path that a lookup returned.
 */
#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/audio_fixtures.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The probe runs before the clock is checked, so a condition that already holds succeeds whatever
// the limit. A time-out is returned rather than asserted, which lets a caller clean up processes
// before it fails the test.
template <typename Probe>
bool poll_until(Probe probe, std::chrono::seconds within = 30s) {
  const auto deadline = Clock::now() + within;
  while (!probe()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  fs::path ffmpeg() { return *runner.resolve_sidecar("ffmpeg"); }
  // A shell that notes its process id in `pid_file` and then becomes an ffmpeg run that never
  // ends by itself.
  std::vector<std::string> endless_ffmpeg(const fs::path& pid_file) {
    // The rename makes the pid file appear complete or not at all, so a poller that sees it can
    // parse it at once. `exec` keeps the process id, so the shell's `$$` is also ffmpeg's. `-re`
    // paces the endless silence at real time instead of letting it spin a CPU. The paths stand in
    // single quotes and so must contain none.
    return {"-c", fmt::format("echo $$ > '{0}.part' && mv '{0}.part' '{0}' && exec '{1}' -v error "
                              "-re -f lavfi -i anullsrc -f null -",
                              pid_file.string(), ffmpeg().string())};
  }
  // The file must already exist with a number in it: `stoi` stops at the newline after the id but
  // throws on empty text.
  static pid_t pid_in(const fs::path& file) { return std::stoi(testing::read_file(file)); }

  testing::TempDir dir;
  SystemProcessRunner runner;
};

TEST_F(ProcessRunnerTest, ChildrenKeepNoDescriptorOfOursButTheStandardThree) {
  const fs::path tone = dir / "tone.wav";
  ASSERT_TRUE(testing::make_tone(tone, 0.5));
  // Descriptors a child could otherwise reach: one opened without close-on-exec, one with it,
  // and a socket like the web engine's.
  const int plain = ::open(tone.c_str(), O_RDONLY);
  const int cloexec = ::open(tone.c_str(), O_RDONLY | O_CLOEXEC);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  // Rules out a failed open (-1) as well as a number among the standard three, which a child has
  // anyway.
  ASSERT_GE(plain, 3);
  for (const int fd : {plain, cloexec}) {
    // `/proc/self` is resolved by ffmpeg, so the path names ffmpeg's own descriptor of that
    // number. An inherited one would decode as the tone and exit with 0.
    auto run = runner.run(ffmpeg(), {"-i", fmt::format("/proc/self/fd/{}", fd), "-f", "null", "-"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_NE(run->exit_code, 0) << "ffmpeg read the test's descriptor " << fd;
    EXPECT_NE(run->stderr_bytes.find("No such file or directory"), std::string::npos)
        << run->stderr_bytes;
  }
  // What a child holds open, seen from inside: only 0, 1 and 2 (and the listing's own).
  auto listed = runner.run("/bin/ls", {"/proc/self/fd"});
  ASSERT_TRUE(listed) << listed.error();
  // `ls` opens the directory it lists on the lowest free number, hence the 3. An inherited
  // descriptor would add a line.
  EXPECT_EQ(listed->stdout_bytes, "0\n1\n2\n3\n");
  for (const int fd : {plain, cloexec, sockets[0], sockets[1]}) ::close(fd);
}

TEST_F(ProcessRunnerTest, FilesAChildCreatesAreTheUsersAlone) {
  const fs::path out = dir / "tone.wav";
  auto run = runner.run(ffmpeg(), {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.1", out.string()});
  // The message depends on how the run failed: a child that ran has its stderr, while `error()`
  // may be read only when there is no result.
  ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_bytes : run.error());
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits. A file requested with 0666 ends as 0600 under a umask of
  // 077, but as 0644 under the common 022.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProcessRunnerTest, AStartThatFailsIsAnErrorAndLeavesNoChild) {
  auto run = runner.run(dir / "missing", {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(runner.running(), 0u);
}

TEST_F(ProcessRunnerTest, ARunPastItsTimeOutIsStoppedWithAClearError) {
  // A runner of its own, so the short limit does not apply to the fixture's. 300 ms may pass
  // before the shell has written its id, which is why the pid check below is conditional.
  SystemProcessRunner impatient(300ms);
  const fs::path pid_file = dir / "pid";
  auto run = impatient.run("/bin/sh", endless_ffmpeg(pid_file));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "sh did not finish within 300 ms and was stopped");
  EXPECT_EQ(impatient.running(), 0u);
  // Reaped, not merely signalled.
  if (fs::exists(pid_file)) {
    // Signal 0 delivers nothing and only tests that the process exists. A zombie still counts as
    // existing, so a failure here shows that it was waited for.
    EXPECT_NE(::kill(pid_in(pid_file), 0), 0);
  }
}

// A child that closes its output and lives on is stopped at the time-out all the same.
TEST_F(ProcessRunnerTest, TheTimeOutHoldsAfterTheChildClosedItsOutput) {
  SystemProcessRunner impatient(500ms);
  const auto started = Clock::now();
  // The first `exec` closes the shell's stdout and stderr, the second turns the shell into
  // `sleep`. The readers therefore meet end of file at once while the process lives on, so waiting
  // for the output to end cannot stand in for waiting for the exit.
  auto run = impatient.run("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 60"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "sh did not finish within 500 ms and was stopped");
  // Well before the child would have ended by itself.
  EXPECT_LT(Clock::now() - started, 30s);
  EXPECT_EQ(impatient.running(), 0u);
}

// Runs `body` in a forked child whose close_range calls fail with `error`, as older kernels
// (ENOSYS) and strict container profiles (EPERM, ENOSYS) have them; the child's exit status.
int with_close_range_refused(int error, const std::function<bool()>& body) {
  // Loads the system call number and compares it: a match falls through to the errno return,
  // anything else skips one instruction to the allow. The errno travels in the low 16 bits, so
  // ENOSYS (38) gives 0x00050000 | 38 = 0x00050026.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // A seccomp filter cannot be taken off a process again, so it must be confined to the child.
  return testing::run_with_seccomp_filter(filter, [&] {
    // The refusal is in place.
    if (::syscall(SYS_close_range, 1000, 1000, 0) == 0 || errno != error) return false;
    return body();
  });
}

TEST_F(ProcessRunnerTest, ChildrenStartAndKeepOnlyTheStandardThreeWhenCloseRangeIsRefused) {
  for (const int error : {ENOSYS, EPERM}) {
    // Assertions made in the forked child would not reach this process's test results, so the body
    // prints its reason and returns false, and only the exit status is checked here.
    const int status = with_close_range_refused(error, [&] {
      // Descriptors without close-on-exec below and far above the ones the runner makes.
      const int low = ::open("/dev/null", O_RDONLY);
      const int high = ::dup2(low, 700);
      // Hides the fixture's runner, so this one is also constructed with the refusal in force.
      SystemProcessRunner runner;
      auto listed = runner.run("/bin/ls", {"/proc/self/fd"});
      if (!listed) {
        std::fprintf(stderr, "run failed: %s\n", listed.error().c_str());
        return false;
      }
      if (listed->stdout_bytes != "0\n1\n2\n3\n") {
        std::fprintf(stderr, "the child held: %s\n", listed->stdout_bytes.c_str());
        return false;
      }
      ::close(low);
      ::close(high);
      return true;
    });
    EXPECT_EQ(status, 0) << "close_range refused with " << error;
  }
}

TEST_F(ProcessRunnerTest, EndAllStopsTheRunsInFlight) {
  const fs::path pid_file = dir / "pid";
  // Written by the thread and read only after `join`, so it needs no lock.
  std::expected<ProcessOutput, std::string> outcome;
  std::thread running([&] { outcome = runner.run("/bin/sh", endless_ffmpeg(pid_file)); });
  // Without this wait `end_all` could come before there is a child to end, and the endless run
  // would then hold up `join`.
  ASSERT_TRUE(poll_until([&] { return fs::exists(pid_file); }));
  EXPECT_EQ(runner.running(), 1u);
  runner.end_all();
  running.join();
  ASSERT_TRUE(outcome) << outcome.error();
  // A run ended by `end_all` still counts as a result, only without an exit code, whereas a
  // time-out is an error.
  EXPECT_EQ(outcome->exit_code, std::nullopt);
  EXPECT_EQ(runner.running(), 0u);
}

TEST_F(ProcessRunnerTest, ChildrenDieWithTheProcessThatStartedThemEvenWhenItIsKilled) {
  // Orphans come to this process, so it can see the child end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path pid_file = dir / "pid";
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    SystemProcessRunner own;
    (void)own.run("/bin/sh", endless_ffmpeg(pid_file));
    ::_exit(0);
  }
  // Kept for later instead of asserted here, so the forked process is killed and reaped even if
  // ffmpeg never started.
  const bool started = poll_until([&] { return fs::exists(pid_file); });
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  ASSERT_TRUE(started);
  const pid_t child = pid_in(pid_file);
  // `waitpid` gives 0 while the child lives and -1 until it has been handed to this process; both
  // keep the poll going. Only the child's own id means that it ended and was reaped.
  const bool reaped = poll_until([&] { return ::waitpid(child, nullptr, WNOHANG) == child; });
  if (!reaped) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(reaped) << "ffmpeg outlived the process that started it";
}

// What lies in the application's directory and in the distribution's program directory, and
// which ffmpeg a run then gets.
enum class Entry { Missing, Program, PlainFile, Directory, DanglingLink };
// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `chosen` says which path is returned, not that anything usable lies there.
struct LookupCase {
  const char* name;
  Entry beside;
  Entry system;
  const char* chosen;  // "app" or "system"
};

void place(const fs::path& path, Entry entry) {
  switch (entry) {
    case Entry::Missing:
      return;
    case Entry::Program:
    case Entry::PlainFile:
      testing::write_file(path, "#!/bin/sh\n");
      // Set explicitly so that the umask cannot decide whether the file is executable.
      fs::permissions(path, entry == Entry::Program ? fs::perms(0755) : fs::perms(0644));
      return;
    case Entry::Directory:
      fs::create_directory(path);
      return;
    case Entry::DanglingLink:
      // `gone` is never created, so the link itself exists but following it fails.
      fs::create_symlink(path.parent_path() / "gone", path);
      return;
  }
}

class SidecarLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(SidecarLookupTest, PrefersTheProgramBesideTheAppThenTheDistributions) {
  const LookupCase& c = GetParam();
  testing::TempDir dir;
  const fs::path app = dir / "app";
  const fs::path system = dir / "usr-bin";
  fs::create_directories(app);
  fs::create_directories(system);
  place(app / "ffmpeg", c.beside);
  place(system / "ffmpeg", c.system);
  // The view compares the text; two `const char*` would compare addresses.
  const fs::path expected = (std::string_view(c.chosen) == "app" ? app : system) / "ffmpeg";
  EXPECT_EQ(locate_sidecar(app, "ffmpeg", system), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarLookupTest,
    ::testing::Values(
        LookupCase{"BothPresentTakesTheAppsOwn", Entry::Program, Entry::Program, "app"},
        LookupCase{"OnlyTheDistributionsIsTakenWhenNoneIsBeside", Entry::Missing, Entry::Program,
                   "system"},
        LookupCase{"ANonExecutableFileBesideIsPassedOver", Entry::PlainFile, Entry::Program,
                   "system"},
        LookupCase{"ADirectoryBesideIsPassedOver", Entry::Directory, Entry::Program, "system"},
        LookupCase{"ABrokenLinkBesideIsPassedOver", Entry::DanglingLink, Entry::Program, "system"},
        LookupCase{"NeitherGivesThePathBesideTheApp", Entry::Missing, Entry::Missing, "app"},
        LookupCase{"AnUnusableSystemEntryGivesThePathBesideTheApp", Entry::Missing,
                   Entry::PlainFile, "app"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST_F(ProcessRunnerTest, WithoutAnyFfmpegARunFailsAsAMissingProgram) {
  // The lookup reports no failure of its own: it returns the path beside the app, and the missing
  // program shows only when that path is run.
  const fs::path located = locate_sidecar(dir.path(), "ffmpeg", dir / "no-such-dir");
  EXPECT_EQ(located, dir / "ffmpeg");
  auto run = runner.run(located, {"-version"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
}

TEST_F(ProcessRunnerTest, TheRunningAppFindsAnFfmpegItCanRun) {
  auto located = runner.resolve_sidecar("ffmpeg");
  ASSERT_TRUE(located) << located.error();
  auto run = runner.run(*located, {"-hide_banner", "-version"});
  ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_bytes : run.error());
}

}  // namespace
}  // namespace zelmar::platform
