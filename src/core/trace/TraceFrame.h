#pragma once
// A frame as everything behind the trace component sees it: the frame store,
// the detail decoder, the call list, the capture writer. TraceFrame is a view
// (its octets belong to whoever delivers it, valid during the call);
// FrameConsumer is what takes each frame in arrival order.
#include <cstdint>

#include "protocol/ByteString.h"

namespace velmar {

struct TraceFrame {
  uint64_t Number = 0;           // from 1, in arrival order
  int64_t TimeUsec = 0;          // the time its lines carry, microseconds since the epoch
  int32_t MessageDirection = 0;  // 1: sent by the network side, 0: by the user side
  ByteView Octets;               // from the first address octet on
};

class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  // Each frame, in arrival order, after its lines were written.
  virtual void OnFrame(const TraceFrame& Frame) = 0;
  // No frame will follow (end of a replay, stop, CAPI lost).
  virtual void OnEnd() {}
};

}  // namespace velmar
