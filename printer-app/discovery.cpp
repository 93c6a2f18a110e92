// printer-app/discovery.cpp - DNS-SD: the daemon, and what the records say
#include "printer-app/discovery.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace om::app {
namespace {

// Process-wide like the Avahi calls it answers for: written once while the
// server starts, before any printer is advertised.
std::atomic<bool> servesNetwork{false};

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

void QueueAdvertisement(PendingAdvertisements& pending, const char* printerName) {
    std::lock_guard<std::mutex> hold(pending.lock);
    pending.names.emplace_back(printerName != nullptr ? printerName : "");
}

bool AdvertiseQueued(pappl_system_t* system, void* data) {
    auto* pending = static_cast<PendingAdvertisements*>(data);
    struct Found {
        std::vector<std::string> names;
        std::vector<pappl_printer_t*> printers;
    } found;
    {
        std::lock_guard<std::mutex> hold(pending->lock);
        std::swap(found.names, pending->names);
    }
    if (found.names.empty()) return true;
    // The printers are collected first and named after the walk, which
    // holds the system's lock.
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t* printer, void* walk) {
            auto* f = static_cast<Found*>(walk);
            const char* name = papplPrinterGetName(printer);
            if (name != nullptr && std::find(f->names.begin(), f->names.end(), name) != f->names.end()) {
                f->printers.push_back(printer);
            }
        },
        &found);
    for (pappl_printer_t* printer : found.printers) {
        char dnssdName[256];
        if (papplPrinterGetDNSSDName(printer, dnssdName, sizeof dnssdName) != nullptr) {
            papplPrinterSetDNSSDName(printer, dnssdName);
        }
    }
    return true;
}

}  // namespace om::app
