#pragma once
// The time a user types to go to a place in the trace (Ctrl+G), in local
// time: "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff" (the first time of day at or
// after After), or with a date before it, "YYYY-MM-DD" or "DD.MM.YYYY"
// (a blank or a "T" between date and time).
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmar {

// Microseconds since the epoch, or nothing when Text is not such a time.
// After (microseconds since the epoch) is the earliest time a bare time of
// day may mean: that day's, or the next day's when it lies before After.
std::optional<int64_t> ParseGoToTime(std::string_view Text, int64_t After);

// The index of the first of Count times (in order, as Time(i) gives them)
// that is at or after Target; Count when there is none.
template <class TimeOf>
uint64_t FirstAtOrAfter(uint64_t Count, int64_t Target, TimeOf&& Time) {
  uint64_t Low = 0, High = Count;
  while (Low < High) {
    const uint64_t Mid = Low + (High - Low) / 2;
    if (Time(Mid) < Target) {
      Low = Mid + 1;
    } else {
      High = Mid;
    }
  }
  return Low;
}

}  // namespace velmar
