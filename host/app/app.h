// Assembly of the host: its facilities in their fixed order, the single-instance rule, the
// main loop and the start-up hook.
#pragma once

namespace lumaro {

// Runs the host until the tray's exit item; returns the process's exit status. Fatal start-up
// errors print one message on standard error and abort.
int run_application(int argc, char** argv);

[[noreturn]] void fatal(const char* what, const char* detail);

}  // namespace lumaro
