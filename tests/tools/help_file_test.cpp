// ZARN.HLP as the build makes it, and the tool that makes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "help/help.h"
#include "tests/fakes/rig.h"

namespace {

using testing::HasSubstr;

constexpr std::size_t kRecord = 128;
constexpr char kEnd = '\x1A';

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::filesystem::path BuildDir() {
  const char* dir = std::getenv("ZARN_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

std::uint16_t IndexEntry(const std::string& file, std::size_t topic) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(file[2 * topic]) |
                                    static_cast<unsigned char>(file[2 * topic + 1]) << 8);
}

// A topic's text: from its record up to its 1Ah (npos when there is none).
std::string TopicText(const std::string& file, std::size_t topic) {
  const std::size_t start = static_cast<std::size_t>(IndexEntry(file, topic)) * kRecord;
  if (start >= file.size()) return {};
  const std::size_t end = file.find(kEnd, start);
  return end == std::string::npos ? std::string() : file.substr(start, end - start);
}

struct BuiltHelpFile : testing::Test {
  void SetUp() override {
    file = ReadAll(BuildDir() / "tools" / "ZARN.HLP");
    ASSERT_FALSE(file.empty()) << "ZARN.HLP is built by the zarn_help_file target";
  }
  std::string file;
};

TEST_F(BuiltHelpFile, IsAnIndexOf256RecordNumbersThenWholeRecords) {
  EXPECT_EQ(file.size() % kRecord, 0u);
  const std::size_t records = file.size() / kRecord;
  for (std::size_t t = 0; t < help::kTopicCount; ++t) {
    SCOPED_TRACE(t);
    EXPECT_GE(IndexEntry(file, t), 4) << "records 0 to 3 are the index";
    EXPECT_LT(IndexEntry(file, t), records);
    EXPECT_NE(file.find(kEnd, IndexEntry(file, t) * kRecord), std::string::npos) << "every text ends with 1Ah";
  }
}

// Each topic the menus can ask for has a text of its own that fits the
// screen: CR LF line ends, at most 79 columns and 22 lines, plain ASCII.
TEST_F(BuiltHelpFile, EveryTopicOfTheMenusHasItsOwnText) {
  const std::string fallback = TopicText(file, 255);
  for (const help::MenuHelp& menu : help::MenuHelpTable()) {
    for (const help::KeyTopic& key : menu.keys) {
      SCOPED_TRACE("menu " + std::to_string(menu.menuCode) + " key " + key.key);
      const std::string text = TopicText(file, key.topic);
      ASSERT_FALSE(text.empty());
      EXPECT_NE(text, fallback);
      EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
      std::size_t lines = 0;
      for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        EXPECT_LE(line.size(), 79u) << line;
        for (const char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << line;
        at = end + 2;
      }
      EXPECT_LE(lines, 22u);
    }
  }
}

TEST_F(BuiltHelpFile, TheViewerShowsItsTexts) {
  fakes::Rig rig;
  rig.OpenPort();
  rig.WriteFile("ZARN.HLP", file);
  help::OpenHelpFile(rig.app());
  rig.ClearScreen();
  rig.Keys("B ");
  rig.Run([&] { help::ShowMenuHelp(rig.app(), 1); });
  EXPECT_THAT(rig.screen(), HasSubstr(TopicText(file, 14) + "\r\n - Press any key to continue -"));
  EXPECT_THAT(rig.screen(), HasSubstr("B sets the line speed"));
}

// --- the tool ---

struct HelpBuilder : testing::Test {
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("zarn-help-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Runs the tool on `source`; answers its exit status.
  int Build(const std::string& source) {
    std::ofstream(dir / "help.txt", std::ios::binary) << source;
    const std::string command = "python3 '" + (BuildDir() / "tools" / "build_help.py").string() + "' '" +
                                (dir / "help.txt").string() + "' '" + (dir / "ZARN.HLP").string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const { return ReadAll(dir / "ZARN.HLP"); }
  std::filesystem::path dir;
};

TEST_F(HelpBuilder, LaysTopicsOutOnRecordsOfTheirOwnAfterTheIndex) {
  const std::string line70(70, 'a');
  ASSERT_EQ(Build("@@ # a comment\n@@ default\nNothing here.\n"
                  "@@ topic 7 long\n" + line70 + "\n" + line70 + "\n\n\n"
                  "@@ topic 3,200 shared\nShared.\n"),
            0);
  const std::string file = Output();
  ASSERT_EQ(file.size(), 8 * kRecord);  // index, default, topic 3/200, topic 7 (two records)
  EXPECT_EQ(IndexEntry(file, 0), 4);    // the default
  EXPECT_EQ(IndexEntry(file, 3), 5);
  EXPECT_EQ(IndexEntry(file, 200), 5);
  EXPECT_EQ(IndexEntry(file, 7), 6);
  EXPECT_EQ(file.substr(4 * kRecord, 16), "Nothing here.\r\n\x1A");
  EXPECT_EQ(file.substr(5 * kRecord, 10), "Shared.\r\n\x1A");
  // The text crosses into the next record; trailing blank lines are dropped.
  EXPECT_EQ(file.substr(6 * kRecord, 145), line70 + "\r\n" + line70 + "\r\n\x1A");
  EXPECT_EQ(file.substr(6 * kRecord + 145), std::string(2 * kRecord - 145, '\x1A'));
}

TEST_F(HelpBuilder, RefusesTextsThatWouldNotShowProperly) {
  const std::string cases[] = {
      "@@ topic 1 x\nno default\n",
      "@@ default\nd\n@@ topic 1 x\n" + std::string(80, 'w') + "\n",
      "@@ default\nd\n@@ topic 1 x\na\n@@ topic 1 again\nb\n",
      "@@ default\nd\n@@ topic 256 x\na\n",
      "@@ default\nd\n@@ topic 1 x\ncaf\xC3\xA9\n",
      "@@ default\nd\n@@ topic 1 x\ntab\there\n",
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Build(source), 1);
  }
  std::string tall = "@@ default\nd\n@@ topic 1 x\n";
  for (int i = 0; i < 23; ++i) tall += "line\n";
  EXPECT_EQ(Build(tall), 1);
  EXPECT_EQ(Build(tall.substr(0, tall.size() - 5)), 0) << "22 lines fit";
}

}  // namespace
