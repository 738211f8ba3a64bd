/*
 * Tests how a page path becomes a served asset: resolve picks a table entry, serve decompresses it
 * and, for HTML, injects the content security policy with its hashes. The first tests run on small
 * tables that TestTable compresses from plain texts, so each lookup and policy rule shows up
 * alone. The BuiltinPageTest cases then compare the table built into the program with the page
 * directory and check that its script hash, document and policy agree.
 */
#include "lib/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>

#include "lib/csp_hash.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::assets {
namespace {

namespace fs = std::filesystem;

// size goes in as the room available and comes back as the length written, so the buffer is cut to
// it afterwards.
std::string compress(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table made in the test from plain texts; keeps the compressed bytes alive.
class TestTable {
 public:
  TestTable(std::map<std::string, std::string> files, std::vector<CspHash> global = {})
      : global_(std::move(global)) {
    // The map yields its keys in ascending order, so the entries are listed sorted. Each entry
    // records the length of the plain text, not of the compressed bytes.
    for (auto& [key, content] : files) {
      keys_.push_back(key);
      compressed_.push_back(compress(content));
      assets_.push_back({keys_.back(), compressed_.back(), content.size()});
    }
    // Only the index document gets hashes of its own, which lets the tests tell them from the
    // global ones.
    page_hashes_.push_back({"/index.html", page_hashes_of_index_});
  }

  // Made anew on each call, so changes made through assets() beforehand show in the table
  // returned.
  EmbeddedAssetTable table() const { return {assets_, global_, page_hashes_}; }
  std::vector<EmbeddedAsset>& assets() { return assets_; }

 private:
  // A deque does not move its elements on push_back, so what assets_ refers to in keys_ and
  // compressed_ stays valid while the constructor adds more. In a growing vector, short strings
  // would move along with their characters.
  std::deque<std::string> keys_;
  std::deque<std::string> compressed_;
  std::vector<EmbeddedAsset> assets_;
  std::vector<CspHash> global_;
  std::vector<CspHash> page_hashes_of_index_{{CspHashKind::Style, "'sha256-own-style'"}};
  std::vector<PageHashes> page_hashes_;
};

// Holds both /guide.html and /guide/index.html to show which one wins, while /docs has only a
// directory index.
const std::map<std::string, std::string> kSiteFiles = {
    {"/app.js", "console.log(1)"},
    {"/docs/index.html", "<html><head></head>docs</html>"},
    {"/guide.html", "<html><head></head>guide</html>"},
    {"/guide/index.html", "<html><head></head>guide index</html>"},
    {"/index.html", "<!doctype html><html><head><title>t</title></head><body></body></html>"},
    {"/style.css", "body{}"},
};

struct LookupCase {
  const char* name;
  const char* path;
  const char* key;
};

// One slash is dropped at either end, then the exact key, the name with .html and the directory
// index are tried in turn, and /index.html is the last resort. "/guide/" thus becomes "guide" and
// stops at /guide.html. "//app.js" still has a slash too many after the drop, matches nothing and
// falls back.
const LookupCase kLookupCases[] = {
    {"root", "/", "/index.html"},
    {"empty_path", "", "/index.html"},
    {"exact_key", "/app.js", "/app.js"},
    {"without_leading_slash", "app.js", "/app.js"},
    {"one_trailing_slash_dropped", "/app.js/", "/app.js"},
    {"html_appended", "/guide", "/guide.html"},
    {"html_before_directory_index", "/guide/", "/guide.html"},
    {"directory_index", "/docs", "/docs/index.html"},
    {"directory_index_with_slash", "/docs/", "/docs/index.html"},
    {"page_by_full_name", "/guide.html", "/guide.html"},
    {"favicon_falls_back", "/favicon.png", "/index.html"},
    {"unknown_deep_path_falls_back", "/no/such/file.js", "/index.html"},
    {"only_one_leading_slash_dropped", "//app.js", "/index.html"},
    {"only_one_trailing_slash_dropped", "/app.js//", "/index.html"},
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, ResolvesToExpectedKey) {
  const TestTable site(kSiteFiles);
  // The temporary table is gone after this statement, so found has to point into the entries that
  // site holds.
  const EmbeddedAsset* found = resolve(site.table(), GetParam().path);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->key, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Rules, LookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fallback needs an /index.html in the table; without one, an unmatched path gives null and
// serve gives no asset.
TEST(AssetLookupTest, TableWithoutPageDocumentFindsNothingForUnknownPaths) {
  const TestTable site(std::map<std::string, std::string>{{"/app.js", "x"}});
  EXPECT_EQ(resolve(site.table(), "/"), nullptr);
  EXPECT_EQ(resolve(site.table(), "/other"), nullptr);
  EXPECT_FALSE(serve(site.table(), builtin_content_security_policy(), "/").has_value());
}

// The extension is matched whatever its case; an unknown or absent one gives the general binary
// type.
TEST(AssetContentTypeTest, StandardTypeOfTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/A.HTML", "text/html"},
      {"/assets/i.js", "text/javascript"},
      {"/assets/i.css", "text/css"},
      {"/favicon.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/blob.bin", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetServeTest, PageDocumentCarriesPolicyWithHashesFirstInHead) {
  const CspHash script_hash{CspHashKind::Script, "'sha256-global'"};
  const TestTable site(kSiteFiles, {script_hash});
  const std::optional<Asset> page = serve(site.table(), builtin_content_security_policy(), "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  // Each hash joins the directive of its kind, after the sources already there: the global one
  // under script-src, the page's own under style-src.
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
      "script-src 'self' 'sha256-global'; style-src 'self' 'unsafe-inline' 'sha256-own-style'; "
      "connect-src 'self' https://api.zelmar-cloud.invalid https://proxy.zelmar-cloud.invalid; "
      "img-src 'self' data:; font-src 'self'\">";
  EXPECT_EQ(page->body,
            "<!doctype html><html><head>" + meta + "<title>t</title></head><body></body></html>");
}

// /docs resolves to /docs/index.html, which has no page entry, so the index document's style hash
// must not leak into its policy.
TEST(AssetServeTest, OtherPagesGetTheGlobalHashesOnly) {
  const TestTable site(kSiteFiles, {{CspHashKind::Script, "'sha256-global'"}});
  const std::optional<Asset> page = serve(site.table(), builtin_content_security_policy(), "/docs");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("script-src 'self' 'sha256-global';"), std::string::npos);
  EXPECT_EQ(page->body.find("sha256-own-style"), std::string::npos);
}

TEST(AssetServeTest, NonPageAssetsAreServedByteForByte) {
  const TestTable site(kSiteFiles);
  const std::optional<Asset> script =
      serve(site.table(), builtin_content_security_policy(), "/app.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->body, "console.log(1)");
  EXPECT_EQ(script->content_type, "text/javascript");
}

TEST(AssetServeTest, DamagedStreamIsNotServed) {
  TestTable site(kSiteFiles);
  // Two kinds of damage: app.js keeps three bytes of its stream, while style.css keeps a whole
  // stream but claims one byte more than it yields. Neither may come out as a partial body.
  for (EmbeddedAsset& asset : site.assets()) {
    if (asset.key == "/app.js") asset.compressed = asset.compressed.substr(0, 3);
    if (asset.key == "/style.css") asset.size += 1;  // stream shorter than the table says
  }
  EXPECT_FALSE(serve(site.table(), builtin_content_security_policy(), "/app.js").has_value());
  EXPECT_FALSE(serve(site.table(), builtin_content_security_policy(), "/style.css").has_value());
}

TEST(InjectPolicyTest, GoesFirstInTheHeadAfterTheCharacterSet) {
  // Tag names match in any case, and <header> is not taken for <head>. The policy follows a
  // character set tag only when that tag comes first in the head, blanks aside; behind a title it
  // is ignored and the policy goes right after <head>. A text without a head gets one put in
  // front.
  const std::pair<const char*, const char*> cases[] = {
      {"<html><head><title>x</title></head></html>",
       "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><title>x</title>"
       "</head></html>"},
      {"<HTML><HEAD lang=\"en\">\n</HEAD></HTML>",
       "<HTML><HEAD lang=\"en\"><meta http-equiv=\"Content-Security-Policy\" content=\"p\">\n"
       "</HEAD></HTML>"},
      {"<body><header>h</header><head></head></body>",
       "<body><header>h</header><head><meta http-equiv=\"Content-Security-Policy\" "
       "content=\"p\"></head></body>"},
      {"<head>\n  <meta charset=\"UTF-8\" />\n  <title>",
       "<head>\n  <meta charset=\"UTF-8\" /><meta http-equiv=\"Content-Security-Policy\" "
       "content=\"p\">\n  <title>"},
      {"<head><META CHARSET=utf-8><meta charset=\"x\">",
       "<head><META CHARSET=utf-8><meta http-equiv=\"Content-Security-Policy\" content=\"p\">"
       "<meta charset=\"x\">"},
      {"<head><title>t</title><meta charset=\"UTF-8\">",
       "<head><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><title>t</title>"
       "<meta charset=\"UTF-8\">"},
      {"<p>no head</p>",
       "<head><meta http-equiv=\"Content-Security-Policy\" content=\"p\"></head><p>no head</p>"},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(inject_policy(html, "p"), expected);
}

// A bare quote in the policy would end the content attribute early and cut the policy short.
TEST(InjectPolicyTest, EscapesTheAttributeValue) {
  EXPECT_EQ(inject_policy("<head>", "a\"b&c<d"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&amp;c&lt;d\">");
}

// The built-in table against the page directory it was made from.
class BuiltinPageTest : public ::testing::Test {
 protected:
  static std::map<std::string, std::string> page_files() {
    std::map<std::string, std::string> files;
    const fs::path dir = ZELMAR_PAGE_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      // Keys are a slash plus the path relative to the page directory, with forward slashes on
      // every platform, the form the table uses.
      files["/" + entry.path().lexically_relative(dir).generic_string()] =
          testing::read_file(entry.path());
    }
    return files;
  }

  // Finds the script and style sheet by extension, since the tests fix only the start of their
  // names. Gives the first match, or an empty string if there is none.
  static std::string key_ending(std::string_view extension) {
    for (const EmbeddedAsset& asset : EmbeddedAssetTable::builtin().assets()) {
      if (asset.key.ends_with(extension)) return std::string(asset.key);
    }
    return {};
  }

  const EmbeddedAssetTable& table_ = EmbeddedAssetTable::builtin();
};

TEST_F(BuiltinPageTest, HoldsEveryPageFileByteForByte) {
  const std::map<std::string, std::string> files = page_files();
  // With equal counts, finding every file below also proves that the table holds nothing else.
  ASSERT_EQ(table_.assets().size(), files.size());
  for (const auto& [key, content] : files) {
    const EmbeddedAsset* asset = table_.find_asset(key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(asset->size, content.size()) << key;
    EXPECT_LT(asset->compressed.size(), content.size()) << key;
    EXPECT_EQ(decompress(*asset), content) << key;
  }
}

TEST_F(BuiltinPageTest, IsOneDocumentOneScriptOneStyleSheet) {
  std::vector<std::string> keys;
  for (const EmbeddedAsset& asset : table_.assets()) keys.emplace_back(asset.key);
  ASSERT_EQ(keys.size(), 3u);
  const std::string script = key_ending(".js");
  const std::string style = key_ending(".css");
  EXPECT_TRUE(script.starts_with("/assets/index-")) << script;
  EXPECT_TRUE(style.starts_with("/assets/index-")) << style;
  EXPECT_NE(table_.find_asset("/index.html"), nullptr);
}

TEST_F(BuiltinPageTest, DocumentNamesScriptAndStyleSheetByTheirKeys) {
  const std::string html = decompress(*table_.find_asset("/index.html")).value();
  EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"" + key_ending(".js") + "\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"" + key_ending(".css") + "\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<title>Zelmar Zevuruvov</title>"), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
}

// The hash in the table must be that of the script as served, or the browser would refuse to run
// it under the policy.
TEST_F(BuiltinPageTest, GlobalHashIsTheScriptDigest) {
  const std::string script = decompress(*table_.find_asset(key_ending(".js"))).value();
  ASSERT_EQ(table_.global_hashes().size(), 1u);
  const CspHash& hash = table_.global_hashes()[0];
  EXPECT_EQ(hash.kind, CspHashKind::Script);
  EXPECT_EQ(hash.source, csp_hash_source(script));
  // An opening quote, "sha256-", 44 base64 characters for the 32-byte digest and a closing quote:
  // 1 + 7 + 44 + 1 = 53.
  EXPECT_EQ(hash.source.size(), 53u);

  // The index document adds no hashes of its own here, so it gets just the global one, as does a
  // page the table does not know.
  const std::vector<CspHash> page = table_.page_policy_hashes("/index.html");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].source, hash.source);
  EXPECT_EQ(table_.page_policy_hashes("/nowhere.html").size(), 1u);
}

TEST_F(BuiltinPageTest, LoadServesTheDocumentUnderThePolicy) {
  // The last two paths match no asset and reach the document through the fallback.
  for (const char* path : {"/", "", "/index.html", "/favicon.png", "/settings"}) {
    const std::optional<Asset> page = load(path);
    ASSERT_TRUE(page.has_value()) << path;
    EXPECT_EQ(page->key, "/index.html") << path;
    EXPECT_EQ(page->content_type, "text/html");
    const std::string policy =
        builtin_content_security_policy().render(table_.page_policy_hashes("/index.html"));
    // The rendered policy is searched for as it stands, which works because it contains none of
    // the characters that inject_policy escapes.
    const std::size_t meta =
        page->body.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">");
    ASSERT_NE(meta, std::string::npos) << page->body;
    // A policy in a meta tag does not cover what the browser has already read before it.
    EXPECT_LT(meta, page->body.find("<script")) << "the policy must precede every script";
  }
  const std::optional<Asset> style = load(key_ending(".css"));
  ASSERT_TRUE(style.has_value());
  EXPECT_EQ(style->content_type, "text/css");
  EXPECT_EQ(style->body, decompress(*table_.find_asset(key_ending(".css"))).value());
}

}  // namespace
}  // namespace zelmar::assets
