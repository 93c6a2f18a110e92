// printer-app/discovery.cpp - DNS-SD: the daemon, and what the records say
#include "printer-app/discovery.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <atomic>

namespace om::app {
namespace {

// Process-wide like the Avahi calls it answers for: written once while the
// server starts, before any printer is advertised.
std::atomic<bool> advertisedTls{false};

}  // namespace

bool DnssdDaemonRuns() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr,
                                           nullptr, &error);
    const bool runs = client != nullptr;
    if (client != nullptr) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return runs;
}

void SetAdvertisedTls(bool tls) { advertisedTls.store(tls); }

bool AdvertisedTls() { return advertisedTls.load(); }

bool TrueTxtEntry(std::string_view entry, bool tls) {
    const std::string_view key = entry.substr(0, entry.find('='));
    if (key == "mopria-certified") return false;   // never certified
    if (key == "TLS") return tls;
    return true;
}

}  // namespace om::app
