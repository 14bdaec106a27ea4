#pragma once
// Shared pieces of the fuzz targets.
//
// Each target defines VelmarFuzzOne(Data, Size) and an LLVMFuzzerTestOneInput
// that calls it. The libFuzzer build links the fuzzer's own main; the corpus
// replay (replay_main.cpp) links a main that feeds every corpus file to
// VelmarFuzzOne in a heap buffer of exactly the file's size, so that
// AddressSanitizer sees any read past the end of the input in both builds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "trace/TraceRouter.h"

// A broken invariant: report it and abort, so that libFuzzer keeps the input
// as a crash artifact and the corpus replay fails.
#define VELMAR_FUZZ_CHECK(cond)                                                          \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

int VelmarFuzzOne(const uint8_t* Data, size_t Size);

namespace velmar::fuzz {

// Takes every finished line and checks what must hold for every line: it is
// not empty, and no octet in it could break the line or forge another one
// (no C0 control and no DEL; the line writer escapes those).
class CheckingSink final : public TraceLineSink {
 public:
  void AddLine(uint8_t Kind, std::string_view Line) override {
    VELMAR_FUZZ_CHECK(Kind <= KindQ931);
    VELMAR_FUZZ_CHECK(!Line.empty());
    for (char c : Line) {
      const auto Octet = static_cast<unsigned char>(c);
      VELMAR_FUZZ_CHECK(Octet >= 0x20 && Octet != 0x7F);
    }
    ++Lines;
    Octets += Line.size();
    if (Record) {
      Kinds.push_back(Kind);
      Texts.emplace_back(Line);
    }
  }
  size_t Lines = 0;
  size_t Octets = 0;
  // With Record set, the kind and text of every line since the owner last
  // cleared them.
  bool Record = false;
  std::vector<uint8_t> Kinds;
  std::vector<std::string> Texts;
};

inline TraceSwitches AllSwitches() { return TraceSwitches{true, true, true, true}; }

// A fixed moment for the lines' time (2024-03-01 12:00:00 UTC), so that a
// line's date and time are formatted the same way in every run.
inline constexpr int64_t FixedTimeUsec = 1'709'294'400'000'000;

// The set-up every target shares: both decoders with all their events bound
// to the router's handlers, all four switches on, the lines into a checking
// sink, TimeUsec as the lines' time. A target's harness derives from it and
// may wrap the bound events in its constructor.
struct RoutedDecoders {
  TLayer2 Layer2;
  TLayer3 Layer3;
  CheckingSink Sink;
  int64_t TimeUsec = FixedTimeUsec;
  TTraceRouter Router{Layer2, Layer3, [] { return AllSwitches(); }, [this] { return TimeUsec; }, Sink};

  RoutedDecoders() { Router.BindDecoders(); }
  RoutedDecoders(const RoutedDecoders&) = delete;
  RoutedDecoders& operator=(const RoutedDecoders&) = delete;
};

}  // namespace velmar::fuzz

// The libFuzzer entry point of a target.
#define VELMAR_FUZZ_ENTRY \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return VelmarFuzzOne(Data, Size); }
