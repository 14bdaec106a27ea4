// Kinds, arrows, hex dumps, escaping and the line formatter.
#include "trace/TraceLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include <string>

#include "TraceTestSupport.h"
#include "util/Windows1252.h"

namespace velmar {
namespace {

using test::Bytes;
using test::FixedLineTimeUsec;
using test::FixedZoneTest;

TEST(KindStyleTest, LabelsAndColoursOfTheFourKinds) {
  struct Case {
    uint8_t Kind;
    std::string_view Label;
    uint8_t Red, Green, Blue;
  };
  const Case Cases[] = {
      {0, "Layer 2", 0, 0, 0},   {1, "Layer 3", 0, 128, 0}, {2, "Q.921  ", 0, 0, 128},
      {3, "Q.931  ", 255, 0, 0}, {4, "Layer 2", 0, 0, 0},  // an unknown kind is shown as kind 0
      {255, "Layer 2", 0, 0, 0},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    const TraceKindStyle& Style = KindStyle(c.Kind);
    EXPECT_EQ(Style.Label, c.Label);
    EXPECT_EQ(Style.Label.size(), 7u);
    EXPECT_EQ(Style.Red, c.Red);
    EXPECT_EQ(Style.Green, c.Green);
    EXPECT_EQ(Style.Blue, c.Blue);
  }
}

TEST(DirectionArrowTest, ZeroIsOutgoingEveryOtherValueIncoming) {
  const std::pair<int32_t, std::string_view> Cases[] = {
      {0, " --> "}, {1, " <-- "}, {2, " <-- "}, {-1, " <-- "}, {INT32_MIN, " <-- "}, {INT32_MAX, " <-- "},
  };
  for (const auto& [Direction, Arrow] : Cases) EXPECT_EQ(DirectionArrow(Direction), Arrow) << Direction;
}

TEST(HexDumpTest, TwoUpperCaseDigitsAndABlankPerOctet) {
  const std::pair<std::string, std::string> Cases[] = {
      {"", ""},
      {Bytes({0x00, 0x0A, 0xFF}), "00 0A FF "},
      {Bytes({0x08, 0x01, 0x81, 0x45}), "08 01 81 45 "},
      {Bytes({0x7F, 0x80, 0xAB, 0xCD, 0xEF}), "7F 80 AB CD EF "},
  };
  for (const auto& [Octets, Dump] : Cases) {
    std::string Out;
    AppendHexDump(Out, Octets);
    EXPECT_EQ(Out, Dump);
    EXPECT_EQ(Out.size(), 3 * Octets.size());
  }
}

TEST(HexDumpTest, AppendsAfterWhatIsThere) {
  std::string Out = "x";
  AppendHexDump(Out, Bytes({0x01}));
  EXPECT_EQ(Out, "x01 ");
}

TEST(EscapeTest, OctetsThatWouldBreakOrForgeALine) {
  const std::pair<std::string, std::string> Cases[] = {
      {"0301234567", "0301234567"},
      {"", ""},
      {Bytes({'1', 0x0A, 0x0D, '2'}), "1\\x0A\\x0D2"},
      {Bytes({0x00}), "\\x00"},
      {Bytes({0x1F, 0x7F}), "\\x1F\\x7F"},
      {"a\\b", "a\\x5Cb"},  // the backslash itself, so that an escape can never be forged
      {"\\x0A", "\\x5Cx0A"},
      {Bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D}), "\\x81\\x8D\\x8F\\x90\\x9D"},
      // Printable Windows-1252 stays as it is: ä, €, ÿ, no-break space.
      {Bytes({0xE4, 0x80, 0xFF, 0xA0, 0x20, 0x7E}), Bytes({0xE4, 0x80, 0xFF, 0xA0, 0x20, 0x7E})},
  };
  for (const auto& [Text, Escaped] : Cases) {
    std::string Out = ">";
    AppendEscaped(Out, Text);
    EXPECT_EQ(Out, ">" + Escaped);
    EXPECT_EQ(NeedsNoEscape(Text), Text == Escaped) << Escaped;
  }
}

TEST(EscapeTest, ExactlyTheDocumentedOctetsAreEscaped) {
  for (int Octet = 0; Octet < 256; ++Octet) {
    const bool Expected = Octet < 0x20 || Octet == '\\' || Octet == 0x7F || Octet == 0x81 || Octet == 0x8D ||
                          Octet == 0x8F || Octet == 0x90 || Octet == 0x9D;
    const std::string One(1, static_cast<char>(Octet));
    EXPECT_EQ(NeedsNoEscape(One), !Expected) << Octet;
    std::string Out;
    AppendEscaped(Out, One);
    EXPECT_EQ(Out.size(), Expected ? 4u : 1u) << Octet;
  }
}

// Longer texts are checked 16 octets at a time: each octet value at each
// position of texts around and across that size must be judged as alone.
TEST(EscapeTest, EveryOctetAtEveryPositionOfLongerTexts) {
  for (const size_t Length : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 70u}) {
    for (size_t At = 0; At < Length; ++At) {
      for (int Octet = 0; Octet < 256; ++Octet) {
        std::string Text(Length, 'A');
        Text[At] = static_cast<char>(Octet);
        const std::string One(1, static_cast<char>(Octet));
        ASSERT_EQ(NeedsNoEscape(Text), NeedsNoEscape(One)) << "octet " << Octet << " at " << At << " of " << Length;
      }
    }
  }
  // Octets from 0x80 on that stay as they are, a whole block of them.
  EXPECT_TRUE(NeedsNoEscape(std::string(40, static_cast<char>(0xE4))));
  EXPECT_FALSE(NeedsNoEscape(std::string(39, static_cast<char>(0xE4)) + static_cast<char>(0x9D)));
}

TEST(WithoutZoneNameTest, RemovesZoneConversionsOnly) {
  const std::pair<const char*, std::string> Cases[] = {
      {"%H:%M:%S", "%H:%M:%S"},
      {"%I:%M:%S %p %Z", "%I:%M:%S %p"},
      {"%Z %H:%M:%S", "%H:%M:%S"},
      {"%H:%M:%S  %z", "%H:%M:%S"},
      {"%H.%M.%S %_5Z", "%H.%M.%S"},
      {"%H:%M:%S %%Z", "%H:%M:%S %%Z"},  // a literal "%Z" stays
      {"%d.%m.%Y", "%d.%m.%Y"},
      {"%EX", "%EX"},
      {"", "%H:%M:%S"},
      {nullptr, "%H:%M:%S"},
      {"%Z", "%H:%M:%S"},
  };
  for (const auto& [Format, Expected] : Cases) {
    EXPECT_EQ(WithoutZoneName(Format, "%H:%M:%S"), Expected) << (Format ? Format : "(null)");
  }
}

TEST(Utf8ToWindows1252Test, CharactersWindows1252HasKeepTheirOctet) {
  const std::pair<std::string, std::string> Cases[] = {
      {"12.03.2024", "12.03.2024"},
      {"M\xC3\xA4rz", Bytes({'M', 0xE4, 'r', 'z'})},        // ä
      {"\xE2\x82\xAC \xC5\xA0", Bytes({0x80, ' ', 0x8A})},  // € Š
      {"10:00\xE2\x80\xAFPM", Bytes({'1', '0', ':', '0', '0', 0xA0, 'P', 'M'})},
      {"2024\xE5\xB9\xB4", "2024?"},  // 年 is not in Windows-1252
      {"\xF0\x9F\x98\x80", "?"},      // four-octet form
      {"a\xC3", "a?"},                // cut short
      {"\xC0\xAF", "??"},             // overlong
      {"\xED\xA0\x80", "???"},        // surrogate
      {"\xFF", "?"},
  };
  for (const auto& [Utf8, Expected] : Cases) EXPECT_EQ(Utf8ToWindows1252(Utf8), Expected) << Utf8;
}

// What a reader of plain text would take for a control: every C1 octet on
// a terminal, only NEL (0x85) elsewhere; the rest stays as it is.
TEST(AppendForReaderTest, ControlsOfTheReaderAreEscaped) {
  struct Case {
    std::string Line;
    std::string Terminal;
    std::string File;
  };
  const Case Cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {Bytes({'a', 0x9B, '2', 'J', 'b'}), "a\\x9B2Jb", Bytes({'a', 0x9B, '2', 'J', 'b'})},
      {Bytes({0x85, 'x', 0x85}), "\\x85x\\x85", "\\x85x\\x85"},
      {Bytes({0x80, 0x9F, 0x7F, 0xA0, 0xFC}), "\\x80\\x9F" + Bytes({0x7F, 0xA0, 0xFC}),
       Bytes({0x80, 0x9F, 0x7F, 0xA0, 0xFC})},
  };
  for (const Case& C : Cases) {
    std::string Out = "kept:";
    AppendForReader(Out, C.Line, TextReader::Terminal);
    EXPECT_EQ(Out, "kept:" + C.Terminal) << C.Line;
    Out.clear();
    AppendForReader(Out, C.Line, TextReader::File);
    EXPECT_EQ(Out, C.File) << C.Line;
  }
}

// The one table serves both ways: every octet the display decodes to a
// character of the code page is what that character encodes to again; the
// five undefined octets decode to themselves, C1 controls that encode to "?".
TEST(Utf8ToWindows1252Test, DecodingAndEncodingAgreeOnEveryOctet) {
  const auto Utf8Of = [](char32_t C) {
    std::string Out;
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
    return Out;
  };
  for (unsigned Octet = 0; Octet < 256; ++Octet) {
    const char16_t C = Windows1252ToUnicode(static_cast<unsigned char>(Octet));
    const bool Undefined = Octet == 0x81 || Octet == 0x8D || Octet == 0x8F || Octet == 0x90 || Octet == 0x9D;
    EXPECT_EQ(C == Octet, Octet < 0x80 || Octet >= 0xA0 || Undefined) << Octet;
    EXPECT_EQ(Utf8ToWindows1252(Utf8Of(C)), Undefined ? std::string("?") : std::string(1, static_cast<char>(Octet)))
        << Octet;
  }
}

using FormatterTest = FixedZoneTest;

TEST_F(FormatterTest, TenPiecesUnderTheCLocale) {
  TraceLineFormatter Formatter;
  std::string Out;
  Formatter.Format(Out, KindQ931, 1, "SETUP", FixedLineTimeUsec);
  EXPECT_EQ(Out, "[03/05/24]     [14:07:09]     [  <--  Q.931   ]     SETUP");
  Out.clear();
  Formatter.Format(Out, KindLayer2, 0, "", FixedLineTimeUsec);
  EXPECT_EQ(Out, "[03/05/24]     [14:07:09]     [  -->  Layer 2 ]     ");
}

TEST_F(FormatterTest, KindsBeginTheirTextAtTheSameColumn) {
  TraceLineFormatter Formatter;
  size_t Column = std::string::npos;
  for (uint8_t Kind = 0; Kind < 4; ++Kind) {
    for (int32_t Direction : {0, 1}) {
      std::string Out;
      Formatter.Format(Out, Kind, Direction, "TEXT", FixedLineTimeUsec + Kind * 1000);
      const size_t At = Out.find("TEXT");
      if (Column == std::string::npos) Column = At;
      EXPECT_EQ(At, Column) << Out;
      EXPECT_EQ(Out.size(), Column + 4);
    }
  }
}

TEST_F(FormatterTest, FollowsTheTimeZoneAndTheSecond) {
  struct Case {
    const char* Zone;
    int64_t TimeUsec;
    std::string_view Prefix;
  };
  const Case Cases[] = {
      {"UTC", FixedLineTimeUsec, "[03/05/24]     [14:07:09]"},
      {"UTC", FixedLineTimeUsec + 750'000, "[03/05/24]     [14:07:10]"},
      {"UTC", -1, "[12/31/69]     [23:59:59]"},  // a microsecond before the epoch
      {"UTC", 946684799LL * 1'000'000 + 999'999, "[12/31/99]     [23:59:59]"},
      {"XYZ-2", FixedLineTimeUsec, "[03/05/24]     [16:07:09]"},
      {"XYZ+11", FixedLineTimeUsec, "[03/05/24]     [03:07:09]"},
  };
  for (const Case& c : Cases) {
    UseZone(c.Zone);
    TraceLineFormatter Formatter;  // a fresh one: the cache is per second, not per zone
    std::string Out;
    Formatter.Format(Out, KindLayer2, 0, "", c.TimeUsec);
    EXPECT_EQ(Out.substr(0, c.Prefix.size()), c.Prefix) << c.Zone << " " << c.TimeUsec;
  }
}

TEST_F(FormatterTest, CachedSecondIsRenewedWhenTheSecondChanges) {
  TraceLineFormatter Formatter;
  const std::pair<int64_t, std::string_view> Sequence[] = {
      {FixedLineTimeUsec, "14:07:09"},
      {FixedLineTimeUsec + 100, "14:07:09"},
      {FixedLineTimeUsec + 1'000'000, "14:07:10"},
      {FixedLineTimeUsec - 1'000'000, "14:07:08"},  // a capture's time may step back
      {FixedLineTimeUsec + 86'400'000'000LL, "14:07:09"},
  };
  for (const auto& [Time, Clock] : Sequence) {
    std::string Out;
    Formatter.Format(Out, KindLayer2, 0, "", Time);
    EXPECT_EQ(Out.substr(16, 8), Clock) << Out;
  }
  std::string Out;
  Formatter.Format(Out, KindLayer2, 0, "", FixedLineTimeUsec + 86'400'000'000LL);
  EXPECT_EQ(Out.substr(1, 8), "03/06/24");
}

TEST_F(FormatterTest, EverySecondAsTheCLibraryHasItAcrossMinutesDaysAndZoneChanges) {
  // The formatter converts a minute once and the date once a day; the C
  // library's own conversion of each second is the oracle.
  struct Walk {
    const char* Zone;
    int64_t AroundSecond;  // UTC
  };
  const Walk Walks[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800},  // 2024-03-31 01:00 UTC: clocks go forward
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800},  // 2024-10-27 01:00 UTC: clocks go back
      {"XYZ-5:30", 1709663400},                    // local midnight in a zone of half an hour
      {"UTC", 1709683199},                         // midnight UTC
      {"UTC", -1},                                 // the epoch
  };
  for (const Walk& W : Walks) {
    UseZone(W.Zone);
    TraceLineFormatter Formatter;
    // Forwards in steps of 1 and 7 seconds, then a step back.
    std::vector<int64_t> Seconds;
    for (int64_t S = W.AroundSecond - 130; S <= W.AroundSecond + 130; ++S) Seconds.push_back(S);
    for (int64_t S = W.AroundSecond - 700; S <= W.AroundSecond + 700; S += 7) Seconds.push_back(S);
    Seconds.push_back(W.AroundSecond - 3600);
    for (int64_t Second : Seconds) {
      const auto T = static_cast<std::time_t>(Second);
      std::tm Local{};
      ASSERT_NE(localtime_r(&T, &Local), nullptr);
      char Expected[64];
      ASSERT_GT(std::strftime(Expected, sizeof Expected, "[%m/%d/%y]     [%H:%M:%S]", &Local), 0u);
      std::string Out;
      Formatter.Format(Out, KindLayer2, 0, "", Second * 1'000'000 + 999'999);
      ASSERT_EQ(Out.substr(0, std::strlen(Expected)), Expected) << W.Zone << " " << Second;
    }
  }
}

TEST_F(FormatterTest, AppendsToWhatIsThereAndKeepsTheTextUnchanged) {
  TraceLineFormatter Formatter;
  std::string Out = "old";
  Formatter.Format(Out, KindQ921, 0, "a\\b", FixedLineTimeUsec);  // the formatter escapes nothing
  EXPECT_EQ(Out, "old[03/05/24]     [14:07:09]     [  -->  Q.921   ]     a\\b");
}

}  // namespace
}  // namespace velmar
