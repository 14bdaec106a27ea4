/*
 * Turns LAPD frames into pcapng blocks and sends them to a file descriptor. Create opens a path
 * and passes the descriptor to OnDescriptor, which writes the head blocks through Begin before the
 * caller gets the writer. Write then rebuilds FBlock for each frame with AppendFrame and sends it
 * through WriteBlock. The first failed write sets FFailed for good, and Write sends nothing after
 * it, so no block follows one that was cut short.
 */
#include "capture/PcapngWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "capture/CaptureReader.h"
#include "capture/LapdPseudoHeader.h"
#include "capture/PcapngFormat.h"
#include "util/Bytes.h"
#include "util/ErrnoText.h"

namespace velmar {

namespace {

using namespace pcapng;

// A block appended to Out: type, total length (patched in at the end),
// body, options, total length.
class BlockWriter {
 public:
  // Out may already hold other blocks; FStart marks where this one begins, so that the length
  // counts its own octets alone.
  BlockWriter(std::string& Out, uint32_t Type) : FOut(Out), FWriter(Out), FStart(Out.size()) {
    FWriter.Le32(Type).Le32(0);
  }
  ByteWriter& Body() { return FWriter; }
  void TextOption(unsigned Code, const std::string& Text) {
    if (Text.empty()) return;
    FWriter.Le16(Code).Le16(static_cast<unsigned>(Text.size())).Bytes(Text).PadTo(4);
  }
  void Finish(bool HasOptions) {
    if (HasOptions) FWriter.Le16(OptEndOfOptions).Le16(0);
    // The 4 added is the trailing length, not yet written. An interface block without name and
    // description holds 8 octets of type and length, 8 of body, 8 of time resolution and 4 of end
    // mark: 28 + 4 gives 32.
    const auto Total = static_cast<uint32_t>(FOut.size() - FStart + 4);
    FWriter.PatchLe32(FStart + 4, Total);
    FWriter.Le32(Total);
  }

 private:
  std::string& FOut;
  ByteWriter FWriter;
  size_t FStart;
};

// Option values are at most 65535 octets long; names are cut well below.
std::string Short(const std::string& Text) { return Text.size() > 1024 ? Text.substr(0, 1024) : Text; }

}  // namespace

std::unique_ptr<PcapngWriter> PcapngWriter::Create(const std::string& Path, const Source& From, std::string& Error) {
  Error.clear();
  if (Path == "-") return OnDescriptor(STDOUT_FILENO, "Die Standardausgabe", From, Error);
  const std::string Subject = "Die Datei \u00bb" + Path + "\u00ab";
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) {
    Error = Subject + " kann nicht angelegt werden: " + ErrnoText(errno) + ".";
    return nullptr;
  }
  auto Writer = OnDescriptor(Fd, Subject, From, Error);
  if (!Writer) {
    ::close(Fd);
    return nullptr;
  }
  // Ownership is taken only on success. When OnDescriptor fails, its writer is destroyed without
  // owning Fd, so the close above is the only one.
  Writer->FOwnsFd = true;
  return Writer;
}

std::unique_ptr<PcapngWriter> PcapngWriter::OnDescriptor(int Fd, std::string Subject, const Source& From,
                                                         std::string& Error) {
  Error.clear();
  std::unique_ptr<PcapngWriter> Writer(new PcapngWriter());
  Writer->FFd = Fd;
  Writer->FSubject = std::move(Subject);
  if (!Writer->Begin(From)) {
    Error = Writer->FError;
    return nullptr;
  }
  return Writer;
}

PcapngWriter::~PcapngWriter() { Close(); }

void PcapngWriter::AppendHead(std::string& Out, const Source& From) {
  {
    BlockWriter Block(Out, SectionHeaderBlock);
    Block.Body().Le32(ByteOrderMagic).Le16(1).Le16(0).Le64(~uint64_t{0});  // version 1.0, length unknown
    Block.TextOption(ShbUserApplication, Short(From.Application));
    // An empty application adds no option, so the end mark is left out with it.
    Block.Finish(!From.Application.empty());
  }
  BlockWriter Block(Out, InterfaceDescriptionBlock);
  Block.Body().Le16(LinkTypeLinuxLapd).Le16(0).Le32(SnapLength);
  Block.TextOption(IfName, Short(From.Name));
  Block.TextOption(IfDescription, Short(From.Description));
  Block.Body().Le16(IfTsResolution).Le16(1).U8(6).PadTo(4);  // microseconds
  Block.Finish(true);
}

bool PcapngWriter::AppendFrame(std::string& Out, int64_t TimeUsec, int32_t MessageDirection, ByteView Frame) {
  // Checked before BlockWriter touches Out, so a refused frame leaves no half-built block behind.
  if (TimeUsec < 0 || Frame.size() > SnapLength - LapdPseudoHeaderLength) return false;
  const auto Length = static_cast<uint32_t>(LapdPseudoHeaderLength + Frame.size());
  const auto Time = static_cast<uint64_t>(TimeUsec);
  BlockWriter Block(Out, EnhancedPacketBlock);
  ByteWriter& Body = Block.Body();
  // Interface 0, then the upper half of the time before the lower: 5000000000 microseconds go out
  // as 1 and 705032704.
  Body.Le32(0).Le32(static_cast<uint32_t>(Time >> 32)).Le32(static_cast<uint32_t>(Time));
  Body.Le32(Length).Le32(Length);
  PutLapdPseudoHeader(Body, MessageDirection);
  Body.Bytes(Frame).PadTo(4);
  Body.Le16(EpbFlags).Le16(4).Le32(MessageDirection != 0 ? EpbInbound : EpbOutbound);
  Block.Finish(true);
  return true;
}

bool PcapngWriter::Begin(const Source& From) {
  FBlock.clear();
  AppendHead(FBlock, From);
  return WriteBlock();
}

bool PcapngWriter::Write(int64_t TimeUsec, int32_t MessageDirection, ByteView Frame) {
  if (FFd < 0 || FFailed) return false;
  FBlock.clear();
  if (!AppendFrame(FBlock, TimeUsec, MessageDirection, Frame)) {
    ++FFramesRefused;
    return false;
  }
  if (!WriteBlock()) return false;
  ++FFramesWritten;
  return true;
}

bool PcapngWriter::WriteBlock() {
  size_t Done = 0;
  while (Done < FBlock.size()) {
    const ssize_t Wrote = ::write(FFd, FBlock.data() + Done, FBlock.size() - Done);
    if (Wrote > 0) {
      Done += static_cast<size_t>(Wrote);
      continue;
    }
    if (Wrote < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno; it counts as an I/O error, since trying again
    // could loop for ever.
    const int Errno = Wrote < 0 ? errno : EIO;
    FFailed = true;
    FReaderGone = Errno == EPIPE;
    FError = FSubject + " kann nicht geschrieben werden: " + ErrnoText(Errno) + ".";
    return false;
  }
  return true;
}

bool PcapngWriter::Close() {
  if (FFd >= 0) {
    // A borrowed descriptor is only forgotten. An error from close is recorded only when no write
    // failed earlier, so the first message stays. The destructor drops the result, so a caller who
    // needs it must call Close.
    if (FOwnsFd && ::close(FFd) != 0 && !FFailed) {
      FFailed = true;
      FError = FSubject + " kann nicht geschrieben werden: " + ErrnoText(errno) + ".";
    }
    FFd = -1;
  }
  return !FFailed;
}

}  // namespace velmar
