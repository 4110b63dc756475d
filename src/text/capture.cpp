// The capture buffer: CaptureChar, the held text written as it fills (and
// the sender held while a slow sink catches up), and writing the buffer to
// the capture file.
#include "text/capture.h"

#include <algorithm>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"

namespace text {
namespace {

constexpr std::string_view kOverflow = "\r\n\a{*** Capture Buffer Overflow ***}\r\n";
constexpr std::string_view kNotCapturing = "\r\n{Not in Capture Mode, request ignored}\r\n";
constexpr std::string_view kClosingFile = "Capture complete. Now closing file ";
// Held text is written in runs of this size: a few host writes per run,
// and the status screen and T still show what came in last.
constexpr std::uint16_t kWriteMark = 2048;
constexpr std::uint16_t kLowRoom = 4096;
// A write that takes this long has a sink that cannot keep up with the line.
constexpr platform::LoopCount kSlowWrite = platform::Milliseconds(40);
constexpr std::uint8_t kClosePauseTenths = 20;
constexpr std::uint8_t kNormalIndicator = ':';
constexpr std::uint8_t kLowRoomIndicator = '*';

bool Filtered(const core::App& app, std::uint8_t c) { return core::FindCharInList(c, app.params.downloadFilter); }

// Stores one byte; false when the buffer has just become full (or had no
// room at all: it is never written beyond its size).
bool Store(CaptureBuffer& capture, std::uint8_t c) {
  if (capture.count < capture.size) capture.storage[capture.count++] = c;
  return capture.count < capture.size;
}

void Overflow(core::App& app) {
  core::PrintText(app, kOverflow);
  Capture(app).captureOn = false;
}

// A full disk ends the capture job: the layer has closed the file, so the
// capture is closed too and a new file can be opened at once.
void CaptureFileLost(CaptureBuffer& capture) {
  capture.fileOpen = false;
  capture.captureOn = false;
}

void WriteHeld(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  // A write the layer refuses (RDR:) loses the byte.
  try {
    (void)files::FileWriteBytes(app, capture.file, capture.storage.first(capture.count));
  } catch (const files::JobAborted&) {
    CaptureFileLost(capture);
    throw;
  }
}

void CloseCaptureFile(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  try {
    files::FileCloseWrite(app, capture.file);
  } catch (const files::JobAborted&) {
    CaptureFileLost(capture);
    throw;
  }
}

void LetTheSenderGo(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  if (!capture.senderHeld) return;
  serial::SendByteAtOnce(app, app.params.flowStartChar);
  serial::HoldXon(app, false);
  capture.senderHeld = false;
}

// A sink that blocks (a printer on a pipe, a slow disk) shows itself by how
// long a write took: with flow control on, a slow write holds the sender
// until the writes keep up again. A fast sink never sees the stop
// character, so a sender that ignores it loses nothing, and a cooked pty
// never drops a line end (its CR LF expansion loses the pair when a stop
// lands in the middle of it).
bool HoldIfSlow(core::App& app, std::uint64_t tookLoops) {
  CaptureBuffer& capture = Capture(app);
  if (tookLoops < kSlowWrite.iterations) return false;
  if (!capture.senderHeld && app.params.flowControl != 0) {
    serial::SendByteAtOnce(app, app.params.flowStopChar);
    // The ring drains as the program catches up; its XON would restart
    // the sender before the writes have.
    serial::HoldXon(app, true);
    capture.senderHeld = true;
  }
  return true;
}

// The held text goes to the file as soon as the buffer reaches the mark,
// with the line running: the buffer never fills while a file is open.
void WriteAsItFills(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  const std::uint64_t began = app.clock().Now();
  try {
    WriteHeld(app);
  } catch (const files::JobAborted&) {
    LetTheSenderGo(app);
    throw;
  }
  capture.count = 0;
  if (!HoldIfSlow(app, app.clock().Now() - began)) LetTheSenderGo(app);
}

// The printer's sink writes a line at a time, so most characters cost
// nothing: only a slow one says something, and it holds the sender.
void EchoToPrinter(core::App& app, std::uint8_t c) {
  if (app.params.flowControl == 0) {
    files::PrinterOut(app, c);
    return;
  }
  const std::uint64_t began = app.clock().Now();
  files::PrinterOut(app, c);
  (void)HoldIfSlow(app, app.clock().Now() - began);
}

// Where the buffer is written: its mark, or all of a smaller buffer.
std::uint16_t WriteMark(const CaptureBuffer& capture) { return std::min(kWriteMark, capture.size); }

}  // namespace

void ShowAndCapture(core::App& app, std::uint8_t c) {
  core::PutChar(app, c);
  CaptureChar(app, c);
}

void internal::CaptureShownChar(core::App& app, std::uint8_t c) {
  const settings::ParameterBlock& p = app.params;
  CaptureBuffer& capture = Capture(app);
  if (c == 0 || Filtered(app, c)) return;
  if (p.printerEcho != 0) EchoToPrinter(app, c);
  if (!capture.captureOn) return;
  const bool room = Store(capture, c);
  if (capture.fileOpen && capture.size != 0 && capture.count >= WriteMark(capture)) {
    WriteAsItFills(app);
  } else if (!room) {
    // Only a buffer with nowhere to go fills up; its text waits for W or A.
    Overflow(app);
  }
  capture.indicatorChar = capture.size - capture.count < kLowRoom ? kLowRoomIndicator : kNormalIndicator;
  if (c == core::kLineFeed && p.captureIndicator != 0) core::PutChar(app, capture.indicatorChar);
}

void internal::CatchUpWithTheSender(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  if (capture.fileOpen && capture.captureOn && capture.count != 0) {
    WriteAsItFills(app);  // lets the sender go if the write keeps up
    return;
  }
  LetTheSenderGo(app);  // everything held has been written
}

void WriteCaptureBuffer(core::App& app, CaptureWrite how) {
  CaptureBuffer& capture = Capture(app);
  if (!capture.fileOpen) {
    core::PrintTextPause(app, kNotCapturing);
    return;
  }
  WriteHeld(app);
  LetTheSenderGo(app);  // all it sent is written now
  if (how == CaptureWrite::Append) {
    capture.count = 0;
    return;
  }
  CloseCaptureFile(app);
  core::NewLine(app);
  core::PrintText(app, kClosingFile);
  files::FilePrintName(app, capture.file);
  core::NewLine(app);
  serial::DelayTenths(app, kClosePauseTenths);
  capture.fileOpen = false;
  capture.captureOn = false;
  capture.count = 0;
}

void CloseCaptureAtEnd(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  if (!capture.fileOpen) return;
  try {
    WriteHeld(app);
    LetTheSenderGo(app);  // a call that outlives the program is not left held
    CloseCaptureFile(app);
  } catch (const files::JobAborted&) {
    // A full disk as the program ends: what could be written is written.
  } catch (const core::SwitchMode&) {
  }
  capture.fileOpen = false;
  capture.captureOn = false;
  capture.count = 0;
}

}  // namespace text
