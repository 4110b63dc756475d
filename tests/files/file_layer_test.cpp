// Reading and writing through the file layer: text and binary modes, whole
// records, the devices, the fatal disk errors.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "core/modes.h"
#include "files/file_layer.h"
#include "tests/fakes/rig.h"
#include "tests/platform/dos_test_util.h"

namespace {

using files::FileMode;
using files::FileRecord;
using testing::HasSubstr;

class FileLayer : public testing::Test {
 protected:
  core::App& app() { return rig.app(); }

  FileRecord Named(std::string_view name) {
    FileRecord record;
    EXPECT_TRUE(files::FileParseName(name, 0, record).ok) << name;
    return record;
  }

  void WriteFile(std::string_view name, std::string_view bytes, FileMode mode) {
    FileRecord record = Named(name);
    files::FileCreate(app(), record, buffer, mode);
    for (const char c : bytes) ASSERT_TRUE(files::FileWriteByte(app(), record, static_cast<std::uint8_t>(c)));
    files::FileCloseWrite(app(), record);
  }

  // Every byte up to the first end.
  std::string ReadFile(std::string_view name, FileMode mode, std::span<std::uint8_t> into) {
    FileRecord record = Named(name);
    EXPECT_EQ(files::FileOpenRead(app(), record, into, mode), 0);
    std::string out;
    while (const std::optional<std::uint8_t> byte = files::FileReadByte(app(), record)) {
      out.push_back(static_cast<char>(*byte));
    }
    files::FileReleaseInput(app(), record);
    return out;
  }
  std::string ReadFile(std::string_view name, FileMode mode) { return ReadFile(name, mode, buffer); }

  fakes::Rig rig{fakes::RigOptions{.extraDrives = 1}};
  std::array<std::uint8_t, 512> buffer{};
};

struct SizeCase {
  std::size_t length;
  FileMode mode;
  std::size_t fileSize;
};

TEST_F(FileLayer, TextFilesEndInCtrlZAndFillTheirLastRecord) {
  const SizeCase cases[] = {
      {300, FileMode::Text, 384}, {256, FileMode::Text, 384}, {0, FileMode::Text, 128},
      {1000, FileMode::Text, 1024}, {300, FileMode::Binary, 384}, {0, FileMode::Binary, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.mode == FileMode::Text ? " text" : " binary"));
    WriteFile("OUT.DAT", std::string(c.length, 'd'), c.mode);
    const std::string stored = rig.ReadFile("OUT.DAT");
    ASSERT_EQ(stored.size(), c.fileSize);
    EXPECT_EQ(stored.substr(0, c.length), std::string(c.length, 'd'));
    if (c.mode == FileMode::Text) {
      EXPECT_EQ(stored.substr(c.length), std::string(c.fileSize - c.length, '\x1a'));
    }
  }
}

TEST_F(FileLayer, TextReadStopsAtTheFirstCtrlZAndBinaryReadsEveryRecord) {
  rig.WriteFile("MIXED.TXT", std::string("line\r\n\x1a" "after", 12) + std::string(372, '\x1a'));
  EXPECT_EQ(ReadFile("MIXED.TXT", FileMode::Text), "line\r\n");
  EXPECT_EQ(ReadFile("MIXED.TXT", FileMode::Binary).size(), 384u);
}

TEST_F(FileLayer, APartRecordIsReadWithZerosAfterIt) {
  rig.WriteFile("ODD.BIN", std::string(130, 'o'));
  const std::string read = ReadFile("ODD.BIN", FileMode::Binary);
  ASSERT_EQ(read.size(), 256u);
  EXPECT_EQ(read.substr(0, 130), std::string(130, 'o'));
  EXPECT_EQ(read.substr(130), std::string(126, '\0'));
}

TEST_F(FileLayer, ATextReadOfAHostFileEndsAtItsRealEnd) {
  // Mended on purpose: Linux text files carry no 1Ah, and the zeros that pad
  // their last record would otherwise be read as text.
  rig.WriteFile("HOST.TXT", std::string(129, 't'));
  EXPECT_EQ(ReadFile("HOST.TXT", FileMode::Text), std::string(129, 't'));
  rig.WriteFile("EVEN.TXT", std::string(256, 'e'));
  EXPECT_EQ(ReadFile("EVEN.TXT", FileMode::Text), std::string(256, 'e'));
}

TEST_F(FileLayer, ReadsAFileLongerThanItsBufferInOrderAndReportsTheEndAgain) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  rig.WriteFile("LONG.TXT", content);
  std::array<std::uint8_t, 128> small{};
  const std::string read = ReadFile("LONG.TXT", FileMode::Binary, small);
  EXPECT_EQ(read.substr(0, 1000), content);
  EXPECT_EQ(read.size(), 1024u);

  FileRecord record = Named("LONG.TXT");
  ASSERT_EQ(files::FileOpenRead(app(), record, buffer, FileMode::Binary), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(files::FileReadByte(app(), record));
  EXPECT_EQ(files::FileReadByte(app(), record), std::nullopt);
  EXPECT_EQ(files::FileReadByte(app(), record), std::nullopt);
  EXPECT_EQ(record.endStatus, 1);
}

TEST_F(FileLayer, TheTransferAddressIsTheDefaultOneAfterReadingAndWriting) {
  rig.WriteFile("SEEN.TXT", "x");
  (void)ReadFile("SEEN.TXT", FileMode::Text);
  WriteFile("MADE.TXT", "y", FileMode::Text);
  app().defaultTransferArea.fill(0);
  ASSERT_EQ(app().dos.FindFirst("SEEN.TXT", 0), platform::dos::DosError::None);
  platform::dos::FindData found;
  std::memcpy(&found, app().defaultTransferArea.data(), sizeof found);
  EXPECT_STREQ(found.name.data(), "SEEN.TXT");
}

TEST_F(FileLayer, OpeningAMissingFileAnswersFFh) {
  FileRecord record = Named("B:NOTHERE.TXT");
  EXPECT_EQ(files::FileOpenRead(app(), record, buffer, FileMode::Text), 0xFF);
}

TEST_F(FileLayer, DevicesWriteAsTheDeviceTableSays) {
  std::string printed;
  std::string punched;
  rig.dos().SetPrinter(std::make_unique<dostest::CaptureSink>(printed));
  rig.dos().SetAuxiliary(std::make_unique<dostest::CaptureSink>(punched), nullptr);
  auto write = [&](std::string_view device, std::string_view bytes) {
    FileRecord record = Named(device);
    files::FileCreate(app(), record, buffer, FileMode::Text);
    bool all = true;
    for (const char c : bytes) all = files::FileWriteByte(app(), record, static_cast<std::uint8_t>(c)) && all;
    files::FileCloseWrite(app(), record);
    return all;
  };
  EXPECT_TRUE(write("CON:", "on\x1ascreen"));
  EXPECT_EQ(rig.screen(), "onscreen") << "Ctrl-Z is dropped";
  EXPECT_TRUE(write("PUN:", "aux\x1a"));
  EXPECT_EQ(punched, "aux\x1a");
  EXPECT_TRUE(write("NUL:", "gone"));
  EXPECT_FALSE(write("RDR:", "x"));
  FileRecord odd;
  odd.fcb.fcb.drive = 0x85;
  EXPECT_FALSE(files::FileWriteByte(app(), odd, 'x'));
  EXPECT_EQ(printed, "");
}

// A CR counts as a column and does not start one: only LF does.
TEST_F(FileLayer, PrinterTabsRunToTheNextMultipleOfEight) {
  std::string printed;
  rig.dos().SetPrinter(std::make_unique<dostest::CaptureSink>(printed));
  app().printerColumn = 5;
  FileRecord lst = Named("LST:");
  files::FileCreate(app(), lst, buffer, FileMode::Text);
  EXPECT_EQ(app().printerColumn, 0) << "creating LST: starts a line";
  for (const char c : std::string_view("\tabc\tx\r\t\n\t")) ASSERT_TRUE(files::FileWriteByte(app(), lst, c));
  EXPECT_EQ(printed, std::string(8, ' ') + "abc" + std::string(5, ' ') + "x\r" + std::string(6, ' ') + "\n" +
                         std::string(8, ' '));
  EXPECT_EQ(app().printerColumn, 8);
  ASSERT_TRUE(files::FileWriteCrLf(app(), lst));
  EXPECT_EQ(app().printerColumn, 0);
}

TEST_F(FileLayer, DevicesOtherThanTheConsoleReadAsEndAtOnce) {
  for (std::string_view device : {"LST:", "NUL:", "RDR:", "PUN:"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(ReadFile(device, FileMode::Binary), "");
  }
}

TEST_F(FileLayer, ReadingTheConsoleShowsAPromptForEachLineAndCtrlZEndsText) {
  rig.Keys("hello\rab\x1a\r");
  std::array<std::uint8_t, 128> line{};
  FileRecord con = Named("CON:");
  ASSERT_EQ(files::FileOpenRead(app(), con, line, FileMode::Text), 0);
  std::string read;
  while (const std::optional<std::uint8_t> byte = files::FileReadByte(app(), con)) read.push_back(static_cast<char>(*byte));
  EXPECT_EQ(read, "hello\r\nab");
  EXPECT_EQ(rig.screen(), "?hello\r\n?ab^Z\r\n");
}

// A failed create, a full disk or a refused close ends only the job that was
// writing: the layer closes what was written and hands the message to the
// job; the program and its serial port go on.
TEST_F(FileLayer, FileFailuresEndOnlyTheJob) {
  struct Case {
    const char* what;
    std::function<void(FileRecord&)> fail;
    std::string_view message;
    std::size_t kept;
  };
  const Case kCases[] = {
      {"no directory space",
       [&](FileRecord& r) {
         rig.dos().SetDirectorySlots(0, 0);
         files::FileCreate(app(), r, buffer, FileMode::Text);
       },
       files::kDiskFull, 0},
      {"a full disk",
       [&](FileRecord& r) {
         rig.dos().SetCapacity(0, 256);
         files::FileCreate(app(), r, buffer, FileMode::Binary);
         for (int i = 0; i < 600; ++i) (void)files::FileWriteByte(app(), r, 'b');
         files::FileCloseWrite(app(), r);
       },
       files::kDiskFull, 256},
      {"a refused close",
       [&](FileRecord& r) {
         files::FileCreate(app(), r, buffer, FileMode::Binary);
         r.fcb.fcb.reserved.fill(0);  // DOS no longer knows the file
         files::FileCloseWrite(app(), r);
       },
       files::kUnableToClose, 0},
  };
  rig.OpenPort();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rig.ClearScreen();
    FileRecord record = Named("JOB.BIN");
    try {
      c.fail(record);
      FAIL() << "the job came back";
    } catch (const files::JobAborted& aborted) {
      EXPECT_EQ(aborted.message, c.message);
    }
    EXPECT_EQ(rig.screen(), "") << "the job says it, in its own words if it has them";
    EXPECT_EQ(rig.uart().ier(), 0x01) << "the serial port stays open";
    if (c.kept > 0) {
      EXPECT_EQ(rig.ReadFile("JOB.BIN").size(), c.kept);
    }
    rig.dos().SetCapacity(0, std::nullopt);
    rig.dos().SetDirectorySlots(0, std::nullopt);
  }
  // The layer may be asked without the job ending: a refused create is false.
  rig.dos().SetDirectorySlots(0, 0);
  FileRecord refused = Named("NEW.TXT");
  EXPECT_FALSE(files::FileTryCreate(app(), refused, buffer, FileMode::Text));
}

TEST_F(FileLayer, InTheAnswerRoleAFullDiskEndsOnlyTheJob) {
  // Mended on purpose: a caller's RECV or capture file must not be able to
  // end the program, so the job ends as in any role, and the loop of modes
  // resumes the link (tests/app).
  rig.OpenPort();
  app().params.role = 1;
  rig.dos().SetCapacity(0, 256);
  FileRecord record = Named("BIG.BIN");
  files::FileCreate(app(), record, buffer, FileMode::Binary);
  try {
    for (int i = 0; i < 600; ++i) (void)files::FileWriteByte(app(), record, 'b');
    FAIL() << "the writes came back";
  } catch (const files::JobAborted& aborted) {
    EXPECT_EQ(aborted.message, "Disk Full - Job Aborted");
    EXPECT_FALSE(aborted.remoteMode);
  }
  EXPECT_EQ(rig.screen(), "") << "the loop of modes says it";
  EXPECT_EQ(rig.ReadFile("BIG.BIN").size(), 256u);
  EXPECT_EQ(rig.uart().ier(), 0x01) << "the serial port stays open";

  // A caller's command: the caller is to be told as well.
  rig.dos().SetDirectorySlots(0, 0);
  app().state.remoteMode = true;
  FileRecord another = Named("NEW.TXT");
  try {
    files::FileCreate(app(), another, buffer, FileMode::Text);
    FAIL() << "the create came back";
  } catch (const files::JobAborted& aborted) {
    EXPECT_EQ(aborted.message, "Disk Full - Job Aborted");
    EXPECT_TRUE(aborted.remoteMode);
  }
}

}  // namespace

namespace {

std::string Sample(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 200);
  return s;
}

// A receive that knows the length stores exactly it, at and off record and
// buffer boundaries.
TEST_F(FileLayer, AnExactCloseDropsTheLastRecordsFill) {
  for (const std::size_t n : {0u, 1u, 127u, 128u, 129u, 511u, 512u, 513u, 1000u}) {
    SCOPED_TRACE(n);
    FileRecord record = Named("EXACT.BIN");
    files::FileCreate(app(), record, buffer, FileMode::Binary);
    const std::string data = Sample(n);
    for (const char c : data) ASSERT_TRUE(files::FileWriteByte(app(), record, static_cast<std::uint8_t>(c)));
    files::FileCloseWriteExact(app(), record, static_cast<std::uint32_t>(n));
    EXPECT_EQ(rig.ReadFile("EXACT.BIN"), data);
  }
}

// A resumed receive writes on after what the file held, whatever its length,
// and the result is the whole file.
TEST_F(FileLayer, AppendWritesOnAtTheFilesEnd) {
  for (const std::size_t kept : {0u, 1u, 100u, 128u, 300u, 512u, 700u}) {
    SCOPED_TRACE(kept);
    const std::string whole = Sample(1500);
    rig.WriteFile("PART.BIN", whole.substr(0, kept));
    FileRecord record = Named("PART.BIN");
    const std::optional<std::uint32_t> length = files::FileOpenAppend(app(), record, buffer);
    ASSERT_EQ(length, kept);
    for (std::size_t i = kept; i < whole.size(); ++i) {
      ASSERT_TRUE(files::FileWriteByte(app(), record, static_cast<std::uint8_t>(whole[i])));
    }
    files::FileCloseWriteExact(app(), record, static_cast<std::uint32_t>(whole.size()));
    EXPECT_EQ(rig.ReadFile("PART.BIN"), whole);
  }
  FileRecord missing = Named("NONE.BIN");
  EXPECT_EQ(files::FileOpenAppend(app(), missing, buffer), std::nullopt);
}

TEST_F(FileLayer, SeekReadGoesOnFromAnyOffsetBackOrForth) {
  const std::string data = Sample(2000);
  rig.WriteFile("SEEK.BIN", data);
  FileRecord record = Named("SEEK.BIN");
  ASSERT_EQ(files::FileOpenRead(app(), record, buffer, FileMode::Binary), 0);
  for (const std::uint32_t at : {1500u, 0u, 129u, 1999u, 640u}) {
    SCOPED_TRACE(at);
    files::FileSeekRead(app(), record, at);
    EXPECT_EQ(files::FileReadByte(app(), record), static_cast<std::uint8_t>(data[at]));
  }
  files::FileSeekRead(app(), record, 2048);  // past the last (part) record
  EXPECT_EQ(files::FileReadByte(app(), record), std::nullopt);
}

}  // namespace

namespace {

TEST_F(FileLayer, AQuotedNameIsWrittenAndReadUnderItsHostNameInItsOwnCase) {
  WriteFile("\"Quarterly Report.txt\"", "q1", FileMode::Text);
  EXPECT_TRUE(std::filesystem::exists(rig.DriveDir() / "Quarterly Report.txt"));
  EXPECT_EQ(ReadFile("\"QUARTERLY REPORT.TXT\"", FileMode::Text), "q1");
  EXPECT_EQ(ReadFile("QUARTE~1.TXT", FileMode::Text), "q1") << "and by its alias";

  FileRecord replaced = Named("\"quarterly report.txt\"");
  files::FileCreate(app(), replaced, buffer, FileMode::Binary);
  files::FileCloseWrite(app(), replaced);
  EXPECT_TRUE(std::filesystem::exists(rig.DriveDir() / "Quarterly Report.txt")) << "the file there keeps its spelling";
  EXPECT_FALSE(std::filesystem::exists(rig.DriveDir() / "quarterly report.txt"));
}

TEST_F(FileLayer, AnFcbNamedAgainAfterItsLongNameGoesByTheNewEightThreeName) {
  FileRecord record = Named("\"Long Name.txt\"");
  record.fcb.fcb.name = {'O', 'T', 'H', 'E', 'R', ' ', ' ', ' '};  // as a conflict rule renames it
  files::FileCreate(app(), record, buffer, FileMode::Binary);
  files::FileCloseWrite(app(), record);
  EXPECT_TRUE(std::filesystem::exists(rig.DriveDir() / "OTHER.TXT"));
  EXPECT_FALSE(std::filesystem::exists(rig.DriveDir() / "Long Name.txt"));
}

TEST_F(FileLayer, AQuotedNameWithAPathADriveOrAControlByteIsRefused) {
  for (const std::string_view text : {"\"a/b.txt\"", "\"..\\\\x.txt\"", "\"B:x y\"", "\"\"", "\"tab\there\""}) {
    SCOPED_TRACE(text);
    FileRecord record;
    EXPECT_FALSE(files::FileParseName(text, 0, record).ok);
  }
}

}  // namespace
