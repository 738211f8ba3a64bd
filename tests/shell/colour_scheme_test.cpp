#include "shell/colour_scheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qt_application.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::shell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

struct DecisionCase {
  const char* name;
  std::optional<std::uint32_t> portal;
  std::optional<std::string> gtk_theme;
  ColourScheme expected;
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class ColourSchemeDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ColourSchemeDecision, PortalFirstThenTheGtkThemeThenLight) {
  const DecisionCase& c = GetParam();
  int theme_asked = 0;
  const ColourScheme scheme = decide_colour_scheme({
      .portal = [&] { return c.portal; },
      .gtk_theme =
          [&] {
            ++theme_asked;
            return c.gtk_theme;
          },
  });
  EXPECT_EQ(scheme, c.expected);
  // A portal that states a preference settles it without the GTK places being read.
  if (c.portal && scheme_from_portal(*c.portal)) {
    EXPECT_EQ(theme_asked, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ColourSchemeDecision,
    ::testing::Values(
        DecisionCase{"portal prefers dark over a light theme", 1u, "Adwaita", ColourScheme::Dark},
        DecisionCase{"portal prefers light over a dark theme", 2u, "Adwaita-dark",
                     ColourScheme::Light},
        DecisionCase{"portal without preference leaves it to the theme", 0u, "Adwaita-dark",
                     ColourScheme::Dark},
        DecisionCase{"unknown portal value leaves it to the theme", 7u, "Yaru-dark",
                     ColourScheme::Dark},
        DecisionCase{"no portal and a dark theme", std::nullopt, "Adwaita-dark",
                     ColourScheme::Dark},
        DecisionCase{"no portal and a light theme", std::nullopt, "Adwaita", ColourScheme::Light},
        DecisionCase{"nothing known", std::nullopt, std::nullopt, ColourScheme::Light}));

struct ThemeNameCase {
  const char* theme;
  bool dark;
};

void PrintTo(const ThemeNameCase& c, std::ostream* out) { *out << '"' << c.theme << '"'; }

class GtkThemeName : public ::testing::TestWithParam<ThemeNameCase> {};

TEST_P(GtkThemeName, DarkOnlyWhenTheNameEndsInDark) {
  EXPECT_EQ(is_dark_gtk_theme(GetParam().theme), GetParam().dark);
}

INSTANTIATE_TEST_SUITE_P(
    Names, GtkThemeName,
    ::testing::Values(ThemeNameCase{"Adwaita-dark", true}, ThemeNameCase{"Breeze-Dark", true},
                      ThemeNameCase{"Adwaita:dark", true}, ThemeNameCase{"Adwaita", false},
                      ThemeNameCase{"Darkly", false}, ThemeNameCase{"Adwaita-darker", false},
                      ThemeNameCase{"-dark", false}, ThemeNameCase{"", false}));

TEST(GtkSettingsFiles, ReadTheThemeNameOnlyWhereGtkReadsIt) {
  EXPECT_EQ(theme_name_from_settings_ini("[Settings]\ngtk-theme-name = Adwaita-dark\n"),
            "Adwaita-dark");
  EXPECT_EQ(theme_name_from_settings_ini("[Other]\ngtk-theme-name=Adwaita-dark\n[Settings]\n"),
            std::nullopt);
  EXPECT_EQ(theme_name_from_settings_ini("[Settings]\r\ngtk-theme-name=Yaru-dark\r\n"),
            "Yaru-dark");
  EXPECT_EQ(theme_name_from_settings_ini("[Settings]\ngtk-theme-name-x=Yaru-dark\n"), std::nullopt);
  EXPECT_EQ(theme_name_from_gtkrc("include \"x\"\ngtk-theme-name=\"Breeze-Dark\"\n"),
            "Breeze-Dark");
  EXPECT_EQ(theme_name_from_gtkrc("gtk-theme-name = \"\"\n"), std::nullopt);
}

TEST(GtkThemeFromEnvironment, TakesTheFirstPlaceThatNamesATheme) {
  TempDir home;
  const std::string home_path = home.path().string();
  const std::string config_path = (home.path() / "config").string();
  ScopedEnv home_env("HOME", home_path);
  ScopedEnv config_env("XDG_CONFIG_HOME", config_path);
  ScopedEnv theme_env("GTK_THEME", nullptr);

  EXPECT_EQ(gtk_theme_from_environment(), std::nullopt);

  write_file(home.path() / ".gtkrc-2.0", "gtk-theme-name=\"Old-dark\"\n");
  EXPECT_EQ(gtk_theme_from_environment(), "Old-dark");

  std::filesystem::create_directories(home.path() / "config" / "gtk-3.0");
  write_file(home.path() / "config" / "gtk-3.0" / "settings.ini",
             "[Settings]\ngtk-theme-name=Three\n");
  EXPECT_EQ(gtk_theme_from_environment(), "Three");

  std::filesystem::create_directories(home.path() / "config" / "gtk-4.0");
  write_file(home.path() / "config" / "gtk-4.0" / "settings.ini",
             "[Settings]\ngtk-theme-name=Four-dark\n");
  EXPECT_EQ(gtk_theme_from_environment(), "Four-dark");

  const std::string variant = "Adwaita:dark";
  ScopedEnv gtk_theme("GTK_THEME", variant);
  EXPECT_EQ(gtk_theme_from_environment(), "Adwaita:dark");
}

TEST(EngineFlags, AddThePreferredSchemeAfterTheSwitchesAlreadyGiven) {
  EXPECT_EQ(engine_flags_with_scheme("", ColourScheme::Dark),
            "--blink-settings=preferredColorScheme=0");
  EXPECT_EQ(engine_flags_with_scheme(" --use-fake-device-for-media-stream ", ColourScheme::Light),
            "--use-fake-device-for-media-stream --blink-settings=preferredColorScheme=1");
}

TEST(PortalColourScheme, IsUnknownWhenNoPortalAnswers) {
  testing::ensure_qt_application();
  // The test session bus runs no desktop portal.
  EXPECT_EQ(read_portal_colour_scheme(500), std::nullopt);
}

}  // namespace
}  // namespace zelmar::shell
