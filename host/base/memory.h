// Memory that the host's allocator keeps after it was freed goes back to the system once the
// host has been quiet for a while.
#pragma once

namespace lumaro {

// In `delay_s` seconds, hands the free pages of every malloc arena back to the system, on a
// worker thread. Calls while one is pending are folded into it. Main context only.
void give_back_free_memory_after(unsigned delay_s);

}  // namespace lumaro
