// Fuzz target: the capture reader on any bytes, as a pcap or pcapng file.
//
// The input is written to an anonymous in-memory file (memfd) and opened by
// its /proc/self/fd name; every frame is read until the end or an error, and
// each is routed with all four switches on and its capture time as the
// lines' time, as a replay does.
//
// Checked for every input: a failed open gives a message naming the file;
// the reader ends (no record comes from fewer than 16 octets of the file);
// every frame has a direction of 0 or 1 and is no longer than the file.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "capture/CaptureReader.h"

namespace {

using namespace velmar;

using Harness = fuzz::RoutedDecoders;

// An in-memory file holding Data, closed on scope exit.
class MemFile {
 public:
  MemFile(const uint8_t* Data, size_t Size) {
    FFd = memfd_create("velmar-fuzz-capture", MFD_CLOEXEC);
    VELMAR_FUZZ_CHECK(FFd >= 0);
    size_t Done = 0;
    while (Done < Size) {
      const ssize_t n = write(FFd, Data + Done, Size - Done);
      VELMAR_FUZZ_CHECK(n > 0);
      Done += static_cast<size_t>(n);
    }
  }
  ~MemFile() { close(FFd); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(FFd); }

 private:
  int FFd = -1;
};

}  // namespace

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  static Harness H;
  MemFile File(Data, Size);
  std::string Error;
  auto Reader = CaptureReader::Open(File.Path(), Error);
  if (!Reader) {
    VELMAR_FUZZ_CHECK(Error.find(File.Path()) != std::string::npos);
    return 0;
  }
  CapturedFrame Frame;
  uint64_t Frames = 0;
  while (Reader->Next(Frame)) {
    ++Frames;
    VELMAR_FUZZ_CHECK(Frames <= Size / 16);
    VELMAR_FUZZ_CHECK(Frame.MessageDirection == 0 || Frame.MessageDirection == 1);
    VELMAR_FUZZ_CHECK(Frame.Frame.size() <= Size);
    H.TimeUsec = Frame.TimeUsec;
    H.Router.TraceCapiLayer2Message(nullptr, Frame.MessageDirection, Frame.Frame);
  }
  VELMAR_FUZZ_CHECK(Reader->FramesRead() == Frames);
  return 0;
}

VELMAR_FUZZ_ENTRY
