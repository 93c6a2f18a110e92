// printer-app/shutdown_watch.h - a shutdown does not wait a minute for a printer that cannot be reached
//
// PAPPL 1.3 waits up to 60 seconds at a shutdown for the jobs under way,
// also for one that waits for a printer it cannot reach (retrying its
// device every 5 seconds); meanwhile a new server cannot listen and writes
// into the same log. The shutdown watch notes when a shutdown begins
// (SIGTERM or SIGINT, after PAPPL's own handler; the shutdown request of
// the sub-command) with an alarm that ends the process kShutdownSeconds
// later if it still runs. The state on disk is at most
// two seconds old and shows such a job as printing: it is queued again at
// the next start (system.cpp).
#pragma once

namespace om::app {

inline constexpr int kShutdownSeconds = 10;

// Starts the watch; called from the server's main loop once PAPPL has set
// its signal handlers (again calls do nothing).
void StartShutdownWatch();

// A shutdown began (async-signal-safe).
void NoteShutdown();

}  // namespace om::app
