// make-tio: turns a module assembled twice (at origin 0 and at a second
// origin) into an emulation module file.
//
//   make-tio --name ADM3A --distance 0x1010 ADM3A.at0 ADM3A.at1 ADM3A.TIO
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/tio_writer.h"

namespace {

constexpr std::string_view kUsage = "usage: make-tio --name NAME --distance N AT-ZERO MOVED OUTPUT\n";

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "make-tio: cannot read " << path << "\n";
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  unsigned long distance = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--distance" && i + 1 < argc) {
      distance = std::strtoul(argv[++i], nullptr, 0);
    } else {
      files.push_back(arg);
    }
  }
  if (name.empty() || distance == 0 || distance > 0xFFFF || files.size() != 3) {
    std::cerr << kUsage;
    return 2;
  }
  const auto found = tio::FindFixups(ReadAll(files[0]), ReadAll(files[1]), static_cast<std::uint16_t>(distance));
  if (const auto* error = std::get_if<tio::Error>(&found)) {
    std::cerr << "make-tio: " << name << ": " << error->message << "\n";
    return 1;
  }
  const std::vector<std::uint8_t> module = tio::WriteModule(name, std::get<tio::ModuleImage>(found));
  std::ofstream out(files[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
  if (!out) {
    std::cerr << "make-tio: cannot write " << files[2] << "\n";
    return 1;
  }
  return 0;
}
