/*
 * Runs an HTTP server on the loopback address that answers a fixed table of cloud routes for
 * tests. A request is turned into a record, logged, given its reply by reply_for, then kept at its
 * route's gate and for the reply's delay before anything is sent. Paths under the control prefix
 * branch off before the log and call the same scripting and gate methods that a test in the same
 * process calls. The mutex guards scripts, gates and log; one condition variable announces new
 * requests, gate changes and shutdown, so waiters each recheck their own condition. start() must
 * have succeeded before base_url() gives a usable address.
 */
#include "support/cloud_standin.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/cloud_standin_account.hpp"

namespace zelmar::testing {

namespace {

constexpr std::string_view kStandinHeader = "X-Zelmar-Standin";
constexpr std::string_view kStandinHeaderValue = "local test stand-in, not the cloud service";
// Paths of the stand-in's own control interface, used by end-to-end runs in another process.
constexpr std::string_view kControlPrefix = "/__standin/";
// A held, delayed or idle kept-alive connection takes one of these workers. If 32 are taken at
// once, a release sent over the control interface has no worker to run on, so a test holding
// requests from another process has to stay below this number.
constexpr std::size_t kWorkers = 32;

// The table built from this drives matching, naming and the held listing alike. A new route needs
// a row here and a case in default_reply, which otherwise answers it with an empty JSON object.
struct RouteInfo {
  CloudRoute route;
  std::string_view name;
  std::string_view method;
  std::string_view path_suffix;
};

// A route matches any path that ends in its suffix, since the bases in front are configurable.
constexpr std::array<RouteInfo, 6> kRoutes = {{
    {CloudRoute::Register, "register", "POST", "/api/register"},
    {CloudRoute::Me, "me", "GET", "/api/me"},
    {CloudRoute::Topup, "topup", "POST", "/api/checkout/topup"},
    {CloudRoute::Portal, "portal", "GET", "/api/portal"},
    {CloudRoute::Transcriptions, "transcriptions", "POST", "/v1/audio/transcriptions"},
    {CloudRoute::Chat, "chat", "POST", "/v1/chat/completions"},
}};

// The path must come without its query string, or the suffix test fails. POST
// /proxy/v1/chat/completions gives Chat, while GET on the same path gives no route and so ends as
// a 404 in reply_for.
std::optional<CloudRoute> match_route(std::string_view method, std::string_view path) {
  for (const auto& info : kRoutes)
    if (method == info.method && path.ends_with(info.path_suffix)) return info.route;
  return std::nullopt;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The server files the connection's addresses among the headers; the client sent none of them.
bool is_peer_pseudo_header(std::string_view key) {
  return key == "LOCAL_ADDR" || key == "LOCAL_PORT" || key == "REMOTE_ADDR" || key == "REMOTE_PORT";
}

// Returns the first value stored under the key, without percent-decoding. For "route=chat&count=2"
// and "count" the first pass drops "route=chat&" and the second returns "2". A missing key, a key
// without '=' and a key with nothing after '=' all give an empty string, so callers can't tell
// them apart.
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key)
      return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

StandinReply json_reply(std::string body) {
  StandinReply reply;
  reply.body = std::move(body);
  return reply;
}

// Falls back to a fixed name when the body is not JSON or has no string under "model", which
// includes a body left empty because request data is not being kept. The view points into the
// parser's memory, so it is copied into a string before the parser goes out of scope.
std::string requested_model(const RecordedRequest& request) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string_view model;
  if (parser.parse(request.body).get(doc) == simdjson::SUCCESS &&
      doc["model"].get_string().get(model) == simdjson::SUCCESS)
    return std::string(model);
  return "standin-model";
}

// Reads one reply object of a script document.
std::optional<std::string> read_reply(simdjson::dom::element value, StandinReply& reply) {
  // Returns a message on the first problem and nothing on success. Members read before the problem
  // have already been written to the reply, so a caller must discard it on failure, as load_script
  // does with its local ones.
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return "a reply must be an object";
  for (auto field : object) {
    const std::string_view key = field.key;
    simdjson::dom::element v = field.value;
    if (key == "status") {
      int64_t status = 0;
      if (v.get_int64().get(status) != simdjson::SUCCESS || status < 100 || status > 999)
        return "\"status\" must be an HTTP status code";
      reply.status = static_cast<int>(status);
    } else if (key == "body") {
      // A string is taken as the raw body text, so a script can send malformed JSON. Anything else
      // is written back out as JSON, so {"a":1} may stand in the script without being quoted.
      std::string_view text;
      if (v.get_string().get(text) == simdjson::SUCCESS)
        reply.body = std::string(text);
      else
        reply.body = json::to_json(v);
    } else if (key == "content_type") {
      std::string_view text;
      if (v.get_string().get(text) != simdjson::SUCCESS) return "\"content_type\" must be a string";
      reply.content_type = std::string(text);
    } else if (key == "location") {
      std::string_view text;
      if (v.get_string().get(text) != simdjson::SUCCESS) return "\"location\" must be a string";
      reply.location = std::string(text);
    } else if (key == "delay_ms") {
      uint64_t ms = 0;
      if (v.get_uint64().get(ms) != simdjson::SUCCESS) return "\"delay_ms\" must be a count";
      reply.delay = std::chrono::milliseconds(ms);
    } else if (key == "cut_body_after") {
      uint64_t n = 0;
      if (v.get_uint64().get(n) != simdjson::SUCCESS) return "\"cut_body_after\" must be a count";
      reply.cut_body_after = static_cast<std::size_t>(n);
    } else {
      // Unknown members are refused so that a misspelt one fails the load instead of leaving a
      // default in force unnoticed.
      return fmt::format("unknown reply member \"{}\"", key);
    }
  }
  return std::nullopt;
}

void send_reply(const StandinReply& reply, httplib::Response& res) {
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  if (!reply.cut_body_after) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  // The full size is announced while only the first part is written. With a 100-byte body and a
  // cut of 40, the client is told 100 bytes, gets 40 and then loses the connection. A cut beyond
  // the body is clamped to its size so the write never reads past the end.
  const std::size_t cut = std::min(*reply.cut_body_after, reply.body.size());
  // The provider runs after the request handler has returned and the reply is gone, so it carries
  // its own copy of the body.
  res.set_content_provider(
      reply.body.size(), reply.content_type,
      [body = reply.body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < cut) sink.write(body.data() + offset, cut - offset);
        // Failing the provider makes the server drop the connection mid-body.
        return false;
      });
}

}  // namespace

std::string_view route_name(CloudRoute route) {
  for (const auto& info : kRoutes)
    if (info.route == route) return info.name;
  return "";
}

std::optional<CloudRoute> route_from_name(std::string_view name) {
  for (const auto& info : kRoutes)
    if (info.name == name) return info.route;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// The pointer leads into this request's own parts, so it is valid only while the request lives and
// its parts are not changed. The first part of that name wins; null means there is none.
const MultipartPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

CloudStandin::CloudStandin() = default;

CloudStandin::~CloudStandin() { stop(); }

bool CloudStandin::start(int port) {
  // Ends an earlier run first, so start() can be called again. The stop leaves stopping_ set, and
  // unless it is cleared below, every gate and delay would give up at once and answer 503.
  stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  server_ = std::make_unique<httplib::Server>();
  server_->set_default_headers({{std::string(kStandinHeader), std::string(kStandinHeaderValue)}});

  // Everything goes through one place so that any path, known or not, is recorded.
  auto handle = [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader* content) {
    RecordedRequest rec;
    rec.method = req.method;
    const std::string_view target = req.target;
    const auto q = target.find('?');
    rec.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) rec.query = std::string(target.substr(q + 1));
    for (const auto& [key, value] : req.headers)
      if (!is_peer_pseudo_header(key)) rec.headers.emplace_back(key, value);
    // Reserving the announced length spares large uploads repeated regrowth; pages that stay
    // unused are never touched.
    const bool keep = keep_data_ || rec.path.starts_with(kControlPrefix);
    // The announced length covers the whole form, so it is an upper bound for any one file in it.
    // Without the header the text is empty, strtoull gives 0 and the reserve does nothing.
    const auto announced = static_cast<std::size_t>(
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
    if (content && req.is_multipart_form_data()) {
      (*content)(
          [&rec, announced, keep](const httplib::MultipartFormData& part) {
            // The data callback below appends to the last part, so each part has to be added here,
            // even when its data is dropped, before its bytes arrive.
            rec.parts.push_back({part.name, part.filename, part.content_type, {}});
            if (keep && !part.filename.empty()) rec.parts.back().data.reserve(announced);
            return true;
          },
          [&rec, keep](const char* data, std::size_t n) {
            rec.received_bytes += n;
            if (keep) rec.parts.back().data.append(data, n);
            return true;
          });
    } else if (content) {
      if (keep) rec.body.reserve(announced);
      (*content)([&rec, keep](const char* data, std::size_t n) {
        rec.received_bytes += n;
        if (keep) rec.body.append(data, n);
        return true;
      });
    } else {
      rec.received_bytes = req.body.size();
      if (keep) rec.body = req.body;
    }

    // Control requests leave through this branch before record(), so they do not show in
    // requests() or count towards wait_for_requests, and no gate can hold them.
    if (rec.path.starts_with(kControlPrefix)) {
      const std::string_view action = std::string_view(rec.path).substr(kControlPrefix.size());
      if (action == "requests") {
        res.set_content(requests_json(), "application/json");
      } else if (action == "script") {
        if (auto problem = load_script(rec.body)) {
          res.status = 400;
          res.set_content(json::quote(*problem), "application/json");
        } else {
          res.set_content("null", "application/json");
        }
      } else if (action == "reset") {
        reset();
        res.set_content("null", "application/json");
      } else if (action == "held") {
        res.set_content(held_json(), "application/json");
      } else if (action == "release" || action == "open") {
        auto route = route_from_name(query_value(rec.query, "route"));
        const std::string count_text = query_value(rec.query, "count");
        std::size_t count = 1;
        if (!count_text.empty()) {
          char* end = nullptr;
          // strtoull stops at the first character it can't use and accepts a minus sign by
          // wrapping the value round. So "3x" is caught by the end pointer and "-1" by its first
          // character; both clear the route to share the 400 answer below. No count at all means
          // 1.
          count = static_cast<std::size_t>(std::strtoull(count_text.c_str(), &end, 10));
          if (*end != '\0' || count_text.front() == '-') route.reset();
        }
        if (!route) {
          res.status = 400;
          res.set_content(json::quote("?route= must name a route, ?count= a count"),
                          "application/json");
          return;
        }
        if (action == "open")
          open(*route);
        else
          release(*route, count);
        res.set_content("null", "application/json");
      } else {
        res.status = 404;
      }
      return;
    }

    rec.route = match_route(rec.method, rec.path);
    // The order matters. Logging before the gate lets wait_for_requests see a request that is
    // still held. Choosing the reply before the gate means queued replies are handed out as
    // requests arrive, not as they are released, and scripting a route anew does not alter a
    // request already held. The delay starts only once the gate lets go. The shared pointer keeps
    // the record alive if reset() empties the log meanwhile.
    const auto kept = record(std::move(rec));
    StandinReply reply = reply_for(*kept);
    if ((kept->route && !wait_at_gate(*kept->route)) || !wait_delay(reply.delay)) {
      res.status = 503;
      return;
    }
    send_reply(reply, res);
  };

  server_->Get(".*", [handle](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, nullptr);
  });
  server_->Post(".*",
                [handle](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& content) { handle(req, res, &content); });

  // Each open connection keeps a worker for as long as it is kept alive, and a held request keeps
  // one until released. The library's default of eight workers on a small machine is soon taken
  // by the app's and a test's idle connections plus a few held requests, and the control request
  // that would release them would then queue behind them for good.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) {
      port_ = 0;
      return false;
    }
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) return false;
    port_ = port;
  }
  // The socket listens from here on, so requests made before the loop starts just queue.
  loop_ended_ = false;
  thread_ = std::thread([this, server = server_.get()] {
    server->listen_after_bind();
    // Also lets the wait in start() finish when the loop returns before is_running() was seen
    // true; without it that wait would spin forever.
    loop_ended_ = true;
  });
  // The server ignores stop() until its loop runs; wait for that so stop() always ends it.
  while (!server_->is_running() && !loop_ended_) std::this_thread::yield();
  return true;
}

void CloudStandin::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before the server is stopped, because joining the thread waits for requests still being
    // handled. Those asleep at a gate or in a delay would otherwise keep it from ending; now they
    // wake and answer 503. The server object goes last, as the thread uses a raw pointer to it.
    // Without a running server this does no harm.
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string CloudStandin::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void CloudStandin::script(CloudRoute route, StandinReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[route] = std::move(reply);
  // reply_for looks at handlers before fixed replies, so a handler left in place would hide the
  // reply just set. Queued replies are untouched and still go first.
  handlers_.erase(route);
}

void CloudStandin::script_queue(CloudRoute route, std::vector<StandinReply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = queues_[route];
  // Adds to what is already queued. Each reply is used once, after which the route falls back to
  // its handler, fixed reply or default: with 500 and 200 queued over a fixed 429, requests get
  // 500, 200, 429, 429.
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

void CloudStandin::script_transcription_for_file(std::string name_part, StandinReply reply) {
  std::lock_guard lock(mutex_);
  // Entries are tried in the order they were added and are not used up, so the first whose text
  // occurs in the uploaded file's name wins every time. An empty text matches any name.
  file_transcriptions_.emplace_back(std::move(name_part), std::move(reply));
}

void CloudStandin::script_handler(CloudRoute route, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[route] = std::move(handler);
}

void CloudStandin::hold(CloudRoute route) {
  std::lock_guard lock(mutex_);
  Gate& gate = gates_[route];
  // Releases given while the gate stood open do not carry over to the requests it now holds.
  if (!gate.closed) gate.released = gate.arrived;
  gate.closed = true;
}

void CloudStandin::release(CloudRoute route, std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    Gate& gate = gates_[route];
    // Releases add up on a closed gate even when nobody waits yet: after release(2) the next two
    // arrivals pass straight through and the third is held. On an open gate the call has no
    // effect.
    if (gate.closed) gate.released += count;
  }
  changed_.notify_all();
}

void CloudStandin::open(CloudRoute route) {
  {
    std::lock_guard lock(mutex_);
    Gate& gate = gates_[route];
    gate.closed = false;
    // Every waiting ticket is below arrived, so this lets them all go. It holds even if hold()
    // closes the gate again before they wake, since hold() then leaves released at that same
    // value. Unused releases lapse.
    gate.released = gate.arrived;
  }
  changed_.notify_all();
}

std::size_t CloudStandin::held(CloudRoute route) const {
  std::lock_guard lock(mutex_);
  const auto gate = gates_.find(route);
  return gate == gates_.end() ? 0 : gate->second.waiting;
}

bool CloudStandin::wait_for_held(CloudRoute route, std::size_t count,
                                 std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] {
    const auto gate = gates_.find(route);
    return gate != gates_.end() && gate->second.waiting >= count;
  });
}

// Gates are opened in place, not erased: a request asleep in wait_at_gate keeps a reference to its
// gate, and the running ticket numbers must go on. Held requests proceed with the reply they had
// already picked, and a delay under way runs to its end.
void CloudStandin::reset() {
  {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    queues_.clear();
    handlers_.clear();
    file_transcriptions_.clear();
    requests_.clear();
    for (auto& [route, gate] : gates_) {
      gate.closed = false;
      gate.released = gate.arrived;
    }
  }
  changed_.notify_all();
}

std::optional<std::string> CloudStandin::load_script(std::string_view json_text) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.parse(json_text.data(), json_text.size()).get(doc))
    return fmt::format("script is not JSON: {}", simdjson::error_message(err));
  simdjson::dom::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return "script must be a JSON object";

  // Everything is gathered in locals and installed only after the whole document has been read, so
  // a mistake in the last member leaves the earlier scripting as it was. Loading adds to what is
  // there: queues and file entries grow, and routes not named keep their replies.
  std::map<CloudRoute, StandinReply> scripts;
  std::map<CloudRoute, std::vector<StandinReply>> queues;
  std::optional<AccountScript> account;
  std::vector<std::pair<std::string, StandinReply>> by_file;
  std::vector<CloudRoute> holds;
  for (auto field : object) {
    if (std::string_view(field.key) == "hold") {
      simdjson::dom::array names;
      if (field.value.get_array().get(names) != simdjson::SUCCESS)
        return "\"hold\" must be an array of route names";
      for (auto name : names) {
        std::string_view text;
        std::optional<CloudRoute> route;
        if (name.get_string().get(text) == simdjson::SUCCESS) route = route_from_name(text);
        if (!route) return "\"hold\" must be an array of route names";
        holds.push_back(*route);
      }
      continue;
    }
    // Besides the routes, two keys script in a test's own terms (cloud_standin_account.hpp).
    if (std::string_view(field.key) == "account") {
      if (auto problem = read_account_script(field.value, account.emplace())) return problem;
      continue;
    }
    if (std::string_view(field.key) == "chat_answer") {
      // Fills the same slot as a single reply under "chat", so it is installed through script()
      // and likewise removes a handler set for that route.
      if (auto problem = read_chat_answer(field.value, scripts[CloudRoute::Chat])) return problem;
      continue;
    }
    if (std::string_view(field.key) == "transcriptions_by_file") {
      simdjson::dom::object files;
      if (field.value.get_object().get(files) != simdjson::SUCCESS)
        return "transcriptions_by_file must be an object";
      for (auto file : files) {
        StandinReply reply;
        if (auto problem = read_reply(file.value, reply)) return problem;
        by_file.emplace_back(std::string(file.key), std::move(reply));
      }
      continue;
    }
    auto route = route_from_name(field.key);
    if (!route) return fmt::format("unknown route \"{}\"", std::string_view(field.key));
    simdjson::dom::array array;
    // An array becomes a queue of one-time replies, anything else one lasting reply. An empty
    // array is accepted and queues nothing.
    if (field.value.get_array().get(array) == simdjson::SUCCESS) {
      auto& queue = queues[*route];
      for (auto item : array) {
        StandinReply reply;
        if (auto problem = read_reply(item, reply)) return problem;
        queue.push_back(std::move(reply));
      }
    } else {
      StandinReply reply;
      if (auto problem = read_reply(field.value, reply)) return problem;
      scripts[*route] = std::move(reply);
    }
  }
  for (auto& [route, reply] : scripts) script(route, std::move(reply));
  for (auto& [route, replies] : queues) script_queue(route, std::move(replies));
  if (account) install_account(*this, *account);
  for (auto& [name_part, reply] : by_file)
    script_transcription_for_file(std::move(name_part), std::move(reply));
  for (CloudRoute route : holds) hold(route);
  return std::nullopt;
}

StandinReply CloudStandin::default_reply(CloudRoute route, const RecordedRequest& request) const {
  // The URLs below lead back to this server, so a client that follows them stays local. A path
  // under /proxy still matches its route because only the suffix counts. json::quote supplies the
  // quotation marks, hence the bare placeholders.
  const std::string base = base_url();
  switch (route) {
    case CloudRoute::Register:
      return json_reply(
          fmt::format(R"({{"install_id":"standin-install-0001","litellm_key":"sk-standin-0001",)"
                      R"("proxy_base_url":{},"default_model":"claude-opus-4-6"}})",
                      json::quote(base + "/proxy")));
    case CloudRoute::Me:
      return json_reply(
          R"({"install_id":"standin-install-0001","spend_display_eur":1.25,)"
          R"("max_display_eur":10.0,"balance_display_eur":8.75,"currency":"eur",)"
          R"("markup_multiplier":1.0,"default_model":"claude-opus-4-6","low_balance":false,)"
          R"("out_of_credit":false})");
    case CloudRoute::Topup:
      return json_reply(fmt::format(
          R"({{"checkout_url":{},"session_id":"cs_standin_0001"}})",
          json::quote(base + "/standin/checkout?pack=" + query_value(request.query, "pack"))));
    case CloudRoute::Portal:
      return json_reply(
          fmt::format(R"({{"portal_url":{}}})", json::quote(base + "/standin/portal")));
    case CloudRoute::Transcriptions:
      return json_reply(
          R"({"task":"transcribe","language":"en","duration":2.0,"text":"Stand-in transcript.",)"
          R"("segments":[{"id":0,"start":0.0,"end":2.0,"text":" Stand-in transcript.",)"
          R"("speaker_id":"A"}]})");
    case CloudRoute::Chat:
      return json_reply(fmt::format(
          R"({{"id":"chatcmpl-standin","object":"chat.completion","created":0,"model":{},)"
          R"("choices":[{{"index":0,"message":{{"role":"assistant","content":"Stand-in summary."}},)"
          R"("finish_reason":"stop"}}],)"
          R"("usage":{{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}}}})",
          json::quote(requested_model(request))));
  }
  return json_reply("{}");
}

StandinReply CloudStandin::reply_for(const RecordedRequest& request) {
  if (!request.route) {
    StandinReply reply;
    reply.status = 404;
    reply.body = R"({"detail":"Not Found"})";
    return reply;
  }
  const CloudRoute route = *request.route;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // A file match is looked for ahead of the queue and returns at once, so it leaves the queued
    // replies for uploads that match no entry.
    if (route == CloudRoute::Transcriptions) {
      if (const MultipartPart* file = request.part("file")) {
        for (const auto& [name_part, reply] : file_transcriptions_) {
          if (file->filename.find(name_part) != std::string::npos) return reply;
        }
      }
    }
    if (auto q = queues_.find(route); q != queues_.end() && !q->second.empty()) {
      StandinReply reply = std::move(q->second.front());
      q->second.pop_front();
      return reply;
    }
    if (auto h = handlers_.find(route); h != handlers_.end()) {
      // Copied so that it outlives the lock, as another thread may replace or clear the stored
      // handler while this one runs.
      handler = h->second;
    } else if (auto s = scripts_.find(route); s != scripts_.end()) {
      return s->second;
    }
  }
  // Called without the lock, so a handler may use the stand-in itself.
  if (handler) return handler(request);
  return default_reply(route, request);
}

std::shared_ptr<const RecordedRequest> CloudStandin::record(RecordedRequest request) {
  auto kept = std::make_shared<const RecordedRequest>(std::move(request));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(kept);
  }
  changed_.notify_all();
  return kept;
}

bool CloudStandin::wait_at_gate(CloudRoute route) {
  std::unique_lock lock(mutex_);
  Gate& gate = gates_[route];
  if (!gate.closed) return !stopping_;
  // Tickets count arrivals at the closed gate, and those below released may pass, so requests go
  // in order of arrival. With arrived and released both at 3, the next request takes ticket 3 and
  // waits; release(1) raises released to 4, which lets it through while ticket 4 stays.
  const std::uint64_t ticket = gate.arrived++;
  ++gate.waiting;
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || ticket < gate.released; });
  // Happens only once the thread has woken, so held() may still count a request for a moment after
  // release() has returned.
  --gate.waiting;
  return !stopping_;
}

bool CloudStandin::wait_delay(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // Other events on the shared condition variable wake this too, but the predicate sends it back
  // to sleep for the time that remains; only shutdown cuts the delay short.
  if (delay.count() > 0) changed_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

std::vector<RecordedRequest> CloudStandin::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) out.push_back(*r);
  return out;
}

std::size_t CloudStandin::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<RecordedRequest> CloudStandin::requests(CloudRoute route) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r->route == route) out.push_back(*r);
  return out;
}

bool CloudStandin::wait_for_requests(std::size_t count,
                                     std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // Counts all requests since the last reset(), unknown paths and held ones included. At the
  // deadline the result is whether the count has been reached by then.
  return changed_.wait_until(lock, deadline, [&] { return requests_.size() >= count; });
}

std::string CloudStandin::held_json() const {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // held() takes the lock itself, so this must not be called with it taken. The counts are read
  // one after another and are not a single snapshot.
  for (const auto& info : kRoutes)
    w.key(info.name).number(static_cast<std::uint64_t>(held(info.route)));
  w.end_object();
  return out;
}

std::string CloudStandin::requests_json() const {
  std::vector<std::shared_ptr<const RecordedRequest>> all;
  {
    std::lock_guard lock(mutex_);
    // Only the pointers are copied under the lock. The records are const once logged, so the text
    // can be built afterwards without holding up requests being served.
    all = requests_;
  }
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& kept : all) {
    const RecordedRequest& r = *kept;
    w.begin_object();
    w.key("route");
    if (r.route)
      w.string(route_name(*r.route));
    else
      w.null();
    w.key("method").string(r.method).key("path").string(r.path).key("query").string(r.query);
    w.key("headers").begin_object();
    for (const auto& [key, value] : r.headers) w.key(key).string(value);
    w.end_object();
    w.key("body").string(r.body);
    w.key("parts").begin_array();
    for (const auto& p : r.parts) {
      w.begin_object().key("name").string(p.name).key("filename").string(p.filename);
      w.key("content_type").string(p.content_type);
      // This is the size of the data kept, so it is 0 for a part whose bytes were dropped on
      // receipt.
      w.key("size").number(static_cast<std::uint64_t>(p.data.size()));
      // File contents stay out of the listing; form fields are small texts worth checking.
      if (p.filename.empty()) w.key("data").string(p.data);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace zelmar::testing
