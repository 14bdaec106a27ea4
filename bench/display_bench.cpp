// Benchmark 4: the display's store of frames, the lines drawn from it, the
// saves, and the window's trace view over tens of millions of lines.
//
//   velmar-bench-display [--lines N[,N...]] [--dir DIR] [--no-view]
//
// For each N (10,000,000 and 50,000,000 when not given):
//   store   frames of the benchmark mix (all four switches) appended to a
//           fresh FrameStore as the display appends them (their lines
//           counted by a TraceLineDrawer) until N lines are held, timed per
//           batch of 1000 frames: lines/s, the first million lines against
//           the last million (goal: the last no slower than 1.5 x the
//           first), and bytes per line by RSS growth and by MemoryBytes
//           (goal <= 16 at 10 million lines);
//   save    SaveTraceAsText and SaveTraceAsRtf of those N lines, drawn from
//           the frames, into DIR (/dev/shm when not given: a tmpfs, so the
//           disk is not measured); goals 3 s and 5 s at 10 million lines,
//           held to their share at other sizes;
//   view    (when built with the window) the same frames through the
//           window's TTraceView (AddFrame), shown on the offscreen platform
//           at 1200x800 and following the tail, with the event loop run
//           after every 1000 frames as the window's would; then the repaint
//           of the viewport (the median of 7, at the end, in the middle and
//           at the top; goal <= 5 ms) and a jump of the scroll bar to ten
//           points with the repaint that follows (goal <= 50 ms each), and
//           the redraw of every frame held (Trace > Neu darstellen).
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

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "testing/SampleTraffic.h"
#include "trace/FrameStore.h"
#include "trace/LineSearch.h"
#include "trace/TraceExport.h"
#include "trace/TraceRouter.h"

#if VELMAR_BENCH_WITH_VIEW
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPixmap>
#include <QScrollBar>

#include "TraceView.h"
#endif

namespace {

using namespace velmar;
using Clock = std::chrono::steady_clock;

constexpr size_t BatchFrames = 1000;
constexpr size_t CompareBatches = 10;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

size_t ResidentBytes() {
  long Pages = 0, Resident = 0;
  if (std::FILE* F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  return static_cast<size_t>(Resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

constexpr TraceSwitches EverySwitch{true, true, true, true};

// The frames of the benchmark mix, numbered from 1 in order.
std::vector<CapturedFrame> MakePool(size_t Frames) {
  std::vector<CapturedFrame> Pool(Frames);
  BenchTraffic Traffic;
  for (CapturedFrame& Frame : Pool) Traffic.Next(Frame);
  return Pool;
}

// Batch times of one run of appends.
struct AppendFigures {
  size_t Lines = 0;
  size_t Frames = 0;
  double TotalSeconds = 0;
  std::vector<double> BatchMs;
  std::vector<size_t> BatchLines;
  size_t RssGrowth = 0;

  double LinesPerSecond() const { return TotalSeconds > 0 ? static_cast<double>(Lines) / TotalSeconds : 0; }
  // Milliseconds for the batches that hold the first (or the last) Span lines.
  double SpanMs(size_t Span, bool Last) const {
    double Ms = 0;
    size_t Seen = 0;
    for (size_t K = 0; K < BatchMs.size() && Seen < Span; ++K) {
      const size_t I = Last ? BatchMs.size() - 1 - K : K;
      Ms += BatchMs[I];
      Seen += BatchLines[I];
    }
    return Ms;
  }
};

// Appends frames of the pool (numbered on) through Append(frame) until
// Lines lines are held, timing each batch of 1000 frames with AfterBatch()
// (the event loop, for the view) inside it. Append returns the lines the
// frame drew.
template <class AppendFn, class AfterBatchFn>
AppendFigures RunAppends(const std::vector<CapturedFrame>& Pool, size_t Lines, AppendFn&& Append,
                         AfterBatchFn&& AfterBatch) {
  AppendFigures Out;
  Out.BatchMs.reserve(Lines / BatchFrames + 1);
  const size_t RssBefore = ResidentBytes();
  size_t P = 0;
  uint64_t Number = 0;
  const auto Start = Clock::now();
  while (Out.Lines < Lines) {
    const auto BatchStart = Clock::now();
    size_t BatchLines = 0;
    for (size_t I = 0; I < BatchFrames && Out.Lines + BatchLines < Lines; ++I) {
      const CapturedFrame& F = Pool[P];
      BatchLines += Append(TraceFrame{++Number, F.TimeUsec, F.MessageDirection, F.Frame});
      if (++P == Pool.size()) P = 0;
    }
    AfterBatch();
    Out.BatchMs.push_back(Seconds(Clock::now() - BatchStart) * 1e3);
    Out.BatchLines.push_back(BatchLines);
    Out.Lines += BatchLines;
  }
  Out.Frames = static_cast<size_t>(Number);
  Out.TotalSeconds = Seconds(Clock::now() - Start);
  const size_t RssAfter = ResidentBytes();
  Out.RssGrowth = RssAfter > RssBefore ? RssAfter - RssBefore : 0;
  return Out;
}

const char* Verdict(bool Met) { return Met ? "met" : "MISSED"; }

void PrintAppends(const char* What, const AppendFigures& F) {
  const size_t Span = std::min<size_t>(1'000'000, F.Lines / 2);
  const double First = F.SpanMs(Span, false);
  const double Last = F.SpanMs(Span, true);
  const double Ratio = First > 0 ? Last / First : 0;
  std::printf("  %-6s %zu lines (%zu frames) in %.2f s: %.0f lines/s\n", What, F.Lines, F.Frames, F.TotalSeconds,
              F.LinesPerSecond());
  std::printf("         first %zu lines %.1f ms, last %.1f ms: last/first %.2f (goal <= 1.5: %s)\n", Span, First, Last,
              Ratio, Verdict(Ratio <= 1.5));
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
bool RunSaves(const FrameStore& Store, const std::string& Dir, size_t Lines) {
  // As the window saves: the lines drawn ahead on threads of the save's own.
  const TraceLineSource Source = [&Store](const TraceLineVisitor& Visit) { VisitLinesDrawnAhead(Store, Visit); };
  const std::string Base = Dir + "/velmar-bench-display-" + std::to_string(getpid());
  bool Ok = true;
  for (const bool Rtf : {false, true}) {
    const std::string Path = Base + (Rtf ? ".rtf" : ".txt");
    std::string Error;
    const auto Start = Clock::now();
    const bool Saved = Rtf ? SaveTraceAsRtf(Source, Path, RtfFont{}, Error) : SaveTraceAsText(Source, Path, Error);
    const double S = Seconds(Clock::now() - Start);
    if (!Saved) {
      std::printf("  save %s FAILED: %s\n", Rtf ? "rtf " : "text", Error.c_str());
      Ok = false;
      continue;
    }
    const double Goal = Rtf ? 5.0 : 3.0;
    // The goals are for 10 million lines; other sizes are held to their share.
    const double Allowed = Goal * static_cast<double>(Lines) / 10e6;
    std::printf("  save %s %.3f s (%.1f MiB, %.0f lines/s) (goal <= %.2f s at this size: %s)\n", Rtf ? "rtf " : "text",
                S, FileSizeMiB(Path), static_cast<double>(Lines) / S, Allowed, Verdict(S <= Allowed));
    std::remove(Path.c_str());
  }
  return Ok;
}

// The window's search: every line drawn by one drawer and looked at, as the
// search bar's worker does, for a text in a few lines and one in many.
void RunSearches(const FrameStore& Store) {
  for (const char* Text : {"Cause", "rr"}) {
    const LineMatcher Matcher(Text, false);
    TraceLineDrawer Drawer(Store);
    std::vector<uint64_t> Matches;
    const auto Start = Clock::now();
    SearchSliceResult Slice{0, Store.LineCount() == 0};
    while (!Slice.Done)
      Slice = SearchSlice(
          Matcher, Slice.Next, Store.LineCount(), 16384, [&Drawer](uint64_t I) { return Drawer.Text(I); }, Matches);
    const double S = Seconds(Clock::now() - Start);
    std::printf("  search \"%s\": %zu matching lines in %.2f s (%.0f lines/s, on the search's own thread)\n", Text,
                Matches.size(), S, static_cast<double>(Store.LineCount()) / S);
  }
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

// Fifty frames of 65,000 octets (lines of 195,000 characters) in the
// display's font and in one the font database does not call fixed pitch.
void RunLongLines() {
  for (const bool Proportional : {false, true}) {
    auto Share = std::make_shared<FrameStore>();
    TTraceView View(Share);
    if (Proportional) View.setFont(QFont(QStringLiteral("DejaVu Sans")));
    View.resize(1200, 800);
    View.show();
    const ByteString Octets(65'000, '\x42');
    for (uint64_t N = 1; N <= 50; ++N)
      View.AddFrame({N, BenchTraffic::StartUsec, 0, Octets}, {true, false, false, false});
    View.Refresh();
    QApplication::processEvents();
    const double Left = RepaintMs(View, 0);
    View.horizontalScrollBar()->setValue(View.horizontalScrollBar()->maximum() / 2);
    const double Middle = RepaintMs(View, 0);
    std::printf(
        "  repaint of 50 lines of 195,000 characters, %s font (%s): %.2f ms at the left, %.2f ms in the middle "
        "(goal <= 5 ms: %s)\n",
        Proportional ? "a proportional" : "the display's", qPrintable(QFontInfo(View.font()).family()), Left, Middle,
        Verdict(std::max(Left, Middle) <= 5.0));
  }
}

// A jump of the scroll bar to Value and the repaint that follows.
double ScrollMs(TTraceView& View, int Value) {
  const auto Start = Clock::now();
  View.verticalScrollBar()->setValue(Value);
  View.viewport()->repaint();
  return Seconds(Clock::now() - Start) * 1e3;
}

void RunView(const std::vector<CapturedFrame>& Pool, size_t Lines) {
  auto Share = std::make_shared<FrameStore>();
  FrameStore& Store = *Share;
  TTraceView View(Share);
  View.resize(1200, 800);
  View.show();
  QApplication::processEvents();

  const AppendFigures F = RunAppends(
      Pool, Lines,
      [&View, &Store](const TraceFrame& Frame) {
        const size_t Before = Store.LineCount();
        View.AddFrame(Frame, EverySwitch);
        return Store.LineCount() - Before;
      },
      [] { QApplication::processEvents(); });
  View.Refresh();
  QApplication::processEvents();
  PrintAppends("view", F);
  std::printf("         RSS growth %.1f B/line; following the tail at the end: %s\n",
              static_cast<double>(F.RssGrowth) / static_cast<double>(F.Lines), View.FollowsTail() ? "yes" : "NO");

  QScrollBar* Bar = View.verticalScrollBar();
  const int Max = Bar->maximum();
  const double Tail = RepaintMs(View, Max);
  const double Middle = RepaintMs(View, Max / 2);
  const double Top = RepaintMs(View, 0);
  double WorstScroll = 0;
  for (int I = 1; I <= 10; ++I)
    WorstScroll =
        std::max(WorstScroll, ScrollMs(View, static_cast<int>(static_cast<long long>(Max) * ((I * 7) % 11) / 10)));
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
  std::printf("  scroll bar jumps to ten points: worst %.2f ms (goal <= 50 ms: %s)\n", WorstScroll,
              Verdict(WorstScroll <= 50.0));
  // Trace > Neu darstellen: every frame's lines counted anew (on a thread
  // of the view's own beyond a few hundred thousand frames), and the
  // longest the event loop waited for it meanwhile.
  const auto RedrawStart = Clock::now();
  View.Redraw(EverySwitch);
  double LongestTurn = Seconds(Clock::now() - RedrawStart) * 1e3;
  while (View.RedrawRunning()) {
    const auto Turn = Clock::now();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    LongestTurn = std::max(LongestTurn, Seconds(Clock::now() - Turn) * 1e3);
  }
  std::printf("  redraw of every frame held: %.2f s, the event loop held up at most %.1f ms\n",
              Seconds(Clock::now() - RedrawStart), LongestTurn);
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
  std::vector<size_t> Sizes = {10'000'000, 50'000'000};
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

  const std::vector<CapturedFrame> Pool = MakePool(20'000);
  {
    FrameStore Probe;
    TraceLineDrawer Drawer(Probe);
    size_t Lines = 0;
    for (const CapturedFrame& F : Pool)
      Lines += Drawer.CountLines({1, F.TimeUsec, F.MessageDirection, F.Frame}, EverySwitch);
    std::printf("display: the benchmark mix, %.2f lines per frame, all four switches\n",
                static_cast<double>(Lines) / static_cast<double>(Pool.size()));
  }

  bool Ok = true;
  for (const size_t Lines : Sizes) {
    std::printf("%zu lines\n", Lines);
    {
      FrameStore Store;
      TraceLineDrawer Drawer(Store);
      const AppendFigures F = RunAppends(
          Pool, Lines,
          [&Store, &Drawer](const TraceFrame& Frame) {
            const uint32_t Count = Drawer.CountLines(Frame, EverySwitch);
            Store.Append(Frame, EverySwitch, Count);
            return Count;
          },
          [] {});
      if (Store.LineCount() != F.Lines) {
        std::printf("  the store holds %zu lines, not %zu\n", Store.LineCount(), F.Lines);
        Ok = false;
      }
      PrintAppends("store", F);
      const double RssPerLine = static_cast<double>(F.RssGrowth) / static_cast<double>(F.Lines);
      const double HeldPerLine = static_cast<double>(Store.MemoryBytes()) / static_cast<double>(F.Lines);
      std::printf("         bytes per line: RSS growth %.1f, MemoryBytes %.1f (goal <= 16: %s)\n", RssPerLine,
                  HeldPerLine, Verdict(std::max(RssPerLine, HeldPerLine) <= 16.0));
      Ok = RunSaves(Store, Dir, F.Lines) && Ok;
      RunSearches(Store);
    }
#if VELMAR_BENCH_WITH_VIEW
    if (WithView) RunView(Pool, Lines);
#endif
  }
#if VELMAR_BENCH_WITH_VIEW
  if (WithView) RunLongLines();
#endif
  return Ok ? 0 : 1;
}
