// Fuzzes the line-numbered editor: its command line, number, range and
// search-text readers and every command, over a file read from the input.
// The input is the file's text (up to a backslash and one more byte), then
// the keys typed; the edit buffer is small, so that "full" is within reach.
// Afterwards the buffer must still hold its invariants, and, unless a WRITE
// command could have overwritten it, the file's first version must still be
// on the drive, as the file itself or as its BAK.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/internal/session.h"
#include "fuzz/fuzz_rig.h"

namespace {

constexpr std::size_t kEditStorageSize = 2048;
constexpr std::string_view kFileName = "FUZZ.TXT";
constexpr std::string_view kBackupName = "FUZZ.BAK";

bool MayHaveWritten(const std::string& keys) {
  return keys.find_first_of("wW") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string file = input.ConsumeRandomLengthString(4096);
  const std::string keys = input.ConsumeRemainingBytesAsString();

  fakes::Rig rig;
  fuzz::StartUp(rig);
  core::App& app = rig.app();
  std::vector<std::uint8_t> storage(kEditStorageSize);
  app.editStorage = storage;
  editor::AllocateEditBuffer(app);
  rig.WriteFile(kFileName, file);
  rig.Keys(keys);
  fuzz::RunToAnEnd(rig, [&] { editor::Edit(app, kFileName); });

  if (!app.Get<editor::internal::EditorState>().buffer.Valid()) __builtin_trap();
  if (!MayHaveWritten(keys) && rig.ReadFile(kFileName) != file && rig.ReadFile(kBackupName) != file) {
    __builtin_trap();  // the original is gone
  }
  return 0;
}
