#pragma once

#include <simdjson.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar::commands {

// One saved summary with the transcript it was written from; fields in their stored order.
struct HistoryEntry {
  std::string id;
  std::string created_at;
  std::string kind;
  std::string style_id;
  std::string style_name;
  std::string transcript;
  std::string summary;

  bool operator==(const HistoryEntry&) const = default;
};

// ASCII letters, digits, '-' and '_' only, at least one: the id is also the file's stem.
Result<void> validate_history_id(std::string_view id);
Result<std::filesystem::path> history_dir(const AppHandle& app);
// The data folder and its history folder hold transcripts, so they are the current user's only:
// a save makes them so, and at start this narrows those an earlier version (or a hand) made
// readable by others. A failure is written to the standard error stream; the start goes on.
void make_app_folders_private(const AppHandle& app);
std::filesystem::path history_entry_path(const std::filesystem::path& dir, std::string_view id);

// Compact object with the seven keys in declared order.
std::string write_history_entry_json(const HistoryEntry& entry);
void append_history_entry_json(std::string& out, const HistoryEntry& entry);

// An object (keys in any order, extra keys skipped) or an array of seven strings. `in_file`
// refuses a key given twice. The error is the JSON reader's message.
std::expected<HistoryEntry, std::string> history_entry_from_value(simdjson::dom::element value,
                                                                  bool in_file = false);
// Exactly one JSON value, only white space around it.
std::expected<HistoryEntry, std::string> parse_history_entry_text(std::string_view text);

Result<void> save_history_entry(const AppHandle& app, const HistoryEntry& entry);
// The listing's JSON array, highest id first.
Result<std::string> list_history(const AppHandle& app);
Result<void> delete_history_entry(const AppHandle& app, std::string_view id);

void register_history_commands(CommandTable& table);

}  // namespace zelmar::commands
