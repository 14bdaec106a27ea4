// The detail decoder against tshark's decode of the same captures, field by
// field: the bundled sample and the captures the project's tools write. Runs
// where tshark is installed (scripts/install-deps.sh installs it), skipped
// elsewhere.
//
// Both sides are compared by display-filter key, each frame's values of a key
// in order. Keys in Both must agree exactly, present or absent; keys in
// WhereTshark wherever tshark gives them (it leaves some out, e.g. a P/F bit
// of 0 in S and U frames). Where the two name things differently:
// - tshark files the Facility and Notification indicator elements under
//   q932.ie.type, and lists neither single-octet elements nor elements of
//   other codesets under q931.information_element;
// - it gives the notification description as q932.nd;
// - q931.call_ref is an octet string there (the value without the flag),
//   q931.date_time the element's octets.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/CaptureReader.h"
#include "decode/FrameDetails.h"

namespace velmar {
namespace {

const char* const Both[] = {
    "lapd.sapi",
    "lapd.cr",
    "lapd.tei",
    "lapd.control",
    "lapd.control.ftype",
    "lapd.control.n_s",
    "lapd.control.n_r",
    "lapd.control.s_ftype",
    "tei.msg",
    "tei.reference",
    "tei.action",
    "q931.disc",
    "q931.call_ref",
    "q931.call_ref_flag",
    "q931.message_type",
    "q931.cause_value",
    "q931.calling_party_number.digits",
    "q931.called_party_number.digits",
    "q931.information_element",
    "q932.ie.type",
};

const char* const WhereTshark[] = {
    "lapd.control.p",
    "lapd.control.f",
    "lapd.control.u_modifier_cmd",
    "lapd.control.u_modifier_resp",
    "tei.entity",
    "q931.call_ref_len",
    "q931.information_transfer_capability",
    "q931.transfer_mode",
    "q931.information_transfer_rate",
    "q931.layer_ident",
    "q931.uil1",
    "q931.channel.interface_id_present",
    "q931.channel.interface_type",
    "q931.channel.exclusive",
    "q931.channel.dchan",
    "q931.channel.selection",
    "q931.cause_location",
    "q931.progress_indicator.location",
    "q931.progress_indicator.description",
    "q931.number_type",
    "q931.numbering_plan",
    "q931.presentation_ind",
    "q931.screening_ind",
    "q931.interpretation",
    "q931.presentation_method_protocol_profile",
    "q931.high_layer_characteristics",
    "q931.date_time",
    "q932.nd",
    "q932.pp",
    "q932.ros.present",
    "q932.ros.local",
    "isdn-sup.recordedNumberOfUnits",
    "isdn-sup.typeOfChargingInfo",
};

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::string Quoted(const std::string& Path) { return "'" + Path + "'"; }

// tshark's value in our form: hexadecimal to decimal, 1/0 (or True/False) to
// true/false for a truth value, an octet string of q931.call_ref to its number.
std::string Normal(const std::string& Key, const std::string& Value, bool Truth) {
  if (Truth) {
    if (Value == "1" || Value == "True") return "true";
    if (Value == "0" || Value == "False") return "false";
  }
  if (Key == "q931.call_ref") return std::to_string(std::stoull(Value, nullptr, 16));
  if (Key == "q931.date_time") return Value;
  if (Value.rfind("0x", 0) == 0) return std::to_string(std::stoull(Value.substr(2), nullptr, 16));
  return Value;
}

std::vector<std::string> Split(const std::string& Text, char By) {
  std::vector<std::string> Parts;
  std::string Part;
  std::istringstream In(Text);
  while (std::getline(In, Part, By)) Parts.push_back(Part);
  if (!Text.empty() && Text.back() == By) Parts.emplace_back();
  return Parts;
}

// Our values of a key for one frame, in tshark's terms (see the top).
std::vector<std::string> Ours(const TFrameDetails& D, const std::string& Key) {
  std::vector<std::string> Out;
  const auto Plain = [](const TDetailField& F) {
    std::string V = DetailJsonValue(F);
    if (V.size() >= 2 && V.front() == '"') V = V.substr(1, V.size() - 2);
    return V;
  };
  if (Key == "q931.information_element" || Key == "q932.ie.type") {
    // tshark's q931 list: codeset-0 elements of variable length but the two
    // it files under q932.
    for (size_t i = 0; i < D.Fields.size(); ++i) {
      const TDetailField& F = D.Fields[i];
      if (F.Key != "q931.information_element" || F.Number >= 0x80) continue;
      const bool OtherCodeset = i + 1 < D.Fields.size() && D.Fields[i + 1].Key == "q931.codeset";
      const bool Q932 = F.Number == 0x1C || F.Number == 0x27;
      if (!OtherCodeset && Q932 == (Key == "q932.ie.type")) Out.push_back(std::to_string(F.Number));
    }
    return Out;
  }
  if (Key == "q931.date_time") {
    static const char* const Parts[] = {"q931.date_time.year", "q931.date_time.month",  "q931.date_time.day",
                                        "q931.date_time.hour", "q931.date_time.minute", "q931.date_time.second"};
    std::string Hex;
    for (const char* Part : Parts)
      if (const TDetailField* F = D.Find(Part)) {
        char Two[4];
        std::snprintf(Two, sizeof Two, "%02x", static_cast<unsigned>(F->Number & 0xFF));
        Hex += Two;
      }
    if (!Hex.empty()) Out.push_back(Hex);
    return Out;
  }
  const std::string Mine = Key == "q932.nd" ? "q931.notification_description" : Key;
  for (const TDetailField* F : D.FindAll(Mine)) Out.push_back(Plain(*F));
  return Out;
}

std::string Join(const std::vector<std::string>& Values) {
  std::string Out;
  for (const std::string& V : Values) Out += (Out.empty() ? "" : ",") + V;
  return Out;
}

void Compare(const std::string& Capture) {
  std::vector<std::string> Keys(std::begin(Both), std::end(Both));
  Keys.insert(Keys.end(), std::begin(WhereTshark), std::end(WhereTshark));
  std::string Command = "tshark -n -r " + Quoted(Capture) +
                        " -o 'q932.facility_encoding:Dissect facility as ETSI' -T fields -E header=n"
                        " -E separator=/t -E occurrence=a -E aggregator=, -e frame.number";
  for (const std::string& K : Keys) Command += " -e " + K;
  Command += " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  ASSERT_TRUE(Pipe) << Command;
  std::vector<std::vector<std::string>> Rows;
  std::string Line;
  char Buffer[65536];
  while (std::fgets(Buffer, sizeof Buffer, Pipe.get())) {
    Line += Buffer;
    if (Line.back() != '\n') continue;
    Line.pop_back();
    Rows.push_back(Split(Line, '\t'));
    Line.clear();
  }

  std::string Error;
  auto Reader = CaptureReader::Open(Capture, Error);
  ASSERT_TRUE(Reader) << Error;
  CapturedFrame Frame;
  size_t Index = 0;
  size_t Compared = 0;
  while (Reader->Next(Frame)) {
    ASSERT_LT(Index, Rows.size()) << "tshark gave fewer frames";
    const std::vector<std::string>& Row = Rows[Index];
    ++Index;
    const TFrameDetails D = DecodeFrameDetails(TraceFrame{Index, Frame.TimeUsec, Frame.MessageDirection, Frame.Frame});
    ASSERT_EQ(Row.at(0), std::to_string(Index));
    for (size_t k = 0; k < Keys.size(); ++k) {
      const std::string& Key = Keys[k];
      const std::string Theirs = k + 1 < Row.size() ? Row[k + 1] : "";
      const bool StrictKey = k < std::size(Both);
      if (Theirs.empty() && !StrictKey) continue;
      const std::vector<std::string> Mine = Ours(D, Key);
      const TDetailField* First = D.Find(Key);
      const bool Truth = First && First->Kind == TDetailKind::Boolean;
      std::vector<std::string> Normalised;
      if (!Theirs.empty())
        for (const std::string& V : Split(Theirs, ',')) Normalised.push_back(Normal(Key, V, Truth));
      EXPECT_EQ(Join(Mine), Join(Normalised)) << Capture << " frame " << Index << " " << Key << "\n" << DetailsText(D);
      ++Compared;
    }
  }
  EXPECT_EQ(Index, Rows.size()) << "tshark gave more frames";
  EXPECT_GT(Compared, Index) << "nothing compared";
}

class TsharkComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  }
};

TEST_F(TsharkComparison, BundledSample) { Compare(VELMAR_SOURCE_DIR "/samples/euro-isdn-session.pcap"); }

TEST_F(TsharkComparison, CapturesOfTheTools) {
  namespace fs = std::filesystem;
  const fs::path Tools = fs::path(VELMAR_BINARY_DIR) / "tools";
  const fs::path Work = fs::temp_directory_path() / ("velmar-details-" + std::to_string(::getpid()));
  fs::create_directories(Work);
  struct Tool {
    const char* Name;
    const char* Arguments;
  };
  const Tool Made[] = {
      {"make-bench-capture", "500"},
      {"make-soak-capture", "--hours=8.3 --terminals 2 --calls-per-hour 600 --seed 7"},
  };
  int Ran = 0;
  for (const Tool& T : Made) {
    const fs::path Program = Tools / T.Name;
    if (!fs::exists(Program)) continue;
    const fs::path Out = Work / (std::string(T.Name) + ".pcap");
    const std::string Command =
        Quoted(Program.string()) + " " + T.Arguments + " " + Quoted(Out.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    Compare(Out.string());
    ++Ran;
  }
  fs::remove_all(Work);
  if (Ran == 0) GTEST_SKIP() << "the capture tools are not built";
}

}  // namespace
}  // namespace velmar
