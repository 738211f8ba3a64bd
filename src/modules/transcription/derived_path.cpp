/*
 * Takes a path apart into directory, stem and extension, and joins a new name onto that directory.
 */
#include "modules/transcription/derived_path.hpp"

namespace zelmar::transcription {

SourceName source_name(std::string_view path_text) {
  std::filesystem::path path(path_text);
  // "dir/name/" names "name", as does "dir/name/.".
  while (path.has_relative_path() && (path.filename().empty() || path.filename() == "."))
    path = path.parent_path();

  SourceName out;
  out.directory = path.parent_path();
  if (out.directory.empty()) out.directory = ".";

  const std::filesystem::path file = path.filename();
  if (file.empty() || file == "..") return out;
  const std::string name = file.string();
  const auto dot = name.rfind('.');
  // A dot in front opens no extension: ".env" is all stem. The last dot divides, so "a.tar.gz"
  // gives "a.tar" and "gz", and "a." gives an empty extension.
  if (dot == std::string::npos || dot == 0) {
    out.stem = name;
  } else {
    out.stem = name.substr(0, dot);
    out.extension = name.substr(dot + 1);
  }
  return out;
}

std::filesystem::path beside(const SourceName& source, const std::string& name) {
  return source.directory / name;
}

}  // namespace zelmar::transcription
