/* The floor for the engine: a bare 480 x 720 GTK window with a WebKit view showing a static
 * page that looks like the planner's panel, with no effect that cannot be seen (a transparent
 * view has nothing behind it to blur). Benchmarks only.
 *
 *   bare_window           WebKit's default settings, the panel translucent
 *   bare_window --never   no GL compositing, the panel opaque and the window at 0.88: how the
 *                         planner paints where the only GL is a software rasterizer */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang='zh-CN'><head><meta charset='utf-8'><title>Bare</title><style>"
    "*{box-sizing:border-box;margin:0;padding:0}"
    "html,body{width:100%;height:100%;background:transparent;font-family:system-ui,'Noto Sans CJK SC',sans-serif}"
    "#app{width:100vw;height:100vh;background:rgba(30,30,40,.88);color:#fff;border-radius:16px;"
    "overflow:hidden;display:flex;flex-direction:column}.opaque #app{background:rgb(30,30,40)}"
    "header{padding:14px 14px 6px 18px}.t1{font-size:22px;font-weight:700}.t2{font-size:13px;opacity:.62;margin-top:4px}"
    "nav{display:flex;padding:0 10px;border-bottom:1px solid rgba(255,255,255,.1)}nav b{flex:1;text-align:center;"
    "padding:10px 0 8px;font-size:14px;font-weight:400;opacity:.62}nav b:first-child{color:#afa9ec;opacity:1}"
    "main{padding:6px 10px}.row{display:flex;gap:10px;align-items:center;padding:10px 12px;font-size:16px}"
    ".c{width:18px;height:18px;border-radius:50%;border:2px solid rgba(255,255,255,.62)}"
    "input{flex:1;background:transparent;border:none;outline:none;color:#fff;font-size:16px;"
    "border-bottom:1px solid rgba(255,255,255,.1)}"
    ".fab{position:absolute;right:14px;bottom:14px;width:48px;height:48px;border-radius:50%;background:#afa9ec}"
    "</style></head><body><div id='app'><header><div class='t1'>12月15日</div><div class='t2'>周二 · 3项待办</div>"
    "</header><nav><b>今日</b><b>周</b><b>月</b><b>待定</b></nav><main>"
    "<div class='row'><span class='c'></span>写周报</div><div class='row'><span class='c'></span>买菜</div>"
    "<div class='row'><span class='c'></span>给妈妈打电话</div>"
    "<div class='row'><span class='c'></span><input id='in' autofocus placeholder='输入新任务…'></div>"
    "</main><div class='fab'></div></div></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean never = argc > 1 && g_strcmp0(argv[1], "--never") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "BareWebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 720);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (rgba) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  if (never) gtk_widget_set_opacity(window, 0.88);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  if (never) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const GdkRGBA transparent = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &transparent);
  gtk_container_add(GTK_CONTAINER(window), view);
  GString* page = g_string_new(kPage);
  if (never) g_string_replace(page, "<html lang='zh-CN'>", "<html lang='zh-CN' class='opaque'>", 1);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page->str, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
