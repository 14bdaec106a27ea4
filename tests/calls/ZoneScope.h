#pragma once
// A time zone (TZ) for the scope of a test; the zone before comes back at
// its end. POSIX zone strings ("CET-1CEST,M3.5.0,M10.5.0/3") need no zone
// database.
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace velmar {

class ZoneScope {
 public:
  explicit ZoneScope(const char* Zone) {
    if (const char* Old = getenv("TZ")) FOld = Old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

}  // namespace velmar
