#pragma once
// The flow of one call as its diagram shows it: an arrow per message between
// the terminal and the network, with its time, its name and its main
// content, and, where asked for, the data link's own frames (RR, SABME, ...)
// on the call's links between its first and last message. The texts are
// UTF-8; the window only paints them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calls/CallTracker.h"
#include "trace/FrameStore.h"

namespace velmar {

struct TFlowRow {
  uint64_t FrameNumber = 0;
  int64_t TimeUsec = 0;
  int64_t SinceStartUsec = 0;  // from the call's SETUP
  bool FromNetwork = false;
  uint8_t Tei = 0;
  bool Layer2 = false;  // a frame of the data link, not a message of the call
  std::string Name;     // "SETUP", "RELEASE COMPLETE", "RR"
  std::string Detail;   // "301234567 → 72845", "Cause 16: Normal call clearing"
};

// The call's messages; with Store, the layer-2 frames that Store still holds
// merged in, in arrival order.
std::vector<TFlowRow> CallFlow(const TCall& Call, const FrameStore* Store = nullptr);

// The index in Store of the frame that arrived as Number; false when the
// store no longer (or not yet) holds it.
bool FindStoredFrame(const FrameStore& Store, uint64_t Number, size_t& Index);

}  // namespace velmar
