#include "editor/edit_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using editor::EditBuffer;

struct Lines {
  std::vector<std::pair<std::uint16_t, std::string>> lines;
  friend bool operator==(const Lines&, const Lines&) = default;
};

Lines Contents(const EditBuffer& buffer) {
  Lines out;
  for (std::size_t at = EditBuffer::First(); !buffer.AtEnd(at); at = buffer.Next(at)) {
    const editor::EditLine line = buffer.Read(at);
    out.lines.emplace_back(line.number, std::string(line.text.begin(), line.text.end()));
  }
  return out;
}

struct BufferFixture {
  explicit BufferFixture(std::size_t storageBytes) : storage(storageBytes, 0xAA) { buffer.Attach(storage); }
  std::vector<std::uint8_t> storage;
  EditBuffer buffer;
};

TEST(EditBuffer, StartsEmptyWithItsMarkerAndOneByteKeptForIt) {
  BufferFixture f(65520);
  EXPECT_EQ(f.buffer.size(), 65519);
  EXPECT_EQ(f.buffer.bytesFree(), 65519);
  EXPECT_EQ(f.storage[0], editor::kEndMarker);
  EXPECT_TRUE(f.buffer.Valid());
}

TEST(EditBuffer, InsertKeepsAscendingOrderAndTheRecordLayout) {
  BufferFixture f(64);
  ASSERT_TRUE(f.buffer.Insert(20, "B"));
  ASSERT_TRUE(f.buffer.Insert(10, "A"));
  ASSERT_TRUE(f.buffer.Insert(0x1234, "CD"));
  EXPECT_EQ(Contents(f.buffer), (Lines{{{10, "A"}, {20, "B"}, {0x1234, "CD"}}}));
  const std::vector<std::uint8_t> expected = {1, 10, 0, 'A', 1, 20, 0, 'B', 2, 0x34, 0x12, 'C', 'D', 0xFF};
  EXPECT_EQ(std::vector<std::uint8_t>(f.storage.begin(), f.storage.begin() + 14), expected);
  EXPECT_EQ(f.buffer.bytesFree(), 63 - 13);
  EXPECT_TRUE(f.buffer.Valid());
}

TEST(EditBuffer, LineNumbersHoldingFFhAreOrdinaryRecords) {
  // 255 = 00FFh and 65280 = FF00h put an FFh where a marker could be mistaken.
  BufferFixture f(64);
  ASSERT_TRUE(f.buffer.Insert(65280, "\xFF"));
  ASSERT_TRUE(f.buffer.Insert(255, "x"));
  ASSERT_TRUE(f.buffer.Insert(65535, "end"));
  ASSERT_TRUE(f.buffer.Insert(256, "y"));
  EXPECT_EQ(Contents(f.buffer), (Lines{{{255, "x"}, {256, "y"}, {65280, "\xFF"}, {65535, "end"}}}));
  EXPECT_TRUE(f.buffer.Delete(255));
  EXPECT_TRUE(f.buffer.Delete(65280));
  EXPECT_FALSE(f.buffer.Delete(65280));
  EXPECT_EQ(Contents(f.buffer), (Lines{{{256, "y"}, {65535, "end"}}}));
  EXPECT_TRUE(f.buffer.Valid());
}

TEST(EditBuffer, ARecordFitsExactlyAndOneByteMoreDoesNot) {
  BufferFixture f(16);  // size 15
  EXPECT_FALSE(f.buffer.Insert(10, std::string(13, 'a')));
  EXPECT_TRUE(f.buffer.Insert(10, std::string(12, 'a')));
  EXPECT_EQ(f.buffer.bytesFree(), 0);
  EXPECT_FALSE(f.buffer.Insert(20, "b"));
  EXPECT_FALSE(f.buffer.Append(20, "b"));
  EXPECT_EQ(f.storage[15], editor::kEndMarker);
  EXPECT_TRUE(f.buffer.Valid());
}

TEST(EditBuffer, DeletingGivesTheRoomBackAndMovesTheMarker) {
  BufferFixture f(32);
  ASSERT_TRUE(f.buffer.Append(10, "one"));
  ASSERT_TRUE(f.buffer.Append(20, "two"));
  ASSERT_TRUE(f.buffer.Append(30, "three"));
  f.buffer.DeleteRange(15, 30);
  EXPECT_EQ(Contents(f.buffer), (Lines{{{10, "one"}}}));
  EXPECT_EQ(f.buffer.bytesFree(), 31 - 6);
  EXPECT_EQ(f.storage[6], editor::kEndMarker);
  f.buffer.DeleteRange(0, 65535);
  EXPECT_TRUE(f.buffer.empty());
  EXPECT_EQ(f.buffer.bytesFree(), f.buffer.size());
  EXPECT_TRUE(f.buffer.Valid());
}

TEST(EditBuffer, RenumberIsRefusedWhenNumbersWouldPass65535) {
  BufferFixture f(64);
  ASSERT_TRUE(f.buffer.Append(10, "a"));
  ASSERT_TRUE(f.buffer.Append(20, "b"));
  ASSERT_TRUE(f.buffer.Append(30, "c"));
  EXPECT_FALSE(f.buffer.Renumber(65530, 3));
  EXPECT_EQ(Contents(f.buffer), (Lines{{{10, "a"}, {20, "b"}, {30, "c"}}}));
  EXPECT_TRUE(f.buffer.Renumber(65533, 1));
  EXPECT_EQ(Contents(f.buffer), (Lines{{{65533, "a"}, {65534, "b"}, {65535, "c"}}}));
  EXPECT_TRUE(f.buffer.Valid());
}

TEST(EditBuffer, AnEmptyStorageHoldsNothing) {
  BufferFixture f(0);
  EXPECT_EQ(f.buffer.size(), 0);
  EXPECT_TRUE(f.buffer.empty());
  EXPECT_FALSE(f.buffer.Insert(10, "a"));
  EXPECT_TRUE(f.buffer.Valid());
}

}  // namespace
