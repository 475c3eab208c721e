// The register window: sized access, computed registers, write behaviour and
// the GPU interrupt line, on the register file alone (no GPU thread).
#include <thread>

#include "gpu_fixture.h"
#include "kernel/interrupts.h"

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
bool GpuLineRaised() { return (InterruptLines.load() >> kGpuInterruptLine) & 1; }

TEST_F(RegisterFileTest, SizedReadsPickTheirBytesOfTheWord) {
    struct Case {
        uint32_t address, size, expected;
    } cases[] = {
        {0xFD000000, 4, 0x02A000A1}, {0xFD000000, 2, 0x00A1}, {0xFD000002, 1, 0xA0},
        {0xFD000002, 2, 0x02A0},     {0xFD000001, 3, 0x02A000}, {0xFD001800, 4, 0x02A010DE},
        {0xFD003214, 4, 0x10},  // PFIFO cache status always reads empty
    };
    for (const Case& c : cases)
        EXPECT_EQ(Nv2aMmioRead(c.address, c.size), c.expected) << std::hex << c.address << " size " << c.size;
}

TEST_F(RegisterFileTest, NarrowWritesMergeIntoTheWord) {
    WriteRegister(0x1234, 0x11223344);
    Nv2aMmioWrite(kWindow + 0x1236, 0xAABBCCDD, 2);  // upper half only
    EXPECT_EQ(ReadRegister(0x1234), 0xCCDD3344u);
    Nv2aMmioWrite(kWindow + 0x1235, 0xEE, 1);
    EXPECT_EQ(ReadRegister(0x1234), 0xCCDDEE44u);
    Nv2aMmioWrite(kWindow + 0x1237, 0xFFFF, 2);  // runs past the word: the excess falls away
    EXPECT_EQ(ReadRegister(0x1234), 0xFFDDEE44u);
}

TEST_F(RegisterFileTest, TopOfTheWindowStaysInsideTheRegisterFile) {
    Nv2aMmioWrite(0xFDFFFFFC, 0xCAFEF00D, 4);
    EXPECT_EQ(Nv2aMmioRead(0xFDFFFFFC, 4), 0xCAFEF00Du);
    EXPECT_EQ(*GetRegisterSlot(0xFFFFFC), 0xCAFEF00Du);
    EXPECT_EQ(Nv2aMmioRead(0xFDFFFFFF, 4), 0xCAu);
    // Offsets above the window (a caller outside it) fold into the file, never past it.
    EXPECT_EQ(GetRegisterSlot(0x7FFFFFFC), GetRegisterSlot(0xFFFFFC));
}

TEST_F(RegisterFileTest, InstanceMemoryWindowIsTheTopMegabyteOfRam) {
    WriteRegister(0x700010, 0x12345678);
    EXPECT_EQ(ReadGuestU32(0x83F00010), 0x12345678u);
    EXPECT_EQ(ReadGuestU32(0xF3F00010), 0x12345678u);  // the physical mirror sees it too
    WriteGuestU32(0x83FFFFFC, 0x9ABCDEF0);
    EXPECT_EQ(ReadRegister(0x7FFFFC), 0x9ABCDEF0u);
    EXPECT_EQ(ReadRamin(0xFFFFF), 0x9ABCDEF0u);  // unaligned offsets are taken word aligned
}

TEST_F(RegisterFileTest, PhysicalReadsWrapAtTheTopOfRam) {
    WriteGuestU16(kPhysicalBase + kPhysicalSize - 2, 0x5678);
    WriteGuestU16(kPhysicalBase, 0x1234);
    EXPECT_EQ(ReadPhysicalU32(kPhysicalSize - 2), 0x12345678u);
    EXPECT_EQ(ReadPhysicalU32(0xFFFFFFFE), 0x12345678u);  // any address folds into the 64 MB
    EXPECT_EQ(ReadPhysicalU32(0x80000000), 0x00001234u);
}

TEST_F(RegisterFileTest, FifoWordsReachTheFifoNotTheRegisterFile) {
    WriteRegister(0x3248, 0x55);                     // reference through PFIFO
    EXPECT_EQ(ReadRegister(0x800048), 0x55u);        // ... and seen through the USER area
    WriteRegister(0x800044, 0x120);                  // get through USER
    EXPECT_EQ(ReadRegister(0x3244), 0x120u);
    EXPECT_EQ(*GetRegisterSlot(0x3244), 0u);
    EXPECT_EQ(ReadRegister(0x800050), 0u);           // other USER offsets read 0
    WriteRegister(0x800050, 7);                      // ... and writes are dropped
    EXPECT_EQ(*GetRegisterSlot(0x800050), 0u);
    EXPECT_EQ(ReadRegister(0x3220) & 0x100, 0x100u); // get != put: DMA push busy
    WriteRegister(0x3244, 0);
    EXPECT_EQ(ReadRegister(0x3220) & 0x100, 0u);
}

TEST_F(RegisterFileTest, TimerWritesSetTheLowWordAndKeepTheHighWord) {
    uint32_t high = ReadRegister(0x9410);
    WriteRegister(0x9400, 0x12345678);
    uint32_t low = ReadRegister(0x9400);
    EXPECT_GE(low, 0x12345660u);
    EXPECT_LT(low - 0x12345660u, 233u * 32 * 50000);  // well under 50 ms of ticks
    EXPECT_EQ(low & 0x1F, 0u);
    EXPECT_EQ(ReadRegister(0x9410), high);

    WriteRegister(0x9410, 0x0000ABCD);
    EXPECT_EQ(ReadRegister(0x9410), 0x0000ABCDu);
    // The timer runs at 32 units per tick of a 233.33 MHz clock.
    uint64_t before = ReadPtimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double units_per_ns = static_cast<double>(ReadPtimer() - before) / 20e6;
    EXPECT_GT(units_per_ns, 32 * 0.2333 * 0.9);
    EXPECT_LT(units_per_ns, 32 * 0.2333 * 2.0);
}

TEST_F(RegisterFileTest, ScanLineCyclesOncePerSixtiethOfASecond) {
    // 525 lines per 1/60 s: between two reads the line advances by the host time
    // elapsed, taken from stamps just before and after each read.
    constexpr double kLinesPerNanosecond = 525.0 * 60.0 / 1e9;
    struct Sample {
        uint64_t before;
        uint32_t line;
        uint64_t after;
    };
    auto sample = [] {
        Sample s;
        s.before = HostNanoseconds();
        s.line = ReadRegister(0x600808);
        s.after = HostNanoseconds();
        return s;
    };
    int compared = 0;
    Sample previous = sample();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        Sample current = sample();
        EXPECT_LT(current.line, 525u);
        // Only pairs less than a frame apart tell how far the line went round.
        if (current.after - previous.before < 15000000) {
            uint32_t advanced = (current.line + 525 - previous.line) % 525;
            EXPECT_GE(advanced + 1.0, (current.before - previous.after) * kLinesPerNanosecond);
            EXPECT_LE(advanced, (current.after - previous.before) * kLinesPerNanosecond + 1.0);
            ++compared;
        }
        previous = current;
    }
    EXPECT_GT(compared, 0);
}

// The summary register and interrupt line 3 follow status & enable, gated by the master enable.
TEST_F(RegisterFileTest, InterruptLineFollowsStatusEnablesAndMaster) {
    struct Case {
        uint32_t master, status_offset, status, enable, summary;
        bool raised;
    } cases[] = {
        {1, 0x600100, 1, 1, 1u << 24, true},
        {0, 0x600100, 1, 1, 1u << 24, false},  // status without the master enable
        {1, 0x600100, 1, 0, 0, false},
        {1, 0x400100, 0x00100000, 0x00100000, 1u << 12, true},
        {1, 0x400100, 0x00100000, 0x00000001, 0, false},
        {1, 0x002100, 0x10, 0x10, 1u << 8, true},
        {1, 0x009100, 1, 1, 0, false},  // the timer takes no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status_offset << " status " << c.status);
        uint32_t enable_offset = c.status_offset + 0x40;
        StoreRegisterWord(c.status_offset, c.status);
        WriteRegister(0x140, c.master);
        WriteRegister(enable_offset, c.enable);
        EXPECT_EQ(ReadRegister(0x100), c.summary);
        EXPECT_EQ(GpuLineRaised(), c.raised);
        // Write-one-to-clear lowers the line again.
        WriteRegister(c.status_offset, 0xFFFFFFFF);
        EXPECT_EQ(*GetRegisterSlot(c.status_offset), 0u);
        EXPECT_FALSE(GpuLineRaised());
        WriteRegister(enable_offset, 0);
    }
}

TEST_F(RegisterFileTest, StatusWritesClearOnlyTheBitsWritten) {
    StoreRegisterWord(0x600100, 0x3);
    WriteRegister(0x600100, 0x1);
    EXPECT_EQ(ReadRegister(0x600100), 0x2u);
    Nv2aMmioWrite(kWindow + 0x600100, 0x02, 1);  // a byte write merges, then clears what it names
    EXPECT_EQ(ReadRegister(0x600100), 0x0u);
}

}  // namespace TW_TEST_FILE_ID
