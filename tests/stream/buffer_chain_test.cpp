// The job's command chain and segment list: finding and appending nodes,
// reserving empty nodes all or nothing, releasing chains, and appending and
// publishing segments. Runs on a head node and an output descriptor of its
// own, from the module's heap as OutputOpen obtains them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/alloc.h"
#include "base/om_assert.h"
#include "base/output_module.h"
#include "stream/buffer_chain.h"
#include "support/alloc_faults.h"
#include "support/fault_sweep.h"

namespace om::test {
namespace {

class CommandChain : public testing::Test {
protected:
    void SetUp() override {
        before_ = Heap();
        head_.base = static_cast<std::uint8_t*>(AllocZeroed(kCommandBlockSize));
        ASSERT_NE(head_.base, nullptr);
        head_.cur = head_.base;
        head_.capacity = kCommandBlockSize;
        output_.list = static_cast<SegmentList*>(AllocZeroed(static_cast<std::int32_t>(sizeof(SegmentList))));
        output_.segments = static_cast<Segment*>(AllocZeroed(static_cast<std::int32_t>(sizeof(Segment)) * OUTPUT_MAX_SEGMENTS));
        ASSERT_NE(output_.list, nullptr);
        ASSERT_NE(output_.segments, nullptr);
        head = &head_;
        output = &output_;
    }
    void TearDown() override {
        FreeChain(&head_);
        FreeBlock(output_.segments);
        FreeBlock(output_.list);
        EXPECT_EQ(Heap().live, before_.live) << "blocks left after the chain was released";
    }

    // Writes n bytes at the node's write position.
    static void Write(BufferNode* node, int n) {
        for (int i = 0; i < n; ++i) *node->cur++ = static_cast<std::uint8_t>(0x40 + i);
    }

    // The nodes of the chain in order, head first.
    std::vector<BufferNode*> Nodes() const {
        std::vector<BufferNode*> nodes;
        for (BufferNode* n = head; n != nullptr; n = n->next) nodes.push_back(n);
        return nodes;
    }

    // A node just appended: its own zero-filled block, empty, last in the chain.
    static void ExpectFreshNode(const BufferNode* node, std::int32_t capacity) {
        ASSERT_NE(node->base, nullptr);
        EXPECT_EQ(node->cur, node->base);
        EXPECT_EQ(node->capacity, capacity);
        EXPECT_EQ(node->mark, 0);
        EXPECT_EQ(node->next, nullptr);
        for (std::int32_t i = 0; i < capacity; ++i) ASSERT_EQ(node->base[i], 0) << "block not zero-filled at " << i;
    }

    // Segment i points at data and is length bytes long.
    void ExpectSegment(int i, const std::uint8_t* data, std::uint32_t length) const {
        EXPECT_EQ(output->segments[i].data, data) << "segment " << i;
        EXPECT_EQ(output->segments[i].length, length) << "segment " << i;
    }

    BufferNode* head = nullptr;
    OutputDescriptor* output = nullptr;

private:
    BufferNode head_;
    OutputDescriptor output_{};
    HeapCounters before_;
};

TEST_F(CommandChain, EmptyHeadIsFoundWithoutAllocating) {
    const HeapCounters before = Heap();
    EXPECT_EQ(FindEmptyNode(head), head);
    EXPECT_EQ(Heap().attempts, before.attempts);
    EXPECT_EQ(head->next, nullptr);
}

TEST_F(CommandChain, FullHeadGetsOneNewCommandNode) {
    Write(head, 12);
    const HeapCounters before = Heap();
    BufferNode* node = FindEmptyNode(head);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node, head);
    EXPECT_EQ(head->next, node);
    ExpectFreshNode(node, 4096);
    EXPECT_EQ(Heap().allocations - before.allocations, 2);  // record and block
    EXPECT_EQ(head->cur - head->base, 12) << "the head is left as it was";
}

TEST_F(CommandChain, FirstEmptyNodeAfterFullOnesIsReused) {
    Write(head, 3);
    BufferNode* second = AddNode(head, kCommandBlockSize);
    ASSERT_NE(second, nullptr);
    const HeapCounters before = Heap();
    EXPECT_EQ(FindEmptyNode(head), second);

    Write(second, 1);
    BufferNode* third = AddNode(second, kCommandBlockSize);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(FindEmptyNode(head), third);
    EXPECT_EQ(Heap().allocations - before.allocations, 2);  // only AddNode's
}

// Each command written through FindEmptyNode gets a node, and a segment, of
// its own.
TEST_F(CommandChain, TwoCommandsInOneCallGiveTwoNodesAndTwoSegments) {
    Write(head, 18);  // setup command and page header
    output->list->count = 0;
    BufferNode* a = FindEmptyNode(head);
    ASSERT_NE(a, nullptr);
    Write(a, 6);
    AppendSegment(output, a);
    BufferNode* b = FindEmptyNode(head);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    Write(b, 5);
    AppendSegment(output, b);
    ASSERT_EQ(output->list->count, 2);
    ExpectSegment(0, a->base, 6);
    ExpectSegment(1, b->base, 5);
}

// A record left linked with a null block (its block could not be obtained)
// is never handed out for writing.
TEST_F(CommandChain, NodeWithoutBlockIsSkipped) {
    Write(head, 4);
    {
        FaultScope fault(2);  // the block, not the record
        EXPECT_EQ(AddNode(head, kCommandBlockSize), nullptr);
    }
    BufferNode* blockless = head->next;
    ASSERT_NE(blockless, nullptr);
    ASSERT_EQ(blockless->base, nullptr);
    EXPECT_EQ(CountEmptyNodes(head), 0);

    BufferNode* node = FindEmptyNode(head);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node, blockless);
    EXPECT_NE(node->base, nullptr);
    EXPECT_EQ(blockless->next, node);
    EXPECT_EQ(CountEmptyNodes(head), 1);
}

TEST_F(CommandChain, FindEmptyNodeReportsAFailedAppend) {
    Write(head, 4);
    for (std::int64_t k : {1, 2}) {
        SCOPED_TRACE(k);
        FaultScope fault(k);
        EXPECT_EQ(FindEmptyNode(head), nullptr);
        EXPECT_EQ(fault.fired(), 1);
        FreeNodesAfter(head);
    }
}

TEST_F(CommandChain, AddNodeSetsTheNewNodeUp) {
    BufferNode* node = AddNode(head, 100);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(head->next, node);
    ExpectFreshNode(node, 100);
}

// Size 0: the record is obtained and linked, the block is not.
TEST_F(CommandChain, AddNodeOfSizeZeroLeavesALinkedRecordWithoutBlock) {
    const HeapCounters before = Heap();
    EXPECT_EQ(AddNode(head, 0), nullptr);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->base, nullptr);
    EXPECT_EQ(Heap().allocations - before.allocations, 1);
    FreeNodesAfter(head);
    EXPECT_EQ(Heap().live, before.live);
    EXPECT_EQ(head->next, nullptr);
}

TEST_F(CommandChain, AddNodeWithoutARecordLeavesNextNull) {
    FaultScope fault(1);
    EXPECT_EQ(AddNode(head, kCommandBlockSize), nullptr);
    EXPECT_EQ(head->next, nullptr);
}

TEST_F(CommandChain, FreeChainReleasesEveryNodeOnce) {
    Write(head, 9);
    BufferNode* second = AddNode(head, kCommandBlockSize);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(AddNode(second, 64), nullptr);
    std::uint8_t* const cur = head->cur;

    HeapCounters before = Heap();
    FreeChain(head);
    EXPECT_EQ(Heap().frees - before.frees, 5);  // head block, two records with their blocks
    EXPECT_EQ(head->base, nullptr);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->cur, cur);
    EXPECT_EQ(head->capacity, 4096);
    EXPECT_EQ(head->mark, 0);

    before = Heap();
    FreeChain(head);  // released before: nothing twice
    EXPECT_EQ(Heap().frees, before.frees);
}

TEST_F(CommandChain, FreeNodesAfterKeepsTheHeadBlock) {
    std::uint8_t* const base = head->base;
    Write(head, 2);
    ASSERT_NE(AddNode(head, kCommandBlockSize), nullptr);
    ASSERT_NE(AddNode(head->next, kCommandBlockSize), nullptr);
    const HeapCounters before = Heap();
    FreeNodesAfter(head);
    EXPECT_EQ(Heap().frees - before.frees, 4);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->base, base);
}

// ---- reserving empty nodes ---------------------------------------------------

TEST_F(CommandChain, ReserveAppendsOnlyTheMissingNodes) {
    const HeapCounters start = Heap();
    EXPECT_TRUE(ReserveEmptyNodes(head, 1));  // the empty head counts
    EXPECT_TRUE(ReserveEmptyNodes(head, 0));
    EXPECT_TRUE(ReserveEmptyNodes(head, -3));
    EXPECT_EQ(Heap().attempts, start.attempts);

    Write(head, 5);
    BufferNode* second = AddNode(head, kCommandBlockSize);
    ASSERT_NE(second, nullptr);  // empty: counts as one
    const HeapCounters before = Heap();
    ASSERT_TRUE(ReserveEmptyNodes(head, 3));
    EXPECT_EQ(Heap().allocations - before.allocations, 4);  // two nodes, record and block each
    EXPECT_EQ(CountEmptyNodes(head), 3);
    const std::vector<BufferNode*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[1], second) << "nodes are appended behind the existing ones";
    for (const BufferNode* n : nodes) {
        EXPECT_NE(n->base, nullptr);
        EXPECT_EQ(n == head ? 5 : 0, n->cur - n->base);
    }

    const HeapCounters again = Heap();
    EXPECT_TRUE(ReserveEmptyNodes(head, 3));
    EXPECT_TRUE(ReserveEmptyNodes(head, 2));
    EXPECT_EQ(Heap().attempts, again.attempts);
}

// A reservation that cannot be completed gives back what it appended: the
// chain is as it was, no blockless record stays linked, nothing leaks.
TEST_F(CommandChain, FailedReservationLeavesTheChainAsItWas) {
    Write(head, 5);
    BufferNode* second = AddNode(head, kCommandBlockSize);
    ASSERT_NE(second, nullptr);
    Write(second, 7);
    SweepAllocationFaults(7, [&](FaultPass& pass) {
        const HeapCounters before = Heap();
        bool reserved = false;
        pass.Armed([&] { reserved = ReserveEmptyNodes(head, 3); });
        if (pass.fired() == 0) {
            EXPECT_EQ(pass.k(), 7);
            EXPECT_TRUE(reserved);
            EXPECT_EQ(CountEmptyNodes(head), 3);
            FreeNodesAfter(second);
            return;
        }
        EXPECT_FALSE(reserved);
        EXPECT_EQ(Heap().live, before.live);
        const std::vector<BufferNode*> nodes = Nodes();
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[1], second);
        EXPECT_EQ(second->next, nullptr);
        EXPECT_EQ(second->cur - second->base, 7);
        EXPECT_EQ(CountEmptyNodes(head), 0);
    });
}

// ---- segments ------------------------------------------------------------------

TEST_F(CommandChain, AppendSegmentTakesTheNodesWrittenBytes) {
    output->list->count = 0;
    Write(head, 7);
    AppendSegment(output, head);
    ASSERT_EQ(output->list->count, 1);
    ExpectSegment(0, head->base, 7);

    BufferNode* empty = AddNode(head, kCommandBlockSize);
    ASSERT_NE(empty, nullptr);
    AppendSegment(output, empty);
    ASSERT_EQ(output->list->count, 2);
    ExpectSegment(1, empty->base, 0);
}

// The 88th segment is the last one: further appends change neither the
// count nor any entry (nor memory past the array, for the sanitizer build).
// The producing calls never append more than 88 segments; a 89th is a fault
// of the page flow. Builds with assertions stop at it; release builds still
// write nothing past the array.
TEST_F(CommandChain, AppendingPastTheLastEntryIsCaught) {
    Write(head, 3);
    BufferNode* other = AddNode(head, kCommandBlockSize);
    ASSERT_NE(other, nullptr);
    Write(other, 9);

    output->list->count = 0;
    for (int i = 0; i < OUTPUT_MAX_SEGMENTS; ++i) AppendSegment(output, head);
    ASSERT_EQ(output->list->count, 88);
    ExpectSegment(87, head->base, 3);

#if OM_ASSERTIONS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(AppendSegment(output, other), "invariant failed");
#else
    AppendSegment(output, other);
    AppendSegment(output, other);
#endif
    EXPECT_EQ(output->list->count, 88);
    ExpectSegment(87, head->base, 3);
}

TEST_F(CommandChain, PublishPointsTheListAtTheArrayAndHandsItOut) {
    const SegmentList* out = nullptr;
    output->list->count = 0;
    PublishSegments(output, &out);
    EXPECT_EQ(out, output->list);
    EXPECT_EQ(output->list->segments, output->segments);
    EXPECT_EQ(output->list->count, 0);

    const SegmentList* again = nullptr;
    PublishSegments(output, &again);
    EXPECT_EQ(again, out);
}

}  // namespace
}  // namespace om::test
