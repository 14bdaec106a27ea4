// The decoders' vocabulary tables: every code, name and event once, and the
// look-up finds exactly the rows of the table.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"

namespace velmar {
namespace {

TEST(MessageTypeTableTest, EachCodeNameAndEventOnceInAscendingOrder) {
  const auto Table = layer3::MessageTypeTable();
  ASSERT_EQ(Table.size(), 17u);  // one row per event of TLayer3
  std::set<std::string_view> Names;
  for (size_t I = 0; I < Table.size(); ++I) {
    const auto& Row = Table[I];
    if (I > 0) {
      EXPECT_LT(Table[I - 1].Code, Row.Code) << Row.Name;
    }
    EXPECT_LE(Row.Code, 0x7F) << Row.Name;
    EXPECT_TRUE(Names.insert(Row.Name).second) << Row.Name;
    for (size_t J = 0; J < I; ++J) {
      EXPECT_FALSE(Table[J].Event == Row.Event) << Row.Name << " and " << Table[J].Name;
    }
  }
}

TEST(MessageTypeTableTest, FindsTheRowOfEachCodeAndNothingElse) {
  std::set<int32_t> Codes;
  for (const auto& Row : layer3::MessageTypeTable()) Codes.insert(Row.Code);
  for (int32_t Code = -2; Code <= 0x100; ++Code) {
    const layer3::MessageTypeEntry* Row = layer3::FindMessageType(Code);
    if (Codes.count(Code) != 0) {
      ASSERT_NE(Row, nullptr) << Code;
      EXPECT_EQ(Row->Code, Code);
    } else {
      EXPECT_EQ(Row, nullptr) << Code;
    }
  }
}

TEST(FrameTypeTableTest, EachCodeControlNameAndEventOnce) {
  const auto Table = layer2::FrameTypeTable();
  ASSERT_EQ(Table.size(), 11u);
  std::set<int> Controls;
  std::set<std::string_view> Names;
  for (size_t I = 0; I < Table.size(); ++I) {
    const auto& Row = Table[I];
    EXPECT_EQ(Row.Code, static_cast<int32_t>(I)) << Row.Name;
    EXPECT_TRUE(Names.insert(Row.Name).second) << Row.Name;
    for (size_t J = 0; J < I; ++J) {
      EXPECT_NE(Table[J].Event, Row.Event) << Row.Name << " and " << Table[J].Name;
    }
    if (Row.Code == TLayer2::FrameI) continue;
    // An unnumbered or supervisory control octet (bit 1 set), its P/F bit clear.
    EXPECT_EQ(Row.Control & 0x01, 0x01) << Row.Name;
    EXPECT_EQ(Row.Control & 0x10, 0x00) << Row.Name;
    EXPECT_TRUE(Controls.insert(Row.Control).second) << Row.Name;
  }
}

}  // namespace
}  // namespace velmar
