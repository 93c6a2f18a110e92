// printer-app/app.h - om-printer-app: the driverless IPP printer application
//
// The application is built on PAPPL: papplMainloop gives it the usual
// sub-commands, the system callback (system.cpp) creates the IPP server,
// the drivers (drivers.cpp) describe one printer per colour arrangement, the
// raster callbacks (raster_job.cpp) drive one output-module job per print
// job through the shared raster path, and the Ghostscript filter
// (ghostscript_filter.cpp) turns PDF and PostScript into raster pages for
// the same path.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "printer-app/access.h"
#include "printer-app/discovery.h"
#include "printer-app/printer_pages.h"

namespace om::app {

// What the server was started with; lives as long as papplMainloop runs.
struct AppConfig {
    std::string ghostscript = "gs";   // the Ghostscript program (found on PATH)
    int ghostscriptSeconds = 300;     // a document's rendering time limit
    std::string stateFile;            // printers and settings across restarts
    std::string savedFingerprint;     // the jobs as last saved (system.cpp)
    bool requeued = false;            // jobs interrupted at the last stop were queued again
    bool listDriversOnly = false;     // the "drivers" sub-command: a system that serves nothing
    AccessPolicy access;              // who may change settings
    PrinterPages pages;               // the printers' icons
    Advertised advertised;            // the printers with DNS-SD records
};

// The three drivers for papplMainloop and papplSystemSetPrinterDrivers.
int DriverCount();
pappl_pr_driver_t* Drivers();

// Fills a printer's driver data for one of the drivers above.
bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* cbdata);

// Picks the driver for a device found by the "autoadd" sub-command: none,
// since the printers announce no device ID of their own.
const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* cbdata);

// Creates the system for the "server" sub-command (and for the others'
// automatic server start).
pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* cbdata);

// The usage text of the sub-commands' -o options that this application adds.
void UsageCallback(void* cbdata);

// PDF and PostScript through Ghostscript into the raster callbacks.
bool GhostscriptFilter(pappl_job_t* job, pappl_device_t* device, void* cbdata);

// The document filters: PDF, PostScript, and PWG and Apple raster, which
// are queued like the others (job_intake.cpp).
void AddJobHandlers(pappl_system_t* system, AppConfig* config);

// After PAPPL's check of a request's document attributes: queues raster
// documents and gives a job without printer-resolution the printer's
// default (job_intake.cpp).
void AdjustRequest(pappl_client_t* client);

// The filter target under which a document format is looked up: the
// queued raster's own target for the queued raster, else dstType.
const char* QueuedRasterTarget(const char* srcType, const char* dstType);

}  // namespace om::app
