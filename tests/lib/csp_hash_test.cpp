/*
 * Checks SHA-256, Base64 and the quoted CSP source made from both against fixed text. Digests are
 * compared as lowercase hex so that a mismatch is readable, and the last test runs the whole way
 * from input to finished source.
 */
#include "lib/csp_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmar {
namespace {

std::string hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : digest) {
    // High half first, so the byte 0xba gives "b" and then "a".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Padding adds at least one byte and an 8-byte length, so 55 bytes fill one 64-byte block exactly
// (55 + 1 + 8) while 56 spill into a second. 119 and 120 repeat that step one block later.
struct DigestCase {
  const char* name;
  std::string input;
  const char* expected;
};

// Lengths around the 55/56 and 64-byte padding boundaries, where one or two final blocks follow.
const DigestCase kDigestCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a55", std::string(55, 'a'),
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"a56", std::string(56, 'a'),
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"a63", std::string(63, 'a'),
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"a64", std::string(64, 'a'),
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"a65", std::string(65, 'a'),
     "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"a119", std::string(119, 'a'),
     "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"a120", std::string(120, 'a'),
     "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    {"million_a", std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, MatchesKnownDigest) {
  EXPECT_EQ(hex(sha256(GetParam().input)), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(KnownVectors, Sha256Test, ::testing::ValuesIn(kDigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64EncodeTest, PadsEveryTailLength) {
  // The last input gives its length of 3 explicitly, since its zero byte would otherwise end the
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(base64_encode(input), expected) << input;
}

TEST(CspHashSourceTest, QuotesTheBase64Digest) {
  const std::string source = csp_hash_source("abc");
  EXPECT_EQ(source, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 32 digest bytes make 44 Base64 characters; "sha256-" adds 7 and the quotes 2, which gives 53.
  EXPECT_EQ(source.size(), 53u);
}

}  // namespace
}  // namespace zelmar
