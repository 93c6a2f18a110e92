// printer-app/page_loop.h - raster pages from a document into the raster callbacks
//
// The filters (PDF and PostScript through Ghostscript, queued PWG and Apple
// raster) read their pages with libcups's raster reader and hand them to
// the raster callbacks (raster_job.h) as PAPPL's own raster path does. One
// pass prints a document once; copies are passes over the same pages.
//
// A pass always ends the page it opened: when the document's rows stop in
// the middle of a page (the job cancelled, the renderer stopped at its time
// limit or failed), the rest of the page is left blank and the page ends
// as every page does (flush, or form feed on continuous media). The module
// job itself is closed by EndJob, which the filter calls once after its
// last pass (EndJob also ends a page left open).
#pragma once

#include <pappl/pappl.h>

#include <climits>
#include <string>
#include <vector>

namespace om::app {

// How a pass (or a whole filter run) ended.
enum class Outcome {
    kPrinted,         // every selected page printed
    kCancelled,       // the job was cancelled
    kTimedOut,        // the renderer passed its time limit
    kSourceFailed,    // the document's pages stopped short (a read failed, a page ended early)
    kBadPage,         // a page header the application cannot print (the reason is logged)
    kPrinterFailed,   // a raster callback failed; it has set the job's message
};

// Pages first to last of a document, from 1.
struct PageRange {
    unsigned first = 1;
    unsigned last = UINT_MAX;
};

// The job attribute holding every range of a job's page-ranges when it
// asks more than one: PAPPL 1.3 takes a single range only, so the request
// carries the ranges' span as its page-ranges and the ranges themselves
// here (AdjustRequest, job_intake.cpp).
inline constexpr const char* kPageRangesAttribute = "om-page-ranges";

// Puts ranges in order and merges those that overlap or touch.
void MergePageRanges(std::vector<PageRange>& ranges);

// "1-3,5,7-" (page-ranges as the sub-commands take it): the ranges in
// order, merged where they touch; false when the text is not such a list.
bool ParsePageRanges(const std::string& text, std::vector<PageRange>& ranges);

// The job's pages: its ranges, or its options' first and last page.
std::vector<PageRange> JobPageRanges(pappl_job_t* job, const pappl_pr_options_t& options);

// One filter run: the job, its options and device, and what is printed.
struct PageRun {
    pappl_job_t* job = nullptr;
    pappl_pr_options_t* options = nullptr;
    pappl_device_t* device = nullptr;
    // The document's pages to print (page-ranges), in order; the raster's
    // first page is the document's page pageOffset + 1 (Ghostscript renders
    // from the first page asked).
    std::vector<PageRange> pages = {PageRange{}};
    unsigned pageOffset = 0;
    bool jobStarted = false;       // StartJob succeeded: EndJob is due
    unsigned printed = 0;          // pages printed, all passes
    unsigned documentPages = 0;    // pages of the document read in the last pass
    std::string why;               // kBadPage / kSourceFailed: what was wrong
};

// Prints one pass over the raster's pages; stopped(context) tells, when a
// read fails, whether the job was cancelled or timed out, and is asked
// every few rows whether the job was cancelled.
Outcome PrintPass(PageRun& run, cups_raster_t* raster, Outcome (*stopped)(void* context), void* context);

// Prints one pass over a raster in a file (a spooled document, or a kept
// copy of Ghostscript's raster); a cancel stops it. kSourceFailed, with
// run.why, when the file cannot be read as a raster.
Outcome PrintFilePass(PageRun& run, const char* path);

// Ends the run: EndJob once (which ends a page left open and closes the
// module job). False when the module job failed at its end.
bool FinishRun(PageRun& run);

}  // namespace om::app
