// printer-app/raster_job.h - PAPPL's raster callbacks on the shared raster path
//
// One print job is one output-module job, one to one with PAPPL's raster
// callbacks:
//   StartJob   OutputOpen + OutputInitTwo (host::RasterJob::Start)
//   StartPage  OutputInitPart with the page's width (RasterJob::StartPage)
//   WriteLine  the line through separation, halftoning and packing into
//              OutputProduceThree; every segment goes to the device with
//              papplDeviceWrite, then OutputCompleteThree (RasterJob::PutRow)
//   EndPage    OutputFlushThree, or OutputFormFeedThree on continuous media
//   EndJob     OutputClose, after ending a page left open
// A refused call or a device that takes no more bytes fails the callback:
// PAPPL aborts the job, and the reason is the job's state message and one
// line in the log (once per job, however often PAPPL calls again). The module job is closed in every case (PAPPL calls EndJob
// after a failed page too; a failed StartJob closes it itself). A job holds
// its printer's gate (printer_gate.h) from StartJob to EndJob.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>

#include <string>

#include "host/page_header.h"
#include "host/raster_line.h"
#include "host/raster_path.h"
#include "printer-app/printer_gate.h"

namespace om::app {

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool WriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
               const unsigned char* line);
bool EndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool EndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Ends the job's open page, if any, whose rows stopped short: the rest of
// the page is blank paper and the page ends as every page does (flush, or
// form feed on continuous media). EndJob does this too before it closes
// the module job, and EndPage for a page that ended early (then the job
// fails with that reason).
void EndCutOffPage(pappl_job_t* job);

// What a job's options select, kept apart from PAPPL for the tests.
struct JobChoice {
    host::JobOptions options;
    const char* modeName = "cmyk";
};

// planes: the driver's (1, 3, 4); monochrome: print-color-mode asks for
// black only; quality: print-quality; continuous: the media is continuous
// (media-source main-roll or media-tracking continuous).
//   mode        one plane (mono) for the K driver and for monochrome on a
//               colour driver; else cmy or cmyk as the driver's planes
//   halftoning  draft: 8x8 ordered dither; normal and high: error diffusion
//   variant     continuous media: extended (every page ends with a form
//               feed, the page length its raster height); else normal
//   line width  each page's raster width (extended: the first page's); no
//               skips: the page raster is the whole sheet, and clients keep
//               within the advertised margins
JobChoice ChooseJob(int planes, bool monochrome, ipp_quality_t quality, bool continuous);

// Checks a raster page header as the CUPS raster filter checks it
// (host/page_header.h: the same pages taken, the same words for the
// others, pages up to A3 at 600 dpi); false with *why when the page cannot
// be printed. The lines of a page it takes go to the raster path as the
// filter's do (host/raster_line.h).
bool CheckRasterPage(const cups_page_header2_t& header, host::PageLayout* layout, std::string* why);

}  // namespace om::app
