#include "trace/TraceStore.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmar {

namespace {

// Text bytes per chunk. A line never spans two chunks; a line longer than
// this gets a chunk of its own length.
constexpr size_t kChunkBytes = size_t{4} << 20;
// Upper bound of lines per chunk, so that a discard at the capacity drops a
// bounded share of the store.
constexpr size_t kMaxLinesPerChunk = size_t{1} << 20;
// Room reserved per expected line when a chunk for few lines is made.
constexpr size_t kBytesPerSmallLine = 256;
// Offsets inside a chunk are 32-bit.
constexpr size_t kMaxLineBytes = std::numeric_limits<uint32_t>::max();

}  // namespace

struct TraceStore::Chunk {
  std::unique_ptr<char[]> Text;
  size_t Capacity = 0;
  size_t Used = 0;
  size_t First = 0;            // number of the first line, counted since the last Clear
  std::vector<uint32_t> Ends;  // end offset of each line in Text
  std::vector<uint8_t> Kinds;
};

TraceStore::TraceStore(size_t MaxLines)
    : FLinesPerChunk(std::clamp<size_t>(MaxLines / 8, 1, kMaxLinesPerChunk)),
      FMaxLines(std::max<size_t>(MaxLines, 1)) {}

TraceStore::~TraceStore() = default;
TraceStore::TraceStore(TraceStore&&) noexcept = default;
TraceStore& TraceStore::operator=(TraceStore&&) noexcept = default;

void TraceStore::Append(uint8_t Kind, std::string_view Text) {
  if (Text.size() > kMaxLineBytes) Text = Text.substr(0, kMaxLineBytes);

  Chunk* Back = FChunks.empty() ? nullptr : FChunks.back().get();
  if (Back == nullptr || Back->Capacity - Back->Used < Text.size() || Back->Ends.size() >= FLinesPerChunk) {
    if (Back != nullptr) {
      // Sealed: its index will not grow again.
      Back->Ends.shrink_to_fit();
      Back->Kinds.shrink_to_fit();
    }
    auto Fresh = std::make_unique<Chunk>();
    Fresh->Capacity = std::max(Text.size(), std::min(kChunkBytes, FLinesPerChunk * kBytesPerSmallLine));
    Fresh->Text = std::make_unique_for_overwrite<char[]>(Fresh->Capacity);
    Fresh->First = static_cast<size_t>(FDiscarded) + FSize;
    FChunks.push_back(std::move(Fresh));
    Back = FChunks.back().get();
  }

  if (!Text.empty()) std::memcpy(Back->Text.get() + Back->Used, Text.data(), Text.size());
  Back->Used += Text.size();
  Back->Ends.push_back(static_cast<uint32_t>(Back->Used));
  Back->Kinds.push_back(Kind);
  ++FSize;

  // Over the capacity the oldest whole chunk goes; only now, so that a Text
  // taken from this store stays valid while it is copied. A chunk holds at
  // most an eighth of the capacity (or one line), so the oldest chunk is
  // never the newest here and at least seven eighths stay.
  while (FSize > FMaxLines && FChunks.size() > 1) {
    const size_t Dropped = FChunks.front()->Ends.size();
    FChunks.pop_front();
    FSize -= Dropped;
    FDiscarded += Dropped;
  }
}

void TraceStore::Clear() {
  FChunks.clear();
  FSize = 0;
  FDiscarded = 0;
}

size_t TraceStore::Size() const { return FSize; }

const TraceStore::Chunk* TraceStore::FindChunk(size_t Index, size_t& LineInChunk) const {
  if (Index >= FSize) return nullptr;
  const size_t Number = static_cast<size_t>(FDiscarded) + Index;
  // The last chunk whose first line is at or before Number.
  auto It = std::upper_bound(FChunks.begin(), FChunks.end(), Number,
                             [](size_t N, const std::unique_ptr<Chunk>& C) { return N < C->First; });
  const Chunk* Found = (--It)->get();
  LineInChunk = Number - Found->First;
  return Found;
}

uint8_t TraceStore::Kind(size_t Index) const {
  size_t Line = 0;
  const Chunk* C = FindChunk(Index, Line);
  return C != nullptr ? C->Kinds[Line] : uint8_t{0};
}

std::string_view TraceStore::Text(size_t Index) const {
  size_t Line = 0;
  const Chunk* C = FindChunk(Index, Line);
  if (C == nullptr) return {};
  const uint32_t Begin = Line == 0 ? 0 : C->Ends[Line - 1];
  return {C->Text.get() + Begin, C->Ends[Line] - Begin};
}

size_t TraceStore::MemoryBytes() const {
  size_t Bytes = sizeof(*this);
  for (const auto& C : FChunks) {
    Bytes += sizeof(Chunk) + sizeof(C) + C->Capacity + C->Ends.capacity() * sizeof(uint32_t) +
             C->Kinds.capacity() * sizeof(uint8_t);
  }
  return Bytes;
}

TraceStore::ChunkLines TraceStore::LinesOfChunk(size_t ChunkIndex) const {
  const Chunk& C = *FChunks[ChunkIndex];
  return {C.Text.get(), C.Ends.data(), C.Kinds.data(), C.Ends.size()};
}

}  // namespace velmar
