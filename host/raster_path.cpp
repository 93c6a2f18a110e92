// host/raster_path.cpp - one module job driven by rows of page pixels
#include "host/raster_path.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "host/result_words.h"
#include "base/om_assert.h"
#include "mode/mode_rules.h"

namespace om::host {
namespace {

struct NamedMode {
    const char* name;
    ModeKeys keys;
};

constexpr NamedMode kNamedModes[] = {
    {"mono", {{0, 0, 0, 2, 2, 15}}},
    {"cmyk", {{0, 0, 0, 4, 0, 15}}},
    {"cmy", {{16, 0, 0, 4, 0, 10}}},
};

void PutWord(PrintSettings* s, int offset, std::int16_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    s->bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    s->bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One row at 8 bits a sample, from 1- or 16-bit samples.
void WidenRow(const std::uint8_t* row, RowFormat format, int width, std::vector<std::uint8_t>* out) {
    OM_ASSERT(format.bitsPerSample == 16 || (format.bitsPerSample == 1 && ChannelCount(format.space) == 1));
    const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(ChannelCount(format.space));
    out->resize(samples);
    std::uint8_t* o = out->data();
    if (format.bitsPerSample == 16) {
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, sizeof v);
            o[i] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
        }
        return;
    }
    for (std::size_t i = 0; i < samples; ++i) {   // 1 bit: one channel
        const bool set = (row[i / 8] >> (7 - i % 8) & 1) != 0;
        o[i] = set ? 255 : 0;
    }
}

// ---- Rows for the module -------------------------------------------------

// Clears the skips of planes rows of width levels and packs them two a
// byte into planes rows of lineBytes(); inked[p]: plane p has ink.
void PackRow(const PackedShape& shape, std::uint8_t* levels, std::uint8_t* packed, bool* inked) {
    const int width = shape.width;
    const auto w = static_cast<std::size_t>(width);
    const std::size_t lineBytes = shape.lineBytes();
    const int printTo = width - shape.rightSkip;   // exclusive
    for (int p = 0; p < shape.planes; ++p) {
        std::uint8_t* lv = levels + static_cast<std::size_t>(p) * w;
        // The module sends whole bytes at the ends of a line's ink, so a
        // skipped pixel sharing a byte with printable ones could reach the
        // paper: clear the skips first.
        std::fill(lv, lv + shape.leftSkip, std::uint8_t{0});
        std::fill(lv + printTo, lv + width, std::uint8_t{0});
        std::uint8_t* bytes = packed + static_cast<std::size_t>(p) * lineBytes;
        PackLevelsFast(lv, width, bytes);
        // The skips are clear, so the plane has ink where a packed byte
        // (two levels) is not zero.
        inked[p] = AnyNonZero(bytes, lineBytes);
    }
}

// A count that one thread raises and another waits on. The waiter asks it
// again and again for a short while (handing a block over takes
// microseconds; putting a thread to sleep and waking it takes system calls,
// which may cost tens of microseconds each), then sleeps until the count
// reaches what it waits for; the raiser wakes it then, not before.
class Count {
public:
    long value() const { return value_.load(); }

    void Raise() {
        const long now = value_.fetch_add(1) + 1;
        if (now >= wanted_.load()) Wake();
    }

    // Until the count is at least target, or stop holds.
    void Await(long target, const std::atomic<bool>& stop) {
        const auto ready = [&] { return value_.load() >= target || stop.load(); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        for (int i = 1;; ++i) {
            if (ready()) return;
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
        std::unique_lock<std::mutex> lock(mutex_);
        wanted_.store(target);   // before the look at the count (the raiser looks the other way round)
        wake_.wait(lock, ready);
        wanted_.store(kNobody);
    }

    // Wakes the waiter whatever it waits for (to see a stop).
    void Wake() {
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_one();
    }

private:
    static constexpr int kSpinMicroseconds = 20;
    static constexpr long kNobody = std::numeric_limits<long>::max();
    std::atomic<long> value_{0};
    std::atomic<long> wanted_{kNobody};   // the sleeping waiter's target
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace

// Bytes of a mapping of their own, given back to the system when freed.
// The pipeline's blocks live here rather than on the heap: a few MiB a job
// that the heap would keep once freed, so a server's resident memory would
// be that much higher from the first pipelined job on.
class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes() { Release(); }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // At least n bytes (their contents undefined); false when they cannot be had.
    bool Reserve(std::size_t n) {
        if (n <= size_) return true;
        Release();
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<std::uint8_t*>(p);
        size_ = n;
        return true;
    }
    std::uint8_t* data() const { return data_; }

private:
    void Release() {
        if (data_ != nullptr) munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---- The pipeline --------------------------------------------------------
// A ring of blocks of rows, each in turn: filled with ink by the caller's
// thread; halftoned and packed by the worker; handed to the module by the
// caller's thread; free again. Blocks are numbered in page order and the
// worker takes them in that order, so each plane's rows reach the one
// halftoner top to bottom. The counters publish a block's ink to the worker
// and its packed rows back (sequentially consistent atomics).
class RasterJob::Pipeline {
public:
    static constexpr long kBlocks = 6;

    struct Block {
        int firstRow = 0;
        int rows = 0;
        std::uint8_t* ink = nullptr;        // rows of planes * width, as PutInk takes them
        std::uint8_t* packed = nullptr;     // the rows halftoned and packed
        std::unique_ptr<bool[]> inked;      // rows * planes: whether the plane has ink
    };

    Pipeline() : worker_([this] { Work(); }) {}
    ~Pipeline() {
        stop_.store(true);
        submitted_.Wake();
        worker_.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A new page; the worker has nothing to do (the last page was drained).
    // False when there is no memory for the blocks.
    bool BeginPage(PlaneHalftoner* halftoner, const PackedShape& shape, int blockRows) {
        OM_ASSERT(done_.value() == submitted_.value() && fed_ == submitted_.value());
        const auto rows = static_cast<std::size_t>(blockRows);
        const auto planes = static_cast<std::size_t>(shape.planes);
        const std::size_t inkBytes = rows * static_cast<std::size_t>(shape.width) * planes;
        const std::size_t packedBytes = rows * planes * shape.lineBytes();
        if (!ring_.Reserve(kBlocks * (inkBytes + packedBytes))) return false;
        halftoner_ = halftoner;
        shape_ = shape;
        blockRows_ = blockRows;
        filling_ = 0;
        levels_.resize(static_cast<std::size_t>(shape.width) * planes);
        std::uint8_t* at = ring_.data();
        for (Block& b : blocks_) {
            b.ink = at;
            b.packed = at + inkBytes;
            at += inkBytes + packedBytes;
            b.inked = std::make_unique<bool[]>(rows * planes);
        }
        return true;
    }

    // Whether the next row needs a block that the module has not had yet
    // (FeedOldest first).
    bool Full() const { return filling_ == 0 && submitted_.value() - fed_ == kBlocks; }

    // Where the page's next row's ink goes (row y).
    std::uint8_t* InkRow(int y) {
        OM_ASSERT(!Full());
        Block& b = blocks_[submitted_.value() % kBlocks];
        if (filling_ == 0) b.firstRow = y;
        return b.ink + static_cast<std::size_t>(filling_) * levels_.size();
    }

    // The row is in; a full block, or the page's last row's, goes to the
    // worker. True when a block went.
    bool RowDone(bool lastOfPage) {
        ++filling_;
        if (filling_ < blockRows_ && !lastOfPage) return false;
        Submit();
        return true;
    }

    // Hands the block being filled to the worker, if it holds a row.
    void Submit() {
        if (filling_ == 0) return;
        blocks_[submitted_.value() % kBlocks].rows = filling_;
        filling_ = 0;
        submitted_.Raise();
    }

    // Whether a block waits for the module (done by the worker or not).
    bool Pending() const { return fed_ < submitted_.value(); }
    // Whether the oldest block waiting for the module is done.
    bool OldestReady() const { return fed_ < done_.value(); }

    // The oldest block waiting for the module, once the worker is done
    // with it; Pending() must hold.
    const Block& WaitOldest() {
        OM_ASSERT(Pending());
        done_.Await(fed_ + 1, stop_);
        return blocks_[fed_ % kBlocks];
    }

    // Until the worker is done with the oldest n blocks waiting for the module.
    void AwaitDone(long n) { done_.Await(fed_ + n, stop_); }

    // The oldest block went to the module: its slot is free.
    void PopOldest() { ++fed_; }

    const PackedShape& shape() const { return shape_; }
    std::size_t inkRowBytes() const { return levels_.size(); }

private:
    void Work() {
        for (long next = 0;; ++next) {
            submitted_.Await(next + 1, stop_);
            if (stop_.load()) return;
            Block& b = blocks_[next % kBlocks];
            const std::size_t lineBytes = shape_.lineBytes();
            const auto planes = static_cast<std::size_t>(shape_.planes);
            for (int r = 0; r < b.rows; ++r) {
                if (stop_.load(std::memory_order_relaxed)) return;
                const auto row = static_cast<std::size_t>(r);
                halftoner_->Row(b.ink + row * levels_.size(), b.firstRow + r, levels_.data());
                PackRow(shape_, levels_.data(), b.packed + row * planes * lineBytes, &b.inked[row * planes]);
            }
            done_.Raise();
        }
    }

    // The caller's alone.
    int filling_ = 0;   // rows in the block being filled (block number submitted_)
    int blockRows_ = 1;
    long fed_ = 0;      // blocks handed to the module (the worker never reads it)

    // Set by BeginPage while the worker waits for a block, read by the
    // worker once it has one.
    PlaneHalftoner* halftoner_ = nullptr;
    PackedShape shape_;
    std::vector<std::uint8_t> levels_;   // the worker's row of levels
    MappedBytes ring_;                   // every block's ink and packed rows
    Block blocks_[kBlocks];

    Count submitted_;   // blocks handed to the worker
    Count done_;        // blocks the worker is done with
    std::atomic<bool> stop_{false};
    std::thread worker_;   // last: started once the rest is set up
};

bool PipelinePays(Halftone method, std::int64_t pageSamples) {
    // Ordered dither runs near copy speed on the caller's thread; handing
    // its rows to another processor and back costs more than it saves.
    if (method != Halftone::kErrorDiffusion) return false;
    if (pageSamples > 0 && pageSamples < kPipelinedPageSamples) return false;
    // The processors this process may run on.
    int processors = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
    if (processors < 2) return false;
    // On a machine kept busy by others the worker waits for a processor,
    // at every hand-over: the pipeline then takes longer than one thread.
    // By the load of the last minute two must be idle, one for each thread.
    double load = 0;
    return getloadavg(&load, 1) != 1 || load + 2 <= processors;
}

bool FindNamedMode(std::string_view name, ModeKeys* keys) {
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    };
    // The CUPS colour model's name of the one-plane mode.
    if (same(name, "gray")) name = "mono";
    for (const NamedMode& m : kNamedModes) {
        if (same(name, m.name)) {
            *keys = m.keys;
            return true;
        }
    }
    return false;
}

int PlanesOfKeys(const ModeKeys& m) { return om::PlaneCountOf(om::ColorModeOfKeys(m.key)); }

std::string KeysText(const ModeKeys& m) {
    std::string s;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) s += ',';
        s += std::to_string(m.key[i]);
    }
    return s;
}

const char* PlaneLetters(int planeCount) {
    switch (planeCount) {
        case 1: return "K";
        case 3: return "CMY";
        default: return "CMYK";
    }
}

bool RowFormatValid(RowFormat format) {
    if (ChannelCount(format.space) == 0) return false;
    switch (format.bitsPerSample) {
        case 8:
        case 16: return true;
        case 1: return format.space == ColorSpace::kGray || format.space == ColorSpace::kBlack;
        default: return false;
    }
}

std::size_t RowBytes(RowFormat format, int width) {
    if (!RowFormatValid(format) || width < 0) return 0;
    const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(ChannelCount(format.space)) *
                             static_cast<std::size_t>(format.bitsPerSample);
    return (bits + 7) / 8;
}

RasterJob::RasterJob(const JobOptions& options, Sink sink) : options_(options), sink_(sink) {
    std::memset(&settings_, 0, sizeof settings_);
    static constexpr int kKeyOffsets[6] = {OUTPUT_SETTINGS_MODE_KEY0, OUTPUT_SETTINGS_MODE_KEY1,
                                           OUTPUT_SETTINGS_MODE_KEY2, OUTPUT_SETTINGS_MODE_KEY3,
                                           OUTPUT_SETTINGS_MODE_KEY4, OUTPUT_SETTINGS_MODE_KEY5};
    for (int i = 0; i < 6; ++i) PutWord(&settings_, kKeyOffsets[i], options.keys.key[i]);
    PutWord(&settings_, OUTPUT_SETTINGS_EXTENDED_MODE, options.extended ? 1 : 0);
    planes_ = PlanesOfKeys(options.keys);
    if (planes_ != 0 && !MakeInkPlan(options.ink, planes_, &plan_, &profile_, &planError_) && planError_.empty()) {
        planError_ = "the ink rules cannot be used";
    }
}

RasterJob::~RasterJob() { Close(); }

void RasterJob::Close() {
    pipeline_.reset();   // the worker stops and is joined, whatever it was doing
    if (job_ != nullptr) OutputClose(&job_);
    job_ = nullptr;
    inPage_ = false;
}

bool RasterJob::Fail(std::string call, std::int16_t result, std::string message) {
    if (!failed_) {
        failed_ = true;
        failure_ = {std::move(call), result, std::move(message)};
    }
    return false;
}

bool RasterJob::Check(OutputResult result, const char* call) {
    if (result == kOutputOk) return true;
    return Fail(call, result, std::string(call) + " refused the call: " + DescribeResult(result));
}

bool RasterJob::Send(const SegmentList* list, const char* call) {
    if (list == nullptr || list->count < 0 || list->count > OUTPUT_MAX_SEGMENTS) {
        return Fail(call, kOutputOk, std::string(call) + " handed back no valid segment list");
    }
    for (int i = 0; i < list->count; ++i) {
        const Segment& s = list->segments[i];
        if (s.length > 0 && s.data == nullptr) {
            return Fail(call, kOutputOk, std::string(call) + " handed back a segment without data");
        }
        if (s.length > 0 && (sink_.write == nullptr || !sink_.write(sink_.context, s.data, s.length))) {
            return Fail("", kOutputOk, "the printer stream could not be written");
        }
    }
    return Check(OutputCompleteThree(&job_), "OutputCompleteThree");
}

bool RasterJob::Start() {
    if (failed_) return false;
    if (started_) return Fail("", kOutputOk, "the job was started twice");
    started_ = true;
    if (options_.lineWidth < 0 || options_.lineWidth > OUTPUT_MAX_LINE_WIDTH) {
        return Fail("", kOutputOk, "line width " + std::to_string(options_.lineWidth) + " is outside 0.." +
                                       std::to_string(OUTPUT_MAX_LINE_WIDTH));
    }
    if (options_.leftSkip < 0 || options_.rightSkip < 0 || options_.leftSkip > 32767 || options_.rightSkip > 32767) {
        return Fail("", kOutputOk, "left and right skips must lie in 0..32767");
    }
    if (!planError_.empty()) return Fail("", kOutputOk, planError_);
    PutWord(&settings_, OUTPUT_SETTINGS_LINE_WIDTH, static_cast<std::int16_t>(options_.lineWidth));
    const OutputResult opened = OutputOpen(&job_);
    if (opened != kOutputOpened) {
        job_ = nullptr;
        return Fail("OutputOpen", opened, "OutputOpen failed: " + DescribeResult(opened));
    }
    const OutputResult r = OutputInitTwo(&job_, &settings_, OUTPUT_SETTINGS_SIZE);
    if (planes_ == 0 || r != kOutputOk) {
        std::string text = "mode keys " + KeysText(options_.keys);
        text += planes_ == 0 ? " are not a supported mode" : " were refused";
        text += " (OutputInitTwo: " + DescribeResult(r) + ")";
        return Fail("OutputInitTwo", r == kOutputOk ? OutputResult{kOutputBadArgument} : r, text);
    }
    return true;
}

bool RasterJob::StartPage(int width, int height, std::int32_t pageLines) {
    if (failed_) return false;
    if (job_ == nullptr || inPage_) return Fail("", kOutputOk, "a page was started out of turn");
    if (width < 1 || height < 1) {
        return Fail("", kOutputOk, "the page is " + std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels; it needs at least one");
    }
    if (width > OUTPUT_MAX_LINE_WIDTH) {
        return Fail("", kOutputOk, "the page is " + std::to_string(width) +
                                       " pixels wide; the module takes lines of at most " +
                                       std::to_string(OUTPUT_MAX_LINE_WIDTH));
    }
    if (options_.leftSkip + options_.rightSkip > width) {
        return Fail("", kOutputOk, "the left and right skips (" + std::to_string(options_.leftSkip) + " + " +
                                       std::to_string(options_.rightSkip) + ") exceed the width " +
                                       std::to_string(width));
    }
    if (pageLines < 0) return Fail("", kOutputOk, "a page length cannot be negative");
    std::int32_t lineWidth = options_.lineWidth;
    if (lineWidth == 0) lineWidth = options_.extended && jobLineWidth_ != 0 ? jobLineWidth_ : width;
    if (jobLineWidth_ == 0) jobLineWidth_ = lineWidth;
    if (width > lineWidth) {
        return Fail("", kOutputOk, "the page is " + std::to_string(width) +
                                       " pixels wide, wider than the line width " + std::to_string(lineWidth) +
                                       (options_.extended ? " of the job" : ""));
    }
    PutWord(&settings_, OUTPUT_SETTINGS_LINE_WIDTH, static_cast<std::int16_t>(lineWidth));
    if (!Check(OutputInitPart(&job_, &settings_), "OutputInitPart")) return false;

    inPage_ = true;
    width_ = width;
    height_ = height;
    y_ = 0;
    pageLines_ = pageLines > 0 ? pageLines : height;
    fedLines_ = options_.extended ? std::min<long>(height, pageLines_) : height;
    sentBandsEnd_ = options_.extended ? pageLines_ / 8 * 8 : height;   // lines the page end can send
    report_ = {pageLines_, 0, 0};
    rowFed_ = false;
    levelsPacked_ = false;
    const auto w = static_cast<std::size_t>(width);
    const auto planes = static_cast<std::size_t>(planes_);
    halftoner_.clear();
    // The levels are held within the job's ink limit (100..400 %, 15..60
    // levels; the options are checked where they are read).
    halftoner_.emplace_back(width, planes_, options_.halftone,
                            std::clamp(InkLimitLevels(options_.ink.limitPercent), 15, kNoInkLimit));
    ink_.assign(w * planes, 0);
    levels_.assign(w * planes, 0);
    packed_.assign((w + 1) / 2 * planes, 0);
    if (options_.pipelined && pipeline_ == nullptr) {
        try {
            pipeline_ = std::make_unique<Pipeline>();
        } catch (const std::system_error&) {
            // No thread to be had: the job goes on unpipelined, to the same bytes.
        }
    }
    if (pipeline_ != nullptr) {
        // A few hundred KiB of ink a block: large enough that handing it
        // over costs next to nothing, small enough to stay in the caches.
        constexpr std::size_t kBlockBytes = 256 * 1024;
        const std::size_t rowBytes = w * planes;
        const int rows = options_.pipelineRows > 0
                             ? options_.pipelineRows
                             : static_cast<int>(std::clamp<std::size_t>(kBlockBytes / rowBytes, 4, 64));
        if (!pipeline_->BeginPage(&halftoner_.front(), {width_, planes_, options_.leftSkip, options_.rightSkip},
                                  std::min(rows, height))) {
            pipeline_.reset();   // no memory for its blocks: unpipelined from here, to the same bytes
        }
    }
    return true;
}

bool RasterJob::PutRow(const std::uint8_t* row, RowFormat format) {
    if (failed_) return false;
    if (!inPage_ || y_ >= height_) return Fail("", kOutputOk, "a row came outside a page");
    if (!RowFormatValid(format)) return Fail("", kOutputOk, "rows of this layout are not taken");
    OM_ASSERT(job_ != nullptr && planes_ >= 1 && planes_ <= OUTPUT_MAX_PLANES);   // Start and StartPage passed
    const std::uint8_t* samples = row;
    if (format.bitsPerSample != 8) {
        WidenRow(row, format, width_, &samples_);
        samples = samples_.data();
    }
    // K ink in one plane, CMYK ink in four, where the ink rules leave them
    // as they are: the samples are the planes' ink.
    if (pipeline_ == nullptr && InkUntouched(plan_, format.space) && options_.halftone == Halftone::kOrdered) {
        return PutInkPixels(samples);
    }
    if (pipeline_ == nullptr) {
        SeparateRowFast(samples, width_, format.space, plan_, ink_.data());
        return PutSeparated(ink_.data());
    }
    std::uint8_t* ink = PipelineRow();
    if (ink == nullptr) return false;
    SeparateRowFast(samples, width_, format.space, plan_, ink);
    return PipelineRowDone();
}

bool RasterJob::InkPlanesUntouched() const {
    switch (planes_) {
        case 1: return InkUntouched(plan_, ColorSpace::kBlack);
        case 3: return !plan_.toned && plan_.profile == nullptr && plan_.limit >= 3 * 255;
        case 4: return InkUntouched(plan_, ColorSpace::kCmyk);
    }
    return false;
}

const std::uint8_t* RasterJob::InkAsRow(const std::uint8_t* pixels, RowFormat* format) {
    *format = {planes_ == 1 ? ColorSpace::kBlack : ColorSpace::kCmyk, 8};
    if (planes_ != 3) return pixels;
    const auto w = static_cast<std::size_t>(width_);
    samples_.resize(4 * w);
    for (std::size_t x = 0; x < w; ++x) {
        samples_[4 * x] = pixels[3 * x];
        samples_[4 * x + 1] = pixels[3 * x + 1];
        samples_[4 * x + 2] = pixels[3 * x + 2];
        samples_[4 * x + 3] = 0;
    }
    return samples_.data();
}

bool RasterJob::PutInk(const std::uint8_t* ink) {
    if (failed_) return false;
    if (!inPage_ || y_ >= height_) return Fail("", kOutputOk, "a row came outside a page");
    if (InkPlanesUntouched()) return PutSeparated(ink);
    // Through the rules as pixels of ink.
    const auto w = static_cast<std::size_t>(width_);
    const auto planes = static_cast<std::size_t>(planes_);
    pixels_.resize(w * planes);
    for (std::size_t p = 0; p < planes; ++p) {
        for (std::size_t x = 0; x < w; ++x) pixels_[x * planes + p] = ink[p * w + x];
    }
    RowFormat format;
    const std::uint8_t* row = InkAsRow(pixels_.data(), &format);
    return PutRow(row, format);
}

bool RasterJob::PutSeparated(const std::uint8_t* ink) {
    if (failed_) return false;
    if (!inPage_ || y_ >= height_) return Fail("", kOutputOk, "a row came outside a page");
    OM_ASSERT(job_ != nullptr && planes_ >= 1 && planes_ <= OUTPUT_MAX_PLANES);   // Start and StartPage passed
    if (pipeline_ != nullptr) {
        std::uint8_t* row = PipelineRow();
        if (row == nullptr) return false;
        std::memcpy(row, ink, pipeline_->inkRowBytes());
        return PipelineRowDone();
    }
    const int y = y_++;
    halftoner_.front().Row(ink, y, levels_.data());
    levelsPacked_ = false;
    bool inked[OUTPUT_MAX_PLANES];
    PackRow({width_, planes_, options_.leftSkip, options_.rightSkip}, levels_.data(), packed_.data(), inked);
    return FeedPacked(y, packed_.data(), inked);
}

bool RasterJob::PutInkPixels(const std::uint8_t* pixels) {
    if (failed_) return false;
    if (!inPage_ || y_ >= height_) return Fail("", kOutputOk, "a row came outside a page");
    OM_ASSERT(job_ != nullptr && planes_ >= 1 && planes_ <= OUTPUT_MAX_PLANES);   // Start and StartPage passed
    if (!InkPlanesUntouched()) {
        RowFormat format;
        const std::uint8_t* row = InkAsRow(pixels, &format);
        return PutRow(row, format);
    }
    if (pipeline_ != nullptr || options_.halftone != Halftone::kOrdered) {
        // Split here, where the row stays in the cache, then copied whole
        // into a pipeline's block (which the worker reads on another
        // processor): writing the block plane by plane costs more.
        SplitInkPixels(pixels, width_, planes_, ink_.data());
        return PutSeparated(ink_.data());
    }
    const int y = y_++;
    bool inked[OUTPUT_MAX_PLANES];
    DitherInkPixels(pixels, {width_, planes_, options_.leftSkip, options_.rightSkip},
                    halftoner_.front().Ordered(y), packed_.data(), inked);
    levelsPacked_ = true;
    return FeedPacked(y, packed_.data(), inked);
}

std::uint8_t* RasterJob::PipelineRow() {
    if (pipeline_->Full()) {
        // Every slot waits for the module: wait until the worker is done
        // with half of them, so that it keeps the other half to work on
        // while this thread sleeps once for several blocks.
        pipeline_->AwaitDone(Pipeline::kBlocks / 2);
        while (pipeline_->OldestReady()) {
            if (!FeedOldest()) return nullptr;
        }
    }
    return pipeline_->InkRow(y_);
}

bool RasterJob::PipelineRowDone() {
    const bool submitted = pipeline_->RowDone(++y_ == height_);
    // The blocks the worker has finished go to the module while it works
    // on the next.
    while (submitted && pipeline_->Pending() && pipeline_->OldestReady()) {
        if (!FeedOldest()) return false;
    }
    return true;
}

bool RasterJob::FeedOldest() {
    const Pipeline::Block& block = pipeline_->WaitOldest();
    const auto planes = static_cast<std::size_t>(planes_);
    const std::size_t rowBytes = planes * pipeline_->shape().lineBytes();
    for (int r = 0; r < block.rows; ++r) {
        const auto row = static_cast<std::size_t>(r);
        if (!FeedPacked(block.firstRow + r, block.packed + row * rowBytes, &block.inked[row * planes])) {
            return false;
        }
    }
    pipeline_->PopOldest();
    return true;
}

bool RasterJob::Drain() {
    if (pipeline_ == nullptr) return true;
    pipeline_->Submit();
    while (pipeline_->Pending()) {
        if (!FeedOldest()) return false;
    }
    return true;
}

bool RasterJob::FeedPacked(int y, const std::uint8_t* packed, const bool* inked) {
    RasterLine line;
    std::memset(&line, 0, sizeof line);
    line.lineNumber = y;
    const std::size_t lineBytes = (static_cast<std::size_t>(width_) + 1) / 2;
    bool anyInk = false;
    for (int p = 0; p < planes_; ++p) {
        anyInk = anyInk || inked[p];
        line.planes[p] = {inked[p] ? packed + static_cast<std::size_t>(p) * lineBytes : nullptr,
                          static_cast<std::int16_t>(width_), static_cast<std::int16_t>(options_.leftSkip),
                          static_cast<std::int16_t>(options_.rightSkip), 0};
    }
    rowFed_ = y < fedLines_;
    if (!anyInk) return true;   // left out: the module skips it
    if (!rowFed_) {
        ++report_.linesNotFed;
        return true;
    }
    if (y >= sentBandsEnd_) ++report_.linesNotSent;
    const SegmentList* list = nullptr;
    return Check(OutputProduceThree(&job_, &line, &list), "OutputProduceThree") && Send(list, "OutputProduceThree");
}

bool RasterJob::EndPage(PageReport* report) {
    if (failed_) return false;
    if (!inPage_) return Fail("", kOutputOk, "a page was ended that was not started");
    if (!Drain()) return false;
    if (y_ != height_) {
        return Fail("", kOutputOk, "the page ended after " + std::to_string(y_) + " of its " +
                                       std::to_string(height_) + " rows");
    }
    inPage_ = false;
    const SegmentList* list = nullptr;
    if (options_.extended) {
        if (!Check(OutputFormFeedThree(&job_, &list, pageLines_), "OutputFormFeedThree") ||
            !Send(list, "OutputFormFeedThree")) {
            return false;
        }
    } else if (!Check(OutputFlushThree(&job_, &list), "OutputFlushThree") || !Send(list, "OutputFlushThree")) {
        return false;
    }
    ++pagesDone_;
    if (report != nullptr) *report = report_;
    return true;
}

bool RasterJob::EndPageBlank(PageReport* report) {
    if (failed_) return false;
    if (!inPage_) return Fail("", kOutputOk, "a page was ended that was not started");
    // The rows given so far reach the module first; blank paper after them
    // gives level 0 in both halftones (no error carried), so no row of it
    // would be handed over.
    if (!Drain()) return false;
    y_ = height_;
    rowFed_ = false;
    return EndPage(report);
}

const std::uint8_t* RasterJob::rowLevels(int plane) const {
    if (plane < 0 || plane >= planes_ || levels_.empty() || pipeline_ != nullptr) return nullptr;
    const auto w = static_cast<std::size_t>(width_);
    if (!levelsPacked_) return levels_.data() + static_cast<std::size_t>(plane) * w;
    const std::uint8_t* bytes = packed_.data() + static_cast<std::size_t>(plane) * ((w + 1) / 2);
    unpacked_.resize(w);
    for (std::size_t x = 0; x < w; ++x) unpacked_[x] = static_cast<std::uint8_t>(x % 2 == 0 ? bytes[x / 2] >> 4 : bytes[x / 2] & 15);
    return unpacked_.data();
}

}  // namespace om::host
