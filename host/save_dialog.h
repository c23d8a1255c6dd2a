// The native save dialog the export uses to ask where the plan goes.
#pragma once

#include "files.h"

namespace lumaro {

// A GTK file chooser in save mode, titled "Save File", over the main window. It asks before
// replacing a file, does not block the host, and answers the chosen absolute path or none.
// REQUIRES: main thread
void choose_save_path(const SaveOptions& options,
                      std::function<void(std::optional<std::string> path)> done);

}  // namespace lumaro
