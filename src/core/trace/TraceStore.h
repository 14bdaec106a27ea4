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

  static constexpr size_t DefaultMaxLines = 20'000'000;

  void Append(uint8_t Kind, std::string_view Text);
  void Clear();

  size_t Size() const;
  uint8_t Kind(size_t Index) const;
  std::string_view Text(size_t Index) const;
  // Number of lines discarded at the capacity since the last Clear.
  uint64_t DiscardedLines() const { return FDiscarded; }
  // Bytes held (chunks and index), for benchmarks.
  size_t MemoryBytes() const;

 private:
  struct Chunk;
  std::deque<std::unique_ptr<Chunk>> FChunks;
  size_t FMaxLines;
  size_t FSize = 0;
  uint64_t FDiscarded = 0;
};

}  // namespace velmar
