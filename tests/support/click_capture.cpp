#include "support/click_capture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/system_audio/wav_writer.hpp"
#include "platform/process_runner.hpp"
#include "support/find_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

extern char** environ;

namespace zelmar::testing {

namespace {

constexpr std::uint32_t kRate = 48000;
// A click: 1 ms up, 1 ms down, so its onset is one sample and nothing rings after it. Its
// level tells its index modulo `kLevels`.
constexpr int kClickFrames = 96;
constexpr int kLevels = 32;
constexpr int kLowestLevel = 3000;
constexpr int kLevelStep = 800;
constexpr int kOnsetLevel = kLowestLevel / 2;
// Seconds of silence before the first click, and after the last one's second.
constexpr double kLeadSilence = 2.0;
constexpr int kLineClicks = 5;

std::int16_t click_level(int index) {
  return static_cast<std::int16_t>(kLowestLevel + (index % kLevels) * kLevelStep);
}

// Clicks `first_index` to `first_index + clicks - 1`, the first `kLeadSilence` in.
std::string write_clicks(const std::filesystem::path& path, int first_index, int clicks) {
  auto writer = system_audio::WavWriter::create(path, 2, kRate, 0);
  if (!writer) return writer.error();
  const auto first = static_cast<std::uint64_t>(kLeadSilence * kRate);
  const std::uint64_t frames = first + std::uint64_t(clicks) * kRate + kRate / 2;
  for (std::uint64_t f = 0; f < frames; ++f) {
    std::int16_t v = 0;
    if (f >= first && f < first + std::uint64_t(clicks) * kRate) {
      const std::uint64_t at = (f - first) % kRate;
      const std::int16_t level = click_level(first_index + int((f - first) / kRate));
      if (at < kClickFrames) v = at < kClickFrames / 2 ? level : static_cast<std::int16_t>(-level);
    }
    (void)writer->write_sample(v);
    (void)writer->write_sample(v);
  }
  if (auto r = writer->finish(); !r) return r.error();
  return {};
}

// A click found in a recording: its onset frame and its index modulo `kLevels`.
struct Found {
  double frame;
  int residue;
};

// Finds clicks in a stream of left-channel samples fed in order.
class ClickFinder {
 public:
  void feed(std::int16_t sample) {
    const int magnitude = std::abs(int{sample});
    if (measuring_ > 0) {
      peak_ = std::max(peak_, magnitude);
      if (--measuring_ == 0)
        found_.push_back(
            {onset_, int(std::lround(double(peak_ - kLowestLevel) / kLevelStep)) % kLevels});
    } else if (frame_ >= quiet_until_ && magnitude >= kOnsetLevel) {
      onset_ = double(frame_);
      peak_ = magnitude;
      measuring_ = kClickFrames / 2 - 8;
      quiet_until_ = frame_ + kRate / 2;
    }
    ++frame_;
  }
  const std::vector<Found>& found() const { return found_; }

 private:
  std::uint64_t frame_ = 0;
  std::uint64_t quiet_until_ = 0;
  int measuring_ = 0;
  int peak_ = 0;
  double onset_ = 0;
  std::vector<Found> found_;
};

std::int16_t louder(std::int16_t a, std::int16_t b) {
  return std::abs(int{a}) >= std::abs(int{b}) ? a : b;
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

// Starts `args`; with `piped`, its standard input and output on pipes; its standard error into
// `errors` when one is named.
std::expected<Child, std::string> spawn(const std::vector<std::string>& args, bool piped,
                                        const std::filesystem::path& errors = {}) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (piped && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0))
    return std::unexpected("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  if (!errors.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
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

double steady_seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The output recorded plainly by parec, every frame the server delivers one after the other,
// each read timed on the monotonic clock as it arrives.
class PlainRecording {
 public:
  explicit PlainRecording(int fd) : fd_(fd), thread_([this] { read_all(); }) {}
  ~PlainRecording() { join(); }

  // Once the recorder has ended.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Each click's index and delivery time (monotonic seconds): the floor, over the reads of the
  // `kFloorSeconds` that follow it, of the read's time less the frames after the onset. (Over
  // the whole rest of a long recording, the output's drift would move it: 40 ppm make 24 ms in
  // ten minutes.) Each click is the next after the one before whose level it has: a server on
  // a busy machine may drop a click even from a plain recording.
  std::vector<std::pair<int, double>> deliveries() const {
    constexpr double kFloorSeconds = 10.0;
    std::vector<std::pair<int, double>> out;
    std::size_t read = 0;
    for (const Found& click : finder_.found()) {
      int index = out.empty() ? 0 : out.back().first + 1;
      while (index % kLevels != click.residue) ++index;
      while (read < reads_.size() && double(reads_[read].second) <= click.frame) ++read;
      if (read == reads_.size()) break;
      double least = std::numeric_limits<double>::infinity();
      for (std::size_t r = read;
           r < reads_.size() && reads_[r].first - reads_[read].first <= kFloorSeconds; ++r)
        least = std::min(least, reads_[r].first - (double(reads_[r].second) - click.frame) / kRate);
      out.emplace_back(index, least);
    }
    return out;
  }

 private:
  void read_all() {
    constexpr std::size_t kFrameBytes = 4;  // two 16-bit channels
    std::vector<std::byte> buffer(16384);
    std::size_t kept = 0;  // bytes of an unfinished frame from the last read
    std::uint64_t frames = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data() + kept, buffer.size() - kept);
      if (got <= 0) break;
      const double now = steady_seconds(std::chrono::steady_clock::now());
      const std::size_t bytes = kept + std::size_t(got);
      const std::size_t whole = bytes / kFrameBytes;
      for (std::size_t i = 0; i < whole; ++i) {
        std::int16_t channels[2];
        std::memcpy(channels, buffer.data() + i * kFrameBytes, sizeof channels);
        // PipeWire may leave a recorder of the monitor without one channel after a suspend.
        finder_.feed(louder(channels[0], channels[1]));
      }
      frames += whole;
      kept = bytes - whole * kFrameBytes;
      std::memmove(buffer.data(), buffer.data() + whole * kFrameBytes, kept);
      reads_.emplace_back(now, frames);
    }
    ::close(fd_);
  }

  int fd_;
  ClickFinder finder_;
  // Each read's time and the frames delivered up to its end.
  std::vector<std::pair<double, std::uint64_t>> reads_;
  std::thread thread_;
};

// The capture's start on the monotonic clock, from its start time on the wall clock.
double steady_from_wall_ms(std::uint64_t wall_ms) {
  const auto steady = std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now();
  const double wall_s = std::chrono::duration<double>(wall.time_since_epoch()).count();
  return steady_seconds(steady) - (wall_s - double(wall_ms) / 1000.0);
}

// Runs pactl; its output, or why it failed.
std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) {
  const auto program = find_program("pactl");
  if (program.empty()) return std::unexpected("pactl is needed to change the sound server");
  platform::SystemProcessRunner runner(std::chrono::seconds(10));
  auto out = runner.run(program, args);
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0)
    return std::unexpected(
        fmt::format("pactl {} failed: {}", fmt::join(args, " "), out->stderr_bytes));
  return out->stdout_bytes;
}

// The indices of the `kind` ("sink-inputs", "source-outputs") of process `pid`.
std::vector<std::string> streams_of(const std::string& kind, pid_t pid) {
  std::vector<std::string> found;
  const auto listed = pactl({"list", kind});
  if (!listed) return found;
  const std::string owner = fmt::format("application.process.id = \"{}\"", pid);
  std::string current;
  std::size_t from = 0;
  while (from < listed->size()) {
    std::size_t to = listed->find('\n', from);
    if (to == std::string::npos) to = listed->size();
    const std::string_view line(listed->data() + from, to - from);
    if (!line.empty() && line.front() != '\t' && line.front() != ' ') {
      const auto hash = line.find('#');
      current = hash == std::string_view::npos ? std::string() : std::string(line.substr(hash + 1));
    } else if (line.find(owner) != std::string_view::npos && !current.empty()) {
      found.push_back(current);
    }
    from = to + 1;
  }
  return found;
}

// Moves what process `pid` plays or records (`kind`) to `device`.
std::string move_streams(const std::string& kind, pid_t pid, const std::string& device) {
  const std::string verb = kind == "sink-inputs" ? "move-sink-input" : "move-source-output";
  for (const std::string& index : streams_of(kind, pid))
    if (auto moved = pactl({verb, index, device}); !moved) return moved.error();
  return {};
}

// A plain recording of one monitor.
struct Reference {
  std::string monitor;
  Child child;
  std::unique_ptr<PlainRecording> heard;
  // Its monitor went away with its output: it was stopped there, and holds what it heard.
  bool ended = false;

  // Stops parec; false when it had failed by itself.
  bool end() {
    if (child.pid < 0) return true;
    ::kill(child.pid, SIGTERM);
    const int status = child.finish();
    child.pid = -1;
    heard->join();
    // parec ends on SIGTERM as asked, or with an error when its monitor went away.
    return ended || WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
};

bool source_exists(const std::string& name) {
  const auto listed = pactl({"list", "short", "sources"});
  return listed && listed->find("\t" + name + "\t") != std::string::npos;
}

}  // namespace

std::string ClickCapture::describe() const {
  std::string text = "errors (click: ms):";
  for (const Click& click : clicks) {
    if (click.error_ms)
      text += fmt::format(" {}: {:.1f}", click.index, *click.error_ms);
    else
      text += fmt::format(" {}: {}", click.index, click.in_hold ? "lost in a hold" : "missing");
  }
  for (const std::string& stray : strays) text += "; " + stray;
  if (!unheard.empty()) {
    text += "; not in the plain recordings:";
    for (const int k : unheard) text += fmt::format(" {}", k);
  }
  for (const std::string& one : one_channel) text += "; " + one;
  for (const std::string& line : diagnostics) text += "\n" + line;
  return text;
}

std::string ClickCapture::describe_off(double ms) const {
  std::string off;
  for (const Click& click : clicks)
    if (!click.error_ms)
      off += fmt::format(" {}: {}", click.index, click.in_hold ? "lost in a hold" : "missing");
    else if (std::abs(*click.error_ms) > ms)
      off += fmt::format(" {}: {:.1f}", click.index, *click.error_ms);
  return fmt::format("clicks more than {:g} ms off (click: ms):{}", ms,
                     off.empty() ? " none" : off);
}

int ClickCapture::lines_with(const std::string& text) const {
  return static_cast<int>(std::count_if(diagnostics.begin(), diagnostics.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

// With ZELMAR_CLICK_REFERENCE naming a file, the clicks' delivery (ms after the capture's
// start) and where the capture put them, in the form of the shared capture traces' reference
// (with ZELMAR_CAPTURE_TRACE set as well, the run leaves a trace that replays against it).
namespace {
void write_reference(const ClickCapture& run) {
  const char* path = std::getenv("ZELMAR_CLICK_REFERENCE");
  if (!path || !*path) return;
  std::string delivered, errs;
  for (const auto& click : run.clicks) {
    if (!click.error_ms) continue;
    delivered += fmt::format("{}[{},{:.3f}]", delivered.empty() ? "" : ",", click.index,
                             click.delivered_s * 1000.0);
    errs += fmt::format("{}[{},{:.3f}]", errs.empty() ? "" : ",", click.index, *click.error_ms);
  }
  std::ofstream(path) << fmt::format("{{\"startedAt\":0,\"delivered\":[{}],\"errs\":[{}]}}\n",
                                     delivered, errs);
}
}  // namespace

ClickCapture capture_clicks(const ClickRun& run) {
  ClickCapture out;
  std::vector<Playback> playbacks = run.playbacks;
  if (playbacks.empty()) playbacks.push_back({.count = static_cast<int>(run.length.count())});
  for (const Playback& p : playbacks) out.played = std::max(out.played, p.first + p.count);
  const auto paplay = find_program("paplay");
  if (paplay.empty()) return {.error = "paplay is needed to play into the default output"};
  TempDir dir;
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < playbacks.size(); ++i) {
    files.push_back(dir / fmt::format("clicks{}.wav", i));
    if (auto e = write_clicks(files.back(), playbacks[i].first, playbacks[i].count); !e.empty())
      return {.error = e};
  }
  const auto captured = dir / "captured.wav";
  const auto log = dir / "capture.log";
  const auto probe =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "capture_probe";

  // Each monitor recorded plainly, every frame the server delivers one after the other: it
  // hears what the server played, so a click that the player itself delivered late (a player
  // that ran dry on a busy machine) is late there too.
  const auto parec = find_program("parec");
  if (parec.empty()) return {.error = "parec is needed to record the output plainly"};
  std::vector<std::string> monitors = run.monitors;
  if (monitors.empty()) {
    auto sink = pactl({"get-default-sink"});
    if (!sink) return {.error = sink.error()};
    monitors.push_back(sink->substr(0, sink->find('\n')) + ".monitor");
  }
  std::vector<Reference> references;
  const auto end_plain = [&] {
    int failed = 0;
    for (Reference& r : references) failed += r.end() ? 0 : 1;
    return failed;
  };
  for (const std::string& monitor : monitors) {
    auto plain = spawn({parec.string(), "--device=" + monitor, "--raw", "--format=s16le",
                        "--rate=48000", "--channels=2", "--latency-msec=20"},
                       true);
    if (!plain) {
      end_plain();
      return {.error = plain.error()};
    }
    // Room for seconds of audio, so that parec never waits on a reader its CPUs keep busy.
    (void)::fcntl(plain->out, F_SETPIPE_SZ, 1 << 20);
    auto heard = std::make_unique<PlainRecording>(std::exchange(plain->out, -1));
    references.push_back({monitor, *plain, std::move(heard)});
  }

  std::vector<Child> players;
  const auto end_players = [&] {
    bool ok = true;
    for (Child& player : players) {
      const int played = player.finish();
      ok = ok && WIFEXITED(played) && WEXITSTATUS(played) == 0;
    }
    players.clear();
    return ok;
  };
  auto first_player = spawn({paplay.string(), files[0].string()}, false);
  if (!first_player) {
    end_plain();
    return {.error = first_player.error()};
  }
  players.push_back(*first_player);
  const auto clicks_from = std::chrono::steady_clock::now();
  // Playing before the capture starts is part of what is being tested, not a wait.
  std::this_thread::sleep_until(clicks_from + run.lead);
  auto app = spawn({probe.string(), captured.string()}, true, log);
  if (!app) {
    end_players();
    end_plain();
    return {.error = app.error()};
  }
  const std::string started = app->read_line(std::chrono::seconds(30));
  constexpr std::string_view kStartKey = "\"startedAtEpochMs\":";
  const auto key = started.find(kStartKey);
  if (!started.starts_with("started {\"path\"") || key == std::string::npos) {
    app->finish();
    end_players();
    end_plain();
    return {.error = "the capture did not start: " + started};
  }
  const double start =
      steady_from_wall_ms(std::strtoull(started.c_str() + key + kStartKey.size(), nullptr, 10));
  const auto started_at = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(start)));
  std::vector<std::pair<double, double>> held;
  std::string failed_step;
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

    // The holds, steps and later players in the order of their times; they are what is being
    // tested, not waits for something.
    struct Action {
      std::chrono::steady_clock::time_point at;
      const Hold* hold = nullptr;
      const ServerStep* step = nullptr;
      std::size_t player = 0;
    };
    std::vector<Action> actions;
    for (const Hold& hold : run.holds)
      actions.push_back({.at = started_at + hold.at, .hold = &hold});
    for (const ServerStep& step : run.steps)
      actions.push_back({.at = clicks_from + step.at, .step = &step});
    for (std::size_t i = 1; i < playbacks.size(); ++i)
      actions.push_back({.at = clicks_from + playbacks[i].at, .player = i});
    std::stable_sort(actions.begin(), actions.end(),
                     [](const Action& a, const Action& b) { return a.at < b.at; });
    for (const Action& action : actions) {
      std::this_thread::sleep_until(action.at);
      const double from = steady_seconds(std::chrono::steady_clock::now());
      if (action.hold) {
        ::kill(app->pid, SIGSTOP);
        std::this_thread::sleep_for(action.hold->length);
        ::kill(app->pid, SIGCONT);
        held.emplace_back(from - start, steady_seconds(std::chrono::steady_clock::now()) - start);
      } else if (action.step) {
        out.steps_s.push_back(from - start);
        const auto failed = [&](const std::string& why) {
          if (!why.empty() && failed_step.empty()) failed_step = why;
        };
        if (!action.step->move_playback_to.empty())
          for (const Child& player : players)
            failed(move_streams("sink-inputs", player.pid, action.step->move_playback_to));
        for (const auto& args : action.step->pactl)
          if (auto r = pactl(args); !r) failed(r.error());
        if (action.step->kill_capture_stream)
          for (const std::string& index : streams_of("source-outputs", app->pid))
            if (auto r = pactl({"kill-source-output", index}); !r) failed(r.error());
        // The plain recordings stay on their monitors, wherever the server would take them; one
        // whose monitor went away has heard all it could.
        for (Reference& r : references) {
          if (r.ended) continue;
          if (!source_exists(r.monitor)) {
            r.ended = true;
            r.end();
            continue;
          }
          failed(move_streams("source-outputs", r.child.pid, r.monitor));
        }
      } else {
        auto player = spawn({paplay.string(), files[action.player].string()}, false);
        if (!player && failed_step.empty()) failed_step = player.error();
        if (player) players.push_back(*player);
      }
    }
    if (!end_players()) {
      app->finish();
      end_plain();
      return {.error = "paplay failed"};
    }
  }
  // A capture that ended by itself closed its input: the write fails rather than ending this
  // process, and the capture's status says how it ended.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  const bool asked = ::write(app->in, "\n", 1) == 1;
  ::sigaction(SIGPIPE, &before, nullptr);
  if (!asked) {
    const int ended = app->finish();
    end_plain();
    return {.error =
                WIFSIGNALED(ended)
                    ? fmt::format("the capture died of signal {} before its stop", WTERMSIG(ended))
                    : fmt::format("the capture exited ({}) before its stop", WEXITSTATUS(ended))};
  }
  const double stop = steady_seconds(std::chrono::steady_clock::now()) - start;
  const std::string stopped = app->read_line(std::chrono::seconds(30));
  const int status = app->finish();
  const int plain_failed = end_plain();
  {
    const std::string text = read_file(log);
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t to = text.find('\n', from);
      if (to == std::string::npos) to = text.size();
      const std::string line = text.substr(from, to - from);
      if (line.starts_with("[zelmar-zevuruvov]")) out.diagnostics.push_back(line);
      from = to + 1;
    }
  }
  if (!failed_step.empty()) return {.error = "a step failed: " + failed_step};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {.error = "the capture did not stop cleanly: " + stopped};
  if (plain_failed != 0) return {.error = "parec failed"};

  // Every click each plain recording heard, by when it was delivered.
  std::vector<std::pair<int, double>> delivered;
  for (const Reference& r : references) {
    const auto heard = r.heard->deliveries();
    delivered.insert(delivered.end(), heard.begin(), heard.end());
  }
  std::sort(delivered.begin(), delivered.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  if (delivered.size() < std::size_t(out.played) / 2)
    return {.error = fmt::format("the plain recordings hold {} of {} clicks", delivered.size(),
                                 out.played)};
  for (int k = 0; k < out.played; ++k)
    if (std::none_of(delivered.begin(), delivered.end(),
                     [k](const auto& click) { return click.first == k; }))
      out.unheard.push_back(k);
  auto wav = read_wav(captured);
  if (!wav) return {.error = wav.error()};
  if (wav->sample_rate != kRate || wav->channels != 2)
    return {.error =
                fmt::format("a capture of {} Hz, {} channels", wav->sample_rate, wav->channels)};

  // Every click delivered while the capture ran. One delivered within the placement's allowance
  // of the start may begin before the track's frame 0 and be cut there; it is neither looked
  // for nor, what is left of it, a stray.
  constexpr double kStartEdge = 0.02;
  std::vector<std::size_t> slot_of(delivered.size(), SIZE_MAX);
  for (std::size_t d = 0; d < delivered.size(); ++d) {
    const auto& [index, when] = delivered[d];
    const double at = when - start;
    if (index >= out.played) continue;
    if (at < kStartEdge || at > stop - 0.01) continue;
    ClickCapture::Click click{.index = index, .delivered_s = at};
    // A server whose buffer for the held capture filled up goes on losing new audio until the
    // capture has read some of it back: a click just after the hold may be lost as well.
    constexpr double kDrainSeconds = 1.0;
    for (const auto& [from, to] : held) click.in_hold |= at >= from && at <= to + kDrainSeconds;
    slot_of[d] = out.clicks.size();
    out.clicks.push_back(click);
  }
  // The capture's clicks on each channel, and on either.
  ClickFinder left, right, either;
  for (std::size_t f = 0; f < wav->frames(); ++f) {
    const std::int16_t l = wav->samples[f * 2], r = wav->samples[f * 2 + 1];
    left.feed(l);
    right.feed(r);
    either.feed(louder(l, r));
  }
  const auto one_sided = [&](const ClickFinder& in, const ClickFinder& other, const char* side) {
    for (const Found& found : in.found())
      if (std::none_of(other.found().begin(), other.found().end(), [&](const Found& o) {
            return o.residue == found.residue && std::abs(o.frame - found.frame) <= 2;
          }))
        out.one_channel.push_back(fmt::format("a click of level {} at {:.3f} s on the {} only",
                                              found.residue, found.frame / kRate, side));
  };
  one_sided(left, right, "left");
  one_sided(right, left, "right");
  // What the capture holds away from the clicks.
  {
    constexpr std::size_t kAway = kRate / 100;
    std::size_t next = 0;
    const auto& found = either.found();
    for (std::size_t f = 0; f < wav->frames(); ++f) {
      while (next < found.size() && double(f) > found[next].frame + kClickFrames + kAway) ++next;
      if (next < found.size() && double(f) + double(kAway) >= found[next].frame) continue;
      out.between_clicks_peak =
          std::max({out.between_clicks_peak, std::abs(int{wav->samples[f * 2]}),
                    std::abs(int{wav->samples[f * 2 + 1]})});
    }
  }
  // Each of the capture's clicks is the one of its level delivered nearest to where it lies.
  for (const Found& found : either.found()) {
    const double at = found.frame / kRate;
    std::size_t nearest = SIZE_MAX;
    for (std::size_t d = 0; d < delivered.size(); ++d)
      if (delivered[d].first % kLevels == found.residue &&
          (nearest == SIZE_MAX || std::abs(delivered[d].second - start - at) <
                                      std::abs(delivered[nearest].second - start - at)))
        nearest = d;
    const std::size_t slot = nearest == SIZE_MAX ? SIZE_MAX : slot_of[nearest];
    if (slot == SIZE_MAX && nearest != SIZE_MAX &&
        delivered[nearest].second - start > -kStartEdge && at < kStartEdge)
      continue;
    if (slot == SIZE_MAX || out.clicks[slot].error_ms) {
      out.strays.push_back(fmt::format("a click of level {} at {:.3f} s", found.residue, at));
      continue;
    }
    out.clicks[slot].error_ms = (at - out.clicks[slot].delivered_s) * 1000.0;
  }
  std::vector<double> errors;
  for (const auto& click : out.clicks) {
    if (click.error_ms) {
      errors.push_back(*click.error_ms);
      out.worst_ms = std::max(out.worst_ms, std::abs(*click.error_ms));
      continue;
    }
    // A click delivered twice (on the output left and the one gone to) is there once.
    const bool kept_once = std::any_of(out.clicks.begin(), out.clicks.end(), [&](const auto& c) {
      return c.index == click.index && c.error_ms;
    });
    if (!click.in_hold && !kept_once) out.missing.push_back(click.index);
  }
  if (errors.size() < std::size_t(2 * kLineClicks))
    return {.error = fmt::format("only {} clicks found; {}", errors.size(), out.describe())};
  double first = 0, last = 0;
  for (std::size_t k = 0; k < std::size_t(kLineClicks); ++k) {
    first += errors[k] / kLineClicks;
    last += errors[errors.size() - 1 - k] / kLineClicks;
  }
  out.start_ms = first;
  out.slide_ms = last - first;
  write_reference(out);
  return out;
}

}  // namespace zelmar::testing
