// tools/tio_writer.h: builds emulation module files (*.TIO): the object
// records the module loader reads, from a module assembled twice at two
// origins.
//
// The module is flat 8086 code for offset 0 of one segment. The loader adds
// the module area's start to every word listed as a fixup, so the words that
// differ between the two assemblies by exactly the distance of the origins
// are the fixups; any other difference is an error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/pc/cpu.h"
#include "terminal/object_records.h"

namespace tio {

// The module area the loader fills; a bigger image cannot load.
using platform::pc::kModuleAreaSize;

struct ModuleImage {
  std::vector<std::uint8_t> bytes;     // as assembled at origin 0
  std::vector<std::uint16_t> fixups;   // offsets of the words to relocate, ascending
};

struct Error {
  std::string message;
};

// Compares the assembly at origin 0 with the one at origin `distance`.
[[nodiscard]] std::variant<ModuleImage, Error> FindFixups(std::span<const std::uint8_t> atZero,
                                                         std::span<const std::uint8_t> moved,
                                                         std::uint16_t distance);

// One record: type, length (contents plus checksum), contents, checksum.
[[nodiscard]] std::vector<std::uint8_t> Record(std::uint8_t type, std::span<const std::uint8_t> contents);

// The whole file: THEADR with the name, LEDATA records (each followed by a
// FIXUPP when words in it are relocated), MODEND and the final 1Ah.
[[nodiscard]] std::vector<std::uint8_t> WriteModule(std::string_view name, const ModuleImage& image);

}  // namespace tio
