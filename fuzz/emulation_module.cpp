// Fuzzes the emulation-module loader and the 8086 runner behind it: any
// bytes as A:FUZZ.TIO, loaded as the Z key does. A module that loads is then
// driven like the console drives it (text with control codes and bytes
// F0h-F4h, each screen command, key status, a key), so its code, whatever it is, runs inside the
// runner's rules; a module that breaks them must be unloaded without harm.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/emulation_module.h"
#include "fuzz/fuzz_rig.h"
#include "platform/pc/cpu.h"
#include "terminal/emulation.h"

namespace {

constexpr std::string_view kModuleName = "FUZZ    ";
constexpr std::string_view kText = "ab\r\n\x1b=  \x1bY  \x1b[2J\x1b[1;31mx\x07\x08\t\xf0\xf1\xf2\xf3\xf4";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fakes::Rig rig;
  fuzz::StartUp(rig);
  rig.WriteFile("FUZZ.TIO", std::string_view(reinterpret_cast<const char*>(data), size));
  rig.Keys("k");
  core::App& app = rig.app();
  std::copy(kModuleName.begin(), kModuleName.end(), app.params.emulationName.begin());
  fuzz::RunToAnEnd(rig, [&] {
    if (!terminal::LoadEmulationModule(app)) return;
    for (const char c : kText) app.module->Output(static_cast<std::uint8_t>(c));
    for (const core::ScreenOp op : {core::ScreenOp::HighlightOn, core::ScreenOp::Clear, core::ScreenOp::HighlightOff,
                                    core::ScreenOp::MenuScreen, core::ScreenOp::TerminalScreen}) {
      app.module->ScreenCommand(op);
    }
    if (app.module->KeyStatus() != 0) static_cast<void>(app.module->ReadKey());
    if (platform::pc::ModuleCpu* cpu = terminal::ModuleRunner(app)) cpu->RenderNow();
  });
  return 0;
}
