// The text upload: one file sent character by character as typed text,
// paced by the upload settings.
#include "text/upload.h"

#include <optional>
#include <string>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "formats/formats.h"
#include "serial/serial.h"
#include "text/capture.h"

namespace text {
namespace {

constexpr std::string_view kCompareErrors = "nnnnn Compare Errors\r\n";
constexpr std::string_view kTransmissionComplete = "Transmission Complete\r\n";
constexpr std::uint16_t kStartTimeoutMs = 5000;
constexpr std::uint16_t kXonWaitMs = 15000;
constexpr std::uint16_t kLineTimeoutMs = 500;
constexpr std::uint16_t kTurnaroundWaitMs = 20000;
constexpr unsigned kEndOfLineDelayUnitMs = 100;
constexpr std::uint8_t kTabStop = 8;
constexpr std::uint8_t kLineMaximum = 80;
constexpr std::uint8_t kSevenBits = 0x7F;

enum class Outcome : bool { Aborted, GoOn };
enum class ShowSent : bool { No, Yes };

struct Upload {
  core::App& app;
  std::uint16_t compareErrors = 0;
  std::uint8_t column = 0;
  bool lineStarted = false;
  // An LF that does not follow a CR ends a line as if the file had CR LF
  // there: host text files end their lines with LF alone.
  bool pendingLineFeed = false;
  std::uint8_t previousByte = 0;
};

// A setting of 0 is no pause at all, not even a look at the host.
void Pause(core::App& app, unsigned ms) {
  if (ms != 0) serial::DelayMs(app, ms);
}

// A byte the remote sends between characters is taken here, one per
// character; an XOFF pauses the upload until XON or 15 s.
void PauseOnXoff(core::App& app) {
  if (!serial::SerialAvailable(app)) return;
  if ((serial::SerialGet(app) & kSevenBits) != serial::kXoff) return;
  serial::SetReceiveTimeout(app, kXonWaitMs);
  for (;;) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (!r.ok || r.value == serial::kXon) break;
  }
  serial::SetReceiveTimeout(app, kLineTimeoutMs);
}

// Sends one byte. With the echo check on a full-duplex line its echo is
// awaited, compared and shown; otherwise the byte itself is shown (unless
// `show` says no). Every byte sent is checked, blanks made for an empty
// line or a tab too, so that a correctly echoed file counts no error.
Outcome SendChecked(Upload& u, std::uint8_t byte, ShowSent show) {
  core::App& app = u.app;
  serial::SendByte(app, byte);
  if (app.params.duplex != 0 && app.params.waitForEcho != 0) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (!r.ok) {
      if (r.Escaped()) return Outcome::Aborted;
      ++u.compareErrors;  // time-out or carrier lost
      return Outcome::GoOn;
    }
    // Compared in 7 bits; shown and captured as the line carries it.
    if ((r.value & kSevenBits) != (byte & kSevenBits)) ++u.compareErrors;
    ShowAndCapture(app, serial::LineText(app, r.value));
    return Outcome::GoOn;
  }
  if (show == ShowSent::Yes) ShowAndCapture(app, byte);
  return Outcome::GoOn;
}

// The next byte to send: from the file, or the LF held back behind a CR
// put in for a bare LF. nullopt at the end of the file.
std::optional<std::uint8_t> NextByte(Upload& u) {
  if (u.pendingLineFeed) {
    u.pendingLineFeed = false;
    return core::kLineFeed;
  }
  const std::optional<std::uint8_t> read = files::FileReadByte(u.app, u.app.workFile);
  if (!read) return std::nullopt;
  std::uint8_t b = *read;
  if (u.app.params.dataBitsCode == 0) b &= kSevenBits;
  const std::uint8_t previous = u.previousByte;
  u.previousByte = b;
  if (b == core::kLineFeed && previous != core::kCarriageReturn) {
    u.pendingLineFeed = true;
    return core::kCarriageReturn;
  }
  return b;
}

// After each CR: the remote's LF, the turnaround character, the garbage
// characters and the end-of-line delay.
Outcome EndOfLine(Upload& u) {
  core::App& app = u.app;
  const settings::ParameterBlock& p = app.params;
  u.column = 0;
  u.lineStarted = false;
  if (p.endOfLineHandshake != 0) {
    for (;;) {
      const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
      if (r.ok) {
        if ((r.value & kSevenBits) == core::kLineFeed) break;
        continue;  // anything else is thrown away
      }
      if (r.Escaped()) return Outcome::Aborted;
      // Time-outs do not end this wait; a lost call does, or it would never end.
      if (serial::CallLost(app)) return Outcome::Aborted;
    }
    ShowAndCapture(app, core::kLineFeed);
  }
  if (p.turnaroundChar != 0) {
    serial::SetReceiveTimeout(app, kTurnaroundWaitMs);
    for (;;) {
      const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
      if (!r.ok) break;  // time-out, ESC or carrier: only this wait ends
      ShowAndCapture(app, r.value);
      if (r.value == p.turnaroundChar) break;
    }
  }
  serial::SetReceiveTimeout(app, kLineTimeoutMs);
  for (unsigned attempt = 0; attempt < p.garbageCount; ++attempt) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (r.ok) ShowAndCapture(app, r.value);
  }
  Pause(app, p.endOfLineDelay * kEndOfLineDelayUnitMs);
  return Outcome::GoOn;
}

// Sends the open file to its end or until ESC.
void SendFile(Upload& u) {
  core::App& app = u.app;
  const settings::ParameterBlock& p = app.params;
  for (;;) {
    if (serial::EscapeTyped(app)) return;
    PauseOnXoff(app);
    const std::optional<std::uint8_t> next = NextByte(u);
    if (!next) return;
    std::uint8_t b = *next;
    if (p.expandTabsUpload != 0 && b == core::kTab) {
      do {
        if (SendChecked(u, ' ', ShowSent::Yes) == Outcome::Aborted) return;
        Pause(app, p.interCharDelayMs);
        ++u.column;
      } while (u.column % kTabStop != 0);
      continue;
    }
    if (p.stripControl != 0) {
      b &= kSevenBits;
      if (b < 0x20 && b != core::kCarriageReturn && b != core::kLineFeed) continue;
    }
    if (b == 0 || core::FindCharInList(b, p.uploadFilter)) continue;
    if (p.endOfLineHandshake != 0 && b == core::kLineFeed) continue;  // the remote's LF is awaited instead
    if (b == core::kCarriageReturn && !u.lineStarted) {
      // An empty line goes out as a blank and CR.
      if (SendChecked(u, ' ', ShowSent::No) == Outcome::Aborted) return;
    }
    Pause(app, p.interCharDelayMs);
    if (p.capsLock != 0) b = core::ToUpper(b);
    u.lineStarted = true;
    if (SendChecked(u, b, ShowSent::Yes) == Outcome::Aborted) return;
    if ((b & kSevenBits) >= 0x20) ++u.column;
    if (b != core::kCarriageReturn) continue;
    if (EndOfLine(u) == Outcome::Aborted) return;
  }
}

// Every way out of an upload leads to the online loop (with remote mode off,
// by UploadTextFile's scope).
core::Mode EnterOnline(core::App& app) {
  serial::SetReceiveTimeout(app, serial::kWaitForEver);
  return core::Mode::Online;
}

}  // namespace

core::Mode UploadTextFile(core::App& app) {
  Upload u{app};
  // The name is asked (and a bad one refused) in remote mode when the
  // caller's UPLOAD command started it; the upload itself is local.
  core::RemoteModeScope remote(app, false);
  serial::SetReceiveTimeout(app, kStartTimeoutMs);
  if (app.workFile.drive() == kNoFileName) {
    core::PrintText(app, core::kEnterFilename);
    app.inputLine.maximum = kLineMaximum;
    // A caller's empty answer must not leave online mode here.
    if (core::ReadLine(app, app.inputLine) == 0) return app.state.remoteMode ? EnterOnline(app) : core::Mode::UploadMenu;
    if (!files::FileParseName(app.inputLine.View(), 0, app.workFile).ok) {
      core::PrintText(app, core::kFilenameErrorLine);
      return EnterOnline(app);
    }
  }
  if (files::FileOpenRead(app, app.workFile, app.workBuffer, files::FileMode::Text) != 0) {
    core::PrintText(app, core::kNoSuchFile);
    return EnterOnline(app);
  }
  remote.Set(false);

  SendFile(u);

  files::FileReleaseInput(app, app.workFile);
  if (app.params.waitForEcho != 0) {
    core::NewLine(app);
    std::string errors(kCompareErrors);
    formats::FillDecimal5(errors, 0, u.compareErrors);
    core::PrintText(app, errors);
  }
  core::NewLine(app);
  core::PutChar(app, core::kBell);
  core::PrintText(app, kTransmissionComplete);
  return EnterOnline(app);
}

}  // namespace text
