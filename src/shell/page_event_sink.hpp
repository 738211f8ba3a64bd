#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "lib/app_handle.hpp"
#include "shell/main_thread_poster.hpp"

namespace zelmar::shell {

// The events of the native side, on their way to every listener of the page. Emitting is safe
// from any thread; delivery happens on the window's thread. Until a page is attached (and after
// it is detached) events are dropped: nobody is listening.
class PageEventSink final : public EventSink {
 public:
  using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;

  void emit(std::string_view event, std::string payload_json) override;

  // `deliver` runs on the poster's thread.
  void attach(PosterPtr poster, Deliver deliver);
  void detach();

 private:
  std::mutex mutex_;
  PosterPtr poster_;
  Deliver deliver_;
};

}  // namespace zelmar::shell
