// The CUPS raster filter cancelled as CUPS cancels it: SIGTERM.
//
// The filter runs as a child with its raster on a pipe; the test feeds it,
// reads its stream and standard error, and sends SIGTERM before the first
// page, between pages and in the middle of a page (with the filter held in
// a write to a full pipe). Every time the filter exits with status 0 and
// the stream is complete: exactly the stream of the pages it got, the page
// it was printing ended as if the rest were blank paper.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filter/cups_raster.h"
#include "reader/stream_reader.h"

namespace om::test {
namespace {

const std::string kFilter = OM_FILTER_BIN;

// Pages of CMYK 8-bit with ink of every level: a noisy pattern, so that a
// page's stream is several times a pipe's 64 KiB.
constexpr unsigned kWidth = 1200, kHeight = 160;

cups_page_header2_t PageHeader() {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.cupsWidth = kWidth;
    h.cupsHeight = kHeight;
    h.cupsColorSpace = CUPS_CSPACE_CMYK;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 32;
    h.cupsBytesPerLine = 4 * kWidth;
    h.cupsNumColors = 4;
    return h;
}

// Version 3 raster of pages pages; the last page's lines from blankFrom on
// carry no ink.
std::string Raster(int pages, unsigned blankFrom = kHeight) {
    std::string out = std::endian::native == std::endian::little ? "3SaR" : "RaS3";
    const cups_page_header2_t h = PageHeader();
    std::uint32_t seed = 12345;
    for (int p = 0; p < pages; ++p) {
        out.append(reinterpret_cast<const char*>(&h), sizeof h);
        for (unsigned y = 0; y < kHeight; ++y) {
            for (unsigned i = 0; i < h.cupsBytesPerLine; ++i) {
                seed = seed * 1103515245u + 12345u;
                const bool blank = p == pages - 1 && y >= blankFrom;
                out += blank ? '\0' : static_cast<char>(seed >> 24);
            }
        }
    }
    return out;
}

std::string Print(const std::string& raster) {
    std::string stream;
    const host::Sink sink{[](void* out, const std::uint8_t* data, std::size_t length) {
                              static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
                              return true;
                          },
                          &stream};
    const filter::FilterResult r = filter::PrintCupsRasterBytes(reinterpret_cast<const std::uint8_t*>(raster.data()),
                                                                raster.size(), {}, sink, [](const std::string&) {});
    EXPECT_TRUE(r.ok);
    return stream;
}

// The filter as a child process with pipes on its three standard streams.
class Child {
public:
    explicit Child(const char* options = "") {
        std::signal(SIGPIPE, SIG_IGN);   // the filter may stop reading before it has all
        int in[2], output[2], error[2];
        if (::pipe(in) != 0 || ::pipe(output) != 0 || ::pipe(error) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(output[1], 1);
            ::dup2(error[1], 2);
            for (int fd : {in[0], in[1], output[0], output[1], error[0], error[1]}) ::close(fd);
            ::execl(kFilter.c_str(), "om-rastertoprn", "1", "user", "title", "1", options, static_cast<char*>(nullptr));
            ::_exit(127);
        }
#ifdef OM_TEST_EMULATED
        probe_ = ::dup(in[0]);
#endif
        ::close(in[0]);
        ::close(output[1]);
        ::close(error[1]);
        in_ = in[1];
        out_ = output[0];
        err_ = error[0];
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        for (int fd : {in_, out_, err_, probe_}) {
            if (fd >= 0) ::close(fd);
        }
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Waits (at most 20 s) until the filter catches SIGTERM, so that the
    // signal cannot come before its handler.
    bool WaitForHandler() {
        for (int i = 0; i < 2000; ++i) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) == 0 && (std::strtoull(line.c_str() + 7, nullptr, 16) >> (SIGTERM - 1) & 1))
                    return true;
            }
            ::usleep(10000);
        }
        return false;
    }

    // Under an emulator SigCgt above is the emulator's, which catches
    // SIGTERM from its start: there the filter's handler is known to be set
    // once the filter has taken some of the `fed` bytes of its input, as it
    // reads only after setting it (at most 20 s; at once natively).
    bool WaitUntilReading([[maybe_unused]] std::size_t fed) {
#ifdef OM_TEST_EMULATED
        for (int i = 0; i < 2000; ++i) {
            int left = 0;
            if (::ioctl(probe_, FIONREAD, &left) != 0) return false;
            if (static_cast<std::size_t>(left) < fed) return true;
            ::usleep(10000);
        }
        return false;
#else
        return true;
#endif
    }

    void Feed(const std::string& bytes) { pending_ += bytes; }

    // Moves bytes until done() (false after `seconds`); standard output is
    // read only while readOutput is set.
    bool Pump(const std::function<bool()>& done, bool readOutput = true, int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 * seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd fds[3] = {{err_, POLLIN, 0}, {readOutput ? out_ : -1, POLLIN, 0},
                             {pending_.empty() ? -1 : in_, POLLOUT, 0}};
            if (::poll(fds, 3, 100) < 0) return false;
            if (fds[0].revents != 0 && !Drain(err_, &err)) err_ = Closed(err_);
            if (fds[1].revents != 0 && !Drain(out_, &out)) out_ = Closed(out_);
            if (fds[2].revents != 0) {
                const ssize_t n = ::write(in_, pending_.data(), pending_.size());
                if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
                if (n < 0 && errno != EAGAIN) pending_.clear();
            }
        }
        return true;
    }

    bool Fed() const { return pending_.empty(); }

    // SIGTERM; the filter reads no more after it.
    void Terminate() {
        ::kill(pid_, SIGTERM);
        pending_.clear();
    }

    // Reads both outputs to their end and returns the exit status (-1: by
    // a signal, or not within 30 s).
    int Finish() {
        if (!Pump([this] { return out_ < 0 && err_ < 0; })) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out, err;

private:
    static bool Drain(int fd, std::string* to) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        to->append(buf, static_cast<std::size_t>(n));
        return true;
    }
    static int Closed(int fd) {
        ::close(fd);
        return -1;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1, out_ = -1, err_ = -1;
    int probe_ = -1;   // the read end of the filter's input, kept under an emulator
    std::string pending_;
};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FilterCancel, SigtermEndsThePageAndTheStreamIsComplete) {
    const std::string three = Raster(3);
    const std::size_t headerBytes = sizeof(cups_page_header2_t);
    const std::size_t pageBytes = headerBytes + std::size_t{4 * kWidth} * kHeight;

    {
        SCOPED_TRACE("before the first page");
        Child child;
        ASSERT_TRUE(child.WaitForHandler());
        child.Feed(three.substr(0, 4 + headerBytes / 2));
        ASSERT_TRUE(child.Pump([&] { return child.Fed(); }));
        ASSERT_TRUE(child.WaitUntilReading(4 + headerBytes / 2));
        child.Terminate();
        EXPECT_EQ(child.Finish(), 0) << child.err;
        EXPECT_EQ(child.out, "");
        EXPECT_TRUE(Holds(child.err, "INFO: the job was cancelled after 0 pages")) << child.err;
        EXPECT_FALSE(Holds(child.err, "ERROR:")) << child.err;
    }
    {
        SCOPED_TRACE("between pages");
        Child child;
        ASSERT_TRUE(child.WaitForHandler());
        child.Feed(three.substr(0, 4 + pageBytes));
        ASSERT_TRUE(child.Pump([&] { return Holds(child.err, "PAGE: 1 1"); })) << child.err;
        child.Terminate();
        EXPECT_EQ(child.Finish(), 0) << child.err;
        EXPECT_TRUE(child.out == Print(Raster(1))) << child.out.size() << " bytes";
        EXPECT_TRUE(Holds(child.err, "INFO: cancelled; 1 page printed whole")) << child.err;
    }
    {
        // The next page's header has come, its first line not yet (still
        // being rendered): the page is not begun, so no blank sheet comes out.
        SCOPED_TRACE("after a page's header, before its first line");
        Child child;
        ASSERT_TRUE(child.WaitForHandler());
        child.Feed(three.substr(0, 4 + pageBytes + headerBytes));
        ASSERT_TRUE(child.Pump([&] { return Holds(child.err, "INFO: page 2:"); })) << child.err;
        child.Terminate();
        EXPECT_EQ(child.Finish(), 0) << child.err;
        EXPECT_TRUE(child.out == Print(Raster(1))) << child.out.size() << " bytes";
        EXPECT_FALSE(Holds(child.err, "PAGE: 2")) << child.err;
        EXPECT_TRUE(Holds(child.err, "INFO: cancelled; 1 page printed whole")) << child.err;
    }
    {
        SCOPED_TRACE("in the middle of a page, the filter writing to a full pipe");
        Child child;
        ASSERT_TRUE(child.WaitForHandler());
        child.Feed(three.substr(0, 4 + pageBytes + headerBytes + pageBytes / 2));
        ASSERT_TRUE(child.Pump([&] { return Holds(child.err, "INFO: page 2:"); })) << child.err;
        // Standard output is not read for a while: the filter fills the pipe
        // and waits in write, where the signal finds it.
        child.Pump([] { return false; }, false, 1);
        child.Terminate();
        EXPECT_EQ(child.Finish(), 0) << child.err;
        EXPECT_TRUE(Holds(child.err, "INFO: page 2: the job was cancelled")) << child.err;
        const std::size_t at = child.err.find("page 2: ended after ");
        ASSERT_NE(at, std::string::npos) << child.err;
        const int given = std::atoi(child.err.c_str() + at + 20);
        EXPECT_GE(given, 0);
        EXPECT_LT(given, static_cast<int>(kHeight) / 2 + 1);
        EXPECT_TRUE(Holds(child.err, "PAGE: 2 1")) << child.err;
        EXPECT_TRUE(child.out == Print(Raster(2, static_cast<unsigned>(given)))) << child.out.size() << " bytes";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(child.out.data());
        const reader::PageLayout layout = reader::LayOutPages(reader::ParseStream(bytes, child.out.size()));
        EXPECT_TRUE(layout.ok) << layout.error.message;
        EXPECT_EQ(layout.pages.size(), 2u);
    }
}

// A page of 16 million lines (the module's most, the page limit raised)
// cancelled after its first lines have gone out: the filter ends the page and exits at
// once, well within the 30 s CUPS waits after SIGTERM, however many lines
// the page had left.
TEST(FilterCancel, ALongPageEndsAtOnceWhateverItsLength) {
    cups_page_header2_t h = PageHeader();
    h.cupsHeight = 16000000;
    std::string start = std::endian::native == std::endian::little ? "3SaR" : "RaS3";
    start.append(reinterpret_cast<const char*>(&h), sizeof h);
    const std::string raster = Raster(1);
    const std::string lines = raster.substr(4 + sizeof h);   // 160 lines of ink

    Child child("OMPageLimit=1200x16000000");
    ASSERT_TRUE(child.WaitForHandler());
    child.Feed(start);
    // Lines until stream bytes come out: the page has begun. (Unpipelined,
    // the first 160 lines fill the filter's 64 KiB output buffer; a
    // pipelined job hands its rows to the module a block at a time.)
    for (int chunk = 0; chunk < 64 && child.out.empty(); ++chunk) {
        child.Feed(lines);
        ASSERT_TRUE(child.Pump([&] { return child.Fed(); })) << child.err;
        child.Pump([&] { return !child.out.empty(); }, true, 1);
    }
    ASSERT_FALSE(child.out.empty()) << child.err;
    child.Terminate();
    EXPECT_EQ(child.Finish(), 0) << child.err;   // -1: still running after 30 s
    EXPECT_TRUE(Holds(child.err, "of its 16000000 lines")) << child.err;
    EXPECT_TRUE(Holds(child.err, "PAGE: 1 1")) << child.err;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(child.out.data());
    const reader::ParsedStream parsed = reader::ParseStream(bytes, child.out.size());
    EXPECT_TRUE(parsed.ok) << parsed.error.message;
}

}  // namespace
}  // namespace om::test
