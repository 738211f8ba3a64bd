#include "platform/process_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include "error.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace zelmar::platform {

namespace {

using std::chrono::steady_clock;

std::string describe(std::chrono::milliseconds timeout) {
  if (timeout.count() % 60000 == 0) return fmt::format("{} minutes", timeout.count() / 60000);
  return fmt::format("{} ms", timeout.count());
}

[[noreturn]] void report_and_exit(int report) {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Closes every descriptor from `low` to `high` (both included) one by one, for kernels or
// sandboxes that refuse close_range (ENOSYS on kernels before 5.9, EPERM or ENOSYS under strict
// seccomp profiles). Between vfork and exec, so system calls only: the open descriptors are read
// from /proc/self/fd into a buffer on the stack; without /proc every number up to the limit on
// open files is closed.
void close_each(unsigned low, unsigned high) {
  const int dir = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) {
    rlimit limit{};
    unsigned last = high;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur - 1 < last)
      last = static_cast<unsigned>(limit.rlim_cur - 1);
    for (unsigned fd = low; fd <= last && fd >= low; ++fd) ::close(static_cast<int>(fd));
    return;
  }
  alignas(8) char buffer[4096];
  // Closing while reading the listing may hide entries that follow; read again from the start
  // until a pass closes nothing.
  for (bool closed_any = true; closed_any;) {
    closed_any = false;
    if (::lseek(dir, 0, SEEK_SET) != 0) break;
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        unsigned fd = 0;
        bool number = entry->d_name[0] != '\0';
        for (const char* c = entry->d_name; *c && number; ++c) {
          number = *c >= '0' && *c <= '9';
          fd = fd * 10 + static_cast<unsigned>(*c - '0');
        }
        if (!number || fd < low || fd > high || static_cast<int>(fd) == dir) continue;
        ::close(static_cast<int>(fd));
        closed_any = true;
      }
    }
  }
  ::close(dir);
}

void close_range_or_each(unsigned low, unsigned high) {
  if (::close_range(low, high, 0) != 0) close_each(low, high);
}

// The child between vfork and exec: only system calls, no allocation, no locks. A failure is
// reported as its errno through `report`, which exec closes on success.
[[noreturn]] void become_child(pid_t parent, const char* program, char* const* argv, int null_fd,
                               int out_fd, int err_fd, int report) {
  auto fail = [report] { report_and_exit(report); };
  // Dies with the thread that started it, even when the application is killed outright; a
  // parent that is already gone would never deliver the signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != parent) ::_exit(127);
  // Recordings and their derived copies are private audio.
  ::umask(077);
  if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) fail();
  // Everything else stays behind, close-on-exec or not, except the report pipe, which exec
  // closes by itself.
  if (report > 3) close_range_or_each(3, static_cast<unsigned>(report - 1));
  close_range_or_each(static_cast<unsigned>(report + 1), ~0U);
  ::execve(program, argv, environ);
  report_and_exit(report);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Waits until the child has ended (leaving it to be reaped) or the deadline has passed; true when
// it ended. A child may close its output long before it ends, so the time-out holds here too.
bool wait_for_end(pid_t pid, steady_clock::time_point deadline) {
  const auto left_ms = [&] {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
  };
  const auto ended = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };
  util::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    if (ended()) return true;
    const long long left = left_ms();
    if (left <= 0) return false;
    const int wait_ms = static_cast<int>(std::min<long long>(left, 24LL * 60 * 60 * 1000));
    if (handle.valid()) {
      pollfd entry{handle.get(), POLLIN, 0};
      if (::poll(&entry, 1, wait_ms) < 0 && errno != EINTR) handle.reset();
    } else {
      // Kernels before 5.3 have no process handle to wait on: look again now and then.
      ::usleep(static_cast<useconds_t>(std::min(wait_ms, 50)) * 1000);
    }
  }
}

}  // namespace

std::filesystem::path locate_sidecar(const std::filesystem::path& executable_dir,
                                     const std::string& program,
                                     const std::filesystem::path& system_dir) {
  const std::filesystem::path beside = executable_dir / program;
  if (is_executable_file(beside)) return beside;
  const std::filesystem::path system = system_dir / program;
  if (is_executable_file(system)) return system;
  return beside;
}

std::expected<std::filesystem::path, std::string> SystemProcessRunner::resolve_sidecar(
    const std::string& program) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec));
  if (!exe.has_parent_path()) return std::unexpected("executable has no parent directory");
  return locate_sidecar(exe.parent_path(), program, kSystemProgramDir);
}

std::expected<ProcessOutput, std::string> SystemProcessRunner::run(
    const std::filesystem::path& program, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  util::UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  util::UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  util::UniqueFd report_r(report_pipe[0]), report_w(report_pipe[1]);
  util::UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd.valid()) return std::unexpected(os_error_text(errno));

  // Everything the child needs is made before it exists.
  std::string prog = program.string();
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_t pid = 0;
  {
    // Under the lock, so end_all() never misses a child that is being started.
    std::lock_guard lock(mutex_);
    pid = ::vfork();
    if (pid == 0)
      become_child(parent, prog.c_str(), argv.data(), null_fd.get(), out_w.get(), err_w.get(),
                   report_w.get());
    if (pid < 0) return std::unexpected(os_error_text(errno));
    children_.insert(pid);
  }
  out_w.reset();
  err_w.reset();
  report_w.reset();

  // Reaps the child and forgets it, in that order of safety: it leaves the set while its id
  // still belongs to it.
  auto reap = [this, pid]() -> std::expected<int, std::string> {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    {
      std::lock_guard lock(mutex_);
      children_.erase(pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    return status;
  };

  int start_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_r.get(), &start_error, sizeof start_error);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof start_error) {
    (void)reap();
    return std::unexpected(os_error_text(start_error));
  }

  ProcessOutput result;
  std::array<pollfd, 2> fds{pollfd{out_r.get(), POLLIN, 0}, pollfd{err_r.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
  int open_streams = 2;
  char buf[65536];
  const auto deadline = steady_clock::now() + timeout_;
  bool timed_out = false;
  while (open_streams > 0) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(fds.data(), fds.size(),
                             static_cast<int>(std::min<long long>(left, 24LL * 60 * 60 * 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (!timed_out) timed_out = !wait_for_end(pid, deadline);
  if (timed_out) {
    ::kill(pid, SIGKILL);
    (void)reap();
    return std::unexpected(fmt::format("{} did not finish within {} and was stopped",
                                       program.filename().string(), describe(timeout_)));
  }

  auto status = reap();
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
  return result;
}

void SystemProcessRunner::end_all() {
  std::lock_guard lock(mutex_);
  for (const pid_t pid : children_) ::kill(pid, SIGKILL);
}

std::size_t SystemProcessRunner::running() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

}  // namespace zelmar::platform
