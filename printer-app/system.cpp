// printer-app/system.cpp - the IPP server: listeners, security, state
//
// By default the server listens on the loopback interface only
// (localhost: 127.0.0.1 and ::1) and on PAPPL's domain socket for the
// sub-commands. Serving the network is the explicit option network=yes;
// the web interface's settings pages then ask for a user name and password
// checked by PAM (auth-service, "login" unless given), and the server does
// not start when that service is missing. Spool, state and log files are
// created private to the user (umask 077 in main, a 0700 directory here).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printer-app/app.h"

namespace om::app {
namespace {

std::string Option(const char* name, int numOptions, cups_option_t* options, const std::string& fallback = "") {
    const char* value = cupsGetOption(name, numOptions, options);
    return value != nullptr ? value : fallback;
}

// The application's own directory: $XDG_STATE_HOME/om-printer-app or
// ~/.local/state/om-printer-app, created 0700.
std::string DefaultDirectory() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') base = std::string(home) + "/.local/state";
    else base = "/tmp";
    return base + "/om-printer-app";
}

// Creates a directory (and its parents) private to the user; an existing
// one must be a directory owned by the user, and is made private.
bool MakePrivateDirectory(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return ::chmod(path.c_str(), 0700) == 0;
}

bool PamServiceExists(const std::string& service) {
    if (service.empty() || service.find('/') != std::string::npos) return false;
    return ::access(("/etc/pam.d/" + service).c_str(), R_OK) == 0;
}

bool SaveState(pappl_system_t* system, void* data) {
    return papplSystemSaveState(system, static_cast<const char*>(data));
}

}  // namespace

void UsageCallback(void*) {
    std::puts("Usage: om-printer-app SUB-COMMAND [OPTIONS] [FILES]\n"
              "       om-printer-app [OPTIONS] FILES\n"
              "\n"
              "Sub-commands: add, autoadd, cancel, default, delete, devices, drivers, jobs,\n"
              "modify, options, printers, server, shutdown, status, submit.\n"
              "\n"
              "Server options (-o NAME=VALUE with the server sub-command):\n"
              "  server-port=N            the IPP port (default 8000 + user id % 1000)\n"
              "  network=yes              also serve the network (default: loopback only);\n"
              "                           the settings pages then require a PAM login\n"
              "  auth-service=NAME        the PAM service for that login (default login)\n"
              "  admin-group=GROUP        the group allowed to change settings\n"
              "  spool-directory=DIR      job files (default ~/.local/state/om-printer-app/spool)\n"
              "  state-file=FILE          printers and settings kept across restarts\n"
              "  log-file=FILE            the log (- for standard error)\n"
              "  log-level=LEVEL          debug, info, warn, error or fatal\n"
              "  ghostscript=PROGRAM      the Ghostscript program for PDF and PostScript (default gs)\n"
              "  ghostscript-timeout=S    seconds a document may take to render (default 300)\n"
              "\n"
              "Other options: -d PRINTER, -m DRIVER, -v DEVICE-URI, -j JOB-ID, -n COPIES,\n"
              "-o NAME=VALUE (job and printer attributes). See docs/printing.md.");
}

pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* cbdata) {
    auto* config = static_cast<AppConfig*>(cbdata);

    const std::string dir = DefaultDirectory();
    const std::string spool = Option("spool-directory", numOptions, options, dir + "/spool");
    const std::string stateFile = Option("state-file", numOptions, options, dir + "/om-printer-app.state");
    const std::string logFile = Option("log-file", numOptions, options, dir + "/om-printer-app.log");
    if (!MakePrivateDirectory(spool) || (Option("spool-directory", numOptions, options).empty() && !MakePrivateDirectory(dir))) {
        std::fprintf(stderr, "om-printer-app: cannot create the private directory '%s' (or it belongs to another user).\n",
                     spool.c_str());
        return nullptr;
    }

    pappl_loglevel_t level = PAPPL_LOGLEVEL_INFO;
    const std::string levelName = Option("log-level", numOptions, options, "info");
    if (levelName == "debug") level = PAPPL_LOGLEVEL_DEBUG;
    else if (levelName == "warn") level = PAPPL_LOGLEVEL_WARN;
    else if (levelName == "error") level = PAPPL_LOGLEVEL_ERROR;
    else if (levelName == "fatal") level = PAPPL_LOGLEVEL_FATAL;
    else if (levelName != "info") {
        std::fprintf(stderr, "om-printer-app: bad log-level '%s' (debug, info, warn, error or fatal).\n", levelName.c_str());
        return nullptr;
    }

    int port = 8000 + static_cast<int>(::getuid() % 1000);
    if (const std::string p = Option("server-port", numOptions, options); !p.empty()) {
        char* end = nullptr;
        const long value = std::strtol(p.c_str(), &end, 10);
        if (end == p.c_str() || *end != '\0' || value < 1 || value > 65535) {
            std::fprintf(stderr, "om-printer-app: bad server-port '%s'.\n", p.c_str());
            return nullptr;
        }
        port = static_cast<int>(value);
    }

    const std::string network = Option("network", numOptions, options, "no");
    if (network != "yes" && network != "no") {
        std::fprintf(stderr, "om-printer-app: network must be yes or no.\n");
        return nullptr;
    }
    const bool serveNetwork = network == "yes";
    std::string authService = Option("auth-service", numOptions, options);
    if (serveNetwork) {
        if (authService.empty()) authService = "login";
        if (!PamServiceExists(authService)) {
            std::fprintf(stderr,
                         "om-printer-app: network=yes needs a PAM service for the settings pages; '/etc/pam.d/%s' "
                         "does not exist (auth-service=NAME).\n",
                         authService.c_str());
            return nullptr;
        }
    }

    if (const std::string gs = Option("ghostscript", numOptions, options); !gs.empty()) config->ghostscript = gs;
    if (const std::string t = Option("ghostscript-timeout", numOptions, options); !t.empty()) {
        char* end = nullptr;
        const long value = std::strtol(t.c_str(), &end, 10);
        if (end == t.c_str() || *end != '\0' || value < 1 || value > 86400) {
            std::fprintf(stderr, "om-printer-app: bad ghostscript-timeout '%s' (1 to 86400 seconds).\n", t.c_str());
            return nullptr;
        }
        config->ghostscriptSeconds = static_cast<int>(value);
    }

    const pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                                      PAPPL_SOPTIONS_WEB_SECURITY | PAPPL_SOPTIONS_NO_TLS;
    pappl_system_t* system = papplSystemCreate(soptions, "om-printer-app", port, "_print,_universal", spool.c_str(),
                                               logFile.c_str(), level,
                                               authService.empty() ? nullptr : authService.c_str(), false);
    if (system == nullptr) return nullptr;
    if (const std::string group = Option("admin-group", numOptions, options); !group.empty()) {
        papplSystemSetAdminGroup(system, group.c_str());
    }

    // Loopback: IPv4 and, where the host has it, IPv6. The network: every
    // address ("any").
    bool listening = serveNetwork ? papplSystemAddListeners(system, nullptr) : false;
    if (!serveNetwork) {
        listening = papplSystemAddListeners(system, "127.0.0.1");
        papplSystemAddListeners(system, "::1");
    }
    if (!listening) {
        std::fprintf(stderr, "om-printer-app: cannot listen on port %d.\n", port);
        papplSystemDelete(system);
        return nullptr;
    }

    papplSystemSetPrinterDrivers(system, DriverCount(), Drivers(), AutoAddCallback, nullptr, DriverCallback, config);
    AddJobHandlers(system, config);

    config->stateFile = stateFile;
    if (::access(config->stateFile.c_str(), F_OK) == 0) papplSystemLoadState(system, config->stateFile.c_str());
    papplSystemSetSaveCallback(system, SaveState, config->stateFile.data());
    return system;
}

}  // namespace om::app
