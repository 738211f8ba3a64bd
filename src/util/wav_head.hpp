#pragma once

#include <cstdint>
#include <span>

namespace zelmar::util {

// Whether a WAV file whose first bytes are `head` and whose size is `size` holds any sample after
// its data chunk's header: a capture that ended before its first samples leaves the header alone.
// A head without a data chunk where we look is taken to hold some (unknown is not empty); a file
// too short for a RIFF header holds some exactly when it is not empty.
bool wav_holds_audio(std::span<const unsigned char> head, std::uint64_t size);

// Reads what wav_holds_audio needs of the file at `path`; true when it cannot be read.
bool wav_file_holds_audio(const char* path);

}  // namespace zelmar::util
