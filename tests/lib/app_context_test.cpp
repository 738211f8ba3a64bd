/*
 * Pins down the application context that build_app_context puts together: product details, the
 * single main window, policy, permissions, embedded assets and icon. The fixture builds one
 * context and the tests only read it, comparing fields with literals and with the built-in sources
 * they should come from. A change to any pinned setting has to be made here too.
 */
#include "lib/app_context.hpp"

#include <gtest/gtest.h>

#include "lib/app_handle.hpp"
#include "lib/app_icon.hpp"

namespace zelmar {
namespace {

class AppContextTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the context is built afresh every
  // time.
  const AppContext context_ = build_app_context();
};

TEST_F(AppContextTest, NamesProductVersionAndIdentifier) {
  EXPECT_EQ(context_.config.product_name, "Zelmar Zevuruvov");
  EXPECT_EQ(context_.config.version, "0.1.5");
  EXPECT_EQ(context_.config.identifier, "com.morvalintex.zelmar-zevuruvov");
  EXPECT_EQ(context_.config.identifier, kAppIdentifier);
  // The version is held twice, as numbers in the package and as text in the config; both must give
  // 0.1.5.
  EXPECT_EQ(context_.package.version.to_string(), context_.config.version);
  EXPECT_EQ(context_.config.external_programs, std::vector<std::string>{"binaries/ffmpeg"});
  EXPECT_EQ(
      context_.config.package_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
}

TEST_F(AppContextTest, HasExactlyTheMainWindow) {
  ASSERT_EQ(context_.config.windows.size(), 1u);
  const WindowSettings& w = context_.main_window();
  // Comparing addresses shows that main_window() refers to the entry in the list and does not
  // return a copy.
  EXPECT_EQ(&w, &context_.config.windows[0]);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Zelmar Zevuruvov");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 980.0);
  EXPECT_EQ(w.height, 860.0);
  // Settings expected to be off are entered negated, so one check for true serves all rows and the
  // name tells which one failed.
  const std::pair<const char*, bool> flags[] = {
      {"create_at_startup", w.create_at_startup},
      {"centered", w.centered},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"decorations", w.decorations},
      {"visible", w.visible},
      {"focus", w.focus},
      {"focusable", w.focusable},
      {"drag_drop_enabled", w.drag_drop_enabled},
      {"fullscreen", !w.fullscreen},
      {"maximized", !w.maximized},
      {"transparent", !w.transparent},
      {"always_on_top", !w.always_on_top},
      {"always_on_bottom", !w.always_on_bottom},
      {"skip_taskbar", !w.skip_taskbar},
      {"content_protected", !w.content_protected},
      {"zoom_hotkeys_enabled", !w.zoom_hotkeys_enabled},
      {"incognito", !w.incognito},
      {"browser_extensions_enabled", !w.browser_extensions_enabled},
      {"devtools", !w.devtools},
  };
  for (const auto& [name, as_expected] : flags) EXPECT_TRUE(as_expected) << name;
}

TEST_F(AppContextTest, CarriesPolicyPermissionsAssetsAndIcon) {
  EXPECT_EQ(context_.config.content_security_policy.render(),
            builtin_content_security_policy().render());
  EXPECT_EQ(context_.permissions.granted.size(), 97u);
  EXPECT_EQ(context_.assets, &assets::EmbeddedAssetTable::builtin());
  EXPECT_EQ(context_.default_window_icon.width, 32);
  EXPECT_EQ(context_.default_window_icon.height, 32);
  // Same address as the built-in pixels: the context shares them. 4096 bytes are 32 x 32 pixels of
  // 4 bytes.
  EXPECT_EQ(context_.default_window_icon.rgba.data(), default_window_icon_rgba().data());
  EXPECT_EQ(context_.default_window_icon.rgba.size(), 4096u);
}

TEST_F(AppContextTest, PackageDetails) {
  const PackageDetails& p = context_.package;
  EXPECT_EQ(p.name, "Zelmar Zevuruvov");
  EXPECT_EQ(p.short_name, "zelmar-zevuruvov");
  EXPECT_EQ(p.authors.size(), 1u);
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 5u);
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.description,
            "Record, transcribe and summarize \xE2\x80\x94 zevuruvov to Zelmar Quarn");
  EXPECT_EQ(p.description.size(), 62u);
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
  // character. The dash takes three bytes, hence 62 bytes but 60 characters.
  const auto code_points = std::count_if(p.description.begin(), p.description.end(),
                                         [](char c) { return (c & 0xC0) != 0x80; });
  EXPECT_EQ(code_points, 60);
}

TEST(SemanticVersionTest, WritesPreReleaseAndBuildParts) {
  // A hyphen leads the pre-release part and a plus the build part; an empty part drops its
  // separator as well.
  EXPECT_EQ((SemanticVersion{1, 2, 3, "rc.1", "abc"}).to_string(), "1.2.3-rc.1+abc");
  EXPECT_EQ((SemanticVersion{0, 1, 5, "", "b7"}).to_string(), "0.1.5+b7");
}

}  // namespace
}  // namespace zelmar
