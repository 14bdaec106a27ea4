#pragma once
// velmar-capi-server's connection handling: the log, the server's shared
// state, and one connection with its reader and writer threads. The wire
// (both framings, the control requests and answers) is the core's
// RemoteWire; behind it runs the driver model of the simulated CAPI driver
// (TraceDriverModel). One model, two transports.
//
// Connections. libcapi20 opens one connection when it first looks for CAPI
// (the probe connection: it sends nothing on it unless it asks for the
// profile) and one more for each registered application; every put and get
// of that application goes over the latter. The server accepts any number of
// both. Each connection has a reader thread; a registered application gets a
// driver model of its own and a writer thread that sends what the model
// queues, each frame with one send on a TCP_NODELAY socket. The framing of a
// connection is told by its first octet: 0x80 is the fritzbox type octet,
// anything else the high octet of an rcapi length.
//
// The fritzbox module of libcapi20 takes the ApplID from octets 2-3 of the
// register answer (1..1023 work; 0 and 1024 or more do not) and reads CAPI
// messages into a 4096-octet buffer: longer ones are never sent, except by
// the fault oversize.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ServerOptions.h"
#include "capi/RemoteWire.h"
#include "capi/TraceDriverModel.h"

namespace velmar::server {

using Clock = std::chrono::steady_clock;

// What the server saw and did, one line each, with the seconds since start.
class Log {
 public:
  explicit Log(std::FILE* To) : FTo(To), FStart(Clock::now()) {}
  void Line(const char* Format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::FILE* FTo;
  Clock::time_point FStart;
  std::mutex FMutex;
};

class Server {
 public:
  Server(ServerOptions Opts, Log& L)
      : Options(std::move(Opts)), TheLog(L), FNextApplID(static_cast<uint16_t>(Options.FirstApplID)) {}
  uint16_t NextApplID();

  const ServerOptions Options;
  Log& TheLog;

 private:
  std::mutex FMutex;
  uint16_t FNextApplID;
};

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
  bool HandleInput(const char* Data, size_t Size);
  void HandleControl(const ControlRequest& Request, size_t Size);
  void HandleCapiMessage(const std::string& Msg);
  void Register(const std::string& Detail);
  void WriteLoop();
  // The faults committed before the frame FramesSent + 1 is sent: false
  // ends the writer.
  bool FaultsBeforeFrame(const std::string& Framed);
  bool SendRaw(const void* Data, size_t Size);
  bool SendRaw(const std::string& Octets) { return SendRaw(Octets.data(), Octets.size()); }
  // Frames one CAPI message for the wire, with the application's ApplID.
  bool AppendFramed(std::string& Out, const ByteString& Msg, RemoteFraming Framing);
  void CloseForFault(const char* Fault);

  Server& FServer;
  int FFd;
  unsigned FId;
  std::optional<RemoteFraming> FWire;
  std::unique_ptr<TRemoteDeframer> FDeframer;
  std::thread FReader;
  std::thread FWriter;
  std::mutex FWriteMutex;
  std::atomic<bool> FStopping{false};
  std::atomic<const char*> FClosedForFault{nullptr};
  std::atomic<bool> FFinished{false};
  std::unique_ptr<TraceDriverModel> FModel;  // set on register, before the writer starts
  uint16_t FApplID = 0;                      // the ID the server gave (fritzbox)
  std::atomic<uint16_t> FClientApplID{0};    // the ID in the client's last message
  bool FRegisterSeen = false;
  size_t FFramesSent = 0;
};

}  // namespace velmar::server
