// Sizes in kilobytes as the file commands show them.
#include <gtest/gtest.h>

#include "files/file_layer.h"

namespace {

TEST(KBytesRoundUp, CountsAPartKilobyteAsOne) {
  EXPECT_EQ(files::KBytesRoundUp(0), 0u);
  EXPECT_EQ(files::KBytesRoundUp(1), 1u);
  EXPECT_EQ(files::KBytesRoundUp(1024), 1u);
  EXPECT_EQ(files::KBytesRoundUp(1025), 2u);
  EXPECT_EQ(files::KBytesRoundUp(5000), 5u);
  EXPECT_EQ(files::KBytesRoundUp(64u * 1024 * 1024 - 1), 65536u);
}

}  // namespace
