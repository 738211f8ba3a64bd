// Build step: compresses every file of the built page (dist/) with brotli into a C++ source that
// defines the built-in EmbeddedAssetTable, with the hash source of each script for the policy.
//
//   zelmar_embed_assets <page dir> <output .cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/csp_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string key;
  std::string content;
  std::string compressed;
};

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return content;
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".js", ".css", ".json", ".svg", ".txt"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

// The smallest window that holds the whole file: the decoder allocates its ring buffer from the
// window size, and every request decompresses anew.
int window_bits_for(std::size_t size) {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

std::optional<std::string> brotli_compress(const std::string& data, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  const int ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits_for(data.size()),
                                       text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                                       reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                       reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return std::nullopt;
  out.resize(size);
  return out;
}

// A C++ string literal of arbitrary bytes, split into lines of about 100 columns.
std::string byte_literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 96) {
      out += "\"\n    \"";
      column = 0;
    }
    // '?' is escaped too: "??" followed by some characters is a trigraph, which the compiler
    // warns about (an error here) whenever the compressed bytes happen to spell one.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
      column += 4;
    }
  }
  out += "\"";
  return out;
}

std::string generate(const std::vector<PageFile>& files) {
  std::ostringstream out;
  out << "// Generated from the built page by zelmar_embed_assets; rebuilt with the page.\n"
         "#include <array>\n\n"
         "#include \"lib/embedded_asset_table.hpp\"\n\n"
         "namespace zelmar::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].content.size() << " bytes, "
        << files[i].compressed.size() << " compressed\n"
        << "constexpr char kData" << i << "[] =\n    " << byte_literal(files[i].compressed)
        << ";\n\n";
  }
  out << "constexpr std::array<EmbeddedAsset, " << files.size() << "> kAssets = {{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << byte_literal(files[i].key) << ", {kData" << i << ", "
        << files[i].compressed.size() << "}, " << files[i].content.size() << "},\n";
  }
  out << "}};\n\n";

  // One hash per script: the policy admits each by content as well as by origin.
  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;
  for (const PageFile& file : files) {
    if (file.key.ends_with(".js")) script_hashes.push_back(zelmar::csp_hash_source(file.content));
    if (file.key.ends_with(".html")) pages.push_back(file.key);
  }
  out << "constexpr std::array<CspHash, " << script_hashes.size() << "> kGlobalHashes = {{\n";
  for (const std::string& hash : script_hashes) {
    out << "    {CspHashKind::Script, " << byte_literal(hash) << "},\n";
  }
  out << "}};\n\n";
  // The page documents hold no inline script or style of their own.
  out << "constexpr std::array<PageHashes, " << pages.size() << "> kPageHashes = {{\n";
  for (const std::string& page : pages) out << "    {" << byte_literal(page) << ", {}},\n";
  out << "}};\n\n"
         "}  // namespace\n\n"
         "const EmbeddedAssetTable& EmbeddedAssetTable::builtin() {\n"
         "  static constexpr EmbeddedAssetTable table(kAssets, kGlobalHashes, kPageHashes);\n"
         "  return table;\n"
         "}\n\n"
         "}  // namespace zelmar::assets\n";
  return out.str();
}

int fail(const std::string& message) {
  std::cerr << "zelmar_embed_assets: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: zelmar_embed_assets <page dir> <output .cpp>");
  const fs::path page_dir = argv[1];
  const fs::path output = argv[2];
  if (!fs::is_regular_file(page_dir / "index.html")) {
    return fail(page_dir.string() +
                "/index.html is missing: build the page first (scripts/build.sh)");
  }

  std::vector<PageFile> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(page_dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    PageFile file;
    file.key = "/" + it->path().lexically_relative(page_dir).generic_string();
    std::optional<std::string> content = read_whole(it->path());
    if (!content) return fail("cannot read " + it->path().string());
    file.content = std::move(*content);
    std::optional<std::string> compressed = brotli_compress(file.content, is_text(file.key));
    if (!compressed) return fail("cannot compress " + it->path().string());
    file.compressed = std::move(*compressed);
    files.push_back(std::move(file));
  }
  if (ec) return fail("cannot list " + page_dir.string() + ": " + ec.message());
  std::ranges::sort(files, {}, &PageFile::key);

  const std::string source = generate(files);
  // Leave an unchanged table alone so the core library is not rebuilt for nothing.
  if (read_whole(output) == source) return 0;
  fs::create_directories(output.parent_path(), ec);
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) return fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, output, ec);
  if (ec) return fail("cannot replace " + output.string() + ": " + ec.message());
  return 0;
}
