#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPut2 = 0x1B11E0, kReserve = 0x1B5240;

class PushBufferTest : public D3dFixture {
protected:
    uint32_t buffer = 0;
    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x1000);
    }
    uint32_t Put2(uint32_t first, uint32_t second) {
        ctx.ecx = first;
        ctx.edx = second;
        return CallStdcall(kPut2);
    }
};

TEST_F(PushBufferTest, Put2AppendsBelowTheLimitWithoutService) {
    SetPointers(buffer + 0x40, buffer + 0x49);
    EXPECT_EQ(Put2(0x0004030C, 0xC0FFEE01), buffer + 0x48);
    EXPECT_EQ(ctx.ecx, 0x0004030Cu);
    EXPECT_EQ(ctx.edx, 0xC0FFEE01u);
    EXPECT_EQ(ReadGuestU32(kDevice), buffer + 0x48);
    EXPECT_EQ(ReadGuestU32(buffer + 0x40), 0x0004030Cu);
    EXPECT_EQ(ReadGuestU32(buffer + 0x44), 0xC0FFEE01u);
    EXPECT_TRUE(service_sizes.empty());
}

// The pair would end exactly at the limit: the buffer is serviced first (kick-off size
// from the image), and a service that grants nothing is retried.
TEST_F(PushBufferTest, Put2EndingAtTheLimitServicesUntilRoomIsGranted) {
    SetPointers(buffer + 0x40, buffer + 0x48);
    on_service = [this] {
        if (service_sizes.size() == 2) SetPointers(buffer + 0x800, buffer + 0xC00);
    };
    const uint32_t at_limit = ReadGuestU32(buffer + 0x40);
    EXPECT_EQ(Put2(0x00081D98, 0x5EED0002), buffer + 0x808);
    EXPECT_EQ(service_sizes, (std::vector<uint32_t>{0x6A40, 0x6A40}));
    EXPECT_EQ(ctx.ecx, 0x00081D98u);
    EXPECT_EQ(ctx.edx, 0x5EED0002u);
    EXPECT_EQ(ReadGuestU32(buffer + 0x800), 0x00081D98u);
    EXPECT_EQ(ReadGuestU32(buffer + 0x804), 0x5EED0002u);
    EXPECT_EQ(ReadGuestU32(buffer + 0x40), at_limit);  // nothing written before the service
}

TEST_F(PushBufferTest, ReserveTakesTheSlackAndAsksForAtLeastTheKickOffSize) {
    struct Case {
        uint32_t limit_offset, words;  // write pointer at buffer + 0x300
        bool serviced;
        uint32_t asked;
    };
    const uint32_t k = 0x6A40;
    const Case cases[] = {
        {0x300 + 0x10 - 0x200, 4, true, k},            // w + 4n exactly at limit + 0x200
        {0x300 + 0x11 - 0x200, 4, false, 0},           // one byte less
        {0x300, 1, false, 0},                          // at the limit, within the slack
        {0x300, k / 4, true, k},                       // request of exactly K
        {0x100, k / 4 + 1, true, k + 4},               // above K: exactly the request
        {0x300, 0x7FF + 1, true, k},                   // below K
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        service_sizes.clear();
        SetPointers(buffer + 0x300, buffer + c.limit_offset);
        on_service = [this] { SetPointers(buffer + 0x900, buffer + 0xA00); };
        uint32_t record = kDevice;
        uint32_t p = CallStdcall(kReserve, {record, c.words});
        if (c.serviced) {
            EXPECT_EQ(p, buffer + 0x900);
            EXPECT_EQ(service_sizes, std::vector<uint32_t>{c.asked});
        } else {
            EXPECT_EQ(p, buffer + 0x300);
            EXPECT_TRUE(service_sizes.empty());
        }
    }
}

// The record reserved from is the one given, not the device behind the pointer word.
TEST_F(PushBufferTest, ReserveReadsTheRecordItIsGiven) {
    uint32_t record = AllocData(8);
    WriteWords(record, {buffer + 0x20, buffer + 0x40});
    SetPointers(buffer + 0x400, buffer + 0x100);
    EXPECT_EQ(CallStdcall(kReserve, {record, 2}), buffer + 0x20);
    EXPECT_TRUE(service_sizes.empty());
}

}  // namespace TW_TEST_FILE_ID
