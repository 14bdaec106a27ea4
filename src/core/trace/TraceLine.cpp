#include "trace/TraceLine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include <langinfo.h>

#include "util/Utf8.h"
#include "util/Windows1252.h"

namespace velmar {

namespace {

constexpr std::array<TraceKindStyle, 4> Styles{{
    {"Layer 2", 0, 0, 0},
    {"Layer 3", 0, 128, 0},
    {"Q.921  ", 0, 0, 128},
    {"Q.931  ", 255, 0, 0},
}};

constexpr char UpperHexDigits[] = "0123456789ABCDEF";

// Octets written as "\xHH": C0 controls, the backslash, DEL and the five
// octets that Windows-1252 leaves undefined.
constexpr std::array<bool, 256> MakeEscapeTable() {
  std::array<bool, 256> Table{};
  for (int c = 0; c < 0x20; ++c) Table[c] = true;
  Table['\\'] = true;
  Table[0x7F] = true;
  for (int c : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) Table[c] = true;
  return Table;
}
constexpr std::array<bool, 256> Escape = MakeEscapeTable();

// " <-- " or " --> ", " ", label, " ]     ": everything between the
// date/time prefix and the text, per direction (0 = " --> ") and kind.
struct Middle {
  char Text[20];
};
constexpr size_t MiddleLength = 5 + 1 + 7 + 7;
static_assert(MiddleLength == sizeof(Middle::Text));

constexpr Middle MakeMiddle(bool Incoming, size_t Kind) {
  Middle M{};
  const char* Arrow = Incoming ? " <-- " : " --> ";
  size_t n = 0;
  for (size_t i = 0; i < 5; ++i) M.Text[n++] = Arrow[i];
  M.Text[n++] = ' ';
  for (size_t i = 0; i < 7; ++i) M.Text[n++] = Styles[Kind].Label[i];
  for (char c : {' ', ']', ' ', ' ', ' ', ' ', ' '}) M.Text[n++] = c;
  return M;
}
constexpr std::array<std::array<Middle, 4>, 2> Middles{{
    {MakeMiddle(false, 0), MakeMiddle(false, 1), MakeMiddle(false, 2), MakeMiddle(false, 3)},
    {MakeMiddle(true, 0), MakeMiddle(true, 1), MakeMiddle(true, 2), MakeMiddle(true, 3)},
}};

bool NeedsNoConversion(std::string_view Text) {
  for (char c : Text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

const TraceKindStyle& KindStyle(uint8_t Kind) { return Styles[Kind < Styles.size() ? Kind : 0]; }

std::string_view DirectionArrow(int32_t MessageDirection) {
  return MessageDirection != 0 ? std::string_view(" <-- ") : std::string_view(" --> ");
}

void AppendHexDump(std::string& Out, ByteView Octets) {
  const size_t Start = Out.size();
  Out.resize(Start + 3 * Octets.size());
  char* p = Out.data() + Start;
  for (char c : Octets) {
    const auto Octet = static_cast<unsigned char>(c);
    *p++ = UpperHexDigits[Octet >> 4];
    *p++ = UpperHexDigits[Octet & 0x0F];
    *p++ = ' ';
  }
}

// A plain look at every octet: the benchmarks found a check of 16 octets at
// a time (SSE2) 2 to 3 ns faster per line, too little to keep.
bool NeedsNoEscape(std::string_view Text) {
  for (char C : Text)
    if (Escape[static_cast<unsigned char>(C)]) return false;
  return true;
}

void AppendEscaped(std::string& Out, std::string_view Text) {
  size_t Run = 0;  // start of the run of octets that stay as they are
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto Octet = static_cast<unsigned char>(Text[i]);
    if (!Escape[Octet]) continue;
    Out.append(Text.data() + Run, i - Run);
    const char Escaped[4] = {'\\', 'x', UpperHexDigits[Octet >> 4], UpperHexDigits[Octet & 0x0F]};
    Out.append(Escaped, sizeof Escaped);
    Run = i + 1;
  }
  Out.append(Text.data() + Run, Text.size() - Run);
}

size_t FindReaderControl(std::string_view Text, TextReader Reader) {
  if (Reader == TextReader::File) return Text.find('\x85');
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto Octet = static_cast<unsigned char>(Text[i]);
    if (Octet >= 0x80 && Octet <= 0x9F) return i;
  }
  return std::string_view::npos;
}

void AppendForReader(std::string& Out, std::string_view Line, TextReader Reader) {
  for (size_t At = FindReaderControl(Line, Reader); At != std::string_view::npos;
       At = FindReaderControl(Line, Reader)) {
    const auto Octet = static_cast<unsigned char>(Line[At]);
    Out.append(Line.data(), At);
    const char Escaped[4] = {'\\', 'x', UpperHexDigits[Octet >> 4], UpperHexDigits[Octet & 0x0F]};
    Out.append(Escaped, sizeof Escaped);
    Line.remove_prefix(At + 1);
  }
  Out.append(Line);
}

namespace {

char ToWindows1252(char32_t CodePoint) {
  if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF)) return static_cast<char>(CodePoint);
  if (CodePoint == 0x202F) return static_cast<char>(0xA0);  // narrow no-break space
  // The C1 controls are no characters of Windows-1252 (the five undefined
  // octets stand for themselves in the table only when decoding).
  if (CodePoint < 0x100) return '?';
  for (size_t i = 0; i < 32; ++i) {
    if (Windows1252High[i] == CodePoint) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool LocaleIsUtf8() {
  const char* Codeset = nl_langinfo(CODESET);
  return Codeset != nullptr && (std::strcmp(Codeset, "UTF-8") == 0 || std::strcmp(Codeset, "utf8") == 0);
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    char32_t CodePoint = 0;
    const size_t Length = Utf8Sequence(Text, i, CodePoint);
    if (Length == 0) {
      Out += '?';
      ++i;  // resynchronise on the next octet
      continue;
    }
    Out += ToWindows1252(CodePoint);
    i += Length;
  }
  return Out;
}

std::string WithoutZoneName(const char* Format, std::string_view Fallback) {
  std::string_view In = Format != nullptr && *Format != '\0' ? std::string_view(Format) : Fallback;
  std::string Out;
  for (size_t i = 0; i < In.size(); ++i) {
    if (In[i] != '%' || i + 1 >= In.size()) {
      Out += In[i];
      continue;
    }
    // A conversion, possibly with flags and width (%_5Z): find its letter.
    size_t j = i + 1;
    while (j < In.size() && (In[j] == '_' || In[j] == '-' || In[j] == '0' || In[j] == '^' || In[j] == '#' ||
                             In[j] == 'E' || In[j] == 'O' || (In[j] >= '1' && In[j] <= '9'))) {
      ++j;
    }
    if (j < In.size() && (In[j] == 'Z' || In[j] == 'z')) {
      while (!Out.empty() && Out.back() == ' ') Out.pop_back();  // with the blank before it
      i = j;
      continue;
    }
    Out.append(In.substr(i, j + 1 - i));  // "%%" stays "%%"
    i = j;
  }
  while (!Out.empty() && Out.back() == ' ') Out.pop_back();
  Out.erase(0, std::min(Out.size(), Out.find_first_not_of(' ')));
  return Out.empty() ? std::string(Fallback) : Out;
}

bool TraceLineFormatter::LocalTime(int64_t Second, std::tm& Local) {
  // Within the minute of the last conversion (checked to hold no change of
  // the zone's offset), only the seconds differ.
  if (FMinuteValid && Second >= FMinuteStart && Second - FMinuteStart < 60) {
    Local = FMinute;
    Local.tm_sec = static_cast<int>(Second - FMinuteStart);
    return true;
  }
  const auto Seconds = static_cast<std::time_t>(Second);
  if (localtime_r(&Seconds, &Local) == nullptr) return false;
  FMinuteValid = false;
  if (Local.tm_sec >= 0 && Local.tm_sec < 60) {
    const std::time_t Start = Seconds - Local.tm_sec;
    const std::time_t End = Start + 59;
    std::tm First{}, Last{};
    if (localtime_r(&Start, &First) != nullptr && localtime_r(&End, &Last) != nullptr && First.tm_sec == 0 &&
        Last.tm_sec == 59 && First.tm_min == Local.tm_min && Last.tm_min == Local.tm_min &&
        First.tm_hour == Last.tm_hour && First.tm_yday == Last.tm_yday && First.tm_gmtoff == Last.tm_gmtoff &&
        First.tm_isdst == Last.tm_isdst) {
      FMinute = First;
      FMinuteStart = static_cast<int64_t>(Start);
      FMinuteValid = true;
    }
  }
  return true;
}

namespace {

// Two digits of 0 to 99.
void AppendTwoDigits(std::string& Out, int Value) {
  Out.push_back(static_cast<char>('0' + Value / 10 % 10));
  Out.push_back(static_cast<char>('0' + Value % 10));
}

// Lines hold Windows-1252: a piece from a UTF-8 locale (a month name, a
// separator) is converted, then escaped like a line's text. Most formats are
// digits and ASCII and need neither.
void AppendPiece(std::string& Out, std::string_view Piece) {
  if (!NeedsNoConversion(Piece) && LocaleIsUtf8()) {
    AppendEscaped(Out, Utf8ToWindows1252(Piece));
  } else {
    AppendEscaped(Out, Piece);
  }
}

}  // namespace

void TraceLineFormatter::Format(std::string& Out, uint8_t Kind, int32_t MessageDirection, std::string_view Text,
                                int64_t TimeUsec) {
  // Floor division, so that times before the epoch fall into their own second.
  int64_t Second = TimeUsec / 1'000'000;
  if (TimeUsec % 1'000'000 < 0) --Second;

  if (Second != FCachedSecond) {
    // The locale's own formats of %x and %X, without a zone name, worked out
    // again only when the locale's formats change.
    const char* DateSource = nl_langinfo(D_FMT);
    const char* TimeSource = nl_langinfo(T_FMT);
    if (!FFormatsKnown || FDateSource != (DateSource ? DateSource : "") ||
        FTimeSource != (TimeSource ? TimeSource : "")) {
      FDateSource = DateSource ? DateSource : "";
      FTimeSource = TimeSource ? TimeSource : "";
      FDateFormat = WithoutZoneName(DateSource, "%m/%d/%y");
      FTimeFormat = WithoutZoneName(TimeSource, "%H:%M:%S");
      FPlainTime = FTimeFormat == "%H:%M:%S" || FTimeFormat == "%T";
      FFormatsKnown = true;
      FDateKnown = false;
    }

    std::tm Local{};
    const bool Converted = LocalTime(Second, Local);
    // The date piece "[date]     [" stays while the day does.
    if (!Converted || !FDateKnown || Local.tm_year != FDateYear || Local.tm_yday != FDateYearDay) {
      char Date[128];
      // A time the C library cannot convert leaves its pieces empty rather
      // than showing something made up; the line keeps its shape.
      const size_t DateLength = Converted ? std::strftime(Date, sizeof Date, FDateFormat.c_str(), &Local) : 0;
      FDatePiece.assign("[");
      AppendPiece(FDatePiece, std::string_view(Date, DateLength));
      FDatePiece.append("]     [");
      FDateKnown = Converted;
      FDateYear = Local.tm_year;
      FDateYearDay = Local.tm_yday;
    }
    FDateTimePrefix.assign(FDatePiece);
    if (Converted && FPlainTime) {
      AppendTwoDigits(FDateTimePrefix, Local.tm_hour);
      FDateTimePrefix.push_back(':');
      AppendTwoDigits(FDateTimePrefix, Local.tm_min);
      FDateTimePrefix.push_back(':');
      AppendTwoDigits(FDateTimePrefix, Local.tm_sec);
    } else {
      char Time[128];
      const size_t TimeLength = Converted ? std::strftime(Time, sizeof Time, FTimeFormat.c_str(), &Local) : 0;
      AppendPiece(FDateTimePrefix, std::string_view(Time, TimeLength));
    }
    FDateTimePrefix.append("]     [ ");
    FCachedSecond = Second;
  }

  const Middle& M = Middles[MessageDirection != 0 ? 1 : 0][Kind < Styles.size() ? Kind : 0];
  Out.append(FDateTimePrefix);
  Out.append(M.Text, MiddleLength);
  Out.append(Text);
}

}  // namespace velmar
