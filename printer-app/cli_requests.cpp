// printer-app/cli_requests.cpp - the submit sub-command's job attributes as documented
//
// PAPPL 1.3.1 builds the request of the "submit" sub-command from its
// options in _papplMainloopAddOptions, and there it loses what the usage
// text promises: "-n COPIES" becomes an option ("num-copies") that it never
// sends, so every job printed one copy; "-o page-ranges=2" was sent as
// pages 2 to the end, "1,3" as pages 1 to the end, each followed by a
// second page-ranges as text; and the options it does not know itself but
// finds in job-creation-attributes-supported ("-o sides=...") go as text
// where the printer takes keywords. PAPPL offers no public way to shape that
// request, so the application takes the place of _papplMainloopAddOptions
// (an exported symbol that papplMainloop calls through its PLT; the
// executable exports its own, see CMakeLists.txt): PAPPL's function runs
// first, then MendJobRequest puts copies, page-ranges and the keywords
// right. (PAPPL's options listing names "-c COPIES": main.cpp takes -c as
// -n.)
//
// Interposed: _papplMainloopAddOptions, for PAPPL 1.3.1 (Debian 12 and 13).
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "printer-app/app.h"
#include "printer-app/page_loop.h"

namespace om::app {
namespace {

void DeleteAll(ipp_t* request, const char* name) {
    while (ipp_attribute_t* attr = ippFindAttribute(request, name, IPP_TAG_ZERO)) ippDeleteAttribute(request, attr);
}

void MendJobRequest(ipp_t* request, int numOptions, cups_option_t* options, ipp_t* supported) {
    if (ippGetOperation(request) != IPP_OP_PRINT_JOB) return;

    // copies: -o copies=N, or -n N.
    const char* copies = cupsGetOption("copies", numOptions, options);
    if (copies == nullptr) copies = cupsGetOption("num-copies", numOptions, options);
    if (copies != nullptr) {
        DeleteAll(request, "copies");
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(copies, &end, 10);
        if (end != copies && *end == '\0' && errno == 0 && n >= 1 && n <= INT_MAX) {
            ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", static_cast<int>(n));
        } else {
            // The printer refuses it, and the sub-command says so.
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_TEXT, "copies", nullptr, copies);
        }
    }

    // page-ranges: every range, as one attribute.
    if (const char* text = cupsGetOption("page-ranges", numOptions, options); text != nullptr) {
        DeleteAll(request, "page-ranges");
        std::vector<PageRange> ranges;
        if (ParsePageRanges(text, ranges)) {
            ipp_attribute_t* attr = nullptr;
            for (const PageRange& r : ranges) {
                if (attr == nullptr) {
                    attr = ippAddRange(request, IPP_TAG_JOB, "page-ranges", static_cast<int>(r.first),
                                       static_cast<int>(r.last));
                } else {
                    ippSetRange(request, &attr, ippGetCount(attr), static_cast<int>(r.first), static_cast<int>(r.last));
                }
            }
        } else {
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_TEXT, "page-ranges", nullptr, text);
        }
    }

    // Options sent as text where the printer's NAME-supported lists keywords.
    std::vector<std::pair<std::string, std::string>> keywords;
    for (ipp_attribute_t* attr = ippFirstAttribute(request); attr != nullptr; attr = ippNextAttribute(request)) {
        const char* name = ippGetName(attr);
        const char* value = ippGetString(attr, 0, nullptr);
        if (ippGetGroupTag(attr) != IPP_TAG_JOB || ippGetValueTag(attr) != IPP_TAG_TEXT || name == nullptr ||
            value == nullptr || ippGetCount(attr) != 1 || std::strcmp(name, "copies") == 0 ||
            std::strcmp(name, "page-ranges") == 0) {
            continue;
        }
        ipp_attribute_t* values =
            supported != nullptr ? ippFindAttribute(supported, (std::string(name) + "-supported").c_str(), IPP_TAG_ZERO)
                                 : nullptr;
        if (values != nullptr && ippGetValueTag(values) == IPP_TAG_KEYWORD) keywords.emplace_back(name, value);
    }
    for (const auto& [name, value] : keywords) {
        DeleteAll(request, name.c_str());
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, name.c_str(), nullptr, value.c_str());
    }
}

}  // namespace

}  // namespace om::app

// PAPPL's options of the sub-commands' requests, then MendJobRequest.
extern "C" void _papplMainloopAddOptions(ipp_t* request, int numOptions, cups_option_t* options, ipp_t* supported) {
    using Add = void (*)(ipp_t*, int, cups_option_t*, ipp_t*);
    static const Add pappls = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "_papplMainloopAddOptions"));
    if (pappls == nullptr) {
        std::fputs("om-printer-app: this libpappl has no _papplMainloopAddOptions; the job's options are not sent.\n",
                   stderr);
        return;
    }
    pappls(request, numOptions, options, supported);
    om::app::MendJobRequest(request, numOptions, options, supported);
}
