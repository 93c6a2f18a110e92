// printer-app/drivers.cpp - the drivers: one per colour arrangement
//
// Every driver offers 300 and 600 dpi, the common sheet and envelope sizes
// with 1/4 inch (6.35 mm) margins on every side, print-color-mode, and
// print-quality. Two media sources: "main" (cut sheets, the normal variant:
// every page ends with a flush) and "main-roll" (continuous media, the
// extended variant: every page ends with a form feed). The media page offers
// two tracking choices for each source: "gap" (separate pieces: cut sheets)
// and "continuous" (continuous paper), so a source can move between the two
// either way, and saving the page unchanged keeps what each source has.
#include "printer-app/drivers.h"

#include <cstring>
#include <string>
#include <vector>

#include "printer-app/app.h"
#include "printer-app/ink_settings.h"
#include "printer-app/printer_gate.h"
#include "printer-app/raster_job.h"

namespace om::app {
namespace {

// What a printer keeps in its driver data's extension: its gate, and the
// folders its profiles come from.
struct PrinterData : PrinterGate {
    std::vector<std::string> profileFolders;
};

constexpr DriverInfo kDriverTable[] = {
    {"om_k", "Output module, one plane (K)", 1, CUPS_CSPACE_SW},
    {"om_cmy", "Output module, three planes (CMY)", 3, CUPS_CSPACE_SRGB},
    {"om_cmyk", "Output module, four planes (CMYK)", 4, CUPS_CSPACE_SRGB},
};
constexpr int kDriverCount = static_cast<int>(sizeof kDriverTable / sizeof kDriverTable[0]);

// The table as PAPPL takes it.
pappl_pr_driver_t kDrivers[kDriverCount] = {
    {kDriverTable[0].name, kDriverTable[0].description, nullptr, nullptr},
    {kDriverTable[1].name, kDriverTable[1].description, nullptr, nullptr},
    {kDriverTable[2].name, kDriverTable[2].description, nullptr, nullptr},
};

const char* const kMedia[] = {
    "iso_a4_210x297mm",         "na_letter_8.5x11in",   "na_legal_8.5x14in", "iso_a3_297x420mm",
    "iso_a5_148x210mm",         "na_index-4x6_4x6in",   "na_number-10_4.125x9.5in",
    "iso_dl_110x220mm",         "iso_c5_162x229mm",
};

// The raster types advertised (pwg-raster-document-type-supported, and
// urf-supported, which PAPPL derives from them): 8 and 16 bits (never 1:
// halftoning to the printer's 16 levels is ours) in every space the raster
// path separates by the job's ink rules: grey, black, sRGB and CMYK, for
// every driver. 16-bit CMYK is printed but not advertised: PAPPL 1.3.1
// names it "cmyk_8" (a second cmyk_8 among the values).
constexpr pappl_raster_type_t kRasterTypes = static_cast<pappl_raster_type_t>(
    PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_16 | PAPPL_PWG_RASTER_TYPE_SRGB_8 |
    PAPPL_PWG_RASTER_TYPE_SRGB_16 | PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_BLACK_16 |
    PAPPL_PWG_RASTER_TYPE_CMYK_8);

constexpr int kMargin = 635;   // hundredths of millimetres: 1/4 inch

void SetMedia(pappl_media_col_t* media, const char* sizeName, const char* source, pappl_media_tracking_t tracking) {
    const pwg_media_t* pwg = pwgMediaForPWG(sizeName);
    std::memset(media, 0, sizeof *media);
    std::strncpy(media->size_name, sizeName, sizeof media->size_name - 1);
    std::strncpy(media->source, source, sizeof media->source - 1);
    std::strncpy(media->type, "stationery", sizeof media->type - 1);
    media->size_width = pwg != nullptr ? pwg->width : 21000;
    media->size_length = pwg != nullptr ? pwg->length : 29700;
    media->left_margin = media->right_margin = kMargin;
    media->top_margin = media->bottom_margin = kMargin;
    media->tracking = tracking;
}

// The printers have no light or sound; the request is logged.
void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message != nullptr ? message : "(no message)");
}

// The inks, one per plane; the printers report no levels (-1: unknown).
bool Status(pappl_printer_t* printer) {
    const DriverInfo* driver = FindDriver(papplPrinterGetDriverName(printer));
    static const struct {
        pappl_supply_color_t color;
        const char* description;
    } kInks[] = {{PAPPL_SUPPLY_COLOR_CYAN, "Cyan ink"},
                 {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta ink"},
                 {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow ink"},
                 {PAPPL_SUPPLY_COLOR_BLACK, "Black ink"}};
    const int count = driver != nullptr ? driver->planes : 1;
    const int first = count == 1 ? 3 : 0;   // K alone, or C M Y (K)
    pappl_supply_t supplies[4];
    std::memset(supplies, 0, sizeof supplies);
    for (int i = 0; i < count; ++i) {
        supplies[i].color = kInks[first + i].color;
        std::strncpy(supplies[i].description, kInks[first + i].description, sizeof supplies[i].description - 1);
        supplies[i].is_consumed = true;
        supplies[i].level = -1;
        supplies[i].type = PAPPL_SUPPLY_TYPE_INK;
    }
    papplPrinterSetSupplies(printer, count, supplies);
    return true;
}

void DeleteGate(pappl_printer_t*, pappl_pr_driver_data_t* data) {
    delete static_cast<PrinterData*>(static_cast<PrinterGate*>(data->extension));
    data->extension = nullptr;
}

}  // namespace

const DriverInfo* FindDriver(const char* name) {
    if (name == nullptr) return nullptr;
    for (const DriverInfo& d : kDriverTable) {
        if (std::strcmp(d.name, name) == 0) return &d;
    }
    return nullptr;
}

const DriverInfo* DriverOfJob(pappl_job_t* job) {
    return FindDriver(papplPrinterGetDriverName(papplJobGetPrinter(job)));
}

const std::vector<std::string>& ProfileFoldersOf(pappl_printer_t* printer) {
    static const std::vector<std::string> kNone;
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr || data.extension == nullptr) return kNone;
    return static_cast<PrinterData*>(static_cast<PrinterGate*>(data.extension))->profileFolders;
}

int DriverCount() { return kDriverCount; }
pappl_pr_driver_t* Drivers() { return kDrivers; }

bool DriverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* cbdata) {
    const DriverInfo* driver = FindDriver(driverName);
    if (driver == nullptr) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName);
        return false;
    }
    const int planes = driver->planes;

    auto* own = new PrinterData;
    own->profileFolders.emplace_back(kSystemProfileFolder);
    if (const auto* config = static_cast<const AppConfig*>(cbdata); config != nullptr && !config->stateFile.empty()) {
        own->profileFolders.push_back(OwnProfileFolder(config->stateFile));
    }
    data->extension = static_cast<PrinterGate*>(own);
    data->delete_cb = DeleteGate;
    data->identify_cb = Identify;
    data->status_cb = Status;
    data->has_supplies = true;
    data->rstartjob_cb = StartJob;
    data->rstartpage_cb = StartPage;
    data->rwriteline_cb = WriteLine;
    data->rendpage_cb = EndPage;
    data->rendjob_cb = EndJob;
    data->format = "application/vnd.om-printer-stream";

    std::strncpy(data->make_and_model, driver->description, sizeof data->make_and_model - 1);
    data->ppm = 10;
    data->ppm_color = planes > 1 ? 5 : 0;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD | PAPPL_KIND_ROLL;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    data->num_resolution = 2;
    data->x_resolution[0] = data->y_resolution[0] = 300;
    data->x_resolution[1] = data->y_resolution[1] = 600;
    data->x_default = data->y_default = 300;

    data->raster_types = kRasterTypes;
    if (planes == 1) {
        data->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
        data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    } else {
        data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_COLOR;
        data->color_default = PAPPL_COLOR_MODE_AUTO;
    }
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;

    data->num_media = static_cast<int>(sizeof kMedia / sizeof kMedia[0]);
    for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
    data->left_right = kMargin;
    data->bottom_top = kMargin;
    data->borderless = false;
    data->num_source = 2;
    data->source[0] = "main";
    data->source[1] = "main-roll";
    data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP;
    data->num_type = 1;
    data->type[0] = "stationery";
    SetMedia(&data->media_ready[0], "iso_a4_210x297mm", "main", PAPPL_MEDIA_TRACKING_GAP);
    SetMedia(&data->media_ready[1], "iso_a4_210x297mm", "main-roll", PAPPL_MEDIA_TRACKING_CONTINUOUS);
    data->media_default = data->media_ready[0];

    // What PAPPL leaves to the driver: no colour management ("auto" is the
    // only rendering intent), one-sided sheets, and no preferred values
    // in Validate-Job answers.
    *attrs = ippNew();
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    AddInkSettings(data, *attrs, FindProfiles(own->profileFolders, planes));
    return true;
}

const char* AutoAddCallback(const char*, const char*, const char*, void*) { return nullptr; }

}  // namespace om::app
