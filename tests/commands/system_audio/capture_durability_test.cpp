// The system-audio track against power loss and a full disk: what the disk holds of it at any
// instant, and what a capture does when its file can take no more.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "commands/system_audio/capture_control.hpp"
#include "commands/system_audio/wav_writer.hpp"
#include "support/scripted_loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace zelmar::system_audio {
namespace {

using namespace std::chrono_literals;
using testing::int_format;
using testing::LoopbackScript;
using testing::packet_of_bytes;
using testing::read_wav;
using testing::ScriptedWake;
using testing::TempDir;

constexpr auto kPatience = 10s;
// Stereo 16-bit at 48 kHz.
constexpr std::uint64_t kBytesPerSecond = 48000 * 4;

constexpr std::uint64_t kHeaderBytes = 44;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::array<char, 65536> chunk{};
  for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) out.append(chunk.data(), n);
  ::close(fd);
  return out;
}

// What the disk holds of one file, as its writer's own fdatasync calls put it there: the test
// binary's fdatasync (below) takes the file's bytes whenever it is called on a descriptor of the
// watched file, then has the kernel sync it. A power cut at any instant leaves at least the
// bytes of the last call (and maybe some the kernel wrote back on its own), so a header is safe
// only when the data it describes was on the disk before the call that takes the header there.
struct SyncedFile {
  std::filesystem::path path;
  // The file's bytes at the last sync.
  std::string bytes;
  int syncs = 0;
  // Set when a sync took a header describing more data than the syncs before it had put on the
  // disk: a cut during that sync could leave the header without the samples it claims.
  std::optional<std::string> header_ahead;
};

std::mutex disk_mutex;
std::optional<SyncedFile> disk;

// Watches `path` for the life of the object.
class DiskOfFile {
 public:
  explicit DiskOfFile(const std::filesystem::path& path) {
    const std::lock_guard lock(disk_mutex);
    disk = SyncedFile{.path = std::filesystem::weakly_canonical(path)};
  }
  ~DiskOfFile() {
    const std::lock_guard lock(disk_mutex);
    disk.reset();
  }
  DiskOfFile(const DiskOfFile&) = delete;
  DiskOfFile& operator=(const DiskOfFile&) = delete;

  SyncedFile now() const {
    const std::lock_guard lock(disk_mutex);
    return *disk;
  }
};

void on_fdatasync(int fd) {
  const std::lock_guard lock(disk_mutex);
  if (!disk) return;
  std::error_code ec;
  const auto named = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || named != disk->path) return;
  std::string bytes = file_bytes(named);
  const std::uint64_t on_disk =
      disk->bytes.size() > kHeaderBytes ? disk->bytes.size() - kHeaderBytes : 0;
  if (bytes.size() >= kHeaderBytes && u32_at(bytes, 40) > on_disk && !disk->header_ahead)
    disk->header_ahead = "sync " + std::to_string(disk->syncs + 1) + " took a header of " +
                         std::to_string(u32_at(bytes, 40)) + " data bytes while the disk held " +
                         std::to_string(on_disk);
  disk->bytes = std::move(bytes);
  ++disk->syncs;
}

}  // namespace
}  // namespace zelmar::system_audio

// Every fdatasync of the test binary passes here on its way to the kernel.
extern "C" int fdatasync(int fd) {
  zelmar::system_audio::on_fdatasync(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace zelmar::system_audio {
namespace {

// Sample i of the test's stream.
std::int16_t pattern(std::uint64_t i) { return static_cast<std::int16_t>(i * 7919 % 65536); }

// What a reader finds in the file as it stands: a valid WAV whose header describes whole frames
// that all lie in the file, else why not.
std::optional<std::string> invalid_header(const std::string& bytes) {
  if (bytes.size() < kHeaderBytes) return "shorter than its header";
  if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return "no RIFF header";
  const std::uint32_t data = u32_at(bytes, 40);
  if (u32_at(bytes, 4) != data + kHeaderBytes - 8) return "RIFF size does not match data size";
  if (data % 4 != 0) return "data ends inside a frame";
  if (kHeaderBytes + data > bytes.size()) return "header claims more than the file holds";
  return std::nullopt;
}

// The same, and the frames it describes are the test's pattern.
std::optional<std::string> invalid_cut(const std::string& bytes) {
  if (auto why = invalid_header(bytes)) return why;
  for (std::uint64_t i = 0; i < u32_at(bytes, 40) / 2; ++i) {
    std::int16_t s;
    std::memcpy(&s, bytes.data() + kHeaderBytes + 2 * i, 2);
    if (s != pattern(i)) return "sample " + std::to_string(i) + " is not what was written";
  }
  return std::nullopt;
}

// One second of the pattern from sample `from`, written and then offered a sync at `now`.
void write_second(WavWriter& writer, std::uint64_t& from,
                  std::chrono::steady_clock::time_point now) {
  for (std::uint64_t i = 0; i < kBytesPerSecond / 2; ++i)
    ASSERT_TRUE(writer.write_sample(pattern(from++)));
  ASSERT_TRUE(writer.sync_due(now));
}

// At every second of a 35-second track the disk holds a valid WAV whose header describes at
// least what was written ten seconds before, and right after each sync nothing of the file waits
// for the disk.
TEST(CaptureDurability, SamplesAndSizesReachTheDiskAtLeastEveryTenSeconds) {
  TempDir dir;
  const auto path = dir / "zelmar_zevuruvov_d_system.wav";
  const DiskOfFile disk(path);
  auto writer = WavWriter::create(path, 2, 48000);
  ASSERT_TRUE(writer) << writer.error();
  std::uint64_t written = 0;
  std::vector<std::uint64_t> bytes_at_second{0};
  const std::chrono::steady_clock::time_point start{};
  // As the capture does once it runs: the count starts there.
  ASSERT_TRUE(writer->sync_due(start));
  for (int second = 1; second <= 35; ++second) {
    write_second(*writer, written, start + std::chrono::seconds(second));
    bytes_at_second.push_back(written * 2);
    // What a process ended now leaves, and what a power cut now leaves.
    ASSERT_EQ(invalid_cut(file_bytes(path)), std::nullopt) << "file at " << second << " s";
    // Before the first sync the disk may hold nothing of it yet.
    const SyncedFile now = disk.now();
    if (second < 10 && now.syncs == 0) continue;
    ASSERT_EQ(invalid_cut(now.bytes), std::nullopt) << "disk at " << second << " s";
    EXPECT_GE(u32_at(now.bytes, 40), bytes_at_second[second >= 10 ? second - 10 : 0])
        << "at " << second << " s";
    if (second % 10 == 0) {
      EXPECT_EQ(u32_at(now.bytes, 40), written * 2) << "at " << second << " s";
      EXPECT_TRUE(now.bytes == file_bytes(path)) << "waiting for the disk at " << second << " s";
    }
  }
  ASSERT_TRUE(writer->finish());
  const SyncedFile now = disk.now();
  EXPECT_EQ(now.header_ahead, std::nullopt);
  EXPECT_TRUE(now.bytes == file_bytes(path)) << "waiting for the disk after the finish";
  EXPECT_EQ(u32_at(now.bytes, 40), written * 2);
}

// A writer killed at random instants (the process ends, what it wrote stays): every cut is a
// valid WAV of what was written, never a header that claims more than the file holds.
TEST(CaptureDurability, AFileCutAtAnyInstantIsAValidWav) {
  TempDir dir;
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> delay_us(2'000, 60'000);
  for (int cut = 0; cut < 12; ++cut) {
    const auto path = dir / ("zelmar_zevuruvov_" + std::to_string(cut) + "_system.wav");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto writer = WavWriter::create(path, 2, 48000);
      if (!writer) ::_exit(2);
      // A second of audio per tenth of a second of the fake clock's time: syncs come often.
      std::uint64_t from = 0;
      for (int step = 0;; ++step) {
        for (std::uint64_t i = 0; i < kBytesPerSecond / 20; ++i)
          if (!writer->write_sample(pattern(from++))) ::_exit(3);
        if (!writer->sync_due(std::chrono::steady_clock::time_point(std::chrono::seconds(step))))
          ::_exit(4);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << status;
    const std::string bytes = file_bytes(path);
    if (bytes.empty()) continue;  // killed before its header
    EXPECT_EQ(invalid_cut(bytes), std::nullopt)
        << "cut " << cut << " at " << bytes.size() << " bytes";
  }
}

// A stereo 16-bit output that plays for `tenths` tenths of a second: ten packets of 10 ms at each.
std::shared_ptr<LoopbackScript> steady_audio(int tenths) {
  auto script = std::make_shared<LoopbackScript>();
  script->format = int_format(16, 2);
  for (int tenth = 1; tenth <= tenths; ++tenth)
    script->wakes.push_back(ScriptedWake{std::chrono::milliseconds(100 * tenth),
                                         std::vector(10, packet_of_bytes(480, 4))});
  return script;
}

// How long the capture may hold a packet before it writes it: the placement judges each packet
// by the arrivals of the seconds after it (longer while the stream's start settles).
constexpr std::uint64_t kPlacementHoldsSeconds = 7;

// A capture that keeps running a moment: the header on the disk never trails it by more than
// ten seconds and what the placement holds, never claims what the disk lacks, and what waits for
// the disk is at most the last ten seconds' worth.
TEST(CaptureDurability, ARunningCaptureKeepsItsFileOnTheDisk) {
  // 25 s of audio; then the capture waits at the gate.
  auto script = steady_audio(250);
  script->wakes.push_back(ScriptedWake{25'050ms, {packet_of_bytes(480, 4)}, true});
  TempDir dir;
  const auto path = dir / "zelmar_zevuruvov_r_system.wav";
  // The gate's wake comes late for its packet: said on the diagnostic stream, kept out of the log.
  ::testing::internal::CaptureStderr();
  const DiskOfFile disk(path);
  auto started = start_loopback_capture(path, testing::scripted_backend(script));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(script->wait_at_gate(kPatience));
  // The header on the disk, and what the file holds beyond what the disk has.
  const SyncedFile now = disk.now();
  ASSERT_EQ(invalid_header(now.bytes), std::nullopt);
  EXPECT_GE(u32_at(now.bytes, 40), (25 - 10 - kPlacementHoldsSeconds) * kBytesPerSecond);
  EXPECT_LE(std::filesystem::file_size(path) - now.bytes.size(), 10 * kBytesPerSecond + 2 * 65536);
  script->open_gate();
  ASSERT_TRUE(script->wait_settled(kPatience));
  auto done = stop_loopback_capture(std::move(*started), kPatience);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->write_error, std::nullopt);
  const auto wav = read_wav(path);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->samples.size(), done->samples_written);
  // A whole track is as long as its capture ran.
  EXPECT_EQ(done->captured_ms, wav->frames() * 1000 / 48000);
  EXPECT_GE(done->captured_ms, 25'050u);
  EXPECT_EQ(disk.now().header_ahead, std::nullopt);
}

// A small file system of its own, filled by another file: the capture's writes fail until that
// file goes. A child process mounts a tmpfs in a mount namespace of its own (and, for a user
// other than root, a user namespace of its own, in which it may mount one), and holds it while
// the test reaches it through the child's root, /proc/<child>/root; the mount goes with the
// child, and nobody else sees it meanwhile.
class TinyFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto at = dir_ / "tiny";
    std::filesystem::create_directory(at);
    // Made before the fork: the child only makes system calls.
    const std::string uid_map = fmt::format("0 {} 1", ::geteuid());
    const std::string gid_map = fmt::format("0 {} 1", ::getegid());
    const bool as_root = ::geteuid() == 0;
    int told[2], hold[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(told[0]);
      ::close(hold[1]);
      // The step that failed and its errno, or step 0 once the file system is there.
      const auto report = [&](int step) {
        const int why[2] = {step, step == 0 ? 0 : errno};
        (void)!::write(told[1], why, sizeof why);
      };
      const auto write_file = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (::unshare(CLONE_NEWNS | (as_root ? 0 : CLONE_NEWUSER)) != 0) {
        report(1);
        ::_exit(1);
      }
      if (!as_root && !(write_file("/proc/self/setgroups", "deny") &&
                        write_file("/proc/self/uid_map", uid_map) &&
                        write_file("/proc/self/gid_map", gid_map))) {
        report(2);
        ::_exit(1);
      }
      // Mounts made here stay here.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0) {
        report(3);
        ::_exit(1);
      }
      report(0);
      char byte;
      (void)!::read(hold[0], &byte, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    int why[2] = {-1, 0};
    const bool heard = ::read(told[0], why, sizeof why) == static_cast<ssize_t>(sizeof why);
    ::close(told[0]);
    constexpr const char* kSteps[] = {"", "a mount namespace of its own (unshare)",
                                      "its user's own ids in a user namespace",
                                      "a tmpfs of 512 KiB"};
    ASSERT_TRUE(heard) << "the child that mounts the small file system ended without a word";
    ASSERT_EQ(why[0], 0) << "the small file system cannot be had here: no " << kSteps[why[0]]
                         << ": " << std::strerror(why[1]);
    mount_ = std::filesystem::path(fmt::format("/proc/{}/root", child_)) / at.relative_path();
    // Leaves room for about two seconds of the track.
    filler_ = mount_ / "filler";
    std::string block(128 * 1024, 'x');
    std::FILE* f = std::fopen(filler_.c_str(), "wb");
    ASSERT_NE(f, nullptr) << filler_ << ": " << std::strerror(errno);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  TempDir dir_;
  std::filesystem::path mount_, filler_;
  pid_t child_ = -1;
  int hold_ = -1;
};

// The disk fills at about two seconds of a twenty-second capture and has room again later: the
// capture reports the failure the moment it happens, writes nothing after it (a track that went
// on after a hole would be out of time with the microphone), counts only what the file holds,
// and says at its stop how much longer it ran than its file.
TEST_F(TinyFileSystem, AFullDiskEndsTheTrackAtOnceAndItsCountIsTheFilesOwn) {
  auto script = steady_audio(200);
  const auto path = mount_ / "zelmar_zevuruvov_f_system.wav";
  std::promise<std::string> reported;
  auto told = reported.get_future();
  ::testing::internal::CaptureStderr();
  auto started =
      start_loopback_capture(path, testing::scripted_backend(script),
                             [&reported](const std::string& why) { reported.set_value(why); });
  ASSERT_TRUE(started) << started.error();
  // Told before anyone asks for the stop.
  ASSERT_EQ(told.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(told.get(), "No space left on device (os error 28)");
  const auto size_at_failure = std::filesystem::file_size(path);
  // Room again, and the meeting goes on a while before its stop: nothing more is written.
  std::filesystem::remove(filler_);
  std::this_thread::sleep_for(300ms);
  script->clock->set_elapsed(20s);
  auto done = stop_loopback_capture(std::move(*started), kPatience);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[zelmar-zevuruvov] Could not write system-audio WAV: No space left on device (os "
            "error 28); the capture stops here\n");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->write_error, "No space left on device (os error 28)");
  EXPECT_EQ(done->captured_ms, 20'000u);
  EXPECT_EQ(std::filesystem::file_size(path), size_at_failure);
  const auto wav = read_wav(path);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->file_size, wav->riff_size + 8u);
  EXPECT_EQ(wav->samples.size(), done->samples_written);
  EXPECT_GT(wav->seconds(), 1.0);
  EXPECT_LT(wav->seconds(), 2.5);
  EXPECT_EQ(wav->samples.back(), 0x4040);
}

}  // namespace
}  // namespace zelmar::system_audio
