// mode/page_setup.cpp - OutputInitPart's work: full and continuation setup
#include "mode/page_setup.h"

#include <algorithm>

#include "base/alloc.h"
#include "job/job_context.h"
#include "mode/print_settings.h"
#include "stream/commands.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// Largest raster block: its length field is 16 bits and segment lengths are
// taken modulo 65536, so a block never exceeds 65535 bytes.
inline constexpr std::int32_t kMaxRasterBlockSize = 65535;

// Bytes of one line of lineWidth pixels at the plane's depth.
constexpr std::int32_t LineBytes(std::int32_t lineWidth, std::int16_t pixelShift) {
    return (lineWidth * (8 >> pixelShift) + 7) / 8;
}

// Raster block holding linesPerBand records of the longest kind.
constexpr std::int32_t WorstBandSize(std::int32_t lineWidth, std::int16_t pixelShift,
                                     std::int16_t linesPerBand) {
    return kRasterHeaderSize + linesPerBand * RecordBound(LineBytes(lineWidth, pixelShift));
}
static_assert(WorstBandSize(OUTPUT_MAX_LINE_WIDTH, 1, 8) <= kMaxRasterBlockSize &&
                  WorstBandSize(OUTPUT_MAX_LINE_WIDTH + 1, 1, 8) > kMaxRasterBlockSize,
              "OUTPUT_MAX_LINE_WIDTH is the widest line whose band fits a raster block");

// pixelShift of a plane's inputBits (low five bits): 4 or 0 -> 1, 1 -> 3,
// 2 -> 2; -1 for a depth the module does not take.
constexpr std::int16_t PixelShiftOf(std::int16_t inputBits) {
    switch (inputBits & 0x1F) {
        case 0:
        case 4: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return -1;
    }
}

// What a page setup would set, worked out before anything changes.
struct PagePlan {
    const ModeEntry* entry;
    std::int16_t colorMode;
    std::int16_t planeCount;
    std::int16_t pixelShift[kPlaneSlots];
    std::int16_t lineWidth;
    std::int16_t extendedMode;
    std::int32_t blockSize;
};

std::int16_t PlanPage(const JobContext* job, const PrintSettings* settings, PagePlan* plan) noexcept {
    plan->entry = FindModeEntry(settings);
    if (plan->entry == nullptr || plan->entry->colorMode == 0) return kOutputBadArgument;
    plan->colorMode = plan->entry->colorMode;
    plan->planeCount = PlaneCountOf(plan->colorMode);
    plan->extendedMode = ReadSettingsWord(settings, OUTPUT_SETTINGS_EXTENDED_MODE) == 1 ? 1 : 0;
    // A record that disagrees with the variant fixed by OutputInitTwo would
    // leave a page that can never end.
    if (plan->extendedMode != job->extendedMode) return kOutputBadArgument;
    plan->lineWidth = ReadSettingsWord(settings, OUTPUT_SETTINGS_LINE_WIDTH);
    if (plan->lineWidth < 0) return kOutputBadArgument;
    plan->blockSize = 0;
    for (int i = 0; i < plan->planeCount; ++i) {
        plan->pixelShift[i] = PixelShiftOf(plan->entry->inputBits(i));
        if (plan->pixelShift[i] < 0) return kOutputBadArgument;
        const std::int32_t size =
            RasterBlockSizeFor(plan->lineWidth, plan->pixelShift[i], plan->entry->linesPerBand);
        if (size == 0) return kOutputBadArgument;
        plan->blockSize = std::max(plan->blockSize, size);
    }
    return kOutputOk;
}

// Continuation setup of the extended variant: the buffers stay, the line
// states restart and the blocks are emptied, so that a band the previous
// page's form feed left unsent never reaches this page.
std::int16_t ContinuePage(JobContext* job, const PagePlan& plan) noexcept {
    if (plan.planeCount != job->planeCount || plan.entry->linesPerBand != job->linesPerBand ||
        plan.lineWidth > job->bufferWidth) {
        return kOutputBadArgument;
    }
    for (int i = 0; i < plan.planeCount; ++i) {
        if (plan.pixelShift[i] != job->planes[i].pixelShift) return kOutputBadArgument;
    }
    job->colorMode = plan.colorMode;
    ResetLineStates(job);
    for (int i = 0; i < job->planeCount; ++i) {
        ResetRasterBlock(&job->planes[i].band);
        ResetRasterBlock(&job->nextBand[i]);
        job->nextBand[i].mark = kRasterHeaderSize;
    }
    job->pendingSkip = 0;
    job->lineWidth = plan.lineWidth;
    return kOutputOk;
}

// Gives a node a fresh raster block: header written, cur behind it.
void InstallBlock(BufferNode* node, std::uint8_t* block, std::int32_t size, std::int32_t mark) noexcept {
    node->base = block;
    node->next = nullptr;
    node->cur = block;
    node->capacity = size;
    WriteRasterHeader(node);
    node->mark = mark;
}

std::int16_t FullSetup(JobContext* job, const PagePlan& plan) noexcept {
    // Obtain every block first (line buffers, then per plane band and
    // staging block); a failure gives back what this call obtained.
    std::uint8_t* lineBuffers[kPlaneSlots] = {};
    std::uint8_t* bands[kPlaneSlots] = {};
    std::uint8_t* staging[kPlaneSlots] = {};
    bool ok = true;
    for (int i = 0; ok && i < plan.planeCount; ++i) {
        lineBuffers[i] = static_cast<std::uint8_t*>(
            AllocZeroed(LineBytes(plan.lineWidth, plan.pixelShift[i]) + 1));
        ok = lineBuffers[i] != nullptr;
    }
    for (int i = 0; ok && i < plan.planeCount; ++i) {
        bands[i] = static_cast<std::uint8_t*>(AllocZeroed(plan.blockSize));
        ok = bands[i] != nullptr;
        if (ok) {
            staging[i] = static_cast<std::uint8_t*>(AllocZeroed(plan.blockSize));
            ok = staging[i] != nullptr;
        }
    }
    if (!ok) {
        for (int i = 0; i < kPlaneSlots; ++i) {
            FreeBlock(lineBuffers[i]);
            FreeBlock(bands[i]);
            FreeBlock(staging[i]);
        }
        return kOutputNoMemory;
    }

    // Blocks of an earlier page are gone by now (completion after the
    // flush released them); release any left so none is stranded.
    FreePlaneBuffers(job);

    job->colorMode = plan.colorMode;
    job->planeCount = plan.planeCount;
    WriteSetupCommand(&job->commands);
    job->bandRingLength = 1;
    for (int i = 0; i < plan.planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        plane.pixelShift = plan.pixelShift[i];
        job->lineBuffers[i] = lineBuffers[i];
        InstallBlock(&plane.band, bands[i], plan.blockSize, 0);
        InstallBlock(&job->nextBand[i], staging[i], plan.blockSize, kRasterHeaderSize);
    }
    ResetLineStates(job);
    job->linesPerBand = plan.entry->linesPerBand;
    job->phase = Phase::kPageSetUp;
    job->pageHeaderState = PageHeader::kPending;
    job->lastPlaneSelect = 0;
    job->extendedMode = plan.extendedMode;
    job->pendingSkip = 0;
    job->lineWidth = plan.lineWidth;
    job->bufferWidth = plan.lineWidth;
    return kOutputOk;
}

}  // namespace

std::int32_t RasterBlockSizeFor(std::int32_t lineWidth, std::int16_t pixelShift,
                                std::int16_t linesPerBand) noexcept {
    const std::int32_t worst = WorstBandSize(lineWidth, pixelShift, linesPerBand);
    if (worst > kMaxRasterBlockSize) return 0;
    return std::max(worst, kMinRasterBlockSize);
}

std::int16_t SetUpPage(JobContext* job, const PrintSettings* settings) noexcept {
    PagePlan plan{};
    if (std::int16_t r = PlanPage(job, settings, &plan); r < 0) return r;
    if (job->extendedMode == 1 && BandsSetUp(job)) return ContinuePage(job, plan);
    return FullSetup(job, plan);
}

}  // namespace om
