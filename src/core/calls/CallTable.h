#pragma once
// The call table as CSV (RFC 4180): one header line, then one row per call
// ordered by start, each line ended by CR LF, UTF-8. A field is quoted when
// it holds a comma, a quote, CR or LF; a quote inside is doubled.
//
// start, end, answered: ISO 8601 local time with milliseconds and the UTC
// offset as +HH:MM or -HH:MM (never Z); end and answered empty when not
// seen. duration: seconds with three decimals from the answer to the
// clearing message. cause_text: the cause texts of the trace lines.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "calls/CallTracker.h"

namespace velmar {

inline constexpr std::string_view CallCsvHeader =
    "start,end,direction,tei,call_reference,calling,called,answered,duration,state,cause,cause_text,cleared_by,"
    "frames";

// 2026-03-02T09:16:11.250+01:00 (the local zone as the C library knows it).
std::string FormatLocalIsoTime(int64_t Usec);
// Microseconds as seconds with three decimals, rounded to the nearest
// millisecond: 12.345, -0.250.
std::string FormatSeconds(int64_t Usec);

// The fields of one row, in the header's order.
std::vector<std::string> CallCsvFields(const TCall& Call);
void AppendCsvField(std::string& Out, std::string_view Field);

// Header and rows; the calls in any order (they are sorted by start).
std::string CallsToCsv(const std::vector<const TCall*>& Calls);
std::string CallsToCsv(const std::deque<TCall>& Calls);

}  // namespace velmar
