#include "shell/colour_scheme.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace zelmar::shell {

namespace {

constexpr char kEngineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
// How long start-up waits for the portal; a running portal answers in a few milliseconds.

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// "key = value" on one line, the key matched exactly; the value trimmed.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  line = trim(line);
  if (line.substr(0, key.size()) != key) return std::nullopt;
  const std::string_view rest = trim(line.substr(key.size()));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return trim(rest.substr(1));
}

template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (!visit(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

using SteadyClock = std::chrono::steady_clock;

// The portal is asked over a connection of our own, speaking the few bytes of the bus protocol
// that one method call needs. The toolkit's bus connection waits without limit while it connects
// and authenticates (a bus that accepts and never answers would hold start-up for good) and
// starts a bus daemon of its own when no address is set; here every step shares one deadline.

class SocketOwner {
 public:
  explicit SocketOwner(int fd) : fd_(fd) {}
  ~SocketOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct UnixAddress {
  std::string name;
  bool abstract = false;
};

std::optional<std::string> unescape_address_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = hex(value[i + 1]);
    const int low = hex(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The unix-socket addresses of a bus address list ("unix:path=...;unix:abstract=...,guid=...").
// Other transports are left out: the session bus of a desktop is a local socket.
std::vector<UnixAddress> unix_addresses(std::string_view addresses) {
  std::vector<UnixAddress> found;
  while (!addresses.empty()) {
    const auto end = addresses.find(';');
    std::string_view entry = addresses.substr(0, end);
    addresses = end == std::string_view::npos ? std::string_view{} : addresses.substr(end + 1);
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    while (!entry.empty()) {
      const auto comma = entry.find(',');
      const std::string_view pair = entry.substr(0, comma);
      entry = comma == std::string_view::npos ? std::string_view{} : entry.substr(comma + 1);
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = pair.substr(0, equals);
      if (key != "path" && key != "abstract") continue;
      if (auto name = unescape_address_value(pair.substr(equals + 1)); name && !name->empty())
        found.push_back({std::move(*name), key == "abstract"});
    }
  }
  return found;
}

int remaining_ms(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool wait_for(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    const int left = remaining_ms(deadline);
    if (left <= 0) return false;
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&entry, 1, left);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

int connect_unix(const UnixAddress& address, SteadyClock::time_point deadline) {
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  const std::size_t room = sizeof(target.sun_path) - (address.abstract ? 1 : 0) - 1;
  if (address.name.size() > room) return -1;
  std::memcpy(target.sun_path + (address.abstract ? 1 : 0), address.name.data(),
              address.name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (address.abstract ? 1 : 0) +
                             address.name.size() + (address.abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0) return fd;
  // A listener whose queue is full refuses at once (EAGAIN) rather than keeping us waiting.
  if (errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
  }
  ::close(fd);
  return -1;
}

bool send_all(int fd, std::string_view data, SteadyClock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Appends what has arrived to `buffer`; false on the deadline, the end of the stream or an error.
bool receive_some(int fd, std::string& buffer, SteadyClock::time_point deadline) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_for(fd, POLLIN, deadline)) return false;
  }
}

// What a bus may send us before the answer is small; anything larger is not a bus.
constexpr std::size_t kLargestMessage = 1 << 20;

class WireWriter {
 public:
  void align(std::size_t to) {
    while (out_.size() % to != 0) out_ += '\0';
  }
  void byte(std::uint8_t value) { out_ += static_cast<char>(value); }
  void u32(std::uint32_t value) {
    align(4);
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<std::uint8_t>(value >> shift));
  }
  void string(std::string_view text) {
    u32(static_cast<std::uint32_t>(text.size()));
    out_ += text;
    out_ += '\0';
  }
  void signature(std::string_view text) {
    byte(static_cast<std::uint8_t>(text.size()));
    out_ += text;
    out_ += '\0';
  }
  void patch_u32(std::size_t at, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      out_[at + static_cast<std::size_t>(shift / 8)] = static_cast<char>(value >> shift);
  }
  std::size_t size() const { return out_.size(); }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

struct MethodCall {
  std::uint32_t serial;
  std::string_view destination;
  std::string_view path;
  std::string_view interface;
  std::string_view member;
  std::string_view body_signature;
  std::string body;
};

std::string marshal(const MethodCall& call) {
  enum : std::uint8_t { kPath = 1, kInterface = 2, kMember = 3, kDestination = 6, kSignature = 8 };
  WireWriter message;
  message.byte('l');  // little-endian, as written below
  message.byte(1);    // a method call
  message.byte(0);
  message.byte(1);  // protocol version
  message.u32(static_cast<std::uint32_t>(call.body.size()));
  message.u32(call.serial);
  message.u32(0);  // the header fields' length, filled in below
  const std::size_t fields_start = message.size();
  const auto field = [&](std::uint8_t code, std::string_view type, std::string_view value) {
    message.align(8);
    message.byte(code);
    message.signature(type);
    if (type == "g")
      message.signature(value);
    else
      message.string(value);
  };
  field(kPath, "o", call.path);
  field(kInterface, "s", call.interface);
  field(kMember, "s", call.member);
  field(kDestination, "s", call.destination);
  if (!call.body_signature.empty()) field(kSignature, "g", call.body_signature);
  message.patch_u32(12, static_cast<std::uint32_t>(message.size() - fields_start));
  message.align(8);
  message.text() += call.body;
  return std::move(message.text());
}

class WireReader {
 public:
  WireReader(std::string_view data, std::size_t start, bool big_endian)
      : data_(data), pos_(start), big_(big_endian) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ >= data_.size(); }
  void align(std::size_t to) {
    pos_ = (pos_ + to - 1) / to * to;
    if (pos_ > data_.size()) ok_ = false;
  }
  std::uint8_t byte() {
    if (!ok_ || pos_ >= data_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  std::uint32_t u32() {
    align(4);
    if (!ok_ || data_.size() - pos_ < 4) {
      ok_ = false;
      return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto b = static_cast<std::uint8_t>(data_[pos_ + static_cast<std::size_t>(i)]);
      value |= static_cast<std::uint32_t>(b) << (big_ ? 8 * (3 - i) : 8 * i);
    }
    pos_ += 4;
    return value;
  }
  std::string_view take(std::size_t size) {
    if (!ok_ || data_.size() - pos_ < size + 1) {
      ok_ = false;
      return {};
    }
    const std::string_view text = data_.substr(pos_, size);
    pos_ += size + 1;  // and its terminating nul
    return text;
  }
  std::string_view string() { return take(u32()); }
  std::string_view signature() { return take(byte()); }

 private:
  std::string_view data_;
  std::size_t pos_;
  bool big_;
  bool ok_ = true;
};

struct Reply {
  std::uint8_t type = 0;
  std::optional<std::uint32_t> reply_serial;
  std::string signature;
  std::string body;
};

enum : std::uint8_t { kMethodReturn = 2, kErrorReply = 3 };

std::uint32_t header_u32(std::string_view data, std::size_t at, bool big) {
  WireReader reader(data, at, big);
  return reader.u32();
}

// One whole message from the front of `buffer`, taken off it; nothing while it is still arriving.
// A message that cannot be read ends the conversation.
std::optional<std::optional<Reply>> take_message(std::string& buffer) {
  if (buffer.size() < 16) return std::optional<Reply>{};
  const char order = buffer[0];
  if (order != 'l' && order != 'B') return std::nullopt;
  const bool big = order == 'B';
  const std::size_t body_length = header_u32(buffer, 4, big);
  const std::size_t fields_length = header_u32(buffer, 12, big);
  if (body_length > kLargestMessage || fields_length > kLargestMessage) return std::nullopt;
  const std::size_t header_length = (16 + fields_length + 7) / 8 * 8;
  if (buffer.size() < header_length + body_length) return std::optional<Reply>{};

  Reply reply;
  reply.type = static_cast<std::uint8_t>(buffer[1]);
  WireReader fields(std::string_view(buffer).substr(0, 16 + fields_length), 16, big);
  while (fields.ok() && !fields.at_end()) {
    fields.align(8);
    const std::uint8_t code = fields.byte();
    const std::string_view type = fields.signature();
    if (type == "u") {
      const std::uint32_t value = fields.u32();
      if (code == 5) reply.reply_serial = value;
    } else if (type == "s" || type == "o") {
      fields.string();
    } else if (type == "g") {
      const std::string_view value = fields.signature();
      if (code == 8) reply.signature = value;
    } else {
      return std::nullopt;
    }
  }
  if (!fields.ok()) return std::nullopt;
  reply.body = buffer.substr(header_length, body_length);
  buffer.erase(0, header_length + body_length);
  return std::optional<Reply>{std::move(reply)};
}

// The number inside the reply, however many variants the portal wraps it in.
std::optional<std::uint32_t> scheme_value(const Reply& reply, bool big) {
  WireReader body(reply.body, 0, big);
  std::string type = reply.signature;
  for (int depth = 0; depth < 8 && body.ok(); ++depth) {
    if (type == "u") {
      const std::uint32_t value = body.u32();
      return body.ok() ? std::optional(value) : std::nullopt;
    }
    if (type != "v") return std::nullopt;
    type = std::string(body.signature());
  }
  return std::nullopt;
}

// `bus_answered` is set once the bus itself has answered (its reply to Hello).
std::optional<std::uint32_t> ask_portal(std::string_view bus_address,
                                        SteadyClock::time_point deadline, bool& bus_answered) {
  for (const UnixAddress& address : unix_addresses(bus_address)) {
    const SocketOwner socket(connect_unix(address, deadline));
    if (socket.get() < 0) continue;
    const int fd = socket.get();

    std::string uid;
    for (const char digit : std::to_string(::getuid())) {
      constexpr char kHex[] = "0123456789abcdef";
      uid += kHex[static_cast<unsigned char>(digit) >> 4];
      uid += kHex[static_cast<unsigned char>(digit) & 0xf];
    }
    std::string buffer;
    if (!send_all(fd, std::string(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline))
      return std::nullopt;
    while (buffer.find("\r\n") == std::string::npos) {
      if (buffer.size() > 4096 || !receive_some(fd, buffer, deadline)) return std::nullopt;
    }
    if (!buffer.starts_with("OK ")) return std::nullopt;
    buffer.erase(0, buffer.find("\r\n") + 2);

    constexpr std::uint32_t kReadSerial = 2;
    WireWriter arguments;
    arguments.string("org.freedesktop.appearance");
    arguments.string("color-scheme");
    const std::string hello = marshal({.serial = 1,
                                       .destination = "org.freedesktop.DBus",
                                       .path = "/org/freedesktop/DBus",
                                       .interface = "org.freedesktop.DBus",
                                       .member = "Hello",
                                       .body_signature = {},
                                       .body = {}});
    const std::string read = marshal({.serial = kReadSerial,
                                      .destination = "org.freedesktop.portal.Desktop",
                                      .path = "/org/freedesktop/portal/desktop",
                                      .interface = "org.freedesktop.portal.Settings",
                                      .member = "Read",
                                      .body_signature = "ss",
                                      .body = std::move(arguments.text())});
    if (!send_all(fd, "BEGIN\r\n" + hello + read, deadline)) return std::nullopt;

    for (;;) {
      const bool big = !buffer.empty() && buffer[0] == 'B';
      auto message = take_message(buffer);
      if (!message) return std::nullopt;
      if (!*message) {
        if (buffer.size() > kLargestMessage || !receive_some(fd, buffer, deadline))
          return std::nullopt;
        continue;
      }
      const Reply& reply = **message;
      if (reply.type == kMethodReturn && reply.reply_serial == 1) bus_answered = true;
      if (reply.type == kErrorReply && reply.reply_serial) return std::nullopt;
      if (reply.type == kMethodReturn && reply.reply_serial == kReadSerial)
        return scheme_value(reply, big);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ColourScheme> scheme_from_portal(std::uint32_t value) {
  if (value == 1) return ColourScheme::Dark;
  if (value == 2) return ColourScheme::Light;
  return std::nullopt;
}

bool is_dark_gtk_theme(std::string_view name) {
  const std::string text = lower(trim(name));
  constexpr std::string_view dash = "-dark";
  constexpr std::string_view variant = ":dark";
  return (text.size() > dash.size() && text.ends_with(dash)) ||
         (text.size() > variant.size() && text.ends_with(variant));
}

std::optional<std::string> theme_name_from_settings_ini(std::string_view text) {
  std::optional<std::string> name;
  bool in_settings = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view bare = trim(line);
    if (bare.starts_with('[')) {
      in_settings = bare == "[Settings]";
    } else if (in_settings) {
      if (auto value = value_of(bare, "gtk-theme-name")) name = non_empty(*value);
    }
    return true;
  });
  return name;
}

std::optional<std::string> theme_name_from_gtkrc(std::string_view text) {
  std::optional<std::string> name;
  for_each_line(text, [&](std::string_view line) {
    if (auto value = value_of(line, "gtk-theme-name")) name = non_empty(unquote(*value));
    return true;
  });
  return name;
}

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
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) return std::string(theme);
  const char* home = std::getenv("HOME");
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    config = xdg;
  else if (home && *home)
    config = std::filesystem::path(home) / ".config";
  if (!config.empty()) {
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

struct PortalColourSchemeQuestion::Shared {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  bool bus_answered = false;
  std::optional<std::uint32_t> value;
};

PortalColourSchemeQuestion::PortalColourSchemeQuestion(std::chrono::milliseconds limit)
    : shared_(std::make_shared<Shared>()), deadline_(SteadyClock::now() + limit) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    shared_->done = true;
    return;
  }
  // The thread ends by the deadline on its own; nobody needs to wait for it.
  std::thread([shared = shared_, bus = std::string(address), deadline = deadline_] {
    bool bus_answered = false;
    const std::optional<std::uint32_t> value = ask_portal(bus, deadline, bus_answered);
    const std::lock_guard lock(shared->mutex);
    shared->value = value;
    shared->bus_answered = bus_answered;
    shared->done = true;
    shared->arrived.notify_all();
  }).detach();
}

std::optional<std::uint32_t> PortalColourSchemeQuestion::answer() const {
  std::unique_lock lock(shared_->mutex);
  shared_->arrived.wait_until(lock, deadline_, [&] { return shared_->done; });
  return shared_->done ? shared_->value : std::nullopt;
}

bool PortalColourSchemeQuestion::bus_answered() const {
  std::unique_lock lock(shared_->mutex);
  shared_->arrived.wait_until(lock, deadline_, [&] { return shared_->done; });
  return shared_->done && shared_->bus_answered;
}

bool session_bus_is_mute(const PortalColourSchemeQuestion& question) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || unix_addresses(address).empty()) return false;
  if (question.bus_answered()) return false;
  // A bus merely slow under load gets a second, longer chance before it is given up.
  return !PortalColourSchemeQuestion(kMuteBusLimit).bus_answered();
}

void leave_session_bus() {
  // No socket can live under a character device, so connecting fails at once with ENOTDIR.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
}

std::optional<std::uint32_t> read_portal_colour_scheme(int timeout_ms) {
  return PortalColourSchemeQuestion(std::chrono::milliseconds(timeout_ms)).answer();
}

std::string engine_flags_with_scheme(std::string_view existing, ColourScheme scheme) {
  // Blink's PreferredColorScheme: 0 is dark, 1 is light.
  std::string flags(trim(existing));
  if (!flags.empty()) flags += ' ';
  flags += scheme == ColourScheme::Dark ? "--blink-settings=preferredColorScheme=0"
                                        : "--blink-settings=preferredColorScheme=1";
  return flags;
}

ColourScheme apply_desktop_colour_scheme() {
  const PortalColourSchemeQuestion question{PortalColourSchemeQuestion::kStartupLimit};
  return apply_desktop_colour_scheme(question);
}

ColourScheme apply_desktop_colour_scheme(const PortalColourSchemeQuestion& question) {
  const ColourScheme scheme = decide_colour_scheme({
      .portal = [&] { return question.answer(); },
      .gtk_theme = gtk_theme_from_environment,
  });
  const char* existing = std::getenv(kEngineFlagsVariable);
  const std::string flags = engine_flags_with_scheme(existing ? existing : "", scheme);
  ::setenv(kEngineFlagsVariable, flags.c_str(), 1);
  return scheme;
}

}  // namespace zelmar::shell
