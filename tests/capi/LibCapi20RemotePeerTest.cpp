// The system's libcapi20 against a remote peer (the library's fritzbox
// module) that sends damaged messages: what reaches the trace component must
// never claim more octets than the peer sent.
//
// The library keeps the remote module it found for the rest of the process,
// so each case runs in a child process of its own (as in LibCapi20Test); the
// exit code names the first check that failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capi/LibCapi20.h"
#include "capi/capi20comp.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Octets = std::vector<uint8_t>;

void PutLe16(Octets& O, size_t At, size_t Value) {
  O[At] = static_cast<uint8_t>(Value & 0xFF);
  O[At + 1] = static_cast<uint8_t>((Value >> 8) & 0xFF);
}

// A MANUFACTURER_IND of Size octets whose Total length field says Total;
// its record (from octet 24 on) is Record.
Octets Indication(size_t Total, const Octets& Record, size_t Size) {
  Octets M(24, 0);
  PutLe16(M, 0, Total);
  PutLe16(M, 2, 1);
  M[4] = 0xFF;  // MANUFACTURER
  M[5] = 0x82;  // IND
  M[6] = 0x02;
  M[8] = 0x01;
  std::memcpy(M.data() + 12, "AVM!", 4);
  M.insert(M.end(), Record.begin(), Record.end());
  M.resize(Size, 0);
  return M;
}

// A good indication of the frame 02 01 7F from the network side.
Octets GoodIndication() {
  const Octets Record = {0x03 + 2, 0x80, 0x08, 0x02, 0x01, 0x7F};
  return Indication(24 + Record.size(), Record, 24 + Record.size());
}

// A fritzbox-style remote CAPI on the loopback interface: it answers the
// register request with ApplID (libcapi20 keeps one table of ApplIDs for
// every process on the machine, so tests that run at the same time need
// different ones), get-profile, and every MANUFACTURER_REQ with a CONF;
// after the first one it also sends Script, each message framed with its
// own size.
class FakePeer {
 public:
  FakePeer(unsigned ApplID, std::vector<Octets> Script) : FApplID(ApplID), FScript(std::move(Script)) {
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(FListener, 8) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
      return;
    }
    FPort = ntohs(Address.sin_port);
    std::thread([this] { Accept(); }).detach();
  }
  int Port() const { return FPort; }

 private:
  void Accept() {
    for (;;) {
      const int Fd = accept(FListener, nullptr, nullptr);
      if (Fd < 0) return;
      std::thread([this, Fd] { Serve(Fd); }).detach();
    }
  }

  static bool Send(int Fd, const Octets& O) {
    size_t Done = 0;
    while (Done < O.size()) {
      const ssize_t N = send(Fd, O.data() + Done, O.size() - Done, MSG_NOSIGNAL);
      if (N <= 0) return false;
      Done += static_cast<size_t>(N);
    }
    return true;
  }
  Octets Framed(const Octets& Message) const {
    Octets O = {0x80, 0, 0};
    PutLe16(O, 1, Message.size());
    O.insert(O.end(), Message.begin(), Message.end());
    if (Message.size() >= 4) PutLe16(O, 3 + 2, FApplID);
    return O;
  }

  void Serve(int Fd) {
    Octets In;
    uint8_t Buffer[4096];
    bool ScriptSent = false;
    for (;;) {
      const ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
      if (N <= 0) break;
      In.insert(In.end(), Buffer, Buffer + N);
      while (In.size() >= 3) {
        const size_t Body = In[1] | (static_cast<size_t>(In[2]) << 8);
        if (In.size() < 3 + Body) break;
        const Octets M(In.begin() + 3, In.begin() + 3 + static_cast<std::ptrdiff_t>(Body));
        In.erase(In.begin(), In.begin() + 3 + static_cast<std::ptrdiff_t>(Body));
        if (M.size() >= 13 && M[4] == 0x20 && M[5] == 0x80) {
          const unsigned Function = M[11] | (M[12] << 8);
          // Control answers: type octet, a one-octet length, the body.
          Octets Answer(Function == 0 ? 20 : 82, 0);
          PutLe16(Answer, 0, Answer.size());
          Answer[4] = 0x20;
          Answer[5] = 0x81;
          Answer[6] = 0x01;
          if (Function == 0) {
            PutLe16(Answer, 2, FApplID);  // info 0
          } else {
            Answer[18] = 1;  // one controller, two B channels
            Answer[20] = 2;
            Answer[22] = 1;
          }
          Answer.insert(Answer.begin(), {0x80, static_cast<uint8_t>(Answer.size())});
          if (Function == 0 || Function == 2) Send(Fd, Answer);
        } else if (M.size() >= 8 && M[4] == 0xFF && M[5] == 0x80) {
          Octets Conf(14, 0);
          PutLe16(Conf, 0, Conf.size());
          Conf[4] = 0xFF;
          Conf[5] = 0x81;
          Conf[6] = M[6];
          Conf[8] = 0x01;
          Octets Out = Framed(Conf);
          if (!ScriptSent) {
            for (const Octets& S : FScript) {
              const Octets F = Framed(S);
              Out.insert(Out.end(), F.begin(), F.end());
            }
            ScriptSent = true;
          }
          Send(Fd, Out);
        }
      }
    }
    close(Fd);
  }

  unsigned FApplID;
  std::vector<Octets> FScript;
  int FListener = -1;
  int FPort = 0;
};

// In the child: trace through the peer and check that exactly the good
// frame behind the damaged message arrives.
void TraceThroughPeer(const std::string& Home, unsigned ApplID, const Octets& Damaged) {
  auto Exit = [&Home](int Code) {
    std::error_code Ignored;
    fs::remove_all(Home, Ignored);
    std::_Exit(Code);
  };
  setenv("HOME", Home.c_str(), 1);
  FakePeer Peer(ApplID, {Damaged, GoodIndication()});
  if (Peer.Port() == 0) Exit(10);
  {
    std::ofstream Rc(Home + "/.capi20rc");
    Rc << "REMOTE fritzbox 127.0.0.1 " << Peer.Port() << "\nTRACELEVEL 0\n";
  }
  LibCapi20 Capi;
  std::vector<ByteString> Frames;
  {
    TCapi20xs Component(Capi);
    if (!Component.Registered()) Exit(11);
    Component.OnLayer2Message = [&Frames](TCapi20xs*, int32_t, const ByteString& Frame) { Frames.push_back(Frame); };
    Component.OnCapiError = [](TCapi20xs*, unsigned Code, const std::string& What) {
      std::fprintf(stderr, "CAPI lost: %s (0x%04X)\n", What.c_str(), Code);
    };
    const auto Deadline = std::chrono::steady_clock::now() + 10s;
    while (Frames.empty() && std::chrono::steady_clock::now() < Deadline) {
      Component.MessageWindow().WaitAndServe(50ms);
    }
    // Anything else still on its way arrives in this time.
    for (int i = 0; i < 4; ++i) Component.MessageWindow().WaitAndServe(50ms);
    if (Component.SignalThreadEnded()) Exit(12);  // one bad message does not end the trace
  }
  if (Frames.size() != 1) Exit(13);
  if (Frames[0] != ByteString("\x02\x01\x7F", 3)) Exit(14);
  Exit(0);
}

struct DamagedCase {
  const char* Name;
  unsigned ApplID;
  Octets Message;
};
void PrintTo(const DamagedCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Each message is framed with its own size; its Total length says more.
const DamagedCase DamagedCases[] = {
    // The long form: Total length 0xFFFF and a record of 0xFFF0 octets in
    // a message of 30 octets (read 64 KiB past the library's buffer).
    {"TotalLengthFarBeyondTheBuffer", 1001, Indication(0xFFFF, {0xFF, 0xF0, 0xFF, 0x80, 0x08, 0x02}, 30)},
    // Total length 280, record length 250, 30 octets sent: the rest would
    // be stale octets of the library's buffer, shown as frame octets.
    {"TotalLengthBeyondWhatWasSent", 1002, Indication(280, {250, 0x80, 0x08, 0x02, 0x01, 0x7F}, 30)},
};

class LibCapi20RemotePeerTest : public ::testing::TestWithParam<DamagedCase> {
 protected:
  void SetUp() override {
    for (const char* Path : {"/etc/capi20.conf", "/dev/capi20", "/dev/isdn/capi20"}) {
      if (fs::exists(Path)) GTEST_SKIP() << Path << " exists";
    }
    std::string Template = (fs::temp_directory_path() / "velmar-capi-peer-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    FHome = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    if (!FHome.empty()) fs::remove_all(FHome, Ignored);
  }
  std::string FHome;
};

TEST_P(LibCapi20RemotePeerTest, MessageClaimingMoreThanWasSentIsDroppedAndTheTraceGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TraceThroughPeer(FHome, GetParam().ApplID, GetParam().Message), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Damaged, LibCapi20RemotePeerTest, ::testing::ValuesIn(DamagedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace velmar
