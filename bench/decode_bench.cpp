// Benchmark 1: the decoders and the frame router on the benchmark frame mix.
//
// The mix is BenchTraffic's (the frames of the 1-million-frame capture):
// per ten frames six RR, one SETUP, one CONNECT with Date/time, one
// DISCONNECT with cause 16 and one TEI identity request. 10,000 frames are
// made once and decoded round and round.
//
//   DecodeFrame/bare       TLayer2::DecodeFrame, all eleven events bound to
//                          handlers that only read their arguments
//   DecodeFrame/router     the same, bound through TTraceRouter::BindDecoders:
//                          the Q.921 lines are formatted into a null sink
//   DecodeMessage/bare     TLayer3::DecodeMessage on the layer-3 parts of the
//                          mix (three frames in ten), all seventeen events bound
//   DecodeMessage/router   the same through the router's handlers
//   Router/all             TTraceRouter::TraceCapiLayer2Message with all four
//                          switches: every line of every frame, into a null sink
//   Router/sparse          the same with the frames a second apart (a long
//                          sparse capture: every frame in a second of its own)
//   TagSearch/plain|blocks the tag search of the decoders' read-back, plain
//                          and 16 positions at a time, on the texts of the mix
//   DriverModel/speed0     the simulated driver replaying the mix as fast as
//                          it goes, taken on this thread (the window's replay)
//
// Each reports items per second (frames, or messages for DecodeMessage) and
// allocs_per_item, counted by the program's replaced operator new. A run in
// which a bound event never fires, or the router writes no line, stops with
// an error instead of a figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "capi/TraceDriverModel.h"
#include "capi/capi20comp.h"
#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "protocol/LayerConst.h"
#include "protocol/TagSearch.h"
#include "testing/FrameSources.h"
#include "testing/SampleTraffic.h"
#include "trace/TraceRouter.h"

namespace {

using namespace velmar;

constexpr size_t MixFrames = 10'000;

const std::vector<CapturedFrame>& Mix() {
  static const std::vector<CapturedFrame> Frames = [] {
    std::vector<CapturedFrame> Out(MixFrames);
    BenchTraffic Traffic;
    for (CapturedFrame& F : Out) Traffic.Next(F);
    return Out;
  }();
  return Frames;
}

struct Message {
  int32_t Direction;
  ByteView Octets;  // into Mix()
};

const std::vector<Message>& Layer3Parts() {
  static const std::vector<Message> Parts = [] {
    std::vector<Message> Out;
    for (const CapturedFrame& F : Mix()) {
      const ByteView Part = TTraceRouter::CutLayer3(F.Frame);
      if (!Part.empty()) Out.push_back({F.MessageDirection, Part});
    }
    return Out;
  }();
  return Parts;
}

// Counts what reaches it, so that nothing is optimised away and an empty
// result is noticed.
class NullSink final : public TraceLineSink {
 public:
  void AddLine(uint8_t Kind, std::string_view Line) override {
    ++Lines;
    Bytes += Line.size() + Kind;
  }
  uint64_t Lines = 0;
  uint64_t Bytes = 0;
};

// Everything a bare handler saw.
struct Seen {
  uint64_t Events = 0;
  uint64_t Sum = 0;
};

void BindBare(TLayer2& L2, Seen& S) {
  auto Handler = [&S](TLayer2*, int32_t D, int32_t A, int32_t C, int32_t T) {
    ++S.Events;
    S.Sum += static_cast<uint32_t>(D + A + C + T);
  };
  L2.OnDISC = L2.OnDM = L2.OnFRMR = L2.OnI = L2.OnREJ = L2.OnRNR = L2.OnRR = L2.OnSABME = L2.OnUA = L2.OnUI = L2.OnXID =
      Handler;
}

void BindBare(TLayer3& L3, Seen& S) {
  auto Reference = [&S](TLayer3*, int32_t D, int32_t R) {
    ++S.Events;
    S.Sum += static_cast<uint32_t>(D + R);
  };
  auto WithValue = [&S](TLayer3*, int32_t D, int32_t R, int32_t V) {
    ++S.Events;
    S.Sum += static_cast<uint32_t>(D + R + V);
  };
  auto WithStrings = [&S](TLayer3*, int32_t D, int32_t R, const ByteString& A, const ByteString& B) {
    ++S.Events;
    S.Sum += static_cast<uint32_t>(D + R) + A.size() + B.size();
  };
  L3.OnAlerting = L3.OnCallProceeding = L3.OnConnectAcknowledge = L3.OnFacility = L3.OnHoldAcknowledge =
      L3.OnResumeAcknowledge = L3.OnRetrieveAcknowledge = L3.OnSetupAcknowledge = L3.OnSuspendAcknowledge = Reference;
  L3.OnDisconnect = L3.OnProgress = L3.OnRelease = L3.OnReleaseComplete = L3.OnResumeReject = L3.OnNotify = WithValue;
  L3.OnConnect = L3.OnSetup = WithStrings;
}

// The router of a replay: the clock gives the capture time of the frame in hand.
struct RouterRig {
  explicit RouterRig(TraceSwitches S)
      : Switches(S),
        Router(
            L2, L3, [this] { return Switches; }, [this] { return NowUsec; }, Sink) {
    Router.BindDecoders();
  }
  TLayer2 L2;
  TLayer3 L3;
  TraceSwitches Switches;
  int64_t NowUsec = 0;
  NullSink Sink;
  TTraceRouter Router;
};

void Report(benchmark::State& State, uint64_t Items, uint64_t Allocations) {
  State.SetItemsProcessed(static_cast<int64_t>(Items));
  State.counters["allocs_per_item"] =
      benchmark::Counter(Items ? static_cast<double>(Allocations) / static_cast<double>(Items) : 0.0);
}

void ReportLines(benchmark::State& State, const NullSink& Sink, uint64_t Items) {
  if (Sink.Lines == 0) {
    State.SkipWithError("the router wrote no line");
    return;
  }
  State.counters["lines_per_item"] = benchmark::Counter(static_cast<double>(Sink.Lines) / static_cast<double>(Items));
  State.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(Sink.Lines), benchmark::Counter::kIsRate);
  State.counters["bytes_per_line"] =
      benchmark::Counter(static_cast<double>(Sink.Bytes) / static_cast<double>(Sink.Lines));
}

void BM_DecodeFrame_Bare(benchmark::State& State) {
  const auto& Frames = Mix();
  TLayer2 L2;
  Seen S;
  BindBare(L2, S);
  size_t I = 0;
  const uint64_t Before = bench::AllocationCount();
  for (auto _ : State) {
    const CapturedFrame& F = Frames[I];
    L2.DecodeFrame(F.MessageDirection, F.Frame);
    if (++I == Frames.size()) I = 0;
  }
  const uint64_t Allocations = bench::AllocationCount() - Before;
  benchmark::DoNotOptimize(S.Sum);
  if (S.Events != static_cast<uint64_t>(State.iterations())) State.SkipWithError("a frame of the mix fired no event");
  Report(State, static_cast<uint64_t>(State.iterations()), Allocations);
}
BENCHMARK(BM_DecodeFrame_Bare)->Name("DecodeFrame/bare");

void BM_DecodeFrame_Router(benchmark::State& State) {
  const auto& Frames = Mix();
  RouterRig Rig({false, false, true, false});
  size_t I = 0;
  const uint64_t Before = bench::AllocationCount();
  for (auto _ : State) {
    const CapturedFrame& F = Frames[I];
    Rig.NowUsec = F.TimeUsec;
    Rig.L2.DecodeFrame(F.MessageDirection, F.Frame);
    if (++I == Frames.size()) I = 0;
  }
  const uint64_t Allocations = bench::AllocationCount() - Before;
  Report(State, static_cast<uint64_t>(State.iterations()), Allocations);
  ReportLines(State, Rig.Sink, static_cast<uint64_t>(State.iterations()));
}
BENCHMARK(BM_DecodeFrame_Router)->Name("DecodeFrame/router");

void BM_DecodeMessage_Bare(benchmark::State& State) {
  const auto& Parts = Layer3Parts();
  TLayer3 L3;
  Seen S;
  BindBare(L3, S);
  size_t I = 0;
  const uint64_t Before = bench::AllocationCount();
  for (auto _ : State) {
    const Message& M = Parts[I];
    L3.DecodeMessage(M.Octets, M.Direction);
    if (++I == Parts.size()) I = 0;
  }
  const uint64_t Allocations = bench::AllocationCount() - Before;
  benchmark::DoNotOptimize(S.Sum);
  if (S.Events != static_cast<uint64_t>(State.iterations())) State.SkipWithError("a message of the mix fired no event");
  Report(State, static_cast<uint64_t>(State.iterations()), Allocations);
}
BENCHMARK(BM_DecodeMessage_Bare)->Name("DecodeMessage/bare");

void BM_DecodeMessage_Router(benchmark::State& State) {
  const auto& Parts = Layer3Parts();
  RouterRig Rig({false, false, false, true});
  size_t I = 0;
  int64_t Time = BenchTraffic::StartUsec;
  const uint64_t Before = bench::AllocationCount();
  for (auto _ : State) {
    const Message& M = Parts[I];
    // Three messages per hundred milliseconds of the mix.
    Time += BenchTraffic::SpacingUsec * BenchTraffic::BlockLength / 3;
    Rig.NowUsec = Time;
    Rig.L3.DecodeMessage(M.Octets, M.Direction);
    if (++I == Parts.size()) I = 0;
  }
  const uint64_t Allocations = bench::AllocationCount() - Before;
  Report(State, static_cast<uint64_t>(State.iterations()), Allocations);
  ReportLines(State, Rig.Sink, static_cast<uint64_t>(State.iterations()));
}
BENCHMARK(BM_DecodeMessage_Router)->Name("DecodeMessage/router");

// Frames SpacingUsec apart: the mix's 10 ms, or a second (every frame in a
// second of its own, as in a long sparse capture).
template <int64_t SpacingUsec>
void BM_Router(benchmark::State& State) {
  const auto& Frames = Mix();
  RouterRig Rig({true, true, true, true});
  size_t I = 0;
  int64_t Time = BenchTraffic::StartUsec;
  const uint64_t Before = bench::AllocationCount();
  for (auto _ : State) {
    const CapturedFrame& F = Frames[I];
    Rig.NowUsec = Time;
    Time += SpacingUsec;
    Rig.Router.TraceCapiLayer2Message(nullptr, F.MessageDirection, F.Frame);
    if (++I == Frames.size()) I = 0;
  }
  const uint64_t Allocations = bench::AllocationCount() - Before;
  Report(State, static_cast<uint64_t>(State.iterations()), Allocations);
  ReportLines(State, Rig.Sink, static_cast<uint64_t>(State.iterations()));
}
BENCHMARK(BM_Router<BenchTraffic::SpacingUsec>)->Name("Router/all");
BENCHMARK(BM_Router<1'000'000>)->Name("Router/sparse");

// The tagged texts of the mix (both decoders') and the tags read back from them.
const std::vector<std::string>& TaggedTexts() {
  static const std::vector<std::string> Texts = [] {
    std::vector<std::string> Out;
    TLayer2 L2;
    TLayer3 L3;
    for (const CapturedFrame& F : Mix()) {
      L2.DecodeFrame(F.MessageDirection, F.Frame);
      Out.push_back(L2.LastText());
      const ByteView Part = TTraceRouter::CutLayer3(F.Frame);
      if (Part.empty()) continue;
      L3.DecodeMessage(Part, F.MessageDirection);
      Out.push_back(L3.LastText());
    }
    return Out;
  }();
  return Texts;
}

template <size_t (*Find)(ByteView, ByteView)>
void BM_TagSearch(benchmark::State& State) {
  static constexpr std::string_view Tags[] = {TAG_MESSAGE_TYPE, TAG_MESSAGE_DIRECTION,         TAG_CALL_REFERENCE_VALUE,
                                              TAG_CAUSE_VALUE,  TAG_CALLED_PARTY_NUMBER_VALUE, EOT};
  const auto& Texts = TaggedTexts();
  size_t I = 0;
  uint64_t Sum = 0;
  for (auto _ : State) {
    for (std::string_view Tag : Tags) Sum += Find(Texts[I], Tag);
    if (++I == Texts.size()) I = 0;
  }
  benchmark::DoNotOptimize(Sum);
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(std::size(Tags)));
}
BENCHMARK(BM_TagSearch<FindTagPlain>)->Name("TagSearch/plain");
BENCHMARK(BM_TagSearch<FindTagBlocks>)->Name("TagSearch/blocks");

void BM_DriverModel_Speed0(benchmark::State& State) {
  constexpr size_t Frames = 200'000;
  uint64_t Taken = 0;
  for (auto _ : State) {
    std::vector<CapturedFrame> List(Frames);
    BenchTraffic Traffic;
    for (CapturedFrame& F : List) Traffic.Next(F);
    TraceDriverModel::Options Options;
    Options.Speed = 0;
    TraceDriverModel Model(std::make_unique<test::VectorFrameSource>(std::move(List)), Options);
    uint32_t ApplID = 0;
    Model.Register(ApplID);
    uint8_t On[32];
    TCapi20xs::BuildTraceOnRequest(On, ApplID);
    Model.Put(On, sizeof On);
    TraceDriverModel::Message M;
    while (!Model.ReplayComplete()) {
      if (!Model.Take(M)) Model.WaitQueued(10);
      if (M.IsFrame) ++Taken;
      M.IsFrame = false;
    }
  }
  if (Taken != Frames * static_cast<uint64_t>(State.iterations())) State.SkipWithError("frames lost");
  State.SetItemsProcessed(static_cast<int64_t>(Taken));
}
BENCHMARK(BM_DriverModel_Speed0)->Name("DriverModel/speed0")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
