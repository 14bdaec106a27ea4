// Benchmark 4: the display's store of lines, the saves, and the window's
// trace view over millions of lines.
//
//   velmar-bench-display [--lines N[,N...]] [--dir DIR] [--no-view]
//
// For each N (1,000,000 and 5,000,000 when not given):
//   store   N appends to a fresh TraceStore, as the router's sink makes them,
//           timed per batch of 1000: lines/s, the first and the last batch,
//           the first ten batches against the last ten (mean and median;
//           the goal is held against the medians),
//           bytes per line by RSS growth and by the store's MemoryBytes;
//   save    SaveTraceAsText and SaveTraceAsRtf of those N lines into DIR
//           (/dev/shm when not given: a tmpfs, so the disk is not measured);
//   view    (when built with the window) N lines through the window's
//           TTraceView (its AddLine, the sink the router writes to), shown
//           on the offscreen platform at 1200x800 and following the tail,
//           with the event loop run after every 1000 lines as the window's
//           would: lines/s and the same first/last comparison; then the
//           repaint of the viewport (the median of 7, at the end, in the
//           middle and at the top) and a grab of the whole view.
// The lines are real ones: the frame router's output for the benchmark
// frame mix with all four switches on, made once before measuring.
// Prints one block per N and the goals each figure is held against.
#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/SampleTraffic.h"
#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "trace/TraceExport.h"
#include "trace/TraceRouter.h"
#include "trace/TraceStore.h"

#if VELMAR_BENCH_WITH_VIEW
#include <QApplication>
#include <QFontDatabase>
#include <QPixmap>
#include <QScrollBar>

#include "TraceView.h"
#endif

namespace {

using namespace velmar;
using Clock = std::chrono::steady_clock;

constexpr size_t kBatch = 1000;
constexpr size_t kCompareBatches = 10;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

size_t ResidentBytes() {
  long Pages = 0, Resident = 0;
  if (std::FILE* F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  return static_cast<size_t>(Resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The router's lines for the benchmark mix, kind and text, in one buffer.
struct LinePool {
  std::string Text;
  std::vector<uint32_t> Ends;
  std::vector<uint8_t> Kinds;
  size_t Size() const { return Ends.size(); }
  std::string_view Line(size_t I) const {
    const uint32_t Begin = I == 0 ? 0 : Ends[I - 1];
    return std::string_view(Text).substr(Begin, Ends[I] - Begin);
  }
};

class PoolSink final : public TraceLineSink {
 public:
  explicit PoolSink(LinePool& Pool) : FPool(Pool) {}
  void AddLine(uint8_t Kind, std::string_view Line) override {
    FPool.Text.append(Line);
    FPool.Ends.push_back(static_cast<uint32_t>(FPool.Text.size()));
    FPool.Kinds.push_back(Kind);
  }

 private:
  LinePool& FPool;
};

LinePool MakePool(size_t Frames) {
  LinePool Pool;
  PoolSink Sink(Pool);
  TLayer2 L2;
  TLayer3 L3;
  CapturedFrame Frame;
  TTraceRouter Router(
      L2, L3,
      [] {
        return TraceSwitches{true, true, true, true};
      },
      [&Frame] { return Frame.TimeUsec; }, Sink);
  Router.BindDecoders();
  BenchTraffic Traffic;
  for (size_t I = 0; I < Frames; ++I) {
    Traffic.Next(Frame);
    Router.TraceCapiLayer2Message(nullptr, Frame.MessageDirection, Frame.Frame);
  }
  return Pool;
}

// Batch times of one run of appends.
struct AppendFigures {
  size_t Lines = 0;
  double TotalSeconds = 0;
  std::vector<double> BatchMs;
  size_t RssGrowth = 0;

  double LinesPerSecond() const { return TotalSeconds > 0 ? static_cast<double>(Lines) / TotalSeconds : 0; }
  double MeanMs(size_t From, size_t Count) const {
    double Sum = 0;
    for (size_t I = From; I < From + Count; ++I) Sum += BatchMs[I];
    return Sum / static_cast<double>(Count);
  }
  double MedianMs(size_t From, size_t Count) const {
    std::vector<double> Part(BatchMs.begin() + static_cast<std::ptrdiff_t>(From),
                             BatchMs.begin() + static_cast<std::ptrdiff_t>(From + Count));
    std::sort(Part.begin(), Part.end());
    return Part[Part.size() / 2];
  }
  size_t Compared() const { return std::min(kCompareBatches, BatchMs.size()); }
  double FirstMean() const { return MeanMs(0, Compared()); }
  double LastMean() const { return MeanMs(BatchMs.size() - Compared(), Compared()); }
  // Medians: a batch during which the view repainted (about 1 ms, whatever
  // the size) does not decide the comparison.
  double FirstMedian() const { return MedianMs(0, Compared()); }
  double LastMedian() const { return MedianMs(BatchMs.size() - Compared(), Compared()); }
};

// Appends Lines lines of the pool through Append(kind, text), timing each
// batch of 1000 with AfterBatch() (the event loop, for the view) inside it.
template <class AppendFn, class AfterBatchFn>
AppendFigures RunAppends(const LinePool& Pool, size_t Lines, AppendFn&& Append, AfterBatchFn&& AfterBatch) {
  AppendFigures Out;
  Out.Lines = Lines;
  Out.BatchMs.reserve(Lines / kBatch + 1);
  const size_t RssBefore = ResidentBytes();
  size_t P = 0;
  const auto Start = Clock::now();
  for (size_t Done = 0; Done < Lines;) {
    const size_t N = std::min(kBatch, Lines - Done);
    const auto BatchStart = Clock::now();
    for (size_t I = 0; I < N; ++I) {
      Append(Pool.Kinds[P], Pool.Line(P));
      if (++P == Pool.Size()) P = 0;
    }
    AfterBatch();
    Out.BatchMs.push_back(Seconds(Clock::now() - BatchStart) * 1e3);
    Done += N;
  }
  Out.TotalSeconds = Seconds(Clock::now() - Start);
  const size_t RssAfter = ResidentBytes();
  Out.RssGrowth = RssAfter > RssBefore ? RssAfter - RssBefore : 0;
  return Out;
}

const char* Verdict(bool Met) { return Met ? "met" : "MISSED"; }

void PrintAppends(const char* What, const AppendFigures& F) {
  const double Ratio = F.FirstMedian() > 0 ? F.LastMedian() / F.FirstMedian() : 0;
  std::printf("  %-6s %zu lines in %.2f s: %.0f lines/s\n", What, F.Lines, F.TotalSeconds, F.LinesPerSecond());
  std::printf(
      "         ms per 1000 lines: first %.3f, last %.3f; first 10 / last 10: mean %.3f / %.3f, median %.3f / %.3f:"
      " last/first %.2f (goal <= 1.5: %s)\n",
      F.BatchMs.front(), F.BatchMs.back(), F.FirstMean(), F.LastMean(), F.FirstMedian(), F.LastMedian(), Ratio,
      Verdict(Ratio <= 1.5));
}

double FileSizeMiB(const std::string& Path) {
  double Size = 0;
  if (std::FILE* F = std::fopen(Path.c_str(), "rb")) {
    std::fseek(F, 0, SEEK_END);
    Size = static_cast<double>(std::ftell(F)) / (1024.0 * 1024.0);
    std::fclose(F);
  }
  return Size;
}

// Returns false when a save failed (the benchmark then fails).
bool RunSaves(const TraceStore& Store, const std::string& Dir, size_t Lines) {
  const std::string Base = Dir + "/velmar-bench-display-" + std::to_string(getpid());
  bool Ok = true;
  for (const bool Rtf : {false, true}) {
    const std::string Path = Base + (Rtf ? ".rtf" : ".txt");
    std::string Error;
    const auto Start = Clock::now();
    const bool Saved = Rtf ? SaveTraceAsRtf(Store, Path, RtfFont{}, Error) : SaveTraceAsText(Store, Path, Error);
    const double S = Seconds(Clock::now() - Start);
    if (!Saved) {
      std::printf("  save %s FAILED: %s\n", Rtf ? "rtf " : "text", Error.c_str());
      Ok = false;
      continue;
    }
    const double Goal = Rtf ? 5.0 : 3.0;
    // The goals are for 5 million lines; smaller stores are held to their share.
    const double Allowed = Goal * static_cast<double>(Lines) / 5e6;
    std::printf("  save %s %.3f s (%.1f MiB, %.0f lines/s) (goal <= %.2f s at this size: %s)\n", Rtf ? "rtf " : "text",
                S, FileSizeMiB(Path), static_cast<double>(Lines) / S, Allowed, Verdict(S <= Allowed));
    std::remove(Path.c_str());
  }
  return Ok;
}

#if VELMAR_BENCH_WITH_VIEW
double MedianMs(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// Repaint of the whole viewport at the scroll position Value, median of 7.
double RepaintMs(TTraceView& View, int Value) {
  View.verticalScrollBar()->setValue(Value);
  QApplication::processEvents();
  std::vector<double> Times;
  for (int I = 0; I < 7; ++I) {
    const auto Start = Clock::now();
    View.viewport()->repaint();
    Times.push_back(Seconds(Clock::now() - Start) * 1e3);
  }
  return MedianMs(Times);
}

void RunView(const LinePool& Pool, size_t Lines) {
  TraceStore Store;
  TTraceView View(Store);
  View.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  View.resize(1200, 800);
  View.show();
  QApplication::processEvents();

  const AppendFigures F = RunAppends(
      Pool, Lines, [&View](uint8_t Kind, std::string_view Text) { View.AddLine(Kind, Text); },
      [] { QApplication::processEvents(); });
  View.Refresh();
  QApplication::processEvents();
  PrintAppends("view", F);
  std::printf("         RSS growth %.1f B/line; following the tail at the end: %s\n",
              static_cast<double>(F.RssGrowth) / static_cast<double>(Lines), View.FollowsTail() ? "yes" : "NO");

  QScrollBar* Bar = View.verticalScrollBar();
  const int Max = Bar->maximum();
  const double Tail = RepaintMs(View, Max);
  const double Middle = RepaintMs(View, Max / 2);
  const double Top = RepaintMs(View, 0);
  Bar->setValue(Max);
  QApplication::processEvents();
  std::vector<double> Grabs;
  for (int I = 0; I < 5; ++I) {
    const auto Start = Clock::now();
    const QPixmap Picture = View.grab();
    Grabs.push_back(Seconds(Clock::now() - Start) * 1e3);
    if (Picture.isNull()) std::printf("  grab gave no picture\n");
  }
  const double Worst = std::max({Tail, Middle, Top});
  std::printf("  repaint %dx%d, %d rows: end %.2f ms, middle %.2f ms, top %.2f ms (goal <= 5 ms: %s); grab %.2f ms\n",
              View.viewport()->width(), View.viewport()->height(), View.viewport()->height() / View.LineHeight(), Tail,
              Middle, Top, Verdict(Worst <= 5.0), MedianMs(Grabs));
}
#endif

std::vector<size_t> ParseSizes(const char* Text) {
  std::vector<size_t> Out;
  const char* P = Text;
  while (*P) {
    char* End = nullptr;
    const unsigned long long N = std::strtoull(P, &End, 10);
    if (End == P || N == 0) return {};
    Out.push_back(static_cast<size_t>(N));
    P = *End == ',' ? End + 1 : End;
    if (*End != ',' && *End != '\0') return {};
  }
  return Out;
}

}  // namespace

int main(int argc, char** argv) {
  // Every run appends into fresh memory, as a monitor that has been running
  // for days does: the store's chunks (4 MiB) always come from mmap and go
  // back to the system when freed. Without this, glibc raises its mmap
  // threshold after the first free, and a later run's first appends reuse
  // the pages an earlier run left behind while its last ones take page
  // faults: the first and last thousand would not be compared alike.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::vector<size_t> Sizes = {1'000'000, 5'000'000};
  std::string Dir = "/dev/shm";
#if VELMAR_BENCH_WITH_VIEW
  bool WithView = true;
#else
  bool WithView = false;
#endif
  for (int I = 1; I < argc; ++I) {
    const std::string_view Arg = argv[I];
    if (Arg == "--lines" && I + 1 < argc) {
      Sizes = ParseSizes(argv[++I]);
      if (Sizes.empty()) {
        std::fprintf(stderr, "velmar-bench-display: --lines wants N[,N...]\n");
        return 2;
      }
    } else if (Arg == "--dir" && I + 1 < argc) {
      Dir = argv[++I];
    } else if (Arg == "--no-view") {
      WithView = false;
    } else {
      std::fprintf(stderr, "usage: velmar-bench-display [--lines N[,N...]] [--dir DIR] [--no-view]\n");
      return 2;
    }
  }

#if VELMAR_BENCH_WITH_VIEW
  if (WithView && std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int QtArgc = 1;
  char* QtArgv[] = {argv[0], nullptr};
  std::unique_ptr<QApplication> App;
  if (WithView) App = std::make_unique<QApplication>(QtArgc, QtArgv);
#endif

  const auto PoolStart = Clock::now();
  const LinePool Pool = MakePool(20'000);
  double AverageLength = static_cast<double>(Pool.Text.size()) / static_cast<double>(Pool.Size());
  std::printf(
      "display: %zu distinct router lines from 20000 frames of the mix (%.1f chars on average), made in %.2f s\n",
      Pool.Size(), AverageLength, Seconds(Clock::now() - PoolStart));

  bool Ok = true;
  for (const size_t Lines : Sizes) {
    std::printf("%zu lines\n", Lines);
    {
      TraceStore Store;
      const AppendFigures F = RunAppends(
          Pool, Lines, [&Store](uint8_t Kind, std::string_view Text) { Store.Append(Kind, Text); }, [] {});
      if (Store.Size() != Lines) {
        std::printf("  the store holds %zu lines, not %zu\n", Store.Size(), Lines);
        Ok = false;
      }
      PrintAppends("store", F);
      const double RssPerLine = static_cast<double>(F.RssGrowth) / static_cast<double>(Lines);
      const double HeldPerLine = static_cast<double>(Store.MemoryBytes()) / static_cast<double>(Lines);
      std::printf("         bytes per line: RSS growth %.1f, MemoryBytes %.1f (text %.1f) (goal <= 150: %s)\n",
                  RssPerLine, HeldPerLine, AverageLength, Verdict(std::max(RssPerLine, HeldPerLine) <= 150.0));
      Ok = RunSaves(Store, Dir, Lines) && Ok;
    }
#if VELMAR_BENCH_WITH_VIEW
    if (WithView) RunView(Pool, Lines);
#endif
  }
  return Ok ? 0 : 1;
}
