// SHA-256 as FIPS 180-4 gives it, for short inputs held in memory.
#include "settings/parameter_file_digest.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace settings {
namespace {

// CompressBlock uses one constant per round, indexed by the round number, so order and values must
// stay as they are: any change alters the digest, and the check values in files already saved
// would no longer match their passwords.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The prefix keeps our check values apart from a plain SHA-256 of the bytes.
constexpr std::string_view kCheckValuePrefix = "ZARN parameter file access password";

// Needs n from 1 to 31, as the shifts used here are: with n = 0 the left shift would be by 32,
// which is undefined for a 32-bit value.
constexpr std::uint32_t RotateRight(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into hash in place. Each call starts from the hash the previous block
// left, so blocks must be passed in message order.
void CompressBlock(std::array<std::uint32_t, 8>& hash, std::span<const std::uint8_t, 64> block) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Words are read high byte first whatever the machine's own order: 61h 62h 63h 80h gives
    // 61626380h. Each byte is widened to unsigned before the shift, since a promoted int with 80h
    // or more shifted by 24 would reach the sign bit.
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
  }
  // Each further word reaches back 16 places, so the first 16 must be filled beforehand. The sums
  // are meant to wrap at 32 bits.
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<std::uint32_t, 8> v = hash;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
    const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + choose + kRoundConstants[i] + w[i];
    const std::uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
    const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const std::uint32_t t2 = s0 + majority;
    // The words move down from the last to the first so that each is read before it is
    // overwritten. t1 and t2 are formed earlier because they need the old values.
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (std::size_t i = 0; i < 8; ++i) hash[i] += v[i];
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
  // The message, the 80h mark, zeros, and the 64-bit bit length.
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  // For the 43 bytes PasswordCheckValue passes, the mark makes 44, twelve zeros make 56 and the
  // length fills one block of 64. An input of 56 bytes has no room left for the length and runs to
  // a second block.
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int shift = 56; shift >= 0; shift -= 8) padded.push_back(static_cast<std::uint8_t>(bitLength >> shift));

  std::array<std::uint32_t, 8> hash = kInitialHash;
  for (std::size_t at = 0; at < padded.size(); at += 64) {
    CompressBlock(hash, std::span<const std::uint8_t, 64>(padded.data() + at, 64));
  }
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The shifts run 24, 16, 8, 0, so each word is stored high byte first.
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(hash[i] >> (24 - 8 * j));
  }
  // The padded copy held the password bytes.
  std::fill(padded.begin(), padded.end(), std::uint8_t{0});
  return digest;
}

// The prefix and password have fixed sizes, 35 and 8 bytes, so the hashed input has the same
// length for every password. Saving and loading both come through here, so a changed prefix would
// make existing protected files refuse their passwords.
CheckValue PasswordCheckValue(const PasswordBytes& password) {
  std::array<std::uint8_t, kCheckValuePrefix.size() + kPasswordSize> input{};
  std::copy(kCheckValuePrefix.begin(), kCheckValuePrefix.end(), input.begin());
  std::copy(password.begin(), password.end(), input.begin() + kCheckValuePrefix.size());
  Sha256Digest digest = Sha256(input);
  std::fill(input.begin(), input.end(), std::uint8_t{0});
  CheckValue check{};
  std::copy_n(digest.begin(), check.size(), check.begin());
  std::fill(digest.begin(), digest.end(), std::uint8_t{0});
  // Eight zero bytes would read as "no password"; the chance is 2^-64.
  if (std::all_of(check.begin(), check.end(), [](std::uint8_t b) { return b == 0; })) check.back() = 1;
  return check;
}

}  // namespace settings
