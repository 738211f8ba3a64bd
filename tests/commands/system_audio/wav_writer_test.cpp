/*
 * Drives WavWriter through create, samples or silence, and finish, then reads the file back from
 * disk, so the bytes are checked and not the writer's own state. A table covers the header
 * layouts; other tests cover the speaker mask, a writer destroyed without finish, and a failing
 * create. Sample counts are per sample, not per frame, so callers multiply by the channel count.
 */
#include "commands/system_audio/wav_writer.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace zelmar::system_audio {
namespace {

using testing::read_wav;
using testing::TempDir;

// header_bytes is all that comes before the first sample; the sample data is added to it to get
// the expected file size.
struct LayoutCase {
  std::uint16_t channels;
  std::uint16_t format_tag;
  std::uint64_t header_bytes;
};

class WavWriterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavWriterLayout, FinishWritesSamplesAndCompletesTheHeader) {
  const auto& c = GetParam();
  TempDir dir;
  auto writer = WavWriter::create(dir / "a.wav", c.channels, 44100);
  ASSERT_TRUE(writer) << writer.error();
  // Three frames rising from -2, so a lost or swapped sample shows: with 2 channels they run from
  // -2 to 3, and samples[5] must be 3.
  for (int i = 0; i < 3 * c.channels; ++i) ASSERT_TRUE(writer->write_sample(std::int16_t(i - 2)));
  ASSERT_TRUE(writer->write_silence(c.channels));
  ASSERT_TRUE(writer->finish());

  EXPECT_EQ(std::filesystem::status(dir / "a.wav").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto wav = read_wav(dir / "a.wav");
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->format_tag, c.format_tag);
  EXPECT_EQ(wav->channels, c.channels);
  EXPECT_EQ(wav->sample_rate, 44100u);
  EXPECT_EQ(wav->bits_per_sample, 16);
  EXPECT_EQ(wav->frames(), 4u);
  EXPECT_EQ(wav->samples.front(), -2);
  EXPECT_EQ(wav->samples[3 * c.channels - 1], 3 * c.channels - 3);
  EXPECT_EQ(wav->samples.back(), 0);
  // Four frames of 2-byte samples: six channels give 68 + 48 = 116 bytes. The RIFF size leaves out
  // its own first 8 bytes, so it is 108 there.
  EXPECT_EQ(wav->file_size, c.header_bytes + 8u * c.channels);
  EXPECT_EQ(wav->riff_size, wav->file_size - 8);
}

INSTANTIATE_TEST_SUITE_P(Table, WavWriterLayout,
                         ::testing::Values(LayoutCase{1, 1, 44}, LayoutCase{2, 1, 44},
                                           LayoutCase{6, 0xFFFE, 68}));

TEST(WavWriter, TheChannelMaskNamesTheSpeakersOfWiderFiles) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t given;
    std::uint32_t written;
  };
  const Case cases[] = {
      {4, 0x33, 0x33},  // front and back pairs
      {6, 0x60F, 0x60F},
      {8, 0, 0},     // channels of no known speaker (auxiliary outputs) are claimed for none
      {4, 0x3F, 0},  // a mask for another number of channels names nothing for sure
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto writer = WavWriter::create(dir / "m.wav", c.channels, 48000, c.given);
    ASSERT_TRUE(writer && writer->finish());
    const std::string bytes = testing::read_file(dir / "m.wav");
    ASSERT_GE(bytes.size(), 44u);
    std::uint32_t mask = 0;
    // The mask is little-endian at byte 40: 12 bytes of RIFF header, 8 of fmt chunk header, then
    // 20 into the fmt body.
    for (std::size_t i = 0; i < 4; ++i)
      mask |= std::uint32_t{static_cast<unsigned char>(bytes[40 + i])} << (8 * i);
    EXPECT_EQ(mask, c.written) << c.channels << " channels, given " << c.given;
  }
}

TEST(WavWriter, DiscardedWriterStillLeavesAValidFile) {
  TempDir dir;
  {
    auto writer = WavWriter::create(dir / "d.wav", 2, 48000);
    ASSERT_TRUE(writer);
    // More than one buffer's worth, so part is on disk and part still buffered.
    ASSERT_TRUE(writer->write_silence(100'001 * 2));
    ASSERT_TRUE(writer->write_sample(5));
    ASSERT_TRUE(writer->write_sample(-5));
  }
  // No finish() was called, so the destructor has to flush the buffer and complete the sizes.
  // 100'001 silent frames and the pair 5, -5 make 100'002.
  auto wav = read_wav(dir / "d.wav");
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->frames(), 100'002u);
  EXPECT_EQ(wav->samples.back(), -5);
  EXPECT_EQ(wav->riff_size, wav->file_size - 8);
}

TEST(WavWriter, CreationFailuresCarryTheSystemsText) {
  TempDir dir;
  EXPECT_EQ(WavWriter::create(dir / "no" / "x.wav", 2, 48000).error(),
            "No such file or directory (os error 2)");
  // The device takes the open but refuses the header.
  EXPECT_EQ(WavWriter::create("/dev/full", 2, 48000).error(),
            "No space left on device (os error 28)");
}

}  // namespace
}  // namespace zelmar::system_audio
