#pragma once
// TTimingProbe: the figures of a window's replay for benchmarks (velmar
// --timing). Attached to a window, it takes every frame as one of its frame
// consumers (the moments of the first and the last), counts the repaints of
// the display, and runs a timer of ProbeIntervalMs whose lateness is the
// longest the event loop was held up (no input, no repaint meanwhile). When
// the window's replay has ended and its lines are shown, it writes one line
// to standard error:
//   velmar: timing: N frames, first to last frame S s, frames/s R, last frame
//   to idle MS ms, repaints P, longest event-loop stall MS ms, lines L
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <string>

#include "trace/TraceFrame.h"

class TVelmarForm;

class TTimingProbe : public QObject, public velmar::FrameConsumer {
  Q_OBJECT

 public:
  // Form must outlive the probe.
  explicit TTimingProbe(TVelmarForm& Form);
  ~TTimingProbe() override;

  static constexpr int ProbeIntervalMs = 5;

  void OnFrame(const velmar::TraceFrame& Frame) override;
  // The line above (without its line end), as of now.
  std::string Report() const;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Probe();
  void ReplayEnded();

  using SteadyClock = std::chrono::steady_clock;
  TVelmarForm& FForm;
  uint64_t FFrames = 0;
  SteadyClock::time_point FFirstFrame;
  SteadyClock::time_point FLastFrame;
  uint64_t FRepaints = 0;
  QTimer FProbe;
  SteadyClock::time_point FLastProbe;
  double FLongestStallMs = 0;
  bool FEnded = false;
};
