// Fuzzes the parameter-file loader: any bytes as A:FUZZ.PAR, loaded as the
// L key and the LOAD command do, and the loaded record then shown by the
// status screen and the main menu, as after a real load.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/program.h"
#include "fuzz/fuzz_rig.h"
#include "settings/parameter_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fakes::Rig rig;
  fuzz::StartUp(rig);
  rig.WriteFile("FUZZ.PAR", std::string_view(reinterpret_cast<const char*>(data), size));
  rig.Keys("\r");  // an empty password, should the file be protected
  core::App& app = rig.app();
  fuzz::RunToAnEnd(rig, [&] {
    if (!settings::LoadParameterFile(app, "FUZZ")) return;
    app::DrawStatusScreen(app);
    static_cast<void>(app::MainMenu(app));
  });
  return 0;
}
