// The command dispatcher with its argument readers, fed a command name and an argument document.
// Every name of the table is known here with its arguments; the reply must be exactly the refusal
// those arguments call for, or come from the body. Bodies that would reach the network or paths
// outside this run's private folders only read their arguments here.
#include <fmt/format.h>
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "commands/llm/generate_report.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/unicode.hpp"

namespace {

using namespace zelmar;
using fuzz::expect;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The Optional kinds and Any accept a missing key or null; the others need a value. Entry stands
// for a whole record, whose content is not predicted here.
enum class Kind { Text, OptionalText, U32, I64, F64, Boolean, OptionalBoolean, Any, Entry };

struct Param {
  std::string_view key;
  Kind kind;
};

struct Command {
  std::string_view name;
  std::vector<Param> params;
};

// The parameters stand in the order in which they are read, since the first bad one decides the
// refusal. The table is built once and never changed, so pointers to its elements stay valid for
// the whole run.
const std::vector<Command>& command_list() {
  using enum Kind;
  static const std::vector<Command> table = {
      {"delete_history_entry", {{"id", Text}}},
      {"save_history_entry", {{"entry", Entry}}},
      {"list_history", {}},
      {"read_text_file", {{"path", Text}}},
      {"write_text_file", {{"path", Text}, {"content", Text}}},
      {"save_app_config", {{"configData", Text}}},
      {"load_app_config", {}},
      {"cloud_open_portal", {}},
      {"cloud_create_topup", {{"pack", U32}}},
      {"cloud_install_id", {}},
      {"cloud_get_credential", {}},
      {"cloud_status", {}},
      {"cloud_ensure_registered", {}},
      {"generate_report",
       {{"provider", Text},
        {"model", Text},
        {"apiKey", Text},
        {"maxTokens", U32},
        {"temperature", F64},
        {"systemPrompt", Text},
        {"userPrompt", Text},
        {"thinking", OptionalText},
        {"effort", OptionalText},
        {"extendedContext", OptionalBoolean},
        {"endpoint", OptionalText},
        {"promptId", OptionalText},
        {"promptVariables", Any},
        {"serverPromptModel", OptionalText}}},
      {"stop_system_audio_capture", {}},
      {"start_system_audio_capture", {}},
      {"system_audio_support", {}},
      {"split_meeting_audio", {{"mixedPath", Text}}},
      {"mix_meeting_audio", {{"micPath", Text}, {"systemPath", Text}, {"sysLeadMs", I64}}},
      {"release_recoverable_recording", {{"delete", Boolean}, {"path", OptionalText}}},
      {"find_recoverable_recording", {}},
      {"copy_audio_to", {{"sourcePath", Text}, {"destPath", Text}}},
      {"delete_temp_audio", {{"path", Text}}},
      {"save_temp_audio", {{"audioBase64", Text}, {"extension", Text}}},
      {"create_temp_recording", {{"extension", Text}, {"systemPath", OptionalText}}},
      {"append_temp_audio", {{"path", Text}, {"audioBase64", Text}}},
      {"transcribe_audio",
       {{"provider", Text},
        {"model", Text},
        {"apiKey", Text},
        {"filePath", Text},
        {"maxFileSizeMb", F64},
        {"endpoint", OptionalText},
        {"language", OptionalText}}},
  };
  return table;
}

// Reads every argument of `command` and does nothing else.
Reply read_only(const Command& command, ArgReader& args) {
  for (const Param& p : command.params) {
    std::optional<Reply> refused;
    // Generic because each reader returns a different value type; only the error is kept, as the
    // reply to give.
    const auto keep = [&](auto read) {
      if (!read) refused = read.error();
    };
    switch (p.kind) {
      case Kind::Text:
        keep(args.text(p.key));
        break;
      case Kind::OptionalText:
        keep(args.optional_text(p.key));
        break;
      case Kind::U32:
        keep(args.u32(p.key));
        break;
      case Kind::I64:
        keep(args.i64(p.key));
        break;
      case Kind::F64:
        keep(args.f64(p.key));
        break;
      case Kind::Boolean:
        keep(args.boolean(p.key));
        break;
      case Kind::OptionalBoolean:
        keep(args.optional_boolean(p.key));
        break;
      case Kind::Any:
        keep(args.optional_any(p.key));
        break;
      case Kind::Entry:
        keep(args.required(p.key));
        break;
    }
    // Stops at the first refusal, as expected_reply does; reading on would let a later argument's
    // fault replace it.
    if (refused) return *refused;
  }
  return Reply::null();
}

// Starts from the application's own table and adds bodies for five commands that stop once their
// arguments are read. The remaining commands run their real bodies.
CommandTable fuzz_table() {
  CommandTable table = build_command_table();
  for (std::string_view name :
       {"read_text_file", "write_text_file", "copy_audio_to", "transcribe_audio"}) {
    // Points into the static list, so the lambda may keep it after this function returns. The
    // lambda dereferences it unchecked, so each name in the loop must also be in command_list().
    const Command* command = nullptr;
    for (const auto& c : command_list())
      if (c.name == name) command = &c;
    table.add(std::string(name),
              [command](ArgReader& args, CommandContext&) { return read_only(*command, args); });
  }
  // Uses the command's own argument reader instead of read_only, so that reader is itself compared
  // with the parameter list.
  table.add("generate_report", [](ArgReader& args, CommandContext&) -> Reply {
    auto request = commands::read_report_request(args);
    return request ? Reply::null() : request.error();
  });
  return table;
}

struct Expected {
  // Absent: every argument reads, so the body decides the reply.
  std::optional<std::string> refusal;
  // Whether `refusal` is the whole text or only how it begins.
  bool exact = false;
  // A record argument: its own reading may still accept it.
  bool may_pass = false;
};

// Call it for integers only. simdjson reports UINT64 just for values above the signed 64-bit
// maximum, so those fit neither kind. For U32, 4294967295 passes while -1 and 4294967296 do not.
bool in_range(element v, Kind kind) {
  if (v.type() == element_type::INT64) {
    const std::int64_t n = v.get_int64();
    return kind == Kind::I64 || (n >= 0 && n <= 0xFFFFFFFFll);
  }
  return kind == Kind::U32 && std::uint64_t(v.get_uint64()) <= 0xFFFFFFFFull;
}

// What reading the arguments must give, worked out from the document alone.
Expected expected_reply(const Command& command, std::optional<element> object) {
  // Returns at the first parameter that cannot be read. A command without parameters expects to
  // reach its body whatever the argument document holds.
  for (const Param& p : command.params) {
    const auto head = fmt::format("invalid args `{}` for command `{}`: ", p.key, command.name);
    std::optional<element> v;
    // Without an object each key counts as missing, so the first required one is what gets
    // refused.
    if (object) v = json::member(*object, p.key);
    const bool optional =
        p.kind == Kind::OptionalText || p.kind == Kind::OptionalBoolean || p.kind == Kind::Any;
    if (!v) {
      if (optional) continue;
      return {head + fmt::format("command {} missing required key {}", command.name, p.key), true};
    }
    const element_type t = v->type();
    // Null for a required parameter goes on to the type check and is refused there as an invalid
    // type.
    if (optional && t == element_type::NULL_VALUE) continue;
    bool type_ok = true;
    switch (p.kind) {
      case Kind::Text:
      case Kind::OptionalText:
        type_ok = t == element_type::STRING;
        break;
      case Kind::U32:
      case Kind::I64:
        type_ok = t == element_type::INT64 || t == element_type::UINT64;
        // An integer outside the range is a fault of value, not of type: -1 for `pack` gives
        // "invalid value: ", "1" in quotes gives "invalid type: ".
        if (type_ok && !in_range(*v, p.kind)) return {head + "invalid value: ", false};
        break;
      case Kind::F64:
        // Whole numbers count as floats too, so both 1 and 1.0 are accepted.
        type_ok =
            t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
        break;
      case Kind::Boolean:
      case Kind::OptionalBoolean:
        type_ok = t == element_type::BOOL;
        break;
      case Kind::Any:
        break;
      // Ends the walk at once, so parameters listed after an Entry would not be examined.
      case Kind::Entry:
        // The record's own reading decides; any refusal of it names this key.
        return {head, false, true};
    }
    // Only the beginning is fixed, because the rest of the text is left to the reader's own
    // description of the value.
    if (!type_ok) return {head + "invalid type: ", false};
  }
  return {};
}

// Lookups on a reply that is no object return an error code, so any JSON value may be passed in.
bool is_error_object(element reply) {
  std::string_view type;
  if (reply["type"].get(type) != simdjson::SUCCESS) return false;
  for (int kind = 0; kind < kErrorKindCount; ++kind)
    if (error_kind_name(static_cast<ErrorKind>(kind)) == type) return true;
  return false;
}

// The dispatcher is built from the app handle and the state, so both are declared before it.
// Destruction runs in reverse and removes the folder last.
struct Run {
  fuzz::ScratchDir root;
  fuzz::OfflineApp offline;
  AppState state;
  Dispatcher dispatcher;

  Run() : dispatcher(fuzz_table(), offline.app, state) { fuzz::use_private_dirs(root.path()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for all later ones, state and dispatcher included.
  static Run run;
  // "name\nargument document"; a name may hold anything but a line feed. Both arrive as UTF-8
  // text, since the page's strings are converted on their way in.
  const std::string text = text::lossy_utf8(fuzz::as_text(data, size));
  const std::string_view input = text;
  // Only the first line feed separates, so the argument document may hold more of them. Input
  // without one is skipped.
  const auto split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string name(input.substr(0, split));
  const std::string args(input.substr(split + 1));

  const Reply reply = run.dispatcher.call(name, args);
  // Done before the checks because an unknown name returns early; files left by one input must not
  // influence the next.
  fuzz::clear_dir(util::temp_dir());
  fuzz::clear_dir(run.root.path() / "data");

  simdjson::dom::parser parser;
  element parsed;
  expect(parser.parse(reply.json).get(parsed) == simdjson::SUCCESS, "the reply is JSON",
         reply.json);

  const Command* command = nullptr;
  for (const auto& c : command_list())
    if (c.name == name) command = &c;
  if (!command) {
    expect(!reply.ok && reply.json == json::quote(fmt::format("Command {} not found", name)),
           "an unknown name is refused", reply.json);
    return 0;
  }

  // A second parser is needed: simdjson elements point into the parser that made them, and
  // `parsed` is still read below.
  simdjson::dom::parser args_parser;
  element doc;
  std::string scratch;
  std::optional<element> object;
  if (json::parse_document(args_parser, args, doc, scratch) == simdjson::SUCCESS && doc.is_object())
    object = doc;
  const Expected expected = expected_reply(*command, object);
  std::string_view refusal;
  // Argument refusals are plain JSON strings while failures of a body are error objects, and this
  // tells them apart.
  const bool refused = !reply.ok && parsed.get_string().get(refusal) == simdjson::SUCCESS;
  if (!expected.refusal) {
    expect(!refused, "readable arguments reach the body", reply.json);
    // A body may still fail, for instance for want of a sidecar, but then with an error object of
    // a known kind.
    expect(reply.ok || is_error_object(parsed), "a body fails with an error object", reply.json);
  } else if (expected.may_pass && !refused) {
    // The record was accepted. A refused one goes to the last branch, where the text must begin by
    // naming its key.
    expect(reply.ok || is_error_object(parsed), "a body fails with an error object", reply.json);
  } else if (expected.exact) {
    expect(refused && refusal == *expected.refusal, "the refusal names the first bad argument",
           fmt::format("expected {}\ngot {}", *expected.refusal, reply.json));
  } else {
    expect(refused && refusal.starts_with(*expected.refusal),
           "the refusal names the first bad argument",
           fmt::format("expected {}...\ngot {}", *expected.refusal, reply.json));
  }
  return 0;
}
