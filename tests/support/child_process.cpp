#include "support/child_process.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace zelmar::testing {

namespace {

// Runs `body` in a forked child once `setup` has prepared it; exit status 2 when `setup` failed.
int run_in_child(const std::function<bool()>& setup, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!setup()) ::_exit(2);
    const bool ok = body();
    std::fflush(nullptr);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_in_child(int resource, rlim_t limit, const std::function<bool()>& body) {
  return run_in_child(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit value{limit, limit};
        return ::setrlimit(resource, &value) == 0;
      },
      body);
}

}  // namespace

int run_in_child(const std::function<bool()>& body) {
  return run_in_child([] { return true; }, body);
}

int run_with_file_size_limit(off_t max_file_bytes, const std::function<bool()>& body) {
  return run_in_child(RLIMIT_FSIZE, static_cast<rlim_t>(max_file_bytes), body);
}

int run_without_room_for_threads(const std::function<bool()>& body) {
  // The address space in use now, plus a little for the body's own allocations: a thread
  // stack (8 MiB by default) does not fit.
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) return -1;
  const rlim_t in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  return run_in_child(RLIMIT_AS, in_use + (2 << 20), [&body] {
    // Stacks of threads that have ended are kept for reuse and need no new room: take them all
    // up with threads that never end, until no thread can start at all.
    try {
      for (;;) std::thread([] { ::pause(); }).detach();
    } catch (const std::system_error&) {
    }
    return body();
  });
}

int run_with_seccomp_filter(std::span<const sock_filter> filter,
                            const std::function<bool()>& body) {
  return run_in_child(
      [&] {
        const sock_fprog program{static_cast<unsigned short>(filter.size()),
                                 const_cast<sock_filter*>(filter.data())};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
      },
      body);
}

std::vector<sock_filter> refuse_system_call(unsigned nr, unsigned error) {
  return refuse_system_calls({nr}, error);
}

std::vector<sock_filter> refuse_system_calls(std::initializer_list<unsigned> nrs, unsigned error) {
  // The number is compared with each in turn; a match jumps past the rest and the allowing
  // return to the refusal at the end.
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  auto left = static_cast<unsigned char>(nrs.size());
  for (const unsigned nr : nrs)
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, left--, 0));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
  return filter;
}

std::vector<sock_filter> refuse_system_call_with(unsigned nr, unsigned arg, std::uint32_t value,
                                                 unsigned error) {
  // The low 32 bits of the argument, as the flags of a system call are.
  return {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
               static_cast<std::uint32_t>(offsetof(seccomp_data, args[0]) + 8 * arg)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
}

std::vector<sock_filter> refuse_opening_folders() {
  return {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
}

std::string hand_to_user(const std::filesystem::path& path, unsigned id) {
  if (::geteuid() == 0) {
    if (::chown(path.c_str(), id, id) == 0) return {};
    return "chown: " + std::string(std::strerror(errno));
  }
  const std::string owner = std::to_string(id) + ":" + std::to_string(id);
  const char* argv[] = {"sudo", "-n", "chown", owner.c_str(), path.c_str(), nullptr};
  pid_t pid = 0;
  if (const int err =
          ::posix_spawnp(&pid, "sudo", nullptr, nullptr, const_cast<char**>(argv), environ);
      err != 0)
    return "handing a file to another user takes root, and sudo could not start: " +
           std::string(std::strerror(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "handing a file to another user takes root: run the tests as root or with sudo that "
         "asks for no password";
}

}  // namespace zelmar::testing
