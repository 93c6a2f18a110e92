// tools/common/progress.cpp - a progress line on a terminal
#include "tools/common/progress.h"

#include <unistd.h>

#include "tools/common/cli.h"

namespace om::tools {
namespace {

// The progress drawing its line now, for ClearProgressLine. A tool shows
// one at a time.
Progress* g_shown = nullptr;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(bool wanted) {
    if (wanted && ::isatty(STDERR_FILENO)) {
        out_ = stderr;
        interval_ = kRedrawInterval;
    }
}

Progress::Progress(std::FILE* out, std::chrono::steady_clock::duration interval) : out_(out), interval_(interval) {}

Progress::~Progress() { Clear(); }

void Progress::StartPage(int page, int pages, const std::string& detail) {
    if (!active()) return;
    page_ = "page " + std::to_string(page);
    if (pages > 0) page_ += " of " + std::to_string(pages);
    if (!detail.empty()) page_ += " (" + detail + ")";
    percent_ = -1;
    Draw(page_);
}

void Progress::Advance(std::int64_t done, std::int64_t total) {
    if (!active() || total <= 0) return;
    const auto percent = static_cast<int>(done * 100 / total);
    const auto now = std::chrono::steady_clock::now();
    if (percent == percent_ || now - lastDraw_ < interval_) return;
    percent_ = percent;
    Draw(page_ + ", " + std::to_string(percent) + "%");
}

void Progress::Clear() {
    if (!active() || shown_ == 0) return;
    std::fprintf(out_, "\r%s\r", std::string(shown_, ' ').c_str());
    std::fflush(out_);
    shown_ = 0;
    if (g_shown == this) g_shown = nullptr;
}

void Progress::Draw(const std::string& text) {
    // The tool's name first; spaces over what is left of a longer line (no
    // terminal control codes, so any terminal shows it right).
    const std::string line = std::string(ToolName()) + ": " + text;
    const std::size_t pad = shown_ > line.size() ? shown_ - line.size() : 0;
    std::fprintf(out_, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
    if (pad > 0) std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    shown_ = line.size();
    lastDraw_ = std::chrono::steady_clock::now();
    g_shown = this;
}

void ClearProgressLine() {
    if (g_shown != nullptr) g_shown->Clear();
}

}  // namespace om::tools
