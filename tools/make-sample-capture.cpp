// Writes the bundled sample capture (samples/euro-isdn-session.pcap):
//   make-sample-capture FILE
// A Euro-ISDN session of about five minutes as a terminal on an S0 bus sees
// it, as a LINUX_LAPD pcap file; the same program always writes the same
// file.
#include <cstdio>
#include <string>

#include "capture/CaptureReader.h"
#include "testing/SampleTraffic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: make-sample-capture DATEI\n");
    return 2;
  }
  std::string Error;
  auto Writer = velmar::CaptureWriter::Create(argv[1], velmar::LinkTypeLinuxLapd, Error);
  if (!Writer) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    return 1;
  }
  const auto Frames = velmar::MakeSampleSession();
  for (const auto& Frame : Frames) {
    if (!Writer->Write(Frame)) break;
  }
  if (!Writer->Close() || Writer->FramesWritten() != Frames.size()) {
    std::fprintf(
        stderr, "%s\n",
        Writer->Error().empty() ? "Ein Rahmen der Sitzung passt nicht in die Aufzeichnung." : Writer->Error().c_str());
    return 1;
  }
  std::printf("%zu Rahmen nach %s geschrieben\n", Frames.size(), argv[1]);
  return 0;
}
