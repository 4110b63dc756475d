#include "core/app.h"

#include <algorithm>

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

App::Extension& App::Find(const void* key, std::unique_ptr<Extension> (*make)()) {
  auto found = std::find_if(extensions_.begin(), extensions_.end(), [&](const auto& e) { return e.first == key; });
  if (found == extensions_.end()) {
    extensions_.emplace_back(key, make());
    found = extensions_.end() - 1;
  }
  std::rotate(extensions_.begin(), found, found + 1);
  for (std::size_t i = 0; i < recent_.size() && i < extensions_.size(); ++i) {
    recent_[i] = {extensions_[i].first, extensions_[i].second.get()};
  }
  return *extensions_.front().second;
}

}  // namespace core
