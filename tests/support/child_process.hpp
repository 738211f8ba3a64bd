#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace zelmar::testing {

// Runs `body` in a forked child and returns its exit status: 0 when `body` returned true, 1
// when false, anything else when it died or ended itself (a crash a test stages with _exit).
// The body must not rely on other threads of the test process.
int run_in_child(const std::function<bool()>& body);

// Runs `body` in a forked child whose files may not grow beyond `max_file_bytes` (writes past
// it fail with "File too large" instead of raising SIGXFSZ), and returns the child's exit
// status: 0 when `body` returned true, 1 when false, anything else when it died. The body must
// not rely on other threads of the test process.
int run_with_file_size_limit(off_t max_file_bytes, const std::function<bool()>& body);

// The same with no room left for the address space to grow, so no new thread can get a stack.
int run_without_room_for_threads(const std::function<bool()>& body);

// The same in a child whose system calls pass `filter` (a seccomp program) first, for the
// refusals a kernel or a container profile may give that no test can provoke otherwise.
int run_with_seccomp_filter(std::span<const sock_filter> filter, const std::function<bool()>& body);

// Seccomp programs for it: one that refuses the system call `nr` with `error`, and one that
// refuses every opening of a folder (openat with O_DIRECTORY) with EACCES.
std::vector<sock_filter> refuse_system_call(unsigned nr, unsigned error);
// The same for every system call of `nrs`.
std::vector<sock_filter> refuse_system_calls(std::initializer_list<unsigned> nrs, unsigned error);
std::vector<sock_filter> refuse_opening_folders();
// One that refuses the system call `nr` with `error` when its argument `arg` (counted from 0)
// is `value`: a rename with one flag and not another, say.
std::vector<sock_filter> refuse_system_call_with(unsigned nr, unsigned arg, std::uint32_t value,
                                                 unsigned error);

// Hands `path` to the user and group `id` (65534, nobody), as root at once, else through sudo
// that asks for no password (as the scripts install packages). Returns why it could not; empty
// once done.
std::string hand_to_user(const std::filesystem::path& path, unsigned id);

}  // namespace zelmar::testing
