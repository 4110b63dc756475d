// fuzz/fuzz_rig.h: one fuzz input on a fresh scripted platform (the test
// rig: virtual PC, virtual clock, fake terminal, scripted line, drives in
// temporary directories). A fresh rig per input keeps every finding
// reproducible from its input alone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/modes.h"
#include "files/file_layer.h"
#include "tests/fakes/rig.h"

namespace fuzz {

// The rig ends a run once the program has idled this long with no key
// left. The tests' hour would cost each input thousands of polls; a few
// seconds still outlast the pauses and short time-outs, and a target that
// must see a long time-out run out passes its own limit.
inline constexpr platform::LoopCount kIdleLimit = platform::Seconds(5);

inline void StartUp(fakes::Rig& rig, platform::LoopCount idleLimit = kIdleLimit) {
  rig.clock().SetIdleLimit(idleLimit);
  rig.OpenPort();
}

// With ZARN_FUZZ_VERBOSE set (when replaying a finding), what the program
// showed and sent goes to stderr.
inline void Report(fakes::Rig& rig) {
  if (std::getenv("ZARN_FUZZ_VERBOSE") == nullptr) return;
  std::fprintf(stderr, "--- screen ---\n%s\n--- sent on the line ---\n", rig.screen().c_str());
  for (const char c : rig.peer().sent()) std::fprintf(stderr, "%02X ", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n--- at %llu ms ---\n", static_cast<unsigned long long>(rig.clock().Now() / 200));
}

// Runs `body`; the ways the program itself ends a run (the keys running
// out, a switch to another mode, a job the file layer ended, which the loop
// of modes takes, the end of the program) are all fine.
inline void RunToAnEnd(fakes::Rig& rig, const std::function<void()>& body) {
  try {
    rig.Run(body);
  } catch (const core::SwitchMode&) {
  } catch (const files::JobAborted&) {
  } catch (const core::EndProgram&) {
  }
  Report(rig);
}

}  // namespace fuzz
