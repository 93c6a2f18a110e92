// printer-app/main.cpp - om-printer-app's entry point
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printer-app/app.h"

namespace {

// Where PAPPL 1.3 puts the sub-commands' domain socket for a program of
// this name run by this user.
std::string ControlSocketPath(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    const std::string base = slash != nullptr ? slash + 1 : argv0;
    if (::getuid() == 0) {
        const char* snap = std::getenv("SNAP_COMMON");
        return snap != nullptr ? std::string(snap) + "/" + base + ".sock" : "/run/" + base + ".sock";
    }
    return std::string(papplGetTempDir()) + "/" + base + std::to_string(::getuid()) + ".sock";
}

// PAPPL's options listing offers "-c COPIES" for submit, which its own
// parser does not know: -c is taken as -n (cli_requests.cpp sends it).
void TakeCopiesOption(int argc, char* argv[]) {
    if (argc < 2 || std::strcmp(argv[1], "submit") != 0) return;
    static char copies[] = "-n";
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return;
        if (std::strcmp(argv[i], "-c") == 0) argv[i] = copies;
        // An option's value is not an option.
        if (argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0' && std::strchr("dhjmnotuv", argv[i][1]) != nullptr) ++i;
    }
}

// The add and modify sub-commands with a file: device naming what does not
// exist: PAPPL 1.3 answers only "Unsupported smi55357-device-uri uri
// value.". Said here, with what to do (as the server's user sees the
// files, which is the same for a server of one's own).
bool FileDeviceExists(int argc, char* argv[]) {
    if (argc < 2 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "modify") != 0)) return true;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-v") != 0) continue;
        const char* uri = argv[i + 1];
        if (std::strncmp(uri, "file:", 5) != 0) return true;
        char scheme[32], userpass[256], host[256], path[1024];
        int port = 0;
        if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host,
                            sizeof host, &port, path, sizeof path) < HTTP_URI_STATUS_OK) {
            return true;   // PAPPL says what is wrong with it
        }
        struct stat st {};
        if (::stat(path, &st) == 0) return true;
        const std::string file = path;
        const std::size_t slash = file.rfind('/');
        const std::string folder = slash == 0 || slash == std::string::npos ? "/" : file.substr(0, slash);
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr,
                         "om-printer-app: the device '%s' is in the folder '%s', which does not exist: create it "
                         "(mkdir -p '%s') for one file per job, or name an existing folder or file.\n",
                         uri, folder.c_str(), folder.c_str());
        } else {
            std::fprintf(stderr,
                         "om-printer-app: the device '%s' names '%s', which does not exist: name its folder '%s' "
                         "for one file per job, or create the file (touch '%s') for one file that every job "
                         "writes anew.\n",
                         uri, path, folder.c_str(), path);
        }
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Spool files, state and logs are the user's alone.
    ::umask(077);
    static om::app::AppConfig config;
    config.controlSocket = ControlSocketPath(argv[0]);
    // PAPPL creates a whole system to list the drivers; it must not take
    // the server's port or state while a server runs.
    config.listDriversOnly = argc > 1 && std::strcmp(argv[1], "drivers") == 0;
    TakeCopiesOption(argc, argv);
    // With no sub-command PAPPL prints standard input: on a terminal it would
    // wait for a document that nobody types.
    if (argc == 1 && ::isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "om-printer-app: no sub-command and no file: see 'om-printer-app --help'; to print a "
                     "document, 'om-printer-app submit FILE' (or pipe it in: ... | om-printer-app).\n");
        return 1;
    }
    if (!FileDeviceExists(argc, argv)) return 1;
    return papplMainloop(argc, argv, OM_VERSION, "om-printer-app: a driverless printer application for the output module.",
                         om::app::DriverCount(), om::app::Drivers(), om::app::AutoAddCallback,
                         om::app::DriverCallback, nullptr, nullptr, om::app::SystemCallback, om::app::UsageCallback,
                         &config);
}
