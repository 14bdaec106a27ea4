/*
 * Registers with a CAPI service over TCP and carries its messages over that one connection.
 * Register resolves, connects and exchanges the register messages under a single deadline and
 * leaves the socket in FFd, which the later calls need. WaitForSignal drives Pump, which reads the
 * socket and has Deframe turn octets into queued messages and notices; GetMessage and TakeNotice
 * take these out, and PutMessage writes its frame straight to the socket. FMutex guards the queue,
 * the notices, the counts and the loss state.
 */
#include "capi/RemoteCapi.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "util/Bytes.h"
#include "util/ErrnoText.h"

namespace velmar {

namespace {

using Clock = std::chrono::steady_clock;

// A deadline already passed gives 0, so poll looks once and returns; a negative number would make
// it wait without end. Parts of a millisecond are cut off: 0.7 ms gives 0.
int MillisecondsLeft(Clock::time_point Deadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(Left, 0, 1000 * 3600));
}

// getaddrinfo on a helper thread, so that a name server that does not answer
// cannot hold the caller past Deadline.
struct Resolution {
  std::mutex Mutex;
  std::condition_variable Cv;
  bool Done = false;
  int Error = 0;
  addrinfo* Result = nullptr;
  bool Abandoned = false;
};

// The caller frees the list returned; null comes with Error set. A numeric host and port are
// settled on the calling thread, since the two flags rule out a query, and only a real name costs
// a thread.
addrinfo* Resolve(const RemoteCapiTarget& Target, Clock::time_point Deadline, std::string& Error) {
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* Numeric = nullptr;
  if (getaddrinfo(Target.Host.c_str(), Target.Port.c_str(), &Hints, &Numeric) == 0) return Numeric;

  auto R = std::make_shared<Resolution>();
  std::thread([R, Host = Target.Host, Port = Target.Port] {
    addrinfo H{};
    H.ai_family = AF_UNSPEC;
    H.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    const int Code = getaddrinfo(Host.c_str(), Port.c_str(), &H, &Found);
    std::lock_guard<std::mutex> Lock(R->Mutex);
    if (R->Abandoned) {
      if (Code == 0) freeaddrinfo(Found);
      return;
    }
    R->Error = Code;
    R->Result = Code == 0 ? Found : nullptr;
    R->Done = true;
    R->Cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> Lock(R->Mutex);
  // Checked under the mutex: either the helper has stored its result by now, or it will see
  // Abandoned and free the list itself. So the list has one owner in both cases.
  if (!R->Cv.wait_until(Lock, Deadline, [&R] { return R->Done; })) {
    R->Abandoned = true;
    Error = Target.Host + ": der Name wurde nicht rechtzeitig aufgel\u00f6st";
    return nullptr;
  }
  if (R->Error != 0) Error = Target.Host + ": " + gai_strerror(R->Error);
  return R->Result;
}

// A non-blocking TCP connection to one of the addresses, within Deadline.
int Connect(addrinfo* Addresses, Clock::time_point Deadline, std::string& Error) {
  for (addrinfo* A = Addresses; A != nullptr; A = A->ai_next) {
    const int Fd = socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, A->ai_protocol);
    if (Fd < 0) {
      Error = ErrnoText(errno);
      continue;
    }
    int Result = connect(Fd, A->ai_addr, A->ai_addrlen);
    if (Result != 0 && errno == EINPROGRESS) {
      pollfd P{Fd, POLLOUT, 0};
      const int Ready = poll(&P, 1, MillisecondsLeft(Deadline));
      // POLLOUT only says that the attempt has ended; SO_ERROR tells how: 0 for a connection made,
      // ECONNREFUSED for one refused.
      int SoError = 0;
      socklen_t Length = sizeof SoError;
      if (Ready == 1 && getsockopt(Fd, SOL_SOCKET, SO_ERROR, &SoError, &Length) == 0) {
        Result = SoError == 0 ? 0 : -1;
        errno = SoError;
      } else {
        errno = Ready == 0 ? ETIMEDOUT : errno;
        Result = -1;
      }
    }
    if (Result == 0) return Fd;
    Error = ErrnoText(errno);
    close(Fd);
  }
  return -1;
}

void TuneSocket(int Fd) {
  const int One = 1;
  setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
  // A peer that vanishes without a word (its machine off, the line cut) is
  // found out by the kernel within about a minute and a half.
  setsockopt(Fd, SOL_SOCKET, SO_KEEPALIVE, &One, sizeof One);
  // The first probe goes out after 60 s of silence, and three unanswered ones 10 s apart end the
  // connection: 60 + 3 * 10 = 90 s.
  const int Idle = 60, Interval = 10, Count = 3;
  setsockopt(Fd, IPPROTO_TCP, TCP_KEEPIDLE, &Idle, sizeof Idle);
  setsockopt(Fd, IPPROTO_TCP, TCP_KEEPINTVL, &Interval, sizeof Interval);
  setsockopt(Fd, IPPROTO_TCP, TCP_KEEPCNT, &Count, sizeof Count);
}

// Writes all of Octets within Deadline; false with Error otherwise.
bool SendAll(int Fd, std::string_view Octets, Clock::time_point Deadline, std::string& Error) {
  while (!Octets.empty()) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into EPIPE, and MSG_DONTWAIT leaves
    // the waiting to poll, which knows the deadline. Of 100 octets perhaps 60 go; the loop then
    // sends the other 40.
    const ssize_t N = send(Fd, Octets.data(), Octets.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (N > 0) {
      Octets.remove_prefix(static_cast<size_t>(N));
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd P{Fd, POLLOUT, 0};
      if (poll(&P, 1, MillisecondsLeft(Deadline)) == 1) continue;
      Error = "die Gegenstelle nimmt nichts mehr an";
      return false;
    }
    Error = "Sendefehler: " + ErrnoText(N < 0 ? errno : EPIPE);
    return false;
  }
  return true;
}

std::string Trimmed(std::string_view S) {
  const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return std::string(S);
}

}  // namespace

std::optional<RemoteCapiTarget> FindRemoteTarget(std::string_view ConfigText) {
  std::istringstream In{std::string(ConfigText)};
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Words(Trimmed(Line));
    std::string Keyword, Driver, Host, Port;
    // REMOTE must be in capitals. A line with fewer than three words fails here and is passed
    // over; the port is read apart, as its lack must not reject the line.
    if (!(Words >> Keyword >> Driver >> Host) || Keyword != "REMOTE") continue;
    Words >> Port;
    for (char& C : Driver) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    RemoteCapiTarget T;
    if (Driver == "fritzbox")
      T.Framing = RemoteFraming::Fritzbox;
    else if (Driver == "rcapi")
      T.Framing = RemoteFraming::Rcapi;
    else
      continue;
    T.Host = Host;
    // No port, or 0: the port of the remote-CAPI service.
    T.Port = Port.empty() || Port == "0" ? std::to_string(RemoteCapiDefaultPort) : Port;
    return T;
  }
  return std::nullopt;
}

// The first file that opens wins even if it is empty, so an empty ~/.capi20rc hides
// /etc/capi20.conf. Without HOME its path stays empty and is skipped.
std::string ReadCapiConfig() {
  std::string Paths[2];
  if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != '\0')
    Paths[0] = std::string(Home) + "/.capi20rc";
  Paths[1] = "/etc/capi20.conf";
  for (const std::string& Path : Paths) {
    if (Path.empty()) continue;
    std::ifstream File(Path, std::ios::binary);
    if (!File) continue;
    std::ostringstream Text;
    Text << File.rdbuf();
    return Text.str();
  }
  return {};
}

RemoteCapi::RemoteCapi(RemoteCapiTarget Target) : RemoteCapi(std::move(Target), Options{}) {}

RemoteCapi::RemoteCapi(RemoteCapiTarget Target, Options Opts)
    : FTarget(std::move(Target)),
      FOptions(Opts),
      FDeframer(FTarget.Framing, TRemoteDeframer::Limits{Opts.MaxMessage, true}) {}

RemoteCapi::~RemoteCapi() {
  if (FFd >= 0) close(FFd);
}

std::string RemoteCapi::Name() const { return "remote CAPI " + FTarget.Host + " port " + FTarget.Port; }

unsigned RemoteCapi::Register(unsigned MessageBufferSize, unsigned MaxLogicalConnection, unsigned MaxBDataBlocks,
                              unsigned MaxBDataLen, uint32_t* ApplID) {
  if (ApplID) *ApplID = 0;
  if (FFd >= 0) return CapiRegTooManyApplications;  // one application per connection
  const auto Deadline = Clock::now() + FOptions.RegisterBound;
  // Sets FFd back to -1, so that a later Register passes the check above, and keeps the reason for
  // LostReason. It takes FMutex, so it must not be called with the lock held.
  const auto Fail = [this](unsigned Code, const std::string& Why) {
    if (FFd >= 0) close(FFd);
    FFd = -1;
    std::lock_guard<std::mutex> Lock(FMutex);
    FRegisterError = FTarget.Host + " " + FTarget.Port + ": " + Why;
    return Code;
  };

  std::string Error;
  addrinfo* Addresses = Resolve(FTarget, Deadline, Error);
  if (Addresses == nullptr) return Fail(Clock::now() >= Deadline ? CapiRegTimedOut : CapiRegNotInstalled, Error);
  FFd = Connect(Addresses, Deadline, Error);
  freeaddrinfo(Addresses);
  if (FFd < 0) return Fail(Clock::now() >= Deadline ? CapiRegTimedOut : CapiRegNotInstalled, Error);
  TuneSocket(FFd);

  const std::string Request =
      BuildRegisterRequest(FTarget.Framing, {MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen});
  if (!SendAll(FFd, Request, Deadline, Error)) return Fail(CapiRegOSResourceErr, Error);

  std::string In;
  char Chunk[4096];
  RegisterAnswer Answer;
  // Octets of In that the answer took, framing included. If a fritzbox answer takes 22 (2 of
  // framing, 20 of body) and 30 have come, the last 8 go to the deframer.
  size_t Used = 0;
  for (;;) {
    const AnswerRead R = ReadRegisterAnswer(FTarget.Framing, In, Answer, Used);
    if (R == AnswerRead::Done) break;
    if (R == AnswerRead::Bad) return Fail(CapiRegOSResourceErr, "die Antwort auf die Anmeldung ist besch\u00e4digt");
    pollfd P{FFd, POLLIN, 0};
    const int Ready = poll(&P, 1, MillisecondsLeft(Deadline));
    if (Ready == 0) return Fail(CapiRegTimedOut, "keine Antwort auf die Anmeldung");
    if (Ready < 0 && errno == EINTR) continue;
    const ssize_t N = recv(FFd, Chunk, sizeof Chunk, MSG_DONTWAIT);
    if (N == 0) return Fail(CapiRegNotInstalled, "die Gegenstelle hat die Verbindung bei der Anmeldung geschlossen");
    if (N < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail(CapiRegOSResourceErr, "Empfangsfehler: " + ErrnoText(errno));
    }
    In.append(Chunk, static_cast<size_t>(N));
  }
  if (Answer.Info != CapiNoError) return Fail(Answer.Info, "die Gegenstelle hat die Anmeldung abgelehnt");
  // A fritzbox peer assigns the ApplID; with rcapi the answer's field is ignored. GetMessage takes
  // 0 for not registered, so the value is refused below.
  FApplID = FTarget.Framing == RemoteFraming::Fritzbox ? Answer.ApplID : RcapiApplID;
  if (FApplID == 0) return Fail(CapiIllAppNr, "die Gegenstelle hat die ApplID 0 vergeben");
  // What came behind the answer is the start of the messages.
  FDeframer.Append(In.data() + Used, In.size() - Used);
  FLastProgress = Clock::now();
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // These octets have left the kernel, so poll would not report them; a whole message among them
    // would lie there until more came.
    Deframe();
  }
  if (ApplID) *ApplID = FApplID;
  return CapiNoError;
}

unsigned RemoteCapi::Release(uint32_t ApplID) {
  if (FFd < 0 || ApplID != FApplID) return CapiIllAppNr;
  const std::string Request = BuildReleaseRequest(FTarget.Framing, FApplID);
  std::string Error;
  if (!Request.empty()) SendAll(FFd, Request, Clock::now() + FOptions.PutBound, Error);
  // shutdown wakes a thread that is in poll on this socket; close alone would not.
  shutdown(FFd, SHUT_RDWR);
  close(FFd);
  FFd = -1;
  std::lock_guard<std::mutex> Lock(FMutex);
  FQueue.clear();
  FLost = true;
  if (FLostReason.empty()) FLostReason = "abgemeldet";
  return CapiNoError;
}

// Message must hold as many octets as its first two say, since that Total length decides how much
// is copied from the pointer. It has to lie between CapiHeaderLength and MaxMessage.
unsigned RemoteCapi::PutMessage(uint32_t ApplID, const uint8_t* Message) {
  if (Message == nullptr) return CapiIllCmdOrMsgLength;
  if (FFd < 0 || ApplID != FApplID) return CapiIllAppNr;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FLost) return CapiMsgOSResourceErr;
  }
  ByteReader Head(Message, 2);
  const size_t Total = Head.Le16();
  if (Total < CapiHeaderLength || Total > FOptions.MaxMessage) return CapiIllCmdOrMsgLength;
  std::string Framed;
  AppendFramed(Framed, FTarget.Framing, std::string_view(reinterpret_cast<const char*>(Message), Total));
  std::string Error;
  if (!SendAll(FFd, Framed, Clock::now() + FOptions.PutBound, Error)) {
    std::lock_guard<std::mutex> Lock(FMutex);
    // The peer may hold half a frame, and anything sent now would be read as its rest, so the
    // whole connection is given up. FFd stays open until Release or the destructor.
    Lose(Error);
    // The signal thread's wait ends at once.
    shutdown(FFd, SHUT_RD);
    return CapiMsgOSResourceErr;
  }
  return CapiNoError;
}

unsigned RemoteCapi::GetMessage(uint32_t ApplID, const uint8_t** Message) {
  if (Message) *Message = nullptr;
  std::lock_guard<std::mutex> Lock(FMutex);
  if (ApplID != FApplID || FApplID == 0) return CapiIllAppNr;
  if (FQueue.empty()) return FLost ? CapiMsgOSResourceErr : CapiReceiveQueueEmpty;
  // FFetched keeps the octets alive for the pointer handed out. The message fetched before goes to
  // the queue's front and is destroyed there, so its pointer ends here.
  FFetched.swap(FQueue.front());
  FQueue.pop_front();
  if (Message) *Message = reinterpret_cast<const uint8_t*>(FFetched.data());
  return CapiNoError;
}

// The first reason stays: an end of stream that follows the shutdown in PutMessage does not
// replace the send error that led to it.
void RemoteCapi::Lose(std::string Reason) {
  if (FLost) return;
  FLost = true;
  FLostReason = std::move(Reason);
}

// Runs until the deframer has nothing whole left, since one read may bring many messages and Pump
// comes back only with new octets. MaxQueued is not looked at here, so the queue may pass it by
// what one chunk holds.
void RemoteCapi::Deframe() {
  size_t Octets = 0;
  for (;;) {
    const TRemoteDeframer::Item Item = FDeframer.Next(FScratch, Octets);
    switch (Item) {
      case TRemoteDeframer::Item::None:
        return;
      case TRemoteDeframer::Item::Message:
        FQueue.push_back(FScratch);
        break;
      case TRemoteDeframer::Item::Oversized:
        ++FDropped.Oversized;
        if (!FSaidOversized) {
          FSaidOversized = true;
          FNotices.push_back("eine Nachricht von " + std::to_string(Octets) + " Oktetten verworfen (mehr als " +
                             std::to_string(FOptions.MaxMessage) + "); weitere werden nur gez\u00e4hlt");
        }
        break;
      case TRemoteDeframer::Item::Malformed:
        ++FDropped.Malformed;
        if (!FSaidMalformed) {
          FSaidMalformed = true;
          FNotices.push_back(
              "eine Nachricht verworfen, deren Gesamtl\u00e4nge nicht zu ihrer Rahmung passt; "
              "weitere werden nur gez\u00e4hlt");
        }
        break;
      case TRemoteDeframer::Item::Foreign:
        // The deframer reports the first stray octet of a run and passes over the others in
        // silence, so 500 in a row that look like no message count as 1.
        ++FDropped.Foreign;
        if (!FSaidForeign) {
          FSaidForeign = true;
          FNotices.push_back(
              "Oktette au\u00dferhalb der Rahmung der Nachrichten \u00fcbersprungen; weitere werden "
              "nur gez\u00e4hlt");
        }
        break;
    }
    // Raised in the same hold of the lock that added the notice, so TakeNotice cannot clear the
    // flag over it.
    if (!FNotices.empty()) FNoticeWaits.store(true, std::memory_order_release);
  }
}

bool RemoteCapi::Pump() {
  char Chunk[65536];
  for (;;) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FLost) return false;
      if (FQueue.size() >= FOptions.MaxQueued) {
        // The kernel keeps the rest meanwhile; no stall is counted.
        FLastProgress = Clock::now();
        return true;
      }
    }
    const ssize_t N = recv(FFd, Chunk, sizeof Chunk, MSG_DONTWAIT);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    std::lock_guard<std::mutex> Lock(FMutex);
    if (N == 0) {
      Lose(FDeframer.InMessage() ? "die Gegenstelle hat die Verbindung mitten in einer Nachricht geschlossen"
                                 : "die Gegenstelle hat die Verbindung geschlossen");
      return false;
    }
    if (N < 0) {
      Lose("Empfangsfehler: " + ErrnoText(errno));
      return false;
    }
    FLastProgress = Clock::now();
    FDeframer.Append(Chunk, static_cast<size_t>(N));
    Deframe();
    // A chunk not filled means that the kernel had no more, which saves a recv that would only
    // give EAGAIN.
    if (static_cast<size_t>(N) < sizeof Chunk) return true;
  }
}

// Pumps before it polls, so octets already here end the call without a wait. A TimeoutMs of 0
// looks once, a negative one waits without limit. CapiNoError may stand for a notice alone, so the
// caller must expect GetMessage to find the queue empty.
unsigned RemoteCapi::WaitForSignal(uint32_t ApplID, int TimeoutMs) {
  if (FFd < 0 || ApplID != FApplID) return CapiIllAppNr;
  const bool Bounded = TimeoutMs >= 0;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  for (;;) {
    Pump();
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (!FQueue.empty() || FNoticeWaits.load(std::memory_order_acquire)) return CapiNoError;
      if (FLost) return CapiMsgOSResourceErr;
      // Silence counts as a stall only inside a message; between two it may last for any time.
      if (FDeframer.InMessage() && Clock::now() - FLastProgress >= FOptions.StallBound) {
        Lose("die Gegenstelle hat eine begonnene Nachricht " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(FOptions.StallBound).count()) +
             " s lang nicht fortgesetzt");
        return CapiMsgOSResourceErr;
      }
    }
    if (Bounded && Clock::now() >= Deadline) return CapiReceiveQueueEmpty;
    // Woken by octets, the close, or the stall bound's end.
    int Wait = Bounded ? MillisecondsLeft(Deadline) : 1000;
    // The 1 makes up for the part of a millisecond cut off: with 0.4 ms to the stall bound, Wait
    // would be 0 and the loop would spin until it is reached.
    if (FDeframer.InMessage()) Wait = std::min(Wait, MillisecondsLeft(FLastProgress + FOptions.StallBound) + 1);
    pollfd P{FFd, POLLIN, 0};
    if (poll(&P, 1, Wait) < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> Lock(FMutex);
      Lose("Fehler beim Warten: " + ErrnoText(errno));
    }
  }
}

// Gives one notice per call, the oldest first. As long as the flag is set WaitForSignal returns at
// once, so the caller has to go on until it gets an empty string.
std::string RemoteCapi::TakeNotice() {
  if (!FNoticeWaits.load(std::memory_order_acquire)) return {};
  std::lock_guard<std::mutex> Lock(FMutex);
  if (FNotices.empty()) {
    FNoticeWaits.store(false, std::memory_order_release);
    return {};
  }
  std::string Notice = std::move(FNotices.front());
  FNotices.pop_front();
  if (FNotices.empty()) FNoticeWaits.store(false, std::memory_order_release);
  return Notice;
}

uint64_t RemoteCapi::DroppedMessages() const {
  const DropCounts D = Dropped();
  return D.Oversized + D.Malformed + D.Foreign;
}

RemoteCapi::DropCounts RemoteCapi::Dropped() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FDropped;
}

// Without a loss this is the reason of the last Register that failed, or empty.
std::string RemoteCapi::LostReason() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FLost ? FLostReason : FRegisterError;
}

}  // namespace velmar
