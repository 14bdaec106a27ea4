#pragma once
// The frame router and the decoded trace output, shared by the window and
// the command-line tool so that both write exactly the same lines.
//
// TraceCapiLayer2Message cuts the layer-3 part of a frame and writes, each
// under its switch and always in this order: the Layer 2 hex line, the Q.921
// lines (through TLayer2's events), the Layer 3 hex line, the Q.931 lines
// (through TLayer3's events). Every line goes through AddTraceLine.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/ByteString.h"
#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "trace/TraceLine.h"

namespace velmar {

class TCapi20xs;

struct TraceSwitches {
  bool Layer2 = false;
  bool Layer3 = false;
  bool Q921 = false;
  bool Q931 = false;
};

// Where finished lines go: the display's store, or standard output.
class TraceLineSink {
 public:
  virtual ~TraceLineSink() = default;
  virtual void AddLine(uint8_t Kind, std::string_view Line) = 0;
};

class TTraceRouter {
 public:
  // Switches is read at each step of each frame (the window's check marks);
  // Clock gives the time of a line in microseconds since the epoch (the
  // moment it is written live, the capture time in a replay).
  TTraceRouter(TLayer2& Layer2, TLayer3& Layer3, std::function<TraceSwitches()> Switches,
               std::function<int64_t()> Clock, TraceLineSink& Sink);

  // Binds the eleven events of Layer2 and the seventeen of Layer3 to the
  // writers of the handlers below, row by row of the decoders' tables.
  void BindDecoders();

  // The layer-3 part: octets 5..n when octet 5 is 0x08, else 4..n when
  // octet 4 is 0x08; empty for frames of fewer than seven octets.
  static ByteView CutLayer3(ByteView Frame);

  void TraceCapiLayer2Message(TCapi20xs* Sender, int32_t MessageDirection, ByteView Q921Message);
  // Escapes Text (see AppendEscaped), so that no octet a frame carries can
  // break a line or forge one, joins the ten pieces of the line with the
  // clock's time and hands it to the sink.
  void AddTraceLine(uint8_t Kind, int32_t MessageDirection, std::string_view Text);

  // Q.921 output.
  void Layer2DISC(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2DM(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2FRMR(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2I(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2REJ(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2RNR(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2RR(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2SABME(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2UA(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2UI(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);
  void Layer2XID(TLayer2* Sender, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField, int32_t TEI);

  // Q.931 output.
  void Layer3Alerting(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3CallProceeding(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3Connect(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, const ByteString& Date,
                     const ByteString& Time);
  void Layer3ConnectAcknowledge(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3Disconnect(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t Cause);
  void Layer3Facility(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3HoldAcknowledge(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3Notify(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t NotificationDescription);
  void Layer3Progress(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t Cause);
  void Layer3Release(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t Cause);
  void Layer3ReleaseComplete(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t Cause);
  void Layer3ResumeAcknowledge(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3ResumeReject(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t Cause);
  void Layer3RetrieveAcknowledge(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3Setup(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference,
                   const ByteString& CallingPartyNumber, const ByteString& CalledPartyNumber);
  void Layer3SetupAcknowledge(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);
  void Layer3SuspendAcknowledge(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference);

 private:
  TLayer2& FLayer2;
  TLayer3& FLayer3;
  std::function<TraceSwitches()> FSwitches;
  std::function<int64_t()> FClock;
  TraceLineSink& FSink;
  TraceLineFormatter FFormatter;
  std::string FLine;     // reused for every line
  std::string FText;     // reused for the text of decoded lines
  std::string FEscaped;  // reused for a text that needs escaping

  // AddTraceLine without the escaping, for texts that cannot need it (hex dumps).
  void EmitLine(uint8_t Kind, int32_t MessageDirection, std::string_view Text);

  void WriteFrameLines(uint8_t Kind, int32_t MessageDirection, std::string_view Name, int32_t SAPI,
                       int32_t CommandResponseField, int32_t TEI);
  void WriteQ921(TLayer2::FrameType Type, int32_t MessageDirection, int32_t SAPI, int32_t CommandResponseField,
                 int32_t TEI);
  void WriteMessageLines(const layer3::MessageTypeEntry& Row, int32_t MessageDirection, int32_t CallReference);
  void WriteMessageLines(const layer3::MessageTypeEntry& Row, int32_t MessageDirection, int32_t CallReference,
                         int32_t Number);
  void WriteMessageLines(const layer3::MessageTypeEntry& Row, int32_t MessageDirection, int32_t CallReference,
                         const ByteString& First, const ByteString& Second);
  template <class Event>
  static const layer3::MessageTypeEntry& MessageRow(Event TLayer3::*Member);
  void WriteLabelled(uint8_t Kind, int32_t MessageDirection, std::string_view Label, std::string_view Value);
  void WriteLabelled(uint8_t Kind, int32_t MessageDirection, std::string_view Label, int32_t Value);
  // Cause texts of the values 0 to 127, asked of Layer3 once each.
  std::string_view CachedCauseText(int32_t Cause);
  std::array<std::string, 128> FCauseTexts;
  std::array<bool, 128> FCauseKnown{};
};

// Parses a switch list "layer2,layer3,q921,q931" (any subset, any order,
// letters in either case, blanks around an item ignored; "all" for all four). On success Out
// holds exactly the listed switches; an empty item or an unknown one gives
// false, a German message naming it in Error, and leaves Out unchanged.
bool ParseTraceList(std::string_view List, TraceSwitches& Out, std::string& Error);

}  // namespace velmar
