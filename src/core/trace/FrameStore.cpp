/*
 * Keeps captured frames packed in chunks under a byte limit and stores only how many lines each
 * one draws; the line texts are made again by decoding when asked for. Callers count frames and
 * lines from the oldest one kept, while chunks and the drawer's cache hold absolute positions that
 * stay valid when old chunks are dropped. The line counts come from the caller, through Append or
 * Reswitch, and must equal what TraceLineDrawer draws with the same switches, because every line
 * lookup rests on them. Nothing here locks, so the store must not change while lines are being
 * drawn from it, least of all by the worker threads of VisitLinesDrawnAhead.
 */
#include "trace/FrameStore.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <limits>

namespace velmar {

namespace {

// Octets per chunk before it is sealed, and frames per chunk at most; a
// frame longer than the octets gets a chunk of its own length.
constexpr size_t ChunkOctets = size_t{1} << 20;
constexpr size_t ChunkFrames = size_t{1} << 16;

// Bits of a frame's flags byte.
constexpr uint8_t FlagLayer2 = 1, FlagLayer3 = 2, FlagQ921 = 4, FlagQ931 = 8, FlagIncoming = 16;

// Only zero or nonzero survives of the direction: a stored 5 is read back as 1.
uint8_t FlagsOf(TraceSwitches S, int32_t MessageDirection) {
  return static_cast<uint8_t>((S.Layer2 ? FlagLayer2 : 0) | (S.Layer3 ? FlagLayer3 : 0) | (S.Q921 ? FlagQ921 : 0) |
                              (S.Q931 ? FlagQ931 : 0) | (MessageDirection != 0 ? FlagIncoming : 0));
}

// The values fill TraceSwitches by position, so their order must follow its members.
TraceSwitches SwitchesOf(uint8_t Flags) {
  return {(Flags & FlagLayer2) != 0, (Flags & FlagLayer3) != 0, (Flags & FlagQ921) != 0, (Flags & FlagQ931) != 0};
}

// Counts capacity, not size, so that the byte limit sees the room a growing vector has reserved.
template <class T>
size_t Bytes(const std::vector<T>& V) {
  return V.capacity() * sizeof(T);
}

}  // namespace

// Frames lie in parallel vectors that must grow together, one entry per frame in each but Octets.
// Only ends are stored: frames of 10 and 4 octets give OctetEnds 10 and 14, and a frame begins
// where the one before it ends, the first at 0.
struct FrameStore::Chunk {
  uint64_t FirstNumber = 0;  // Number of its first frame; the others follow without a gap
  uint64_t FirstFrame = 0;   // absolute position of its first frame: discarded frames + index
  uint64_t FirstLine = 0;    // absolute position of its first line: discarded lines + index
  std::vector<char> Octets;
  std::vector<uint32_t> OctetEnds;  // end of each frame's octets in Octets
  std::vector<uint32_t> LineEnds;   // end of each frame's lines, counted from FirstLine
  std::vector<int64_t> Times;
  std::vector<uint8_t> Flags;
  size_t Accounted = 0;  // its share of FBytes

  size_t Frames() const { return Flags.size(); }
  uint32_t Lines() const { return LineEnds.empty() ? 0 : LineEnds.back(); }
  size_t Size() const {
    return sizeof(Chunk) + Bytes(Octets) + Bytes(OctetEnds) + Bytes(LineEnds) + Bytes(Times) + Bytes(Flags);
  }
  // For a chunk that takes no more frames. Capacity changes here, so Account has to follow.
  void Seal() {
    Octets.shrink_to_fit();
    OctetEnds.shrink_to_fit();
    LineEnds.shrink_to_fit();
    Times.shrink_to_fit();
    Flags.shrink_to_fit();
  }
};

FrameStore::FrameStore(size_t MaxBytes) : FMaxBytes(std::max<size_t>(MaxBytes, 1)) {}

// Defined here, where Chunk is complete, as deleting the chunks requires.
FrameStore::~FrameStore() = default;

// Swaps the chunk's old share of FBytes for its present size. Without this call after a change of
// capacity, FBytes and the discarding that depends on it would drift.
void FrameStore::Account(Chunk& C) {
  const size_t Now = C.Size();
  FBytes = FBytes - C.Accounted + Now;
  C.Accounted = Now;
}

void FrameStore::Append(const TraceFrame& Frame, TraceSwitches Switches, uint32_t LineCount) {
  // Octet offsets inside a chunk are 32-bit; a frame is never near that.
  ByteView Octets = Frame.Octets;
  if (Octets.size() > std::numeric_limits<uint32_t>::max() / 2) Octets = Octets.substr(0, 0);

  // One chunk takes about an eighth of the limit at most, unless a single frame needs more, so
  // dropping the oldest chunk loses only a small part of the history.
  const size_t ChunkLimit = std::max<size_t>(FMaxBytes / 8, 1);
  Chunk* Back = FChunks.empty() ? nullptr : FChunks.back().get();
  // A gap in the numbers also starts a new chunk, since a frame's number is not stored but worked
  // out as FirstNumber plus index: behind a chunk with frames 3 to 5, frame 7 does not fit. The
  // last condition keeps the running line ends within 32 bits.
  const bool Fits = Back != nullptr && Back->Frames() < ChunkFrames &&
                    Back->Octets.size() + Octets.size() <= std::max(ChunkOctets, Octets.size()) &&
                    Back->Size() + Octets.size() + 32 <= ChunkLimit &&
                    Back->FirstNumber + Back->Frames() == Frame.Number &&
                    uint64_t{Back->Lines()} + LineCount <= std::numeric_limits<uint32_t>::max();
  if (!Fits) {
    if (Back != nullptr) {
      Back->Seal();
      Account(*Back);
    }
    auto Fresh = std::make_unique<Chunk>();
    Fresh->FirstNumber = Frame.Number;
    // With 1000 frames discarded and 200 kept, the new chunk starts at absolute frame 1200. The
    // totals must not yet include the frame being appended.
    Fresh->FirstFrame = FDiscardedFrames + FFrames;
    Fresh->FirstLine = FDiscardedLines + FLines;
    FChunks.push_back(std::move(Fresh));
    Back = FChunks.back().get();
  }

  Back->Octets.insert(Back->Octets.end(), Octets.begin(), Octets.end());
  Back->OctetEnds.push_back(static_cast<uint32_t>(Back->Octets.size()));
  // A running total: frames with 3, 0 and 2 lines give the ends 3, 3 and 5.
  Back->LineEnds.push_back(Back->Lines() + LineCount);
  Back->Times.push_back(Frame.TimeUsec);
  Back->Flags.push_back(FlagsOf(Switches, Frame.MessageDirection));
  Account(*Back);
  ++FFrames;
  FLines += LineCount;
  DiscardOverCapacity();
}

// Drops whole chunks from the front but never the last one, so the newest frame stays even when
// its chunk alone exceeds the limit. What leaves the kept totals enters the discarded ones, so
// absolute positions keep their meaning and the generation need not change. Octet views into a
// dropped chunk become invalid.
void FrameStore::DiscardOverCapacity() {
  while (FBytes > FMaxBytes && FChunks.size() > 1) {
    const Chunk& Front = *FChunks.front();
    FFrames -= Front.Frames();
    FLines -= Front.Lines();
    FDiscardedFrames += Front.Frames();
    FDiscardedLines += Front.Lines();
    FBytes -= Front.Accounted;
    FChunks.pop_front();
  }
}

// Absolute positions start again at 0 and may now name other lines; the new generation is what
// tells a drawer that its cache is stale.
void FrameStore::Clear() {
  FChunks.clear();
  FBytes = 0;
  FFrames = 0;
  FLines = 0;
  FDiscardedFrames = 0;
  FDiscardedLines = 0;
  ++FGeneration;
}

// Gives nullptr, with InChunk untouched, for an index past the kept frames. With 100 frames
// discarded and chunks starting at 100, 150 and 300, index 60 is absolute 160, the search stops at
// 300, and the step back gives the chunk at 150 with InChunk 10.
const FrameStore::Chunk* FrameStore::FindChunk(size_t Index, size_t& InChunk) const {
  if (Index >= FFrames) return nullptr;
  const uint64_t Absolute = FDiscardedFrames + Index;
  // The last chunk whose first frame is at or before the one asked for.
  auto It = std::upper_bound(FChunks.begin(), FChunks.end(), Absolute,
                             [](uint64_t N, const std::unique_ptr<Chunk>& C) { return N < C->FirstFrame; });
  // Stepping back is possible because the front chunk starts exactly at FDiscardedFrames, so the
  // search cannot end at begin().
  const Chunk* Found = (--It)->get();
  InChunk = static_cast<size_t>(Absolute - Found->FirstFrame);
  return Found;
}

// The octets are a view into the chunk, not a copy. Appending to the chunk, sealing it or
// discarding it can leave the view dangling.
StoredFrame FrameStore::FrameIn(const Chunk& C, size_t I) const {
  StoredFrame Out;
  const uint32_t OctetBegin = I == 0 ? 0 : C.OctetEnds[I - 1];
  const uint32_t LineBegin = I == 0 ? 0 : C.LineEnds[I - 1];
  Out.Frame.Number = C.FirstNumber + I;
  Out.Frame.TimeUsec = C.Times[I];
  Out.Frame.MessageDirection = (C.Flags[I] & FlagIncoming) != 0 ? 1 : 0;
  Out.Frame.Octets = ByteView(C.Octets.data() + OctetBegin, C.OctetEnds[I] - OctetBegin);
  Out.Switches = SwitchesOf(C.Flags[I]);
  Out.FirstLine = static_cast<size_t>(C.FirstLine - FDiscardedLines) + LineBegin;
  Out.LineCount = C.LineEnds[I] - LineBegin;
  return Out;
}

StoredFrame FrameStore::Frame(size_t Index) const {
  size_t I = 0;
  const Chunk* C = FindChunk(Index, I);
  return C != nullptr ? FrameIn(*C, I) : StoredFrame{};
}

// Last is exclusive and cut to the kept frames. Visit must not append to the store or clear it, as
// the loop holds an iterator into FChunks.
void FrameStore::ForEachFrame(size_t First, size_t Last, const std::function<void(const StoredFrame&)>& Visit) const {
  Last = std::min(Last, FFrames);
  if (First >= Last) return;
  size_t I = 0;
  const Chunk* C = FindChunk(First, I);
  auto It = std::find_if(FChunks.begin(), FChunks.end(), [C](const std::unique_ptr<Chunk>& P) { return P.get() == C; });
  for (size_t Left = Last - First; Left > 0 && It != FChunks.end(); ++It, I = 0) {
    for (; I < (*It)->Frames() && Left > 0; ++I, --Left) Visit(FrameIn(**It, I));
  }
}

// Gives the frame count when the line does not exist.
size_t FrameStore::FrameOfLine(size_t Line) const {
  if (Line >= FLines) return FFrames;
  const uint64_t Absolute = FDiscardedLines + Line;
  // The last chunk whose first line is at or before the line and that has lines.
  auto It = std::upper_bound(FChunks.begin(), FChunks.end(), Absolute,
                             [](uint64_t N, const std::unique_ptr<Chunk>& C) { return N < C->FirstLine; });
  // Chunks without lines share their FirstLine with the next one: of
  // those, only the last can hold the line.
  const Chunk& C = **(--It);
  const auto InChunk = static_cast<uint32_t>(Absolute - C.FirstLine);
  const size_t I =
      static_cast<size_t>(std::upper_bound(C.LineEnds.begin(), C.LineEnds.end(), InChunk) - C.LineEnds.begin());
  return static_cast<size_t>(C.FirstFrame - FDiscardedFrames) + I;
}

// Gives every kept frame the same switches and renumbers the lines from the first kept one.
// Discarded lines keep their old count.
void FrameStore::Reswitch(TraceSwitches Switches, const std::function<uint32_t(const StoredFrame&)>& Count) {
  uint64_t Line = FDiscardedLines;
  for (auto& C : FChunks) {
    C->FirstLine = Line;
    uint32_t Lines = 0;
    for (size_t I = 0; I < C->Frames(); ++I) {
      // Set before FrameIn, so that Count sees the new switches. Count should go by Frame and
      // Switches alone, since LineCount still mixes a new begin with an old end here.
      C->Flags[I] = FlagsOf(Switches, (C->Flags[I] & FlagIncoming) != 0 ? 1 : 0);
      StoredFrame F = FrameIn(*C, I);
      Lines += Count(F);
      C->LineEnds[I] = Lines;
    }
    Line += Lines;
  }
  FLines = static_cast<size_t>(Line - FDiscardedLines);
  // Lines have moved to other absolute positions, so cached blocks must be drawn again.
  ++FGeneration;
}

// ---- Drawing ----------------------------------------------------------------

class TraceLineDrawer::Sink final : public TraceLineSink {
 public:
  // The mode decides where AddLine sends a line, and must be set before a frame is drawn. Longest
  // is kept up in Count mode only.
  enum class Mode { Count, Cache, Visit };
  Mode What = Mode::Count;
  uint32_t Lines = 0;
  size_t Longest = 0;
  TraceLineDrawer* Drawer = nullptr;
  const LineVisitor* Visitor = nullptr;

  void AddLine(uint8_t Kind, std::string_view Line) override {
    ++Lines;
    switch (What) {
      case Mode::Count:
        Longest = std::max(Longest, Line.size());
        break;
      case Mode::Cache:
        Drawer->FCacheText.append(Line);
        Drawer->FCacheEnds.push_back(static_cast<uint32_t>(Drawer->FCacheText.size()));
        Drawer->FCacheKinds.push_back(Kind);
        break;
      case Mode::Visit:
        (*Visitor)(Kind, Line);
        break;
    }
  }
};

// The router asks for switches and time through callbacks while it decodes, and both callbacks and
// sink hold this drawer's address, so the drawer must not move.
TraceLineDrawer::TraceLineDrawer(const FrameStore& Store) : FStore(Store), FSink(std::make_unique<Sink>()) {
  FSink->Drawer = this;
  FRouter = std::make_unique<TTraceRouter>(
      FLayer2, FLayer3, [this] { return FSwitches; }, [this] { return FTime; }, *FSink);
  FRouter->BindDecoders();
}

TraceLineDrawer::~TraceLineDrawer() = default;

// The switches and the time must be in place before the router runs, because it reads them during
// the call. The lines go to FSink in whatever mode the caller has set.
void TraceLineDrawer::DrawFrame(const TraceFrame& Frame, TraceSwitches Switches) {
  FSwitches = Switches;
  FTime = Frame.TimeUsec;
  FRouter->TraceCapiLayer2Message(nullptr, Frame.MessageDirection, Frame.Octets);
}

// Longest is only ever raised, so one variable can collect the maximum over many frames; the
// caller sets its starting value.
uint32_t TraceLineDrawer::CountLines(const TraceFrame& Frame, TraceSwitches Switches, size_t* Longest) {
  FSink->What = Sink::Mode::Count;
  FSink->Lines = 0;
  FSink->Longest = 0;
  DrawFrame(Frame, Switches);
  if (Longest != nullptr) *Longest = std::max(*Longest, FSink->Longest);
  return FSink->Lines;
}

// Makes sure the line's block is in the cache and gives its index there; false when there is no
// such line.
bool TraceLineDrawer::Cached(size_t Index, size_t& InCache) {
  if (Index >= FStore.LineCount()) return false;
  const uint64_t Absolute = FStore.DiscardedLines() + Index;
  if (FCacheGeneration != FStore.Generation() || Absolute < FCacheFirst ||
      Absolute >= FCacheFirst + FCacheEnds.size()) {
    // Draw the block of frames around the line.
    const size_t Frame = FStore.FrameOfLine(Index);
    const uint64_t AbsoluteFrame = FStore.DiscardedFrames() + Frame;
    // Blocks are aligned to absolute frames, so discarding does not shift them. If BlockFrames
    // were 100, absolute frame 250 would belong to the block from 200; with 230 frames discarded,
    // drawing starts at the oldest kept frame instead.
    const uint64_t BlockStart = AbsoluteFrame - AbsoluteFrame % BlockFrames;
    const size_t First =
        BlockStart > FStore.DiscardedFrames() ? static_cast<size_t>(BlockStart - FStore.DiscardedFrames()) : 0;
    const size_t Last = std::min(FStore.FrameCount(), First + BlockFrames);
    FCacheText.clear();
    FCacheEnds.clear();
    FCacheKinds.clear();
    FSink->What = Sink::Mode::Cache;
    const StoredFrame Head = FStore.Frame(First);
    FCacheFirst = FStore.DiscardedLines() + Head.FirstLine;
    FStore.ForEachFrame(First, Last, [this](const StoredFrame& S) {
      if (S.LineCount > 0) DrawFrame(S.Frame, S.Switches);
    });
    FCacheGeneration = FStore.Generation();
    // Should drawing yield fewer lines than were counted, the line is reported as absent instead
    // of being read past the end of the cache.
    if (Absolute < FCacheFirst || Absolute >= FCacheFirst + FCacheEnds.size()) return false;
  }
  InCache = static_cast<size_t>(Absolute - FCacheFirst);
  return true;
}

uint8_t TraceLineDrawer::Kind(size_t Index) {
  size_t I = 0;
  return Cached(Index, I) ? FCacheKinds[I] : uint8_t{0};
}

// The view points into the cache and lasts only until Kind or Text is asked for a line outside the
// block; copy it to keep it.
std::string_view TraceLineDrawer::Text(size_t Index) {
  size_t I = 0;
  if (!Cached(Index, I)) return {};
  const uint32_t Begin = I == 0 ? 0 : FCacheEnds[I - 1];
  return std::string_view(FCacheText).substr(Begin, FCacheEnds[I] - Begin);
}

void TraceLineDrawer::ForEachLine(const LineVisitor& Visit) { ForEachLine(0, FStore.FrameCount(), Visit); }

// Visit must not call Kind or Text on this drawer: a cache miss switches the sink to Cache mode,
// and the remaining lines would go there instead of to Visit.
void TraceLineDrawer::ForEachLine(size_t First, size_t Last, const LineVisitor& Visit) {
  FSink->What = Sink::Mode::Visit;
  FSink->Visitor = &Visit;
  FStore.ForEachFrame(First, Last, [this](const StoredFrame& S) {
    if (S.LineCount > 0) DrawFrame(S.Frame, S.Switches);
  });
  FSink->Visitor = nullptr;
}

namespace {

struct DrawnBlock {
  std::string Text;
  std::vector<uint32_t> Ends;
  std::vector<uint8_t> Kinds;
};

// Draws frames First .. Last - 1 into Block, whose buffers are reused.
DrawnBlock DrawBlock(const FrameStore& Store, size_t First, size_t Last, DrawnBlock Block) {
  Block.Text.clear();
  Block.Ends.clear();
  Block.Kinds.clear();
  // Each block gets its own drawer, since switches, time and decoders change with every frame;
  // concurrent tasks share only the store.
  TraceLineDrawer Drawer(Store);
  Drawer.ForEachLine(First, Last, [&Block](uint8_t Kind, std::string_view Text) {
    Block.Text.append(Text);
    Block.Ends.push_back(static_cast<uint32_t>(Block.Text.size()));
    Block.Kinds.push_back(Kind);
  });
  return Block;
}

}  // namespace

// Visit runs on the calling thread and gets the lines in store order, whichever block is finished
// first.
void VisitLinesDrawnAhead(const FrameStore& Store, const TraceLineDrawer::LineVisitor& Visit, unsigned Threads,
                          size_t BlockFrames) {
  const size_t Frames = Store.FrameCount();
  BlockFrames = std::max<size_t>(BlockFrames, 1);
  // One block or less is drawn here directly, as there is nothing to draw ahead.
  if (Threads == 0 || Frames <= BlockFrames) {
    TraceLineDrawer Drawer(Store);
    Drawer.ForEachLine(Visit);
    return;
  }
  // Blocks in order; at most Threads of them drawn ahead of the one visited.
  // A block visited goes back to Spare, so that its buffers are reused.
  std::deque<std::future<DrawnBlock>> Ahead;
  std::vector<DrawnBlock> Spare;
  size_t Next = 0;
  const auto Launch = [&] {
    const size_t First = Next;
    const size_t Last = std::min(Frames, First + BlockFrames);
    Next = Last;
    DrawnBlock Buffers;
    if (!Spare.empty()) {
      Buffers = std::move(Spare.back());
      Spare.pop_back();
    }
    // The future of std::async waits in its destructor, so even if Visit throws, no task is left
    // reading Store after the return.
    Ahead.push_back(std::async(std::launch::async, DrawBlock, std::cref(Store), First, Last, std::move(Buffers)));
  };
  while (Next < Frames && Ahead.size() < Threads) Launch();
  while (!Ahead.empty()) {
    // Waits for the oldest block, and rethrows here what its task threw.
    DrawnBlock Block = Ahead.front().get();
    Ahead.pop_front();
    // Started before the visit, so that drawing goes on while Visit works. With 350 frames, blocks
    // of 100 and two threads, frames 0 to 199 start at once, 200 to 299 when the first block is
    // taken and 300 to 349 when the second is.
    if (Next < Frames) Launch();
    uint32_t Begin = 0;
    for (size_t I = 0; I < Block.Ends.size(); ++I) {
      Visit(Block.Kinds[I], std::string_view(Block.Text).substr(Begin, Block.Ends[I] - Begin));
      Begin = Block.Ends[I];
    }
    Spare.push_back(std::move(Block));
  }
}

}  // namespace velmar
