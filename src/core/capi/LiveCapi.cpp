/*
 * Chooses the implementation anew on each call and passes its sole ownership to the caller.
 */
#include "capi/LiveCapi.h"

#include "capi/LibCapi20.h"
#include "capi/RemoteCapi.h"

namespace velmar {

std::unique_ptr<Capi20Api> OpenLiveCapi() {
  if (auto Target = FindRemoteTarget(ReadCapiConfig())) return std::make_unique<RemoteCapi>(std::move(*Target));
  return std::make_unique<LibCapi20>();
}

}  // namespace velmar
