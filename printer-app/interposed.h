// printer-app/interposed.h - the PAPPL, libcups and Avahi functions this application takes the place of
//
// PAPPL 1.3 (what Debian 12 and 13 ship) has faults that its public API
// cannot mend. The executable then defines a function of PAPPL or of a
// library PAPPL calls, exports it, and so comes first when libpappl's calls
// are bound (libpappl reaches each through its global offset table); the
// definition does its part and goes on to the library's own (dlsym
// RTLD_NEXT). Every such function is in kInterposed below, with the PAPPL
// release whose fault it answers and where it is defined. At start the
// server checks that libpappl's calls of each one really land in the
// executable (CheckInterposed) and logs which PAPPL it runs on; a later
// libpappl that binds a call inside itself, or drops the function, is
// named in the log as an error, and the server refuses to start when it
// would be unsafe without it.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace om::app {

struct Interposed {
    const char* name;      // the function, as libpappl calls it
    const char* release;   // the PAPPL release whose fault it answers
    const char* where;     // this application's file that defines it
    const char* why;       // the fault
    bool safety;           // without it the server is unsafe: it does not start
};

inline constexpr Interposed kInterposed[] = {
    {"_papplClientProcessIPP", "1.3.1", "pappl_shims.cpp",
     "names and texts with control characters reach the state file and the log as they stand", true},
    {"papplClientGetForm", "1.3.1", "pappl_shims.cpp",
     "web form values with control characters reach the state file and the log as they stand", true},
    {"httpAddrListen", "1.3.1", "pappl_shims.cpp",
     "domain sockets are made writable by every user (libcups' mode 0777)", true},
    {"_papplJobProcess", "1.3.1", "printer_gate.cpp",
     "a job started twice; queued jobs started newest first; a job cancelled as it starts is run", false},
    {"_papplJobValidateDocumentAttributes", "1.3.1", "job_intake.cpp",
     "raster documents printed while they arrive instead of queued", false},
    {"_papplMainloopAddOptions", "1.3.1", "cli_requests.cpp",
     "submit -n COPIES never sent; page-ranges sent as pages to the end, and twice", false},
    {"_papplPrinterSetAttributes", "1.3.1", "printer_settings.cpp",
     "printer-location and printer-organization answered OK and dropped; ink settings not checked", false},
    {"papplPrinterSetDriverDefaults", "1.3.1", "printer_settings.cpp",
     "orientation-requested-default never kept; ink settings not checked", false},
    {"_papplSystemFindMIMEFilter", "1.3.1", "job_intake.cpp",
     "the internal queued-raster format advertised as a document format", false},
    {"avahi_service_browser_new", "1.3.1", "avahi_shims.cpp",
     "browsing without an Avahi daemon ends the process", false},
    {"avahi_entry_group_add_service_strlst", "1.3.1", "avahi_shims.cpp",
     "a loopback-only server advertised on every interface; untrue TXT entries", false},
};

// What the check found.
struct InterposedCheck {
    std::string pappl;                   // the file of the libpappl in use
    std::string version;                 // its version ("1.3.1"), or empty when unknown
    std::vector<std::string> reached;    // functions whose libpappl calls land in the executable
    std::vector<std::string> missed;     // the others
};

// Looks at libpappl's bound calls of the functions in kInterposed: a call
// reaches the executable when its slot holds an address inside the main
// program.
InterposedCheck CheckInterposed();

// Logs the check at start (which PAPPL; each function missed as an error);
// false when a function that safety needs is missed.
bool LogInterposed(pappl_system_t* system, const InterposedCheck& check);

}  // namespace om::app
