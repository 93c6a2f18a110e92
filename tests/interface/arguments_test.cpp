// What the entry points answer to null handles and null pointers, the six
// stubs, and the result words as the 16-bit values the host sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "call_driver.h"

namespace om::test {
namespace {

using enum Call;

// ---- result words ---------------------------------------------------------

static_assert(std::is_same_v<OutputResult, std::int16_t>);
// The asserts fix each export's exact function type, so any change to a parameter or to the 16-bit
// result type breaks the build rather than the host's calls; OutputClose is the one export that
// returns nothing.
static_assert(std::is_same_v<decltype(&OutputOpen), OutputResult (*)(JobContext**)>);
static_assert(std::is_same_v<decltype(&OutputInitTwo),
                             OutputResult (*)(JobContext**, const PrintSettings*, std::uint16_t)>);
static_assert(std::is_same_v<decltype(&OutputInitPart), OutputResult (*)(JobContext**, const PrintSettings*)>);
static_assert(std::is_same_v<decltype(&OutputProduceThree),
                             OutputResult (*)(JobContext**, const RasterLine*, const SegmentList**)>);
static_assert(std::is_same_v<decltype(&OutputCompleteThree), OutputResult (*)(JobContext**)>);
static_assert(std::is_same_v<decltype(&OutputFlushThree), OutputResult (*)(JobContext**, const SegmentList**)>);
static_assert(std::is_same_v<decltype(&OutputFormFeedThree),
                             OutputResult (*)(JobContext**, const SegmentList**, std::int32_t)>);
static_assert(std::is_same_v<decltype(&OutputClose), void (*)(JobContext**)>);

// Reads the signed result as the unsigned word the host sees, for example -128 gives 65536 - 128 =
// 65408 = 0xFF80, and -32256 gives 33280 = 0x8200.
constexpr std::uint16_t Word(std::int16_t result) { return static_cast<std::uint16_t>(result); }
static_assert(Word(kOutputOk) == 0x0000);
// Each assert checks both the word and the signed value, so the sign of every constant is pinned
// as well as its bits.
static_assert(Word(kOutputOpened) == 0x0200 && kOutputOpened == 512);
static_assert(Word(kOutputOpenFailed) == 0x8200 && kOutputOpenFailed == -32256);
static_assert(Word(kOutputBadArgument) == 0xFF80 && kOutputBadArgument == -128);
static_assert(Word(kOutputNoMemory) == 0xFF94 && kOutputNoMemory == -108);
static_assert(Word(kOutputWrongState) == 0xFF00 && kOutputWrongState == -256);
static_assert(Word(kOutputFailed) == 0xFFFF && kOutputFailed == -1);

// Each result word as it comes back from a real call.
TEST(ResultWords, ComeBackAsTheirSixteenBitValues) {
    // One driver per variant; the extended one is built with extended settings, so its InitTwo
    // goes down the other path.
    Driver normal;
    Driver extended(true);
    struct Case {
        const char* name;
        // The cases run in table order against the same normal driver, so order matters: Complete
        // and FormFeed are tried on the fresh job before InitTwo moves it on, and InitPart comes
        // after InitTwo.
        std::function<std::int16_t()> call;
        std::uint16_t word;
    };
    const std::vector<Case> cases = {
        {"OutputOpen with a null address", [] { return OutputOpen(nullptr); }, 0x8200},
        {"a stub", [] { return OutputInit(); }, 0xFF80},
        {"OutputCompleteThree on a fresh job", [&] { return normal.Do(kComplete); }, 0xFF00},
        {"OutputFormFeedThree in the normal variant", [&] { return normal.Do(kFormFeed); }, 0xFFFF},
        {"OutputInitTwo", [&] { return normal.Do(kInitTwo); }, 0x0000},
        {"OutputInitPart without memory",
         [&] {
             // The fault scope lives only for the InitPart call, and the case expects
             // kOutputNoMemory from it.
             FaultScope fault(1, true);
             return normal.Do(kInitPart);
         },
         0xFF94},
        {"OutputInitTwo of the extended variant", [&] { return extended.Do(kInitTwo); }, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Word(c.call()), c.word);
    }
    // The success word of OutputOpen is checked outside the table because the job it opens must be
    // closed again through its handle address.
    JobContext* job = nullptr;
    EXPECT_EQ(Word(OutputOpen(&job)), 0x0200);
    OutputClose(&job);
}

TEST(Stubs, RefuseEveryCallWithBadArgument) {
    using Stub = OutputResult (*)(void);
    const Stub stubs[] = {OutputInit, OutputProduce, OutputProduceTwo, OutputComplete, OutputFlush, OutputFormFeed};
    // The driver is moved past InitTwo and InitPart first, so the stubs are called while a job is
    // in progress.
    Driver d;  // a job in progress must not matter
    ASSERT_TRUE(d.Run({kInitTwo, kInitPart}));
    const DriverSnapshot before(d);
    // Each stub is called twice to show that one refusal leaves nothing behind that would change
    // the next answer.
    for (Stub stub : stubs) {
        EXPECT_EQ(stub(), kOutputBadArgument);
        EXPECT_EQ(stub(), kOutputBadArgument);
    }
    // The snapshot proves that no stub touched the job or the host's out-variable.
    before.ExpectUnchanged(d);
}

// ---- null handles -----------------------------------------------------------

// Every working export, given handle address h, with otherwise valid
// arguments.
std::vector<std::pair<const char*, std::function<std::int16_t(JobContext**)>>> WorkingExports() {
    // These are static because the lambdas below capture nothing; the one-plane, 8-pixel settings
    // match the Driver's own job.
    static const PrintSettings settings = MakeSettings(kOnePlane, 8);
    static const RasterLine line{};
    return {
        {"OutputInitTwo", [](JobContext** h) { return OutputInitTwo(h, &settings, OUTPUT_SETTINGS_SIZE); }},
        {"OutputInitPart", [](JobContext** h) { return OutputInitPart(h, &settings); }},
        {"OutputProduceThree",
         [](JobContext** h) {
             const SegmentList* out = nullptr;
             return OutputProduceThree(h, &line, &out);
         }},
        {"OutputCompleteThree", [](JobContext** h) { return OutputCompleteThree(h); }},
        {"OutputFlushThree",
         [](JobContext** h) {
             const SegmentList* out = nullptr;
             return OutputFlushThree(h, &out);
         }},
        {"OutputFormFeedThree",
         [](JobContext** h) {
             const SegmentList* out = nullptr;
             // 64 is the same form-feed argument that Driver::Do passes.
             return OutputFormFeedThree(h, &out, 64);
         }},
    };
}

TEST(NullArguments, NullHandleAddressOrEmptyHandleIsBadArgument) {
    // The heap counters are taken first, because a refused null handle must make no allocation
    // attempt and free nothing.
    const HeapCounters before = Heap();
    for (const auto& [name, call] : WorkingExports()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(nullptr), kOutputBadArgument);
        JobContext* empty = nullptr;
        EXPECT_EQ(call(&empty), kOutputBadArgument);
        // A refused call must not store a job through an empty handle.
        EXPECT_EQ(empty, nullptr);
    }
    // OutputOpen is the one export whose answer to a null address is kOutputOpenFailed rather than
    // kOutputBadArgument.
    EXPECT_EQ(OutputOpen(nullptr), kOutputOpenFailed);
    // OutputClose must return quietly for both a null address and an empty handle, and must leave
    // the handle null.
    OutputClose(nullptr);
    JobContext* empty = nullptr;
    OutputClose(&empty);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(Heap().attempts, before.attempts);
    EXPECT_EQ(Heap().frees, before.frees);
}

// A null settings, RasterLine or out pointer on a live job: kOutputBadArgument
// and nothing changes. The pointers are tested before the state machine is
// asked, so the answer is the same in a state that would refuse the call.
TEST(NullArguments, NullPointerArgumentsChangeNothing) {
    struct Case {
        const char* name;
        bool extended;
        std::vector<Call> prefix;
        std::function<std::int16_t(Driver&)> call;
    };
    const RasterLine line{};
    // Shared by the noLine case through its reference capture, so the check can see whether the
    // call wrote it.
    const SegmentList* out = nullptr;
    const auto initTwo = [](Driver& d) { return OutputInitTwo(&d.job, nullptr, OUTPUT_SETTINGS_SIZE); };
    const auto initPart = [](Driver& d) { return OutputInitPart(&d.job, nullptr); };
    const auto noLine = [&](Driver& d) { return OutputProduceThree(&d.job, nullptr, &out); };
    const auto noOut = [&](Driver& d) { return OutputProduceThree(&d.job, &line, nullptr); };
    const auto flush = [](Driver& d) { return OutputFlushThree(&d.job, nullptr); };
    const auto formFeed = [](Driver& d) { return OutputFormFeedThree(&d.job, nullptr, 64); };
    // Each name gives the state reached by the prefix; a note in brackets gives what a call with
    // valid pointers would answer there, so a kOutputBadArgument answer shows that the pointer
    // check comes first.
    const std::vector<Case> cases = {
        {"InitTwo, no settings, state 1", false, {}, initTwo},
        {"InitTwo, no settings, extended settings pending, state 1", true, {}, initTwo},
        {"InitTwo, no settings, state 2 (would be kOutputFailed)", false, {kInitTwo}, initTwo},
        {"InitPart, no settings, state 2", false, {kInitTwo}, initPart},
        {"InitPart, no settings, state 1 (would be refused)", false, {}, initPart},
        {"ProduceThree, no line, state 3", false, {kInitTwo, kInitPart}, noLine},
        {"ProduceThree, no out, state 3", false, {kInitTwo, kInitPart}, noOut},
        {"ProduceThree, no out, state 2 (would be refused)", false, {kInitTwo}, noOut},
        {"FlushThree, no out, state 3", false, {kInitTwo, kInitPart}, flush},
        {"FlushThree, no out, extended state 10", true, {kInitTwo}, flush},
        {"FlushThree, no out, state 1 (would be refused)", false, {}, flush},
        {"FormFeedThree, no out, extended state 11", true, {kInitTwo, kInitPart}, formFeed},
        {"FormFeedThree, no out, normal state 3 (would be kOutputFailed)", false, {kInitTwo, kInitPart}, formFeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh driver of its variant, so no case inherits another case's state.
        Driver d(c.extended);
        ASSERT_TRUE(d.Run(c.prefix));
        const DriverSnapshot before(d);
        EXPECT_EQ(c.call(d), kOutputBadArgument);
        before.ExpectUnchanged(d);
        // The job goes on as if the call had not happened.
        if (!c.prefix.empty() && c.prefix.back() == kInitPart) {
            EXPECT_EQ(d.Do(kProduce), kOutputOk);
        }
        if (c.prefix.empty()) {
            EXPECT_EQ(d.Do(kInitTwo), kOutputOk);
        }
    }
}

}  // namespace
}  // namespace om::test
