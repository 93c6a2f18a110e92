// printer-app/main.cpp - om-printer-app's entry point
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char* argv[]) {
    // Spool files, state and logs are the user's alone.
    ::umask(077);
    static om::app::AppConfig config;
    config.controlSocket = ControlSocketPath(argv[0]);
    // PAPPL creates a whole system to list the drivers; it must not take
    // the server's port or state while a server runs.
    config.listDriversOnly = argc > 1 && std::strcmp(argv[1], "drivers") == 0;
    return papplMainloop(argc, argv, OM_VERSION, "om-printer-app: a driverless printer application for the output module.",
                         om::app::DriverCount(), om::app::Drivers(), om::app::AutoAddCallback,
                         om::app::DriverCallback, nullptr, nullptr, om::app::SystemCallback, om::app::UsageCallback,
                         &config);
}
