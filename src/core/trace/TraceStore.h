#pragma once
// The store of trace lines behind the display: kind and text per line, in a
// compact form (the text of many lines in large chunks, one index entry per
// line), so that millions of lines cost little more than their text and an
// append costs the same however many lines are held. Saves write from here.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace velmar {

class TraceStore {
 public:
  // MaxLines: when an append would exceed it, the oldest lines are
  // discarded (a whole chunk at a time) and counted in DiscardedLines().
  explicit TraceStore(size_t MaxLines = DefaultMaxLines);
  ~TraceStore();
  TraceStore(const TraceStore&) = delete;
  TraceStore& operator=(const TraceStore&) = delete;
  TraceStore(TraceStore&&) noexcept;
  TraceStore& operator=(TraceStore&&) noexcept;

  static constexpr size_t DefaultMaxLines = 20'000'000;

  void Append(uint8_t Kind, std::string_view Text);
  void Clear();

  size_t Size() const;
  size_t MaxLines() const { return FMaxLines; }
  // Index counts from the oldest line held (0) to Size() - 1. An index out
  // of range gives kind 0 and empty text.
  uint8_t Kind(size_t Index) const;
  std::string_view Text(size_t Index) const;
  // Number of lines discarded at the capacity since the last Clear.
  uint64_t DiscardedLines() const { return FDiscarded; }
  // Bytes held (chunks and index), for benchmarks.
  size_t MemoryBytes() const;

  // Calls Visit(Kind, Text) for every line in order, chunk by chunk, without
  // a lookup per line (for saves).
  template <class F>
  void ForEach(F&& Visit) const {
    for (size_t c = 0; c < ChunkCount(); ++c) {
      const ChunkLines Lines = LinesOfChunk(c);
      uint32_t Begin = 0;
      for (size_t i = 0; i < Lines.Count; ++i) {
        Visit(Lines.Kinds[i], std::string_view(Lines.Text + Begin, Lines.Ends[i] - Begin));
        Begin = Lines.Ends[i];
      }
    }
  }

  // One chunk's lines: line i is Text[Ends[i-1] .. Ends[i]) (from 0 for the
  // first), of kind Kinds[i].
  struct ChunkLines {
    const char* Text;
    const uint32_t* Ends;
    const uint8_t* Kinds;
    size_t Count;
  };
  size_t ChunkCount() const { return FChunks.size(); }
  ChunkLines LinesOfChunk(size_t ChunkIndex) const;

 private:
  struct Chunk;
  const Chunk* FindChunk(size_t Index, size_t& LineInChunk) const;
  size_t FLinesPerChunk;
  std::deque<std::unique_ptr<Chunk>> FChunks;
  size_t FMaxLines;
  size_t FSize = 0;
  uint64_t FDiscarded = 0;
};

}  // namespace velmar
