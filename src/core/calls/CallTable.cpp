/*
 * Renders tracked calls as CSV text. The deque overload of CallsToCsv gathers pointers and hands
 * them to the pointer overload, which sorts its own copy, so the caller's order stays as it was.
 * Each call then becomes a list of plain strings in CallCsvFields, and AppendCsvField applies the
 * quoting only as the row is joined.
 */
#include "calls/CallTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "protocol/Layer3.h"

namespace velmar {

namespace {

// Rounds toward negative infinity where C++ division truncates toward zero, so the milliseconds
// stay within 0 to 999 before 1970 too: Usec -1 gives Ms -1, Seconds -1 and Millis 999.
int64_t FloorDiv(int64_t Value, int64_t Divisor) {
  const int64_t Quotient = Value / Divisor;
  return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? Quotient - 1 : Quotient;
}

std::string Optional(const std::optional<int64_t>& Usec, std::string (*Format)(int64_t)) {
  return Usec ? Format(*Usec) : std::string();
}

}  // namespace

std::string FormatLocalIsoTime(int64_t Usec) {
  const int64_t Ms = FloorDiv(Usec, 1000);
  const std::time_t Seconds = static_cast<std::time_t>(FloorDiv(Ms, 1000));
  const int Millis = static_cast<int>(Ms - int64_t{Seconds} * 1000);
  std::tm Local{};
  // A time the C library cannot convert yields an empty string, hence an empty cell.
  if (localtime_r(&Seconds, &Local) == nullptr) return {};
  const long Offset = Local.tm_gmtoff;
  // The sign is printed apart, so the split works on the magnitude: -12600 seconds gives 210
  // minutes, printed as -03:30.
  const long Minutes = (Offset < 0 ? -Offset : Offset) / 60;
  char Text[64];
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", Local.tm_year + 1900,
                Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec, Millis,
                Offset < 0 ? '-' : '+', Minutes / 60, Minutes % 60);
  return Text;
}

std::string FormatSeconds(int64_t Usec) {
  const bool Negative = Usec < 0;
  // Negated as unsigned, because negating the smallest int64_t would overflow.
  const uint64_t Magnitude = Negative ? uint64_t{0} - static_cast<uint64_t>(Usec) : static_cast<uint64_t>(Usec);
  const uint64_t Ms = (Magnitude + 500) / 1000;
  char Text[32];
  // The sign depends on the rounded value: -499 becomes 0.000, while -500 becomes -0.001.
  std::snprintf(Text, sizeof Text, "%s%llu.%03llu", Negative && Ms != 0 ? "-" : "",
                static_cast<unsigned long long>(Ms / 1000), static_cast<unsigned long long>(Ms % 1000));
  return Text;
}

std::vector<std::string> CallCsvFields(const TCall& Call) {
  static const TLayer3 CauseTexts;  // CauseText keeps no state
  const int Cause = Call.Cause();
  const auto ByNetwork = Call.ClearedByNetwork();
  // The order and number of entries must match CallCsvHeader; nothing checks this.
  return {
      FormatLocalIsoTime(Call.StartUsec),
      Optional(Call.EndUsec(), FormatLocalIsoTime),
      Call.Incoming ? "in" : "out",
      std::to_string(Call.Tei()),
      std::to_string(Call.CallReference),
      Call.Calling,
      Call.Called,
      Optional(Call.AnsweredUsec, FormatLocalIsoTime),
      Optional(Call.DurationUsec(), FormatSeconds),
      CallStateName(Call.State()),
      Cause >= 0 ? std::to_string(Cause) : std::string(),
      Cause >= 0 ? CauseTexts.CauseText(Cause) : std::string(),
      ByNetwork ? (*ByNetwork ? "network" : "user") : "",
      std::to_string(Call.Messages()),
  };
}

void AppendCsvField(std::string& Out, std::string_view Field) {
  if (Field.find_first_of(",\"\r\n") == std::string_view::npos) {
    Out.append(Field);
    return;
  }
  Out.push_back('"');
  for (const char C : Field) {
    if (C == '"') Out.push_back('"');
    Out.push_back(C);
  }
  Out.push_back('"');
}

std::string CallsToCsv(const std::vector<const TCall*>& Calls) {
  std::vector<const TCall*> Sorted = Calls;
  std::stable_sort(Sorted.begin(), Sorted.end(), [](const TCall* A, const TCall* B) {
    // Index settles equal start times, so the row order does not depend on the order passed in.
    return A->StartUsec != B->StartUsec ? A->StartUsec < B->StartUsec : A->Index < B->Index;
  });
  std::string Out(CallCsvHeader);
  Out += "\r\n";
  for (const TCall* Call : Sorted) {
    bool First = true;
    for (const std::string& Field : CallCsvFields(*Call)) {
      if (!First) Out.push_back(',');
      First = false;
      AppendCsvField(Out, Field);
    }
    Out += "\r\n";
  }
  return Out;
}

std::string CallsToCsv(const std::deque<TCall>& Calls) {
  std::vector<const TCall*> All;
  All.reserve(Calls.size());
  for (const TCall& Call : Calls) All.push_back(&Call);
  return CallsToCsv(All);
}

}  // namespace velmar
