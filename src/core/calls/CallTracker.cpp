#include "calls/CallTracker.h"

#include <algorithm>

namespace velmar {

namespace {

// The network repeats a SETUP that nothing answered once T303 (4 s) ran out;
// a SETUP identical to an unanswered one this close behind it is that repeat.
constexpr int64_t SetupRepeatWindowUsec = 10 * 1000000;

std::optional<TCallState> StateOf(uint8_t MessageType) {
  switch (MessageType) {
    case q931::Setup:
      return TCallState::Setup;
    case q931::SetupAcknowledge:
      return TCallState::SetupAcknowledge;
    case q931::CallProceeding:
      return TCallState::CallProceeding;
    case q931::Alerting:
      return TCallState::Alerting;
    case q931::Connect:
      return TCallState::Connect;
    default:
      return std::nullopt;
  }
}

bool IsClearing(uint8_t MessageType) {
  return MessageType == q931::Disconnect || MessageType == q931::Release || MessageType == q931::ReleaseComplete;
}

}  // namespace

const char* CallStateName(TCallState State) {
  switch (State) {
    case TCallState::Setup:
      return "SETUP";
    case TCallState::SetupAcknowledge:
      return "SETUP ACKNOWLEDGE";
    case TCallState::CallProceeding:
      return "CALL PROCEEDING";
    case TCallState::Alerting:
      return "ALERTING";
    case TCallState::Connect:
      return "CONNECT";
  }
  return "";
}

std::optional<size_t> TCall::Clearing() const {
  if (FClearing) return FClearing;
  // A rejection stands for the clearing only while no terminal answered: an
  // answered call that nothing cleared is still up.
  if (FFirstRejection && !Answered()) return FFirstRejection;
  return std::nullopt;
}

TCallState TCall::State() const {
  if (FClearing) return FStateAtClearing;
  if (Clearing()) return FStateAtRejection;
  return FState;
}

std::optional<int64_t> TCall::EndUsec() const {
  if (!Cleared()) return std::nullopt;
  return LastUsec;
}

std::optional<int64_t> TCall::DurationUsec() const {
  const auto At = Clearing();
  if (!At || !AnsweredUsec) return std::nullopt;
  return Events[*At].TimeUsec - *AnsweredUsec;
}

int TCall::Cause() const {
  const auto At = Clearing();
  return At ? Events[*At].Message.Cause : -1;
}

std::optional<bool> TCall::ClearedByNetwork() const {
  const auto At = Clearing();
  if (!At) return std::nullopt;
  return Events[*At].Message.FromNetwork;
}

void TCallTracker::Clear() {
  FCalls.clear();
  FOpen.clear();
}

void TCallTracker::OnFrame(const TraceFrame& Frame) {
  TCallMessage Message;
  ByteView Octets;
  if (!ParseCallMessage(Frame.Octets, Frame.MessageDirection != 0, Message, &Octets)) return;
  if (Message.GlobalOrDummy) return;
  const bool Network = Message.NetworkOriginated();
  const Key K{Network, Network ? uint8_t{0} : Message.Tei, Message.CallReference};
  const auto Open = FOpen.find(K);

  if (Message.MessageType == q931::Setup && Message.FromOriginatingSide) {
    if (Open != FOpen.end()) {
      TCall& Call = FCalls[Open->second];
      // Held only while the call has nothing but its SETUP (see Add).
      if (Call.FSetupOctets == Octets && Frame.TimeUsec - Call.LastUsec <= SetupRepeatWindowUsec) {
        Add(Call, Message, Frame.Number, Frame.TimeUsec);
        return;
      }
    }
    TCall& Call = FCalls.emplace_back();
    Call.Index = FCalls.size() - 1;
    Call.Incoming = Network;
    Call.CallReference = Message.CallReference;
    Call.SetupTei = Message.Tei;
    Call.Calling = Message.Calling;
    Call.Called = Message.Called;
    Call.StartUsec = Frame.TimeUsec;
    Call.FSetupOctets = ByteString(Octets);
    FOpen[K] = Call.Index;
    Add(Call, Message, Frame.Number, Frame.TimeUsec, true);
    return;
  }
  if (Open == FOpen.end()) return;  // its SETUP is not in the trace, or its call is over
  Add(FCalls[Open->second], Message, Frame.Number, Frame.TimeUsec);
}

void TCallTracker::Add(TCall& Call, const TCallMessage& Message, uint64_t FrameNumber, int64_t TimeUsec, bool New) {
  const size_t Index = Call.Events.size();
  Call.Events.push_back({FrameNumber, TimeUsec, Message});
  Call.LastUsec = TimeUsec;
  const uint8_t Type = Message.MessageType;
  // Once anything but a SETUP came, no SETUP can be a repeat of the first.
  if (Type != q931::Setup && !Call.FSetupOctets.empty()) ByteString().swap(Call.FSetupOctets);

  TCall::Link* Link = nullptr;
  if (Message.Tei != q931::GroupTei) {
    auto Found = std::find_if(Call.FLinks.begin(), Call.FLinks.end(),
                              [&](const TCall::Link& L) { return L.Tei == Message.Tei; });
    if (Found == Call.FLinks.end()) Found = Call.FLinks.insert(Call.FLinks.end(), {Message.Tei, false, false});
    Link = &*Found;
  }

  if (!Call.FClearing) {
    if (Type == q931::Connect && !Message.FromOriginatingSide && !Call.Answered()) {
      Call.AnsweredUsec = TimeUsec;
      Call.AnsweringTei = Message.Tei;
    }
    if (Type == q931::Information && Message.FromOriginatingSide && !Call.Answered()) Call.Called += Message.Called;
    if (IsClearing(Type)) {
      // (a) a message on another terminal's link once the call is answered.
      const bool OtherTerminal = Call.Answered() && Message.Tei != *Call.AnsweringTei;
      // (b) a terminal's rejection of a broadcast call not yet answered, and
      // the network's RELEASE COMPLETE that ends it on that terminal's link.
      const bool Rejection = Call.Broadcast() && !Call.Answered() && Link &&
                             (Message.FromNetwork ? Type == q931::ReleaseComplete && Link->Rejected
                                                  : Type == q931::Release || Type == q931::ReleaseComplete);
      if (Rejection) {
        Link->Rejected = true;
        if (!Call.FFirstRejection) {
          Call.FFirstRejection = Index;
          Call.FStateAtRejection = Call.FState;
        }
      } else if (!OtherTerminal) {
        Call.FClearing = Index;
        Call.FStateAtClearing = Call.FState;
      }
    } else if (const auto State = StateOf(Type); State && *State > Call.FState) {
      Call.FState = *State;
    }
  }
  if (Link && Type == q931::ReleaseComplete) Link->Released = true;

  if (Call.FClearing && !Call.FLinks.empty() &&
      std::all_of(Call.FLinks.begin(), Call.FLinks.end(), [](const TCall::Link& L) { return L.Released; })) {
    Call.FReleased = true;
    const auto Open = FOpen.find(Key{Call.Incoming, Call.Incoming ? uint8_t{0} : Call.SetupTei, Call.CallReference});
    if (Open != FOpen.end() && Open->second == Call.Index) FOpen.erase(Open);
  }
  if (OnCall) OnCall(Call, New);
}

}  // namespace velmar
