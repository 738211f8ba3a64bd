// The path guard, given any path text against a scratch temporary directory that holds
// recordings, a subdirectory and links leading in and out: whatever it accepts resolves to a
// file named as ours directly in that directory and is returned in its canonical form; every
// refusal is one of its five texts.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "util/files.hpp"
#include "util/temp_files.hpp"

namespace {

using namespace zelmar;
using fuzz::expect;
namespace fs = std::filesystem;

bool is_documented_refusal(const ZelmarError& e) {
  return e.kind == ErrorKind::ValidationError &&
         (e.message == "Invalid path: no filename" ||
          e.message == "Refused: not a Zelmar recording filename" ||
          e.message.starts_with("Cannot resolve path: ") ||
          e.message.starts_with("Cannot resolve temp dir: ") ||
          e.message == "Refused: path is not inside the temp directory");
}

struct Run {
  fuzz::ScratchDir root;
  fs::path tmp;
  std::string tmp_real;

  Run() {
    const fs::path& r = root.path();
    tmp = fuzz::use_private_dirs(r);
    // The seeds name what lies beside the temporary directory from inside it ("../outside").
    const fs::path up = tmp.parent_path();
    const fs::path sibling = up / (tmp.filename().string() + "2");
    // A sibling whose name begins like the temporary directory's, and a folder beside it.
    fs::create_directories(sibling);
    fs::create_directories(up / "outside" / "zelmar_zevuruvov_dir");
    fs::create_directories(tmp / "sub");
    for (const fs::path& file :
         {tmp / "zelmar_zevuruvov_a.webm", tmp / "sub" / "zelmar_zevuruvov_b.wav",
          tmp / "plain.wav", sibling / "zelmar_zevuruvov_c.webm",
          up / "outside" / "zelmar_zevuruvov_d.webm", up / "zelmar_zevuruvov_e.webm"})
      expect(!util::write_file(file, "x"), "fixture written", file.string());
    fs::create_symlink(up / "outside" / "zelmar_zevuruvov_d.webm", tmp / "zelmar_zevuruvov_out");
    fs::create_symlink(up / "outside", tmp / "zelmar_zevuruvov_outdir");
    fs::create_symlink(tmp / "zelmar_zevuruvov_a.webm", up / "outside" / "zelmar_zevuruvov_in");
    fs::create_symlink(tmp.lexically_relative(up / "outside"), up / "outside" / "back");
    fs::create_symlink("zelmar_zevuruvov_loop", tmp / "zelmar_zevuruvov_loop");
    fs::create_symlink("plain.wav", tmp / "zelmar_zevuruvov_plain");
    char* real = ::realpath(tmp.c_str(), nullptr);
    tmp_real = real;
    ::free(real);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Run run;
  const std::string_view text = fuzz::as_text(data, size);
  // Relative texts are taken from inside the temporary directory, so that ".." can climb out.
  std::string path(text);
  if (!text.starts_with('/')) path = (run.tmp / "").string() + path;

  auto accepted = util::validate_temp_recording_path(path);
  if (!accepted) {
    expect(is_documented_refusal(accepted.error()), "refusal text", accepted.error().message);
    return 0;
  }
  // What the operating system resolves the same text to (up to its first NUL, as it reads it).
  char* real = ::realpath(path.c_str(), nullptr);
  expect(real != nullptr, "an accepted path exists", path);
  const std::string resolved = real;
  ::free(real);
  expect(accepted->string() == resolved, "the canonical path is returned", accepted->string());
  // The file it ends at, links followed, is one of ours: named so, directly in the directory.
  expect(fs::path(resolved).parent_path() == run.tmp_real,
         "an accepted path resolves to a file directly in the temporary directory", resolved);
  expect(fs::path(resolved).filename().string().starts_with(util::kRecordingPrefix),
         "an accepted path resolves to a file named as ours", resolved);
  return 0;
}
