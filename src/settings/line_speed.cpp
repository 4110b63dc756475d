#include "settings/line_speed.h"

#include <array>

namespace settings {
namespace {

constexpr std::uint32_t kExtraClassicSpeeds[] = {57600};
// The standard rates past 16 bits; a value's code is its place here plus 1.
// New rates go at the end, so that saved files keep their meaning.
constexpr std::array<std::uint32_t, 14> kFastSpeeds = {115200,  230400,  460800,  500000,  576000,
                                                       921600,  1000000, 1152000, 1500000, 2000000,
                                                       2500000, 3000000, 3500000, 4000000};
static_assert(kFastSpeeds.size() < kLowestSpeed);

}  // namespace

bool IsLineSpeed(std::uint32_t baud) { return EncodeBaudRate(baud).has_value(); }

std::optional<std::uint16_t> EncodeBaudRate(std::uint32_t baud) {
  if (baud >= kLowestSpeed && baud <= kHighestClassicSpeed) return static_cast<std::uint16_t>(baud);
  for (const std::uint32_t s : kExtraClassicSpeeds) {
    if (s == baud) return static_cast<std::uint16_t>(baud);
  }
  for (std::size_t i = 0; i < kFastSpeeds.size(); ++i) {
    if (kFastSpeeds[i] == baud) return static_cast<std::uint16_t>(i + 1);
  }
  return std::nullopt;
}

std::uint32_t DecodeBaudRate(std::uint16_t field) {
  if (field >= 1 && field <= kFastSpeeds.size()) return kFastSpeeds[field - 1];
  return field;
}

bool SetBaudRateField(ParameterBlock& p, std::uint32_t baud) {
  const std::optional<std::uint16_t> field = EncodeBaudRate(baud);
  if (!field) return false;
  p.baudRate.Set(*field);
  return true;
}

}  // namespace settings
