// The generated traffic: the bundled sample session must be a sound Q.921 /
// Q.931 exchange and match the committed file; the benchmark mix must be
// exactly the mix it promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "CaptureFiles.h"
#include "testing/SampleTraffic.h"

namespace velmar::test {
namespace {

// Checks generated traffic with parsers of its own instead of the program's decoder. ParseLapd
// splits a frame into its Q.921 fields and ParseQ931 reads the message in its information field;
// both leave Valid false for malformed input. The session tests compare the generator's output
// with the committed file, then replay the frames in order through a model of the data link and of
// the calls. The benchmark tests classify frames with KindOf and compare that with the kind that
// Next returns. Order matters throughout, because sequence numbers, polls and call states depend
// on the frames before.
const std::string SamplePath = std::string(VELMAR_SOURCE_DIR) + "/samples/euro-isdn-session.pcap";

// --- A small independent reading of Q.921 frames -----------------------------

enum class Type { I, RR, RNR, REJ, SABME, UA, DISC, DM, UI, FRMR, XID, Unknown };

// Ns and Nr stay -1 in frames that have no such field, so that a real number 0 can be told from a
// missing one.
struct Lapd {
  bool Valid = false;
  int Sapi = 0, Cr = 0, Tei = 0;
  Type T = Type::Unknown;
  int Ns = -1, Nr = -1, Pf = 0;
  std::string Info;
};

// Every early return leaves Valid false, even where some fields are already filled in, so callers
// must look at Valid before they rely on the rest.
Lapd ParseLapd(const std::string& F) {
  Lapd L;
  if (F.size() < 3) return L;
  const auto O = [&F](size_t I) { return static_cast<unsigned char>(F[I]); };
  if ((O(0) & 1) != 0 || (O(1) & 1) != 1) return L;  // EA bits (Q.921 3.3.1)
  // The address fe ff gives SAPI 63, C/R 1 and TEI 127; 02 81 gives SAPI 0, C/R 1 and TEI 64.
  L.Sapi = O(0) >> 2;
  L.Cr = (O(0) >> 1) & 1;
  L.Tei = O(1) >> 1;
  const unsigned C = O(2);
  if ((C & 1) == 0 || (C & 3) == 1) {  // I or S: two control octets
    if (F.size() < 4) return L;
    L.Nr = O(3) >> 1;
    L.Pf = O(3) & 1;
    if ((C & 1) == 0) {
      L.T = Type::I;
      L.Ns = static_cast<int>(C >> 1);
      L.Info = F.substr(4);
    } else {
      L.T = C == 0x01 ? Type::RR : C == 0x05 ? Type::RNR : C == 0x09 ? Type::REJ : Type::Unknown;
      // Supervisory frames carry no information field, so further octets make the frame invalid.
      if (F.size() != 4) return L;
    }
  } else {
    L.Pf = (C >> 4) & 1;
    // Bit 10 hex is the poll/final bit, already kept in Pf, and is masked out so that one case
    // covers both values: 7f becomes 6f (SABME) and 73 becomes 63 (UA).
    switch (C & ~0x10u) {
      case 0x6F:
        L.T = Type::SABME;
        break;
      case 0x63:
        L.T = Type::UA;
        break;
      case 0x43:
        L.T = Type::DISC;
        break;
      case 0x0F:
        L.T = Type::DM;
        break;
      case 0x03:
        L.T = Type::UI;
        break;
      case 0x87:
        L.T = Type::FRMR;
        break;
      case 0xAF:
        L.T = Type::XID;
        break;
      default:
        return L;
    }
    L.Info = F.substr(3);
  }
  L.Valid = L.T != Type::Unknown;
  return L;
}

// Q.921 3.3.2: commands from the network side carry C/R 1, from the user
// side 0; responses the other way round.
bool IsCommand(const Lapd& L, int32_t Direction) { return L.Cr == (Direction != 0 ? 1 : 0); }

// The cast keeps octets from 80 hex up positive where char is signed. An index past the end
// throws.
unsigned char At(const std::string& S, size_t I) { return static_cast<unsigned char>(S.at(I)); }

// Q.931 message with a one-octet call reference: identifier -> contents of
// the first element of each kind.
struct Q931 {
  // Stays false until the whole message has been read; an element cut short leaves the earlier
  // ones in Elements.
  bool Valid = false;
  int CallReference = 0;
  bool Flag = false;
  int Type = 0;
  std::map<int, std::string> Elements;
};

Q931 ParseQ931(const std::string& M) {
  Q931 Q;
  // Accepts just protocol discriminator 08 and a call reference of one octet; the message type is
  // then at index 3.
  if (M.size() < 4 || At(M, 0) != 0x08 || At(M, 1) != 1) return Q;
  // The top bit is the flag and the other seven are the reference: 81 hex is reference 1 with the
  // flag set.
  Q.CallReference = At(M, 2) & 0x7F;
  Q.Flag = (At(M, 2) & 0x80) != 0;
  Q.Type = At(M, 3);
  size_t P = 4;
  while (P < M.size()) {
    const int Id = At(M, P);
    // An identifier with the top bit set is an element of a single octet, without length or
    // contents. The whole octet becomes the key.
    if (Id & 0x80) {
      Q.Elements.emplace(Id, "");
      ++P;
      continue;
    }
    if (P + 1 >= M.size() || P + 2 + At(M, P + 1) > M.size()) return Q;  // element runs past the end
    // With emplace a repeated element does not replace the first. The step forward is identifier,
    // length octet and contents: 04 03 80 90 a3 stores three octets and moves on by five.
    Q.Elements.emplace(Id, M.substr(P + 2, At(M, P + 1)));
    P += 2 + At(M, P + 1);
  }
  Q.Valid = true;
  return Q;
}

std::vector<CapturedFrame> ReadAllFrames(const std::string& Path) {
  std::string Error;
  auto Reader = CaptureReader::Open(Path, Error);
  EXPECT_NE(Reader, nullptr) << Error;
  std::vector<CapturedFrame> Frames;
  if (!Reader) return Frames;
  CapturedFrame F;
  while (Reader->Next(F)) Frames.push_back(F);
  // Next returns false at the end of the file and on a damaged record alike; only the error text
  // tells them apart.
  EXPECT_EQ(Reader->Error(), "");
  return Frames;
}

// --- The sample session -------------------------------------------------------

TEST(SampleSession, CommittedSampleIsWhatTheGeneratorWrites) {
  TempDir Dir;
  const std::string Fresh = Dir.Path("fresh.pcap");
  std::string Error;
  auto Writer = CaptureWriter::Create(Fresh, LinkTypeLinuxLapd, Error);
  ASSERT_NE(Writer, nullptr) << Error;
  const auto Frames = MakeSampleSession();
  for (const CapturedFrame& F : Frames) ASSERT_TRUE(Writer->Write(F));
  ASSERT_TRUE(Writer->Close()) << Writer->Error();
  const std::string Committed = ReadFile(SamplePath);
  ASSERT_FALSE(Committed.empty()) << SamplePath << " is missing";
  // Compares whole files, octet for octet, so a change in the generator or in the writer's format
  // requires the sample to be written again.
  EXPECT_TRUE(ReadFile(Fresh) == Committed)
      << "samples/euro-isdn-session.pcap is out of date: run make-sample-capture samples/euro-isdn-session.pcap";

  // Reading the committed file back also shows that its records have the generator's times,
  // directions and octets, which equal files alone would not prove.
  const auto Read = ReadAllFrames(SamplePath);
  ASSERT_EQ(Read.size(), Frames.size());
  for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Describe(Read[I]), Describe(Frames[I])) << "frame " << I;
}

TEST(SampleSession, TimingIsPlausibleAndReproducible) {
  const auto Frames = MakeSampleSession();
  ASSERT_GT(Frames.size(), 50u);
  EXPECT_GE(Frames.front().TimeUsec, SampleSessionStartUsec);
  EXPECT_LT(Frames.front().TimeUsec, SampleSessionStartUsec + 1000);
  // Times must rise strictly; two frames with the same time already fail.
  for (size_t I = 1; I < Frames.size(); ++I) EXPECT_LT(Frames[I - 1].TimeUsec, Frames[I].TimeUsec) << "frame " << I;
  const int64_t Span = Frames.back().TimeUsec - Frames.front().TimeUsec;
  EXPECT_GT(Span, int64_t{180} * 1000000);
  EXPECT_LT(Span, int64_t{600} * 1000000);
  // A second call in the same process must give the same frames, so the generator may not depend
  // on the clock or on state left from the first call.
  const auto Again = MakeSampleSession();
  ASSERT_EQ(Again.size(), Frames.size());
  for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Describe(Again[I]), Describe(Frames[I]));
}

TEST(SampleSession, DataLinkFollowsQ921) {
  const auto Frames = MakeSampleSession();
  ASSERT_GE(Frames.size(), 2u);
  // TEI assignment first (Q.921 5.3.2): identity request with Ai 127, then
  // identity assigned with the same Ri.
  const Lapd Request = ParseLapd(Frames[0].Frame), Assigned = ParseLapd(Frames[1].Frame);
  ASSERT_TRUE(Request.Valid && Assigned.Valid);
  EXPECT_EQ(Frames[0].MessageDirection, 0);
  EXPECT_EQ(Frames[1].MessageDirection, 1);
  for (const Lapd* L : {&Request, &Assigned}) {
    EXPECT_EQ(L->Sapi, 63);
    EXPECT_EQ(L->Tei, 127);
    EXPECT_EQ(L->T, Type::UI);
    // The five octets are the management identifier 0F, two of Ri, the message type and Ai. ASSERT
    // is needed since the indexes below rely on the length.
    ASSERT_EQ(L->Info.size(), 5u);
    EXPECT_EQ(At(L->Info, 0), 0x0F);
  }
  EXPECT_EQ(At(Request.Info, 3), 0x01);
  EXPECT_EQ(At(Request.Info, 4), 0xFF);
  EXPECT_EQ(At(Assigned.Info, 3), 0x02);
  EXPECT_EQ(Request.Info.substr(1, 2), Assigned.Info.substr(1, 2)) << "Ri";
  // The lowest bit of Ai is an extension bit: ff is 127, which asks for any TEI, and 81 would be
  // 64.
  const int Tei = At(Assigned.Info, 4) >> 1;
  EXPECT_TRUE(Tei >= 64 && Tei <= 126) << "an automatic TEI";

  // Multiple frame operation on SAPI 0 with the assigned TEI; window k = 1.
  bool Established = false, SabmePending = false, DiscPending = false;
  // Indexed by side, 0 user and 1 network. Vs is the next N(S) the side will send, Vr the next it
  // expects, and Acked the N(R) its peer sent last. When Acked equals Vs, nothing is outstanding.
  int Vs[2] = {0, 0}, Vr[2] = {0, 0}, Acked[2] = {0, 0};
  int PollFrom = -1;  // side whose RR poll awaits its final response
  int Polls = 0, Acks = 0, IFrames = 0;
  std::set<Type> Seen;
  for (size_t N = 0; N < Frames.size(); ++N) {
    SCOPED_TRACE("frame " + std::to_string(N) + ": " + ToHex(Frames[N].Frame));
    const int Side = Frames[N].MessageDirection;  // 1 network, 0 user
    const int Peer = 1 - Side;
    const Lapd L = ParseLapd(Frames[N].Frame);
    ASSERT_TRUE(L.Valid);
    Seen.insert(L.T);
    // RR is left out of both checks, because it can be a command (a poll) or a response.
    if (L.T == Type::I || L.T == Type::SABME || L.T == Type::DISC || L.T == Type::UI) {
      EXPECT_TRUE(IsCommand(L, Side)) << "C/R of a command";
    }
    if (L.T == Type::UA || L.T == Type::DM) {
      EXPECT_FALSE(IsCommand(L, Side)) << "C/R of a response";
    }
    // Stands before the branches that skip management and broadcast frames, so that one of those
    // between a poll and its answer fails as well.
    if (PollFrom >= 0) {
      EXPECT_EQ(Side, 1 - PollFrom) << "a poll is answered at once";
      EXPECT_EQ(L.T, Type::RR);
      EXPECT_FALSE(IsCommand(L, Side));
      EXPECT_EQ(L.Pf, 1) << "final bit";
      PollFrom = -1;
    }
    if (N > 0 && Established) {
      // Allows 100 ms on top of the 10 s of the timer. The limit applies only while the link is
      // established.
      EXPECT_LE(Frames[N].TimeUsec - Frames[N - 1].TimeUsec, 10100000) << "T203 (10 s) runs out without a poll";
    }
    if (L.Sapi == 63) continue;
    EXPECT_EQ(L.Sapi, 0);
    if (L.Tei == 127) {
      EXPECT_EQ(L.T, Type::UI);
      EXPECT_EQ(Side, 1) << "only the network broadcasts";
      continue;
    }
    EXPECT_EQ(L.Tei, Tei);
    switch (L.T) {
      case Type::SABME:
        SabmePending = true;
        break;
      case Type::DISC:
        DiscPending = true;
        break;
      case Type::UA:
        // One frame type answers both requests: after SABME the link is up, after DISC it is down.
        // Sequence numbers start again from 0 in either case.
        EXPECT_TRUE(SabmePending || DiscPending);
        Established = SabmePending;
        SabmePending = DiscPending = false;
        Vs[0] = Vs[1] = Vr[0] = Vr[1] = Acked[0] = Acked[1] = 0;
        break;
      case Type::I:
        ASSERT_TRUE(Established);
        // Checked before Vs moves on. When the user sends N(S) 0, Vs[0] becomes 1 and Vr[1]
        // becomes 1; the network's RR with N(R) 1 sets Acked[0] to 1, and just then may the user
        // send again.
        EXPECT_EQ(Acked[Side], Vs[Side]) << "k = 1: the previous I frame is not yet acknowledged";
        EXPECT_EQ(L.Ns, Vs[Side]);
        EXPECT_EQ(L.Nr, Vr[Side]);
        Vs[Side] = (Vs[Side] + 1) % 128;
        Vr[Peer] = (Vr[Peer] + 1) % 128;
        Acked[Peer] = L.Nr;
        ++IFrames;
        break;
      case Type::RR:
        ASSERT_TRUE(Established);
        EXPECT_EQ(L.Nr, Vr[Side]);
        Acked[Peer] = L.Nr;
        // An RR command is a poll and must be answered by the next frame. A response with the
        // final bit is that answer, so it counts neither as a poll nor as a plain acknowledgement.
        if (IsCommand(L, Side)) {
          EXPECT_EQ(L.Pf, 1) << "keep-alive polls";
          PollFrom = Side;
          ++Polls;
        } else if (L.Pf == 0) {
          ++Acks;
        }
        break;
      default:
        ADD_FAILURE() << "unexpected frame type";
    }
  }
  EXPECT_EQ(PollFrom, -1);
  EXPECT_FALSE(Established) << "the session ends with the data link released";
  EXPECT_EQ(Acked[0], Vs[0]);
  EXPECT_EQ(Acked[1], Vs[1]);
  EXPECT_GE(Polls, 5);
  EXPECT_GE(Acks, 5);
  EXPECT_GE(IFrames, 20);
  for (Type T : {Type::UI, Type::SABME, Type::UA, Type::RR, Type::I, Type::DISC}) EXPECT_TRUE(Seen.count(T));
}

TEST(SampleSession, CallsAreCompleteQ931Exchanges) {
  const auto Frames = MakeSampleSession();
  struct Call {
    int Originator = -1;
    std::vector<int> Types;
    bool Cleared = false;
  };
  std::map<std::pair<int, int>, Call> Calls;  // (call reference, side that allocated it)
  std::map<int, std::set<int>> TypesBySide;   // side -> message types sent
  std::map<int, int> CausesIn;                // message type -> messages with a cause
  std::set<int> CauseValues;
  int NetworkConnectsWithTime = 0, SetupsWithCallingDigits = 0;
  for (const CapturedFrame& F : Frames) {
    const Lapd L = ParseLapd(F.Frame);
    // Leaves out TEI management as well as supervisory and link control frames, none of which
    // carry a Q.931 message.
    if (L.Sapi != 0 || (L.T != Type::I && L.T != Type::UI) || L.Info.empty()) continue;
    SCOPED_TRACE(ToHex(F.Frame));
    const Q931 Q = ParseQ931(L.Info);
    ASSERT_TRUE(Q.Valid);
    const int Side = F.MessageDirection;
    // Flag 0: sent by the side that allocated the call reference (Q.931 4.3).
    Call& C = Calls[{Q.CallReference, Q.Flag ? 1 - Side : Side}];
    if (Q.Type == 0x05) {
      EXPECT_FALSE(Q.Flag) << "SETUP comes from the side that allocated the call reference";
      EXPECT_TRUE(C.Types.empty() || C.Cleared) << "call reference reused before the call was cleared";
      // Starts the record afresh, so a reference may be used again once its call is cleared. Calls
      // then holds the latest call for each key; earlier ones have been checked by the line above.
      C = Call{Side, {}, false};
      for (int Id : {0x04, 0x18, 0x70}) EXPECT_TRUE(Q.Elements.count(Id)) << "element " << Id;
      if (Side == 1) {
        EXPECT_TRUE(Q.Elements.count(0x6C)) << "calling party number";
        const std::string Calling = Q.Elements.count(0x6C) ? Q.Elements.at(0x6C) : "";
        // The first two octets describe the number, so digits are present only from the third on.
        // A call without them is allowed, but at least one SETUP must have them.
        if (Calling.size() > 2) ++SetupsWithCallingDigits;
      }
    }
    // Looking up an unknown key creates a Call with originator -1, which means that no SETUP came
    // before this message.
    ASSERT_NE(C.Originator, -1) << "message for a call without SETUP";
    C.Types.push_back(Q.Type);
    TypesBySide[Side].insert(Q.Type);
    if (Q.Elements.count(0x08)) {
      ++CausesIn[Q.Type];
      ASSERT_EQ(Q.Elements.at(0x08).size(), 2u);
      // The top bit is an extension bit: 90 hex gives cause 16.
      CauseValues.insert(At(Q.Elements.at(0x08), 1) & 0x7F);
    }
    if (Q.Type == 0x07 && Side == 1) {
      ASSERT_TRUE(Q.Elements.count(0x29)) << "the network's CONNECT carries the date and time";
      const std::string& D = Q.Elements.at(0x29);
      ASSERT_EQ(D.size(), 5u);
      // The offset is added first and the sum broken down as UTC, so the time zone of the test
      // machine has no influence.
      const std::time_t Local = static_cast<std::time_t>(F.TimeUsec / 1000000 + SampleSessionUtcOffsetSeconds);
      std::tm T{};
      gmtime_r(&Local, &T);
      // Year, month, day, hour and minute, one octet each. tm_year counts from 1900 and tm_mon
      // from 0, so 126 becomes 26 and 2 becomes 3.
      EXPECT_EQ(ToHex(D), ToHex(std::string{static_cast<char>(T.tm_year % 100), static_cast<char>(T.tm_mon + 1),
                                            static_cast<char>(T.tm_mday), static_cast<char>(T.tm_hour),
                                            static_cast<char>(T.tm_min)}));
      ++NetworkConnectsWithTime;
    }
    EXPECT_FALSE(C.Cleared) << "message after RELEASE COMPLETE";
    // Set after the check above, so the RELEASE COMPLETE that clears a call passes and a second
    // one fails.
    if (Q.Type == 0x5A) C.Cleared = true;
  }
  ASSERT_FALSE(Calls.empty());
  for (const auto& [Key, C] : Calls) {
    SCOPED_TRACE("call reference " + std::to_string(Key.first) + " of side " + std::to_string(Key.second));
    EXPECT_EQ(C.Types.front(), 0x05);
    EXPECT_EQ(C.Types.back(), 0x5A) << "every call ends with RELEASE COMPLETE";
  }
  // Both directions of a call and every message the trace window decodes.
  EXPECT_TRUE(TypesBySide[0].count(0x05) && TypesBySide[1].count(0x05)) << "an incoming and an outgoing call";
  for (int T : {0x01, 0x07, 0x0F, 0x45, 0x4D, 0x5A}) {
    EXPECT_TRUE(TypesBySide[0].count(T)) << "user sends " << T;
    EXPECT_TRUE(TypesBySide[1].count(T)) << "network sends " << T;
  }
  for (int T : {0x02, 0x6E, 0x62}) EXPECT_TRUE(TypesBySide[1].count(T)) << "network sends " << T;
  for (int T : {0x45, 0x4D, 0x5A}) EXPECT_GE(CausesIn[T], 1) << "a cause in message " << T;
  EXPECT_TRUE(CauseValues.count(16)) << "normal call clearing";
  EXPECT_GE(NetworkConnectsWithTime, 1);
  EXPECT_GE(SetupsWithCallingDigits, 1);
}

// --- The benchmark mix ----------------------------------------------------------

using Kind = BenchTraffic::Kind;

// The kind of a frame, read from its octets alone.
std::optional<Kind> KindOf(const std::string& F) {
  // Matches any N(R), as the fourth octet is not compared.
  if (F.size() == 4 && F.compare(0, 3, Hex("02 01 01")) == 0) return Kind::RR;
  // Octets 4 and 5, the Ri, differ from request to request and are skipped.
  if (F.size() == 8 && F.compare(0, 4, Hex("fc ff 03 0f")) == 0 && F.compare(6, 2, Hex("01 ff")) == 0)
    return Kind::TeiRequest;
  const Lapd L = ParseLapd(F);
  if (!L.Valid || L.T != Type::I || L.Tei != 0 || L.Sapi != 0) return {};
  const Q931 Q = ParseQ931(L.Info);
  if (!Q.Valid) return {};
  // The elements must have contents beyond their leading octets: two before the digits in 6C, one
  // in 70.
  if (Q.Type == 0x05 && Q.Elements.count(0x04) && Q.Elements.count(0x18) && Q.Elements.count(0x6C) &&
      Q.Elements.count(0x70) && Q.Elements.at(0x6C).size() > 2 && Q.Elements.at(0x70).size() > 1)
    return Kind::Setup;
  if (Q.Type == 0x07 && Q.Elements.count(0x29) && Q.Elements.at(0x29).size() == 5) return Kind::Connect;
  if (Q.Type == 0x45 && Q.Elements.count(0x08) && Q.Elements.at(0x08) == Hex("80 90")) return Kind::Disconnect;
  return {};
}

TEST(BenchTraffic, EveryBlockOfTenHoldsTheMixInCallOrder) {
  constexpr int Blocks = 2000;  // 4000 I frames a side: N(S) wraps many times
  BenchTraffic Traffic;
  CapturedFrame F;
  std::set<std::vector<Kind>> Orders;
  // Kept outside the block loop, as N(S) runs on from block to block, separately for each side.
  int Vs[2] = {0, 0};
  for (int B = 0; B < Blocks; ++B) {
    std::vector<Kind> Order;
    for (int I = 0; I < BenchTraffic::BlockLength; ++I) {
      const uint64_t Index = static_cast<uint64_t>(B) * BenchTraffic::BlockLength + static_cast<uint64_t>(I);
      const Kind Told = Traffic.Next(F);
      SCOPED_TRACE("frame " + std::to_string(Index) + ": " + ToHex(F.Frame));
      const auto Read = KindOf(F.Frame);
      ASSERT_TRUE(Read.has_value());
      EXPECT_EQ(*Read, Told);
      // Frames are 10 ms apart without a gap between blocks: index 25 lies 250000 microseconds
      // after the start.
      EXPECT_EQ(F.TimeUsec, BenchTraffic::StartUsec + static_cast<int64_t>(Index) * 10000);
      if (Told == Kind::TeiRequest) {
        EXPECT_NE(At(F.Frame, 4), 0x08) << "would read as a Q.931 message";
      }
      if (Told == Kind::Setup || Told == Kind::Connect || Told == Kind::Disconnect) {
        const Lapd L = ParseLapd(F.Frame);
        EXPECT_TRUE(IsCommand(L, F.MessageDirection));
        EXPECT_EQ(L.Ns, Vs[F.MessageDirection]);
        Vs[F.MessageDirection] = (Vs[F.MessageDirection] + 1) % 128;
      }
      Order.push_back(Told);
    }
    std::map<Kind, int> Count;
    for (Kind K : Order) ++Count[K];
    // The five counts add up to 6 + 1 + 1 + 1 + 1 = 10, so a block of ten has no room for another
    // frame.
    EXPECT_EQ(Count[Kind::RR], 6);
    EXPECT_EQ(Count[Kind::Setup], 1);
    EXPECT_EQ(Count[Kind::Connect], 1);
    EXPECT_EQ(Count[Kind::Disconnect], 1);
    EXPECT_EQ(Count[Kind::TeiRequest], 1);
    const auto Pos = [&Order](Kind K) { return std::find(Order.begin(), Order.end(), K) - Order.begin(); };
    EXPECT_LT(Pos(Kind::Setup), Pos(Kind::Connect));
    EXPECT_LT(Pos(Kind::Connect), Pos(Kind::Disconnect));
    Orders.insert(Order);
  }
  // Ten places for four single frames and six equal RRs give 5040 orders, of which a sixth, 840,
  // keep Setup, Connect and Disconnect in sequence. More than 100 of them must occur in the 2000
  // blocks.
  EXPECT_GT(Orders.size(), 100u) << "the order inside a block is shuffled";
}

TEST(BenchTraffic, SameSequenceEveryTime) {
  // Both objects advance in turn, so a random state shared between them would make the sequences
  // differ.
  BenchTraffic A, B;
  CapturedFrame Fa, Fb;
  for (int I = 0; I < 1000; ++I) {
    A.Next(Fa);
    B.Next(Fb);
    ASSERT_EQ(Describe(Fa), Describe(Fb)) << "frame " << I;
  }
}

}  // namespace
}  // namespace velmar::test
