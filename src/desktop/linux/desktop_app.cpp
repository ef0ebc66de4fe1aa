#include "desktop/linux/desktop_app.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <wayland-client.h>

#include <fmt/format.h>

#include "context/compiled_in_assets.hpp"
#include "desktop/linux/asset_scheme.hpp"
#include "desktop/linux/desktop_window.hpp"
#include "desktop/linux/glib_main_thread.hpp"
#include "desktop/linux/sni_tray.hpp"
#include "desktop/linux/system_services.hpp"
#include "os/os.hpp"
#include "shell/access_policy.hpp"
#include "shell/page_call.hpp"

namespace corvane::desktop {

using shell::ShellError;

namespace {

// How often the web process measures its own memory. Each measurement walks its whole
// memory map; at WebKit's default of 30 s that was a large part of an idle popup's CPU,
// while one small local page has no need to be checked so often.
constexpr double WEB_MEMORY_CHECK_SECONDS = 300;

// How long the pages wait at most for the tray icons' first registration.
constexpr guint PAGE_WAIT_FOR_TRAY_MS = 1000;

// The web view's own storage (cookies, local storage, caches) in the local
// application data folder, named by the application identifier.
os::glib_ptr<WebKitWebContext> make_web_context(const std::string& identifier) {
  const os::glib_ptr<WebKitMemoryPressureSettings, &webkit_memory_pressure_settings_free> pressure(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), WEB_MEMORY_CHECK_SECONDS);
  const auto local = os::local_data_dir();
  if (!local) {
    return os::glib_ptr<WebKitWebContext>(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr)));
  }
  const auto folder = *local / identifier;
  const auto data = folder.string();
  const auto cache = (folder / "cache").string();
  const os::glib_ptr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  return os::glib_ptr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                                        manager.get(), "memory-pressure-settings",
                                                                        pressure.get(), nullptr)));
}

// What a Wayland compositor offers, learnt from one round trip of its registry.
struct WaylandOffer {
  bool layer_shell = false;
};

// nullopt when no Wayland compositor answers.
std::optional<WaylandOffer> probe_wayland() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  WaylandOffer offer;
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) static_cast<WaylandOffer*>(data)->layer_shell = true;
      },
      [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &offer);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  return offer;
}

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

void DesktopApp::prepare_display(const std::string& identifier) {
  g_set_prgname(identifier.c_str());

  // A backend the user asked for wins; so does GTK's own choice outside Wayland.
  if (is_set("GDK_BACKEND") || !is_set("WAYLAND_DISPLAY")) return;
  const auto offer = probe_wayland();
  if (!offer) return;
  // With wlr-layer-shell the popup is a layer surface that keeps its corner. Without
  // it a Wayland client cannot place, raise or hide its window from the task list,
  // all of which Xwayland honours, so X11 is the better choice where it is there.
  if (offer->layer_shell || !is_set("DISPLAY")) {
    gdk_set_allowed_backends("wayland");
  } else {
    gdk_set_allowed_backends("x11");
  }
}

DesktopApp::DesktopApp(GtkApplication* application, std::unique_ptr<context::AppContext> context,
                       shell::AppCallbacks callbacks)
    : m_application(application), m_context(std::move(context)), m_callbacks(std::move(callbacks)) {
  // GTK's start capitalises the program name for WM_CLASS's class; the desktop
  // entry's StartupWMClass names the identifier as it is. Windows take the class when
  // they are realised, all of them after this.
  gdk_set_program_class(m_context->config.identifier.c_str());
  m_policy = shell::access_policy_from(m_context->access_table);
  m_icon.width = static_cast<std::uint32_t>(context::ICON_SIZE);
  m_icon.height = static_cast<std::uint32_t>(context::ICON_SIZE);
  m_icon.rgba.assign(m_context->default_window_icon.begin(), m_context->default_window_icon.end());
}

DesktopApp::~DesktopApp() {
  if (m_page_wait) g_source_remove(m_page_wait);
  {
    std::lock_guard lock(m_mutex);
    m_trays.clear();
    m_windows.clear();
  }
}

TextResult DesktopApp::start() {
  std::array<std::byte, 32> random{};
  if (auto made = os::random_bytes(random); !made) {
    return fmt::format("cannot make the page-call key: {}", made.error().message());
  }
  m_page_call_key = shell::page_call_key_from(random);
  m_ipc_script = std::string(context::injected_ipc_script());

  std::vector<std::shared_ptr<DesktopWindow>> shown;
  for (const auto& config : m_context->config.windows) {
    if (!config.create) continue;
    auto window = DesktopWindow::create(*this, config);
    if (config.visible) shown.push_back(window);
    std::lock_guard lock(m_mutex);
    m_windows.push_back(std::move(window));
  }

  if (m_callbacks.setup) {
    auto result = m_callbacks.setup(*this);
    if (!result) return result;
  }
  for (const auto& window : shown) (void)window->show();
  attach_pages_after_trays();
  return {};
}

DesktopApp::PageParts DesktopApp::page_parts() {
  if (!m_web_context) {
    m_web_context = make_web_context(m_context->config.identifier);
    // One small page from memory, never browsed: the page and object caches of a
    // browser would only hold memory.
    webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (m_context->assets) {
      register_asset_scheme(m_web_context.get(), *m_context->assets);
    }
  }
  return PageParts{m_web_context.get(), m_ipc_script, m_callbacks.link_interception, m_page_call_key};
}

// Bringing up the web context takes the main thread for a long while (the graphics
// stack's set-up among it); the tray icon's registration goes first so that the panel
// shows the icon without waiting for it. The icon's own answers to the panel come from
// this loop too, so the wait is for the watcher's reply, not only for the call to leave.
void DesktopApp::attach_pages_after_trays() {
  std::vector<std::shared_ptr<SniTray>> trays;
  {
    std::lock_guard lock(m_mutex);
    trays = m_trays;
  }
  if (trays.empty()) {
    attach_pages();
    return;
  }
  // A watcher that takes its time delays the pages no more than this.
  m_page_wait = g_timeout_add(
      PAGE_WAIT_FOR_TRAY_MS,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<DesktopApp*>(data);
        self->m_page_wait = 0;
        self->attach_pages();
        return G_SOURCE_REMOVE;
      },
      this);
  auto unsettled = std::make_shared<std::size_t>(trays.size());
  const std::weak_ptr<DesktopApp> weak = std::static_pointer_cast<DesktopApp>(shared_from_this());
  for (const auto& tray : trays) {
    tray->when_first_registration_settled([weak, unsettled] {
      if (--*unsettled > 0) return;
      if (auto self = weak.lock()) self->attach_pages();
    });
  }
}

void DesktopApp::attach_pages() {
  if (m_page_wait) {
    g_source_remove(m_page_wait);
    m_page_wait = 0;
  }
  std::vector<std::shared_ptr<DesktopWindow>> windows;
  {
    std::lock_guard lock(m_mutex);
    windows = m_windows;
  }
  for (const auto& window : windows) window->attach_page();
}

void DesktopApp::second_instance(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string& activation_token) {
  if (m_callbacks.on_second_instance) m_callbacks.on_second_instance(*this, args, cwd);
  if (activation_token.empty()) return;
  // The launch's token lets the compositor give the focus to the window the handler
  // brought up; GTK takes it from a shown window, for the present that follows.
  std::vector<std::shared_ptr<DesktopWindow>> windows;
  {
    std::lock_guard lock(m_mutex);
    windows = m_windows;
  }
  for (const auto& window : windows) {
    auto visible = window->is_visible();
    if (!visible || !*visible) continue;
    (void)window->set_activation_token(activation_token);
    (void)window->set_focus();
  }
}

void DesktopApp::dispatch(shell::Invocation call) {
  shell::dispatch_invocation(*this, std::move(call), m_policy, m_callbacks.on_invoke);
}

int DesktopApp::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

bool DesktopApp::exit_requested() const {
  std::lock_guard lock(m_mutex);
  return m_exit_requested;
}

Result<void, ShellError> DesktopApp::emit(std::string_view event, const shell::Json& payload) {
  if (!shell::is_valid_event_name(event)) {
    return ShellError{fmt::format("invalid event name: {}", event)};
  }
  // ASCII-only JSON is a valid script literal whatever the payload holds.
  auto literal = payload.dump(-1, ' ', true, shell::Json::error_handler_t::replace);
  main_thread().post([self = std::static_pointer_cast<DesktopApp>(shared_from_this()), name = std::string(event),
                    literal = std::move(literal)] { self->deliver_event(name, literal); });
  return {};
}

void DesktopApp::deliver_event(const std::string& event, const std::string& payload_json) {
  for (const auto& target : events().targets(event)) {
    const auto window = find_window(target.webview_label);
    if (!window) continue;
    std::string handlers;
    for (const auto h : target.handlers) {
      if (!handlers.empty()) handlers += ',';
      handlers += std::to_string(h);
    }
    window->evaluate(fmt::format("window.__CORVANE_IPC__ && window.__CORVANE_IPC__.__deliver([{}], {});", handlers,
                                 payload_json));
  }
}

std::shared_ptr<DesktopWindow> DesktopApp::find_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  for (const auto& w : m_windows) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::shared_ptr<shell::Window> DesktopApp::get_window(std::string_view label) { return find_window(label); }

void DesktopApp::request_exit(int code) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_exit_requested) {
      m_exit_requested = true;
      m_exit_code = code;
    }
  }
  if (!main_thread().running()) {
    // Nothing can hand the request to the loop any more.
    std::_Exit(code);
  }
  main_thread().post([application = m_application] { g_application_quit(G_APPLICATION(application)); });
}

Result<std::filesystem::path, ShellError> DesktopApp::resource_dir() const {
  const auto exe = os::executable_path();
  if (!exe) return ShellError{"the program's resource folder is unknown"};
  auto folder = find_resource_dir(*exe);
  if (!folder) return ShellError{"the program's resource folder is unknown"};
  return Result<std::filesystem::path, ShellError>(boost::system::in_place_value, std::move(*folder));
}

Result<void, ShellError> DesktopApp::open_url(std::string_view url) { return open_with_default_handler(url); }

void DesktopApp::post_to_main(std::function<void()> fn) { main_thread().post(std::move(fn)); }

Result<std::shared_ptr<shell::Tray>, ShellError> DesktopApp::create_tray(shell::TraySpec spec) {
  if (!main_thread().is_current()) {
    return ShellError{"the tray icon can only be made on the main thread"};
  }
  // A missing bus is reported by the tray itself.
  os::glib_error error;
  const os::glib_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  // The installed icon is named by the application identifier.
  auto tray = SniTray::create(*this, bus.get(), std::move(spec), m_context->config.identifier);
  std::lock_guard lock(m_mutex);
  m_trays.push_back(tray);
  return std::shared_ptr<shell::Tray>(tray);
}

}  // namespace corvane::desktop
