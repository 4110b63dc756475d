// tests/terminal/emulation_module_files.h: module files built in the tests,
// record by record, and the modules of modules/ as the build made them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tio_writer.h"

namespace emulation_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Record(std::uint8_t type, const Bytes& contents) { return tio::Record(type, contents); }

inline Bytes Ledata(std::uint16_t offset, const Bytes& data) {
  Bytes contents = {0x01, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)};
  contents.insert(contents.end(), data.begin(), data.end());
  return Record(tio::kLedata, contents);
}

// Fixup entries whose second byte is each of `locations`; the other three
// bytes are junk, since the loader reads only the second.
inline Bytes Fixupp(std::initializer_list<std::uint8_t> locations) {
  Bytes contents;
  for (const std::uint8_t at : locations) contents.insert(contents.end(), {0xFF, at, 0xEE, 0xDD});
  return Record(tio::kFixupp, contents);
}

inline Bytes Theadr() { return Record(tio::kTheadr, {4, 'T', 'E', 'S', 'T'}); }
inline Bytes Modend() { return Record(tio::kModend, {0x00}); }

// A plain module: the BIOS keyboard, and the BIOS teletype for output.
inline const Bytes kTeletypeModule = {
    0xC3, 0x90, 0x90,                                            // +0 initialise: RET
    0xE9, 0x0A, 0x00,                                            // +3 key status at 10h
    0xE9, 0x17, 0x00,                                            // +6 read key at 20h
    0xE9, 0x24, 0x00,                                            // +9 output at 30h
    0, 0, 0, 0,
    0xB4, 0x01, 0xCD, 0x16, 0xB0, 0x00, 0x74, 0x02, 0xB0, 0x01, 0xC3, 0, 0, 0, 0, 0,  // int 16h 01h: AL = 1 if a key
    0xB4, 0x00, 0xCD, 0x16, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // int 16h 00h
    0xB4, 0x0E, 0xCD, 0x10, 0xC3};                                                   // int 10h 0Eh

// Records one after the other; `end` adds the final 1Ah.
inline std::string File(std::initializer_list<Bytes> records, bool end = true) {
  std::string file;
  for (const Bytes& r : records) file.append(r.begin(), r.end());
  if (end) file.push_back(static_cast<char>(tio::kModuleEnd));
  return file;
}

// The plain module with `code` as its output entry.
inline std::string OutputModule(const Bytes& code) {
  Bytes image(kTeletypeModule.begin(), kTeletypeModule.begin() + 0x30);
  image.insert(image.end(), code.begin(), code.end());
  return File({Theadr(), Ledata(0, image), Modend()});
}

// A module file that the build assembled from modules/.
inline std::string BuiltModule(const std::string& name) {
  // Under ctest the build directory is in the environment; else the test
  // program's own place tells it.
  const char* build = std::getenv("ZARN_BUILD_DIR");
  const std::filesystem::path root =
      build ? std::filesystem::path(build) : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::filesystem::path path = root / "modules" / (name + ".TIO");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace emulation_test
