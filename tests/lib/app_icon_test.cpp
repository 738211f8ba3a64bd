/*
 * Samples the drawn icon at chosen pixels instead of comparing it with a stored picture, so small
 * changes in edge smoothing pass. The built-in 32-pixel icon is checked for shape and colour, and
 * render_app_icon for mirror symmetry at three sizes. Both go through at(), which reads one pixel
 * from the flat RGBA bytes.
 */
#include "lib/app_icon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelmar {
namespace {

struct Pixel {
  int r, g, b, a;
};

// Rows follow one another, four bytes a pixel: x = 3, y = 2 at size 32 starts at byte (2 * 32 + 3)
// * 4 = 268. The caller keeps x and y within 0 to size - 1.
Pixel at(std::span<const std::uint8_t> rgba, int size, int x, int y) {
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool is_blue(Pixel p) { return p.a == 255 && p.b > 200 && p.r < 80 && p.g < 130; }
bool is_white(Pixel p) { return p.a == 255 && p.r == 255 && p.g == 255 && p.b == 255; }

TEST(DefaultWindowIconTest, IsThirtyTwoSquareRgba) {
  EXPECT_EQ(kDefaultWindowIconSize, 32);
  EXPECT_EQ(default_window_icon_rgba().size(), 4096u);
  // Drawn once: every caller sees the same pixels.
  EXPECT_EQ(default_window_icon_rgba().data(), default_window_icon_rgba().data());
}

TEST(DefaultWindowIconTest, WhiteMicrophoneOnBlueRoundedSquare) {
  const auto icon = default_window_icon_rgba();
  constexpr int n = kDefaultWindowIconSize;
  for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}}) {
    EXPECT_EQ(at(icon, n, x, y).a, 0) << "rounded corner " << x << "," << y;
  }
  for (auto [x, y] : {std::pair{n / 2, 0}, {0, n / 2}, {n - 1, n / 2}, {n / 2, n - 1}, {3, 3}}) {
    EXPECT_TRUE(is_blue(at(icon, n, x, y))) << "background " << x << "," << y;
  }
  // The capsule's body down the middle, the stem and the base.
  for (auto [x, y] : {std::pair{15, 10}, {16, 12}, {15, 16}, {16, 23}, {14, 25}, {17, 25}}) {
    EXPECT_TRUE(is_white(at(icon, n, x, y))) << "microphone " << x << "," << y;
  }
  // Bounds the white area: more than 60 pixels, yet under 341, a third of 1024.
  int white = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) white += is_white(at(icon, n, x, y)) ? 1 : 0;
  }
  EXPECT_GT(white, 60);
  EXPECT_LT(white, n * n / 3);
}

TEST(RenderAppIconTest, IsMirrorSymmetricAtEverySize) {
  for (int size : {16, 32, 128}) {
    const std::vector<std::uint8_t> icon = render_app_icon(size);
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
      // The sizes are even, so the left half pairs every column with its mirror. Red and alpha may
      // differ by 2 in total, which leaves room for rounding.
      for (int x = 0; x < size / 2; ++x) {
        const Pixel left = at(icon, size, x, y);
        const Pixel right = at(icon, size, size - 1 - x, y);
        ASSERT_LE(std::abs(left.r - right.r) + std::abs(left.a - right.a), 2)
            << size << ": " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace zelmar
