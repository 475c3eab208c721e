// An exception inside one entry's texture upload passes out of bsp_model_build_buffers over
// the guest runtime's own throw and frame handler: every guarded section it leaves appends
// its name, innermost first (the upload, the zone loop, then the five of the routine), and
// a thrown text passes them all unchanged. The routine's exception data is written here
// with the try states the translation keeps.
#include "driver_fixture.h"
#include "game/lighting/unwind_fixture.h"

namespace TW_TEST_FILE_ID {

namespace geo = guest::lighting::geometry;

constexpr uint32_t kData = 0x00500000, kTables = 0x00510000;
constexpr uint32_t kThrow = 0x18de1e, kTextInfo = 0x26950c, kThrowBuffer = 0x2fae10;

class BuildUnwindTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The runtime's own throw, where the engine fixture put a stand-in.
        for (uint32_t i = 0; i < kDispatchTableCount; ++i)
            if (kDispatchTable[i].address == kThrow) Fake(kThrow, kDispatchTable[i].function);
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        const unwind_fixture::ThrowTypes types = unwind_fixture::WriteThrowTypesAndCatcher(tables);
        text_type = types.text_type;
        int_info = types.int_info;
        WriteDriverTables();
        WriteWords(kData, {0, 0});
        AllowBuilds();
        SmallModel();
        on_upload = [this](GuestContext* c) {  // throws from the renderer's hand-over
            const uint32_t esp = c->esp;
            unwind_fixture::ThrowFromGuestStack(c, thrown_info, thrown_object);
            c->esp = esp;
        };
    }
    // States 0 to 4 the five sections that close with the routine, 5 the zone loop, 6 the
    // upload, 9 the group objects; each try's catch state follows the tries inside it.
    void WriteDriverTables() {
        const int32_t parent[16] = {-1, 0, 1, 2, 3, 4, 5, 5, 4, 4, 4, 3, 2, 1, 0, -1};
        const uint32_t map = tables.Table(8 * 16);
        for (uint32_t s = 0; s < 16; ++s) WriteWords(map + 8 * s, {static_cast<uint32_t>(parent[s]), 0});
        struct Try {
            uint32_t low, high, catch_state, text_slot, text_funclet, any_funclet;
        };
        const Try tries[] = {{6, 6, 7, uint32_t(-0xa0), 0x14644e, 0x14646b},  {5, 7, 8, uint32_t(-0x78), 0x1464dd, 0x1464f7},
                             {9, 9, 10, uint32_t(-0x2c), 0x14591c, 0x145936}, {4, 10, 11, uint32_t(-0xa0), 0x146a36, 0x146a53},
                             {3, 11, 12, uint32_t(-0x78), 0x146a5d, 0x146a77}, {2, 12, 13, uint32_t(-0x78), 0x146a7e, 0x146a95},
                             {1, 13, 14, uint32_t(-0x78), 0x146a9c, 0x146ab3}, {0, 14, 15, uint32_t(-0x170), 0x146acb, 0x146ae8}};
        const uint32_t try_map = tables.Table(20 * 8);
        for (uint32_t t = 0; t < 8; ++t) {
            const Try& r = tries[t];
            const uint32_t handlers = tables.Handlers({{1, text_type, r.text_slot, r.text_funclet}, {0, 0, 0, r.any_funclet}});
            WriteWords(try_map + 20 * t, {r.low, r.high, r.catch_state, 2, handlers});
        }
        const uint32_t info = tables.Table(32);
        WriteWords(info, {0x19930520, 16, map, 8, try_map, 0, 0, 0});
        ExceptionTables::WriteStub(0x1a509e, info);
    }
    ExceptionTables tables{kTables};
    uint32_t text_type = 0, int_info = 0, thrown_object = 0, thrown_info = 0;
};

TEST_F(BuildUnwindTest, AnyOtherExceptionNamesTheUploadFirstThenEverySectionItLeaves) {
    WriteGuestU32(kData + 0x40, 5);
    thrown_object = kData + 0x40;
    thrown_info = int_info;
    const uint32_t head = ReadGuestU32(kpcr);
    EXPECT_EQ(CallCdecl(0x41000, {renderer, level, model}), 1u);
    EXPECT_EQ(ReadGuestU32(kData + 4), 1u);
    std::vector<uint32_t> names;
    for (const RecordedCall& h : history) {
        EXPECT_EQ(h.return_address, 0x146af7u);
        EXPECT_EQ(h.args[0], 0x229994u);
        names.push_back(h.args[1]);
    }
    EXPECT_EQ(names, (std::vector<uint32_t>{0x25b688, 0x25b664, 0x25b39c, 0x25b378, 0x25b358, 0x25b334, 0x25b2fc}));
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // The build stopped in its first upload: no final pass, no statistics.
    EXPECT_TRUE(finishes.empty());
    EXPECT_EQ(log_lines.size(), 1u);
}

TEST_F(BuildUnwindTest, AThrownTextPassesEverySectionUnchanged) {
    WriteWideText(kThrowBuffer, u"Renderer lost");
    WriteGuestU32(kData + 0x40, kThrowBuffer);
    thrown_object = kData + 0x40;
    thrown_info = kTextInfo;
    EXPECT_EQ(CallCdecl(0x41000, {renderer, level, model}), 1u);
    EXPECT_EQ(ReadGuestU32(kData), kThrowBuffer);
    EXPECT_EQ(ReadGuestU32(kData + 4), 0u);
    EXPECT_TRUE(history.empty());
}

}  // namespace TW_TEST_FILE_ID
