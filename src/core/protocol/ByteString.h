#pragma once
// A byte string: one octet per char, length-counted, may hold zero octets.
// Frames, layer-3 parts, tagged field texts and decoded strings are all byte
// strings; none of them is ever treated as a NUL-terminated C string.
#include <string>
#include <string_view>

namespace velmar {

using ByteString = std::string;
using ByteView = std::string_view;

}  // namespace velmar
