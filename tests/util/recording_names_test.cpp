#include "util/recording_names.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zelmar::util {
namespace {

// Every name a writer makes is read back by the sweep and recovery as what it is.
TEST(RecordingNames, EveryNameAWriterMakesIsReadBackAsWhatItIs) {
  using K = TempFileKind;
  const std::string g = "0b6c2f8e-1d1a-4c55-9a57-3f1d2e4b5a6c";
  const std::string mix_stem = meeting_mix_name(g).substr(0, meeting_mix_name(g).size() - 4);
  struct Case {
    std::string name;
    std::optional<K> kind;  // none: not one of ours
    std::string group;
  };
  const Case cases[] = {
      {recording_name(g, "webm"), K::Recording, g},
      {system_track_name(g), K::SystemTrack, g},
      {meeting_mix_name(g), K::MeetingMix, g},
      {local_half_name(mix_stem), K::Derived, ""},
      {remote_half_name(mix_stem), K::Derived, ""},
      {local_half_name(kFallbackMeetingStem), K::Derived, ""},
      {derived_name(g, kNormalisedOggSuffix), K::Derived, ""},
      {derived_name(g, kNormalisedWavSuffix), K::Derived, ""},
      {derived_name(g, part_suffix(12, "ogg")), K::Derived, ""},
      {derived_name(g, measuring_copy_suffix("webm")), K::Derived, ""},
      // Outputs still being written, also of a mix, a track or a recording's name.
      {derived_name("r", unfinished_suffix(meeting_mix_name(g))), K::Derived, ""},
      {derived_name("r", unfinished_suffix(system_track_name(g))), K::Derived, ""},
      {derived_name("r", unfinished_suffix(recording_name(g, "wav"))), K::Derived, ""},
      // Parts and copies of a track or a mix are no track or mix.
      {derived_name(g, "_norm.wav_system.wav"), K::Derived, ""},
      {recording_name(g, "x") + "_chunk_1_meeting.m4a", K::Derived, ""},
      {"zelmar_zevuruvov_", K::Recording, ""},
      {std::string(kInstanceLockName), std::nullopt, ""},
      {"Zelmar_Zevuruvov_x.webm", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto name = classify_temp_file_name(c.name);
    ASSERT_EQ(name.has_value(), c.kind.has_value()) << c.name;
    if (!name) continue;
    EXPECT_EQ(name->kind, *c.kind) << c.name;
    EXPECT_EQ(name->group, c.group) << c.name;
  }
  EXPECT_EQ(meeting_mix_name(g), "zelmar_zevuruvov_" + g + "_meeting.m4a");
  EXPECT_EQ(local_half_name(mix_stem), "zelmar_zevuruvov_" + g + "_meeting_micsplit.mp3");
  EXPECT_EQ(unfinished_suffix(meeting_mix_name(g)), "_unfinished_" + g + "_meeting.m4a");
}

}  // namespace
}  // namespace zelmar::util
