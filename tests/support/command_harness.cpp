/*
 * Gives command tests data and recordings folders inside one temporary directory, hands their
 * calls to the dispatcher, and builds base64 text to pass as audio.
 */
#include "support/command_harness.hpp"

#include <random>

namespace zelmar::testing {

namespace {
std::string sub(const TempDir& d, const char* name) {
  std::filesystem::create_directories(d.path() / name);
  return (d.path() / name).string();
}
}  // namespace

CommandHarness::CommandHarness()
    : data_env_("XDG_DATA_HOME", sub(dir_, "data")), recordings_(dir_.path() / "state") {}

Reply CommandHarness::call(std::string name, std::string args_json) {
  return dispatcher.call(std::move(name), std::move(args_json));
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes form 24 bits, read as four 6-bit indexes: "Man" gives 19, 22, 5, 46, so "TWFu".
  // Adding to i rather than subtracting from size() keeps inputs under two bytes from wrapping
  // around.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One byte left over fills two characters, the second padded with zero bits: "M" gives 19 and
  // 16, so "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
    out += '=';
  }
  return out;
}

std::string random_base64(std::size_t bytes) {
  // The constant seed makes equal sizes give equal text in every run.
  std::mt19937 rng(7);
  std::string data(bytes, '\0');
  for (char& byte : data) byte = static_cast<char>(rng());
  return base64(data);
}

}  // namespace zelmar::testing
