// Fuzzes the system command line: any line through RunSystemCommand (the
// three-part split, both name parses, every command), with any keys queued,
// on drive A: holding a few files, a directory and a symlink that points out
// of the drive. Whatever the line says, nothing outside the drive may change.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "files/system_command.h"
#include "fuzz/fuzz_rig.h"

namespace {

constexpr std::size_t kLineMaximum = 80;
constexpr std::string_view kOutsideName = "OUTSIDE.TXT";
constexpr std::string_view kOutsideText = "not for the caller\r\n";

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Entries(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string line = input.ConsumeRandomLengthString(kLineMaximum);
  const std::string keys = input.ConsumeRemainingBytesAsString();

  fakes::Rig rig;
  fuzz::StartUp(rig);
  core::App& app = rig.app();
  const std::filesystem::path drive = rig.DriveDir(0);
  const std::filesystem::path outside = drive.parent_path();
  {
    std::ofstream(outside / kOutsideName, std::ios::binary) << kOutsideText;
  }
  rig.WriteFile("ONE.TXT", "one\ntwo\r\nthree");
  rig.WriteFile("TWO.BIN", std::string(300, '\x1a'));
  std::filesystem::create_directory(drive / "SUB");
  rig.WriteFile("SUB/THREE.TXT", "3\r\n");
  std::error_code ignored;
  std::filesystem::create_directory_symlink(outside, drive / "UP", ignored);
  const std::set<std::string> outsideBefore = Entries(outside);

  rig.Keys(keys);
  fuzz::RunToAnEnd(rig, [&] { files::RunSystemCommand(app, line); });

  if (Entries(outside) != outsideBefore) __builtin_trap();
  if (ReadHostFile(outside / kOutsideName) != kOutsideText) __builtin_trap();
  return 0;
}
