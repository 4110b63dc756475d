// The capture buffer: CaptureChar, the flush with flow control, and writing
// the buffer to the capture file.
#include "text/capture.h"

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "serial/serial.h"

namespace text {
namespace {

constexpr std::string_view kOverflow = "\r\n\a{*** Capture Buffer Overflow ***}\r\n";
constexpr std::string_view kNotCapturing = "\r\n{Not in Capture Mode, request ignored}\r\n";
constexpr std::string_view kClosingFile = "Capture complete. Now closing file ";
constexpr std::uint16_t kFlushThreshold = 2048;
constexpr std::uint16_t kLowRoom = 4096;
constexpr std::uint16_t kDrainQuietMs = 1000;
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
    for (std::uint16_t i = 0; i < capture.count; ++i) {
      (void)files::FileWriteByte(app, capture.file, capture.storage[i]);
    }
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

// Holds the sender with the stop character, takes what it still has in
// flight until the line has been quiet for a second, writes the buffer to
// the file and lets the sender go on.
void FlushWithFlowControl(core::App& app) {
  CaptureBuffer& capture = Capture(app);
  const settings::ParameterBlock& p = app.params;
  serial::SendByteAtOnce(app, p.flowStopChar);
  serial::HoldXon(app, true);
  serial::SetReceiveTimeout(app, kDrainQuietMs);
  bool full = false;
  for (;;) {
    const serial::Received r = serial::ReceiveTimed(app, app.state.receiveTimeout);
    if (!r.ok) break;  // quiet, ESC or carrier lost
    const std::uint8_t b = r.value;
    if (Filtered(app, b)) continue;
    core::PutChar(app, b);
    if (!Store(capture, b)) {
      // Filling up here stops capture as an ordinary overflow does, loudly,
      // and keeps the held text for W or A.
      Overflow(app);
      full = true;
      break;
    }
    if (b == core::kLineFeed && p.captureIndicator != 0) core::PutChar(app, capture.indicatorChar);
    if (p.printerEcho != 0) files::PrinterOut(app, b);
  }
  // The sender is let go however the write ends.
  const auto release = [&] {
    serial::SetReceiveTimeout(app, serial::kWaitForEver);
    serial::SendByteAtOnce(app, p.flowStartChar);
    serial::HoldXon(app, false);
  };
  try {
    if (!full) {
      WriteHeld(app);
      capture.count = 0;
    }
  } catch (const files::JobAborted&) {
    release();
    throw;
  }
  release();
}

}  // namespace

void ShowAndCapture(core::App& app, std::uint8_t c) {
  core::PutChar(app, c);
  CaptureChar(app, c);
}

void internal::CaptureShownChar(core::App& app, std::uint8_t c) {
  const settings::ParameterBlock& p = app.params;
  CaptureBuffer& capture = Capture(app);
  if (c == 0 || Filtered(app, c)) return;
  if (p.printerEcho != 0) files::PrinterOut(app, c);
  if (!capture.captureOn) return;
  const bool room = Store(capture, c);
  if (!room) Overflow(app);
  capture.indicatorChar = capture.size - capture.count < kLowRoom ? kLowRoomIndicator : kNormalIndicator;
  // After an overflow nothing more is stored, so there is nothing to flush:
  // the held text waits for W or A.
  if (room && p.flowControl != 0 && capture.count >= kFlushThreshold) FlushWithFlowControl(app);
  if (c == core::kLineFeed && p.captureIndicator != 0) core::PutChar(app, capture.indicatorChar);
}

void WriteCaptureBuffer(core::App& app, CaptureWrite how) {
  CaptureBuffer& capture = Capture(app);
  if (!capture.fileOpen) {
    core::PrintTextPause(app, kNotCapturing);
    return;
  }
  WriteHeld(app);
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
