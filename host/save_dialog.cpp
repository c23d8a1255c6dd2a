/*
 * Registers the operation through which the page asks the user where to save, and answers with the
 * chosen path, or null when there is none. The arguments are decoded in full before any widget is
 * made, so a malformed call is rejected without a dialog appearing. The handler returns while the
 * dialog is still open; a heap-allocated Pending carries the reply to on_response, which finishes
 * the call. No file is written here: the path is only granted for writing.
 */
#include "save_dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "identity.h"
#include "main_window.h"

namespace lumaro {
namespace {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveOptions {
  std::string default_path;
  std::vector<Filter> filters;
};

constexpr const char* kOp = "dialog_save_file";

// `options` is required, but a `defaultPath` or `filters` that is absent or null just leaves its
// field empty; a wrong type is an error naming the argument. One malformed filter rejects the
// whole call.
Result<SaveOptions> decode_options(const Json& args) {
  const auto options = args.find("options");
  if (options == args.end() || !options->is_object()) {
    return invalid_argument("options", kOp, "an object");
  }
  SaveOptions out;
  if (const auto path = options->find("defaultPath"); path != options->end() && !path->is_null()) {
    if (!path->is_string()) return invalid_argument("options.defaultPath", kOp, "text");
    out.default_path = path->get<std::string>();
  }
  if (const auto filters = options->find("filters");
      filters != options->end() && !filters->is_null()) {
    const auto bad = invalid_argument("options.filters", kOp,
                                      "an array of {name: text, extensions: [text]}");
    if (!filters->is_array()) return bad;
    for (const auto& f : *filters) {
      const auto name = f.is_object() ? f.find("name") : f.end();
      const auto exts = f.is_object() ? f.find("extensions") : f.end();
      // The order of the tests matters: `name` and `exts` are dereferenced only once they are
      // known to be found.
      if (!f.is_object() || name == f.end() || !name->is_string() || exts == f.end() ||
          !exts->is_array()) {
        return bad;
      }
      Filter filter{name->get<std::string>(), {}};
      for (const auto& e : *exts) {
        if (!e.is_string()) return bad;
        filter.extensions.push_back(e.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

// `grants` is borrowed and must outlive the open dialog; `reply` is owned.
struct Pending {
  WriteGrants* grants;
  Reply reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back what the handler released to the signal, so it is freed on return.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The filename is null when the choice has no local path; the page then gets null, as after a
    // cancel.
    if (g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // Granted before the reply, so that the page can write as soon as it learns the path.
      pending->grants->grant(path);
      result = path;
    }
  }
  pending->reply.resolve(std::move(result));
  // Destroying a native dialog does not drop the creator's reference, hence the unref as well.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

}  // namespace

void register_dialog_operations(Bridge& bridge, WriteGrants& grants) {
  bridge.add(kOp, [&grants](const Json& args, Reply& reply) {
    auto options = decode_options(args);
    if (!options) return reply.reject(options.error());

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Save File", find_window(kMainWindowLabel), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
        nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    // The chooser itself asks before an existing file is accepted, so the page gets such a path
    // only after the user agreed.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    for (const auto& f : options->filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions are expected without the dot: "txt" becomes "*.txt".
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(file_chooser, filter);  // takes the floating reference
    }
    if (!options->default_path.empty()) {
      // A bare name is proposed in the chooser's own folder; a full path opens its folder.
      const std::string& path = options->default_path;
      // "/home/u/a.txt" opens /home/u and proposes a.txt; "docs/a.txt" proposes a.txt and its
      // folder is ignored.
      if (path.front() == '/') {
        g_autofree char* dir = g_path_get_dirname(path.c_str());
        gtk_file_chooser_set_current_folder(file_chooser, dir);
      }
      g_autofree char* name = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_name(file_chooser, name);
    }
    // The page and its other calls go on while the dialog is open.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    // The reply is moved out because the answer comes after this handler has returned.
    auto* pending = new Pending{&grants, std::move(reply)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace lumaro
