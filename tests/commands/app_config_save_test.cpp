#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "commands/app_config/app_config.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::read_file;
using testing::write_file;

std::vector<std::string> staged_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".config.json."))
      names.push_back(entry.path().filename().string());
  return names;
}

// config.json holds the new settings once the rename is done; a folder flush that fails after it
// is no failed save (it used to be reported as "atomic rename failed"). Seen from a child in
// which opening any folder fails.
TEST(AppConfigSave, SucceedsOnceTheRenameIsDoneThoughTheFolderFlushFails) {
  CommandHarness h;
  ASSERT_TRUE(h.call("save_app_config", R"({"configData":"{\"old\":1}"})").ok);
  const int status = testing::run_with_seccomp_filter(testing::refuse_opening_folders(), [&] {
    return save_app_config(h.app, "{\"new\":1}").has_value();
  });
  EXPECT_EQ(status, 0) << "the save was reported failed";
  EXPECT_EQ(read_file(h.app_data() / "config.json"), "{\"new\":1}");
  EXPECT_EQ(h.call("load_app_config").json, R"("{\"new\":1}")");
}

// The app ends (a crash, a power cut) after any step of a save: the next start finds config.json
// with the old settings or the new ones, never none; a kept file holds the old ones; and the next
// save leaves nothing of the crashed one behind.
TEST(AppConfigSave, ACrashAfterAnyStepLeavesTheOldSettingsOrTheNew) {
  using Step = util::ReplaceStep;
  const struct {
    const char* name;
    bool keep_unreadable;
    Step crash_after;
    bool new_settings;  // else the old
  } cases[] = {
      {"written", false, Step::Write, false},
      {"renamed", false, Step::Rename, true},
      {"written, keeping", true, Step::Write, false},
      {"swapped, keeping", true, Step::Rename, true},
      {"kept, keeping", true, Step::Keep, true},
  };
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1797480900)};
  const fs::path kept_name = "config.json.unreadable-20261217-041500Z";
  for (const auto& c : cases) {
    CommandHarness h;
    const fs::path config = h.app_data() / "config.json";
    ASSERT_TRUE(save_app_config(h.app, "{\"old\":1}")) << c.name;
    constexpr int kCrashed = 77;
    const int status = testing::run_in_child([&] {
      (void)save_app_config(h.app, "{\"new\":1}", c.keep_unreadable, at, [&](Step step) {
        if (step == c.crash_after) ::_exit(kCrashed);
      });
      return false;
    });
    ASSERT_EQ(status, kCrashed) << c.name << ": the save never reached the step";

    // The next start.
    EXPECT_EQ(h.call("load_app_config").json,
              c.new_settings ? R"("{\"new\":1}")" : R"("{\"old\":1}")")
        << c.name;
    if (c.crash_after == Step::Keep) {
      EXPECT_EQ(read_file(h.app_data() / kept_name), "{\"old\":1}") << c.name;
    }

    // The next save: in place, and what the crashed one staged is gone.
    ASSERT_TRUE(save_app_config(h.app, "{\"next\":1}")) << c.name;
    EXPECT_EQ(read_file(config), "{\"next\":1}") << c.name;
    EXPECT_EQ(staged_files(h.app_data()), std::vector<std::string>{}) << c.name;
  }
}

// Only the staging files of config.json go: not another file of the folder whose name resembles
// one, and not a staging file of another save that is still being written (the saves take turns
// on the folder's lock).
TEST(AppConfigSave, RemovesOnlyStagingFilesOfTheSettingsLeftByACrash) {
  CommandHarness h;
  fs::create_directories(h.app_data());
  const fs::path left = h.app_data() / ".config.json.0123456789abcdef.part";
  write_file(left, "{\"half");
  const char* others[] = {".config.json.0123456789ABCDEF.part", ".config.json.0123.part",
                          ".history.json.0123456789abcdef.part",
                          "config.json.0123456789abcdef.part",
                          ".config.json.0123456789abcdef.part.bak"};
  for (const char* name : others) write_file(h.app_data() / name, "theirs");

  ASSERT_TRUE(h.call("save_app_config", R"({"configData":"{}"})").ok);
  EXPECT_FALSE(fs::exists(left));
  for (const char* name : others) {
    EXPECT_TRUE(fs::exists(h.app_data() / name)) << name;
    fs::remove(h.app_data() / name);
  }

  // A save in another process that has staged its file and holds the lock: the save here waits
  // for it, and its file stays.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    const auto staged = [&](util::ReplaceStep step) {
      char go = 0;
      // Staged: tell the parent, then wait until it lets this save go on.
      if (step == util::ReplaceStep::Write &&
          (::write(from_child[1], "s", 1) != 1 || ::read(to_child[0], &go, 1) != 1))
        ::_exit(3);
    };
    ::_exit(save_app_config(h.app, "{\"theirs\":1}", false, {}, staged) ? 0 : 1);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // Whatever fails here, the child goes on (or ends) once its pipe closes.
  std::unique_ptr<int, void (*)(int*)> release(&to_child[1], [](int* fd) { ::close(*fd); });
  char signal = 0;
  ASSERT_EQ(::read(from_child[0], &signal, 1), 1);
  ::close(from_child[0]);
  ASSERT_EQ(staged_files(h.app_data()).size(), 1u);
  bool ours_saved = false;
  std::thread ours([&] { ours_saved = save_app_config(h.app, "{\"ours\":1}").has_value(); });
  // Until the kernel lists our save as waiting for the folder's lock (or a deadline passes).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string ours_waiting = fmt::format("-> FLOCK  ADVISORY  WRITE {} ", ::getpid());
  bool waited = false;
  while (!waited && std::chrono::steady_clock::now() < deadline) {
    waited = read_file("/proc/locks").find(ours_waiting) != std::string::npos;
    if (!waited) std::this_thread::yield();
  }
  EXPECT_TRUE(waited) << "our save did not wait for the other one";
  EXPECT_EQ(::write(to_child[1], "g", 1), 1);
  ours.join();
  EXPECT_TRUE(ours_saved);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other save failed";
  EXPECT_EQ(read_file(h.app_data() / "config.json"), "{\"ours\":1}");
}

}  // namespace
}  // namespace zelmar::commands
