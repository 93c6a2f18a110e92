// printer-app/discovery.cpp - DNS-SD: is there a daemon to talk to?
#include "printer-app/discovery.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

namespace om::app {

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

}  // namespace om::app
