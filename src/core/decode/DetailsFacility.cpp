// The Facility element (Q.932 4.6.2, 8) in detail: the protocol profile and,
// for remote operations (ROSE, X.880 in the BER of X.690), each component
// (invoke, return result, return error, reject) with its invoke ID and its
// operation or error value. The arguments of advice of charge (ETSI EN 300
// 182: AOC-D and AOC-E charging units) are walked to name the recorded
// charging units; any other argument is shown as its octets.
//
// Only the definite length forms are read (short, and long with up to four
// length octets); an indefinite length or a tag in the high-tag-number form
// ends the decode of that component with its octets and a note.
#include <cstdio>
#include <string>
#include <vector>

#include "decode/DetailBuilder.h"

namespace velmar::details {

namespace {

constexpr TValueName ProfileNames[] = {
    {0x11, "remote operations protocol"},
    {0x12, "CMIP protocol"},
    {0x13, "ACSE protocol"},
    {0x1F, "networking extensions"},
};

// Operation values of the ETSI supplementary services.
constexpr TValueName OperationNames[] = {
    {3, "MCIDRequest"},
    {7, "ActivationDiversion"},
    {8, "DeactivationDiversion"},
    {9, "ActivationStatusNotificationDiv"},
    {10, "DeactivationStatusNotificationDiv"},
    {11, "InterrogationDiversion"},
    {12, "DiversionInformation"},
    {13, "CallDeflection"},
    {14, "CallRerouteing"},
    {15, "DivertingLegInformation2"},
    {17, "InterrogateServedUserNumbers"},
    {18, "DivertingLegInformation1"},
    {19, "DivertingLegInformation3"},
    {30, "ChargingRequest"},
    {31, "AOCSCurrency"},
    {32, "AOCSSpecialArr"},
    {33, "AOCDCurrency"},
    {34, "AOCDChargingUnit"},
    {35, "AOCECurrency"},
    {36, "AOCEChargingUnit"},
};

constexpr TValueName ChargingInfoNames[] = {{0, "subTotal"}, {1, "total"}};

struct TTlv {
  uint8_t Tag = 0;
  size_t At = 0;      // frame offset of the tag
  size_t Length = 0;  // of the contents
  TCursor Value{ByteReader(), 0};
  bool Constructed() const { return (Tag & 0x20) != 0; }
};

// One BER element from C; on false, Why tells what was wrong and C is unchanged.
bool ReadTlv(TCursor& C, TTlv& Out, std::string& Why) {
  TCursor R = C;
  Out.At = R.Offset();
  uint8_t L = 0;
  if (!R.Next(Out.Tag)) {
    Why = "component missing";
    return false;
  }
  if ((Out.Tag & 0x1F) == 0x1F) {
    Why = "tag in the high-tag-number form, not decoded";
    return false;
  }
  if (!R.Next(L)) {
    Why = "length missing";
    return false;
  }
  size_t Length = L;
  if (L == 0x80) {
    Why = "indefinite length, not decoded";
    return false;
  }
  if (L > 0x80) {
    const size_t Count = L & 0x7F;
    if (Count > 4) {
      Why = "length of more than four octets";
      return false;
    }
    Length = 0;
    for (size_t i = 0; i < Count; ++i) {
      uint8_t O = 0;
      if (!R.Next(O)) {
        Why = "length cut short";
        return false;
      }
      Length = Length << 8 | O;
    }
  }
  if (Length > R.Remaining()) {
    Why = "contents longer than the octets left";
    return false;
  }
  Out.Length = Length;
  Out.Value = R.Sub(Length);
  C = R;
  return true;
}

size_t EndOf(const TTlv& T) { return T.Value.Offset() + T.Length; }

// A BER INTEGER of one to eight octets, two's complement.
bool IntegerValue(TCursor Value, int64_t& Out) {
  const size_t N = Value.Remaining();
  if (N == 0 || N > 8) return false;
  uint8_t O = 0;
  Value.Next(O);
  uint64_t V = (O & 0x80) ? ~uint64_t{0} : 0;
  V = V << 8 | O;
  while (Value.Next(O)) V = V << 8 | O;
  Out = static_cast<int64_t>(V);
  return true;
}

// A whole TLV (header and contents) as one octets node with a note.
void BadTlv(TBuilder& B, TCursor& C, const std::string& Why) { B.LeftOver(C, Why); }

// An INTEGER element into Key; false (and a note) when it is no INTEGER.
bool IntegerField(TBuilder& B, const TTlv& T, std::string_view Key, std::string Name, TNames Names = {}) {
  int64_t V = 0;
  if (!IntegerValue(T.Value, V)) {
    B.Octets({}, std::move(Name), T.At, B.Span(T.At, EndOf(T)), "integer of no or more than eight octets");
    return false;
  }
  B.Integer(Key, std::move(Name), T.At, EndOf(T) - T.At, V, Names);
  if (!Names.empty() && B.Last().Meaning == "reserved") B.Last().Meaning.clear();
  return true;
}

// The arguments of advice of charge: the BER tree walked with the tags on the
// way down; the recorded units are the first INTEGER of a RecordedUnits
// SEQUENCE inside the [1] RecordedUnitsList.
void AocArgument(TBuilder& B, TCursor C, int Operation, std::vector<uint8_t>& Path, int64_t& Units, bool& Found) {
  while (!C.AtEnd()) {
    TTlv T;
    std::string Why;
    if (!ReadTlv(C, T, Why)) {
      BadTlv(B, C, Why);
      return;
    }
    const uint8_t Parent = Path.empty() ? 0 : Path.back();
    const uint8_t GrandParent = Path.size() >= 2 ? Path[Path.size() - 2] : 0;
    if (T.Constructed()) {
      std::string Name = "Constructed [" + std::to_string(T.Tag & 0x1F) + "]";
      std::string_view Key;
      if (T.Tag == 0x30) Name = "SEQUENCE";
      if (T.Tag == 0xA1 && Path.size() <= 2 && Parent == 0x30) {
        Name = "recordedUnitsList";
        Key = "isdn-sup.recordedUnitsList";
      }
      if (T.Tag == 0x30 && Parent == 0xA1) {
        Name = "RecordedUnits";
        Key = "isdn-sup.RecordedUnits_element";
      }
      if (T.Tag == 0x30 && Path.empty()) Name = Operation == 34 ? "specificChargingUnits" : "aOCEChargingUnitInfo";
      if (T.Tag == 0x30 && Operation == 36 && Path.size() == 1 && Parent == 0x30) Name = "specificChargingUnits";
      auto G = B.Group(Name, T.At, EndOf(T) - T.At);
      if (Path.size() < 8) {
        Path.push_back(T.Tag);
        AocArgument(B, T.Value, Operation, Path, Units, Found);
        Path.pop_back();
      } else {
        B.LeftOver(T.Value, "nested too deep, not decoded");
      }
      continue;
    }
    if (T.Tag == 0x02 && Parent == 0x30 && GrandParent == 0xA1) {
      // The first INTEGER of RecordedUnits is the number, a second its type.
      const bool First = B.Last().Key != "isdn-sup.recordedNumberOfUnits";
      if (First) {
        if (IntegerField(B, T, "isdn-sup.recordedNumberOfUnits", "Recorded number of units")) {
          B.Last().Meaning = "charging units";
          Units += B.Last().Number;
          Found = true;
        }
      } else {
        IntegerField(B, T, "isdn-sup.recordedTypeOfUnits", "Recorded type of units");
      }
    } else if (T.Tag == 0x05 && Parent == 0xA1 && GrandParent == 0x30) {
      B.Add(TDetailKind::Present, "isdn-sup.notAvailable_element", "Recorded units not available", T.At, 2);
    } else if (T.Tag == 0x05 && Path.empty()) {
      B.Add(TDetailKind::Present, "isdn-sup.chargeNotAvailable_element", "Charge not available", T.At, 2);
    } else if (T.Tag == 0x81 && Path.size() <= 1) {
      B.Add(TDetailKind::Present, "isdn-sup.freeOfCharge_element", "Free of charge", T.At, EndOf(T) - T.At);
    } else if (T.Tag == 0x82 && Operation == 34 && Parent == 0x30) {
      IntegerField(B, T, "isdn-sup.typeOfChargingInfo", "Type of charging information", ChargingInfoNames);
    } else if (T.Tag == 0x82 && Operation == 36 && Parent == 0x30) {
      IntegerField(B, T, "isdn-sup.aOCEBillingId", "Billing ID");
    } else {
      B.Octets({}, "Element with tag 0x" + Hex2(T.Tag), T.At, B.Span(T.At, EndOf(T)));
    }
  }
}

// The invoke ID (INTEGER) or, in a reject, NULL for none.
void InvokeId(TBuilder& B, TCursor& C, bool MayBeAbsent) {
  TTlv T;
  std::string Why;
  const size_t At = C.Offset();
  if (!ReadTlv(C, T, Why)) {
    B.Missing("Invoke ID", At, "invoke ID: " + Why);
    return;
  }
  if (T.Tag == 0x02) {
    IntegerField(B, T, "q932.ros.present", "Invoke ID");
  } else if (T.Tag == 0x05 && MayBeAbsent) {
    B.Add(TDetailKind::Present, "q932.ros.absent_element", "Invoke ID absent", T.At, EndOf(T) - T.At);
  } else {
    B.Octets({}, "Invoke ID", T.At, B.Span(T.At, EndOf(T)), "invoke ID is no INTEGER");
  }
}

// An operation or error value: local (INTEGER) or global (OBJECT IDENTIFIER).
int64_t Code(TBuilder& B, const TTlv& T, std::string Name, TNames Names) {
  if (T.Tag == 0x02) {
    if (IntegerField(B, T, "q932.ros.local", std::move(Name), Names)) return B.Last().Number;
    return -1;
  }
  TCursor Value = T.Value;
  if (T.Tag == 0x06)
    B.Octets("q932.ros.global", std::move(Name) + " (global)", T.At, Value.Rest());
  else
    B.Octets({}, std::move(Name), T.At, B.Span(T.At, EndOf(T)), "neither a local nor a global value");
  return -1;
}

void Invoke(TBuilder& B, TCursor C, size_t Node) {
  InvokeId(B, C, false);
  TTlv T;
  std::string Why;
  if (!ReadTlv(C, T, Why)) {
    if (C.AtEnd()) B.Missing("Operation value", C.Offset(), "operation value missing");
    BadTlv(B, C, Why);
    return;
  }
  if (T.Tag == 0x80) {  // linkedId [0] IMPLICIT InvokeIdType
    IntegerField(B, T, "q932.ros.linkedId", "Linked ID");
    if (!ReadTlv(C, T, Why)) {
      if (C.AtEnd()) B.Missing("Operation value", C.Offset(), "operation value missing");
      BadTlv(B, C, Why);
      return;
    }
  }
  const int64_t Operation = Code(B, T, "Operation value", OperationNames);
  B.At(Node).Meaning = std::string(NameOf(OperationNames, static_cast<int>(Operation)));
  if (C.AtEnd()) return;
  if (Operation == 34 || Operation == 36) {
    auto G = B.Group("Argument", C.Offset(), C.Remaining());
    std::vector<uint8_t> Path;
    int64_t Units = 0;
    bool Found = false;
    AocArgument(B, C.Sub(C.Remaining()), static_cast<int>(Operation), Path, Units, Found);
    if (Found) B.At(Node).Meaning += ": " + std::to_string(Units) + (Units == 1 ? " unit" : " units");
  } else {
    const size_t At = C.Offset();
    B.Octets("q932.ros.argument", "Argument", At, C.Rest());
  }
}

void ReturnResult(TBuilder& B, TCursor C) {
  InvokeId(B, C, false);
  if (C.AtEnd()) return;
  TTlv T;
  std::string Why;
  if (!ReadTlv(C, T, Why) || T.Tag != 0x30) {
    if (Why.empty()) Why = "result is no SEQUENCE";
    BadTlv(B, C, Why);
    return;
  }
  auto G = B.Group("Result", T.At, EndOf(T) - T.At);
  TCursor R = T.Value;
  TTlv Op;
  if (!ReadTlv(R, Op, Why)) {
    BadTlv(B, R, Why);
    return;
  }
  Code(B, Op, "Operation value", OperationNames);
  if (!R.AtEnd()) {
    const size_t At = R.Offset();
    B.Octets("q932.ros.result", "Result", At, R.Rest());
  }
  B.LeftOver(C, "octets after the result");
}

void ReturnError(TBuilder& B, TCursor C) {
  InvokeId(B, C, false);
  TTlv T;
  std::string Why;
  if (!ReadTlv(C, T, Why)) {
    if (C.AtEnd()) B.Missing("Error value", C.Offset(), "error value missing");
    BadTlv(B, C, Why);
    return;
  }
  Code(B, T, "Error value", {});
  if (!C.AtEnd()) {
    const size_t At = C.Offset();
    B.Octets("q932.ros.parameter", "Parameter", At, C.Rest());
  }
}

void Reject(TBuilder& B, TCursor C) {
  InvokeId(B, C, true);
  TTlv T;
  std::string Why;
  if (!ReadTlv(C, T, Why)) {
    if (C.AtEnd()) B.Missing("Problem", C.Offset(), "problem missing");
    BadTlv(B, C, Why);
    return;
  }
  static constexpr std::string_view Keys[] = {"q932.ros.general", "q932.ros.invoke", "q932.ros.returnResult",
                                              "q932.ros.returnError"};
  static constexpr std::string_view Names[] = {"General problem", "Invoke problem", "Return result problem",
                                               "Return error problem"};
  if (T.Tag >= 0x80 && T.Tag <= 0x83) {
    B.Integer("q932.ros.problem", "Problem type", T.At, 1, T.Tag - 0x80);
    IntegerField(B, T, Keys[T.Tag - 0x80], std::string(Names[T.Tag - 0x80]));
  } else {
    B.Octets({}, "Problem", T.At, B.Span(T.At, EndOf(T)), "unknown problem tag");
  }
  B.LeftOver(C, "octets after the problem");
}

}  // namespace

void DecodeFacility(TBuilder& B, TCursor& C) {
  uint8_t O = 0;
  const size_t At = C.Offset();
  if (!C.Next(O)) {
    B.Missing("Protocol profile", At, "element too short: protocol profile missing");
    return;
  }
  B.Flag("q931.extension_ind", "Extension indicator", At, O, 0x80);
  const int Profile = Bits(O, 0x1F);
  B.Field("q932.pp", "Protocol profile", At, O, 0x1F, ProfileNames, true);
  if (Profile != 0x11) {
    B.LeftOver(C, "components of this protocol profile are not decoded");
    return;
  }
  while (!C.AtEnd()) {
    TTlv T;
    std::string Why;
    if (!ReadTlv(C, T, Why)) {
      BadTlv(B, C, "component: " + Why);
      return;
    }
    const size_t Length = EndOf(T) - T.At;
    switch (T.Tag) {
      case 0xA1: {
        auto G = B.Group("Invoke", T.At, Length, "q932.ros.invoke_element");
        Invoke(B, T.Value, G.Index());
        break;
      }
      case 0xA2: {
        auto G = B.Group("Return result", T.At, Length, "q932.ros.returnResult_element");
        ReturnResult(B, T.Value);
        break;
      }
      case 0xA3: {
        auto G = B.Group("Return error", T.At, Length, "q932.ros.returnError_element");
        ReturnError(B, T.Value);
        break;
      }
      case 0xA4: {
        auto G = B.Group("Reject", T.At, Length, "q932.ros.reject_element");
        Reject(B, T.Value);
        break;
      }
      default: {
        B.Octets({}, "Component", T.At, B.Span(T.At, Length + T.At), "unknown component");
        break;
      }
    }
  }
}

}  // namespace velmar::details
