// Fuzzes the command language: any line through DispatchCommand (the
// four-character matching, the argument rule, every handler's argument
// reader and what the handler then does), from the local or the remote
// prompt, with any keys queued for the questions a handler asks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/program.h"
#include "command/command.h"
#include "files/system_command.h"
#include "fuzz/fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool remote = input.ConsumeBool();
  const std::string line = input.ConsumeRandomLengthString(255);
  const std::string keys = input.ConsumeRemainingBytesAsString();

  fakes::Rig rig;
  fuzz::StartUp(rig);
  core::App& app = rig.app();
  app.hooks.runSystemCommand = [&app](std::string_view text) { files::RunSystemCommand(app, text); };
  rig.WriteFile("SAMPLE.TXT", "one\r\ntwo\r\n");

  // The online loop hands over the line as the prompt read it: count, text, NUL.
  app.inputLine.text.fill('\0');
  const std::size_t count = std::min(line.size(), app.inputLine.text.size() - 1);
  std::copy_n(line.begin(), count, app.inputLine.text.begin());
  app.inputLine.count = static_cast<std::uint8_t>(count);
  app.state.remoteMode = remote;
  rig.Keys(keys);
  if (remote) rig.peer().Send(keys);  // a caller answers the questions over the line
  // An action the line starts runs as the loop of modes runs it.
  fuzz::RunToAnEnd(rig, [&] {
    if (const std::optional<core::Mode> leaveFor = command::DispatchCommand(app)) {
      static_cast<void>(app::RunMode(app, *leaveFor));
    }
  });
  return 0;
}
