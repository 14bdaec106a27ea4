// Writes the benchmark capture: make-bench-capture [--spacing MS] [N] FILE
// N frames (1,000,000 when not given), one every 10 ms (every MS
// milliseconds with --spacing: 1000 for a sparse capture), LINUX_LAPD, in the
// fixed mix of BenchTraffic: per block of ten frames six RR, one SETUP, one
// CONNECT with Date/time, one DISCONNECT with cause 16 and one TEI identity
// request. The same N always gives the same file.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/CaptureReader.h"
#include "testing/SampleTraffic.h"
#include "util/Options.h"

int main(int argc, char** argv) {
  std::vector<std::string> Operands;
  velmar::OptionParser Parser(
      "make-bench-capture", {"[--spacing MS] [ANZAHL] DATEI"},
      "Schreibt ANZAHL Rahmen (Vorgabe: 1000000) im festen Mix des Benchmarks als pcap\n"
      "(LINUX_LAPD), einen alle 10 ms (oder alle MS Millisekunden); dieselbe ANZAHL ergibt immer\n"
      "dieselbe Datei.");
  Parser.Operands("ANZAHL DATEI", 2, Operands);
  unsigned long long SpacingMs = 10;
  Parser.Value("--spacing", "MS", "Abstand der Rahmen in Millisekunden (Vorgabe: 10)",
               [&SpacingMs](std::string_view V, std::string& E) {
                 return velmar::ParseUnsigned(V, 1, 86400000ULL, SpacingMs, E);
               });
  int ExitStatus = 0;
  if (!Parser.Parse(argc, argv, ExitStatus)) return ExitStatus;
  if (Operands.empty()) return Parser.UsageError("die Zieldatei fehlt");
  unsigned long long Count = 1000000;
  if (Operands.size() == 2) {
    std::string Why;
    if (!velmar::ParseUnsigned(Operands[0], 0, 10000000000ULL, Count, Why))
      return Parser.UsageError("ANZAHL \u00bb" + Operands[0] + "\u00ab: " + Why);
  }
  const std::string& Path = Operands.back();
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(Path, velmar::LinkTypeLinuxLapd, Error);
  if (!Writer) {
    std::fprintf(stderr, "make-bench-capture: %s\n", Error.c_str());
    return 1;
  }
  velmar::BenchTraffic Traffic(static_cast<int64_t>(SpacingMs) * 1000);
  velmar::CapturedFrame Frame;
  for (unsigned long long I = 0; I < Count; ++I) {
    Traffic.Next(Frame);
    if (!Writer->Write(Frame)) break;
  }
  if (!Writer->Close() || Writer->FramesWritten() != Count) {
    std::fprintf(stderr, "make-bench-capture: %s\n",
                 Writer->Error().empty() ? "Die Aufzeichnung ist unvollst\u00e4ndig." : Writer->Error().c_str());
    return 1;
  }
  std::printf("%llu Rahmen nach %s geschrieben\n", Count, Path.c_str());
  return 0;
}
