/*
 * Saves, lists and deletes history entries, mostly by sending JSON commands through a
 * CommandHarness, then compares the replies and the files left on disk. An entry saved with id x
 * lands in history/x.json below the app data folder, so tests also plant files, links and folders
 * there to reach states a save would not produce. Several tests rely on the app data folder not
 * existing at first: its absence afterwards shows that a call wrote nothing. Where a child process
 * or second thread is involved, save_history_entry and list_history are called directly on the
 * harness's app.
 */
#include "commands/history/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "json/writer.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

using testing::CommandHarness;
using testing::read_file;
using testing::write_file;

// Fields other than id and transcript are fixed, so equal arguments give equal bytes and a whole
// file can be compared with the result. The text comes from the store's own writer; the literals
// in StoresTheExactCompactBytes are what pin the layout independently.
std::string entry_json(std::string_view id, std::string_view transcript = "t") {
  return write_history_entry_json(
      {std::string(id), "2026-12-16T10:00:00Z", "mic", "s", "Style", std::string(transcript), "x"});
}

// The entry is spliced in as raw JSON, without quoting, so callers can pass arrays or bare strings
// as well as objects.
std::string save_args(std::string_view entry) { return "{\"entry\":" + std::string(entry) + "}"; }

TEST(HistoryStore, StoresTheExactCompactBytes) {
  CommandHarness h;
  Reply r = h.call("save_history_entry",
                   save_args(R"({"id":"x","createdAt":"x","kind":"x","styleId":"x",)"
                             R"("styleName":"x","transcript":"x","summary":"x"})"));
  ASSERT_TRUE(r.ok) << r.json;
  const std::string stored = read_file(h.app_data() / "history" / "x.json");
  // 48 letters of key names, 7 times 6 bytes for key quotes, colon and one-letter value, 6 commas
  // and 2 braces make 98, which leaves no room for a space or a final newline.
  EXPECT_EQ(stored.size(), 98u);
  EXPECT_EQ(
      stored,
      R"({"id":"x","createdAt":"x","kind":"x","styleId":"x","styleName":"x","transcript":"x","summary":"x"})");

  // Line breaks escaped, non-ASCII kept, order of the argument's keys irrelevant, extras dropped.
  r = h.call("save_history_entry",
             save_args("{\"summary\":\"\xC3\xAB/\x7f\",\"transcript\":\"a\\nb\",\"extra\":[1],"
                       "\"id\":\"y\",\"createdAt\":\"\",\"kind\":\"\",\"styleId\":\"\","
                       "\"styleName\":\"\"}"));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(read_file(h.app_data() / "history" / "y.json"),
            "{\"id\":\"y\",\"createdAt\":\"\",\"kind\":\"\",\"styleId\":\"\",\"styleName\":\"\","
            "\"transcript\":\"a\\nb\",\"summary\":\"\xC3\xAB/\x7f\"}");
}

// An array fills the fields by position, id first. Both saves carry id "a" and so share a.json; a
// single listed item holding 2 to 7 shows that the second save replaced the first as a whole.
TEST(HistoryStore, AcceptsTheArrayFormAndReplacesOnSecondSave) {
  CommandHarness h;
  ASSERT_TRUE(h.call("save_history_entry", save_args(R"(["a","b","c","d","e","f","g"])")).ok);
  ASSERT_TRUE(h.call("save_history_entry", save_args(R"(["a","2","3","4","5","6","7"])")).ok);
  EXPECT_EQ(
      h.call("list_history").json,
      R"([{"id":"a","createdAt":"2","kind":"3","styleId":"4","styleName":"5","transcript":"6","summary":"7"}])");
}

// One bad value for the `entry` argument. `entry` is raw JSON, and `reason` is just the tail of
// the message, since the test adds the fixed prefix itself.
struct RefusedEntry {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  const char* entry;
  const char* reason;
};

class RefusedEntries : public ::testing::TestWithParam<RefusedEntry> {};

TEST_P(RefusedEntries, AreRejectedBeforeAnythingIsWritten) {
  CommandHarness h;
  Reply r = h.call("save_history_entry", save_args(GetParam().entry));
  EXPECT_FALSE(r.ok);
  // A refused argument is reported as a bare JSON string, unlike the store's own errors, which are
  // objects with `message` and `type`.
  EXPECT_EQ(r.json,
            json::quote(std::string("invalid args `entry` for command `save_history_entry`: ") +
                        GetParam().reason));
  EXPECT_FALSE(std::filesystem::exists(h.app_data()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedEntries,
    ::testing::Values(
        RefusedEntry{
            "NullSummary",
            R"({"id":"a","createdAt":"","kind":"","styleId":"","styleName":"","transcript":"","summary":null})",
            "invalid type: null, expected a string"},
        RefusedEntry{
            "MissingKind",
            R"({"id":"a","createdAt":"","styleId":"","styleName":"","transcript":"","summary":""})",
            "missing field `kind`"},
        RefusedEntry{"String", R"("a")",
                     "invalid type: string \"a\", expected struct HistoryEntry"},
        RefusedEntry{"ShortArray", R"(["a","b","c"])",
                     "invalid length 3, expected struct HistoryEntry with 7 elements"},
        RefusedEntry{"LongArray", R"(["a","b","c","d","e","f","g","h"])",
                     "invalid length 8, expected fewer elements in array"},
        RefusedEntry{"NumberInArray", R"(["a","b","c","d","e","f",7])",
                     "invalid type: integer `7`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryStore, RefusesIdsOutsideTheRuleBeforeTouchingDisk) {
  CommandHarness h;
  // The ids are pasted into JSON text, so the doubled backslash reaches the store as a single one:
  // a\b.
  for (const char* id : {"", "a.b", "a b", "a/b", "a\\\\b", "a:b", "caf\xC3\xA9", ".."}) {
    const std::string entry =
        std::string(R"({"id":")") + id +
        R"(","createdAt":"","kind":"","styleId":"","styleName":"","transcript":"","summary":""})";
    EXPECT_EQ(h.call("save_history_entry", save_args(entry)).json,
              R"({"message":"Invalid history entry ID format","type":"ValidationError"})")
        << id;
    // Deleting has to apply the same rule as saving, because its id selects a file name too.
    EXPECT_EQ(h.call("delete_history_entry", std::string(R"({"id":")") + id + "\"}").json,
              R"({"message":"Invalid history entry ID format","type":"ValidationError"})")
        << id;
  }
  EXPECT_FALSE(std::filesystem::exists(h.app_data()));
  // The counterpart to the refusals: digits, letters, underscores and hyphens together are
  // accepted.
  ASSERT_TRUE(h.call("save_history_entry",
                     save_args(entry_json("20261216101500_3f2b6c1e-8d4a-4b7e-9c1a-2e5f6a7b8c9d")))
                  .ok);
}

TEST(HistoryStore, ListsInDescendingByteOrderAndSkipsWhatIsNoEntry) {
  CommandHarness h;
  // Listing with no history yet is an empty array, and reading must not create the folder as a
  // side effect.
  EXPECT_EQ(h.call("list_history").json, "[]");
  EXPECT_FALSE(std::filesystem::exists(h.app_data()));

  for (const char* id : {"a", "2x", "B", "ab", "b"})
    ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json(id))).ok);
  const auto dir = h.app_data() / "history";
  const std::string valid = entry_json("dup");
  // The last extension decides, so a further dot in the name does no harm.
  write_file(dir / "two.ext.json", entry_json("multi"));
  // Unknown members are ignored even when they hold an integer too large for 64 bits; the entry
  // still counts.
  write_file(
      dir / "extra.json",
      R"({"id":"extra","createdAt":"","kind":"","styleId":"","styleName":"","transcript":"","summary":"","more":{"k":[1,99999999999999999999999]}})");
  write_file(dir / "other.json", entry_json("a"));  // a second entry with id "a"
  // Each of these is skipped.
  write_file(dir / "t.txt", valid);
  // The extension is compared with regard to case.
  write_file(dir / "u.JSON", valid);
  write_file(dir / "v.json.bak", valid);
  // std::filesystem takes a leading dot as part of the stem, so this name has no extension.
  write_file(dir / ".json", valid);
  std::filesystem::create_directory(dir / "w.json");
  // A lone 0xE9 byte is not valid UTF-8.
  write_file(dir / "latin1.json", entry_json("bad", "\xE9"));
  write_file(dir / "array.json", "[]");
  write_file(dir / "bom.json", "\xEF\xBB\xBF" + valid);
  write_file(dir / "missing.json",
             R"({"id":"m","createdAt":"","kind":"","styleId":"","styleName":"","transcript":""})");
  // A repeated key disqualifies the entry even when both values agree.
  write_file(
      dir / "twice.json",
      R"({"id":"t","id":"t","createdAt":"","kind":"","styleId":"","styleName":"","transcript":"","summary":""})");
  write_file(
      dir / "number.json",
      R"({"id":"n","createdAt":1,"kind":"","styleId":"","styleName":"","transcript":"","summary":""})");
  write_file(dir / "trailing.json", valid + "x");
  // This one is listed: whitespace around the object is allowed, while the stray "x" in
  // trailing.json is not.
  write_file(dir / "spaced.json", " \n" + entry_json("spaced") + "\r\n\t");

  Reply r = h.call("list_history");
  ASSERT_TRUE(r.ok);
  std::vector<std::string> ids;
  simdjson::dom::parser parser;
  for (auto item : parser.parse(r.json).get_array())
    ids.emplace_back(item["id"].get_string().value());
  // The id inside the file sets the order, not the file name: by name two.ext.json ("multi") would
  // precede spaced.json. Bytes are compared, so "a" (0x61) ranks above "B" (0x42) and "B" above
  // "2x" (0x32). The two entries with id "a" both stay.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"spaced", "multi", "extra", "b", "ab", "a", "a", "B", "2x"}));
  EXPECT_EQ(r.json.find("\"more\""), std::string::npos);
}

TEST(HistoryStore, DeletesByFileNameAndTreatsAbsentAsDone) {
  CommandHarness h;
  ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json("keep"))).ok);
  const auto dir = h.app_data() / "history";
  write_file(dir / "outer.json", entry_json("inner"));

  // No inner.json exists, so this succeeds without removing anything; the entry with id "inner"
  // sits in outer.json and goes only when "outer" is deleted.
  EXPECT_EQ(h.call("delete_history_entry", R"({"id":"inner"})").json, "null");
  EXPECT_NE(h.call("list_history").json.find("\"inner\""), std::string::npos);
  EXPECT_EQ(h.call("delete_history_entry", R"({"id":"outer"})").json, "null");
  EXPECT_EQ(h.call("list_history").json.find("\"inner\""), std::string::npos);
  EXPECT_EQ(h.call("delete_history_entry", R"({"id":"never"})").json, "null");

  // A link named like an entry is removed itself, whatever it points at.
  std::filesystem::create_directory(h.root() / "target");
  std::filesystem::create_directory_symlink(h.root() / "target", dir / "link.json");
  EXPECT_EQ(h.call("delete_history_entry", R"({"id":"link"})").json, "null");
  // symlink_status looks at the link itself; plain exists would follow it and report on the
  // target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "link.json")));
  EXPECT_TRUE(std::filesystem::exists(h.root() / "target"));

  // std::filesystem::remove would delete an empty folder, but here the folder must survive and the
  // call must report an error.
  std::filesystem::create_directory(dir / "dir.json");
  EXPECT_EQ(
      h.call("delete_history_entry", R"({"id":"dir"})").json,
      R"j({"message":"Failed to delete history entry: Is a directory (os error 21)","type":"DeleteError"})j");
  EXPECT_TRUE(std::filesystem::exists(dir / "dir.json"));
}

TEST(HistoryStore, ReportsFailedSaves) {
  CommandHarness h;
  std::filesystem::create_directories(h.app_data());
  write_file(h.app_data() / "history", "");
  EXPECT_EQ(
      h.call("save_history_entry", save_args(entry_json("a"))).json,
      R"j({"message":"Failed to create history directory: File exists (os error 17)","type":"DirectoryError"})j");
  // A plain file where the directory should be: the listing is empty, not an error.
  EXPECT_EQ(h.call("list_history").json, "[]");

  std::filesystem::remove(h.app_data() / "history");
  // Now the history folder itself is fine and a folder occupies the entry's own name, which moves
  // the failure from creating the directory to writing the file.
  std::filesystem::create_directories(h.app_data() / "history" / "a.json");
  EXPECT_EQ(
      h.call("save_history_entry", save_args(entry_json("a"))).json,
      R"j({"message":"Failed to write history entry: Is a directory (os error 21)","type":"FileWriteError"})j");
}

// Lists whatever is in the folder, leftover temporary files included. Iteration order is
// unspecified, so compare the result directly only when one name is expected.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  return names;
}

TEST(HistoryStore, AFailedResaveKeepsTheEntryAsItWas) {
  CommandHarness h;
  ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json("a", "short"))).ok);
  const std::string listed = h.call("list_history").json;

  // The new content no longer fits under the child's file-size limit.
  const HistoryEntry longer{"a", "c", "mic", "s", "Style", std::string(8192, 'x'), "x"};
  // Expectations that fail in a child process would not reach this one, so the lambda returns its
  // verdict and the exit status carries it back, 0 meaning the expected error was seen.
  const int status = testing::run_with_file_size_limit(4096, [&] {
    auto saved = save_history_entry(h.app, longer);
    return !saved &&
           saved.error().message == "Failed to write history entry: File too large (os error 27)";
  });
  EXPECT_EQ(status, 0) << "the save should have failed with File too large";

  EXPECT_EQ(h.call("list_history").json, listed);
  EXPECT_EQ(names_in(h.app_data() / "history"), std::vector<std::string>{"a.json"});
}

TEST(HistoryStore, ListingsMeetAnEntryWhileItIsSavedAgain) {
  CommandHarness h;
  // The large transcript makes a save take longer, which gives a listing more chance to meet one
  // in progress.
  const HistoryEntry entry{"a", "c", "mic", "s", "Style", std::string(200000, 't'), "x"};
  ASSERT_TRUE(save_history_entry(h.app, entry));
  std::atomic<bool> done = false;
  std::thread saver([&] {
    while (!done) ASSERT_TRUE(save_history_entry(h.app, entry));
  });
  int missed = 0;
  for (int i = 0; i < 200; ++i) {
    auto listed = list_history(h.app);
    ASSERT_TRUE(listed);
    // Unreadable entries are skipped rather than reported, so an absent or half-written file would
    // show up as an empty list.
    missed += *listed == "[]";
  }
  // Must come before the join, since the saver loops until it sees the flag.
  done = true;
  saver.join();
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(names_in(h.app_data() / "history"), std::vector<std::string>{"a.json"});
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits. After a failed stat the zeroed struct
  // yields 0, next to the recorded failure.
  return st.st_mode & 07777;
}

TEST(HistoryStore, EntriesAreOwnerOnlyAndAResaveKeepsTheUsersMode) {
  CommandHarness h;
  ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json("a"))).ok);
  const auto file = h.app_data() / "history" / "a.json";
  EXPECT_EQ(mode_of(file), 0600u);

  // The user widened (or narrowed) it on purpose; saving the entry again keeps that.
  for (const mode_t chosen : {0640u, 0400u}) {
    ASSERT_EQ(::chmod(file.c_str(), chosen), 0);
    ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json("a", "again"))).ok);
    EXPECT_EQ(mode_of(file), chosen);
    // Shows that the new content really arrived, and that the mode was not kept merely because
    // nothing was written.
    EXPECT_EQ(read_file(file), entry_json("a", "again"));
  }
}

// The data folder and the history folder are the app's own and hold transcripts: they are made
// for the user alone, and folders an earlier version left readable by others are narrowed at
// start. The entries inside keep whatever mode they have: that is the user's to choose.
TEST(HistoryStore, TheAppsFoldersAreTheUsersOnlyAndAreNarrowedAtStart) {
  CommandHarness h;
  const auto history = h.app_data() / "history";
  ASSERT_EQ(::chmod(h.data_home().c_str(), 0755), 0);
  // The umask belongs to the whole process, so it is put back below. Under 022 a folder made with
  // default permissions would get 0755, so the 0700 results cannot be owed to a strict mask.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json("a"))).ok);
  EXPECT_EQ(mode_of(h.app_data()), 0700u);
  EXPECT_EQ(mode_of(history), 0700u);

  // As an earlier version left them.
  for (const auto& path : {h.app_data(), history}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((history / "a.json").c_str(), 0644), 0);
  ASSERT_TRUE(h.call("save_history_entry", save_args(entry_json("b"))).ok);
  make_app_folders_private(h.app);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(h.app_data()), 0700u);
  EXPECT_EQ(mode_of(history), 0700u);
  // Narrowing stops at the folders: the 0644 given to this entry above is still there.
  EXPECT_EQ(mode_of(history / "a.json"), 0644u);
  EXPECT_EQ(mode_of(history / "b.json"), 0600u);
  EXPECT_EQ(mode_of(h.data_home()), 0755u) << "the data home is not the app's";
}

}  // namespace
}  // namespace zelmar::commands
