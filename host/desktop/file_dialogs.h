// The file dialogs: where the export goes, and which file an import reads.
#pragma once

#include <gtk/gtk.h>

#include "storage/files.h"

namespace lumaro {

// A GTK file chooser in save mode, titled "导出文件", over `parent` (the main window; null
// before there is one). It asks before replacing a file, does not block the host, and answers
// the chosen absolute path or none. REQUIRES: main thread
void choose_save_path(GtkWindow* parent, const SaveOptions& options,
                      std::function<void(std::optional<std::string> path)> done);

// A GTK file chooser in open mode, titled "导入文件", over `parent` (as above), showing the
// filters given (all of them together first). It does not block the host, and answers the
// chosen absolute path or none. REQUIRES: main thread
void choose_open_path(GtkWindow* parent, const SaveOptions& options,
                      std::function<void(std::optional<std::string> path)> done);

}  // namespace lumaro
