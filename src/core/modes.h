// core/modes.h: the program's screens and modes, and the two non-local exits.
//
// "Menus never return; they go back to the main menu" is a loop of modes: each
// screen-level function returns the next mode, and code deep inside a screen
// throws SwitchMode, caught only by RunModes. The stack stays flat.
#pragma once

#include <string>

namespace core {

enum class Mode {
  MainMenu,
  GoOnline,       // GoOnline: resume, answer or originate
  Online,         // OnlineLoop on a call already set up
  // What the online loop leaves for, and goes on after: the ZMODEM
  // transfer a sender's ZRQINIT or a receiver's ZRINIT asks for.
  ZmodemAutoReceive,
  ZmodemAutoSend,
  // What a command started at the prompt (an upload, a transfer, a dial,
  // the editor): the online loop leaves for it, and the action's own end
  // says where the program goes on.
  CommandAction,
  AwaitCall,
  ParameterMenu,
  OptionsMenu,
  TimingMenu,
  UploadMenu,
  DownloadMenu,
  TransferMenu,
  SystemMenu,
  Exit,           // ExitProgram without asking
  ExitAsk,        // ExitProgram with askFirst
};

struct SwitchMode {
  Mode next;
};

// A question found no key and none can come (a script run without a
// terminal, whose stdin has ended): what asked it is given up.
struct NoKeyToCome {};

// Ends the program at once (the fatal file errors, a host signal); caught only
// by main, after the serial port has been closed.
struct EndProgram {
  int exitStatus = 0;
};

}  // namespace core
