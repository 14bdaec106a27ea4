// The five Q.931 information element decoders of TLayer3.
//
// Each decoder gets the working copy with the element identifier as octet 1
// (octet 2 the length n, octets 3 on the contents; Q.931 clause 4.5) and
// appends its records. Octets are read by their fixed position from the
// identifier, not checked against n: a short element borrows octets from the
// element behind it, exactly as the positions say. Only the party number
// digit strings and the presence of a time use n.
//
// An element cut short at the end of the message: every octet is read through
// OctetAt, and a record is written only when the octets it is made of exist.
// A masked field whose octet is missing is left out, and so is everything the
// missing octet decides (the cause class and value behind a missing octet 3a,
// presentation and screening behind a missing octet 3a of a calling party
// number). The date needs octets 3 to 5 and the time octets 6 and 7 (and
// n > 4). A digit string is always written: it holds the digits that exist,
// and is empty when none do.
#include <charconv>

#include "protocol/Layer3.h"
#include "protocol/LayerConst.h"
#include "protocol/LayerUtils.h"

namespace velmar::layer3 {

namespace {

constexpr uint8_t ExtensionMask = 0x80;  // bit 8 of an element octet

// k octets from position p of Element; cut at its end, empty for k <= 0 or p
// beyond the last octet.
ByteView DigitString(ByteView Element, size_t Position, int Count) {
  if (Count <= 0 || Position < 1 || Position > Element.size()) return {};
  return Element.substr(Position - 1, static_cast<size_t>(Count));
}

// Appends the octets in decimal, the separators between them and Suffix.
class ComposedValue {
 public:
  void AddNumber(int Octet) {
    const auto [end, ec] = std::to_chars(FBuffer + FLength, FBuffer + sizeof FBuffer, Octet);
    (void)ec;  // the buffer holds three octets of three digits and the separators
    FLength = static_cast<size_t>(end - FBuffer);
  }
  void AddText(ByteView Text) {
    Text.copy(FBuffer + FLength, Text.size());
    FLength += Text.size();
  }
  ByteView View() const { return ByteView(FBuffer, FLength); }

 private:
  char FBuffer[16] = {};
  size_t FLength = 0;
};

}  // namespace

// Cause (Q.931 clause 4.5, coding of Q.850): octet 3 coding standard and
// location; octet 3a recommendation when bit 8 of octet 3 is clear; then the
// cause octet with class (bits 7 to 5) and value (bits 7 to 1).
void AddCause(ByteView Element, ByteString& Text) {
  const int octet3 = OctetAt(Element, 3);
  if (octet3 < 0) return;
  AppendRecord(Text, TAG_CAUSE_CODING_STANDART, MaskOctet(octet3, 0x60));
  AppendRecord(Text, TAG_CAUSE_LOCATION, MaskOctet(octet3, 0x0F));
  size_t causePosition = 4;
  if (MaskOctet(octet3, ExtensionMask) == 0) {
    const int octet3a = OctetAt(Element, 4);
    if (octet3a < 0) return;
    AppendRecord(Text, TAG_CAUSE_RECOMMENDATION, MaskOctet(octet3a, 0x7F));
    causePosition = 5;
  }
  const int cause = OctetAt(Element, causePosition);
  if (cause < 0) return;
  AppendRecord(Text, TAG_CAUSE_CLASS, MaskOctet(cause, 0x70));
  AppendRecord(Text, TAG_CAUSE_VALUE, MaskOctet(cause, 0x7F));
}

// Notification indicator (Q.931 clause 4.5): octet 3 description.
void AddNotificationIndicator(ByteView Element, ByteString& Text) {
  const int octet3 = OctetAt(Element, 3);
  if (octet3 < 0) return;
  AppendRecord(Text, TAG_NOTIFICATION_DESCRIPTION, MaskOctet(octet3, 0x7F));
}

// Date/time (Q.931 (05/98) clause 4.5.15): octets 3 to 7 year, month, day, hour,
// minute, written month/day/year and hour:minute:00; the seconds octet is not
// read.
void AddDateTime(ByteView Element, ByteString& Text) {
  const int length = OctetAt(Element, 2);
  const int year = OctetAt(Element, 3);
  const int month = OctetAt(Element, 4);
  const int day = OctetAt(Element, 5);
  if (year < 0 || month < 0 || day < 0) return;
  ComposedValue date;
  date.AddNumber(month);
  date.AddText("/");
  date.AddNumber(day);
  date.AddText("/");
  date.AddNumber(year);
  AppendRecord(Text, TAG_DATE, date.View());

  if (length <= 4) return;
  const int hour = OctetAt(Element, 6);
  const int minute = OctetAt(Element, 7);
  if (hour < 0 || minute < 0) return;
  ComposedValue time;
  time.AddNumber(hour);
  time.AddText(":");
  time.AddNumber(minute);
  time.AddText(":00");
  AppendRecord(Text, TAG_TIME, time.View());
}

// Calling party number (Q.931 clause 4.5): octet 3 type of number and
// numbering plan; octet 3a presentation and screening, taken as present when
// bit 8 of element octet 4 is set; then the digits up to the element's end.
void AddCallingPartyNumber(ByteView Element, ByteString& Text) {
  const int length = OctetAt(Element, 2);
  const int octet3 = OctetAt(Element, 3);
  if (octet3 >= 0) {
    AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_TYPE_OF_NUMBER, MaskOctet(octet3, 0x70));
    AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_NUMBERING_PLAN, MaskOctet(octet3, 0x0F));
  }
  const int octet4 = OctetAt(Element, 4);
  if (octet4 >= 0 && MaskOctet(octet4, ExtensionMask) != 0) {
    AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_PRESENTATION_INDICATOR, MaskOctet(octet4, 0x70));
    AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_SCREENING_INDICATOR, MaskOctet(octet4, 0x03));
    AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_VALUE, DigitString(Element, 5, length - 2));
  } else {
    AppendRecord(Text, TAG_CALLING_PARTY_NUMBER_VALUE, DigitString(Element, 4, length - 1));
  }
}

// Called party number (Q.931 clause 4.5): octet 3 type of number and
// numbering plan, the digits from octet 4 up to the element's end.
void AddCalledPartyNumber(ByteView Element, ByteString& Text) {
  const int length = OctetAt(Element, 2);
  const int octet3 = OctetAt(Element, 3);
  if (octet3 >= 0) {
    AppendRecord(Text, TAG_CALLED_PARTY_NUMBER_TYPE_OF_NUMBER, MaskOctet(octet3, 0x70));
    AppendRecord(Text, TAG_CALLED_PARTY_NUMBER_NUMBERING_PLAN, MaskOctet(octet3, 0x0F));
  }
  AppendRecord(Text, TAG_CALLED_PARTY_NUMBER_VALUE, DigitString(Element, 4, length - 1));
}

}  // namespace velmar::layer3
