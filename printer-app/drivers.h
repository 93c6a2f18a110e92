// printer-app/drivers.h - the driver table: one entry per colour arrangement
//
// Everything that differs between the drivers is in this one table: the
// name PAPPL knows the driver by, its description (also the printer's make
// and model), the planes its printers print, and the colour space
// Ghostscript renders PDF and PostScript in for them: sGray for one plane,
// sRGB for three and four. Ghostscript draws light, never ink: the raster
// path's separation with the job's ink rules (black generation, ink limit,
// profile, tone curves) decides the inks of every document format alike.
#pragma once

#include <pappl/pappl.h>

namespace om::app {

struct DriverInfo {
    const char* name;
    const char* description;
    int planes;                        // 1 (K), 3 (CMY) or 4 (CMYK)
    cups_cspace_t ghostscriptSpace;    // the PWG raster colour space of Ghostscript's pages
};

// The driver of that name, or null.
const DriverInfo* FindDriver(const char* name);

// The driver of a job's printer, or null when it has none of the table's.
const DriverInfo* DriverOfJob(pappl_job_t* job);

}  // namespace om::app
