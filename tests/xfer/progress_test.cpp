// The streaming protocols' progress line: its layout, and how often it is
// drawn.
#include "xfer/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xfer/xfer_rig.h"

namespace {

using ::testing::HasSubstr;

struct FormatCase {
  std::string_view what;
  xfer::ProgressFigures figures;
  std::string_view expected;  // the line before its padding
};

const FormatCase kFormatCases[] = {
    {"length known, rate not yet", {0, 4096, 0}, "REPORT.TXT            0 of       4096 bytes   0%"},
    {"half, with rate and time left",
     {2048, 4096, 1000},
     "REPORT.TXT         2048 of       4096 bytes  50%      1000 bytes/s    0:03 left"},
    {"done: no time left shown", {4096, 4096, 1000}, "REPORT.TXT         4096 of       4096 bytes 100%      1000 bytes/s"},
    {"an empty file is complete", {0, 0, 0}, "REPORT.TXT            0 of          0 bytes 100%"},
    {"length unknown: no share, no time left", {5000, std::nullopt, 2500}, "REPORT.TXT         5000 bytes      2500 bytes/s"},
    {"a length that lies is capped at 100%", {9000, 4096, 0}, "REPORT.TXT         9000 of       4096 bytes 100%"},
};

TEST(ProgressLine, FormatsEveryFigureInAFixedLine) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.what);
    const std::string line = xfer::FormatProgress("REPORT.TXT", c.figures);
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(line.back(), '\r');
    EXPECT_EQ(line.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(line.find_first_not_of(' ', c.expected.size()), 79u);
  }
}

TEST(ProgressLine, MinutesLeftForASlowLine) {
  const std::string line = xfer::FormatProgress("A.B", {0, 1'000'000, 1000});
  EXPECT_THAT(line, HasSubstr("   16:40 left"));
}

TEST(ProgressLine, DrawsAFewTimesASecondAndAlwaysAtTheEnd) {
  xfer_test::XferRig rig;
  core::App& app = rig.app();
  xfer::ProgressLine progress(app, "DATA.BIN", 100000);
  progress.Update(100);  // the first is always drawn
  progress.Update(200);  // too soon
  rig.rig.clock().Delay(platform::Milliseconds(300));
  progress.Update(30000);
  progress.Finish(100000);
  const std::string& screen = rig.screen();
  EXPECT_THAT(screen, HasSubstr("DATA.BIN            100 of     100000 bytes   0%"));
  EXPECT_THAT(screen, ::testing::Not(HasSubstr("       200 of")));
  EXPECT_THAT(screen, HasSubstr("DATA.BIN          30000 of     100000 bytes  30%"));
  EXPECT_THAT(screen, HasSubstr("DATA.BIN         100000 of     100000 bytes 100%"));
  EXPECT_EQ(screen.substr(screen.size() - 2), "\r\n");
}

TEST(ProgressLine, RateCountsOnlyWhatThisRunMoved) {
  xfer_test::XferRig rig;
  core::App& app = rig.app();
  xfer::ProgressLine progress(app, "DATA.BIN", 20000, 10000);  // resumed at 10000
  rig.rig.clock().Delay(platform::Seconds(2));
  progress.Finish(20000);
  EXPECT_THAT(rig.screen(), HasSubstr("5000 bytes/s"));
}

}  // namespace
