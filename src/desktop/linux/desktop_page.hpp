#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "access/call_site.hpp"
#include "context/app_config.hpp"
#include "shell/invocation.hpp"
#include "shell/run_shell.hpp"

namespace corvane::desktop {

class DesktopApp;

// The WebKit web view of one window: the page-call handler and its key, the injected
// script, what the page may navigate to, and the end of a document's subscriptions.
// Its window holds it and puts its widget on screen.
class DesktopPage {
 public:
  // Main thread only. The view is made with the page-call handler in place and the
  // definition's page settings applied; it stays floating until a container takes it.
  static std::unique_ptr<DesktopPage> create(DesktopApp& app, std::string label, const context::WindowConfig& config,
                                             WebKitWebContext* web_context, const std::string& ipc_script,
                                             shell::LinkInterception links, std::string page_call_key);
  ~DesktopPage();
  DesktopPage(const DesktopPage&) = delete;
  DesktopPage& operator=(const DesktopPage&) = delete;

  // Main thread only.
  WebKitWebView* web_view() const { return m_web_view; }
  GtkWidget* widget() const { return GTK_WIDGET(m_web_view); }
  // Loads the page the window definition names.
  void load_configured(const context::WindowConfig& config);
  // Loads `url` into the page. The page itself may only go to the local origin.
  void load(const std::string& url);
  void evaluate(const std::string& script);
  // Where a call from this page comes from, judged by its current address.
  access::CallSite call_site() const;

 private:
  DesktopPage(DesktopApp& app, std::string label, std::string page_call_key);

  void init(WebKitWebContext* web_context, const std::string& ipc_script, shell::LinkInterception links);
  void apply_settings(const context::WindowConfig& config);
  // Whether `url` is one load() was asked for and not yet navigated to; takes it.
  bool take_program_load(const std::string& url);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  DesktopApp& m_app;
  // The label of the window the page is in; calls and subscriptions go by it.
  std::string m_label;
  // Made at start and known only to the script injected into the top frame; a call
  // without it is refused.
  std::string m_page_call_key;
  // Main thread only.
  std::vector<std::string> m_program_loads;
  WebKitWebView* m_web_view = nullptr;
};

}  // namespace corvane::desktop
