// The command FIFO: the GPU thread parsing pushbuffers that the test writes into
// guest memory, object binding through RAMHT, and the fatal malformed words.
#include <atomic>

#include "gpu_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
constexpr uint32_t kInlineArray = 0x1818;
constexpr uint32_t kBeginEnd = 0x17FC;

FRESH_PROCESS_TEST_F(GpuThreadTest, RendererIsBroughtUpBeforeTheFirstPushbuffer) {
    EXPECT_TRUE(recorded.vulkan_up);
    EXPECT_TRUE(g_kelvin.gpu_ready.load());
    EXPECT_EQ(SubchannelInstance(0), kKelvinInstance);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, IncreasingAndNonIncreasingHeaders) {
    push.Kelvin(kBeginEnd, {5});
    push.MethodNonIncreasing(0, kInlineArray, {1, 2, 3});  // all three to 0x1818
    push.Method(0, kInlineArray, {0xA, 0xB});             // 0x1818, then 0x181C
    push.Header(0, kInlineArray, 0, false);               // count 0: consumed alone
    push.Kelvin(kInlineArray, {4});
    push.Kelvin(kBeginEnd, {0});
    ASSERT_TRUE(push.Kick());
    ASSERT_EQ(recorded.draws.size(), 1u);
    EXPECT_EQ(recorded.draws[0].inline_words, (std::vector<uint32_t>{1, 2, 3, 0xA, 4}));
    EXPECT_EQ(g_kelvin.methods[0x181C / 4], 0xBu);
    EXPECT_EQ(g_kelvin.primitive, 0u);
}

FRESH_PROCESS_TEST_F(GpuThreadTest, JumpsCallAndReturnWrapInsidePhysicalMemory) {
    push.Kelvin(kBeginEnd, {5});
    push.Kelvin(kInlineArray, {0xA});
    push.Word(0x1000 | 2);  // call
    push.Kelvin(kInlineArray, {0xC});
    push.Word(0x20000000 | 0x2000);  // jump, old form
    push.Word(0xFFFFFFFF);           // never read
    push.At(0x1000);
    push.Kelvin(kInlineArray, {0xB});
    push.Word(0x00020000);  // return
    push.At(0x2000);
    push.Kelvin(kInlineArray, {0xD});
    push.Word(0x04003000 | 1);  // jump, new form, past the top of RAM: wraps to 0x3000
    push.At(0x3000);
    push.Kelvin(kInlineArray, {0xE});
    push.Kelvin(kBeginEnd, {0});
    uint32_t end = push.cursor + 0x04000000;  // get follows the unwrapped offsets
    ASSERT_TRUE(push.KickTo(end));
    ASSERT_EQ(recorded.draws.size(), 1u);
    EXPECT_EQ(recorded.draws[0].inline_words, (std::vector<uint32_t>{0xA, 0xB, 0xC, 0xD, 0xE}));
}

FRESH_PROCESS_TEST_F(GpuThreadTest, PutInsideTheDataWordsContinuesWithoutRepeats) {
    push.Kelvin(kBeginEnd, {5});
    uint32_t header = push.cursor;
    push.MethodNonIncreasing(0, kInlineArray, {1, 2, 3, 4});
    push.Kelvin(kBeginEnd, {0});
    ASSERT_TRUE(push.KickTo(header + 4 * 3));  // the header and two data words
    EXPECT_EQ(g_kelvin.inline_words, (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(push.KickTo(header + 4 * 3));  // a kick without new words does nothing
    EXPECT_EQ(g_kelvin.inline_words.size(), 2u);
    ASSERT_TRUE(push.Kick());
    ASSERT_EQ(recorded.draws.size(), 1u);
    EXPECT_EQ(recorded.draws[0].inline_words, (std::vector<uint32_t>{1, 2, 3, 4}));
}

FRESH_PROCESS_TEST_F(GpuThreadTest, MethodsGoToTheHandlerOfTheBoundClass) {
    push.Bind(1, kMemoryCopyHandle);
    push.Method(1, 0x30C, {0x1000, 0x2000});
    push.Bind(2, kUnknownClassHandle);
    push.MethodNonIncreasing(2, 0x200, {1, 2, 3, 4, 5, 6});
    push.Bind(3, 0x0BADBAD0);  // not in RAMHT: class 0, ignored too
    push.Method(3, 0x17FC, {5});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(push.Kick());
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(recorded.transfers.size(), 2u);
    EXPECT_EQ(recorded.transfers[1].object_class, 0x39u);
    EXPECT_EQ(recorded.transfers[1].method, 0x310u);
    EXPECT_EQ(recorded.transfers[1].data, 0x2000u);

    size_t reports = 0;
    for (size_t at = log.find("[pgraph] class 42"); at != std::string::npos; at = log.find("[pgraph] class 42", at + 1))
        ++reports;
    EXPECT_EQ(reports, 4u) << log;
    EXPECT_NE(log.find("[pgraph] class 42 (subchannel 2) method 0200 <- 00000001 ignored"), std::string::npos);
    EXPECT_NE(log.find("[pfifo] RAMHT: no object for handle 0BADBAD0"), std::string::npos);
    EXPECT_NE(log.find("[pgraph] class 00 (subchannel 3) method 17FC <- 00000005 ignored"), std::string::npos);
    EXPECT_EQ(g_kelvin.primitive, 0u);  // the 3D object never saw it
}

TEST_F(RegisterFileTest, RamhtLookupTakesTheFirstValidEntry) {
    WriteRegister(0x2210, kRamhtConfig);
    WriteRamhtEntry(0, 0x1111, 0x30000, /*valid=*/false);
    WriteRamhtEntry(5, 0x1111, 0x30010);
    WriteRamhtEntry(6, 0x1111, 0x30020);
    WriteRamhtEntry(600, 0x2222, 0x30030);  // in the second 4 KB of the table
    EXPECT_EQ(LookupRamht(0x1111), 0x30010u);
    EXPECT_EQ(LookupRamht(0x3333), 0xFFFFFFFFu);
    EXPECT_EQ(LookupRamht(0x2222), 0xFFFFFFFFu);  // beyond a 4 KB table
    WriteRegister(0x2210, kRamhtConfig | (1u << 16));  // 8 KB
    EXPECT_EQ(LookupRamht(0x2222), 0x30030u);
}

TEST_F(RegisterFileTest, DmaObjectBaseTakesTheByteAdjust) {
    WriteDmaObject(0x30000, 0x01234567, 0xFFFF);
    DmaObject dma = ReadDmaObject(0x30000);
    EXPECT_EQ(dma.base, 0x01234567u);
    EXPECT_EQ(dma.limit, 0xFFFFu);
    EXPECT_EQ(ReadDmaObject(0xFFFFFFFF).base, 0u);
}

// Malformed pushbuffers end the program with a message naming the word and where it was.
class MalformedPushbufferTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void RunPushbufferOf(void (*build)(Pushbuffer&)) {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
    StartNv2a();
    SetUpInstanceMemory();
    Pushbuffer push;
    push.Bind(0, kKelvinHandle);
    build(push);
    push.Kick();
    std::exit(0);  // no fatal error: the death test fails
}

TEST_F(MalformedPushbufferTest, EndsTheProgramWithTheWordAndPosition) {
    struct Case {
        const char* name;
        void (*build)(Pushbuffer&);
        const char* message;
    } cases[] = {
        {"bit 31 without a jump", [](Pushbuffer& p) { p.Word(0x80000000); },
         "FATAL: \\[pfifo\\] bad pushbuffer command 80000000 at 00000008"},
        {"return bits that are no return", [](Pushbuffer& p) { p.Word(0x00030000); },
         "FATAL: \\[pfifo\\] bad pushbuffer command 00030000 at 00000008"},
        {"return without call", [](Pushbuffer& p) { p.Word(0x00020000); },
         "FATAL: \\[pfifo\\] pushbuffer return without call at 00000008"},
        {"nested call",
         [](Pushbuffer& p) {
             p.Word(0x100 | 2);
             p.At(0x100);
             p.Word(0x200 | 2);
         },
         "FATAL: \\[pfifo\\] nested pushbuffer call at 00000100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RunPushbufferOf(c.build), testing::ExitedWithCode(1), c.message);
    }
}

// The guest streams semaphore releases through a ring, kicking after every chunk
// and now and then inside a method's data words, as the game's library does. Each
// get it reads must already show the effects of every method before it, and every
// get the parser owes (after a run that stopped inside data words, after the jump
// back) must arrive, or the waits below time out.
FRESH_PROCESS_TEST_F(GpuThreadTest, GetIsPublishedWithTheEffectsOfEveryMethodBeforeIt) {
    constexpr uint32_t kRing = 0x1000, kChunk = 16, kSlots = 64, kLaps = 40;
    constexpr uint32_t kSemaphoreOffset = 0x100;
    std::atomic_ref<uint32_t> semaphore(
        *reinterpret_cast<uint32_t*>(GuestPtr(kPhysicalBase + kSemaphoreBase + kSemaphoreOffset)));
    push.Kelvin(0x1A4, {kSemaphoreDmaHandle});
    push.Word(kRing | 1);  // jump into the ring
    ASSERT_TRUE(push.KickTo(kRing));

    uint32_t released = 0;
    for (uint32_t lap = 0; lap < kLaps; ++lap) {
        for (uint32_t slot = 0; slot < kSlots; ++slot) {
            const uint32_t chunk = kRing + slot * kChunk;
            push.At(chunk);
            push.Method(0, 0x1D6C, {kSemaphoreOffset, ++released});  // offset, then release
            push.Word(0);                                            // a header with no data words
            if (slot % 5 == 2) {  // put between the offset and the release
                ASSERT_TRUE(push.KickTo(chunk + 8)) << "lap " << lap << " slot " << slot;
            }
            WriteRegister(0x3240, chunk + kChunk);

            uint32_t get = ReadRegister(0x3244);
            uint32_t value = semaphore.load(std::memory_order_acquire);
            ASSERT_GE(get, kRing);
            ASSERT_LE(get, chunk + kChunk);
            // get = chunk end - 4 or chunk end once a chunk's release has run.
            uint32_t done_in_lap = (get - kRing + 4) / kChunk;
            ASSERT_GE(value, lap * kSlots + done_in_lap) << "get " << std::hex << get;
        }
        push.At(kRing + kSlots * kChunk);
        push.Word(kRing | 1);
        ASSERT_TRUE(push.KickTo(kRing)) << "lap " << lap;
        ASSERT_EQ(semaphore.load(std::memory_order_acquire), released);
    }
}

}  // namespace TW_TEST_FILE_ID
