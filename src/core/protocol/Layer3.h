#pragma once
// TLayer3: the Q.931 message decoder.
//
// ParseMessage walks the header (protocol discriminator, call reference,
// message type; Q.931 clause 4) and the information elements, appending
// every decoded field to a tagged field text. DecodeMessage reads the message
// type back, picks the one event of the seventeen that belongs to it (the
// message type table, layer3::MessageTypeTable), reads its arguments back by
// tag and fires it synchronously. CauseText maps Q.850
// cause values to English texts.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "ByteString.h"

namespace velmar {

class TLayer3 {
 public:
  using TOnCallReference = std::function<void(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference)>;
  using TOnCause = std::function<void(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference, int32_t Cause)>;
  using TOnNotify = std::function<void(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference,
                                       int32_t NotificationDescription)>;
  using TOnConnect = std::function<void(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference,
                                        const ByteString& Date, const ByteString& Time)>;
  using TOnSetup = std::function<void(TLayer3* Sender, int32_t MessageDirection, int32_t CallReference,
                                      const ByteString& CallingPartyNumber, const ByteString& CalledPartyNumber)>;

  using TOnAlerting = TOnCallReference;
  using TOnCallProceeding = TOnCallReference;
  using TOnConnectAcknowledge = TOnCallReference;
  using TOnFacility = TOnCallReference;
  using TOnHoldAcknowledge = TOnCallReference;
  using TOnResumeAcknowledge = TOnCallReference;
  using TOnRetrieveAcknowledge = TOnCallReference;
  using TOnSetupAcknowledge = TOnCallReference;
  using TOnSuspendAcknowledge = TOnCallReference;
  using TOnDisconnect = TOnCause;
  using TOnProgress = TOnCause;
  using TOnRelease = TOnCause;
  using TOnReleaseComplete = TOnCause;
  using TOnResumeReject = TOnCause;

  TOnAlerting OnAlerting;
  TOnCallProceeding OnCallProceeding;
  TOnConnect OnConnect;
  TOnConnectAcknowledge OnConnectAcknowledge;
  TOnDisconnect OnDisconnect;
  TOnFacility OnFacility;
  TOnHoldAcknowledge OnHoldAcknowledge;
  TOnNotify OnNotify;
  TOnProgress OnProgress;
  TOnRelease OnRelease;
  TOnReleaseComplete OnReleaseComplete;
  TOnResumeAcknowledge OnResumeAcknowledge;
  TOnResumeReject OnResumeReject;
  TOnRetrieveAcknowledge OnRetrieveAcknowledge;
  TOnSetup OnSetup;
  TOnSetupAcknowledge OnSetupAcknowledge;
  TOnSuspendAcknowledge OnSuspendAcknowledge;

  // Decodes Message (from the protocol discriminator on) and fires at most
  // one event before it returns. Never reads past the end of Message.
  // Note the order of arguments: message first, direction second.
  void DecodeMessage(ByteView Message, int32_t MessageDirection);

  // English text of a Q.850 cause value; "Unknown (0xHHHH)" without an entry.
  ByteString CauseText(int32_t Cause) const;

  // The tagged field text of the last call (for tests and diagnostics).
  const ByteString& LastText() const { return FText; }

 private:
  ByteString FText;  // reused between calls to avoid an allocation per message
};

// The routines of the unit. Each takes the working copy as a view: the header
// steps shorten it from the front, the element decoders only read it (its
// first octet is then the element identifier).
namespace layer3 {
void ParseMessage(ByteView Message, ByteString& Text);
void AddProtocolDiscriminator(ByteView& Message, ByteString& Text);
void AddCallReference(ByteView& Message, ByteString& Text);
void AddMessageType(ByteView& Message, ByteString& Text);
void AddCause(ByteView Message, ByteString& Text);
void AddNotificationIndicator(ByteView Message, ByteString& Text);
void AddDateTime(ByteView Message, ByteString& Text);
void AddCallingPartyNumber(ByteView Message, ByteString& Text);
void AddCalledPartyNumber(ByteView Message, ByteString& Text);

// The arguments an event carries behind MessageDirection and CallReference.
enum class ArgumentShape : uint8_t {
  CallReferenceOnly,  // none
  Cause,              // Cause ({CAUSE_VALUE}), -1 without one
  Notification,       // NotificationDescription ({NOTIFICATION_DESCRIPTION_TAG}), -1 without one
  DateAndTime,        // Date, Time ({DATE}, {TIME}), empty without them
  PartyNumbers,       // CallingPartyNumber, CalledPartyNumber, empty without them
};

// The event a message type fires: a member of TLayer3 of the type its shape
// gives (the first alternative for CallReferenceOnly, the second for Cause
// and Notification, the third for DateAndTime and PartyNumbers).
using MessageEvent =
    std::variant<TLayer3::TOnCallReference TLayer3::*, TLayer3::TOnCause TLayer3::*, TLayer3::TOnSetup TLayer3::*>;

// One row of the message types that fire an event (Q.931 table 4-2, Q.932),
// in ascending Code order: the type's code (bit 8 masked off), its name as
// the trace output writes it, its event and the shape of its arguments.
// Every other type fires nothing.
struct MessageTypeEntry {
  uint8_t Code;
  std::string_view Name;
  MessageEvent Event;
  ArgumentShape Shape;
};
std::span<const MessageTypeEntry> MessageTypeTable();
// The row of Code; nullptr for a type without an event (and for -1).
const MessageTypeEntry* FindMessageType(int32_t Code);

// One row of the Q.850 cause table behind CauseText, in ascending Value order.
struct CauseEntry {
  int32_t Value;
  std::string_view Text;
};
std::span<const CauseEntry> CauseTable();
}  // namespace layer3

}  // namespace velmar
