// terminal/online.h: online (terminal) mode. GoOnline resumes a call, dials
// one or waits for one; OnlineLoop carries keys to the line and received
// bytes to the screen, the capture and, in the answer role, back to the
// caller, with the trigger keys, macros and the command prompts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/modes.h"
#include "protocol/zmodem_autostart.h"

namespace terminal {

// A caller's drive (the install record's callersDrive) with its root as the
// current directory, while the scope lasts; the user's drive, and the
// directory the callers' drive had, come back at its end.
class CallersDriveScope {
 public:
  CallersDriveScope(core::App& app, char letter);
  ~CallersDriveScope();
  CallersDriveScope(const CallersDriveScope&) = delete;
  CallersDriveScope& operator=(const CallersDriveScope&) = delete;

 private:
  core::App& app_;
  std::uint8_t userDrive_;    // 0 = A:
  std::uint8_t callersDrive_;
  std::optional<std::string> callersDirectory_;  // before the call, without the leading backslash
};

struct OnlineState : core::App::Extension {
  std::uint8_t hexCount = 0;  // bytes on the current line of the debug hex display
  zmodem::AutoStartDetector autoStartDetector;
  // Received bytes from a ZPAD on, not shown while they may be a start
  // header (its transfer takes them); shown, from `heldShownTo` on, once
  // they are not, or have waited since `heldSince` long enough.
  std::vector<std::uint8_t> heldForHeader;
  std::size_t heldShownTo = 0;
  bool heldReleased = false;
  std::uint64_t heldSince = 0;
  // The line's own carrier as the loop last saw it, kept while the loop is
  // left for a transfer it goes on after: a far end that goes meanwhile
  // still ends the call when the loop resumes.
  std::optional<bool> lineCarrierOnResume;
  // Held from a caller's arrival for as long as the loop of modes stays in
  // the modes of the call (PartOfCall): a hang-up, the escape trigger, a
  // command that goes to a menu, or the program's end gives the drive back.
  std::optional<CallersDriveScope> callersDrive;
};

inline OnlineState& Online(core::App& app) { return app.Get<OnlineState>(); }

// Main-menu key G. Answers the next mode: Online, AwaitCall, or the text
// upload's (TWX mode); a failed dial throws SwitchMode{MainMenu}.
[[nodiscard]] core::Mode GoOnline(core::App& app);

// The terminal loop; leaves by the escape trigger (MainMenu), carrier loss
// (AwaitCall in the answer role, else MainMenu), for the transfer a ZMODEM
// start header asks for (ZmodemAutoReceive, ZmodemAutoSend), or for the
// action a command started at the prompt (CommandAction); the loop of modes
// runs the transfer or the action, which goes back to Online.
[[nodiscard]] core::Mode OnlineLoop(core::App& app);

// Answer mode: waits for a caller and greets it; ESC goes to the main menu.
// From the caller's arrival its drive is current (see OnlineState).
[[nodiscard]] core::Mode AwaitCall(core::App& app);

// The modes a call goes on in: online, its transfers and command actions, and
// the wait for the next caller. The loop of modes ends the callers' drive
// when the program goes to any other.
[[nodiscard]] bool PartOfCall(core::Mode mode);
inline void LeaveCallersDrive(core::App& app) { Online(app).callersDrive.reset(); }

}  // namespace terminal
