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
// printer-resolution the printer's printer-resolution-default (PAPPL 1.3
// would pick one by print-quality: 600 dpi for normal quality while the
// default shown is 300).
#include <dlfcn.h>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "printer-app/app.h"
#include "printer-app/page_loop.h"
#include "printer-app/printer_gate.h"

namespace om::app {
namespace {

// The document-format of queued raster jobs, which only this filter takes.
constexpr const char* kQueuedRaster = "application/vnd.om-queued-raster";

bool IsRasterFormat(const char* format) {
    return format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

bool Fail(pappl_job_t* job, const std::string& reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
    papplJobSetMessage(job, "%s", reason.c_str());
    return false;
}

// After PAPPL's own check of the request's document attributes: raster
// documents are queued, and a job without printer-resolution gets the
// printer's default.
}  // namespace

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
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if ((op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB) && printer != nullptr &&
        ippFindAttribute(request, "printer-resolution", IPP_TAG_ZERO) == nullptr) {
        pappl_pr_driver_data_t data;
        if (papplPrinterGetDriverData(printer, &data) != nullptr && data.x_default > 0 && data.y_default > 0) {
            ippAddResolution(request, IPP_TAG_JOB, "printer-resolution", IPP_RES_PER_INCH, data.x_default,
                             data.y_default);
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
    run.firstPage = options->first_page > 0 ? options->first_page : 1;
    run.lastPage = options->last_page >= run.firstPage ? options->last_page : UINT_MAX;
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
    papplSystemAddMIMEFilter(system, kQueuedRaster, "image/pwg-raster", RasterFileFilter, config);
}

}  // namespace om::app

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
