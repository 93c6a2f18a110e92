// printer-app/discovery.cpp - DNS-SD: the daemon, and what the records say
#include "printer-app/discovery.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <atomic>
#include <utility>

namespace om::app {
namespace {

// Process-wide like the Avahi calls it answers for: written once while the
// server starts, before any printer is advertised.
std::atomic<bool> servesNetwork{false};

// A walk over the printers: the ids found, and the printers advertised.
struct PrinterWalk {
    const std::set<int>* advertised = nullptr;   // null: advertise none
    std::set<int> found;
};

// Runs under the system's lock (papplSystemIteratePrinters), so the printer
// cannot be deleted meanwhile; the name is set under the printer's own lock,
// as PAPPL does when a client changes it.
void VisitPrinter(pappl_printer_t* printer, void* data) {
    auto* walk = static_cast<PrinterWalk*>(data);
    const int id = papplPrinterGetID(printer);
    if (id <= 0) return;   // not added to the system yet: next time
    walk->found.insert(id);
    if (walk->advertised == nullptr || walk->advertised->count(id) != 0) return;
    char name[256];
    if (papplPrinterGetDNSSDName(printer, name, sizeof name) != nullptr) papplPrinterSetDNSSDName(printer, name);
}

}  // namespace

bool DnssdDaemonRuns(int waitMilliseconds) {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr,
                                           nullptr, &error);
    bool runs = false;
    if (client != nullptr) {
        // A daemon that has just started first settles its host name.
        for (int waited = 0; avahi_client_get_state(client) == AVAHI_CLIENT_S_REGISTERING && waited < waitMilliseconds;
             waited += 100) {
            avahi_simple_poll_iterate(poll, 100);
        }
        runs = avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING;
        avahi_client_free(client);
    }
    avahi_simple_poll_free(poll);
    return runs;
}

void SetServesNetwork(bool network) { servesNetwork.store(network); }

bool ServesNetwork() { return servesNetwork.load(); }

bool TrueTxtEntry(std::string_view entry, bool tls) {
    const std::string_view key = entry.substr(0, entry.find('='));
    if (key == "mopria-certified") return false;   // never certified
    if (key == "TLS") return tls;
    return true;
}

void NoteAdvertisedPrinters(pappl_system_t* system, Advertised& advertised) {
    PrinterWalk walk;
    papplSystemIteratePrinters(system, VisitPrinter, &walk);
    advertised.printerIds = std::move(walk.found);
}

void AdvertiseNewPrinters(pappl_system_t* system, Advertised& advertised) {
    PrinterWalk walk;
    walk.advertised = &advertised.printerIds;
    papplSystemIteratePrinters(system, VisitPrinter, &walk);
    advertised.printerIds = std::move(walk.found);
}

}  // namespace om::app
