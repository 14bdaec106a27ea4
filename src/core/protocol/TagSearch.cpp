// The tag search (see TagSearch.h).
#include "protocol/TagSearch.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmar {

size_t FindTagPlain(ByteView Text, ByteView Pattern) { return Text.find(Pattern); }

// The position of the first occurrence of Pattern in Text (as
// ByteView::find), found 16 starting positions at a time: a position is a
// candidate when its first, second and last octets match, and only
// candidates are compared in full. Every load lies inside Text: a block is
// taken only while the last octet it touches is still in Text, and the rest
// is searched one position at a time. The texts are a few hundred octets
// with a '{' every few octets, where a search that stops at every '{' (and
// every "{EOT}" that ends like a five-octet tag) spends its time stopping.
size_t FindTagBlocks(ByteView Text, ByteView Pattern) {
  const size_t n = Pattern.size();
  if (n == 0) return 0;
  if (n > Text.size()) return ByteView::npos;
  const char* t = Text.data();
  const char* p = Pattern.data();
  if (n < 3) {
    for (size_t i = 0; i + n <= Text.size(); ++i)
      if (t[i] == p[0] && t[i + n - 1] == p[n - 1]) return i;
    return ByteView::npos;
  }
  // Octets 2 .. n-2 of a candidate at i, whose octets 0, 1 and n-1 match:
  // eight at a time, the last eight overlapping, or one by one when fewer.
  const auto Matches = [t, p, n](size_t i) {
    const auto Word = [](const char* At) {
      uint64_t W;
      std::memcpy(&W, At, sizeof W);
      return W;
    };
    const size_t End = n - 1;
    size_t k = 2;
    if (End - k < 8) {
      for (; k < End; ++k)
        if (t[i + k] != p[k]) return false;
      return true;
    }
    for (; k + 8 <= End; k += 8)
      if (Word(t + i + k) != Word(p + k)) return false;
    return Word(t + i + End - 8) == Word(p + End - 8);
  };
  const size_t Last = Text.size() - n;  // the last starting position
  size_t i = 0;
#if defined(__SSE2__)
  if (Last >= 15) {
    const __m128i First = _mm_set1_epi8(p[0]);
    const __m128i Second = _mm_set1_epi8(p[1]);
    const __m128i Final = _mm_set1_epi8(p[n - 1]);
    // The candidates among starting positions At .. At+15; they read octets
    // At .. At+15+n-1, inside Text for At <= Last-15.
    const auto Block = [&](size_t At) -> size_t {
      const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + At));
      const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + At + 1));
      const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + At + n - 1));
      const __m128i Hit =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(A, First), _mm_cmpeq_epi8(B, Second)), _mm_cmpeq_epi8(C, Final));
      auto Mask = static_cast<unsigned>(_mm_movemask_epi8(Hit));
      while (Mask != 0) {
        const size_t Candidate = At + static_cast<size_t>(__builtin_ctz(Mask));
        if (Matches(Candidate)) return Candidate;
        Mask &= Mask - 1;
      }
      return ByteView::npos;
    };
    for (; i + 15 <= Last; i += 16) {
      const size_t Found = Block(i);
      if (Found != ByteView::npos) return Found;
    }
    // The positions left over, as one block that ends at Last: the ones it
    // shares with the blocks before hold no match, so its first is the first.
    return i > Last ? ByteView::npos : Block(Last - 15);
  }
#endif
  for (; i <= Last; ++i) {
    if (t[i] == p[0] && t[i + 1] == p[1] && t[i + n - 1] == p[n - 1] && Matches(i)) return i;
  }
  return ByteView::npos;
}

// The block search: four times as fast as the plain one on the decoders'
// texts (velmar-bench-decode, TagSearch/blocks against TagSearch/plain: 60
// against 238 ns for the six tags of a text), a quarter of a decoder's time.
size_t FindTag(ByteView Text, ByteView Pattern) { return FindTagBlocks(Text, Pattern); }

}  // namespace velmar
