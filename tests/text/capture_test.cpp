#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "files/file_layer.h"
#include "serial/serial.h"
#include "tests/terminal/terminal_rig.h"
#include "text/capture.h"

namespace {

using platform::Milliseconds;
using platform::Seconds;
using terminal_test::Ms;
using terminal_test::SlowPrinter;
using terminal_test::StringSink;
using testing::HasSubstr;
using text::Capture;
using text::CaptureChar;

constexpr std::string_view kOverflowShown = "\r\n\a*** Capture Buffer Overflow ***\r\n";

// Numbered lines as a shell's `seq` prints them on a pty.
std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += std::to_string(i) + "\r\n";
  return text;
}

// Long texts compared without printing them: sizes and the first difference.
testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(a - actual.begin());
  const std::size_t from = at < 16 ? 0 : at - 16;
  return testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                     << "; they differ from byte " << at << ": \"" << actual.substr(from, 32)
                                     << "\" where \"" << expected.substr(from, 32) << "\" was expected";
}

// Capture into a buffer of `size` bytes, with a capture file CAP.TXT open.
struct Capturing : terminal_test::OpenRig {
  explicit Capturing(std::size_t size = 8192) : storage(size) {
    text::CaptureBuffer& c = Capture(app());
    c.storage = storage;
    c.size = static_cast<std::uint16_t>(size);
    c.count = 0;
    app().params.flowControl = 0;
    app().params.captureIndicator = 0;
    app().dos.SetPrinter(std::make_unique<StringSink>(printed));
    OpenFile("CAP.TXT");
  }
  void OpenFile(std::string_view name) {
    text::CaptureBuffer& c = Capture(app());
    EXPECT_TRUE(files::FileParseName(name, 0, c.file).ok);
    files::FileCreate(app(), c.file, c.fileBuffer, files::FileMode::Text);
    c.fileOpen = c.captureOn = true;
  }
  void Feed(std::string_view bytes) {
    for (const char ch : bytes) CaptureChar(app(), static_cast<std::uint8_t>(ch));
  }
  std::string Held() {
    const text::CaptureBuffer& c = Capture(app());
    return std::string(storage.begin(), storage.begin() + c.count);
  }
  // The capture file as W leaves it, with what was still held: without the
  // 1Ah fill of its last record.
  std::string FileText() {
    text::WriteCaptureBuffer(app(), text::CaptureWrite::Append);
    files::FileCloseWrite(app(), Capture(app()).file);
    std::string bytes = rig.ReadFile("CAP.TXT");
    while (!bytes.empty() && bytes.back() == '\x1a') bytes.pop_back();
    return bytes;
  }
  // The online loop's receiving half: each byte received is shown and
  // captured, and the capture hears when the line has run dry.
  void Receive(std::size_t bytes) {
    const std::uint64_t giveUp = rig.clock().Now() + Seconds(600).iterations;
    for (std::size_t got = 0; got < bytes;) {
      ASSERT_LT(rig.clock().Now(), giveUp) << got << " of " << bytes << " bytes";
      if (serial::SerialAvailable(app())) {
        text::ShowAndCapture(app(), serial::SerialGet(app()));
        ++got;
        continue;
      }
      text::CaptureLineQuiet(app());
      rig.clock().WaitForInput(Milliseconds(20));
    }
  }
  SlowPrinter* UseSlowPrinter(std::size_t slowLines, platform::LoopCount perLine) {
    auto sink = std::make_unique<SlowPrinter>(rig.clock(), printed, slowLines, perLine);
    SlowPrinter* slow = sink.get();
    app().dos.SetPrinter(std::move(sink));
    return slow;
  }
  std::vector<std::uint8_t> storage;
  std::string printed;
};

// A sender that stops at the stop character and goes on at the start
// character, with a few bytes still in flight after the stop as a real
// line has: it sends 256 bytes each millisecond while it may.
class ObedientPeer {
 public:
  ObedientPeer(Capturing& c, std::string text) : c_(c), text_(std::move(text)) {
    const std::uint8_t stop = c.app().params.flowStopChar;
    const std::uint8_t start = c.app().params.flowStartChar;
    c.rig.peer().OnByte([this, stop, start](std::uint8_t b) {
      if (b == stop && !held_) {
        held_ = true;
        heldSince_ = c_.rig.clock().Now();
      } else if (b == start && held_) {
        held_ = false;
        heldFor += c_.rig.clock().Now() - heldSince_;
        Schedule();
      }
    });
    Schedule();
  }
  std::uint64_t heldFor = 0;

 private:
  static constexpr std::size_t kChunk = 256;
  void Schedule() {
    if (scheduled_ || sent_ >= text_.size()) return;
    scheduled_ = true;
    c_.rig.clock().After(Milliseconds(1), [this] {
      scheduled_ = false;
      if (held_) return;
      const std::size_t n = std::min(kChunk, text_.size() - sent_);
      c_.rig.peer().Send(std::string_view(text_).substr(sent_, n));
      sent_ += n;
      Schedule();
    });
  }
  Capturing& c_;
  std::string text_;
  std::size_t sent_ = 0;
  bool held_ = false;
  bool scheduled_ = false;
  std::uint64_t heldSince_ = 0;
};

TEST(CaptureChar, StoresWhatPassesTheFilterAndNeverANul) {
  Capturing c;
  c.app().params.downloadFilter[3] = 'q';
  c.Feed(std::string("a\0b\x1a" "cqd", 7));
  EXPECT_EQ(c.Held(), "abcd");
  EXPECT_EQ(c.rig.screen(), "");
}

TEST(CaptureChar, PrinterEchoWorksWithCaptureOffButSkipsFilteredCharacters) {
  Capturing c;
  c.app().params.printerEcho = 1;
  Capture(c.app()).captureOn = false;
  c.Feed("ab\x1a" "c");
  c.rig.machine().FlushOutput();
  EXPECT_EQ(c.printed, "abc");
  EXPECT_EQ(c.Held(), "");
}

// Only a buffer with no file to go to fills up, flow control or not.
TEST(CaptureChar, WithoutAFileTheBufferFillsThenOverflowsOnce) {
  for (const std::uint8_t flowControl : {0, 1}) {
    SCOPED_TRACE(flowControl);
    Capturing c(5);
    c.app().params.flowControl = flowControl;
    files::FileCloseWrite(c.app(), Capture(c.app()).file);
    Capture(c.app()).fileOpen = false;
    c.Feed("abcdefg");
    EXPECT_EQ(c.Held(), "abcde") << "the byte that fills the buffer is kept";
    EXPECT_FALSE(Capture(c.app()).captureOn);
    EXPECT_EQ(c.rig.screen(), kOverflowShown);
    EXPECT_EQ(c.Sent(), "");
  }
}

TEST(CaptureChar, ABufferWithNoRoomAtAllIsNeverWritten) {
  Capturing c(0);
  c.Feed("a");
  EXPECT_EQ(Capture(c.app()).count, 0);
  EXPECT_EQ(c.rig.screen(), kOverflowShown);
}

TEST(CaptureChar, TheIndicatorFollowsEachStoredLfAndTurnsToAStarWhenRoomRunsShort) {
  Capturing c(4100);
  c.app().params.captureIndicator = 1;
  c.Feed("a\nb\nc\x1a\n");  // room left after each LF: 4098, 4096, 4093
  Capture(c.app()).captureOn = false;
  c.Feed("\n");  // not stored, so no indicator
  EXPECT_EQ(c.rig.screen(), "::*");
}

// With a file open the held text goes to it each 2048 bytes, with the line
// running: no stop character, no wait, no key taken, whatever the settings.
TEST(CaptureChar, WithAFileTheHeldTextIsWrittenEach2048BytesAndTheLineRunsOn) {
  for (const std::uint8_t flowControl : {0, 1}) {
    SCOPED_TRACE(flowControl);
    Capturing c(4096);
    c.app().params.flowControl = flowControl;
    // The command trigger, for the online loop.
    c.rig.Keys("\x0b");
    // About 9 KB: more than the buffer.
    const std::string text = Lines(1, 2000);
    c.Feed(text.substr(0, 2047));
    EXPECT_EQ(Capture(c.app()).count, 2047);
    c.Feed(text.substr(2047));
    EXPECT_EQ(Capture(c.app()).count, text.size() % 2048) << "what came after the last mark is held";
    EXPECT_TRUE(SameText(c.Held(), text.substr(text.size() - text.size() % 2048)));
    EXPECT_TRUE(Capture(c.app()).captureOn);
    EXPECT_EQ(c.rig.clock().Now(), 0U) << "nothing waited";
    EXPECT_EQ(c.Sent(), "");
    EXPECT_EQ(c.rig.screen(), "") << "no overflow";
    EXPECT_NE(c.app().module->KeyStatus(), 0) << "the key is still there";
    EXPECT_TRUE(SameText(c.FileText(), text));
  }
}

// A buffer smaller than the mark (DOS gave less) is written when it is full.
TEST(CaptureChar, ASmallBufferIsWrittenWhenFull) {
  Capturing c(5);
  c.Feed("abcdefg");
  EXPECT_EQ(c.Held(), "fg");
  EXPECT_TRUE(Capture(c.app()).captureOn);
  EXPECT_EQ(c.FileText(), "abcdefg");
}

// A peer that ignores XOFF floods the line while the online loop shows and
// captures: screen and file get every byte, line ends included.
TEST(CaptureChar, AFloodFromAPeerThatIgnoresXoffReachesScreenAndFileWhole) {
  Capturing c(65520);  // the size start-up asks for
  c.app().params.flowControl = 1;
  const std::string text = Lines(1, 30000);  // 169 KB
  c.rig.peer().Send(text);
  c.Receive(text.size());
  EXPECT_TRUE(SameText(c.rig.screen(), text));
  EXPECT_EQ(c.Sent(), "") << "no stop character, and the ring never had to send one";
  EXPECT_LT(Capture(c.app()).count, 2048);
  EXPECT_TRUE(SameText(c.FileText(), text));
}

// A peer that obeys the stop and start characters, with a disk file that
// keeps up: it is never held.
TEST(CaptureChar, APeerThatObeysXoffIsNeverHeldForADiskThatKeepsUp) {
  Capturing c;
  c.app().params.flowControl = 1;
  const std::string text = Lines(1, 20000);
  ObedientPeer peer(c, text);
  c.Receive(text.size());
  EXPECT_EQ(c.Sent(), "");
  EXPECT_TRUE(SameText(c.rig.screen(), text));
  EXPECT_TRUE(SameText(c.FileText(), text));
}

// A printer that is behind blocks each line it is given: the sender is held
// with the stop character while the writes are slow and let go with the start
// character once a write keeps up, or the line has gone quiet with all of
// the held text written. Nothing is lost on the way.
TEST(CaptureChar, ASlowDeviceHoldsTheSenderUntilItCatchesUp) {
  Capturing c;
  c.app().params.flowControl = 1;
  SlowPrinter* slow = c.UseSlowPrinter(/*slowLines=*/40, Milliseconds(100));
  files::FileCloseWrite(c.app(), Capture(c.app()).file);
  c.OpenFile("LST:");
  const std::string text = Lines(1, 6000);
  ObedientPeer peer(c, text);
  c.Receive(text.size());
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Close);
  // The ring's own XOFF and XON (the same characters) come in between.
  const std::string sent = c.Sent();
  ASSERT_GE(sent.size(), 2U);
  EXPECT_EQ(sent.front(), '\x13');
  EXPECT_EQ(sent.back(), '\x11') << "the sender is let go in the end";
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\x13'), std::count(sent.begin(), sent.end(), '\x11'));
  EXPECT_EQ(sent.find_first_not_of("\x11\x13"), std::string::npos);
  EXPECT_GT(peer.heldFor, Milliseconds(100).iterations) << "the peer really was held";
  EXPECT_FALSE(Capture(c.app()).senderHeld);
  EXPECT_EQ(slow->slowLinesLeft, 0U);
  EXPECT_TRUE(SameText(c.printed, text));
  EXPECT_TRUE(SameText(c.rig.screen().substr(0, text.size()), text));
}

// The same printer, fed by printer echo rather than by the capture file.
TEST(CaptureChar, ASlowPrinterEchoHoldsTheSenderToo) {
  Capturing c;
  c.app().params.flowControl = 1;
  c.app().params.printerEcho = 1;
  (void)c.UseSlowPrinter(/*slowLines=*/5, Milliseconds(100));
  const std::string text = Lines(1, 3000);
  ObedientPeer peer(c, text);
  c.Receive(text.size());
  text::CaptureLineQuiet(c.app());
  const std::string sent = c.Sent();
  ASSERT_GE(sent.size(), 2U);
  EXPECT_EQ(sent.front(), '\x13');
  EXPECT_EQ(sent.back(), '\x11');
  EXPECT_TRUE(SameText(c.printed, text));
  EXPECT_TRUE(SameText(c.FileText(), text));
}

// With flow control off a slow device is waited for, and nothing is sent.
TEST(CaptureChar, WithoutFlowControlASlowDeviceIsOnlyWaitedFor) {
  Capturing c;
  (void)c.UseSlowPrinter(/*slowLines=*/5, Milliseconds(100));
  files::FileCloseWrite(c.app(), Capture(c.app()).file);
  c.OpenFile("LST:");
  const std::string text = Lines(1, 1000);
  c.Feed(text);
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Close);
  EXPECT_EQ(c.Sent(), "");
  EXPECT_TRUE(SameText(c.printed, text));
}

// While the capture holds the sender the ring's own XON must not restart it
// as the program catches up.
TEST(CaptureChar, TheRingDoesNotRestartASenderTheCaptureHolds) {
  Capturing c;
  c.app().params.flowControl = 1;
  (void)c.UseSlowPrinter(/*slowLines=*/1, Milliseconds(100));
  files::FileCloseWrite(c.app(), Capture(c.app()).file);
  c.OpenFile("LST:");
  // A fast sender and a program busy with the slow write: the ring fills
  // past its XOFF mark, and the capture's stop character follows.
  c.rig.peer().Send(std::string(1000, 'r'), Milliseconds(10));
  c.Feed(std::string(2047, 'x') + "\n");
  EXPECT_EQ(c.Sent(), "\x13\x13") << "the ring's XOFF, then the capture's stop character";
  c.Receive(1000);
  EXPECT_EQ(c.Sent(), "\x13\x13") << "taking the ring below its XON mark sends nothing";
  text::CaptureLineQuiet(c.app());
  EXPECT_EQ(c.Sent(), "\x13\x13\x11\x11") << "the capture's start, then the ring's XON";
}

TEST(WriteCaptureBuffer, AppendWritesAndEmptiesTheBufferCloseAlsoClosesTheFile) {
  Capturing c;
  c.Feed("one\r\n");
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Append);
  EXPECT_EQ(Capture(c.app()).count, 0);
  EXPECT_TRUE(Capture(c.app()).fileOpen);
  EXPECT_TRUE(Capture(c.app()).captureOn);
  c.Feed("two\r\n");
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Close);
  EXPECT_FALSE(Capture(c.app()).fileOpen);
  EXPECT_FALSE(Capture(c.app()).captureOn);
  EXPECT_EQ(Capture(c.app()).count, 0);
  EXPECT_EQ(c.rig.screen(), "\r\nCapture complete. Now closing file A:CAP     .TXT\r\n");
  EXPECT_EQ(c.rig.ReadFile("CAP.TXT"), "one\r\ntwo\r\n" + std::string(118, '\x1a'));
  EXPECT_EQ(c.rig.clock().Now(), Ms(2000));
}

// A full disk ends the capture job: the file is closed with what it holds,
// and so is the capture, so that a new file can be opened at once.
TEST(WriteCaptureBuffer, AFullDiskClosesTheCaptureSoANewFileCanBeOpened) {
  for (const text::CaptureWrite how : {text::CaptureWrite::Close, text::CaptureWrite::Append}) {
    Capturing c;
    c.rig.dos().SetCapacity(0, 1024);
    c.Feed(std::string(2000, 'x'));
    EXPECT_THROW(text::WriteCaptureBuffer(c.app(), how), files::JobAborted);
    EXPECT_FALSE(Capture(c.app()).fileOpen);
    EXPECT_FALSE(Capture(c.app()).captureOn);
    EXPECT_EQ(c.rig.ReadFile("CAP.TXT").size(), 1024U);
    c.rig.dos().SetCapacity(0, std::nullopt);
    EXPECT_NO_THROW(c.OpenFile("NEW.TXT"));
    EXPECT_TRUE(c.rig.FileExists("NEW.TXT"));
  }
}

TEST(CaptureChar, AFullDiskWhileWritingAsItFillsClosesTheCapture) {
  Capturing c;
  c.app().params.flowControl = 1;
  c.rig.dos().SetCapacity(0, 1024);
  EXPECT_THROW(c.Feed(std::string(2048, 'x')), files::JobAborted);
  EXPECT_FALSE(Capture(c.app()).fileOpen);
  EXPECT_FALSE(Capture(c.app()).captureOn);
  EXPECT_EQ(c.rig.ReadFile("CAP.TXT").size(), 1024U);
  EXPECT_EQ(c.Sent(), "");
}

TEST(WriteCaptureBuffer, WithoutACaptureFileSaysSoAndKeepsTheBuffer) {
  for (const text::CaptureWrite how : {text::CaptureWrite::Close, text::CaptureWrite::Append}) {
    Capturing c;
    c.Feed("kept");
    files::FileCloseWrite(c.app(), Capture(c.app()).file);
    Capture(c.app()).fileOpen = false;
    text::WriteCaptureBuffer(c.app(), how);
    EXPECT_EQ(c.rig.screen(), "\r\nNot in Capture Mode, request ignored\r\n");
    EXPECT_EQ(c.Held(), "kept");
    EXPECT_EQ(c.rig.clock().Now(), Ms(2000));
  }
}

TEST(WriteCaptureBuffer, CapturesToTheDevices) {
  Capturing c;
  files::FileCloseWrite(c.app(), Capture(c.app()).file);
  c.OpenFile("LST:");
  c.Feed("to print\r\n");
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Close);
  c.rig.machine().FlushOutput();
  EXPECT_EQ(c.printed, "to print\r\n");
  EXPECT_THAT(c.rig.screen(), HasSubstr("Now closing file LST:\r\n"));

  c.OpenFile("NUL:");
  c.Feed("gone");
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Close);
  EXPECT_THAT(c.rig.screen(), HasSubstr("Now closing file NUL:\r\n"));

  c.OpenFile("CON:");
  c.rig.ClearScreen();
  c.Feed("shown\x1a");
  text::WriteCaptureBuffer(c.app(), text::CaptureWrite::Append);
  EXPECT_EQ(c.rig.screen(), "shown");
}

}  // namespace
