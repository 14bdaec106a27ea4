/*
 * Writes trace lines as plain text or RTF, to a string or a file, and octets unchanged to a file.
 * ToString and Save each set up a BufferedOut, run a writer on it and flush the rest. The writers
 * receive their input piece by piece through a callback, so a save does not collect the whole
 * output in memory. They do not look at errors: a failed write is remembered in the buffer, and
 * Save reports it at the end.
 */
#include "trace/TraceExport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "trace/TraceLine.h"
#include "util/SaveFile.h"

namespace velmar {

namespace {

constexpr char HexLower[] = "0123456789abcdef";

// Collects output in one large buffer and hands it on in big pieces.
class BufferedOut {
 public:
  using SinkFn = std::function<bool(const char* Data, size_t Size)>;

  BufferedOut(size_t Capacity, SinkFn Sink)
      : FBuffer(std::make_unique_for_overwrite<char[]>(Capacity)), FCapacity(Capacity), FSink(std::move(Sink)) {}

  void Put(const char* Data, size_t Size) {
    // FUsed never exceeds FCapacity, so the subtraction cannot wrap. What is buffered goes out
    // first to keep the order; a piece larger than the whole buffer then goes to the sink
    // directly.
    if (Size > FCapacity - FUsed) {
      Flush();
      if (Size > FCapacity) {
        Deliver(Data, Size);
        return;
      }
    }
    std::memcpy(FBuffer.get() + FUsed, Data, Size);
    FUsed += Size;
  }
  void Put(std::string_view Text) { Put(Text.data(), Text.size()); }

  void Flush() {
    // Destruction does not flush, so the owner of the buffer calls this after the last Put.
    if (FUsed == 0) return;
    Deliver(FBuffer.get(), FUsed);
    FUsed = 0;
  }
  bool Failed() const { return FFailed; }

 private:
  void Deliver(const char* Data, size_t Size) {
    // After the first failure the sink is not called again: later output is dropped and FFailed
    // stays set.
    if (!FFailed && !FSink(Data, Size)) FFailed = true;
  }

  std::unique_ptr<char[]> FBuffer;
  size_t FCapacity;
  size_t FUsed = 0;
  SinkFn FSink;
  bool FFailed = false;
};

void WriteText(const TraceLineSource& Lines, BufferedOut& Out) {
  // Kept outside the callback so that its memory is reused from line to line; a line that needs no
  // change bypasses it.
  std::string Escaped;
  Lines([&](uint8_t, std::string_view Text) {
    if (FindReaderControl(Text, TextReader::File) == std::string_view::npos) {
      Out.Put(Text);
    } else {
      Escaped.clear();
      AppendForReader(Escaped, Text, TextReader::File);
      Out.Put(Escaped);
    }
    Out.Put("\r\n", 2);
  });
}

// Octets that RTF must not see as they are: its three special characters,
// and everything outside printable ASCII, written as \'hh so that the
// document's structure and its code page are never in question.
constexpr std::array<bool, 256> MakeRtfSpecial() {
  std::array<bool, 256> Table{};
  for (int c = 0; c < 0x20; ++c) Table[c] = true;
  for (int c = 0x80; c < 0x100; ++c) Table[c] = true;
  Table['\\'] = Table['{'] = Table['}'] = true;
  return Table;
}
constexpr std::array<bool, 256> RtfSpecial = MakeRtfSpecial();

void PutRtfEscaped(BufferedOut& Out, std::string_view Text) {
  // Run is the start of the octets not yet written. For "a{b" the loop puts "a" and "\{", and the
  // Put after it adds "b".
  size_t Run = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto Octet = static_cast<unsigned char>(Text[i]);
    if (!RtfSpecial[Octet]) continue;
    Out.Put(Text.data() + Run, i - Run);
    if (Octet == '\\' || Octet == '{' || Octet == '}') {
      const char Escaped[2] = {'\\', static_cast<char>(Octet)};
      Out.Put(Escaped, 2);
    } else {
      const char Escaped[4] = {'\\', '\'', HexLower[Octet >> 4], HexLower[Octet & 0x0F]};
      Out.Put(Escaped, 4);
    }
    Run = i + 1;
  }
  Out.Put(Text.data() + Run, Text.size() - Run);
}

// The font name (UTF-8, as the window's toolkit gives it) is written in
// Windows-1252, the document's code page, and stands in the font table up
// to its ';'. Only printable
// ASCII other than \ { } ; is kept as it is; octets of 0x80 and above are
// written as \'hh; everything else is dropped.
std::string RtfFontName(std::string_view Utf8Name) {
  const std::string Name = Utf8ToWindows1252(Utf8Name);
  std::string Out;
  for (char c : Name) {
    const auto Octet = static_cast<unsigned char>(c);
    if (Octet >= 0x80) {
      Out += "\\'";
      Out += HexLower[Octet >> 4];
      Out += HexLower[Octet & 0x0F];
    } else if (Octet >= 0x20 && Octet < 0x7F && c != '\\' && c != '{' && c != '}' && c != ';') {
      Out += c;
    }
  }
  // A name with nothing left but blanks would leave the font table entry without a name, so a
  // fixed one stands in.
  const auto First = Out.find_first_not_of(' ');
  if (First == std::string::npos) return "Courier New";
  Out.erase(0, First);
  Out.erase(Out.find_last_not_of(' ') + 1);
  return Out;
}

void WriteRtf(const TraceLineSource& Lines, const RtfFont& Font, BufferedOut& Out) {
  Out.Put("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern ");
  Out.Put(RtfFontName(Font.Name));
  // The lone ';' after colortbl makes entry 0 the reader's default colour, which is why the kinds
  // start at entry 1.
  Out.Put(";}}{\\colortbl;");
  for (uint8_t Kind = 0; Kind < 4; ++Kind) {
    const TraceKindStyle& Style = KindStyle(Kind);
    // The longest entry, with 255 three times, has 25 characters, so n is the length really
    // written.
    char Entry[48];
    const int n = std::snprintf(Entry, sizeof Entry, "\\red%u\\green%u\\blue%u;", unsigned{Style.Red},
                                unsigned{Style.Green}, unsigned{Style.Blue});
    Out.Put(Entry, static_cast<size_t>(n));
  }
  Out.Put("}\r\n");
  {
    // RTF counts font sizes in half points: 20 is 10 point.
    const int HalfPoints = std::clamp(Font.HalfPoints, 2, 32767);
    char Size[32];
    const int n = std::snprintf(Size, sizeof Size, "\\f0\\fs%d\r\n", HalfPoints);
    Out.Put(Size, static_cast<size_t>(n));
  }
  // Colour K + 1 of the table is the colour of kind K.
  static constexpr std::string_view ColourCode[4] = {"\\cf1 ", "\\cf2 ", "\\cf3 ", "\\cf4 "};
  Lines([&Out](uint8_t Kind, std::string_view Text) {
    // A kind above 3 takes the colour of kind 0. The blank ending each code is part of the control
    // word: without it, a line starting with 7 would turn \cf1 into \cf17.
    Out.Put(ColourCode[Kind < 4 ? Kind : 0]);
    PutRtfEscaped(Out, Text);
    Out.Put("\\par\r\n", 6);
  });
  Out.Put("}\r\n");
}

std::string ToString(const std::function<void(BufferedOut&)>& Write) {
  std::string Result;
  // This sink cannot fail, so Failed is not asked here.
  BufferedOut Out(size_t{1} << 16, [&Result](const char* Data, size_t Size) {
    Result.append(Data, Size);
    return true;
  });
  Write(Out);
  Out.Flush();
  return Result;
}

// ---- Saving -----------------------------------------------------------------

constexpr size_t FileBuffer = size_t{4} << 20;

bool Save(const std::string& Path, const std::function<void(BufferedOut&)>& Write, std::string& Error) {
  Error.clear();
  SaveFile File(Path);
  if (!File.Open()) {
    Error = File.Error();
    return false;
  }
  BufferedOut Out(FileBuffer, [&File](const char* Data, size_t Size) { return File.Write(Data, Size); });
  Write(Out);
  Out.Flush();
  // The flush has to come before this test, since it may be the write that fails. Commit is
  // reached only when no write has failed.
  if (Out.Failed() || !File.Commit()) {
    Error = File.Error();
    return false;
  }
  return true;
}

}  // namespace

std::string TraceToText(const TraceLineSource& Lines) {
  return ToString([&Lines](BufferedOut& Out) { WriteText(Lines, Out); });
}

std::string TraceToRtf(const TraceLineSource& Lines, const RtfFont& Font) {
  return ToString([&](BufferedOut& Out) { WriteRtf(Lines, Font, Out); });
}

bool SaveTraceAsText(const TraceLineSource& Lines, const std::string& Path, std::string& Error) {
  return Save(
      Path, [&Lines](BufferedOut& Out) { WriteText(Lines, Out); }, Error);
}

bool SaveTraceAsRtf(const TraceLineSource& Lines, const std::string& Path, const RtfFont& Font, std::string& Error) {
  return Save(
      Path, [&](BufferedOut& Out) { WriteRtf(Lines, Font, Out); }, Error);
}

// Pieces pass through without escaping or added line ends.
bool SaveOctets(const OctetSource& Octets, const std::string& Path, std::string& Error) {
  return Save(
      Path, [&Octets](BufferedOut& Out) { Octets([&Out](std::string_view Piece) { Out.Put(Piece); }); }, Error);
}

}  // namespace velmar
