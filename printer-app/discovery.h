// printer-app/discovery.h - DNS-SD: is there a daemon to talk to?
//
// PAPPL 1.3 browses and advertises through the Avahi daemon. Without one
// its client is missing, and listing network devices (the Add Printer page,
// the devices sub-command) would stop the whole process in Avahi's
// assertion on that missing client. The application checks for the daemon
// when it starts and says in the log when network discovery is off; the
// executable also carries a guard for the browser call (avahi_guard.cpp).
#pragma once

namespace om::app {

// True when the Avahi daemon answers on the system bus just now.
bool DnssdDaemonRuns();

}  // namespace om::app
