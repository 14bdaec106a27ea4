// velmar-capi-server: a remote CAPI 2.0 server with AVM's D-channel trace,
// listening on 127.0.0.1 only.
//
//   velmar-capi-server --capture FILE [--speed X] [--port N] [--lifetime S]
//                      [--log FILE] [--first-applid N] [--served-capture FILE]
//                      [--fault NAME[=N]]...
//
// It speaks both remote-CAPI framings, fritzbox and rcapi, so that Velmar
// can be checked without ISDN hardware: a user points ~/.capi20rc at it
// (REMOTE fritzbox 127.0.0.1 PORT), and the end-to-end tests run the
// programs through it. Register, a MANUFACTURER_CONF for every
// MANUFACTURER_REQ, after trace-on one MANUFACTURER_IND per frame of the
// capture until trace-off (Connection.h); the faults it can commit are
// listed by --help (ServerOptions.h).
//
// The log (--log FILE, else standard error) records what the server saw and
// did, one line each: connections, register, get-profile, each request
// ("trace-on request", "trace-off request"), release, faults, closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include "Connection.h"
#include "ServerOptions.h"
#include "capture/CaptureReader.h"
#include "util/ErrnoText.h"
#include "util/StandardStreams.h"

namespace {

using namespace velmar;
using namespace velmar::server;

std::atomic<bool> gStop{false};
extern "C" void OnStopSignal(int) { gStop.store(true); }

int Listen(unsigned Port, std::string& Error) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    Error = "socket: " + ErrnoText(errno);
    return -1;
  }
  const int One = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(static_cast<uint16_t>(Port));
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 || ::listen(Fd, 16) != 0) {
    Error = "127.0.0.1:" + std::to_string(Port) + ": " + ErrnoText(errno);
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
  EnsureStandardDescriptors();
  ServerOptions O;
  int ExitStatus = 0;
  if (!ParseServerOptions(argc, argv, O, ExitStatus)) return ExitStatus;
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
      std::fprintf(stderr, "velmar-capi-server: %s: %s\n", O.LogPath.c_str(), ErrnoText(errno).c_str());
      return 1;
    }
  }

  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGHUP, &Action, nullptr);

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
