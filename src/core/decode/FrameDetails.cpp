// The tree of one frame (see FrameDetails.h): the builder, the frame node and
// the two written forms, indented text and a JSON line.
#include "decode/FrameDetails.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "decode/DetailBuilder.h"
#include "protocol/Layer3.h"

namespace velmar {

namespace details {

// Returns the first row that matches, or an empty view. Callers take an empty view as "no such
// value", so a row with an empty text would look like a missing one.
std::string_view NameOf(TNames Names, int Value) {
  for (const TValueName& Row : Names)
    if (Row.Value == Value) return Row.Text;
  return {};
}

// Nodes are kept in one flat list, parent before children, and FDepth at the time of the call
// places a node in the tree. The order of the calls is therefore the order of the output. An index
// is returned and not a reference, as it stays valid while the list grows.
size_t TBuilder::Add(TDetailKind Kind, std::string_view Key, std::string Name, size_t Offset, size_t Length) {
  TDetailField& F = FOut.Fields.emplace_back();
  F.Depth = FDepth;
  F.Key = Key;
  F.Name = std::move(Name);
  F.Offset = static_cast<uint32_t>(Offset);
  F.Length = static_cast<uint32_t>(Length);
  F.Kind = Kind;
  return FOut.Fields.size() - 1;
}

TDetailField& TBuilder::Integer(std::string_view Key, std::string Name, size_t Offset, size_t Length, int64_t Value,
                                TNames Names, bool Hex) {
  TDetailField& F = At(Add(TDetailKind::Integer, Key, std::move(Name), Offset, Length));
  F.Number = Value;
  F.Hex = Hex;
  // Without a table the meaning stays empty for the caller to fill. With a table and no matching
  // row it becomes "reserved", which DecodeLayer3 tests for.
  if (!Names.empty()) {
    F.Meaning = std::string(NameOf(Names, static_cast<int>(Value)));
    if (F.Meaning.empty()) F.Meaning = "reserved";
  }
  return F;
}

TDetailField& TBuilder::Boolean(std::string_view Key, std::string Name, size_t Offset, bool Value,
                                std::string_view IfSet, std::string_view IfClear) {
  TDetailField& F = At(Add(TDetailKind::Boolean, Key, std::move(Name), Offset, 1));
  F.Number = Value ? 1 : 0;
  F.Meaning = std::string(Value ? IfSet : IfClear);
  return F;
}

TDetailField& TBuilder::Text(std::string_view Key, std::string Name, size_t Offset, ByteView Value) {
  TDetailField& F = At(Add(TDetailKind::Text, Key, std::move(Name), Offset, Value.size()));
  F.Text = PrintableText(Value);
  return F;
}

// Keeps the raw octets; the hex digits are made on output, with blanks in the text and colons in
// the JSON.
TDetailField& TBuilder::Octets(std::string_view Key, std::string Name, size_t Offset, ByteView Value,
                               std::string Note) {
  TDetailField& F = At(Add(TDetailKind::Octets, Key, std::move(Name), Offset, Value.size()));
  F.Text = std::string(Value);
  F.Note = std::move(Note);
  return F;
}

// Marks a field the frame ended before: length 0 at the offset where it would have started. The
// empty key keeps it out of the JSON.
void TBuilder::Missing(std::string Name, size_t Offset, std::string Note) {
  TDetailField& F = At(Add(TDetailKind::Octets, {}, std::move(Name), Offset, 0));
  F.Note = std::move(Note);
}

void TBuilder::LeftOver(TCursor& Cursor, std::string Note) {
  if (Cursor.AtEnd()) return;
  // Read before the call below, since C++ does not fix the order in which arguments are evaluated
  // and Rest may move the cursor.
  const size_t Start = Cursor.Offset();
  Octets({}, "Octets", Start, Cursor.Rest(), std::move(Note));
}

std::string Hex2(unsigned Octet) {
  char Out[8];
  std::snprintf(Out, sizeof Out, "%02X", Octet & 0xFF);
  return Out;
}

std::string PrintableText(ByteView Octets) {
  std::string Out;
  Out.reserve(Octets.size());
  for (char C : Octets) {
    const auto O = static_cast<unsigned char>(C);
    // The backslash is escaped as well, so "\x" in the result is certain to begin an escape: the
    // octets 41 5C become A\x5C.
    if (O >= 0x20 && O < 0x7F && O != '\\') {
      Out.push_back(C);
    } else {
      char Hex[5];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", O);
      Out += Hex;
    }
  }
  return Out;
}

std::string CauseText(int Value) {
  // Built on the first call and kept, so the texts are not set up again for later causes.
  static const TLayer3 Texts;
  return Texts.CauseText(Value);
}

}  // namespace details

using namespace details;

// The first match in tree order, or null. The pointer leads into Fields, so it must not outlive
// the TFrameDetails.
const TDetailField* TFrameDetails::Find(std::string_view Key) const {
  for (const TDetailField& F : Fields)
    if (F.Key == Key) return &F;
  return nullptr;
}

std::vector<const TDetailField*> TFrameDetails::FindAll(std::string_view Key) const {
  std::vector<const TDetailField*> All;
  for (const TDetailField& F : Fields)
    if (F.Key == Key) All.push_back(&F);
  return All;
}

namespace {

std::string UtcTime(int64_t TimeUsec) {
  // Rounds down, also before the epoch, so that Micro stays within 0 to 999999. For -1 this is (-1
  // - 999999) / 1000000 = -1 second and 999999 microseconds, 23:59:59.999999 on the last day of
  // 1969. Plain division would give second 0 and a negative remainder.
  const int64_t Seconds = TimeUsec >= 0 ? TimeUsec / 1000000 : (TimeUsec - 999999) / 1000000;
  const auto Micro = static_cast<long>(TimeUsec - Seconds * 1000000);
  const auto T = static_cast<std::time_t>(Seconds);
  std::tm Tm{};
  if (!gmtime_r(&T, &Tm)) return {};
  char Out[64];
  std::snprintf(Out, sizeof Out, "%04d-%02d-%02d %02d:%02d:%02d.%06ld UTC", Tm.tm_year + 1900, Tm.tm_mon + 1,
                Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, Micro);
  return Out;
}

// Seconds since the epoch with six decimals, exact (no floating point).
std::string EpochSeconds(int64_t TimeUsec) {
  const bool Negative = TimeUsec < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value does
  // not fit the signed type. The sign is printed apart because -500000 has whole seconds 0, which
  // would lose it; the result is -0.500000.
  const uint64_t Abs = Negative ? 0 - static_cast<uint64_t>(TimeUsec) : static_cast<uint64_t>(TimeUsec);
  char Out[40];
  std::snprintf(Out, sizeof Out, "%s%" PRIu64 ".%06" PRIu64, Negative ? "-" : "", Abs / 1000000, Abs % 1000000);
  return Out;
}

std::string HexOctets(ByteView Octets, char Separator, bool Upper) {
  const char* Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string Out;
  Out.reserve(Octets.size() * 3);
  for (char C : Octets) {
    if (!Out.empty()) Out.push_back(Separator);
    Out.push_back(Digits[static_cast<unsigned char>(C) >> 4]);
    Out.push_back(Digits[static_cast<unsigned char>(C) & 0x0F]);
  }
  return Out;
}

void JsonString(std::string& Out, std::string_view Text) {
  Out.push_back('"');
  for (char C : Text) {
    const auto O = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Out.push_back('\\');
      Out.push_back(C);
    } else if (O < 0x20 || O >= 0x7F) {
      char Esc[8];
      std::snprintf(Esc, sizeof Esc, "\\u%04x", O);
      Out += Esc;
    } else {
      Out.push_back(C);
    }
  }
  Out.push_back('"');
}

}  // namespace

TFrameDetails DecodeFrameDetails(const TraceFrame& Frame) {
  TFrameDetails D;
  D.Number = Frame.Number;
  D.TimeUsec = Frame.TimeUsec;
  D.MessageDirection = Frame.MessageDirection;
  D.Octets = std::string(Frame.Octets);
  TBuilder B(D);
  {
    // The block closes the frame node before DecodeLapd runs, so LAPD stands beside it at the same
    // depth. The fields inside have length 0 because they describe the trace record and not octets
    // of the frame.
    auto G = B.Group("Frame " + std::to_string(Frame.Number), 0, Frame.Octets.size());
    B.Integer("frame.number", "Number", 0, 0, static_cast<int64_t>(Frame.Number));
    B.Integer("frame.time_epoch", "Time", 0, 0, Frame.TimeUsec).Meaning = UtcTime(Frame.TimeUsec);
    B.Integer("lapd.direction", "Direction", 0, 0, Frame.MessageDirection != 0 ? 1 : 0).Meaning =
        Frame.MessageDirection != 0 ? "sent by the network" : "sent by the user";
    B.Integer("frame.len", "Length", 0, 0, static_cast<int64_t>(Frame.Octets.size())).Meaning = "octets";
  }
  // Decodes from the copy in D and not from Frame.Octets, so the tree and the octets kept with it
  // come from the same data.
  DecodeLapd(B, TCursor(ByteReader(D.Octets), 0), Frame.MessageDirection);
  return D;
}

std::string DetailValueText(const TDetailField& F) {
  switch (F.Kind) {
    case TDetailKind::Group:
    case TDetailKind::Present:
      return {};
    case TDetailKind::Integer:
      // Must come before the general integer case, which would print the raw microseconds.
      if (F.Key == "frame.time_epoch") return EpochSeconds(F.Number);
      if (F.Hex) {
        char Out[24];
        // Two digits for an octet, up to the 16 digits of a 64-bit number; other lengths get two.
        // The address octets 0x00 0x81 thus print as 0x0081, with the leading zeros kept.
        const int Digits = F.Length >= 2 && F.Length <= 8 ? static_cast<int>(2 * F.Length) : 2;
        std::snprintf(Out, sizeof Out, "0x%0*" PRIX64, Digits, static_cast<uint64_t>(F.Number));
        return Out;
      }
      return std::to_string(F.Number);
    case TDetailKind::Boolean:
      return F.Number != 0 ? "1" : "0";
    case TDetailKind::Text:
      return "\"" + F.Text + "\"";
    case TDetailKind::Octets:
      return HexOctets(F.Text, ' ', true);
  }
  return {};
}

// As parents precede their children in the list, one pass with an indent of two blanks for a level
// is enough to draw the tree.
std::string DetailsText(const TFrameDetails& D) {
  std::string Out;
  for (const TDetailField& F : D.Fields) {
    Out.append(2 * F.Depth, ' ');
    Out += F.Name;
    const std::string Value = DetailValueText(F);
    if (!Value.empty()) {
      Out += ": ";
      Out += Value;
    }
    if (!F.Meaning.empty()) {
      Out += " (";
      Out += F.Meaning;
      Out += ")";
    }
    // Octets are counted from 1 in the text but from 0 in the tree: offset 3 with length 2 is
    // "[octets 4-5]". Nodes at depth 0 go without a range.
    if (F.Length > 0 && F.Depth > 0) {
      Out += F.Length == 1 ? "  [octet " : "  [octets ";
      Out += std::to_string(F.Offset + 1);
      if (F.Length > 1) Out += "-" + std::to_string(F.Offset + F.Length);
      Out += "]";
    }
    if (!F.Note.empty()) {
      Out += "  ! ";
      Out += F.Note;
    }
    Out.push_back('\n');
  }
  return Out;
}

std::string DetailJsonValue(const TDetailField& F) {
  std::string Value;
  switch (F.Kind) {
    case TDetailKind::Integer:
      // Decimal even when Hex is set, as JSON has no hexadecimal numbers.
      Value = std::to_string(F.Number);
      break;
    case TDetailKind::Boolean:
      Value = F.Number != 0 ? "true" : "false";
      break;
    case TDetailKind::Present:
      Value = "true";
      break;
    case TDetailKind::Text:
      JsonString(Value, F.Text);
      break;
    case TDetailKind::Octets:
      JsonString(Value, HexOctets(F.Text, ':', false));
      break;
    // Gives an empty string, which is not valid JSON; DetailsJson leaves groups out before it gets
    // here.
    case TDetailKind::Group:
      break;
  }
  return Value;
}

// Flattens the tree: nodes with the same key are gathered into one entry, so nesting is lost but
// the order of values under a key is kept.
std::string DetailsJson(const TFrameDetails& D) {
  // Keys in order of first appearance, each with its values as JSON text.
  struct Entry {
    std::string_view Key;
    std::vector<std::string> Values;
  };
  std::vector<Entry> Entries;
  for (const TDetailField& F : D.Fields) {
    // Number and time are written at the top level already. Nodes without a key are those meant
    // for the text alone, such as left-over octets.
    if (F.Key.empty() || F.Key == "frame.number" || F.Key == "frame.time_epoch" || F.Kind == TDetailKind::Group)
      continue;
    std::string Value = DetailJsonValue(F);
    auto It = std::find_if(Entries.begin(), Entries.end(), [&F](const Entry& E) { return E.Key == F.Key; });
    if (It == Entries.end()) {
      Entries.push_back({F.Key, {}});
      // push_back may move the entries, which makes the old iterator invalid, so it is taken anew.
      It = Entries.end() - 1;
    }
    It->Values.push_back(std::move(Value));
  }

  std::string Out = "{\"frame\": " + std::to_string(D.Number) + ", \"time\": " + EpochSeconds(D.TimeUsec) +
                    ", \"direction\": \"" + (D.MessageDirection != 0 ? "network" : "user") + "\", \"fields\": {";
  bool First = true;
  for (const Entry& E : Entries) {
    if (!First) Out += ", ";
    First = false;
    JsonString(Out, E.Key);
    Out += ": ";
    // A key seen once is a plain value, a repeated one a list. The information elements are a list
    // even when there is one, so a reader of the JSON finds one shape for them.
    const bool List = E.Values.size() > 1 || E.Key == "q931.information_element";
    if (List) Out.push_back('[');
    for (size_t i = 0; i < E.Values.size(); ++i) {
      if (i > 0) Out += ", ";
      Out += E.Values[i];
    }
    if (List) Out.push_back(']');
  }
  // A message without elements still has its (empty) list.
  if (D.Find("q931.message_type") && !D.Find("q931.information_element"))
    Out += First ? "\"q931.information_element\": []" : ", \"q931.information_element\": []";
  Out += "}}";
  return Out;
}

void TDetailsWriter::OnFrame(const TraceFrame& Frame) {
  const TFrameDetails D = DecodeFrameDetails(Frame);
  // The sink gets one call for a frame, with complete lines. The JSON line needs its newline added
  // here, while DetailsText ends its lines itself.
  if (FFormat == Format::Json) {
    std::string Line = DetailsJson(D);
    Line.push_back('\n');
    FOut(Line);
  } else {
    FOut(DetailsText(D));
  }
}

}  // namespace velmar
