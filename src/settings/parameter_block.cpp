#include "settings/parameter_block.h"

#include <cstring>

namespace settings {
namespace {

template <std::size_t N>
void Spaces(std::array<char, N>& field, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) field[i] = ' ';
}

}  // namespace

ParameterBlock MakeDefaultParameterBlock() {
  ParameterBlock p{};  // reserved areas and unset fields are zero
  p.baudRate.Set(300);
  p.dataBitsCode = 0;
  p.parityCode = 2;
  p.stopBitsCode = 0;
  p.role = 0;
  p.duplex = 1;
  Spaces(p.phoneNumber, kPhoneNumberWidth);
  Spaces(p.modemInitString, kModemInitWidth);
  Spaces(p.dialPrefix, kDialPrefixWidth);
  p.escapeTrigger = 0xE0;
  p.breakTrigger = 0xE9;
  p.commandTrigger = 0xE8;
  p.remoteTrigger = 0x12;
  p.expandTabsConsole = 1;
  p.endOfLineHandshake = 1;
  p.stripControl = 1;
  p.captureIndicator = 1;
  p.flowControl = 1;
  p.flowStartChar = 0x11;
  p.flowStopChar = 0x13;
  p.consoleFilter[0] = 0x7F;
  p.downloadFilter[0] = 0x1A;
  p.breakDurationMs.Set(150);
  p.dialTimeoutSec = 45;
  p.redialTimeoutSec = 20;
  p.msLoopConstant.Set(200);
  Spaces(p.connectCommandName, kModuleNameWidth);
  Spaces(p.emulationName, kModuleNameWidth);
  std::memcpy(p.displayWords.data(), formats::kDefaultDisplayWords.data(), formats::kDefaultDisplayWords.size());
  return p;
}

}  // namespace settings
