// TLayer3: the Q.931 message decoder (header steps, element walk, events).
//
// ParseMessage runs over a string_view working copy of the message: three
// header steps (protocol discriminator, call reference, message type; Q.931
// clause 4.2 to 4.4) shorten it from the front, then the element walk
// (Q.931 clause 4.5) hands each element to its decoder (Layer3Elements.cpp)
// and removes it. DecodeMessage then reads the message type and the event
// arguments back from the reused member text FText and fires at most one
// event. Every octet is read through OctetAt, so no octet past the end of the
// message is ever touched, and every removal is clamped to what remains.
//
// Where the message is too short or unusual:
// - A message that ends inside its header: each header step writes only the
//   records whose octets exist. Without the message type octet no
//   {MESSAGE_TYPE} is written, it reads back as -1 and no event fires.
// - Call-reference length 0 (the dummy call reference): no call-reference
//   octet exists, so neither {CALL_REFERENCE_DIRECTION} nor
//   {CALL_REFERENCE_VALUE} is written and CallReference arrives as -1. The
//   message type is read from the octet behind the length octet.
// - A call-reference length that runs past the end: the records come from
//   the first call-reference octet if it exists; the rest of the message is
//   removed, so there is no message type and no event.
#include "protocol/Layer3.h"

#include <algorithm>

#include "protocol/LayerConst.h"
#include "protocol/LayerUtils.h"

namespace velmar {

namespace layer3 {

namespace {

constexpr uint8_t CallReferenceFlagMask = 0x80;   // first call-reference octet, bit 8
constexpr uint8_t CallReferenceValueMask = 0x7F;  // bits 7 to 1
constexpr uint8_t MessageTypeMask = 0x7F;         // bit 8 of the type octet ignored
constexpr uint8_t SingleOctetElementMask = 0x80;  // identifier bit 8 set: single-octet element

// The decoded information elements by identifier (Q.931 table 4-3).
struct ElementDecoderRow {
  uint8_t Identifier;
  void (*Decode)(ByteView Element, ByteString& Text);
};
constexpr ElementDecoderRow ElementDecoders[] = {
    {0x08, AddCause},                  // Cause
    {0x27, AddNotificationIndicator},  // Notification indicator
    {0x29, AddDateTime},               // Date/time
    {0x6C, AddCallingPartyNumber},     // Calling party number
    {0x70, AddCalledPartyNumber},      // Called party number
};

void WalkElements(ByteView& Message, ByteString& Text) {
  while (!Message.empty()) {
    const int identifier = OctetAt(Message, 1);
    for (const ElementDecoderRow& row : ElementDecoders) {
      if (row.Identifier == identifier) {
        row.Decode(Message, Text);
        break;
      }
    }
    if (MaskOctet(identifier, SingleOctetElementMask) != 0) {
      RemoveFront(Message, 1);
    } else {
      // Identifier, length n, n contents; an identifier standing alone at the
      // end or a length beyond the end removes all that remains.
      const int length = OctetAt(Message, 2);
      RemoveFront(Message, static_cast<size_t>(std::max(length, 0)) + 2);
    }
  }
}

}  // namespace

void AddProtocolDiscriminator(ByteView& Message, ByteString& Text) {
  const int octet = OctetAt(Message, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_PROTOCOL_DISCRIMINATOR, octet);
  RemoveFront(Message, 1);
}

void AddCallReference(ByteView& Message, ByteString& Text) {
  const int length = OctetAt(Message, 1);  // the whole octet, not only its low four bits
  if (length < 0) return;
  const int first = length > 0 ? OctetAt(Message, 2) : -1;
  if (first >= 0) {
    AppendRecord(Text, TAG_CALL_REFERENCE_DIRECTION, MaskOctet(first, CallReferenceFlagMask));
    AppendRecord(Text, TAG_CALL_REFERENCE_VALUE, MaskOctet(first, CallReferenceValueMask));
  }
  RemoveFront(Message, static_cast<size_t>(length) + 1);
}

void AddMessageType(ByteView& Message, ByteString& Text) {
  const int octet = OctetAt(Message, 1);
  if (octet < 0) return;
  AppendRecord(Text, TAG_MESSAGE_TYPE, MaskOctet(octet, MessageTypeMask));
  RemoveFront(Message, 1);
}

void ParseMessage(ByteView Message, ByteString& Text) {
  ByteView work = Message;
  AddProtocolDiscriminator(work, Text);
  AddCallReference(work, Text);
  AddMessageType(work, Text);
  WalkElements(work, Text);
}

}  // namespace layer3

namespace {

// Every event argument is read back from the text; the direction and call
// reference lead every event.
struct CommonArguments {
  int32_t MessageDirection;
  int32_t CallReference;
};

CommonArguments ReadCommon(ByteView Text) {
  return {GetTagIntValue(Text, TAG_MESSAGE_DIRECTION), GetTagIntValue(Text, TAG_CALL_REFERENCE_VALUE)};
}

void Fire(TLayer3* Sender, const TLayer3::TOnCallReference& Event, ByteView Text) {
  if (!Event) return;
  const CommonArguments common = ReadCommon(Text);
  Event(Sender, common.MessageDirection, common.CallReference);
}

// TOnCause and TOnNotify share one signature; Tag names the fourth argument.
void Fire(TLayer3* Sender, const TLayer3::TOnCause& Event, ByteView Text, ByteView Tag) {
  if (!Event) return;
  const CommonArguments common = ReadCommon(Text);
  Event(Sender, common.MessageDirection, common.CallReference, GetTagIntValue(Text, Tag));
}

// TOnConnect and TOnSetup share one signature; the tags name the strings.
void Fire(TLayer3* Sender, const TLayer3::TOnSetup& Event, ByteView Text, ByteView FirstTag, ByteView SecondTag) {
  if (!Event) return;
  const CommonArguments common = ReadCommon(Text);
  const ByteString first = GetTagValue(Text, FirstTag);
  const ByteString second = GetTagValue(Text, SecondTag);
  Event(Sender, common.MessageDirection, common.CallReference, first, second);
}

}  // namespace

void TLayer3::DecodeMessage(ByteView Message, int32_t MessageDirection) {
  FText.clear();
  AppendRecord(FText, TAG_MESSAGE_DIRECTION, MessageDirection);
  layer3::ParseMessage(Message, FText);

  // Message types of Q.931 table 4-2 and Q.932 that have an event.
  const ByteView text = FText;
  switch (GetTagIntValue(text, TAG_MESSAGE_TYPE)) {
    case 0x01:
      Fire(this, OnAlerting, text);
      break;  // ALERTING
    case 0x02:
      Fire(this, OnCallProceeding, text);
      break;  // CALL PROCEEDING
    case 0x03:
      Fire(this, OnProgress, text, TAG_CAUSE_VALUE);
      break;    // PROGRESS
    case 0x05:  // SETUP
      Fire(this, OnSetup, text, TAG_CALLING_PARTY_NUMBER_VALUE, TAG_CALLED_PARTY_NUMBER_VALUE);
      break;
    case 0x07:
      Fire(this, OnConnect, text, TAG_DATE, TAG_TIME);
      break;  // CONNECT
    case 0x0D:
      Fire(this, OnSetupAcknowledge, text);
      break;  // SETUP ACKNOWLEDGE
    case 0x0F:
      Fire(this, OnConnectAcknowledge, text);
      break;  // CONNECT ACKNOWLEDGE
    case 0x22:
      Fire(this, OnResumeReject, text, TAG_CAUSE_VALUE);
      break;  // RESUME REJECT
    case 0x28:
      Fire(this, OnHoldAcknowledge, text);
      break;  // HOLD ACKNOWLEDGE
    case 0x2D:
      Fire(this, OnSuspendAcknowledge, text);
      break;  // SUSPEND ACKNOWLEDGE
    case 0x2E:
      Fire(this, OnResumeAcknowledge, text);
      break;  // RESUME ACKNOWLEDGE
    case 0x33:
      Fire(this, OnRetrieveAcknowledge, text);
      break;  // RETRIEVE ACKNOWLEDGE
    case 0x45:
      Fire(this, OnDisconnect, text, TAG_CAUSE_VALUE);
      break;  // DISCONNECT
    case 0x4D:
      Fire(this, OnRelease, text, TAG_CAUSE_VALUE);
      break;  // RELEASE
    case 0x5A:
      Fire(this, OnReleaseComplete, text, TAG_CAUSE_VALUE);
      break;  // RELEASE COMPLETE
    case 0x62:
      Fire(this, OnFacility, text);
      break;  // FACILITY
    case 0x6E:
      Fire(this, OnNotify, text, TAG_NOTIFICATION_DESCRIPTION);
      break;  // NOTIFY
    default:
      break;  // no event: every other type, and -1 for a missing one
  }
}

}  // namespace velmar
