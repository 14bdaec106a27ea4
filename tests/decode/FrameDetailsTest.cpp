// The detail decoder: a table of frames as a line carries them, each with the
// fields it must yield (by display-filter key; a key that occurs more than
// once lists its values in order, "-" for a key that must not occur) and,
// for the faulty ones, a note that must be shown. Every frame is decoded
// from a buffer of exactly its size, and so is every prefix of it.
#include "decode/FrameDetails.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/ProtocolTestSupport.h"

namespace velmar {
namespace {

using test::ExactBuffer;
using test::Octets;

// Gives every test the same fixed time, 42 microseconds past a whole second, so the text and JSON
// tests can spell out the fraction as .000042. The int64_t operand makes the whole product 64 bits
// wide, since seconds times 1000000 would overflow a 32-bit int. Number only matters to tests that
// print the frame number, so the table cases leave it at 1.
TFrameDetails Decode(std::string_view Frame, int32_t Direction, uint64_t Number = 1) {
  const TraceFrame F{Number, int64_t{1772439240} * 1000000 + 42, Direction, Frame};
  return DecodeFrameDetails(F);
}

// Every value of Key, as JSON writes them, strings without their quotes,
// joined by ","; empty when the key does not occur.
std::string Values(const TFrameDetails& D, std::string_view Key) {
  std::string Out;
  for (const TDetailField* F : D.FindAll(Key)) {
    std::string V = DetailJsonValue(*F);
    // Only the outer quotes go; the text between them stays as JSON writes it, escapes included.
    // Numbers and truth values have no quotes and pass unchanged, so a table row compares "64",
    // "true" and "Hallo" alike. The size check keeps a lone quote character from being cut.
    if (V.size() >= 2 && V.front() == '"') V = V.substr(1, V.size() - 2);
    if (!Out.empty()) Out += ",";
    Out += V;
  }
  return Out;
}

// Joins the notes of all fields in field order and ends each with "; ", the last one too. A test
// that compares the whole result must therefore expect that ending, as in "unknown message type;
// ", while an empty result proves that no field carries a note.
std::string AllNotes(const TFrameDetails& D) {
  std::string Out;
  for (const TDetailField& F : D.Fields)
    if (!F.Note.empty()) Out += F.Note + "; ";
  return Out;
}

// What must hold for every decode: the frame node first, every field within
// the frame, depths that grow by one at most.
void CheckShape(const TFrameDetails& D, std::string_view Frame) {
  // This assertion has to come first, because front() on an empty list is undefined. It leaves
  // only this function: the calling test goes on with its own checks after a failure here.
  ASSERT_FALSE(D.Fields.empty());
  EXPECT_EQ(D.Fields.front().Depth, 0);
  for (size_t i = 0; i < D.Fields.size(); ++i) {
    const TDetailField& F = D.Fields[i];
    // Widening the offset before the addition makes the sum a size_t, so a large offset cannot
    // wrap round in a narrower type and pass as small. A field may end exactly at the end of the
    // frame, and a field of length 0 may sit there too.
    EXPECT_LE(size_t{F.Offset} + F.Length, Frame.size()) << F.Name;
    if (i > 0) {
      // The fields form a tree written out in preorder, where a field's parent is the nearest
      // earlier one that is a level higher. Depths 0, 1, 2, 0, 1 are fine, since a step back may
      // be of any size; 0, 2 fails, because the field at depth 2 would have no parent.
      EXPECT_LE(F.Depth, D.Fields[i - 1].Depth + 1) << F.Name;
    }
  }
}

// One row of the table, filled by aggregate initialisation, so the order of the members is the
// order in each row and a row may stop before Note. The keys are views of string literals and need
// no owner.
struct Case {
  const char* Label;
  const char* Hex;
  int32_t Direction;
  std::vector<std::pair<std::string_view, std::string>> Expect;
  const char* Note = "";  // a note that must be shown ("" for none at all)
  // GoogleTest finds this friend by argument-dependent lookup and prints the label for a
  // parameter, instead of a dump of the bytes of the struct.
  friend void PrintTo(const Case& C, std::ostream* Out) { *Out << C.Label; }
};

// I frames carrying a message: from the user (C/R 0, a command) and from the
// network (C/R 1).
#define USER_I "00 81 00 00 "
// As string literals, these headers join with the octets written after them; the blank at the end
// keeps the last header octet apart from the first one of the message. Octet 02 is SAPI 0 with C/R
// set, 81 is TEI 64 with its extension bit, and 00 00 gives N(S) 0, N(R) 0 and P 0. The message
// therefore starts at offset 4.
#define NET_I "02 81 00 00 "

// The expected numbers are the field values after shifting and masking. In FE 03, N(S) is FE >> 1
// = 127, N(R) is 03 >> 1 = 1 and the low bit of 03 is P. The modifier of a U frame keeps the gap
// where P/F sits: 7F & EC = 6C, and 6C >> 2 = 27. A two-octet control field is read low octet
// first, so FRMR's 01 02 is 0x0201 = 513, while the TEI reference 5A 3C is read high octet first,
// 23100. In call reference A7 the top bit is the flag and 27 hex leaves 39.
const Case Cases[] = {
    // --- Q.921 frames -----------------------------------------------------
    {"SABME from the user",
     "00 81 7F",
     0,
     {{"lapd.sapi", "0"},
      {"lapd.cr", "0"},
      {"lapd.tei", "64"},
      {"lapd.control.ftype", "3"},
      {"lapd.control.u_modifier_cmd", "27"},
      {"lapd.control.p", "true"},
      {"lapd.control.f", "-"}}},
    {"UA from the network is a response",
     "00 81 73",
     1,
     {{"lapd.cr", "0"}, {"lapd.control.u_modifier_resp", "24"}, {"lapd.control.f", "true"}}},
    {"DM response", "00 81 1F", 1, {{"lapd.control.u_modifier_resp", "3"}, {"lapd.control.f", "true"}}},
    {"DISC command", "02 81 53", 1, {{"lapd.control.u_modifier_cmd", "16"}, {"lapd.control.p", "true"}}},
    {"UI to the group TEI", "02 FF 03", 1, {{"lapd.tei", "127"}, {"lapd.control.u_modifier_cmd", "0"}}},
    {"RR command with P",
     "02 81 01 01",
     1,
     {{"lapd.control", "257"},
      {"lapd.control.ftype", "1"},
      {"lapd.control.s_ftype", "0"},
      {"lapd.control.n_r", "0"},
      {"lapd.control.p", "true"}}},
    {"RNR response from the user",
     "02 81 05 0B",
     0,
     {{"lapd.cr", "1"}, {"lapd.control.s_ftype", "1"}, {"lapd.control.n_r", "5"}, {"lapd.control.f", "true"}}},
    {"REJ response from the network",
     "00 81 09 08",
     1,
     {{"lapd.control.s_ftype", "2"}, {"lapd.control.n_r", "4"}, {"lapd.control.f", "false"}}},
    {"I frame at the top of modulo 128",
     "00 81 FE 03 08 01 01 7B",
     0,
     {{"lapd.control.ftype", "0"},
      {"lapd.control.n_s", "127"},
      {"lapd.control.n_r", "1"},
      {"lapd.control.p", "true"},
      {"q931.message_type", "123"}}},
    {"FRMR with its information field",
     "00 81 97 01 02 0A 05 01",
     1,
     {{"lapd.control.u_modifier_resp", "33"},
      {"lapd.frmr.rejected_control", "513"},
      {"lapd.frmr.vs", "5"},
      {"lapd.frmr.vr", "2"},
      {"lapd.frmr.cr", "true"},
      {"lapd.frmr.w", "true"},
      {"lapd.frmr.z", "false"}}},
    {"XID with one parameter",
     "02 81 BF 82 80 00 03 05 01 07",
     1,
     {{"lapd.control.u_modifier_cmd", "43"},
      {"lapd.xid.format", "130"},
      {"lapd.xid.group", "128"},
      {"lapd.xid.group_length", "3"},
      {"lapd.xid.parameter", "5"},
      {"lapd.xid.parameter_value", "07"}}},
    {"XID parameter longer than its group",
     "02 81 BF 82 80 00 03 05 05 07",
     1,
     {{"lapd.xid.parameter_length", "5"}},
     "parameter longer than the octets left"},
    {"packet mode SAPI is not decoded further",
     "40 83 00 00 AA BB",
     0,
     {{"lapd.sapi", "16"}, {"lapd.tei", "65"}, {"q931.disc", "-"}},
     "information for SAPI 16, not decoded"},

    // --- TEI management ---------------------------------------------------
    {"TEI identity request",
     "FC FF 03 0F 5A 3C 01 FF",
     0,
     {{"lapd.sapi", "63"}, {"tei.entity", "15"}, {"tei.reference", "23100"}, {"tei.msg", "1"}, {"tei.action", "127"}}},
    {"TEI identity assigned", "FE FF 03 0F 5A 3C 02 81", 1, {{"tei.msg", "2"}, {"tei.action", "64"}}},
    {"TEI identity denied", "FE FF 03 0F 5A 3C 03 81", 1, {{"tei.msg", "3"}}},
    {"TEI check request for all", "FE FF 03 0F 00 00 04 FF", 1, {{"tei.msg", "4"}, {"tei.action", "127"}}},
    {"TEI check response", "FC FF 03 0F 12 34 05 81", 0, {{"tei.msg", "5"}, {"tei.reference", "4660"}}},
    {"TEI remove", "FE FF 03 0F 00 00 06 81", 1, {{"tei.msg", "6"}}},
    {"TEI verify", "FC FF 03 0F 00 00 07 81", 0, {{"tei.msg", "7"}, {"tei.action", "64"}}},

    // --- Q.931 header -----------------------------------------------------
    {"call reference of the other side",
     NET_I "08 01 A7 01",
     1,
     {{"q931.call_ref_len", "1"}, {"q931.call_ref_flag", "true"}, {"q931.call_ref", "39"}}},
    {"two-octet call reference",
     USER_I "08 02 81 05 05",
     0,
     {{"q931.call_ref_len", "2"}, {"q931.call_ref_flag", "true"}, {"q931.call_ref", "261"}}},
    {"dummy call reference in RESTART",
     NET_I "08 00 46 79 01 87",
     1,
     {{"q931.call_ref_len", "0"},
      {"q931.call_ref", "-"},
      {"q931.message_type", "70"},
      {"q931.restart_indicator", "7"}}},
    {"escape to a national message type",
     NET_I "08 01 01 00 55",
     1,
     {{"q931.message_type", "0"}, {"q931.national_message_type", "85"}}},
    {"German national protocol N0",
     NET_I "40 01 01 05 AA",
     1,
     {{"q931.disc", "64"}, {"q931.message_type", "-"}},
     "messages of this protocol are not decoded"},
    {"German national protocol N1",
     NET_I "41 01 01 05",
     1,
     {{"q931.disc", "65"}},
     "messages of this protocol are not decoded"},

    // --- elements ---------------------------------------------------------
    {"SETUP of the bundled capture",
     "02 FF 03 08 01 27 05 A1 04 03 80 90 A3 18 01 89 6C 0B 21 83 33 30 31 32 33 34 35 36 37 70 06 C1 37 32 38 34 "
     "35 7D 02 91 81",
     1,
     {{"q931.information_element", "161,4,24,108,112,125"},
      {"q931.sending_complete", "true"},
      {"q931.information_transfer_capability", "0"},
      {"q931.information_transfer_rate", "16"},
      {"q931.uil1", "3"},
      {"q931.channel.exclusive", "true"},
      {"q931.channel.selection", "1"},
      {"q931.number_type", "2,4"},
      {"q931.numbering_plan", "1,1"},
      {"q931.presentation_ind", "0"},
      {"q931.screening_ind", "3"},
      {"q931.calling_party_number.digits", "301234567"},
      {"q931.called_party_number.digits", "72845"},
      {"q931.high_layer_characteristics", "1"}}},
    {"bearer capability: V.110 with a user rate",
     USER_I "08 01 01 05 04 04 88 90 21 C8",
     0,
     {{"q931.information_transfer_capability", "8"}, {"q931.uil1", "1"}, {"q931.bearer_capability.user_rate", "8"}}},
    {"bearer capability: multirate",
     USER_I "08 01 01 05 04 04 88 98 82 A2",
     0,
     {{"q931.information_transfer_rate", "24"}, {"q931.bearer_capability.rate_multiplier", "2"}, {"q931.uil1", "2"}}},
    {"bearer capability: packet mode with layers 2 and 3",
     USER_I "08 01 01 05 04 04 88 C0 C6 E6",
     0,
     {{"q931.transfer_mode", "2"}, {"q931.uil2", "6"}, {"q931.uil3", "6"}, {"q931.layer_ident", "2,3"}}},
    {"bearer capability too short",
     USER_I "08 01 01 05 04 01 80",
     0,
     {{"q931.transfer_mode", "-"}},
     "element too short: octet 4 missing"},
    {"channel identification: primary rate, channel 1",
     NET_I "08 01 81 02 18 03 A9 83 81",
     1,
     {{"q931.channel.interface_type", "true"},
      {"q931.channel.selection", "1"},
      {"q931.channel.map", "false"},
      {"q931.channel.element_type", "3"},
      {"q931.channel.number", "1"}}},
    {"channel identification: interface identifier",
     NET_I "08 01 81 02 18 02 C1 81",
     1,
     {{"q931.channel.interface_id_present", "true"}, {"q931.channel.interface_id", "1"}}},
    {"channel identification: D-channel, preferred",
     NET_I "08 01 81 02 18 01 84",
     1,
     {{"q931.channel.dchan", "true"}, {"q931.channel.exclusive", "false"}, {"q931.channel.selection", "0"}}},
    {"cause with recommendation",
     NET_I "08 01 81 45 08 03 02 80 90",
     1,
     {{"q931.cause_location", "2"}, {"q931.cause.recommendation", "0"}, {"q931.cause_value", "16"}}},
    {"cause with diagnostics",
     NET_I "08 01 81 5A 08 03 80 E0 6C",
     1,
     {{"q931.cause_value", "96"}, {"q931.cause_call.diagnostic", "6c"}}},
    {"cause too short",
     NET_I "08 01 81 5A 08 01 80",
     1,
     {{"q931.cause_value", "-"}},
     "element too short: cause value (octet 4) missing"},
    {"STATUS with cause and call state",
     NET_I "08 01 81 7D 08 02 80 E2 14 01 0A",
     1,
     {{"q931.message_type", "125"}, {"q931.cause_value", "98"}, {"q931.call_state", "10"}}},
    {"STATUS ENQUIRY", USER_I "08 01 01 75", 0, {{"q931.message_type", "117"}}},
    {"progress indicator",
     NET_I "08 01 81 01 1E 02 82 88",
     1,
     {{"q931.progress_indicator.location", "2"}, {"q931.progress_indicator.description", "8"}}},
    {"notification: remote hold", NET_I "08 01 01 6E 27 01 F9", 1, {{"q931.notification_description", "121"}}},
    {"display", NET_I "08 01 81 07 28 05 48 61 6C 6C 6F", 1, {{"q931.display_information", "Hallo"}}},
    {"INFORMATION with keypad",
     USER_I "08 01 01 7B 2C 03 2A 32 23",
     0,
     {{"q931.message_type", "123"}, {"q931.keypad_facility", "*2#"}}},
    {"INFORMATION with an overlap digit",
     USER_I "08 01 01 7B 70 02 80 35",
     0,
     {{"q931.called_party_number.digits", "5"}, {"q931.number_type", "0"}}},
    {"signal", NET_I "08 01 81 01 34 01 01", 1, {{"q931.signal", "1"}}},
    {"date/time with seconds",
     NET_I "08 01 81 07 29 06 1A 03 02 09 10 2A",
     1,
     {{"q931.date_time.year", "26"},
      {"q931.date_time.month", "3"},
      {"q931.date_time.day", "2"},
      {"q931.date_time.hour", "9"},
      {"q931.date_time.minute", "16"},
      {"q931.date_time.second", "42"}}},
    {"connected number",
     NET_I "08 01 81 07 4C 06 01 80 31 32 33 34",
     1,
     {{"q931.connected_number.digits", "1234"}, {"q931.presentation_ind", "0"}}},
    {"connected number, restricted without digits",
     NET_I "08 01 81 07 4C 02 01 A0",
     1,
     {{"q931.presentation_ind", "1"}, {"q931.connected_number.digits", "-"}}},
    {"calling party number, restricted",
     NET_I "08 01 01 05 6C 05 21 A3 31 32 33",
     1,
     {{"q931.presentation_ind", "1"}, {"q931.screening_ind", "3"}, {"q931.calling_party_number.digits", "123"}}},
    {"redirecting number with reason",
     NET_I "08 01 01 05 74 05 01 03 8F 31 32",
     1,
     {{"q931.screening_ind", "3"}, {"q931.extension.reason", "15"}, {"q931.redirecting_number.digits", "12"}}},
    {"redirection number", NET_I "08 01 01 6E 76 03 81 35 36", 1, {{"q931.redirection_number.digits", "56"}}},
    {"calling and called subaddress",
     USER_I "08 01 01 05 6D 04 A0 50 31 32 71 03 80 50 31",
     0,
     {{"q931.party_subaddr.type", "2,0"}, {"q931.party_subaddr", "50:31:32,50:31"}}},
    {"low layer compatibility with negotiation",
     USER_I "08 01 01 05 7C 04 08 C0 90 A1",
     0,
     {{"q931.information_transfer_capability", "8"}, {"q931.out_band_negotiation", "true"}, {"q931.uil1", "1"}}},
    {"high layer compatibility with extended characteristics",
     USER_I "08 01 01 05 7D 03 91 5E 81",
     0,
     {{"q931.high_layer_characteristics", "94"}, {"q931.extended_high_layer_characteristics", "1"}}},
    {"user-user in IA5",
     USER_I "08 01 01 20 7E 04 04 48 69 21",
     0,
     {{"q931.message_type", "32"}, {"q931.user.protocol_discriminator", "4"}, {"q931.user.string", "Hi!"}}},
    {"user-user, user-specific", USER_I "08 01 01 20 7E 03 00 01 02", 0, {{"q931.user.bytes", "01:02"}}},
    {"segmented message",
     USER_I "08 01 01 60 00 02 81 05",
     0,
     {{"q931.message_type", "96"},
      {"q931.segment.first", "true"},
      {"q931.segment.remaining", "1"},
      {"q931.segment_type", "5"}}},
    {"transit network selection",
     USER_I "08 01 01 05 78 05 A1 31 32 33 34",
     0,
     {{"q931.netid.type", "2"}, {"q931.netid.plan", "1"}, {"q931.netid", "1234"}}},
    {"closed user group",
     USER_I "08 01 01 05 47 03 81 31 32",
     0,
     {{"q931.cug_indication", "1"}, {"q931.cug_index_code", "12"}}},
    {"reverse charging", USER_I "08 01 01 05 4A 01 81", 0, {{"q931.reverse_charging_ind", "1"}}},
    {"CONGESTION CONTROL with its level",
     NET_I "08 01 81 79 BF 08 02 80 A2",
     1,
     {{"q931.message_type", "121"}, {"q931.congestion_level", "15"}, {"q931.cause_value", "34"}}},
    {"repeat indicator and more data",
     USER_I "08 01 01 05 D2 A0",
     0,
     {{"q931.repeat_indicator", "2"}, {"q931.more_data", "true"}, {"q931.information_element", "210,160"}}},

    // --- shifts -----------------------------------------------------------
    {"non-locking shift applies to one element",
     NET_I "08 01 81 4D 9D 02 01 FF 08 02 80 90",
     1,
     {{"q931.non_locking_codeset", "5"},
      {"q931.codeset", "5"},
      {"q931.cause_value", "16"},
      {"q931.information_element", "157,2,8"}},
     "element of codeset 5, not decoded"},
    {"locking shift applies to the rest",
     NET_I "08 01 81 4D 96 08 02 80 90",
     1,
     {{"q931.locking_codeset", "6"}, {"q931.codeset", "6"}, {"q931.cause_value", "-"}},
     "element of codeset 6, not decoded"},
    {"locking shift back to a lower codeset",
     NET_I "08 01 81 4D 96 95",
     1,
     {{"q931.locking_codeset", "6,5"}},
     "a locking shift to a lower codeset is not allowed"},

    // --- facility ---------------------------------------------------------
    {"facility: advice of charge during the call",
     NET_I "08 01 81 62 1C 15 91 A1 12 02 01 01 02 01 22 30 0A A1 05 30 03 02 01 01 82 01 00",
     1,
     {{"q932.pp", "17"},
      {"q932.ros.present", "1"},
      {"q932.ros.local", "34"},
      {"isdn-sup.recordedNumberOfUnits", "1"},
      {"isdn-sup.typeOfChargingInfo", "0"}}},
    {"facility: AOC-E free of charge",
     NET_I "08 01 81 4D 1C 0D 91 A1 0A 02 01 04 02 01 24 30 02 81 00",
     1,
     {{"q932.ros.local", "36"}, {"isdn-sup.freeOfCharge_element", "true"}, {"isdn-sup.recordedNumberOfUnits", "-"}}},
    {"facility: AOC-D charge not available",
     NET_I "08 01 81 62 1C 0B 91 A1 08 02 01 05 02 01 22 05 00",
     1,
     {{"isdn-sup.chargeNotAvailable_element", "true"}}},
    {"facility: return result",
     NET_I "08 01 81 62 1C 0B 91 A2 08 02 01 05 30 03 02 01 0D",
     1,
     {{"q932.ros.present", "5"}, {"q932.ros.local", "13"}}},
    {"facility: return error",
     NET_I "08 01 81 62 1C 09 91 A3 06 02 01 07 02 01 03",
     1,
     {{"q932.ros.present", "7"}, {"q932.ros.local", "3"}}},
    {"facility: reject without invoke ID",
     NET_I "08 01 81 62 1C 08 91 A4 05 05 00 81 01 01",
     1,
     {{"q932.ros.absent_element", "true"}, {"q932.ros.problem", "1"}, {"q932.ros.invoke", "1"}}},
    {"facility: other operation with its argument",
     USER_I "08 01 01 62 1C 0B 91 A1 08 02 01 09 02 01 0D 04 00",
     0,
     {{"q932.ros.local", "13"}, {"q932.ros.argument", "04:00"}}},
    {"facility: indefinite length",
     NET_I "08 01 81 62 1C 05 91 A1 80 00 00",
     1,
     {{"q932.ros.present", "-"}},
     "indefinite length, not decoded"},

    // --- faults -----------------------------------------------------------
    {"no octet at all", "", 0, {{"lapd.sapi", "-"}}, "frame holds no octet"},
    {"one octet", "00", 0, {{"lapd.sapi", "-"}}, "frame shorter than its address field"},
    {"no control field", "00 81", 0, {{"lapd.tei", "64"}}, "frame ends before its control field"},
    {"I frame with one control octet",
     "00 81 00",
     0,
     {{"lapd.control.n_s", "-"}},
     "control field of an I or S frame needs 2 octets"},
    {"unknown U frame", "00 81 E3", 0, {{"lapd.control.u_modifier_cmd", "56"}}, "no such unnumbered frame"},
    {"info field in a frame that has none", "00 81 7F 01", 0, {}, "a SABME frame carries no information field"},
    {"TEI management cut short", "FC FF 03 0F 5A", 0, {{"tei.msg", "-"}}, "shorter than its 5 octets"},
    {"unknown message type", USER_I "08 01 01 7F", 0, {{"q931.message_type", "127"}}, "unknown message type"},
    {"message ends in the call reference",
     USER_I "08 02 01",
     0,
     {{"q931.message_type", "-"}},
     "message ends inside its call reference"},
    {"unknown element",
     USER_I "08 01 01 05 3C 02 01 02 A1",
     0,
     {{"q931.information_element", "60,161"}, {"q931.sending_complete", "true"}},
     "unknown information element"},
    {"element longer than the message",
     USER_I "08 01 01 05 6C 05 21 83 31",
     0,
     {{"q931.calling_party_number.digits", "-"}},
     "element says 5 octets, the message holds only 3"},
    {"element identifier without its length",
     USER_I "08 01 01 05 6C",
     0,
     {{"q931.information_element", "108"}},
     "message ends after the element identifier"},
};

// Carries no state of its own; it ties the rows to the two parameterised tests below, so each row
// added to the table is run once by Fields and once by EveryPrefix.
class DetailCases : public ::testing::TestWithParam<Case> {};

TEST_P(DetailCases, Fields) {
  const Case& C = GetParam();
  // The buffer is declared before the decode result and so outlives it, which keeps valid whatever
  // views of the octets the result may hold.
  const ExactBuffer Frame(Octets(C.Hex));
  const TFrameDetails D = Decode(Frame.View(), C.Direction);
  CheckShape(D, Frame.View());
  // The checks in this loop are expectations, not assertions, so one run reports every key of the
  // row that differs, each with the full text tree for context. A key not listed in the row is not
  // checked here.
  for (const auto& [Key, Want] : C.Expect) {
    // "-" is a mark in the table, not a value: it is translated to the empty string that Values
    // gives when FindAll returns nothing.
    if (Want == "-")
      EXPECT_EQ(Values(D, Key), "") << Key << "\n" << DetailsText(D);
    else
      EXPECT_EQ(Values(D, Key), Want) << Key << "\n" << DetailsText(D);
  }
  // A row without a note demands a decode without any note, so a new note in the decoder fails
  // every clean row it touches. A row with one asks only that its text occurs somewhere in the
  // joined notes; the wording around it and further notes are left open.
  if (*C.Note == '\0')
    EXPECT_EQ(AllNotes(D), "") << DetailsText(D);
  else
    EXPECT_NE(AllNotes(D).find(C.Note), std::string::npos) << AllNotes(D) << "\n" << DetailsText(D);
}

// Every prefix of every frame of the table: nothing read past its end (the
// buffer is exactly the prefix's size) and the tree still well formed.
TEST_P(DetailCases, EveryPrefix) {
  const std::string Whole = Octets(GetParam().Hex);
  // The bound is inclusive: n = 0 decodes an empty frame and n = Whole.size() the complete one.
  // The three octets of the SABME row thus give four decodes, of 0, 1, 2 and 3 octets.
  for (size_t n = 0; n <= Whole.size(); ++n) {
    // Each prefix gets a buffer of its own. A plain view into Whole would not do, since the octets
    // after n would still be there and a decoder that read too far would find valid memory.
    const ExactBuffer Prefix(std::string_view(Whole).substr(0, n));
    const TFrameDetails D = Decode(Prefix.View(), GetParam().Direction);
    CheckShape(D, Prefix.View());
    // However early the frame breaks off, the result must still give back exactly the octets it
    // was made from. Values and notes are not checked here, as they change with the place of the
    // cut.
    EXPECT_EQ(D.Octets, Prefix.View());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DetailCases, ::testing::ValuesIn(Cases), [](const auto& Info) {
  std::string Name;
  // GoogleTest accepts only letters, digits and underscores in these names, so "SABME from the
  // user" becomes SABME_from_the_user. Names must also be unique: two labels that differ only in
  // punctuation or blanks would collide. The cast is needed because isalnum is undefined for a
  // negative char.
  for (const char* C = Info.param.Label; *C; ++C) Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
  return Name;
});

// The message types the trace lines leave without a decoded line, by name;
// every other value of the octet is named or noted as unknown.
TEST(FrameDetails, NamesTheMessageTypesTheLinesLeaveOut) {
  const std::pair<int, std::string_view> Types[] = {
      {0x7B, "INFORMATION"},
      {0x7D, "STATUS"},
      {0x75, "STATUS ENQUIRY"},
      {0x46, "RESTART"},
      {0x4E, "RESTART ACKNOWLEDGE"},
      {0x24, "HOLD"},
      {0x30, "HOLD REJECT"},
      {0x31, "RETRIEVE"},
      {0x37, "RETRIEVE REJECT"},
      {0x64, "REGISTER"},
      {0x20, "USER INFORMATION"},
      {0x79, "CONGESTION CONTROL"},
      {0x60, "SEGMENT"},
  };
  for (const auto& [Type, Name] : Types) {
    std::string Frame = Octets(USER_I "08 01 01");
    Frame.push_back(static_cast<char>(Type));
    const TFrameDetails D = Decode(Frame, 0);
    const TDetailField* F = D.Find("q931.message_type");
    // An assertion, because the lines after it dereference F; it ends the test at the first type
    // whose field is missing.
    ASSERT_NE(F, nullptr) << Name;
    EXPECT_EQ(F->Number, Type);
    EXPECT_EQ(F->Meaning, Name);
    EXPECT_EQ(AllNotes(D), "") << Name;
  }
  int Named = 0;
  // Starts at 1 because type 0 is the escape to a national message type, which takes its meaning
  // from the octet after it and has its own row in the table. The upper bound leaves out values
  // with the top bit set.
  for (int Type = 1; Type < 0x80; ++Type) {
    std::string Frame = Octets(USER_I "08 01 01");
    Frame.push_back(static_cast<char>(Type));
    const TFrameDetails D = Decode(Frame, 0);
    // An empty name is how the lookup says that a type is unknown. The decoder has to agree in
    // both places: the meaning reads "reserved" and the notes hold exactly the one about the
    // unknown type. For a named type the meaning is that name and there is no note.
    const std::string_view Name = Q931MessageTypeName(static_cast<uint8_t>(Type));
    EXPECT_EQ(D.Find("q931.message_type")->Meaning, Name.empty() ? "reserved" : std::string(Name)) << Type;
    EXPECT_EQ(AllNotes(D), Name.empty() ? "unknown message type; " : "") << Type;
    Named += !Name.empty();
  }
  // The loop above only proves that decoder and lookup agree, which they would also do if a name
  // were lost from the lookup. This count catches that: of the 127 values tried, 33 have a name
  // and 94 are reserved. Adding or removing a message type means changing it.
  EXPECT_EQ(Named, 33);  // Q.931 table 4-2 and the Q.932 types
}

// The cause texts are those of the trace lines, unknown values included.
TEST(FrameDetails, CauseTextsAreTheTraceLinesTexts) {
  // The expected texts are asked of the trace-line code instead of being written out here, so a
  // change of wording on one side alone fails the test. A default-constructed object is enough for
  // this lookup.
  const TLayer3 Lines;
  for (int Value = 0; Value < 128; ++Value) {
    std::string Frame = Octets(NET_I "08 01 81 45 08 02 80");
    // The cause value takes the low seven bits, which is why the loop ends at 127; the top bit
    // marks the octet as the last of its group. Cause 16 goes out as 0x90. This octet is the
    // second of the two that the element's length 02 announces, after the location octet 80.
    Frame.push_back(static_cast<char>(0x80 | Value));
    const TFrameDetails D = Decode(Frame, 1);
    const TDetailField* F = D.Find("q931.cause_value");
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F->Meaning, Lines.CauseText(Value)) << Value;
  }
}

// Octet ranges: what the pane highlights.
TEST(FrameDetails, FieldsCoverTheirOctets) {
  // Twelve octets, by offset: address 0-1, control 2-3, discriminator 4, call reference length 5,
  // call reference 6, message type 7, element identifier 8, its length 9, location 10 and cause
  // value 11. The ranges below are pairs of offset and length, counted from 0 at the start of the
  // frame, not of the message.
  const std::string Frame = Octets(NET_I "08 01 81 45 08 02 82 90");
  const TFrameDetails D = Decode(Frame, 1);
  const auto Range = [&D](std::string_view Key) {
    const TDetailField* F = D.Find(Key);
    // A missing key gives (-1, -1), which no expected range equals, so the test fails with a
    // readable pair instead of dereferencing a null pointer.
    return F ? std::pair<int, int>(F->Offset, F->Length) : std::pair<int, int>(-1, -1);
  };
  EXPECT_EQ(Range("lapd.address"), std::make_pair(0, 2));
  EXPECT_EQ(Range("lapd.control"), std::make_pair(2, 2));
  // A field inside a larger one covers only the octet that holds its bits: N(R) is in the second
  // control octet, although the control field as a whole starts at 2.
  EXPECT_EQ(Range("lapd.control.n_r"), std::make_pair(3, 1));
  EXPECT_EQ(Range("q931.disc"), std::make_pair(4, 1));
  EXPECT_EQ(Range("q931.call_ref"), std::make_pair(6, 1));
  EXPECT_EQ(Range("q931.message_type"), std::make_pair(7, 1));
  EXPECT_EQ(Range("q931.cause_location"), std::make_pair(10, 1));
  EXPECT_EQ(Range("q931.cause_value"), std::make_pair(11, 1));
  // The element's node spans identifier, length and contents.
  const auto Cause = std::find_if(D.Fields.begin(), D.Fields.end(), [](const auto& F) { return F.Name == "Cause"; });
  // The node was searched for by its name, so a renamed node ends the search at the end iterator;
  // the assertion must stop the test before that is dereferenced. Its length 4 is the identifier,
  // the length octet and the two octets of contents.
  ASSERT_NE(Cause, D.Fields.end());
  EXPECT_EQ(Cause->Offset, 8u);
  EXPECT_EQ(Cause->Length, 4u);
}

TEST(FrameDetails, TextTree) {
  // An RR command from the network with P set. Octets are numbered from 1 in the text but from 0
  // in the fields, so the address with offset 0 and length 2 reads "octets 1-2". Control octets 01
  // 01 give 0x0101, with the poll bit and N(R) 0 both taken from octet 4.
  const std::string Frame = Octets("02 81 01 01");
  // The whole tree is compared as one string, so indentation, order of fields and the bracketed
  // octet ranges are all fixed here. Two blanks stand for one level of depth, and the lines about
  // the frame itself carry no octet range.
  EXPECT_EQ(DetailsText(Decode(Frame, 1, 5)),
            "Frame 5\n"
            "  Number: 5\n"
            "  Time: 1772439240.000042 (2026-03-02 08:14:00.000042 UTC)\n"
            "  Direction: 1 (sent by the network)\n"
            "  Length: 4 (octets)\n"
            "LAPD (Q.921) (RR)\n"
            "  Address: 0x0281  [octets 1-2]\n"
            "    SAPI: 0 (call control)  [octet 1]\n"
            "    C/R: 1 (command from the network)  [octet 1]\n"
            "    EA1: 0  [octet 1]\n"
            "    TEI: 64 (automatic assignment)  [octet 2]\n"
            "    EA2: 1  [octet 2]\n"
            "  Control field: 0x0101 (RR)  [octets 3-4]\n"
            "    Frame type: 0x01 (S (supervisory))  [octet 3]\n"
            "    Supervisory frame type: 0x00 (RR)  [octet 3]\n"
            "    N(R): 0  [octet 4]\n"
            "    P (poll): 1  [octet 4]\n");
}

TEST(FrameDetails, JsonLine) {
  // Two number elements and a final A1 make 17 octets in all. Keys that occur twice, such as the
  // number type, turn into lists placed where the key first occurs. The element list has three
  // entries but the length list only two, because A1 is a single octet without a length.
  const std::string Frame = Octets(USER_I "08 01 01 05 6C 02 81 31 70 02 81 32 A1");
  EXPECT_EQ(DetailsJson(Decode(Frame, 0, 12)),
            "{\"frame\": 12, \"time\": 1772439240.000042, \"direction\": \"user\", \"fields\": {"
            "\"lapd.direction\": 0, \"frame.len\": 17, \"lapd.address\": 129, \"lapd.sapi\": 0, \"lapd.cr\": 0, "
            "\"lapd.ea1\": 0, \"lapd.tei\": 64, \"lapd.ea2\": 1, \"lapd.control\": 0, \"lapd.control.ftype\": 0, "
            "\"lapd.control.n_s\": 0, \"lapd.control.n_r\": 0, \"lapd.control.p\": false, \"q931.disc\": 8, "
            "\"q931.call_ref_len\": 1, \"q931.call_ref_flag\": false, \"q931.call_ref\": 1, "
            "\"q931.message_type\": 5, \"q931.information_element\": [108, 112, 161], "
            "\"q931.information_element_len\": [2, 2], \"q931.extension_ind\": [true, true], "
            "\"q931.number_type\": [0, 0], \"q931.numbering_plan\": [1, 1], "
            "\"q931.calling_party_number.digits\": \"1\", \"q931.called_party_number.digits\": \"2\", "
            "\"q931.sending_complete\": true}}");
  // A message without elements still has its empty list; text is escaped.
  const std::string Display = Octets(NET_I "08 01 81 7D");
  EXPECT_NE(DetailsJson(Decode(Display, 1)).find("\"q931.information_element\": []"), std::string::npos);
  const std::string Odd = Octets(NET_I "08 01 81 07 28 03 22 5C 01");
  // The contents are a quote, a backslash and the control octet 01. The quote comes out with
  // JSON's own escape, while the other two are shown as \x5C and \x01, whose backslashes JSON then
  // doubles. Writing the backslash itself in hexadecimal keeps it distinct from one that starts
  // such a notation.
  EXPECT_NE(DetailsJson(Decode(Odd, 1)).find("\"q931.display_information\": \"\\\"\\\\x5C\\\\x01\""), std::string::npos)
      << DetailsJson(Decode(Odd, 1));
}

TEST(FrameDetails, WriterGivesTextOrJsonLines) {
  std::string Out;
  // The writer hands its output to this function, which appends to Out. Out is captured by
  // reference and declared first, so it outlives both writers.
  TDetailsWriter Text(TDetailsWriter::Format::Text, [&Out](std::string_view T) { Out += T; });
  const std::string Frame = Octets("00 81 7F");
  Text.OnFrame(TraceFrame{3, 0, 0, Frame});
  // Searching backwards from position 0 can only match at the very start, so this tests the
  // beginning of the output without depending on the rest of the tree.
  EXPECT_EQ(Out.rfind("Frame 3\n", 0), 0u) << Out;
  // Both writers append to the same string. Without clearing it, the lines of the text tree would
  // be counted with the JSON lines below.
  Out.clear();
  TDetailsWriter Json(TDetailsWriter::Format::Json, [&Out](std::string_view T) { Out += T; });
  Json.OnFrame(TraceFrame{3, 0, 0, Frame});
  Json.OnFrame(TraceFrame{4, 0, 1, Frame});
  // Two frames must give exactly two line ends, so each object stays on one line and the last line
  // is ended as well.
  ASSERT_EQ(std::count(Out.begin(), Out.end(), '\n'), 2) << Out;
  EXPECT_EQ(Out.rfind("{\"frame\": 3, \"time\": 0.000000, \"direction\": \"user\"", 0), 0u) << Out;
  // The line break at the start of the pattern shows that the second object begins a line of its
  // own. Its direction 1 reads "network" where the first frame's 0 reads "user", and a time of 0
  // still has its six decimals.
  EXPECT_NE(Out.find("\n{\"frame\": 4, \"time\": 0.000000, \"direction\": \"network\""), std::string::npos) << Out;
}

}  // namespace
}  // namespace velmar
