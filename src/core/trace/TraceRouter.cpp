#include "trace/TraceRouter.h"

#include <charconv>
#include <utility>

namespace velmar {

namespace {

constexpr std::string_view kCallReference = ".... Call reference: ";

void AppendDecimal(std::string& Out, int32_t Value) {
  char Digits[16];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Out.append(Digits, Result.ptr);
}

// Upper-case hexadecimal of the value's 32 bits, at least two digits.
void AppendHex2(std::string& Out, int32_t Value) {
  char Digits[16];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, static_cast<uint32_t>(Value), 16);
  const auto Count = static_cast<size_t>(Result.ptr - Digits);
  if (Count < 2) Out.push_back('0');
  for (size_t i = 0; i < Count; ++i) {
    const char c = Digits[i];
    Out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
}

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
  FLine.reserve(512);
  FText.reserve(512);
  FEscaped.reserve(512);
}

void TTraceRouter::BindDecoders() {
  TLayer2& L2 = FLayer2;
  L2.OnDISC = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2DISC(S, D, A, C, T); };
  L2.OnDM = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2DM(S, D, A, C, T); };
  L2.OnFRMR = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2FRMR(S, D, A, C, T); };
  L2.OnI = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2I(S, D, A, C, T); };
  L2.OnREJ = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2REJ(S, D, A, C, T); };
  L2.OnRNR = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2RNR(S, D, A, C, T); };
  L2.OnRR = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2RR(S, D, A, C, T); };
  L2.OnSABME = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2SABME(S, D, A, C, T); };
  L2.OnUA = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2UA(S, D, A, C, T); };
  L2.OnUI = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2UI(S, D, A, C, T); };
  L2.OnXID = [this](TLayer2* S, int32_t D, int32_t A, int32_t C, int32_t T) { Layer2XID(S, D, A, C, T); };

  TLayer3& L3 = FLayer3;
  L3.OnAlerting = [this](TLayer3* S, int32_t D, int32_t R) { Layer3Alerting(S, D, R); };
  L3.OnCallProceeding = [this](TLayer3* S, int32_t D, int32_t R) { Layer3CallProceeding(S, D, R); };
  L3.OnConnect = [this](TLayer3* S, int32_t D, int32_t R, const ByteString& Date, const ByteString& Time) {
    Layer3Connect(S, D, R, Date, Time);
  };
  L3.OnConnectAcknowledge = [this](TLayer3* S, int32_t D, int32_t R) { Layer3ConnectAcknowledge(S, D, R); };
  L3.OnDisconnect = [this](TLayer3* S, int32_t D, int32_t R, int32_t Cause) { Layer3Disconnect(S, D, R, Cause); };
  L3.OnFacility = [this](TLayer3* S, int32_t D, int32_t R) { Layer3Facility(S, D, R); };
  L3.OnHoldAcknowledge = [this](TLayer3* S, int32_t D, int32_t R) { Layer3HoldAcknowledge(S, D, R); };
  L3.OnNotify = [this](TLayer3* S, int32_t D, int32_t R, int32_t Description) { Layer3Notify(S, D, R, Description); };
  L3.OnProgress = [this](TLayer3* S, int32_t D, int32_t R, int32_t Cause) { Layer3Progress(S, D, R, Cause); };
  L3.OnRelease = [this](TLayer3* S, int32_t D, int32_t R, int32_t Cause) { Layer3Release(S, D, R, Cause); };
  L3.OnReleaseComplete = [this](TLayer3* S, int32_t D, int32_t R, int32_t Cause) {
    Layer3ReleaseComplete(S, D, R, Cause);
  };
  L3.OnResumeAcknowledge = [this](TLayer3* S, int32_t D, int32_t R) { Layer3ResumeAcknowledge(S, D, R); };
  L3.OnResumeReject = [this](TLayer3* S, int32_t D, int32_t R, int32_t Cause) { Layer3ResumeReject(S, D, R, Cause); };
  L3.OnRetrieveAcknowledge = [this](TLayer3* S, int32_t D, int32_t R) { Layer3RetrieveAcknowledge(S, D, R); };
  L3.OnSetup = [this](TLayer3* S, int32_t D, int32_t R, const ByteString& Calling, const ByteString& Called) {
    Layer3Setup(S, D, R, Calling, Called);
  };
  L3.OnSetupAcknowledge = [this](TLayer3* S, int32_t D, int32_t R) { Layer3SetupAcknowledge(S, D, R); };
  L3.OnSuspendAcknowledge = [this](TLayer3* S, int32_t D, int32_t R) { Layer3SuspendAcknowledge(S, D, R); };
}

ByteView TTraceRouter::CutLayer3(ByteView Frame) {
  const size_t n = Frame.size();
  if (n < 7) return {};
  if (Frame[4] == 0x08) return Frame.substr(4);  // octet 5
  if (Frame[3] == 0x08) return Frame.substr(3);  // octet 4
  return {};
}

void TTraceRouter::TraceCapiLayer2Message(TCapi20xs* /*Sender*/, int32_t MessageDirection, ByteView Q921Message) {
  const ByteView Layer3Part = CutLayer3(Q921Message);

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
  if (!Layer3Part.empty() && FSwitches().Q931) FLayer3.DecodeMessage(Layer3Part, MessageDirection);
}

void TTraceRouter::AddTraceLine(uint8_t Kind, int32_t MessageDirection, std::string_view Text) {
  if (!NeedsNoEscape(Text)) {
    FEscaped.clear();
    AppendEscaped(FEscaped, Text);
    Text = FEscaped;
  }
  EmitLine(Kind, MessageDirection, Text);
}

void TTraceRouter::EmitLine(uint8_t Kind, int32_t MessageDirection, std::string_view Text) {
  FLine.clear();
  FFormatter.Format(FLine, Kind, MessageDirection, Text, FClock());
  FSink.AddLine(Kind, FLine);
}

// ---- Q.921 output -----------------------------------------------------------

void TTraceRouter::WriteLabelled(uint8_t Kind, int32_t MessageDirection, std::string_view Label,
                                 std::string_view Value) {
  FText.assign(Label);
  FText.append(Value);
  AddTraceLine(Kind, MessageDirection, FText);
}

void TTraceRouter::WriteLabelled(uint8_t Kind, int32_t MessageDirection, std::string_view Label, int32_t Value) {
  FText.assign(Label);
  AppendDecimal(FText, Value);
  AddTraceLine(Kind, MessageDirection, FText);
}

void TTraceRouter::WriteFrameLines(uint8_t Kind, int32_t MessageDirection, std::string_view Name, int32_t SAPI,
                                   int32_t CommandResponseField, int32_t TEI) {
  AddTraceLine(Kind, MessageDirection, Name);
  WriteLabelled(Kind, MessageDirection, ".... SAPI: ", SAPI);
  WriteLabelled(Kind, MessageDirection, ".... Command/Response: ", CommandResponseField);
  WriteLabelled(Kind, MessageDirection, ".... TEI: ", TEI);
}

#define VELMAR_LAYER2_HANDLER(Handler, Name)                                                                 \
  void TTraceRouter::Handler(TLayer2*, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, \
                             int32_t TEI) {                                                                  \
    WriteFrameLines(KindQ921, MessageDirection, Name, SAPI, CommandResponseField, TEI);                      \
  }

VELMAR_LAYER2_HANDLER(Layer2DISC, "DISC")
VELMAR_LAYER2_HANDLER(Layer2DM, "DM")
VELMAR_LAYER2_HANDLER(Layer2FRMR, "FRMR")
VELMAR_LAYER2_HANDLER(Layer2I, "I")
VELMAR_LAYER2_HANDLER(Layer2REJ, "REJ")
VELMAR_LAYER2_HANDLER(Layer2RNR, "RNR")
VELMAR_LAYER2_HANDLER(Layer2RR, "RR")
VELMAR_LAYER2_HANDLER(Layer2SABME, "SABME")
VELMAR_LAYER2_HANDLER(Layer2UA, "UA")
VELMAR_LAYER2_HANDLER(Layer2UI, "UI")
VELMAR_LAYER2_HANDLER(Layer2XID, "XID")
#undef VELMAR_LAYER2_HANDLER

// ---- Q.931 output -----------------------------------------------------------

void TTraceRouter::WriteCallReference(int32_t MessageDirection, std::string_view Name, int32_t CallReference) {
  AddTraceLine(KindQ931, MessageDirection, Name);
  WriteLabelled(KindQ931, MessageDirection, kCallReference, CallReference);
}

std::string_view TTraceRouter::CachedCauseText(int32_t Cause) {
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
  return FEscaped;
}

void TTraceRouter::WriteCause(int32_t MessageDirection, int32_t Cause) {
  if (Cause == -1) return;
  FText.assign(".... Cause: ");
  FText.append(CachedCauseText(Cause));
  AddTraceLine(KindQ931, MessageDirection, FText);
}

#define VELMAR_LAYER3_HANDLER(Handler, Name)                                              \
  void TTraceRouter::Handler(TLayer3*, int32_t MessageDirection, int32_t CallReference) { \
    WriteCallReference(MessageDirection, Name, CallReference);                            \
  }
#define VELMAR_LAYER3_CAUSE_HANDLER(Handler, Name)                                                       \
  void TTraceRouter::Handler(TLayer3*, int32_t MessageDirection, int32_t CallReference, int32_t Cause) { \
    WriteCallReference(MessageDirection, Name, CallReference);                                           \
    WriteCause(MessageDirection, Cause);                                                                 \
  }

VELMAR_LAYER3_HANDLER(Layer3Alerting, "ALERTING")
VELMAR_LAYER3_HANDLER(Layer3CallProceeding, "CALL PROCEEDING")
VELMAR_LAYER3_HANDLER(Layer3ConnectAcknowledge, "CONNECT ACKNOWLEDGE")
VELMAR_LAYER3_HANDLER(Layer3Facility, "FACILITY")
VELMAR_LAYER3_HANDLER(Layer3HoldAcknowledge, "HOLD ACKNOWLEDGE")
VELMAR_LAYER3_HANDLER(Layer3ResumeAcknowledge, "RESUME ACKNOWLEDGE")
VELMAR_LAYER3_HANDLER(Layer3RetrieveAcknowledge, "RETRIEVE ACKNOWLEDGE")
VELMAR_LAYER3_HANDLER(Layer3SetupAcknowledge, "SETUP ACKNOWLEDGE")
VELMAR_LAYER3_HANDLER(Layer3SuspendAcknowledge, "SUSPEND ACKNOWLEDGE")
VELMAR_LAYER3_CAUSE_HANDLER(Layer3Disconnect, "DISCONNECT")
VELMAR_LAYER3_CAUSE_HANDLER(Layer3Progress, "PROGRESS")
VELMAR_LAYER3_CAUSE_HANDLER(Layer3Release, "RELEASE")
VELMAR_LAYER3_CAUSE_HANDLER(Layer3ReleaseComplete, "RELEASE COMPLETE")
VELMAR_LAYER3_CAUSE_HANDLER(Layer3ResumeReject, "RESUME REJECT")
#undef VELMAR_LAYER3_HANDLER
#undef VELMAR_LAYER3_CAUSE_HANDLER

void TTraceRouter::Layer3Notify(TLayer3*, int32_t MessageDirection, int32_t CallReference,
                                int32_t NotificationDescription) {
  WriteCallReference(MessageDirection, "NOTIFY", CallReference);
  if (NotificationDescription != -1) {
    FText.assign(".... Notification description: ");
    AppendHex2(FText, NotificationDescription);
    AddTraceLine(KindQ931, MessageDirection, FText);
  }
}

void TTraceRouter::Layer3Connect(TLayer3*, int32_t MessageDirection, int32_t CallReference, const ByteString& Date,
                                 const ByteString& Time) {
  WriteCallReference(MessageDirection, "CONNECT", CallReference);
  if (!Date.empty()) WriteLabelled(KindQ931, MessageDirection, ".... Date: ", std::string_view(Date));
  if (!Time.empty()) WriteLabelled(KindQ931, MessageDirection, ".... Time: ", std::string_view(Time));
}

void TTraceRouter::Layer3Setup(TLayer3*, int32_t MessageDirection, int32_t CallReference,
                               const ByteString& CallingPartyNumber, const ByteString& CalledPartyNumber) {
  WriteCallReference(MessageDirection, "SETUP", CallReference);
  // No blank after the colon of the calling party number; one after that of the called.
  if (!CallingPartyNumber.empty())
    WriteLabelled(KindQ931, MessageDirection, ".... Calling party number:", std::string_view(CallingPartyNumber));
  if (!CalledPartyNumber.empty())
    WriteLabelled(KindQ931, MessageDirection, ".... Called party number: ", std::string_view(CalledPartyNumber));
}

// ---- Switch list ------------------------------------------------------------

bool ParseTraceList(std::string_view List, TraceSwitches& Out, std::string& Error) {
  TraceSwitches Parsed;
  size_t Start = 0;
  while (true) {
    const size_t Comma = List.find(',', Start);
    std::string_view Item =
        List.substr(Start, Comma == std::string_view::npos ? std::string_view::npos : Comma - Start);
    while (!Item.empty() && (Item.front() == ' ' || Item.front() == '\t')) Item.remove_prefix(1);
    while (!Item.empty() && (Item.back() == ' ' || Item.back() == '\t')) Item.remove_suffix(1);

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
