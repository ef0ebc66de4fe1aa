#include "desktop/linux/desktop_page.hpp"

#include <algorithm>

#include "desktop/linux/desktop_app.hpp"
#include "desktop/linux/glib_main_thread.hpp"
#include "os/linux/glib_ptr.hpp"
#include "shell/page_call.hpp"
#include "shell/page_origin.hpp"

namespace corvane::desktop {
namespace {

constexpr const char* MESSAGE_HANDLER = "corvane";

using ReplyPtr = os::glib_ptr<WebKitScriptMessageReply, &webkit_script_message_reply_unref>;
using ContextPtr = os::glib_ptr<JSCContext>;

// Answers one page call through the message's reply object. The WebKit objects are
// touched on the main thread only, whichever thread answers: they travel there as
// plain pointers, since a posted task must be copyable, and are owned again on arrival.
class WebResponder final : public shell::Responder {
 public:
  WebResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(os::glib_ref(context)) {}

  ~WebResponder() override {
    if (m_reply) {
      main_thread().post([reply = m_reply.release(), context = m_context.release()] {
        const ContextPtr owned_context(context);
        const ReplyPtr owned_reply(reply);
      });
    }
  }

  void respond(shell::InvokeResult result) override {
    auto text = shell::encode_page_reply(result);
    main_thread().post([reply = m_reply.release(), context = m_context.release(), text = std::move(text)] {
      const ContextPtr owned_context(context);
      const ReplyPtr owned_reply(reply);
      const os::glib_ptr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }

 private:
  ReplyPtr m_reply;
  ContextPtr m_context;
};

}  // namespace

DesktopPage::DesktopPage(DesktopApp& app, std::string label, std::string page_call_key)
    : m_app(app), m_label(std::move(label)), m_page_call_key(std::move(page_call_key)) {}

std::unique_ptr<DesktopPage> DesktopPage::create(DesktopApp& app, std::string label,
                                                 const context::WindowConfig& config, WebKitWebContext* web_context,
                                                 const std::string& ipc_script, shell::LinkInterception links,
                                                 std::string page_call_key) {
  std::unique_ptr<DesktopPage> page(new DesktopPage(app, std::move(label), std::move(page_call_key)));
  page->init(web_context, ipc_script, links);
  page->apply_settings(config);
  return page;
}

DesktopPage::~DesktopPage() {
  if (!m_web_view) return;
  g_signal_handlers_disconnect_by_data(m_web_view, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_web_view), this);
  // A view no window took is still floating and owned by nobody else.
  if (g_object_is_floating(m_web_view)) {
    g_object_ref_sink(m_web_view);
    g_object_unref(m_web_view);
  }
}

// The page-call handler is in place before any page can load, and the signals are
// connected before the first load so that none of its events is missed.
void DesktopPage::init(WebKitWebContext* web_context, const std::string& ipc_script, shell::LinkInterception links) {
  const os::glib_ptr<WebKitUserContentManager> contents(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(contents.get(), MESSAGE_HANDLER, nullptr);
  g_signal_connect(contents.get(), "script-message-with-reply-received::corvane", G_CALLBACK(on_script_message), this);
  // Only the top frame gets the script, and with it the key: a frame inside the page,
  // wherever it comes from, has no way to make a call the shell takes.
  const std::string wrapped =
      shell::wrap_injected_script(ipc_script, m_page_call_key, links == shell::LinkInterception::On);
  const os::glib_ptr<WebKitUserScript, &webkit_user_script_unref> script(
      webkit_user_script_new(wrapped.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(contents.get(), script.get());

  // The view takes its own reference to the content manager; the view itself stays
  // floating until its window takes it.
  m_web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", contents.get(), nullptr));
  g_signal_connect(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

// What the window definition asks of the page.
void DesktopPage::apply_settings(const context::WindowConfig& config) {
  WebKitSettings* settings = webkit_web_view_get_settings(m_web_view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  // The page is small and mostly still: drawing it in software is quicker here than
  // bringing up GPU compositing, takes about half the web process's memory, and
  // avoids the blank or black windows GPU compositing gives on some NVIDIA drivers,
  // KWin set-ups and virtual machines. Nothing is lost: the panel's backdrop blur has
  // nothing behind it to blur, as the window's backdrop is transparent.
#ifndef CORVANE_WEBKIT_DEFAULT_POLICY  // defined only in the benchmarks' comparison build
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  if (config.user_agent) {
    webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  }
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_web_view, &clear);
  }
}

void DesktopPage::load_configured(const context::WindowConfig& config) {
  if (config.url.kind == context::WindowUrl::Kind::App) {
    std::string path = config.url.value;
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    load(std::string(shell::LOCAL_ORIGIN) + path);
  } else {
    load(config.url.value);
  }
}

void DesktopPage::load(const std::string& url) {
  // An address the program itself asks for is its own choice; only what the page
  // navigates to is judged.
  if (!shell::is_local_page_url(url)) m_program_loads.push_back(url);
  webkit_web_view_load_uri(m_web_view, url.c_str());
}

bool DesktopPage::take_program_load(const std::string& url) {
  const auto it = std::find(m_program_loads.begin(), m_program_loads.end(), url);
  if (it == m_program_loads.end()) return false;
  m_program_loads.erase(it);
  return true;
}

void DesktopPage::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(m_web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

access::CallSite DesktopPage::call_site() const {
  const char* uri = webkit_web_view_get_uri(m_web_view);
  std::string url = uri ? uri : "";
  const auto page = shell::is_local_page_url(url) ? access::PageKind::Local : access::PageKind::Remote;
  return access::CallSite{m_label, m_label, page, std::move(url)};
}

gboolean DesktopPage::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer data) {
  auto* self = static_cast<DesktopPage*>(data);
  auto responder = std::make_shared<WebResponder>(reply, jsc_value_get_context(value));

  // The injected script sends its calls as JSON text; a value of any other kind is
  // not looked into.
  if (!jsc_value_is_string(value)) {
    responder->respond(shell::InvokeResult(boost::system::in_place_error, shell::MALFORMED_PAGE_CALL));
    return TRUE;
  }
  const os::glib_string text(jsc_value_to_string(value));
  auto decoded =
      shell::decode_page_call(text ? std::string_view(text.get()) : std::string_view(), self->m_page_call_key);
  if (!decoded) {
    responder->respond(shell::InvokeResult(boost::system::in_place_error, std::move(decoded.error())));
    return TRUE;
  }
  shell::Invocation call(std::move(decoded->command), std::move(decoded->args), self->call_site(),
                         std::move(responder));
  self->m_app.dispatch(std::move(call));
  return TRUE;
}

gboolean DesktopPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto* self = static_cast<DesktopPage*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Asked for the top frame and for every frame inside it alike.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string url = uri ? uri : "";
      if (shell::is_local_page_url(url) || self->take_program_load(url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The popup never opens windows; links meant for a new one reach the system's
      // opener through the injected script.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void DesktopPage::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  if (load == WEBKIT_LOAD_COMMITTED) {
    // The new document has its own script state; subscriptions of the old one are gone.
    auto* self = static_cast<DesktopPage*>(data);
    self->m_app.events().forget_webview(self->m_label);
  }
}

}  // namespace corvane::desktop
