// The system's libcapi20, as far as it can be exercised without ISDN
// hardware: nothing configured, and a remote CAPI that never answers.
// Each test runs with a private HOME, so that only its own ~/.capi20rc is read.
#include "capi/LibCapi20.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capi/capi20comp.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LibCapi20Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine with a real CAPI, or a system-wide configuration, cannot
    // show the unconfigured behaviour.
    for (const char* Path : {"/etc/capi20.conf", "/dev/capi20", "/dev/isdn/capi20"}) {
      if (fs::exists(Path)) GTEST_SKIP() << Path << " exists";
    }
    std::string Template = (fs::temp_directory_path() / "velmar-capi-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    FHome = Template;
    if (const char* Old = std::getenv("HOME")) {
      FOldHome = Old;
      FHadHome = true;
    }
    setenv("HOME", FHome.c_str(), 1);
  }
  void TearDown() override {
    if (FHome.empty()) return;
    if (FHadHome) {
      setenv("HOME", FOldHome.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code Ignored;
    fs::remove_all(FHome, Ignored);
  }
  void WriteRc(const std::string& Text) {
    std::ofstream Rc(FHome + "/.capi20rc");
    Rc << Text;
  }
  std::string FHome, FOldHome;
  bool FHadHome = false;
};

TEST_F(LibCapi20Test, NothingConfiguredFailsAtOnceAndQuietly) {
  LibCapi20::Options Options;
  Options.RegisterBound = 60s;  // so that a time-out cannot pass for the answer
  LibCapi20 Capi(Options);
  testing::internal::CaptureStderr();
  uint32_t Id = 77;
  const unsigned Registered = Capi.Register(1024, 1, 10, 2048, &Id);
  // The calls that follow use the ID the register left (0): the library's
  // application table is shared by every process on the machine, so any
  // other ID may belong to someone else.
  uint8_t Request[32];
  TCapi20xs::BuildTraceOnRequest(Request, Id);
  const unsigned Put = Capi.PutMessage(Id, Request);  // copied into a full-size buffer first
  const uint8_t* Message = nullptr;
  const unsigned Got = Capi.GetMessage(Id, &Message);
  const unsigned Waited = Capi.WaitForSignal(Id, 100);
  const unsigned Released = Capi.Release(Id);
  const std::string Stderr = testing::internal::GetCapturedStderr();

  EXPECT_EQ(Registered, CapiRegNotInstalled);
  EXPECT_EQ(Id, 0u);
  EXPECT_EQ(Put, CapiRegNotInstalled);
  EXPECT_EQ(Got, CapiRegNotInstalled);
  EXPECT_EQ(Message, nullptr);
  // An error, not a time-out: the signal loop stops on it instead of spinning.
  EXPECT_EQ(Waited, CapiRegNotInstalled);
  EXPECT_EQ(Released, CapiRegNotInstalled);
  EXPECT_EQ(Stderr, "");  // the library's debug lines are switched off
}

TEST_F(LibCapi20Test, IgnoresSigpipe) {
  std::signal(SIGPIPE, SIG_DFL);
  LibCapi20 Capi;
  struct sigaction Current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &Current), 0);
  EXPECT_EQ(Current.sa_handler, SIG_IGN);
}

TEST_F(LibCapi20Test, ComponentReportsNoCapiAndEndsCleanly) {
  LibCapi20 Capi;
  {
    TCapi20xs Component(Capi);
    EXPECT_FALSE(Component.Registered());
    EXPECT_EQ(Component.RegisterError(), CapiRegNotInstalled);
    EXPECT_TRUE(Component.SignalThreadEnded());
    EXPECT_NE(CapiErrorText(Component.RegisterError()).find("0x1009"), std::string::npos);
  }
}

// The library keeps the remote module it found for the rest of the
// process, so this runs in a child process of its own; the exit code names
// the first check that failed.
void RegisterAgainstSilentPeer(const std::string& Home) {
  // The child ends without the fixture's TearDown: it removes its HOME itself.
  auto Exit = [&Home](int Code) {
    std::error_code Ignored;
    fs::remove_all(Home, Ignored);
    std::_Exit(Code);
  };
  // A listening socket that is never accepted from: the library's connect
  // succeeds, its register request goes out, and no answer ever comes.
  const int Listener = socket(AF_INET, SOCK_STREAM, 0);
  if (Listener < 0) Exit(10);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || listen(Listener, 8) != 0 ||
      getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
    Exit(11);
  }
  {
    std::ofstream Rc(Home + "/.capi20rc");
    Rc << "REMOTE fritzbox 127.0.0.1 " << ntohs(Address.sin_port) << "\nTRACELEVEL 0\n";
  }
  LibCapi20::Options Options;
  Options.RegisterBound = 200ms;
  LibCapi20 Capi(Options);
  uint32_t Id = 77;
  if (Capi.Register(1024, 1, 10, 2048, &Id) != CapiRegTimedOut) Exit(12);
  if (Id != 0) Exit(13);
  TCapi20xs Component(Capi);  // the component reports it and runs nothing
  if (Component.RegisterError() != CapiRegTimedOut || !Component.SignalThreadEnded()) Exit(14);
  Exit(0);
}

TEST_F(LibCapi20Test, RegisterWithAPeerThatNeverAnswersIsBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RegisterAgainstSilentPeer(FHome), ::testing::ExitedWithCode(0), "");
  EXPECT_NE(CapiErrorText(CapiRegTimedOut).find("0x10FF"), std::string::npos);
}

}  // namespace
}  // namespace velmar
