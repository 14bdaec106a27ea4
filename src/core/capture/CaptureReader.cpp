// Capture files: reading through libpcap, writing classic pcap by hand.
//
// The reader opens the file itself and hands the open stream to libpcap, so
// that a failure can be explained from what the file really holds (missing,
// a folder, empty, not a capture, a damaged header) instead of passing on
// libpcap's English text alone. Each record is looked at only up to its
// captured length; the frame is copied into the caller's CapturedFrame, whose
// buffer is reused from call to call, so reading costs no allocation per
// frame once the buffer has grown to the longest frame.
#include "capture/CaptureReader.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "capture/LapdPseudoHeader.h"
#include "capture/PcapngReader.h"
#include "util/Bytes.h"
#include "util/ErrnoText.h"

namespace velmar {

namespace {

constexpr size_t SllHeaderLength = LapdPseudoHeaderLength;  // also LINUX_SLL
constexpr size_t Sll2HeaderLength = 20;
constexpr uint32_t WriterSnapLength = 65535;

std::string Subject(const std::string& Path) {
  return Path == StandardInputPath ? std::string("Die Standardeingabe") : "Die Datei \u00bb" + Path + "\u00ab";
}

// The reason of a failed open, read or write: ErrnoText, with a missing
// file or folder said in the words of what was tried.
std::string ReasonOfErrno(int Errno, bool Creating = false) {
  if (Errno == ENOENT) return Creating ? "ihr Ordner existiert nicht" : "sie existiert nicht";
  return ErrnoText(Errno);
}

bool IsCaptureMagic(const unsigned char M[4]) {
  static constexpr unsigned char Known[][4] = {
      {0xA1, 0xB2, 0xC3, 0xD4},  // pcap, microseconds
      {0xA1, 0xB2, 0x3C, 0x4D},  // pcap, nanoseconds
      {0xA1, 0xB2, 0xCD, 0x34},  // pcap with the extended record header
      {0x0A, 0x0D, 0x0D, 0x0A},  // pcapng section header block
  };
  for (const auto& K : Known) {
    const bool Big = std::memcmp(M, K, 4) == 0;
    const bool Little = M[0] == K[3] && M[1] == K[2] && M[2] == K[1] && M[3] == K[0];
    if (Big || Little) return true;
  }
  return false;
}

// The first octets of a capture, read before libpcap sees it, so that a
// refusal can be explained from them even when the stream cannot go back.
struct Head {
  unsigned char Magic[4] = {};
  size_t Got = 0;
  int ReadErrno = 0;  // set when reading them failed
};

Head ReadHead(std::FILE* File) {
  Head H;
  H.Got = std::fread(H.Magic, 1, sizeof H.Magic, File);
  if (H.Got < sizeof H.Magic && std::ferror(File)) H.ReadErrno = errno;
  return H;
}

// Called after libpcap refused the file: tells from its first octets why.
std::string DescribeRefusal(const std::string& Path, const Head& H, const char* PcapText) {
  if (H.ReadErrno != 0) return Subject(Path) + " kann nicht gelesen werden: " + ReasonOfErrno(H.ReadErrno) + ".";
  if (H.Got == 0) return Subject(Path) + " ist keine Aufzeichnung: sie ist leer.";
  if (H.Got < sizeof H.Magic)
    return Subject(Path) + " ist keine Aufzeichnung: sie ist zu kurz für den Kopf einer pcap- oder pcapng-Datei.";
  if (!IsCaptureMagic(H.Magic)) return Subject(Path) + " ist keine Aufzeichnung im Format pcap oder pcapng.";
  return Subject(Path) +
         " kann nicht gelesen werden: ihr Dateikopf ist beschädigt oder unvollständig (libpcap: " + PcapText + ").";
}

// A stream over a descriptor that cannot seek (a pipe on standard input):
// the head already read comes first, then the rest of the descriptor. The
// stream closes the descriptor.
struct PipeStream {
  int Fd = -1;
  Head First;
  size_t Served = 0;

  static ssize_t Read(void* Cookie, char* Out, size_t Size) {
    auto* S = static_cast<PipeStream*>(Cookie);
    if (S->Served < S->First.Got) {
      const size_t N = std::min(Size, S->First.Got - S->Served);
      std::memcpy(Out, S->First.Magic + S->Served, N);
      S->Served += N;
      return static_cast<ssize_t>(N);
    }
    for (;;) {
      const ssize_t N = ::read(S->Fd, Out, Size);
      if (N >= 0 || errno != EINTR) return N;
    }
  }
  static int Close(void* Cookie) {
    auto* S = static_cast<PipeStream*>(Cookie);
    const int Result = ::close(S->Fd);
    delete S;
    return Result;
  }
};

// Opens Path ("-": standard input) and reads its head. A stream that can
// seek is put back to its start; one that cannot is wrapped so that the
// head is read again.
std::FILE* OpenCapture(const std::string& Path, Head& H) {
  std::FILE* File = nullptr;
  if (Path != StandardInputPath) {
    File = std::fopen(Path.c_str(), "rb");
  } else if (const int Fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0); Fd >= 0) {
    if (::lseek(Fd, 0, SEEK_CUR) < 0) {
      auto* Stream = new PipeStream();
      Stream->Fd = Fd;
      for (;;) {
        const ssize_t N = ::read(Fd, Stream->First.Magic + Stream->First.Got, sizeof H.Magic - Stream->First.Got);
        if (N > 0) Stream->First.Got += static_cast<size_t>(N);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) Stream->First.ReadErrno = errno;
        if (N <= 0 || Stream->First.Got == sizeof H.Magic) break;
      }
      H = Stream->First;
      File = ::fopencookie(Stream, "rb", {PipeStream::Read, nullptr, nullptr, PipeStream::Close});
      if (!File) PipeStream::Close(Stream);
      return File;
    }
    File = ::fdopen(Fd, "rb");
    if (!File) ::close(Fd);
  }
  if (!File) return nullptr;
  struct stat Status {};
  if (fstat(fileno(File), &Status) == 0 && S_ISDIR(Status.st_mode)) {
    H.ReadErrno = EISDIR;
    return File;
  }
  H = ReadHead(File);
  std::rewind(File);
  return File;
}

bool IsAcceptedLinkType(int LinkType) {
  return LinkType == LinkTypeLinuxLapd || LinkType == LinkTypeLapd || LinkType == LinkTypeLinuxSll ||
         LinkType == LinkTypeLinuxSll2;
}

// 1 when the frame was sent by the network side (see the header).
int32_t DirectionOf(unsigned PacketType, bool StationIsNetworkSide) {
  const bool SentByStationSide = PacketType == 3 || PacketType == 4;
  return SentByStationSide == StationIsNetworkSide ? 1 : 0;
}

enum class RecordKind { Lapd, OtherProtocol, Short };

// The frame and its direction from one record of LinkType (captured octets only).
RecordKind DecodeRecord(int LinkType, ByteReader Record, int32_t& Direction, ByteView& Frame) {
  Direction = 0;
  switch (LinkType) {
    case LinkTypeLinuxLapd:
    case LinkTypeLinuxSll: {
      if (!Record.Has(SllHeaderLength)) return RecordKind::Short;
      const unsigned PacketType = Record.Be16();
      Record.Skip(4);  // ARPHRD, address length
      const bool NetworkSide = Record.U8() != 0;
      Record.Skip(7);
      if (Record.Be16() != LapdProtocol && LinkType == LinkTypeLinuxSll) return RecordKind::OtherProtocol;
      Direction = DirectionOf(PacketType, NetworkSide);
      break;
    }
    case LinkTypeLinuxSll2: {
      if (!Record.Has(Sll2HeaderLength)) return RecordKind::Short;
      if (Record.Be16() != LapdProtocol) return RecordKind::OtherProtocol;
      Record.Skip(8);  // reserved, interface index, ARPHRD
      const unsigned PacketType = Record.U8();
      Record.Skip(1);  // address length
      const bool NetworkSide = Record.U8() != 0;
      Record.Skip(7);
      Direction = DirectionOf(PacketType, NetworkSide);
      break;
    }
    default:  // LAPD: the bare frame
      break;
  }
  Frame = Record.Rest();
  return RecordKind::Lapd;
}

int64_t MicrosecondsOf(const timeval& Ts) {
  // The seconds of a classic pcap record are an unsigned 32-bit field, but
  // libpcap hands them over as a signed one: a time from 2038-01-19 on comes
  // back negative. Take such a value as the unsigned number it was.
  auto Seconds = static_cast<int64_t>(Ts.tv_sec);
  if (Seconds < 0 && Seconds >= std::numeric_limits<int32_t>::min()) Seconds += int64_t{1} << 32;
  // A damaged pcapng timestamp can give any second count: saturate instead
  // of overflowing.
  int64_t Usec = 0;
  if (__builtin_mul_overflow(Seconds, int64_t{1000000}, &Usec) ||
      __builtin_add_overflow(Usec, static_cast<int64_t>(Ts.tv_usec), &Usec))
    return Seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return Usec;
}

}  // namespace

struct CaptureReader::Impl {
  pcap_t* Pcap = nullptr;     // pcap: through libpcap, which closes the stream
  std::FILE* File = nullptr;  // pcapng: read block by block
  std::unique_ptr<PcapngReader> Ng;
  ~Impl() {
    if (Pcap) pcap_close(Pcap);
    Ng.reset();
    if (File) std::fclose(File);
  }
};

namespace {

std::string NotLapd(const std::string& Path, int Link) {
  const char* Name = pcap_datalink_val_to_name(Link);
  const char* Description = pcap_datalink_val_to_description(Link);
  std::string Known;
  if (Name && Description)
    Known = std::string(" (") + Name + ", " + Description + ")";
  else if (Name)
    Known = std::string(" (") + Name + ")";
  return Subject(Path) + " enthält keine LAPD-Rahmen: ihr Verbindungstyp " + std::to_string(Link) + Known +
         " trägt kein LAPD. Gelesen werden die Verbindungstypen 177 (LINUX_LAPD), 203 (LAPD), "
         "113 (LINUX_SLL) und 276 (LINUX_SLL2).";
}

bool IsPcapng(const Head& H) {
  static constexpr unsigned char Magic[4] = {0x0A, 0x0D, 0x0D, 0x0A};
  return H.Got == sizeof Magic && std::memcmp(H.Magic, Magic, sizeof Magic) == 0;
}

}  // namespace

std::unique_ptr<CaptureReader> CaptureReader::Open(const std::string& Path, std::string& Error) {
  Error.clear();
  Head First;
  std::FILE* File = OpenCapture(Path, First);
  if (!File) {
    Error = Subject(Path) + " kann nicht gelesen werden: " + ReasonOfErrno(errno) + ".";
    return nullptr;
  }
  if (First.ReadErrno == EISDIR) {
    std::fclose(File);
    Error = Subject(Path) + " kann nicht gelesen werden: " + ReasonOfErrno(EISDIR) + ".";
    return nullptr;
  }
  if (IsPcapng(First)) {
    // pcapng: read here, so that interfaces of other link types can be
    // passed over (libpcap reads one link type per file).
    std::unique_ptr<CaptureReader> Reader(new CaptureReader());
    Reader->FImpl = std::make_unique<Impl>();
    Reader->FImpl->File = File;
    Reader->FImpl->Ng = std::make_unique<PcapngReader>(File);
    Reader->FPath = Path;
    if (!Reader->FImpl->Ng->ReadHead()) {
      Error = Subject(Path) + " kann nicht gelesen werden: ihr Dateikopf ist beschädigt oder unvollständig (" +
              Reader->FImpl->Ng->Error() + ").";
      return nullptr;
    }
    const std::vector<int>& Links = Reader->FImpl->Ng->HeadLinkTypes();
    for (const int Link : Links) {
      if (IsAcceptedLinkType(Link)) {
        Reader->FLinkType = Link;
        break;
      }
    }
    if (Reader->FLinkType < 0 && !Links.empty()) {
      Error = NotLapd(Path, Links.front());
      return nullptr;
    }
    return Reader;
  }
  char PcapError[PCAP_ERRBUF_SIZE] = {};
  pcap_t* Pcap = pcap_fopen_offline_with_tstamp_precision(File, PCAP_TSTAMP_PRECISION_MICRO, PcapError);
  if (!Pcap) {
    PcapError[PCAP_ERRBUF_SIZE - 1] = '\0';
    Error = DescribeRefusal(Path, First, PcapError);
    std::fclose(File);  // libpcap keeps the stream only when it succeeds
    return nullptr;
  }
  std::unique_ptr<CaptureReader> Reader(new CaptureReader());
  Reader->FImpl = std::make_unique<Impl>();
  Reader->FImpl->Pcap = Pcap;  // closes File with it
  Reader->FPath = Path;
  Reader->FLinkType = pcap_datalink(Pcap);
  if (!IsAcceptedLinkType(Reader->FLinkType)) {
    Error = NotLapd(Path, Reader->FLinkType);
    return nullptr;
  }
  return Reader;
}

CaptureReader::~CaptureReader() = default;

bool CaptureReader::Fail(std::string Message) {
  FError = std::move(Message);
  Finish();
  return false;
}

void CaptureReader::Finish() {
  FDone = true;
  std::string Notes;
  if (FFramesTruncated > 0)
    Notes += " " + std::to_string(FFramesTruncated) +
             " Rahmen sind länger als die Schnappschusslänge der Aufzeichnung und nur gekürzt aufgezeichnet; "
             "sie werden so gezeigt, wie sie aufgezeichnet wurden.";
  if (FSkippedShort > 0)
    Notes += " " + std::to_string(FSkippedShort) + " Datensätze sind kürzer als ihr Vorspann und wurden übersprungen.";
  if (FSkippedOtherInterface > 0 && FFramesRead > 0)
    Notes += " " + std::to_string(FSkippedOtherInterface) +
             " Datensätze von Schnittstellen, die kein LAPD tragen (Verbindungstyp " + FOtherLinkTypes +
             "), wurden übersprungen.";
  FWarning = Notes.empty() ? std::string() : Subject(FPath) + ":" + Notes;
  if (!FError.empty() || FFramesRead > 0) return;
  std::string Why;
  if (FRecordsRead == 0) {
    Why = "sie enthält keinen Datensatz.";
  } else {
    Why = "von ihren " + std::to_string(FRecordsRead) + " Datensätzen";
    if (FSkippedOtherProtocol > 0) Why += " tragen " + std::to_string(FSkippedOtherProtocol) + " andere Protokolle";
    if (FSkippedOtherInterface > 0)
      Why += std::string(FSkippedOtherProtocol > 0 ? "," : "") + " stammen " + std::to_string(FSkippedOtherInterface) +
             " von Schnittstellen, die kein LAPD tragen (Verbindungstyp " + FOtherLinkTypes + ")";
    if ((FSkippedOtherProtocol > 0 || FSkippedOtherInterface > 0) && FSkippedShort > 0) Why += " und";
    if (FSkippedShort > 0) Why += " sind " + std::to_string(FSkippedShort) + " kürzer als ihr Vorspann";
    Why += ".";
  }
  FError = Subject(FPath) + " enthält keine LAPD-Rahmen: " + Why;
}

bool CaptureReader::Next(CapturedFrame& Out) {
  if (FDone) return false;
  const auto Stopped = [this](const std::string& Why) {
    const std::string Before = FFramesRead == 0
                                   ? std::string(" Davor steht kein LAPD-Rahmen.")
                                   : " Die " + std::to_string(FFramesRead) + " Rahmen davor wurden gelesen.";
    return Fail(Subject(FPath) + " kann ab Datensatz " + std::to_string(FRecordsRead + 1) +
                " nicht weiter gelesen werden: sie ist dort abgeschnitten oder beschädigt (" + Why + ")." + Before);
  };
  for (;;) {
    int LinkType = FLinkType;
    ByteReader Record;
    int64_t TimeUsec = 0;
    bool Cut = false;
    if (FImpl->Ng) {
      PcapngReader::Packet Packet;
      const PcapngReader::Result Result = FImpl->Ng->Next(Packet);
      if (Result == PcapngReader::Result::End) {
        Finish();
        return false;
      }
      if (Result == PcapngReader::Result::Damaged) return Stopped("pcapng: " + FImpl->Ng->Error());
      ++FRecordsRead;
      if (!IsAcceptedLinkType(Packet.LinkType)) {
        ++FSkippedOtherInterface;
        if (FOtherLinkTypes.find(std::to_string(Packet.LinkType)) == std::string::npos)
          FOtherLinkTypes += (FOtherLinkTypes.empty() ? "" : ", ") + std::to_string(Packet.LinkType);
        continue;
      }
      LinkType = Packet.LinkType;
      Record = ByteReader(Packet.Data);
      TimeUsec = Packet.TimeUsec;
      Cut = Packet.OriginalLength > Packet.Data.size();
    } else {
      pcap_pkthdr* Header = nullptr;
      const u_char* Data = nullptr;
      const int Result = pcap_next_ex(FImpl->Pcap, &Header, &Data);
      if (Result == PCAP_ERROR_BREAK) {  // the end of the file
        Finish();
        return false;
      }
      if (Result != 1) return Stopped(std::string("libpcap: ") + pcap_geterr(FImpl->Pcap));
      ++FRecordsRead;
      Record = ByteReader(Data, Header->caplen);
      TimeUsec = MicrosecondsOf(Header->ts);
      Cut = Header->len > Header->caplen;
    }
    ByteView Frame;
    int32_t Direction = 0;
    const RecordKind Kind = DecodeRecord(LinkType, Record, Direction, Frame);
    if (Kind == RecordKind::OtherProtocol) {
      ++FSkippedOtherProtocol;
      continue;
    }
    if (Kind == RecordKind::Short) {
      ++FSkippedShort;
      continue;
    }
    Out.TimeUsec = TimeUsec;
    Out.MessageDirection = Direction;
    Out.Frame.assign(Frame);
    Out.Truncated = Cut;
    if (Out.Truncated) ++FFramesTruncated;
    ++FFramesRead;
    return true;
  }
}

// --- Writer ---------------------------------------------------------------

std::unique_ptr<CaptureWriter> CaptureWriter::Create(const std::string& Path, int LinkType, std::string& Error) {
  Error.clear();
  if (LinkType != LinkTypeLinuxLapd && LinkType != LinkTypeLapd) {
    Error = Subject(Path) + " wird nicht angelegt: Verbindungstyp " + std::to_string(LinkType) +
            " kann nicht geschrieben werden; möglich sind 177 (LINUX_LAPD) und 203 (LAPD).";
    return nullptr;
  }
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  if (!File) {
    Error = Subject(Path) + " kann nicht angelegt werden: " + ReasonOfErrno(errno, true) + ".";
    return nullptr;
  }
  std::unique_ptr<CaptureWriter> Writer(new CaptureWriter());
  Writer->FFile = File;
  Writer->FLinkType = LinkType;
  Writer->FPath = Path;
  std::setvbuf(File, nullptr, _IOFBF, 1 << 16);
  std::string Head;
  ByteWriter Out(Head);
  Out.Le32(0xA1B2C3D4).Le16(2).Le16(4);  // version 2.4
  Out.Zeros(8);                          // time zone and accuracy, both 0
  Out.Le32(WriterSnapLength).Le32(static_cast<uint32_t>(LinkType));
  if (!Writer->WriteOctets(Head.data(), Head.size())) {
    Error = Writer->FError;
    return nullptr;
  }
  return Writer;
}

CaptureWriter::~CaptureWriter() {
  if (FFile) std::fclose(FFile);
}

bool CaptureWriter::WriteOctets(const void* Data, size_t Size) {
  if (Size == 0) return true;
  if (std::fwrite(Data, 1, Size, FFile) == Size) return true;
  FFailed = true;
  if (FError.empty()) FError = Subject(FPath) + " kann nicht geschrieben werden: " + ReasonOfErrno(errno) + ".";
  return false;
}

bool CaptureWriter::Write(const CapturedFrame& Frame) {
  if (!FFile || FFailed) return false;
  const size_t PseudoHeader = FLinkType == LinkTypeLinuxLapd ? SllHeaderLength : 0;
  if (Frame.Frame.size() > WriterSnapLength - PseudoHeader) return false;
  if (Frame.TimeUsec < 0 || Frame.TimeUsec / 1000000 > int64_t{std::numeric_limits<uint32_t>::max()}) return false;
  const auto Length = static_cast<uint32_t>(PseudoHeader + Frame.Frame.size());
  FRecord.clear();
  ByteWriter Out(FRecord);
  Out.Le32(static_cast<uint32_t>(Frame.TimeUsec / 1000000)).Le32(static_cast<uint32_t>(Frame.TimeUsec % 1000000));
  Out.Le32(Length).Le32(Length);
  if (PseudoHeader > 0) PutLapdPseudoHeader(Out, Frame.MessageDirection);
  if (!WriteOctets(FRecord.data(), FRecord.size()) || !WriteOctets(Frame.Frame.data(), Frame.Frame.size()))
    return false;
  ++FFramesWritten;
  return true;
}

bool CaptureWriter::Close() {
  if (!FFile) return !FFailed;  // closed before
  std::FILE* File = FFile;
  FFile = nullptr;
  if (std::fflush(File) != 0 && !FFailed) {
    FFailed = true;
    FError = Subject(FPath) + " kann nicht geschrieben werden: " + ReasonOfErrno(errno) + ".";
  }
  if (std::fclose(File) != 0 && !FFailed) {
    FFailed = true;
    FError = Subject(FPath) + " kann nicht geschrieben werden: " + ReasonOfErrno(errno) + ".";
  }
  return !FFailed;
}

}  // namespace velmar
