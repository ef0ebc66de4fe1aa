#include "test_service/test_service.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::test {

namespace {

// Compares byte by byte with ASCII case folding, after a length check: "Host" and "host" match,
// "Host" and "Hosts" fail at once.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A fresh P-256 key and a self-signed certificate for 127.0.0.1 and localhost.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (key == nullptr || cert == nullptr) throw std::runtime_error("cannot create a test certificate");
    // Version 2 is the zero-based encoding of X.509 v3, which extensions such as subjectAltName
    // need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour back to a day ahead, so a client clock running slightly behind still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject; signing below with the certificate's own key makes it self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

}  // namespace

// Returns the first match in arrival order; later duplicates of the same name are never seen.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return true;
  }
  return false;
}

class TestService::Impl {
 public:
  explicit Impl(Scheme scheme) : m_scheme(scheme) {
    if (scheme == Scheme::Https) {
      m_certificate = std::make_unique<SelfSigned>();
      m_server = std::make_unique<httplib::SSLServer>(m_certificate->cert, m_certificate->key);
    } else {
      m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid()) throw std::runtime_error("test service cannot be set up");
    // One request per connection: a client's idle pooled connection would otherwise
    // hold the service's shutdown for the whole keep-alive time.
    m_server->set_keep_alive_max_count(1);
    // One lambda with the pattern ".*" takes every path, so matching happens only in handle, by
    // exact method and path.
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
      handle(request, response);
    };
    const std::string any = ".*";
    m_server->Get(any, dispatch);
    m_server->Post(any, dispatch);
    m_server->Put(any, dispatch);
    m_server->Patch(any, dispatch);
    m_server->Delete(any, dispatch);
    m_server->Options(any, dispatch);
    // Returns the chosen port, or a value of zero or less on failure.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("test service cannot bind 127.0.0.1");
    // The loop after this start waits until listening begins, so the port is only handed out once
    // the server runs.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Impl() {
    // Set before stop so providers that are waiting or streaming return false and the server
    // threads can finish.
    m_stopping = true;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = request.path;
    for (const auto& [key, value] : request.headers) {
      // httplib adds the peer's address as a pseudo header; it was not sent.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(key, value);
    }
    recorded.body = request.body;
    recorded.received = std::chrono::steady_clock::now();

    // The handler is copied under the lock and called outside it, so a slow handler does not block
    // on() or the queries.
    Handler handler;
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(recorded);
      if (auto it = m_handlers.find({request.method, request.path}); it != m_handlers.end()) handler = it->second;
    }
    // Waiters wake once the request is recorded, before its reply is produced.
    m_arrived.notify_all();

    Reply reply = handler ? handler(recorded) : Reply(404, "no handler", "text/plain");
    response.status = reply.status;
    for (const auto& [key, value] : reply.headers) response.set_header(key, value);
    // A streamed filler takes precedence: body_delay is then ignored.
    if (reply.streamed_filler > 0) {
      stream(response, std::move(reply));
      return;
    }
    if (reply.body_delay.count() == 0) {
      response.set_content(reply.body, reply.content_type);
      return;
    }
    // The provider runs after handle returns, so it must own the body.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const auto delay = reply.body_delay;
    response.set_content_provider(
        body->size(), reply.content_type,
        [this, body, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Each call to the provider waits the full delay before writing its range, sleeping in 5
          // ms steps so that m_stopping is noticed quickly.
          const auto until = std::chrono::steady_clock::now() + delay;
          while (std::chrono::steady_clock::now() < until) {
            if (m_stopping) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          sink.write(body->data() + offset, length);
          return true;
        });
  }

  void stream(httplib::Response& response, Reply reply) {
    auto plan = std::make_shared<Reply>(std::move(reply));
    response.set_chunked_content_provider(
        plan->content_type, [this, plan, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          const auto send = [&](const char* data, std::size_t size) {
            // A failed write means the client stopped reading; returning false ends the response,
            // and m_streamed keeps only what went out.
            if (m_stopping || !sink.write(data, size)) return false;
            // Counts body, filler and tail, summed over all streamed replies.
            m_streamed += size;
            return true;
          };
          if (!send(plan->body.data(), plan->body.size())) return false;
          const std::string chunk(64 * 1024, 'x');
          while (sent < plan->streamed_filler) {
            const std::size_t size = std::min(chunk.size(), plan->streamed_filler - sent);
            if (!send(chunk.data(), size)) return false;
            sent += size;
          }
          if (!send(plan->tail.data(), plan->tail.size())) return false;
          sink.done();
          return true;
        });
  }

  Scheme m_scheme;
  std::unique_ptr<SelfSigned> m_certificate;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  // Atomic so streamed_bytes can read it without the mutex.
  std::atomic<std::size_t> m_streamed{0};

  // Guards m_handlers and m_requests; mutable so const queries can lock it.
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::map<std::pair<std::string, std::string>, Handler> m_handlers;
  std::vector<RecordedRequest> m_requests;
};

TestService::TestService(Scheme scheme) : m_impl(std::make_unique<Impl>(scheme)) {}
TestService::~TestService() = default;

void TestService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(m_impl->m_mutex);
  // operator[] replaces an earlier handler for the same pair.
  m_impl->m_handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestService::reply(std::string method, std::string path, Reply reply) {
  // Each request gets a copy of the stored reply.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

int TestService::port() const { return m_impl->m_port; }

std::string TestService::base_url() const {
  return std::string(m_impl->m_scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<RecordedRequest> TestService::requests() const {
  std::lock_guard lock(m_impl->m_mutex);
  // Returns a copy, so callers read it without holding the lock.
  return m_impl->m_requests;
}

std::size_t TestService::request_count() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_requests.size();
}

std::size_t TestService::streamed_bytes() const { return m_impl->m_streamed; }

bool TestService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->m_mutex);
  // The predicate is checked first under the lock, so requests that arrived earlier count; returns
  // its last result.
  return m_impl->m_arrived.wait_for(lock, timeout, [&] { return m_impl->m_requests.size() >= count; });
}

}  // namespace corvane::test
