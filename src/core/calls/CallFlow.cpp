/*
 * Turns a tracked call into rows for its flow diagram, one per call event. Given a frame store, it
 * also picks out the link-layer frames seen on the same TEIs during the call and merges them in by
 * frame number. The event rows come from the call alone, so they survive when the store has
 * dropped the frames. Store positions are found by arithmetic on frame numbers, not by searching.
 */
#include "calls/CallFlow.h"

#include <algorithm>

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"

namespace velmar {

namespace {

std::string MessageDetail(const TCallMessage& Message) {
  static const TLayer3 CauseTexts;  // CauseText keeps no state
  std::string Detail;
  const auto Add = [&Detail](const std::string& Part) {
    if (Part.empty()) return;
    if (!Detail.empty()) Detail += ", ";
    Detail += Part;
  };
  // With only a called number the text is "→ 72845", with only a calling one "301234567 →".
  if (Message.HasCalling || Message.HasCalled) {  // calling -> called, either may be missing
    std::string Numbers = Message.Calling;
    if (!Numbers.empty()) Numbers += ' ';
    Numbers += "\u2192";
    if (!Message.Called.empty()) Numbers += ' ' + Message.Called;
    Add(Numbers);
  }
  if (Message.Cause >= 0) Add("Cause " + std::to_string(Message.Cause) + ": " + CauseTexts.CauseText(Message.Cause));
  return Detail;
}

// The frame's name as the Q.921 trace lines give it, by the decoder's event.
class TFrameNamer {
 public:
  TFrameNamer() {
    // The handlers capture this, so a namer must stay where it was built; a copy's handlers would
    // write into the original's FName.
    const auto Bind = [this](TLayer2::TOnFrame& Event, const char* Name) {
      Event = [this, Name](TLayer2*, int32_t, int32_t, int32_t, int32_t) { FName = Name; };
    };
    Bind(FLayer2.OnDISC, "DISC");
    Bind(FLayer2.OnDM, "DM");
    Bind(FLayer2.OnFRMR, "FRMR");
    Bind(FLayer2.OnI, "I");
    Bind(FLayer2.OnREJ, "REJ");
    Bind(FLayer2.OnRNR, "RNR");
    Bind(FLayer2.OnRR, "RR");
    Bind(FLayer2.OnSABME, "SABME");
    Bind(FLayer2.OnUA, "UA");
    Bind(FLayer2.OnUI, "UI");
    Bind(FLayer2.OnXID, "XID");
  }
  std::string Name(const TraceFrame& Frame) {
    // Reset first, so that a frame which fires none of the bound events yields "?" and not the
    // previous frame's name.
    FName = "?";
    FLayer2.DecodeFrame(Frame.MessageDirection, Frame.Octets);
    return FName;
  }

 private:
  TLayer2 FLayer2;
  std::string FName;
};

// SAPI and TEI of a frame's two address octets.
bool LinkOf(ByteView Frame, uint8_t& Sapi, uint8_t& Tei) {
  if (Frame.size() < 2) return false;
  const auto A1 = static_cast<uint8_t>(Frame[0]), A2 = static_cast<uint8_t>(Frame[1]);
  // The extension bit must be clear in the first octet and set in the second. Octets 00 81 pass
  // and give SAPI 0, TEI 64.
  if ((A1 & 0x01) != 0 || (A2 & 0x01) == 0) return false;
  Sapi = static_cast<uint8_t>(A1 >> 2);
  Tei = static_cast<uint8_t>(A2 >> 1);
  return true;
}

}  // namespace

bool FindStoredFrame(const FrameStore& Store, uint64_t Number, size_t& Index) {
  if (Store.FrameCount() == 0) return false;
  const uint64_t First = Store.Frame(0).Frame.Number;
  // The order matters: the subtraction is unsigned and would wrap for a number below First. With
  // First 500 and 100 frames, 520 gives index 20 and 600 is refused.
  if (Number < First || Number - First >= Store.FrameCount()) return false;
  Index = static_cast<size_t>(Number - First);
  // The index assumes consecutive numbers; this check rejects a gap.
  return Store.Frame(Index).Frame.Number == Number;
}

std::vector<TFlowRow> CallFlow(const TCall& Call, const FrameStore* Store) {
  std::vector<TFlowRow> Rows;
  Rows.reserve(Call.Events.size());
  for (const TCallEvent& E : Call.Events) {
    TFlowRow Row;
    Row.FrameNumber = E.FrameNumber;
    Row.TimeUsec = E.TimeUsec;
    Row.SinceStartUsec = E.TimeUsec - Call.StartUsec;
    Row.FromNetwork = E.Message.FromNetwork;
    Row.Tei = E.Message.Tei;
    Row.Name = MessageTypeName(E.Message.MessageType);
    Row.Detail = MessageDetail(E.Message);
    Rows.push_back(std::move(Row));
  }
  // The empty check also protects front() and back() below.
  if (Store == nullptr || Call.Events.empty()) return Rows;

  // The frames of the call's links from its first message to its last that
  // carry no call-control message (those of other calls included).
  std::vector<uint8_t> Links;
  // One call can use several links: a SETUP on TEI 127 answered from TEI 64 gives both.
  for (const TCallEvent& E : Call.Events)
    if (std::find(Links.begin(), Links.end(), E.Message.Tei) == Links.end()) Links.push_back(E.Message.Tei);
  size_t First = 0, Last = 0;
  const bool HasFirst = FindStoredFrame(*Store, Call.Events.front().FrameNumber, First);
  const bool HasLast = FindStoredFrame(*Store, Call.Events.back().FrameNumber, Last);
  if (!HasLast) return Rows;
  // The call's start has left the store, so begin at the oldest frame held.
  if (!HasFirst) First = 0;
  TFrameNamer Namer;
  std::vector<TFlowRow> Frames;
  Store->ForEachFrame(First, Last + 1, [&](const StoredFrame& S) {
    uint8_t Sapi = 0, Tei = 0;
    if (!LinkOf(S.Frame.Octets, Sapi, Tei) || Sapi != 0) return;
    if (std::find(Links.begin(), Links.end(), Tei) == Links.end()) return;
    TCallMessage Message;
    // The call's own messages already have rows; without this they would appear twice.
    if (ParseCallMessage(S.Frame.Octets, S.Frame.MessageDirection != 0, Message)) return;
    TFlowRow Row;
    Row.FrameNumber = S.Frame.Number;
    Row.TimeUsec = S.Frame.TimeUsec;
    Row.SinceStartUsec = S.Frame.TimeUsec - Call.StartUsec;
    Row.FromNetwork = S.Frame.MessageDirection != 0;
    Row.Tei = Tei;
    Row.Layer2 = true;
    Row.Name = Namer.Name(S.Frame);
    Frames.push_back(std::move(Row));
  });
  std::vector<TFlowRow> Merged;
  Merged.reserve(Rows.size() + Frames.size());
  // std::merge needs both inputs already ascending by FrameNumber.
  std::merge(Rows.begin(), Rows.end(), Frames.begin(), Frames.end(), std::back_inserter(Merged),
             [](const TFlowRow& A, const TFlowRow& B) { return A.FrameNumber < B.FrameNumber; });
  return Merged;
}

}  // namespace velmar
