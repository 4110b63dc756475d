// xfer/transfer_state.h: what the transfers keep between runs: the name line
// shared with the SEND and RECV commands, the batch choice, the file lists,
// the auto-start marks. A run's own state lives in its engine's session.
#pragma once

#include <array>
#include <cstdint>

#include "core/app.h"
#include "core/file_record.h"
#include "protocol/xmodem_block.h"
#include "xfer/zmodem.h"

namespace xfer {

// Line control characters of the protocol.
inline constexpr std::uint8_t kSoh = xmodem::kSoh;
inline constexpr std::uint8_t kStx = xmodem::kStx;  // a 1,024-byte block follows
inline constexpr std::uint8_t kBlock8k = xmodem::kBlock8k;  // an 8,192-byte block follows
inline constexpr std::uint8_t kEot = xmodem::kEot;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = xmodem::kCan;
inline constexpr std::uint8_t kSub = 0x1A;
inline constexpr std::uint8_t kCrcStart = 'C';
inline constexpr std::uint8_t kSumRefused = 'u';

inline constexpr std::size_t kMaxBlockSize = xmodem::kBlock8kSize;
inline constexpr std::size_t kSendListCapacity = 128;
inline constexpr std::uint8_t kTransferNameMaximum = 80;

struct TransferState : core::App::Extension {
  // The name or pattern of the next transfer; count 0 means ask the user.
  core::InputLine transferNameLine{kTransferNameMaximum, 0, {}};

  // Names travel with the files: XMODEM's name exchange, YMODEM's block 0.
  bool batchMode = false;

  // The file buffer of a ZMODEM receive: 128 records, so that a stream
  // costs one disk write each 16 KiB.
  std::array<std::uint8_t, 128 * files::kRecordSize> streamBuffer{};

  // The receive running was started by the sender's header, not by us; and
  // whether the user set the conflict rule in this run (O in the transfer
  // menu, CONF), which auto-started receives then follow too.
  bool autoStarted = false;
  bool conflictRuleChosen = false;
  // The line settings a transfer put aside for 8-N-1: dataBitsCode,
  // parityCode, stopBitsCode.
  std::array<std::uint8_t, 3> savedLine{};

  // The files of a send (and the end mark), and the hits of one pattern.
  std::array<files::FileListEntry, kSendListCapacity + 1> sendList{};
  std::array<files::FileListEntry, files::kListCapacity + 1> searchList{};
};

inline TransferState& Transfer(core::App& app) { return app.Get<TransferState>(); }

// Marks the receive in its scope as auto-started, however it ends.
class AutoStartedReceive {
 public:
  explicit AutoStartedReceive(core::App& app) : t_(Transfer(app)) { t_.autoStarted = true; }
  ~AutoStartedReceive() { t_.autoStarted = false; }
  AutoStartedReceive(const AutoStartedReceive&) = delete;
  AutoStartedReceive& operator=(const AutoStartedReceive&) = delete;

 private:
  TransferState& t_;
};

}  // namespace xfer
