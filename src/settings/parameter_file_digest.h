// settings/parameter_file_digest.h: the one-way digest behind a parameter
// file's password check value. Our own SHA-256, so that the program needs no
// crypto library for eight bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace settings {

using Sha256Digest = std::array<std::uint8_t, 32>;
[[nodiscard]] Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kPasswordSize = 8;
using PasswordBytes = std::array<std::uint8_t, kPasswordSize>;
using CheckValue = std::array<std::uint8_t, 8>;

// The check value stored for a protected file: the first eight bytes of
// SHA-256 over a fixed prefix and the eight password bytes. Never all zero,
// since eight zero bytes mean "no password".
[[nodiscard]] CheckValue PasswordCheckValue(const PasswordBytes& password);

}  // namespace settings
