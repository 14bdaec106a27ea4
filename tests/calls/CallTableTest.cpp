// The call table's fields: local times with their offset, durations, RFC
// 4180 quoting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "calls/CallTable.h"
#include "calls/ZoneScope.h"

namespace velmar {
namespace {

// Checks the text of the call table from the parts up: local times, durations and quoted fields
// first, then a whole CSV from calls filled in by hand, without a tracker. Local time depends on
// the TZ of the process, so the tests that print times hold a ZoneScope while they format.
struct TimeCase {
  const char* Zone;  // POSIX TZ strings: no zone database needed
  int64_t Usec;
  const char* Text;
};

TEST(CallTable, TimesAreLocalWithMillisecondsAndTheirOffset) {
  // 2026-03-02 08:16:11.250 UTC and 2026-07-01 12:00:00 UTC.
  constexpr int64_t Winter = int64_t{1772439371} * 1000000 + 250000;
  constexpr int64_t Summer = int64_t{1782907200} * 1000000;
  // POSIX zone strings count west of UTC as positive, so CET-1 is +01:00 and NST3:30 is -03:30.
  // The time -1 us belongs to the second before 1970, with 999 ms, and must not come out as zero.
  const TimeCase Cases[] = {
      {"UTC0", Winter, "2026-03-02T08:16:11.250+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Winter, "2026-03-02T09:16:11.250+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Summer, "2026-07-01T14:00:00.000+02:00"},
      {"NST3:30NDT,M3.2.0,M11.1.0", Winter, "2026-03-02T04:46:11.250-03:30"},
      {"IST-5:30", Summer + 999999, "2026-07-01T17:30:00.999+05:30"},  // milliseconds cut, not rounded
      {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
  };
  for (const TimeCase& C : Cases) {
    ZoneScope Zone(C.Zone);
    EXPECT_EQ(FormatLocalIsoTime(C.Usec), C.Text) << C.Zone << " " << C.Usec;
  }
}

TEST(CallTable, DurationsInSecondsWithThreeDecimals) {
  // Durations are rounded to the nearest millisecond, unlike the times: 1234567 us gives 1.235 and
  // 1234499 us gives 1.234. -400 us rounds to zero and drops its sign.
  const std::pair<int64_t, const char*> Cases[] = {
      {0, "0.000"},      {60000000, "60.000"}, {1234567, "1.235"}, {1234499, "1.234"},
      {999999, "1.000"}, {-250000, "-0.250"},  {-400, "0.000"},    {3600000000LL * 30, "108000.000"},
      {499, "0.000"},    {500, "0.001"},
  };
  for (const auto& [Usec, Text] : Cases) EXPECT_EQ(FormatSeconds(Usec), Text) << Usec;
}

TEST(CallTable, FieldsAreQuotedOnlyWhereNeeded) {
  // A comma, a quote, CR or LF calls for quotes, and quotes inside are doubled. An empty field
  // stays bare.
  const std::pair<const char*, const char*> Cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"Normal call clearing", "Normal call clearing"},
  };
  for (const auto& [Field, Quoted] : Cases) {
    std::string Out;
    AppendCsvField(Out, Field);
    EXPECT_EQ(Out, Quoted);
  }
}

TEST(CallTable, RowsByStartWithCrLf) {
  ZoneScope Zone("UTC0");
  // Calls 0 and 2 both start at 2 s and call 1 at 1 s, so the rows come as 1, 0, 2: equal starts
  // keep their index order.
  std::deque<TCall> Calls(3);
  Calls[0].Index = 0;
  Calls[0].StartUsec = 2000000;
  Calls[0].Calling = "1,2";
  Calls[1].Index = 1;
  Calls[1].StartUsec = 1000000;
  Calls[1].Incoming = true;
  Calls[1].SetupTei = 127;
  Calls[1].CallReference = 300;
  Calls[2].Index = 2;
  Calls[2].StartUsec = 2000000;
  EXPECT_EQ(CallsToCsv(Calls), std::string(CallCsvHeader) +
                                   "\r\n"
                                   "1970-01-01T00:00:01.000+00:00,,in,127,300,,,,,SETUP,,,,0\r\n"
                                   "1970-01-01T00:00:02.000+00:00,,out,0,0,\"1,2\",,,,SETUP,,,,0\r\n"
                                   "1970-01-01T00:00:02.000+00:00,,out,0,0,,,,,SETUP,,,,0\r\n");
  // The comparison above uses the constant itself, so only this one pins the column names and
  // their order.
  EXPECT_EQ(CallCsvHeader,
            "start,end,direction,tei,call_reference,calling,called,answered,duration,state,cause,cause_text,cleared_by,"
            "frames");
}

}  // namespace
}  // namespace velmar
