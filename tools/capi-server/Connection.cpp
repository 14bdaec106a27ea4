/*
 * Serves one client connection: it takes control requests and CAPI messages from the socket,
 * replays a capture through a driver model and sends the model's messages back in the client's
 * framing. ReadLoop receives, settles the framing from the first octet and dispatches each
 * message; a successful registration creates the model and starts a second thread in WriteLoop,
 * which takes messages from the model and sends them. Both threads send through SendRaw and watch
 * FStopping. At the end ReadLoop joins the writer, then destroys the model, then closes the
 * socket. The server's options can inject faults, most of them tied to the number of the next
 * frame.
 */
#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>
#include <vector>

#include "capi/Capi20.h"
#include "capture/CaptureReader.h"
#include "util/Bytes.h"
#include "util/ErrnoText.h"

namespace velmar::server {

namespace {

// How long the second part of a split header is held back.
constexpr auto SplitPause = std::chrono::milliseconds(200);
// The fault oversize: an indication this long.
constexpr size_t OversizeLength = 5000;

// What a client's CAPI message is, for the log.
std::string DescribeRequest(const std::string& Msg) {
  char Text[160];
  // Too short for the header fields read below, so only the size is reported.
  if (Msg.size() < CapiHeaderLength) {
    std::snprintf(Text, sizeof Text, "short CAPI message (%zu octets)", Msg.size());
    return Text;
  }
  ByteReader In(Msg);
  In.Skip(2);
  const unsigned ApplID = In.Le16();
  const uint8_t Command = In.U8();
  const uint8_t Subcommand = In.U8();
  if (Command == CapiManufacturer && Subcommand == CapiReq) {
    // Octet 24 is the length of the data and octet 25 its first octet. With a length of 0, First
    // keeps its initial 0, which would look like a trace-off request if HasData were not tested as
    // well.
    uint8_t Length = 0, First = 0;
    const bool HasData =
        Msg.size() >= 26 && ByteReader(Msg).PeekAt(24, Length) && Length >= 1 && ByteReader(Msg).PeekAt(25, First);
    // Declared outside the branch that fills it, because Kind may still point to it when the final
    // text is put together.
    char Other[48];
    const char* Kind = "MANUFACTURER_REQ";
    if (HasData && First == 0x80) {
      Kind = "trace-on request";
    } else if (HasData && First == 0x00) {
      Kind = "trace-off request";
    } else if (Msg.size() >= 26) {
      std::snprintf(Other, sizeof Other, "MANUFACTURER_REQ (octet 25 is 0x%02X)", static_cast<uint8_t>(Msg[25]));
      Kind = Other;
    }
    std::string Manu;
    // The manufacturer ID is octets 12 to 15; whatever is not printable ASCII becomes a point, so
    // that it cannot disturb the log line.
    for (size_t I = 12; I < 16 && I < Msg.size(); ++I) Manu.push_back(Msg[I] >= 0x20 && Msg[I] < 0x7F ? Msg[I] : '.');
    std::snprintf(Text, sizeof Text, "%s (%zu octets, ApplID %u, ManuID \"%s\")", Kind, Msg.size(), ApplID,
                  Manu.c_str());
    return Text;
  }
  std::snprintf(Text, sizeof Text, "CAPI message command 0x%02X subcommand 0x%02X (%zu octets, ApplID %u)", Command,
                Subcommand, Msg.size(), ApplID);
  return Text;
}

// The capture's frames, plus (fault long-record) one frame whose trace
// record is 300 octets after the last; every frame handed out is also
// written to the served capture when one is asked for, so a test can replay
// exactly what was served.
class ServedSource final : public FrameSource {
 public:
  // Takes over the capture and the writer of the served capture, which may be null. The log is
  // only referenced and has to outlive the source.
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
    // The extra frame comes once, and only after a capture that ended without an error; a read
    // error ends the replay at once.
    if (!FInner->Error().empty() || !FAddLongFrame || FLongDone) return false;
    FLongDone = true;
    // One millisecond after the last frame served, so the times keep rising. After an empty
    // capture FLastTime is still 0 and the frame is stamped 1000.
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
    // The length octet 253 counts the IA5 octet and the 252 pattern octets. The frame adds up to 3
    // + 4 + 5 octets so far, 255 for this element and 31 for the display, 298 in all; with the 2
    // octets the trace record has on top, that gives 300. A change to one element has to be made
    // up for in another.
    B += {'\x7E', '\xFD', '\x04'};  // user-user, 253 octets, IA5
    for (size_t I = 0; I < 252; ++I) B.push_back(Pattern[I % Pattern.size()]);
    B += {'\x28', '\x1D'};  // display, 29 octets
    for (size_t I = 0; I < 29; ++I) B.push_back(static_cast<char>('A' + I % 26));
    return F;  // 298 octets
  }

 private:
  // Returns true even when the write fails: a broken served capture is logged but does not stop
  // the replay.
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

}  // namespace

// The text is formatted on the stack before the lock is taken, and cut to 511 characters. The time
// is also read before the lock, so lines of two threads can appear slightly out of order, but
// never mixed into each other. Flushing after each line keeps the log readable while the server
// runs.
void Log::Line(const char* Format, ...) {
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

// Hands out 1 to 1023 and then starts again at 1: after 1023 the next is 1, and 0 is not reached
// by counting. The lock is needed because the connections share the counter.
uint16_t Server::NextApplID() {
  constexpr uint16_t MaxApplID = 1023;
  std::lock_guard<std::mutex> Lock(FMutex);
  const uint16_t Id = FNextApplID;
  FNextApplID = static_cast<uint16_t>(FNextApplID >= MaxApplID ? 1 : FNextApplID + 1);
  return Id;
}

// Stop comes first, because its shutdown wakes a reader blocked in recv; otherwise the wait in
// Join could last until the peer closes.
Connection::~Connection() {
  Stop();
  Join();
}

// Only the call that turns the flag on touches the socket. ReadLoop sets the flag before it closes
// FFd, so a Stop coming later does not shut down a descriptor number that may already belong to
// another connection.
void Connection::Stop() {
  if (!FStopping.exchange(true)) ::shutdown(FFd, SHUT_RDWR);
}

void Connection::ReadLoop() {
  Log& L = FServer.TheLog;
  char Chunk[8192];
  for (;;) {
    const ssize_t N = ::recv(FFd, Chunk, sizeof Chunk, 0);
    if (N > 0) {
      if (!HandleInput(Chunk, static_cast<size_t>(N))) break;
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    // The order of these tests matters. A shutdown from our side also ends recv with 0, and
    // CloseForFault sets FStopping too, so the fault is asked for first, then the stop, and only
    // what remains is the peer's doing.
    if (const char* Fault = FClosedForFault.load()) {
      L.Line("conn %u: closed by the server (fault %s)", FId, Fault);
    } else if (FStopping.load()) {
      L.Line("conn %u: closed by the server (shutting down)", FId);
    } else if (N == 0) {
      L.Line("conn %u: closed by the peer", FId);
    } else {
      L.Line("conn %u: receive error: %s", FId, ErrnoText(errno).c_str());
    }
    break;
  }
  // Ends the writer's loops at their next check, including the one that holds a stalled message
  // open. Only after the join may the model and the socket go, because the writer uses both; the
  // join also makes FFramesSent readable here without a lock.
  FStopping.store(true);
  if (FWriter.joinable()) FWriter.join();
  if (FModel) L.Line("conn %u: %zu frames sent", FId, FFramesSent);
  FModel.reset();  // stops the feeder, closes the served capture
  ::close(FFd);
  // Set last, so whoever sees it knows that the writer has ended and the socket is closed.
  FFinished.store(true);
}

// Handles every complete message that has come; false ends the connection.
bool Connection::HandleInput(const char* Data, size_t Size) {
  Log& L = FServer.TheLog;
  // The first octet of the connection settles the framing for its whole life. It is there to be
  // read, since ReadLoop calls only with at least one octet.
  if (!FWire) {
    FWire = static_cast<uint8_t>(Data[0]) == FritzboxTypeOctet ? RemoteFraming::Fritzbox : RemoteFraming::Rcapi;
    L.Line("conn %u: %s protocol", FId, RemoteFramingName(*FWire));
    // Control requests carry no Total length of their own.
    FDeframer = std::make_unique<TRemoteDeframer>(*FWire, TRemoteDeframer::Limits{RemoteMaxMessage, false});
  }
  // A chunk may end in the middle of a message or hold several. The deframer keeps what is
  // incomplete until the next call, and the loop below takes out messages until none is whole.
  FDeframer->Append(Data, Size);
  std::string Msg;
  size_t Dropped = 0;
  for (;;) {
    switch (FDeframer->Next(Msg, Dropped)) {
      case TRemoteDeframer::Item::None:
        return true;
      case TRemoteDeframer::Item::Message: {
        const ControlRequest Control = ReadControlRequest(*FWire, Msg);
        if (Control.What == ControlRequest::NotControl)
          HandleCapiMessage(Msg);
        else
          HandleControl(Control, Msg.size());
        break;
      }
      case TRemoteDeframer::Item::Oversized:
        L.Line("conn %u: protocol error: message of %zu octets, closing", FId, Dropped);
        return false;
      case TRemoteDeframer::Item::Malformed:
      case TRemoteDeframer::Item::Foreign:
        L.Line("conn %u: protocol error: octets outside the %s framing, closing", FId, RemoteFramingName(*FWire));
        return false;
    }
  }
}

void Connection::HandleControl(const ControlRequest& Request, size_t Size) {
  Log& L = FServer.TheLog;
  switch (Request.What) {
    case ControlRequest::Register: {
      char Detail[128];
      if (*FWire == RemoteFraming::Fritzbox)
        std::snprintf(Detail, sizeof Detail, "maxLogicalConnection %u, maxBDataBlocks %u, maxBDataLen %u",
                      Request.Args.MaxLogicalConnection, Request.Args.MaxBDataBlocks, Request.Args.MaxBDataLen);
      else
        std::snprintf(Detail, sizeof Detail, "rcapi; the client chooses the ApplID");
      Register(Detail);
      break;
    }
    case ControlRequest::Release:
      L.Line("conn %u: release (ApplID %u)", FId, Request.ApplID);
      // There is no model when the client never registered or was refused. The connection itself
      // stays open after a release.
      if (FModel) FModel->Release();
      break;  // the client does not wait for an answer
    case ControlRequest::GetProfile:
      if (*FWire == RemoteFraming::Fritzbox)
        L.Line("conn %u: get-profile (controller %u)", FId, Request.Controller);
      else
        L.Line("conn %u: get-profile (rcapi)", FId);
      SendRaw(BuildProfileAnswer(*FWire, 1, 2));
      break;
    case ControlRequest::Short:
      L.Line("conn %u: short control request (%zu octets), ignored", FId, Size);
      break;
    case ControlRequest::Unknown:
      if (*FWire == RemoteFraming::Fritzbox)
        L.Line("conn %u: unknown control function %u, ignored", FId, Request.Function);
      else
        L.Line("conn %u: unsupported rcapi request 0x%02X 0xFF (%zu octets), not answered", FId, Request.Function,
               Size);
      break;
    // HandleInput passes these to HandleCapiMessage instead, so nothing is left to do here.
    case ControlRequest::NotControl:
      break;
  }
}

void Connection::Register(const std::string& Detail) {
  Log& L = FServer.TheLog;
  const ServerOptions& O = FServer.Options;
  // One attempt per connection: the flag is set before the outcome is known, so a refused or
  // unanswered register uses it up as well.
  if (FRegisterSeen) {
    L.Line("conn %u: second register on one connection, ignored", FId);
    return;
  }
  FRegisterSeen = true;
  if (O.NeverAnswerRegister) {
    L.Line("conn %u: register (%s): not answered (fault never-answer-register)", FId, Detail.c_str());
    return;
  }

  unsigned Info = CapiNoError;
  std::string Error;
  // Opened anew for each registration, so every client gets the capture from its beginning.
  std::unique_ptr<CaptureReader> Reader = CaptureReader::Open(O.CapturePath, Error);
  std::unique_ptr<CaptureWriter> Tee;
  if (Reader && !O.ServedCapturePath.empty()) {
    std::string TeeError;
    Tee = CaptureWriter::Create(O.ServedCapturePath, 177, TeeError);
    // Without the served capture the replay goes on; only a capture that cannot be opened refuses
    // the registration.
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
    // From here on a non-null FModel means a successful registration; the release, the CAPI
    // messages and the start of the writer rely on that.
    if (Info != CapiNoError) FModel.reset();
  }

  if (Info != CapiNoError) {
    L.Line("conn %u: register (%s): refused with info 0x%04X", FId, Detail.c_str(), Info);
  } else {
    FApplID = FServer.NextApplID();
    L.Line("conn %u: register (%s): ApplID %u", FId, Detail.c_str(), FApplID);
  }
  // The answer goes out before the writer starts, so no trace message can overtake it. FApplID is
  // set by then too, which lets the writer read it without a lock.
  SendRaw(BuildRegisterAnswer(*FWire, FApplID, Info));
  if (FModel) FWriter = std::thread([this] { WriteLoop(); });
}

void Connection::HandleCapiMessage(const std::string& Msg) {
  Log& L = FServer.TheLog;
  L.Line("conn %u: %s", FId, DescribeRequest(Msg).c_str());
  ByteReader In(Msg);
  In.Skip(2);
  const uint16_t ApplID = In.Le16();
  // Stored before Put, because the writer may send the model's reply at once and, for rcapi, takes
  // the ApplID from here. It is atomic since the two threads share it.
  if (In.Ok()) FClientApplID.store(ApplID);
  if (!FModel) {
    L.Line("conn %u: no application registered on this connection, message dropped", FId);
    return;
  }
  const unsigned Result = FModel->Put(reinterpret_cast<const uint8_t*>(Msg.data()), Msg.size());
  if (Result != CapiNoError) L.Line("conn %u: the driver model refused the message: info 0x%04X", FId, Result);
}

bool Connection::AppendFramed(std::string& Out, const ByteString& Msg, RemoteFraming Framing) {
  if (Msg.size() < CapiHeaderLength || Msg.size() > RemoteMaxMessage) {
    FServer.TheLog.Line("conn %u: message of %zu octets cannot be sent to the client, dropped", FId, Msg.size());
    return false;
  }
  // Out may already hold a framed message, as when CONF and IND share one write, so the new body
  // starts behind its present end plus one framing header. The ApplID is octets 2 and 3 of the
  // body, after the Total length.
  const size_t Body = Out.size() + FramingLength(Framing);
  velmar::AppendFramed(Out, Framing, Msg);
  // The client's ApplID: the one we gave (fritzbox), the one it chose (rcapi).
  ByteWriter(Out).PatchLe16(Body + 2, *FWire == RemoteFraming::Fritzbox ? FApplID : FClientApplID.load());
  return true;
}

// Sends all of Data, however little each send call takes. The lock is held for the whole buffer,
// because the reader's answers and the writer's messages share the socket and must not be mixed
// within a message. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
// SIGPIPE that would end the process.
bool Connection::SendRaw(const void* Data, size_t Size) {
  const auto* P = static_cast<const char*>(Data);
  std::lock_guard<std::mutex> Lock(FWriteMutex);
  while (Size > 0) {
    const ssize_t N = ::send(FFd, P, Size, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // Once the connection is stopping, a failed send is expected and not worth a line.
      if (!FStopping.load()) FServer.TheLog.Line("conn %u: send failed: %s", FId, ErrnoText(errno).c_str());
      return false;
    }
    P += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

// Stores the name before the shutdown, so that ReadLoop finds it when it wakes and logs the right
// reason. Only the pointer is kept, so Fault has to be a string that lasts, such as a literal.
void Connection::CloseForFault(const char* Fault) {
  FClosedForFault.store(Fault);
  FStopping.store(true);
  ::shutdown(FFd, SHUT_RDWR);  // the reader sees the end and closes the socket
}

// Returns true when the frame itself should still be sent as usual, false when the writer has to
// end: after a failed send, or when only half of the frame was to go out. Framed holds exactly one
// framed frame message.
bool Connection::FaultsBeforeFrame(const std::string& Framed) {
  Log& L = FServer.TheLog;
  const ServerOptions& O = FServer.Options;
  // Frames are counted from 1, so an option of 1 acts before the first frame.
  const size_t Next = FFramesSent + 1;
  const RemoteFraming Wire = *FWire;
  if (O.OversizeBefore == Next) {
    // A well-framed indication of OversizeLength octets, Total length and all.
    std::string M = Framed.substr(FramingLength(Wire));
    // Cuts or fills the copy to 5000 octets, then makes its Total length agree: 5000 is 0x1388,
    // written as 0x88 0x13. The message is thus well formed and only its size is unusual.
    M.resize(OversizeLength, 'x');
    ByteWriter(M).PatchLe16(0, static_cast<unsigned>(M.size()));
    std::string Out;
    velmar::AppendFramed(Out, Wire, M);
    L.Line("conn %u: before frame %zu: a message of %zu octets (fault oversize)", FId, Next, M.size());
    if (!SendRaw(Out)) return false;
  }
  if (O.WrongFramingBefore == Next) {
    const RemoteFraming Other = Wire == RemoteFraming::Fritzbox ? RemoteFraming::Rcapi : RemoteFraming::Fritzbox;
    std::string Out;
    velmar::AppendFramed(Out, Other, std::string_view(Framed).substr(FramingLength(Wire)));
    L.Line("conn %u: before frame %zu: a copy of it in the %s framing (fault wrong-framing)", FId, Next,
           RemoteFramingName(Other));
    if (!SendRaw(Out)) return false;
  }
  if (O.MalformedRunBefore == Next) {
    // Each framed as it should be, its Total length saying 100 octets more.
    std::string M = Framed.substr(FramingLength(Wire));
    // A message of 60 octets claims 160, while the framing around it still gives the true length,
    // so a client can find the next message. The whole run goes out in one SendRaw.
    ByteWriter(M).PatchLe16(0, static_cast<unsigned>(M.size() + 100));
    std::string Out;
    for (size_t I = 0; I < O.MalformedRunLength; ++I) velmar::AppendFramed(Out, Wire, M);
    L.Line("conn %u: before frame %zu: %zu messages with a wrong Total length (fault malformed-run)", FId, Next,
           O.MalformedRunLength);
    if (!SendRaw(Out)) return false;
  }
  // If both options name the same frame, the close wins.
  const bool Close = O.CloseMidMessageAt == Next;
  if (Close || O.StallMidMessageAt == Next) {
    const size_t Half = Framed.size() / 2;
    L.Line("conn %u: frame %zu: its first %zu of %zu octets, then %s (fault %s)", FId, Next, Half, Framed.size(),
           Close ? "the close" : "nothing", Close ? "close-mid-message" : "stall-mid-message");
    // The result does not matter, as the writer ends either way. In the stall case it first waits
    // here until the connection stops, which keeps the socket open and silent in the middle of a
    // message.
    SendRaw(Framed.data(), Half);
    if (Close) {
      CloseForFault("close-mid-message");
    } else {
      while (!FStopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  return true;
}

void Connection::WriteLoop() {
  Log& L = FServer.TheLog;
  const ServerOptions& O = FServer.Options;
  bool CompleteLogged = false;
  bool FirstConfSeen = false;
  while (!FStopping.load()) {
    // Logged once. The loop goes on afterwards, since the client may still send requests that the
    // model has to confirm.
    if (!CompleteLogged && FModel->ReplayComplete()) {
      CompleteLogged = true;
      if (FModel->ReplayError().empty()) {
        L.Line("conn %u: capture complete, %zu frames sent", FId, FFramesSent);
      } else {
        L.Line("conn %u: capture ended after %zu frames: %s", FId, FFramesSent, FModel->ReplayError().c_str());
      }
    }
    // The wait is bounded so that FStopping is looked at again even when the model has nothing to
    // send.
    if (!FModel->WaitQueued(100)) continue;
    std::vector<TraceDriverModel::Message> Batch(1);
    if (!FModel->Take(Batch[0])) continue;
    const ByteString& First = Batch[0].Octets;
    // Octet 5 is the subcommand, hence the minimum of 6 octets.
    const bool IsConf = First.size() >= 6 && static_cast<uint8_t>(First[5]) == CapiConf;
    if (O.ConfAndIndOneWrite && IsConf && !FirstConfSeen) {
      FirstConfSeen = true;
      // Hold the confirmation of the trace-on request until the first
      // indication is queued, then send both with one write.
      TraceDriverModel::Message Next;
      const auto Until = Clock::now() + std::chrono::seconds(2);
      // After two seconds without an indication the confirmation goes out alone.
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
    std::string Out;
    size_t Frames = 0;
    for (const auto& M : Batch) {
      // Counts only frames that were really appended; a message of an unusable size is dropped and
      // leaves Out as it was, possibly empty.
      if (AppendFramed(Out, M.Octets, *FWire) && M.IsFrame) ++Frames;
    }
    if (Out.empty()) continue;
    // The faults apply only to a frame sent by itself; a confirmation and indication joined above
    // skip them. Returning is enough here, as ReadLoop does the cleaning up.
    if (Frames == 1 && Batch.size() == 1 && !FaultsBeforeFrame(Out)) return;
    // The header of one frame in two TCP segments: all but its last octet,
    // a pause, then the rest (a sender that packs frames into segments cuts
    // them anywhere).
    const size_t HeaderLength = FramingLength(*FWire);
    if (O.SplitHeaderOfFrame && Frames == 1 && FFramesSent + 1 == *O.SplitHeaderOfFrame && Out.size() > HeaderLength) {
      L.Line("conn %u: frame %zu: the first %zu octets of its header alone (fault split-header)", FId, FFramesSent + 1,
             HeaderLength - 1);
      if (!SendRaw(Out.data(), HeaderLength - 1)) break;
      std::this_thread::sleep_for(SplitPause);
      if (!SendRaw(Out.data() + HeaderLength - 1, Out.size() - (HeaderLength - 1))) break;
    } else if (!SendRaw(Out)) {
      break;
    }
    // Counted only after a successful send, and one at a time, so that the limit is met exactly:
    // with a limit of 3 the connection closes right after the third whole frame.
    for (size_t I = 0; I < Frames; ++I) {
      ++FFramesSent;
      if (O.CloseMidTraceAfter && FFramesSent == *O.CloseMidTraceAfter) {
        L.Line("conn %u: closing the connection after %zu frames (fault close-mid-trace)", FId, FFramesSent);
        CloseForFault("close-mid-trace");
        return;
      }
    }
  }
}

}  // namespace velmar::server
