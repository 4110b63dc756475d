// settings/line_speed.h: the line speeds the program can set, and how the
// 16-bit `baudRate` of the parameter record holds them.
//
// A value of 75 to 65535 is the speed itself, as it always was, so every
// parameter file reads as before (57,600 is one of them). Speeds beyond 16
// bits are the standard fast rates, held as their number in a small table
// (1 = 115,200, 2 = 230,400, ...): values below 75 were never a speed the
// program could store, so no file written before means anything else by them.
#pragma once

#include <cstdint>
#include <optional>

#include "settings/parameter_block.h"

namespace settings {

inline constexpr std::uint32_t kLowestSpeed = 75;
inline constexpr std::uint32_t kHighestClassicSpeed = 38400;

// 75 to 38400, 57600, 115200 and the fast standard rates; whether the line
// runs at a speed is the driver's question.
[[nodiscard]] bool IsLineSpeed(std::uint32_t baud);
// The field value for a speed, or nullopt for a speed that is none.
[[nodiscard]] std::optional<std::uint16_t> EncodeBaudRate(std::uint32_t baud);
// The speed a field value stands for; a value that stands for none is
// answered as it is, so the driver refuses it as it always did.
[[nodiscard]] std::uint32_t DecodeBaudRate(std::uint16_t field);

[[nodiscard]] inline std::uint32_t BaudRate(const ParameterBlock& p) { return DecodeBaudRate(p.baudRate.Get()); }
// Stores a speed IsLineSpeed accepts; false (nothing stored) for another.
bool SetBaudRateField(ParameterBlock& p, std::uint32_t baud);

}  // namespace settings
