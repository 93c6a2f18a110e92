// printer-app/printer_pages.h - each printer's own icon and supplies page
//
// PAPPL 1.3 shows its stock icon for every printer and draws its supplies
// as level bars, empty when the level is unknown - and these printers
// report no ink levels. The application gives each printer icons of its
// own in its driver data (drawn from its planes: a printer with one ink
// stripe per plane), which the printer-icons attribute points at too, and
// registers its supplies page ("Level unknown" where the level is) when the
// printer is created, before PAPPL registers its own, which then steps
// aside (PAPPL keeps the first resource registered for a path).
#pragma once

#include <pappl/pappl.h>

#include <map>
#include <mutex>
#include <string>

namespace om::app {

struct PrinterPages {
    std::mutex lock;
    std::map<std::string, std::string> icons;   // PNG data by inks and size, for the server's life
};

// The driver callback (drivers.cpp's) with the printer's own icons added;
// cbdata is the AppConfig (app.h), whose `pages` keeps the icons.
bool DescribePrinter(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                     pappl_pr_driver_data_t* data, ipp_t** attrs, void* cbdata);

// papplSystemSetPrinterDrivers' create callback: the supplies page.
void AddPrinterPages(pappl_printer_t* printer, void* cbdata);

// A square PNG icon of `size` pixels for a printer with these inks
// ("k", "cmy", "cmyk"); empty when it cannot be made.
std::string DrawPrinterIcon(const std::string& inks, int size);

}  // namespace om::app
