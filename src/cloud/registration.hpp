#pragma once

#include "cloud/records.hpp"
#include "error.hpp"
#include "lib/app_handle.hpp"
#include "platform/credential_store.hpp"

namespace zelmar::cloud {

// Makes sure the credential store holds a key that the service accepts and answers the account
// behind it. A stored key is checked first; only when there is none, or the service answers
// 401 or 404 for it, is the installation registered anew and its three entries written (key,
// install id, proxy base, in that order; the first failed write ends the run). Every other
// failure is the result unchanged. Runs one at a time within the process, so the start-up task
// and the page's request cannot both register.
Result<MeResponse> ensure_registered(platform::CredentialStore& store);

// The start-up registration: runs ensure_registered once and announces the outcome with
// "cloud-ready" (payload null) or "cloud-error" (the error's display text as a JSON string),
// after writing "[cloud] first-launch registration failed: {}" to stderr. Never retries.
// Blocks its calling thread until done.
void first_launch_registration(AppHandle& app);

}  // namespace zelmar::cloud
