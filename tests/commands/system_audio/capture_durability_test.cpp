// The system-audio track against power loss and a full disk: what the disk holds of it at any
// instant, and what a capture does when its file can take no more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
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
constexpr std::uint64_t kHeaderBytes = 44;
// Stereo 16-bit at 48 kHz.
constexpr std::uint64_t kBytesPerSecond = 48000 * 4;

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

// The pages of the file not yet on the disk, by the kernel's own count (cachestat, Linux 6.5);
// none when the kernel cannot say, or the file system keeps no disk (tmpfs).
std::optional<std::uint64_t> dirty_pages(const std::filesystem::path& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0 || fs.f_type == 0x01021994 /* TMPFS_MAGIC */)
    return std::nullopt;
  struct Range {
    std::uint64_t off, len;
  } range{0, 0};
  struct Stat {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } stat{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  constexpr long kCachestat = 451;
  const long r = ::syscall(kCachestat, fd, &range, &stat, 0);
  ::close(fd);
  if (r != 0) return std::nullopt;
  return stat.dirty + stat.writeback;
}

// Sample i of the test's stream.
std::int16_t pattern(std::uint64_t i) { return static_cast<std::int16_t>(i * 7919 % 65536); }

// What a reader finds in the file as it stands: a valid WAV whose header describes whole frames
// that all lie in the file and are what was written, else why not.
std::optional<std::string> invalid_cut(const std::string& bytes) {
  if (bytes.size() < kHeaderBytes) return "shorter than its header";
  if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return "no RIFF header";
  const std::uint32_t data = u32_at(bytes, 40);
  if (u32_at(bytes, 4) != data + kHeaderBytes - 8) return "RIFF size does not match data size";
  if (data % 4 != 0) return "data ends inside a frame";
  if (kHeaderBytes + data > bytes.size()) return "header claims more than the file holds";
  for (std::uint64_t i = 0; i < data / 2; ++i) {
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

// At every second of a 35-second track the header on the disk describes at least what was
// written ten seconds before, and right after each sync nothing of the file waits for the disk.
TEST(CaptureDurability, SamplesAndSizesReachTheDiskAtLeastEveryTenSeconds) {
  TempDir dir;
  const auto path = dir / "zelmar_zevuruvov_d_system.wav";
  auto writer = WavWriter::create(path, 2, 48000);
  ASSERT_TRUE(writer) << writer.error();
  std::uint64_t written = 0;
  std::vector<std::uint64_t> bytes_at_second{0};
  const std::chrono::steady_clock::time_point start{};
  // As the capture does once it runs: the count starts there.
  ASSERT_TRUE(writer->sync_due(start));
  bool saw_clean = false;
  for (int second = 1; second <= 35; ++second) {
    write_second(*writer, written, start + std::chrono::seconds(second));
    bytes_at_second.push_back(written * 2);
    const std::string bytes = file_bytes(path);
    ASSERT_EQ(invalid_cut(bytes), std::nullopt) << "at " << second << " s";
    const std::uint32_t described = u32_at(bytes, 40);
    EXPECT_GE(described, bytes_at_second[second >= 10 ? second - 10 : 0])
        << "at " << second << " s";
    if (second % 10 == 0) {
      EXPECT_EQ(described, written * 2) << "at " << second << " s";
      if (const auto dirty = dirty_pages(path)) {
        EXPECT_EQ(*dirty, 0u) << "at " << second << " s";
        saw_clean = true;
      }
    }
  }
  ASSERT_TRUE(writer->finish());
  if (const auto dirty = dirty_pages(path)) {
    EXPECT_EQ(*dirty, 0u);
  }
  if (!saw_clean) GTEST_SKIP() << "the kernel cannot count the file's dirty pages here";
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
// ten seconds and what the placement holds, and the pages waiting for the disk are at most the
// last ten seconds' worth.
TEST(CaptureDurability, ARunningCaptureKeepsItsFileOnTheDisk) {
  // 25 s of audio; then the capture waits at the gate.
  auto script = steady_audio(250);
  script->wakes.push_back(ScriptedWake{25'050ms, {packet_of_bytes(480, 4)}, true});
  TempDir dir;
  const auto path = dir / "zelmar_zevuruvov_r_system.wav";
  // The gate's wake comes late for its packet: said on the diagnostic stream, kept out of the log.
  ::testing::internal::CaptureStderr();
  auto started = start_loopback_capture(path, testing::scripted_backend(script));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(script->wait_at_gate(kPatience));
  const std::string bytes = file_bytes(path);
  ASSERT_GE(bytes.size(), kHeaderBytes);
  EXPECT_GE(u32_at(bytes, 40), (25 - 10 - kPlacementHoldsSeconds) * kBytesPerSecond);
  if (const auto dirty = dirty_pages(path)) {
    EXPECT_LE(*dirty * 4096, 10 * kBytesPerSecond + 2 * 65536 + 4096);
  }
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
}

// A small file system of its own, filled by another file: the capture's writes fail until that
// file goes.
class TinyFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system takes root";
    mount_ = dir_ / "tiny";
    std::filesystem::create_directory(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
      GTEST_SKIP() << "no tmpfs to mount: " << std::strerror(errno);
    mounted_ = true;
    // Leaves room for about two seconds of the track.
    filler_ = mount_ / "filler";
    std::string block(128 * 1024, 'x');
    std::FILE* f = std::fopen(filler_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  TempDir dir_;
  std::filesystem::path mount_, filler_;
  bool mounted_ = false;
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
