// The baseline of the start-up and memory figures: the least a WebKitGTK program
// needs to show a page of the same size from a custom scheme, with nothing of the
// client around it (no tray, no bridge, no run-time, no credential store).
//
// It draws in software, chosen as the client chooses it; `--policy=default` leaves WebKit's own
// hardware-acceleration policy in place instead, for the figures given for context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

// Same size, background and status dot colour as the client's first view, so the
// observer waits for the same pixels in both programs.
constexpr char PAGE[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title>
<style>
html,body{margin:0;height:100%;background:#1c1838;color:#e9eef9;font:13px sans-serif}
.hdr{display:flex;align-items:center;gap:6px;padding:14px}
.dot{width:8px;height:8px;border-radius:50%;background:#6c7384}
</style></head>
<body><div class="hdr"><span>Corvane</span><span style="flex:1"></span>
<span class="dot"></span><span>Not signed in</span></div></body></html>
)";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const auto length = static_cast<gssize>(std::strlen(PAGE));
  GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, length, nullptr);
  webkit_uri_scheme_request_finish(request, stream, length, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool default_policy = false;
  for (int i = 1; i < argc; ++i) default_policy = default_policy || std::strcmp(argv[i], "--policy=default") == 0;
  // Software drawing chosen as the client chooses it: through the environment, before
  // GTK and WebKit start, unless the user set it.
  if (!default_policy) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve_page, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 300);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (!default_policy) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
