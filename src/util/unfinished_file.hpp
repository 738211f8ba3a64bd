#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelmar::util {

// An ffmpeg output while it is written: a new file in the temporary directory under a name the
// start-up sweep knows as unfinished (so a run that ends half-way leaves nothing that passes for
// a finished file). finish() gives it its final name only once its bytes are on the disk, and
// flushes the folder so the name survives a power loss too. Left unfinished, it is removed.
class UnfinishedFile {
 public:
  // Creates the file that will become `final_name` (a name of ours, see recording_names) in the
  // temporary directory. The error is create_derived_file's.
  static std::expected<UnfinishedFile, std::string> create(const std::string& final_name);

  UnfinishedFile(UnfinishedFile&& other) noexcept;
  UnfinishedFile& operator=(UnfinishedFile&&) = delete;
  ~UnfinishedFile();

  // Where the writer writes.
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& final_path() const { return final_path_; }

  // Flushes the file, renames it to its final name (replacing a file of that name) and flushes
  // the folder. A failed flush of the file or rename leaves nothing of it, under either name;
  // the error is "Failed to finish {final name}: {os error}". Once renamed it is finished, even
  // when the folder flush fails: the complete bytes stand under the final name.
  std::expected<void, std::string> finish();

  // After finish(): the folder flush's failure (flush_folder_of), none when the name reached the
  // disk. A caller that is about to remove what the file replaces waits for that.
  const std::error_code& folder_flush_error() const { return folder_flush_error_; }

 private:
  UnfinishedFile(std::filesystem::path path, std::filesystem::path final_path)
      : path_(std::move(path)), final_path_(std::move(final_path)) {}
  std::filesystem::path path_;
  std::filesystem::path final_path_;
  bool pending_ = true;
  std::error_code folder_flush_error_;
};

}  // namespace zelmar::util
