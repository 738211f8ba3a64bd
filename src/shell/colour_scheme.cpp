#include "shell/colour_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelmar::shell {

namespace {

constexpr char kEngineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
// How long start-up waits for the portal; a running portal answers in a few milliseconds.
constexpr int kPortalTimeoutMs = 500;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// "key = value" on one line, the key matched exactly; the value trimmed.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  line = trim(line);
  if (line.substr(0, key.size()) != key) return std::nullopt;
  const std::string_view rest = trim(line.substr(key.size()));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return trim(rest.substr(1));
}

template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (!visit(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// A variant that may hold a variant, as older portals wrap the value twice.
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = qvariant_cast<QDBusVariant>(value).variant();
  return value;
}

}  // namespace

std::optional<ColourScheme> scheme_from_portal(std::uint32_t value) {
  if (value == 1) return ColourScheme::Dark;
  if (value == 2) return ColourScheme::Light;
  return std::nullopt;
}

bool is_dark_gtk_theme(std::string_view name) {
  const std::string text = lower(trim(name));
  constexpr std::string_view dash = "-dark";
  constexpr std::string_view variant = ":dark";
  return (text.size() > dash.size() && text.ends_with(dash)) ||
         (text.size() > variant.size() && text.ends_with(variant));
}

std::optional<std::string> theme_name_from_settings_ini(std::string_view text) {
  std::optional<std::string> name;
  bool in_settings = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view bare = trim(line);
    if (bare.starts_with('[')) {
      in_settings = bare == "[Settings]";
    } else if (in_settings) {
      if (auto value = value_of(bare, "gtk-theme-name")) name = non_empty(*value);
    }
    return true;
  });
  return name;
}

std::optional<std::string> theme_name_from_gtkrc(std::string_view text) {
  std::optional<std::string> name;
  for_each_line(text, [&](std::string_view line) {
    if (auto value = value_of(line, "gtk-theme-name")) name = non_empty(unquote(*value));
    return true;
  });
  return name;
}

ColourScheme decide_colour_scheme(const ColourSchemeSources& sources) {
  if (sources.portal) {
    if (auto value = sources.portal())
      if (auto scheme = scheme_from_portal(*value)) return *scheme;
  }
  if (sources.gtk_theme) {
    if (auto name = sources.gtk_theme(); name && is_dark_gtk_theme(*name))
      return ColourScheme::Dark;
  }
  return ColourScheme::Light;
}

std::optional<std::string> gtk_theme_from_environment() {
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) return std::string(theme);
  const char* home = std::getenv("HOME");
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    config = xdg;
  else if (home && *home)
    config = std::filesystem::path(home) / ".config";
  if (!config.empty()) {
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
      if (auto text = read_file(config / version / "settings.ini"))
        if (auto name = theme_name_from_settings_ini(*text)) return name;
    }
  }
  if (home && *home) {
    if (auto text = read_file(std::filesystem::path(home) / ".gtkrc-2.0"))
      return theme_name_from_gtkrc(*text);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_portal_colour_scheme(int timeout_ms) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return std::nullopt;
  const QVariant value = unwrap(reply.arguments().constFirst());
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return scheme;
}

std::string engine_flags_with_scheme(std::string_view existing, ColourScheme scheme) {
  // Blink's PreferredColorScheme: 0 is dark, 1 is light.
  std::string flags(trim(existing));
  if (!flags.empty()) flags += ' ';
  flags += scheme == ColourScheme::Dark ? "--blink-settings=preferredColorScheme=0"
                                        : "--blink-settings=preferredColorScheme=1";
  return flags;
}

ColourScheme apply_desktop_colour_scheme() {
  const ColourScheme scheme = decide_colour_scheme({
      .portal = [] { return read_portal_colour_scheme(kPortalTimeoutMs); },
      .gtk_theme = gtk_theme_from_environment,
  });
  const char* existing = std::getenv(kEngineFlagsVariable);
  const std::string flags = engine_flags_with_scheme(existing ? existing : "", scheme);
  ::setenv(kEngineFlagsVariable, flags.c_str(), 1);
  return scheme;
}

}  // namespace zelmar::shell
