/*
 * Supplies tests with throwaway directories, temporary environment values and whole-file reads and
 * writes. ScopedEnv keeps the old value and puts it back on destruction, so overlapping objects
 * for the same name must end in reverse order. RecordingsFolder relies on its member order: env_
 * is set before util::temp_dir() is asked for path_.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "util/temp_files.hpp"

namespace zelmar::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelmar-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so `pattern` holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal needs the owner's write and search rights, which a test may have taken from the top
  // directory.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string* value) : name_(std::move(name)) {
  // Copied at once, since setenv may invalidate getenv's pointer; had_old_ tells an empty value
  // from an unset one.
  if (const char* old = std::getenv(name_.c_str())) {
    had_old_ = true;
    old_ = old;
  }
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

RecordingsFolder::RecordingsFolder(const std::filesystem::path& state_home)
    : env_("XDG_STATE_HOME", state_home.string()), path_(util::temp_dir()) {
  if (auto folder = util::open_private_folder(path_); !folder)
    throw std::runtime_error(folder.error());
}

ScopedEnv::~ScopedEnv() {
  if (had_old_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string masked_uuids(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "U");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace zelmar::testing
