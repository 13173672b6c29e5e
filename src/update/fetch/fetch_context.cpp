/*
 * Keeps the update lock's time fresh from the thread that made the context, and hands progress
 * records, one at a time under counts_mutex, to an optional sink.
 */
#include "update/fetch/fetch_context.h"

#include "update/log.h"

namespace vn_update {

void refresh_if_due(FetchContext& context) {
  if (std::this_thread::get_id() != context.lock_thread) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - context.last_refresh < context.config.lock_refresh_every) return;
  if (auto refreshed = context.lock.refresh(); !refreshed) {
    log::warn("the update lock could not be refreshed: " + refreshed.error().text());
  }
  // Moved on after a failure too, so a lock that cannot be rewritten is warned about once per
  // interval, not on every call.
  context.last_refresh = now;
}

void send_counts_locked(FetchContext& context, UpdateProgress::Kind kind, const std::string& file) {
  if (context.progress) context.progress({kind, file, context.done + context.in_parts, context.total});
}

void send_counts(FetchContext& context, UpdateProgress::Kind kind, const std::string& file,
                 const std::string& object) {
  const std::lock_guard guard(context.counts_mutex);
  if (context.progress) context.progress({kind, file, context.done + context.in_parts, context.total, object});
}

}  // namespace vn_update
