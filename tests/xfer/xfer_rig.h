// tests/xfer/xfer_rig.h: a rig with the port open,
// and small helpers for the transfer tests.
#pragma once

#include <string>
#include <string_view>

#include "tests/fakes/rig.h"
#include "tests/fakes/status_screen.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace xfer_test {

struct XferRig {
  explicit XferRig(fakes::RigOptions options = {}) : rig(options) {
    rig.OpenPort();
    // The menus head their screens with the status screen.
    fakes::UseStandInStatusScreen(rig.app());
    rig.peer().ClearSent();
    rig.ClearScreen();
  }
  core::App& app() { return rig.app(); }
  xfer::TransferState& state() { return xfer::Transfer(rig.app()); }
  void Name(std::string_view text) {
    core::InputLine& line = state().transferNameLine;
    std::copy(text.begin(), text.end(), line.text.begin());
    line.text[text.size()] = '\0';
    line.count = static_cast<std::uint8_t>(text.size());
  }
  void Send(bool batch = false) {
    state().batchMode = batch;
    rig.Run([&] { xfer::XmodemSend(app(), variant); });
  }
  void Receive(bool batch = false) {
    state().batchMode = batch;
    rig.Run([&] { xfer::XmodemReceive(app(), variant); });
  }
  const std::string& screen() { return rig.screen(); }
  fakes::Rig rig;
  xfer::XmodemVariant variant = xfer::XmodemVariant::Xmodem;  // of Send and Receive
};

// n bytes of a pattern that differs from block to block.
inline std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13 + i / 128) & 0xFF);
  return s;
}

inline std::string Padded(std::string data, std::size_t block = 128) {
  data.resize((data.size() + block - 1) / block * block, '\0');
  return data;
}

}  // namespace xfer_test
