#include "commands/app_config/app_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "support/child_process.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

using testing::CommandHarness;
using testing::read_file;
using testing::write_file;

TEST(AppConfig, FirstLoadIsNullAndCreatesNothingThenSaveRoundTrips) {
  CommandHarness h;
  EXPECT_EQ(h.call("load_app_config").json, "null");
  EXPECT_FALSE(std::filesystem::exists(h.app_data()));

  const std::string doc = "not json at all \xC3\xA9 \"quoted\"\n";
  Reply saved = h.call("save_app_config", R"({"configData":"not json at all é \"quoted\"\n"})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  EXPECT_EQ(read_file(h.app_data() / "config.json"), doc);
  EXPECT_FALSE(std::filesystem::exists(h.app_data() / "config.json.tmp"));
  EXPECT_EQ(h.call("load_app_config").json, R"("not json at all é \"quoted\"\n")");
}

TEST(AppConfig, LoadKeepsByteOrderMarkAndRefusesUnreadableFiles) {
  CommandHarness h;
  std::filesystem::create_directories(h.app_data());
  write_file(h.app_data() / "config.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(h.call("load_app_config").json, "\"\xEF\xBB\xBF{}\"");

  write_file(h.app_data() / "config.json", "{\"a\":\"\xFF\"}");
  Reply bad = h.call("load_app_config");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(
      bad.json,
      R"j({"message":"Failed to read config.json: stream did not contain valid UTF-8. Please check file permissions or restore from backup.","type":"FileReadError"})j");

  std::filesystem::remove(h.app_data() / "config.json");
  std::filesystem::create_directory(h.app_data() / "config.json");
  bad = h.call("load_app_config");
  EXPECT_EQ(
      bad.json,
      R"j({"message":"Failed to read config.json: Is a directory (os error 21). Please check file permissions or restore from backup.","type":"FileReadError"})j");
}

TEST(AppConfig, SaveReportsEachFailedStep) {
  CommandHarness h;
  // The data home is a file: the directory cannot be made.
  std::filesystem::remove_all(h.data_home());
  write_file(h.data_home(), "");
  Reply r = h.call("save_app_config", R"({"configData":"{}"})");
  EXPECT_EQ(
      r.json,
      R"j({"message":"Failed to create app data directory: Not a directory (os error 20)","type":"DirectoryError"})j");
  std::filesystem::remove(h.data_home());

  // config.json is a non-empty directory: the rename fails and nothing of the attempt stays.
  std::filesystem::create_directories(h.app_data() / "config.json" / "x");
  r = h.call("save_app_config", R"({"configData":"{}"})");
  EXPECT_EQ(
      r.json,
      R"j({"message":"Failed to save config.json (atomic rename failed): Is a directory (os error 21)","type":"FileWriteError"})j");
  std::filesystem::remove_all(h.app_data() / "config.json");
  EXPECT_TRUE(std::filesystem::is_empty(h.app_data()));

  // The new content cannot be written: the old file stays as it was.
  ASSERT_TRUE(h.call("save_app_config", R"({"configData":"{\"old\":1}"})").ok);
  const int status = testing::run_with_file_size_limit(64, [&] {
    auto saved = save_app_config(h.app, std::string(1000, ' '));
    return !saved &&
           saved.error().message == "Failed to write config.json: File too large (os error 27)";
  });
  EXPECT_EQ(status, 0) << "the save should have failed with File too large";
  EXPECT_EQ(read_file(h.app_data() / "config.json"), "{\"old\":1}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.app_data()), {}), 1);
}

// A settings file the page could not use (here cut off mid-way) is kept beside at the first save
// over it, under a name of its own for each keeping, and nothing is kept when a save fails.
TEST(AppConfig, SaveOverAnUnreadableFileKeepsItBeside) {
  CommandHarness h;
  const std::string cut_off = R"({"version":1,"language":"en","summaryStyles":[{"id":"mine","na)";
  const auto config = h.app_data() / "config.json";
  std::filesystem::create_directories(h.app_data());
  write_file(config, cut_off);
  // 2026-12-17 04:15:00 UTC.
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1797480900)};

  auto kept = save_app_config(h.app, R"({"a":1})", true, at);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, h.app_data() / "config.json.unreadable-20261217-041500Z");
  EXPECT_EQ(read_file(**kept), cut_off);
  EXPECT_EQ(read_file(config), R"({"a":1})");

  // Kept again in the same second: the first kept file stays as it was.
  write_file(config, "{");
  kept = save_app_config(h.app, R"({"a":2})", true, at);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, h.app_data() / "config.json.unreadable-20261217-041500Z-2");
  EXPECT_EQ(read_file(**kept), "{");
  EXPECT_EQ(read_file(h.app_data() / "config.json.unreadable-20261217-041500Z"), cut_off);

  // A save that fails keeps nothing and leaves config.json as it was.
  write_file(config, "[");
  const int status = testing::run_with_file_size_limit(64, [&] {
    auto saved = save_app_config(h.app, std::string(1000, ' '), true, at);
    return !saved && saved.error().message.starts_with("Failed to write config.json: ");
  });
  EXPECT_EQ(status, 0) << "the save should have failed";
  EXPECT_EQ(read_file(config), "[");
  EXPECT_FALSE(std::filesystem::exists(h.app_data() / "config.json.unreadable-20261217-041500Z-3"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.app_data()), {}), 3);
}

// A settings file the user cannot read (write-only), or another user's that the kernel will not
// let the user link (protected_hardlinks): the old file is moved aside whole, and the new
// config.json is the user's own with mode 0600, so the next start reads it. Saved in a child in
// which every link is refused, as protected_hardlinks refuses it for another user's file.
TEST(AppConfig, KeepingAnUnreadableFileMovesItAsideAndSavesAFileOfTheUsersOwn) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
  } cases[] = {{"write-only", 0200, ::geteuid()},
               // Without the privilege to give a file away, the user's own stands in.
               {"another user's", 0600, root ? 65534u : ::geteuid()}};
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1797480900)};
  for (const auto& c : cases) {
    CommandHarness h;
    const auto config = h.app_data() / "config.json";
    const auto kept_path = h.app_data() / "config.json.unreadable-20261217-041500Z";
    std::filesystem::create_directories(h.app_data());
    write_file(config, R"({"old":true})");
    ASSERT_EQ(::chown(config.c_str(), c.owner, c.owner), 0) << c.name;
    ASSERT_EQ(::chmod(config.c_str(), c.mode), 0) << c.name;
    struct stat old {};
    ASSERT_EQ(::stat(config.c_str(), &old), 0);

    const int status = testing::run_with_seccomp_filter(
        testing::refuse_system_calls({__NR_link, __NR_linkat}, EPERM), [&] {
          auto kept = save_app_config(h.app, R"({"new":true})", true, at);
          if (!kept) std::fprintf(stderr, "%s\n", kept.error().message.c_str());
          return kept && *kept == kept_path;
        });
    EXPECT_EQ(status, 0) << c.name;

    struct stat now {};
    ASSERT_EQ(::stat(config.c_str(), &now), 0) << c.name;
    EXPECT_EQ(now.st_mode & 07777, 0600u) << c.name;
    EXPECT_EQ(now.st_uid, ::geteuid()) << c.name;
    EXPECT_EQ(read_file(config), R"({"new":true})") << c.name;
    EXPECT_EQ(h.call("load_app_config").json, R"("{\"new\":true}")") << c.name;

    // The old file itself, as it was: same file, owner and mode, every byte.
    struct stat kept {};
    ASSERT_EQ(::stat(kept_path.c_str(), &kept), 0) << c.name;
    EXPECT_EQ(kept.st_ino, old.st_ino) << c.name;
    EXPECT_EQ(kept.st_uid, c.owner) << c.name;
    EXPECT_EQ(kept.st_mode & 07777, c.mode) << c.name;
    if (!root) ::chmod(kept_path.c_str(), 0600);
    EXPECT_EQ(read_file(kept_path), R"({"old":true})") << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.app_data()), {}), 2) << c.name;
  }
}

// A refused step of a keeping save: the swap refused leaves everything as it was; the kept name
// refused swaps the old file back under its name. A file system that cannot swap two names at
// all (EINVAL) is saved the way that moves the old file aside first.
TEST(AppConfig, KeepingUndoesWhatItDidWhenAStepIsRefused) {
  const struct {
    const char* name;
    unsigned flag;  // of the renameat2 that is refused
    unsigned error;
    const char* message;  // none: saved
  } cases[] = {
      {"swap refused", RENAME_EXCHANGE, EIO,
       "Failed to save config.json (atomic rename failed): Input/output error (os error 5)"},
      {"kept name refused", RENAME_NOREPLACE, EIO,
       "Failed to keep the unreadable config.json: Input/output error (os error 5)"},
      {"no swap on this file system", RENAME_EXCHANGE, EINVAL, nullptr},
  };
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1797480900)};
  for (const auto& c : cases) {
    CommandHarness h;
    const auto config = h.app_data() / "config.json";
    std::filesystem::create_directories(h.app_data());
    write_file(config, "{");
    const int status = testing::run_with_seccomp_filter(
        testing::refuse_system_call_with(__NR_renameat2, 4, c.flag, c.error), [&] {
          auto saved = save_app_config(h.app, R"({"a":1})", true, at);
          if (!c.message) return saved.has_value();
          return !saved && saved.error().message == c.message;
        });
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(read_file(config), c.message ? "{" : R"({"a":1})") << c.name;
    if (!c.message) {
      EXPECT_EQ(read_file(h.app_data() / "config.json.unreadable-20261217-041500Z"), "{");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.app_data()), {}),
              c.message ? 1 : 2)
        << c.name;
  }
}

// The command answers the kept file's path, and null when it kept nothing: no file to keep, or
// a save that was not asked to keep one.
TEST(AppConfig, SaveCommandAnswersWhereTheUnreadableFileWasKept) {
  CommandHarness h;
  const auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(h.app_data()), {});
  };
  Reply r = h.call("save_app_config", R"({"configData":"{}","keepUnreadable":true})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(entries(), 1);

  write_file(h.app_data() / "config.json", "{\"cut");
  r = h.call("save_app_config", R"({"configData":"{\"b\":1}","keepUnreadable":false})");
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(entries(), 1);

  write_file(h.app_data() / "config.json", "{\"cut");
  r = h.call("save_app_config", R"({"configData":"{\"b\":2}","keepUnreadable":true})");
  ASSERT_TRUE(r.ok) << r.json;
  const std::string prefix = "\"" + (h.app_data() / "config.json.unreadable-").string();
  EXPECT_TRUE(r.json.starts_with(prefix)) << r.json;
  // YYYYMMDD-HHMMSSZ and the closing quote.
  EXPECT_EQ(r.json.size(), prefix.size() + 17) << r.json;
  EXPECT_EQ(read_file(h.app_data() / "config.json"), "{\"b\":2}");
  EXPECT_EQ(entries(), 2);

  EXPECT_FALSE(h.call("save_app_config", R"({"configData":"{}","keepUnreadable":"yes"})").ok);
}

// Settings kept elsewhere through a link (dotfiles in a repository, a synced folder): read
// through it and saved where it leads, the link staying a link. Whose target is missing (a drive
// not mounted) is unreadable settings, never "no settings": nothing is written over it, and the
// page's save of an unreadable file keeps the link whole.
TEST(AppConfig, ALinkIsReadAndSavedThroughAndAMissingTargetIsUnreadable) {
  namespace fs = std::filesystem;
  CommandHarness h;
  fs::create_directories(h.app_data());
  const fs::path elsewhere = h.data_home() / "dotfiles" / "zelmar";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "config.json", "{\"language\":\"en\"}");
  const fs::path link = h.app_data() / "config.json";
  fs::create_symlink(elsewhere / "config.json", link);

  EXPECT_EQ(h.call("load_app_config").json, R"("{\"language\":\"en\"}")");
  Reply r = h.call("save_app_config", R"({"configData":"{\"language\":\"nl\"}"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), elsewhere / "config.json");
  EXPECT_EQ(read_file(elsewhere / "config.json"), "{\"language\":\"nl\"}");
  // The new content was staged beside the target and renamed there; nothing stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(h.app_data()), {}), 1);

  // The drive goes away: its folder stays, empty, as a mount point does.
  fs::remove(elsewhere / "config.json");
  r = h.call("load_app_config");
  EXPECT_EQ(
      r.json,
      R"j({"message":"Failed to read config.json: No such file or directory (os error 2). Please check file permissions or restore from backup.","type":"FileReadError"})j");
  r = h.call("save_app_config", R"({"configData":"{}"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(
      r.json,
      R"j({"message":"Failed to write config.json: it is a link to )j" +
          (elsewhere / "config.json").string() +
          R"j(, which cannot be reached: No such file or directory (os error 2)","type":"FileWriteError"})j");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(fs::read_symlink(link), elsewhere / "config.json");

  // The page saves over unreadable settings only keeping them: the link itself is kept, as it is.
  r = h.call("save_app_config", R"({"configData":"{}","keepUnreadable":true})");
  ASSERT_TRUE(r.ok) << r.json;
  const fs::path kept = r.json.substr(1, r.json.size() - 2);
  EXPECT_EQ(fs::read_symlink(kept), elsewhere / "config.json");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// However the link is written (relative, or to another link), the save lands in the file at its
// end and every link stays as it was.
TEST(AppConfig, ASaveFollowsEveryLinkToTheFileAtItsEnd) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    // The links from config.json on, each relative to the app's data folder or absolute.
    std::vector<std::string> links;
  } cases[] = {
      {"relative", {"../dotfiles/config.json"}},
      {"to a link", {"../dotfiles/current.json", "config.json"}},
      {"absolute to a relative link", {"@/dotfiles/current.json", "config.json"}},
  };
  for (const auto& c : cases) {
    CommandHarness h;
    fs::create_directories(h.app_data());
    const fs::path dotfiles = h.app_data().parent_path() / "dotfiles";
    fs::create_directories(dotfiles);
    write_file(dotfiles / "config.json", "{}");
    std::vector<std::pair<fs::path, fs::path>> made;
    fs::path at = h.app_data() / "config.json";
    for (const std::string& target : c.links) {
      const fs::path to = target.starts_with('@') ? h.app_data().parent_path() / target.substr(2)
                                                  : fs::path(target);
      fs::create_symlink(to, at);
      made.emplace_back(at, to);
      at = (at.parent_path() / to).lexically_normal();
    }
    const Reply r = h.call("save_app_config", R"({"configData":"{\"language\":\"nl\"}"})");
    ASSERT_TRUE(r.ok) << c.name << ": " << r.json;
    EXPECT_EQ(read_file(dotfiles / "config.json"), "{\"language\":\"nl\"}") << c.name;
    for (const auto& [link, to] : made) EXPECT_EQ(fs::read_symlink(link), to) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), {}), c.links.size()) << c.name;
  }
}

// Two instances of the app save their settings at the same moments: each save must land whole,
// and none may fail because the other moved its temporary file away.
TEST(AppConfig, TwoProcessesSavingAtOnceNeverTearTheFile) {
  CommandHarness h;
  constexpr int kRounds = 300;
  const auto document = [](char fill) { return "{\"k\":\"" + std::string(100000, fill) + "\"}"; };
  ASSERT_TRUE(save_app_config(h.app, document('a')));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> savers;
  for (const char fill : {'b', 'c'}) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Both start together, once the reader runs.
      char go = 0;
      if (::read(ready[0], &go, 1) != 1) ::_exit(3);
      const std::string doc = document(fill);
      for (int i = 0; i < kRounds; ++i) {
        auto saved = save_app_config(h.app, doc);
        if (!saved) {
          std::fprintf(stderr, "save %d failed: %s\n", i, saved.error().message.c_str());
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    savers.push_back(pid);
  }
  ::close(ready[0]);
  ASSERT_EQ(::write(ready[1], "gg", 2), 2);
  ::close(ready[1]);

  // Read all the while: every read sees one whole document.
  int torn = 0;
  int running = static_cast<int>(savers.size());
  std::vector<int> statuses;
  while (running > 0) {
    const std::string seen = read_file(h.app_data() / "config.json");
    if (seen != document('a') && seen != document('b') && seen != document('c')) ++torn;
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      statuses.push_back(status);
      --running;
    }
  }
  for (const int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a save failed (see its message above)";
  }
  EXPECT_EQ(torn, 0);
  const std::string last = read_file(h.app_data() / "config.json");
  EXPECT_TRUE(last == document('b') || last == document('c'));
  // Nothing of any save is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.app_data()), {}), 1);
}

TEST(AppConfig, OverlappingSavesLeaveOneWholeDocument) {
  CommandHarness h;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&h, i] {
      const std::string big(200000 + i, static_cast<char>('a' + i));
      ASSERT_TRUE(h.call("save_app_config", "{\"configData\":\"" + big + "\"}").ok);
    });
  for (auto& t : threads) t.join();
  const std::string doc = read_file(h.app_data() / "config.json");
  ASSERT_GE(doc.size(), 200000u);
  const int i = static_cast<int>(doc.size()) - 200000;
  EXPECT_EQ(doc, std::string(200000 + i, static_cast<char>('a' + i)));
}

TEST(TextFiles, WriteAndReadByteForByte) {
  CommandHarness h;
  const auto path = (h.root() / "styles.json").string();
  Reply w = h.call("write_text_file", "{\"path\":\"" + path + "\",\"content\":\"a\\r\\nb\"}");
  ASSERT_TRUE(w.ok) << w.json;
  EXPECT_EQ(read_file(path), "a\r\nb");
  EXPECT_EQ(h.call("read_text_file", "{\"path\":\"" + path + "\"}").json, R"("a\r\nb")");

  ASSERT_TRUE(h.call("write_text_file", "{\"path\":\"" + path + "\",\"content\":\"\"}").ok);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(TextFiles, FailuresNameThePathAsPassed) {
  CommandHarness h;
  const auto missing_dir = (h.root() / "nope" / "a.txt").string();
  EXPECT_EQ(h.call("write_text_file", "{\"path\":\"" + missing_dir + "\",\"content\":\"x\"}").json,
            "{\"message\":\"Failed to write file '" + missing_dir +
                "': No such file or directory (os error 2)\",\"type\":\"FileWriteError\"}");
  EXPECT_EQ(h.call("read_text_file", "{\"path\":\"" + missing_dir + "\"}").json,
            "{\"message\":\"Failed to read file '" + missing_dir +
                "': No such file or directory (os error 2)\",\"type\":\"FileReadError\"}");
}

}  // namespace
}  // namespace zelmar::commands
