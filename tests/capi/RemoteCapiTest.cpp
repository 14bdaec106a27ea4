// The remote CAPI client against a peer on the loopback interface that
// sends damaged octets: whatever it sends, what reaches the trace component
// never claims more octets than the peer sent, the damage is counted and
// said once, and the good frames around it arrive.
#include "capi/RemoteCapi.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capi/capi20comp.h"
#include "util/Bytes.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;

// A MANUFACTURER_IND of Size octets whose Total length field says Total;
// its record (from octet 24 on) is Record.
std::string Indication(size_t Total, const std::string& Record, size_t Size) {
  // The six fields take 2+2+1+1+2+4 = 12 octets, the four-letter mark ends at 16, and zeros fill
  // up to 24, where the record has to start. Total is written as given and never compared with
  // Size, so a caller can claim 280 octets and send 30.
  std::string M;
  AppendCapiFields(M, {{"Total length", 2, static_cast<uint32_t>(Total)},
                       {"ApplID", 2, 1},
                       {"Command", 1, CapiManufacturer},
                       {"Subcommand", 1, CapiInd},
                       {"Message number", 2, 2},
                       {"Controller", 4, 1}});
  M += "AVM!";
  M.resize(24, '\0');
  M += Record;
  // Size has the last word: a shorter message is filled with zeros, a longer one is cut, even
  // inside Record.
  M.resize(Size, '\0');
  return M;
}

// A good indication of the frame 02 01 7F from the network side.
std::string GoodIndication() {
  const std::string Record("\x05\x80\x08\x02\x01\x7F", 6);
  // 24 + 6 = 30 is both the claimed and the real size, which is what sets this message apart from
  // the damaged ones.
  return Indication(24 + Record.size(), Record, 24 + Record.size());
}

std::string Framed(const std::string& Message) {
  std::string Out;
  AppendFramed(Out, RemoteFraming::Fritzbox, Message);
  return Out;
}

// A fritzbox-style remote CAPI: it answers the register request, every
// MANUFACTURER_REQ with a CONF and, after the first, sends Wire (octets as
// they go on the wire, framed or not); Close: then it closes.
class FakePeer {
 public:
  // Port 0 lets the system choose a free port, and getsockname reads it back for Port(). The
  // thread starts last, once the listener and the port are ready. If a socket call fails, no
  // thread runs and Port() gives "0".
  FakePeer(std::string Wire, bool Close) : FWire(std::move(Wire)), FClose(Close) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(FListener, 8) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
      return;
    }
    FPort = ntohs(Address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  // The order matters: FStop is set first, then the shutdowns wake a thread blocked in accept or
  // recv, then the join waits for it. The listener is closed only after that, so Serve never uses
  // a descriptor number that has been given out again.
  ~FakePeer() {
    FStop = true;
    shutdown(FListener, SHUT_RDWR);
    if (FConnection >= 0) shutdown(FConnection, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    close(FListener);
  }
  std::string Port() const { return std::to_string(FPort); }

 private:
  static void Send(int Fd, std::string_view O) {
    // send may take only a part of the octets, so the rest is offered again. MSG_NOSIGNAL turns a
    // connection the client has closed into an error return instead of a SIGPIPE that would end
    // the test process; on an error the remaining octets are given up.
    while (!O.empty()) {
      const ssize_t N = send(Fd, O.data(), O.size(), MSG_NOSIGNAL);
      if (N <= 0) return;
      O.remove_prefix(static_cast<size_t>(N));
    }
  }

  void Serve() {
    const int Fd = accept(FListener, nullptr, nullptr);
    if (Fd < 0) return;
    // Stored before FStop is looked at. A destructor that still read -1 here has already set
    // FStop, so the loop below ends without blocking in recv.
    FConnection = Fd;
    TRemoteDeframer In(RemoteFraming::Fritzbox, {RemoteMaxMessage, false});
    bool WireSent = false;
    char Buffer[4096];
    std::string M;
    size_t Dropped = 0;
    while (!FStop) {
      const ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
      if (N <= 0) break;
      In.Append(Buffer, static_cast<size_t>(N));
      // One recv can bring several messages or a part of one; the deframer keeps the unfinished
      // rest for the next round.
      while (In.Next(M, Dropped) == TRemoteDeframer::Item::Message) {
        const ControlRequest C = ReadControlRequest(RemoteFraming::Fritzbox, M);
        if (C.What == ControlRequest::Register) Send(Fd, BuildRegisterAnswer(RemoteFraming::Fritzbox, 7, 0));
        // The length check also covers the read of M[6] below.
        if (C.What != ControlRequest::NotControl || M.size() < 8) continue;
        std::string Conf;
        // 14 is the sum of the field sizes, 2+2+1+1+2+4+2. ApplID 7 repeats the ID given in the
        // register answer. The message number is taken from the low octet of the request's own, at
        // offset 6; the cast keeps an octet above 0x7F from becoming negative.
        AppendCapiFields(Conf, {{"Total length", 2, 14},
                                {"ApplID", 2, 7},
                                {"Command", 1, CapiManufacturer},
                                {"Subcommand", 1, CapiConf},
                                {"Message number", 2, static_cast<uint8_t>(M[6])},
                                {"Controller", 4, 1},
                                {"Info", 2, 0}});
        std::string Out = Framed(Conf);
        // Wire goes out once, in the same send as the first CONF. Later requests get a CONF alone,
        // so the tests can expect exact counts of frames and drops.
        if (!WireSent) Out += FWire;
        Send(Fd, Out);
        if (!WireSent && FClose) {
          close(Fd);
          FConnection = -1;
          return;
        }
        WireSent = true;
      }
    }
    close(Fd);
    FConnection = -1;
  }

  std::string FWire;
  bool FClose;
  int FListener = -1;
  int FPort = 0;
  std::atomic<int> FConnection{-1};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

struct Traced {
  std::vector<ByteString> Frames;
  std::vector<std::string> Notices;
  std::vector<std::string> Errors;
  RemoteCapi::DropCounts Dropped;
};

// Traces through a peer that sends Wire until Frames frames came or the
// signal thread ended.
Traced TraceThroughPeer(const std::string& Wire, size_t Frames, bool Close = false, RemoteCapi::Options Options = {}) {
  // Peer is declared before Capi and so outlives it: the client is destroyed while its peer still
  // exists.
  FakePeer Peer(Wire, Close);
  RemoteCapi Capi({RemoteFraming::Fritzbox, "127.0.0.1", Peer.Port()}, Options);
  Traced T;
  {
    TCapi20xs Component(Capi);
    EXPECT_TRUE(Component.Registered()) << Capi.LostReason();
    EXPECT_EQ(Component.CapiApplID(), 7u);
    // The handlers are set before the window is served for the first time, and they write into T,
    // which outlives the component.
    Component.OnLayer2Message = [&T](TCapi20xs*, int32_t, const ByteString& Frame) { T.Frames.push_back(Frame); };
    Component.OnCapiNotice = [&T](TCapi20xs*, const std::string& What) { T.Notices.push_back(What); };
    Component.OnCapiError = [&T](TCapi20xs*, unsigned, const std::string& What) { T.Errors.push_back(What); };
    // The deadline turns a missing frame into a failed comparison instead of a hanging test.
    // Waiting in steps of 20 ms lets the loop look at the thread's end and the deadline even when
    // no message comes.
    const auto Deadline = std::chrono::steady_clock::now() + 20s;
    while (T.Frames.size() < Frames && !Component.SignalThreadEnded() && std::chrono::steady_clock::now() < Deadline)
      Component.MessageWindow().WaitAndServe(20ms);
    // Up to 60 ms more, so that a surplus frame, a second notice or an error sent just before the
    // thread ended is still collected.
    for (int I = 0; I < 3; ++I) Component.MessageWindow().WaitAndServe(20ms);  // anything late
  }
  // Read after the component is gone, when it can no longer take messages from Capi.
  T.Dropped = Capi.Dropped();
  return T;
}

// The last three octets of the record in GoodIndication.
const ByteString GoodFrame("\x02\x01\x7F", 3);

struct DamagedCase {
  const char* Name;
  std::string Wire;  // what the peer sends between two good indications
  RemoteCapi::DropCounts Expected;
};
// GoogleTest finds this by argument lookup and prints the case's name; without it, it would dump
// the struct's bytes.
void PrintTo(const DamagedCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::string Repeated(const std::string& S, int Times) {
  std::string Out;
  for (int I = 0; I < Times; ++I) Out += S;
  return Out;
}

// Expected gives Oversized, Malformed and Foreign in that order. Strings that contain a zero octet
// are built with an explicit length, because the conversion from a plain literal would stop at the
// zero.
const DamagedCase DamagedCases[] = {
    // Total length 0xFFFF and a long record in a message of 30 octets.
    {"TotalLengthFarBeyondWhatWasSent", Framed(Indication(0xFFFF, "\xFF\xF0\xFF\x80\x08\x02", 30)), {0, 1, 0}},
    // Total length 280, 30 octets sent: the rest would be stale octets.
    {"TotalLengthBeyondWhatWasSent", Framed(Indication(280, "\xFA\x80\x08\x02\x01\x7F", 30)), {0, 1, 0}},
    {"ShorterThanAHeader", Framed(std::string("\x04\x00\x01\x00", 4)), {0, 1, 0}},
    // Longer than any buffer of the system's library (a stack overflow there).
    {"Oversized",
     Framed(Indication(5000, std::string("\xFF\x80\x13\x80\x08", 5) + std::string(4960, 'x'), 5000)),
     {1, 0, 0}},
    // A run of malformed messages is no loss of the connection.
    {"MalformedRun", Repeated(Framed(std::string("\x04\x00\x01\x00", 4)), 64), {0, 64, 0}},
    // The other framing, and octets of no framing at all.
    {"RcapiFramed",
     [] {
       // The message itself is a good one, so the framing is the only reason to drop it. If it
       // were accepted, a third frame would show up in the trace.
       std::string Out;
       AppendFramed(Out, RemoteFraming::Rcapi, GoodIndication());
       return Out;
     }(),
     {0, 0, 1}},
    {"Garbage", std::string("\x81\x00\x02\x80\x80\x08\x00", 7), {0, 0, 1}},
};

class RemotePeer : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(RemotePeer, DamageIsDroppedCountedAndSaidOnceAndTheTraceGoesOn) {
  const std::string Good = Framed(GoodIndication());
  // The second good indication shows that the client finds the next message after the damage. All
  // frames are compared, so one made up from damaged octets fails the test as well.
  const Traced T = TraceThroughPeer(Good + GetParam().Wire + Good, 2);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(T.Errors.empty()) << T.Errors.front();
  EXPECT_EQ(T.Frames, (std::vector<ByteString>{GoodFrame, GoodFrame}));
  EXPECT_EQ(T.Dropped.Oversized, GetParam().Expected.Oversized);
  EXPECT_EQ(T.Dropped.Malformed, GetParam().Expected.Malformed);
  EXPECT_EQ(T.Dropped.Foreign, GetParam().Expected.Foreign);
  // One notice is expected however many messages were dropped: the run of 64 malformed ones gives
  // a count of 64 and still a single notice.
  EXPECT_EQ(T.Notices.size(), 1u);
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Damaged, RemotePeer, ::testing::ValuesIn(DamagedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Close separates a peer that hangs up from one that stays connected and falls silent. Reason is
// only a part of the expected error text.
struct LossCase {
  const char* Name;
  std::string Wire;  // after one good indication
  bool Close;
  const char* Reason;
};
void PrintTo(const LossCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The first case has no Wire, so the connection ends right after a complete message. Cutting a
// framed message to 10 octets leaves it unfinished.
const LossCase LossCases[] = {
    {"ClosedBetweenMessages", "", true, "Verbindung geschlossen"},
    {"ClosedInAMessage", Framed(GoodIndication()).substr(0, 10), true, "mitten in einer Nachricht"},
    {"ClosedInAHeader", std::string("\x80\x1E", 2), true, "mitten in einer Nachricht"},
    {"StoppedInAMessage", Framed(GoodIndication()).substr(0, 10), false, "nicht fortgesetzt"},
};

class RemotePeerLost : public ::testing::TestWithParam<LossCase> {};

TEST_P(RemotePeerLost, IsReportedOnceWithTheFramesBeforeIt) {
  RemoteCapi::Options Options;
  // Far below the 20 s deadline of TraceThroughPeer, so the silent peer is reported before the
  // helper gives up waiting.
  Options.StallBound = 300ms;
  // 99 frames never come, so the wait goes on until the signal thread ends and the error can be
  // collected.
  const Traced T = TraceThroughPeer(Framed(GoodIndication()) + GetParam().Wire, 99, GetParam().Close, Options);
  EXPECT_EQ(T.Frames, std::vector<ByteString>{GoodFrame});
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(T.Errors.size(), 1u);
  EXPECT_NE(T.Errors[0].find(GetParam().Reason), std::string::npos) << T.Errors[0];
}

INSTANTIATE_TEST_SUITE_P(Peer, RemotePeerLost, ::testing::ValuesIn(LossCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Nobody calls accept, but the system completes connections to a listening socket by itself. The
// client can therefore connect and then waits for an answer that never comes, until RegisterBound
// ends the wait.
TEST(RemoteCapi, APeerThatNeverAnswersTheRegistrationIsBounded) {
  const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(listen(Listener, 8), 0);
  ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
  RemoteCapi::Options Options;
  Options.RegisterBound = 200ms;
  RemoteCapi Capi({RemoteFraming::Rcapi, "127.0.0.1", std::to_string(ntohs(Address.sin_port))}, Options);
  // A start value other than 0 shows that Register itself clears the ID when it fails.
  uint32_t Id = 77;
  EXPECT_EQ(Capi.Register(2048, 1, 10, 2048, &Id), CapiRegTimedOut);
  EXPECT_EQ(Id, 0u);
  EXPECT_NE(Capi.LostReason().find("keine Antwort"), std::string::npos);
  close(Listener);
}

TEST(RemoteCapiConfig, TheFirstRemoteLineOfEitherFramingCounts) {
  struct Case {
    const char* Text;
    bool Found;
    RemoteFraming Framing;
    const char* Host;
    const char* Port;
  };
  // An unknown framing word is passed over and the search goes on, and the case of a known one
  // does not matter. A missing port and port 0 both give 2662, whichever the framing; a missing
  // host gives no target. Where Found is false, the last three values are only fillers.
  const Case Cases[] = {
      {"", false, RemoteFraming::Fritzbox, "", ""},
      {"TRACELEVEL 0\n", false, RemoteFraming::Fritzbox, "", ""},
      {"REMOTE fritzbox 192.0.2.1 5031\n", true, RemoteFraming::Fritzbox, "192.0.2.1", "5031"},
      // No final newline; blanks and a CR around the words.
      {"TRACELEVEL 0\n  REMOTE\trcapi box.invalid 2662 \r", true, RemoteFraming::Rcapi, "box.invalid", "2662"},
      {"REMOTE other 1.2.3.4 1\nREMOTE rcapi h 9\n", true, RemoteFraming::Rcapi, "h", "9"},
      {"REMOTE FritzBox onlyhost\n", true, RemoteFraming::Fritzbox, "onlyhost", "2662"},
      {"REMOTE rcapi h 0\n", true, RemoteFraming::Rcapi, "h", "2662"},
      {"REMOTE fritzbox\n", false, RemoteFraming::Fritzbox, "", ""},
      {"# REMOTE fritzbox h 1\n", false, RemoteFraming::Fritzbox, "", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const auto T = FindRemoteTarget(C.Text);
    // Ends the test on a mismatch, so the comparisons below are reached only with a target that
    // was expected.
    ASSERT_EQ(T.has_value(), C.Found);
    if (!T) continue;
    EXPECT_EQ(T->Framing, C.Framing);
    EXPECT_EQ(T->Host, C.Host);
    EXPECT_EQ(T->Port, C.Port);
  }
}

}  // namespace
}  // namespace velmar
