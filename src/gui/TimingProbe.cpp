/*
 * Times a window's replay from outside it: frame callbacks stamp the first and last frame, an
 * event filter on the trace viewport counts paints, and a precise timer compares its own ticks
 * with the clock. All of it runs from construction on; the replay's end freezes the stall figure,
 * stops the timer and prints the report.
 */
#include "TimingProbe.h"

#include <QEvent>
#include <algorithm>
#include <cstdio>

#include "TraceView.h"
#include "VelmarUnit.h"

TTimingProbe::TTimingProbe(TVelmarForm& Form) : FForm(Form) {
  FForm.AddFrameConsumer(this);
  FForm.TraceRichEdit()->viewport()->installEventFilter(this);
  connect(&FForm, &TVelmarForm::ReplayFinished, this, &TTimingProbe::ReplayEnded);
  FProbe.setInterval(ProbeIntervalMs);
  FProbe.setTimerType(Qt::PreciseTimer);
  connect(&FProbe, &QTimer::timeout, this, &TTimingProbe::Probe);
  FLastProbe = SteadyClock::now();
  FProbe.start();
}

TTimingProbe::~TTimingProbe() {
  FForm.RemoveFrameConsumer(this);
  if (TTraceView* View = FForm.TraceRichEdit()) View->viewport()->removeEventFilter(this);
}

void TTimingProbe::OnFrame(const velmar::TraceFrame&) {
  FLastFrame = SteadyClock::now();
  if (FFrames++ == 0) FFirstFrame = FLastFrame;
}

bool TTimingProbe::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::Paint) ++FRepaints;
  return QObject::eventFilter(Watched, Event);
}

void TTimingProbe::Probe() {
  const auto Now = SteadyClock::now();
  // The wait beyond the interval counts as the stall: ticks 47 ms apart give 42 ms.
  const double Late = std::chrono::duration<double, std::milli>(Now - FLastProbe).count() - ProbeIntervalMs;
  if (!FEnded) FLongestStallMs = std::max(FLongestStallMs, Late);
  FLastProbe = Now;
}

std::string TTimingProbe::Report() const {
  const auto Idle = SteadyClock::now();
  const double Span = std::chrono::duration<double>(FLastFrame - FFirstFrame).count();
  // N frames have N - 1 gaps between them, so 101 frames over 2 s make 50 frames/s. With one frame
  // or none Span is 0 and the rate stays 0, which also keeps FFrames - 1 from being used at zero.
  const double Rate = Span > 0 ? static_cast<double>(FFrames - 1) / Span : 0;
  const double ToIdleMs = FFrames > 0 ? std::chrono::duration<double, std::milli>(Idle - FLastFrame).count() : 0;
  char Line[400];
  std::snprintf(Line, sizeof Line,
                "velmar: timing: %llu frames, first to last frame %.3f s, frames/s %.0f, last frame to idle %.1f ms, "
                "repaints %llu, longest event-loop stall %.1f ms, lines %zu",
                static_cast<unsigned long long>(FFrames), Span, Rate, ToIdleMs,
                static_cast<unsigned long long>(FRepaints), FLongestStallMs, FForm.Frames().LineCount());
  return Line;
}

void TTimingProbe::ReplayEnded() {
  // The display is idle now: the replay has ended and its last lines are shown.
  FEnded = true;
  FProbe.stop();
  std::fprintf(stderr, "%s\n", Report().c_str());
  std::fflush(stderr);
}
