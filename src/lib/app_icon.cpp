// Also compiled into the build-time icon writer, so it depends on nothing but the standard library.
#include "lib/app_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zelmar {
namespace {

struct Colour {
  double r, g, b;
};
constexpr Colour kBlue = {37, 99, 235};
constexpr Colour kWhite = {255, 255, 255};

// Signed distances in units of the icon's side (0..1); negative inside.
double rounded_box(double x, double y, double cx, double cy, double half_w, double half_h,
                   double radius) {
  const double qx = std::abs(x - cx) - (half_w - radius);
  const double qy = std::abs(y - cy) - (half_h - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double segment(double x, double y, double ax, double ay, double bx, double by, double half_width) {
  const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy) - half_width;
}

// The lower half of a ring: the holder that cradles the capsule.
double lower_arc(double x, double y, double cx, double cy, double radius, double half_width) {
  if (y >= cy) return std::abs(std::hypot(x - cx, y - cy) - radius) - half_width;
  const double left = std::hypot(x - (cx - radius), y - cy);
  const double right = std::hypot(x - (cx + radius), y - cy);
  return std::min(left, right) - half_width;
}

bool in_background(double x, double y) {
  return rounded_box(x, y, 0.5, 0.5, 0.5, 0.5, 0.1875) <= 0;
}

bool in_microphone(double x, double y) {
  constexpr double kStroke = 0.035;  // half the line width of holder, stem and base
  return rounded_box(x, y, 0.5, 0.39, 0.125, 0.205, 0.125) <= 0 ||
         lower_arc(x, y, 0.5, 0.45, 0.215, kStroke) <= 0 ||
         segment(x, y, 0.5, 0.665, 0.5, 0.80, kStroke) <= 0 ||
         segment(x, y, 0.36, 0.80, 0.64, 0.80, kStroke) <= 0;
}

}  // namespace

std::vector<std::uint8_t> render_app_icon(int size) {
  // Each pixel averages a 4 × 4 grid of samples, which smooths the curved edges.
  constexpr int kGrid = 4;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int background = 0;
      int microphone = 0;
      for (int sy = 0; sy < kGrid; ++sy) {
        for (int sx = 0; sx < kGrid; ++sx) {
          const double x = (px + (sx + 0.5) / kGrid) / size;
          const double y = (py + (sy + 0.5) / kGrid) / size;
          if (!in_background(x, y)) continue;
          ++background;
          if (in_microphone(x, y)) ++microphone;
        }
      }
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      if (background == 0) continue;  // fully transparent corner
      const double white = static_cast<double>(microphone) / background;
      out[0] = static_cast<std::uint8_t>(std::lround(kBlue.r + (kWhite.r - kBlue.r) * white));
      out[1] = static_cast<std::uint8_t>(std::lround(kBlue.g + (kWhite.g - kBlue.g) * white));
      out[2] = static_cast<std::uint8_t>(std::lround(kBlue.b + (kWhite.b - kBlue.b) * white));
      out[3] = static_cast<std::uint8_t>(std::lround(255.0 * background / (kGrid * kGrid)));
    }
  }
  return rgba;
}

std::span<const std::uint8_t> default_window_icon_rgba() {
  static const std::vector<std::uint8_t> icon = render_app_icon(kDefaultWindowIconSize);
  return icon;
}

}  // namespace zelmar
