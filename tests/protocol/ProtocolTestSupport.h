#pragma once
// Helpers for the decoder tests: hex input in exactly sized heap buffers (so
// that AddressSanitizer sees any read past the end), expected tagged texts
// written out literally, and recorders that bind every decoder event.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "testing/HexText.h"

namespace velmar::test {

// "08 01 81" to its octets; the octets as "08 01 81", for failure messages.
inline std::string Octets(std::string_view Hex) { return OctetsFromHex(Hex); }
inline std::string Hex(std::string_view Octets) { return HexFromOctets(Octets); }

// A copy of some octets in a heap block of exactly their size: no spare
// capacity and no terminating zero behind the last octet.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view Content)
      : FSize(Content.size()), FData(std::make_unique<char[]>(Content.size())) {
    Content.copy(FData.get(), FSize);
  }
  std::string_view View() const { return {FData.get(), FSize}; }

 private:
  size_t FSize;
  std::unique_ptr<char[]> FData;
};

// The expected tagged field text, each record written out with its own
// literal terminator.
inline std::string Records(std::initializer_list<std::pair<std::string_view, std::string_view>> Fields) {
  std::string text;
  for (const auto& [tag, value] : Fields) {
    text.append(tag);
    text.append(value);
    text.append("{EOT}\r\n");
  }
  return text;
}

// One fired event: its name and every argument behind Sender.
using Argument = std::variant<int32_t, std::string>;
struct Fired {
  std::string Event;
  std::vector<Argument> Arguments;
  bool operator==(const Fired&) const = default;
};

inline void PrintTo(const Fired& Event, std::ostream* Out) {
  *Out << Event.Event << "(";
  for (size_t i = 0; i < Event.Arguments.size(); ++i) {
    if (i > 0) *Out << ", ";
    if (const auto* number = std::get_if<int32_t>(&Event.Arguments[i]))
      *Out << *number;
    else
      *Out << '"' << std::get<std::string>(Event.Arguments[i]) << '"';
  }
  *Out << ")";
}

// Binds all eleven TLayer2 events; every firing is recorded with its name.
class Layer2Recorder {
 public:
  explicit Layer2Recorder(TLayer2& Decoder) {
    Bind(Decoder, Decoder.OnDISC, "OnDISC");
    Bind(Decoder, Decoder.OnDM, "OnDM");
    Bind(Decoder, Decoder.OnFRMR, "OnFRMR");
    Bind(Decoder, Decoder.OnI, "OnI");
    Bind(Decoder, Decoder.OnREJ, "OnREJ");
    Bind(Decoder, Decoder.OnRNR, "OnRNR");
    Bind(Decoder, Decoder.OnRR, "OnRR");
    Bind(Decoder, Decoder.OnSABME, "OnSABME");
    Bind(Decoder, Decoder.OnUA, "OnUA");
    Bind(Decoder, Decoder.OnUI, "OnUI");
    Bind(Decoder, Decoder.OnXID, "OnXID");
  }
  std::vector<Fired> Events;

 private:
  void Bind(TLayer2& Decoder, TLayer2::TOnFrame& Event, std::string Name) {
    Event = [this, &Decoder, Name](TLayer2* Sender, int32_t Direction, int32_t Sapi, int32_t CommandResponse,
                                   int32_t Tei) {
      EXPECT_EQ(Sender, &Decoder) << Name;
      Events.push_back({Name, {Direction, Sapi, CommandResponse, Tei}});
    };
  }
};

// Binds all seventeen TLayer3 events; every firing is recorded with its name.
class Layer3Recorder {
 public:
  explicit Layer3Recorder(TLayer3& Decoder) : FDecoder(Decoder) {
    BindCallReference(Decoder.OnAlerting, "OnAlerting");
    BindCallReference(Decoder.OnCallProceeding, "OnCallProceeding");
    BindStrings(Decoder.OnConnect, "OnConnect");
    BindCallReference(Decoder.OnConnectAcknowledge, "OnConnectAcknowledge");
    BindNumber(Decoder.OnDisconnect, "OnDisconnect");
    BindCallReference(Decoder.OnFacility, "OnFacility");
    BindCallReference(Decoder.OnHoldAcknowledge, "OnHoldAcknowledge");
    BindNumber(Decoder.OnNotify, "OnNotify");
    BindNumber(Decoder.OnProgress, "OnProgress");
    BindNumber(Decoder.OnRelease, "OnRelease");
    BindNumber(Decoder.OnReleaseComplete, "OnReleaseComplete");
    BindCallReference(Decoder.OnResumeAcknowledge, "OnResumeAcknowledge");
    BindNumber(Decoder.OnResumeReject, "OnResumeReject");
    BindCallReference(Decoder.OnRetrieveAcknowledge, "OnRetrieveAcknowledge");
    BindStrings(Decoder.OnSetup, "OnSetup");
    BindCallReference(Decoder.OnSetupAcknowledge, "OnSetupAcknowledge");
    BindCallReference(Decoder.OnSuspendAcknowledge, "OnSuspendAcknowledge");
  }
  std::vector<Fired> Events;

 private:
  void BindCallReference(TLayer3::TOnCallReference& Event, std::string Name) {
    Event = [this, Name](TLayer3* Sender, int32_t Direction, int32_t CallReference) {
      EXPECT_EQ(Sender, &FDecoder) << Name;
      Events.push_back({Name, {Direction, CallReference}});
    };
  }
  void BindNumber(TLayer3::TOnCause& Event, std::string Name) {
    Event = [this, Name](TLayer3* Sender, int32_t Direction, int32_t CallReference, int32_t Number) {
      EXPECT_EQ(Sender, &FDecoder) << Name;
      Events.push_back({Name, {Direction, CallReference, Number}});
    };
  }
  void BindStrings(TLayer3::TOnSetup& Event, std::string Name) {
    Event = [this, Name](TLayer3* Sender, int32_t Direction, int32_t CallReference, const ByteString& First,
                         const ByteString& Second) {
      EXPECT_EQ(Sender, &FDecoder) << Name;
      Events.push_back({Name, {Direction, CallReference, First, Second}});
    };
  }

  TLayer3& FDecoder;
};

// A row of the tables that check a decoder's tagged field text: the input
// octets, the direction and the whole expected text.
struct TextCase {
  const char* Label;
  const char* Hex;
  int32_t Direction;
  std::string Text;
  friend void PrintTo(const TextCase& Case, std::ostream* Out) { *Out << Case.Label; }
};

}  // namespace velmar::test
