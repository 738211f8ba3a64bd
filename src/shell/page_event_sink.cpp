/*
 * Queues events for the page through the attached poster, with one mutex keeping poster and
 * callback in step.
 */
#include "shell/page_event_sink.hpp"

namespace zelmar::shell {

void PageEventSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (!poster_) return;
  // The callback is copied into the work, so an event queued before `detach` does not depend on
  // `deliver_`.
  poster_->post([deliver = deliver_, event = std::string(event),
                 payload = std::move(payload_json)] { deliver(event, payload); });
}

void PageEventSink::attach(PosterPtr poster, Deliver deliver) {
  std::lock_guard lock(mutex_);
  poster_ = std::move(poster);
  deliver_ = std::move(deliver);
}

void PageEventSink::detach() {
  std::lock_guard lock(mutex_);
  poster_.reset();
  deliver_ = nullptr;
}

}  // namespace zelmar::shell
