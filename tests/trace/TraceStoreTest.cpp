// The compact line store behind the display.
#include "trace/TraceStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

std::string LineText(size_t i) { return "line " + std::to_string(i) + std::string(i % 7, '.'); }

TEST(TraceStoreTest, EmptyStore) {
  TraceStore Store;
  EXPECT_EQ(Store.Size(), 0u);
  EXPECT_EQ(Store.DiscardedLines(), 0u);
  // Out of range reads are harmless.
  EXPECT_EQ(Store.Text(0), "");
  EXPECT_EQ(Store.Kind(0), 0);
}

TEST(TraceStoreTest, AppendAndReadBackByIndex) {
  TraceStore Store;
  const std::string Binary("a\0b\xFF", 4);  // lines are byte strings
  Store.Append(3, "SETUP");
  Store.Append(1, "");
  Store.Append(2, Binary);
  Store.Append(0, "08 01 ");
  ASSERT_EQ(Store.Size(), 4u);
  EXPECT_EQ(Store.Kind(0), 3);
  EXPECT_EQ(Store.Text(0), "SETUP");
  EXPECT_EQ(Store.Kind(1), 1);
  EXPECT_EQ(Store.Text(1), "");
  EXPECT_EQ(Store.Kind(2), 2);
  EXPECT_EQ(Store.Text(2), Binary);
  EXPECT_EQ(Store.Text(3), "08 01 ");
  EXPECT_EQ(Store.Text(4), "");
}

TEST(TraceStoreTest, ManyChunksKeepEveryLineInOrder) {
  // Long lines fill the 4 MiB chunks quickly, so that lookups cross many.
  TraceStore Store;
  const std::string Long(1000, 'x');
  const size_t Count = 20'000;  // about 20 MB of text, several chunks
  for (size_t i = 0; i < Count; ++i) Store.Append(static_cast<uint8_t>(i % 4), LineText(i) + Long);
  ASSERT_EQ(Store.Size(), Count);
  ASSERT_GT(Store.ChunkCount(), 3u);
  for (size_t i : {size_t{0}, size_t{1}, size_t{4000}, size_t{4195}, size_t{4196}, size_t{12345}, Count - 1}) {
    EXPECT_EQ(Store.Text(i), LineText(i) + Long) << i;
    EXPECT_EQ(Store.Kind(i), i % 4) << i;
  }
  size_t Seen = 0;
  Store.ForEach([&](uint8_t Kind, std::string_view Text) {
    if (Text != LineText(Seen) + Long || Kind != Seen % 4) ADD_FAILURE() << "line " << Seen;
    ++Seen;
  });
  EXPECT_EQ(Seen, Count);
  // Text plus little index: well under twice the text.
  EXPECT_LT(Store.MemoryBytes(), 2 * Count * (Long.size() + 12));
}

TEST(TraceStoreTest, ALineLongerThanAChunkIsKeptWhole) {
  TraceStore Store;
  const std::string Huge((5u << 20) + 3, 'h');
  Store.Append(0, "before");
  Store.Append(1, Huge);
  Store.Append(2, "after");
  ASSERT_EQ(Store.Size(), 3u);
  EXPECT_EQ(Store.Text(0), "before");
  EXPECT_EQ(Store.Text(1), Huge);
  EXPECT_EQ(Store.Text(2), "after");
}

TEST(TraceStoreTest, ClearEmptiesAndCountsAfreshFromZero) {
  TraceStore Store(16);
  for (size_t i = 0; i < 40; ++i) Store.Append(0, LineText(i));
  EXPECT_GT(Store.DiscardedLines(), 0u);
  Store.Clear();
  EXPECT_EQ(Store.Size(), 0u);
  EXPECT_EQ(Store.DiscardedLines(), 0u);
  EXPECT_EQ(Store.Text(0), "");
  Store.Append(2, "first after clear");
  ASSERT_EQ(Store.Size(), 1u);
  EXPECT_EQ(Store.Text(0), "first after clear");
  EXPECT_EQ(Store.Kind(0), 2);
}

TEST(TraceStoreTest, AtTheCapacityTheOldestLinesGoAndAreCounted) {
  struct Case {
    size_t MaxLines;
    size_t Appended;
  };
  const Case Cases[] = {{1, 5}, {2, 7}, {7, 50}, {8, 9}, {64, 64}, {64, 65}, {100, 1000}, {1000, 5003}};
  for (const Case& c : Cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.MaxLines << " appended " << c.Appended);
    TraceStore Store(c.MaxLines);
    for (size_t i = 0; i < c.Appended; ++i) Store.Append(static_cast<uint8_t>(i % 4), LineText(i));
    // Never more than the capacity, never less than seven eighths of it
    // (a chunk holds at most an eighth), nothing lost without being counted.
    EXPECT_LE(Store.Size(), c.MaxLines);
    EXPECT_GE(Store.Size(), std::min(c.Appended, c.MaxLines - c.MaxLines / 8));
    EXPECT_EQ(Store.Size() + Store.DiscardedLines(), c.Appended);
    // What remains is the newest lines, in order.
    const size_t First = static_cast<size_t>(Store.DiscardedLines());
    for (size_t i = 0; i < Store.Size(); ++i) {
      ASSERT_EQ(Store.Text(i), LineText(First + i)) << i;
      ASSERT_EQ(Store.Kind(i), (First + i) % 4) << i;
    }
  }
}

TEST(TraceStoreTest, ALineOfTheStoreCanBeAppendedAgainAtTheCapacity) {
  // The oldest line is copied while its chunk is the one to go.
  TraceStore Store(1);
  Store.Append(1, "oldest line, long enough to live outside any small-string buffer");
  Store.Append(2, Store.Text(0));
  ASSERT_EQ(Store.Size(), 1u);
  EXPECT_EQ(Store.Text(0), "oldest line, long enough to live outside any small-string buffer");
  EXPECT_EQ(Store.Kind(0), 2);
  EXPECT_EQ(Store.DiscardedLines(), 1u);
}

TEST(TraceStoreTest, CapacityOfZeroStillHoldsTheNewestLine) {
  TraceStore Store(0);
  Store.Append(0, "a");
  Store.Append(0, "b");
  ASSERT_EQ(Store.Size(), 1u);
  EXPECT_EQ(Store.Text(0), "b");
  EXPECT_EQ(Store.DiscardedLines(), 1u);
}

}  // namespace
}  // namespace velmar
