// printer-app/discovery.h - DNS-SD: the daemon, and what the records say
//
// PAPPL 1.3 browses and advertises through the Avahi daemon. Without one
// its client is missing, and listing network devices (the Add Printer page,
// the devices sub-command) would stop the whole process in Avahi's
// assertion on that missing client. The application checks for the daemon
// when it starts and says in the log when network discovery is off.
//
// With a daemon, PAPPL advertises each printer (_ipp._tcp, and _ipps._tcp
// with TLS) on every interface, also when the server listens on loopback
// only, and with TXT keys of which two are not true of this application:
// "TLS=1.2" also when TLS is off, and "mopria-certified=1.3". The
// executable (avahi_shims.cpp) passes PAPPL's Avahi calls through these
// rules: no browsing without a client; a loopback-only server's records
// on the loopback interface only; no untrue TXT keys.
//
// PAPPL 1.3 advertises the printers it has when the server starts, and
// those made on the Add Printer page, but not those created by a
// Create-Printer request while it runs (the add sub-command, IPP clients):
// they would go unannounced until the Avahi daemon's state next changed
// or the server restarted. The main loop advertises them (below).
#pragma once

#include <pappl/pappl.h>

#include <set>
#include <string_view>

namespace om::app {

// True when the Avahi daemon answers on the system bus and is ready to
// advertise; a daemon still settling its host name is waited for, up to
// waitMilliseconds (PAPPL advertises once, when the server starts).
bool DnssdDaemonRuns(int waitMilliseconds);

// Whether the server serves the network (and then offers TLS), for the
// records; set once at start.
void SetServesNetwork(bool network);
bool ServesNetwork();

// Whether a TXT entry ("key=value") may be advertised.
bool TrueTxtEntry(std::string_view entry, bool tls);

// The printers that have their records: by printer id. Used by the main
// loop's thread alone.
struct Advertised {
    std::set<int> printerIds;
};

// The printers PAPPL advertises itself when the server starts (those loaded
// from the state); called before it starts.
void NoteAdvertisedPrinters(pappl_system_t* system, Advertised& advertised);

// From the main loop: advertises each printer created since the last call
// under its own DNS-SD name (PAPPL then makes its records, as when the
// name is changed), and forgets deleted printers (PAPPL withdraws their
// records itself).
void AdvertiseNewPrinters(pappl_system_t* system, Advertised& advertised);

}  // namespace om::app
