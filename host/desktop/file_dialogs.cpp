/*
 * Shows GTK's native save and open choosers and hands the chosen path to a callback. Both entry
 * points build a chooser, set its filters and starting place, and pass it to show, which returns
 * at once. The answer comes later through on_response, which runs the callback and then releases
 * both the callback and the chooser.
 */
#include "desktop/file_dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace lumaro {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// Takes ownership of the callback that show allocated, so it must run only once per chooser. Any
// response but accept, or a choice with no local file name, answers none.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
    }
  }
  (*done)(std::move(chosen));
  // Destroying a native dialog hides it but drops no reference; the one from
  // gtk_file_chooser_native_new is released separately.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

// Extensions come without a dot: "json" gives the pattern "*.json".
GtkFileFilter* filter_of(const std::string& name, const std::vector<std::string>& extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name.c_str());
  for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  return filter;
}

// Shows the chooser without blocking: the page and its other calls go on while it is open.
void show(GtkFileChooserNative* chooser, Done done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  // The callback is on the heap because it must outlive this call, and a signal handler gets just
  // one pointer.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void choose_save_path(GtkWindow* parent, const SaveOptions& options, Done done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "导出文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  for (const auto& f : options.filters) {
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(file_chooser, filter_of(f.name, f.extensions));
  }
  if (!options.default_path.empty()) {
    // A bare name is proposed in the chooser's own folder; a full path opens its folder.
    const std::string& path = options.default_path;
    // For /home/u/plan.json the chooser opens /home/u and proposes plan.json.
    if (path.front() == '/') {
      g_autofree char* dir = g_path_get_dirname(path.c_str());
      gtk_file_chooser_set_current_folder(file_chooser, dir);
    }
    g_autofree char* name = g_path_get_basename(path.c_str());
    gtk_file_chooser_set_current_name(file_chooser, name);
  }
  show(chooser, std::move(done));
}

void choose_open_path(GtkWindow* parent, const SaveOptions& options, Done done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "导入文件", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  // With filters JSON (json) and CSV (csv), the first entry is named "JSON、CSV" and matches both
  // patterns. A single filter needs no such entry, which would only repeat it.
  if (options.filters.size() > 1) {
    std::vector<std::string> all;
    std::string names;
    for (const auto& f : options.filters) {
      all.insert(all.end(), f.extensions.begin(), f.extensions.end());
      names += (names.empty() ? "" : "、") + f.name;
    }
    gtk_file_chooser_add_filter(file_chooser, filter_of(names, all));
  }
  for (const auto& f : options.filters) {
    gtk_file_chooser_add_filter(file_chooser, filter_of(f.name, f.extensions));
  }
  // A path that is not absolute is ignored here, since an open dialog has no name to propose.
  if (!options.default_path.empty() && options.default_path.front() == '/') {
    gtk_file_chooser_set_current_folder(file_chooser, options.default_path.c_str());
  }
  show(chooser, std::move(done));
}

}  // namespace lumaro
