// printer-app/printer_settings.cpp - a printer's settings take effect as answered
//
// PAPPL 1.3.1 answers two changes of a printer's settings with success and
// keeps neither:
// - Set-Printer-Attributes (the "modify" sub-command, any IPP client)
//   checks printer-location, printer-organization and
//   printer-organizational-unit and then hands each of them to
//   papplPrinterSetGeoLocation, which refuses anything but a geo: URI; the
//   values stay as they were.
// - papplPrinterSetDriverDefaults, which Set-Printer-Attributes and the
//   printer's defaults page call, copies every default of the driver data
//   but orientation-requested-default, which stays portrait (in the
//   answers, the jobs and the state file).
// The application takes the place of both functions (exported symbols that
// PAPPL calls through its PLT; the executable exports its own, see
// CMakeLists.txt): PAPPL's function runs first, then the values asked are
// set with the public setters; the orientation through
// papplPrinterSetDriverData, the one public way to it.
//
// Interposed: _papplPrinterSetAttributes and papplPrinterSetDriverDefaults,
// for PAPPL 1.3.1 (Debian 12 and 13).
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstring>
#include <set>
#include <string>

namespace om::app {
namespace {

// Sets the printer's orientation-requested-default: the driver data again,
// with the printer's own attributes (the driver's additions and its vendor
// options' defaults) kept.
bool SetOrientationDefault(pappl_printer_t* printer, ipp_orient_t orientation) {
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return false;
    if (data.orient_default == orientation) return true;
    data.orient_default = orientation;
    ipp_t* before = papplPrinterGetDriverAttributes(printer);
    // What PAPPL makes of the driver data itself ...
    bool ok = papplPrinterSetDriverData(printer, &data, nullptr);
    ipp_t* made = papplPrinterGetDriverAttributes(printer);
    // ... and the rest, as it was.
    std::set<std::string> names;
    for (ipp_attribute_t* a = ippFirstAttribute(made); a != nullptr; a = ippNextAttribute(made)) {
        if (ippGetName(a) != nullptr) names.insert(ippGetName(a));
    }
    ipp_t* rest = ippNew();
    for (ipp_attribute_t* a = ippFirstAttribute(before); a != nullptr; a = ippNextAttribute(before)) {
        if (ippGetName(a) != nullptr && names.count(ippGetName(a)) == 0) ippCopyAttribute(rest, a, 0);
    }
    ok = ok && papplPrinterSetDriverData(printer, &data, rest);
    ippDelete(rest);
    ippDelete(made);
    ippDelete(before);
    if (!ok) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "orientation-requested-default could not be set to %d.",
                        static_cast<int>(orientation));
    }
    return ok;
}

}  // namespace
}  // namespace om::app

extern "C" {

// PAPPL's defaults, then the orientation they leave out.
bool papplPrinterSetDriverDefaults(pappl_printer_t* printer, pappl_pr_driver_data_t* data, int numVendor,
                                   cups_option_t* vendor) {
    using Set = bool (*)(pappl_printer_t*, pappl_pr_driver_data_t*, int, cups_option_t*);
    static const Set pappls = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "papplPrinterSetDriverDefaults"));
    if (pappls == nullptr || !pappls(printer, data, numVendor, vendor)) return false;
    return om::app::SetOrientationDefault(printer, data->orient_default);
}

// PAPPL's check and settings of a Set-Printer-Attributes request, then the
// texts it drops.
bool _papplPrinterSetAttributes(pappl_client_t* client, pappl_printer_t* printer) {
    using Set = bool (*)(pappl_client_t*, pappl_printer_t*);
    static const Set pappls = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "_papplPrinterSetAttributes"));
    if (pappls == nullptr) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "The printer's attributes cannot be set.");
        return false;
    }
    if (!pappls(client, printer)) return false;
    static const struct {
        const char* name;
        void (*set)(pappl_printer_t*, const char*);
    } kTexts[] = {{"printer-location", papplPrinterSetLocation},
                  {"printer-organization", papplPrinterSetOrganization},
                  {"printer-organizational-unit", papplPrinterSetOrganizationalUnit}};
    ipp_t* request = papplClientGetRequest(client);
    for (const auto& text : kTexts) {
        ipp_attribute_t* attr = ippFindAttribute(request, text.name, IPP_TAG_ZERO);
        const ipp_tag_t tag = attr != nullptr ? ippGetValueTag(attr) : IPP_TAG_ZERO;
        if (attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_PRINTER && (tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG)) {
            text.set(printer, ippGetString(attr, 0, nullptr));
        }
    }
    return true;
}

}  // extern "C"
