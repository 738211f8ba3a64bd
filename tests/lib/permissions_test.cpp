/*
 * Checks the permission tables and the functions that consult them: who may call an operation,
 * which scope a grant carries, and which URLs, programs and shell links are let through. The
 * checks answer with nothing when the request is allowed and with a refusal message otherwise, so
 * an empty optional means success throughout. The tests read one shared set of tables, except the
 * one that adds a refused pattern and therefore builds its own.
 */
#include "lib/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelmar::permissions {
namespace {

const PermissionTables& tables() {
  // Built on first use and then shared as const, so no test can change what another one sees.
  static const PermissionTables built = build_permission_tables();
  return built;
}

// The window label, the webview label and whether the page is the application's own. A caller with
// remote content adds its URL as a fourth value.
const Caller kMainPage{"main", "main", true};

TEST(PermissionTablesTest, GrantsNinetySevenOperationsToTheMainWindowsOwnPage) {
  // This is the sum of the facility counts at the end of the test: 7 + 4 + 26 + 4 + 8 + 22 + 11 +
  // 5 + 1 + 5 + 2 + 2. Adding a grant therefore means changing both this number and the count of
  // its facility.
  EXPECT_EQ(tables().granted.size(), 97u);
  EXPECT_TRUE(tables().refused.empty());
  EXPECT_FALSE(tables().check_app_commands);
  std::map<std::string, int> per_facility;
  for (const auto& [operation, entries] : tables().granted) {
    // The part before the colon is the facility, so dialog:open counts towards dialog.
    per_facility[operation.substr(0, operation.find(':'))] += 1;
    // These two dialog operations are granted twice, and both entries must pass the same checks
    // below.
    const std::size_t expected_entries =
        operation == "dialog:open" || operation == "dialog:save" ? 2 : 1;
    ASSERT_EQ(entries.size(), expected_entries) << operation;
    for (const GrantEntry& entry : entries) {
      EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << operation;
      EXPECT_TRUE(entry.webviews.empty()) << operation;
      EXPECT_FALSE(entry.remote_url.has_value()) << operation;
      // Running a program is the one operation tied to a scope; a scope on another grant would
      // fail here.
      const std::optional<int> scope =
          operation == "shell:execute" ? std::optional<int>(kProgramScopeId) : std::nullopt;
      EXPECT_EQ(entry.scope, scope) << operation;
    }
  }
  const std::map<std::string, int> expected = {
      {"app", 7},   {"event", 4}, {"window", 26},   {"webview", 4}, {"path", 8},   {"menu", 22},
      {"tray", 11}, {"image", 5}, {"resources", 1}, {"dialog", 5},  {"opener", 2}, {"shell", 2}};
  EXPECT_EQ(per_facility, expected);
}

TEST(PermissionTablesTest, ScopesAdmitTheShippedFfmpegAndFourUrlForms) {
  ASSERT_EQ(tables().program_scope.allowed.size(), 1u);
  const ProgramScopeEntry& ffmpeg = tables().program_scope.allowed[0];
  EXPECT_EQ(ffmpeg.name, "binaries/ffmpeg");
  EXPECT_TRUE(ffmpeg.sidecar);
  EXPECT_TRUE(ffmpeg.any_args);
  EXPECT_TRUE(tables().program_scope.refused.empty());
  // The order of the patterns is compared as well as their text.
  EXPECT_EQ(tables().url_scope.allowed,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(tables().url_scope.refused.empty());
}

// One request and its outcome. The refusal is the full message, so its wording is fixed by the
// table too.
struct PermissionCase {
  const char* name;
  Caller caller;
  const char* operation;
  const char* refusal;  // null: allowed
};

// The wording depends on the reason. An operation without a grant is refused to "the page",
// whether it exists or not, while a granted one names the window label or the remote address.
// Labels are compared whole, so main2 does not pass as main, and a webview called main does not
// help a window with another label.
const PermissionCase kPermissionCases[] = {
    // What the page uses.
    {"app_version", kMainPage, "app:version", nullptr},
    {"file_open", kMainPage, "dialog:open", nullptr},
    {"file_save", kMainPage, "dialog:save", nullptr},
    {"yes_no_question", kMainPage, "dialog:ask", nullptr},
    {"open_url", kMainPage, "opener:open_url", nullptr},
    {"listen", kMainPage, "event:listen", nullptr},
    {"unlisten", kMainPage, "event:unlisten", nullptr},
    {"window_query", kMainPage, "window:inner_size", nullptr},
    {"run_program", kMainPage, "shell:execute", nullptr},
    // Changes of the window and everything outside the grants.
    {"set_title", kMainPage, "window:set_title",
     "Permission denied: window:set_title is not granted to the page"},
    {"close_window", kMainPage, "window:close",
     "Permission denied: window:close is not granted to the page"},
    {"webview_zoom", kMainPage, "webview:set_webview_zoom",
     "Permission denied: webview:set_webview_zoom is not granted to the page"},
    {"open_local_path", kMainPage, "opener:open_path",
     "Permission denied: opener:open_path is not granted to the page"},
    {"spawn", kMainPage, "shell:spawn",
     "Permission denied: shell:spawn is not granted to the page"},
    {"kill", kMainPage, "shell:kill", "Permission denied: shell:kill is not granted to the page"},
    {"default_icon", kMainPage, "app:default_window_icon",
     "Permission denied: app:default_window_icon is not granted to the page"},
    {"unknown_operation", kMainPage, "fs:read_file",
     "Permission denied: fs:read_file is not granted to the page"},
    {"application_command", kMainPage, "save_temp_audio",
     "Permission denied: save_temp_audio is not granted to the page"},
    // Right operation, wrong caller.
    {"other_window",
     {"settings", "", true},
     "app:version",
     "Permission denied: app:version is not granted to window \"settings\""},
    {"window_label_prefix",
     {"main2", "", true},
     "app:version",
     "Permission denied: app:version is not granted to window \"main2\""},
    {"webview_label_alone",
     {"other", "main", true},
     "app:version",
     "Permission denied: app:version is not granted to window \"other\""},
    {"remote_content",
     {"main", "main", false, "https://example.com/"},
     "dialog:open",
     "Permission denied: dialog:open is not granted to remote content (https://example.com/)"},
};

class CheckPermissionTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(CheckPermissionTest, AllowsOrRefusesNamingTheOperation) {
  const PermissionCase& c = GetParam();
  const std::optional<std::string> refusal = check_permission(tables(), c.caller, c.operation);
  // The two outcomes are kept apart because a std::string cannot be made from a null pointer.
  if (c.refusal == nullptr) {
    EXPECT_EQ(refusal, std::nullopt);
  } else {
    EXPECT_EQ(refusal, std::optional<std::string>(c.refusal));
  }
}

INSTANTIATE_TEST_SUITE_P(Grants, CheckPermissionTest, ::testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrantScopeTest, OnlyRunningAProgramCarriesTheProgramScope) {
  EXPECT_EQ(grant_scope(tables(), kMainPage, "shell:execute"), kProgramScopeId);
  EXPECT_EQ(grant_scope(tables(), kMainPage, "dialog:open"), std::nullopt);
  // An empty result has two meanings: a grant without a scope, as for dialog:open, or no grant at
  // all, as for this window. Only check_permission tells them apart.
  EXPECT_EQ(grant_scope(tables(), {"other", "", true}, "shell:execute"), std::nullopt);
}

TEST(CheckUrlTest, OpensOnlyMailTelephoneAndWebUrls) {
  for (const char* url : {"https://checkout.example/session?id=1", "http://x", "https://",
                          "mailto:someone@example.com", "tel:+31201234567", "mailto:"}) {
    EXPECT_EQ(check_url(tables(), url), std::nullopt) << url;
  }
  // The patterns are compared character by character from the start, so capitals, a leading blank
  // or a missing slash are enough for a refusal.
  for (const char* url :
       {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)", "HTTPS://example.com",
        " https://example.com", "", "https:/x", "data:text/html,x"}) {
    EXPECT_EQ(check_url(tables(), url),
              "Refused to open \"" + std::string(url) + "\": the URL is outside the allowed scope")
        << url;
  }
}

TEST(CheckUrlTest, RefusedPatternsWin) {
  PermissionTables narrowed = build_permission_tables();
  narrowed.url_scope.refused = {"https://blocked.example/*"};
  EXPECT_TRUE(check_url(narrowed, "https://blocked.example/a").has_value());
  EXPECT_FALSE(check_url(narrowed, "https://open.example/a").has_value());
}

TEST(CheckProgramTest, RunsOnlyTheFfmpegSidecar) {
  EXPECT_EQ(check_program(tables(), "binaries/ffmpeg", true), std::nullopt);
  // The name and the sidecar flag must both fit: the right name without the flag is refused, and
  // so is the bare name with it.
  const std::pair<const char*, bool> refused[] = {{"binaries/ffmpeg", false}, {"ffmpeg", true},
                                                  {"/usr/bin/ffmpeg", false}, {"sh", false},
                                                  {"binaries/ffprobe", true}, {"", true}};
  for (const auto& [program, sidecar] : refused) {
    EXPECT_EQ(
        check_program(tables(), program, sidecar),
        "Refused to run \"" + std::string(program) + "\": the program is outside the allowed scope")
        << program;
  }
}

TEST(CheckShellLinkTest, NeedsAWordCharacterAndOneMoreAfterTheScheme) {
  for (const char* link :
       {"https://ab", "http://a.b", "mailto:me@x", "tel:12", "https://_x", "https://ab\n"}) {
    EXPECT_EQ(check_shell_link(link), std::nullopt) << link;
  }
  for (const char* link :
       {"https://a", "https://", "https://.example", "https:///x", "tel:1", "file:///tmp/x",
        "ftp://host/x", "https://a\n", "https://a\nb", "xhttps://ab"}) {
    EXPECT_TRUE(check_shell_link(link).has_value()) << link;
  }
}

// The whole text has to match, so "*.json" refuses "x.json.bak". A question mark has no special
// meaning and matches only itself.
TEST(MatchesPatternTest, StarStandsForAnyRun) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything/at:all", true},
      {"https://*", "https://", true},
      {"https://*", "http://x", false},
      {"a*c", "abbbc", true},
      {"a*c", "abbbd", false},
      {"a*b*c", "aXbYbZc", true},
      {"*.json", "x.json.bak", false},
      {"", "", true},
      {"", "x", false},
      {"a?c", "abc", false},
      {"a?c", "a?c", true},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(matches_pattern(pattern, text), expected) << pattern << " ~ " << text;
  }
}

}  // namespace
}  // namespace zelmar::permissions
