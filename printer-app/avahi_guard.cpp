// printer-app/avahi_guard.cpp - no DNS-SD browsing without a daemon
//
// PAPPL 1.3 creates its Avahi client once, and when no daemon runs it goes
// on with none: its DNS-SD device listing (the Add Printer page, the
// devices sub-command) then hands Avahi's service browser a null client,
// which Avahi answers with a failed assertion that ends the process.
//
// The executable defines the browser's entry point itself (exported, see
// CMakeLists.txt), so PAPPL's call lands here first: without a client there
// is nothing to browse and the listing goes on with the other device kinds
// (PAPPL logs that it could not browse); with a client the call goes on to
// Avahi's own function.
#include <avahi-client/lookup.h>
#include <dlfcn.h>



extern "C" AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char* type,
                                                          const char* domain, AvahiLookupFlags flags,
                                                          AvahiServiceBrowserCallback callback, void* userdata) {
    if (client == nullptr) return nullptr;
    using Browser = AvahiServiceBrowser* (*)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                             AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
    static const auto next = reinterpret_cast<Browser>(::dlsym(RTLD_NEXT, "avahi_service_browser_new"));
    if (next == nullptr) return nullptr;
    return next(client, interface, protocol, type, domain, flags, callback, userdata);
}
