// The printer sinks: a file appended to, a command fed on its standard input,
// nothing at all.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/host/sink.h"
#include "tests/platform/host_test_util.h"

namespace {

using platform::host::OpenSink;
using platform::host::SinkError;
using testing::HasSubstr;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Print(platform::io::Sink& sink, std::string_view text) {
  for (char c : text) sink.Put(static_cast<std::uint8_t>(c));
}

TEST(Sink, FileIsAppendedTo) {
  host_test::ScratchDir dir;
  const auto path = dir.path() / "PRINTER.TXT";
  for (const std::string& form : {"file:" + path.string(), path.string()}) {
    SCOPED_TRACE(form);
    std::filesystem::remove(path);
    std::ofstream(path) << "before\n";
    {
      const auto sink = OpenSink(form);
      Print(*sink, "line one\r\n");
      EXPECT_EQ(ReadText(path), "before\nline one\r\n") << "a finished line is there to see at once";
      Print(*sink, "\x0cpage two");
    }
    EXPECT_EQ(ReadText(path), "before\nline one\r\n\x0cpage two");
  }
}

TEST(Sink, FileIsCreatedOnlyWhenSomethingIsPrinted) {
  host_test::ScratchDir dir;
  const auto path = dir.path() / "PRINTER.TXT";
  { const auto unused = OpenSink("file:" + path.string()); }
  EXPECT_FALSE(std::filesystem::exists(path)) << "a run that printed nothing leaves no file";
  {
    const auto sink = OpenSink("file:" + path.string());
    Print(*sink, "printed");
  }
  EXPECT_EQ(ReadText(path), "printed");
}

TEST(Sink, PipeFeedsTheCommand) {
  host_test::ScratchDir dir;
  const auto path = dir.path() / "out";
  {
    const auto sink = OpenSink("pipe:cat > '" + path.string() + "'; echo not on the screen");
    Print(*sink, "to the command\n");
    Print(*sink, "and its end");
  }
  EXPECT_EQ(ReadText(path), "to the command\nand its end") << "the command has finished when the sink closes";
}

TEST(Sink, CommandThatStopsReadingIsNoDisaster) {
  const auto sink = OpenSink("pipe:exit 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 200000; ++i) sink->Put('x');
  sink->Flush();
  EXPECT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN);
}

TEST(Sink, NullDiscards) {
  const auto sink = OpenSink("null");
  Print(*sink, "gone");
  EXPECT_NE(dynamic_cast<platform::io::DiscardSink*>(sink.get()), nullptr);
}

TEST(Sink, RefusesWhatCannotBeOpened) {
  const struct {
    std::string_view form;
    std::string_view message;
  } cases[] = {
      {"", "no printer"},
      {"file:", "no file name"},
      {"pipe:", "no command"},
      {"/no/such/dir/PRN", "/no/such/dir/PRN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    try {
      (void)OpenSink(c.form);
      ADD_FAILURE() << "opened";
    } catch (const SinkError& e) {
      EXPECT_THAT(e.message, HasSubstr(c.message));
    }
  }
}

}  // namespace
