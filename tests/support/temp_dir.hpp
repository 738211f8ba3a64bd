#pragma once

#include <filesystem>
#include <string>

namespace zelmar::testing {

// A private directory removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), &value) {}
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_old_ = false;
  std::string old_;
};

// The app's temporary directory, moved into a state home of the test's own for the life of the
// object: XDG_STATE_HOME names `state_home`, and the folder below it is made at once, as the
// app's start does.
class RecordingsFolder {
 public:
  explicit RecordingsFolder(const std::filesystem::path& state_home);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  ScopedEnv env_;
  std::filesystem::path path_;
};

// `text` with every UUID in it replaced by "U", for comparing names that carry fresh ones.
std::string masked_uuids(const std::string& text);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zelmar::testing
