// Fuzzes the filter on the stream to the host terminal (OutputFilter::Feed
// takes whatever the remote side sends). The first byte picks whether the
// screen obeys C1 controls. For any input:
//  - what comes out starts no string but a title: no ESC P, X, ^, _ or k,
//    and an ESC ] only as OSC 0 or 2 with at most kMaxTitle printable ASCII
//    characters and a BEL; on a C1 screen no DCS, SOS, OSC, PM or APC byte;
//  - what comes out passes the filter again unchanged: it is already safe;
//  - an input with no ESC (and, on a C1 screen, no C1 byte) comes out as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/internal/output_filter.h"

namespace {

using platform::host::internal::C1Controls;
using platform::host::internal::OutputFilter;

std::string FeedAll(OutputFilter& filter, std::string_view in) {
  std::string out;
  for (const char c : in) out += filter.Feed(static_cast<std::uint8_t>(c));
  return out;
}

bool IsStringC1(std::uint8_t b) { return b == 0x90 || b == 0x98 || b == 0x9D || b == 0x9E || b == 0x9F; }

void CheckStartsNoString(std::string_view out, C1Controls c1) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    if (c1 == C1Controls::Obeyed && IsStringC1(b)) __builtin_trap();
    if (b != 0x1B) continue;
    if (i + 1 >= out.size()) __builtin_trap();  // an ESC always goes out with what follows it
    const char next = out[i + 1];
    if (next == 'P' || next == 'X' || next == '^' || next == '_' || next == 'k') __builtin_trap();
    if (next != ']') continue;
    if (i + 3 >= out.size() || (out[i + 2] != '0' && out[i + 2] != '2') || out[i + 3] != ';') __builtin_trap();
    std::size_t end = i + 4;
    while (end < out.size() && out[end] >= 0x20 && out[end] < 0x7F) ++end;
    if (end >= out.size() || out[end] != '\x07' || end - (i + 4) > OutputFilter::kMaxTitle) __builtin_trap();
    i = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const C1Controls c1 = (data[0] & 1) != 0 ? C1Controls::Obeyed : C1Controls::Text;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  OutputFilter filter(c1);
  const std::string out = FeedAll(filter, input);
  CheckStartsNoString(out, c1);

  OutputFilter again(c1);
  if (FeedAll(again, out) != out) __builtin_trap();

  bool plain = true;
  for (const char c : input) {
    const auto b = static_cast<std::uint8_t>(c);
    plain = plain && b != 0x1B && !(c1 == C1Controls::Obeyed && b >= 0x80 && b <= 0x9F);
  }
  if (plain && out != input) __builtin_trap();
  return 0;
}
