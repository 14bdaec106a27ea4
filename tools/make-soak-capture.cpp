// make-soak-capture: writes a capture of realistic S0 D-channel traffic for
// the soak run (scripts/soak.sh).
//
//   make-soak-capture [--hours H] [--terminals N] [--calls-per-hour C] [--seed S] FILE
//
// The traffic of one S0 bus with N terminals (default 4) over H hours
// (default 24), starting at midnight:
//   - TEI management: each terminal asks for a TEI and gets one assigned,
//     then sets up its data link (SABME/UA); every hour the network checks
//     the TEIs (identity check request and responses); once a day one
//     terminal is unplugged (its TEI is removed) and plugged in again half an
//     hour later (new TEI, new data link);
//   - keep-alives: on every data link the network polls with RR every 10 s
//     and the terminal answers, and 5 s later the terminal polls and the
//     network answers;
//   - calls: C per hour from 8 to 18 o'clock (default 20), 2 per hour
//     otherwise, outgoing and incoming, with SETUP, CALL PROCEEDING,
//     ALERTING, CONNECT (with date and time), CONNECT ACKNOWLEDGE,
//     DISCONNECT, RELEASE and RELEASE COMPLETE; some end busy or unanswered.
//     Incoming SETUPs are broadcast (UI to group TEI 127); every I frame is
//     acknowledged with RR, and the sequence numbers follow the data link.
// Link type 177 (LINUX_LAPD), captured on the user side. The same seed
// gives the same file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReader.h"
#include "util/Options.h"

namespace {

using velmar::ByteString;
using velmar::CapturedFrame;

constexpr int64_t Second = 1'000'000;
constexpr int64_t Millisecond = 1'000;
// Monday, 4 March 2024, 00:00:00 UTC.
constexpr int64_t StartUsec = 1'709'510'400 * Second;

constexpr int NetworkSide = 1;
constexpr int UserSide = 0;

struct Options {
  double Hours = 24;
  int Terminals = 4;
  double CallsPerBusyHour = 20;
  uint32_t Seed = 1;
  std::string Path;
};

ByteString Octets(std::initializer_list<int> List) {
  ByteString S;
  for (int Octet : List) S.push_back(static_cast<char>(Octet));
  return S;
}

// Address octets: SAPI, C/R bit and TEI. Commands from the network and
// responses from the user side carry C/R 1.
ByteString Address(int Sapi, bool CommandResponse, int Tei) {
  return Octets({(Sapi << 2) | (CommandResponse ? 2 : 0), (Tei << 1) | 1});
}

class Traffic {
 public:
  explicit Traffic(const Options& Opts) : FOpts(Opts), FRandom(Opts.Seed) {}

  std::vector<CapturedFrame> Frames;

  void Add(int64_t TimeUsec, int Direction, ByteString Frame) {
    CapturedFrame F;
    F.TimeUsec = TimeUsec;
    F.MessageDirection = Direction;
    F.Frame = std::move(Frame);
    Frames.push_back(std::move(F));
  }

  double Uniform(double Low, double High) { return std::uniform_real_distribution<double>(Low, High)(FRandom); }
  int UniformInt(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }
  double Exponential(double Mean) { return std::exponential_distribution<double>(1.0 / Mean)(FRandom); }

  const Options& Opts() const { return FOpts; }

 private:
  Options FOpts;
  std::mt19937 FRandom;
};

// A UI frame of TEI management (SAPI 63, group TEI 127): message type,
// reference number Ri and action indicator Ai.
ByteString TeiManagement(bool FromNetwork, int MessageType, int Ri, int Ai) {
  ByteString F = Address(63, FromNetwork, 127);
  F += Octets({0x03, 0x0F, (Ri >> 8) & 0xFF, Ri & 0xFF, MessageType, (Ai << 1) | 1});
  return F;
}

// One data link (SAPI 0, one TEI) with the send and receive state variables
// of both sides.
class DataLink {
 public:
  DataLink(Traffic& T, int Tei) : FT(T), FTei(Tei) {}

  int Tei() const { return FTei; }

  void Establish(int64_t At) {
    FT.Add(At, UserSide, Address(0, false, FTei) + Octets({0x7F}));                       // SABME, P
    FT.Add(At + 8 * Millisecond, NetworkSide, Address(0, false, FTei) + Octets({0x73}));  // UA, F
    FVs[0] = FVs[1] = FVr[0] = FVr[1] = 0;
  }

  // The network polls and the terminal answers; 5 s later the other way round.
  void KeepAlive(int64_t At) {
    Poll(At, NetworkSide);
    Poll(At + 5 * Second, UserSide);
  }

  // An I frame with Message from Side, acknowledged by the other side.
  void Send(int64_t At, int Side, const ByteString& Message) {
    const int Other = 1 - Side;
    ByteString F = Address(0, Side == NetworkSide, FTei);
    F += Octets({FVs[Side] << 1, FVr[Side] << 1});
    F += Message;
    FT.Add(At, Side, std::move(F));
    FVs[Side] = (FVs[Side] + 1) % 128;
    FVr[Other] = (FVr[Other] + 1) % 128;
    FT.Add(At + 4 * Millisecond, Other, Address(0, Other == UserSide, FTei) + Octets({0x01, FVr[Other] << 1}));
  }

 private:
  void Poll(int64_t At, int Side) {
    const int Other = 1 - Side;
    FT.Add(At, Side, Address(0, Side == NetworkSide, FTei) + Octets({0x01, (FVr[Side] << 1) | 1}));  // RR command, P
    FT.Add(At + 3 * Millisecond, Other,
           Address(0, Other == UserSide, FTei) + Octets({0x01, (FVr[Other] << 1) | 1}));  // RR response, F
  }

  Traffic& FT;
  int FTei;
  int FVs[2] = {0, 0};  // indexed by side
  int FVr[2] = {0, 0};
};

// Q.931 messages. CallRef is the call reference value; FromOriginator tells
// whether the sender is the side that chose it (flag bit clear).
ByteString Header(int CallRef, bool FromOriginator, int MessageType) {
  return Octets({0x08, 0x01, CallRef | (FromOriginator ? 0x00 : 0x80), MessageType});
}

ByteString NumberElement(int Identifier, int TypeOctet, std::string_view Digits) {
  ByteString E = Octets({Identifier, static_cast<int>(Digits.size()) + 1, TypeOctet});
  E.append(Digits);
  return E;
}

ByteString Setup(int CallRef, std::string_view Calling, std::string_view Called, bool Broadcast) {
  ByteString M = Header(CallRef, true, 0x05);
  M += Octets({0x04, 0x03, 0x80, 0x90, 0xA3});                    // Bearer capability: speech, A-law
  M += Octets({0x18, 0x01, Broadcast ? 0x8A : 0x83});             // Channel identification
  if (!Calling.empty()) M += NumberElement(0x6C, 0x81, Calling);  // Calling party number
  M += NumberElement(0x70, 0x81, Called);                         // Called party number
  M += Octets({0xA1});                                            // Sending complete
  return M;
}

// The network's CONNECT carries its date and time, a terminal's none.
ByteString Connect(int CallRef, bool FromOriginator, bool FromNetwork, int64_t At) {
  ByteString M = Header(CallRef, FromOriginator, 0x07);
  if (FromNetwork) {
    const std::time_t Seconds = static_cast<std::time_t>(At / Second);
    std::tm Utc{};
    gmtime_r(&Seconds, &Utc);
    M += Octets({0x29, 0x05, Utc.tm_year % 100, Utc.tm_mon + 1, Utc.tm_mday, Utc.tm_hour, Utc.tm_min});
  }
  return M;
}

ByteString WithCause(int CallRef, bool FromOriginator, int MessageType, int Cause) {
  return Header(CallRef, FromOriginator, MessageType) + Octets({0x08, 0x02, 0x80, 0x80 | Cause});
}

std::string Number(Traffic& T, std::string_view Prefix, int Digits) {
  std::string S(Prefix);
  for (int i = 0; i < Digits; ++i) S.push_back(static_cast<char>('0' + T.UniformInt(0, 9)));
  return S;
}

// What happens on one data link, planned first and played in time order
// afterwards, so that the state variables follow the frames as they stand
// in the capture.
struct LinkPlan {
  enum Kind { Establish, KeepAlive, Message };
  struct Step {
    int64_t At;
    Kind What;
    int Side;
    ByteString Octets;
  };
  int Tei;
  std::vector<Step> Steps;

  void Add(int64_t At, Kind What, int Side = 0, ByteString Octets = {}) {
    Steps.push_back(Step{At, What, Side, std::move(Octets)});
  }
  void Send(int64_t At, int Side, ByteString Octets) { Add(At, Message, Side, std::move(Octets)); }

  void Play(Traffic& T) {
    std::stable_sort(Steps.begin(), Steps.end(), [](const Step& A, const Step& B) { return A.At < B.At; });
    DataLink Link(T, Tei);
    for (const Step& S : Steps) {
      switch (S.What) {
        case Establish:
          Link.Establish(S.At);
          break;
        case KeepAlive:
          Link.KeepAlive(S.At);
          break;
        case Message:
          Link.Send(S.At, S.Side, S.Octets);
          break;
      }
    }
  }
};

struct Terminal {
  size_t Link;  // index of its current data link
  std::string Msn;
  int NextCallRef = 1;
  bool Plugged = true;
  int64_t BusyUntil = 0;
};

// Clearing by one side: DISCONNECT, RELEASE, RELEASE COMPLETE.
void Clear(LinkPlan& L, int64_t At, int ClearingSide, int CallRef, bool ClearerIsOriginator, int Cause) {
  L.Send(At, ClearingSide, WithCause(CallRef, ClearerIsOriginator, 0x45, Cause));
  L.Send(At + 40 * Millisecond, 1 - ClearingSide, Header(CallRef, !ClearerIsOriginator, 0x4D));
  L.Send(At + 80 * Millisecond, ClearingSide, Header(CallRef, ClearerIsOriginator, 0x5A));
}

// Both return the end of the call.
int64_t OutgoingCall(Traffic& T, Terminal& Term, LinkPlan& L, int64_t At) {
  const int CallRef = Term.NextCallRef;
  Term.NextCallRef = Term.NextCallRef % 127 + 1;
  L.Send(At, UserSide, Setup(CallRef, Term.Msn, Number(T, "0", T.UniformInt(6, 11)), false));
  int64_t t = At + 60 * Millisecond;
  L.Send(t, NetworkSide, Header(CallRef, false, 0x02) + Octets({0x18, 0x01, 0x89}));  // CALL PROCEEDING, B1
  const double Outcome = T.Uniform(0, 1);
  if (Outcome < 0.12) {  // busy
    Clear(L, t + 900 * Millisecond, NetworkSide, CallRef, false, 17);
    return t + 2 * Second;
  }
  t += static_cast<int64_t>(T.Uniform(0.8, 3) * Second);
  L.Send(t, NetworkSide, Header(CallRef, false, 0x01));  // ALERTING
  if (Outcome < 0.2) {                                   // no answer: the caller hangs up
    Clear(L, t + static_cast<int64_t>(T.Uniform(15, 40) * Second), UserSide, CallRef, true, 16);
    return t + 41 * Second;
  }
  t += static_cast<int64_t>(T.Uniform(3, 20) * Second);
  L.Send(t, NetworkSide, Connect(CallRef, false, true, t));
  L.Send(t + 30 * Millisecond, UserSide, Header(CallRef, true, 0x0F));  // CONNECT ACKNOWLEDGE
  t += static_cast<int64_t>((5 + T.Exponential(180)) * Second);
  const bool CallerClears = T.Uniform(0, 1) < 0.5;
  Clear(L, t, CallerClears ? UserSide : NetworkSide, CallRef, CallerClears, 16);
  return t + Second;
}

int64_t IncomingCall(Traffic& T, Terminal& Term, LinkPlan& L, int& NetworkCallRef, int64_t At) {
  NetworkCallRef = NetworkCallRef % 127 + 1;
  const int CallRef = NetworkCallRef;
  // Broadcast SETUP to every terminal of the bus.
  T.Add(At, NetworkSide,
        Address(0, true, 127) + Octets({0x03}) + Setup(CallRef, Number(T, "0", T.UniformInt(7, 11)), Term.Msn, true));
  int64_t t = At + 150 * Millisecond;
  L.Send(t, UserSide, Header(CallRef, false, 0x01));  // ALERTING
  if (T.Uniform(0, 1) < 0.15) {                       // not answered: the caller gives up
    Clear(L, t + static_cast<int64_t>(T.Uniform(10, 30) * Second), NetworkSide, CallRef, true, 16);
    return t + 31 * Second;
  }
  t += static_cast<int64_t>(T.Uniform(2, 15) * Second);
  L.Send(t, UserSide, Connect(CallRef, false, false, t));
  L.Send(t + 30 * Millisecond, NetworkSide, Header(CallRef, true, 0x0F));  // CONNECT ACKNOWLEDGE
  t += static_cast<int64_t>((5 + T.Exponential(240)) * Second);
  const bool CallerClears = T.Uniform(0, 1) < 0.5;
  Clear(L, t, CallerClears ? NetworkSide : UserSide, CallRef, CallerClears, 16);
  return t + Second;
}

void Generate(Traffic& T) {
  const Options& O = T.Opts();
  const int64_t End = StartUsec + static_cast<int64_t>(O.Hours * 3600 * Second);
  std::vector<LinkPlan> Links;
  std::vector<Terminal> Terms;
  int NextTei = 64;
  auto NewLink = [&](Terminal& Term, int64_t At) {
    Links.push_back(LinkPlan{NextTei++, {}});
    Term.Link = Links.size() - 1;
    const int Ri = T.UniformInt(1, 0xFFFF);
    T.Add(At, UserSide, TeiManagement(false, 0x01, Ri, 127));                                    // identity request
    T.Add(At + 20 * Millisecond, NetworkSide, TeiManagement(true, 0x02, Ri, Links.back().Tei));  // assigned
    Links.back().Add(At + 100 * Millisecond, LinkPlan::Establish);
  };

  // Power-up: each terminal asks for a TEI, gets one and sets up its link.
  for (int i = 0; i < O.Terminals; ++i) {
    Terms.push_back(Terminal{0, "4711" + std::to_string(10 + i)});
    NewLink(Terms.back(), StartUsec + (1 + 2 * i) * Second);
  }

  // Keep-alives on every plugged-in link, the hourly TEI check, and the
  // last terminal unplugged at 13:00 and plugged in again at 13:30.
  const int64_t Unplug = StartUsec + Second * 13 * 3600;
  const int64_t Replug = Unplug + 1800 * Second;
  Terminal& Roaming = Terms.back();
  const size_t RoamingFirstLink = Roaming.Link;
  bool Replugged = false;
  for (int64_t Tick = StartUsec + 10 * Second; Tick < End; Tick += 10 * Second) {
    if (Tick >= Unplug && Roaming.Plugged && !Replugged) {
      T.Add(Tick, NetworkSide, TeiManagement(true, 0x06, 0, Links[Roaming.Link].Tei));  // identity remove
      Roaming.Plugged = false;
    }
    if (Tick >= Replug && !Roaming.Plugged) {
      NewLink(Roaming, Tick);
      Roaming.Plugged = Replugged = true;
      continue;
    }
    if ((Tick - StartUsec) % (3600 * Second) == 0) {
      T.Add(Tick + 500 * Millisecond, NetworkSide, TeiManagement(true, 0x04, 0, 127));  // identity check request
      int64_t Answer = Tick + 520 * Millisecond;
      for (Terminal& Term : Terms) {
        if (!Term.Plugged) continue;
        T.Add(Answer, UserSide, TeiManagement(false, 0x05, T.UniformInt(1, 0xFFFF), Links[Term.Link].Tei));
        Answer += 7 * Millisecond;
      }
    }
    for (Terminal& Term : Terms) {
      if (!Term.Plugged) continue;
      LinkPlan& L = Links[Term.Link];
      L.Add(Tick + Millisecond * 100 * (L.Tei % 8), LinkPlan::KeepAlive);
    }
  }

  // Calls. A call for a busy or unplugged terminal is dropped, so that a
  // terminal's link carries one call at a time.
  int NetworkCallRef = 0;
  for (int64_t Call = StartUsec;;) {
    const double Hour = std::fmod(static_cast<double>(Call - StartUsec) / (3600.0 * Second), 24.0);
    const double Rate = (Hour >= 8 && Hour < 18) ? O.CallsPerBusyHour : 2.0;
    Call += static_cast<int64_t>(T.Exponential(3600.0 / Rate) * Second);
    if (Call >= End - 600 * Second) break;
    Terminal& Term = Terms[static_cast<size_t>(T.UniformInt(0, O.Terminals - 1))];
    const bool Roams = &Term == &Roaming && Call >= Unplug - 900 * Second && Call < Replug + 60 * Second;
    if (Call < StartUsec + 60 * Second || Call < Term.BusyUntil || Roams) continue;
    LinkPlan& L = Links[&Term == &Roaming && Call < Unplug ? RoamingFirstLink : Term.Link];
    Term.BusyUntil =
        T.Uniform(0, 1) < 0.6 ? OutgoingCall(T, Term, L, Call) : IncomingCall(T, Term, L, NetworkCallRef, Call);
  }

  for (LinkPlan& L : Links) L.Play(T);
}

}  // namespace

int main(int argc, char** argv) {
  Options O;
  std::vector<std::string> Operands;
  velmar::OptionParser Parser(
      "make-soak-capture", {"[--hours H] [--terminals N] [--calls-per-hour C] [--seed S] DATEI"},
      "Schreibt den D-Kanal-Verkehr eines S0-Busses als pcap (LINUX_LAPD); derselbe Startwert ergibt dieselbe Datei.\n"
      "Auf der Standardausgabe steht danach die Zahl der Rahmen.");
  Parser.Value(
      "--hours", "H", "Stunden Verkehr ab Mitternacht (Vorgabe: 24; 0.01 bis 8760)",
      [&O](std::string_view V, std::string& E) { return velmar::ParseDecimal(V, 0.01, 24 * 365, O.Hours, E); });
  Parser.Value("--terminals", "N", "Endger\u00e4te am Bus (Vorgabe: 4; 1 bis 8)",
               [&O](std::string_view V, std::string& E) {
                 unsigned long long N = 0;
                 if (!velmar::ParseUnsigned(V, 1, 8, N, E)) return false;
                 O.Terminals = static_cast<int>(N);
                 return true;
               });
  Parser.Value(
      "--calls-per-hour", "C", "Anrufe je Stunde von 8 bis 18 Uhr (Vorgabe: 20; 0.1 bis 3600)",
      [&O](std::string_view V, std::string& E) { return velmar::ParseDecimal(V, 0.1, 3600, O.CallsPerBusyHour, E); });
  Parser.Value("--seed", "S", "Startwert des Zufalls (Vorgabe: 1)", [&O](std::string_view V, std::string& E) {
    unsigned long long N = 0;
    if (!velmar::ParseUnsigned(V, 0, 4294967295ULL, N, E)) return false;
    O.Seed = static_cast<uint32_t>(N);
    return true;
  });
  Parser.Operands("DATEI", 1, Operands);
  int ExitStatus = 0;
  if (!Parser.Parse(argc, argv, ExitStatus)) return ExitStatus;
  if (Operands.empty()) return Parser.UsageError("die Zieldatei fehlt");
  O.Path = Operands.front();

  Traffic T(O);
  Generate(T);
  std::stable_sort(T.Frames.begin(), T.Frames.end(),
                   [](const CapturedFrame& A, const CapturedFrame& B) { return A.TimeUsec < B.TimeUsec; });

  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(O.Path, velmar::LinkTypeLinuxLapd, Error);
  if (!Writer) {
    std::fprintf(stderr, "make-soak-capture: %s\n", Error.c_str());
    return 1;
  }
  for (const CapturedFrame& F : T.Frames) {
    if (!Writer->Write(F)) break;
  }
  if (!Writer->Close()) {
    std::fprintf(stderr, "make-soak-capture: %s nicht vollständig geschrieben\n", O.Path.c_str());
    return 1;
  }
  std::printf("%zu\n", T.Frames.size());
  return 0;
}
