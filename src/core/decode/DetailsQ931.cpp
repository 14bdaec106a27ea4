// The Q.931 message in detail: protocol discriminator (4.2, table 4-1), call
// reference (4.3), message type (4.4, table 4-2, with the Q.932 types) and
// the walk over the information elements (4.5): single-octet elements,
// identifier-length-contents elements, and the locking and non-locking
// shifts (4.5.2, 4.5.3) with the codeset each element belongs to.
#include <cstdio>
#include <string>

#include "decode/DetailBuilder.h"

namespace velmar::details {

namespace {

// Used in two ways. TBuilder::Integer turns a missing row into "reserved", which DecodeLayer3 then
// tests for, while Q931MessageTypeName gives an empty name for it.
constexpr TValueName MessageTypeNames[] = {
    {0x00, "escape to nationally specific message type"},
    // Call establishment
    {0x01, "ALERTING"},
    {0x02, "CALL PROCEEDING"},
    {0x03, "PROGRESS"},
    {0x05, "SETUP"},
    {0x07, "CONNECT"},
    {0x0D, "SETUP ACKNOWLEDGE"},
    {0x0F, "CONNECT ACKNOWLEDGE"},
    // Call information phase
    {0x20, "USER INFORMATION"},
    {0x21, "SUSPEND REJECT"},
    {0x22, "RESUME REJECT"},
    {0x24, "HOLD"},  // Q.932
    {0x25, "SUSPEND"},
    {0x26, "RESUME"},
    {0x28, "HOLD ACKNOWLEDGE"},  // Q.932
    {0x2D, "SUSPEND ACKNOWLEDGE"},
    {0x2E, "RESUME ACKNOWLEDGE"},
    {0x30, "HOLD REJECT"},           // Q.932
    {0x31, "RETRIEVE"},              // Q.932
    {0x33, "RETRIEVE ACKNOWLEDGE"},  // Q.932
    {0x37, "RETRIEVE REJECT"},       // Q.932
    // Call clearing
    {0x45, "DISCONNECT"},
    {0x46, "RESTART"},
    {0x4D, "RELEASE"},
    {0x4E, "RESTART ACKNOWLEDGE"},
    {0x5A, "RELEASE COMPLETE"},
    // Miscellaneous
    {0x60, "SEGMENT"},
    {0x62, "FACILITY"},  // Q.932
    {0x64, "REGISTER"},  // Q.932
    {0x6E, "NOTIFY"},
    {0x75, "STATUS ENQUIRY"},
    {0x79, "CONGESTION CONTROL"},
    {0x7B, "INFORMATION"},
    {0x7D, "STATUS"},
};

// The exact values go first, then the ranges, since 0x40 and 0x41 also lie inside the national
// range. For example 0x45 is "national use", 0x50 falls to the test from 0x10 up, and 0x06 and
// 0x09 end as plain "reserved".
std::string DiscriminatorName(uint8_t Value) {
  switch (Value) {
    case 0x00:
      return "user-specific protocol";
    case 0x01:
      return "OSI high layer protocols";
    case 0x02:
      return "X.244";
    case 0x03:
      return "reserved for system management convergence function";
    case 0x04:
      return "IA5 characters";
    case 0x05:
      return "X.208 and X.209 coded user information";
    case 0x07:
      return "V.120 rate adaption";
    case 0x08:
      return "Q.931/I.451 user-network call control messages";
    case 0x40:
      return "German national protocol 1TR6 (N0)";
    case 0x41:
      return "German national protocol 1TR6 (N1)";
    default:
      break;
  }
  if (Value >= 0x40 && Value <= 0x4F) return "national use";
  if (Value >= 0x10) return "reserved for other network layer or layer 3 protocols";
  return "reserved";
}

// Codesets 1 to 3 have no row.
constexpr TValueName CodesetNames[] = {
    {0, "Q.931 information elements"},         {4, "ISO/IEC standards"},
    {5, "national information elements"},      {6, "elements of the local or remote network"},
    {7, "user-specific information elements"},
};

// Handles elements with bit 8 set, except the shifts (0x9x), which DecodeLayer3 deals with itself
// because they change its codeset state. Outside codeset 0 the same identifier may mean something
// else, so it is shown without a meaning.
void SingleOctetElement(TBuilder& B, uint8_t Id, size_t At, int Codeset) {
  const ByteView Octet(reinterpret_cast<const char*>(&Id), 1);
  if (Codeset != 0 && (Id & 0xF0) != 0x90) {
    auto G = B.Group("Codeset " + std::to_string(Codeset) + " single-octet element", At, 1);
    B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
    B.Octets({}, "Octets", At, Octet, "element of codeset " + std::to_string(Codeset) + ", not decoded");
    return;
  }
  // The high half picks the type. For 0xB0 and 0xD0 the low half is the value: 0xBF is congestion
  // level 15, "receiver not ready". For 0xA0 the low half is part of the identifier, so 0xA2 to
  // 0xAF leave the switch and end as unknown.
  switch (Id & 0xF0) {
    case 0xA0:
      if (Id == 0xA0) {
        auto G = B.Group("More data", At, 1);
        B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
        // A Present node has no value of its own: the element being there is the information. The
        // JSON writes it as true, the text just as its name.
        B.Add(TDetailKind::Present, "q931.more_data", "More data", At, 1);
        return;
      }
      if (Id == 0xA1) {
        auto G = B.Group("Sending complete", At, 1);
        B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
        B.Add(TDetailKind::Present, "q931.sending_complete", "Sending complete", At, 1);
        return;
      }
      break;
    case 0xB0: {
      auto G = B.Group("Congestion level", At, 1);
      B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
      constexpr TValueName Levels[] = {{0, "receiver ready"}, {15, "receiver not ready"}};
      B.Field("q931.congestion_level", "Congestion level", At, Id, 0x0F, Levels);
      return;
    }
    case 0xD0: {
      auto G = B.Group("Repeat indicator", At, 1);
      B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
      constexpr TValueName Repeats[] = {{2, "prioritized list for selecting one possibility"},
                                        {3, "alternative (Q.2931)"}};
      B.Field("q931.repeat_indicator", "Repeat indicator", At, Id, 0x0F, Repeats);
      return;
    }
    default:
      break;
  }
  auto G = B.Group("Unknown single-octet element", At, 1);
  B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
  B.Octets({}, "Octets", At, Octet, "unknown information element");
}

}  // namespace

void DecodeLayer3(TBuilder& B, TCursor M, int32_t MessageDirection) {
  auto Q931 = B.Group("Q.931", M.Offset(), M.Remaining());
  uint8_t Pd = 0;
  size_t At = M.Offset();
  // The result is not tested because DecodeLapdNode reports a message only when octets are left
  // after the control field.
  M.Next(Pd);
  auto& Disc = B.Integer("q931.disc", "Protocol discriminator", At, 1, Pd, {}, true);
  Disc.Meaning = DiscriminatorName(Pd);
  // The layout below the discriminator belongs to Q.931, so for other protocols the rest is shown
  // as raw octets under a node with a more general name.
  if (Pd != 0x08) {
    Q931.Node().Name = Pd == 0x40 || Pd == 0x41 ? "Layer 3 (German national)" : "Layer 3";
    B.LeftOver(M, "messages of this protocol are not decoded");
    return;
  }

  // Call reference (4.3): length octet, then the flag and the value.
  uint8_t LengthOctet = 0;
  At = M.Offset();
  if (!M.Next(LengthOctet)) {
    B.Missing("Call reference", At, "message ends after its protocol discriminator");
    return;
  }
  // The length is the low half of the octet, 0 to 15. A high half that is not 0 gets a note but
  // does not stop the decoding.
  const int CrLength = LengthOctet & 0x0F;
  auto& Len = B.Field("q931.call_ref_len", "Call reference length", At, LengthOctet, 0x0F);
  if ((LengthOctet & 0xF0) != 0) Len.Note = "bits 8 to 5 should be 0";
  if (CrLength > 0) {
    At = M.Offset();
    const ByteView Cr = M.Take(static_cast<size_t>(CrLength));
    if (Cr.size() != static_cast<size_t>(CrLength) || CrLength > 4) {
      if (Cr.empty()) {
        B.Missing("Call reference value", At, "message ends inside its call reference");
        B.LeftOver(M, "message ends inside its call reference");
      } else {
        B.Octets({}, "Call reference value", At, Cr, "call reference longer than 4 octets, not decoded");
      }
      // A value of more than 4 octets that is complete leaves the cursor at the message type, so
      // the walk goes on. With an incomplete one the message has ended.
      if (Cr.size() != static_cast<size_t>(CrLength)) return;
    } else {
      const auto First = static_cast<uint8_t>(Cr[0]);
      const bool Flag = (First & 0x80) != 0;
      // With the flag clear the sender allocated the reference, with it set the other side did. So
      // a message from the network with flag 0 gives false != true, "the network", and with flag 1
      // gives "the user".
      const bool FromNetwork = MessageDirection != 0;
      // Flag 0: sent by the side that allocated the call reference.
      const bool AllocatedByNetwork = Flag != FromNetwork;
      B.Boolean("q931.call_ref_flag", "Call reference flag", At, Flag,
                "message sent to the side that allocated the call reference",
                "message sent by the side that allocated the call reference");
      B.Last().Meaning += AllocatedByNetwork ? " (the network)" : " (the user)";
      // The flag is masked off and further octets are shifted in, high octet first: 0x81 0x02 is
      // flag 1 and value 1 << 8 | 2 = 258. Four octets give at most 31 bits.
      int64_t Value = First & 0x7F;
      for (size_t i = 1; i < Cr.size(); ++i) Value = Value << 8 | static_cast<uint8_t>(Cr[i]);
      B.Integer("q931.call_ref", "Call reference value", At, Cr.size(), Value);
    }
  } else {
    // The last node is still the length field, since no node is added for a call reference of
    // length 0.
    B.Last().Meaning = "dummy call reference";
  }

  uint8_t Type = 0;
  At = M.Offset();
  if (!M.Next(Type)) {
    B.Missing("Message type", At, "message ends before its message type");
    return;
  }
  auto& MessageType = B.Integer("q931.message_type", "Message type", At, 1, Type, MessageTypeNames, true);
  // "reserved" is the text TBuilder::Integer sets when the table has no row; changing it there
  // would silence this note.
  if (MessageType.Meaning == "reserved") MessageType.Note = "unknown message type";
  Q931.Node().Meaning = MessageType.Meaning;
  // After the escape the real type is in the next octet. The walk over the elements then goes on
  // as for other messages.
  if (Type == 0x00) {
    uint8_t National = 0;
    At = M.Offset();
    if (M.Next(National))
      B.Integer("q931.national_message_type", "National message type", At, 1, National, {}, true).Meaning =
          "nationally specific";
    else
      B.Missing("National message type", At, "message ends after the escape");
  }

  // The elements (4.5.1): bit 8 set, a single octet; else identifier,
  // length, contents. Codeset 0 until a locking shift; a non-locking shift
  // applies to the next element only.
  int Locked = 0;
  // Codeset for one element, set by a non-locking shift. -1 stands for none, because 0 is itself a
  // codeset such a shift can name.
  int Next = -1;
  while (!M.AtEnd()) {
    const int Codeset = Next >= 0 ? Next : Locked;
    // Cleared as soon as it is read, so the codeset named by a non-locking shift reaches exactly
    // one following element, whatever path that element takes through the loop.
    Next = -1;
    uint8_t Id = 0;
    At = M.Offset();
    M.Next(Id);
    if ((Id & 0x80) != 0) {
      if ((Id & 0xF0) == 0x90) {
        // Bit 4 clear means locking: 0x95 locks codeset 5, while 0x9E selects codeset 6 for one
        // element.
        const bool Locking = (Id & 0x08) == 0;
        const int To = Id & 0x07;
        auto G = B.Group(Locking ? "Locking shift" : "Non-locking shift", At, 1);
        B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
        auto& C = B.Field(Locking ? "q931.locking_codeset" : "q931.non_locking_codeset", "Codeset", At, Id, 0x07,
                          CodesetNames);
        C.Meaning += Locking ? " (from here on)" : " (the next element only)";
        if (Locking && To < Locked) C.Note = "a locking shift to a lower codeset is not allowed";
        if (Locking) {
          // A shift to a lower codeset is shown with its note but not obeyed; the codeset in force
          // stays.
          if (To >= Locked) Locked = To;
        } else {
          Next = To;
        }
        continue;
      }
      SingleOctetElement(B, Id, At, Codeset);
      continue;
    }

    uint8_t Length = 0;
    std::string Name;
    // The element names belong to codeset 0. In other codesets the name is built from the numbers,
    // for example "Codeset 6 element 0x0A".
    if (Codeset == 0) {
      Name = std::string(ElementName(Id));
    } else {
      char Text[40];
      std::snprintf(Text, sizeof Text, "Codeset %d element 0x%02X", Codeset, Id);
      Name = Text;
    }
    // The node starts with the identifier alone, one octet. EndAt widens it once the length is
    // known, and if the length octet is missing it stays at one.
    auto Element = B.Group(Name.empty() ? "Unknown information element" : Name, At, 1);
    B.Integer("q931.information_element", "Identifier", At, 1, Id, {}, true);
    // The codeset comes from an earlier shift and not from octets of this element, hence length 0,
    // for which the text prints no octet range.
    if (Codeset != 0) B.Integer("q931.codeset", "Codeset", At, 0, Codeset, CodesetNames);
    const size_t LengthAt = M.Offset();
    if (!M.Next(Length)) {
      B.Missing("Length", LengthAt, "message ends after the element identifier");
      break;
    }
    B.Integer("q931.information_element_len", "Length", LengthAt, 1, Length);
    const size_t ContentsAt = M.Offset();
    TCursor Contents = M.Sub(Length);
    Element.EndAt(ContentsAt + Contents.Remaining());
    // Sub gives a shorter cursor when the message ends early. Such contents are shown raw, so
    // DecodeElement sees whole elements and may rely on the stated length.
    if (Contents.Remaining() < Length) {
      Element.Node().Note = "element says " + std::to_string(Length) + " octets, the message holds only " +
                            std::to_string(Contents.Remaining());
      B.LeftOver(Contents, "truncated element");
      continue;
    }
    if (Codeset != 0) {
      B.LeftOver(Contents, "element of codeset " + std::to_string(Codeset) + ", not decoded");
      continue;
    }
    // A false result means the identifier is not one it decodes. The note goes on the element
    // node, so an unknown element of length 0 is marked too, although LeftOver adds nothing for
    // it.
    if (!DecodeElement(B, Id, Contents, Element.Index())) {
      Element.Node().Note = "unknown information element";
      B.LeftOver(Contents, "unknown information element");
    }
  }
}

}  // namespace velmar::details

namespace velmar {

// Unlike the tree, which says "reserved", this gives an empty view for a type without a row.
std::string_view Q931MessageTypeName(uint8_t Type) {
  // The escape (0x00) names no message.
  return Type == 0x00 ? std::string_view{} : details::NameOf(details::MessageTypeNames, Type);
}

}  // namespace velmar
