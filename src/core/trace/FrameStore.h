#pragma once
// The store behind the display: the frames the router received, and the
// trace lines drawn from them on demand.
//
// FrameStore holds, for each frame in arrival order, its octets, the time
// its lines carry, its direction, the four switches that applied to it and
// the number of lines it draws with them. The octets of many frames share
// one buffer of a chunk, the rest is a few bytes per frame, so a line costs
// a few bytes however long it is written out. Frames that draw no line (all
// switches off) are held too. The lines themselves are not held:
// TraceLineDrawer draws them from the frames with the same router and line
// writer that velmar-trace uses, byte for byte the lines written when the
// frame arrived.
//
// Indexes. Frames are counted 0 .. FrameCount() - 1 and lines 0 ..
// LineCount() - 1, both from the oldest held. The lines of frame f are
// FirstLine .. FirstLine + LineCount - 1 of its StoredFrame; FrameOfLine
// maps back. A frame keeps the Number it arrived with (TraceFrame::Number).
//
// Capacity. The store is bounded by the memory it takes (MemoryBytes():
// octets and per-frame fields as allocated), not by a count: when an append
// takes it over MaxBytes(), the oldest whole chunks of frames are discarded
// (never part of a frame's lines) and counted in DiscardedFrames() and
// DiscardedLines(). A chunk holds at most an eighth of the capacity, so at
// least seven eighths stay.
//
// Threads: not thread-safe. Any number of drawers may read a store that no
// one changes meanwhile (the window holds its appends while a save runs).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Layer2.h"
#include "protocol/Layer3.h"
#include "trace/TraceFrame.h"
#include "trace/TraceRouter.h"

namespace velmar {

// One held frame. Frame.Octets points into the store: valid until the
// store next changes.
struct StoredFrame {
  TraceFrame Frame;
  TraceSwitches Switches;
  size_t FirstLine = 0;  // index of its first line (where it would be, when it draws none)
  uint32_t LineCount = 0;
};

class FrameStore {
 public:
  static constexpr size_t DefaultMaxBytes = size_t{2} << 30;  // 2 GiB

  explicit FrameStore(size_t MaxBytes = DefaultMaxBytes);
  ~FrameStore();
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // Appends a copy of Frame, drawn with Switches into LineCount lines
  // (TraceLineDrawer::CountLines). May discard the oldest frames.
  void Append(const TraceFrame& Frame, TraceSwitches Switches, uint32_t LineCount);
  // Empties the store and its discard counts.
  void Clear();

  size_t FrameCount() const { return FFrames; }
  size_t LineCount() const { return FLines; }
  // Counted since the last Clear.
  uint64_t DiscardedFrames() const { return FDiscardedFrames; }
  uint64_t DiscardedLines() const { return FDiscardedLines; }

  // Frame Index (0 .. FrameCount() - 1); a default StoredFrame out of range.
  StoredFrame Frame(size_t Index) const;
  // Visit for frames First .. Last - 1 in order, without a search per frame.
  void ForEachFrame(size_t First, size_t Last, const std::function<void(const StoredFrame&)>& Visit) const;
  // The frame that draws line Line; FrameCount() when Line is out of range.
  size_t FrameOfLine(size_t Line) const;

  // Gives every frame the switches Switches and the line count Count gives
  // it (the redraw): lines are renumbered, the discard counts stay.
  void Reswitch(TraceSwitches Switches, const std::function<uint32_t(const StoredFrame&)>& Count);

  // Changes with every Clear and Reswitch: lines drawn before are stale then.
  uint64_t Generation() const { return FGeneration; }

  size_t MaxBytes() const { return FMaxBytes; }
  size_t MemoryBytes() const { return FBytes; }

 private:
  struct Chunk;
  const Chunk* FindChunk(size_t Index, size_t& InChunk) const;
  StoredFrame FrameIn(const Chunk& C, size_t I) const;
  void Account(Chunk& C);
  void DiscardOverCapacity();

  std::deque<std::unique_ptr<Chunk>> FChunks;
  size_t FMaxBytes;
  size_t FBytes = 0;
  size_t FFrames = 0;
  size_t FLines = 0;
  uint64_t FDiscardedFrames = 0;
  uint64_t FDiscardedLines = 0;
  uint64_t FGeneration = 0;
};

// Draws the lines of a store's frames. Kind and Text draw the block of
// frames around the line asked for once and keep it until a line outside is
// asked for (or the store's generation changes), so that painting or
// copying neighbouring lines draws each frame once. One drawer per thread.
class TraceLineDrawer {
 public:
  explicit TraceLineDrawer(const FrameStore& Store);
  ~TraceLineDrawer();
  TraceLineDrawer(const TraceLineDrawer&) = delete;
  TraceLineDrawer& operator=(const TraceLineDrawer&) = delete;

  // The number of lines Frame draws with Switches, and (when Longest is
  // given) the length of its longest line raised into *Longest.
  uint32_t CountLines(const TraceFrame& Frame, TraceSwitches Switches, size_t* Longest = nullptr);

  // Line Index of the store: kind and text (Windows-1252, no line end);
  // kind 0 and empty text out of range. The text stays valid until the
  // next call of this drawer.
  uint8_t Kind(size_t Index);
  std::string_view Text(size_t Index);

  // Visit(Kind, Text) for every line of frames First .. Last - 1 in order
  // (every frame when not given), drawn frame by frame: nothing but one
  // frame's lines is in memory at a time.
  using LineVisitor = std::function<void(uint8_t Kind, std::string_view Text)>;
  void ForEachLine(const LineVisitor& Visit);
  void ForEachLine(size_t First, size_t Last, const LineVisitor& Visit);

  // Frames drawn per block of the cache.
  static constexpr size_t BlockFrames = 64;

 private:
  class Sink;
  void DrawFrame(const TraceFrame& Frame, TraceSwitches Switches);
  bool Cached(size_t Index, size_t& InCache);

  const FrameStore& FStore;
  TLayer2 FLayer2;
  TLayer3 FLayer3;
  TraceSwitches FSwitches;
  int64_t FTime = 0;
  std::unique_ptr<Sink> FSink;
  std::unique_ptr<TTraceRouter> FRouter;

  // The cache: the lines of one block of frames, by absolute line number
  // (discarded lines + index) in the store's generation FCacheGeneration.
  uint64_t FCacheGeneration = ~uint64_t{0};
  uint64_t FCacheFirst = 0;
  std::string FCacheText;
  std::vector<uint32_t> FCacheEnds;
  std::vector<uint8_t> FCacheKinds;
};

// Visit(Kind, Text) for every line of Store in order, as TraceLineDrawer's
// ForEachLine, with the lines drawn ahead by Threads drawers of their own on
// other threads, a block of BlockFrames frames each, while this thread
// visits them (for saves of millions of lines: a few blocks in memory at a
// time, never the whole text). Threads 0: everything on this thread. The
// store must not change meanwhile.
void VisitLinesDrawnAhead(const FrameStore& Store, const TraceLineDrawer::LineVisitor& Visit, unsigned Threads = 3,
                          size_t BlockFrames = 16384);

}  // namespace velmar
