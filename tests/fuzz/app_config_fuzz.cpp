// The settings document in the data folder, as load_app_config reads it: a saved document loads
// back byte for byte, a file that is no UTF-8 text gives the documented error, and the text the
// page receives parses back to the same document.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/app_config/app_config.hpp"
#include "fuzz_support.hpp"
#include "json/writer.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"

namespace {

using namespace zelmar;
using fuzz::expect;

struct Run {
  fuzz::ScratchDir root;
  fuzz::OfflineApp offline;
  Run() { fuzz::use_private_dirs(root.path()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Run run;
  const std::string document(fuzz::as_text(data, size));

  // Written by another program, or by an earlier save: the loader sees the same bytes.
  expect(commands::save_app_config(run.offline.app, document).has_value(), "saved");
  auto loaded = commands::load_app_config(run.offline.app);
  if (!text::is_valid_utf8(document)) {
    expect(!loaded && loaded.error().kind == ErrorKind::FileReadError &&
               loaded.error().message ==
                   "Failed to read config.json: stream did not contain valid UTF-8. Please check "
                   "file permissions or restore from backup.",
           "a document that is no UTF-8 text is refused",
           loaded ? "loaded" : loaded.error().message);
    return 0;
  }
  expect(loaded && *loaded && **loaded == document, "a saved document loads back unchanged");

  // The page receives it as one JSON string.
  const std::string reply = json::quote(**loaded);
  simdjson::dom::parser parser;
  std::string_view back;
  expect(parser.parse(reply).get_string().get(back) == simdjson::SUCCESS && back == document,
         "the reply parses back to the document", reply);
  return 0;
}
