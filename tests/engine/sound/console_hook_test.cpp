// The console-output entry behind the host's override: the hook echoes the text into the
// host's log while the host runs an engine console command, then hands the unchanged guest
// context to the translated routine, which pops its two arguments.
#include <string>

#include "input/automation.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConsoleOutput = 0x827f0, kPlatformExecCommand = 0x16e600, kEvent = 0x2f8;

struct ConsoleHookTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        console = AllocData(32);
        target = AllocData(64);
        device = InstallOutputDevice();
        WriteGuestU32(target + 40, ReadGuestU32(device));
        text = AllocData(64);
        WriteWideText(text, u"engine says hi");
        // The platform's command routine writes one line through the console-output entry.
        Fake(kPlatformExecCommand, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 const uint32_t esp = c->esp;
                 c->ecx = console;
                 c->esp -= 12;
                 WriteWords(c->esp, {0x16e6ff, text, kEvent});
                 LookupGuestFunction(kConsoleOutput)(c);
                 EXPECT_EQ(c->esp, esp);  // the return address and both arguments popped
                 return 1u;
             }));
    }
    uint32_t console = 0, target = 0, device = 0, text = 0;
};

TEST_F(ConsoleHookTest, TheHookEchoesWhileACommandRunsWithOrWithoutATarget) {
    const uint32_t viewport = AllocData(64);
    for (uint32_t at12 : {0u, target}) {
        WriteGuestU32(console + 12, at12);
        device_lines.clear();
        PrepareCall({});
        testing::internal::CaptureStderr();
        EXPECT_EQ(ExecConsoleCommand(&ctx, viewport, "stat"), 1u);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[vureza]   engine says hi"), std::string::npos) << err;
        if (at12 == 0) {
            EXPECT_TRUE(device_lines.empty());
        } else {
            EXPECT_EQ(device_lines[target + 40],
                      (std::vector<std::pair<std::u16string, uint32_t>>{{u"engine says hi", kEvent}}));
        }
    }
    // Outside a command the hook only hands over.
    device_lines.clear();
    testing::internal::CaptureStderr();
    CallThiscall(kConsoleOutput, console, {text, kEvent});
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("engine says hi"), std::string::npos);
    EXPECT_EQ(device_lines[target + 40].size(), 1u);
}

}  // namespace TW_TEST_FILE_ID
