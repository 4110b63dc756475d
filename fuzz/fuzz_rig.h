// fuzz/fuzz_rig.h: one fuzz input on a fresh scripted platform (the test
// rig: virtual PC, virtual clock, fake terminal, scripted line, drives in
// temporary directories). A fresh rig per input keeps every finding
// reproducible from its input alone.
#pragma once

#include <functional>

#include "core/modes.h"
#include "tests/fakes/rig.h"

namespace fuzz {

// Runs `body`; the ways the program itself ends a run (the keys running
// out, a switch to another mode, the end of the program) are all fine.
inline void RunToAnEnd(fakes::Rig& rig, const std::function<void()>& body) {
  try {
    rig.Run(body);
  } catch (const core::SwitchMode&) {
  } catch (const core::EndProgram&) {
  }
}

}  // namespace fuzz
