// The replay of a file on the calling thread (see FileReplay.h).
#include "trace/FileReplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "capi/TraceDriverModel.h"

namespace velmar {

FileReplayEnd ReplayFile(FrameSource& Source, double Speed, const std::function<bool()>& ShouldStop,
                         const std::function<void(const CapturedFrame& Frame)>& OnFrame) {
  using Clock = std::chrono::steady_clock;
  // A Speed that is zero, negative, infinite or not a number turns the waits off.
  const bool Paced = Speed > 0 && std::isfinite(Speed);
  bool Anchored = false;
  Clock::time_point AnchorTime;
  int64_t AnchorUsec = 0;
  FileReplayEnd End;
  CapturedFrame Frame;
  while (!ShouldStop()) {
    if (!Source.Next(Frame)) {
      End.Complete = true;
      return End;
    }
    Frame.MessageDirection = Frame.MessageDirection == 1 ? 1 : 0;
    if (Frame.Frame.size() > TraceDriverModel::MaxFrameLength) {
      Frame.Frame.resize(TraceDriverModel::MaxFrameLength);
      ++End.FramesCut;
    }
    if (Paced) {
      if (!Anchored) {
        // Due times count from this one anchor, not from the frame before, so time spent in
        // OnFrame or slept too long does not add up over the replay.
        AnchorTime = Clock::now();
        AnchorUsec = Frame.TimeUsec;
        Anchored = true;
      }
      // In double, as the driver does: two 64-bit times need not have a
      // 64-bit difference.
      const double SinceAnchorUsec = static_cast<double>(Frame.TimeUsec) - static_cast<double>(AnchorUsec);
      // At Speed 2 a frame 3,000,000 microseconds behind the first gets a gap of 1,500,000. A time
      // before the anchor gives 0 and is already due. The clamp also keeps the value in range for
      // the conversion to clock ticks.
      const double GapUsec = std::clamp(SinceAnchorUsec / Speed, 0.0, 86400.0 * 1e6);
      const auto Due =
          AnchorTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(GapUsec));
      for (auto Now = Clock::now(); Now < Due; Now = Clock::now()) {
        // Complete stays false here, and the frame already read is dropped without reaching
        // OnFrame.
        if (ShouldStop()) return End;
        std::this_thread::sleep_for(std::min<Clock::duration>(Due - Now, std::chrono::milliseconds(100)));
      }
    }
    OnFrame(Frame);
  }
  return End;
}

}  // namespace velmar
