// bench/long_names.cpp: a drive directory of 5,000 files with long names,
// none of which fits 8.3. How long DIR takes to list it (every entry given
// an alias, its host name shown), a send list takes to find one file by its
// long name, and a received file takes to be named and created beside them.
// Rows of the bench table (name | ZARN | peer | ratio): milliseconds, the
// best of several runs, against a target of a quarter second each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/file_layer.h"
#include "files/system_command.h"
#include "tests/fakes/rig.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMilliseconds = 250;

template <typename Work>
double BestMilliseconds(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

void Row(const char* name, double milliseconds) {
  std::printf("%s | %.1f ms | - | %.2f\n", name, milliseconds, milliseconds / kTargetMilliseconds);
}

}  // namespace

int main() {
  const bool quick = std::getenv("BENCH_QUICK") != nullptr && std::string(std::getenv("BENCH_QUICK")) != "0";
  const int files = 5000;
  const int runs = quick ? 2 : 5;
  fakes::Rig rig;
  for (int i = 0; i < files; ++i) {
    std::ofstream(rig.DriveDir() / ("quarterly-report-" + std::to_string(100000 + i) + ".final.tar.gz")) << "x";
  }
  core::App& app = rig.app();

  Row("long names: DIR of 5000", BestMilliseconds(runs, [&] {
        rig.ClearScreen();
        files::RunSystemCommand(app, "DIR");
      }));

  Row("long names: find one of 5000 by name", BestMilliseconds(runs, [&] {
        files::FileRecord record;
        (void)files::FileParseName("\"QUARTERLY-REPORT-104321.final.tar.gz\"", 0, record);
        std::array<files::FileListEntry, 2> list{};
        (void)files::FileSearch(app, record, list);
      }));

  int made = 0;
  Row("long names: create one beside 5000", BestMilliseconds(runs, [&] {
        files::FileRecord record;
        record.longName = "received file " + std::to_string(made++) + ".dat";
        std::array<std::uint8_t, 128> buffer{};
        (void)files::FileResolveLongName(app, record);
        if (files::FileTryCreate(app, record, buffer, files::FileMode::Binary)) files::FileCloseWrite(app, record);
      }));
  return 0;
}
