#pragma once

// A local stand-in for the cloud service, for tests and end-to-end runs. It listens on a loopback
// port that the OS picks, answers the account API and the model proxy with scripted or default
// replies, and records every request it receives. It marks every reply with the header
// "X-Zelmar-Standin" so nothing can take it for the real service.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace zelmar::testing {

enum class CloudRoute {
  Register,        // POST …/api/register
  Me,              // GET  …/api/me
  Topup,           // POST …/api/checkout/topup?pack=N
  Portal,          // GET  …/api/portal
  Transcriptions,  // POST …/v1/audio/transcriptions
  Chat,            // POST …/v1/chat/completions
};

// "register", "me", "topup", "portal", "transcriptions", "chat".
std::string_view route_name(CloudRoute route);
std::optional<CloudRoute> route_from_name(std::string_view name);

struct StandinReply {
  StandinReply() = default;
  StandinReply(int status, std::string body, std::chrono::milliseconds delay = {},
               std::string content_type = "application/json")
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        delay(delay) {}

  StandinReply with_cut_body_after(std::size_t bytes) const {
    StandinReply copy = *this;
    copy.cut_body_after = bytes;
    return copy;
  }

  StandinReply with_location(std::string url) const {
    StandinReply copy = *this;
    copy.location = std::move(url);
    return copy;
  }

  int status = 200;
  std::string body;
  // Sent as the "Location" header when not empty (redirects).
  std::string location;
  std::string content_type = "application/json";
  // How long the stand-in waits before answering (after a held request's release); stop() cuts
  // the wait short.
  std::chrono::milliseconds delay{0};
  // When set, the reply announces the whole body but the connection closes after this many
  // bytes of it, so the client fails while reading the body.
  std::optional<std::size_t> cut_body_after;
};

struct MultipartPart {
  std::string name;
  std::string filename;      // empty when the part named none
  std::string content_type;  // empty when the part named none
  std::string data;
};

struct RecordedRequest {
  std::optional<CloudRoute> route;  // none for a path the stand-in does not serve
  std::string method;
  std::string path;   // as sent, before any '?'
  std::string query;  // as sent, after the '?' (empty when none)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the raw body; empty for multipart requests, whose content is in `parts`
  std::vector<MultipartPart> parts;  // in the order sent
  // Bytes of body or part data received, also when they were not kept.
  std::size_t received_bytes = 0;

  // The first value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  const MultipartPart* part(std::string_view name) const;
};

class CloudStandin {
 public:
  using Handler = std::function<StandinReply(const RecordedRequest&)>;

  CloudStandin();
  ~CloudStandin();
  CloudStandin(const CloudStandin&) = delete;
  CloudStandin& operator=(const CloudStandin&) = delete;

  // Listens on 127.0.0.1; port 0 lets the OS choose. False when the port cannot be bound.
  bool start(int port = 0);
  // Stops listening; waits for no scripted delay to run out.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:{port}", no trailing slash.
  std::string base_url() const;

  // Every later request on `route` gets this reply (until scripted again or reset()).
  void script(CloudRoute route, StandinReply reply);
  // Replies used once each, in order, before the route's script or default applies again.
  void script_queue(CloudRoute route, std::vector<StandinReply> replies);
  // Transcription uploads whose file name contains `name_part` get this reply, ahead of every other
  // script of the route; two uploads sent at once can so be told apart by their files.
  void script_transcription_for_file(std::string name_part, StandinReply reply);
  // A reply computed from each request; takes precedence over script(), not over queued replies.
  void script_handler(CloudRoute route, Handler handler);
  // Closes the route's gate: its later requests are recorded and get their reply as usual, then
  // wait unanswered until the test releases them, so it can watch the client wait for as long as
  // it needs instead of guessing a delay. stop() answers held requests with 503.
  void hold(CloudRoute route);
  // Lets the `count` oldest requests held on `route` answer; when fewer are held, the next ones to
  // arrive pass too, so a release that overtakes its request is not lost. Nothing on an open gate.
  void release(CloudRoute route, std::size_t count = 1);
  // Opens the route's gate: every held request answers and later ones pass.
  void open(CloudRoute route);
  // How many requests wait at the route's gate now.
  std::size_t held(CloudRoute route) const;
  // Waits until at least `count` requests wait at the route's gate; false when the deadline passes.
  bool wait_for_held(CloudRoute route, std::size_t count,
                     std::chrono::steady_clock::time_point deadline) const;
  // Forgets scripts, queues and recorded requests, and opens every gate (held requests answer).
  void reset();
  // Whether bodies and part data are kept (the default); throughput measurements turn it off so
  // the stand-in's own copying stays out of the figures.
  void keep_data(bool keep) { keep_data_ = keep; }

  // Reads a script document: an object whose keys are route names, each value either one reply
  // object (a script) or an array of them (a queue). A reply object has "status", "body" (a
  // string, or any other JSON value sent as its compact text), "content_type", "location",
  // "delay_ms" and "cut_body_after", all optional. Two more keys script in a test's own terms:
  // "account" (the status, a top-up credited after some polls, the portal) and "chat_answer" (a
  // reply's content and reasoning); cloud_standin_account.hpp tells their form. The key
  // "transcriptions_by_file" takes an object from a part of an uploaded file's name to a reply
  // object (script_transcription_for_file). The key "hold" takes an array of route names whose
  // gates close (hold()). Returns the reason on failure and then changes nothing.
  std::optional<std::string> load_script(std::string_view json_text);

  // The default reply of a route, as the stand-in answers when nothing is scripted.
  StandinReply default_reply(CloudRoute route, const RecordedRequest& request) const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(CloudRoute route) const;
  std::size_t request_count() const;
  // Waits until at least `count` requests arrived in all; false when the deadline passes first.
  bool wait_for_requests(std::size_t count, std::chrono::steady_clock::time_point deadline) const;

 private:
  StandinReply reply_for(const RecordedRequest& request);
  // Keeps the request (without copying its body) and hands back the kept one.
  std::shared_ptr<const RecordedRequest> record(RecordedRequest request);
  // Waits at the route's gate while it is closed, until released or the stand-in stops; false
  // when it stopped.
  bool wait_at_gate(CloudRoute route);
  // Waits out a reply's delay unless the stand-in stops first; false when it stopped.
  bool wait_delay(std::chrono::milliseconds delay);
  std::string held_json() const;
  std::string requests_json() const;

  // Requests pass a closed gate in arrival order: each takes the next ticket, and may go on once
  // `released` is past it.
  struct Gate {
    bool closed = false;
    std::uint64_t arrived = 0;
    std::uint64_t released = 0;
    std::size_t waiting = 0;
  };

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<bool> keep_data_{true};
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<CloudRoute, StandinReply> scripts_;
  std::map<CloudRoute, std::deque<StandinReply>> queues_;
  std::map<CloudRoute, Handler> handlers_;
  std::vector<std::pair<std::string, StandinReply>> file_transcriptions_;
  std::vector<std::shared_ptr<const RecordedRequest>> requests_;
  std::map<CloudRoute, Gate> gates_;
};

}  // namespace zelmar::testing
