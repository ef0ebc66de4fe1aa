// HTTP exchanges on libsoup 3. A session belongs to the thread whose main context made
// it, so one thread of our own runs a GMainContext with the sessions on it, and every
// exchange is started there and ends there, handing its outcome to a callback.
// The session follows the desktop's proxy settings and verifies certificates against
// the system's roots through glib-networking.

#include "os/http_exchange.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <thread>
#include <vector>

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

  // Runs `fn` on the thread's context, in a later turn of its loop: also when called
  // on the thread itself, so that no caller is called back inside its own call.
  void post(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    glib_ptr<GSource, &g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source.get(), m_context);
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
    // Each request has its own time limit, and a request given up is withdrawn at
    // once; the session's inactivity limit is only a backstop behind that.
    session.reset(soup_session_new_with_options("timeout", 60u, "idle-timeout", 60u, nullptr));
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

// libsoup's own words for a certificate that fails the check.
constexpr const char* kUntrustedCertificate = "Unacceptable TLS certificate";

// Whether a TLS connection's server presented a chain that its database trusts for
// the connection's server identity, by a check of its own rather than the handshake's.
bool peer_verified(GTlsConnection* tls) {
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(tls);
  if (peer == nullptr) return false;
  glib_ptr<GTlsDatabase> database = glib_ref(g_tls_connection_get_database(tls));
  if (!database) database.reset(g_tls_backend_get_default_database(g_tls_backend_get_default()));
  if (!database) return false;
  GSocketConnectable* identity =
      G_IS_TLS_CLIENT_CONNECTION(tls) ? g_tls_client_connection_get_server_identity(G_TLS_CLIENT_CONNECTION(tls)) : nullptr;
  glib_error error;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(database.get(), peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, error.out());
  return !error && flags == 0;
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

using detail::HttpExchangeOutcome;
using detail::HttpExchangeReply;
using detail::HttpExchangeRequest;

// One exchange from its start on the thread to its outcome. Made by the caller and
// then owned by the thread, which deletes it once the outcome is given and libsoup
// has no call of it under way, in a later turn of its loop.
//
// A time limit or a withdrawal gives the caller its outcome at once, and the
// message is withdrawn from libsoup in the same turn, in one of two ways by how far
// it got. Until the reply's final head is in, the send's own token is cancelled:
// libsoup then drops the message from its queue, its connection attempt or its I/O,
// closes the connection, and never sends it later. Once the head is in, that token
// must stay untouched: this libsoup, when a send is cancelled after the head, drops
// the body stream it made after tearing down the message's I/O, and the stream's
// close then reads freed state. Such a message is given up by closing its body stream
// with a token that is already cancelled: the close then neither reads the rest of
// the body nor keeps the connection.
class Exchange {
 public:
  Exchange(HttpExchangeRequest request, std::function<void(HttpExchangeOutcome)> done, GCancellable* cancel)
      : m_request(std::move(request)), m_cancel(glib_ref(cancel)), m_done_callback(std::move(done)) {}

  // On the thread.
  void start(SoupThread& thread) {
    m_context = thread.context();
    m_session = thread.session(m_request.verify_tls);
    m_address.reset(g_uri_parse(m_request.url.c_str(), kUriFlags, nullptr));
    // Withdrawn before it got here: it never goes out.
    if (g_cancellable_is_cancelled(m_cancel.get())) return fail(0, error_text(nullptr));
    if (!m_address) return fail(0, "the address cannot be requested");
    // The exchange's token is cancelled by the time limit here or by a withdrawal on
    // any thread; either way the thread sees it through this source.
    m_cancel_watch.reset(g_cancellable_source_new(m_cancel.get()));
    g_source_set_callback(m_cancel_watch.get(), G_SOURCE_FUNC(+[](GCancellable*, gpointer data) -> gboolean {
                            auto* self = static_cast<Exchange*>(data);
                            self->fail(self->m_status, self->error_text(nullptr));
                            return G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(m_cancel_watch.get(), thread.context());
    // The time limit is the whole request's, redirects included: what is left of it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_request.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      m_timed_out = true;
      return fail(0, error_text(nullptr));
    }
    m_timer.reset(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, left.count()))));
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
    m_message.reset(soup_message_new_from_uri(m_request.method == HttpMethod::Post ? "POST" : "GET",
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
    } else {
      // glib-networking keeps TLS sessions for the whole process, keyed by address,
      // host and port only, and a resumed session skips the certificate check: a
      // session from a request that waved the certificate through would let a checked
      // request through too. So each checked connection has its server's chain checked
      // again once its handshake is done, and one that fails is cut before the request
      // goes out.
      g_signal_connect(m_message.get(), "network-event",
                       G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer data) {
                         if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED || !G_IS_TLS_CONNECTION(stream)) return;
                         if (!peer_verified(G_TLS_CONNECTION(stream))) static_cast<Exchange*>(data)->cut(stream);
                       }),
                       this);
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(m_message.get());
    if (m_request.method == HttpMethod::Post) {
      glib_bytes body(g_bytes_new(m_request.body.data(), m_request.body.size()));
      soup_message_set_request_body_from_bytes(m_message.get(), nullptr, body.get());
    }
    for (const HttpHeader& header : m_request.headers) {
      soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    // The final head is in once this fires: from then on the send's token must not be
    // cancelled (see the class comment).
    g_signal_connect(m_message.get(), "got-headers", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                       static_cast<Exchange*>(data)->m_head_in = true;
                     }),
                     this);
    m_head_in = false;
    m_send_cancel.reset(g_cancellable_new());
    m_in_libsoup = true;
    m_sending = true;
    soup_session_send_async(m_session, m_message.get(), G_PRIORITY_DEFAULT, m_send_cancel.get(),
                            [](GObject* source, GAsyncResult* result, gpointer data) {
                              static_cast<Exchange*>(data)->on_head(SOUP_SESSION(source), result);
                            },
                            this);
  }

  void on_head(SoupSession* session, GAsyncResult* result) {
    m_in_libsoup = false;
    m_sending = false;
    glib_error error;
    m_stream.reset(soup_session_send_finish(session, result, error.out()));
    if (m_done) return end_late();  // answered already: a time limit or a withdrawal
    if (m_refused_certificate) {
      drop_message();
      return fail(0, kUntrustedCertificate);
    }
    if (!m_stream) return fail(0, error_text(error.get()));
    const guint status = soup_message_get_status(m_message.get());
    m_status = static_cast<std::uint16_t>(status);

    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(m_message.get()), "Location");
    if (location != nullptr) m_location = location;
    const auto& unread = m_request.unread_body_statuses;
    if (std::find(unread.begin(), unread.end(), m_status) != unread.end()) {
      drop_message();
      return succeed();
    }
    read_more();
  }

  // Reads what has arrived without waiting, then waits on the thread's loop for more.
  // The body stream is pollable; a stream that is not is read through async calls.
  void read_more() {
    if (!G_IS_POLLABLE_INPUT_STREAM(m_stream.get()) ||
        !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(m_stream.get()))) {
      m_in_libsoup = true;
      g_input_stream_read_bytes_async(m_stream.get(), kReadChunk, G_PRIORITY_DEFAULT, nullptr,
                                      [](GObject* source, GAsyncResult* result, gpointer data) {
                                        auto* self = static_cast<Exchange*>(data);
                                        self->m_in_libsoup = false;
                                        glib_error error;
                                        glib_bytes chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result,
                                                                                          error.out()));
                                        if (self->m_done) return self->end_late();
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
      const gssize got =
          g_pollable_input_stream_read_nonblocking(pollable, buffer.data(), buffer.size(), nullptr, error.out());
      if (got < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
      if (got < 0) return fail(m_status, error_text(error.get()));
      if (!take(buffer.data(), static_cast<std::size_t>(got))) return;
    }
    m_readable.reset(g_pollable_input_stream_create_source(pollable, nullptr));
    g_source_set_callback(m_readable.get(), G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                            static_cast<Exchange*>(data)->read_more();
                            return G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(m_readable.get(), m_context);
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
      finish(HttpFailure{HttpFailure::Kind::BodyTooLarge, m_status,
                         fmt::format("the reply is larger than {} bytes", m_request.body_limit)});
      return false;
    }
    m_body.append(data, size);
    return true;
  }

  // Gives up the message under way: its body stream is closed with a token that is
  // already cancelled, which ends the message's I/O and drops its connection rather
  // than reading the rest of the body. The message and the stream are kept until the
  // exchange is deleted, the stream first: libsoup's close reads the message's state.
  void drop_message() {
    if (m_readable) g_source_destroy(m_readable.get());
    m_readable.reset();
    if (m_stream && !g_input_stream_is_closed(m_stream.get()) && !g_input_stream_has_pending(m_stream.get())) {
      glib_ptr<GCancellable> now(g_cancellable_new());
      g_cancellable_cancel(now.get());
      g_input_stream_close(m_stream.get(), now.get(), nullptr);
    }
    // libsoup may hold the message past the exchange's end; its signals must not
    // reach the exchange then.
    if (m_message) g_signal_handlers_disconnect_by_data(m_message.get(), this);
    m_retired.push_back(Retired{std::move(m_message), std::move(m_stream)});
  }

  // Ends a checked connection whose server failed the certificate check: the socket
  // is shut down, so the request's first write fails and nothing is sent.
  void cut(GIOStream* tls) {
    m_refused_certificate = true;
    GIOStream* base = nullptr;
    g_object_get(tls, "base-io-stream", &base, nullptr);
    glib_ptr<GIOStream> owned(base);
    if (owned && G_IS_SOCKET_CONNECTION(owned.get())) {
      g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(owned.get())), TRUE, TRUE, nullptr);
    }
  }

  // A call of libsoup's that returned after the outcome was given.
  void end_late() {
    drop_message();
    delete_later();
  }

  std::string error_text(const GError* error) const {
    if (m_timed_out) return fmt::format("the request timed out after {}", duration_text(m_request.time_limit));
    if (g_cancellable_is_cancelled(m_cancel.get())) return "the request was cancelled";
    if (error != nullptr && error->message != nullptr) return error->message;
    return "the request failed";
  }

  void fail(std::uint16_t status, std::string text) {
    finish(HttpFailure{HttpFailure::Kind::Failed, status, std::move(text)});
  }

  void succeed() { finish(HttpExchangeReply{m_status, std::move(m_body), std::move(m_location)}); }

  void finish(HttpExchangeOutcome outcome) {
    if (m_done) return;
    m_done = true;
    if (m_timer) g_source_destroy(m_timer.get());
    m_timer.reset();
    if (m_cancel_watch) g_source_destroy(m_cancel_watch.get());
    m_cancel_watch.reset();
    // The callback is let go here, on the thread, whatever it holds.
    std::function<void(HttpExchangeOutcome)> done = std::move(m_done_callback);
    done(std::move(outcome));
    // A send whose reply's head has not arrived is withdrawn from libsoup: wherever it
    // is (waiting for a connection, connecting, in the TLS handshake, sending, reading
    // the head or endless informational replies), libsoup drops it and its connection
    // and never sends it later. Its callback still comes, and ends the exchange then.
    if (m_sending && !m_head_in) g_cancellable_cancel(m_send_cancel.get());
    // A send or a read under way comes back later, and ends the exchange then.
    if (m_in_libsoup) return;
    drop_message();
    delete_later();
  }

  // Once only: a cancelled send may call back inside the cancel, and so end the
  // exchange before the call that cancelled it does.
  void delete_later() {
    if (m_delete_scheduled) return;
    m_delete_scheduled = true;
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

  const HttpExchangeRequest m_request;
  glib_uri m_address;
  glib_ptr<GCancellable> m_cancel;  // the whole exchange: time limit and withdrawal
  SoupSession* m_session = nullptr;
  glib_ptr<GSource, &g_source_unref> m_timer;
  glib_ptr<GSource, &g_source_unref> m_cancel_watch;
  glib_ptr<GSource, &g_source_unref> m_readable;  // waits for more of the body
  glib_ptr<SoupMessage> m_message;
  glib_ptr<GCancellable> m_send_cancel;  // the current send's, only before its head
  glib_ptr<GInputStream> m_stream;
  // Members go in reverse order: the stream before its message.
  struct Retired {
    glib_ptr<SoupMessage> message;
    glib_ptr<GInputStream> stream;
  };
  std::vector<Retired> m_retired;
  std::string m_body;
  std::uint16_t m_status = 0;
  std::optional<std::string> m_location;
  bool m_timed_out = false;
  bool m_refused_certificate = false;  // a checked connection failed the check again
  bool m_done = false;        // the outcome is given
  bool m_in_libsoup = false;  // a send or an asynchronous read is under way
  bool m_sending = false;     // a send is under way
  bool m_head_in = false;     // the current send's final head has arrived
  bool m_delete_scheduled = false;

  std::function<void(HttpExchangeOutcome)> m_done_callback;
  GMainContext* m_context = nullptr;
};

}  // namespace

namespace detail {

std::function<void()> start_http_exchange(HttpExchangeRequest request, std::function<void(HttpExchangeOutcome)> done) {
  SoupThread& thread = SoupThread::instance();
  // Shared with the withdrawal, which may come from any thread and after the end:
  // g_cancellable_cancel is safe from any thread, and the exchange sees it on its own.
  std::shared_ptr<GCancellable> cancel(g_cancellable_new(), &g_object_unref);
  auto* exchange = new Exchange(std::move(request), std::move(done), cancel.get());
  thread.post([exchange, &thread] { exchange->start(thread); });
  return [cancel] { g_cancellable_cancel(cancel.get()); };
}

}  // namespace detail
}  // namespace corvane::os
