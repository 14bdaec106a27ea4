// The floor of the headless benchmark: the least work that still turns a
// LAPD capture into readable lines. It reads the file with libpcap's
// pcap_next_ex and formats five lines per frame with snprintf into a 1 MiB
// buffer that is written out when full:
//   1. capture time, direction and the hex dump of the frame
//   2. SAPI, C/R and TEI
//   3. the control field: I with N(S)/N(R), S with N(R), or U
//   4. the Q.931 message type and call reference, or the TEI management
//      message and its Ri
//   5. the first information element, or Ai
// No decoder, no router, no store: velmar-trace is measured against this.
//
//   velmar-pcap-floor FILE [OUT]     (OUT: standard output when not given)
// Prints "frames N lines M bytes B" to standard error at the end.
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t BufferBytes = size_t{1} << 20;
constexpr size_t LineRoom = 512;  // no line is longer; a frame's hex dump is cut before that

struct Output {
  std::FILE* File;
  std::vector<char> Buffer = std::vector<char>(BufferBytes);
  size_t Used = 0;
  uint64_t Bytes = 0;
  uint64_t Lines = 0;
  bool Failed = false;

  void Flush() {
    if (Used > 0 && std::fwrite(Buffer.data(), 1, Used, File) != Used) Failed = true;
    Bytes += Used;
    Used = 0;
  }
  // Room for one more line.
  char* Reserve() {
    if (BufferBytes - Used < LineRoom) Flush();
    return Buffer.data() + Used;
  }
  void Commit(int Length) {
    if (Length < 0) return;
    Used += static_cast<size_t>(Length) < LineRoom ? static_cast<size_t>(Length) : LineRoom - 1;
    ++Lines;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: velmar-pcap-floor FILE [OUT]\n");
    return 2;
  }
  char Error[PCAP_ERRBUF_SIZE];
  pcap_t* Pcap = pcap_open_offline(argv[1], Error);
  if (Pcap == nullptr) {
    std::fprintf(stderr, "velmar-pcap-floor: %s\n", Error);
    return 1;
  }
  Output Out{argc == 3 ? std::fopen(argv[2], "wb") : stdout};
  if (Out.File == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const int LinkType = pcap_datalink(Pcap);
  const size_t Header = LinkType == 177 || LinkType == 113 ? 16 : 0;

  uint64_t Frames = 0;
  pcap_pkthdr* Record = nullptr;
  const u_char* Data = nullptr;
  int Result;
  while ((Result = pcap_next_ex(Pcap, &Record, &Data)) == 1) {
    if (Record->caplen < Header + 3) continue;
    const u_char* F = Data + Header;
    const size_t N = Record->caplen - Header;
    const bool FromNetwork = Header != 0 && Data[1] != 4;
    ++Frames;

    // 1. time, direction, hex dump
    {
      char* P = Out.Reserve();
      int Len = std::snprintf(P, LineRoom, "[%ld.%06ld] %s ", static_cast<long>(Record->ts.tv_sec),
                              static_cast<long>(Record->ts.tv_usec), FromNetwork ? "<--" : "-->");
      for (size_t I = 0; I < N && Len + 4 < static_cast<int>(LineRoom); ++I)
        Len += std::snprintf(P + Len, LineRoom - static_cast<size_t>(Len), "%02X ", F[I]);
      P[Len++] = '\n';
      Out.Commit(Len);
    }
    // 2. address
    {
      char* P = Out.Reserve();
      Out.Commit(
          std::snprintf(P, LineRoom, "    LAPD SAPI: %d  C/R: %d  TEI: %d\n", F[0] >> 2, (F[0] >> 1) & 1, F[1] >> 1));
    }
    // 3. control
    const uint8_t C = F[2];
    {
      char* P = Out.Reserve();
      int Len;
      if ((C & 1) == 0)
        Len = std::snprintf(P, LineRoom, "    Control: I  N(S)=%d  N(R)=%d\n", C >> 1, N > 3 ? F[3] >> 1 : -1);
      else if ((C & 3) == 1)
        Len = std::snprintf(P, LineRoom, "    Control: S %s  N(R)=%d\n",
                            (C & 0x0C) == 0   ? "RR"
                            : (C & 0x0C) == 4 ? "RNR"
                                              : "REJ",
                            N > 3 ? F[3] >> 1 : -1);
      else
        Len = std::snprintf(P, LineRoom, "    Control: U 0x%02X\n", C & 0xEF);
      Out.Commit(Len);
    }
    // 4. and 5. the layer-3 message or the TEI management message
    const size_t L3 = (C & 1) == 0 ? 4 : 3;
    char* P = Out.Reserve();
    if (N > L3 + 3 && F[L3] == 0x08) {
      const u_char* M = F + L3;
      const size_t CrLength = M[1] & 0x0F;
      const size_t TypeAt = 2 + CrLength;
      Out.Commit(std::snprintf(P, LineRoom, "    Q.931 message type: 0x%02X  call reference: %d\n",
                               TypeAt < N - L3 ? M[TypeAt] : 0, CrLength > 0 ? M[2] & 0x7F : -1));
      P = Out.Reserve();
      const size_t Ie = TypeAt + 1;
      if (Ie + 1 < N - L3)
        Out.Commit(std::snprintf(P, LineRoom, "    first element: 0x%02X  length %d\n", M[Ie], M[Ie + 1]));
      else
        Out.Commit(std::snprintf(P, LineRoom, "    no element\n"));
    } else if (N >= 8 && F[3] == 0x0F) {
      Out.Commit(std::snprintf(P, LineRoom, "    TEI management: message 0x%02X  Ri: %d\n", F[6], F[4] << 8 | F[5]));
      P = Out.Reserve();
      Out.Commit(std::snprintf(P, LineRoom, "    Ai: %d\n", F[7] >> 1));
    } else {
      Out.Commit(std::snprintf(P, LineRoom, "    no layer 3\n"));
      P = Out.Reserve();
      Out.Commit(std::snprintf(P, LineRoom, "    -\n"));
    }
  }
  Out.Flush();
  if (Result == -1) std::fprintf(stderr, "velmar-pcap-floor: %s\n", pcap_geterr(Pcap));
  pcap_close(Pcap);
  if (Out.File != stdout) std::fclose(Out.File);
  std::fprintf(stderr, "frames %llu lines %llu bytes %llu\n", static_cast<unsigned long long>(Frames),
               static_cast<unsigned long long>(Out.Lines), static_cast<unsigned long long>(Out.Bytes));
  return Result == -1 || Out.Failed ? 1 : 0;
}
