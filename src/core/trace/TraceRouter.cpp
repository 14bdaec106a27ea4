/*
 * Turns one captured D-channel frame into trace lines and hands each finished line to the sink.
 * TraceCapiLayer2Message writes the two hex dumps itself and passes the octets to the two
 * decoders, whose events come back to the WriteFrameLines and WriteMessageLines writers once
 * BindDecoders, or code attaching the named handlers, has connected them. All lines end in
 * EmitLine, which adds time, direction and label; decoded text passes through AddTraceLine first
 * to be escaped. The buffers FText, FEscaped and FLine are shared by all these steps, so a view
 * into one of them is good only until the next step that refills it.
 */
#include "trace/TraceRouter.h"

#include <charconv>
#include <cstdlib>
#include <utility>
#include <variant>

namespace velmar {

namespace {

constexpr std::string_view CallReferenceLabel = ".... Call reference: ";

// The longest result, "-2147483648", has 11 characters, so the 16 of the buffer suffice and
// to_chars cannot fail here.
void AppendDecimal(std::string& Out, int32_t Value) {
  char Digits[16];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Out.append(Digits, Result.ptr);
}

// Upper-case hexadecimal of the value's 32 bits, at least two digits.
void AppendHex2(std::string& Out, int32_t Value) {
  // The cast keeps a negative value from getting a minus sign: -1 becomes "FFFFFFFF". to_chars
  // gives lower-case digits without padding, so 10 arrives as "a" and leaves as "0A".
  char Digits[16];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, static_cast<uint32_t>(Value), 16);
  const auto Count = static_cast<size_t>(Result.ptr - Digits);
  if (Count < 2) Out.push_back('0');
  for (size_t i = 0; i < Count; ++i) {
    const char c = Digits[i];
    Out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
}

// Folds only the ASCII letters and does not consult the locale, so other octets match only
// themselves.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

TTraceRouter::TTraceRouter(TLayer2& Layer2, TLayer3& Layer3, std::function<TraceSwitches()> Switches,
                           std::function<int64_t()> Clock, TraceLineSink& Sink)
    : FLayer2(Layer2), FLayer3(Layer3), FSwitches(std::move(Switches)), FClock(std::move(Clock)), FSink(Sink) {
  // clear() and assign() normally keep the capacity, so lines up to this length need no new
  // allocation of these buffers.
  FLine.reserve(512);
  FText.reserve(512);
  FEscaped.reserve(512);
}

// The handlers hold this router's address and a reference to their table row. The router must
// therefore stay where it is, and the tables must stay alive, for as long as a decoder can still
// raise an event.
void TTraceRouter::BindDecoders() {
  // Each event writes the lines of its row of the decoder's table: the same
  // writers as the named handlers below.
  for (const layer2::FrameTypeEntry& Row : layer2::FrameTypeTable()) {
    FLayer2.*Row.Event = [this, &Row](TLayer2*, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField,
                                      int32_t TEI) {
      WriteFrameLines(KindQ921, MessageDirection, Row.Name, SAPI, CommandResponseField, TEI);
    };
  }
  for (const layer3::MessageTypeEntry& Row : layer3::MessageTypeTable()) {
    std::visit(
        [&](auto Member) {
          // Row.Event is a variant of member pointers, one type per event signature, and this
          // lambda is instantiated for each. The arguments after the sender select the
          // WriteMessageLines overload: two integers give name and call reference, a third integer
          // adds a cause or notification, two strings add numbers or date and time.
          FLayer3.*
              Member = [this, &Row](TLayer3*, const auto&... Arguments) { this->WriteMessageLines(Row, Arguments...); };
        },
        Row.Event);
  }
}

// Returns a view into Frame, not a copy, or an empty view when no Q.931 message is found. The
// length check makes both index accesses valid and leaves at least three octets in the result.
ByteView TTraceRouter::CutLayer3(ByteView Frame) {
  const size_t n = Frame.size();
  if (n < 7) return {};
  if (Frame[4] == 0x08) return Frame.substr(4);  // octet 5
  if (Frame[3] == 0x08) return Frame.substr(3);  // octet 4
  return {};
}

// The order of the blocks is the order of the lines in the trace: layer 2 dump, Q.921 lines, layer
// 3 dump, Q.931 lines. The switches are asked again before each block, and this is the only place
// here that looks at them; the writers behind the decoder events do not check.
void TTraceRouter::TraceCapiLayer2Message(TCapi20xs* /*Sender*/, int32_t MessageDirection, ByteView Q921Message) {
  const ByteView Layer3Part = CutLayer3(Q921Message);

  // A hex dump consists of digits, A to F and blanks, so it goes straight to EmitLine without the
  // escape check.
  if (FSwitches().Layer2) {
    FText.clear();
    AppendHexDump(FText, Q921Message);
    EmitLine(KindLayer2, MessageDirection, FText);
  }
  if (FSwitches().Q921) FLayer2.DecodeFrame(MessageDirection, Q921Message);
  if (!Layer3Part.empty() && FSwitches().Layer3) {
    FText.clear();
    AppendHexDump(FText, Layer3Part);
    EmitLine(KindLayer3, MessageDirection, FText);
  }
  // The layer 3 decoder gets the cut message, without address and control octets, and is not
  // called at all for a frame that carries none.
  if (!Layer3Part.empty() && FSwitches().Q931) FLayer3.DecodeMessage(Layer3Part, MessageDirection);
}

// The entry for text that may hold octets taken from a frame. Text without special octets is
// passed on uncopied; otherwise "A\B" becomes "A\x5CB" in FEscaped. Text may be a view of FText
// but not of FEscaped, which is cleared before Text is read.
void TTraceRouter::AddTraceLine(uint8_t Kind, int32_t MessageDirection, std::string_view Text) {
  if (!NeedsNoEscape(Text)) {
    FEscaped.clear();
    AppendEscaped(FEscaped, Text);
    Text = FEscaped;
  }
  EmitLine(Kind, MessageDirection, Text);
}

// Expects Text to be escaped already, because the formatter appends it unchanged. Text must not
// point into FLine, which is emptied first. The clock is asked once per line, not once per frame.
void TTraceRouter::EmitLine(uint8_t Kind, int32_t MessageDirection, std::string_view Text) {
  FLine.clear();
  FFormatter.Format(FLine, Kind, MessageDirection, Text, FClock());
  FSink.AddLine(Kind, FLine);
}

// ---- Q.921 output -----------------------------------------------------------

void TTraceRouter::WriteLabelled(uint8_t Kind, int32_t MessageDirection, std::string_view Label,
                                 std::string_view Value) {
  // Value must not be a view of FText, since the label overwrites that buffer before the value is
  // appended.
  FText.assign(Label);
  FText.append(Value);
  AddTraceLine(Kind, MessageDirection, FText);
}

void TTraceRouter::WriteLabelled(uint8_t Kind, int32_t MessageDirection, std::string_view Label, int32_t Value) {
  FText.assign(Label);
  AppendDecimal(FText, Value);
  AddTraceLine(Kind, MessageDirection, FText);
}

// Writes four lines for every frame type, whatever the values are; the three numbers appear in
// decimal, for example ".... SAPI: 63".
void TTraceRouter::WriteFrameLines(uint8_t Kind, int32_t MessageDirection, std::string_view Name, int32_t SAPI,
                                   int32_t CommandResponseField, int32_t TEI) {
  AddTraceLine(Kind, MessageDirection, Name);
  WriteLabelled(Kind, MessageDirection, ".... SAPI: ", SAPI);
  WriteLabelled(Kind, MessageDirection, ".... Command/Response: ", CommandResponseField);
  WriteLabelled(Kind, MessageDirection, ".... TEI: ", TEI);
}

// The named handlers: the name of their frame type's row.
void TTraceRouter::WriteQ921(TLayer2::FrameType Type, int32_t MessageDirection, int32_t SAPI,
                             int32_t CommandResponseField, int32_t TEI) {
  // The enumerator's value serves as the row index, so the rows of the table must stand in the
  // order of TLayer2::FrameType. A row inserted or moved on one side only would put the wrong name
  // on the lines.
  const std::string_view Name = layer2::FrameTypeTable()[static_cast<size_t>(Type)].Name;
  WriteFrameLines(KindQ921, MessageDirection, Name, SAPI, CommandResponseField, TEI);
}

// This and the following Layer2 handlers differ only in the frame type. D, S, C and T are passed
// on as direction, SAPI, command/response field and TEI.
void TTraceRouter::Layer2DISC(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameDISC, D, S, C, T);
}
void TTraceRouter::Layer2DM(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameDM, D, S, C, T);
}
void TTraceRouter::Layer2FRMR(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameFRMR, D, S, C, T);
}
void TTraceRouter::Layer2I(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameI, D, S, C, T);
}
void TTraceRouter::Layer2REJ(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameREJ, D, S, C, T);
}
void TTraceRouter::Layer2RNR(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameRNR, D, S, C, T);
}
void TTraceRouter::Layer2RR(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameRR, D, S, C, T);
}
void TTraceRouter::Layer2SABME(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameSABME, D, S, C, T);
}
void TTraceRouter::Layer2UA(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameUA, D, S, C, T);
}
void TTraceRouter::Layer2UI(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameUI, D, S, C, T);
}
void TTraceRouter::Layer2XID(TLayer2*, int32_t D, int32_t S, int32_t C, int32_t T) {
  WriteQ921(TLayer2::FrameXID, D, S, C, T);
}

// ---- Q.931 output -----------------------------------------------------------

std::string_view TTraceRouter::CachedCauseText(int32_t Cause) {
  // Each cause text is fetched from the decoder once, on first use, and kept. A separate flag
  // marks it as known, so that an empty text is not asked for again and again.
  if (Cause >= 0 && static_cast<size_t>(Cause) < FCauseTexts.size()) {
    const auto i = static_cast<size_t>(Cause);
    if (!FCauseKnown[i]) {
      FCauseTexts[i] = FLayer3.CauseText(Cause);
      FCauseKnown[i] = true;
    }
    return FCauseTexts[i];
  }
  // Outside the 7-bit range: asked each time (the decoder never delivers it).
  FEscaped = FLayer3.CauseText(Cause);
  // This view lasts only until FEscaped is next refilled, which AddTraceLine may do. The caller
  // therefore copies it into FText before writing the line.
  return FEscaped;
}

// The lines of a message: its name, the call reference, then the lines of
// its argument shape, each only when its value is there.
void TTraceRouter::WriteMessageLines(const layer3::MessageTypeEntry& Row, int32_t MessageDirection,
                                     int32_t CallReference) {
  // The other two overloads call this one first, so every message starts with these two lines.
  AddTraceLine(KindQ931, MessageDirection, Row.Name);
  WriteLabelled(KindQ931, MessageDirection, CallReferenceLabel, CallReference);
}

void TTraceRouter::WriteMessageLines(const layer3::MessageTypeEntry& Row, int32_t MessageDirection,
                                     int32_t CallReference, int32_t Number) {
  WriteMessageLines(Row, MessageDirection, CallReference);
  // -1 stands for a value that is absent; the message then keeps just its name and call reference.
  if (Number == -1) return;
  // Causes and notifications arrive with the same argument types, so only the row's shape tells
  // them apart. A notification is shown as a number, 4 as "04"; any other shape is looked up as a
  // cause text.
  if (Row.Shape == layer3::ArgumentShape::Notification) {
    FText.assign(".... Notification description: ");
    AppendHex2(FText, Number);
  } else {
    FText.assign(".... Cause: ");
    FText.append(CachedCauseText(Number));
  }
  AddTraceLine(KindQ931, MessageDirection, FText);
}

void TTraceRouter::WriteMessageLines(const layer3::MessageTypeEntry& Row, int32_t MessageDirection,
                                     int32_t CallReference, const ByteString& First, const ByteString& Second) {
  WriteMessageLines(Row, MessageDirection, CallReference);
  // No blank after the colon of the calling party number; one after that of the called.
  const bool Numbers = Row.Shape == layer3::ArgumentShape::PartyNumbers;
  // Each string is tested on its own, so a message with only the second one still gets its line.
  if (!First.empty())
    WriteLabelled(KindQ931, MessageDirection,
                  Numbers ? ".... Calling party number:" : ".... Date: ", std::string_view(First));
  if (!Second.empty())
    WriteLabelled(KindQ931, MessageDirection,
                  Numbers ? ".... Called party number: " : ".... Time: ", std::string_view(Second));
}

// The row of a named handler's event.
template <class Event>
const layer3::MessageTypeEntry& TTraceRouter::MessageRow(Event TLayer3::*Member) {
  // The variant holds pointers of several types, and get_if gives null for a row whose event has
  // another signature. Only pointers of the same type are compared, and the first equal one
  // decides.
  for (const layer3::MessageTypeEntry& Row : layer3::MessageTypeTable()) {
    const auto* Held = std::get_if<Event TLayer3::*>(&Row.Event);
    if (Held != nullptr && *Held == Member) return Row;
  }
  std::abort();  // every event has its row (Layer3.cpp)
}

// The named Layer3 handlers find their row by searching the table with their event's member
// pointer, then use the same writers as the bound lambdas. A new handler must name the event it
// serves, because name and shape of the lines come from that row.
void TTraceRouter::Layer3Alerting(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnAlerting), D, R);
}
void TTraceRouter::Layer3CallProceeding(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnCallProceeding), D, R);
}
void TTraceRouter::Layer3Connect(TLayer3*, int32_t D, int32_t R, const ByteString& A, const ByteString& B) {
  WriteMessageLines(MessageRow(&TLayer3::OnConnect), D, R, A, B);
}
void TTraceRouter::Layer3ConnectAcknowledge(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnConnectAcknowledge), D, R);
}
void TTraceRouter::Layer3Disconnect(TLayer3*, int32_t D, int32_t R, int32_t N) {
  WriteMessageLines(MessageRow(&TLayer3::OnDisconnect), D, R, N);
}
void TTraceRouter::Layer3Facility(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnFacility), D, R);
}
void TTraceRouter::Layer3HoldAcknowledge(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnHoldAcknowledge), D, R);
}
void TTraceRouter::Layer3Notify(TLayer3*, int32_t D, int32_t R, int32_t N) {
  WriteMessageLines(MessageRow(&TLayer3::OnNotify), D, R, N);
}
void TTraceRouter::Layer3Progress(TLayer3*, int32_t D, int32_t R, int32_t N) {
  WriteMessageLines(MessageRow(&TLayer3::OnProgress), D, R, N);
}
void TTraceRouter::Layer3Release(TLayer3*, int32_t D, int32_t R, int32_t N) {
  WriteMessageLines(MessageRow(&TLayer3::OnRelease), D, R, N);
}
void TTraceRouter::Layer3ReleaseComplete(TLayer3*, int32_t D, int32_t R, int32_t N) {
  WriteMessageLines(MessageRow(&TLayer3::OnReleaseComplete), D, R, N);
}
void TTraceRouter::Layer3ResumeAcknowledge(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnResumeAcknowledge), D, R);
}
void TTraceRouter::Layer3ResumeReject(TLayer3*, int32_t D, int32_t R, int32_t N) {
  WriteMessageLines(MessageRow(&TLayer3::OnResumeReject), D, R, N);
}
void TTraceRouter::Layer3RetrieveAcknowledge(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnRetrieveAcknowledge), D, R);
}
void TTraceRouter::Layer3Setup(TLayer3*, int32_t D, int32_t R, const ByteString& A, const ByteString& B) {
  WriteMessageLines(MessageRow(&TLayer3::OnSetup), D, R, A, B);
}
void TTraceRouter::Layer3SetupAcknowledge(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnSetupAcknowledge), D, R);
}
void TTraceRouter::Layer3SuspendAcknowledge(TLayer3*, int32_t D, int32_t R) {
  WriteMessageLines(MessageRow(&TLayer3::OnSuspendAcknowledge), D, R);
}

// ---- Switch list ------------------------------------------------------------

bool ParseTraceList(std::string_view List, TraceSwitches& Out, std::string& Error) {
  // Results are collected here and copied to Out only at the end, so a bad entry leaves the
  // caller's switches as they were.
  TraceSwitches Parsed;
  size_t Start = 0;
  while (true) {
    // For "layer2, Q921" the first comma is at 6, giving "layer2"; the next round starts at 7 and
    // " Q921" loses its blank. Without a further comma the item runs to the end of the list and is
    // the last.
    const size_t Comma = List.find(',', Start);
    std::string_view Item =
        List.substr(Start, Comma == std::string_view::npos ? std::string_view::npos : Comma - Start);
    while (!Item.empty() && (Item.front() == ' ' || Item.front() == '\t')) Item.remove_prefix(1);
    while (!Item.empty() && (Item.back() == ' ' || Item.back() == '\t')) Item.remove_suffix(1);

    // Catches an empty list, two commas in a row and a trailing comma. In "layer2," the second
    // round starts at 7, the length of the list, where substr still succeeds and gives an empty
    // item.
    if (Item.empty()) {
      Error = "leerer Eintrag in der Liste \u00bb" + std::string(List) +
              "\u00ab (erlaubt: layer2, layer3, q921, q931, all, durch Kommas getrennt)";
      return false;
    }
    if (EqualsIgnoringCase(Item, "layer2")) {
      Parsed.Layer2 = true;
    } else if (EqualsIgnoringCase(Item, "layer3")) {
      Parsed.Layer3 = true;
    } else if (EqualsIgnoringCase(Item, "q921")) {
      Parsed.Q921 = true;
    } else if (EqualsIgnoringCase(Item, "q931")) {
      Parsed.Q931 = true;
    } else if (EqualsIgnoringCase(Item, "all")) {
      // Entries only ever switch kinds on, so their order and repetitions make no difference, and
      // "all" may stand beside others.
      Parsed = TraceSwitches{true, true, true, true};
    } else {
      Error = "unbekannter Eintrag \u00bb" + std::string(Item) + "\u00ab (erlaubt: layer2, layer3, q921, q931, all)";
      return false;
    }
    if (Comma == std::string_view::npos) break;
    Start = Comma + 1;
  }
  Out = Parsed;
  return true;
}

}  // namespace velmar
