/*
 * Calls the guest routines for references, uses, fences and destruction on headers built in guest
 * memory, then checks those headers and the ordered log kept by the fixture's fakes. A header's
 * first word packs the references in its low 16 bits, the type in bits 16 to 18 and the uses from
 * bit 19, so one use adds 0x00080000. Type 5 headers can name a parent at +0x14, and many cases
 * check whose count or fence decides. By default 0x3D5 is the current reference and 0x3D3 the
 * completed one.
 */
#include "resource_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAddRef = 0x1B0B40, kRelease = 0x1B0B80, kAddUse = 0x1B0B00, kReleaseUse = 0x1B0C90,
                   kDestroy = 0x1B0A20, kIsBusy = 0x1B0BD0, kIsBusyEntry = 0x1B0BCF, kRegister = 0x1B0C60,
                   kGetType = 0x1B0980, kWaitIdle = 0x1B5320, kBlockWhileBusy = 0x1B52A0, kIsInUse = 0x1B0AC0;

using ResourcesTest = ResourceFixture;
using Events = std::vector<ResourceEvent>;

// The lifetime cases: the level surface holds one reference and one use on its texture.
TEST_F(ResourcesTest, LevelReleasingItsLastReferenceDestroysAnUnheldTextureFirst) {
    uint32_t texture = Header(0x01040001, 0x0123400, 0x3D1);
    // The level's data lies 0x400 bytes into the texture's block, so a separate free of it would
    // hit memory that goes with the texture.
    uint32_t level = Header(0x01050001, 0x0123800, 0, 0x00770000, 0, texture);
    EXPECT_EQ(CallStdcall(kRelease, {level}), 0u);
    // The texture waits on its own fence and frees its block; the level frees its header only.
    EXPECT_EQ(events, (Events{{"wait", 0x3D1, 0}, {"kfree", 0x80123400, 0}, {"free", texture, 0}, {"free", level, 0}}));
}

TEST_F(ResourcesTest, LevelKeepsAHeldTextureAndTakesItsFirstReferenceAgain) {
    uint32_t texture = Header(0x01040002);
    uint32_t level = Header(0x01050001, 0, 0, 0, 0, texture);
    EXPECT_EQ(CallStdcall(kAddRef, {level}), 2u);
    EXPECT_EQ(Common(texture), 0x01040002u);  // not the first: the parent keeps its count
    EXPECT_EQ(CallStdcall(kRelease, {level}), 1u);
    EXPECT_EQ(CallStdcall(kRelease, {level}), 0u);
    EXPECT_EQ(Common(texture), 0x01040001u);
    EXPECT_EQ(events, (Events{{"free", level, 0}}));
    // A level stands for one reference on its parent, however many it holds itself. Going from 0
    // to 1 takes that reference again, so the texture rises from 1 to 2, while the step from 1 to
    // 2 above left it alone.
    uint32_t unreferenced = Header(0x01050000, 0, 0, 0, 0, texture);
    EXPECT_EQ(CallStdcall(kAddRef, {unreferenced}), 1u);
    EXPECT_EQ(Common(texture), 0x01040002u);
}

TEST_F(ResourcesTest, BoundBufferOutlivesItsLastReferenceUntilItsLastUse) {
    uint32_t vb = Header(0x01000001, 0x0345600);
    CallStdcall(kAddUse, {vb});
    EXPECT_EQ(Common(vb), 0x01080001u);
    EXPECT_EQ(CallStdcall(kRelease, {vb}), 0u);
    // One use remains without a reference. Destroying now would free memory that is still bound,
    // so the log must stay empty until the use goes.
    EXPECT_EQ(Common(vb), 0x01080000u);
    EXPECT_TRUE(events.empty());
    CallStdcall(kReleaseUse, {vb});
    // Destroyed while its use is still counted: it waits for everything written so far.
    EXPECT_EQ(events, (Events{{"wait", 0x3D5, 0}, {"kfree", 0x80345600, 0}, {"free", vb, 0}}));
    // The header is still readable because the fake free just logs. The use still counted in it
    // explains the wait for 0x3D5, although the header's own fence is 0.
    EXPECT_EQ(Common(vb), 0x01080000u);
}

TEST_F(ResourcesTest, LevelUsesBindTheParentOnceAndTheLastUnbindDestroysAnUnheldParent) {
    uint32_t texture = Header(0x01040000, 0x0200000);
    uint32_t level = Header(0x01050001, 0, 0, 0, 0, texture);
    CallStdcall(kAddUse, {level});
    CallStdcall(kAddUse, {level});
    EXPECT_EQ(Common(level), 0x01150001u);
    EXPECT_EQ(Common(texture), 0x010C0000u);
    EXPECT_EQ(CallStdcall(kIsInUse, {Header(0x01050001, 0, 0, 0, 0, texture)}), 1u);
    CallStdcall(kReleaseUse, {level});
    EXPECT_EQ(Common(texture), 0x010C0000u);
    CallStdcall(kReleaseUse, {level});
    EXPECT_EQ(Common(level), 0x01050001u);
    // No wait is logged, unlike for the buffer above: the texture's fence is 0 and its use no
    // longer counts when it is destroyed.
    EXPECT_EQ(events, (Events{{"kfree", 0x80200000, 0}, {"free", texture, 0}}));
}

// In use: its own GPU uses, or a level's parent's; the word at +0x14 counts only for surfaces.
TEST_F(ResourcesTest, InUseTestLooksAtTheParentOfSurfacesOnly) {
    uint32_t bound = Header(0x01080001), unbound = Header(0x01040001);
    struct Case {
        uint32_t common, parent, in_use;
    };
    const Case cases[] = {
        {0x01040001, 0, 0},      {0x01080001, 0, 1},       {0x01050001, unbound, 0}, {0x010D0001, unbound, 1},
        {0x01050001, bound, 1},  {0x01040001, bound, 0},   {0x01050001, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(CallStdcall(kIsInUse, {Header(c.common, 0, 0, 0, 0, c.parent)}), c.in_use);
    }
}

TEST_F(ResourcesTest, BusyTestComparesFencesAcrossTheWrapAndClearsAPassedOne) {
    struct Case {
        uint32_t n, completed, fence;
        uint32_t busy;
    };
    // The results fit a comparison of distances back from n, modulo 2^32: a fence has passed when
    // it lies at least as far back as the completed reference. With n = 3, completed 0xFFFFFFFD is
    // 6 back and fence 0xFFFFFFFF is 4 back, so it is pending. With n = 5 and completed 1, the
    // same fence is 6 back against 4 and has passed, though a plain comparison of the values would
    // call it pending.
    const Case cases[] = {
        {0x3D5, 0x3D3, 0x3D3, 0},             // equal to the completed reference: passed
        {0x3D5, 0x3D3, 0x3D5 - 0, 1},         // one fence beyond it
        {0x3D5, 0x3D1, 0x3D3, 1},
        {0x00000003, 0xFFFFFFFD, 0xFFFFFFFF, 1},  // the counter has wrapped past 0xFFFFFFFF
        {0x00000003, 0xFFFFFFFF, 0xFFFFFFFD, 0},
        {0x00000005, 0x00000001, 0xFFFFFFFF, 0},
        {0x00000005, 0x00000001, 0x00000003, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fence);
        WriteWords(kDevice + 0x30, {c.n});
        WriteWords(completed, {c.completed});
        uint32_t vb = Header(0x01000001, 0, c.fence);
        EXPECT_EQ(CallStdcall(kIsBusy, {vb}), c.busy);
        EXPECT_EQ(ReadGuestU32(vb + 8), c.busy ? c.fence : 0u);
    }
    // The fence is 0 here, so the use count alone makes it busy. This entry address lies one byte
    // before kIsBusy and takes the same argument.
    uint32_t bound = Header(0x01080001);
    EXPECT_EQ(CallStdcall(kIsBusyEntry, {bound}), 1u);
}

// A level reports and clears its parent's fence, and is busy while either is bound.
TEST_F(ResourcesTest, BusyTestOfALevelUsesTheParent) {
    // The parent's fence 0x3D3 is completed and the level's own 0x3D5 is not, so the answer 0
    // shows which of the two is read.
    uint32_t texture = Header(0x01040001, 0, 0x3D3);
    uint32_t level = Header(0x01050001, 0, 0x3D5, 0, 0, texture);
    EXPECT_EQ(CallStdcall(kIsBusy, {level}), 0u);
    EXPECT_EQ(ReadGuestU32(texture + 8), 0u);
    EXPECT_EQ(ReadGuestU32(level + 8), 0x3D5u);
    WriteWords(texture + 8, {0x3D5});
    EXPECT_EQ(CallStdcall(kIsBusy, {level}), 1u);
    WriteWords(texture + 8, {0});
    WriteWords(texture, {0x01080001});
    EXPECT_EQ(CallStdcall(kIsBusy, {level}), 1u);
    WriteWords(texture, {0x01040001});
    WriteWords(level, {0x01080001});
    EXPECT_EQ(CallStdcall(kIsBusy, {level}), 1u);
}

TEST_F(ResourcesTest, RegisterKeepsThePhysicalFormForAllButRecordedPushBuffers) {
    uint32_t pushbuffer = Header(0x01020001, 0x100), texture = Header(0x01040001, 0x100);
    CallStdcall(kRegister, {pushbuffer, 0x80000000});
    CallStdcall(kRegister, {texture, 0x80000000});
    EXPECT_EQ(ReadGuestU32(pushbuffer + 4), 0x80000100u);
    EXPECT_EQ(ReadGuestU32(texture + 4), 0x100u);
    // Base and offset add up to 0x84000080 but 0x80 is stored, so bit 26 is dropped as well as bit
    // 31.
    uint32_t vb = Header(0x01000001, 0x3FFFF00);
    CallStdcall(kRegister, {vb, 0x80000180});
    EXPECT_EQ(ReadGuestU32(vb + 4), 0x0000080u);
}

TEST_F(ResourcesTest, KindsByTypeCubeBitAndDimensionality) {
    struct Case {
        uint32_t common, format, kind;
    };
    // In the format's low byte the upper digit gives the dimensions and bit 2 marks a cube. For
    // type 4 the cube bit wins, so 0x2D and 0x3C are both kind 5; for type 5 it is ignored, so
    // 0x35 is kind 2 by its digit 3. The 0xFF row shows that type 0 does not depend on the format.
    const Case cases[] = {
        {0x01050001, 0x29, 1}, {0x01050001, 0x35, 2}, {0x01040001, 0x2B, 3}, {0x01040001, 0x39, 4},
        {0x01040001, 0x2D, 5}, {0x01040001, 0x3C, 5}, {0x01000001, 0xFF, 6}, {0x01010001, 0x3F, 7},
        {0x01020001, 0, 8},    {0xC1030001, 0, 9},    {0x01060001, 0, 10},   {0x01070001, 0x24, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(CallStdcall(kGetType, {Header(c.common, 0, 0, c.format)}), c.kind);
    }
}

// What destroy waits for and frees, by type; standalone surfaces take the general rule.
TEST_F(ResourcesTest, DestroyFreesByType) {
    struct Case {
        uint32_t common;
        bool waits;
        uint32_t kfree;  // 0: none
    };
    // Bit 31 acts in opposite ways by type: it stops the memory free for type 2 and allows it for
    // type 5. A type 2 data word is passed on unchanged because registering leaves it in its
    // 0x80000000 form, whereas the other freed types need that bit added.
    const Case cases[] = {
        {0x01000000, true, 0x80456700},   // vertex buffer
        {0x01010000, true, 0},            // index buffer: only its heap block
        {0x01020000, true, 0x00456700},   // recorded push buffer: the data word as it is
        {0x81020000, true, 0},            // run by copying: not freed
        {0xC1030000, true, 0x80456700},   // palette
        {0x01040000, true, 0x80456700},   // texture
        {0x01050000, false, 0},           // level or frame-buffer surface
        {0x81050000, true, 0x80456700},   // standalone surface
        {0x01060000, true, 0},
        {0x01070000, true, 0x80456700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.common);
        events.clear();
        // The fence 0x3D1 is there as a decoy: seeing it in the log would mean that the use set
        // here was overlooked.
        uint32_t h = Header(c.common | 0x00080000, 0x00456700, 0x3D1);
        CallStdcall(kDestroy, {h});
        Events expected;
        if (c.waits) expected.push_back({"wait", 0x3D5, 0});  // bound: waits for everything written
        if (c.kfree) expected.push_back({"kfree", c.kfree, 0});
        expected.push_back({"free", h, 0});
        EXPECT_EQ(events, expected);
    }
}

TEST_F(ResourcesTest, DestroyUnlinksTheResourcesAttachmentsAndCallsTheirObjects) {
    uint32_t vb = Header(0x01010000), other = Header(0x01010000);
    uint32_t object = AllocData(8), table = AllocData(12);
    uint32_t operation = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
        events.push_back({"object", a[0], 0});
        return 0u;
    }));
    WriteWords(table, {0xBAD00001, 0xBAD00002, operation});
    WriteWords(object, {table});
    uint32_t e[4];
    for (uint32_t& x : e) x = AllocData(0x24);
    // The list starts at 0x1BD410; entries link through their first word and name their resource
    // in the second. As e[2] and e[3] both match, the walk must go on from the same link after
    // removing e[2], or it would miss e[3].
    WriteWords(0x1BD410, {e[0]});
    WriteWords(e[0], {e[1], vb});
    WriteWords(e[1], {e[2], other});
    WriteWords(e[2], {e[3], vb});
    WriteWords(e[3], {0, vb});
    WriteGuestU8(e[0] + 0x1C, 0x00);  // no object
    WriteGuestU8(e[2] + 0x1C, 0xFF);
    WriteWords(e[2] + 0x20, {object});
    WriteGuestU8(e[3] + 0x1C, 0xFE);  // bit 0 clear: no object
    CallStdcall(kDestroy, {vb});
    EXPECT_EQ(events, (Events{{"free", e[0], 0}, {"object", object, 0}, {"free", e[2], 0}, {"free", e[3], 0},
                              {"free", vb, 0}}));
    EXPECT_EQ(ReadGuestU32(0x1BD410), e[1]);
    EXPECT_EQ(ReadGuestU32(e[1]), 0u);
}

TEST_F(ResourcesTest, WaitsChooseTheCurrentReferenceOrTheFence) {
    uint32_t texture = Header(0x01040001, 0, 0x3C1);
    uint32_t level = Header(0x01050001, 0, 0x3C3, 0, 0, texture);
    struct Case {
        uint32_t routine, resource, texture_common, level_common;
        Events expected;
    };
    // kWaitIdle looks at the header it is given, so a level waits on 0x3C3 even while its texture
    // is bound. kBlockWhileBusy goes by the parent: 0x3C1, or 0x3D5 when the parent is bound. The
    // level's own use in the 0x010D0001 row changes nothing.
    const Case cases[] = {
        {kWaitIdle, texture, 0x01040001, 0, {{"wait", 0x3C1, 0}}},
        {kWaitIdle, texture, 0x01080001, 0, {{"wait", 0x3D5, 0}}},
        {kWaitIdle, level, 0x01080001, 0x01050001, {{"wait", 0x3C3, 0}}},  // no parent here
        {kBlockWhileBusy, level, 0x01040001, 0x01050001, {{"wait", 0x3C1, 0}}},
        {kBlockWhileBusy, level, 0x01080001, 0x01050001, {{"wait", 0x3D5, 0}}},
        {kBlockWhileBusy, level, 0x01040001, 0x010D0001, {{"wait", 0x3C1, 0}}},  // the parent's fence
        {kBlockWhileBusy, texture, 0x01080001, 0, {{"wait", 0x3D5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        events.clear();
        WriteWords(texture, {c.texture_common});
        if (c.level_common) WriteWords(level, {c.level_common});
        CallStdcall(c.routine, {c.resource});
        EXPECT_EQ(events, c.expected);
    }
    events.clear();
    // With fence 0 and no use there is nothing to wait for. The device pointer is then cleared,
    // and even a bound texture must cause no wait, since the current reference is kept in the
    // device.
    WriteWords(texture, {0x01040001, 0, 0});
    CallStdcall(kWaitIdle, {texture});
    CallStdcall(kBlockWhileBusy, {texture});
    WriteWords(kDevicePointer, {0});
    WriteWords(texture, {0x01080001});
    CallStdcall(kWaitIdle, {texture});
    CallStdcall(kBlockWhileBusy, {texture});
    EXPECT_TRUE(events.empty());
}

}  // namespace TW_TEST_FILE_ID
