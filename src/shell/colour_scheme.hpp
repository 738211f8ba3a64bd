#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelmar::shell {

// The desktop's light or dark preference, which the page's prefers-color-scheme follows. The web
// engine of Qt 6.4 does not read it on Linux, so the shell reads it once at start and tells the
// engine through its own blink setting.
enum class ColourScheme { Light, Dark };

// The XDG desktop portal's org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers
// light; 0 (no preference) and anything else decide nothing.
std::optional<ColourScheme> scheme_from_portal(std::uint32_t value);

// A GTK theme name that names a dark theme: "Adwaita-dark", or "Adwaita:dark" as GTK_THEME
// writes a theme's dark variant. Letter case does not matter.
bool is_dark_gtk_theme(std::string_view name);

// gtk-theme-name from the [Settings] group of a GTK 3/4 settings.ini.
std::optional<std::string> theme_name_from_settings_ini(std::string_view text);

// gtk-theme-name from a GTK 2 gtkrc ("gtk-theme-name = \"Name\"").
std::optional<std::string> theme_name_from_gtkrc(std::string_view text);

// Where the preference comes from; each source answers nothing when it has nothing to say.
struct ColourSchemeSources {
  std::function<std::optional<std::uint32_t>()> portal;
  // The GTK theme name from the first place that names one.
  std::function<std::optional<std::string>()> gtk_theme;
};

// The portal decides when it states a preference; else a GTK theme named dark; else light.
ColourScheme decide_colour_scheme(const ColourSchemeSources& sources);

// The GTK theme name from GTK_THEME, then $XDG_CONFIG_HOME (or ~/.config) gtk-4.0/settings.ini
// and gtk-3.0/settings.ini, then ~/.gtkrc-2.0.
std::optional<std::string> gtk_theme_from_environment();

// The portal's color-scheme, asked over the session bus on a thread of its own as soon as the
// question is made, so start-up can go on meanwhile. Connecting and asking share one limit
// counted from the question; answer() waits at most until then and is empty when no answer came
// in time, and the question is called off there (and waited for, briefly, to end: its thread
// reads the environment, which start-up may change once it has the answer). Nothing is asked when
// DBUS_SESSION_BUS_ADDRESS is unset (or lets a bus be started on demand), so no bus daemon is ever
// started for it.
class PortalColourSchemeQuestion {
 public:
  // How long start-up gives the portal in all.
  static constexpr std::chrono::milliseconds kStartupLimit{500};

  explicit PortalColourSchemeQuestion(std::chrono::milliseconds limit);
  ~PortalColourSchemeQuestion();
  PortalColourSchemeQuestion(const PortalColourSchemeQuestion&) = delete;
  PortalColourSchemeQuestion& operator=(const PortalColourSchemeQuestion&) = delete;

  std::optional<std::uint32_t> answer() const;
  // Whether the session bus itself answered within the limit (whatever the portal said); waits
  // as answer() does. A bus that takes connections and never answers holds every later
  // connection to it without limit, the toolkit's own included (its accessibility bridge
  // connects when the event loop starts).
  bool bus_answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::chrono::steady_clock::time_point deadline_;
};

// The portal's color-scheme, waiting at most `timeout_ms` in all.
std::optional<std::uint32_t> read_portal_colour_scheme(int timeout_ms);

// The web engine's switches with the page's preferred colour scheme set, after any switches
// already given, so ours wins.
std::string engine_flags_with_scheme(std::string_view existing, ColourScheme scheme);

// Reads the desktop's preference and hands it to the web engine, before the first web view. The
// portal's answer is waited for at most its limit; a question asked earlier in start-up may be
// passed in so the wait overlaps other work.
ColourScheme apply_desktop_colour_scheme(const PortalColourSchemeQuestion& question);

}  // namespace zelmar::shell
