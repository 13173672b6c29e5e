#include "update/fetch/fetch_context.h"

#include "update/log.h"

namespace vn_update {

void refresh_if_due(FetchContext& context) {
  const auto now = std::chrono::steady_clock::now();
  if (now - context.last_refresh < context.config.lock_refresh_every) return;
  if (auto refreshed = context.lock.refresh(); !refreshed) {
    log::warn("the update lock could not be refreshed: " + refreshed.error().text());
  }
  context.last_refresh = now;
}

}  // namespace vn_update
