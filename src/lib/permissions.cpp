/*
 * Decides whether a page may use a facility operation, and which URLs, programs and links it may
 * hand over. build_permission_tables fills the grants under keys of the form "facility:operation",
 * and the checks only read them. Grants are judged by the caller's labels and origin, while URLs
 * and programs are judged against the scopes in the same tables; check_shell_link carries its own
 * fixed rule. Each check returns none to allow and a refusal text to deny. A match in a refused
 * list beats one in an allowed list, and what no list mentions is denied.
 */
#include "lib/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zelmar::permissions {
namespace {

// Per facility, the operations the page may call. Windows, webviews and the application itself
// give queries only; menus, trays, images and resources (which the page would own) are granted
// in full, and so are events, paths and dialogs.
constexpr std::array kApp = {"version",        "name",        "tauri_version",
                             "identifier",     "bundle_type", "register_listener",
                             "remove_listener"};
constexpr std::array kEvent = {"listen", "unlisten", "emit", "emit_to"};
// An operation left out of this list, such as set_title, gets no key in the granted table and is
// denied to every caller.
constexpr std::array kWindow = {"get_all_windows",
                                "scale_factor",
                                "inner_position",
                                "outer_position",
                                "inner_size",
                                "outer_size",
                                "is_fullscreen",
                                "is_minimized",
                                "is_maximized",
                                "is_focused",
                                "is_decorated",
                                "is_resizable",
                                "is_maximizable",
                                "is_minimizable",
                                "is_closable",
                                "is_visible",
                                "is_enabled",
                                "is_always_on_top",
                                "title",
                                "theme",
                                "current_monitor",
                                "primary_monitor",
                                "monitor_from_point",
                                "available_monitors",
                                "cursor_position",
                                "internal_toggle_maximize"};
constexpr std::array kWebview = {"get_all_webviews", "webview_position", "webview_size",
                                 "internal_toggle_devtools"};
constexpr std::array kPath = {"resolve_directory", "resolve", "normalize", "join",
                              "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::array kMenu = {"new",
                              "create_default",
                              "append",
                              "prepend",
                              "insert",
                              "remove",
                              "remove_at",
                              "items",
                              "get",
                              "popup",
                              "set_as_app_menu",
                              "set_as_window_menu",
                              "set_as_windows_menu_for_nsapp",
                              "set_as_help_menu_for_nsapp",
                              "text",
                              "set_text",
                              "is_enabled",
                              "set_enabled",
                              "is_checked",
                              "set_checked",
                              "set_accelerator",
                              "set_icon"};
constexpr std::array kTray = {"new",
                              "get_by_id",
                              "remove_by_id",
                              "set_icon",
                              "set_menu",
                              "set_tooltip",
                              "set_title",
                              "set_visible",
                              "set_temp_dir_path",
                              "set_icon_as_template",
                              "set_show_menu_on_left_click"};
constexpr std::array kImage = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::array kResources = {"close"};
constexpr std::array kDialog = {"open", "save", "ask", "confirm", "message"};
constexpr std::array kOpener = {"open_url", "reveal_item_in_dir"};

// Spelled out for ASCII so that the locale has no influence; the bytes of multi-byte UTF-8
// characters do not count as word characters.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& p) { return matches_pattern(p, text); });
}

bool entry_matches(const GrantEntry& entry, const Caller& caller) {
  // Either label is enough to let the caller in. An empty webview label is skipped because the
  // pattern "*" would otherwise match it.
  const bool place =
      matches_any(entry.windows, caller.window_label) ||
      (!caller.webview_label.empty() && matches_any(entry.webviews, caller.webview_label));
  if (!place) return false;
  // An entry serves one kind of origin: without a URL pattern it admits local callers only, with
  // one it admits remote callers only. Opening an operation to both takes two entries.
  if (!entry.remote_url) return caller.is_local;
  return !caller.is_local && matches_pattern(*entry.remote_url, caller.url);
}

// Returns the first match in insertion order, so with several matching entries the earliest one
// decides the scope that grant_scope reports. The pointer refers into the table and is valid only
// while that list stays unchanged.
const GrantEntry* matching_entry(
    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& table, const Caller& caller,
    std::string_view operation) {
  const auto it = table.find(operation);
  if (it == table.end()) return nullptr;
  for (const GrantEntry& entry : it->second) {
    if (entry_matches(entry, caller)) return &entry;
  }
  return nullptr;
}

}  // namespace

PermissionTables build_permission_tables() {
  PermissionTables tables;
  // With no webview patterns and no remote URL, this entry admits a caller by the window label
  // "main" alone, and only from the local page.
  const GrantEntry main_window_only{{"main"}, {}, std::nullopt, std::nullopt};
  auto grant = [&](std::string_view facility, const auto& operations) {
    for (const char* operation : operations) {
      // operator[] creates the list on first use and push_back extends it, so granting an
      // operation again adds an entry and replaces nothing. "app" and "version" give the key
      // "app:version".
      tables.granted[fmt::format("{}:{}", facility, operation)].push_back(main_window_only);
    }
  };
  grant("app", kApp);
  grant("event", kEvent);
  grant("window", kWindow);
  grant("webview", kWebview);
  grant("path", kPath);
  grant("menu", kMenu);
  grant("tray", kTray);
  grant("image", kImage);
  grant("resources", kResources);
  grant("dialog", kDialog);
  grant("opener", kOpener);
  // Of the child-process facility, opening a link by its default set, and running a program
  // (the shipped ffmpeg only, through the program scope) on its own.
  grant("shell", std::array{"open"});

  // File-open and file-save are granted once more on their own; the second entry changes nothing.
  tables.granted["dialog:open"].push_back(main_window_only);
  tables.granted["dialog:save"].push_back(main_window_only);

  // Works on a copy, so the scope number lands on this grant alone and the shared entry stays
  // without one.
  GrantEntry run_program = main_window_only;
  run_program.scope = kProgramScopeId;
  tables.granted["shell:execute"].push_back(run_program);

  tables.program_scope.allowed.push_back({"binaries/ffmpeg", true, true});
  tables.url_scope.allowed = {"mailto:*", "tel:*", "http://*", "https://*"};
  return tables;
}

std::optional<std::string> check_permission(const PermissionTables& tables, const Caller& caller,
                                            std::string_view operation) {
  // An operation that has no grant at all gets this general text, as does a refused one. If a
  // grant exists but does not fit this caller, control goes on to the more exact texts below.
  if (matching_entry(tables.refused, caller, operation) != nullptr ||
      !tables.granted.contains(operation)) {
    return fmt::format("Permission denied: {} is not granted to the page", operation);
  }
  if (matching_entry(tables.granted, caller, operation) != nullptr) return std::nullopt;
  // Origin is reported ahead of the window: a remote caller in a window other than "main" reads
  // about its URL, not its label.
  if (!caller.is_local) {
    return fmt::format("Permission denied: {} is not granted to remote content ({})", operation,
                       caller.url);
  }
  return fmt::format("Permission denied: {} is not granted to window \"{}\"", operation,
                     caller.window_label);
}

std::optional<int> grant_scope(const PermissionTables& tables, const Caller& caller,
                               std::string_view operation) {
  // None can mean that no entry matched or that the matching entry has no scope, so the result
  // cannot stand in for check_permission. For "shell:execute" from the local main window it is
  // kProgramScopeId.
  const GrantEntry* entry = matching_entry(tables.granted, caller, operation);
  return entry != nullptr ? entry->scope : std::nullopt;
}

std::optional<std::string> check_url(const PermissionTables& tables, std::string_view url) {
  const UrlScope& scope = tables.url_scope;
  // Patterns must cover the whole URL and compare letter case exactly. Since "*" may stand for
  // nothing, a bare "tel:" passes here, although check_shell_link denies it.
  if (!matches_any(scope.refused, url) && matches_any(scope.allowed, url)) return std::nullopt;
  return fmt::format("Refused to open \"{}\": the URL is outside the allowed scope", url);
}

std::optional<std::string> check_program(const PermissionTables& tables, std::string_view program,
                                         bool sidecar) {
  // Name and sidecar flag must both agree: "binaries/ffmpeg" is in scope as a sidecar, but the
  // same name with sidecar false is denied.
  auto names = [&](const ProgramScopeEntry& entry) {
    return entry.name == program && entry.sidecar == sidecar;
  };
  const ProgramScope& scope = tables.program_scope;
  if (std::ranges::none_of(scope.refused, names) && std::ranges::any_of(scope.allowed, names)) {
    return std::nullopt;
  }
  return fmt::format("Refused to run \"{}\": the program is outside the allowed scope", program);
}

std::optional<std::string> check_shell_link(std::string_view link) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!link.starts_with(prefix)) continue;
    // One or more word characters, then any character but a line break.
    for (std::size_t at = prefix.size(); at < link.size() && is_word_char(link[at]); ++at) {
      // The word character needs a follower that is no line break: "tel:55" passes, "tel:5" ends
      // too early, and "tel:+5" never enters the loop because "+" is no word character.
      if (at + 1 < link.size() && link[at + 1] != '\n') return std::nullopt;
    }
  }
  return fmt::format("Refused to open \"{}\": only mailto:, tel:, http:// and https:// links",
                     link);
}

// Greedy matching with one point of return, so it needs no recursion. For "a*bc" against "abbc",
// the star first stands for nothing; "b" matches, then "c" meets the second "b", so the star takes
// one character and "bc" matches the rest.
bool matches_pattern(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Tested before the literal case, so a star in the pattern acts as a wildcard even where the
      // text holds a star too. Only the latest star is kept, since lengthening an earlier one
      // could not give a match that this one misses.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes in one more character, and the pattern starts again just
      // behind it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so any pattern left after trailing stars means no match: "ab" fails
  // against "a".
  return p == pattern.size();
}

}  // namespace zelmar::permissions
