// tools/common/progress.h - a progress line on a terminal
//
// Long work (a ten-page job at 600 dpi) shows where it is on one line of
// standard error, rewritten in place:
//   om-render: page 3 of 10, 45%
//   om-print: page 2 (scan.pam), 80%
// only when standard error is a terminal and the user did not ask for quiet
// (-q); otherwise every call does nothing, so pipes, logs and scripts see
// none of it. The line is redrawn at most ten times a second, and cleared
// before any warning or error message (Warn and RunTool clear it) and when
// the work ends, so messages never land in the middle of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace om::tools {

class Progress {
public:
    // On standard error when wanted and standard error is a terminal.
    explicit Progress(bool wanted);
    // On out, always, redrawing within a page at most once per interval.
    Progress(std::FILE* out, std::chrono::steady_clock::duration interval);
    ~Progress();   // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool active() const { return out_ != nullptr; }

    // A new page, drawn at once: "page N of M", or "page N" when the count
    // is not known (pages 0); detail, when given, follows in parentheses.
    void StartPage(int page, int pages, const std::string& detail = "");
    // Work within the page: done of total (rows, say), as a percentage.
    void Advance(std::int64_t done, std::int64_t total);
    // Takes the line away.
    void Clear();

private:
    void Draw(const std::string& text);

    std::FILE* out_ = nullptr;
    std::chrono::steady_clock::duration interval_{};
    std::chrono::steady_clock::time_point lastDraw_{};
    std::string page_;     // "page 3 of 10"
    int percent_ = -1;     // shown, -1 none
    std::size_t shown_ = 0;   // characters on the line
};

// Clears the line of the progress being shown, if any: for messages.
void ClearProgressLine();

}  // namespace om::tools
