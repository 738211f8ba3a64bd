#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmar::util {

// The pieces of a source path that the names of its derived files (parts, repackaged copies,
// meeting halves) are made from.
struct SourceName {
  // The final component without its last extension; none when the path has no final component.
  std::optional<std::string> stem;
  // What follows the last dot of the final component; none when it has no dot, or its only
  // dot is its first character. May be empty ("take.").
  std::optional<std::string> extension;
};

SourceName source_name(std::string_view path);

// The last name of `path` ("dir/take.wav" gives "take.wav", "dir/take/" gives "take"); none for
// a root, an empty path or one that ends in "..".
std::optional<std::string> final_component(std::string_view path);

}  // namespace zelmar::util
