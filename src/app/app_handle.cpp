/*
 * Joins the caller's process runner and event sink with the system credential store.
 */
#include "app/app_handle.hpp"

#include "cloud/credentials.hpp"

namespace zelmar {

AppHandle system_app_handle(platform::ProcessRunner& sidecar, EventSink& events) {
  return AppHandle(sidecar, events, cloud::system_credential_store());
}

}  // namespace zelmar
