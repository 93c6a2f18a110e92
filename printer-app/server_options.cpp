// printer-app/server_options.cpp - the server sub-command's -o options
#include "printer-app/server_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace om::app {
namespace {

// Pairs a log-level word with PAPPL's level; kLevels below is searched by exact, case-sensitive
// match.
struct LevelName {
    const char* name;
    pappl_loglevel_t level;
};

constexpr LevelName kLevels[] = {
    {"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},   {"warn", PAPPL_LOGLEVEL_WARN},
    {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL},
};

// An unset option comes back as an empty string, so callers treat "not given" and "given empty"
// alike.
std::string Option(const char* name, int numOptions, cups_option_t* options) {
    const char* value = cupsGetOption(name, numOptions, options);
    return value != nullptr ? value : "";
}

// The application's own directory.
std::string DefaultDirectory() {
    // XDG_STATE_HOME counts only when absolute, then HOME plus /.local/state, else /tmp;
    // HOME=/home/a gives /home/a/.local/state/om-printer-app.
    std::string base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') base = std::string(home) + "/.local/state";
    else base = "/tmp";
    return base + "/om-printer-app";
}

}  // namespace

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    // The digit check rejects signs, spaces and empty text before strtol; errno still catches a
    // value too large for long.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    errno = 0;
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool ParseServerOptions(int numOptions, cups_option_t* options, ServerOptions& out, std::string& error) {
    auto get = [&](const char* name) { return Option(name, numOptions, options); };

    // A number option: kept as it is when not given.
    auto number = [&](const char* name, long low, long high, const char* unit, int& value) {
        const std::string text = get(name);
        // Starting from the current value leaves it untouched when the option is absent.
        long parsed = value;
        if (!text.empty() && !ParseNumber(text, low, high, parsed)) {
            // For example server-port=70000 gives "bad server-port '70000' (1 to 65535)".
            error = std::string("bad ") + name + " '" + text + "' (" + std::to_string(low) + " to " +
                    std::to_string(high) + unit + ")";
            return false;
        }
        value = static_cast<int>(parsed);
        return true;
    };

    // The default is set before the option is read, so it stays when none is given: uid 1234 gives
    // port 8234.
    out.port = 8000 + static_cast<int>(::getuid() % 1000);
    if (!number("server-port", 1, 65535, "", out.port)) return false;

    const std::string network = get("network");
    if (!network.empty() && network != "yes" && network != "no") {
        error = "network must be yes or no";
        return false;
    }
    // An absent network option counts as no.
    out.network = network == "yes";
    out.authService = get("auth-service");
    // The "login" default applies only with network=yes; on loopback an empty service stays empty.
    if (out.network && out.authService.empty()) out.authService = "login";
    out.adminGroup = get("admin-group");

    const std::string levelName = get("log-level");
    // An empty log-level counts as known and keeps the INFO default.
    bool known = levelName.empty();
    for (const LevelName& l : kLevels) {
        if (levelName == l.name) {
            out.logLevel = l.level;
            known = true;
        }
    }
    if (!known) {
        error = "bad log-level '" + levelName + "' (debug, info, warn, error or fatal)";
        return false;
    }

    // The paths: a given spool directory also holds the state and the log.
    const std::string spool = get("spool-directory");
    // With spool-directory=/srv/p the state becomes /srv/p/om-printer-app.state and the log
    // /srv/p/om-printer-app.log.
    const std::string home = spool.empty() ? DefaultDirectory() : spool;
    out.spoolDirectory = spool.empty() ? home + "/spool" : spool;
    out.stateFile = get("state-file");
    if (out.stateFile.empty()) out.stateFile = home + "/om-printer-app.state";
    out.logFile = get("log-file");
    if (out.logFile.empty()) out.logFile = home + "/om-printer-app.log";
    // Relative paths are the working directory's.
    for (std::string* path : {&out.spoolDirectory, &out.stateFile, &out.logFile}) {
        // Absolute paths, "-" and "syslog" stay as given; every path is non-empty here, so front()
        // is valid.
        if (path->front() == '/' || *path == "-" || *path == "syslog") continue;
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            error = "cannot resolve the relative path '" + *path + "'";
            return false;
        }
        *path = std::string(cwd) + "/" + *path;
    }

    if (const std::string gs = get("ghostscript"); !gs.empty()) out.ghostscript = gs;
    // The timeout is checked last, and its result is the whole parse's result.
    return number("ghostscript-timeout", 1, 86400, " seconds", out.ghostscriptSeconds);
}

}  // namespace om::app
