#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar::permissions {

// Facility operations are named "<facility>:<operation>", for example "app:version",
// "dialog:open", "dialog:save", "dialog:ask", "opener:open_url", "event:listen",
// "event:unlisten", "window:set_title", "window:close", "shell:execute", "shell:spawn".
// The application's own commands are no facility operations and are never checked.

// One grant of one operation.
struct GrantEntry {
  std::vector<std::string> windows;       // window-label patterns, any of which lets a call in
  std::vector<std::string> webviews;      // webview-label patterns
  std::optional<std::string> remote_url;  // none: only the application's own (local) page
  std::optional<int> scope;               // number of a command scope
};

// A program that run-a-program may start: `name` as the page names it, whether it is a program
// shipped with the application, and whether any argument list is accepted.
struct ProgramScopeEntry {
  std::string name;
  bool sidecar = false;
  bool any_args = false;
};

struct ProgramScope {
  std::vector<ProgramScopeEntry> allowed;
  std::vector<ProgramScopeEntry> refused;
};

// URL patterns in which "*" stands for any run of characters.
struct UrlScope {
  std::vector<std::string> allowed;
  std::vector<std::string> refused;
};

inline constexpr int kProgramScopeId = 1;

// What the page may call of the window's own facilities. Built once, read-only afterwards.
struct PermissionTables {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> granted;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> refused;
  ProgramScope program_scope;  // scope 1, for "shell:execute"
  UrlScope url_scope;          // every "opener:" operation
  bool check_app_commands = false;
};

PermissionTables build_permission_tables();

// Where a facility call comes from.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  bool is_local = true;       // the application's own page rather than remote content
  std::string_view url = {};  // the calling page's URL, matched against remote patterns
};

// None when the operation is granted to the caller, else the refusal text, which names the
// operation.
std::optional<std::string> check_permission(const PermissionTables& tables, const Caller& caller,
                                            std::string_view operation);

// The scope number that the caller's matching grant carries, if any (the call must already
// have passed check_permission).
std::optional<int> grant_scope(const PermissionTables& tables, const Caller& caller,
                               std::string_view operation);

// URL opening ("opener:open_url"): none when the URL lies in the URL scope, else a refusal
// naming the URL.
std::optional<std::string> check_url(const PermissionTables& tables, std::string_view url);

// Run-a-program ("shell:execute"): none when the program scope lets `program` run, else a
// refusal naming the program. Any argument list passes.
std::optional<std::string> check_program(const PermissionTables& tables, std::string_view program,
                                         bool sidecar);

// Opening a link through the child-process facility ("shell:open"): only "mailto:", "tel:",
// "http://" or "https://" followed by a letter, digit or underscore and at least one more
// character. None when allowed, else a refusal naming the link.
std::optional<std::string> check_shell_link(std::string_view link);

// Glob match where "*" stands for any run of characters (also none) and all else is literal.
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace zelmar::permissions
