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
#include <array>
#include <iterator>
#include <type_traits>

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

namespace layer3 {

namespace {

using Shape = ArgumentShape;

// Message types of Q.931 table 4-2 and Q.932 that have an event.
constexpr MessageTypeEntry MessageTypes[] = {
    {0x01, "ALERTING", &TLayer3::OnAlerting, Shape::CallReferenceOnly},
    {0x02, "CALL PROCEEDING", &TLayer3::OnCallProceeding, Shape::CallReferenceOnly},
    {0x03, "PROGRESS", &TLayer3::OnProgress, Shape::Cause},
    {0x05, "SETUP", &TLayer3::OnSetup, Shape::PartyNumbers},
    {0x07, "CONNECT", &TLayer3::OnConnect, Shape::DateAndTime},
    {0x0D, "SETUP ACKNOWLEDGE", &TLayer3::OnSetupAcknowledge, Shape::CallReferenceOnly},
    {0x0F, "CONNECT ACKNOWLEDGE", &TLayer3::OnConnectAcknowledge, Shape::CallReferenceOnly},
    {0x22, "RESUME REJECT", &TLayer3::OnResumeReject, Shape::Cause},
    {0x28, "HOLD ACKNOWLEDGE", &TLayer3::OnHoldAcknowledge, Shape::CallReferenceOnly},
    {0x2D, "SUSPEND ACKNOWLEDGE", &TLayer3::OnSuspendAcknowledge, Shape::CallReferenceOnly},
    {0x2E, "RESUME ACKNOWLEDGE", &TLayer3::OnResumeAcknowledge, Shape::CallReferenceOnly},
    {0x33, "RETRIEVE ACKNOWLEDGE", &TLayer3::OnRetrieveAcknowledge, Shape::CallReferenceOnly},
    {0x45, "DISCONNECT", &TLayer3::OnDisconnect, Shape::Cause},
    {0x4D, "RELEASE", &TLayer3::OnRelease, Shape::Cause},
    {0x5A, "RELEASE COMPLETE", &TLayer3::OnReleaseComplete, Shape::Cause},
    {0x62, "FACILITY", &TLayer3::OnFacility, Shape::CallReferenceOnly},
    {0x6E, "NOTIFY", &TLayer3::OnNotify, Shape::Notification},
};

// The row of each 7-bit code, NoRow for none: one look-up per message.
constexpr uint8_t NoRow = 0xFF;
constexpr auto MessageTypeIndex = [] {
  std::array<uint8_t, 128> Index{};
  Index.fill(NoRow);
  for (size_t I = 0; I < std::size(MessageTypes); ++I) Index[MessageTypes[I].Code] = static_cast<uint8_t>(I);
  return Index;
}();

// The shape belongs to the event's type: a row cannot pair them wrongly.
constexpr bool ShapesMatchEvents() {
  for (const MessageTypeEntry& Row : MessageTypes) {
    const size_t Expected = Row.Shape == Shape::CallReferenceOnly                           ? 0
                            : Row.Shape == Shape::Cause || Row.Shape == Shape::Notification ? 1
                                                                                            : 2;
    if (Row.Event.index() != Expected) return false;
  }
  return true;
}
static_assert(ShapesMatchEvents());

}  // namespace

std::span<const MessageTypeEntry> MessageTypeTable() { return MessageTypes; }

const MessageTypeEntry* FindMessageType(int32_t Code) {
  if (Code < 0 || Code >= static_cast<int32_t>(MessageTypeIndex.size())) return nullptr;
  const uint8_t Row = MessageTypeIndex[static_cast<size_t>(Code)];
  return Row == NoRow ? nullptr : &MessageTypes[Row];
}

}  // namespace layer3

namespace {

// The tags that a shape's further arguments are read back from.
struct ArgumentTags {
  std::string_view First, Second;
};

constexpr ArgumentTags TagsOf(layer3::ArgumentShape Shape) {
  switch (Shape) {
    case layer3::ArgumentShape::Cause:
      return {TAG_CAUSE_VALUE, {}};
    case layer3::ArgumentShape::Notification:
      return {TAG_NOTIFICATION_DESCRIPTION, {}};
    case layer3::ArgumentShape::DateAndTime:
      return {TAG_DATE, TAG_TIME};
    case layer3::ArgumentShape::PartyNumbers:
      return {TAG_CALLING_PARTY_NUMBER_VALUE, TAG_CALLED_PARTY_NUMBER_VALUE};
    case layer3::ArgumentShape::CallReferenceOnly:
      break;
  }
  return {};
}

}  // namespace

void TLayer3::DecodeMessage(ByteView Message, int32_t MessageDirection) {
  FText.clear();
  AppendRecord(FText, TAG_MESSAGE_DIRECTION, MessageDirection);
  layer3::ParseMessage(Message, FText);

  // Every other type, and -1 for a missing one, fires nothing.
  const ByteView Text = FText;
  const layer3::MessageTypeEntry* Row = layer3::FindMessageType(GetTagIntValue(Text, TAG_MESSAGE_TYPE));
  if (Row == nullptr) return;
  const ArgumentTags Tags = TagsOf(Row->Shape);
  // Every event argument is read back from the text; the direction and call
  // reference lead every event. Nothing is read for an unbound event.
  std::visit(
      [&](auto Member) {
        const auto& Event = this->*Member;
        if (!Event) return;
        const int32_t Direction = GetTagIntValue(Text, TAG_MESSAGE_DIRECTION);
        const int32_t CallReference = GetTagIntValue(Text, TAG_CALL_REFERENCE_VALUE);
        using Event_t = std::decay_t<decltype(Event)>;
        if constexpr (std::is_same_v<Event_t, TOnCallReference>) {
          Event(this, Direction, CallReference);
        } else if constexpr (std::is_same_v<Event_t, TOnCause>) {
          Event(this, Direction, CallReference, GetTagIntValue(Text, Tags.First));
        } else {
          const ByteString First = GetTagValue(Text, Tags.First);
          const ByteString Second = GetTagValue(Text, Tags.Second);
          Event(this, Direction, CallReference, First, Second);
        }
      },
      Row->Event);
}

}  // namespace velmar
