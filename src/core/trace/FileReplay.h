#pragma once
// A capture file replayed on the calling thread, straight from the reader to
// the caller: no driver model, no signal thread, no hand-over between
// threads. Each frame arrives as the trace component would deliver it from
// the simulated driver (direction 1 for the network side and 0 for every
// other value, a frame too long for one CAPI message cut to what it holds and
// counted),
// paced by Speed as the driver paces it: 0 at once, 1 with the capture's
// gaps, 2 with half of them; a capture going back in time is not waited
// for, and no gap longer than a day. velmar-trace replays files this way;
// live CAPI and the window's replays keep the path through the trace
// component.
#include <cstdint>
#include <functional>

#include "capture/CaptureReader.h"

namespace velmar {

struct FileReplayEnd {
  bool Complete = false;   // Source ended (its Error and Warning tell how), not ShouldStop
  uint64_t FramesCut = 0;  // frames cut to TraceDriverModel::MaxFrameLength (TraceDriverModel::WithCutNote)
};

// Runs until Source ends or ShouldStop gives true (asked before each frame
// and every 100 ms of a paced wait).
FileReplayEnd ReplayFile(FrameSource& Source, double Speed, const std::function<bool()>& ShouldStop,
                         const std::function<void(const CapturedFrame& Frame)>& OnFrame);

}  // namespace velmar
