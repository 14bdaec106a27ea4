// Q.921 (LAPD) in detail: the address field (3.3), the control field in
// modulo 128 and the single-octet U forms (3.4, table 5), the FRMR and XID
// information fields (3.6.12, 5.4 and annex IV of ISO/IEC 8885), and TEI
// management on SAPI 63 (5.3, table 8).
#include <string>

#include "decode/DetailBuilder.h"

namespace velmar::details {

namespace {

// A SAPI with no row here is written as "unassigned" by DecodeLapdNode.
constexpr TValueName SapiNames[] = {
    {0, "call control"},
    {1, "packet mode using Q.931 call control"},
    {16, "packet mode"},
    {63, "layer 2 management"},
};

// Indexed by bits 3 and 4 of the first control octet: 0x05 AND 0x0C is 4, shifted down by 2 gives
// 1, RNR. Value 3 has no row, so such a frame gets a note and stays without a name.
constexpr TValueName SupervisoryNames[] = {{0, "RR"}, {1, "RNR"}, {2, "REJ"}};

// Modifier bits of a U control field (octet AND 0xEC, shifted down by 2).
constexpr TValueName UnnumberedNames[] = {
    {0x1B, "SABME"}, {0x03, "DM"}, {0x00, "UI"}, {0x10, "DISC"}, {0x18, "UA"}, {0x21, "FRMR"}, {0x2B, "XID"},
};

constexpr TValueName TeiMessageNames[] = {
    {1, "identity request"},        {2, "identity assigned"}, {3, "identity denied"}, {4, "identity check request"},
    {5, "identity check response"}, {6, "identity remove"},   {7, "identity verify"},
};

// 127 has to be tested first, or it would fall into the automatic range. That leaves 0 to 63 as
// non-automatic and 64 to 126 as automatic.
std::string TeiMeaning(int Tei) {
  if (Tei == 127) return "broadcast (group)";
  if (Tei < 64) return "non-automatic assignment";
  return "automatic assignment";
}

// Info comes by value, so reading here does not move the caller's cursor. The length test up front
// covers the five Next calls below, whose results are therefore not looked at.
void DecodeFrmr(TBuilder& B, TCursor Info) {
  auto G = B.Group("FRMR information", Info.Offset(), Info.Remaining());
  uint8_t C1 = 0, C2 = 0, Vs = 0, Vr = 0, Flags = 0;
  const size_t At = Info.Offset();
  if (Info.Remaining() < 5) {
    B.LeftOver(Info, "FRMR information field shorter than its 5 octets");
    return;
  }
  Info.Next(C1);
  Info.Next(C2);
  Info.Next(Vs);
  Info.Next(Vr);
  Info.Next(Flags);
  // The first octet is the low half, as in "lapd.control": octets 0x02 0x04 give 0x0402.
  B.Integer("lapd.frmr.rejected_control", "Rejected frame control field", At, 2, C1 | C2 << 8, {}, true);
  B.Field("lapd.frmr.vs", "V(S)", At + 2, Vs, 0xFE);
  B.Field("lapd.frmr.vr", "V(R)", At + 3, Vr, 0xFE);
  // C/R shares its octet with V(R): 0x0B is V(R) 5 with the low bit set, "response".
  B.Flag("lapd.frmr.cr", "C/R of the rejected frame", At + 3, Vr, 0x01, "response", "command");
  B.Flag("lapd.frmr.w", "W: control field undefined or not implemented", At + 4, Flags, 0x01);
  B.Flag("lapd.frmr.x", "X: information field not permitted", At + 4, Flags, 0x02);
  B.Flag("lapd.frmr.y", "Y: information field too long", At + 4, Flags, 0x04);
  B.Flag("lapd.frmr.z", "Z: invalid N(R)", At + 4, Flags, 0x08);
  B.LeftOver(Info, "octets after the FRMR information field");
}

// Two nested walks: the outer one over groups (identifier, two length octets, contents), the inner
// one over the parameters of a group (identifier, one length octet, value). The inner walk has a
// cursor of its own, so a wrong parameter length cannot run on into the next group.
void DecodeXid(TBuilder& B, TCursor Info) {
  auto G = B.Group("XID information", Info.Offset(), Info.Remaining());
  uint8_t Format = 0, GroupId = 0;
  size_t At = Info.Offset();
  if (!Info.Next(Format)) return;
  B.Integer("lapd.xid.format", "Format identifier", At, 1, Format, {}, true).Meaning =
      Format == 0x82 ? "ISO/IEC 8885" : "";
  while (!Info.AtEnd()) {
    At = Info.Offset();
    Info.Next(GroupId);
    if (Info.Remaining() < 2) {
      B.Integer("lapd.xid.group", "Group identifier", At, 1, GroupId, {}, true);
      B.LeftOver(Info, "group length missing");
      return;
    }
    const ByteView LengthOctets = Info.Take(2);
    // High octet first: 0x01 0x04 is 260. The casts matter where char is signed, as an octet from
    // 0x80 up would otherwise be negative and spoil the OR.
    const size_t Length = static_cast<uint8_t>(LengthOctets[0]) << 8 | static_cast<uint8_t>(LengthOctets[1]);
    auto Group = B.Group("Group", At, 3 + Length);
    B.Integer("lapd.xid.group", "Group identifier", At, 1, GroupId, {}, true).Meaning =
        GroupId == 0x80 ? "parameter negotiation" : "";
    B.Integer("lapd.xid.group_length", "Group length", At + 1, 2, static_cast<int64_t>(Length));
    if (Length > Info.Remaining()) Group.Node().Note = "group longer than the octets left";
    TCursor Params = Info.Sub(Length);
    // The group was opened with the length it claims, 3 + Length. Its end is set again from the
    // octets the sub-cursor really holds, so a truncated group does not point past the frame.
    Group.EndAt(Params.Offset() + Params.Remaining());
    while (!Params.AtEnd()) {
      const size_t P = Params.Offset();
      uint8_t Id = 0, Len = 0;
      Params.Next(Id);
      if (!Params.Next(Len)) {
        B.Integer("lapd.xid.parameter", "Parameter identifier", P, 1, Id, {}, true).Note = "length missing";
        break;
      }
      auto Param = B.Group("Parameter", P, 2 + Len);
      B.Integer("lapd.xid.parameter", "Parameter identifier", P, 1, Id, {}, true);
      B.Integer("lapd.xid.parameter_length", "Parameter length", P + 1, 1, Len);
      const size_t ValueAt = Params.Offset();
      const ByteView Value = Params.Take(Len);
      // Take can give fewer octets than asked for. Then the parameter node is cut back to its
      // identifier and length, and what is left is shown as undecoded octets.
      if (Value.size() == Len) {
        B.Octets("lapd.xid.parameter_value", "Parameter value", ValueAt, Value);
      } else {
        Param.EndAt(ValueAt);
        B.LeftOver(Params, "parameter longer than the octets left");
      }
    }
  }
}

}  // namespace

// Expects the information field of a UI frame on SAPI 63, which is where DecodeLapdNode calls it.
// The five octets are entity, Ri in two, message type and Ai; a shorter message is shown raw, not
// in part.
void DecodeTeiManagement(TBuilder& B, TCursor Info) {
  auto G = B.Group("TEI management", Info.Offset(), Info.Remaining());
  const size_t At = Info.Offset();
  if (Info.Remaining() < 5) {
    B.LeftOver(Info, "TEI management message shorter than its 5 octets");
    return;
  }
  uint8_t Entity = 0, Type = 0, Ai = 0;
  Info.Next(Entity);
  const ByteView Ri = Info.Take(2);
  Info.Next(Type);
  Info.Next(Ai);
  B.Integer("tei.entity", "Management entity identifier", At, 1, Entity, {}, true).Meaning =
      Entity == 0x0F ? "layer 2 management" : "unknown entity";
  B.Integer("tei.reference", "Reference number Ri", At + 1, 2,
            static_cast<uint8_t>(Ri[0]) << 8 | static_cast<uint8_t>(Ri[1]));
  B.Integer("tei.msg", "Message type", At + 3, 1, Type, TeiMessageNames);
  auto& Action = B.Field("tei.action", "Action indicator Ai", At + 4, Ai, 0xFE);
  // Ai holds a TEI in its upper seven bits, so 0xFF gives 127, the group value. What that means
  // depends on the message type, hence the cases below.
  const bool All = Action.Number == 127;
  if (Type == 1)
    Action.Meaning = All ? "any TEI value acceptable" : "TEI value asked for";
  else if (Type == 4 || Type == 6)
    Action.Meaning = All ? "all TEI values" : "TEI value";
  else
    Action.Meaning = "TEI value";
  // The kind decides the JSON form: as an Integer the bit is written 1 or 0, as a Boolean it would
  // be true or false. The indented text is the same for both.
  B.Flag("tei.extend", "Extension bit", At + 4, Ai, 0x01).Kind = TDetailKind::Integer;
  B.LeftOver(Info, "octets after the TEI management message");
}

namespace {

// The Q.921 node; true when Frame's rest is a Q.931 message (SAPI 0, I or UI).
bool DecodeLapdNode(TBuilder& B, TCursor& Frame, int32_t MessageDirection) {
  auto Lapd = B.Group("LAPD (Q.921)", 0, Frame.Remaining());
  if (Frame.Remaining() < 2) {
    // The two calls share the work: an empty frame gets the Missing node, and LeftOver then adds
    // nothing; a frame of one octet gets just the LeftOver node.
    if (Frame.AtEnd()) B.Missing("Address", 0, "frame holds no octet");
    B.LeftOver(Frame, "frame shorter than its address field (2 octets)");
    return false;
  }
  uint8_t A1 = 0, A2 = 0;
  Frame.Next(A1);
  Frame.Next(A2);
  const bool Network = MessageDirection != 0;
  // For example, C/R 1 from the user gives true == false, so the frame is a response.
  const bool CrSet = (A1 & 0x02) != 0;
  // Q.921 table 1: commands from the network carry C/R 1, from the user 0.
  const bool Command = CrSet == Network;
  const int Sapi = Bits(A1, 0xFC);
  const int Tei = Bits(A2, 0xFE);
  {
    // The block ends the Address group before the control field is added, which keeps the two side
    // by side under LAPD. The offsets 0 and 1 are constants because DecodeFrameDetails starts the
    // cursor at the first octet of the frame.
    auto Address = B.Group("Address", 0, 2);
    // A node of kind Group has no value in the text and is skipped in the JSON. Turned into an
    // Integer with a key, it shows its octets as one number and still has children.
    Address.Node().Kind = TDetailKind::Integer;
    Address.Node().Key = "lapd.address";
    Address.Node().Number = A1 << 8 | A2;
    Address.Node().Hex = true;
    auto& S = B.Field("lapd.sapi", "SAPI", 0, A1, 0xFC, SapiNames);
    if (NameOf(SapiNames, Sapi).empty()) S.Meaning = "unassigned";
    B.Flag("lapd.cr", "C/R", 0, A1, 0x02).Meaning =
        std::string(Command ? "command" : "response") + (Network ? " from the network" : " from the user");
    B.Last().Kind = TDetailKind::Integer;  // a bit, not a truth value
    auto& Ea1 = B.Flag("lapd.ea1", "EA1", 0, A1, 0x01);
    Ea1.Kind = TDetailKind::Integer;
    if (Ea1.Number != 0) Ea1.Note = "EA1 should be 0 (two-octet address)";
    B.Integer("lapd.tei", "TEI", 1, 1, Tei).Meaning = TeiMeaning(Tei);
    auto& Ea2 = B.Flag("lapd.ea2", "EA2", 1, A2, 0x01);
    Ea2.Kind = TDetailKind::Integer;
    if (Ea2.Number == 0) Ea2.Note = "EA2 should be 1 (last address octet)";
  }

  uint8_t C1 = 0;
  const size_t Control = Frame.Offset();
  if (!Frame.Next(C1)) {
    B.Missing("Control field", Control, "frame ends before its control field");
    return false;
  }
  const std::string_view PfKey = Command ? "lapd.control.p" : "lapd.control.f";
  const std::string PfName = Command ? "P (poll)" : "F (final)";
  // Bit 1 clear is I; the low bits 01 are S and 11 are U. So 0x02 is I, 0x05 is S and 0x7F is U.
  enum { I, S, U } Format = (C1 & 0x01) == 0 ? I : (C1 & 0x03) == 1 ? S : U;
  std::string_view FrameName;
  if (Format != U) {
    uint8_t C2 = 0;
    if (!Frame.Next(C2)) {
      // The view points at the local C1, which is fine here because TBuilder::Octets copies the
      // octets into the node.
      B.Octets({}, "Control field", Control, ByteView(reinterpret_cast<const char*>(&C1), 1),
               "control field of an I or S frame needs 2 octets (modulo 128)");
      return false;
    }
    auto Ctl = B.Group("Control field", Control, 2);
    Ctl.Node().Kind = TDetailKind::Integer;
    Ctl.Node().Key = "lapd.control";
    Ctl.Node().Number = C1 | C2 << 8;
    Ctl.Node().Hex = true;
    B.Integer("lapd.control.ftype", "Frame type", Control, 1, Format == I ? 0 : 1, {}, true).Meaning =
        Format == I ? "I (information)" : "S (supervisory)";
    if (Format == I) {
      FrameName = "I";
      B.Field("lapd.control.n_s", "N(S)", Control, C1, 0xFE);
    } else {
      auto& Type = B.Field("lapd.control.s_ftype", "Supervisory frame type", Control, C1, 0x0C, SupervisoryNames, true);
      FrameName = NameOf(SupervisoryNames, static_cast<int>(Type.Number));
      if (FrameName.empty()) Type.Note = "no such supervisory frame";
      if ((C1 & 0xF0) != 0) B.Field({}, "Spare bits", Control, C1, 0xF0).Note = "should be 0";
    }
    // The second octet carries seven bits of N(R) above the P/F bit: 0x05 is N(R) 2 with P/F set.
    B.Field("lapd.control.n_r", "N(R)", Control + 1, C2, 0xFE);
    B.Flag(PfKey, PfName, Control + 1, C2, 0x01);
    Ctl.Node().Meaning = FrameName.empty() ? "unknown" : std::string(FrameName);
  } else {
    auto Ctl = B.Group("Control field", Control, 1);
    Ctl.Node().Kind = TDetailKind::Integer;
    Ctl.Node().Key = "lapd.control";
    Ctl.Node().Number = C1;
    Ctl.Node().Hex = true;
    B.Integer("lapd.control.ftype", "Frame type", Control, 1, 3, {}, true).Meaning = "U (unnumbered)";
    // The mask leaves out the P/F bit (0x10), so 0x6F and 0x7F both give 0x1B, SABME. Mod is
    // finished with before the next node is added, as are the other references returned by the
    // builder.
    auto& Mod = B.Field(Command ? "lapd.control.u_modifier_cmd" : "lapd.control.u_modifier_resp",
                        Command ? "Command" : "Response", Control, C1, 0xEC, UnnumberedNames, true);
    FrameName = NameOf(UnnumberedNames, static_cast<int>(Mod.Number));
    if (FrameName.empty()) {
      Mod.Meaning = "unknown";
      Mod.Note = "no such unnumbered frame";
    }
    B.Flag(PfKey, PfName, Control, C1, 0x10);
    Ctl.Node().Meaning = FrameName.empty() ? "unknown" : std::string(FrameName);
  }
  Lapd.Node().Meaning = FrameName.empty() ? "unknown frame" : std::string(FrameName);

  if (Frame.AtEnd()) return false;
  if (FrameName == "I" || FrameName == "UI") {
    // The Q.931 message is a node of its own, beside LAPD.
    if (Sapi == 0) return true;
    TCursor Info = Frame.Sub(Frame.Remaining());
    if (Sapi == 63 && FrameName == "UI") {
      DecodeTeiManagement(B, Info);
    } else {
      B.LeftOver(Info, "information for SAPI " + std::to_string(Sapi) + ", not decoded");
    }
  } else if (FrameName == "FRMR") {
    DecodeFrmr(B, Frame.Sub(Frame.Remaining()));
  } else if (FrameName == "XID") {
    DecodeXid(B, Frame.Sub(Frame.Remaining()));
  } else {
    B.LeftOver(Frame, FrameName.empty() ? "information field of an unknown frame"
                                        : "a " + std::string(FrameName) + " frame carries no information field");
  }
  return false;
}

}  // namespace

void DecodeLapd(TBuilder& B, TCursor Frame, int32_t MessageDirection) {
  // DecodeLapdNode takes the cursor by reference and leaves it behind the control field, where the
  // Q.931 message starts. By the time it returns its LAPD group is closed, so the Q.931 node lands
  // beside it and not inside.
  if (DecodeLapdNode(B, Frame, MessageDirection)) DecodeLayer3(B, Frame.Sub(Frame.Remaining()), MessageDirection);
}

}  // namespace velmar::details
