#pragma once
// The CAPI of a live trace: a remote CAPI of the project's own when the
// configuration (~/.capi20rc, else /etc/capi20.conf) has a REMOTE line for
// the fritzbox or rcapi framing, else the system's libcapi20 for a local
// controller (loaded only now).
#include <memory>

#include "capi/Capi20.h"

namespace velmar {

std::unique_ptr<Capi20Api> OpenLiveCapi();

}  // namespace velmar
