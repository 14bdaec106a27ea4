#pragma once
// The trace line: "[date]     [time]     [  <-- Label   ]     Text".
//
// Kinds, their labels and colours; the hex dump of a byte string; the
// escaping of octets that must not reach a line as they are; and the
// formatter that joins the ten pieces of a line, with the date and time in
// the user's locale (LC_TIME: %x and %X), formatted once per second (the
// date once per day).
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "protocol/ByteString.h"

namespace velmar {

enum TraceKind : uint8_t { KindLayer2 = 0, KindLayer3 = 1, KindQ921 = 2, KindQ931 = 3 };

struct TraceKindStyle {
  std::string_view Label;  // seven characters
  uint8_t Red, Green, Blue;
};
// Indexed by kind; a kind above 3 is shown as kind 0.
const TraceKindStyle& KindStyle(uint8_t Kind);

// " <-- " for a non-zero direction, " --> " for 0.
std::string_view DirectionArrow(int32_t MessageDirection);

// Two upper-case hex digits and a blank per octet; appended to Out.
void AppendHexDump(std::string& Out, ByteView Octets);

// Octets that would break or forge a line (C0 controls, DEL, and the five
// octets that Windows-1252 leaves undefined), and the backslash itself, are
// written as "\xHH" (backslash, x, two upper-case hex digits); all others
// unchanged. Returns true if Text needed no escaping.
bool NeedsNoEscape(std::string_view Text);
void AppendEscaped(std::string& Out, std::string_view Text);

// Where a line goes out as plain text, the octets its reader would take for
// a control: on a terminal every C1 octet, 0x80-0x9F (a terminal that
// honours 8-bit controls reads 0x9B as CSI, 0x85 as NEL); in a file or pipe
// only 0x85, which readers that take the text for Latin-1 or Unicode read
// as a line break. AppendForReader appends Line with those written as
// "\xHH" and everything else as it is; FindReaderControl gives the first
// of them in Text, or npos.
enum class TextReader : uint8_t { File, Terminal };
size_t FindReaderControl(std::string_view Text, TextReader Reader);
void AppendForReader(std::string& Out, std::string_view Line, TextReader Reader);

// Format (strftime) with every zone-name conversion (%Z, %z) removed, with
// the blanks before it; Fallback when Format is empty or null or nothing is
// left. The date and time of a line are formatted with the locale's D_FMT
// and T_FMT (what %x and %X stand for) passed through this, so that a locale
// whose time format names the zone still gives a line without it.
std::string WithoutZoneName(const char* Format, std::string_view Fallback);

// UTF-8 to Windows-1252: every character that Windows-1252 has becomes its
// octet, U+202F a no-break space, anything else (and every malformed
// sequence) "?". Used for dates and times from a UTF-8 locale, which are
// also escaped like a line's text, so that no locale can break a line.
std::string Utf8ToWindows1252(std::string_view Text);

// Formats lines. Not thread-safe; one per router.
class TraceLineFormatter {
 public:
  // Appends one complete line (without a line end) to Out. TimeUsec is the
  // line's time in microseconds since the epoch, shown in local time. Text
  // is appended unchanged (the router escapes it); the date and time are
  // converted to Windows-1252 and escaped.
  void Format(std::string& Out, uint8_t Kind, int32_t MessageDirection, std::string_view Text, int64_t TimeUsec);

 private:
  // localtime_r, but within a minute already converted only the seconds
  // move on (a long sparse capture has a second of its own for every frame).
  bool LocalTime(int64_t Second, std::tm& Local);

  int64_t FCachedSecond = INT64_MIN;
  std::string FDateTimePrefix;  // "[date]     [time]     [ " for FCachedSecond
  // The locale's date and time formats as they came and as used.
  bool FFormatsKnown = false;
  std::string FDateSource, FTimeSource, FDateFormat, FTimeFormat;
  bool FPlainTime = false;  // the time format is hours, minutes and seconds: written without strftime
  // "[date]     [" for the local day FDateYear/FDateYearDay.
  bool FDateKnown = false;
  int FDateYear = 0, FDateYearDay = 0;
  std::string FDatePiece;
  // The local minute that begins at FMinuteStart (seconds since the epoch).
  bool FMinuteValid = false;
  int64_t FMinuteStart = 0;
  std::tm FMinute{};
};

}  // namespace velmar
