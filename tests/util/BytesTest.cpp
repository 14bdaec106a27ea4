#include "util/Bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmar {
namespace {

TEST(ByteReader, ReadsBothByteOrdersAndStopsAtTheEnd) {
  // In an exactly sized heap buffer, so that AddressSanitizer sees any read past it.
  const unsigned char Octets[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  auto Heap = std::make_unique<unsigned char[]>(sizeof Octets);
  std::copy(std::begin(Octets), std::end(Octets), Heap.get());
  ByteReader R(Heap.get(), sizeof Octets);
  EXPECT_EQ(R.U8(), 0x01);
  EXPECT_EQ(R.Le16(), 0x0302);
  EXPECT_EQ(R.Be16(), 0x0405);
  EXPECT_EQ(R.Le32(), 0x09080706u);
  EXPECT_TRUE(R.Ok());
  EXPECT_TRUE(R.AtEnd());
  EXPECT_EQ(R.U8(), 0);
  EXPECT_FALSE(R.Ok());
  EXPECT_EQ(R.Position(), sizeof Octets);
}

TEST(ByteReader, AShortReadConsumesNothingAndEveryLaterReadFails) {
  const std::string Octets("\x01\x02\x03", 3);
  ByteReader R(Octets);
  EXPECT_EQ(R.Be32(), 0u);
  EXPECT_FALSE(R.Ok());
  EXPECT_EQ(R.Position(), 0u);
  // Once failed, even a read that would fit gives nothing: a record is read whole or not at all.
  EXPECT_EQ(R.U8(), 0);
  EXPECT_TRUE(R.Bytes(1).empty());
}

TEST(ByteReader, SubReadersAndViews) {
  const std::string Octets("\x02\xAA\xBB\xCC", 4);
  ByteReader R(Octets);
  ByteReader Element = R.Sub(R.U8());
  EXPECT_EQ(Element.Rest(), std::string_view("\xAA\xBB", 2));
  EXPECT_EQ(R.Remaining(), 1u);
  ByteReader TooLong = R.Sub(2);
  EXPECT_FALSE(TooLong.Ok());
  EXPECT_FALSE(R.Ok());
  uint8_t Peeked = 0;
  EXPECT_TRUE(R.PeekAt(3, Peeked));
  EXPECT_EQ(Peeked, 0xCC);
  EXPECT_FALSE(R.PeekAt(4, Peeked));
}

TEST(ByteWriter, WritesPadsAndPatches) {
  std::string Out;
  ByteWriter W(Out);
  W.Le16(0).U8(0xAB).Be16(0x0102).Le32(0x0A0B0C0D).Be32(0x11223344).Bytes("xy").PadTo(4);
  W.PatchLe16(0, static_cast<unsigned>(Out.size()));
  W.PatchLe16(Out.size(), 0xFFFF);  // past the end: ignored
  EXPECT_EQ(Out, std::string("\x10\x00\xAB\x01\x02\x0D\x0C\x0B\x0A\x11\x22\x33\x44xy\x00", 16));
  W.Le64(0x0102030405060708ULL);
  ByteReader R(Out);
  R.Skip(16);
  EXPECT_EQ(R.Le64(), 0x0102030405060708ULL);
}

}  // namespace
}  // namespace velmar
