#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/file_layer.h"

#include <cstring>
#include <string>

#include "core/console.h"
#include "settings/line_speed.h"
#include "settings/parameter_file.h"
#include "tests/fakes/rig.h"
#include "tests/fakes/status_screen.h"

namespace {

using settings::kParameterFileBodySize;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kMacroText = "ATDT5551234^M@W";

struct ParameterFiles {
  ParameterFiles() {
    rig.OpenPort();
    // The menus head their screens with the status screen.
    fakes::UseStandInStatusScreen(app());
    app().params.expandTabsConsole = 0;
    rig.ClearScreen();
  }
  core::App& app() { return rig.app(); }

  // A record that differs from the defaults all over the body.
  void MakeDistinctiveSettings() {
    settings::ParameterBlock& p = app().params;
    settings::SetTextField(p.siteId, settings::kSiteIdWidth, "Test site");
    p.baudRate.Set(2400);
    p.dataBitsCode = 1;
    p.parityCode = 0;
    settings::SetTextField(p.phoneNumber, settings::kPhoneNumberWidth, "555-1234");
    settings::SetTextField(p.modemInitString, settings::kModemInitWidth, "ATZ^M");
    p.reserved084[3] = 0x77;  // carried through unchanged although nothing reads it
    p.twxMode = 1;
    p.redialTimeoutSec = 99;
    for (std::size_t i = 0; i < settings::kMacroCount; ++i) {
      settings::MacroString& m = p.macros[i];
      const std::string text = std::string(kMacroText) + std::to_string(i);
      m.definedMark = '=';
      m.lengthWithNul = static_cast<std::uint8_t>(text.size() + 1);
      std::memcpy(m.text.data(), text.c_str(), text.size() + 1);
    }
    p.uploadFilter[0] = 0x1A;
    p.breakDurationMs.Set(1000);
  }

  std::string Body() {
    return std::string(reinterpret_cast<const char*>(&rig.app().params), kParameterFileBodySize);
  }
  std::string WholeRecord() {
    return std::string(reinterpret_cast<const char*>(&rig.app().params), sizeof(settings::ParameterBlock));
  }

  void Save(std::string_view name, std::string_view keys) {
    rig.Keys(keys);
    rig.Run([&] { settings::SaveParameterFile(app(), name); });
  }
  bool Load(std::string_view name, std::string_view keys = "") {
    rig.Keys(keys);
    bool loaded = false;
    rig.Run([&] { loaded = settings::LoadParameterFile(app(), name); });
    return loaded;
  }
  void ResetToDefaults() { app().params = app().defaults; }

  fakes::Rig rig;
};

TEST(SaveParameterFile, WritesHeaderBodyAndFillByteForByte) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  const std::string body = f.Body();
  f.Save("MYSET", "\r");  // no password
  const std::string file = f.rig.ReadFile("MYSET.PAR");
  ASSERT_EQ(file.size(), 1024U);
  EXPECT_EQ(file.substr(0, 10), std::string("\x5A\x40\0\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(file.substr(10, kParameterFileBodySize), body);
  EXPECT_EQ(file.substr(944), std::string(80, '\x1A'));
  // An unprotected file shows its macros in plain.
  EXPECT_THAT(file, HasSubstr(kMacroText));
  EXPECT_THAT(f.rig.screen(), HasSubstr("Enter Access Password (or <CR> for None): "));
}

TEST(LoadParameterFile, RestoresEveryByteOfTheBodyWithoutAskingForAPassword) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  const std::string body = f.Body();
  f.Save("MYSET", "\r");
  f.ResetToDefaults();
  f.app().params.installConnectType = 3;  // from 3A6 on nothing comes from the file
  const std::string tail = f.WholeRecord().substr(kParameterFileBodySize);
  f.rig.ClearScreen();
  EXPECT_TRUE(f.Load("myset"));
  EXPECT_EQ(f.Body(), body);
  EXPECT_EQ(f.WholeRecord().substr(kParameterFileBodySize), tail);
  EXPECT_THAT(f.rig.screen(), Not(HasSubstr("Password")));
}

TEST(LoadParameterFile, ProgramsTheLineAndSendsTheInitStringOfTheNewSettings) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  f.Save("MYSET", "\r");
  f.ResetToDefaults();
  f.app().state.triggersShown = true;
  f.rig.peer().ClearSent();
  EXPECT_TRUE(f.Load("MYSET"));
  EXPECT_EQ(f.rig.uart().divisor(), 48);          // 2400 baud
  EXPECT_EQ(f.rig.uart().lcr() & 0x0F, 0x03);  // 8 data bits, no parity, 1 stop bit
  EXPECT_THAT(f.rig.peer().sent(), HasSubstr("ATZ\r"));
  EXPECT_FALSE(f.app().state.triggersShown);
}

TEST(LoadParameterFile, ASpeedOfAnyWidthRoundTripsAndOldFilesReadAsBefore) {
  const struct {
    std::uint32_t speed;
    std::uint16_t field;  // as the file holds it
    std::uint16_t divisor;
  } cases[] = {{2400, 2400, 48}, {38400, 38400, 3}, {57600, 57600, 2}, {115200, 1, 1}, {460800, 3, 4608}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    ParameterFiles f;
    ASSERT_TRUE(settings::SetBaudRateField(f.app().params, c.speed));
    f.Save("FAST", "\r");
    const std::string file = f.rig.ReadFile("FAST.PAR");
    EXPECT_EQ(static_cast<std::uint8_t>(file[10 + 0x3D]) | static_cast<std::uint8_t>(file[10 + 0x3E]) << 8, c.field);
    f.ResetToDefaults();
    EXPECT_TRUE(f.Load("FAST"));
    EXPECT_EQ(settings::BaudRate(f.app().params), c.speed);
    EXPECT_EQ(f.rig.peer().settings().baud, c.speed);
    EXPECT_EQ(f.rig.uart().divisor(), c.divisor);
  }
  // A value that is no speed (none the program ever stored) is still refused by the driver.
  EXPECT_EQ(settings::DecodeBaudRate(40000), 40000U);
  EXPECT_FALSE(settings::IsLineSpeed(40000));
  EXPECT_EQ(settings::DecodeBaudRate(0), 0U);
}

TEST(LoadParameterFile, GivesAnEmptyEmulationNameTheInstalledDefault) {
  ParameterFiles f;
  f.app().install.defaultEmulationName = {'A', 'D', 'M', '3', 'A', ' ', ' ', ' '};
  f.app().params.emulationName.fill('\0');
  f.Save("NONAME", "\r");
  f.ResetToDefaults();
  EXPECT_TRUE(f.Load("NONAME"));
  EXPECT_EQ(std::string(f.app().params.emulationName.data(), 8), "ADM3A   ");
}

TEST(LoadParameterFile, LoadsTheEmulationModuleTheFileNames) {
  ParameterFiles f;
  f.app().params.emulationName = {'N', 'O', 'S', 'U', 'C', 'H', ' ', ' ', '\0', '\0'};
  f.Save("EMUL", "\r");
  f.ResetToDefaults();
  f.rig.ClearScreen();
  // The module is missing: the loader says so and the file's settings stand.
  EXPECT_TRUE(f.Load("EMUL"));
  EXPECT_THAT(f.rig.screen(), HasSubstr("Emulation Module Load Error\r\n"));
  EXPECT_EQ(std::string(f.app().params.emulationName.data(), 8), "NOSUCH  ");
}

// Only the signature and the version refuse a file: a faster machine's
// calibration (450, 2000), 0 and FFFFh load as they are. The file is made
// by hand, header and body, as another machine would have left it.
TEST(LoadParameterFile, LoadsAFileWhateverItsLoopConstant) {
  for (const std::uint16_t constant : {std::uint16_t{450}, std::uint16_t{2000}, std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    SCOPED_TRACE(constant);
    ParameterFiles f;
    settings::ParameterBlock written = f.app().defaults;
    written.msLoopConstant.Set(constant);
    settings::SetTextField(written.siteId, settings::kSiteIdWidth, "Fast machine");
    std::string file = {'\x5A', '\x40'};
    file.append(8, '\0');
    file.append(reinterpret_cast<const char*>(&written), kParameterFileBodySize);
    file.append(80, '\x1A');
    f.rig.WriteFile("FAST.PAR", file);
    EXPECT_TRUE(f.Load("FAST"));
    EXPECT_EQ(f.app().params.msLoopConstant.Get(), constant);
    f.rig.ClearScreen();
    f.rig.Run([&] { core::ShowStatusScreen(f.app()); });
    EXPECT_THAT(f.rig.screen(), HasSubstr("Site ID = Fast machine"));
  }
}

TEST(LoadParameterFile, TakesTheTypeGivenAndPARWhenNone) {
  ParameterFiles f;
  settings::SetTextField(f.app().params.siteId, settings::kSiteIdWidth, "cfg");
  f.Save("MYSET.CFG", "\r");
  EXPECT_TRUE(f.rig.FileExists("MYSET.CFG"));
  f.ResetToDefaults();
  EXPECT_FALSE(f.Load("MYSET"));
  EXPECT_THAT(f.rig.screen(), HasSubstr("Unable to find file A:MYSET   .PAR\r\n"));
  EXPECT_TRUE(f.Load("MYSET.CFG"));
  EXPECT_EQ(settings::TextField(f.app().params.siteId), "cfg");
}

TEST(ProtectedParameterFile, StoresADigestAndScramblesOnlyTheMacros) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  const std::string body = f.Body();
  f.Save("SAFE", "secret\r");
  const std::string file = f.rig.ReadFile("SAFE.PAR");
  ASSERT_EQ(file.size(), 1024U);
  // The check value of "SECRET" (worked out independently): never the password.
  EXPECT_EQ(file.substr(0, 10), std::string("\x5A\x40\x25\x9F\x70\xE5\x57\x51\xA7\x6E", 10));
  EXPECT_THAT(file, Not(HasSubstr("SECRET")));
  EXPECT_THAT(file, Not(HasSubstr("secret")));
  // No macro text in the clear; everything else is plain.
  EXPECT_THAT(file, Not(HasSubstr("ATDT")));
  EXPECT_THAT(file, Not(HasSubstr("5551234^M")));
  EXPECT_EQ(file.substr(10, 0xD0), body.substr(0, 0xD0));
  EXPECT_EQ(file.substr(10 + 0x350), body.substr(0x350) + std::string(80, '\x1A'));
  for (std::size_t i = 0; i < 640; ++i) {
    ASSERT_EQ(static_cast<std::uint8_t>(file[10 + 0xD0 + i]),
              settings::ScrambleMacroByte(static_cast<std::uint8_t>(body[0xD0 + i])))
        << "macro byte " << i;
  }
  // The working record keeps its macros plain, and the typed password is
  // shown only as asterisks.
  EXPECT_EQ(f.Body(), body);
  EXPECT_THAT(f.rig.screen(), HasSubstr("Enter Access Password (or <CR> for None): ******\r\n"));
  EXPECT_THAT(f.rig.screen(), Not(HasSubstr("secret")));
}

TEST(ProtectedParameterFile, LoadsWithThePasswordInAnyCase) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  const std::string body = f.Body();
  f.Save("SAFE", "secret\r");
  f.ResetToDefaults();
  f.rig.ClearScreen();
  EXPECT_TRUE(f.Load("SAFE", "SECRET\r"));
  EXPECT_EQ(f.Body(), body);
  EXPECT_THAT(f.rig.screen(), HasSubstr("Protected File - Enter Password to Access: ******\r\n"));
}

TEST(ProtectedParameterFile, KeepsOnlyTheFirstEightCharactersOfAPassword) {
  ParameterFiles f;
  f.Save("LONG", "abcdefghij\r");
  EXPECT_TRUE(f.Load("LONG", "ABCDEFGH\r"));
  EXPECT_TRUE(f.Load("LONG", "abcdefghXYZ\r"));
  EXPECT_FALSE(f.Load("LONG", "abcdefg\r"));
}

TEST(ProtectedParameterFile, RefusesAWrongPasswordAndChangesNothing) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  f.Save("SAFE", "secret\r");
  f.ResetToDefaults();
  const std::string before = f.WholeRecord();
  f.rig.ClearScreen();
  const std::string wrong[] = {"secreT1\r", "secrex\r", "\r"};
  for (const std::string& typed : wrong) {
    SCOPED_TRACE(typed);
    EXPECT_FALSE(f.Load("SAFE", typed));
    EXPECT_EQ(f.WholeRecord(), before);
  }
  EXPECT_THAT(f.rig.screen(), HasSubstr("Incorrect Password - Access Denied\r\n"));
}

// A valid file cut or altered in one place.
struct DamageCase {
  std::string_view what;
  std::size_t keep;  // bytes kept from the start
  std::size_t at;    // byte replaced (when keep is the whole file)
  char value;
  std::string_view message;
};

TEST(LoadParameterFile, RefusesDamagedFilesBeforeAnythingChanges) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  f.Save("GOOD", "\r");
  const std::string good = f.rig.ReadFile("GOOD.PAR");
  f.ResetToDefaults();
  const DamageCase cases[] = {
      {"no signature", 1024, 0, '\x5B', "Invalid Parameter File - Load aborted\r\n"},
      {"old version", 1024, 1, '\x3F', "Old Parameter File - Update it with CFGMEND\r\n"},
      {"one byte short", 943, 0, '\x5A', "Invalid Parameter File - Load aborted\r\n"},
      {"header only", 10, 0, '\x5A', "Invalid Parameter File - Load aborted\r\n"},
      {"empty", 0, 0, '\0', "Invalid Parameter File - Load aborted\r\n"},
  };
  const std::string before = f.WholeRecord();
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = good.substr(0, c.keep);
    if (c.keep > c.at) damaged[c.at] = c.value;
    f.rig.WriteFile("BAD.PAR", damaged);
    f.rig.ClearScreen();
    f.rig.peer().ClearSent();
    EXPECT_FALSE(f.Load("BAD"));
    EXPECT_THAT(f.rig.screen(), HasSubstr(c.message));
    EXPECT_EQ(f.WholeRecord(), before);
    EXPECT_EQ(f.rig.peer().sent(), "") << "the line was opened again";
  }
}

TEST(LoadParameterFile, AcceptsLaterVersionsAndAFileWithoutItsFill) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  const std::string body = f.Body();
  f.Save("GOOD", "\r");
  const std::string good = f.rig.ReadFile("GOOD.PAR");
  for (const char version : {'\x41', '\xFF'}) {
    std::string later = good;
    later[1] = version;
    f.rig.WriteFile("LATER.PAR", later);
    f.ResetToDefaults();
    EXPECT_TRUE(f.Load("LATER")) << static_cast<int>(static_cast<std::uint8_t>(version));
    EXPECT_EQ(f.Body(), body);
  }
  f.rig.WriteFile("EXACT.PAR", good.substr(0, 944));
  f.ResetToDefaults();
  EXPECT_TRUE(f.Load("EXACT"));
  EXPECT_EQ(f.Body(), body);
}

TEST(SaveParameterFile, AsksBeforeReplacingAFileAndRefusesABlankName) {
  ParameterFiles f;
  f.rig.WriteFile("OLD.PAR", "old contents");
  f.Save("OLD", "n");
  EXPECT_EQ(f.rig.ReadFile("OLD.PAR"), "old contents");
  EXPECT_THAT(f.rig.screen(), HasSubstr("There is already a file with that name. Overwrite it (Y/N)? n"));
  f.Save("OLD", "y\r");
  EXPECT_EQ(f.rig.ReadFile("OLD.PAR").size(), 1024U);

  for (const std::string_view blank : {"", "   ", "B:"}) {
    f.rig.ClearScreen();
    f.Save(blank, "");
    EXPECT_THAT(f.rig.screen(), HasSubstr("Filename Error\r\n")) << "'" << blank << "'";
  }
  EXPECT_FALSE(f.rig.FileExists(".PAR"));
}

// A file that cannot be made (a drive that is not there, a full directory)
// ends the save, never the program: the working settings stay, unsaved.
TEST(SaveParameterFile, AFileThatCannotBeMadeIsNoDirectorySpace) {
  for (const bool fullDirectory : {false, true}) {
    SCOPED_TRACE(fullDirectory ? "full directory" : "no drive Q:");
    ParameterFiles f;
    f.MakeDistinctiveSettings();
    const std::string record = f.WholeRecord();
    if (fullDirectory) f.rig.dos().SetDirectorySlots(0, 0);
    const std::uint64_t start = f.rig.clock().Now();
    f.Save(fullDirectory ? "MYSET" : "q:myset", "");
    EXPECT_EQ(f.rig.screen(), "No Directory Space\r\n");
    EXPECT_GE(f.rig.clock().Now() - start, platform::Seconds(2).iterations) << "its pause";
    EXPECT_EQ(f.WholeRecord(), record);
    EXPECT_FALSE(f.rig.FileExists("MYSET.PAR"));
  }
}

// A full disk while the file is written ends the save with the layer's
// message; the protected copy of the macros is gone, the working record whole.
TEST(SaveParameterFile, AFullDiskEndsOnlyTheSave) {
  ParameterFiles f;
  f.MakeDistinctiveSettings();
  const std::string record = f.WholeRecord();
  f.rig.dos().SetCapacity(0, 256);
  f.rig.Keys("secret\r");
  EXPECT_THROW(f.rig.Run([&] { settings::SaveParameterFile(f.app(), "MYSET"); }), files::JobAborted);
  EXPECT_EQ(f.WholeRecord(), record);
  EXPECT_LE(f.rig.ReadFile("MYSET.PAR").size(), 256U);
}

TEST(SaveParameterFile, WithoutANameAsksForOneAndAnEmptyAnswerSavesNothing) {
  ParameterFiles f;
  f.rig.Keys("\r");
  f.rig.Run([&] { settings::SaveParameterFile(f.app(), std::nullopt); });
  EXPECT_THAT(f.rig.screen(), HasSubstr("\r\nEnter Filename: \r\n"));
  EXPECT_TRUE(std::filesystem::is_empty(f.rig.DriveDir()));
  f.rig.Keys("ASKED\r\r");
  f.rig.Run([&] { settings::SaveParameterFile(f.app(), std::nullopt); });
  EXPECT_TRUE(f.rig.FileExists("ASKED.PAR"));
}

}  // namespace
