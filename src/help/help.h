// help/help.h: the help viewer behind every menu's "?". The texts live in the
// help file ZARN.HLP in the current directory of the current drive: a topic
// index of 256 record numbers, then the topics in 128-byte records, each
// ended by a 1Ah byte.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/app.h"

namespace help {

inline constexpr std::string_view kHelpFileName = "ZARN.HLP";
inline constexpr std::size_t kTopicCount = 256;
inline constexpr std::size_t kHelpRecordSize = 128;
inline constexpr std::size_t kIndexBytes = kTopicCount * 2;
inline constexpr std::uint8_t kTopicEnd = 0x1A;

// Which option of a menu the user asks about, and the topic it shows.
struct KeyTopic {
  char key;
  std::uint8_t topic;
};
enum class Prompt : std::uint8_t { General, Protocol };
struct MenuHelp {
  std::uint8_t menuCode;
  Prompt prompt;
  std::span<const KeyTopic> keys;
};
// The menu-code table, in the order it is searched.
[[nodiscard]] std::span<const MenuHelp> MenuHelpTable();

// Reads the topic index at start-up; prints nothing. A missing file is
// looked for again by the next "?".
void OpenHelpFile(core::App& app);
// Asks which option of menu `menuCode` the user wants help on and shows its
// topic; the caller draws its menu again afterwards.
void ShowMenuHelp(core::App& app, std::uint8_t menuCode);
// Prints topic `topic` and waits for a key.
void ShowHelpTopic(core::App& app, std::uint8_t topic);

}  // namespace help
