// The web view that shows the page: its settings and web context, what it may load, the
// bridge's transport, event delivery, the automation hooks and the reload after a crash. It
// is handed out as a GtkWidget, so that only this folder sees WebKit.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "bridge/bridge.h"
#include "bridge/events.h"
#include "window/rendering.h"

namespace lumaro {

struct WebViewOptions {
  // WebDriver may automate the web view (LUMARO_AUTOMATION=1 only).
  bool automation = false;
  // The inspector is reachable (automation, or a debug build).
  bool developer_tools = false;
  // Never: no GL compositing (the window then carries the panel's translucency).
  Acceleration acceleration = Acceleration::kDefault;
};

// What the view's handlers share; web_view.cpp defines it.
struct WebViewState;

class WebView {
 public:
  // Sets up the default web context: the page's scheme, the smallest caches and, with
  // automation, the automation hooks. A WebDriver session's request for a view calls
  // `show_for_automation`, which must make the view (create) and show its window; the request
  // may come before the main loop has run anything else. From now on `events` deliver to the
  // page. `bridge` and `events` must outlive this. REQUIRES: main thread, after gtk_init, once
  WebView(const Bridge& bridge, EventHub& events, WebViewOptions options,
          std::function<void()> show_for_automation);
  // Events no longer deliver, and the view's and the context's handlers are disconnected.
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The view, made on the first call: transparent, refusing every address but the page's,
  // every new window and every permission, and carrying the bridge. REQUIRES: main thread
  GtkWidget* create();

  // Starts loading the index page. REQUIRES: create
  void load_page();

 private:
  std::unique_ptr<WebViewState> state_;
};

}  // namespace lumaro
