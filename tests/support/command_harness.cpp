#include "support/command_harness.hpp"

namespace zelmar::testing {

void RecordingEventSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), std::move(payload_json));
  changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingEventSink::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

namespace {
std::string sub(const TempDir& d, const char* name) {
  std::filesystem::create_directories(d.path() / name);
  return (d.path() / name).string();
}
}  // namespace

CommandHarness::CommandHarness()
    : data_env_("XDG_DATA_HOME", sub(dir_, "data")), tmp_env_("TMPDIR", sub(dir_, "tmp")) {}

Reply CommandHarness::call(std::string name, std::string args_json) {
  return dispatcher.call(std::move(name), std::move(args_json));
}

}  // namespace zelmar::testing
