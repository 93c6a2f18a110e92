// printer-app/main.cpp - om-printer-app's entry point
#include <sys/stat.h>

#include "printer-app/app.h"

int main(int argc, char* argv[]) {
    // Spool files, state and logs are the user's alone.
    ::umask(077);
    static om::app::AppConfig config;
    return papplMainloop(argc, argv, "1.0", "om-printer-app: a driverless printer application for the output module.",
                         om::app::DriverCount(), om::app::Drivers(), om::app::AutoAddCallback,
                         om::app::DriverCallback, nullptr, nullptr, om::app::SystemCallback, om::app::UsageCallback,
                         &config);
}
