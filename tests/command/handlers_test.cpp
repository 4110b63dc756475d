#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/modes.h"
#include "settings/parameter_file.h"
#include "tests/command/command_rig.h"
#include "text/capture_buffer.h"

namespace {

using commandtest::CommandRig;
using settings::ParameterBlock;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr std::string_view kIllegal = "Illegal Value\r\n";
constexpr std::string_view kCommandError = "Command Error\r\n";
constexpr std::string_view kFilenameError = "Filename Error\r\n";

struct RefusalCase {
  std::string_view line;
  std::string_view message;
};

// Every refusal prints its message and changes nothing: not the record, not
// the shared state, not the capture, not the drive.
TEST(Handlers, RefuseBadArgumentsAndChangeNothing) {
  const RefusalCase cases[] = {
      {"BAUD", kIllegal}, {"BAUD 12X", kIllegal}, {"BAUD 74", kIllegal}, {"BAUD 38401", kIllegal},
      {"BAUD 65536", kIllegal}, {"BAUD  1200", kIllegal}, {"BAUD 115200", kIllegal},  // the device stops short
      {"DBIT 9", kIllegal}, {"DBIT", kIllegal},
      {"PARI X", kIllegal}, {"SBIT 0", kIllegal}, {"ROLE B", kIllegal}, {"DUPL X", kIllegal},
      {"REDI 16", kIllegal}, {"REDI", kIllegal}, {"REDI 1G", kIllegal}, {"ICDE x", kIllegal},
      {"EOLD", kIllegal}, {"GARB 12 ", kIllegal}, {"BRKD x", kIllegal}, {"DTO 1.5", kIllegal},
      {"RDTO", kIllegal}, {"ETRI 9Z", kIllegal}, {"FSTA 1X", kIllegal}, {"BFDI X", kIllegal},
      {"CONF X", kIllegal}, {"CONF", kIllegal}, {"HELP X", kIllegal}, {"? 1", kIllegal},
      {"MACR", kIllegal}, {"MACR X text", kIllegal}, {"MACR 12 text", kIllegal}, {"FILT", kIllegal},
      {"FILT X a", kIllegal}, {"FILT C 9Z", kIllegal}, {"FILT U a b c d e f g h i j k", kIllegal},
      {"FILT D ^@", kIllegal},
      {"CAPS yes", kCommandError}, {"CAPS", kCommandError}, {"CAPS O", kCommandError},
      {"ALF NO", kCommandError}, {"DIRE X", kCommandError}, {"WECH 1", kCommandError},
      {"EOLH OX", kCommandError}, {"STRI", kCommandError}, {"EXPT yes", kCommandError},
      {"CAPT maybe", kCommandError}, {"CIND", kCommandError}, {"ECHO O", kCommandError},
      {"FLOW 1", kCommandError}, {"CRC x", kCommandError}, {"SCRE x", kCommandError},
      {"DEBU x", kCommandError}, {"TWX x", kCommandError},
      {"FILE", kFilenameError}, {"FILE ABCDEFGHI.TXT", kFilenameError}, {"FILE A.TOOLONG", kFilenameError},
      {"FILE A:", kFilenameError}, {"ENTE", kFilenameError}, {"ENTE    ", kFilenameError},
      {"READ NAMETOOLONG.TXT", kFilenameError}, {"UPLO X.ABCD", kFilenameError},
      {"SAVE", kFilenameError}, {"SAVE  ", kFilenameError}, {"LOAD ABCDEFGHIJ", kFilenameError},
  };
  CommandRig r;
  r.rig.peer().fastestSpeed = 57600;
  const std::string before = r.Record();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(r.Dispatch(c.line), HasSubstr(c.message));
    EXPECT_EQ(r.Record(), before);
    EXPECT_TRUE(r.app().state.screenOn);
    EXPECT_FALSE(text::Capture(r.app()).fileOpen);
    EXPECT_FALSE(text::Capture(r.app()).captureOn);
    EXPECT_TRUE(std::filesystem::is_empty(r.rig.DriveDir()));
    EXPECT_THAT(r.systemCommands, IsEmpty());
  }
}

using ByteField = std::uint8_t ParameterBlock::*;
struct ByteCase {
  std::string_view line;
  ByteField field;
  std::uint8_t value;
};

TEST(Handlers, SetOneByteFieldsByTheirArgumentKind) {
  const ByteCase cases[] = {
      // numbers: low 8 bits, any radix
      {"REDI 15", &ParameterBlock::redialCount, 15}, {"REDI 0FH", &ParameterBlock::redialCount, 15},
      {"REDI 261", &ParameterBlock::redialCount, 5}, {"REDI 0", &ParameterBlock::redialCount, 0},
      {"ICDE 300", &ParameterBlock::interCharDelayMs, 44}, {"EOLD 7", &ParameterBlock::endOfLineDelay, 7},
      {"GARB 101B", &ParameterBlock::garbageCount, 5}, {"DTO 30", &ParameterBlock::dialTimeoutSec, 30},
      {"RDTO 30", &ParameterBlock::redialTimeoutSec, 30},
      // characters
      {"ETRI", &ParameterBlock::escapeTrigger, 0}, {"ETRI ^Q", &ParameterBlock::escapeTrigger, 0x11},
      {"ETRI 27", &ParameterBlock::escapeTrigger, 0x1B}, {"ETRI 1BH", &ParameterBlock::escapeTrigger, 0x1B},
      {"ETRI a", &ParameterBlock::escapeTrigger, 'a'}, {"ETRI ^", &ParameterBlock::escapeTrigger, 0},
      {"ETRI \x01", &ParameterBlock::escapeTrigger, 0x01}, {"MTRI !", &ParameterBlock::macroTrigger, '!'},
      {"BTRI ^c", &ParameterBlock::breakTrigger, 0x03}, {"CTRI 0E8H", &ParameterBlock::commandTrigger, 0xE8},
      {"RTRI ^R", &ParameterBlock::remoteTrigger, 0x12}, {"TURN ^J", &ParameterBlock::turnaroundChar, 0x0A},
      {"FSTA 21Q", &ParameterBlock::flowStartChar, 0x11}, {"FSTO 19", &ParameterBlock::flowStopChar, 19},
      // letter choices: the first character, case ignored
      {"DBIT 7X", &ParameterBlock::dataBitsCode, 0}, {"DBIT 8", &ParameterBlock::dataBitsCode, 1},
      {"PARI even", &ParameterBlock::parityCode, 2}, {"PARI o", &ParameterBlock::parityCode, 1},
      {"PARI N", &ParameterBlock::parityCode, 0}, {"SBIT 2", &ParameterBlock::stopBitsCode, 1},
      {"SBIT 1", &ParameterBlock::stopBitsCode, 0}, {"ROLE answer", &ParameterBlock::role, 1},
      {"ROLE O", &ParameterBlock::role, 0}, {"DUPL h", &ParameterBlock::duplex, 0},
      {"DUPL Full", &ParameterBlock::duplex, 1}, {"BFDI TEXT", &ParameterBlock::displayMethod, 1},
      {"BFDI d", &ParameterBlock::displayMethod, 0}, {"CONF i", &ParameterBlock::nameConflict, 3},
      {"CONF B", &ParameterBlock::nameConflict, 1}, {"CONF Enquire", &ParameterBlock::nameConflict, 2},
      {"CONF R", &ParameterBlock::nameConflict, 0}, {"CONF REPLACE", &ParameterBlock::nameConflict, 0},
      // the first letter alone decides: R is REPLACE whatever follows
      {"CONF resume", &ParameterBlock::nameConflict, 0}, {"CONF Rx", &ParameterBlock::nameConflict, 0},
      // on/off: O then F or N, case ignored, the rest not looked at
      {"CAPS of", &ParameterBlock::capsLock, 0}, {"CAPS OFFICE", &ParameterBlock::capsLock, 0},
      {"CAPS Off", &ParameterBlock::capsLock, 0}, {"CAPS oN", &ParameterBlock::capsLock, 1},
      {"ALF ON", &ParameterBlock::autoLineFeed, 1}, {"DIRE ON", &ParameterBlock::directConnect, 1},
      {"WECH ON", &ParameterBlock::waitForEcho, 1}, {"EOLH OFF", &ParameterBlock::endOfLineHandshake, 0},
      {"STRI OFF", &ParameterBlock::stripControl, 0}, {"EXPT ON", &ParameterBlock::expandTabsUpload, 1},
      {"CIND OFF", &ParameterBlock::captureIndicator, 0}, {"ECHO ON", &ParameterBlock::printerEcho, 1},
      {"FLOW OFF", &ParameterBlock::flowControl, 0}, {"CRC ON", &ParameterBlock::crcOption, 1},
      {"TWX ON", &ParameterBlock::twxMode, 1}, {"TWX OFF", &ParameterBlock::twxMode, 0},
      {"DEBU ON", &ParameterBlock::debugMode, 1},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.line);
    CommandRig r;
    r.app().params.*c.field = 0xA5;  // neither value of any kind
    const std::string shown = r.Dispatch(c.line);
    EXPECT_EQ(r.app().params.*c.field, c.value);
    EXPECT_EQ(shown, "") << "a setting prints nothing";
  }
}

TEST(Handlers, LineSettingsReachTheUartInTheSameCommand) {
  CommandRig r;
  r.Dispatch("BAUD 1200");
  EXPECT_EQ(r.app().params.baudRate.Get(), 1200);
  EXPECT_EQ(r.rig.uart().divisor(), 96);
  r.Dispatch("DBIT 8");
  r.Dispatch("PARI N");
  r.Dispatch("SBIT 2");
  EXPECT_EQ(r.rig.uart().lcr() & 0x0F, 0x07);  // 8 data bits, no parity, 2 stop bits
  r.Dispatch("PARI O");
  EXPECT_EQ(r.rig.uart().lcr() & 0x18, 0x08);
  r.Dispatch("BAUD 50");
  EXPECT_EQ(r.rig.uart().divisor(), 96) << "a refused speed is not applied";
}

TEST(Handlers, BreakDurationTakesAllSixteenBits) {
  CommandRig r;
  r.Dispatch("BRKD 1000");
  EXPECT_EQ(r.app().params.breakDurationMs.Get(), 1000);
  r.Dispatch("BRKD -1");
  EXPECT_EQ(r.app().params.breakDurationMs.Get(), 0xFFFF);
}

TEST(Handlers, TextsFillWithBlanksAndAreCutToTheirWidth) {
  CommandRig r;
  r.Dispatch("MINI " + std::string(20, 'A'));
  EXPECT_EQ(std::string(r.app().params.modemInitString.data(), 21), std::string(20, 'A') + '\0');
  r.Dispatch("MINI " + std::string(20, 'B') + "CCCCC");
  EXPECT_EQ(std::string(r.app().params.modemInitString.data(), 21), std::string(20, 'B') + '\0');
  r.Dispatch("MHDR ATDT");
  EXPECT_EQ(std::string(r.app().params.dialPrefix.data(), 11), std::string("ATDT\0     ", 10) + '\0');
  r.Dispatch("SITE   Two blanks, Case Kept");
  EXPECT_EQ(settings::TextField(r.app().params.siteId), "  Two blanks, Case Kept");
  r.Dispatch("NUMB 555-1234");
  EXPECT_EQ(settings::TextField(r.app().params.phoneNumber), "555-1234");
}

TEST(Handlers, ScreenAndDebugAreSwitchedAtOnce) {
  CommandRig r;
  r.Dispatch("SCRE OFF");
  EXPECT_FALSE(r.app().state.screenOn);
  r.Dispatch("scre on");
  EXPECT_TRUE(r.app().state.screenOn);
  r.Dispatch("DEBUG ON");
  EXPECT_EQ(r.app().params.debugMode, 1);
}

TEST(Handlers, MacroStringsAreStoredInTheirRecordLayout) {
  CommandRig r;
  r.Dispatch("MACR 3 ATDT555^M @W");
  const settings::MacroString& m = r.app().params.macros[3];
  EXPECT_EQ(m.definedMark, '=');
  EXPECT_EQ(m.lengthWithNul, 13);
  EXPECT_EQ(std::string(m.text.data(), 13), std::string("ATDT555^M @W\0", 13));
  EXPECT_EQ(m.text[13], '\0');

  r.Dispatch("MACR 9 " + std::string(70, 'x'));
  EXPECT_EQ(r.app().params.macros[9].lengthWithNul, 62);
  EXPECT_EQ(std::string(r.app().params.macros[9].text.data()), std::string(61, 'x'));

  r.Dispatch("MACR 3");
  const std::string empty(sizeof(settings::MacroString), '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.app().params.macros[3]), 64), empty);
}

TEST(Handlers, FilterListsTakeUpToTenCharacters) {
  CommandRig r;
  r.Dispatch("FILT D ^Z 7FH a");
  EXPECT_EQ(r.app().params.downloadFilter, (settings::FilterList{0x1A, 0x7F, 'a', 0, 0, 0, 0, 0, 0, 0}));
  r.Dispatch("FILT upload 1 2 3 4 5 6 7 8 9 10");
  EXPECT_EQ(r.app().params.uploadFilter, (settings::FilterList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  r.Dispatch("FILT c");
  EXPECT_EQ(r.app().params.consoleFilter, settings::FilterList{});
}

TEST(Handlers, BufferShowsTheCaptureCounts) {
  CommandRig r;
  text::Capture(r.app()).count = 123;
  text::Capture(r.app()).size = 65520;
  EXPECT_EQ(r.Dispatch("BUFF"), "Number of bytes captured =   123 out of 65520 available\r\n");
}

TEST(Handlers, HangDropsDtr) {
  CommandRig r;
  ASSERT_TRUE(r.rig.uart().dtr());
  r.Dispatch("HANG");
  EXPECT_FALSE(r.rig.uart().dtr());
}

TEST(FileCommand, OpensTheCaptureFileWithoutTouchingCaptureMode) {
  CommandRig r;
  r.rig.WriteFile("CAP.TXT", "old");
  text::CaptureBuffer& capture = text::Capture(r.app());
  capture.count = 10;
  EXPECT_EQ(r.Dispatch("FILE cap.txt"), "") << "replaced without a question";
  EXPECT_TRUE(capture.fileOpen);
  EXPECT_FALSE(capture.captureOn);
  EXPECT_EQ(capture.count, 0);
  EXPECT_EQ(r.rig.ReadFile("CAP.TXT"), "");
  // While a file is open FILE fails without a word.
  EXPECT_EQ(r.Dispatch("FILE OTHER.TXT"), "");
  EXPECT_FALSE(r.rig.FileExists("OTHER.TXT"));
}

TEST(FileCommand, AQuotedNameOpensACaptureFileOfThatNameAndCase) {
  CommandRig r;
  EXPECT_EQ(r.Dispatch("FILE \"Session Log 2026.txt\""), "");
  EXPECT_TRUE(text::Capture(r.app()).fileOpen);
  EXPECT_TRUE(r.rig.FileExists("Session Log 2026.txt"));
  CommandRig refused;
  EXPECT_THAT(refused.Dispatch("FILE \"sub/Session Log.txt\""), HasSubstr("Filename Error"))
      << "a quoted name with a path is refused";
  EXPECT_TRUE(std::filesystem::is_empty(refused.rig.DriveDir()));
}

TEST(CaptCommand, SwitchesCaptureAndOpensAFileWhenNoneIsOpen) {
  CommandRig r;
  text::CaptureBuffer& capture = text::Capture(r.app());
  // An empty answer changes nothing.
  EXPECT_EQ(r.Dispatch("CAPT ON", "\r"), "\r\nEnter Filename: \r\n");
  EXPECT_FALSE(capture.captureOn);
  // Declining to overwrite changes nothing.
  r.rig.WriteFile("LOG.TXT", "keep");
  EXPECT_THAT(r.Dispatch("CAPT ON", "log.txt\rn"),
              HasSubstr("There is already a file with that name. Overwrite it (Y/N)? n"));
  EXPECT_FALSE(capture.fileOpen);
  EXPECT_EQ(r.rig.ReadFile("LOG.TXT"), "keep");

  r.Dispatch("CAPT ON", "new.txt\r");
  EXPECT_TRUE(capture.fileOpen);
  EXPECT_TRUE(capture.captureOn);
  EXPECT_TRUE(r.rig.FileExists("NEW.TXT"));
  r.Dispatch("CAPT OFF");
  EXPECT_FALSE(capture.captureOn);
  EXPECT_TRUE(capture.fileOpen) << "the file stays open";
  capture.count = 7;
  EXPECT_EQ(r.Dispatch("CAPT ON"), "") << "an open file is taken as it is";
  EXPECT_TRUE(capture.captureOn);
  EXPECT_EQ(capture.count, 7);
}

TEST(EnteCommand, WritesTypedLinesUntilAnEmptyOne) {
  CommandRig r;
  const std::string shown = r.Dispatch("ENTE note.txt", "first line\rsecond\r\r");
  EXPECT_EQ(shown, "Enter text, end with empty line:\r\n\r\n?first line\r\n?second\r\n?\r\n");
  const std::string file = r.rig.ReadFile("NOTE.TXT");
  ASSERT_EQ(file.size(), 128U);
  EXPECT_EQ(file.substr(0, 20), "first line\r\nsecond\r\n");
  EXPECT_EQ(file.substr(20), std::string(108, '\x1A'));
}

TEST(EnteCommand, AsksBeforeReplacingAFile) {
  CommandRig r;
  r.rig.WriteFile("NOTE.TXT", "keep");
  r.Dispatch("ENTE NOTE.TXT", "n");
  EXPECT_EQ(r.rig.ReadFile("NOTE.TXT"), "keep");
}

TEST(LoadAndSaveCommands, GoThroughTheParameterFiles) {
  CommandRig r;
  r.Dispatch("SITE saved site");
  r.Dispatch("SAVE B", "pass\r");
  ASSERT_TRUE(r.rig.FileExists("B.PAR"));
  r.Dispatch("SITE other");
  const std::string shown = r.Dispatch("LOAD b", "PASS\r");
  EXPECT_THAT(shown, HasSubstr("Protected File - Enter Password to Access: ****\r\n"));
  EXPECT_EQ(settings::TextField(r.app().params.siteId), "saved site");
  EXPECT_THAT(r.Dispatch("LOAD MISSING"), HasSubstr("Unable to find file A:MISSING .PAR\r\n"));
}

}  // namespace
