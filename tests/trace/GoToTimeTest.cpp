/*
 * Checks how typed times parse against a fixed reference instant, and the index look-up over
 * ascending times. Local times depend on the process-wide TZ variable, so a guard pins it to
 * Berlin before the first parse and puts it back when the test's scope ends. Expected instants are
 * microseconds since the epoch.
 */
#include "trace/GoToTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Runs with the time zone Zone and gives the old one back afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* Zone) {
    // Copied, because a later setenv may invalidate the pointer from getenv. FOld stays empty when
    // TZ was unset, so the destructor can tell that from an empty value.
    if (const char* Old = std::getenv("TZ")) FOld = Old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

constexpr int64_t Usec = 1'000'000;
// 2026-03-02 09:16:11 in Berlin (UTC+01:00).
constexpr int64_t Reference = 1772439371 * Usec;

TEST(GoToTimeTest, TimesOfDayAndFullDates) {
  ZoneGuard Zone("Europe/Berlin");
  struct Case {
    const char* Text;
    std::optional<int64_t> Expected;
  };
  // 10:00 lies 43 min 49 s after 09:16:11, hence 44 * 60 - 11. A fraction may have six digits,
  // down to one microsecond; none or seven make the text invalid.
  const Case Cases[] = {
      {"09:16:11", Reference},
      {" 9:16:11 ", Reference},
      {"09:16", Reference - 11 * Usec + 24 * 3600 * Usec},  // before the reference: the next day
      {"09:16:11.25", Reference + 250'000},
      {"09:16:11,000001", Reference + 1},
      {"10:00", Reference + (44 * 60 - 11) * Usec},
      {"2026-03-02 09:16:11", Reference},
      {"2026-03-02T09:16:11.5", Reference + 500'000},
      {"02.03.2026 09:16:11", Reference},
      {"2026-03-01 09:16:11", Reference - 24 * 3600 * Usec},  // a date before the reference is taken as given
      // Summer time: 2026-07-01 12:00 in Berlin is UTC+02:00.
      {"2026-07-01 12:00", 1782900000 * Usec},
      {"", std::nullopt},
      {"9", std::nullopt},
      {"24:00", std::nullopt},
      {"09:60", std::nullopt},
      {"09:16:11.", std::nullopt},
      {"09:16:11.1234567", std::nullopt},
      {"09:16:11x", std::nullopt},
      {"2026-02-30 10:00", std::nullopt},
      {"2026-13-01 10:00", std::nullopt},
      {"2026-03-02", std::nullopt},
      {"morgen", std::nullopt},
  };
  for (const Case& C : Cases) EXPECT_EQ(ParseGoToTime(C.Text, Reference), C.Expected) << C.Text;
}

TEST(GoToTimeTest, FirstAtOrAfter) {
  const std::vector<int64_t> Times = {10, 20, 20, 30};
  const auto Time = [&](uint64_t i) { return Times.at(i); };
  // Among equal times the lowest index wins, 1 for 20. When every time is earlier the result is
  // the count, 4, an index at which at() would throw.
  EXPECT_EQ(FirstAtOrAfter(Times.size(), 5, Time), 0u);
  EXPECT_EQ(FirstAtOrAfter(Times.size(), 20, Time), 1u);
  EXPECT_EQ(FirstAtOrAfter(Times.size(), 21, Time), 3u);
  EXPECT_EQ(FirstAtOrAfter(Times.size(), 31, Time), 4u);
  EXPECT_EQ(FirstAtOrAfter(0, 31, Time), 0u);
}

}  // namespace
}  // namespace velmar
