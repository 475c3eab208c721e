// The lighting guards and the fixed event line over the guest runtime's own exception glue
// and logging. A two-section routine (the frame and the pairs of bsp_node_build_vertices)
// passes a thrown text on unchanged, and leaves both sections' names, the inner first, for
// any other exception. The event line goes through the real log routine: it is written on
// the log device, and dropped when its event name carries the suppression bit.
#include "unwind_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kData = 0x00500000, kTables = 0x00510000;
constexpr uint32_t kTextInfo = 0x26950c, kThrowBuffer = 0x2fae10;

class LightingGuardChainTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        const unwind_fixture::ThrowTypes types = unwind_fixture::WriteThrowTypesAndCatcher(tables);
        text_type = types.text_type;
        int_info = types.int_info;
        WriteTwoSectionGuard();
        Fake(0x302a0, [this](GuestContext* c) {  // error_history_append_unwind: recorded
            history.push_back({ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        Fake(0x41200, [this](GuestContext* c) {  // throws, on the running guest stack
            const uint32_t esp = c->esp;
            unwind_fixture::ThrowFromGuestStack(c, thrown_info, thrown_object);
            c->esp = esp + 4;
        });
        WriteWords(kData, {0, 0});
    }
    // bsp_node_build_vertices' exception data: the outer try (states 0 to 2, its catch state
    // 3) holds the inner one (state 1, its catch state 2); each has its text and catch-all pair.
    void WriteTwoSectionGuard() {
        const uint32_t map = tables.Table(32);
        WriteWords(map, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0});
        const uint32_t inner = tables.Handlers({{1, text_type, uint32_t(-0x2c), 0x143864}, {0, 0, 0, 0x143878}});
        const uint32_t outer = tables.Handlers({{1, text_type, uint32_t(-0x114), 0x143eab}, {0, 0, 0, 0x143ec2}});
        const uint32_t tries = tables.Table(40);
        WriteWords(tries, {1, 1, 2, 2, inner, 0, 2, 3, 2, outer});
        const uint32_t info = tables.Table(32);
        WriteWords(info, {0x19930520, 4, map, 2, tries, 0, 0, 0});
        ExceptionTables::WriteStub(0x1a4fe0, info);
    }
    struct Line {
        uint32_t return_address, format, name;
        bool operator==(const Line&) const = default;
    };
    ExceptionTables tables{kTables};
    uint32_t text_type = 0, int_info = 0, thrown_object = 0, thrown_info = 0;
    std::vector<Line> history;
};

TEST_F(LightingGuardChainTest, AThrownTextPassesBothSectionsUnchanged) {
    WriteWideText(kThrowBuffer, u"Bad light map");
    WriteGuestU32(kData + 0x40, kThrowBuffer);
    thrown_object = kData + 0x40;
    thrown_info = kTextInfo;
    EXPECT_EQ(CallCdecl(0x41000), 1u);
    EXPECT_EQ(ReadGuestU32(kData), kThrowBuffer);  // the catcher's text slot
    EXPECT_EQ(ReadGuestU32(kData + 4), 0u);        // not the catch-all
    EXPECT_TRUE(history.empty());
}

TEST_F(LightingGuardChainTest, AnyOtherExceptionNamesBothSectionsInnerFirst) {
    WriteGuestU32(kData + 0x40, 5);
    thrown_object = kData + 0x40;
    thrown_info = int_info;
    EXPECT_EQ(CallCdecl(0x41000), 1u);
    EXPECT_EQ(ReadGuestU32(kData + 4), 1u);
    EXPECT_EQ(history, (std::vector<Line>{{0x143ed1, 0x229994, 0x25b160}, {0x143ed1, 0x229994, 0x25b110}}));
}

// The log routine over a recording device at the log device's global, the formatter a
// stand-in that copies its format (the format has no directives), the name table holding
// event 763 with or without the suppression bit.
class FixedEventLineTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        device = InstallOutputDevice(0x296190);
        WriteWideText(0x25bcf8, u"Lighting ready");
        Fake(0x135f0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(ReadGuestU32(a[2])));
                 return uint32_t(ReadWideText(a[0]).size());
             }));
    }
    void NameTable(uint32_t flags) {
        const uint32_t data = AllocData(4 * 800), entry = AllocData(16);
        WriteWords(entry, {763, flags, 0, 0});
        WriteGuestU32(data + 4 * 763, entry);
        WriteWords(0x381030, {data, 800, 800});
        WriteGuestU32(0x381020, 0x5A17);
    }
    uint32_t device = 0;
};

TEST_F(FixedEventLineTest, WrittenUnlessItsNameIsSuppressed) {
    NameTable(0x0EFF);
    CallCdecl(0x146b10);
    ASSERT_EQ(device_lines[device].size(), 1u);
    EXPECT_EQ(device_lines[device][0], (std::pair<std::u16string, uint32_t>{u"Lighting ready", 763}));
    device_lines[device].clear();
    NameTable(0x1000);
    CallCdecl(0x146b10);
    EXPECT_TRUE(device_lines[device].empty());
}

}  // namespace TW_TEST_FILE_ID
