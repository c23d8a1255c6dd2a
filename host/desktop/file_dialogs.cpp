#include "desktop/file_dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace lumaro {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// The chooser's answer button. A key that activates a GtkButton shows it pressed for a quarter
// of a second before it is clicked, and Return in the chooser passes through its answer button
// twice: once for the typed name, and once more after the chooser has looked at the folder. So
// every path chosen by Return waited half a second before the export could start. This button
// is clicked as soon as it is activated.
struct PromptButton {
  GtkButton parent;
};
struct PromptButtonClass {
  GtkButtonClass parent_class;
};
G_DEFINE_TYPE(PromptButton, prompt_button, GTK_TYPE_BUTTON)

void prompt_button_activate(GtkButton* button) { gtk_button_clicked(button); }
void prompt_button_class_init(PromptButtonClass* klass) {
  GTK_BUTTON_CLASS(klass)->activate = prompt_button_activate;
}
void prompt_button_init(PromptButton*) {}

std::optional<std::string> chosen_path(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  g_autofree char* path = gtk_file_chooser_get_filename(chooser);
  if (!path) return std::nullopt;
  return std::string(path);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> chosen = chosen_path(GTK_FILE_CHOOSER(dialog), response);
  gtk_widget_hide(GTK_WIDGET(dialog));
  (*done)(std::move(chosen));
  // The chooser still has work of its own after the answer (it notes the file as recently
  // used), so it goes once that is done. A close by Escape or the title bar has GTK destroy
  // it first; the reference keeps it until then.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog), g_object_unref);
}

// Extensions come without a dot: "json" gives the pattern "*.json".
GtkFileFilter* filter_of(const std::string& name, const std::vector<std::string>& extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name.c_str());
  for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  return filter;
}

// A chooser dialog with 取消 and the answer button, the latter the default. Where GTK would hand
// choosers to the desktop's portal (inside a sandbox, or asked to by GTK_USE_PORTAL=1), the
// native chooser is used instead, since only it speaks to the portal.
GtkFileChooser* new_chooser(const char* title, GtkWindow* parent, GtkFileChooserAction action,
                            const char* answer) {
  g_autofree char* sandboxed = g_build_filename(g_get_user_runtime_dir(), "flatpak-info", nullptr);
  if (g_file_test(sandboxed, G_FILE_TEST_EXISTS) || g_strcmp0(g_getenv("GTK_USE_PORTAL"), "1") == 0) {
    return GTK_FILE_CHOOSER(gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr));
  }
  GtkWidget* dialog = GTK_WIDGET(g_object_new(GTK_TYPE_FILE_CHOOSER_DIALOG, "title", title,
                                              "action", action, nullptr));
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "取消(_C)", GTK_RESPONSE_CANCEL);
  GtkWidget* button = GTK_WIDGET(g_object_new(prompt_button_get_type(), "label", answer,
                                              "use-underline", TRUE, "can-default", TRUE, nullptr));
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return GTK_FILE_CHOOSER(dialog);
}

void on_native_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  (*done)(chosen_path(GTK_FILE_CHOOSER(dialog), response));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

// Shows the chooser without blocking: the page and its other calls go on while it is open.
void show(GtkFileChooser* chooser, Done done) {
  if (GTK_IS_NATIVE_DIALOG(chooser)) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_native_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_window_present(GTK_WINDOW(chooser));
}

}  // namespace

void choose_save_path(GtkWindow* parent, const SaveOptions& options, Done done) {
  GtkFileChooser* file_chooser =
      new_chooser("导出文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存(_S)");
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  for (const auto& f : options.filters) {
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(file_chooser, filter_of(f.name, f.extensions));
  }
  if (!options.default_path.empty()) {
    // A bare name is proposed in the chooser's own folder; a full path opens its folder.
    const std::string& path = options.default_path;
    if (path.front() == '/') {
      g_autofree char* dir = g_path_get_dirname(path.c_str());
      gtk_file_chooser_set_current_folder(file_chooser, dir);
    }
    g_autofree char* name = g_path_get_basename(path.c_str());
    gtk_file_chooser_set_current_name(file_chooser, name);
  }
  show(file_chooser, std::move(done));
}

void choose_open_path(GtkWindow* parent, const SaveOptions& options, Done done) {
  GtkFileChooser* file_chooser =
      new_chooser("导入文件", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "打开(_O)");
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
  if (!options.default_path.empty() && options.default_path.front() == '/') {
    gtk_file_chooser_set_current_folder(file_chooser, options.default_path.c_str());
  }
  show(file_chooser, std::move(done));
}

}  // namespace lumaro
