// Generated D-channel traffic (see SampleTraffic.h).
//
// The sample session is written as a short script of layer-3 events; a small
// model of the two data-link entities turns it into frames the way Q.921
// would: N(S)/N(R) counted per side, C/R set for command or response and the
// side that sends (Q.921 3.3.2: commands from the user side carry C/R 0, from
// the network side 1; responses the opposite), an RR response acknowledging
// each I frame unless the peer answers with an I frame of its own first,
// and the network polling with RR (P=1) after T203 (10 s) without a frame.
// Window size k = 1 (SAPI 0 on basic access): the script never sends a second
// I frame from one side before the first was acknowledged.
#include "testing/SampleTraffic.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace velmar {

namespace sample {

ByteString Octets(std::initializer_list<int> Values) {
  ByteString S;
  S.reserve(Values.size());
  for (int V : Values) S.push_back(static_cast<char>(V));
  return S;
}

// Identifier (or ASN.1 tag), length, contents: Q.931 elements and the BER of
// the supplementary services share this form for short contents.
ByteString Tlv(int Tag, const ByteString& Contents) {
  return Octets({Tag, static_cast<int>(Contents.size())}) + Contents;
}

// --- Q.931 messages (ETSI EN 300 403) ------------------------------------

// Flag (bit 8 of the call reference) is 0 in messages of the side that
// allocated the call reference, 1 in those of the other side (Q.931 4.3).
ByteString Message(int CallReference, bool FromAllocatingSide, int Type, std::initializer_list<ByteString> Elements) {
  ByteString M = Octets({0x08, 0x01, CallReference | (FromAllocatingSide ? 0x00 : 0x80), Type});
  for (const ByteString& E : Elements) M += E;
  return M;
}

const ByteString SendingComplete = Octets({0xA1});
const ByteString BearerSpeech = Tlv(0x04, Octets({0x80, 0x90, 0xA3}));  // speech, 64 kbit/s, A-law
const ByteString HlcTelephony = Tlv(0x7D, Octets({0x91, 0x81}));

ByteString ChannelB(int Channel, bool Exclusive) {  // basic interface
  return Tlv(0x18, Octets({0x80 | (Exclusive ? 0x08 : 0x00) | Channel}));
}
ByteString AnyChannel() { return Tlv(0x18, Octets({0x83})); }

ByteString Calling(int TypeAndPlan, std::optional<int> PresentationScreening, const char* Digits) {
  ByteString C;
  if (PresentationScreening)
    C = Octets({TypeAndPlan & 0x7F, 0x80 | *PresentationScreening});
  else
    C = Octets({0x80 | TypeAndPlan});
  return Tlv(0x6C, C + Digits);
}
ByteString Called(int TypeAndPlan, const char* Digits) { return Tlv(0x70, Octets({0x80 | TypeAndPlan}) + Digits); }

// Cause (Q.850): coding standard ITU-T, location, cause value.
ByteString Cause(int Location, int Value) { return Tlv(0x08, Octets({0x80 | Location, 0x80 | Value})); }
ByteString Progress(int Location, int Description) { return Tlv(0x1E, Octets({0x80 | Location, 0x80 | Description})); }
ByteString Notification(int Description) { return Tlv(0x27, Octets({0x80 | Description})); }

// Date/time: year (two digits), month, day, hour, minute of the local time.
ByteString DateTime(int64_t Usec, int64_t UtcOffsetSeconds) {
  const std::time_t Local = static_cast<std::time_t>(Usec / 1000000 + UtcOffsetSeconds);
  std::tm T{};
  gmtime_r(&Local, &T);
  return Tlv(0x29, Octets({T.tm_year % 100, T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min}));
}

// Advice of charge (ETSI EN 300 182) in a Facility element: a ROSE invoke of
// AOCD-ChargingUnit (34) or AOCE-ChargingUnit (36) with the units so far.
ByteString ChargingUnits(int InvokeId, bool Final, int Units) {
  const ByteString UnitsList = Tlv(0xA1, Tlv(0x30, Tlv(0x02, Octets({Units}))));  // [1] RecordedUnitsList
  const ByteString Info = Final ? Tlv(0x30, UnitsList)                            // specificChargingUnits
                                : Tlv(0x30, UnitsList + Tlv(0x82, Octets({0})));  // typeOfChargingInfo: subTotal
  const ByteString Invoke = Tlv(0xA1, Tlv(0x02, Octets({InvokeId})) + Tlv(0x02, Octets({Final ? 36 : 34})) + Info);
  return Tlv(0x1C, Octets({0x91}) + Invoke);  // 0x91: remote operations protocol
}

// --- The data link ---------------------------------------------------------

ByteString Address(Side From, bool Command, int Sapi, int Tei) {
  const int Cr = (From == Side::Network) == Command ? 0x02 : 0x00;
  return Octets({Sapi << 2 | Cr, Tei << 1 | 0x01});
}

ByteString IFrame(Side From, int Tei, int Ns, int Nr, const ByteString& Layer3) {
  return Address(From, true, SapiCallControl, Tei) + Octets({Ns << 1, Nr << 1}) + Layer3;
}

ByteString UiFrame(Side From, int Tei, const ByteString& Layer3) {
  return Address(From, true, SapiCallControl, Tei) + Octets({0x03}) + Layer3;
}

}  // namespace sample

namespace {

using namespace sample;

Side Other(Side S) { return S == Side::User ? Side::Network : Side::User; }

constexpr int64_t Ms = 1000;
constexpr int64_t T203 = 10000 * Ms;

class SessionBuilder {
 public:
  explicit SessionBuilder(int64_t StartUsec) : FStart(StartUsec), FNow(StartUsec) {}

  // The clock: At a fixed point of the script, After a pause; both add a
  // little jitter so the timing looks like a real line's.
  void At(double Seconds) { FNow = FStart + static_cast<int64_t>(Seconds * 1e6) + Jitter(0, 900); }
  void After(int Milliseconds) { FNow += Milliseconds * Ms + Jitter(0, 900); }
  int64_t Now() const { return FNow; }

  // TEI management (Q.921 5.3): management entity 0x0F, Ri, type, Ai.
  void Tei(Side From, int Ri, int Type, int Ai) {
    Before(From, false);
    Emit(From, Address(From, true, SapiTeiManagement, GroupTei) +
                   Octets({0x03, 0x0F, Ri >> 8, Ri & 0xFF, Type, Ai << 1 | 1}));
  }
  // A call offered to every terminal of the bus: SETUP in a UI frame to the
  // group TEI (point-to-multipoint).
  void Broadcast(const ByteString& Layer3) {
    Before(Side::Network, false);
    Emit(Side::Network, UiFrame(Side::Network, GroupTei, Layer3));
  }
  void Sabme(Side From) { Unnumbered(From, true, 0x7F); }
  void Disc(Side From) { Unnumbered(From, true, 0x53); }
  void Ua(Side From) {
    Unnumbered(From, false, 0x73);
    FEstablished = !FEstablished;  // UA answers the SABME or the DISC before it
    FUser = FNetwork = Counters();
  }
  void I(Side From, const ByteString& Layer3) {
    Before(From, true);
    Counters& Me = Of(From);
    Emit(From, IFrame(From, FTei, Me.Vs, Me.Vr, Layer3));
    Me.Vs = (Me.Vs + 1) % 128;
    Of(Other(From)).Vr = (Of(Other(From)).Vr + 1) % 128;
    FAck = PendingAck{Other(From), FNow + Jitter(60 * Ms, 120 * Ms)};
  }
  void SetTei(int Tei) { FTei = Tei; }

  std::vector<CapturedFrame> Finish() {
    FlushAck(std::numeric_limits<int64_t>::max());
    return std::move(FFrames);
  }

 private:
  struct Counters {
    int Vs = 0, Vr = 0;
  };
  struct PendingAck {
    Side By;
    int64_t Due;
  };

  Counters& Of(Side S) { return S == Side::User ? FUser : FNetwork; }

  void Unnumbered(Side From, bool Command, int Control) {
    Before(From, false);
    Emit(From, Address(From, Command, SapiCallControl, FTei) + Octets({Control}));
  }

  void Supervisory(Side From, bool Command, bool PollFinal, int64_t At) {
    FNow = At;
    Emit(From, Address(From, Command, SapiCallControl, FTei) + Octets({0x01, Of(From).Vr << 1 | (PollFinal ? 1 : 0)}));
  }

  void FlushAck(int64_t Limit) {
    if (FAck && FAck->Due <= Limit) {
      const int64_t Resume = FNow;
      Supervisory(FAck->By, false, false, FAck->Due);
      FNow = std::max(Resume, FNow + Ms);
      FAck.reset();
    }
  }

  // Everything the data link does on its own before From sends at FNow.
  void Before(Side From, bool CarriesNr) {
    if (FAck && FAck->By == From && CarriesNr && FNow < FAck->Due) FAck.reset();  // piggybacked
    FlushAck(FNow);
    while (FEstablished && FNow - FLast >= T203) {
      const int64_t Resume = FNow;
      Supervisory(Side::Network, true, true, FLast + T203 + Jitter(0, 40 * Ms));
      Supervisory(Side::User, false, true, FNow + Jitter(6 * Ms, 18 * Ms));
      FNow = std::max(Resume, FNow + Ms);
    }
  }

  void Emit(Side From, ByteString Frame) {
    if (!FFrames.empty() && FNow <= FLast) FNow = FLast + Ms;
    CapturedFrame F;
    F.TimeUsec = FNow;
    F.MessageDirection = From == Side::Network ? 1 : 0;
    F.Frame = std::move(Frame);
    FFrames.push_back(std::move(F));
    FLast = FNow;
  }

  int64_t Jitter(int64_t Low, int64_t High) {
    FRandom = FRandom * 1664525u + 1013904223u;
    return Low + static_cast<int64_t>((FRandom >> 8) % static_cast<uint32_t>(High - Low + 1));
  }

  int64_t FStart;
  int64_t FNow;
  int64_t FLast = 0;
  uint32_t FRandom = 0x1CD3u;
  bool FEstablished = false;
  int FTei = GroupTei;
  Counters FUser, FNetwork;
  std::optional<PendingAck> FAck;
  std::vector<CapturedFrame> FFrames;
};

}  // namespace

std::vector<CapturedFrame> MakeSampleSession() {
  SessionBuilder B(SampleSessionStartUsec);
  const Side User = Side::User, Network = Side::Network;
  const auto LocalDateTime = [&] { return DateTime(B.Now(), SampleSessionUtcOffsetSeconds); };
  constexpr const char* OurNumber = "72845";  // the terminal's MSN

  // Power-up: automatic TEI assignment (Q.921 5.3.2), then multiple frame
  // operation on SAPI 0.
  B.At(0.0);
  B.Tei(User, 0x5A3C, 0x01, GroupTei);  // Identity request, Ai 127: any TEI
  B.After(38);
  B.Tei(Network, 0x5A3C, 0x02, 64);  // Identity assigned: TEI 64
  B.SetTei(64);
  B.After(85);
  B.Sabme(User);
  B.After(22);
  B.Ua(Network);

  // Incoming call from a Berlin number, answered here; the caller holds and
  // retrieves the call once, then hangs up.
  constexpr int In1 = 0x27;
  B.At(34.2);
  B.Broadcast(Message(In1, true, Setup,
                      {SendingComplete, BearerSpeech, ChannelB(1, true), Calling(0x21, 0x03, "301234567"),
                       Called(0x41, OurNumber), HlcTelephony}));
  B.After(250);
  B.I(User, Message(In1, false, Alerting, {ChannelB(1, true)}));
  B.After(7400);
  B.I(User, Message(In1, false, Connect, {ChannelB(1, true)}));
  B.After(40);
  B.I(Network, Message(In1, true, ConnectAcknowledge, {LocalDateTime()}));
  B.After(26300);
  B.I(Network, Message(In1, true, Notify, {Notification(0x79)}));  // remote hold
  B.After(13100);
  B.I(Network, Message(In1, true, Notify, {Notification(0x7A)}));  // remote retrieval
  B.After(21700);
  B.I(Network, Message(In1, true, Disconnect, {Cause(LocationRemotePublic, 16)}));
  B.After(120);
  B.I(User, Message(In1, false, Release, {}));
  B.After(30);
  B.I(Network, Message(In1, true, ReleaseComplete, {}));

  // Outgoing call to Munich with advice of charge during and at the end of
  // the call; this side hangs up.
  constexpr int Out1 = 0x01;
  B.At(131.4);
  B.I(User, Message(Out1, true, Setup,
                    {SendingComplete, BearerSpeech, AnyChannel(), Calling(0x01, std::nullopt, OurNumber),
                     Called(0x01, "0891234567"), HlcTelephony}));
  B.After(55);
  B.I(Network, Message(Out1, false, CallProceeding, {ChannelB(1, true)}));
  B.After(2300);
  B.I(Network, Message(Out1, false, Alerting, {Progress(LocationLocalPublic, 8)}));  // in-band tones
  B.After(7100);
  B.I(Network, Message(Out1, false, Connect, {LocalDateTime()}));
  B.After(45);
  B.I(User, Message(Out1, true, ConnectAcknowledge, {}));
  B.After(400);
  B.I(Network, Message(Out1, false, Facility, {ChargingUnits(1, false, 1)}));
  B.After(60000);
  B.I(Network, Message(Out1, false, Facility, {ChargingUnits(2, false, 2)}));
  B.After(24200);
  B.I(User, Message(Out1, true, Disconnect, {Cause(LocationUser, 16)}));
  B.After(50);
  B.I(Network, Message(Out1, false, Release, {Cause(LocationLocalPublic, 16), ChargingUnits(3, true, 2)}));
  B.After(40);
  B.I(User, Message(Out1, true, ReleaseComplete, {Cause(LocationUser, 16)}));

  // Calling the Berlin number back: it is busy.
  constexpr int Out2 = 0x02;
  B.At(255.0);
  B.I(User, Message(Out2, true, Setup,
                    {SendingComplete, BearerSpeech, AnyChannel(), Calling(0x01, std::nullopt, OurNumber),
                     Called(0x01, "0301234567"), HlcTelephony}));
  B.After(70);
  B.I(Network, Message(Out2, false, CallProceeding, {ChannelB(1, true)}));
  B.After(1600);
  B.I(Network, Message(Out2, false, Disconnect, {Cause(LocationRemotePublic, 17), Progress(LocationLocalPublic, 8)}));
  B.After(3200);
  B.I(User, Message(Out2, true, Release, {}));
  B.After(40);
  B.I(Network, Message(Out2, false, ReleaseComplete, {}));

  // An anonymous call, offered to the bus; another terminal answers it first,
  // so the network clears it here with cause 26 (non-selected user clearing).
  constexpr int In2 = 0x28;
  B.At(271.5);
  B.Broadcast(
      Message(In2, true, Setup,
              {BearerSpeech, ChannelB(1, true), Calling(0x21, 0x23, ""), Called(0x41, OurNumber), HlcTelephony}));
  B.After(200);
  B.I(User, Message(In2, false, Alerting, {ChannelB(1, true)}));
  B.After(6300);
  B.I(Network, Message(In2, true, Release, {Cause(LocationLocalPublic, 26)}));
  B.After(30);
  B.I(User, Message(In2, false, ReleaseComplete, {}));

  // The network checks the TEI (identity check request for TEI 64, answered
  // with a fresh Ri), and finally releases the idle data link.
  B.At(292.0);
  B.Tei(Network, 0x0000, 0x04, 64);
  B.After(30);
  B.Tei(User, 0x3A17, 0x05, 64);
  B.At(303.6);
  B.Disc(Network);
  B.After(16);
  B.Ua(User);
  return B.Finish();
}

// --- Benchmark mix ----------------------------------------------------------

uint64_t BenchTraffic::NextRandom() {  // splitmix64
  uint64_t Z = (FRandom += 0x9E3779B97F4A7C15ULL);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  return Z ^ (Z >> 31);
}

void BenchTraffic::ShuffleBlock() {
  static constexpr Kind Mix[BlockLength] = {Kind::RR, Kind::RR,    Kind::RR,      Kind::RR,         Kind::RR,
                                            Kind::RR, Kind::Setup, Kind::Connect, Kind::Disconnect, Kind::TeiRequest};
  std::copy(std::begin(Mix), std::end(Mix), FBlock);
  for (int I = BlockLength - 1; I > 0; --I) std::swap(FBlock[I], FBlock[NextRandom() % static_cast<uint64_t>(I + 1)]);
  // The three messages of the call take their places in call order.
  static constexpr Kind CallOrder[] = {Kind::Setup, Kind::Connect, Kind::Disconnect};
  int Next = 0;
  for (Kind& K : FBlock)
    if (K == Kind::Setup || K == Kind::Connect || K == Kind::Disconnect) K = CallOrder[Next++];
}

BenchTraffic::Kind BenchTraffic::Next(CapturedFrame& Out) {
  const auto Pos = static_cast<int>(FIndex % BlockLength);
  if (Pos == 0) ShuffleBlock();
  const Kind K = FBlock[Pos];
  Out.TimeUsec = StartUsec + static_cast<int64_t>(FIndex) * FSpacingUsec;
  Out.Truncated = false;
  Out.Frame.clear();
  const auto Put = [&Out](std::initializer_list<int> Values) {
    for (int V : Values) Out.Frame.push_back(static_cast<char>(V));
  };
  const auto PutDigits = [&Out](uint64_t Value, int Count) {
    char Digits[20];
    for (int I = Count - 1; I >= 0; --I, Value /= 10) Digits[I] = static_cast<char>('0' + Value % 10);
    Out.Frame.append(Digits, static_cast<size_t>(Count));
  };
  const auto SendI = [&](bool FromNetwork) {
    uint8_t& Vs = FromNetwork ? FNetworkVs : FUserVs;
    const uint8_t Vr = FromNetwork ? FNetworkVr : FUserVr;
    Put({FromNetwork ? 0x02 : 0x00, 0x01, Vs << 1, Vr << 1});  // TEI 0, command
    Vs = static_cast<uint8_t>((Vs + 1) % 128);
    uint8_t& PeerVr = FromNetwork ? FUserVr : FNetworkVr;
    PeerVr = static_cast<uint8_t>((PeerVr + 1) % 128);
    Out.MessageDirection = FromNetwork ? 1 : 0;
  };
  const uint64_t Block = FIndex / BlockLength;
  switch (K) {
    case Kind::RR: {  // network polls (command, P=1), the user answers (response, F=1): both C/R 1
      const bool FromNetwork = FRrCount++ % 2 == 0;
      Put({0x02, 0x01, 0x01, (FromNetwork ? FNetworkVr : FUserVr) << 1 | 1});
      Out.MessageDirection = FromNetwork ? 1 : 0;
      break;
    }
    case Kind::Setup:
      FCallReference = static_cast<uint8_t>(FCallReference % 127 + 1);
      SendI(false);
      Put({0x08, 0x01, FCallReference, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x01, 0x89});
      Put({0x6C, 0x0B, 0x21, 0x83});  // calling: national, ISDN plan, presentation allowed, network provided
      PutDigits(301230000 + Block % 10000, 9);
      Put({0x70, 0x0B, 0x81});  // called: unknown type, ISDN plan
      PutDigits(891000000 + Block % 1000000, 10);
      break;
    case Kind::Connect: {
      SendI(true);
      const std::time_t Local = static_cast<std::time_t>(Out.TimeUsec / 1000000 + 3600);
      std::tm T{};
      gmtime_r(&Local, &T);
      Put({0x08, 0x01, 0x80 | FCallReference, 0x07, 0x29, 0x05, T.tm_year % 100, T.tm_mon + 1, T.tm_mday, T.tm_hour,
           T.tm_min});
      break;
    }
    case Kind::Disconnect:
      SendI(false);
      Put({0x08, 0x01, FCallReference, 0x45, 0x08, 0x02, 0x80, 0x90});
      break;
    case Kind::TeiRequest: {
      uint64_t Ri = NextRandom() & 0xFFFF;
      // Octet 5 of a frame is where a Q.931 message would begin; keep 0x08
      // (its protocol discriminator) out of it so the mix stays exact.
      if ((Ri >> 8) == 0x08) Ri ^= 0x8000;
      Put({0xFC, 0xFF, 0x03, 0x0F, static_cast<int>(Ri >> 8), static_cast<int>(Ri & 0xFF), 0x01, 0xFF});
      Out.MessageDirection = 0;
      break;
    }
  }
  ++FIndex;
  return K;
}

}  // namespace velmar
