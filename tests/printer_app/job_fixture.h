// tests/printer_app/job_fixture.h - what a job's stream holds, and jobs driven through ipptool
//
// For the job tests: the pages of a stream as the stream reader sees them
// (count, planes, height in lines, widest line, form feeds), and a few IPP
// requests the fixture of app_fixture.h does not make (Cancel-Job, the jobs
// not yet ended, a job's impressions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "tests/printer_app/app_fixture.h"

namespace om::test {

struct StreamPages {
    bool ok = false;
    std::string error;                  // the reader's fault, when !ok
    std::vector<reader::PageShape> pages;
    int formFeeds = 0;
    bool endsWithFormFeed = false;
};

// Reads a stream with the reader's command and page checks; continuous:
// the extended variant (one strip cut at form feeds).
inline StreamPages ReadPages(const std::string& stream, bool continuous) {
    StreamPages r;
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data());
    reader::CommandReader commands(data, stream.size());
    reader::PageWalker walker(continuous);
    reader::Command c;
    bool lastFormFeed = false;
    while (commands.Next(&c)) {
        if (!walker.Apply(c)) {
            r.error = walker.error().message;
            return r;
        }
        lastFormFeed = c.kind == reader::CommandKind::kFormFeed;
        if (lastFormFeed) ++r.formFeeds;
    }
    if (commands.failed()) {
        r.error = commands.error().message;
        return r;
    }
    if (!walker.Finish(stream.size())) {
        r.error = walker.error().message;
        return r;
    }
    r.pages = walker.pages();
    r.endsWithFormFeed = lastFormFeed;
    r.ok = true;
    return r;
}

// The fixture of the job tests: app_fixture.h's, and the ipptool requests
// it does not make.
class PrinterJobs : public PrinterApp {
protected:
    // Runs one ipptool test of one operation on the printer; its -c output.
    Ran Request(const std::string& printer, const std::string& body, int seconds = 10) {
        const std::string file = "request-" + std::to_string(++requests_) + ".test";
        WriteFile(Path(file),
                  "{\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                  " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
                  " ATTR name requesting-user-name $user\n" +
                      body + "\n}\n");
        return Run("ipptool -T " + std::to_string(seconds) + " -c " + PrinterUri(printer) + " " + file, seconds + 20);
    }

    bool Cancel(const std::string& printer, int job) {
        return Request(printer, " OPERATION Cancel-Job\n ATTR integer job-id " + std::to_string(job) +
                                    "\n STATUS successful-ok\n")
                   .exitCode == 0;
    }

    // The ids of the printer's jobs that have not ended.
    std::vector<int> Unfinished(const std::string& printer) {
        const Ran r = Request(printer, " OPERATION Get-Jobs\n ATTR keyword which-jobs not-completed\n"
                                       " STATUS successful-ok\n DISPLAY job-id\n");
        std::vector<int> ids;
        for (std::size_t at = r.out.find('\n'); at != std::string::npos && at + 1 < r.out.size();
             at = r.out.find('\n', at + 1)) {
            if (const int id = std::atoi(r.out.c_str() + at + 1); id > 0) ids.push_back(id);
        }
        return ids;
    }

    // Waits until every job of the printer has ended; false after seconds.
    bool WaitIdle(const std::string& printer, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (Unfinished(printer).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    int ImpressionsCompleted(const std::string& printer, int job) {
        const Ran r = Request(printer, " OPERATION Get-Job-Attributes\n ATTR integer job-id " + std::to_string(job) +
                                           "\n STATUS successful-ok\n DISPLAY job-impressions-completed\n");
        const std::size_t nl = r.out.find('\n');
        return nl == std::string::npos ? -1 : std::atoi(r.out.c_str() + nl + 1);
    }

private:
    int requests_ = 0;
};

}  // namespace om::test
