#include "support/click_capture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "commands/system_audio/wav_writer.hpp"
#include "support/find_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

extern char** environ;

namespace zelmar::testing {

namespace {

constexpr std::uint32_t kRate = 48000;
// A click: 1 ms up, 1 ms down, so its onset is one sample and nothing rings after it.
constexpr int kClickFrames = 96;
constexpr std::int16_t kClickLevel = 20000;
constexpr int kLineClicks = 5;

std::string write_clicks(const std::filesystem::path& path, int clicks) {
  auto writer = system_audio::WavWriter::create(path, 2, kRate, 0);
  if (!writer) return writer.error();
  // Two seconds of silence before the first click, while the server settles the new stream's
  // latency (PulseAudio may pause its output for a moment then), and half a second after the
  // last click's second.
  const std::uint64_t first = 2 * kRate;
  const std::uint64_t frames = first + std::uint64_t(clicks) * kRate + kRate / 2;
  for (std::uint64_t f = 0; f < frames; ++f) {
    std::int16_t v = 0;
    if (f >= first && f < first + std::uint64_t(clicks) * kRate) {
      const std::uint64_t at = (f - first) % kRate;
      if (at < kClickFrames)
        v = at < kClickFrames / 2 ? kClickLevel : static_cast<std::int16_t>(-kClickLevel);
    }
    (void)writer->write_sample(v);
    (void)writer->write_sample(v);
  }
  if (auto r = writer->finish(); !r) return r.error();
  return {};
}

// A child with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  std::string read_line(std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{.fd = out, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 200) <= 0) continue;
      char c;
      if (::read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  int finish() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
  }
};

std::expected<Child, std::string> spawn(const std::vector<std::string>& args, bool piped) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (piped && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0))
    return std::unexpected("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  const int failed = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    ::close(in[0]);
    ::close(out[1]);
    child.in = in[1];
    child.out = out[0];
  }
  if (failed != 0) {
    child.pid = -1;
    child.finish();
    return std::unexpected(fmt::format("could not start {}", args[0]));
  }
  return child;
}

// Spins on each of `cpus` until told to stop, as other programs on a busy desktop do.
class BusyLoops {
 public:
  explicit BusyLoops(const std::vector<int>& cpus) {
    for (const int cpu : cpus)
      threads_.emplace_back([this, cpu] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        (void)::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        volatile std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Each click's onset (frame), with its index counted in seconds from the first.
std::vector<std::pair<long, double>> find_clicks(const WavFile& wav) {
  std::vector<std::pair<long, double>> found;
  std::uint64_t quiet_until = 0;
  for (std::uint64_t f = 0; f < wav.frames(); ++f) {
    if (f < quiet_until || std::abs(int{wav.samples[f * wav.channels]}) < kClickLevel / 5) continue;
    const long index = found.empty() ? 0 : std::lround((double(f) - found.front().second) / kRate);
    found.emplace_back(index, double(f));
    quiet_until = f + kRate / 2;
  }
  return found;
}

std::string missing_clicks(const std::vector<std::pair<long, double>>& found, int played,
                           double seconds) {
  std::string missing;
  for (std::size_t k = 1, at = 1; k < std::size_t(played) && at <= found.size(); ++k) {
    if (at < found.size() && found[at].first == long(k))
      ++at;
    else
      missing += fmt::format(" {}", k);
  }
  return fmt::format(
      "{} of {} clicks found, the first {:.3f} s into {:.3f} s; counted from it, missing:{}",
      found.size(), played, found.empty() ? 0.0 : found.front().second / kRate, seconds, missing);
}

// The output recorded plainly by parec, every frame the server delivers one after the other,
// read as it arrives: where each click lies in it, and how the server's delivery keeps pace
// with the monotonic clock.
class PlainRecording {
 public:
  explicit PlainRecording(int fd) : fd_(fd), thread_([this] { read_all(); }) {}
  ~PlainRecording() { join(); }

  // Once the recorder has ended.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  const std::vector<std::pair<long, double>>& clicks() const { return clicks_; }
  double seconds() const { return double(frames_) / kRate; }

  // How many frames a second the server delivered fewer than the monotonic clock passed (a
  // device slower than that clock: > 0): the line through the floor of the arrivals' lateness,
  // the least of every 20 s (the server's delivery wobbles by some 20 ms over 10 to 20 s and
  // falls back), from 10 s on. 0 for a run too short to tell.
  double pace() const {
    constexpr std::size_t kBlock = 20, kFrom = 10;
    std::vector<std::pair<double, double>> floor;
    for (std::size_t s = kFrom; s + kBlock <= earliest_.size(); s += kBlock)
      floor.emplace_back(
          double(s) + kBlock / 2.0,
          *std::min_element(earliest_.begin() + long(s), earliest_.begin() + long(s + kBlock)));
    if (floor.size() < 3) return 0.0;
    double mx = 0, my = 0;
    for (const auto& [x, y] : floor) mx += x / double(floor.size()), my += y / double(floor.size());
    double sxy = 0, sxx = 0;
    for (const auto& [x, y] : floor) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
    return sxy / sxx;
  }

 private:
  void read_all() {
    constexpr std::size_t kFrameBytes = 4;  // two 16-bit channels
    std::vector<std::byte> buffer(16384);
    std::size_t kept = 0;  // bytes of an unfinished frame from the last read
    std::optional<std::chrono::steady_clock::time_point> start;
    std::uint64_t quiet_until = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data() + kept, buffer.size() - kept);
      if (got <= 0) break;
      const auto now = std::chrono::steady_clock::now();
      const std::size_t bytes = kept + std::size_t(got);
      const std::size_t frames = bytes / kFrameBytes;
      for (std::size_t i = 0; i < frames; ++i, ++frames_) {
        std::int16_t left;
        std::memcpy(&left, buffer.data() + i * kFrameBytes, sizeof left);
        if (frames_ < quiet_until || std::abs(int{left}) < kClickLevel / 5) continue;
        const long index =
            clicks_.empty() ? 0 : std::lround((double(frames_) - clicks_.front().second) / kRate);
        clicks_.emplace_back(index, double(frames_));
        quiet_until = frames_ + kRate / 2;
      }
      kept = bytes - frames * kFrameBytes;
      std::memmove(buffer.data(), buffer.data() + frames * kFrameBytes, kept);
      // Counted from the first delivery, as a capture counts from its start.
      if (!start) start = now;
      const double at = std::chrono::duration<double>(now - *start).count();
      const double late = at * kRate - double(frames_);
      const auto second = std::size_t(at);
      if (earliest_.size() <= second) earliest_.resize(second + 1, late);
      earliest_[second] = std::min(earliest_[second], late);
    }
    ::close(fd_);
  }

  int fd_;
  std::uint64_t frames_ = 0;
  std::vector<std::pair<long, double>> clicks_;
  std::vector<double> earliest_;
  std::thread thread_;
};

}  // namespace

ClickCapture capture_clicks(std::chrono::seconds length, std::chrono::milliseconds hold,
                            std::chrono::milliseconds hold_at) {
  ClickCapture out;
  out.played = static_cast<int>(length.count());
  const auto paplay = find_program("paplay");
  if (paplay.empty()) return {.error = "paplay is needed to play into the default output"};
  TempDir dir;
  const auto clicks = dir / "clicks.wav";
  if (auto e = write_clicks(clicks, out.played); !e.empty()) return {.error = e};
  const auto captured = dir / "captured.wav";
  const auto probe =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "capture_probe";

  // The same output recorded plainly, every frame the server delivers one after the other: it
  // hears what the server played, so a click that the player itself delivered late (a player
  // that ran dry on a busy machine) is late there too. Its frames are counted in the device's
  // own time, which the capture keeps to the monotonic clock; the pace at which the server
  // delivered them turns one into the other, and only the capture's placement is measured.
  const auto parec = find_program("parec");
  if (parec.empty()) return {.error = "parec is needed to record the output plainly"};
  auto plain = spawn({parec.string(), "--device=@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                      "--rate=48000", "--channels=2", "--latency-msec=40"},
                     true);
  if (!plain) return {.error = plain.error()};
  // Room for seconds of audio, so that parec never waits on a reader its CPUs keep busy.
  (void)::fcntl(plain->out, F_SETPIPE_SZ, 1 << 20);
  PlainRecording heard(std::exchange(plain->out, -1));
  const auto end_plain = [&] {
    ::kill(plain->pid, SIGTERM);
    const int status = plain->finish();
    heard.join();
    return status;
  };

  auto app = spawn({probe.string(), captured.string()}, true);
  if (!app) {
    end_plain();
    return {.error = app.error()};
  }
  const std::string started = app->read_line(std::chrono::seconds(30));
  if (!started.starts_with("started {\"path\"")) {
    app->finish();
    end_plain();
    return {.error = "the capture did not start: " + started};
  }
  {
    // The capture shares its CPUs with loops that never yield.
    cpu_set_t mine;
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof mine, &mine) == 0)
      for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
    cpu_set_t theirs;
    CPU_ZERO(&theirs);
    for (const int cpu : cpus) CPU_SET(cpu, &theirs);
    (void)::sched_setaffinity(app->pid, sizeof theirs, &theirs);
    BusyLoops busy(cpus);

    auto player = spawn({paplay.string(), clicks.string()}, false);
    if (!player) {
      app->finish();
      end_plain();
      return {.error = player.error()};
    }
    // The hold is what is being tested, not a wait for something.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + hold_at);
    ::kill(app->pid, SIGSTOP);
    std::this_thread::sleep_for(hold);
    ::kill(app->pid, SIGCONT);
    const int played = player->finish();
    if (!WIFEXITED(played) || WEXITSTATUS(played) != 0) {
      app->finish();
      end_plain();
      return {.error = "paplay failed"};
    }
  }
  if (::write(app->in, "\n", 1) != 1) {
    app->finish();
    end_plain();
    return {.error = "could not ask the capture to stop"};
  }
  const std::string stopped = app->read_line(std::chrono::seconds(30));
  const int status = app->finish();
  const int plain_status = end_plain();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {.error = "the capture did not stop cleanly: " + stopped};
  // parec ends on SIGTERM as asked.
  if (!WIFSIGNALED(plain_status) && (!WIFEXITED(plain_status) || WEXITSTATUS(plain_status) != 0))
    return {.error = "parec failed"};

  auto wav = read_wav(captured);
  if (!wav) return {.error = wav.error()};
  if (wav->sample_rate != kRate || wav->channels != 2)
    return {.error =
                fmt::format("a capture of {} Hz, {} channels", wav->sample_rate, wav->channels)};
  const auto found = find_clicks(*wav);
  auto expected = heard.clicks();
  if (int(expected.size()) != out.played)
    return {.error =
                "the plain recording: " + missing_clicks(expected, out.played, heard.seconds())};
  // Where each click belongs on the monotonic clock: a device slower than it delivered fewer
  // frames by then.
  const double pace = heard.pace();
  out.device_ppm = -pace / kRate * 1e6;
  for (auto& click : expected) click.second += pace * click.second / kRate;
  if (int(found.size()) != out.played)
    return {.error = missing_clicks(found, out.played, wav->seconds())};
  double line = 0, player_line = 0;
  for (int k = 0; k < kLineClicks; ++k) {
    const auto i = std::size_t(k);
    line += (found[i].second - expected[i].second) / kLineClicks;
    player_line += (heard.clicks()[i].second - double(k) * kRate) / kLineClicks;
  }
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (found[k].first != long(k))
      return {.error = fmt::format("click {} found in the place of click {}", k, found[k].first)};
    const double off = (found[k].second - expected[k].second - line) * 1000.0 / kRate;
    out.offsets_ms.push_back(off);
    out.worst_ms = std::max(out.worst_ms, std::abs(off));
  }
  for (int k = 0; k < kLineClicks; ++k) {
    const std::size_t last = found.size() - 1 - std::size_t(k);
    out.slide_ms += out.offsets_ms[last] / kLineClicks;
    out.player_slide_ms += (heard.clicks()[last].second - double(last) * kRate - player_line) *
                           1000.0 / kRate / kLineClicks;
  }
  return out;
}

}  // namespace zelmar::testing
