// The trace component's life: registration, the requests it puts, the
// forwarding of signals, destruction, and what it does when CAPI misbehaves.
#include "capi/capi20comp.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "CapiTestSupport.h"
#include "capi/SimulatedCapi.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::Octets;
using test::ScriptedCapi;

Octets TraceOn(uint32_t ApplID) {
  uint8_t B[32];
  TCapi20xs::BuildTraceOnRequest(B, ApplID);
  return Octets(B, B + 32);
}

Octets TraceOff(uint32_t ApplID) {
  uint8_t B[32];
  TCapi20xs::BuildTraceOffRequest(B, ApplID);
  return Octets(B, B + 32);
}

// The put buffer: the request, then zeros up to CapiPutBufferSize.
Octets InPutBuffer(Octets Request) {
  Request.resize(CapiPutBufferSize, 0);
  return Request;
}

struct ErrorReport {
  unsigned Code;
  std::string What;
};

// ---------------------------------------------------------------------------
// Construction and destruction

TEST(TraceComponent, RegistersStartsAndSendsTraceOnThenTraceOffAndReleases) {
  ScriptedCapi Capi;
  {
    TCapi20xs Component(Capi);
    EXPECT_TRUE(Component.Registered());
    EXPECT_EQ(Component.CapiApplID(), 0x1234u);
    EXPECT_EQ(Component.TraceOnError(), CapiNoError);
    ASSERT_EQ(Capi.Registrations.size(), 1u);
    EXPECT_EQ(Capi.Registrations[0].MessageBufferSize, 1024u);
    EXPECT_EQ(Capi.Registrations[0].MaxLogicalConnection, 1u);
    EXPECT_EQ(Capi.Registrations[0].MaxBDataBlocks, 10u);
    EXPECT_EQ(Capi.Registrations[0].MaxBDataLen, 2048u);
    ASSERT_EQ(Capi.Puts.size(), 1u);
    EXPECT_EQ(Capi.Puts[0], InPutBuffer(TraceOn(0x1234)));
    EXPECT_TRUE(Capi.Releases.empty());
    EXPECT_FALSE(Component.SignalThreadEnded());
  }
  ASSERT_EQ(Capi.Puts.size(), 2u);
  EXPECT_EQ(Capi.Puts[1], InPutBuffer(TraceOff(0x1234)));
  EXPECT_EQ(Capi.PutApplIDs, (std::vector<uint32_t>{0x1234, 0x1234}));
  EXPECT_EQ(Capi.Releases, std::vector<uint32_t>{0x1234});
}

TEST(TraceComponent, DestructionEndsByTheTraceOffConfirmationAlone) {
  // No frames flow; the wait slices are far longer than the test may take,
  // so only the confirmation of the trace-off request can end the thread.
  SimulatedCapi Driver(std::make_unique<test::VectorFrameSource>(std::vector<CapturedFrame>{}));
  test::RecordingCapi Capi(Driver);
  TCapi20xsOptions Options;
  Options.StopBound = 1h;
  Options.WaitSlice = 1h;
  {
    TCapi20xs Component(Capi, Options);
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Capi.FetchedCount() == 1; }));
    // The thread is back in its wait (else it could end at once on the stop
    // flag, right after the forward of the trace-on confirmation).
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Capi.WaitCalls.load() == 2; }));
  }
  EXPECT_EQ(Capi.WaitTimeouts.load(), 0);
  ASSERT_EQ(Capi.Fetched.size(), 2u);  // the two confirmations, nothing else
  for (const Octets& M : Capi.Fetched) {
    EXPECT_EQ(M[4], CapiManufacturer);
    EXPECT_EQ(M[5], CapiConf);
  }
  ASSERT_EQ(Capi.Puts.size(), 2u);
  EXPECT_EQ(Capi.Puts[1], TraceOff(1));
  EXPECT_EQ(Capi.Releases, std::vector<uint32_t>{1});
}

TEST(TraceComponent, NoFrameIsDeliveredOnceDestructionHasBegun) {
  // An indication queued ahead of the trace-off confirmation is fetched
  // during the destructor's wait, but not delivered: the owner's decoders
  // may already be gone. What is queued behind it is never fetched.
  ScriptedCapi Capi;
  Capi.HoldSignals = true;  // the wait signals only once the trace-off request is out
  int Delivered = 0;
  {
    TCapi20xs Component(Capi);
    Component.OnLayer2Message = [&](TCapi20xs*, int32_t, const ByteString&) { ++Delivered; };
    Component.MessageWindowProc(WM_USER, 0, 0);  // the trace-on confirmation
    Capi.Queue(test::Indication({0x80, 0x08, 0x02, 0x01}));
  }
  EXPECT_EQ(Delivered, 0);
  EXPECT_EQ(Capi.GetCalls.load(), 2);  // the confirmation, then the indication
  EXPECT_EQ(Capi.QueuedCount(), 1u);   // the trace-off confirmation, never fetched
}

TEST(TraceComponent, TraceOffNeverConfirmedEndsWithinTheBound) {
  TraceDriverModel::Options DriverOptions;
  DriverOptions.NeverConfirmTraceOff = true;
  SimulatedCapi Driver(std::make_unique<test::VectorFrameSource>(std::vector<CapturedFrame>{}), DriverOptions);
  test::RecordingCapi Capi(Driver);
  TCapi20xsOptions Options;
  Options.StopBound = 50ms;
  Options.WaitSlice = 5ms;
  {
    TCapi20xs Component(Capi, Options);
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Capi.FetchedCount() == 1; }));
  }
  EXPECT_EQ(Capi.Fetched.size(), 1u);  // the trace-on confirmation only
  EXPECT_EQ(Capi.Releases, std::vector<uint32_t>{1});
}

TEST(TraceComponent, RefusedTraceOffEndsWithoutWaitingForAConfirmation) {
  ScriptedCapi Capi;
  TCapi20xsOptions Options;
  Options.StopBound = 1h;  // a refused request gets no confirmation: nothing to wait for
  Options.WaitSlice = 5ms;
  {
    TCapi20xs Component(Capi, Options);
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Capi.QueuedCount() == 0; }));
    Capi.PutResult = CapiMsgOSResourceErr;
  }
  EXPECT_EQ(Capi.Puts.size(), 2u);
  EXPECT_EQ(Capi.Releases.size(), 1u);
}

// ---------------------------------------------------------------------------
// Registration failure

struct RegisterCase {
  const char* Name;
  unsigned Result;
  uint32_t ApplID;
  unsigned Expected;
};
void PrintTo(const RegisterCase& C, std::ostream* Os) { *Os << C.Name; }

class RegistrationFailure : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegistrationFailure, IsReportedAndNothingRuns) {
  const RegisterCase& C = GetParam();
  ScriptedCapi Capi;
  Capi.RegisterResult = C.Result;
  Capi.RegisterApplID = C.ApplID;
  {
    TCapi20xs Component(Capi);
    EXPECT_FALSE(Component.Registered());
    EXPECT_EQ(Component.RegisterError(), C.Expected);
    EXPECT_EQ(Component.CapiApplID(), 0u);
    EXPECT_TRUE(Component.SignalThreadEnded());
    // A stray WM_USER fetches nothing.
    EXPECT_EQ(Component.MessageWindowProc(WM_USER, 0, 0), 0);
  }
  EXPECT_EQ(Capi.WaitCalls.load(), 0);  // no signal thread
  EXPECT_EQ(Capi.GetCalls.load(), 0);
  EXPECT_TRUE(Capi.Puts.empty());  // neither trace-on nor trace-off
  EXPECT_TRUE(Capi.Releases.empty());
}

INSTANTIATE_TEST_SUITE_P(Register, RegistrationFailure,
                         ::testing::Values(RegisterCase{"NotInstalled", CapiRegNotInstalled, 0, CapiRegNotInstalled},
                                           RegisterCase{"OSResource", CapiRegOSResourceErr, 0, CapiRegOSResourceErr},
                                           // A "success" that leaves the application ID 0 registered nothing.
                                           RegisterCase{"SuccessWithoutApplID", CapiNoError, 0, CapiIllAppNr}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TraceComponent, SimulatedDriverRefusingRegistration) {
  TraceDriverModel::Options DriverOptions;
  DriverOptions.RefuseRegister = true;
  SimulatedCapi Driver(std::make_unique<test::VectorFrameSource>(std::vector<CapturedFrame>{}), DriverOptions);
  TCapi20xs Component(Driver);
  EXPECT_EQ(Component.RegisterError(), CapiRegOSResourceErr);
  EXPECT_TRUE(Component.SignalThreadEnded());
  EXPECT_FALSE(Driver.Model().TraceOn());
}

TEST(TraceComponent, RefusedTraceOnRequestIsKept) {
  ScriptedCapi Capi;
  Capi.PutResult = CapiIllAppNr;
  TCapi20xsOptions Options;
  Options.WaitSlice = 5ms;
  TCapi20xs Component(Capi, Options);
  EXPECT_TRUE(Component.Registered());
  EXPECT_EQ(Component.TraceOnError(), CapiIllAppNr);
}

// ---------------------------------------------------------------------------
// The message window

class MessageWindowProc : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void Start(TCapi20xsOptions Options) {
    Capi.HoldSignals = true;  // the test forwards by hand
    Component = std::make_unique<TCapi20xs>(Capi, Options);
    Component->MessageWindowProc(WM_USER, 0, 0);  // the trace-on confirmation
    Capi.GetCalls = 0;
  }
  void Bind() {
    Component->OnLayer2Message = [this](TCapi20xs*, int32_t, const ByteString& Frame) { Frames.push_back(Frame); };
  }
  ScriptedCapi Capi;
  std::unique_ptr<TCapi20xs> Component;
  std::vector<ByteString> Frames;
};

TEST_F(MessageWindowProc, OneWmUserFetchesExactlyOneMessage) {
  Bind();
  Capi.Queue(test::Indication({0x80, 0x08, 0x01}));
  Capi.Queue(test::Indication({0x80, 0x08, 0x02}));
  Capi.Queue(test::Indication({0x80, 0x08, 0x03}));
  Component->MessageWindowProc(WM_USER, 0, 0);
  EXPECT_EQ(Capi.GetCalls.load(), 1);
  EXPECT_EQ(Capi.QueuedCount(), 2u);
  EXPECT_EQ(Frames, std::vector<ByteString>{"\x01"});
  Component->MessageWindowProc(WM_USER, 0, 0);
  EXPECT_EQ(Frames, (std::vector<ByteString>{"\x01", "\x02"}));
}

TEST_F(MessageWindowProc, UnboundHandlerDropsTheFetchedIndication) {
  Capi.Queue(test::Indication({0x80, 0x08, 0x01}));
  Component->MessageWindowProc(WM_USER, 0, 0);
  EXPECT_EQ(Capi.QueuedCount(), 0u);  // fetched
  Bind();
  Component->MessageWindowProc(WM_USER, 0, 0);  // nothing kept for later
  EXPECT_TRUE(Frames.empty());
  Capi.Queue(test::Indication({0x80, 0x08, 0x02}));
  Component->MessageWindowProc(WM_USER, 0, 0);
  EXPECT_EQ(Frames, std::vector<ByteString>{"\x02"});
}

TEST_F(MessageWindowProc, OtherWindowMessagesGoToTheDefaultProcedure) {
  Bind();
  Capi.Queue(test::Indication({0x80, 0x08, 0x01}));
  for (uint32_t Msg : {0x0000u, 0x0001u, 0x0010u, 0x03FFu, WM_USER + 2, 0xC000u}) {
    SCOPED_TRACE(Msg);
    EXPECT_EQ(Component->MessageWindowProc(Msg, 5, 6), DefWindowProc(Msg, 5, 6));
  }
  EXPECT_EQ(Capi.GetCalls.load(), 0);
  EXPECT_EQ(Capi.QueuedCount(), 1u);
  EXPECT_TRUE(Frames.empty());
}

TEST_F(MessageWindowProc, FetchesThatFindNothingAreSpuriousWakeUpsHoweverMany) {
  // Only what the connection says ends a trace, never a count of empty fetches.
  int Errors = 0;
  Component->OnCapiError = [&](TCapi20xs*, unsigned, const std::string&) { ++Errors; };
  Bind();
  Capi.Queue(test::Indication({0x80, 0x08, 0x01}));
  Capi.GetFailsNext = 500;
  for (int I = 0; I < 501; ++I) Component->MessageWindowProc(WM_USER, 0, 0);
  EXPECT_EQ(Errors, 0);
  EXPECT_EQ(Frames, std::vector<ByteString>{"\x01"});
  EXPECT_EQ(Component->DroppedMessages(), 0u);
}

struct FetchFailure {
  const char* Name;
  unsigned Code;
  bool Lost;  // else: one message dropped, the trace goes on
};
void PrintTo(const FetchFailure& F, std::ostream* Out) { *Out << F.Name; }

class FailedFetch : public MessageWindowProc, public ::testing::WithParamInterface<FetchFailure> {};

TEST_P(FailedFetch, IsLostOnlyWhenTheResultSaysTheApplicationIsGone) {
  std::vector<std::string> Errors, Notices;
  Component->OnCapiError = [&](TCapi20xs*, unsigned, const std::string& What) { Errors.push_back(What); };
  Component->OnCapiNotice = [&](TCapi20xs*, const std::string& What) { Notices.push_back(What); };
  Bind();
  Capi.GetFailsWith = GetParam().Code;
  for (int I = 0; I < 3; ++I) Component->MessageWindowProc(WM_USER, 0, 0);
  Capi.GetFailsWith = CapiNoError;
  Capi.Queue(test::Indication({0x80, 0x08, 0x07}));
  Component->MessageWindowProc(WM_USER, 0, 0);
  if (GetParam().Lost) {
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("CAPI_GET_MESSAGE"), std::string::npos);
    EXPECT_TRUE(Notices.empty());
    EXPECT_EQ(Component->DroppedMessages(), 0u);
  } else {
    EXPECT_TRUE(Errors.empty());
    ASSERT_EQ(Notices.size(), 1u);  // said once
    EXPECT_NE(Notices[0].find(CapiErrorText(GetParam().Code)), std::string::npos);
    EXPECT_EQ(Component->DroppedMessages(), 3u);  // counted each time
  }
  EXPECT_EQ(Frames, std::vector<ByteString>{"\x07"});  // fetched before the loop ends
}

INSTANTIATE_TEST_SUITE_P(Results, FailedFetch,
                         ::testing::Values(FetchFailure{"IllegalApplication", CapiIllAppNr, true},
                                           FetchFailure{"ResourceError", CapiMsgOSResourceErr, true},
                                           FetchFailure{"NotInstalled", CapiMsgNotInstalled, true},
                                           FetchFailure{"BadLength", CapiIllCmdOrMsgLength, false},
                                           FetchFailure{"Overflow", CapiReceiveOverflow, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// CAPI lost while tracing

TEST(TraceComponent, WaitFailingAtOnceEndsTheLoopAndIsReportedOnce) {
  ScriptedCapi Capi;
  Capi.WaitFailsWith = CapiIllAppNr;
  std::vector<ErrorReport> Reports;
  std::thread::id ReportedOn;
  {
    TCapi20xs Component(Capi);
    Component.OnCapiError = [&](TCapi20xs* Sender, unsigned Code, const std::string& What) {
      EXPECT_EQ(Sender, &Component);
      ReportedOn = std::this_thread::get_id();
      Reports.push_back({Code, What});
    };
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Component.SignalThreadEnded(); }));
    Component.MessageWindow().WaitAndServe(10ms);  // anything late would be served here
  }
  EXPECT_EQ(Capi.WaitCalls.load(), 1);  // no spinning
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, CapiIllAppNr);
  EXPECT_NE(Reports[0].What.find("CAPI_WAIT_FOR_SIGNAL"), std::string::npos);
  EXPECT_NE(Reports[0].What.find("0x1101"), std::string::npos);
  EXPECT_EQ(ReportedOn, std::this_thread::get_id());
  EXPECT_EQ(Capi.Releases.size(), 1u);
}

TEST(TraceComponent, ConnectionGoneOnFetchEndsTheLoopAndIsReportedOnce) {
  ScriptedCapi Capi;
  Capi.WaitAlwaysReady = true;  // the wait says nothing of the loss
  Capi.GetFailsWith = CapiMsgOSResourceErr;
  std::vector<ErrorReport> Reports;
  {
    TCapi20xs Component(Capi);
    Component.OnCapiError = [&](TCapi20xs*, unsigned Code, const std::string& What) {
      Reports.push_back({Code, What});
    };
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Component.SignalThreadEnded(); }));
    Component.MessageWindow().WaitAndServe(10ms);
    EXPECT_EQ(Capi.GetCalls.load(), 1);  // no run of fetches first
  }
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, CapiMsgOSResourceErr);
  EXPECT_NE(Reports[0].What.find("CAPI_GET_MESSAGE"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Replay through the simulated driver

CapturedFrame MakeFrame(int I) {
  CapturedFrame F;
  F.TimeUsec = 1'000'000 + I * 1000;
  F.MessageDirection = I % 3 == 0 ? 1 : 0;
  // Lengths from 0 up past the long form (records of 255 octets and more);
  // zero octets inside.
  const size_t Length = static_cast<size_t>((I * 37) % 320);
  for (size_t K = 0; K < Length; ++K)
    F.Frame.push_back(static_cast<char>((K + static_cast<size_t>(I)) % 5 == 0 ? 0 : K));
  return F;
}

TEST(TraceComponent, ReplayDeliversEveryFrameInOrderOneAtATime) {
  std::vector<CapturedFrame> Frames;
  for (int I = 0; I < 300; ++I) Frames.push_back(MakeFrame(I));
  TraceDriverModel::Options DriverOptions;
  DriverOptions.Speed = 0;
  DriverOptions.MaxQueued = 16;
  SimulatedCapi Driver(std::make_unique<test::VectorFrameSource>(Frames), DriverOptions);

  struct Got {
    int32_t Direction;
    ByteString Frame;
  };
  std::vector<Got> Delivered;
  int Depth = 0;
  bool Nested = false;
  bool FetchedAhead = false;
  {
    TCapi20xs Component(Driver);
    Component.OnLayer2Message = [&](TCapi20xs*, int32_t Direction, const ByteString& Frame) {
      Nested |= ++Depth > 1;
      // Nothing behind this frame has been fetched yet.
      FetchedAhead |= Driver.LastFetchedTimeUsec() != Frames[Delivered.size()].TimeUsec;
      Component.MessageWindow().ServePending();  // a modal loop inside the handler serves nothing more
      Delivered.push_back({Direction, Frame});
      --Depth;
    };
    ASSERT_TRUE(test::ServeUntil(Component, [&] { return Driver.ReplayComplete(); }));
  }
  EXPECT_FALSE(Nested);
  EXPECT_FALSE(FetchedAhead);
  EXPECT_EQ(Driver.ReplayError(), "");
  ASSERT_EQ(Delivered.size(), Frames.size());
  for (size_t I = 0; I < Frames.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Delivered[I].Direction, Frames[I].MessageDirection);
    EXPECT_EQ(Delivered[I].Frame, Frames[I].Frame);
  }
}

TEST(TraceComponent, ASecondReplayAfterTheFirstEndedDeliversItsOwnFrames) {
  // Two replays one after the other in one process, each a component of its
  // own on a driver of its own: nothing of the first stays in the way.
  for (int Run = 0; Run < 2; ++Run) {
    SCOPED_TRACE(Run);
    std::vector<CapturedFrame> Frames;
    for (int I = 0; I < 20; ++I) Frames.push_back(MakeFrame(Run * 100 + I));
    TraceDriverModel::Options DriverOptions;
    DriverOptions.Speed = 0;
    SimulatedCapi Driver(std::make_unique<test::VectorFrameSource>(Frames), DriverOptions);
    std::vector<ByteString> Delivered;
    {
      TCapi20xs Component(Driver);
      ASSERT_TRUE(Component.Registered());
      Component.OnLayer2Message = [&](TCapi20xs*, int32_t, const ByteString& Frame) { Delivered.push_back(Frame); };
      ASSERT_TRUE(test::ServeUntil(Component, [&] { return Driver.ReplayComplete(); }));
    }
    EXPECT_FALSE(Driver.Model().TraceOn());
    ASSERT_EQ(Delivered.size(), Frames.size());
    for (size_t I = 0; I < Frames.size(); ++I) EXPECT_EQ(Delivered[I], Frames[I].Frame) << I;
  }
}

// ---------------------------------------------------------------------------
// Texts for reports

TEST(CapiErrorText, NamesTheMeaningAndTheCode) {
  const std::vector<std::pair<unsigned, std::string>> Cases = {
      {0x1009, "CAPI not installed (0x1009)"},         {0x1008, "operating system resource error (0x1008)"},
      {0x1101, "illegal application number (0x1101)"}, {0x1104, "receive queue empty (0x1104)"},
      {0xBEEF, "unknown CAPI error (0xBEEF)"},
  };
  for (const auto& [Code, Text] : Cases) EXPECT_EQ(CapiErrorText(Code), Text);
}

}  // namespace
}  // namespace velmar
