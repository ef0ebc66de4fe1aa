#pragma once

// A local HTTP or HTTPS service for tests. It listens on 127.0.0.1 on a port the
// system chooses, records every request it gets, and answers from a table of
// handlers keyed by method and path. Unmatched requests get 404 "no handler".
//
//   corvane::test::TestService service;                        // plain HTTP
//   service.reply("GET", "/api/v1/edges", {200, R"({"code":0,"data":{}})"});
//   service.reply("GET", "/slow", Reply(200, "late").with_body_delay(2s));
//   service.on("POST", "/api/v1/edges", [](const RecordedRequest& r) { return Reply{...}; });
//   ... client talks to service.base_url() ("http://127.0.0.1:PORT") ...
//   service.requests()[0].header("Authorization");
//
//   corvane::test::TestService tls(corvane::test::Scheme::Https);  // self-signed
//   certificate for 127.0.0.1 and localhost, made when the service starts.
//
// Handlers run on the service's own threads; keep what they touch thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

enum class Scheme { Http, Https };

struct RecordedRequest {
  std::string method;
  std::string target;  // the raw request target: path and query as sent
  std::string path;    // the decoded path
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point received;

  // The first value of a header (case-insensitive name), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct Reply {
  Reply(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/json")
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)) {}
  Reply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& with_body_delay(std::chrono::milliseconds delay) {
    body_delay = delay;
    return *this;
  }
  // The body goes out in chunks (no Content-Length): `body`, then `filler_bytes`
  // bytes of "x", then `tail`, made while sending, so a test can send far more than
  // it holds. Sending ends early once the client stops reading.
  Reply& with_streamed_filler(std::size_t filler_bytes, std::string tail_ = {}) {
    streamed_filler = filler_bytes;
    tail = std::move(tail_);
    return *this;
  }

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // The status line and headers go out at once; the body only after this delay.
  std::chrono::milliseconds body_delay{0};
  std::size_t streamed_filler = 0;
  std::string tail;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestService {
 public:
  explicit TestService(Scheme scheme = Scheme::Http);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Answers `method` requests for `path` (exact, without the query) with `handler`;
  // a later registration for the same pair replaces the earlier one.
  void on(std::string method, std::string path, Handler handler);
  // Answers with a fixed reply.
  void reply(std::string method, std::string path, Reply reply);

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base_url() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Bytes of streamed bodies (see Reply::with_streamed_filler) sent so far.
  std::size_t streamed_bytes() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace corvane::test
