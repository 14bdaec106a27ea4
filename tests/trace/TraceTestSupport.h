#pragma once
// Helpers shared by the trace tests: a sink that records lines, and a
// fixture that pins the clock's zone and the date format, so that the
// date/time prefix of a line is known exactly.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/TraceExport.h"
#include "trace/TraceRouter.h"

namespace velmar::test {

struct RecordedLine {
  uint8_t Kind;
  std::string Line;
};

class RecordingSink final : public TraceLineSink {
 public:
  void AddLine(uint8_t Kind, std::string_view Line) override { Lines.push_back({Kind, std::string(Line)}); }
  std::vector<RecordedLine> Lines;
};

// Lines held as they are, handed to the savers as a line source.
class LineList {
 public:
  void Append(uint8_t Kind, std::string_view Text) { Lines.push_back({Kind, std::string(Text)}); }
  operator TraceLineSource() const {
    return [this](const TraceLineVisitor& Visit) {
      for (const RecordedLine& L : Lines) Visit(L.Kind, L.Line);
    };
  }
  std::vector<RecordedLine> Lines;
};

// 2024-03-05 14:07:09 UTC.
inline constexpr int64_t FixedLineTimeUsec = 1709647629LL * 1'000'000 + 250'000;

// Sets TZ and LC_TIME for one test and restores them afterwards.
class FixedZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* Old = std::getenv("TZ")) FOldTz = Old;
    FHadTz = std::getenv("TZ") != nullptr;
    if (const char* Old = std::setlocale(LC_TIME, nullptr)) FOldLocale = Old;
    UseZone("UTC");
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  }
  void TearDown() override {
    if (FHadTz) {
      setenv("TZ", FOldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    std::setlocale(LC_TIME, FOldLocale.c_str());
  }
  static void UseZone(const char* Zone) {
    setenv("TZ", Zone, 1);
    tzset();
  }

 private:
  std::string FOldTz;
  bool FHadTz = false;
  std::string FOldLocale = "C";
};

// The prefix of every line at FixedLineTimeUsec in UTC under the C locale, up
// to and including the five blanks before the text.
inline std::string FixedPrefix(int32_t MessageDirection, std::string_view Label) {
  return std::string("[03/05/24]     [14:07:09]     [ ") + (MessageDirection != 0 ? " <-- " : " --> ") + " " +
         std::string(Label) + " ]     ";
}

inline std::string_view LabelOf(uint8_t Kind) {
  static constexpr std::string_view Labels[4] = {"Layer 2", "Layer 3", "Q.921  ", "Q.931  "};
  return Labels[Kind < 4 ? Kind : 0];
}

// The text of a recorded line, after checking that its prefix is the one of
// its kind and direction at FixedLineTimeUsec.
inline std::string TextOf(const RecordedLine& L, int32_t MessageDirection) {
  const std::string Prefix = FixedPrefix(MessageDirection, LabelOf(L.Kind));
  EXPECT_EQ(L.Line.substr(0, Prefix.size()), Prefix) << "line: " << L.Line;
  return L.Line.size() >= Prefix.size() ? L.Line.substr(Prefix.size()) : std::string();
}

inline std::string Bytes(std::initializer_list<int> Octets) {
  std::string Out;
  for (int o : Octets) Out.push_back(static_cast<char>(o));
  return Out;
}

}  // namespace velmar::test
