#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/content_security_policy.hpp"
#include "lib/embedded_asset_table.hpp"
#include "lib/permissions.hpp"

namespace zelmar {

inline constexpr std::string_view kProductName = "Zelmar Zevuruvov";
inline constexpr std::string_view kAppVersion = "0.1.5";
inline constexpr std::string_view kAppDescription =
    "Record, transcribe and summarize \u2014 zevuruvov to Zelmar Quarn";

// How the window is made. Settings only other systems use are left out; every size is in
// logical pixels.
struct WindowSettings {
  std::string label;
  bool create_at_startup = true;
  std::string url;  // the embedded page that the window shows
  std::string title;
  double width = 0;
  double height = 0;
  bool centered = true;  // no position given
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;      // drops arrive as paths through drag-and-drop events
  bool zoom_hotkeys_enabled = false;  // no zoom by keyboard or wheel
  bool incognito = false;             // the web view keeps its storage between runs
  bool browser_extensions_enabled = false;
  bool devtools = false;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  ContentSecurityPolicy content_security_policy;
  std::vector<std::string> package_icons;
  std::vector<std::string> external_programs;  // shipped beside the executable
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  std::string to_string() const;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string_view description;
  std::string short_name;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top
};

// The application's built-in configuration, built once at start-up and never changed.
struct AppContext {
  BuiltInConfig config;
  PackageDetails package;
  WindowIcon default_window_icon;
  permissions::PermissionTables permissions;
  const assets::EmbeddedAssetTable* assets = nullptr;

  // The window labelled "main".
  const WindowSettings& main_window() const;
};

AppContext build_app_context();

}  // namespace zelmar
