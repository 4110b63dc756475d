// xfer/transfer_menu.h: the binary file transfer menu, the protocol choice,
// and the two transfer entries that the menu and the SEND, RECV and RC
// commands start.
#pragma once

#include <string_view>

#include "core/app.h"
#include "core/modes.h"

namespace xfer {

// Main-menu key B. Returns Mode::Online after a transfer ("Return to Link"),
// Mode::MainMenu on X.
[[nodiscard]] core::Mode TransferMenu(core::App& app);

// Sends the files that `names` lists (patterns, '+', '-', /T), or receives
// into `name`, with the protocol chosen; an empty text makes the transfer
// ask for it. Prints the settings line first and "Resuming Link" last. The
// caller then returns to the link.
void XferSend(core::App& app, std::string_view names);
void XferReceive(core::App& app, std::string_view name);

// The PROT command: its argument (empty: show the settings and ask).
void ProtCommand(core::App& app, std::string_view argument);
void ChooseProtocol(core::App& app);
void ShowTransferSettings(core::App& app);

}  // namespace xfer
