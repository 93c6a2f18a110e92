// printer-app/printer_pages.cpp - each printer's own icon and supplies page
#include "printer-app/printer_pages.h"

#include "printer-app/app.h"
#include "printer-app/drivers.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace om::app {
namespace {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// 'c', 'm' and 'y' get their own colours; any other letter, 'k' included, gets near-black.
Rgba InkColour(char ink) {
    switch (ink) {
        case 'c': return {0, 174, 239, 255};
        case 'm': return {236, 0, 140, 255};
        case 'y': return {255, 222, 0, 255};
        default: return {20, 20, 20, 255};
    }
}

// Fills the box given in hundredths of the icon's size.
void Fill(std::vector<Rgba>& pixels, int size, int left, int top, int right, int bottom, Rgba colour) {
    // Box edges are hundredths scaled down by integer division. For size 48 and left 24: 24*48/100
    // = 11. Edges from 0 to 100 keep every index inside the size*size buffer.
    for (int y = top * size / 100; y < bottom * size / 100; ++y) {
        for (int x = left * size / 100; x < right * size / 100; ++x) {
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] = colour;
        }
    }
}

// The printer's uri name ("office") from a page's path ("/office/supplies").
std::string PrinterName(const char* path) {
    const std::string p = path != nullptr ? path : "";
    // The search starts past the leading slash. For "/office/supplies", end is 7, and substr(1, 6)
    // gives "office". A path with no second slash gives "".
    const std::size_t end = p.find('/', 1);
    return end == std::string::npos ? "" : p.substr(1, end - 1);
}

bool SuppliesPage(pappl_client_t* client, void* data) {
    auto* system = static_cast<pappl_system_t*>(data);
    pappl_printer_t* printer =
        papplSystemFindPrinter(system, ("/ipp/print/" + PrinterName(papplClientGetURI(client))).c_str(), 0, nullptr);
    if (printer == nullptr) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    pappl_supply_t supplies[16];
    // At most 16 supplies are read, so count never passes the array.
    int count = papplPrinterGetSupplies(printer, 16, supplies);
    if (count == 0) {
        // The driver names its supplies when asked for the printer's status,
        // which nobody may have done yet.
        pappl_pr_driver_data_t driver;
        // Only the driver's status callback fills in the supplies. The list is read again only
        // when that callback exists.
        if (papplPrinterGetDriverData(printer, &driver) != nullptr && driver.status_cb != nullptr) {
            driver.status_cb(printer);
            count = papplPrinterGetSupplies(printer, 16, supplies);
        }
    }
    papplClientHTMLPrinterHeader(client, printer, "Supplies", 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "        <div class=\"row\">\n          <div class=\"col-12\">\n"
                                "            <table class=\"form\" summary=\"Supplies\">\n              <tbody>\n");
    for (int i = 0; i < count; ++i) {
        papplClientHTMLPrintf(client, "                <tr><th>%s:</th><td>", supplies[i].description);
        // A negative level is written as text, because no number is known.
        if (supplies[i].level < 0) papplClientHTMLPuts(client, "Level unknown");
        else papplClientHTMLPrintf(client, "%d%%", supplies[i].level);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }
    papplClientHTMLPuts(client, "              </tbody>\n            </table>\n          </div>\n        </div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

std::string DrawPrinterIcon(const std::string& inks, int size) {
    std::vector<Rgba> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), Rgba{0, 0, 0, 0});
    // Every box is in hundredths of size, so the same drawing scales to 48, 128 or 512 pixels.
    Fill(pixels, size, 24, 6, 76, 44, {250, 250, 250, 255});    // the sheet going in
    Fill(pixels, size, 6, 34, 94, 80, {70, 74, 80, 255});       // the body
    Fill(pixels, size, 18, 78, 82, 92, {200, 204, 210, 255});   // the tray
    const int n = static_cast<int>(inks.size());
    for (int i = 0; i < n; ++i) {                               // an ink stripe per plane
        // The stripes share 72 hundredths evenly. With "cmy", 72/3 is 24, so the lefts are 14, 38
        // and 62, and each stripe fills left+1 to left+23. An empty ink string skips the loop, so
        // nothing divides by zero.
        const int left = 14 + i * 72 / n;
        Fill(pixels, size, left + 1, 56, left + 72 / n - 1, 68, InkColour(inks[static_cast<std::size_t>(i)]));
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t bytes = 0;
    // The first call has no buffer and only asks libpng how many bytes the PNG needs. The second
    // call writes it, and resize trims to the length actually written.
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr)) return "";
    std::string png(bytes, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, pixels.data(), 0, nullptr)) return "";
    png.resize(bytes);
    return png;
}

bool DescribePrinter(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                     pappl_pr_driver_data_t* data, ipp_t** attrs, void* cbdata) {
    if (!DriverCallback(system, driverName, deviceUri, deviceId, data, attrs, cbdata)) return false;
    PrinterPages& pages = static_cast<AppConfig*>(cbdata)->pages;
    const DriverInfo* info = FindDriver(driverName);
    // An unknown driver or one plane gives "k", three planes give "cmy", and any other count gives
    // "cmyk".
    const std::string inks = info == nullptr || info->planes == 1 ? "k" : info->planes == 3 ? "cmy" : "cmyk";
    // PAPPL's icon sizes: small, medium, large.
    constexpr int kSizes[] = {48, 128, 512};
    // The lock covers both the lookup and the pointer handout. Map nodes never move, and nothing
    // here erases or replaces an entry, so the pointers stored in data->icons stay valid.
    std::lock_guard<std::mutex> hold(pages.lock);
    for (int i = 0; i < 3; ++i) {
        // The key is the inks and size, such as "cmy/128", so printers with the same inks share
        // one drawing.
        const std::string key = inks + "/" + std::to_string(kSizes[i]);
        auto found = pages.icons.find(key);
        if (found == pages.icons.end()) found = pages.icons.emplace(key, DrawPrinterIcon(inks, kSizes[i])).first;
        // A PNG that could not be made is handed over as null data of length 0.
        data->icons[i].data = found->second.empty() ? nullptr : found->second.data();
        data->icons[i].datalen = found->second.size();
    }
    return true;
}

void AddPrinterPages(pappl_printer_t* printer, void*) {
    pappl_system_t* system = papplPrinterGetSystem(printer);
    char path[256];
    // Nothing is registered when the printer's "supplies" path cannot be built. The system is
    // passed as the callback data so that SuppliesPage can look the printer up again from each
    // request's URI.
    if (papplPrinterGetPath(printer, "supplies", path, sizeof path) != nullptr) {
        papplSystemAddResourceCallback(system, path, "text/html", SuppliesPage, system);
    }
}

}  // namespace om::app
