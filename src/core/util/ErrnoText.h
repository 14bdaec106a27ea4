#pragma once
// The one place that turns an errno value into text for the user: German,
// like every message the programs show. Values without a German text of
// their own give "Systemfehler N" (never the C library's English text).
#include <string>

namespace velmar {

std::string ErrnoText(int Errno);

}  // namespace velmar
