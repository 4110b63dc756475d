#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/console.h"
#include "core/modes.h"
#include "files/file_layer.h"
#include "serial/serial.h"
#include "terminal/macro.h"
#include "terminal/online.h"
#include "terminal/emulation.h"
#include "tests/terminal/emulation_module_files.h"
#include "tests/terminal/terminal_rig.h"
#include "text/capture.h"
#include "text/capture_buffer.h"

namespace {

using core::Mode;
using platform::Milliseconds;
using platform::Seconds;
using terminal_test::Ms;
using terminal_test::SetMacro;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The online loop on an open port, with a capture buffer to look into.
struct Online : terminal_test::OpenRig {
  Online() {
    text::CaptureBuffer& c = text::Capture(app());
    c.storage = storage;
    c.size = static_cast<std::uint16_t>(storage.size());
    c.fileOpen = c.captureOn = true;
    app().params.captureIndicator = 0;
    app().hooks.runCommandPrompt = [this](bool remote) -> std::optional<Mode> {
      prompts.push_back(remote);
      return std::nullopt;
    };
    app().hooks.nextMacroChar = [this] { return terminal::NextMacroKey(app()); };
  }
  // Runs the loop until it leaves or the script ends.
  std::optional<Mode> Run() {
    std::optional<Mode> mode;
    rig.Run([&] { mode = terminal::OnlineLoop(app()); });
    return mode;
  }
  std::string Captured() {
    const text::CaptureBuffer& c = text::Capture(app());
    return std::string(storage.begin(), storage.begin() + c.count);
  }
  std::array<std::uint8_t, 4096> storage{};
  std::vector<bool> prompts;
};

struct DuplexCase {
  std::uint8_t role, duplex;
  std::string_view screen, sent, captured;
};
// Typed "a" CR, then "b" CR received.
constexpr DuplexCase kDuplexCases[] = {
    {0, 1, "b\r", "a\r", "b\r"},
    {0, 0, "a\rb\r", "a\r", "a\rb\r"},
    {1, 1, "a\r\nb\r\n", "a\r\nb\r\n", "a\r\nb\r\n"},
    {1, 0, "a\r\nb\r", "a\r\n", "a\r\nb\r"},
};

TEST(OnlineLoop, EchoesAndSendsByRoleAndDuplex) {
  for (const DuplexCase& c : kDuplexCases) {
    SCOPED_TRACE(testing::Message() << "role " << int(c.role) << " duplex " << int(c.duplex));
    Online o;
    o.app().params.role = c.role;
    o.app().params.duplex = c.duplex;
    o.rig.Keys("a\r");
    o.rig.peer().Send("b\r", Milliseconds(500));
    EXPECT_FALSE(o.Run());
    EXPECT_EQ(o.rig.screen(), c.screen);
    EXPECT_EQ(o.Sent(), c.sent);
    EXPECT_EQ(o.Captured(), c.captured);
  }
}

TEST(OnlineLoop, AutoLineFeedShowsAndCapturesAnLfAfterEachCrButSendsNone) {
  Online o;
  o.app().params.autoLineFeed = 1;
  o.app().params.duplex = 0;
  o.rig.Keys("x\r");
  o.rig.peer().Send("y\r", Milliseconds(500));
  o.Run();
  EXPECT_EQ(o.rig.screen(), "x\r\ny\r\n");
  EXPECT_EQ(o.Captured(), "x\r\ny\r\n");
  EXPECT_EQ(o.Sent(), "x\r");
}

TEST(OnlineLoop, CapsLockUpperCasesKeysAndReceivedText) {
  Online o;
  o.app().params.capsLock = 1;
  o.rig.Keys("ab");
  o.rig.peer().Send("cd\xe5", Milliseconds(500));  // bit 7 is cleared first: E5h shows as "E"
  o.Run();
  EXPECT_EQ(o.Sent(), "AB");
  EXPECT_EQ(o.rig.screen(), "CDE");
  EXPECT_EQ(o.Captured(), "CDE");
}

TEST(OnlineLoop, EightDataBitsKeepBitSevenForScreenCaptureAndEchoSevenClearIt) {
  // CP437 box drawing, UTF-8 text and the cursor-moving 8Ah and 8Bh.
  const std::string received = "\xC9\xCD\xBB caf\xC3\xA9 \x8A\x8B\x92";
  const struct {
    std::uint8_t dataBitsCode;
    std::string_view text;
    std::size_t echoed;  // 7 bits make the last byte the remote trigger ^R
  } cases[] = {
      {1, "\xC9\xCD\xBB caf\xC3\xA9 \x8A\x8B\x92", received.size()},
      {0, "IM; cafC) \x0A\x0B", received.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.dataBitsCode));
    Online o;
    o.app().params.dataBitsCode = c.dataBitsCode;
    o.app().params.role = 1;  // the answer role echoes what it shows; 92h is not the remote trigger ^R
    o.rig.peer().Send(received);
    o.Run();
    EXPECT_EQ(o.rig.screen(), c.text);
    EXPECT_EQ(o.Captured(), c.text);
    EXPECT_EQ(o.Sent(), received.substr(0, c.echoed)) << "the echo is the byte received";
    EXPECT_EQ(o.prompts.size(), c.dataBitsCode == 0 ? 1U : 0U);
  }
}

TEST(OnlineLoop, ConsoleFilterAndScreenOffWithholdFromTheScreenButNotFromCapture) {
  Online o;
  o.rig.peer().Send("a\x7f" "b");
  o.Run();
  EXPECT_EQ(o.rig.screen(), "ab");
  EXPECT_EQ(o.Captured(), "a\x7f" "b");

  Online off;
  off.app().state.screenOn = false;
  off.app().params.autoLineFeed = 1;
  off.rig.peer().Send("zz\r");
  off.Run();
  EXPECT_EQ(off.rig.screen(), "");
  EXPECT_EQ(off.Captured(), "zz\r\n");
}

TEST(OnlineLoop, DebugModeShowsEveryByteInHexSixteenToALine) {
  Online o;
  o.app().params.debugMode = 1;
  o.rig.peer().Send("A\x7f\xc1" "0123456789abcdefg");
  o.Run();
  EXPECT_EQ(o.rig.screen(),
            "41 7F C1 30 31 32 33 34 35 36 37 38 39 61 62 63 \r\n"
            "64 65 66 67 ");
  EXPECT_EQ(terminal::Online(o.app()).hexCount, 4);
  EXPECT_EQ(o.Captured(), "A\x7f" "A0123456789abcdefg");  // captured without bit 7
}

// A capture to a printer that is behind holds the sender for the slow
// write; the loop takes what was still in flight, and once the line is
// quiet the start character lets the sender go on.
TEST(OnlineLoop, ASenderHeldForASlowCaptureWriteGoesOnOnceTheLineIsQuiet) {
  Online o;
  std::string printed;
  o.app().dos.SetPrinter(std::make_unique<terminal_test::SlowPrinter>(o.rig.clock(), printed, 1, Milliseconds(100)));
  text::CaptureBuffer& capture = text::Capture(o.app());
  ASSERT_TRUE(files::FileParseName("LST:", 0, capture.file).ok);
  files::FileCreate(o.app(), capture.file, capture.fileBuffer, files::FileMode::Text);
  o.app().params.flowControl = 1;
  const std::string text = std::string(2047, 'x') + "\n" + "in flight";
  o.rig.peer().Send(text);
  std::uint64_t letGoAt = 0;
  o.rig.peer().On("\x11").Then([&] { letGoAt = o.rig.clock().Now(); });
  o.Run();
  EXPECT_EQ(o.Sent(), "\x13\x11");
  EXPECT_GE(letGoAt, Ms(100));
  EXPECT_LT(letGoAt, Ms(150)) << "at the first quiet pass after the write";
  EXPECT_EQ(o.rig.screen(), text);
  text::WriteCaptureBuffer(o.app(), text::CaptureWrite::Append);
  EXPECT_EQ(printed, text);
}

TEST(OnlineLoop, EscapeTriggerLeavesForTheMainMenu) {
  Online o;
  o.rig.Keys("hi\n" "not sent");  // the installed escape trigger is ^J
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.Sent(), "hi");
  EXPECT_TRUE(o.rig.terminal().KeysLeft());
}

// A shell line typed by a program (or pasted without brackets) arrives in
// one read: what precedes the escape trigger goes to the line, what follows
// it was meant for the remote side too and is never a menu key; a key
// pressed once the menu is up is one.
TEST(OnlineLoop, TheRestOfABurstWithTheEscapeTriggerIsNoMenuKey) {
  Online o;
  o.app().params.escapeTrigger = 0x1D;  // ^]
  o.rig.terminal().TypeBurst("ls\x1d" "abc");
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.Sent(), "ls");
  EXPECT_FALSE(o.rig.terminal().KeysLeft()) << "the menu sees no a, b or c";
  o.rig.Keys("p");
  EXPECT_EQ(core::GetKey(o.app()), 'p');
}

// Online, a bracketed paste is text for the remote side; with the escape
// trigger in it, the paste's rest goes nowhere.
TEST(OnlineLoop, APasteGoesToTheLineUpToAnEscapeTriggerInIt) {
  Online o;
  o.app().params.escapeTrigger = 0x1D;
  o.rig.terminal().Paste("echo hi\r\x1d" "PBe\r");
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.Sent(), "echo hi\r");
  EXPECT_FALSE(o.rig.terminal().KeysLeft());
}

// A transfer from the transfer menu resumes the link straight away: the
// session's screen comes back first, not the menu's with its text.
TEST(OnlineLoop, ResumedFromAMenuShowsTheSessionsScreenAgain) {
  Online o;
  core::ScreenCommand(o.app(), core::ScreenOp::MenuScreen);
  o.rig.ClearScreen();
  o.rig.Keys("\n");
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_THAT(o.rig.screen(), testing::StartsWith("\x1b[?1049l"));
  EXPECT_FALSE(o.app().state.menuScreenShown);

  o.rig.ClearScreen();  // from the online screen (a SEND typed online): nothing changes
  o.rig.Keys("\n");
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.rig.screen(), "");
}

TEST(OnlineLoop, APlayingMacroOutlivesTheEscapeTriggerAndFeedsTheMenus) {
  Online o;
  SetMacro(o.app(), 2, "ab^Jmenu");
  o.rig.ExtendedKey(0x6A);  // Alt-F3
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.Sent(), "ab");
  EXPECT_TRUE(o.app().state.macroActive);
  EXPECT_EQ(core::GetKey(o.app()), 'm');
}

TEST(OnlineLoop, BreakTriggerHoldsBreakForTheBreakDuration) {
  // A duration of 0 is the shortest break the line can give, not 65 s.
  for (const std::uint16_t ms : {150, 0}) {
    SCOPED_TRACE(ms);
    Online o;
    o.app().params.breakDurationMs.Set(ms);
    bool onAt100ms = false;
    o.rig.clock().After(Milliseconds(100), [&] { onAt100ms = o.rig.uart().breakOn(); });
    o.rig.Keys("\x02");  // the installed break trigger, ^B
    o.Run();
    EXPECT_THAT(o.rig.peer().breakChanges(), ElementsAre(true, false));
    EXPECT_EQ(onAt100ms, ms != 0);
    EXPECT_EQ(o.Sent(), "");
  }
}

TEST(OnlineLoop, CommandAndRemoteTriggersOpenThePrompts) {
  Online o;
  o.app().params.role = 1;
  o.rig.Keys("\x0b");  // the installed command trigger, ^K
  o.rig.peer().Send("x\x12y", Milliseconds(500));  // ^R, the remote trigger
  o.Run();
  EXPECT_THAT(o.prompts, ElementsAre(false, true));
  EXPECT_EQ(o.rig.screen(), "xy");
  EXPECT_EQ(o.Captured(), "xy");
}

TEST(OnlineLoop, RemoteTriggerInTheOriginateRoleIsAnOrdinaryCharacter) {
  Online o;
  o.rig.peer().Send("x\x12y");
  o.Run();
  EXPECT_TRUE(o.prompts.empty());
  EXPECT_EQ(o.rig.screen(), "x\x12y");
  EXPECT_EQ(o.Captured(), "x\x12y");
}

TEST(OnlineLoop, MacroKeysComeFirstSoATriggerFromF0hUpNeverActs) {
  Online o;
  o.app().params.escapeTrigger = 0xF1;
  SetMacro(o.app(), 1, "one");
  o.rig.ExtendedKey(0x69);  // Alt-F2 gives F1h
  EXPECT_FALSE(o.Run());
  EXPECT_EQ(o.Sent(), "one");
}

// FAh-FFh start no macro: typed, they are the text they are (here on an
// 8-bit line).
TEST(OnlineLoop, KeyCodesFAhToFFhStartNoMacro) {
  Online o;
  o.app().params.dataBitsCode = 1;
  o.rig.Keys("\xfa\xff" "k");
  o.Run();
  EXPECT_EQ(o.Sent(), "\xfa\xff" "k");
  EXPECT_EQ(o.rig.screen(), "");
  EXPECT_FALSE(o.app().state.macroActive);
}

TEST(OnlineLoop, TwxEnqStartsMacroEightUnshownAndUncaptured) {
  Online o;
  o.app().params.twxMode = 1;
  SetMacro(o.app(), 8, "ID 42");
  o.rig.peer().Send("a\x05" "b");
  o.Run();
  EXPECT_EQ(o.Sent(), "ID 42");
  EXPECT_EQ(o.rig.screen(), "ab");
  EXPECT_EQ(o.Captured(), "ab");
}

TEST(OnlineLoop, WaitForEchoTakesTheEchoOfEachMacroCharacter) {
  Online o;
  SetMacro(o.app(), 0, "@Eab");
  o.rig.peer().SetEcho(true);
  o.rig.ExtendedKey(0x68);  // Alt-F1
  o.Run();
  EXPECT_EQ(o.Sent(), "ab");
  EXPECT_EQ(o.rig.screen(), "ab");
  EXPECT_EQ(o.Captured(), "ab");
}

TEST(OnlineLoop, WaitForEchoAfterAQuietWaitGivesUpAfterItsTimeOut) {
  Online o;
  SetMacro(o.app(), 0, "@W@Ea");
  o.rig.ExtendedKey(0x68);
  o.rig.peer().Send("late", Seconds(4));
  o.Run();
  EXPECT_EQ(o.Sent(), "a");
  // A second of quiet for @W, a second for the echo that never came; then
  // the loop shows what arrives as usual.
  EXPECT_EQ(o.rig.screen(), "late");
}

TEST(OnlineLoop, WaitForEchoWithoutATimeOutWaitsForTheByte) {
  Online o;
  SetMacro(o.app(), 0, "@Ea");
  o.rig.ExtendedKey(0x68);
  o.rig.peer().Send("E", Seconds(30));
  o.rig.peer().Send("R", {Seconds(30).iterations + Milliseconds(1).iterations});
  o.Run();
  // "E" was the echo wait's, "R" the loop's.
  EXPECT_EQ(o.rig.screen(), "ER");
}

// A macro that the line started, or that a caller wrote, goes to the line and
// nowhere else: its escape trigger and menu letters are text to send, and the
// menus never take it as keys. (The installed escape trigger is ^J.)
TEST(OnlineLoop, MacrosFromTheLineOrTheCallerGoToTheLineOnly) {
  struct Case {
    std::string_view name;
    std::function<void(Online&)> start;
  };
  const Case cases[] = {
      {"TWX answer-back", [](Online& o) {
         o.app().params.twxMode = 1;
         o.rig.peer().Send("\x05");
       }},
      {"caller's macro on the local key", [](Online& o) {
         terminal::NoteMacroSetBy(o.app(), 8, true);
         o.rig.ExtendedKey(0x70);  // Alt-F9, macro 8
       }},
      {"local macro chained to the caller's", [](Online& o) {
         terminal::NoteMacroSetBy(o.app(), 8, true);
         SetMacro(o.app(), 1, "@L8");
         o.rig.ExtendedKey(0x69);  // Alt-F2
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Online o;
    o.app().params.role = 1;
    SetMacro(o.app(), 8, "^JXYY");
    c.start(o);
    EXPECT_FALSE(o.Run()) << "the loop never left";
    EXPECT_THAT(o.Sent(), HasSubstr("\nXYY"));
    EXPECT_FALSE(o.app().state.macroActive);
  }
  // Had the loop been left meanwhile, the menus would not take the rest.
  Online o;
  SetMacro(o.app(), 8, "XYY");
  terminal::StartMacro(o.app(), 8, terminal::MacroCause::Received);
  o.rig.Keys("k");
  EXPECT_EQ(core::GetKey(o.app()), 'k');
  EXPECT_FALSE(o.app().state.macroActive);
}

// A caller who hangs up takes what it typed ahead with it.
TEST(OnlineLoop, AHangUpInTheAnswerRoleDropsTheCallersQueuedInput) {
  Online o;
  o.app().params.role = 1;
  o.app().hooks.runCommandPrompt = [&](bool) -> std::optional<Mode> {
    o.rig.peer().Send("\x12" "DIR\r" "\x12" "TYPE SECRET.TXT\r");
    o.rig.peer().SetCarrier(false);
    return std::nullopt;
  };
  o.rig.peer().Send("\x12");
  EXPECT_EQ(o.Run(), Mode::AwaitCall);
  EXPECT_FALSE(serial::SerialAvailable(o.app()));
  EXPECT_EQ(o.rig.peer().unreadBytes(), 0U);
}

TEST(OnlineLoop, CarrierLossInTheOriginateRoleWaitsForAKeyThenTheMainMenu) {
  Online o;
  o.rig.peer().Send("bye");
  o.rig.clock().After(Milliseconds(100), [&] { o.rig.peer().SetCarrier(false); });
  o.rig.clock().After(Milliseconds(200), [&] { o.rig.Keys("q"); });
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.rig.screen(), "byeCarrier Lost\r\nType <CR> to continueq");
  EXPECT_FALSE(o.rig.peer().dtr());
}

TEST(OnlineLoop, CarrierLossInTheAnswerRoleWaitsForTheNextCaller) {
  Online o;
  o.app().params.role = 1;
  o.rig.peer().SetCarrier(false);
  EXPECT_EQ(o.Run(), Mode::AwaitCall);
  EXPECT_EQ(o.rig.screen(), "Carrier Lost\r\n");
  EXPECT_FALSE(o.rig.peer().dtr());
}

TEST(OnlineLoop, DirectConnectNeverLosesCarrier) {
  Online o;
  o.app().params.directConnect = 1;
  o.rig.peer().SetCarrier(false);
  o.rig.peer().Send("still here");
  EXPECT_FALSE(o.Run());
  EXPECT_EQ(o.rig.screen(), "still here");
}

// Direct connection keeps the call up without a carrier, but a line whose
// far end goes (a connection closed, a program ended) ends it, once.
TEST(OnlineLoop, DirectConnectEndsWhenTheLinesOwnCarrierFalls) {
  for (const std::uint8_t role : {0, 1}) {
    SCOPED_TRACE(role == 0 ? "originate" : "answer");
    Online o;
    o.app().params.directConnect = 1;
    o.app().params.role = role;
    o.rig.peer().Send("bye");
    o.rig.clock().After(Milliseconds(100), [&] { o.rig.peer().SetCarrier(false); });
    o.rig.clock().After(Milliseconds(200), [&] { o.rig.Keys("q"); });
    EXPECT_EQ(o.Run(), role == 0 ? Mode::MainMenu : Mode::AwaitCall);
    EXPECT_EQ(o.rig.screen(), role == 0 ? "byeCarrier Lost\r\nType <CR> to continueq" : "byeCarrier Lost\r\n");
    EXPECT_FALSE(o.rig.peer().dtr());
  }
}

constexpr std::string_view kZrqinit = "**\x18" "B00000000000000\r\x8a\x11";
constexpr std::string_view kZrinit = "**\x18" "B0100000023be50\r\x8a\x11";

// A ZMODEM start header ends the loop with the transfer it asks for, which
// the loop of modes runs: nothing is answered here, and what follows the
// header is left on the line for the transfer.
TEST(OnlineLoop, AZmodemStartHeaderLeavesForItsTransferWithoutRunningIt) {
  struct Case {
    std::string_view what;
    std::string_view header;
    bool autoStartOn;
    bool justAfterASession;
    std::optional<Mode> mode;
  };
  const Case cases[] = {
      {"a sender's ZRQINIT", kZrqinit, true, false, Mode::ZmodemAutoReceive},
      {"a receiver's ZRINIT", kZrinit, true, false, Mode::ZmodemAutoSend},
      {"auto-start switched off", kZrqinit, false, false, std::nullopt},
      {"the last session's peer", kZrinit, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Online o;
    o.app().state.zmodemAutoStart = c.autoStartOn;
    if (c.justAfterASession) o.app().state.autoStartQuietUntil = o.rig.clock().Now() + Seconds(2).iterations;
    o.rig.peer().Send("rz\r" + std::string(c.header) + "after");
    EXPECT_EQ(o.Run(), c.mode);
    EXPECT_EQ(o.Sent(), "");
    if (c.justAfterASession) {
      // Left over or early, a header is not text either; its line end is.
      EXPECT_EQ(o.rig.screen(), "rz\r\r\n\x11" "after");
    } else if (c.mode) {
      // The header that starts a transfer is its own, not text.
      EXPECT_EQ(o.rig.screen(), "rz\r");
      EXPECT_TRUE(serial::SerialAvailable(o.app())) << "the rest is the transfer's";
    } else {
      EXPECT_THAT(o.rig.screen(), testing::StartsWith("rz\r**\x18" "B0"));
      EXPECT_THAT(o.rig.screen(), HasSubstr("after"));
    }
  }
}

// What only begins like a header (a ZPAD, text with stars in it) is shown
// as it came, in order; a ZPAD the line leaves alone is shown after a
// second, and an auto-start the user held off shows the header as text.
TEST(OnlineLoop, TextThatOnlyLooksLikeAHeaderIsShownInOrder) {
  struct Case {
    std::string_view what;
    std::string_view sent;
    bool held;
    std::string_view shown;
  };
  const Case cases[] = {
      {"stars in text", "a ** b *\r\n", false, "a ** b *\r\n"},
      {"half a header, then text", "x**\x18" "B0000 not hex\r\n", false, "x**\x18" "B0000 not hex\r\n"},
      {"a lone ZPAD at the end", "prompt *", false, "prompt *"},
      {"auto-start held off", "**\x18" "B00000000000000\r\x8a\x11", true, "**\x18" "B00000000000000\r\n\x11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Online o;
    o.app().state.autoStartHeld = c.held;
    o.rig.peer().Send(std::string(c.sent));
    EXPECT_EQ(o.Run(), std::nullopt);
    EXPECT_EQ(o.rig.screen(), c.shown);
  }
}

// Back from the transfer, the loop goes on with what it knew: a direct
// connection whose far end went meanwhile still ends.
TEST(OnlineLoop, AfterAnAutoStartedTransferTheLinesFallenCarrierStillEndsTheCall) {
  Online o;
  o.app().params.directConnect = 1;
  o.rig.peer().Send(std::string(kZrqinit));
  ASSERT_EQ(o.Run(), Mode::ZmodemAutoReceive);
  o.rig.peer().SetCarrier(false);
  o.rig.clock().After(Milliseconds(200), [&] { o.rig.Keys("q"); });
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_THAT(o.rig.screen(), HasSubstr("Carrier Lost\r\nType <CR> to continueq"));
}

// A command that started an action ends the loop with it, from the local
// prompt or the caller's; back from the action, a direct connection whose
// far end went meanwhile still ends the call.
TEST(OnlineLoop, ACommandsActionEndsTheLoopAndTheLinesFallenCarrierStillEndsTheCallAfter) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "the caller's prompt" : "the local prompt");
    Online o;
    o.app().params.role = remote ? 1 : 0;
    o.app().params.directConnect = 1;
    o.app().hooks.runCommandPrompt = [](bool) -> std::optional<Mode> { return Mode::CommandAction; };
    if (remote) {
      o.rig.peer().Send(std::string(1, static_cast<char>(o.app().params.remoteTrigger)) + "after");
    } else {
      o.rig.Keys(std::string(1, static_cast<char>(o.app().params.commandTrigger)) + "after");
    }
    ASSERT_EQ(o.Run(), Mode::CommandAction);
    EXPECT_EQ(o.Sent(), "") << "what follows is the action's";
    o.rig.peer().SetCarrier(false);
    o.rig.clock().After(Milliseconds(200), [&] { o.rig.Keys("q"); });
    const std::optional<Mode> after = o.Run();
    EXPECT_EQ(after, remote ? Mode::AwaitCall : Mode::MainMenu);
    EXPECT_THAT(o.rig.screen(), HasSubstr("Carrier Lost\r\n"));
  }
}

// Online with the built-in console, the keys a remote shell knows go out as
// an xterm sends them; ESC goes alone. In the menus they are nothing again.
TEST(OnlineLoop, TheBuiltInConsoleSendsCursorAndFunctionKeysAsAnXtermDoes) {
  Online o;
  const std::uint8_t up = 0x48, ctrlLeft = 0x73, home = 0x47, del = 0x53, pageDown = 0x51, f1 = 0x3B, f5 = 0x3F,
                     f12 = 0x86, altX = 0x2D;
  for (const std::uint8_t scan : {up, ctrlLeft, home, del, pageDown, f1, f5, f12, altX}) o.rig.ExtendedKey(scan);
  o.rig.Keys("\x1b");
  o.rig.clock().After(Milliseconds(500), [&] { o.rig.Keys("\n"); });  // the escape trigger
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.Sent(), "\x1b[A\x1b[1;5D\x1b[H\x1b[3~\x1b[6~\x1bOP\x1b[15~\x1b[24~\x1bx\x1b");
  o.rig.ExtendedKey(up);
  EXPECT_EQ(o.app().module->KeyStatus(), 0);
}

// Typed text from 80h up (UTF-8 bytes, PC letters) reaches an 8-bit line
// intact and is stripped on a 7-bit one; a typed byte that shares its code
// with Shift-F1 (the escape trigger here) or Alt-F1 (macro 0) is text, while
// the function keys themselves still act. With the built-in console and
// with a module's keyboard alike.
TEST(OnlineLoop, TypedEightBitTextGoesToTheLineAndNeverActsAsAFunctionKey) {
  const std::string typed = "caf\xC3\xA9 \xE0\xF0\xF9";
  const struct {
    std::string_view module;
    std::uint8_t dataBitsCode;
    std::string_view sent;
  } cases[] = {
      {"", 1, "caf\xC3\xA9 \xE0\xF0\xF9m"},
      {"", 0, "cafC) `pym"},
      {"ANSI", 1, "caf\xC3\xA9 \xE0\xF0\xF9m"},
      {"ANSI", 0, "cafC) `pym"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "module '" << c.module << "' data bits code " << int(c.dataBitsCode));
    Online o;
    if (!c.module.empty()) {
      o.rig.WriteFile(std::string(c.module) + ".TIO", emulation_test::BuiltModule(std::string(c.module)));
      std::memcpy(o.app().params.emulationName.data(), "ANSI    ", 8);
      ASSERT_TRUE(terminal::LoadEmulationModule(o.app()));
      o.rig.peer().ClearSent();
    }
    o.app().params.dataBitsCode = c.dataBitsCode;
    o.app().params.escapeTrigger = 0xE0;
    SetMacro(o.app(), 0, "m");
    o.rig.Keys(typed);
    o.rig.ExtendedKey(0x68);  // Alt-F1
    o.rig.clock().After(Milliseconds(500), [&] { o.rig.ExtendedKey(0x54); });  // Shift-F1
    EXPECT_EQ(o.Run(), Mode::MainMenu);
    EXPECT_EQ(o.Sent(), c.sent);
  }
}

// With the built-in console the host terminal itself answers what the
// remote side asks (a bulletin board looking for ANSI asks the cursor's
// place): online, its answer goes back on the line, even while the line is
// quiet; in the menus it is nobody's.
TEST(OnlineLoop, TheBuiltInConsolePassesTheHostTerminalsAnswersToTheLine) {
  Online o;
  o.rig.terminal().Answer("\x1b[12;40R");
  EXPECT_EQ(o.app().module->TakeAnswer(), std::nullopt) << "not online";
  o.rig.clock().After(Milliseconds(300), [&] { o.rig.terminal().Answer("\x1b[?1;2c"); });
  o.Run();
  EXPECT_EQ(o.Sent(), "\x1b[12;40R\x1b[?1;2c");
  EXPECT_EQ(o.rig.screen(), "") << "nothing of it is shown";
}

// A module's answers to what it shows (here ANSI's cursor position report)
// go to the line, and its keys are its terminal's.
TEST(OnlineLoop, AModulesAnswersGoToTheLine) {
  Online o;
  o.rig.WriteFile("ANSI.TIO", emulation_test::BuiltModule("ANSI"));
  std::memcpy(o.app().params.emulationName.data(), "ANSI    ", 8);
  ASSERT_TRUE(terminal::LoadEmulationModule(o.app()));
  o.rig.peer().ClearSent();
  o.rig.peer().Send("\x1b[H\x1b[2J\x1b[3;7H\x1b[6n");
  o.rig.clock().After(Milliseconds(100), [&] {
    o.rig.ExtendedKey(0x50);  // Down
    o.rig.ExtendedKey(0x2D);  // Alt-X, as Meta
    o.rig.ExtendedKey(0x83);  // Alt-=
  });
  o.Run();
  EXPECT_EQ(o.Sent(), "\x1b[3;7R\x1b[B\x1bx\x1b=");
}

// A module's read-key entry that makes every key a 'z': the keys it takes
// are its to make of, but the escape trigger is looked at first, so the user
// still gets to the menus.
TEST(OnlineLoop, TheEscapeTriggerIsTheProgramsWhateverTheModuleMakesOfKeys) {
  Online o;
  emulation_test::Bytes image(emulation_test::kTeletypeModule.begin(), emulation_test::kTeletypeModule.end());
  const emulation_test::Bytes everyKeyAZ = {0xB4, 0x00, 0xCD, 0x16, 0xB0, 'z', 0xC3};  // int 16h 00h; mov al, 'z'
  std::copy(everyKeyAZ.begin(), everyKeyAZ.end(), image.begin() + 0x20);
  o.rig.WriteFile("ZED.TIO", emulation_test::File({emulation_test::Theadr(), emulation_test::Ledata(0, image),
                                                   emulation_test::Modend()}));
  std::memcpy(o.app().params.emulationName.data(), "ZED     ", 8);
  ASSERT_TRUE(terminal::LoadEmulationModule(o.app()));
  o.rig.peer().ClearSent();
  o.app().params.escapeTrigger = 0x0A;
  o.rig.Keys("ab\nc");
  EXPECT_EQ(o.Run(), Mode::MainMenu);
  EXPECT_EQ(o.Sent(), "zz");
  EXPECT_NE(o.app().module, o.app().builtInModule.get()) << "the module stays loaded";
}

TEST(OnlineLoop, IdlesWithoutBusyLooping) {
  Online o;
  std::size_t polls = 0;
  o.rig.machine().SetPumpHook([&] { ++polls; });
  o.Run();
  // Five virtual seconds of nothing: a few hundred sleeps, not millions of polls.
  EXPECT_GE(o.rig.clock().Now(), Seconds(5).iterations);
  EXPECT_LT(polls, 5000U);
}

}  // namespace
