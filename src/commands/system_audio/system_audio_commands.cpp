/*
 * Runs the start, stop and support commands for system-audio capture and turns their results into
 * JSON replies. The running capture lives in the state's lock-guarded slot: a start puts it there,
 * and a stop takes it out and records how long it ran under its file's name, for one later
 * take_captured_ms call. Locks are held only to look at or change shared data, not while a capture
 * starts or stops. A null state is answered by each function itself, so the handlers pass the
 * pointer on unchecked.
 */
#include "commands/system_audio/system_audio_commands.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "commands/system_audio/system_audio_state.hpp"
#include "json/writer.hpp"
#include "text/unicode.hpp"
#include "util/temp_files.hpp"

namespace zelmar::commands {

namespace {

using system_audio::SystemAudioCapture;

constexpr const char* kPoisoned = "System-audio state poisoned";
constexpr const char* kAlreadyRunning = "A system-audio capture is already running.";
constexpr const char* kNotRunning = "No system-audio capture is running.";
constexpr const char* kNoState = "System-audio state is not registered";

// A native path is raw bytes that need not be UTF-8, while the text goes into JSON and events;
// file operations therefore keep using the path itself.
std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

// A 32-bit value in its shortest decimal form, laid out like every other JSON number.
std::string json_f32(float value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  // Widening the float directly would expose its binary tail: 0.1f would come out as
  // 0.10000000149011612. Its shortest text, "0.1", read back as a double, prints as 0.1.
  return json::format_double(std::strtod(fmt::format("{}", value).c_str(), nullptr));
}

}  // namespace

SystemAudioSupport system_audio_support(SystemAudioState* state) {
  if (!state) return {false, kNoState};
  // A backend without this check counts as supported, and nothing is probed.
  if (!state->backend.unsupported_reason) return {true, std::nullopt};
  auto reason = state->backend.unsupported_reason();
  // Braced initialisers run left to right, so the flag is read before the reason is moved out.
  return {!reason, std::move(reason)};
}

Result<SystemAudioStarted> start_system_audio_capture(SystemAudioState* state,
                                                      CaptureFailureReport on_failure) {
  if (!state) return fail(ErrorKind::InternalError, kNoState);
  const auto uuid = util::new_uuid();
  if (!uuid) return fail(ErrorKind::TranscriptionError, uuid.error());
  const auto dir = util::ready_temp_dir();
  if (!dir)
    return fail(ErrorKind::TranscriptionError,
                fmt::format("Could not create system-audio WAV: {}", dir.error()));
  const auto path = *dir / util::system_track_name(*uuid);
  {
    // This early check only spares a pointless start. The slot can fill once the lock is released,
    // so the check after the start decides.
    auto slot = state->slot.lock();
    if (!slot) return fail(ErrorKind::InternalError, kPoisoned);
    if ((*slot)->has_value()) return fail(ErrorKind::ValidationError, kAlreadyRunning);
  }
  // The lock is not held while the thread starts: starting may take seconds.
  system_audio::WriteFailureReport report;
  // Without a callback the report stays empty. Otherwise it owns its copy of the path text,
  // because it can be called after this function has returned.
  if (on_failure)
    report = [on_failure = std::move(on_failure), text = path_text(path)](const std::string& why) {
      on_failure(text, why);
    };
  auto capture = system_audio::start_loopback_capture(path, state->backend, std::move(report));
  if (!capture) return fail(ErrorKind::TranscriptionError, std::move(capture.error()));
  // Filled in before the capture is moved into the slot, as it reads from it.
  SystemAudioStarted started{path_text(path), capture->started_at_epoch_ms};
  {
    auto slot = state->slot.lock();
    // Dropping the handle closes its channel ends; the thread then finishes its file alone.
    if (!slot) return fail(ErrorKind::InternalError, kPoisoned);
    // If two starts both pass the first check, the first to get here keeps the slot; the other
    // stops its own capture, deletes its own file and reports that one is already running.
    if (!(*slot)->has_value()) {
      (*slot)->emplace(std::move(*capture));
      return started;
    }
  }
  // Another start won the slot meanwhile: undo this one.
  (void)system_audio::stop_loopback_capture(std::move(*capture), state->backend.done_timeout);
  // A failed removal must not replace the already-running error, so its code is dropped.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return fail(ErrorKind::ValidationError, kAlreadyRunning);
}

Result<SystemAudioStopped> stop_system_audio_capture(SystemAudioState* state) {
  if (!state) return fail(ErrorKind::InternalError, kNoState);
  std::optional<SystemAudioCapture> capture;
  {
    auto slot = state->slot.lock();
    if (!slot) return fail(ErrorKind::InternalError, kPoisoned);
    // Swapping with an empty optional takes the capture and clears the slot in one step under the
    // lock, so of two concurrent stops only one gets it. The stop itself then runs unlocked.
    capture.swap(**slot);
  }
  if (!capture) return fail(ErrorKind::ValidationError, kNotRunning);
  // The path, start time and file name are copied now because the capture is moved into the stop
  // call below.
  SystemAudioStopped stopped{path_text(capture->path), capture->started_at_epoch_ms, 0.0f, {}};
  const std::string name = capture->path.filename().string();
  auto done = system_audio::stop_loopback_capture(std::move(*capture), state->backend.done_timeout);
  // A failed stop records no length, so take_captured_ms finds nothing for this file.
  if (!done) return fail(ErrorKind::TranscriptionError, std::move(done.error()));
  stopped.peak = done->peak;
  stopped.write_error = std::move(done->write_error);
  // If this lock fails, the length is skipped and the stop still succeeds.
  if (auto lengths = state->captured_ms.lock()) (**lengths)[name] = done->captured_ms;
  return stopped;
}

std::optional<std::uint64_t> take_captured_ms(SystemAudioState* state,
                                              const std::string& file_name) {
  if (!state) return std::nullopt;
  auto lengths = state->captured_ms.lock();
  // A failed lock looks to the caller just like a file with no recorded length.
  if (!lengths) return std::nullopt;
  const auto it = (*lengths)->find(file_name);
  if (it == (*lengths)->end()) return std::nullopt;
  // Copied out first, since erasing the entry invalidates the iterator.
  const std::uint64_t ms = it->second;
  (*lengths)->erase(it);
  return ms;
}

std::string to_json(const SystemAudioSupport& support) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("supported").boolean(support.supported).key("reason");
  // The key is already written, so a value has to follow: null when there is no reason.
  if (support.reason)
    w.string(*support.reason);
  else
    w.null();
  w.end_object();
  return out;
}

std::string to_json(const SystemAudioStarted& started) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("path")
      .string(started.path)
      .key("startedAtEpochMs")
      .number(started.started_at_epoch_ms)
      .end_object();
  return out;
}

std::string to_json(const SystemAudioStopped& stopped) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("path")
      .string(stopped.path)
      .key("startedAtEpochMs")
      .number(stopped.started_at_epoch_ms)
      .key("peak")
      .raw(json_f32(stopped.peak))
      .key("writeError");
  if (stopped.write_error)
    w.string(*stopped.write_error);
  else
    w.null();
  w.end_object();
  return out;
}

void register_system_audio_commands(CommandTable& table) {
  table.add("system_audio_support", [](ArgReader&, CommandContext& ctx) {
    return Reply::resolve(to_json(system_audio_support(ctx.state.system_audio.get())));
  });
  table.add("start_system_audio_capture", [](ArgReader&, CommandContext& ctx) {
    // The page stops the meeting on this, as on a failed write of the microphone's file.
    EventSink& events = ctx.app.events();
    // The callback keeps a reference to the event sink and may run on the capture's thread after
    // this command has replied, so the sink must outlive the capture.
    auto started = start_system_audio_capture(
        ctx.state.system_audio.get(), [&events](const std::string& path, const std::string& error) {
          std::string payload;
          json::Writer(payload)
              .begin_object()
              .key("path")
              .string(path)
              .key("error")
              .string(error)
              .end_object();
          events.emit("system-audio-failed", std::move(payload));
        });
    return started ? Reply::resolve(to_json(*started)) : Reply::error(started.error());
  });
  table.add("stop_system_audio_capture", [](ArgReader&, CommandContext& ctx) {
    auto stopped = stop_system_audio_capture(ctx.state.system_audio.get());
    return stopped ? Reply::resolve(to_json(*stopped)) : Reply::error(stopped.error());
  });
}

}  // namespace zelmar::commands
