/*
 * Stores history entries as one JSON file each, named after the entry's id, and answers the page's
 * commands to save, list and delete them. A save checks the id, makes the folder and replaces the
 * file; a listing reads the files back, drops those that do not parse and joins the rest into one
 * array. Writing and reading both walk kFields and fields_of by index, so the two must stay in
 * step. No state is held between calls: the folder is the only record.
 */
#include "commands/history/history.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/diagnostic.hpp"
#include "util/files.hpp"
#include "util/parallel.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;
using simdjson::dom::element;

namespace {

// Key i belongs to the member fields_of returns at index i, and to element i of the array form. A
// new field goes into both lists at the same place, and the count of 7 here, in `seen` and in the
// length message grows with it.
constexpr std::array<std::string_view, 7> kFields = {"id",        "createdAt",  "kind",   "styleId",
                                                     "styleName", "transcript", "summary"};

// The seven fields in declared order, as pointers of the entry's own constness.
template <typename Entry>
auto fields_of(Entry& e) {
  return std::array{&e.id,         &e.created_at, &e.kind,   &e.style_id,
                    &e.style_name, &e.transcript, &e.summary};
}

constexpr std::string_view kExpected = "struct HistoryEntry";

}  // namespace

// Dots and slashes fail the test, so "../x" is refused at its first character and a checked id
// cannot name a path outside the history folder.
Result<void> validate_history_id(std::string_view id) {
  const bool ok = !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (!ok) return fail(ErrorKind::ValidationError, "Invalid history entry ID format");
  return {};
}

Result<fs::path> history_dir(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return dir;
  return *dir / "history";
}

// The parent goes first, then the history folder; a failure on one is reported and the other is
// still tried. Without a data directory there is nothing to do.
void make_app_folders_private(const AppHandle& app) {
  auto history = history_dir(app);
  if (!history) return;
  for (const fs::path& dir : {history->parent_path(), *history})
    if (auto err = util::make_private_directory(dir))
      util::diagnostic_line(fmt::format("[zelmar-zevuruvov] could not make {} private: {}",
                                        dir.string(), os_error_text(err)));
}

// The id is put into the name as it is, so callers handling an id from the page run
// validate_history_id first.
fs::path history_entry_path(const fs::path& dir, std::string_view id) {
  return dir / fmt::format("{}.json", id);
}

void append_history_entry_json(std::string& out, const HistoryEntry& entry) {
  json::Writer w(out);
  const auto values = fields_of(entry);
  w.begin_object();
  for (std::size_t i = 0; i < kFields.size(); ++i) w.key(kFields[i]).string(*values[i]);
  w.end_object();
}

std::string write_history_entry_json(const HistoryEntry& entry) {
  std::string out;
  append_history_entry_json(out, entry);
  return out;
}

// The array form is tried first, then the object form; a value that is neither gets the type error
// naming kExpected.
std::expected<HistoryEntry, std::string> history_entry_from_value(element value, bool in_file) {
  HistoryEntry entry;
  auto slots = fields_of(entry);
  simdjson::dom::array array;
  if (value.get_array().get(array) == simdjson::SUCCESS) {
    std::size_t n = 0;
    for (element item : array) {
      // Reached at the eighth item, before its type is looked at: eight strings give "invalid
      // length 8", but a number among the first seven is reported as a wrong type instead.
      if (n == kFields.size())
        return std::unexpected(
            fmt::format("invalid length {}, expected fewer elements in array", array.size()));
      std::string_view s;
      if (item.get_string().get(s) != simdjson::SUCCESS)
        return std::unexpected(json::invalid_type(item, "a string"));
      // Copied, because the view points into the parser's memory, which the next parse overwrites.
      slots[n++]->assign(s);
    }
    // Five strings end here with "invalid length 5".
    if (n < kFields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected struct HistoryEntry with 7 elements", n));
    return entry;
  }
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    return std::unexpected(json::invalid_type(value, kExpected));
  std::array<bool, 7> seen{};
  for (auto field : object) {
    const auto it = std::ranges::find(kFields, field.key);
    // An unknown key is passed over whatever the type of its value.
    if (it == kFields.end()) continue;
    const auto i = static_cast<std::size_t>(it - kFields.begin());
    // Outside a file the last value wins: {"id":"a","id":"b"} reads as "b". Each of the repeated
    // values must still be a string.
    if (seen[i] && in_file) return std::unexpected(fmt::format("duplicate field `{}`", *it));
    std::string_view s;
    if (field.value.get_string().get(s) != simdjson::SUCCESS)
      return std::unexpected(json::invalid_type(field.value, "a string"));
    slots[i]->assign(s);
    seen[i] = true;
  }
  // The first gap in kFields order is named, not all of them: without `createdAt` and `summary`
  // the error is about `createdAt`. An empty string counts as present.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
  return entry;
}

namespace {

// The caller lends the parser so that a listing can use one for many files. The entry owns its
// strings on return, so the parser is free for the next text.
std::expected<HistoryEntry, std::string> parse_with(simdjson::dom::parser& parser,
                                                    std::string_view text) {
  // Tested ahead of the parser, so the refusal does not depend on how the JSON library treats a
  // leading mark.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before value");
  element doc;
  std::string scratch;
  if (auto err = json::parse_document(parser, text, doc, scratch))
    return std::unexpected(simdjson::error_message(err));
  return history_entry_from_value(doc, true);
}

}  // namespace

std::expected<HistoryEntry, std::string> parse_history_entry_text(std::string_view text) {
  simdjson::dom::parser parser;
  return parse_with(parser, text);
}

// The id is checked before anything touches the disk. Saving an id that exists replaces that
// entry.
Result<void> save_history_entry(const AppHandle& app, const HistoryEntry& entry) {
  if (auto ok = validate_history_id(entry.id); !ok) return ok;
  auto dir = history_dir(app);
  if (!dir) return std::unexpected(dir.error());
  if (auto ec = util::create_directories(*dir))
    return fail(ErrorKind::DirectoryError,
                fmt::format("Failed to create history directory: {}", os_error_text(ec)));
  const std::string bytes = write_history_entry_json(entry);
  // Transcripts are as private as the recordings they come from.
  if (auto err = util::replace_file(history_entry_path(*dir, entry.id), bytes, 0600))
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to write history entry: {}", os_error_text(err)));
  return {};
}

Result<std::string> list_history(const AppHandle& app) {
  auto dir = history_dir(app);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  // A folder that does not exist yet is an empty history, not an error.
  if (ec) return std::string("[]");
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way ends the walk; files found before it are still listed.
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // Takes "a.json" but not ".json", "a.json.tmp" or "a.JSON".
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "json")
      continue;
    files.push_back(it->path());
  }

  // Every listing reads, parses and writes out every file in full; large histories are done
  // in parallel slices. Each item keeps its id for sorting and its element of the reply.
  struct Listed {
    std::string id;
    std::string json;
  };
  // One slot per file: slices write to separate elements and need no lock, and the folder's order
  // is kept. A slot left empty is a file that was skipped.
  std::vector<std::optional<Listed>> listed(files.size());
  util::for_each_slice(files.size(), util::slice_count(files.size(), 256),
                       [&](std::size_t, std::size_t begin, std::size_t end) {
                         // One parser and one text buffer per slice, since a parser must not be
                         // used by two threads at once; within the slice their memory is reused.
                         simdjson::dom::parser parser;
                         std::string text;
                         for (std::size_t i = begin; i < end; ++i) {
                           // A file that cannot be read or parsed is left out, so one bad file
                           // does not cost the whole listing.
                           if (util::read_file(files[i], text)) continue;
                           auto entry = parse_with(parser, text);
                           if (!entry) continue;
                           // Written before the next line moves the id out of the entry.
                           std::string json = write_history_entry_json(*entry);
                           listed[i] = Listed{std::move(entry->id), std::move(json)};
                         }
                       });

  // Sorting moves these pointers instead of the texts; they stay valid because `listed` is not
  // resized any more. Ids compare as text, so "9" comes before "10".
  std::vector<Listed*> order;
  order.reserve(listed.size());
  // Two brackets, then each item with a comma: items of 10 and 20 bytes reserve 34, one more than
  // the 33 used.
  std::size_t bytes = 2;
  for (auto& item : listed)
    if (item) {
      order.push_back(&*item);
      bytes += item->json.size() + 1;
    }
  // Stable, so equal ids keep the listing's order.
  std::ranges::stable_sort(order, std::greater<>{},
                           [](const Listed* l) -> const std::string& { return l->id; });
  std::string out;
  out.reserve(bytes);
  out.push_back('[');
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out.push_back(',');
    out.append(order[i]->json);
  }
  out.push_back(']');
  return out;
}

Result<void> delete_history_entry(const AppHandle& app, std::string_view id) {
  if (auto ok = validate_history_id(id); !ok) return ok;
  auto dir = history_dir(app);
  if (!dir) return std::unexpected(dir.error());
  const fs::path path = history_entry_path(*dir, id);
  std::error_code ec;
  // An entry that is already gone counts as deleted, so a repeated delete succeeds.
  if (!fs::exists(path, ec)) return {};
  if (::unlink(path.c_str()) != 0)
    return fail(ErrorKind::DeleteError,
                fmt::format("Failed to delete history entry: {}", os_error_text(errno)));
  return {};
}

void register_history_commands(CommandTable& table) {
  table.add("delete_history_entry", [](ArgReader& args, CommandContext& ctx) {
    auto id = args.text("id");
    if (!id) return id.error();
    return reply_null(delete_history_entry(ctx.app, *id));
  });
  table.add("save_history_entry", [](ArgReader& args, CommandContext& ctx) {
    auto value = args.required("entry");
    if (!value) return value.error();
    // Read without `in_file`, so a key repeated by the page is accepted here.
    auto entry = history_entry_from_value(*value);
    if (!entry) return args.refuse("entry", entry.error());
    return reply_null(save_history_entry(ctx.app, *entry));
  });
  table.add("list_history",
            [](ArgReader&, CommandContext& ctx) { return reply_json(list_history(ctx.app)); });
}

}  // namespace zelmar::commands
