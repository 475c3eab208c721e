// The assertion report with its two conversions and the log call faked.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kAssertFail = 0x31720;

class AssertionTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        WriteGuestU32(0x296194, kErrorDevice);
        // Each conversion hands out the next of two distinct buffers and records its text.
        Fake(0x31660, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            converted.push_back(ReadText(a[0]));
            return 0x2fce18 + 0x800 * static_cast<uint32_t>(converted.size());
        }));
        Fake(0x2f910, [this](GuestContext* c) {
            logged = ReadWords(c->esp, 6);
            c->esp += 4;  // cdecl: it returns, as an error device outside the game's main loop does
        });
    }
    static constexpr uint32_t kErrorDevice = 0x01F0A5A0;
    std::vector<std::string> converted;
    std::vector<uint32_t> logged;
};

TEST_F(AssertionTest, ConvertsTheFileFirstAndReportsOnTheErrorDevice) {
    WriteText(0x230214, "Linker.cpp");
    WriteText(0x230240, "Root!=NULL");
    CallCdecl(kAssertFail, {0x230240, 0x230214, 165});
    EXPECT_EQ(converted, (std::vector<std::string>{"Linker.cpp", "Root!=NULL"}));
    // output_device_logf(error device, format, expression, file, line), after the call at 0x3174c.
    EXPECT_EQ(logged, (std::vector<uint32_t>{0x31751, kErrorDevice, 0x2315b0, 0x2fce18 + 0x1000, 0x2fce18 + 0x800, 165}));
}

}  // namespace
