// printer-app/discovery.cpp - DNS-SD: the daemon, and what the records say
#include "printer-app/discovery.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <atomic>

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

}  // namespace om::app
