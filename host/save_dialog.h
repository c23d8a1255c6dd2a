// The native save dialog the export uses to ask where the plan goes.
#pragma once

#include "bridge.h"
#include "files.h"

namespace lumaro {

// Adds dialog_save_file to the bridge: a GTK file chooser in save mode, titled "Save File",
// that asks before replacing a file and does not block the host. It answers the chosen
// absolute path, which `grants` then allows file_write_text to write, or null when cancelled.
// REQUIRES: `grants` outlives `bridge`
void register_dialog_operations(Bridge& bridge, WriteGrants& grants);

}  // namespace lumaro
