#pragma once
// Saving a trace: plain text (each line ended by CR LF) or RTF (a colour
// table of the four kinds, the display's font, every special character
// escaped). A save writes a temporary file in the target's folder and
// renames it over the target only when the whole file is written, so a
// failed save leaves an earlier file of that name untouched.
#include <string>
#include <string_view>

#include "trace/TraceStore.h"

namespace velmar {

struct RtfFont {
  std::string Name = "DejaVu Sans Mono";
  int HalfPoints = 16;  // 8 pt
};

// Both return true on success; on failure Error holds a message that names
// the file.
bool SaveTraceAsText(const TraceStore& Store, const std::string& Path, std::string& Error);
bool SaveTraceAsRtf(const TraceStore& Store, const std::string& Path, const RtfFont& Font, std::string& Error);

// The document bodies, for tests and for writers other than files.
std::string TraceToText(const TraceStore& Store);
std::string TraceToRtf(const TraceStore& Store, const RtfFont& Font);

}  // namespace velmar
