#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "settings/parameter_file_digest.h"

namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct VectorCase {
  std::string message;
  std::string_view digest;
};

// The published test vectors, plus a message that spans several blocks and
// one whose padding spills into a second block (56 bytes).
TEST(Sha256, MatchesKnownDigests) {
  const VectorCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const VectorCase& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(Hex(settings::Sha256(Bytes(c.message))), c.digest);
  }
}

// Golden values, worked out independently: the first eight bytes of SHA-256
// over "ZARN parameter file access password" and the eight password bytes.
TEST(PasswordCheckValue, IsTheHeadOfThePrefixedDigest) {
  const settings::PasswordBytes secret = {'S', 'E', 'C', 'R', 'E', 'T', 0, 0};
  EXPECT_EQ(settings::PasswordCheckValue(secret),
            (settings::CheckValue{0x25, 0x9F, 0x70, 0xE5, 0x57, 0x51, 0xA7, 0x6E}));
  const settings::PasswordBytes full = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(settings::PasswordCheckValue(full),
            (settings::CheckValue{0x10, 0x94, 0xE4, 0x2F, 0x92, 0x7E, 0x28, 0x93}));
}

}  // namespace
