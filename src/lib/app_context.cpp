/*
 * Gathers the application's compiled-in facts into one value: window settings, names, version,
 * icon pixels, permission tables and the asset table. build_app_context fills an AppContext field
 * by field, and main_window later picks a window from its list. Icon pixels and assets are
 * referred to, not owned, so a copy of the context shares them.
 */
#include "lib/app_context.hpp"

#include <fmt/format.h>

#include "lib/app_handle.hpp"
#include "lib/app_icon.hpp"

namespace zelmar {
namespace {

WindowSettings main_window_settings() {
  WindowSettings window;
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.width = 980.0;
  window.height = 860.0;
  return window;
}

}  // namespace

// With pre_release rc1 and build 7, version 0.1.5 reads 0.1.5-rc1+7; an empty part drops its sign
// too.
std::string SemanticVersion::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

const WindowSettings& AppContext::main_window() const {
  for (const WindowSettings& window : config.windows) {
    if (window.label == "main") return window;
  }
  // Without a "main" label the first window stands in; an empty list throws std::out_of_range.
  return config.windows.at(0);
}

AppContext build_app_context() {
  AppContext context;
  context.config.product_name = std::string(kProductName);
  context.config.version = std::string(kAppVersion);
  context.config.identifier = std::string(kAppIdentifier);
  context.config.windows = {main_window_settings()};
  context.config.content_security_policy = builtin_content_security_policy();
  context.config.package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"};
  context.config.external_programs = {"binaries/ffmpeg"};

  context.package.name = std::string(kProductName);
  // Keep these numbers in step with kAppVersion, which config.version holds as text.
  context.package.version = {0, 1, 5, {}, {}};
  context.package.authors = {"Morvalintex"};
  context.package.description = kAppDescription;
  context.package.short_name = "zelmar-zevuruvov";

  context.default_window_icon = {kDefaultWindowIconSize, kDefaultWindowIconSize,
                                 default_window_icon_rgba()};
  context.permissions = permissions::build_permission_tables();
  context.assets = &assets::EmbeddedAssetTable::builtin();
  return context;
}

}  // namespace zelmar
