// printer-app/main.cpp - om-printer-app's entry point
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/app.h"

namespace {

// PAPPL 1.3 puts a user's sub-command socket in its temporary directory
// ($TMPDIR or /tmp), where another local user may take the name first
// and relay what the sub-commands send. The application's temporary
// directory is a private one inside it, DIR/om-printer-app-UID, made by
// the user (mode 0700) or refused when it is someone else's. Empty (with a
// message) when it cannot be had.
std::string PrivateTempDirectory() {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string dir = base + "/om-printer-app-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        std::fprintf(stderr,
                     "om-printer-app: '%s' is not a directory of this user's (another user may have made it to "
                     "catch this user's commands); remove it or set TMPDIR to a private directory.\n",
                     dir.c_str());
        return "";
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return "";
    return dir;
}

// PAPPL 1.3 starts a background server for a sub-command by running its
// own argv[0] without searching PATH: "om-printer-app printers" typed as
// it stands found no program. The program typed by name is looked up on
// PATH here, as the shell did, keeping the name (PAPPL names the socket
// after it).
std::string ProgramPath(const char* argv0) {
    if (std::strchr(argv0, '/') != nullptr) return argv0;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t colon = dirs.find(':', from);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string dir = colon > from ? dirs.substr(from, colon - from) : std::string(".");
        const std::string candidate = dir + "/" + argv0;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            if (candidate[0] == '/') return candidate;
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) != nullptr) return std::string(cwd) + "/" + candidate;
        }
        from = colon + 1;
    }
    return argv0;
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
    // Spool files, state, logs and sockets are the user's alone.
    ::umask(077);
    // PAPPL runs a thread for every client and job; glibc gives threads
    // malloc arenas of their own (up to eight per processor), and memory
    // freed in one stays with it: under concurrent clients the server grew
    // by the arenas' leftovers and did not shrink. Two arenas, and the
    // free memory handed back after jobs (system.cpp), bound it.
    ::mallopt(M_ARENA_MAX, 2);
    const std::string temp = PrivateTempDirectory();
    if (temp.empty()) return 1;
    ::setenv("TMPDIR", temp.c_str(), 1);
    static om::app::AppConfig config;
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
    std::string program = ProgramPath(argv[0]);
    std::vector<char*> args(argv, argv + argc + 1);
    args[0] = program.data();
    return papplMainloop(argc, args.data(), OM_VERSION, "om-printer-app: a driverless printer application for the output module.",
                         om::app::DriverCount(), om::app::Drivers(), om::app::AutoAddCallback,
                         om::app::DriverCallback, nullptr, nullptr, om::app::SystemCallback, om::app::UsageCallback,
                         &config);
}
