// Fuzzes the XMODEM receiver: the far end of the line sends arbitrary bytes.
// The input is a flags byte (bit 0 CRC, bit 1 batch mode), then chunks, each
// a two-byte length (low byte first) and that many bytes. Each time the
// receiver sends something (its start character, an ACK, a NAK, a CAN) the
// peer answers with the next chunk, as a sender that reacts does; an empty
// chunk is a round of silence. When the input has run out, or after more
// silent rounds in a row than the CRC fallback needs, the peer hangs up.
//
// Whatever arrived, the receiver must then end by itself (it waits out a
// silent sender for as long as the carrier stays, by design, but not a lost
// carrier) and leave the UART at the settings it found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "xfer/transfer_state.h"
#include "xfer/xmodem.h"

namespace {

// The receiver falls back to checksum after 15 header time-outs in a row.
constexpr int kMaxSilentRounds = 16;
// Ample for the silent rounds (2 s each) and for the last wait to notice that
// the carrier has gone.
constexpr platform::LoopCount kReceiverIdleLimit = platform::Seconds(300);
constexpr std::string_view kFileName = "IN.BIN";
constexpr std::uint8_t kFlagCrc = 0x01;
constexpr std::uint8_t kFlagBatch = 0x02;

std::vector<std::string> SplitChunks(std::string_view rest) {
  std::vector<std::string> chunks;
  while (rest.size() >= 2) {
    const std::size_t length = static_cast<std::uint8_t>(rest[0]) | static_cast<std::uint8_t>(rest[1]) << 8;
    rest.remove_prefix(2);
    chunks.emplace_back(rest.substr(0, length));
    rest.remove_prefix(std::min(length, rest.size()));
  }
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool useCrc = (data[0] & kFlagCrc) != 0;
  const bool batch = (data[0] & kFlagBatch) != 0;
  const std::vector<std::string> chunks =
      SplitChunks(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  fakes::Rig rig;
  fuzz::StartUp(rig, kReceiverIdleLimit);
  core::App& app = rig.app();
  app.params.crcOption = useCrc ? 1 : 0;
  xfer::TransferState& transfer = xfer::Transfer(app);
  transfer.batchMode = batch;
  std::copy(kFileName.begin(), kFileName.end(), transfer.transferNameLine.text.begin());
  transfer.transferNameLine.count = static_cast<std::uint8_t>(kFileName.size());

  std::size_t next = 0;
  int silentRounds = 0;
  rig.peer().OnByte([&](std::uint8_t) {
    if (next == chunks.size() || silentRounds == kMaxSilentRounds) {
      rig.peer().SetCarrier(false);
      return;
    }
    const std::string& chunk = chunks[next++];
    silentRounds = chunk.empty() ? silentRounds + 1 : 0;
    rig.peer().Send(chunk);
  });
  const std::uint8_t lineBefore = rig.uart().lcr();
  bool ended = false;
  bool stopped = false;
  try {
    stopped = rig.Run([&] { xfer::XmodemReceive(app); });
    ended = !stopped;
  } catch (const core::SwitchMode&) {
  } catch (const core::EndProgram&) {
  }
  fuzz::Report(rig);
  if (stopped) __builtin_trap();  // the carrier is gone and the receiver still waits
  if (ended && rig.uart().lcr() != lineBefore) __builtin_trap();
  return 0;
}
