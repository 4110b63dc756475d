#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "files/file_layer.h"
#include "serial/serial.h"
#include "tests/terminal/terminal_rig.h"
#include "text/capture.h"

namespace {

using platform::Milliseconds;
using platform::Seconds;
using terminal_test::Ms;
using terminal_test::StringSink;
using testing::HasSubstr;
using text::Capture;
using text::CaptureChar;

constexpr std::string_view kOverflowShown = "\r\n\a*** Capture Buffer Overflow ***\r\n";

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
  // The capture file as closed: without the 1Ah fill of its last record.
  std::string FileText() {
    files::FileCloseWrite(app(), Capture(app()).file);
    std::string bytes = rig.ReadFile("CAP.TXT");
    while (!bytes.empty() && bytes.back() == '\x1a') bytes.pop_back();
    return bytes;
  }
  std::vector<std::uint8_t> storage;
  std::string printed;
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

TEST(CaptureChar, WithoutFlowControlTheBufferFillsThenOverflowsOnce) {
  Capturing c(5);
  c.Feed("abcdefg");
  EXPECT_EQ(c.Held(), "abcde") << "the byte that fills the buffer is kept";
  EXPECT_FALSE(Capture(c.app()).captureOn);
  EXPECT_TRUE(Capture(c.app()).fileOpen);
  EXPECT_EQ(c.rig.screen(), kOverflowShown);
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

TEST(CaptureChar, FlowControlHoldsTheSenderAndStreamsEach2048BytesToTheFile) {
  Capturing c;
  c.app().params.flowControl = 1;
  const std::string first(2047, 'x');
  c.Feed(first);
  EXPECT_EQ(c.Sent(), "") << "not yet";
  // The sender still has bytes in flight when it is held.
  c.rig.peer().On("\x13").Reply("in\x1a" "flight", Milliseconds(300));
  std::uint64_t heldAt = 0;
  c.rig.peer().On("\x11").Then([&] { heldAt = c.rig.clock().Now(); });
  c.Feed("y");
  EXPECT_EQ(c.Sent(), "\x13\x11");
  EXPECT_EQ(Capture(c.app()).count, 0);
  EXPECT_EQ(c.rig.screen(), "inflight");
  EXPECT_GE(heldAt, Ms(1300)) << "a second of quiet after the last byte";
  EXPECT_LT(heldAt, Ms(1320));
  EXPECT_EQ(c.app().state.receiveTimeout, serial::kWaitForEver);
  c.Feed("z");
  EXPECT_EQ(c.FileText(), first + "yinflight");
}

TEST(CaptureChar, EscEndsTheDrainAtOnceAndTheBufferIsStillWritten) {
  Capturing c;
  c.app().params.flowControl = 1;
  c.rig.peer().Send("abc", Milliseconds(100));
  c.rig.clock().After(Milliseconds(200), [&] { c.rig.Keys("\x1b"); });
  c.rig.peer().Send("late", Milliseconds(400));
  c.Feed(std::string(2048, 'x'));
  EXPECT_LT(c.rig.clock().Now(), Ms(300));
  EXPECT_EQ(Capture(c.app()).count, 0);
  EXPECT_EQ(c.FileText(), std::string(2048, 'x') + "abc");
}

TEST(CaptureChar, ABufferFillingDuringTheDrainSaysSoAndKeepsItsText) {
  Capturing c(2052);
  c.app().params.flowControl = 1;
  c.rig.peer().On("\x13").Reply("123456789");
  c.Feed(std::string(2048, 'x'));
  EXPECT_EQ(c.Held(), std::string(2048, 'x') + "1234");
  EXPECT_FALSE(Capture(c.app()).captureOn);
  EXPECT_THAT(c.rig.screen(), HasSubstr("1234" + std::string(kOverflowShown)));
  EXPECT_EQ(c.Sent(), "\x13\x11") << "the sender is let go";
  EXPECT_EQ(c.FileText(), "") << "nothing written: the text waits for W or A";
}

TEST(CaptureChar, TheRingDoesNotRestartTheSenderWhileTheDrainHoldsIt) {
  Capturing c;
  c.app().params.flowControl = 1;
  // The sender was fast and the program busy: the ring filled past its
  // XOFF mark.
  c.rig.peer().Send(std::string(1000, 'r'));
  c.rig.clock().Delay(Milliseconds(1));
  c.rig.clock().Delay(Milliseconds(50));
  EXPECT_EQ(c.Sent(), "\x13") << "the ring's own XOFF";
  std::vector<std::pair<std::uint8_t, std::uint64_t>> sent;
  c.rig.peer().OnByte([&](std::uint8_t b) { sent.emplace_back(b, c.rig.clock().Now()); });
  c.Feed(std::string(2048, 'x'));
  c.Sent();
  // The capture's stop character; XON only once the drain has had its second
  // of quiet, though the drain took the ring below its XON mark at once.
  ASSERT_GE(sent.size(), 2U);
  EXPECT_EQ(sent[0].first, 0x13);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].first, 0x11);
    EXPECT_GE(sent[i].second, Ms(1000));
  }
  EXPECT_EQ(c.FileText(), std::string(2048, 'x') + std::string(1000, 'r'));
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
    c.Feed(std::string(3000, 'x'));
    EXPECT_THROW(text::WriteCaptureBuffer(c.app(), how), files::JobAborted);
    EXPECT_FALSE(Capture(c.app()).fileOpen);
    EXPECT_FALSE(Capture(c.app()).captureOn);
    EXPECT_EQ(c.rig.ReadFile("CAP.TXT").size(), 1024U);
    c.rig.dos().SetCapacity(0, std::nullopt);
    EXPECT_NO_THROW(c.OpenFile("NEW.TXT"));
    EXPECT_TRUE(c.rig.FileExists("NEW.TXT"));
  }
}

// With flow control the sender is let go even when the write fails.
TEST(CaptureChar, AFullDiskInAFlushStillRestartsTheSender) {
  Capturing c;
  c.app().params.flowControl = 1;
  c.rig.dos().SetCapacity(0, 1024);
  EXPECT_THROW(c.Feed(std::string(2048, 'x')), files::JobAborted);
  EXPECT_EQ(c.rig.peer().sent().back(), static_cast<char>(c.app().params.flowStartChar));
  EXPECT_FALSE(Capture(c.app()).fileOpen);
  EXPECT_EQ(c.app().state.receiveTimeout, 0xFFFF);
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
