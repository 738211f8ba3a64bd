// History files as another program may have left them, read by list_history, and entry
// arguments as the page sends them: an entry that reads is listed exactly as written back, and
// its written form reads as the same entry; anything else is skipped silently or refused in the
// reader's words.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/history/history.hpp"
#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "util/files.hpp"

namespace {

using namespace zelmar;
using fuzz::expect;
namespace cmd = zelmar::commands;

bool is_reader_refusal(std::string_view message) {
  return fuzz::is_reader_message(message) || fuzz::is_parser_message(message) ||
         message == "byte-order mark before value";
}

void expect_round_trip(const cmd::HistoryEntry& entry) {
  const std::string written = cmd::write_history_entry_json(entry);
  auto again = cmd::parse_history_entry_text(written);
  expect(again && *again == entry, "a written entry reads back unchanged", written);
}

struct Run {
  fuzz::ScratchDir root;
  fuzz::OfflineApp offline;
  std::filesystem::path dir;

  Run() {
    fuzz::use_private_dirs(root.path());
    dir = *cmd::history_dir(offline.app);
    std::filesystem::create_directories(dir);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Run run;
  const std::string_view text = fuzz::as_text(data, size);

  // As a file of the history directory.
  expect(!util::write_file(run.dir / "20261216120000_entry.json", text), "fixture written");
  auto listing = cmd::list_history(run.offline.app);
  expect(listing.has_value(), "a listing never fails for a file's content");
  auto entry = cmd::parse_history_entry_text(text);
  if (entry) {
    expect(*listing == "[" + cmd::write_history_entry_json(*entry) + "]",
           "a readable file is listed as written back", *listing);
    expect_round_trip(*entry);
  } else {
    expect(*listing == "[]", "an unreadable file is skipped", *listing);
    expect(is_reader_refusal(entry.error()), "refusal text", entry.error());
  }

  // As the `entry` argument of a save.
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  std::string scratch;
  if (json::parse_document(parser, text, value, scratch) == simdjson::SUCCESS) {
    auto argument = cmd::history_entry_from_value(value);
    if (argument)
      expect_round_trip(*argument);
    else
      expect(is_reader_refusal(argument.error()), "refusal text", argument.error());
  }
  return 0;
}
