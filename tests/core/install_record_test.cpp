#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/install_record.h"

namespace {

using testing::HasSubstr;

TEST(InstallRecord, RoundTripsEveryField) {
  core::InstallBlock b;
  b.portBase = 0x2F8;
  b.irqVectorSlot = 0x2C;
  b.moduleArg1 = 1;
  b.moduleArg2 = 2;
  b.moduleArg3 = 3;
  b.moduleArg4 = 0xFF;
  b.defaultEscapeTrigger = 0x0B;
  b.defaultCommandTrigger = 'K';
  b.defaultBreakTrigger = 0xE9;
  b.defaultEmulationName = {'V', 'T', '5', '2', ' ', ' ', ' ', ' '};
  b.installConnectType = 3;
  b.line = "tcp:localhost:2323";
  b.drives = {{'B', "/tmp"}};
  b.callersDrive = 'B';
  b.printer = "pipe:lp";
  b.charset = core::CharsetChoice::Utf8;
  const core::InstallBlock r = core::ParseInstallRecord(core::FormatInstallRecord(b), "x");
  EXPECT_EQ(r.portBase, b.portBase);
  EXPECT_EQ(r.irqVectorSlot, b.irqVectorSlot);
  EXPECT_EQ(r.moduleArg4, 0xFF);
  EXPECT_EQ(r.defaultEscapeTrigger, 0x0B);
  EXPECT_EQ(r.defaultCommandTrigger, 'K');
  EXPECT_EQ(r.defaultBreakTrigger, 0xE9);
  EXPECT_EQ(r.defaultEmulationName, b.defaultEmulationName);
  EXPECT_EQ(r.installConnectType, 3);
  EXPECT_EQ(r.line, b.line);
  ASSERT_EQ(r.drives.size(), 1U);
  EXPECT_EQ(r.drives[0].directory, "/tmp");
  EXPECT_EQ(r.callersDrive, 'B');
  EXPECT_EQ(core::ParseInstallRecord("callers.drive = c:\n", "x").callersDrive, 'C');
  EXPECT_EQ(core::ParseInstallRecord("", "x").callersDrive, 0) << "callers share the user's drive";
  EXPECT_EQ(r.printer, "pipe:lp");
  EXPECT_EQ(r.charset, core::CharsetChoice::Utf8);
  EXPECT_EQ(core::ParseInstallRecord("charset = CP437\n", "x").charset, core::CharsetChoice::Cp437);
  EXPECT_EQ(core::ParseInstallRecord("", "x").charset, core::CharsetChoice::Auto);
  EXPECT_EQ(core::ParseInstallRecord("", "x").defaultEmulationName[0], ' ') << "the built-in console";
}

// The triggers a new record gets are control keys no shell, editor or
// multiplexer needs; a record that names its own keeps them.
TEST(InstallRecord, NewRecordsGetTriggersNoShellOrEditorNeedsAndOldOnesKeepTheirs) {
  const core::InstallBlock fresh = core::ParseInstallRecord("port = COM1\n", "x");
  EXPECT_EQ(fresh.defaultEscapeTrigger, 0x1D);   // ^]
  EXPECT_EQ(fresh.defaultCommandTrigger, 0x1C);  // ^\ (FS)
  EXPECT_EQ(fresh.defaultBreakTrigger, 0x1E);    // ^^ (RS)
  EXPECT_THAT(core::FormatInstallRecord(fresh), HasSubstr("escape = ^]\ncommand = ^\\\nbreak = ^^\n"));

  const core::InstallBlock old =
      core::ParseInstallRecord("port = COM1\nescape = ^J\ncommand = ^K\nbreak = ^B\n", "x");
  EXPECT_EQ(old.defaultEscapeTrigger, 0x0A);
  EXPECT_EQ(old.defaultCommandTrigger, 0x0B);
  EXPECT_EQ(old.defaultBreakTrigger, 0x02);
  EXPECT_THAT(core::FormatInstallRecord(old), HasSubstr("escape = ^J\ncommand = ^K\nbreak = ^B\n"));
}

TEST(InstallRecord, PortNamesGiveTheirAddressAndVector) {
  const core::InstallBlock r = core::ParseInstallRecord("port = COM2\n", "x");
  EXPECT_EQ(r.portBase, 0x2F8);
  EXPECT_EQ(r.irqVectorSlot, 0x2C);
  EXPECT_EQ(core::ParseInstallRecord("port = 0x3f8\n", "x").irqVectorSlot, 0x30);
  EXPECT_EQ(core::ParseInstallRecord("", "x").portBase, 0) << "an empty record is an uninstalled copy";
}

TEST(InstallRecord, CharactersTakeThePromptForms) {
  EXPECT_EQ(core::ParseCharValue("^K"), 0x0B);
  EXPECT_EQ(core::ParseCharValue("27"), 0x1B);
  EXPECT_EQ(core::ParseCharValue("1BH"), 0x1B);
  EXPECT_EQ(core::ParseCharValue("q"), 'q');
  EXPECT_EQ(core::ParseCharValue("300"), std::nullopt);
  EXPECT_EQ(core::ParseCharValue("ab"), std::nullopt);
}

struct BadLine {
  std::string_view text;
  std::string_view says;
};
constexpr BadLine kBadLines[] = {
    {"port = COM9\n", "bad port"},
    {"port = 0x3F9\n", "bad port"},
    {"port = 0x80\n", "bad port"},
    {"charset = latin1\n", "bad charset"},
    {"vector = 0x31\n", "bad vector"},
    {"module-args = 1,2,3\n", "module-args"},
    {"escape = ^^^\n", "bad character"},
    {"emulation = TOOLONGNAME\n", "emulation name"},
    {"colour = blue\n", "unknown key"},
    {"just words\n", "key = value"},
    {"drive.A = /tmp\n", "drive A:"},
    {"callers.drive = BB\n", "callers' drive"},
    {"callers.drive = 1\n", "callers' drive"},
};

TEST(InstallRecord, BadLinesNameTheProblemAndTheLine) {
  for (const BadLine& c : kBadLines) {
    SCOPED_TRACE(c.text);
    try {
      (void)core::ParseInstallRecord(std::string("# comment\n") + std::string(c.text), "rec");
      ADD_FAILURE() << "accepted";
    } catch (const core::InstallRecordError& e) {
      EXPECT_THAT(e.message, HasSubstr("rec:2:"));
      EXPECT_THAT(e.message, HasSubstr(std::string(c.says)));
    }
  }
}

}  // namespace
