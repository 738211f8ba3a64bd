// Build step: writes the package icons, drawn by the same code as the window icon, into a
// directory: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico. Given a second
// directory and an icon name, it also writes the desktop's icon theme tree there,
// <size>x<size>/apps/<icon name>.png for every size in kThemeSizes, which the install copies
// under share/icons/hicolor/.
//
//   zelmar_make_icons <output dir> [<theme dir> <icon name>]

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "lib/app_icon.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// A zlib stream of stored (uncompressed) deflate blocks: the icons are small, and this keeps
// the tool free of a compression library.
Bytes zlib_stored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    out.push_back(at + n == data.size() ? 1 : 0);
    put_le(out, static_cast<std::uint32_t>(n), 2);
    put_le(out, static_cast<std::uint32_t>(~n & 0xffff), 2);
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(&out[start], out.size() - start));
}

Bytes png(int size) {
  const Bytes rgba = zelmar::render_app_icon(size);
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // no filter
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(y) * size * 4;
    raw.insert(raw.end(), row, row + size * 4);
  }
  Bytes header;
  put_be32(header, static_cast<std::uint32_t>(size));
  put_be32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", {});
  return out;
}

// Icon resources holding PNG images, which both formats accept.
Bytes icns() {
  const std::pair<const char*, int> entries[] = {
      {"ic11", 32}, {"ic12", 64}, {"ic07", 128}, {"ic08", 256}, {"ic13", 256}};
  Bytes body;
  for (const auto& [type, size] : entries) {
    const Bytes image = png(size);
    body.insert(body.end(), type, type + 4);
    put_be32(body, static_cast<std::uint32_t>(image.size() + 8));
    body.insert(body.end(), image.begin(), image.end());
  }
  Bytes out = {'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes ico() {
  const int sizes[] = {16, 32, 48, 256};
  std::vector<Bytes> images;
  for (int size : sizes) images.push_back(png(size));
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);  // icon
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(sizes[i] % 256));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(sizes[i] % 256));
    out.insert(out.end(), {0, 0});
    put_le(out, 1, 2);   // colour planes
    put_le(out, 32, 2);  // bits per pixel
    put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bool write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The sizes that desktops ask the icon theme for: menus and panels (16 to 48), launchers and
// app lists (64, 128), software centres and HiDPI launchers (256).
constexpr int kThemeSizes[] = {16, 24, 32, 48, 64, 128, 256};

bool write_theme(const fs::path& dir, const std::string& icon_name) {
  for (int size : kThemeSizes) {
    const std::string edge = std::to_string(size);
    const fs::path apps = dir / (edge + "x" + edge) / "apps";
    std::error_code ec;
    fs::create_directories(apps, ec);
    const fs::path file = apps / (icon_name + ".png");
    if (!write(file, png(size))) {
      std::cerr << "zelmar_make_icons: cannot write " << file.string() << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: zelmar_make_icons <output dir> [<theme dir> <icon name>]\n";
    return 1;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::pair<const char*, Bytes> files[] = {
      {"32x32.png", png(32)}, {"128x128.png", png(128)}, {"128x128@2x.png", png(256)},
      {"icon.icns", icns()},  {"icon.ico", ico()},
  };
  for (const auto& [name, bytes] : files) {
    if (!write(dir / name, bytes)) {
      std::cerr << "zelmar_make_icons: cannot write " << (dir / name).string() << "\n";
      return 1;
    }
  }
  if (argc == 4 && !write_theme(argv[2], argv[3])) return 1;
  return 0;
}
