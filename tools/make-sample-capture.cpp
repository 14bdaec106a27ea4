// Writes the bundled sample capture (samples/euro-isdn-session.pcap):
//   make-sample-capture FILE
// A Euro-ISDN session of about five minutes as a terminal on an S0 bus sees
// it, as a LINUX_LAPD pcap file; the same program always writes the same
// file.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/CaptureReader.h"
#include "testing/SampleTraffic.h"
#include "util/Options.h"

int main(int argc, char** argv) {
  std::vector<std::string> Operands;
  velmar::OptionParser Parser("make-sample-capture", {"DATEI"},
                              "Schreibt die mitgelieferte Beispielaufzeichnung (eine Euro-ISDN-Sitzung von etwa\n"
                              "f\u00fcnf Minuten) als pcap (LINUX_LAPD); immer dieselbe Datei.");
  Parser.Operands("DATEI", 1, Operands);
  int ExitStatus = 0;
  if (!Parser.Parse(argc, argv, ExitStatus)) return ExitStatus;
  if (Operands.empty()) return Parser.UsageError("die Zieldatei fehlt");
  const std::string& Path = Operands.front();
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(Path, velmar::LinkTypeLinuxLapd, Error);
  if (!Writer) {
    std::fprintf(stderr, "make-sample-capture: %s\n", Error.c_str());
    return 1;
  }
  const auto Frames = velmar::MakeSampleSession();
  for (const auto& Frame : Frames) {
    if (!Writer->Write(Frame)) break;
  }
  if (!Writer->Close() || Writer->FramesWritten() != Frames.size()) {
    std::fprintf(
        stderr, "make-sample-capture: %s\n",
        Writer->Error().empty() ? "Ein Rahmen der Sitzung passt nicht in die Aufzeichnung." : Writer->Error().c_str());
    return 1;
  }
  std::printf("%zu Rahmen nach %s geschrieben\n", Frames.size(), Path.c_str());
  return 0;
}
