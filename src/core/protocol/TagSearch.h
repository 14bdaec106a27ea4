#pragma once
// The search for a tag in a tagged field text, behind one seam: a plain
// version (ByteView::find) and one that tests 16 starting positions at a
// time with SSE2. Both give the position of the first occurrence of Pattern
// in Text, npos when there is none, 0 for an empty Pattern; the tests hold
// the block search against the plain one. FindTag is the one the decoders
// use (see TagSearch.cpp for why).
#include <cstddef>

#include "protocol/ByteString.h"

namespace velmar {

size_t FindTagPlain(ByteView Text, ByteView Pattern);
// Without SSE2 the plain search.
size_t FindTagBlocks(ByteView Text, ByteView Pattern);
size_t FindTag(ByteView Text, ByteView Pattern);

}  // namespace velmar
