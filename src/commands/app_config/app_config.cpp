#include "commands/app_config/app_config.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "text/unicode.hpp"
#include "util/files.hpp"

namespace zelmar::commands {

namespace fs = std::filesystem;

namespace {

// Every save stages under a name of its own, so overlapping saves cannot tear config.json; one at
// a time within the process keeps the last save the one that stays. Across instances the saves
// take turns on a lock of the folder, so that a save finds no other save's staged file in the
// making and may remove what a crash left.
std::mutex g_save_mutex;

// The failure's text, or nothing when `out` holds the file's valid UTF-8 text.
std::optional<std::string> read_utf8(const fs::path& path, std::string& out) {
  if (auto ec = util::read_file(path, out)) return os_error_text(ec);
  if (!text::is_valid_utf8(out)) return "stream did not contain valid UTF-8";
  return std::nullopt;
}

// "20261217-041500Z": the moment in UTC, which no change of the clock's zone makes ambiguous.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%SZ", &utc);
  return text;
}

}  // namespace

Result<std::optional<std::string>> load_app_config(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = *dir / "config.json";
  std::error_code ec;
  // Only no entry at all is "no settings". A link whose target is missing (a drive not mounted
  // yet) holds the user's settings all the same: unreadable now, never to be replaced by defaults.
  const auto entry = fs::symlink_status(file, ec);
  if (ec || entry.type() == fs::file_type::not_found) return std::nullopt;
  std::string text;
  if (auto err = read_utf8(file, text))
    return fail(ErrorKind::FileReadError,
                fmt::format("Failed to read config.json: {}. Please check file permissions or "
                            "restore from backup.",
                            *err));
  return text;
}

Result<std::optional<fs::path>> save_app_config(const AppHandle& app,
                                                const std::string& config_data,
                                                bool keep_unreadable,
                                                std::chrono::system_clock::time_point now,
                                                const util::ReplaceStepDone& step_done) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto ec = util::create_directories(*dir))
    return fail(ErrorKind::DirectoryError,
                fmt::format("Failed to create app data directory: {}", os_error_text(ec)));
  std::lock_guard lock(g_save_mutex);
  fs::path file = *dir / "config.json";
  // Settings kept elsewhere through a link (dotfiles in a repository, a synced folder) are
  // saved where the link leads, beside the target, and the link stays. An unreadable one is kept
  // as a whole, link and all, below.
  std::error_code ec;
  if (!keep_unreadable && fs::is_symlink(fs::symlink_status(file, ec))) {
    std::error_code unreachable;
    fs::path target = fs::canonical(file, unreachable);
    if (unreachable)
      return fail(ErrorKind::FileWriteError,
                  fmt::format("Failed to write config.json: it is a link to {}, which cannot be "
                              "reached: {}",
                              text::lossy_utf8(fs::read_symlink(file, ec).string()),
                              os_error_text(unreachable)));
    file = std::move(target);
  }
  const util::FolderLock folder_lock(file.parent_path());
  if (folder_lock.held()) util::remove_staging_leftovers(file);
  util::ReplaceStep step = util::ReplaceStep::Write;
  std::optional<fs::path> kept;
  std::error_code err;
  if (keep_unreadable) {
    // The old file is kept whole, whoever owns it, and the new one is the user's own, readable
    // by the user whatever mode made the old one unreadable.
    const std::string base = file.string() + ".unreadable-" + utc_stamp(now);
    err = util::replace_file_keeping_old(
        file, config_data, 0600,
        [&](int n) { return n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n)); },
        kept, &step, step_done);
  } else {
    err = util::replace_file(file, config_data, 0644, &step, step_done);
  }
  if (err) {
    // config.json is as it was; the next save keeps it again.
    switch (step) {
      case util::ReplaceStep::Write:
        return fail(ErrorKind::FileWriteError,
                    fmt::format("Failed to write config.json: {}", os_error_text(err)));
      case util::ReplaceStep::Keep:
        return fail(
            ErrorKind::FileWriteError,
            fmt::format("Failed to keep the unreadable config.json: {}", os_error_text(err)));
      case util::ReplaceStep::Rename:
        break;
    }
    return fail(
        ErrorKind::FileWriteError,
        fmt::format("Failed to save config.json (atomic rename failed): {}", os_error_text(err)));
  }
  return kept;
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
    auto keep = args.optional_boolean("keepUnreadable");
    if (!keep) return keep.error();
    auto kept = save_app_config(ctx.app, *data, keep->value_or(false));
    if (!kept) return Reply::error(kept.error());
    return *kept ? Reply::text(kept->value().string()) : Reply::null();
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
