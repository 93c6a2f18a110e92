// printer-app/ghostscript_filter.h - what Ghostscript is asked for a PDF or PostScript job
//
// The filter itself is GhostscriptFilter (app.h); its argument building is
// here, apart from PAPPL, for the tests.
#pragma once

#include <pappl/pappl.h>

#include <climits>
#include <string>
#include <vector>

#include "printer-app/drivers.h"

namespace om::app {

struct GhostscriptJob {
    std::string file;                      // the document (a file of the spool)
    int xdpi = 300, ydpi = 300;            // printer-resolution
    long widthPt = 612, lengthPt = 792;    // the medium's size, in points (1/72 inch)
    cups_cspace_t space = CUPS_CSPACE_SW;  // the driver's, sGray for monochrome
    unsigned firstPage = 1;                // page-ranges
    unsigned lastPage = UINT_MAX;
};

// The job's options as Ghostscript's: the resolution asked (PAPPL gives the
// printer's default when the job asks none), the medium's size, the colour
// space of the driver (sGray when print-color-mode asks for monochrome),
// the page range.
GhostscriptJob GhostscriptJobOf(const pappl_pr_options_t& options, const DriverInfo* driver, const char* file);

// Ghostscript's argument vector: -dSAFER, the pwgraster device on standard
// output, the page fitted to the fixed medium, the page range as
// -dFirstPage/-dLastPage, the file last (after -f).
std::vector<std::string> GhostscriptArguments(const GhostscriptJob& job);

}  // namespace om::app
