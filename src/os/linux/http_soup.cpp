// HTTP on libsoup 3. A session belongs to the thread whose main context made it, so
// one thread of our own runs a GMainContext with the sessions on it, and every
// request is started there; the caller waits for the outcome on its own thread.
// The session follows the desktop's proxy settings and verifies certificates against
// the system's roots through glib-networking.

#include "os/http.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "os/linux/glib_ptr.hpp"

namespace corvane::os {
namespace {

constexpr gsize kReadChunk = 64 * 1024;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

using glib_uri = glib_ptr<GUri, &g_uri_unref>;

// The thread that owns the sessions. Made on first use and kept for the process's
// life: requests may still be under way while static objects are destroyed.
class SoupThread {
 public:
  static SoupThread& instance() {
    static SoupThread* thread = new SoupThread();
    return *thread;
  }

  // Runs `fn` on the thread's context.
  void post(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        m_context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  GMainContext* context() const { return m_context; }

  // Separate sessions, so a connection whose certificate was waved through is never
  // reused for a request that asks for the check. Only on the thread.
  SoupSession* session(bool verify_tls) {
    glib_ptr<SoupSession>& session = verify_tls ? m_verifying : m_accepting;
    if (session) return session.get();
    // The default proxy resolver is the desktop's. Without the content decoder no
    // compression is asked for: a compressed reply of a thousandfold ratio fills no
    // socket buffer, so a server would go on producing it at full speed however early
    // the body limit stops the reading; a plain one is held back by what is read.
    session.reset(soup_session_new_with_options("timeout", 0u, "idle-timeout", 60u, nullptr));
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    return session.get();
  }

 private:
  SoupThread() : m_context(g_main_context_new()) {
    m_thread = std::thread([this] {
      g_main_context_push_thread_default(m_context);
      glib_ptr<GMainLoop, &g_main_loop_unref> loop(g_main_loop_new(m_context, FALSE));
      g_main_loop_run(loop.get());
    });
    m_thread.detach();
  }

  GMainContext* m_context;
  std::thread m_thread;
  glib_ptr<SoupSession> m_verifying;
  glib_ptr<SoupSession> m_accepting;
};

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(GUri* a, GUri* b) {
  const auto port = [](GUri* uri) {
    const int explicit_port = g_uri_get_port(uri);
    if (explicit_port != -1) return explicit_port;
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
  };
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && port(a) == port(b);
}

bool is_web_address(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host != nullptr &&
         host[0] != '\0';
}

bool header_fits(const HttpHeader& header) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !header.name.empty() && std::none_of(header.name.begin(), header.name.end(), bad) &&
         std::none_of(header.value.begin(), header.value.end(), bad);
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

using Outcome = Result<HttpResponse, HttpFailure>;

// Where the thread leaves the outcome for the caller, who waits for it.
class Handover {
 public:
  void give(Outcome outcome) {
    std::lock_guard lock(m_mutex);
    m_outcome.emplace(std::move(outcome));
    m_done.notify_all();
  }

  Outcome take() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_outcome.has_value(); });
    return std::move(*m_outcome);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::optional<Outcome> m_outcome;
};

// One request from its start on the thread to its outcome. Made by the caller and
// then owned by the thread, which deletes it in a later turn of its loop than the
// one that gave the outcome: libsoup may finish a read from inside a cancel call,
// and that call must not return into a deleted exchange.
class Exchange {
 public:
  Exchange(HttpRequest request, GUri* address, std::shared_ptr<Handover> handover, GCancellable* cancel)
      : m_request(std::move(request)), m_address(address), m_cancel(glib_ref(cancel)), m_handover(std::move(handover)) {}

  // On the thread.
  void start(SoupThread& thread) {
    m_context = thread.context();
    m_session = thread.session(m_request.verify_tls);
    m_timer.reset(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, m_request.time_limit.count()))));
    g_source_set_callback(
        m_timer.get(),
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Exchange*>(data);
          self->m_timed_out = true;
          g_cancellable_cancel(self->m_cancel.get());
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(m_timer.get(), thread.context());
    send();
  }

 private:
  void send() {
    begin_hop();
    m_message.reset(soup_message_new_from_uri(m_request.method == HttpMethod::Post && !m_as_get ? "POST" : "GET",
                                              m_address.get()));
    if (!m_message) return fail(0, "the address cannot be requested");
    soup_message_add_flags(m_message.get(), SOUP_MESSAGE_NO_REDIRECT);
    // Callers send their own Authorization header. With the authentication manager
    // off for the message a 401 is a plain reply, whose body libsoup does not read
    // first in case the manager would send the request again.
    soup_message_disable_feature(m_message.get(), SOUP_TYPE_AUTH_MANAGER);
    if (!m_request.verify_tls) {
      g_signal_connect(m_message.get(), "accept-certificate",
                       G_CALLBACK(+[](SoupMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer) -> gboolean {
                         return TRUE;
                       }),
                       nullptr);
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(m_message.get());
    if (m_request.method == HttpMethod::Post && !m_as_get) {
      glib_bytes body(g_bytes_new(m_request.body.data(), m_request.body.size()));
      soup_message_set_request_body_from_bytes(m_message.get(), nullptr, body.get());
    }
    for (const HttpHeader& header : m_request.headers) {
      if (m_as_get && g_ascii_strcasecmp(header.name.c_str(), "Content-Type") == 0) continue;
      if (m_left_origin && (g_ascii_strcasecmp(header.name.c_str(), "Authorization") == 0 ||
                            g_ascii_strcasecmp(header.name.c_str(), "Cookie") == 0)) {
        continue;
      }
      soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    soup_session_send_async(m_session, m_message.get(), G_PRIORITY_DEFAULT, m_hop.get(),
                            [](GObject* source, GAsyncResult* result, gpointer data) {
                              static_cast<Exchange*>(data)->on_head(SOUP_SESSION(source), result);
                            },
                            this);
  }

  void on_head(SoupSession* session, GAsyncResult* result) {
    glib_error error;
    m_stream.reset(soup_session_send_finish(session, result, error.out()));
    if (!m_stream) return fail(0, error_text(error.get()));
    const guint status = soup_message_get_status(m_message.get());
    m_status = static_cast<std::uint16_t>(status);

    if (is_redirect(status) && m_request.max_redirects > 0) return redirect(status);
    const auto& unread = m_request.unread_body_statuses;
    if (std::find(unread.begin(), unread.end(), m_status) != unread.end()) {
      abandon_hop();
      return succeed();
    }
    read_more();
  }

  void redirect(guint status) {
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(m_message.get()), "Location");
    const std::string target = location != nullptr ? location : "";
    abandon_hop();
    if (location == nullptr) return succeed();  // a redirect without a target is the reply
    if (m_redirects >= m_request.max_redirects) return fail(m_status, "too many redirects");
    glib_uri next(g_uri_parse_relative(m_address.get(), target.c_str(), kUriFlags, nullptr));
    if (!next || !is_web_address(next.get())) return fail(m_status, "a redirect to an address that is not http or https");
    ++m_redirects;
    if (!same_origin(m_address.get(), next.get())) m_left_origin = true;
    // As browsers do: 303 always, and 301 and 302 after a POST, continue with a GET.
    if (status == 303 || ((status == 301 || status == 302) && m_request.method == HttpMethod::Post)) m_as_get = true;
    m_address = std::move(next);
    m_status = 0;
    send();
  }

  // Reads what has arrived without waiting, then waits on the thread's loop for more.
  // The body stream is pollable; a stream that is not is read through async calls.
  void read_more() {
    if (!G_IS_POLLABLE_INPUT_STREAM(m_stream.get()) ||
        !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(m_stream.get()))) {
      g_input_stream_read_bytes_async(m_stream.get(), kReadChunk, G_PRIORITY_DEFAULT, m_hop.get(),
                                      [](GObject* source, GAsyncResult* result, gpointer data) {
                                        auto* self = static_cast<Exchange*>(data);
                                        glib_error error;
                                        glib_bytes chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result,
                                                                                          error.out()));
                                        if (!chunk) return self->fail(self->m_status, self->error_text(error.get()));
                                        gsize size = 0;
                                        const void* bytes = g_bytes_get_data(chunk.get(), &size);
                                        if (self->take(static_cast<const char*>(bytes), size)) self->read_more();
                                      },
                                      this);
      return;
    }
    auto* pollable = G_POLLABLE_INPUT_STREAM(m_stream.get());
    std::string buffer(kReadChunk, '\0');
    for (;;) {
      glib_error error;
      const gssize got = g_pollable_input_stream_read_nonblocking(pollable, buffer.data(), buffer.size(), m_hop.get(),
                                                                  error.out());
      if (got < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
      if (got < 0) return fail(m_status, error_text(error.get()));
      if (!take(buffer.data(), static_cast<std::size_t>(got))) return;
    }
    glib_ptr<GSource, &g_source_unref> readable(g_pollable_input_stream_create_source(pollable, m_hop.get()));
    g_source_set_callback(readable.get(), G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                            static_cast<Exchange*>(data)->read_more();
                            return G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(readable.get(), m_context);
  }

  // Adds a piece of the body; false when the exchange has ended with it (the end of
  // the body, or the body past its limit).
  bool take(const char* data, std::size_t size) {
    if (size == 0) {
      g_input_stream_close(m_stream.get(), nullptr, nullptr);
      succeed();
      return false;
    }
    if (size > m_request.body_limit - m_body.size()) {
      abandon_hop();
      finish(HttpFailure{HttpFailure::Kind::BodyTooLarge, m_status,
                         fmt::format("the reply is larger than {} bytes", m_request.body_limit)});
      return false;
    }
    m_body.append(data, size);
    return true;
  }

  // Each message has a token of its own that the exchange's token cancels too: one
  // message can then be given up without ending the exchange.
  void begin_hop() {
    end_hop();
    m_hop.reset(g_cancellable_new());
    m_hop_link = g_cancellable_connect(
        m_cancel.get(), G_CALLBACK(+[](GCancellable*, gpointer hop) { g_cancellable_cancel(G_CANCELLABLE(hop)); }),
        g_object_ref(m_hop.get()), g_object_unref);
  }

  void end_hop() {
    if (m_hop_link != 0) g_cancellable_disconnect(m_cancel.get(), m_hop_link);
    m_hop_link = 0;
  }

  // Gives up the message under way. Cancelling its token makes libsoup drop the
  // connection at once; closing the body stream instead would read the rest of it.
  void abandon_hop() {
    if (m_hop) g_cancellable_cancel(m_hop.get());
    m_stream.reset();
    m_message.reset();
    end_hop();
  }

  std::string error_text(const GError* error) const {
    if (m_timed_out) return fmt::format("the request timed out after {}", duration_text(m_request.time_limit));
    if (m_request.stop.stop_requested()) return "the request was cancelled";
    if (error != nullptr && error->message != nullptr) return error->message;
    return "the request failed";
  }

  void fail(std::uint16_t status, std::string text) {
    finish(HttpFailure{HttpFailure::Kind::Failed, status, std::move(text)});
  }

  void succeed() { finish(HttpResponse{m_status, std::move(m_body)}); }

  void finish(Outcome outcome) {
    if (m_timer) g_source_destroy(m_timer.get());
    m_timer.reset();
    m_stream.reset();
    m_message.reset();
    end_hop();
    m_handover->give(std::move(outcome));
    glib_ptr<GSource, &g_source_unref> later(g_idle_source_new());
    g_source_set_callback(
        later.get(),
        [](gpointer data) -> gboolean {
          delete static_cast<Exchange*>(data);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(later.get(), m_context);
  }

  const HttpRequest m_request;
  glib_uri m_address;
  glib_ptr<GCancellable> m_cancel;  // the whole exchange: time limit and stop request
  glib_ptr<GCancellable> m_hop;     // the message under way
  gulong m_hop_link = 0;
  SoupSession* m_session = nullptr;
  glib_ptr<GSource, &g_source_unref> m_timer;
  glib_ptr<SoupMessage> m_message;
  glib_ptr<GInputStream> m_stream;
  std::string m_body;
  std::uint16_t m_status = 0;
  int m_redirects = 0;
  bool m_left_origin = false;
  bool m_as_get = false;
  bool m_timed_out = false;

  std::shared_ptr<Handover> m_handover;
  GMainContext* m_context = nullptr;
};

}  // namespace

Result<HttpResponse, HttpFailure> send_http(const HttpRequest& request) {
  const auto failed = [](std::string text) { return HttpFailure{HttpFailure::Kind::Failed, 0, std::move(text)}; };
  glib_uri address(g_uri_parse(request.url.c_str(), kUriFlags, nullptr));
  if (!address || !is_web_address(address.get())) return failed("the address is not an http or https URL");
  if (!std::all_of(request.headers.begin(), request.headers.end(), header_fits)) {
    return failed("a request header holds a line break or a NUL byte");
  }
  if (request.stop.stop_requested()) return failed("the request was cancelled");

  SoupThread& thread = SoupThread::instance();
  auto handover = std::make_shared<Handover>();
  glib_ptr<GCancellable> cancel(g_cancellable_new());
  auto* exchange = new Exchange(request, address.release(), handover, cancel.get());
  // g_cancellable_cancel may be called from any thread; the exchange sees it on its own.
  std::stop_callback on_stop(request.stop, [&] { g_cancellable_cancel(cancel.get()); });
  thread.post([exchange, &thread] { exchange->start(thread); });
  return handover->take();
}

}  // namespace corvane::os
