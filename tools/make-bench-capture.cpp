// Writes the benchmark capture: make-bench-capture [N] FILE
// N frames (1,000,000 when not given), one every 10 ms, LINUX_LAPD, in the
// fixed mix of BenchTraffic: per block of ten frames six RR, one SETUP, one
// CONNECT with Date/time, one DISCONNECT with cause 16 and one TEI identity
// request. The same N always gives the same file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/CaptureReader.h"
#include "testing/SampleTraffic.h"

int main(int argc, char** argv) {
  unsigned long long Count = 1000000;
  const char* Path = nullptr;
  if (argc == 2) {
    Path = argv[1];
  } else if (argc == 3) {
    char* End = nullptr;
    errno = 0;
    Count = std::strtoull(argv[1], &End, 10);
    if (errno != 0 || End == argv[1] || *End != '\0' || argv[1][0] == '-') {
      std::fprintf(stderr, "make-bench-capture: »%s« ist keine Anzahl von Rahmen\n", argv[1]);
      return 2;
    }
    Path = argv[2];
  } else {
    std::fprintf(stderr, "Aufruf: make-bench-capture [ANZAHL] DATEI   (ANZAHL: 1000000, wenn nicht angegeben)\n");
    return 2;
  }
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(Path, velmar::LinkTypeLinuxLapd, Error);
  if (!Writer) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    return 1;
  }
  velmar::BenchTraffic Traffic;
  velmar::CapturedFrame Frame;
  for (unsigned long long I = 0; I < Count; ++I) {
    Traffic.Next(Frame);
    if (!Writer->Write(Frame)) break;
  }
  if (!Writer->Close() || Writer->FramesWritten() != Count) {
    std::fprintf(stderr, "%s\n",
                 Writer->Error().empty() ? "Die Aufzeichnung ist unvollständig." : Writer->Error().c_str());
    return 1;
  }
  std::printf("%llu Rahmen nach %s geschrieben\n", Count, Path);
  return 0;
}
