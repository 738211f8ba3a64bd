#include "commands/app_config/app_config.hpp"

#include <fmt/format.h>

#include <mutex>

#include "text/unicode.hpp"
#include "util/files.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;

namespace {

// Every save stages under a name of its own, so overlapping saves (of this process or another
// instance) cannot tear config.json; one at a time within the process keeps the last save the
// one that stays.
std::mutex g_save_mutex;

// The failure's text, or nothing when `out` holds the file's valid UTF-8 text.
std::optional<std::string> read_utf8(const fs::path& path, std::string& out) {
  if (auto ec = util::read_file(path, out)) return os_error_text(ec);
  if (!text::is_valid_utf8(out)) return "stream did not contain valid UTF-8";
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> load_app_config(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = *dir / "config.json";
  std::error_code ec;
  if (!fs::exists(file, ec) || ec) return std::nullopt;
  std::string text;
  if (auto err = read_utf8(file, text))
    return fail(ErrorKind::FileReadError,
                fmt::format("Failed to read config.json: {}. Please check file permissions or "
                            "restore from backup.",
                            *err));
  return text;
}

Result<void> save_app_config(const AppHandle& app, const std::string& config_data) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto ec = util::create_directories(*dir))
    return fail(ErrorKind::DirectoryError,
                fmt::format("Failed to create app data directory: {}", os_error_text(ec)));
  std::lock_guard lock(g_save_mutex);
  util::ReplaceStep step = util::ReplaceStep::Write;
  if (auto err = util::replace_file(*dir / "config.json", config_data, 0644, &step)) {
    if (step == util::ReplaceStep::Write)
      return fail(ErrorKind::FileWriteError,
                  fmt::format("Failed to write config.json: {}", os_error_text(err)));
    return fail(
        ErrorKind::FileWriteError,
        fmt::format("Failed to save config.json (atomic rename failed): {}", os_error_text(err)));
  }
  return {};
}

Result<std::string> read_text_file(const std::string& path) {
  std::string text;
  if (auto err = read_utf8(path, text))
    return fail(ErrorKind::FileReadError, fmt::format("Failed to read file '{}': {}", path, *err));
  return text;
}

Result<void> write_text_file(const std::string& path, const std::string& content) {
  if (auto err = util::write_file(path, content))
    return fail(ErrorKind::FileWriteError,
                fmt::format("Failed to write file '{}': {}", path, os_error_text(err)));
  return {};
}

void register_app_config_commands(CommandTable& table) {
  table.add("load_app_config", [](ArgReader&, CommandContext& ctx) {
    auto config = load_app_config(ctx.app);
    if (!config) return Reply::error(config.error());
    return *config ? Reply::text(**config) : Reply::null();
  });
  table.add("save_app_config", [](ArgReader& args, CommandContext& ctx) {
    auto data = args.text("configData");
    if (!data) return data.error();
    return reply_null(save_app_config(ctx.app, *data));
  });
  table.add("read_text_file", [](ArgReader& args, CommandContext&) {
    auto path = args.text("path");
    if (!path) return path.error();
    return reply_text(read_text_file(*path));
  });
  table.add("write_text_file", [](ArgReader& args, CommandContext&) {
    auto path = args.text("path");
    if (!path) return path.error();
    auto content = args.text("content");
    if (!content) return content.error();
    return reply_null(write_text_file(*path, *content));
  });
}

}  // namespace zelmar::commands
