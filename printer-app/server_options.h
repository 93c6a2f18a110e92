// printer-app/server_options.h - the server sub-command's -o options
//
// The options are read and checked in one place, before anything is
// created: a bad value stops the server with a message naming the option.
// Paths not given follow the ones given: with spool-directory=DIR alone the
// state and the log are kept in DIR too; with nothing given everything
// lives in the application's own directory ($XDG_STATE_HOME/om-printer-app
// or ~/.local/state/om-printer-app).
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace om::app {

struct ServerOptions {
    int port = 0;                       // the IPP port
    bool network = false;               // serve every address (else loopback only)
    std::string authService;            // the PAM service of the settings login
    std::string adminGroup;             // may change settings (besides the server's user)
    std::string spoolDirectory;         // job files
    std::string stateFile;              // printers and settings across restarts
    std::string logFile;                // the log ("-" for standard error)
    pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_INFO;
    std::string ghostscript = "gs";     // the program for PDF and PostScript
    int ghostscriptSeconds = 300;       // a document's rendering time limit
};

// Reads the options into `out`; false with the reason in `error`.
bool ParseServerOptions(int numOptions, cups_option_t* options, ServerOptions& out, std::string& error);

// A whole decimal number within [low, high]; false for anything else.
bool ParseNumber(const std::string& text, long low, long high, long& value);

}  // namespace om::app
