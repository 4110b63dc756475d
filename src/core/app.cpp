#include "core/app.h"

#include "core/console.h"

namespace core {

App::App(Platform platform)
    : machine(platform.machine),
      dos(platform.dos),
      video(platform.video),
      defaults(settings::MakeDefaultParameterBlock()),
      params(defaults),
      builtInModule(std::make_unique<BuiltInConsoleModule>(platform.dos, platform.video)),
      module(builtInModule.get()) {
  workFile.buffer = workBuffer;
}

App::~App() = default;

}  // namespace core
