#pragma once
// TCallTracker: which frames form a call, live or on replay.
//
// A call begins with a SETUP. The call-reference flag of every message tells
// the side that originated the call (Q.931 4.3); a call the network
// originated is found by its call reference value alone (the network's
// values are unique on the interface, and a SETUP it broadcasts on TEI 127
// is answered by each terminal on its own data link with that value), one a
// terminal originated by its TEI and value. The global and the dummy call
// reference belong to no call. A SETUP whose key names a call that is still
// up starts a new call unless it repeats that call's SETUP octet for octet
// (the network repeats an unanswered SETUP, Q.931 5.2.1); a message of any
// other type joins the latest call of its key until that call is released
// on every data link it used (each one ended by a RELEASE COMPLETE after the
// call was cleared), and is nobody's after that.
//
// The clearing message is the call's first DISCONNECT, RELEASE or RELEASE
// COMPLETE, leaving out
//   (a) once the call is answered, those on the data links of other
//       terminals (the network's RELEASE with cause 26 to a terminal that
//       was not selected, and its answer), and
//   (b) in a broadcast call not yet answered, a RELEASE or RELEASE COMPLETE
//       that a terminal sends: it rejects the call only for itself (and so
//       does the network's RELEASE COMPLETE that answers such a RELEASE).
// When no other clearing message follows, the first such rejection counts.
// The call ends with its last message.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "calls/CallMessage.h"
#include "trace/TraceFrame.h"

namespace velmar {

// The furthest point of the call set-up a message reached, in that order.
enum class TCallState : uint8_t { Setup, SetupAcknowledge, CallProceeding, Alerting, Connect };
// "SETUP", "SETUP ACKNOWLEDGE", "CALL PROCEEDING", "ALERTING", "CONNECT".
const char* CallStateName(TCallState State);

// One message of a call, as the flow diagram shows it.
struct TCallEvent {
  uint64_t FrameNumber = 0;
  int64_t TimeUsec = 0;
  TCallMessage Message;
};

struct TCall {
  size_t Index = 0;       // in the tracker's list, in the order the SETUPs came
  bool Incoming = false;  // the network originated it
  uint32_t CallReference = 0;
  uint8_t SetupTei = 0;  // the TEI of the SETUP's frame (127 for a broadcast)
  std::string Calling;   // the SETUP's calling party number (TCallMessage's text)
  std::string Called;    // the SETUP's, then each INFORMATION's before the answer
  int64_t StartUsec = 0;
  int64_t LastUsec = 0;  // the call's last message so far
  std::optional<int64_t> AnsweredUsec;
  std::optional<uint8_t> AnsweringTei;  // the data link of the answer
  std::vector<TCallEvent> Events;       // every message of the call, in order

  bool Answered() const { return AnsweredUsec.has_value(); }
  bool Broadcast() const { return SetupTei == q931::GroupTei; }
  // The TEI the call list shows: the answering terminal's for an answered
  // incoming call, the SETUP's otherwise.
  uint8_t Tei() const { return Incoming && AnsweringTei ? *AnsweringTei : SetupTei; }
  // The clearing message (an index into Events), if there is one yet.
  std::optional<size_t> Clearing() const;
  bool Cleared() const { return Clearing().has_value(); }
  // The furthest state any message reached before the clearing message.
  TCallState State() const;
  // The time of the last message once the call is cleared.
  std::optional<int64_t> EndUsec() const;
  // From the answer to the clearing message.
  std::optional<int64_t> DurationUsec() const;
  int Cause() const;  // of the clearing message, -1 without one
  std::optional<bool> ClearedByNetwork() const;
  size_t Messages() const { return Events.size(); }
  // No further message belongs to the call.
  bool Released() const { return FReleased; }

 private:
  friend class TCallTracker;
  struct Link {
    uint8_t Tei;
    bool Released;  // a RELEASE COMPLETE ended the call on it
    bool Rejected;  // the terminal rejected the broadcast call (b)
  };
  std::optional<size_t> FClearing;        // not counting rejections (b)
  std::optional<size_t> FFirstRejection;  // (b)
  TCallState FState = TCallState::Setup;
  TCallState FStateAtClearing = TCallState::Setup;
  TCallState FStateAtRejection = TCallState::Setup;
  ByteString FSetupOctets;  // to tell a repeated SETUP from a new call; empty once another message came
  std::vector<Link> FLinks;
  bool FReleased = false;
};

class TCallTracker final : public FrameConsumer {
 public:
  // A call was added (New) or changed by a message; the reference stays
  // valid until Clear.
  std::function<void(const TCall& Call, bool New)> OnCall;

  void OnFrame(const TraceFrame& Frame) override;
  void OnEnd() override {}

  // Every call, in the order of its SETUP.
  const std::deque<TCall>& Calls() const { return FCalls; }
  void Clear();

 private:
  using Key = std::tuple<bool, uint8_t, uint32_t>;  // network-originated, TEI (0 then), value
  void Begin(const TCallMessage& Message, uint64_t FrameNumber, int64_t TimeUsec, ByteView Frame);
  void Add(TCall& Call, const TCallMessage& Message, uint64_t FrameNumber, int64_t TimeUsec, bool New = false);

  std::deque<TCall> FCalls;
  std::map<Key, size_t> FOpen;  // the latest call of each key until it is released
};

}  // namespace velmar
