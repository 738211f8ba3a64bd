/*
 * Works out whether the desktop prefers dark or light and writes the result into the web engine's
 * flags variable. The portal is asked on a detached thread, whose state is shared with the object
 * that asked, so either side may finish first. The GTK theme name, from the environment and
 * settings files, is looked up only when the portal states no preference.
 * `apply_desktop_colour_scheme` joins both sources, and it waits for the portal question before it
 * changes the environment.
 */
#include "shell/colour_scheme.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace zelmar::shell {

namespace {

constexpr char kEngineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// Makes a C release function into a deleter type without state, so the owning pointers below stay
// as small as plain ones. `unique_ptr` does not call it for null.
template <auto Free>
struct Freer {
  void operator()(auto* owned) const { Free(owned); }
};
using VariantPtr = std::unique_ptr<GVariant, Freer<g_variant_unref>>;
using KeyFilePtr = std::unique_ptr<GKeyFile, Freer<g_key_file_unref>>;
using TextPtr = std::unique_ptr<char, Freer<g_free>>;

// '\r' counts as blank so that lines from files with CRLF endings compare cleanly. Text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// GLib allocates the buffer, which `TextPtr` frees after the copy; the explicit size keeps any NUL
// bytes in the file.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  char* raw = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &raw, &size, nullptr)) return std::nullopt;
  const TextPtr text(raw);
  return std::string(text.get(), size);
}

// The two are separate because a bus can greet us while the portal behind it is absent or gives no
// usable value.
struct PortalOutcome {
  bool bus_answered = false;
  std::optional<std::uint32_t> value;
};

// The number inside the reply, however many variants the portal wraps it in.
std::optional<std::uint32_t> scheme_value(GVariant* reply) {
  if (g_variant_n_children(reply) == 0) return std::nullopt;
  VariantPtr value(g_variant_get_child_value(reply, 0));
  // For a reply of (<<uint32 1>>) the child is a variant; two rounds unwrap it to the plain number
  // 1. Each inner value holds its own reference, so releasing the outer one is fine. The bound
  // ends the loop on absurdly deep nesting.
  for (int depth = 0; depth < 8 && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT);
       ++depth)
    value.reset(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

// A connection of our own, never the process's shared bus object, so nothing else is held up by
// it or kept alive after it. Hello is sent here rather than by the connection itself, whose own
// Hello cannot be cancelled.
PortalOutcome ask_portal(const std::string& address, GCancellable* cancellable) {
  GError* raw = nullptr;
  const std::unique_ptr<GDBusConnection, Freer<g_object_unref>> bus(
      g_dbus_connection_new_for_address_sync(address.c_str(),
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
                                             cancellable, &raw));
  const auto call = [&](const char* destination, const char* path, const char* interface,
                        const char* member, GVariant* arguments) {
    return VariantPtr(g_dbus_connection_call_sync(bus.get(), destination, path, interface, member,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                  cancellable, &raw));
  };
  // The order matters: without a connection no call is made, and a bus expects Hello before any
  // other message. Failure at either step means the bus did not answer.
  if (!bus || !call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "Hello", nullptr)) {
    g_clear_error(&raw);
    return {};
  }
  const VariantPtr reply =
      call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
           "org.freedesktop.portal.Settings", "Read",
           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"));
  g_clear_error(&raw);
  // A failed Read still reports that the bus answered, since Hello had succeeded by then.
  return {true, reply ? scheme_value(reply.get()) : std::nullopt};
}

}  // namespace

std::optional<ColourScheme> scheme_from_portal(std::uint32_t value) {
  if (value == 1) return ColourScheme::Dark;
  if (value == 2) return ColourScheme::Light;
  return std::nullopt;
}

bool is_dark_gtk_theme(std::string_view name) {
  const std::string text(trim(name));
  const auto ends_with = [&](std::string_view suffix) {
    // The name must be longer than the suffix, so a bare "-dark" names no theme. In "Adwaita:dark"
    // the last five characters match ":dark". Both suffixes are literals, so their data ends in
    // the NUL the comparison needs.
    return text.size() > suffix.size() &&
           g_ascii_strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.data()) == 0;
  };
  return ends_with("-dark") || ends_with(":dark");
}

std::optional<std::string> theme_name_from_settings_ini(std::string_view text) {
  // GTK reads these files as GLib key files; so do we.
  const KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  const TextPtr name(g_key_file_get_string(file.get(), "Settings", "gtk-theme-name", nullptr));
  return name ? non_empty(name.get()) : std::nullopt;
}

// Goes line by line and lets a later setting replace an earlier one; a later empty value takes the
// name away again.
std::optional<std::string> theme_name_from_gtkrc(std::string_view text) {
  std::optional<std::string> name;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline empties the text, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    constexpr std::string_view key = "gtk-theme-name";
    if (!line.starts_with(key)) continue;
    line = trim(line.substr(key.size()));
    // Rules out longer keys that merely begin with the same letters, such as "gtk-theme-name-x =
    // y".
    if (!line.starts_with('=')) continue;
    std::string_view value = trim(line.substr(1));
    // The size test keeps a lone quote from counting as both opening and closing one. For
    // "Foo-dark" in quotes, 10 characters, the 8 in between are kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    name = non_empty(value);
  }
  return name;
}

// A portal value of 2 gives light even when the GTK theme is dark, while 0 falls through to the
// theme. A source left unset is skipped.
ColourScheme decide_colour_scheme(const ColourSchemeSources& sources) {
  if (sources.portal) {
    if (auto value = sources.portal())
      if (auto scheme = scheme_from_portal(*value)) return *scheme;
  }
  if (sources.gtk_theme) {
    if (auto name = sources.gtk_theme(); name && is_dark_gtk_theme(*name))
      return ColourScheme::Dark;
  }
  return ColourScheme::Light;
}

std::optional<std::string> gtk_theme_from_environment() {
  // A variable that is set but empty counts as unset, here and for the two directories below.
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) return std::string(theme);
  const char* home = std::getenv("HOME");
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    config = xdg;
  else if (home && *home)
    config = std::filesystem::path(home) / ".config";
  if (!config.empty()) {
    // A file that is missing or names no theme passes the search on to the next one.
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
      if (auto text = read_file(config / version / "settings.ini"))
        if (auto name = theme_name_from_settings_ini(*text)) return name;
    }
  }
  if (home && *home) {
    if (auto text = read_file(std::filesystem::path(home) / ".gtkrc-2.0"))
      return theme_name_from_gtkrc(*text);
  }
  return std::nullopt;
}

namespace {

// A question called off ends at once; this only bounds a library that would not let go.
constexpr std::chrono::milliseconds kWindDownLimit{1000};

}  // namespace

// Owned jointly by the question and its thread, so it lasts until the later of them is done.
// `mutex` guards `done` and `outcome`; `cancellable` is set once and used without it.
struct PortalColourSchemeQuestion::Shared {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  PortalOutcome outcome;
  const std::unique_ptr<GCancellable, Freer<g_object_unref>> cancellable{g_cancellable_new()};

  // What the bus said by the deadline; there the question is called off, and given a moment to
  // end: start-up changes the environment next, which the question's thread must no longer be
  // reading then.
  PortalOutcome by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // Testing `done` also covers an answer that came before the wait began, whose notification
    // nobody heard.
    if (arrived.wait_until(lock, deadline, [&] { return done; })) return outcome;
    // Cancelling can run handlers on this very thread, and the asking thread needs the mutex to
    // record its end, so it is not held here.
    lock.unlock();
    g_cancellable_cancel(cancellable.get());
    lock.lock();
    arrived.wait_for(lock, kWindDownLimit, [&] { return done; });
    // A result that comes in during the wind-down is not used by this call.
    return {};
  }
};

PortalColourSchemeQuestion::PortalColourSchemeQuestion(std::chrono::milliseconds limit)
    : shared_(std::make_shared<Shared>()), deadline_(std::chrono::steady_clock::now() + limit) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An address that lets the library start a bus of its own names no session bus to ask.
  if (!address || !*address || std::strstr(address, "autolaunch:")) {
    // No thread exists yet, so no lock is needed. Later calls to `answer` return at once with
    // nothing.
    shared_->done = true;
    return;
  }
  // The thread gets its own copy of the address and its own share of the state. It is detached, so
  // the destructor need not wait for a slow bus.
  std::thread([shared = shared_, bus = std::string(address)] {
    // Asked without the lock, or a waiting caller could not wake at its deadline.
    PortalOutcome outcome = ask_portal(bus, shared->cancellable.get());
    const std::lock_guard lock(shared->mutex);
    shared->outcome = std::move(outcome);
    shared->done = true;
    shared->arrived.notify_all();
  }).detach();
}

// Calls off a question still running but does not wait for its thread, which keeps the shared
// state alive itself.
PortalColourSchemeQuestion::~PortalColourSchemeQuestion() {
  g_cancellable_cancel(shared_->cancellable.get());
}

std::optional<std::uint32_t> PortalColourSchemeQuestion::answer() const {
  return shared_->by(deadline_).value;
}

bool PortalColourSchemeQuestion::bus_answered() const {
  return shared_->by(deadline_).bus_answered;
}

std::optional<std::uint32_t> read_portal_colour_scheme(int timeout_ms) {
  return PortalColourSchemeQuestion(std::chrono::milliseconds(timeout_ms)).answer();
}

std::string engine_flags_with_scheme(std::string_view existing, ColourScheme scheme) {
  // Blink's PreferredColorScheme: 0 is dark, 1 is light.
  std::string flags(trim(existing));
  // Given "--foo" and dark, the result is "--foo --blink-settings=preferredColorScheme=0"; with
  // nothing given, there is no leading space.
  if (!flags.empty()) flags += ' ';
  flags += scheme == ColourScheme::Dark ? "--blink-settings=preferredColorScheme=0"
                                        : "--blink-settings=preferredColorScheme=1";
  return flags;
}

ColourScheme apply_desktop_colour_scheme(const PortalColourSchemeQuestion& question) {
  // Decided before the variable is set, because waiting for the answer also waits, within limits,
  // for the question's thread to end.
  const ColourScheme scheme = decide_colour_scheme({
      .portal = [&] { return question.answer(); },
      .gtk_theme = gtk_theme_from_environment,
  });
  const char* existing = std::getenv(kEngineFlagsVariable);
  // Copies the old value into a string of its own, since setting the variable may invalidate the
  // pointer from `getenv`.
  const std::string flags = engine_flags_with_scheme(existing ? existing : "", scheme);
  ::setenv(kEngineFlagsVariable, flags.c_str(), 1);
  return scheme;
}

}  // namespace zelmar::shell
