// The printers' inks: a PDF is separated by the raster path's ink rules
// (K-only greys and black, no pixel over the ink limit, the same stream as
// om-print makes of Ghostscript's sRGB rendering); the ink settings
// (ink-limit, cmyk-input, icc-profile, tone-curves) set as printer
// defaults by IPP reach every job and survive a restart; bad values and
// hostile profile names are refused with the reason, the defaults kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/ink_rules.h"
#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tests/printer_app/server_fixture.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

// A 4 x 6 inch page: RGB black, 50 % RGB grey, a rich CMYK black, a
// saturated blue, a dark red and 400 % CMYK, each 96 x 60 points.
const char kInkPagePs[] = R"(%!PS
<< /PageSize [288 432] >> setpagedevice
0 0 0 setrgbcolor 36 330 96 60 rectfill
0.5 0.5 0.5 setrgbcolor 156 330 96 60 rectfill
0.6 0.5 0.5 1 setcmykcolor 36 250 96 60 rectfill
0 0 1 setrgbcolor 156 250 96 60 rectfill
0.5 0 0 setrgbcolor 36 170 96 60 rectfill
1 1 1 1 setcmykcolor 156 170 96 60 rectfill
showpage
)";

constexpr int kWidth = 1200;    // 4 x 6 inches at 300 dpi
constexpr int kHeight = 1800;

// A patch's pixels at 300 dpi, 10 pixels in from its edges: x, y, w, h in
// points from the page's lower left corner.
struct Box {
    int x0, y0, x1, y1;
};
Box PatchPixels(int x, int y, int w, int h) {
    const auto px = [](int pt) { return pt * 300 / 72; };
    return {px(x) + 10, px(432 - y - h) + 10, px(x + w) - 10, px(432 - y) - 10};
}

// The levels of a stream's planes, drawn back by om-render.
struct Planes {
    std::vector<std::vector<std::uint8_t>> level;   // per plane, kWidth x kHeight
    int Total(int x, int y) const {
        int sum = 0;
        for (const auto& p : level) sum += p[static_cast<std::size_t>(y) * kWidth + x];
        return sum;
    }
    int MostTotal() const {
        int most = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) most = std::max(most, Total(x, y));
        }
        return most;
    }
};

class InkSettings : public PrinterApp {
protected:
    // Prints file on the printer with the job attributes; the stream, or
    // empty with a test failure.
    std::string PrintJob(const std::string& printer, const std::string& file, const std::string& format,
                         const std::string& name, const std::string& attributes = "") {
        const int job = IppPrint(printer, file, format, name,
                                 " ATTR keyword media na_index-4x6_4x6in\n ATTR resolution printer-resolution 300dpi\n" +
                                     attributes);
        EXPECT_GT(job, 0);
        if (job <= 0) return "";
        const JobStatus status = WaitJob(printer, job);
        EXPECT_EQ(status.state, "completed") << status.message;
        return Output(name);
    }

    Planes Draw(const std::string& name, const std::string& stream, const char* letters) {
        Planes planes;
        WriteFile(Path(name + ".got"), stream);
        const Ran render = Run(kRender + " --planes --width " + std::to_string(kWidth) + " --height " +
                               std::to_string(kHeight) + " -o " + name + ".png " + name + ".got");
        EXPECT_EQ(render.exitCode, 0) << render.err;
        for (const char* l = letters; *l != '\0'; ++l) {
            // om-render draws no picture of a plane without ink.
            const std::string picture = Path(name + "-" + *l + ".png");
            if (!std::filesystem::exists(picture)) {
                planes.level.emplace_back(static_cast<std::size_t>(kWidth) * kHeight, 0);
                continue;
            }
            int w = 0, h = 0;
            planes.level.push_back(tools::ReadLevels(picture, &w, &h));
            EXPECT_EQ(w, kWidth);
            EXPECT_EQ(h, kHeight);
            if (w != kWidth || h != kHeight) planes.level.back().assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
        }
        return planes;
    }

    // Set-Printer-Attributes with one printer attribute (an ipptool ATTR
    // line); ipptool's output. status: the status expected.
    Ran SetDefault(const std::string& printer, const std::string& attr, const std::string& status) {
        WriteFile(Path("set.test"),
                  "{\n OPERATION Set-Printer-Attributes\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
                  " GROUP printer-attributes-tag\n " + attr + "\n STATUS " + status +
                  "\n DISPLAY status-message\n}\n");
        return Run("ipptool -T 10 -tv " + PrinterUri(printer) + " set.test", 30);
    }

    // The printer's value of one attribute as ipptool shows it.
    std::string Attribute(const std::string& printer, const std::string& name) {
        WriteFile(Path("get.test"),
                  "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR keyword requested-attributes " + name +
                  "\n STATUS successful-ok\n DISPLAY " + name + "\n}\n");
        const Ran r = Run("ipptool -T 10 -c " + PrinterUri(printer) + " get.test", 30);
        const std::size_t nl = r.out.find('\n');
        std::string value = nl == std::string::npos ? "" : r.out.substr(nl + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        return value;
    }

    void MakePdf() {
        WriteFile(Path("inks.ps"), kInkPagePs);
        ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o inks.pdf inks.ps").exitCode, 0);
    }
};

// Ghostscript's CMYK output profile, a printer profile the tests offer.
const char kCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Tone curves that add ink to every ink, and text that is no tone curves
// (a gamma out of range).
const char kToneCurves[] = "CMYK:gamma=0.6";
const char kBadToneCurves[] = "K:gamma=40";

bool Have() { return HaveProgram("ipptool") && HaveProgram("gs") && std::filesystem::exists(kCmykProfile); }

// A PDF on a four-plane printer: RGB black is K alone at full level, 50 %
// grey K alone, no pixel carries more than the default limit (200 %: 30
// levels; the rich black and 400 % CMYK of the PDF included), and the
// stream is the one om-print makes of Ghostscript's sRGB rendering of the
// page: one separation, whatever the route.
TEST_F(InkSettings, PdfGreysAreBlackInkAndNoPixelPassesTheLimit) {
    if (!Have()) GTEST_SKIP() << "ipptool or Ghostscript missing";
    MakePdf();
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    const std::string stream = PrintJob("cmyk", "inks.pdf", "application/pdf", "inks");
    ASSERT_FALSE(stream.empty());
    const Planes planes = Draw("inks", stream, "CMYK");
    ASSERT_EQ(planes.level.size(), 4u);

    const Box black = PatchPixels(36, 330, 96, 60), grey = PatchPixels(156, 330, 96, 60);
    long greyK = 0, greyPixels = 0, colourInGrey = 0, notFullBlack = 0;
    for (int y = black.y0; y < black.y1; ++y) {
        for (int x = black.x0; x < black.x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            if (planes.level[3][i] != 15 || planes.Total(x, y) != 15) ++notFullBlack;
        }
    }
    for (int y = grey.y0; y < grey.y1; ++y) {
        for (int x = grey.x0; x < grey.x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            colourInGrey += planes.level[0][i] + planes.level[1][i] + planes.level[2][i];
            greyK += planes.level[3][i];
            ++greyPixels;
        }
    }
    EXPECT_EQ(notFullBlack, 0) << "RGB black must be K alone at level 15";
    EXPECT_EQ(colourInGrey, 0) << "50 % grey must be K alone";
    EXPECT_NEAR(static_cast<double>(greyK) / static_cast<double>(greyPixels), 7.5, 0.6);
    EXPECT_LE(planes.MostTotal(), host::InkLimitLevels(200));

    // Ghostscript's sRGB rendering of the same page through om-print.
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -sDEVICE=png16m -r300 -dDEVICEWIDTHPOINTS=288 "
                  "-dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -dPDFFitPage -o inks.png inks.pdf")
                  .exitCode,
              0);
    const Ran printed = Run(kPrint + " --mode cmyk -q -o inks.expected inks.png");
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_TRUE(stream == ReadFile(Path("inks.expected")))
        << "the PDF's stream differs from om-print's of Ghostscript's sRGB page";
}

// The settings set as the printer's defaults over IPP reach every job (its
// log names the ink rules it prints with), a job's own value comes first,
// and the defaults are kept across a restart.
TEST_F(InkSettings, PrinterDefaultsReachEveryJobAndSurviveARestart) {
    if (!Have()) GTEST_SKIP() << "ipptool or Ghostscript missing";
    MakePdf();
    std::filesystem::create_directories(dir_ / "profiles");
    std::filesystem::copy_file(kCmykProfile, dir_ / "profiles" / "press.icc");
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    EXPECT_EQ(Attribute("cmyk", "ink-limit-default"), "200");
    EXPECT_EQ(Attribute("cmyk", "black-generation-default"), "full");
    EXPECT_EQ(Attribute("cmyk", "cmyk-input-default"), "ink-rules");
    EXPECT_EQ(Attribute("cmyk", "icc-profile-default"), "none");
    EXPECT_NE(Attribute("cmyk", "icc-profile-supported").find("none,press.icc"), std::string::npos);

    // The rules a job printed with, from its line in the log.
    const auto rulesOf = [this](const std::string& name, const std::string& attributes) {
        const int job = IppPrint("cmyk", "inks.pdf", "application/pdf", name,
                                 " ATTR keyword media na_index-4x6_4x6in\n" + attributes);
        EXPECT_GT(job, 0);
        const JobStatus status = WaitJob("cmyk", job);
        EXPECT_EQ(status.state, "completed") << status.message;
        const std::string log = ReadFile(Path("log"));
        const std::string mark = "[Job " + std::to_string(job) + "] Printing in mode cmyk (";
        const std::size_t at = log.find(mark);
        if (at == std::string::npos) return std::string("(no line)");
        const std::size_t semicolon = log.find("; ", at);
        return log.substr(semicolon + 2, log.find('\n', at) - semicolon - 2);
    };
    EXPECT_EQ(rulesOf("first", ""), "ink limit 200 %, black generation full, CMYK input ink-rules, no profile).");

    for (const char* attr : {"ATTR integer ink-limit-default 150", "ATTR keyword black-generation-default none",
                             "ATTR keyword cmyk-input-default as-is",
                             "ATTR keyword icc-profile-default press.icc"}) {
        const Ran set = SetDefault("cmyk", attr, "successful-ok");
        ASSERT_EQ(set.exitCode, 0) << set.out;
    }
    Ran set = SetDefault("cmyk", std::string("ATTR text tone-curves-default \"") + kToneCurves + "\"", "successful-ok");
    ASSERT_EQ(set.exitCode, 0) << set.out;
    const std::string profile = Path("profiles/press.icc");
    const std::string all = "ink limit 150 %, black generation none, CMYK input as-is, " + profile + ", tone curves).";
    EXPECT_EQ(rulesOf("second", ""), all);
    EXPECT_EQ(rulesOf("own", " ATTR integer ink-limit 120\n ATTR keyword icc-profile none\n"),
              "ink limit 120 %, black generation none, CMYK input as-is, no profile, tone curves).");

    // Kept across a restart.
    for (int i = 0; i < 100 && ReadFile(Path("state")).find("tone-curves-default") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));   // the save after the last change
    StopServer();
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(Attribute("cmyk", "ink-limit-default"), "150");
    EXPECT_EQ(Attribute("cmyk", "black-generation-default"), "none");
    EXPECT_EQ(Attribute("cmyk", "cmyk-input-default"), "as-is");
    EXPECT_EQ(Attribute("cmyk", "icc-profile-default"), "press.icc");
    EXPECT_EQ(Attribute("cmyk", "tone-curves-default"), kToneCurves);
    EXPECT_EQ(rulesOf("restarted", ""), all);
}

// Each setting, set as the printer's default over IPP, changes the inks of
// the next job: the limit (on the PDF's blue, 200 % at the default, and on
// 400 % CMYK input), CMYK input as it is, black generation, a profile,
// tone curves; a job's own limit comes before the default.
TEST_F(InkSettings, EachSettingChangesTheInksOfTheNextJob) {
    if (!Have()) GTEST_SKIP() << "ipptool or Ghostscript missing";
    MakePdf();
    std::filesystem::create_directories(dir_ / "profiles");
    std::filesystem::copy_file(kCmykProfile, dir_ / "profiles" / "press.icc");
    // Full CMYK ink (400 %) as a PWG raster page.
    TestPage full;
    full.width = kWidth;
    full.height = kHeight;
    full.colors = PageColors::kCmyk;
    full.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
    for (int y = 300; y < 600; ++y) {
        std::fill_n(&full.pixels[(static_cast<std::size_t>(y) * kWidth + 300) * 4], 600 * 4, std::uint8_t{255});
    }
    // Above it, a grey of three inks (C = M = Y = 128, no K).
    const Box cmykGrey{300, 150, 900, 250};
    for (int y = cmykGrey.y0; y < cmykGrey.y1; ++y) {
        for (int x = cmykGrey.x0; x < cmykGrey.x1; ++x) {
            std::fill_n(&full.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4], 3, std::uint8_t{128});
        }
    }
    ASSERT_TRUE(WritePwgRaster(Path("full.pwg"), {full}, 300, CUPS_RASTER_WRITE_PWG));
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    const auto set = [this](const std::string& attr) {
        const Ran r = SetDefault("cmyk", attr, "successful-ok");
        EXPECT_EQ(r.exitCode, 0) << r.out;
    };
    const Box grey = PatchPixels(156, 330, 96, 60);
    const auto colourIn = [&](const Planes& planes, const Box& box) {
        long colour = 0;
        for (int y = box.y0; y < box.y1; ++y) {
            for (int x = box.x0; x < box.x1; ++x) colour += planes.Total(x, y) - planes.level[3][y * kWidth + x];
        }
        return colour;
    };
    const auto colourInGrey = [&](const Planes& planes) { return colourIn(planes, grey); };

    const std::string plain = PrintJob("cmyk", "inks.pdf", "application/pdf", "plain");
    const Planes plainPlanes = Draw("plain", plain, "CMYK");
    EXPECT_EQ(plainPlanes.MostTotal(), host::InkLimitLevels(200)) << "the blue patch is C and M in full";
    EXPECT_EQ(colourInGrey(plainPlanes), 0);
    const Planes fullPlanes = Draw("full", PrintJob("cmyk", "full.pwg", "image/pwg-raster", "full"), "CMYK");
    EXPECT_LE(fullPlanes.MostTotal(), host::InkLimitLevels(200));
    EXPECT_EQ(colourIn(fullPlanes, cmykGrey), 0) << "a CMYK grey of three inks prints in K";

    // The limit: the blue patch's mean ink comes down to it (150 %: 22
    // levels, the limit's whole levels, InkLimitLevels; 120 %: 18), and
    // every pixel stays within it, CMYK input too.
    const Box blue = PatchPixels(156, 250, 96, 60);
    const auto meanIn = [](const Planes& planes, const Box& box) {
        long sum = 0, pixels = 0;
        for (int y = box.y0; y < box.y1; ++y) {
            for (int x = box.x0; x < box.x1; ++x) sum += planes.Total(x, y), ++pixels;
        }
        return static_cast<double>(sum) / static_cast<double>(pixels);
    };
    EXPECT_NEAR(meanIn(plainPlanes, blue), 30.0, 0.1);
    set("ATTR integer ink-limit-default 150");
    const Planes limited = Draw("limited", PrintJob("cmyk", "inks.pdf", "application/pdf", "limited"), "CMYK");
    EXPECT_NEAR(meanIn(limited, blue), host::InkLimitLevels(150), 0.3);
    EXPECT_LE(limited.MostTotal(), host::InkLimitLevels(150));
    EXPECT_LE(Draw("full150", PrintJob("cmyk", "full.pwg", "image/pwg-raster", "full150"), "CMYK").MostTotal(),
              host::InkLimitLevels(150));
    const Planes own = Draw("job", PrintJob("cmyk", "inks.pdf", "application/pdf", "job", " ATTR integer ink-limit 120\n"),
                            "CMYK");
    EXPECT_NEAR(meanIn(own, blue), 18.0, 0.3) << "the job's own limit comes first";
    EXPECT_LE(own.MostTotal(), host::InkLimitLevels(120));
    set("ATTR integer ink-limit-default 200");

    set("ATTR keyword cmyk-input-default as-is");
    // As it is: no black generation (the three-ink grey stays in C, M, Y);
    // the scale and the limit still hold at the levels.
    const Planes asIs = Draw("asis", PrintJob("cmyk", "full.pwg", "image/pwg-raster", "asis"), "CMYK");
    EXPECT_GT(colourIn(asIs, cmykGrey), 0) << "CMYK taken as it is";
    EXPECT_LE(asIs.MostTotal(), host::InkLimitLevels(200));
    set("ATTR keyword cmyk-input-default ink-rules");

    set("ATTR keyword black-generation-default none");
    EXPECT_GT(colourInGrey(Draw("noblack", PrintJob("cmyk", "inks.pdf", "application/pdf", "noblack"), "CMYK")), 0)
        << "without black generation grey is C, M and Y";
    set("ATTR keyword black-generation-default full");

    EXPECT_TRUE(PrintJob("cmyk", "inks.pdf", "application/pdf", "again") == plain);
    set("ATTR keyword icc-profile-default press.icc");
    const std::string profiled = PrintJob("cmyk", "inks.pdf", "application/pdf", "profiled");
    EXPECT_FALSE(profiled.empty());
    EXPECT_FALSE(profiled == plain) << "the profile did not change the inks";
    set("ATTR keyword icc-profile-default none");
    set(std::string("ATTR text tone-curves-default \"") + kToneCurves + "\"");
    const std::string curved = PrintJob("cmyk", "inks.pdf", "application/pdf", "curved");
    EXPECT_FALSE(curved.empty());
    EXPECT_FALSE(curved == plain) << "the tone curves did not change the inks";
}

// The printer's web defaults page shows the settings with their defaults
// and sets them; a bad value is refused there too, the defaults kept.
TEST_F(InkSettings, TheWebDefaultsPageShowsAndSetsThem) {
    if (!Have()) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    const HttpTarget local{"127.0.0.1", port_, false, "", ""};
    const auto submit = [&](const std::string& inkLimit, const std::string& toneCurves) {
        const Page page = HttpRequest(local, "GET", "/cmyk/printing");
        EXPECT_EQ(page.status, 200);
        for (Form& form : PageForms(page.body, "/cmyk/printing")) {
            bool ours = false;
            for (auto& [name, value] : form.fields) {
                if (name == "ink-limit") ours = true, value = inkLimit;
                if (name == "tone-curves") value = toneCurves;
            }
            if (!ours) continue;
            std::string body;
            for (const auto& [name, value] : form.fields) body += (body.empty() ? "" : "&") + name + "=" + UrlEncode(value);
            HttpTarget to = local;
            to.cookie = page.cookie;
            return HttpRequest(to, "POST", form.action, "application/x-www-form-urlencoded", body).body;
        }
        ADD_FAILURE() << "no form with ink-limit on the defaults page";
        return std::string();
    };
    const std::string shown = HttpRequest(local, "GET", "/cmyk/printing").body;
    for (const char* field : {"name=\"ink-limit\"", "value=\"200\"", "name=\"black-generation\"",
                              "name=\"cmyk-input\"", "name=\"icc-profile\"", "name=\"tone-curves\""}) {
        EXPECT_NE(shown.find(field), std::string::npos) << field;
    }
    EXPECT_NE(submit("999", "").find("Bad printer defaults."), std::string::npos);
    EXPECT_NE(submit("150", kBadToneCurves).find("Bad printer defaults."), std::string::npos);
    EXPECT_EQ(Attribute("cmyk", "ink-limit-default"), "200");
    EXPECT_NE(submit("150", kToneCurves).find("Changes saved."), std::string::npos);
    EXPECT_EQ(Attribute("cmyk", "ink-limit-default"), "150");
    EXPECT_EQ(Attribute("cmyk", "tone-curves-default"), kToneCurves);
}

// Bad values are refused with a status message that names the setting;
// the defaults stay as they were. A job naming a profile outside the list
// is aborted with the reason.
TEST_F(InkSettings, BadValuesAndHostileProfileNamesAreRefused) {
    if (!Have()) GTEST_SKIP() << "ipptool or Ghostscript missing";
    std::filesystem::create_directories(dir_ / "profiles");
    std::filesystem::copy_file(kCmykProfile, dir_ / "profiles" / "press.icc");
    WriteFile(Path("profiles/notaprofile.icc"), "not an ICC profile\n");
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    EXPECT_EQ(Attribute("cmyk", "icc-profile-supported").find("notaprofile"), std::string::npos);

    const std::string longName(300, 'a');
    const struct {
        const char* what;
        std::string attr;
        const char* named;   // in the status message
        const char* status = "client-error-attributes-or-values-not-supported";
    } kBad[] = {
        {"limit under 100 %", "ATTR integer ink-limit-default 99", "ink-limit"},
        {"limit over 400 %", "ATTR integer ink-limit-default 401", "ink-limit"},
        {"limit as a keyword", "ATTR keyword ink-limit-default high", "ink-limit"},
        {"unknown black generation", "ATTR keyword black-generation-default partial", "black-generation"},
        {"unknown CMYK input", "ATTR keyword cmyk-input-default raw", "cmyk-input"},
        {"a path out of the folder", "ATTR keyword icc-profile-default ../../etc/passwd", "icc-profile"},
        {"an absolute path", "ATTR name icc-profile-default /etc/passwd", "icc-profile"},
        // Longer than IPP allows a keyword: refused as the request comes in.
        {"a long name", "ATTR keyword icc-profile-default " + longName, "icc-profile",
         "client-error-request-value-too-long"},
        {"control characters", "ATTR name icc-profile-default \"press\\001.icc\"", "icc-profile"},
        {"a file that is no profile", "ATTR keyword icc-profile-default notaprofile.icc", "icc-profile"},
        {"tone curves that do not parse", std::string("ATTR text tone-curves-default \"") + kBadToneCurves + "\"",
         "tone"},
    };
    for (const auto& bad : kBad) {
        SCOPED_TRACE(bad.what);
        const Ran set = SetDefault("cmyk", bad.attr, bad.status);
        EXPECT_EQ(set.exitCode, 0) << set.out;
        EXPECT_NE(set.out.find(bad.named), std::string::npos) << set.out;
    }
    EXPECT_EQ(Attribute("cmyk", "ink-limit-default"), "200");
    EXPECT_EQ(Attribute("cmyk", "icc-profile-default"), "none");

    // A job's own hostile profile name: aborted, nothing read from there.
    MakePdf();
    const int job = IppPrint("cmyk", "inks.pdf", "application/pdf", "hostile",
                             " ATTR name icc-profile ../../etc/passwd\n");
    ASSERT_GT(job, 0);
    const JobStatus status = WaitJob("cmyk", job);
    EXPECT_EQ(status.state, "aborted");
    EXPECT_NE(status.message.find("icc-profile"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace om::test
