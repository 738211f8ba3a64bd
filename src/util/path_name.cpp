/*
 * Finds the last name in a path and splits it into stem and extension, working on the text alone
 * without asking the disk.
 */
#include "util/path_name.hpp"

namespace zelmar::util {

namespace {

// `path` without trailing separators and "." components: "dir/name/." becomes "dir/name".
std::filesystem::path without_trailing_dots(std::string_view path_text) {
  std::filesystem::path path(path_text);
  // A root such as "/" has an empty filename and is its own parent, so without the
  // has_relative_path test this loop would never end.
  while (path.has_relative_path() && (path.filename().empty() || path.filename() == "."))
    path = path.parent_path();
  return path;
}

}  // namespace

std::optional<std::string> final_component(std::string_view path_text) {
  const std::filesystem::path file = without_trailing_dots(path_text).filename();
  if (file.empty() || file == "..") return std::nullopt;
  return file.string();
}

SourceName source_name(std::string_view path_text) {
  SourceName out;
  const auto file = final_component(path_text);
  if (!file) return out;
  const std::string& name = *file;
  const auto dot = name.rfind('.');
  // "take.tar.gz" splits at its last dot into "take.tar" and "gz".
  if (dot == std::string::npos || dot == 0) {
    out.stem = name;
  } else {
    out.stem = name.substr(0, dot);
    out.extension = name.substr(dot + 1);
  }
  return out;
}

}  // namespace zelmar::util
