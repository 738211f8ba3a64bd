#include "platform/pulse_loopback.hpp"

#include <fmt/format.h>
#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "util/diagnostic.hpp"

namespace zelmar::platform {

namespace {

using std::chrono::steady_clock;

// Every step of opening the capture together must finish within this; the start command
// gives up a little later.
constexpr auto kOpenTimeout = std::chrono::seconds(10);
// How much audio the server collects before it sends it. Each fragment is placed by when its
// last frame arrived, so its length does not shift the file; it sets how often the capture
// thread wakes, and each wake-up costs far more than the samples it brings.
constexpr pa_usec_t kFragmentUsec = 40'000;

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextClose {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamClose {
  void operator()(pa_stream* s) const {
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct OperationUnref {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using Operation = std::unique_ptr<pa_operation, OperationUnref>;

std::string pulse_error(int code) {
  return fmt::format("{} (pulse error {})", pa_strerror(code), code);
}

// The bit of the WAV channel mask that names the same speaker; none for positions the WAV
// format has no name for (the auxiliary channels).
std::optional<unsigned> wav_bit(pa_channel_position_t position) {
  switch (position) {
    case PA_CHANNEL_POSITION_MONO:
    case PA_CHANNEL_POSITION_FRONT_CENTER:
      return 2;
    case PA_CHANNEL_POSITION_FRONT_LEFT:
      return 0;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
      return 1;
    case PA_CHANNEL_POSITION_LFE:
      return 3;
    case PA_CHANNEL_POSITION_REAR_LEFT:
      return 4;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
      return 5;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
      return 6;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
      return 7;
    case PA_CHANNEL_POSITION_REAR_CENTER:
      return 8;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
      return 9;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
      return 10;
    case PA_CHANNEL_POSITION_TOP_CENTER:
      return 11;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
      return 12;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
      return 13;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
      return 14;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
      return 15;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
      return 16;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
      return 17;
    default:
      return std::nullopt;
  }
}

struct WavOrder {
  pa_channel_map map{};
  std::uint32_t mask = 0;
};

// The channel map to record with so the channels arrive in WAV order, and the mask that names
// them. A sink lists its speakers in its own order (ALSA's 5.1 puts the centre fifth, where a
// WAV file has the back left); the server reorders to the map a stream asks for. The sink's own
// speakers, sorted by their WAV bits: nothing is mixed, only moved. None when a speaker has no
// WAV name (the AUX channels of pro-audio profiles) or shares one with another: asked for WAV
// speakers, the server would map nothing of such a sink across and record silence.
std::optional<WavOrder> wav_order(const pa_channel_map& sink) {
  WavOrder order;
  std::array<pa_channel_position_t, 32> by_bit{};
  for (unsigned i = 0; i < sink.channels; ++i) {
    const auto bit = wav_bit(sink.map[i]);
    if (!bit || (order.mask >> *bit & 1u) != 0) return std::nullopt;
    order.mask |= 1u << *bit;
    by_bit[*bit] = sink.map[i];
  }
  order.map.channels = sink.channels;
  unsigned next = 0;
  for (unsigned bit = 0; bit < by_bit.size(); ++bit)
    if (order.mask >> bit & 1u) order.map.map[next++] = by_bit[bit];
  return order;
}

// One pass of the main loop, sleeping at most `timeout` for something to happen.
int iterate(pa_mainloop* loop, steady_clock::duration timeout) {
  const auto us = std::clamp<long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 0, INT_MAX);
  if (pa_mainloop_prepare(loop, static_cast<int>(us)) < 0) return -1;
  if (pa_mainloop_poll(loop) < 0) return -1;
  return pa_mainloop_dispatch(loop);
}

// A main loop with a context connected to the sound server, both owned by one thread.
class Connection {
 public:
  std::expected<void, std::string> open(steady_clock::time_point deadline) {
    deadline_ = deadline;
    loop_.reset(pa_mainloop_new());
    if (!loop_) return std::unexpected("could not create a PulseAudio main loop");
    context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "Zelmar Zevuruvov"));
    if (!context_) return std::unexpected("could not create a PulseAudio context");
    // Never start a server of our own: without one the capture has nothing to record.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(last_error());
    auto state = [this] { return pa_context_get_state(context_.get()); };
    if (!run_until([&] { return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY; }))
      return std::unexpected(timeout_text());
    if (state() != PA_CONTEXT_READY) return std::unexpected(last_error());
    return {};
  }

  // The requests that follow must be answered by then.
  void set_deadline(steady_clock::time_point deadline) { deadline_ = deadline; }

  // Runs the loop until `done` holds; false when the deadline passed first or the loop broke.
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = deadline_ - steady_clock::now();
      if (left <= steady_clock::duration::zero()) return false;
      if (iterate(loop_.get(), left) < 0) return false;
    }
    return true;
  }

  // Waits for an introspection request whose callback sets `done`.
  std::expected<void, std::string> await(pa_operation* raw, const bool& done) {
    if (!raw) return std::unexpected(last_error());
    Operation op(raw);
    if (!run_until(
            [&] { return done || pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; }))
      return std::unexpected(timeout_text());
    if (!done) return std::unexpected(last_error());
    return {};
  }

  bool ready() const { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }
  std::string last_error() const { return pulse_error(pa_context_errno(context_.get())); }
  static std::string timeout_text() { return "the sound server did not answer in time"; }

  pa_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }

 private:
  std::unique_ptr<pa_mainloop, MainloopFree> loop_;
  std::unique_ptr<pa_context, ContextClose> context_;
  steady_clock::time_point deadline_;
};

// The default output, as far as the capture needs it.
struct Output {
  std::string sink;
  std::string monitor;
  std::uint32_t monitor_index = PA_INVALID_INDEX;
  std::uint32_t sink_index = PA_INVALID_INDEX;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Asks the server which output is the default and which source monitors it.
std::expected<Output, std::string> default_output(Connection& connection) {
  struct ServerReply {
    bool done = false;
    std::string default_sink;
  } server;
  auto on_server = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* reply = static_cast<ServerReply*>(userdata);
    if (info && info->default_sink_name) reply->default_sink = info->default_sink_name;
    reply->done = true;
  };
  if (auto r = connection.await(
          pa_context_get_server_info(connection.context(), on_server, &server), server.done);
      !r)
    return std::unexpected(r.error());
  // PipeWire's pulse server names the placeholder itself when no session manager has chosen
  // a default, and then finds no device by that name.
  if (server.default_sink.empty() || server.default_sink == "@DEFAULT_SINK@")
    return std::unexpected("no default output device is set");

  struct SinkReply {
    bool done = false;
    bool found = false;
    bool failed = false;
    Output output;
  } sink;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* reply = static_cast<SinkReply*>(userdata);
    if (eol != 0) {
      reply->failed = eol < 0;
      reply->done = true;
      return;
    }
    if (!info) return;
    reply->found = true;
    reply->output.monitor = info->monitor_source_name ? info->monitor_source_name : "";
    reply->output.monitor_index = info->monitor_source;
    reply->output.sink_index = info->index;
    reply->output.spec = info->sample_spec;
    reply->output.map = info->channel_map;
  };
  if (auto r =
          connection.await(pa_context_get_sink_info_by_name(
                               connection.context(), server.default_sink.c_str(), on_sink, &sink),
                           sink.done);
      !r)
    return std::unexpected(r.error());
  if (sink.failed) return std::unexpected(connection.last_error());
  if (!sink.found)
    return std::unexpected(fmt::format("output device {} not found", server.default_sink));
  if (sink.output.monitor.empty())
    return std::unexpected(
        fmt::format("output device {} has no monitor source", server.default_sink));
  sink.output.sink = std::move(server.default_sink);
  return std::move(sink.output);
}

// Records the monitor of the default output, and follows the default output while it runs.
//
// The stream is pinned to its monitor (the server never moves it: a server that follows the
// default source would carry it onto a microphone that has just been plugged in). The capture
// goes where the user listens instead: when the default output changes, when the server ends
// the stream (its output removed, the stream killed) and when the output comes back from a
// suspend (PipeWire hands a monitor stream that lived through a suspend silence on some of its
// channels from then on), the stream is replaced by a new one on the monitor of the default
// output of the moment, in the format the track was opened with, and the server converts. Its
// first packet is marked as not following the last; its times say how much was missed.
class PulseLoopbackDevice final : public LoopbackDevice {
 public:
  std::expected<void, std::string> connect() override {
    if (auto r = connection_.open(steady_clock::now() + kOpenTimeout); !r) return r;
    pa_context_set_subscribe_callback(connection_.context(), on_server_event, this);
    return {};
  }

  std::expected<void, std::string> find_default_output() override {
    auto output = default_output(connection_);
    if (!output) return std::unexpected(output.error());
    output_ = std::move(*output);
    // The device's own rate and channels, but always 32-bit float samples: the server converts
    // from whatever the device holds (24-bit, 8-bit, ...), so every device can be recorded.
    spec_ = output_.spec;
    spec_.format = PA_SAMPLE_FLOAT32NE;
    // Mono and stereo need no names; for more channels the file names each speaker when it
    // can. Otherwise the sink's own map: every channel arrives as it is, named by no speaker.
    map_ = output_.map;
    channel_mask_ = 0;
    if (output_.spec.channels > 2)
      if (const auto order = wav_order(output_.map)) {
        map_ = order->map;
        channel_mask_ = order->mask;
      }
    return {};
  }

  std::expected<MixFormat, std::string> mix_format() override {
    if (!pa_sample_spec_valid(&spec_)) return std::unexpected("invalid sample format");
    MixFormat format;
    format.channels = spec_.channels;
    format.sample_rate = spec_.rate;
    format.block_align = static_cast<std::uint16_t>(pa_frame_size(&spec_));
    format.bits_per_sample = static_cast<std::uint16_t>(pa_sample_size(&spec_) * 8);
    switch (spec_.format) {
      case PA_SAMPLE_FLOAT32NE:
        format.sample_type = SampleType::Float;
        break;
      case PA_SAMPLE_S16NE:
      case PA_SAMPLE_S32NE:
      case PA_SAMPLE_S24NE:
      case PA_SAMPLE_U8:
        format.sample_type = SampleType::Integer;
        break;
      case PA_SAMPLE_S24_32NE:
        // 24 significant bits at the low end of each 32-bit word.
        format.bits_per_sample = 24;
        format.sample_type = SampleType::Integer;
        break;
      default:
        format.sample_type = std::unexpected(
            fmt::format("sample format {} is neither integer nor float in native byte order",
                        pa_sample_format_to_string(spec_.format)));
    }
    format.channel_mask = channel_mask_;
    frame_size_ = format.block_align;
    return format;
  }

  std::expected<void, std::string> open_stream() override {
    auto stream = connect_stream(output_.monitor);
    if (!stream) return std::unexpected(stream.error());
    stream_ = std::move(*stream);
    return {};
  }

  std::expected<void, std::string> start() override {
    if (auto r = await_ready(); !r) return r;
    // Told of every change of the default output, of outputs that come and go, and of the
    // monitor's state. The first answer decides nothing: the capture runs on the default
    // output it found.
    if (Operation op{
            pa_context_subscribe(connection_.context(),
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                     PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE),
                                 nullptr, nullptr)};
        !op)
      return std::unexpected(connection_.last_error());
    look_at_output();
    return {};
  }

  void wait(std::chrono::milliseconds timeout) override {
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
      if (needs_new_stream()) follow_default_output();
      if (!fragments_.empty() || !taken_) return;
      auto until = deadline;
      // Without a stream the loop sleeps until the next try, or an event calls for one.
      if (!stream_) until = std::min(until, retry_at_);
      const auto left = until - steady_clock::now();
      if (left <= steady_clock::duration::zero() && until == deadline) return;
      if (iterate(connection_.loop(), std::max(left, steady_clock::duration::zero())) < 0) {
        if (!connection_.ready())
          taken_ = std::unexpected(fmt::format("the connection to the sound server ended: {}",
                                               connection_.last_error()));
        return;
      }
    }
  }

  std::expected<Packet, std::string> next_packet() override {
    piece_frames_ = 0;
    if (fragments_.empty()) {
      if (!taken_) return std::unexpected(taken_.error());
      // A stream that ended is replaced at the next wait.
      return Packet{};
    }
    const Fragment& fragment = fragments_.front();
    const std::size_t frames = (fragment.bytes - offset_) / frame_size_;
    piece_frames_ = static_cast<std::uint32_t>(std::min<std::size_t>(frames, kMaxPacketFrames));
    const std::size_t end = offset_ + std::size_t{piece_frames_} * frame_size_;
    Packet packet;
    packet.frames = piece_frames_;
    packet.ended =
        fragment.retired ? retired_end(fragment, end) : piece_end(fragment.position + end);
    packet.discontinuity = fragment.discontinuity && offset_ == 0;
    // A hole in the stream (no data behind the bytes) is a stretch the server had nothing for.
    packet.silent = fragment.data.empty();
    if (!packet.silent) packet.data = {fragment.data.data() + offset_, end - offset_};
    return packet;
  }

  std::expected<void, std::string> release_packet() override {
    if (fragments_.empty()) return {};
    offset_ += std::size_t{piece_frames_} * frame_size_;
    piece_frames_ = 0;
    if (fragments_.front().bytes - offset_ >= frame_size_) return {};
    offset_ = 0;
    // A few buffers are enough for the stream's pace; a burst read back after a hold leaves no
    // more of them behind.
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(fragments_.front().data));
    fragments_.pop_front();
    return {};
  }

  std::expected<void, std::string> stop() override {
    if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) return {};
    if (pa_stream_disconnect(stream_.get()) < 0) return std::unexpected(connection_.last_error());
    return {};
  }

 private:
  using Stream = std::unique_ptr<pa_stream, StreamClose>;

  // Creates a record stream of the track's format on `monitor` and connects it.
  std::expected<Stream, std::string> connect_stream(const std::string& monitor) {
    Stream stream(pa_stream_new(connection_.context(), "System audio", &spec_, &map_));
    if (!stream) return std::unexpected(connection_.last_error());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // Never more than one packet's worth, so fragments need not be handed out in pieces.
    attr.fragsize = static_cast<std::uint32_t>(std::min<std::size_t>(
        pa_usec_to_bytes(kFragmentUsec, &spec_), std::size_t{kMaxPacketFrames} * frame_size_));
    // The server's timing tells when each fragment's audio was played: interpolated between
    // its updates, so it holds at every read however late the thread reads. Not held monotonic:
    // a reading that ran ahead is taken back at the next update instead of standing still
    // until the present catches up with it. Never moved by the server: a stream that follows
    // the default source ends up on a microphone.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        PA_STREAM_NOT_MONOTONIC | PA_STREAM_DONT_MOVE);
    // Every fragment is taken out of the library's queue as it comes in. A thread that was held
    // reads everything the server kept for it in one pass of the main loop, and the library's
    // queue is no longer than the server's: what does not fit is dropped, unseen, in the middle
    // of the audio read back.
    pa_stream_set_read_callback(stream.get(), on_readable, this);
    if (pa_stream_connect_record(stream.get(), monitor.c_str(), &attr, flags) < 0)
      return std::unexpected(connection_.last_error());
    return stream;
  }

  // Waits until the stream runs and the server has told its timing once.
  std::expected<void, std::string> await_ready() {
    auto state = [this] { return pa_stream_get_state(stream_.get()); };
    if (!connection_.run_until(
            [&] { return !PA_STREAM_IS_GOOD(state()) || state() == PA_STREAM_READY; }))
      return std::unexpected(Connection::timeout_text());
    if (state() != PA_STREAM_READY) return std::unexpected(connection_.last_error());
    stream_began_ = steady_clock::now();
    // The server's timing tells where a stream lost audio and confirms its drift, so it has to
    // be there from the first packets; a server that never answers leaves the capture to count
    // frames by their arrival alone.
    bool timed = false;
    auto on_timing = [](pa_stream*, int, void* userdata) { *static_cast<bool*>(userdata) = true; };
    if (Operation op{pa_stream_update_timing_info(stream_.get(), on_timing, &timed)})
      (void)connection_.run_until(
          [&] { return timed || pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
    return {};
  }

  static void on_readable(pa_stream*, std::size_t, void* self) {
    static_cast<PulseLoopbackDevice*>(self)->take_fragments();
  }

  static void on_server_event(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                              void* self) {
    auto* device = static_cast<PulseLoopbackDevice*>(self);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // The server's record changed (its default output among it), or an output came or went.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
        (facility == PA_SUBSCRIPTION_EVENT_SINK && type != PA_SUBSCRIPTION_EVENT_CHANGE))
      device->check_default_ = true;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_CHANGE &&
        index == device->output_.monitor_index)
      device->look_at_output();
  }

  // Asks how the monitor and its output stand; the answers come in the order asked.
  void look_at_output() {
    if (Operation op{pa_context_get_source_info_by_index(
            connection_.context(), output_.monitor_index, on_monitor_info, this)};
        !op)
      return;
    if (Operation op{pa_context_get_sink_info_by_index(connection_.context(), output_.sink_index,
                                                       on_sink_info, this)};
        !op)
      return;
  }

  static void on_monitor_info(pa_context*, const pa_source_info* info, int, void* self) {
    auto* device = static_cast<PulseLoopbackDevice*>(self);
    if (!info || info->index != device->output_.monitor_index) return;
    device->seen_.look.state = info->state;
    device->seen_.look.monitor_volume = info->volume;
    device->seen_.look.monitor_mute = info->mute;
    device->seen_.monitor = true;
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int, void* self) {
    auto* device = static_cast<PulseLoopbackDevice*>(self);
    if (!info || info->index != device->output_.sink_index || !device->seen_.monitor) return;
    device->seen_.monitor = false;
    device->seen_.look.volume = info->volume;
    device->seen_.look.mute = info->mute;
    device->judge_look();
  }

  // A suspend passes in moments while a stream records the monitor: PulseAudio shows the
  // monitor suspended when asked at once; PipeWire's pulse server tells of a change of the
  // monitor and shows nothing changed. Either is taken for a suspend; a stream that has just
  // begun brings changes of its own.
  void judge_look() {
    const Look& look = seen_.look;
    const bool settled = steady_clock::now() >= stream_began_ + kStreamSettling;
    if (look.state == PA_SOURCE_SUSPENDED)
      suspended_ = true;
    else if (suspended_ && PA_SOURCE_IS_OPENED(look.state))
      resumed_ = true;
    else if (settled && look_ && *look_ == look)
      resumed_ = true;
    look_ = look;
  }

  bool needs_new_stream() const {
    if (check_default_ || resumed_) return true;
    if (stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY) return false;
    return steady_clock::now() >= retry_at_;
  }

  // Puts the stream on the monitor of the default output when it is elsewhere, ended, or went
  // through a suspend; says why once.
  void follow_default_output() {
    const bool resumed = std::exchange(resumed_, false);
    check_default_ = false;
    const bool ended = !stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY;
    if (!connection_.ready()) {
      taken_ = std::unexpected(
          fmt::format("the connection to the sound server ended: {}", connection_.last_error()));
      return;
    }
    connection_.set_deadline(steady_clock::now() + kRerouteTimeout);
    auto output = default_output(connection_);
    if (!output) {
      // No output to go to (the default one removed, none chosen yet): the stream goes on where
      // it is, or the next event or try finds one.
      if (ended) retry(fmt::format("no output to record: {}", output.error()));
      return;
    }
    const bool moved = output->sink != output_.sink;
    if (!moved && !ended && !resumed) return;
    retire_stream();
    // The first fragment of the new stream does not follow the last one of the old.
    first_of_stream_ = true;
    auto stream = connect_stream(output->monitor);
    if (stream) {
      stream_ = std::move(*stream);
      if (auto r = await_ready(); !r) {
        stream_.reset();
        stream = std::unexpected(r.error());
      }
    }
    if (!stream) {
      retry(fmt::format("could not record the monitor of {}: {}", output->sink, stream.error()));
      return;
    }
    retry_reported_ = false;
    retry_at_ = steady_clock::time_point::min();
    const std::string sink = output->sink;
    output_ = std::move(*output);
    // What the server told meanwhile was of the stream given up.
    suspended_ = resumed_ = false;
    look_.reset();
    seen_.monitor = false;
    look_at_output();
    if (moved)
      util::diagnostic_line(fmt::format(
          "[zelmar-zevuruvov] The default output is now {}; system audio goes on from its "
          "monitor in the same track",
          sink));
    else if (ended)
      util::diagnostic_line(fmt::format(
          "[zelmar-zevuruvov] The sound server ended the system-audio stream; it goes on from the "
          "monitor of {} in the same track",
          sink));
    else
      util::diagnostic_line(fmt::format(
          "[zelmar-zevuruvov] The output {} came back from a suspend; system audio goes on from "
          "a new stream of its monitor in the same track",
          sink));
  }

  // No stream for now: another try after a pause, said once until one succeeds.
  void retry(const std::string& why) {
    retire_stream();
    first_of_stream_ = true;
    retry_at_ = steady_clock::now() + kRetryPause;
    if (std::exchange(retry_reported_, true)) return;
    util::diagnostic_line(fmt::format(
        "[zelmar-zevuruvov] System audio is not being recorded ({}); trying again", why));
  }

  // Takes what the library still holds of the stream and closes it. The fragments still
  // waiting keep the times the stream gave them last.
  void retire_stream() {
    if (!stream_) return;
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
      take_fragments();
      if (auto at = read_end()) read_at_ = *at;
    }
    for (Fragment& fragment : fragments_) {
      if (fragment.retired) continue;
      fragment.retired = true;
      if (read_at_)
        fragment.started = *read_at_ - usec_of(read_ - fragment.position);
      else
        fragment.started = std::unexpected("the stream ended before the server told its timing");
    }
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    stream_.reset();
    read_ = 0;
    read_at_.reset();
  }

  // Moves every fragment the library holds into the device's own queue.
  void take_fragments() {
    bool took = false;
    while (taken_) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
        taken_ = std::unexpected(connection_.last_error());
        return;
      }
      if (bytes == 0) break;
      Fragment fragment{.position = read_, .bytes = bytes};
      if (data) {
        if (!spare_.empty()) {
          fragment.data = std::move(spare_.back());
          spare_.pop_back();
        }
        const auto* from = static_cast<const std::byte*>(data);
        fragment.data.assign(from, from + bytes);
      }
      if (pa_stream_drop(stream_.get()) < 0) {
        taken_ = std::unexpected(connection_.last_error());
        return;
      }
      read_ += bytes;
      took = true;
      // Less than a frame carries no audio.
      if (bytes >= frame_size_) {
        fragment.discontinuity = std::exchange(first_of_stream_, false);
        fragments_.push_back(std::move(fragment));
      }
    }
    // When the audio read so far played, kept for the fragments that outlive their stream: a
    // stream the server ends tells nothing more.
    if (took)
      if (auto at = read_end()) read_at_ = *at;
  }

  // When the stream's audio up to byte `position` ended, on the steady clock.
  std::expected<steady_clock::time_point, std::string> piece_end(std::uint64_t position) const {
    auto at_read = read_end();
    if (!at_read) return at_read;
    return *at_read - usec_of(read_ - position);
  }

  // When the stream's audio up to its read position `read_` played at the output. The stream's
  // latency reaches from the present back to its read position.
  std::expected<steady_clock::time_point, std::string> read_end() const {
    pa_usec_t latency = 0;
    int negative = 0;
    const auto now = steady_clock::now();
    if (pa_stream_get_latency(stream_.get(), &latency, &negative) < 0)
      return std::unexpected(connection_.last_error());
    return now -
           std::chrono::microseconds(static_cast<std::int64_t>(latency)) * (negative ? -1 : 1);
  }

  std::chrono::microseconds usec_of(std::uint64_t bytes) const {
    return std::chrono::microseconds(static_cast<std::int64_t>(pa_bytes_to_usec(bytes, &spec_)));
  }

  struct Fragment;

  // When the first `bytes` of a fragment of a stream that is gone ended.
  std::expected<steady_clock::time_point, std::string> retired_end(const Fragment& fragment,
                                                                   std::size_t bytes) const {
    if (!fragment.started) return fragment.started;
    return *fragment.started + usec_of(bytes);
  }

  // A stream that does not answer within this is given up and tried again later.
  static constexpr auto kRerouteTimeout = std::chrono::seconds(3);
  static constexpr auto kRetryPause = std::chrono::seconds(1);
  // A new stream's own arrival changes how its output stands for about this long.
  static constexpr auto kStreamSettling = std::chrono::seconds(1);

  // Declared in the order of acquisition, so they are released in reverse.
  Connection connection_;
  Stream stream_;
  // The output recorded; the track's format stays the one of the output it began on.
  Output output_;
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  std::uint32_t channel_mask_ = 0;
  std::size_t frame_size_ = 1;
  // Fragments taken from the library, oldest first; the first is handed out, possibly in
  // several pieces, from `offset_` on. Their buffers are used again.
  struct Fragment {
    // Where it starts in its stream (bytes), and its length.
    std::uint64_t position = 0;
    std::size_t bytes = 0;
    // Empty for a hole: bytes the server had nothing for.
    std::vector<std::byte> data;
    // The first of a new stream.
    bool discontinuity = false;
    // Its stream is gone, and its first frame ended `started`.
    bool retired = false;
    std::expected<steady_clock::time_point, std::string> started;
  };
  std::deque<Fragment> fragments_;
  static constexpr std::size_t kSpareBuffers = 4;
  std::vector<std::vector<std::byte>> spare_;
  // Why the library's queue could not be read, once it failed.
  std::expected<void, std::string> taken_;
  // Bytes taken from the stream since it began: its read position; and when that played, as
  // the server told it last.
  std::uint64_t read_ = 0;
  std::optional<steady_clock::time_point> read_at_;
  std::size_t offset_ = 0;
  std::uint32_t piece_frames_ = 0;
  // What the server's events ask for: a look at the default output; a new stream after the
  // monitor came back from a suspend.
  bool check_default_ = false;
  bool suspended_ = false;
  bool resumed_ = false;
  // How the output and its monitor stood when last asked, and the answers coming in.
  struct Look {
    pa_source_state_t state = PA_SOURCE_INVALID_STATE;
    pa_cvolume volume{};
    int mute = 0;
    pa_cvolume monitor_volume{};
    int monitor_mute = 0;
    bool operator==(const Look& other) const {
      return state == other.state && pa_cvolume_equal(&volume, &other.volume) &&
             mute == other.mute && pa_cvolume_equal(&monitor_volume, &other.monitor_volume) &&
             monitor_mute == other.monitor_mute;
    }
  };
  std::optional<Look> look_;
  struct {
    bool monitor = false;
    Look look;
  } seen_;
  // When the stream in use began to run.
  steady_clock::time_point stream_began_;
  bool first_of_stream_ = false;
  // Without a stream: when to try again, and whether the capture said so already.
  steady_clock::time_point retry_at_ = steady_clock::time_point::min();
  bool retry_reported_ = false;
};

}  // namespace

std::unique_ptr<LoopbackDevice> make_pulse_loopback_device() {
  return std::make_unique<PulseLoopbackDevice>();
}

std::optional<std::string> probe_sound_server(std::chrono::milliseconds timeout) {
  Connection connection;
  if (auto r = connection.open(steady_clock::now() + timeout); !r) return r.error();
  return std::nullopt;
}

}  // namespace zelmar::platform
