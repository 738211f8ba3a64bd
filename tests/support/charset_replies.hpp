#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar::testing {

// One way a service may send a reply's text: the Content-Type it names and the bytes it sends
// for a given text. Every reader of cloud replies must get the same text back from each.
struct CharsetReply {
  const char* name;
  std::string content_type;
  // From UTF-8 text of ASCII and Latin-1 letters to the body's bytes.
  std::function<std::string(std::string_view)> encode;
};

inline void PrintTo(const CharsetReply& reply, std::ostream* os) { *os << reply.name; }

// Latin-1 with "é" as one byte, UTF-16LE with and without a byte-order mark, a quoted UTF-8
// name, a name nobody knows, no charset at all, and UTF-8 labelled as another charset.
const std::vector<CharsetReply>& charset_replies();

}  // namespace zelmar::testing
