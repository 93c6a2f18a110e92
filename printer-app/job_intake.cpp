// printer-app/job_intake.cpp - raster documents join the queue; the shown resolution default holds
//
// PAPPL 1.3 prints a PWG or Apple raster document while it arrives, in the
// request's own thread, and refuses it with server-error-busy when the
// printer is printing another job. Here such documents are spooled and
// queued like every other format instead, so the job waits its turn (and
// can be cancelled while it waits), and RasterFileFilter prints it through
// the raster callbacks, with copies (collated) and page-ranges, which
// PAPPL's streaming path ignores.
//
// PAPPL 1.3 offers no hook between reading a request and choosing how to
// take its document (its operation callback sees only operations it does
// not know), so the application takes the place of PAPPL's own check of a
// request's document attributes, _papplJobValidateDocumentAttributes (an
// exported symbol that PAPPL calls through its PLT, so the executable's
// definition comes first; the executable exports it, see CMakeLists.txt).
// After PAPPL's check has passed, a Print-Job or Send-Document request whose
// document is PWG or Apple raster is marked as kQueuedRaster (the
// document-format-detected that PAPPL keys the job's format on); PAPPL then
// spools it, and the job's document-format stays as the client sent it.
//
// The same place gives a Print-Job or Create-Job that asks no
// printer-resolution the printer's printer-resolution-default, or for
// print-quality high its finest resolution (PAPPL 1.3 would pick 600 dpi
// for normal quality too, while the default shown is 300), and keeps a
// page-ranges of several ranges, which PAPPL 1.3 refuses (SpanPageRanges).
#include <dlfcn.h>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/app.h"
#include "printer-app/page_loop.h"
#include "printer-app/printer_gate.h"

namespace om::app {
namespace {

// The document-format of queued raster jobs, which only this filter takes,
// and the filter's target: not image/pwg-raster, so that PAPPL does not
// list the format among the printer's document formats (document-format-
// supported, the DNS-SD pdl key, the device ID), where clients would send
// it; _papplSystemFindMIMEFilter below finds the filter all the same.
constexpr const char* kQueuedRaster = "application/vnd.om-queued-raster";
constexpr const char* kQueuedRasterTarget = "application/vnd.om-queued-raster-pages";

bool IsRasterFormat(const char* format) {
    return format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

bool Fail(pappl_job_t* job, const std::string& reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
    papplJobSetMessage(job, "%s", reason.c_str());
    return false;
}

// A page-ranges of several ranges: PAPPL 1.3 refuses it, and prints one
// range only. The request keeps the ranges' span as its page-ranges and
// the ranges themselves in kPageRangesAttribute, which the filters print
// (page_loop.h). Ranges out of order or overlapping are put in order and
// merged; a malformed page-ranges is left for PAPPL's check to refuse.
void SpanPageRanges(ipp_t* request) {
    if (ipp_attribute_t* own = ippFindAttribute(request, kPageRangesAttribute, IPP_TAG_ZERO); own != nullptr) {
        ippDeleteAttribute(request, own);
    }
    ipp_attribute_t* attr = ippFindAttribute(request, "page-ranges", IPP_TAG_ZERO);
    if (attr == nullptr || ippGetValueTag(attr) != IPP_TAG_RANGE || ippGetGroupTag(attr) != IPP_TAG_JOB ||
        ippGetCount(attr) < 2) {
        return;
    }
    std::vector<PageRange> ranges;
    for (int i = 0; i < ippGetCount(attr); ++i) {
        int upper = 0;
        const int lower = ippGetRange(attr, i, &upper);
        if (lower < 1 || upper < lower) return;
        ranges.push_back({static_cast<unsigned>(lower), static_cast<unsigned>(upper)});
    }
    MergePageRanges(ranges);
    ippDeleteAttribute(request, attr);
    ippAddRange(request, IPP_TAG_JOB, "page-ranges", static_cast<int>(ranges.front().first),
                static_cast<int>(ranges.back().last));
    if (ranges.size() < 2) return;
    ipp_attribute_t* all = nullptr;
    for (const PageRange& r : ranges) {
        if (all == nullptr) {
            all = ippAddRange(request, IPP_TAG_JOB, kPageRangesAttribute, static_cast<int>(r.first), static_cast<int>(r.last));
        } else {
            ippSetRange(request, &all, ippGetCount(all), static_cast<int>(r.first), static_cast<int>(r.last));
        }
    }
}

}  // namespace

// After PAPPL's own check of the request's document attributes: raster
// documents are queued, several page ranges are kept, and a job without
// printer-resolution gets the printer's default, or its finest resolution
// for print-quality high.

void AdjustRequest(pappl_client_t* client) {
    const ipp_op_t op = papplClientGetOperation(client);
    ipp_t* request = papplClientGetRequest(client);
    if (op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT) {
        // The format PAPPL takes: the detected one, else the one supplied.
        ipp_attribute_t* format = ippFindAttribute(request, "document-format-detected", IPP_TAG_MIMETYPE);
        if (format == nullptr) format = ippFindAttribute(request, "document-format-supplied", IPP_TAG_MIMETYPE);
        if (format != nullptr && IsRasterFormat(ippGetString(format, 0, nullptr))) {
            ippSetString(request, &format, 0, kQueuedRaster);
        }
    }
    if (op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB || op == IPP_OP_VALIDATE_JOB) SpanPageRanges(request);
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if ((op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB) && printer != nullptr &&
        ippFindAttribute(request, "printer-resolution", IPP_TAG_ZERO) == nullptr) {
        pappl_pr_driver_data_t data;
        if (papplPrinterGetDriverData(printer, &data) != nullptr && data.x_default > 0 && data.y_default > 0) {
            // print-quality high: the finest resolution; else the default.
            ipp_quality_t quality = data.quality_default;
            if (ipp_attribute_t* q = ippFindAttribute(request, "print-quality", IPP_TAG_ENUM); q != nullptr) {
                quality = static_cast<ipp_quality_t>(ippGetInteger(q, 0));
            }
            int x = data.x_default, y = data.y_default;
            if (quality == IPP_QUALITY_HIGH && data.num_resolution > 0) {
                x = data.x_resolution[data.num_resolution - 1];
                y = data.y_resolution[data.num_resolution - 1];
            }
            ippAddResolution(request, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, x, y);
        }
    }
}

namespace {

// Prints a queued raster document: one pass per copy over the spool file.
bool RasterFileFilter(pappl_job_t* job, pappl_device_t* device, void*) {
    GateHold gate(job, device);
    if (gate.cancelled()) return false;
    if (gate.repeated()) return true;
    if (papplJobIsCanceled(job)) return false;
    const char* file = papplJobGetFilename(job);
    if (file == nullptr) return Fail(job, "The job has no document file.");
    if (gate.device() == nullptr) return Fail(job, "The printer's device could not be opened.");
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, INT_MAX, true);
    if (options == nullptr) return Fail(job, "Out of memory.");

    PageRun run;
    run.job = job;
    run.options = options;
    run.device = gate.device();
    run.pages = JobPageRanges(job, *options);
    const int copies = options->copies > 1 ? options->copies : 1;
    Outcome outcome = Outcome::kPrinted;
    for (int copy = 1; copy <= copies && outcome == Outcome::kPrinted; ++copy) {
        outcome = PrintFilePass(run, file);
        if (copy == 1 && outcome == Outcome::kPrinted && run.documentPages == 0) {
            outcome = Outcome::kSourceFailed;
            run.why = "the document has no page";
        }
    }
    const bool closed = FinishRun(run);
    papplJobDeletePrintOptions(options);
    switch (outcome) {
        case Outcome::kPrinted: return closed;
        case Outcome::kCancelled: return Fail(job, "The job was cancelled.");
        case Outcome::kPrinterFailed: return false;
        case Outcome::kTimedOut:
        case Outcome::kBadPage:
        case Outcome::kSourceFailed: break;
    }
    std::string reason = run.why.empty() ? std::string("the document could not be read") : run.why;
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    reason += '.';
    return Fail(job, reason);
}

}  // namespace

void AddJobHandlers(pappl_system_t* system, AppConfig* config) {
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", GhostscriptFilter, config);
    papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", GhostscriptFilter, config);
    papplSystemAddMIMEFilter(system, kQueuedRaster, kQueuedRasterTarget, RasterFileFilter, config);
}

const char* QueuedRasterTarget(const char* srcType, const char* dstType) {
    if (srcType == nullptr || dstType == nullptr || std::strcmp(srcType, kQueuedRaster) != 0) return dstType;
    return kQueuedRasterTarget;
}

}  // namespace om::app

// PAPPL 1.3 looks up a job's filter by its format and the printer's (or
// PWG raster): queued raster documents find their filter under its own
// target, which keeps their format out of the printer's advertised formats.
// Interposed: _papplSystemFindMIMEFilter, for PAPPL 1.3.1 (Debian 12 and 13).
extern "C" void* _papplSystemFindMIMEFilter(pappl_system_t* system, const char* srcType, const char* dstType) {
    using Find = void* (*)(pappl_system_t*, const char*, const char*);
    static const Find pappls = reinterpret_cast<Find>(dlsym(RTLD_NEXT, "_papplSystemFindMIMEFilter"));
    if (pappls == nullptr) return nullptr;
    return pappls(system, srcType, om::app::QueuedRasterTarget(srcType, dstType));
}

// PAPPL's check of a request's document attributes, then the adjustments
// above (see the top of this file).
extern "C" bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
    using Check = bool (*)(pappl_client_t*);
    static const Check papplCheck = reinterpret_cast<Check>(dlsym(RTLD_NEXT, "_papplJobValidateDocumentAttributes"));
    if (papplCheck == nullptr) {
        papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "PAPPL's check of document attributes was not found.");
        papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "The document attributes cannot be checked.");
        return false;
    }
    if (!papplCheck(client)) return false;
    om::app::AdjustRequest(client);
    return true;
}
