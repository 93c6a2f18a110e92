// printer-app/avahi_shims.cpp - PAPPL's Avahi calls, kept safe and true
//
// The executable defines two of Avahi's entry points itself (exported, see
// CMakeLists.txt), so PAPPL's calls land here first and go on to Avahi's
// own functions (found with dlsym RTLD_NEXT):
// - the service browser: PAPPL 1.3 creates its Avahi client once, and when
//   no daemon runs it goes on with none; its DNS-SD device listing (the Add
//   Printer page, the devices sub-command) then hands the browser a null
//   client, which Avahi answers with a failed assertion that ends the
//   process. Without a client there is nothing to browse: no browser, and
//   the listing goes on with the other device kinds (PAPPL logs that it
//   could not browse).
// - adding a service: a loopback-only server's service goes on the loopback
//   interface alone, and its TXT record without the entries that are not
//   true of this application (discovery.h).
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <dlfcn.h>
#include <net/if.h>

#include <string_view>

#include "printer-app/discovery.h"

namespace {

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char* type,
                                                          const char* domain, AvahiLookupFlags flags,
                                                          AvahiServiceBrowserCallback callback, void* userdata) {
    using Browser = AvahiServiceBrowser* (*)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                             AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
    static const auto next = Next<Browser>("avahi_service_browser_new");
    if (client == nullptr || next == nullptr) return nullptr;
    return next(client, interface, protocol, type, domain, flags, callback, userdata);
}

extern "C" int avahi_entry_group_add_service_strlst(AvahiEntryGroup* group, AvahiIfIndex interface,
                                                    AvahiProtocol protocol, AvahiPublishFlags flags,
                                                    const char* name, const char* type, const char* domain,
                                                    const char* host, uint16_t port, AvahiStringList* txt) {
    using Add = int (*)(AvahiEntryGroup*, AvahiIfIndex, AvahiProtocol, AvahiPublishFlags, const char*, const char*,
                        const char*, const char*, uint16_t, AvahiStringList*);
    static const auto next = Next<Add>("avahi_entry_group_add_service_strlst");
    if (next == nullptr) return -1;   // AVAHI_ERR_FAILURE
    const bool tls = om::app::ServesNetwork();   // TLS comes with the network
    if (!om::app::ServesNetwork()) interface = static_cast<AvahiIfIndex>(::if_nametoindex("lo"));
    AvahiStringList* kept = nullptr;
    for (AvahiStringList* entry = txt; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
        const std::string_view text(reinterpret_cast<const char*>(avahi_string_list_get_text(entry)),
                                    avahi_string_list_get_size(entry));
        if (om::app::TrueTxtEntry(text, tls)) {
            kept = avahi_string_list_add_arbitrary(kept, avahi_string_list_get_text(entry),
                                                   avahi_string_list_get_size(entry));
        }
    }
    kept = avahi_string_list_reverse(kept);
    const int result = next(group, interface, protocol, flags, name, type, domain, host, port, kept);
    avahi_string_list_free(kept);
    return result;
}
