// velmar-capi-server: a remote CAPI 2.0 server with AVM's D-channel trace,
// listening on 127.0.0.1 only.
//
//   velmar-capi-server --capture FILE [--speed X] [--port N] [--lifetime S]
//                      [--log FILE] [--first-applid N] [--served-capture FILE]
//                      [--fault NAME[=N]]...
//
// It speaks the wire protocols of libcapi20's two remote modules, "fritzbox"
// and "rcapi", so that Velmar, linked with the real library, can be checked
// without ISDN hardware: a user points ~/.capi20rc at it
// (REMOTE fritzbox 127.0.0.1 PORT), and the end-to-end tests run the
// programs through it. Behind the wire it runs the driver model of the
// simulated CAPI driver (TraceDriverModel): register, a MANUFACTURER_CONF for
// every MANUFACTURER_REQ, after trace-on one MANUFACTURER_IND per frame of
// the capture until trace-off. One model, two transports.
//
// Connections. libcapi20 opens one connection when it first looks for CAPI
// (the probe connection: it sends nothing on it unless it asks for the
// profile) and one more for each registered application; every put and get
// of that application goes over the latter. The server accepts any number of
// both. Each connection has a reader thread; a registered application gets a
// driver model of its own and a writer thread that sends what the model
// queues, each frame with one send on a TCP_NODELAY socket. The protocol of a
// connection is told by its first octet: 0x80 is the fritzbox module's type
// octet, 0x00 the high octet of the rcapi module's big-endian length.
//
// fritzbox framing, client to server and for CAPI messages in both
// directions: type octet 0x80, a little-endian 16-bit length L, then an
// L-octet CAPI message. Control requests carry command 0x20, subcommand 0x80
// and a function word at octets 11-12 (0 register, 1 release, 2 get-profile).
// The module reads the answers to register and get-profile differently:
// exactly two octets (type, and a ONE-octet length N), then one read of N
// octets. A register answer in the three-octet framing would make the module
// read ApplID 256 and leave the stream one octet out of step. The module
// takes the ApplID from octets 2-3 of the register answer (1..1023 work; 0
// and 1024 or more do not) and the info word from octets 16-17. It reads CAPI
// messages into a 4096-octet buffer: longer ones are never sent.
//
// rcapi framing: a big-endian 16-bit length that counts its own two octets,
// then the body (a CAPI message, or a control request with subcommand 0xFF:
// F2 register, E0 get-profile). The library chooses the ApplID itself; there
// is no release message, the client just closes.
//
// The log (--log FILE, else standard error) records what the server saw and
// did, one line each: connections, register, get-profile, each request
// ("trace-on request", "trace-off request"), release, closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capi/Capi20.h"
#include "capi/TraceDriverModel.h"
#include "capture/CaptureReader.h"

namespace {

using namespace velmar;
using Clock = std::chrono::steady_clock;

std::atomic<bool> gStop{false};
extern "C" void OnStopSignal(int) { gStop.store(true); }

// ---------------------------------------------------------------- options

struct ServerOptions {
  std::string CapturePath;
  std::string LogPath;
  std::string ServedCapturePath;
  double Speed = 1.0;
  unsigned Port = 0;
  unsigned LifetimeSeconds = 60;
  unsigned FirstApplID = 1;
  // Faults.
  bool NeverAnswerRegister = false;
  bool RefuseRegister = false;
  std::optional<size_t> CloseMidTraceAfter;  // frames sent before the close
  bool NeverConfirmTraceOff = false;
  bool ConfAndIndOneWrite = false;
  bool LongRecord = false;
  std::optional<size_t> SplitHeaderOfFrame;  // the frame whose header is sent in two parts
};

constexpr size_t kDefaultCloseAfterFrames = 3;
constexpr size_t kDefaultSplitFrame = 2;
// How long the second part of a split header is held back.
constexpr auto kSplitPause = std::chrono::milliseconds(200);
// The fritzbox module reads a CAPI message into a 4096-octet buffer.
constexpr size_t kMaxMessageToClient = 4096;
// The largest frame a client may send us (the module's send buffer is 2176).
constexpr size_t kMaxMessageFromClient = 4096;
constexpr uint16_t kMaxApplID = 1023;

// ---------------------------------------------------------------- log

class Log {
 public:
  explicit Log(std::FILE* To) : FTo(To), FStart(Clock::now()) {}
  void Line(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    char Text[512];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Text, sizeof Text, Format, Args);
    va_end(Args);
    const double Seconds = std::chrono::duration<double>(Clock::now() - FStart).count();
    std::lock_guard<std::mutex> Lock(FMutex);
    std::fprintf(FTo, "[%9.3f] %s\n", Seconds, Text);
    std::fflush(FTo);
  }

 private:
  std::FILE* FTo;
  Clock::time_point FStart;
  std::mutex FMutex;
};

// ---------------------------------------------------------------- octets

using Octets = std::vector<uint8_t>;

bool Le16At(const uint8_t* Data, size_t Size, size_t Offset, uint16_t& Out) {
  if (Offset > Size || Size - Offset < 2) return false;
  Out = static_cast<uint16_t>(Data[Offset] | (Data[Offset + 1] << 8));
  return true;
}

void PutLe16(uint8_t* At, unsigned Value) {
  At[0] = static_cast<uint8_t>(Value & 0xFF);
  At[1] = static_cast<uint8_t>((Value >> 8) & 0xFF);
}

// What a client's CAPI message is, for the log.
std::string DescribeRequest(const uint8_t* Msg, size_t Size) {
  char Text[160];
  if (Size < 8) {
    std::snprintf(Text, sizeof Text, "short CAPI message (%zu octets)", Size);
    return Text;
  }
  uint16_t ApplID = 0;
  Le16At(Msg, Size, 2, ApplID);
  const uint8_t Command = Msg[4];
  const uint8_t Subcommand = Msg[5];
  if (Command == CapiManufacturer && Subcommand == CapiReq) {
    const char* Kind = "MANUFACTURER_REQ";
    char Other[48];
    if (Size >= 26 && Msg[24] >= 1 && Msg[25] == 0x80) {
      Kind = "trace-on request";
    } else if (Size >= 26 && Msg[24] >= 1 && Msg[25] == 0x00) {
      Kind = "trace-off request";
    } else if (Size >= 26) {
      std::snprintf(Other, sizeof Other, "MANUFACTURER_REQ (octet 25 is 0x%02X)", Msg[25]);
      Kind = Other;
    }
    std::string Manu;
    for (size_t i = 12; i < 16 && i < Size; ++i) Manu.push_back(Msg[i] >= 0x20 && Msg[i] < 0x7F ? char(Msg[i]) : '.');
    std::snprintf(Text, sizeof Text, "%s (%zu octets, ApplID %u, ManuID \"%s\")", Kind, Size, ApplID, Manu.c_str());
    return Text;
  }
  std::snprintf(Text, sizeof Text, "CAPI message command 0x%02X subcommand 0x%02X (%zu octets, ApplID %u)", Command,
                Subcommand, Size, ApplID);
  return Text;
}

// ---------------------------------------------------------------- frames served

// The capture's frames, plus (fault long-record) one frame whose trace record
// is 300 octets after the last; every frame handed out is also written to the
// served capture when one is asked for, so a test can replay exactly what was
// served.
class ServedSource final : public FrameSource {
 public:
  ServedSource(std::unique_ptr<FrameSource> Inner, bool AddLongFrame, std::unique_ptr<CaptureWriter> Tee, Log& L)
      : FInner(std::move(Inner)), FAddLongFrame(AddLongFrame), FTee(std::move(Tee)), FLog(L) {}
  ~ServedSource() override {
    if (FTee && !FTee->Close()) FLog.Line("served capture: write error");
  }

  bool Next(CapturedFrame& Out) override {
    if (FInner->Next(Out)) {
      FLastTime = Out.TimeUsec;
      return Tee(Out);
    }
    if (!FInner->Error().empty() || !FAddLongFrame || FLongDone) return false;
    FLongDone = true;
    Out = LongFrame(FLastTime + 1000);
    FLog.Line("long-record: serving a frame of %zu octets (trace record %zu octets)", Out.Frame.size(),
              Out.Frame.size() + 2);
    return Tee(Out);
  }
  const std::string& Error() const override { return FInner->Error(); }

  // A UI frame from the network side carrying a Q.931 SETUP whose user-user
  // and display elements fill the trace record to 300 octets.
  static CapturedFrame LongFrame(int64_t TimeUsec) {
    CapturedFrame F;
    F.TimeUsec = TimeUsec;
    F.MessageDirection = 1;
    ByteString& B = F.Frame;
    B = {'\x02', '\xFF', '\x03'};                   // SAPI 0, C/R 1, TEI 127, UI
    B += {'\x08', '\x01', '\x01', '\x05'};          // Q.931, call reference 1, SETUP
    B += {'\x04', '\x03', '\x80', '\x90', '\xA3'};  // bearer capability: speech, 64 kbit/s, A-law
    const std::string_view Pattern = "Velmar long trace record. ";
    B += {'\x7E', '\xFD', '\x04'};  // user-user, 253 octets, IA5
    for (size_t i = 0; i < 252; ++i) B.push_back(Pattern[i % Pattern.size()]);
    B += {'\x28', '\x1D'};  // display, 29 octets
    for (size_t i = 0; i < 29; ++i) B.push_back(char('A' + i % 26));
    return F;  // 298 octets
  }

 private:
  bool Tee(const CapturedFrame& F) {
    if (FTee && !FTee->Write(F)) FLog.Line("served capture: write error");
    return true;
  }

  std::unique_ptr<FrameSource> FInner;
  bool FAddLongFrame;
  bool FLongDone = false;
  int64_t FLastTime = 0;
  std::unique_ptr<CaptureWriter> FTee;
  Log& FLog;
};

// ---------------------------------------------------------------- connection

enum class Wire { Unknown, Fritzbox, Rcapi };

class Server;

class Connection {
 public:
  Connection(Server& S, int Fd, unsigned Id) : FServer(S), FFd(Fd), FId(Id) {}
  ~Connection();

  void Start() {
    FReader = std::thread([this] { ReadLoop(); });
  }
  // Ends the connection from outside (server shutdown).
  void Stop();
  bool Finished() const { return FFinished.load(); }
  void Join() {
    if (FReader.joinable()) FReader.join();
  }

 private:
  void ReadLoop();
  bool HandleInput(std::vector<uint8_t>& In);
  void HandleFritzboxControl(const uint8_t* Msg, size_t Size);
  void HandleRcapiControl(const uint8_t* Msg, size_t Size);
  void HandleCapiMessage(const uint8_t* Msg, size_t Size);
  void Register(const char* Detail);
  void WriteLoop();
  bool SendRaw(const uint8_t* Data, size_t Size);
  // Frames one CAPI message for the wire, with the application's ApplID.
  bool AppendFramed(Octets& Out, const ByteString& Msg);
  void CloseForFault();

  Server& FServer;
  int FFd;
  unsigned FId;
  Wire FWire = Wire::Unknown;
  std::thread FReader;
  std::thread FWriter;
  std::mutex FWriteMutex;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FClosedForFault{false};
  std::atomic<bool> FFinished{false};
  std::unique_ptr<TraceDriverModel> FModel;  // set on register, before the writer starts
  uint16_t FApplID = 0;                      // the ID the server gave (fritzbox)
  std::atomic<uint16_t> FClientApplID{0};    // the ID in the client's last message
  bool FRegisterSeen = false;
  size_t FFramesSent = 0;
};

class Server {
 public:
  explicit Server(ServerOptions Opts, Log& L) : Options(std::move(Opts)), TheLog(L) {}

  uint16_t NextApplID() {
    std::lock_guard<std::mutex> Lock(FMutex);
    const uint16_t Id = FNextApplID;
    FNextApplID = static_cast<uint16_t>(FNextApplID >= kMaxApplID ? 1 : FNextApplID + 1);
    return Id;
  }
  void SetFirstApplID(unsigned Id) { FNextApplID = static_cast<uint16_t>(Id); }

  const ServerOptions Options;
  Log& TheLog;

 private:
  std::mutex FMutex;
  uint16_t FNextApplID = 1;
};

Connection::~Connection() {
  Stop();
  Join();
}

void Connection::Stop() {
  if (!FStopping.exchange(true)) ::shutdown(FFd, SHUT_RDWR);
}

void Connection::ReadLoop() {
  Log& L = FServer.TheLog;
  std::vector<uint8_t> In;
  uint8_t Chunk[8192];
  for (;;) {
    const ssize_t N = ::recv(FFd, Chunk, sizeof Chunk, 0);
    if (N > 0) {
      In.insert(In.end(), Chunk, Chunk + N);
      if (!HandleInput(In)) break;
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (FClosedForFault.load()) {
      L.Line("conn %u: closed by the server (fault close-mid-trace)", FId);
    } else if (FStopping.load()) {
      L.Line("conn %u: closed by the server (shutting down)", FId);
    } else if (N == 0) {
      L.Line("conn %u: closed by the peer", FId);
    } else {
      L.Line("conn %u: receive error: %s", FId, std::strerror(errno));
    }
    break;
  }
  FStopping.store(true);
  if (FWriter.joinable()) FWriter.join();
  if (FModel) L.Line("conn %u: %zu frames sent", FId, FFramesSent);
  FModel.reset();  // stops the feeder, closes the served capture
  ::close(FFd);
  FFinished.store(true);
}

// Cuts complete frames off In and handles them; false ends the connection.
bool Connection::HandleInput(std::vector<uint8_t>& In) {
  Log& L = FServer.TheLog;
  size_t Used = 0;
  for (;;) {
    const uint8_t* P = In.data() + Used;
    const size_t Left = In.size() - Used;
    if (Left == 0) break;
    if (FWire == Wire::Unknown) {
      FWire = P[0] == 0x80 ? Wire::Fritzbox : Wire::Rcapi;
      L.Line("conn %u: %s protocol", FId, FWire == Wire::Fritzbox ? "fritzbox" : "rcapi");
    }
    size_t Header = 0;
    size_t Body = 0;
    if (FWire == Wire::Fritzbox) {
      if (Left < 3) break;
      if (P[0] != 0x80) {
        L.Line("conn %u: protocol error: frame type 0x%02X, closing", FId, P[0]);
        return false;
      }
      Header = 3;
      Body = size_t(P[1]) | size_t(P[2]) << 8;
    } else {
      if (Left < 2) break;
      const size_t Total = size_t(P[0]) << 8 | size_t(P[1]);
      if (Total < 2) {
        L.Line("conn %u: protocol error: length %zu, closing", FId, Total);
        return false;
      }
      Header = 2;
      Body = Total - 2;
    }
    if (Body > kMaxMessageFromClient) {
      L.Line("conn %u: protocol error: message of %zu octets, closing", FId, Body);
      return false;
    }
    if (Left < Header + Body) break;
    const uint8_t* Msg = P + Header;
    Used += Header + Body;
    const bool Control =
        FWire == Wire::Fritzbox ? (Body >= 6 && Msg[4] == 0x20 && Msg[5] == 0x80) : (Body >= 6 && Msg[5] == 0xFF);
    if (Control) {
      if (FWire == Wire::Fritzbox) {
        HandleFritzboxControl(Msg, Body);
      } else {
        HandleRcapiControl(Msg, Body);
      }
    } else {
      HandleCapiMessage(Msg, Body);
    }
  }
  In.erase(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(Used));
  return true;
}

void Connection::HandleFritzboxControl(const uint8_t* Msg, size_t Size) {
  Log& L = FServer.TheLog;
  uint16_t Function = 0xFFFF;
  if (!Le16At(Msg, Size, 11, Function)) {
    L.Line("conn %u: short control request (%zu octets), ignored", FId, Size);
    return;
  }
  switch (Function) {
    case 0: {
      uint16_t Connections = 0, Blocks = 0, BlockLen = 0;
      char Detail[96] = "";
      if (Le16At(Msg, Size, 14, Connections) && Le16At(Msg, Size, 16, Blocks) && Le16At(Msg, Size, 18, BlockLen)) {
        std::snprintf(Detail, sizeof Detail, "maxLogicalConnection %u, maxBDataBlocks %u, maxBDataLen %u", Connections,
                      Blocks, BlockLen);
      }
      Register(Detail);
      break;
    }
    case 1: {
      uint16_t ApplID = 0;
      Le16At(Msg, Size, 2, ApplID);
      L.Line("conn %u: release (ApplID %u)", FId, ApplID);
      if (FModel) FModel->Release();
      break;  // the module does not wait for an answer
    }
    case 2: {
      uint16_t Controller = 0;
      Le16At(Msg, Size, 14, Controller);
      L.Line("conn %u: get-profile (controller %u)", FId, Controller);
      // Type octet, one-octet length, then 82 octets; the profile is octets 18-81.
      uint8_t Answer[2 + 82] = {0x80, 82};
      uint8_t* B = Answer + 2;
      PutLe16(B + 0, 82);
      B[4] = 0x20;
      B[5] = 0x81;
      PutLe16(B + 6, 1);
      PutLe16(B + 18, 1);  // number of controllers
      PutLe16(B + 20, 2);  // B channels
      B[22] = 0x01;        // global options: internal controller
      SendRaw(Answer, sizeof Answer);
      break;
    }
    default:
      L.Line("conn %u: unknown control function %u, ignored", FId, Function);
  }
}

void Connection::HandleRcapiControl(const uint8_t* Msg, size_t Size) {
  Log& L = FServer.TheLog;
  switch (Msg[4]) {
    case 0xF2:
      Register("rcapi; the client chooses the ApplID");
      break;
    case 0xE0: {
      L.Line("conn %u: get-profile (rcapi)", FId);
      // Body: length, ApplID, E1 FF, number, info (8-9), 64-octet profile from 10.
      uint8_t Answer[2 + 74] = {0, 2 + 74};
      uint8_t* B = Answer + 2;
      PutLe16(B + 0, 74);
      B[4] = 0xE1;
      B[5] = 0xFF;
      PutLe16(B + 10, 1);  // number of controllers
      PutLe16(B + 12, 2);  // B channels
      B[14] = 0x01;
      SendRaw(Answer, sizeof Answer);
      break;
    }
    default:
      L.Line("conn %u: unsupported rcapi request 0x%02X 0x%02X (%zu octets), not answered", FId, Msg[4], Msg[5], Size);
  }
}

void Connection::Register(const char* Detail) {
  Log& L = FServer.TheLog;
  const ServerOptions& O = FServer.Options;
  if (FRegisterSeen) {
    L.Line("conn %u: second register on one connection, ignored", FId);
    return;
  }
  FRegisterSeen = true;
  if (O.NeverAnswerRegister) {
    L.Line("conn %u: register (%s): not answered (fault never-answer-register)", FId, Detail);
    return;
  }

  unsigned Info = CapiNoError;
  std::string Error;
  std::unique_ptr<CaptureReader> Reader = CaptureReader::Open(O.CapturePath, Error);
  std::unique_ptr<CaptureWriter> Tee;
  if (Reader && !O.ServedCapturePath.empty()) {
    std::string TeeError;
    Tee = CaptureWriter::Create(O.ServedCapturePath, 177, TeeError);
    if (!Tee) L.Line("conn %u: served capture: %s", FId, TeeError.c_str());
  }
  if (!Reader) {
    L.Line("conn %u: %s", FId, Error.c_str());
    Info = CapiRegOSResourceErr;
  } else {
    TraceDriverModel::Options MO;
    MO.Speed = O.Speed;
    MO.RefuseRegister = O.RefuseRegister;
    MO.NeverConfirmTraceOff = O.NeverConfirmTraceOff;
    auto Source = std::make_unique<ServedSource>(std::move(Reader), O.LongRecord, std::move(Tee), L);
    FModel = std::make_unique<TraceDriverModel>(std::move(Source), MO);
    uint32_t ModelApplID = 0;
    Info = FModel->Register(ModelApplID);
    if (Info != CapiNoError) FModel.reset();
  }

  if (Info != CapiNoError) {
    L.Line("conn %u: register (%s): refused with info 0x%04X", FId, Detail, Info);
  } else {
    FApplID = FServer.NextApplID();
    L.Line("conn %u: register (%s): ApplID %u", FId, Detail, FApplID);
  }

  if (FWire == Wire::Fritzbox) {
    // Type octet, ONE-octet length, 20 octets: ApplID at 2-3, info at 16-17.
    uint8_t Answer[2 + 20] = {0x80, 20};
    uint8_t* B = Answer + 2;
    PutLe16(B + 0, 20);
    PutLe16(B + 2, FApplID);
    B[4] = 0x20;
    B[5] = 0x81;
    PutLe16(B + 6, 1);
    PutLe16(B + 16, Info);
    SendRaw(Answer, sizeof Answer);
  } else {
    uint8_t Answer[2 + 10] = {0, 2 + 10};
    uint8_t* B = Answer + 2;
    PutLe16(B + 0, 10);
    B[4] = 0xF3;
    B[5] = 0xFF;
    PutLe16(B + 8, Info);
    SendRaw(Answer, sizeof Answer);
  }
  if (FModel) FWriter = std::thread([this] { WriteLoop(); });
}

void Connection::HandleCapiMessage(const uint8_t* Msg, size_t Size) {
  Log& L = FServer.TheLog;
  L.Line("conn %u: %s", FId, DescribeRequest(Msg, Size).c_str());
  uint16_t ApplID = 0;
  if (Le16At(Msg, Size, 2, ApplID)) FClientApplID.store(ApplID);
  if (!FModel) {
    L.Line("conn %u: no application registered on this connection, message dropped", FId);
    return;
  }
  if (Size < 2) return;
  const unsigned Result = FModel->Put(Msg, Size);
  if (Result != CapiNoError) L.Line("conn %u: the driver model refused the message: info 0x%04X", FId, Result);
}

bool Connection::AppendFramed(Octets& Out, const ByteString& Msg) {
  if (Msg.size() < 8 || Msg.size() > kMaxMessageToClient) {
    FServer.TheLog.Line("conn %u: message of %zu octets cannot be sent to the client, dropped", FId, Msg.size());
    return false;
  }
  if (FWire == Wire::Fritzbox) {
    Out.push_back(0x80);
    Out.push_back(uint8_t(Msg.size() & 0xFF));
    Out.push_back(uint8_t(Msg.size() >> 8));
  } else {
    const size_t Total = Msg.size() + 2;
    Out.push_back(uint8_t(Total >> 8));
    Out.push_back(uint8_t(Total & 0xFF));
  }
  const size_t Body = Out.size();
  Out.insert(Out.end(), Msg.begin(), Msg.end());
  // The client's ApplID: the one we gave (fritzbox), the one it chose (rcapi).
  const uint16_t ApplID = FWire == Wire::Fritzbox ? FApplID : FClientApplID.load();
  PutLe16(Out.data() + Body + 2, ApplID);
  return true;
}

bool Connection::SendRaw(const uint8_t* Data, size_t Size) {
  std::lock_guard<std::mutex> Lock(FWriteMutex);
  while (Size > 0) {
    const ssize_t N = ::send(FFd, Data, Size, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (!FStopping.load()) FServer.TheLog.Line("conn %u: send failed: %s", FId, std::strerror(errno));
      return false;
    }
    Data += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

void Connection::CloseForFault() {
  FClosedForFault.store(true);
  FStopping.store(true);
  ::shutdown(FFd, SHUT_RDWR);  // the reader sees the end and closes the socket
}

void Connection::WriteLoop() {
  Log& L = FServer.TheLog;
  const ServerOptions& O = FServer.Options;
  bool CompleteLogged = false;
  bool FirstConfSeen = false;
  while (!FStopping.load()) {
    if (!CompleteLogged && FModel->ReplayComplete()) {
      CompleteLogged = true;
      if (FModel->ReplayError().empty()) {
        L.Line("conn %u: capture complete, %zu frames sent", FId, FFramesSent);
      } else {
        L.Line("conn %u: capture ended after %zu frames: %s", FId, FFramesSent, FModel->ReplayError().c_str());
      }
    }
    if (!FModel->WaitQueued(100)) continue;
    std::vector<TraceDriverModel::Message> Batch(1);
    if (!FModel->Take(Batch[0])) continue;
    const ByteString& First = Batch[0].Octets;
    const bool IsConf = First.size() >= 6 && uint8_t(First[5]) == CapiConf;
    if (O.ConfAndIndOneWrite && IsConf && !FirstConfSeen) {
      FirstConfSeen = true;
      // Hold the confirmation of the trace-on request until the first
      // indication is queued, then send both with one write.
      TraceDriverModel::Message Next;
      const auto Until = Clock::now() + std::chrono::seconds(2);
      while (!FStopping.load() && Clock::now() < Until) {
        if (FModel->WaitQueued(50) && FModel->Take(Next)) {
          Batch.push_back(std::move(Next));
          break;
        }
      }
      if (Batch.size() == 2) {
        L.Line("conn %u: CONF and IND sent in one write (fault conf-and-ind-one-write)", FId);
      } else {
        L.Line("conn %u: conf-and-ind-one-write: no indication followed the confirmation", FId);
      }
    }
    Octets Out;
    size_t Frames = 0;
    for (const auto& M : Batch) {
      if (AppendFramed(Out, M.Octets) && M.IsFrame) ++Frames;
    }
    if (Out.empty()) continue;
    // The header of one frame in two TCP segments: all but its last octet,
    // a pause, then the rest (a sender that packs frames into segments cuts
    // them anywhere).
    const size_t HeaderLength = FWire == Wire::Fritzbox ? 3 : 2;
    if (O.SplitHeaderOfFrame && Frames == 1 && FFramesSent + 1 == *O.SplitHeaderOfFrame && Out.size() > HeaderLength) {
      L.Line("conn %u: frame %zu: the first %zu octets of its header alone (fault split-header)", FId, FFramesSent + 1,
             HeaderLength - 1);
      if (!SendRaw(Out.data(), HeaderLength - 1)) break;
      std::this_thread::sleep_for(kSplitPause);
      if (!SendRaw(Out.data() + HeaderLength - 1, Out.size() - (HeaderLength - 1))) break;
    } else if (!SendRaw(Out.data(), Out.size())) {
      break;
    }
    for (size_t i = 0; i < Frames; ++i) {
      ++FFramesSent;
      if (O.CloseMidTraceAfter && FFramesSent == *O.CloseMidTraceAfter) {
        L.Line("conn %u: closing the connection after %zu frames (fault close-mid-trace)", FId, FFramesSent);
        CloseForFault();
        return;
      }
    }
  }
}

// ---------------------------------------------------------------- main

void Usage(std::FILE* To) {
  std::fputs(
      "Aufruf: velmar-capi-server --capture DATEI [--speed X] [--port N] [--lifetime S] [--log DATEI]\n"
      "                          [--first-applid N] [--served-capture DATEI] [--fault FEHLER]...\n"
      "Ein CAPI-2.0-Server für libcapi20 (REMOTE fritzbox oder rcapi) auf 127.0.0.1, der nach dem\n"
      "Einschalten des D-Kanal-Trace die Rahmen der Aufzeichnung als MANUFACTURER_IND liefert.\n"
      "  --capture DATEI        die Aufzeichnung (pcap/pcapng, LAPD)\n"
      "  --speed X              1 wie aufgezeichnet (Vorgabe), 2 doppelt so schnell, 0 so schnell wie möglich\n"
      "  --port N               TCP-Port auf 127.0.0.1; 0 (Vorgabe): frei gewählt\n"
      "                         Die erste Zeile der Standardausgabe nennt den Port.\n"
      "  --lifetime S           endet nach S Sekunden (Vorgabe: 60)\n"
      "  --log DATEI            Protokoll dessen, was der Server sah und tat (Vorgabe: Standardfehler)\n"
      "  --first-applid N       erste vergebene ApplID, 1 bis 1023 (Vorgabe: 1)\n"
      "  --served-capture DATEI schreibt die gelieferten Rahmen als pcap (LINUX_LAPD)\n"
      "  --fault FEHLER         never-answer-register | refuse-register | close-mid-trace[=N]\n"
      "                         | never-confirm-trace-off | conf-and-ind-one-write | long-record\n"
      "                         | split-header[=N]\n",
      To);
}

bool ParseUnsigned(const char* Text, unsigned long Max, unsigned& Out) {
  if (*Text < '0' || *Text > '9') return false;
  char* End = nullptr;
  errno = 0;
  const unsigned long V = std::strtoul(Text, &End, 10);
  if (errno != 0 || *End != '\0' || V > Max) return false;
  Out = static_cast<unsigned>(V);
  return true;
}

bool ParseFault(std::string_view Name, ServerOptions& O) {
  std::string_view Value;
  if (auto Eq = Name.find('='); Eq != std::string_view::npos) {
    Value = Name.substr(Eq + 1);
    Name = Name.substr(0, Eq);
  }
  if (Name == "close-mid-trace" || Name == "split-header") {
    unsigned N = Name == "close-mid-trace" ? kDefaultCloseAfterFrames : kDefaultSplitFrame;
    if (!Value.empty() && (!ParseUnsigned(std::string(Value).c_str(), 1000000000, N) || N == 0)) return false;
    (Name == "close-mid-trace" ? O.CloseMidTraceAfter : O.SplitHeaderOfFrame) = N;
    return true;
  }
  if (!Value.empty()) return false;
  if (Name == "never-answer-register") return O.NeverAnswerRegister = true;
  if (Name == "refuse-register") return O.RefuseRegister = true;
  if (Name == "never-confirm-trace-off") return O.NeverConfirmTraceOff = true;
  if (Name == "conf-and-ind-one-write") return O.ConfAndIndOneWrite = true;
  if (Name == "long-record") return O.LongRecord = true;
  return false;
}

int Listen(unsigned Port, std::string& Error) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    Error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int One = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(static_cast<uint16_t>(Port));
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 || ::listen(Fd, 16) != 0) {
    Error = "127.0.0.1:" + std::to_string(Port) + ": " + std::strerror(errno);
    ::close(Fd);
    return -1;
  }
  return Fd;
}

unsigned BoundPort(int Fd) {
  sockaddr_in Addr{};
  socklen_t Len = sizeof Addr;
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len);
  return ntohs(Addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions O;
  for (int i = 1; i < argc; ++i) {
    const std::string_view Arg = argv[i];
    auto Value = [&](const char* Name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmar-capi-server: %s braucht einen Wert\n", Name);
        std::exit(2);
      }
      return argv[++i];
    };
    auto Bad = [&](const char* Name, const char* Text) {
      std::fprintf(stderr, "velmar-capi-server: %s: ungültiger Wert »%s«\n", Name, Text);
      std::exit(2);
    };
    if (Arg == "--capture") {
      O.CapturePath = Value("--capture");
    } else if (Arg == "--log") {
      O.LogPath = Value("--log");
    } else if (Arg == "--served-capture") {
      O.ServedCapturePath = Value("--served-capture");
    } else if (Arg == "--speed") {
      const char* Text = Value("--speed");
      char* End = nullptr;
      O.Speed = std::strtod(Text, &End);
      if (End == Text || *End != '\0' || !(O.Speed >= 0.0)) Bad("--speed", Text);
    } else if (Arg == "--port") {
      const char* Text = Value("--port");
      if (!ParseUnsigned(Text, 65535, O.Port)) Bad("--port", Text);
    } else if (Arg == "--lifetime") {
      const char* Text = Value("--lifetime");
      if (!ParseUnsigned(Text, 86400, O.LifetimeSeconds) || O.LifetimeSeconds == 0) Bad("--lifetime", Text);
    } else if (Arg == "--first-applid") {
      const char* Text = Value("--first-applid");
      if (!ParseUnsigned(Text, kMaxApplID, O.FirstApplID) || O.FirstApplID == 0) Bad("--first-applid", Text);
    } else if (Arg == "--fault") {
      const char* Text = Value("--fault");
      if (!ParseFault(Text, O)) Bad("--fault", Text);
    } else if (Arg == "--help" || Arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velmar-capi-server: unbekannte Option »%s«\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  if (O.CapturePath.empty()) {
    std::fprintf(stderr, "velmar-capi-server: --capture DATEI fehlt\n");
    Usage(stderr);
    return 2;
  }
  {
    std::string Error;
    if (!CaptureReader::Open(O.CapturePath, Error)) {
      std::fprintf(stderr, "velmar-capi-server: %s\n", Error.c_str());
      return 1;
    }
  }

  std::FILE* LogFile = stderr;
  if (!O.LogPath.empty()) {
    LogFile = std::fopen(O.LogPath.c_str(), "w");
    if (!LogFile) {
      std::fprintf(stderr, "velmar-capi-server: %s: %s\n", O.LogPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);

  std::string Error;
  const int ListenFd = Listen(O.Port, Error);
  if (ListenFd < 0) {
    std::fprintf(stderr, "velmar-capi-server: %s\n", Error.c_str());
    return 1;
  }
  const unsigned Port = BoundPort(ListenFd);
  std::printf("%u\n", Port);
  std::fflush(stdout);

  Log L(LogFile);
  L.Line("listening on 127.0.0.1:%u, capture %s, speed %g, lifetime %u s", Port, O.CapturePath.c_str(), O.Speed,
         O.LifetimeSeconds);
  Server S(O, L);
  S.SetFirstApplID(O.FirstApplID);

  std::list<std::unique_ptr<Connection>> Connections;
  unsigned NextId = 1;
  const auto Deadline = Clock::now() + std::chrono::seconds(O.LifetimeSeconds);
  while (!gStop.load()) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0) {
      L.Line("lifetime over");
      break;
    }
    pollfd P{ListenFd, POLLIN, 0};
    const int R = ::poll(&P, 1, static_cast<int>(std::min<long long>(Left, 200)));
    Connections.remove_if([](const std::unique_ptr<Connection>& C) {
      if (!C->Finished()) return false;
      C->Join();
      return true;
    });
    if (R <= 0 || !(P.revents & POLLIN)) continue;
    const int Fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    const int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    const unsigned Id = NextId++;
    L.Line("conn %u: opened", Id);
    Connections.push_back(std::make_unique<Connection>(S, Fd, Id));
    Connections.back()->Start();
  }
  if (gStop.load()) L.Line("stopped by a signal");
  ::close(ListenFd);
  for (auto& C : Connections) C->Stop();
  Connections.clear();
  L.Line("exit");
  if (LogFile != stderr) std::fclose(LogFile);
  return 0;
}
