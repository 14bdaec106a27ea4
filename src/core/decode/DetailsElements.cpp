// The contents of the codeset-0 information elements (Q.931 4.5, table 4-3;
// Q.932 for Facility, Notification indicator and the supplementary-service
// elements). Each element decoder reads its octet groups (octet 3, 3a, ...;
// a group goes on while bit 8, the extension bit, is 0) and notes an octet
// it needs but does not find; octets it does not expect are shown as such.
#include <cstdio>
#include <string>

#include "decode/DetailBuilder.h"

namespace velmar::details {

namespace {

// --- vocabularies ----------------------------------------------------------

constexpr TValueName CodingStandardNames[] = {{0, "ITU-T standardized coding"},
                                              {1, "ISO/IEC standard"},
                                              {2, "national standard"},
                                              {3, "standard defined for the network"}};

// Looked up with the low five bits of octet 3, after the extension bit and the coding standard are
// masked off: 0x90 gives 0x10, 3.1 Hz audio, and 0x88 gives 0x08, unrestricted digital
// information.
constexpr TValueName TransferCapabilityNames[] = {
    {0x00, "speech"},
    {0x08, "unrestricted digital information"},
    {0x09, "restricted digital information"},
    {0x10, "3.1 Hz audio"},
    {0x11, "unrestricted digital information with tones/announcements"},
    {0x18, "video"},
};

// Keys are bits 7 and 6 shifted down, so packet mode is 2 here although it stands as 0x40 in the
// octet.
constexpr TValueName TransferModeNames[] = {{0, "circuit mode"}, {2, "packet mode"}};

// Keys are the low five bits of octet 4. The row 0x18 matters beyond its text: BearerOrLowLayer
// expects a rate multiplier octet after that rate.
constexpr TValueName TransferRateNames[] = {
    {0x00, "packet mode"},
    {0x10, "64 kbit/s"},
    {0x11, "2 x 64 kbit/s"},
    {0x13, "384 kbit/s"},
    {0x15, "1536 kbit/s"},
    {0x17, "1920 kbit/s"},
    {0x18, "multirate (64 kbit/s base rate)"},
};

// Keys are the low five bits of octet 5; the two bits above them carry the layer number. 0xA3 is
// therefore layer 1 with protocol 3, G.711 A-law.
constexpr TValueName Layer1Names[] = {
    {1, "ITU-T standardized rate adaption V.110, I.460 and X.30"},
    {2, "G.711 u-law"},
    {3, "G.711 A-law"},
    {4, "G.721 32 kbit/s ADPCM and I.460"},
    {5, "H.221 and H.242"},
    {6, "H.223 and H.245"},
    {7, "non-ITU-T standardized rate adaption"},
    {8, "ITU-T standardized rate adaption V.120"},
    {9, "ITU-T standardized rate adaption X.31 HDLC flag stuffing"},
};

// Keys are the low five bits of octet 6, without the layer number: 0xC2 is layer 2 with protocol
// 0x02, Q.921/I.441.
constexpr TValueName Layer2Names[] = {
    {0x01, "basic mode ISO 1745"},
    {0x02, "Q.921/I.441"},
    {0x06, "X.25 link layer"},
    {0x07, "X.25 multilink"},
    {0x08, "extended LAPB for half duplex operation"},
    {0x09, "HDLC ARM"},
    {0x0A, "HDLC NRM"},
    {0x0B, "HDLC ABM"},
    {0x0C, "LAN logical link control (ISO/IEC 8802-2)"},
    {0x0D, "X.75 single link procedure"},
    {0x0E, "Q.922"},
    {0x0F, "core aspects of Q.922"},
    {0x10, "user specified"},
    {0x11, "ISO/IEC 7776 DTE-DTE operation"},
};

// Keys are the low five bits of octet 7: 0xE6 is layer 3 with protocol 0x06, the X.25 packet
// layer. The same number can mean something else in Layer2Names, so the table must follow the
// layer bits.
constexpr TValueName Layer3Names[] = {
    {0x02, "Q.931"},           {0x06, "X.25 packet layer"},
    {0x07, "ISO/IEC 8208"},    {0x08, "X.223 and ISO/IEC 8878"},
    {0x09, "ISO/IEC 8473"},    {0x0A, "T.70 minimum network layer"},
    {0x0B, "ISO/IEC TR 9577"}, {0x10, "user specified"},
};

// Keys are the low five bits of octet 5a. They don't rise with the speed (0x12 is 57.6 kbit/s,
// 0x1F is 12 kbit/s), so no rate can be derived from the code by comparing.
constexpr TValueName UserRateNames[] = {
    {0x00, "rate indicated by E-bits"},
    {0x01, "0.6 kbit/s"},
    {0x02, "1.2 kbit/s"},
    {0x03, "2.4 kbit/s"},
    {0x04, "3.6 kbit/s"},
    {0x05, "4.8 kbit/s"},
    {0x06, "7.2 kbit/s"},
    {0x07, "8 kbit/s"},
    {0x08, "9.6 kbit/s"},
    {0x09, "14.4 kbit/s"},
    {0x0A, "16 kbit/s"},
    {0x0B, "19.2 kbit/s"},
    {0x0C, "32 kbit/s"},
    {0x0D, "38.4 kbit/s"},
    {0x0E, "48 kbit/s"},
    {0x0F, "56 kbit/s"},
    {0x12, "57.6 kbit/s"},
    {0x13, "28.8 kbit/s"},
    {0x14, "24 kbit/s"},
    {0x1F, "12 kbit/s"},
};

// Shared by Cause and Progress, which both keep the location in the low four bits of octet 3.
constexpr TValueName LocationNames[] = {
    {0, "user"},
    {1, "private network serving the local user"},
    {2, "public network serving the local user"},
    {3, "transit network"},
    {4, "public network serving the remote user"},
    {5, "private network serving the remote user"},
    {7, "international network"},
    {10, "network beyond interworking point"},
};

// Keys are the low seven bits of octet 3a of the cause, which is present only when octet 3 has bit
// 8 clear.
constexpr TValueName RecommendationNames[] = {{0, "Q.931"}, {3, "X.21"}, {4, "X.25"}, {5, "Q.1031/Q.1051"}};

// Keys are the low six bits of the octet, in decimal as the states are usually numbered: 0x0A is
// 10, Active. The numbering has gaps, so the list can't be indexed by state.
constexpr TValueName CallStateNames[] = {
    {0, "Null"},
    {1, "Call initiated"},
    {2, "Overlap sending"},
    {3, "Outgoing call proceeding"},
    {4, "Call delivered"},
    {6, "Call present"},
    {7, "Call received"},
    {8, "Connect request"},
    {9, "Incoming call proceeding"},
    {10, "Active"},
    {11, "Disconnect request"},
    {12, "Disconnect indication"},
    {15, "Suspend request"},
    {17, "Resume request"},
    {19, "Release request"},
    {22, "Call abort"},
    {25, "Overlap receiving"},
    {61, "Restart request"},
    {62, "Restart"},
};

// Two vocabularies for the same two bits. On a basic interface 1 and 2 name the B-channel itself;
// on any other interface 1 only says that the channel follows in later octets.
// ChannelIdentification picks the table by the interface type bit.
constexpr TValueName BasicSelectionNames[] = {
    {0, "no channel"}, {1, "B1 channel"}, {2, "B2 channel"}, {3, "any channel"}};
constexpr TValueName PrimarySelectionNames[] = {
    {0, "no channel"}, {1, "as indicated in the following octets"}, {2, "reserved"}, {3, "any channel"}};
// Keys are the low four bits of the octet that introduces the channel numbers or the slot map;
// 0x83 gives 3, B-channel units.
constexpr TValueName ChannelTypeNames[] = {
    {3, "B-channel units"}, {6, "H0-channel units"}, {8, "H11-channel units"}, {9, "H12-channel units"}};

// Keys are the low seven bits of octet 4, so 0x88 on the line is description 8, in-band
// information.
constexpr TValueName ProgressNames[] = {
    {1, "call is not end-to-end ISDN; further call progress information may be available in-band"},
    {2, "destination address is non-ISDN"},
    {3, "origination address is non-ISDN"},
    {4, "call has returned to the ISDN"},
    {5, "interworking has occurred and has resulted in a telecommunication service change"},
    {8, "in-band information or an appropriate pattern is now available"},
};

// Q.932 and ETSI EN 300 196 (9.3).
constexpr TValueName NotificationNames[] = {
    {0x00, "user suspended"},
    {0x01, "user resumed"},
    {0x02, "bearer service change"},
    {0x03, "discriminator for extension to ASN.1 encoded component"},
    {0x04, "call completion delay"},
    {0x42, "conference established"},
    {0x43, "conference disconnected"},
    {0x44, "other party added"},
    {0x45, "isolated"},
    {0x46, "reattached"},
    {0x47, "other party isolated"},
    {0x48, "other party reattached"},
    {0x49, "other party split"},
    {0x4A, "other party disconnected"},
    {0x4B, "conference floating"},
    {0x60, "call is a waiting call"},
    {0x68, "diversion activated"},
    {0x69, "call transferred, alerting"},
    {0x6A, "call transferred, answered"},
    {0x6E, "reverse charging"},
    {0x79, "remote hold"},
    {0x7A, "remote retrieval"},
    {0x7B, "call is diverting"},
};

// Keys are the whole octet: the signal value has no extension bit, so Signal looks it up unmasked.
constexpr TValueName SignalNames[] = {
    {0x00, "dial tone on"},
    {0x01, "ring back tone on"},
    {0x02, "intercept tone on"},
    {0x03, "network congestion tone on"},
    {0x04, "busy tone on"},
    {0x05, "confirm tone on"},
    {0x06, "answer tone on"},
    {0x07, "call waiting tone on"},
    {0x08, "off-hook warning tone on"},
    {0x09, "preemption tone on"},
    {0x3F, "tones off"},
    {0x40, "alerting on - pattern 0"},
    {0x41, "alerting on - pattern 1"},
    {0x42, "alerting on - pattern 2"},
    {0x43, "alerting on - pattern 3"},
    {0x44, "alerting on - pattern 4"},
    {0x45, "alerting on - pattern 5"},
    {0x46, "alerting on - pattern 6"},
    {0x47, "alerting on - pattern 7"},
    {0x4F, "alerting off"},
};

// Keys are bits 7 to 5 shifted down by four: octet 0x21 gives 2, a national number, and its low
// four bits go to NumberingPlanNames.
constexpr TValueName NumberTypeNames[] = {
    {0, "unknown"},
    {1, "international number"},
    {2, "national number"},
    {3, "network specific number"},
    {4, "subscriber number"},
    {6, "abbreviated number"},
    {7, "reserved for extension"},
};

// Keys are the low four bits of octet 3, used for each kind of party number.
constexpr TValueName NumberingPlanNames[] = {
    {0, "unknown"},
    {1, "ISDN/telephony numbering plan (E.164)"},
    {3, "data numbering plan (X.121)"},
    {4, "telex numbering plan (F.69)"},
    {8, "national standard numbering plan"},
    {9, "private numbering plan"},
    {15, "reserved for extension"},
};

// Keys are bits 7 and 6 of octet 3a shifted down by five. PartyNumber also tests the value 1
// itself to mark the number as restricted, so that row and the test belong together.
constexpr TValueName PresentationNames[] = {
    {0, "presentation allowed"}, {1, "presentation restricted"}, {2, "number not available due to interworking"}};

// Keys are the low two bits of octet 3a; the four rows cover every value these can take.
constexpr TValueName ScreeningNames[] = {
    {0, "user-provided, not screened"},
    {1, "user-provided, verified and passed"},
    {2, "user-provided, verified and failed"},
    {3, "network provided"},
};

// Keys are the low four bits of octet 3b, which PartyNumber decodes with this table only where its
// HasReason is set.
constexpr TValueName RedirectionReasonNames[] = {
    {0, "unknown"},
    {1, "call forwarding busy or called DTE busy"},
    {2, "call forwarding no reply"},
    {4, "call deflection"},
    {9, "called DTE out of order"},
    {10, "call forwarding by the called DTE"},
    {15, "call forwarding unconditional or systematic call redirection"},
};

// Keys are bits 7 to 5 of octet 3, shifted down by four, so 0xA0 gives 2, user specified.
constexpr TValueName SubaddressTypeNames[] = {{0, "NSAP (X.213/ISO 8348 AD2)"}, {2, "user specified"}};

// Keys are bits 5 to 3 shifted down by two: octet 0x91 holds 0x10 under the mask 0x1C, which gives
// 4.
constexpr TValueName InterpretationNames[] = {{4, "first (primary or only) high layer characteristics identification"}};
constexpr TValueName PresentationMethodNames[] = {{1, "high layer protocol profile"}};

// Keys are seven bits wide and serve both octet 4 and the extended identification in octet 4a, so
// a new row changes the text of both.
constexpr TValueName HighLayerNames[] = {
    {0x01, "telephony"},
    {0x04, "facsimile group 2/3 (F.182)"},
    {0x21, "facsimile group 4 class I (F.184)"},
    {0x24, "teletex service, basic and mixed mode, and facsimile group 4, classes II and III"},
    {0x28, "teletex service, basic and processable mode (F.220)"},
    {0x31, "teletex service, basic mode (F.200)"},
    {0x32, "syntax based videotex (F.300 and T.102)"},
    {0x33, "international videotex interworking via gateways or interworking units"},
    {0x35, "telex service (F.60)"},
    {0x38, "message handling systems (X.400)"},
    {0x41, "OSI application (X.200)"},
    {0x42, "FTAM application (ISO 8571)"},
    {0x5E, "reserved for maintenance"},
    {0x5F, "reserved for management"},
    {0x60, "videotelephony (F.720, F.721 and F.731)"},
    {0x61, "videoconferencing (F.702 and F.731)"},
    {0x62, "audiographic conferencing (F.702 and F.731)"},
    {0x68, "multimedia services (F.700 series)"},
};

// Keys are the whole discriminator octet. UserUser compares with 0x04 itself to show IA5 contents
// as text, apart from this table.
constexpr TValueName UserProtocolNames[] = {
    {0x00, "user-specific protocol"},
    {0x01, "OSI high layer protocols"},
    {0x02, "X.244"},
    {0x04, "IA5 characters"},
    {0x05, "X.208 and X.209 coded user information"},
    {0x07, "V.120 rate adaption"},
    {0x08, "Q.931/I.451 user-network call control messages"},
};

// Keys are the low three bits of the restart octet; 0x87 gives 7, all interfaces.
constexpr TValueName RestartClassNames[] = {{0, "indicated channels"}, {6, "single interface"}, {7, "all interfaces"}};

// Keys are bits 7 to 5 shifted down by four; 0xA1 is type 2 with plan 1, a national network
// identification by carrier code.
constexpr TValueName NetworkIdTypeNames[] = {
    {0, "user specified"}, {2, "national network identification"}, {3, "international network identification"}};
constexpr TValueName NetworkIdPlanNames[] = {
    {0, "unknown"}, {1, "carrier identification code"}, {3, "data network identification code (X.121)"}};

// --- helpers ----------------------------------------------------------------

// The next octet of the element; a note where it is missing.
bool Need(TBuilder& B, TCursor& C, uint8_t& Out, const std::string& What) {
  // Taken before the read. At the end of the contents it is the position where the missing octet
  // would have stood, and the note is placed there. Callers return on false, leaving the nodes
  // they have already added in the tree.
  const size_t At = C.Offset();
  if (C.Next(Out)) return true;
  B.Missing(What, At, "element too short: " + What + " missing");
  return false;
}

// Bit 8 of an octet group's octet: 0 when another octet of the group follows.
bool Continues(uint8_t Octet) { return (Octet & 0x80) == 0; }

// Shows bit 8 as a node of its own. It only displays the bit; whether another octet is read is
// decided separately by Continues.
void Extension(TBuilder& B, size_t At, uint8_t Octet) {
  B.Flag("q931.extension_ind", "Extension indicator", At, Octet, 0x80, "last octet of its group",
         "another octet of the group follows");
}

// The remaining octets of a group (bit 8 still 0) as one node.
void RestOfGroup(TBuilder& B, TCursor& C, uint8_t Octet, const std::string& Name) {
  // Octet is the last one the caller has read. If its bit 8 is set, nothing is consumed and no
  // node is added. After 0x21, the octets 0x8F 0x90 give a node with 0x8F alone, since that one
  // ends the group. If the contents end first, what was found is shown without a note.
  const size_t At = C.Offset();
  std::string Octets;
  uint8_t O = Octet;
  while (Continues(O) && C.Next(O)) Octets.push_back(static_cast<char>(O));
  if (!Octets.empty()) B.Octets({}, Name, At, Octets);
}

// Used where further octets are expected but have no layout of their own here, so they appear
// without the remark that LeftOver attaches. Empty contents add no node.
void Contents(TBuilder& B, TCursor& C) {
  if (C.AtEnd()) return;
  const size_t At = C.Offset();
  B.Octets({}, "Contents", At, C.Rest());
}

// --- elements --------------------------------------------------------------

// Bearer capability (4.5.5) and low layer compatibility (4.5.19).
void BearerOrLowLayer(TBuilder& B, TCursor& C, bool LowLayer) {
  // O is reused for each octet read, so a test of its extension bit must come before the next
  // read. The optional octets are found only through these bits: skipping one would shift every
  // later field by an octet.
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.coding_standard", "Coding standard", At, O, 0x60, CodingStandardNames);
  B.Field("q931.information_transfer_capability", "Information transfer capability", At, O, 0x1F,
          TransferCapabilityNames, true);
  // Octet 3a has a decoded meaning only in the low layer element; in a bearer capability it is
  // shown raw. Either way it has to be consumed, with any octets chained after it, before octet 4
  // can be read.
  if (Continues(O)) {
    At = C.Offset();
    if (!Need(B, C, O, "octet 3a")) return;
    if (LowLayer)
      B.Flag("q931.out_band_negotiation", "Negotiation indicator", At, O, 0x40, "out-band negotiation possible",
             "out-band negotiation not possible");
    else
      B.Octets({}, "Octet 3a", At, ByteView(reinterpret_cast<const char*>(&O), 1));
    RestOfGroup(B, C, O, "Octets 3b");
  }
  At = C.Offset();
  if (!Need(B, C, O, "octet 4")) return;
  Extension(B, At, O);
  B.Field("q931.transfer_mode", "Transfer mode", At, O, 0x60, TransferModeNames);
  // Kept now because the test for the rate multiplier comes after the rest of the group. Octet
  // 0x90 gives 0x10, 64 kbit/s, and no multiplier; 0x98 gives 0x18, and a further octet is
  // required.
  const int Rate = Bits(O, 0x1F);
  B.Field("q931.information_transfer_rate", "Information transfer rate", At, O, 0x1F, TransferRateNames, true);
  RestOfGroup(B, C, O, "Octets 4a, 4b");
  // Without this read the multiplier would be taken as the start of a layer group in the loop
  // below.
  if (Rate == 0x18) {
    At = C.Offset();
    if (!Need(B, C, O, "rate multiplier (octet 4.1)")) return;
    B.Field("q931.bearer_capability.rate_multiplier", "Rate multiplier", At, O, 0x7F);
  }
  // Octets 5, 6 and 7: one group per layer, told apart by bits 7 and 6.
  while (!C.AtEnd()) {
    // The groups are optional and recognized by their own layer bits, not by position, so a
    // missing layer 1 doesn't disturb layer 2, and groups out of order or repeated are still
    // shown. For 0x90 0x90 0xA3 the loop sees only 0xA3, layer 1 with G.711 A-law.
    At = C.Offset();
    C.Next(O);
    const int Layer = Bits(O, 0x60);
    if (Layer == 1) {
      // G must live until the end of the branch, since its lifetime is what nests the fields below
      // it. The length starts at 1 for octet 5 and is widened at the end; if octet 5a is missing,
      // the early return leaves 1, which is all the group holds.
      auto G = B.Group("Layer 1", At, 1);
      B.Field("q931.layer_ident", "Layer identification", At, O, 0x60);
      B.Field("q931.uil1", "User information layer 1 protocol", At, O, 0x1F, Layer1Names, true);
      if (Continues(O)) {
        At = C.Offset();
        if (!Need(B, C, O, "octet 5a")) return;
        B.Flag({}, "Synchronous/asynchronous", At, O, 0x40, "asynchronous", "synchronous");
        B.Flag({}, "Negotiation", At, O, 0x20, "in-band negotiation possible", "in-band negotiation not possible");
        B.Field("q931.bearer_capability.user_rate", "User rate", At, O, 0x1F, UserRateNames, true);
        // O is octet 5a by now, so the chain goes on from that octet's extension bit and not from
        // octet 5's.
        RestOfGroup(B, C, O, "Octets 5b to 5d");
      }
      G.EndAt(C.Offset());
    } else if (Layer == 2) {
      auto G = B.Group("Layer 2", At, 1);
      B.Field("q931.layer_ident", "Layer identification", At, O, 0x60);
      B.Field("q931.uil2", "User information layer 2 protocol", At, O, 0x1F, Layer2Names, true);
      RestOfGroup(B, C, O, "Octets 6a, 6b");
      G.EndAt(C.Offset());
    } else if (Layer == 3) {
      auto G = B.Group("Layer 3", At, 1);
      B.Field("q931.layer_ident", "Layer identification", At, O, 0x60);
      B.Field("q931.uil3", "User information layer 3 protocol", At, O, 0x1F, Layer3Names, true);
      RestOfGroup(B, C, O, "Octets 7a, 7b");
      G.EndAt(C.Offset());
    } else {
      // Layer bits of 0 give no hint how to go on, so this octet and all that follow are shown raw
      // rather than guessed at.
      B.Octets({}, "Octets", At, ByteView(reinterpret_cast<const char*>(&O), 1), "no layer identification");
      B.LeftOver(C, "octets after an unexpected octet");
    }
  }
}

// Cause (4.5.12, Q.850).
void Cause(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  // For the contents 0x82 0x90 the location is 2, the public network serving the local user, no
  // octet 3a follows, and the cause value is 16.
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.coding_standard", "Coding standard", At, O, 0x60, CodingStandardNames);
  B.Field("q931.cause_location", "Location", At, O, 0x0F, LocationNames);
  if (Continues(O)) {
    At = C.Offset();
    if (!Need(B, C, O, "octet 3a")) return;
    B.Field("q931.cause.recommendation", "Recommendation", At, O, 0x7F, RecommendationNames);
  }
  At = C.Offset();
  if (!Need(B, C, O, "cause value (octet 4)")) return;
  Extension(B, At, O);
  const int Value = Bits(O, 0x7F);
  // The text comes from CauseText instead of a table here, so that the tree and the trace lines
  // use the same wording.
  B.Field("q931.cause_value", "Cause value", At, O, 0x7F).Meaning = CauseText(Value);
  // The class is the upper three bits of the seven-bit value: cause 16 is class 1, cause 34 is
  // class 2.
  B.Integer("q931.cause_class", "Class", At, 1, Value >> 4);
  // What diagnostics mean depends on the cause value, so they stay octets.
  if (!C.AtEnd()) {
    At = C.Offset();
    B.Octets("q931.cause_call.diagnostic", "Diagnostics", At, C.Rest());
  }
}

void CallState(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  const size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  // This octet has no extension bit: the coding standard takes bits 8 and 7 and the state the
  // other six, hence the mask 0xC0 where other elements use 0x60.
  B.Field("q931.coding_standard", "Coding standard", At, O, 0xC0, CodingStandardNames);
  B.Field("q931.call_state", "Call state", At, O, 0x3F, CallStateNames);
  B.LeftOver(C, "octets after the call state");
}

// Channel identification (4.5.13).
void ChannelIdentification(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  // These three are kept because O is overwritten by the later reads, while they decide which
  // octets follow. 0x89 is a basic interface, exclusive, B1, and complete in one octet; 0xA9 is
  // another interface whose channel must follow.
  const bool InterfaceId = (O & 0x40) != 0;
  const bool Primary = (O & 0x20) != 0;
  const int Selection = Bits(O, 0x03);
  Extension(B, At, O);
  B.Flag("q931.channel.interface_id_present", "Interface identifier present", At, O, 0x40,
         "explicitly identified in the following octets", "implicitly identified");
  B.Flag("q931.channel.interface_type", "Interface type", At, O, 0x20, "other interface (e.g. primary rate)",
         "basic interface");
  B.Flag("q931.channel.exclusive", "Preferred/exclusive", At, O, 0x08, "exclusive: only the indicated channel",
         "preferred");
  B.Flag("q931.channel.dchan", "D-channel indicator", At, O, 0x04, "the D-channel", "not the D-channel");
  B.Field("q931.channel.selection", "Information channel selection", At, O, 0x03,
          Primary ? TNames(PrimarySelectionNames) : TNames(BasicSelectionNames));
  // On a basic interface the selection is the channel, so a number node is derived from the same
  // octet. The values 0 and 3 name no single channel and get none.
  if (!Primary && (Selection == 1 || Selection == 2))
    B.Integer("q931.channel.number", "Channel number", At, 1, Selection).Meaning = Selection == 1 ? "B1" : "B2";
  if (InterfaceId) {
    At = C.Offset();
    int64_t Id = 0;
    size_t Count = 0;
    // Seven bits per octet, most significant first: 0x01 0x82 gives 1 * 128 + 2 = 130. The limit
    // of eight octets keeps the result within 56 bits, so the shift can't overflow Id. If the
    // contents end inside the chain, no partial identifier is shown.
    do {
      if (!Need(B, C, O, "interface identifier (octet 3.1)")) return;
      Id = Id << 7 | (O & 0x7F);
      ++Count;
    } while (Continues(O) && Count < 8);
    B.Integer("q931.channel.interface_id", "Interface identifier", At, Count, Id);
  }
  // Only an interface other than basic has these octets. 0xA9 0x83 0x8A reads as exclusive,
  // B-channel units, channel 10. If the element ends before them, that is an error only for
  // selection 1, which promises them; no channel and any channel are complete without.
  if (Primary && !C.AtEnd()) {
    At = C.Offset();
    C.Next(O);
    Extension(B, At, O);
    B.Field("q931.coding_standard", "Coding standard", At, O, 0x60, CodingStandardNames);
    // Stored before the loop, which overwrites O with each channel octet.
    const bool Map = (O & 0x10) != 0;
    B.Flag("q931.channel.map", "Number/map", At, O, 0x10, "channel indicated by a slot map",
           "channel indicated by number");
    B.Field("q931.channel.element_type", "Channel type", At, O, 0x0F, ChannelTypeNames);
    while (!C.AtEnd()) {
      At = C.Offset();
      C.Next(O);
      // A slot map uses all eight bits of an octet, so it is shown whole. A channel number has bit
      // 8 as its extension bit, which is masked off; the loop runs to the end of the contents
      // whatever that bit says, with one node per octet.
      if (Map)
        B.Integer("q931.channel.slot_map", "Slot map", At, 1, O, {}, true);
      else
        B.Field("q931.channel.number", "Channel number", At, O, 0x7F);
    }
  } else if (Primary && Selection == 1) {
    B.Missing("Channel number", C.Offset(), "element too short: octets 3.2 and 3.3 missing");
  }
  // After the loop above nothing is left, so this note concerns chiefly a basic interface with
  // octets too many.
  B.LeftOver(C, "octets after the channel identification");
}

void Progress(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  // 0x82 0x88 reads as location 2, the public network serving the local user, and description 8,
  // in-band information available.
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.coding_standard", "Coding standard", At, O, 0x60, CodingStandardNames);
  B.Field("q931.progress_indicator.location", "Location", At, O, 0x0F, LocationNames);
  At = C.Offset();
  if (!Need(B, C, O, "progress description (octet 4)")) return;
  Extension(B, At, O);
  B.Field("q931.progress_indicator.description", "Progress description", At, O, 0x7F, ProgressNames);
  B.LeftOver(C, "octets after the progress description");
}

void Notification(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  const size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.notification_description", "Notification description", At, O, 0x7F, NotificationNames, true);
  // Further octets are legitimate here, for instance after the discriminator 0x03, so they are
  // shown without a note.
  Contents(B, C);
}

void Display(TBuilder& B, TCursor& C) {
  // The characters start with the first octet: there is no octet 3 to decode, and bit 8 is not
  // treated as an extension bit.
  const size_t At = C.Offset();
  B.Text("q931.display_information", "Display information", At, C.Rest());
}

void Keypad(TBuilder& B, TCursor& C) {
  const size_t At = C.Offset();
  B.Text("q931.keypad_facility", "Keypad facility", At, C.Rest());
}

void Signal(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  const size_t At = C.Offset();
  if (!Need(B, C, O, "signal value")) return;
  B.Integer("q931.signal", "Signal value", At, 1, O, SignalNames, true);
  B.LeftOver(C, "octets after the signal value");
}

// Date/time (4.5.? of EN 300 403, Q.931 annex): year, month, day, hour,
// minute and the optional second, one binary octet each.
void DateTime(TBuilder& B, TCursor& C, size_t Element) {
  // Both arrays are indexed by the position of the octet, in the order of the element, and must
  // stay in step with each other and with Values.
  static constexpr std::string_view Keys[] = {"q931.date_time.year", "q931.date_time.month",  "q931.date_time.day",
                                              "q931.date_time.hour", "q931.date_time.minute", "q931.date_time.second"};
  static constexpr std::string_view Names[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};
  int Values[6] = {};
  size_t Count = 0;
  for (; Count < 6; ++Count) {
    uint8_t O = 0;
    const size_t At = C.Offset();
    // Running out of octets is no error yet: Count tells afterwards how many were there, and the
    // hour, minute and second may be absent.
    if (!C.Next(O)) break;
    Values[Count] = O;
    B.Integer(Keys[Count], std::string(Names[Count]), At, 1, O);
  }
  // No summary is set from an incomplete date. The fields read so far remain, and nothing can be
  // left over, since the loop stopped at the end of the contents.
  if (Count < 3) {
    B.Missing("Day", C.Offset(), "element too short: year, month and day are needed");
    return;
  }
  char Text[40];
  // 24, 12, 31, 23, 59 becomes "31.12.24 23:59". An hour without its minute (four octets) is shown
  // as a field but left out of the text. The values are not checked for range; even with three
  // digits each, the longest text has 22 characters and fits the buffer.
  if (Count >= 5) {
    if (Count == 6)
      std::snprintf(Text, sizeof Text, "%02d.%02d.%02d %02d:%02d:%02d", Values[2], Values[1], Values[0] % 100,
                    Values[3], Values[4], Values[5]);
    else
      std::snprintf(Text, sizeof Text, "%02d.%02d.%02d %02d:%02d", Values[2], Values[1], Values[0] % 100, Values[3],
                    Values[4]);
  } else {
    std::snprintf(Text, sizeof Text, "%02d.%02d.%02d", Values[2], Values[1], Values[0] % 100);
  }
  B.At(Element).Meaning = Text;
  B.LeftOver(C, "octets after the date/time");
}

// Calling, called, connected, redirecting and redirection numbers (4.5.8,
// 4.5.10, Q.951, Q.952): octet 3 type of number and numbering plan; 3a
// presentation and screening; 3b (redirecting) the reason; then the digits.
void PartyNumber(TBuilder& B, TCursor& C, size_t Element, std::string_view DigitsKey, bool HasPresentation,
                 bool HasReason) {
  // For 0x21 0xA3 and digits: national number in the E.164 plan, octet 3a present, presentation
  // restricted, network provided. The digits begin wherever the optional octets end, so each of
  // these must be consumed even when the element shouldn't have it.
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.number_type", "Type of number", At, O, 0x70, NumberTypeNames);
  B.Field("q931.numbering_plan", "Numbering plan", At, O, 0x0F, NumberingPlanNames);
  bool Restricted = false;
  if (Continues(O)) {
    At = C.Offset();
    if (!Need(B, C, O, "octet 3a")) return;
    // The octet is shown raw with a note instead of being taken for a digit, which would put a
    // stray character before the number.
    if (!HasPresentation) {
      B.Octets({}, "Octet 3a", At, ByteView(reinterpret_cast<const char*>(&O), 1), "no octet 3a in this element");
    } else {
      Extension(B, At, O);
      auto& P = B.Field("q931.presentation_ind", "Presentation indicator", At, O, 0x60, PresentationNames);
      // Read from P at once: the next Field may move the fields and leave P dangling.
      Restricted = P.Number == 1;
      B.Field("q931.screening_ind", "Screening indicator", At, O, 0x03, ScreeningNames);
      if (Continues(O)) {
        At = C.Offset();
        if (!Need(B, C, O, "octet 3b")) return;
        if (HasReason) {
          Extension(B, At, O);
          B.Field("q931.extension.reason", "Reason for redirection", At, O, 0x0F, RedirectionReasonNames);
        } else {
          B.Octets({}, "Octet 3b", At, ByteView(reinterpret_cast<const char*>(&O), 1), "no octet 3b in this element");
        }
      }
    }
  }
  At = C.Offset();
  const ByteView Digits = C.Rest();
  std::string Meaning;
  // An element may carry no digits at all, for example a restricted number. Then no digits node is
  // added and the summary alone tells the restriction; with neither digits nor restriction the
  // summary is empty.
  if (!Digits.empty()) {
    auto& D = B.Text(DigitsKey, "Digits", At, Digits);
    // Copied before the summary is extended, so the digits node keeps the bare number while the
    // element's node gets ", presentation restricted" after it.
    Meaning = D.Text;
    if (Restricted) D.Meaning = "presentation restricted";
  }
  if (Restricted) Meaning = Digits.empty() ? "presentation restricted" : Meaning + ", presentation restricted";
  // Taken only now: adding a field may move every field.
  B.At(Element).Meaning = std::move(Meaning);
}

// Calling, called and connected subaddress (4.5.9, 4.5.11).
void Subaddress(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.party_subaddr.type", "Type of subaddress", At, O, 0x70, SubaddressTypeNames);
  // The bit is named directly on the returned field, which is valid until another one is added. It
  // tells whether the last octet of the information is filled completely when that holds two
  // digits per octet; the information itself is shown undivided.
  B.Field("q931.party_subaddr.odd_even", "Odd/even indicator", At, O, 0x08).Meaning =
      (O & 0x08) ? "odd number of address signals" : "even number of address signals";
  if (!C.AtEnd()) {
    At = C.Offset();
    B.Octets("q931.party_subaddr", "Subaddress information", At, C.Rest());
  }
}

// High layer compatibility (4.5.17).
void HighLayer(TBuilder& B, TCursor& C) {
  // 0x91 0x81 reads as coding standard 0, interpretation 4, presentation method 1, then
  // characteristics 0x01, telephony.
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.coding_standard", "Coding standard", At, O, 0x60, CodingStandardNames);
  B.Field("q931.interpretation", "Interpretation", At, O, 0x1C, InterpretationNames);
  B.Field("q931.presentation_method_protocol_profile", "Presentation method of protocol profile", At, O, 0x03,
          PresentationMethodNames);
  At = C.Offset();
  if (!Need(B, C, O, "high layer characteristics identification (octet 4)")) return;
  Extension(B, At, O);
  B.Field("q931.high_layer_characteristics", "High layer characteristics identification", At, O, 0x7F, HighLayerNames,
          true);
  // Bit 8 of octet 4 decides here; octet 3's extension bit is only displayed, as octet 4 is needed
  // in any case.
  if (Continues(O)) {
    At = C.Offset();
    if (!Need(B, C, O, "octet 4a")) return;
    B.Field("q931.extended_high_layer_characteristics", "Extended high layer characteristics identification", At, O,
            0x7F, HighLayerNames, true);
  }
  B.LeftOver(C, "octets after the high layer compatibility");
}

void UserUser(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "protocol discriminator")) return;
  // The discriminator is a plain octet without extension bit, and O must keep its value until the
  // choice below.
  B.Integer("q931.user.protocol_discriminator", "Protocol discriminator", At, 1, O, UserProtocolNames, true);
  if (C.AtEnd()) return;
  At = C.Offset();
  // Only IA5 is known to be readable text; contents of any other protocol stay octets.
  if (O == 0x04)
    B.Text("q931.user.string", "User information", At, C.Rest());
  else
    B.Octets("q931.user.bytes", "User information", At, C.Rest());
}

void RestartIndicator(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  const size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  // Bits 7 to 4 are not decoded; only the class in the low three bits is shown.
  B.Field("q931.restart_indicator", "Class", At, O, 0x07, RestartClassNames);
  B.LeftOver(C, "octets after the restart class");
}

void Segmented(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  // Bit 8 is no extension bit in this element but marks the first segment: 0x82 is the first
  // segment with two more to come, 0x01 a later one with one to come.
  B.Flag("q931.segment.first", "First segment indicator", At, O, 0x80, "first segment", "subsequent segment");
  B.Field("q931.segment.remaining", "Number of segments remaining", At, O, 0x7F);
  At = C.Offset();
  if (!Need(B, C, O, "segmented message type")) return;
  B.Integer("q931.segment_type", "Segmented message type", At, 1, O, {}, true);
  B.LeftOver(C, "octets after the segmented message type");
}

void TransitNetwork(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  B.Field("q931.netid.type", "Type of network identification", At, O, 0x70, NetworkIdTypeNames);
  B.Field("q931.netid.plan", "Network identification plan", At, O, 0x0F, NetworkIdPlanNames);
  // The identification itself may be absent; that is no error and gets no note.
  if (C.AtEnd()) return;
  At = C.Offset();
  B.Text("q931.netid", "Network identification", At, C.Rest());
}

void ClosedUserGroup(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  // The table stands beside its only use. Its keys are the low three bits, so octet 0x81 gives 1.
  constexpr TValueName Names[] = {{1, "closed user group selection"},
                                  {2, "closed user group with outgoing access selection and indication"}};
  B.Field("q931.cug_indication", "CUG indication", At, O, 0x07, Names);
  if (C.AtEnd()) return;
  At = C.Offset();
  B.Text("q931.cug_index_code", "CUG index code", At, C.Rest());
}

void ReverseCharging(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  const size_t At = C.Offset();
  if (!Need(B, C, O, "octet 3")) return;
  Extension(B, At, O);
  constexpr TValueName Names[] = {{1, "reverse charging requested"}};
  // Masked to the low three bits: 0x81 gives 1, the one value with a text.
  B.Field("q931.reverse_charging_ind", "Reverse charging indication", At, O, 0x07, Names);
  B.LeftOver(C, "octets after the reverse charging indication");
}

// --- the table of elements -------------------------------------------------

enum class Shape : uint8_t {
  Octets,  // named, contents shown as octets
  Bearer,
  // Shares the decoder of Bearer; the two differ only in how octet 3a is shown.
  LowLayer,
  Cause,
  CallState,
  Channel,
  // Decoded outside this file by DecodeFacility, which takes the same cursor.
  Facility,
  Progress,
  Notification,
  Display,
  Keypad,
  Signal,
  DateTime,
  // The five number shapes from here to Redirection share PartyNumber. They differ in the key of
  // the digits and in whether octets 3a and 3b are expected.
  Calling,
  Called,
  Connected,
  Redirecting,
  Redirection,
  Subaddress,
  HighLayer,
  UserUser,
  Restart,
  Segmented,
  TransitNetwork,
  ClosedUserGroup,
  ReverseCharging,
};

// Ties an identifier to its name and to the decoder that DecodeElement chooses. An element of
// which only the name is known gets Shape::Octets; a new layout needs an enumerator, a row and a
// case in the switch.
struct ElementRow {
  uint8_t Id;
  std::string_view Name;
  Shape How;
};

// Codeset 0: Q.931 table 4-3 and the elements of Q.932.
constexpr ElementRow Elements[] = {
    {0x00, "Segmented message", Shape::Segmented},
    {0x04, "Bearer capability", Shape::Bearer},
    {0x08, "Cause", Shape::Cause},
    {0x0D, "Extended facility", Shape::Octets},  // Q.932
    {0x10, "Call identity", Shape::Octets},
    {0x14, "Call state", Shape::CallState},
    {0x18, "Channel identification", Shape::Channel},
    {0x1C, "Facility", Shape::Facility},  // Q.932
    {0x1E, "Progress indicator", Shape::Progress},
    {0x20, "Network-specific facilities", Shape::Octets},
    {0x27, "Notification indicator", Shape::Notification},
    {0x28, "Display", Shape::Display},
    {0x29, "Date/time", Shape::DateTime},
    {0x2C, "Keypad facility", Shape::Keypad},
    {0x32, "Information request", Shape::Octets},  // Q.932
    {0x34, "Signal", Shape::Signal},
    {0x36, "Switchhook", Shape::Octets},                      // Q.932
    {0x38, "Feature activation", Shape::Octets},              // Q.932
    {0x39, "Feature indication", Shape::Octets},              // Q.932
    {0x3A, "Service profile identification", Shape::Octets},  // Q.932
    {0x3B, "Endpoint identifier", Shape::Octets},             // Q.932
    {0x40, "Information rate", Shape::Octets},
    {0x42, "End-to-end transit delay", Shape::Octets},
    {0x43, "Transit delay selection and indication", Shape::Octets},
    {0x44, "Packet layer binary parameters", Shape::Octets},
    {0x45, "Packet layer window size", Shape::Octets},
    {0x46, "Packet size", Shape::Octets},
    {0x47, "Closed user group", Shape::ClosedUserGroup},
    {0x4A, "Reverse charging indication", Shape::ReverseCharging},
    {0x4C, "Connected number", Shape::Connected},
    {0x4D, "Connected subaddress", Shape::Subaddress},
    {0x6C, "Calling party number", Shape::Calling},
    {0x6D, "Calling party subaddress", Shape::Subaddress},
    {0x70, "Called party number", Shape::Called},
    {0x71, "Called party subaddress", Shape::Subaddress},
    {0x74, "Redirecting number", Shape::Redirecting},
    {0x76, "Redirection number", Shape::Redirection},
    {0x78, "Transit network selection", Shape::TransitNetwork},
    {0x79, "Restart indicator", Shape::Restart},
    {0x7C, "Low layer compatibility", Shape::LowLayer},
    {0x7D, "High layer compatibility", Shape::HighLayer},
    {0x7E, "User-user", Shape::UserUser},
    {0x7F, "Escape for extension", Shape::Octets},
};

// A linear search, so the order of the rows is free; with a duplicate identifier the first row
// would win. The pointer refers to a constant table and stays valid.
const ElementRow* FindElement(uint8_t Id) {
  for (const ElementRow& Row : Elements)
    if (Row.Id == Id) return &Row;
  return nullptr;
}

}  // namespace

// Works from the same table as DecodeElement, so an identifier has a name exactly when it can be
// decoded. The view points at a literal and may be kept.
std::string_view ElementName(uint8_t Identifier) {
  const ElementRow* Row = FindElement(Identifier);
  return Row ? Row->Name : std::string_view{};
}

// C is a copy, so the caller's cursor doesn't move, however much of the contents is read. Element
// is passed on only to the decoders that put a summary on the element's own node: date/time and
// the party numbers.
bool DecodeElement(TBuilder& B, uint8_t Identifier, TCursor C, size_t Element) {
  const ElementRow* Row = FindElement(Identifier);
  if (!Row) return false;
  // There is no default case, so a compiler can warn when a new Shape is not handled here.
  switch (Row->How) {
    case Shape::Octets:
      Contents(B, C);
      break;
    case Shape::Bearer:
      BearerOrLowLayer(B, C, false);
      break;
    case Shape::LowLayer:
      BearerOrLowLayer(B, C, true);
      break;
    case Shape::Cause:
      Cause(B, C);
      break;
    case Shape::CallState:
      CallState(B, C);
      break;
    case Shape::Channel:
      ChannelIdentification(B, C);
      break;
    case Shape::Facility:
      DecodeFacility(B, C);
      break;
    case Shape::Progress:
      Progress(B, C);
      break;
    case Shape::Notification:
      Notification(B, C);
      break;
    case Shape::Display:
      Display(B, C);
      break;
    case Shape::Keypad:
      Keypad(B, C);
      break;
    case Shape::Signal:
      Signal(B, C);
      break;
    case Shape::DateTime:
      DateTime(B, C, Element);
      break;
    case Shape::Calling:
      PartyNumber(B, C, Element, "q931.calling_party_number.digits", true, false);
      break;
    case Shape::Called:
      // A called number carries neither presentation nor reason, so an octet 3a found there is
      // noted as unexpected.
      PartyNumber(B, C, Element, "q931.called_party_number.digits", false, false);
      break;
    case Shape::Connected:
      PartyNumber(B, C, Element, "q931.connected_number.digits", true, false);
      break;
    case Shape::Redirecting:
      // The only number with a reason for redirection in octet 3b.
      PartyNumber(B, C, Element, "q931.redirecting_number.digits", true, true);
      break;
    case Shape::Redirection:
      PartyNumber(B, C, Element, "q931.redirection_number.digits", true, false);
      break;
    case Shape::Subaddress:
      Subaddress(B, C);
      break;
    case Shape::HighLayer:
      HighLayer(B, C);
      break;
    case Shape::UserUser:
      UserUser(B, C);
      break;
    case Shape::Restart:
      RestartIndicator(B, C);
      break;
    case Shape::Segmented:
      Segmented(B, C);
      break;
    case Shape::TransitNetwork:
      TransitNetwork(B, C);
      break;
    case Shape::ClosedUserGroup:
      ClosedUserGroup(B, C);
      break;
    case Shape::ReverseCharging:
      ReverseCharging(B, C);
      break;
  }
  // True means that the identifier is known, not that the contents were complete: a decoder that
  // stops at a missing octet has left its note in the tree.
  return true;
}

}  // namespace velmar::details
