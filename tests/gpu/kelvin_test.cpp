// The 3D class on the GPU thread: begin/end hand-off to draw assembly, vertex
// data, semaphores and reports seen by the guest, DMA contexts, the software method.
#include <cstring>

#include "gpu_fixture.h"
#include "kernel/interrupts.h"

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
// Each test queues method words with push, lets the GPU thread parse them, and then checks
// g_kelvin, the recorded renderer calls, guest memory or the registers. The GPU thread changes
// that state while it works, so results are read after a successful Kick, or after WaitFor has
// seen the expected register value. Bindings, offsets and cursors set by one method stay in force
// for the methods queued after it, so the order of the pushes is part of what is tested.
constexpr uint32_t kBeginEnd = 0x17FC;

// Pushbuffers carry raw 32-bit words, so a float goes in as its bit pattern: FloatBits(1) is
// 0x3F800000. Copying the bytes avoids reading a float through an integer pointer, which is
// undefined behaviour.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Copies the four components of a current attribute so that one EXPECT_EQ compares them all. It
// takes no lock, so call it before anything is queued or after a Kick has returned true.
std::vector<float> Attribute(uint32_t index) {
    return std::vector<float>(g_kelvin.attributes[index], g_kelvin.attributes[index] + 4);
}

bool GpuLineRaised() { return (InterruptLines.load() >> kGpuInterruptLine) & 1; }

FRESH_PROCESS_TEST_F(GpuThreadTest, BeginEndHandsTheOpenPrimitiveToDrawAssembly) {
    // In the draw arrays case 0x02000010 holds the first index in its low 24 bits (16) and the
    // count minus one in its top byte (2), which gives elements 16, 17 and 18.
    struct Case {
        const char* name;
        void (*body)(Pushbuffer&);
        RecordedDraw expected;
    } cases[] = {
        {"draw arrays", [](Pushbuffer& p) { p.Kelvin(0x1810, {0x02000010}); }, {5, 1, {16, 17, 18}, {}, {}}},
        {"16-bit elements, low half first", [](Pushbuffer& p) { p.Kelvin(0x1800, {0x00050004}); }, {5, 1, {4, 5}, {}, {}}},
        {"32-bit elements", [](Pushbuffer& p) { p.MethodNonIncreasing(0, 0x1808, {7, 0x12345678}); },
         {5, 1, {7, 0x12345678}, {}, {}}},
        {"inline array", [](Pushbuffer& p) { p.MethodNonIncreasing(0, 0x1818, {0x3F800000, 2}); },
         {5, 2, {}, {0x3F800000, 2}, {}}},
        {"nothing supplied", [](Pushbuffer&) {}, {5, 0, {}, {}, {}}},
        {"a second begin discards the first",
         [](Pushbuffer& p) {
             // Element 1 belongs to primitive 5 and is lost when primitive 6 begins, so only
             // element 2 is drawn.
             p.Kelvin(0x1808, {1});
             p.Kelvin(kBeginEnd, {6});
             p.Kelvin(0x1808, {2});
         },
         {6, 1, {2}, {}, {}}},
    };
    // All cases go out in a single kick, so anything one primitive leaves behind would show up in
    // the next draw.
    for (const Case& c : cases) {
        push.Kelvin(kBeginEnd, {5});
        c.body(push);
        push.Kelvin(kBeginEnd, {0});
    }
    ASSERT_TRUE(push.Kick());
    // Seven begins yield six draws: the discarded begin records none, while the empty begin/end
    // pair still records one with array mode 0. The size must match before the loop indexes draws
    // by case.
    ASSERT_EQ(recorded.draws.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RecordedDraw& got = recorded.draws[i];
        EXPECT_EQ(got.primitive, cases[i].expected.primitive);
        EXPECT_EQ(got.array_mode, cases[i].expected.array_mode);
        EXPECT_EQ(got.elements, cases[i].expected.elements);
        EXPECT_EQ(got.inline_words, cases[i].expected.inline_words);
        EXPECT_TRUE(got.immediate.empty());
    }
    EXPECT_EQ(g_kelvin.primitive, 0u);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, ImmediateVerticesOnlyInsideBeginEnd) {
    EXPECT_EQ(Attribute(3), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(Attribute(0), (std::vector<float>{0, 0, 0, 1}));

    // Outside BEGIN_END the current value changes but no vertex is made.
    push.Kelvin(0x1A00, {FloatBits(1), FloatBits(2), FloatBits(3), FloatBits(4)});
    push.Kelvin(kBeginEnd, {4});
    push.Kelvin(0x1A10, {FloatBits(9), FloatBits(9), FloatBits(9), FloatBits(9)});  // attribute 1: no vertex
    // The lowest byte is the first component: 0x00, 0x80, 0xFF, 0x00 become 0, 128/255, 1, 0.
    push.Kelvin(0x1940 + 4 * 3, {0x00FF8000});  // attribute 3 as bytes / 255
    // The low half is x = 3 and the high half is signed, so 0xFFFE is y = -2. The missing z and w
    // become 0 and 1, replacing the 3 and 4 stored before the begin.
    push.Kelvin(0x1900, {0xFFFE0003});          // attribute 0 as two shorts: completes a vertex
    push.Kelvin(0x1880, {FloatBits(5), FloatBits(6)});  // attribute 0 as two floats: completes one
    push.Kelvin(0x1980, {0x0002FFFF});                  // attribute 0 as four shorts, first word only
    push.Kelvin(kBeginEnd, {0});
    ASSERT_TRUE(push.Kick());

    ASSERT_EQ(recorded.draws.size(), 1u);
    const RecordedDraw& draw = recorded.draws[0];
    EXPECT_EQ(draw.array_mode, 3u);
    // A vertex is a snapshot of 16 attributes with 4 floats each, whether or not they were written
    // since the last vertex.
    ASSERT_EQ(draw.immediate.size(), 2u * 64);
    auto vertex_attribute = [&](size_t vertex, size_t attribute) {
        const float* first = &draw.immediate[vertex * 64 + attribute * 4];
        return std::vector<float>(first, first + 4);
    };
    EXPECT_EQ(vertex_attribute(0, 0), (std::vector<float>{3, -2, 0, 1}));
    EXPECT_EQ(vertex_attribute(0, 1), (std::vector<float>{9, 9, 9, 9}));
    EXPECT_EQ(vertex_attribute(0, 3), (std::vector<float>{0, 128 / 255.0f, 1, 0}));
    EXPECT_EQ(vertex_attribute(1, 0), (std::vector<float>{5, 6, 0, 1}));
    EXPECT_EQ(Attribute(0), (std::vector<float>{-1, 2, 0, 1}));  // the last first word kept, no vertex
}

FRESH_PROCESS_TEST_F(GpuThreadTest, ProgramAndConstantUploadsDropWhatRunsPastTheEnd) {
    push.Kelvin(0x1E9C, {130});
    // The upload window holds eight slots of 16 bytes, and the cursor, not the method address,
    // picks the destination. Slot 8 goes through 0x0B00 again but belongs at 138; without the
    // modulo it would hit 0x0B80, the constant upload.
    for (uint32_t slot = 0; slot < 10; ++slot) push.Kelvin(0x0B00 + 16 * (slot % 8), {slot, 1, 2, 3});
    push.Kelvin(0x1EA4, {190});
    for (uint32_t slot = 0; slot < 3; ++slot)
        push.Kelvin(0x0B80, {FloatBits(static_cast<float>(slot)), 0, 0, FloatBits(1)});
    ASSERT_TRUE(push.Kick());
    // Dropped words still count, 10 slots of 4 words, and the cursor likewise moves on to 140.
    EXPECT_EQ(g_kelvin.program_uploads, 40u);
    EXPECT_EQ(g_kelvin.program_cursor, 140u);
    for (uint32_t slot = 130; slot < kProgramSlots; ++slot) EXPECT_EQ(g_kelvin.program[slot][0], slot - 130);
    EXPECT_EQ(g_kelvin.program[129][0], 0u);
    EXPECT_EQ(g_kelvin.constant_cursor, 193u);
    EXPECT_EQ(g_kelvin.constants[190][0], 0.0f);
    EXPECT_EQ(g_kelvin.constants[191][0], 1.0f);
    EXPECT_EQ(g_kelvin.constants[191][3], 1.0f);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, SemaphoresAndReportsLandInGuestMemory) {
    const uint32_t semaphore = kPhysicalBase + kSemaphoreBase;
    const uint32_t top = kPhysicalBase + kPhysicalSize;
    // The areas start as all ones so that zeros written by a report differ from untouched memory.
    for (uint32_t i = 0; i < 32; i += 4) WriteGuestU32(semaphore + 0x80 + i, 0xFFFFFFFF);
    for (uint32_t i = 4; i <= 8; i += 4) WriteGuestU32(top - i, 0xFFFFFFFF);
    for (uint32_t i = 0; i <= 8; i += 4) WriteGuestU32(kPhysicalBase + i, 0xFFFFFFFF);
    // A DMA object at the top of RAM, for writes that run past it.
    constexpr uint32_t kTopDmaInstance = 0x20050, kTopDmaHandle = 0xD0000002;
    WriteDmaObject(kTopDmaInstance, kPhysicalSize - 0x100, 0xFFFF);
    WriteRamhtEntry(4, kTopDmaHandle, kTopDmaInstance);

    push.Kelvin(0x1A4, {kSemaphoreDmaHandle});
    push.Kelvin(0x1A8, {kSemaphoreDmaHandle});
    push.Kelvin(0x1D6C, {0x40});
    push.Kelvin(0x1D70, {0x1234});
    push.Kelvin(0x17D0, {0x80});
    // Past the top of RAM the writes continue at its bottom, never outside it.
    push.Kelvin(0x1A8, {kTopDmaHandle});
    // The object starts 0x100 below the top, so offset 0xF8 leaves 8 bytes there; the other 8 of
    // the 16-byte report land at the bottom.
    push.Kelvin(0x17D0, {0xF8});
    // This release must follow the report, which covers the same bytes and would zero it. It
    // starts 2 bytes below the top: 0xCCDD stays there and 0xAABB wraps to address 0.
    push.Kelvin(0x1D6C, {kPhysicalSize - kSemaphoreBase - 2});
    push.Kelvin(0x1D74, {0xAABBCCDD});
    ASSERT_TRUE(push.Kick());

    EXPECT_EQ(ReadGuestU32(semaphore + 0x40), 0x1234u);
    EXPECT_EQ(ReadGuestU32(kPhysicalMirrorBase + kSemaphoreBase + 0x40), 0x1234u);  // the guest's other view
    for (uint32_t i = 0; i < 16; i += 4) EXPECT_EQ(ReadGuestU32(semaphore + 0x80 + i), 0u);
    EXPECT_EQ(ReadGuestU32(semaphore + 0x90), 0xFFFFFFFFu);

    EXPECT_EQ(ReadGuestU32(top - 8), 0u);
    EXPECT_EQ(ReadGuestU16(top - 4), 0u);
    EXPECT_EQ(ReadGuestU16(top - 2), 0xCCDDu);
    EXPECT_EQ(ReadGuestU16(kPhysicalBase), 0xAABBu);
    EXPECT_EQ(ReadGuestU16(kPhysicalBase + 2), 0u);
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 4), 0u);
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 8), 0xFFFFFFFFu);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, RebindingADmaContextRereadsTheObject) {
    push.Kelvin(0x1A4, {kSemaphoreDmaHandle});
    push.Kelvin(0x1D6C, {0x40});
    push.Kelvin(0x1D70, {1});
    // The first release has to finish before the object is rewritten, or the GPU thread could
    // already pick up the new base.
    ASSERT_TRUE(push.Kick());
    WriteDmaObject(kSemaphoreDmaInstance, 0x00300000, 0xFFFF);
    push.Kelvin(0x1D70, {2});  // the cached object still points at the old base
    push.Kelvin(0x1A4, {kSemaphoreDmaHandle});
    push.Kelvin(0x1D70, {3});
    ASSERT_TRUE(push.Kick());
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + kSemaphoreBase + 0x40), 2u);
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + 0x00300000 + 0x40), 3u);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, SoftwareMethodWaitsForTheGuestsAcknowledgement) {
    WriteRegister(0x140, 1);
    WriteRegister(0x400140, 0x00100000);
    push.Bind(2, kKelvinHandle);
    push.Kelvin(0x1A4, {kSemaphoreDmaHandle});
    push.Kelvin(0x1D6C, {0x10});
    push.Method(2, 0x100, {0});  // no data: no trap
    push.Method(2, 0x100, {5});
    push.Kelvin(0x1D70, {0x77});
    // Put is written directly, without waiting for the FIFO to drain, because it stops at the trap
    // until the acknowledgement below.
    WriteRegister(0x3240, push.cursor);

    ASSERT_TRUE(WaitFor([] { return (ReadRegister(0x400100) & 0x00100000) != 0; }));
    EXPECT_EQ(ReadRegister(0x400704), (2u << 16) + 0x100);
    // Data 5 shows that the earlier method with data 0 was passed over.
    EXPECT_EQ(ReadRegister(0x400708), 5u);
    EXPECT_EQ(ReadRegister(0x400108), 1u);
    EXPECT_TRUE(GpuLineRaised());
    EXPECT_EQ(ReadRegister(0x3220) & 0x100, 0x100u);  // still inside the run
    // Gives the GPU thread time to run on wrongly; checking at once could miss a late release.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + kSemaphoreBase + 0x10), 0u);  // nothing after the trap ran

    WriteRegister(0x400100, 0x00100000);  // the guest's interrupt routine acknowledges
    EXPECT_FALSE(GpuLineRaised());
    uint32_t put = push.cursor;
    ASSERT_TRUE(WaitFor([put] { return ReadRegister(0x3244) == put && FifoIdle(); }));
    EXPECT_EQ(ReadGuestU32(kPhysicalBase + kSemaphoreBase + 0x10), 0x77u);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, ClearsAndFlipsReachTheRenderer) {
    push.Kelvin(0x1D94, {0xF0});
    push.Kelvin(0x012C, {0});
    push.Kelvin(0x0124, {0});  // flip write: only stored
    ASSERT_TRUE(push.Kick());
    EXPECT_EQ(recorded.clears, (std::vector<uint32_t>{0xF0}));
    // Two flip methods were sent, but only 0x012C counts as a flip.
    EXPECT_EQ(recorded.flips, 1);
}

}  // namespace TW_TEST_FILE_ID
