// The IPP conformance suites of cups-ipp-utils against a printer of the
// application: ipp-1.1.test, ipp-2.0.test and ipp-everywhere.test, with the
// PWG raster sample documents that ipp-everywhere.test prints made here
// with Ghostscript, for every resolution and raster type the printer
// offers (300 and 600 dpi; sgray_8, srgb_8, srgb_16, cmyk_8).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/printer_app/app_fixture.h"

namespace om::test {
namespace {

const char kSuiteDir[] = "/usr/share/cups/ipptool";

// A page of flat colour, a grey ramp and a line, on any page size.
const char kSamplePs[] = R"(%!PS
/W currentpagedevice /PageSize get 0 get def
/H currentpagedevice /PageSize get 1 get def
/page {
  1 0 0 0 setcmykcolor W 0.1 mul H 0.6 mul W 0.35 mul H 0.25 mul rectfill
  0.2 0.5 0.8 setrgbcolor W 0.55 mul H 0.6 mul W 0.35 mul H 0.25 mul rectfill
  0 1 9 { /i exch def i 10 div setgray W 0.1 mul i W mul 0.08 mul add H 0.3 mul W 0.08 mul H 0.1 mul rectfill } for
  0 setgray 3 setlinewidth newpath W 0.1 mul H 0.1 mul moveto W 0.9 mul H 0.2 mul lineto stroke
  showpage
} def
)";

struct Sample {
    const char* name;
    int widthPt, heightPt;
    int pages;
};

const Sample kSamples[] = {
    {"color.jpg-4x6", 288, 432, 1},  {"gray.jpg-4x6", 288, 432, 1},   {"document-a4", 595, 842, 2},
    {"document-letter", 612, 792, 2}, {"onepage-a4", 595, 842, 1},   {"onepage-letter", 612, 792, 1},
};

struct RasterType {
    const char* name;   // as in the sample's path
    int colorSpace;     // Ghostscript's cupsColorSpace
    int bits;           // and cupsBitsPerColor
};

const RasterType kTypes[] = {{"sgray-8", 18, 8}, {"srgb-8", 19, 8}, {"srgb-16", 19, 16}, {"cmyk-8", 6, 8}};

// Expectations the printers cannot meet, each in one test of the suites:
//   - PAPPL implements no page overrides (PWG 5100.6), so it does not claim
//     overrides-supported, which ipp-everywhere.test expects among the
//     required attributes;
//   - PAPPL 1.3 answers a Print-Job with job-hold-until without the job's
//     job-state-reasons, which ipp-1.1.test expects in the answer.
// Every other expectation must hold.
struct NotApplicable {
    const char* test;
    const char* expectation;
};
const NotApplicable kNotApplicable[] = {
    {"Required Operations and Attributes", "EXPECTED: overrides-supported"},
    {"Print-Job with job-hold-until", "EXPECTED: job-state-reasons"},
};

class IppSuites : public PrinterApp {
protected:
    // Whether the test of that name ran and passed.
    static bool Passed(const std::string& out, const std::string& test) {
        const std::size_t at = out.find("    " + test + " ");
        if (at == std::string::npos) return false;
        const std::size_t end = out.find('\n', at);
        return out.substr(at, end - at).find("[PASS]") != std::string::npos;
    }

    // ipptool -t -I (going on after a failed test) on a copy of a suite
    // (the suites find their sample files beside themselves). The failed
    // tests, each with the expectations it missed that are not the one
    // above; empty when everything else passed.
    std::string RunSuite(const std::string& printer, const std::string& suite, Ran* ran, int* notApplicable) {
        *ran = Run("ipptool -T 30 -V 2.0 -t -I -f patches.pdf " + PrinterUri(printer) + " " + suite, 280);
        std::string failed;
        std::istringstream in(ran->out);
        std::string line, test;
        bool inFailed = false;
        const auto excused = [&](const std::string& expected) {
            for (const NotApplicable& n : kNotApplicable) {
                if (test.find(n.test) != std::string::npos && expected.find(n.expectation) != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        while (std::getline(in, line)) {
            if (line.rfind("    ", 0) == 0 && line.rfind("        ", 0) != 0) {   // a test's result line
                inFailed = line.find("[FAIL]") != std::string::npos;
                test = line;
            } else if (inFailed && line.find("EXPECTED:") != std::string::npos) {
                if (excused(line)) ++*notApplicable;
                else failed += test + ": " + line + "\n";
            } else if (inFailed && (line.find("status-code") != std::string::npos ||
                                    line.find("GOT:") != std::string::npos) &&
                       line.find("= successful-ok") == std::string::npos) {
                failed += test + ": " + line + "\n";
            }
        }
        return failed;
    }
};

TEST_F(IppSuites, Ipp11Ipp20AndIppEverywherePass) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    if (!std::filesystem::exists(std::string(kSuiteDir) + "/ipp-everywhere.test")) {
        GTEST_SKIP() << "the suites of cups-ipp-utils are not installed";
    }
    for (const char* suite : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"}) {
        std::filesystem::copy_file(std::string(kSuiteDir) + "/" + suite, Path(suite));
    }

    // The documents that ipp-1.1.test (also part of the others) prints:
    // $filename, A4 and Letter documents of two pages as PDF and
    // PostScript, and a colour and a grey JPEG photo.
    WriteFile(Path("sample.ps"), std::string(kSamplePs) + "page\n");
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o patches.pdf sample.ps").exitCode,
              0);
    for (const auto& [name, size] : {std::pair<std::string, std::string>{"a4", "595 842"}, {"letter", "612 792"}}) {
        WriteFile(Path("document-" + name + ".ps"),
                  "%!PS\n<< /PageSize [" + size + "] >> setpagedevice\n" + std::string(kSamplePs).substr(4) +
                      "page\npage\n");
        ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o document-" + name + ".pdf document-" + name +
                      ".ps")
                      .exitCode,
                  0);
    }
    WriteFile(Path("photo.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n" + std::string(kSamplePs).substr(4) +
                                    "page\n");
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r50 -o color.jpg photo.ps").exitCode, 0);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r50 -o gray.jpg photo.ps").exitCode, 0);
    // The PWG raster samples that ipp-everywhere.test prints.
    for (int dpi : {300, 600}) {
        for (const RasterType& type : kTypes) {
            const std::string dir = "pwg-raster-samples-" + std::to_string(dpi) + "dpi/" + type.name;
            std::filesystem::create_directories(Path(dir));
            for (const Sample& s : kSamples) {
                std::string ps = kSamplePs;
                for (int p = 0; p < s.pages; ++p) ps += "page\n";
                WriteFile(Path("doc.ps"), ps);
                const std::string file =
                    dir + "/" + s.name + "-" + type.name + "-" + std::to_string(dpi) + "dpi.pwg";
                const Ran gs = Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r" + std::to_string(dpi) +
                                   " -dDEVICEWIDTHPOINTS=" + std::to_string(s.widthPt) + " -dDEVICEHEIGHTPOINTS=" +
                                   std::to_string(s.heightPt) + " -dFIXEDMEDIA -dcupsColorSpace=" +
                                   std::to_string(type.colorSpace) + " -dcupsBitsPerColor=" +
                                   std::to_string(type.bits) + " -o " + file + " doc.ps");
                ASSERT_EQ(gs.exitCode, 0) << file << ": " << gs.err;
            }
        }
    }

    // ipptool wants every file the suite names to be there, also those of
    // the resolutions and raster types the printer does not offer (150,
    // 180, 360, 720 dpi; black_1), whose tests it then skips:
    // these are empty, and none of them may be printed.
    std::istringstream everywhere(ReadFile(Path("ipp-everywhere.test")));
    std::string line;
    int placeholders = 0;
    while (std::getline(everywhere, line)) {
        const std::size_t at = line.find("FILE pwg-raster-samples-");
        if (at == std::string::npos) continue;
        const std::string file = line.substr(at + 5);
        if (!std::filesystem::exists(Path(file))) {
            std::filesystem::create_directories(std::filesystem::path(Path(file)).parent_path());
            WriteFile(Path(file), "");
            ++placeholders;
        }
    }
    EXPECT_GT(placeholders, 0);

    // A printer without colour and one with four planes. ipp-everywhere.test
    // prints about a hundred sample pages, each read while it arrives; at
    // 600 dpi the sanitizers make that too slow for the test's time, so the
    // sanitized build runs ipp-2.0.test (which runs ipp-1.1.test first) on
    // the one-plane printer, and the plain build runs ipp-everywhere.test
    // (which runs the other two first) on both.
    const std::string suiteFile = kSanitized ? "ipp-2.0.test" : "ipp-everywhere.test";
    ASSERT_TRUE(StartServer());
    std::vector<std::pair<std::string, std::string>> printers = {{"k", "om_k"}};
    if (!kSanitized) printers.push_back({"cmyk", "om_cmyk"});
    for (const auto& [printer, driver] : printers) {
        const Ran added = App("add -d " + printer + " -m " + driver + " -v file:///dev/null");
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    // printer-up-time must be above 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    for (const auto& [printer, driver] : printers) {
        SCOPED_TRACE(driver);
        // ipp-everywhere.test runs ipp-2.0.test first, which runs
        // ipp-1.1.test first: one run covers the three suites.
        Ran ran;
        int notApplicable = 0;
        const std::string failed = RunSuite(printer, suiteFile, &ran, &notApplicable);
        EXPECT_EQ(failed, "") << ran.out.substr(0, 20000);
        EXPECT_EQ(ran.err.find("cannot be read"), std::string::npos) << ran.err;
        EXPECT_LE(notApplicable, 3);   // overrides-supported (two values), job-state-reasons
        EXPECT_GE(notApplicable, 1);   // (the failed tests are read at all)

        // The counts of each suite, for the record; no test of a resolution
        // or raster type the printer does not offer is run.
        std::map<std::string, std::array<int, 3>> counts;   // passed, failed, skipped
        std::string section;
        int placeholderPrints = 0;
        std::istringstream out(ran.out);
        std::string row;
        while (std::getline(out, row)) {
            if (row.rfind("\"ipp-", 0) == 0) section = row.substr(1, row.find('"', 1) - 1);
            const bool pass = row.find("[PASS]") != std::string::npos, fail = row.find("[FAIL]") != std::string::npos;
            counts[section][0] += pass;
            counts[section][1] += fail;
            counts[section][2] += row.find("[SKIP]") != std::string::npos;
            if ((pass || fail) && row.find("Print ") != std::string::npos &&
                (row.find("black-1") != std::string::npos || row.find("150dpi") != std::string::npos || row.find("180dpi") != std::string::npos ||
                 row.find("360dpi") != std::string::npos || row.find("720dpi") != std::string::npos)) {
                ++placeholderPrints;
            }
        }
        for (const auto& [name, c] : counts) {
            std::printf("%s (%s): %d passed, %d failed, %d skipped\n", name.c_str(), driver.c_str(), c[0], c[1], c[2]);
        }
        std::printf("(%d expectation(s) not applicable)\n", notApplicable);
        EXPECT_EQ(placeholderPrints, 0);
        EXPECT_EQ(counts.size(), kSanitized ? 2u : 3u);
        if (!kSanitized) {
            // Every sample at 300 and 600 dpi was printed, the last one too.
            EXPECT_TRUE(Passed(ran.out, "Print onepage-letter @ 600dpi, srgb-8, gzip"));
            // Every driver takes every raster type it offers (CMYK and
            // 16 bits included) through its ink rules.
            EXPECT_TRUE(Passed(ran.out, "Print document-a4 @ 600dpi, cmyk-8, deflate"));
            EXPECT_TRUE(Passed(ran.out, "Print color.jpg-4x6 @ 600dpi, srgb-16, deflate"));
        }
    }
}

}  // namespace
}  // namespace om::test
