// The media page keeps cut sheets cut sheets: each source offers both
// tracking choices (gap: cut sheets, continuous: continuous paper), saving
// the page unchanged changes nothing, and a source moves between the two
// either way, which the next job's page ends follow.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/job_fixture.h"
#include "tests/printer_app/raster_pages.h"

namespace om::test {
namespace {

class MediaPage : public PrinterJobs {
protected:
    std::string PageUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cmyk/media"; }

    // The form as the page shows it: its session token and every select's
    // chosen value, as a browser would submit it unchanged.
    std::string FormAsShown(std::string* page) {
        *page = Run("curl -s -c jar -b jar " + PageUrl(), 20).out;
        std::string form;
        const std::regex session("name=\"session\" value=\"([0-9a-f]+)\"");
        std::smatch m;
        if (std::regex_search(*page, m, session)) form.append("session=").append(m[1].str());
        const std::regex select("<select name=\"([a-z0-9-]+)\"[^>]*>([^]*?)</select>");
        const std::regex chosen("<option value=\"([^\"]*)\" selected");
        for (auto it = std::sregex_iterator(page->begin(), page->end(), select); it != std::sregex_iterator(); ++it) {
            const std::string options = (*it)[2].str();
            std::smatch c;
            if (std::regex_search(options, c, chosen)) {
                form.append("&").append((*it)[1].str()).append("=").append(c[1].str());
            }
        }
        return form;
    }

    bool Submit(const std::string& form) {
        return Run("curl -s -f -o posted.html -c jar -b jar --data '" + form + "' " + PageUrl(), 20).exitCode == 0;
    }

    // Each ready medium's source and tracking, as the printer tells them.
    std::string ReadyTracking() {
        const Ran r = Request("cmyk", " OPERATION Get-Printer-Attributes\n"
                                      " ATTR keyword requested-attributes media-col-ready\n STATUS successful-ok\n"
                                      " DISPLAY media-col-ready\n");
        std::string ready;
        const std::regex item("media-source=([a-z-]+)[^}]*media-tracking=([a-z]+)");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), item); it != std::sregex_iterator(); ++it) {
            ready += (*it)[1].str() + ":" + (*it)[2].str() + " ";
        }
        return ready;
    }

    // Prints two pages from the main source; the pages' headers.
    int PageHeadersOfAJob(const std::string& name) {
        const int job = IppPrint("cmyk", "page.pwg", "image/pwg-raster", name,
                                 " ATTR collection media-col {\n  MEMBER keyword media-source main\n }\n");
        EXPECT_EQ(WaitJob("cmyk", job).state, "completed");
        const StreamPages got = ReadPages(Output(name));
        EXPECT_TRUE(got.ok) << got.error;
        return got.pageHeaders;
    }
};

TEST_F(MediaPage, CutSheetsStayCutSheetsAndMoveEitherWay) {
    if (!HaveProgram("curl") || !HaveProgram("ipptool")) GTEST_SKIP() << "curl or ipptool is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(300, 200, PageColors::kRgb, 0),
                                                  MakePage(300, 200, PageColors::kRgb, 1)},
                               300));
    EXPECT_EQ(ReadyTracking(), "main:gap main-roll:continuous ");

    // Both choices for each source, the source's own chosen.
    std::string page;
    const std::string form = FormAsShown(&page);
    for (const char* source : {"ready0", "ready1"}) {
        const std::regex tracking(std::string("<select name=\"") + source + "-tracking\"[^>]*>([^]*?)</select>");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page, m, tracking)) << source;
        EXPECT_NE(m[1].str().find("value=\"gap\""), std::string::npos) << source;
        EXPECT_NE(m[1].str().find("value=\"continuous\""), std::string::npos) << source;
    }
    EXPECT_NE(form.find("ready0-tracking=gap"), std::string::npos) << form;
    EXPECT_NE(form.find("ready1-tracking=continuous"), std::string::npos) << form;

    // Saved unchanged: nothing changes, and pages from the sheets end as
    // cut sheets do (one page header a page).
    ASSERT_TRUE(Submit(form));
    EXPECT_EQ(ReadyTracking(), "main:gap main-roll:continuous ");
    EXPECT_EQ(PageHeadersOfAJob("sheets"), 2);

    // The main source to continuous paper: pages end with their form-feed
    // page headers; and back.
    std::string moved = std::regex_replace(form, std::regex("ready0-tracking=gap"), "ready0-tracking=continuous");
    ASSERT_TRUE(Submit(moved));
    EXPECT_EQ(ReadyTracking(), "main:continuous main-roll:continuous ");
    EXPECT_EQ(PageHeadersOfAJob("continuous"), 3);
    ASSERT_TRUE(Submit(FormAsShown(&page)));   // unchanged again
    EXPECT_EQ(ReadyTracking(), "main:continuous main-roll:continuous ");
    ASSERT_TRUE(Submit(form));
    EXPECT_EQ(ReadyTracking(), "main:gap main-roll:continuous ");
    EXPECT_EQ(PageHeadersOfAJob("sheets-again"), 2);
}

}  // namespace
}  // namespace om::test
