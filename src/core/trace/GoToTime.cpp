/*
 * Turns typed text into microseconds since the epoch, read as local time. ParseGoToTime walks the
 * trimmed text with one position, first over an optional date, then over the time of day; the
 * small readers move it past what they accept, and nothing may be left over. The fields collect in
 * a tm that mktime converts, while the microseconds are carried beside it, since a tm has no place
 * for them. A bare time takes its date from After.
 */
#include "trace/GoToTime.h"

#include <cctype>
#include <ctime>

namespace velmar {
namespace {

// Reads exactly Digits decimal digits at Pos.
bool Number(std::string_view Text, size_t& Pos, size_t Digits, int& Out) {
  if (Pos + Digits > Text.size()) return false;
  int Value = 0;
  for (size_t i = 0; i < Digits; ++i) {
    const char C = Text[Pos + i];
    if (!std::isdigit(static_cast<unsigned char>(C))) return false;
    Value = Value * 10 + (C - '0');
  }
  // Pos and Out change only on success, so a caller can try another width at the same place.
  Pos += Digits;
  Out = Value;
  return true;
}

bool Expect(std::string_view Text, size_t& Pos, char C) {
  if (Pos >= Text.size() || Text[Pos] != C) return false;
  ++Pos;
  return true;
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front()))) Text.remove_prefix(1);
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.remove_suffix(1);
  return Text;
}

// Local time of Fields (tm_isdst left to the library) in seconds, or nothing.
std::optional<int64_t> LocalSeconds(std::tm Fields) {
  // Taken before the call, because mktime writes the normalised date back into Fields.
  const int Day = Fields.tm_mday, Month = Fields.tm_mon;
  Fields.tm_isdst = -1;
  const time_t Seconds = std::mktime(&Fields);
  if (Seconds == static_cast<time_t>(-1) && (Fields.tm_mday != Day || Fields.tm_mon != Month)) return std::nullopt;
  // mktime normalises 31.02. into March: such a date is not one.
  if (Fields.tm_mday != Day || Fields.tm_mon != Month) return std::nullopt;
  return static_cast<int64_t>(Seconds);
}

}  // namespace

std::optional<int64_t> ParseGoToTime(std::string_view Text, int64_t After) {
  Text = Trim(Text);
  size_t Pos = 0;
  std::tm Fields{};
  bool HasDate = false;
  int A = 0, B = 0, C = 0;
  // A date first?
  if (Text.size() >= 10) {
    // P is a trial position: Pos moves only once a whole date has been read, so a time without one
    // still starts at 0.
    size_t P = 0;
    if (Number(Text, P, 4, A) && Expect(Text, P, '-') && Number(Text, P, 2, B) && Expect(Text, P, '-') &&
        Number(Text, P, 2, C)) {
      // A tm counts years from 1900 and months from 0: 2024-03-05 becomes 124, 2, 5.
      Fields.tm_year = A - 1900, Fields.tm_mon = B - 1, Fields.tm_mday = C;
      HasDate = true, Pos = P;
    } else if (P = 0; Number(Text, P, 2, A) && Expect(Text, P, '.') && Number(Text, P, 2, B) && Expect(Text, P, '.') &&
                      Number(Text, P, 4, C)) {
      Fields.tm_year = C - 1900, Fields.tm_mon = B - 1, Fields.tm_mday = A;
      HasDate = true, Pos = P;
    }
    if (HasDate) {
      if (Pos >= Text.size() || (Text[Pos] != ' ' && Text[Pos] != 'T')) return std::nullopt;
      while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == 'T')) ++Pos;
      if (Fields.tm_mon < 0 || Fields.tm_mon > 11 || Fields.tm_mday < 1 || Fields.tm_mday > 31) return std::nullopt;
    }
  }
  // For "9:05" the two-digit read fails at the colon and the one-digit read then gets 9.
  int Hour = 0, Minute = 0, Second = 0, Micro = 0;
  // The hour with one digit or two ("9:05", "09:05").
  if (!Number(Text, Pos, 2, Hour) && !Number(Text, Pos, 1, Hour)) return std::nullopt;
  if (!Expect(Text, Pos, ':') || !Number(Text, Pos, 2, Minute)) return std::nullopt;
  if (Pos < Text.size()) {
    if (!Expect(Text, Pos, ':') || !Number(Text, Pos, 2, Second)) return std::nullopt;
    if (Pos < Text.size()) {
      // Fractions of a second after a point or a comma, up to microseconds.
      if (Text[Pos] != '.' && Text[Pos] != ',') return std::nullopt;
      ++Pos;
      size_t Digits = 0;
      while (Pos < Text.size() && Digits < 6 && std::isdigit(static_cast<unsigned char>(Text[Pos]))) {
        Micro = Micro * 10 + (Text[Pos] - '0');
        ++Pos, ++Digits;
      }
      if (Digits == 0 || Pos != Text.size()) return std::nullopt;
      // Scales to microseconds: ".25" was read as 25 with two digits, and four more factors of ten
      // make 250000.
      for (; Digits < 6; ++Digits) Micro *= 10;
    }
  }
  if (Hour > 23 || Minute > 59 || Second > 59) return std::nullopt;
  Fields.tm_hour = Hour, Fields.tm_min = Minute, Fields.tm_sec = Second;

  if (!HasDate) {
    const time_t AfterSeconds = static_cast<time_t>(After / 1'000'000);
    std::tm Day{};
    if (!localtime_r(&AfterSeconds, &Day)) return std::nullopt;
    Fields.tm_year = Day.tm_year, Fields.tm_mon = Day.tm_mon, Fields.tm_mday = Day.tm_mday;
    std::optional<int64_t> Seconds = LocalSeconds(Fields);
    if (!Seconds) return std::nullopt;
    int64_t Usec = *Seconds * 1'000'000 + Micro;
    // With After at 22:00 on the 31st, "21:30" lies before it and becomes the 32nd, which mktime
    // turns into the 1st. LocalSeconds would refuse that date, so mktime is called directly.
    if (Usec < After) {
      Fields.tm_mday += 1;
      Fields.tm_isdst = -1;
      const time_t Next = std::mktime(&Fields);
      if (Next == static_cast<time_t>(-1)) return std::nullopt;
      Usec = static_cast<int64_t>(Next) * 1'000'000 + Micro;
    }
    return Usec;
  }
  const std::optional<int64_t> Seconds = LocalSeconds(Fields);
  if (!Seconds) return std::nullopt;
  return *Seconds * 1'000'000 + Micro;
}

}  // namespace velmar
