#pragma once

#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "util/temp_files.hpp"

namespace zelmar::fuzz {

// A property that does not hold is a finding just like a crash: libFuzzer keeps the input.
[[noreturn]] inline void fail_property(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n== property failed: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void expect(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail_property(what, detail);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `text` is `prefix` followed by a decimal number, then `suffix`; the number goes to `out`.
inline bool scan_number(std::string_view text, std::string_view prefix, std::string_view suffix,
                        std::size_t& out) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
  text.remove_prefix(prefix.size());
  text.remove_suffix(suffix.size());
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// The record readers' descriptions of a value they cannot take.
inline bool is_reader_message(std::string_view message) {
  for (std::string_view lead : {"invalid type: ", "invalid value: ", "invalid length ",
                                "missing field `", "duplicate field `"})
    if (message.starts_with(lead)) return true;
  return false;
}

// One of the JSON parser's own descriptions of a fault.
inline bool is_parser_message(std::string_view message) {
  for (int code = 0; code < simdjson::NUM_ERROR_CODES; ++code)
    if (message == simdjson::error_message(static_cast<simdjson::error_code>(code))) return true;
  return false;
}

// A directory of this run's own under the caller's TMPDIR, removed when the run ends.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelmar-fuzz.XXXXXX";
    if (!::mkdtemp(pattern.data())) fail_property("scratch directory", pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The application's outside world for these runs: no ffmpeg, no events, no credential store.
// Whatever would reach them fails at once with an error of its own kind.
class NoSidecar final : public platform::ProcessRunner {
 public:
  std::expected<std::filesystem::path, std::string> resolve_sidecar(const std::string&) override {
    return std::unexpected(std::string("no sidecar in a fuzz run"));
  }
  std::expected<platform::ProcessOutput, std::string> run(
      const std::filesystem::path&, const std::vector<std::string>&) override {
    return std::unexpected(std::string("no sidecar in a fuzz run"));
  }
};

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

class NoCredentials final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read_credential(std::string_view) override {
    return fail(ErrorKind::ConfigError, "no credential store in a fuzz run");
  }
  Result<void> write_credential(std::string_view, std::string_view) override {
    return fail(ErrorKind::ConfigError, "no credential store in a fuzz run");
  }
};

// An application handle over the three above.
struct OfflineApp {
  NoSidecar sidecar;
  NoEvents events;
  NoCredentials credentials;
  AppHandle app{sidecar, events, credentials};
};

// Points the process's data folder and state folder into `root`, and makes the app's temporary
// directory below the latter; gives that directory.
inline std::filesystem::path use_private_dirs(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "data");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  const std::filesystem::path tmp = util::temp_dir();
  std::filesystem::create_directories(tmp);
  return tmp;
}

// Empties a directory without removing it.
inline void clear_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    std::filesystem::remove_all(it->path(), ec);
}

}  // namespace zelmar::fuzz
