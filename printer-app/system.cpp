// printer-app/system.cpp - the IPP server: listeners, security, state
//
// By default the server listens on the loopback interface only
// (localhost: 127.0.0.1 and ::1) and on PAPPL's domain socket for the
// sub-commands, which is made private to the server's user. Serving the
// network is the explicit option network=yes: the server then listens on
// every IPv4 and IPv6 address, TLS is on (PAPPL's self-signed certificate,
// kept in the application's directory) and the settings pages take a login
// checked by PAM (auth-service, "login" unless given); the server does not
// start when that service is missing. Printing and status stay open to
// everyone; who may change settings is access.cpp's matter.
//
// Spool, state and log files are created private to the user (umask 077
// in main, 0700 directories here). The state is written within
// kSaveSeconds of a change, to a new file that replaces the old one, so a
// crash loses at most those seconds and never leaves half a file.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "printer-app/access.h"
#include "printer-app/app.h"
#include "printer-app/discovery.h"
#include "printer-app/interposed.h"
#include "printer-app/server_options.h"
#include "printer-app/shutdown_watch.h"

#ifndef OM_PRINTER_APP_DOC
#define OM_PRINTER_APP_DOC "/usr/share/doc/om-printer-app/printing.md"
#endif

namespace om::app {
namespace {

constexpr int kSaveSeconds = 2;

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

// The folder of a file's path ("/" for a file at the root).
std::string Folder(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : file.substr(0, slash);
}

// A folder for a file: an existing one is used as it is (it may be shared,
// such as /var/log); a missing one is created private.
bool MakeFolderFor(const std::string& file) {
    const std::string folder = Folder(file);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return MakePrivateDirectory(folder);
}

bool PamServiceExists(const std::string& service) {
    if (service.empty() || service.find('/') != std::string::npos) return false;
    return ::access(("/etc/pam.d/" + service).c_str(), R_OK) == 0;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the state file holds of the printers' jobs and counters, which
// change without PAPPL calling the save callback: each printer's id, name,
// next job id and impressions, and each job's id, state and impressions.
void NoteJob(pappl_job_t* job, void* data) {
    *static_cast<std::string*>(data) += " j" + std::to_string(papplJobGetID(job)) + ":" +
                                        std::to_string(static_cast<int>(papplJobGetState(job))) + ":" +
                                        std::to_string(papplJobGetImpressionsCompleted(job));
}

void NotePrinter(pappl_printer_t* printer, void* data) {
    auto& text = *static_cast<std::string*>(data);
    text += "\np" + std::to_string(papplPrinterGetID(printer)) + ":" + papplPrinterGetName(printer) + ":" +
            std::to_string(papplPrinterGetNextJobID(printer)) + ":" +
            std::to_string(papplPrinterGetImpressionsCompleted(printer));
    papplPrinterIterateAllJobs(printer, NoteJob, data, 1, 0);
}

std::string JobsFingerprint(pappl_system_t* system) {
    std::string text;
    papplSystemIteratePrinters(system, NotePrinter, &text);
    return text;
}

// Writes the state to a new file and puts it in place of the old one when
// it differs; the old one stays whole until then.
bool SaveState(pappl_system_t* system, void* data) {
    auto* config = static_cast<AppConfig*>(data);
    config->savedFingerprint = JobsFingerprint(system);
    const std::string fresh = config->stateFile + ".new";
    if (!papplSystemSaveState(system, fresh.c_str())) return false;
    if (ReadWhole(fresh) == ReadWhole(config->stateFile)) return ::unlink(fresh.c_str()) == 0;
    return ::rename(fresh.c_str(), config->stateFile.c_str()) == 0;
}

// The values of a state line's key="value" pairs (PAPPL writes quotes and
// backslashes inside values escaped): key -> (offset, length) of the value
// as it stands.
std::map<std::string, std::pair<std::size_t, std::size_t>> LineFields(const std::string& line) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t eq = line.find("=\"", i);
        if (eq == std::string::npos) break;
        const std::size_t space = line.rfind(' ', eq);
        const std::string key = line.substr(space == std::string::npos || space < i ? i : space + 1,
                                            eq - (space == std::string::npos || space < i ? i : space + 1));
        std::size_t end = eq + 2;
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        fields[key] = {eq + 2, end - eq - 2};
        i = end + 1;
    }
    return fields;
}

// PAPPL 1.3 loads a job that was printing when the server was killed (or
// stopped while it waited for its device) as "processing", with no thread
// to print it: it stays so for ever, and the printer's queue behind it.
// Such a job is queued again (its document is still in the spool) and
// prints from its start: what it had sent to the printer is lost with the
// printer's reset, and a job never printed whole should not end as if it
// had been. The ids of the jobs requeued in `requeued`.
std::string RequeueInterruptedJobs(const std::string& state, std::vector<int>& requeued) {
    std::string out;
    std::size_t from = 0;
    while (from < state.size()) {
        std::size_t nl = state.find('\n', from);
        if (nl == std::string::npos) nl = state.size();
        std::string line = state.substr(from, nl - from);
        if (line.rfind("Job ", 0) == 0) {
            const auto fields = LineFields(line);
            const auto st = fields.find("state");
            const auto id = fields.find("id");
            if (st != fields.end() && id != fields.end()) {
                const std::string value = line.substr(st->second.first, st->second.second);
                if (value == "5" || value == "6") {   // processing, processing-stopped
                    line = line.substr(0, st->second.first) + "3" +   // pending
                           line.substr(st->second.first + st->second.second);
                    requeued.push_back(std::atoi(line.c_str() + id->second.first));
                }
            }
        }
        out += line;
        if (nl < state.size()) out += '\n';
        from = nl + 1;
    }
    return out;
}

// Starts the queue of a printer with jobs requeued (PAPPL looks for jobs
// to start only when one arrives or the printer resumes); not a printer
// stopped on purpose.
void StartRequeued(pappl_printer_t* printer, void*) {
    if (papplPrinterGetState(printer) != IPP_PSTATE_STOPPED) papplPrinterResume(printer);
}

// PAPPL 1.3 keeps a printer's last max-completed-jobs (100) finished jobs,
// and forgets older ones a minute after they finished, but its clean-up
// walks the finished jobs newest first and stops at the first one too
// young to go, unless the printer keeps the documents of some finished
// jobs (max-preserved-jobs). So on a printer in steady use the history,
// the memory holding it and the state file grow with every job until a
// minute passes without any. Keeping the document of the last finished
// job (in the private spool, removed when the next job finishes) lets the
// clean-up, which then runs at every job's end, go on past the young jobs.
void KeepJobHistoryBounded(pappl_printer_t* printer, void*) {
    if (papplPrinterGetMaxPreservedJobs(printer) < 1) papplPrinterSetMaxPreservedJobs(printer, 1);
}

// Every kSaveSeconds in the main loop: the job history's bound, the
// state when its jobs changed (PAPPL calls SaveState itself for changed
// settings; an idle server neither writes nor logs), and the new
// printers' DNS-SD records.
// (One timer: a second one, due at once, made PAPPL 1.3's shutdown free
// memory a client thread still logged with, in sanitized builds.)
bool Housekeeping(pappl_system_t* system, void* data) {
    if (papplSystemIsShutdown(system)) return false;   // the timer goes
    StartShutdownWatch();   // PAPPL's signal handlers are in place now
    auto* config = static_cast<AppConfig*>(data);
    if (config->requeued) {
        config->requeued = false;
        papplSystemIteratePrinters(system, StartRequeued, nullptr);
    }
    papplSystemIteratePrinters(system, KeepJobHistoryBounded, nullptr);
    if (JobsFingerprint(system) != static_cast<AppConfig*>(data)->savedFingerprint) {
        SaveState(system, data);
        ::malloc_trim(0);   // what the jobs freed goes back to the system (main.cpp)
    }
    AdvertiseNewPrinters(system, static_cast<AppConfig*>(data)->advertised);
    return true;
}

pappl_system_t* CreateSystem(const ServerOptions& o, AppConfig& config) {
    if (!MakePrivateDirectory(o.spoolDirectory)) {
        std::fprintf(stderr, "om-printer-app: cannot create the private directory '%s' (or it belongs to another user).\n",
                     o.spoolDirectory.c_str());
        return nullptr;
    }
    for (const std::string* file : {&o.stateFile, &o.logFile}) {
        if (file->front() == '/' && !MakeFolderFor(*file)) {
            std::fprintf(stderr, "om-printer-app: cannot create the folder '%s' for '%s'.\n", Folder(*file).c_str(),
                         file->c_str());
            return nullptr;
        }
    }
    if (o.network && !PamServiceExists(o.authService)) {
        std::fprintf(stderr,
                     "om-printer-app: network=yes needs a PAM service for the settings pages; '/etc/pam.d/%s' "
                     "does not exist (auth-service=NAME).\n",
                     o.authService.c_str());
        return nullptr;
    }

    config.ghostscript = o.ghostscript;
    config.ghostscriptSeconds = o.ghostscriptSeconds;
    config.stateFile = o.stateFile;
    config.access.owner = ::getuid();
    config.access.pamService = o.network ? o.authService : "";

    pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                                PAPPL_SOPTIONS_WEB_SECURITY;
    if (!o.network) soptions |= PAPPL_SOPTIONS_NO_TLS;
    // No PAM service for PAPPL itself: it would ask every client for a login,
    // printing too. The authorization callback below decides instead.
    pappl_system_t* system = papplSystemCreate(soptions, "om-printer-app", o.port, "_print,_universal",
                                               o.spoolDirectory.c_str(), o.logFile.c_str(), o.logLevel, nullptr, false);
    if (system == nullptr) return nullptr;
    if (!config.listDriversOnly && !LogInterposed(system, CheckInterposed())) {
        std::fprintf(stderr, "om-printer-app: this libpappl bypasses a function the application needs for safety "
                             "(see the log).\n");
        papplSystemDelete(system);
        return nullptr;
    }
    // PAPPL 1.3 rotates standard error too when that is a file, taking the
    // log's lock a second time: every thread hangs once the file passes
    // 1 MiB. Standard error is not rotated (the journal, or whoever
    // redirected it, does that). (A file already past 1 MiB when the
    // server starts still hangs it in papplSystemCreate.)
    if (o.logFile == "-") papplSystemSetMaxLogSize(system, 0);

    // The settings need a group; by default the server's user's own one.
    std::string adminGroup = o.adminGroup;
    if (adminGroup.empty()) {
        char name[256] = "";
        if (const char* user = cupsUser(); user != nullptr) std::snprintf(name, sizeof name, "%s", user);
        adminGroup = name[0] != '\0' ? name : "root";
    }
    papplSystemSetAdminGroup(system, adminGroup.c_str());
    papplSystemSetAuthCallback(system, "Basic", AuthorizeClient, &config.access);

    if (o.network) {
        // PAPPL's self-signed certificate, in the application's directory
        // rather than CUPS's (/etc/cups/ssl for root).
        const std::string tls = Folder(o.stateFile) + "/tls";
        char host[256] = "";
        papplSystemGetHostName(system, host, sizeof host);
        if (!MakePrivateDirectory(tls) || !cupsSetServerCredentials(tls.c_str(), host, 1)) {
            std::fprintf(stderr, "om-printer-app: cannot keep TLS credentials in '%s'.\n", tls.c_str());
            papplSystemDelete(system);
            return nullptr;
        }
    }

    if (config.listDriversOnly) {
        papplSystemSetPrinterDrivers(system, DriverCount(), Drivers(), AutoAddCallback, AddPrinterPages,
                                     DescribePrinter, &config);
        return system;
    }

    // Loopback: IPv4 and, where the host has it, IPv6. The network: every
    // IPv4 and IPv6 address.
    const bool v4 = papplSystemAddListeners(system, o.network ? "0.0.0.0" : "127.0.0.1");
    const bool v6 = papplSystemAddListeners(system, o.network ? "::" : "::1");
    if (!v4 && !v6) {
        std::fprintf(stderr, "om-printer-app: cannot listen on port %d.\n", o.port);
        papplSystemDelete(system);
        return nullptr;
    }
    // The system service's socket (dist/systemd), where root's sub-commands
    // reach it; kept to the server's user as the sub-commands' own socket.
    if (!o.listenSocket.empty() && (!papplSystemAddListeners(system, o.listenSocket.c_str()) ||
                                    ::chmod(o.listenSocket.c_str(), 0600) != 0)) {
        std::fprintf(stderr, "om-printer-app: cannot listen on the domain socket '%s'.\n", o.listenSocket.c_str());
        papplSystemDelete(system);
        return nullptr;
    }

    SetServesNetwork(o.network);
    if (!DnssdDaemonRuns(10000)) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "No DNS-SD daemon (Avahi) runs: network discovery is off; printers are not advertised and the "
                 "device list shows USB, socket and file devices only.");
    }

    papplSystemSetPrinterDrivers(system, DriverCount(), Drivers(), AutoAddCallback, AddPrinterPages, DescribePrinter,
                                 &config);
    AddJobHandlers(system, &config);

    if (::access(config.stateFile.c_str(), F_OK) == 0) {
        std::vector<int> requeued;
        const std::string state = RequeueInterruptedJobs(ReadWhole(config.stateFile), requeued);
        const std::string loaded = requeued.empty() ? config.stateFile : config.stateFile + ".requeued";
        if (!requeued.empty()) {
            std::ofstream(loaded, std::ios::binary | std::ios::trunc) << state;
        }
        papplSystemLoadState(system, loaded.c_str());
        // The state keeps the admin group of the last start; a group given
        // now is the one that counts.
        if (!o.adminGroup.empty()) papplSystemSetAdminGroup(system, o.adminGroup.c_str());
        if (!requeued.empty()) ::unlink(loaded.c_str());
        for (const int id : requeued) {
            papplLog(system, PAPPL_LOGLEVEL_WARN,
                     "Job %d was printing when the server last stopped; it is queued again and prints from its start.",
                     id);
        }
        config.requeued = !requeued.empty();
    }
    NoteAdvertisedPrinters(system, config.advertised);   // PAPPL advertises these when it starts
    papplSystemSetSaveCallback(system, SaveState, &config);
    papplSystemAddTimerCallback(system, std::time(nullptr) + kSaveSeconds, kSaveSeconds, Housekeeping, &config);
    return system;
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
              "  network=yes              also serve the network, IPv4 and IPv6, with TLS\n"
              "                           (default: loopback only); the settings pages then\n"
              "                           take a PAM login\n"
              "  auth-service=NAME        the PAM service for that login (default login)\n"
              "  admin-group=GROUP        may change settings, besides the server's user\n"
              "                           (default: the group named after that user)\n"
              "  listen-socket=PATH       also listen on this domain socket (the system service)\n"
              "  spool-directory=DIR      job files, and the state and log unless given\n"
              "                           (default ~/.local/state/om-printer-app/spool)\n"
              "  state-file=FILE          printers and settings kept across restarts\n"
              "  log-file=FILE            the log (- for standard error)\n"
              "  log-level=LEVEL          debug, info, warn, error or fatal\n"
              "  ghostscript=PROGRAM      the Ghostscript program for PDF and PostScript (default gs)\n"
              "  ghostscript-timeout=S    seconds a document may take to render (default 300)\n"
              "\n"
              "Other options: -d PRINTER, -m DRIVER, -v DEVICE-URI, -j JOB-ID, -n COPIES (or -c),\n"
              "-o NAME=VALUE (job and printer attributes).\n"
              "See " OM_PRINTER_APP_DOC " (docs/printing.md in the source).");
}

pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* cbdata) {
    ServerOptions parsed;
    std::string error;
    if (!ParseServerOptions(numOptions, options, parsed, error)) {
        std::fprintf(stderr, "om-printer-app: %s.\n", error.c_str());
        return nullptr;
    }
    return CreateSystem(parsed, *static_cast<AppConfig*>(cbdata));
}

}  // namespace om::app
