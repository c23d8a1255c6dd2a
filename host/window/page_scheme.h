// The page's files on the app's own scheme (lumaro://localhost/...), served from the copies
// built into the executable, and the page shown instead when the page keeps crashing.
#pragma once

#include <webkit2/webkit2.h>

namespace lumaro {

// Serves the embedded page files on the app's scheme in `context`, as a secure scheme (so the
// page is a secure context: crypto.randomUUID and the other secure-only features exist). Each
// file is decompressed once, on its first request; a path with no file answers "not found".
// REQUIRES: main thread, once per context, before a view of `context` loads anything
void register_page_scheme(WebKitWebContext* context);

// Starts loading the index page in `view`.
void load_index_page(WebKitWebView* view);

// Shows a short message asking the user to start the program again, at the index page's
// address (so the page's own rules still apply to it). It runs no script.
void load_crash_page(WebKitWebView* view);

}  // namespace lumaro
