// actor1144_b: the placing of its members, the member native, the class's constructor and
// destructors with the release of the member array over the engine's own array storage.
#include "record_natives_fixture.h"

namespace {
constexpr uint32_t kMove = 0xeadc0, kMemberAt = 0xeaf00;

struct MemberPlacingTest : RecordNativesFixture {
    void SetUp() override {
        RecordNativesFixture::SetUp();
        step_return_span = 0x80;
    }
    // An actor1144_b with `members` members of their own vtables, `placed` at +1092.
    uint32_t NewPlacer(uint32_t members, uint32_t placed) {
        const uint32_t actor = NewActor();
        level = NewLevel(actor);
        SetSlot(level, 36, RecordingAt("level place", 6));
        const uint32_t data = AllocData(4 * members + 4);
        WriteWords(data + 4 * members, {0x0BAD0A11});  // the word past the array: never a member
        member_list.clear();
        for (uint32_t i = 0; i < members; ++i) {
            const uint32_t m = NewActor();
            SetSlot(m, 7, RecordingAt("before move", 0));
            SetSlot(m, 31, RecordingAt("after move", 0));
            WriteWords(m + 632, {0x0DD00000 + i, 0x0DD10000 + i, 0x0DD20000 + i});
            WriteWords(data + 4 * i, {m});
            member_list.push_back(m);
        }
        WriteWords(actor + 1080, {data, members, members + 2, placed});
        WriteFloat(actor + 620, 123.456787f);
        WriteFloat(actor + 624, -0.00098765432f);
        WriteFloat(actor + 628, 65432.1016f);
        WriteWords(actor + 632, {0x00C0FFEE, 0xFFFF1234, 0x7654});
        WriteWords(actor + 1096, {9, 9, 9, 9, 9, 9});
        return actor;
    }
    uint32_t level = 0;
    std::vector<uint32_t> member_list;
};

TEST_F(MemberPlacingTest, PlacesTheCountedMembersThatTheArrayHolds) {
    const struct {
        uint32_t members, placed, moved;
    } rows[] = {{3, 2, 2}, {3, 5, 3}, {3, 0, 0}, {3, 0xFFFFFFFF, 0}, {0, 4, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.members << " " << row.placed);
        const uint32_t actor = NewPlacer(row.members, row.placed);
        calls.clear();
        std::vector<uint32_t> guards;
        // The words +632..+640 reach the member after the level's move and before its
        // after-move call.
        std::vector<uint32_t> words_at_place, words_after_move;
        Fake(ReadGuestU32(ReadGuestU32(level) + 4 * 36), Recording("level place", 6, [&](GuestContext* c, auto& a) {
                 guards = HostRegistrations(c);
                 words_at_place.push_back(ReadWords(a[0] + 632, 1)[0]);
                 return 0u;
             }));
        for (uint32_t m : member_list)
            Fake(ReadGuestU32(ReadGuestU32(m) + 4 * 31), Recording("after move", 0, [&, m](GuestContext*, auto&) {
                     words_after_move.push_back(ReadWords(m + 632, 1)[0]);
                     return 0u;
                 }));
        CallThiscall(kMove, actor);
        ASSERT_EQ(calls.size(), 3 * row.moved);
        for (uint32_t i = 0; i < row.moved; ++i) {
            const uint32_t m = member_list[i];
            EXPECT_EQ(calls[3 * i].what, "before move");
            EXPECT_EQ(calls[3 * i].self, m);
            EXPECT_EQ(calls[3 * i + 1].self, level);
            EXPECT_EQ(calls[3 * i + 1].args,
                      (std::vector<uint32_t>{m, Bits(123.456787f), Bits(-0.00098765432f), Bits(65432.1016f), 0, 0}));
            EXPECT_EQ(calls[3 * i + 2].what, "after move");
            EXPECT_EQ(calls[3 * i + 2].self, m);
            EXPECT_EQ(ReadWords(m + 632, 3), (std::vector<uint32_t>{0x00C0FFEE, 0xFFFF1234, 0x7654}));
            for (const Seen& s : calls) EXPECT_TRUE(s.return_address > kMove && s.return_address < 0xeae80);
        }
        ASSERT_EQ(words_at_place.size(), row.moved);
        ASSERT_EQ(words_after_move.size(), row.moved);
        for (uint32_t i = 0; i < row.moved; ++i) {
            EXPECT_EQ(words_at_place[i], 0x0DD00000 + i);
            EXPECT_EQ(words_after_move[i], 0x00C0FFEEu);
        }
        for (uint32_t i = row.moved; i < row.members; ++i)
            EXPECT_EQ(ReadWords(member_list[i] + 632, 1)[0], 0x0DD00000 + i);
        if (row.moved) EXPECT_EQ(guards, (std::vector<uint32_t>{0x2518e0}));
        // The place and the words are recorded whatever was moved.
        EXPECT_EQ(ReadWords(actor + 1096, 6), (std::vector<uint32_t>{Bits(123.456787f), Bits(-0.00098765432f),
                                                                     Bits(65432.1016f), 0x00C0FFEE, 0xFFFF1234, 0x7654}));
    }
}

TEST_F(MemberPlacingTest, TheNativeGivesTheMemberAtTheIndexOrNull) {
    const uint32_t actor = NewPlacer(3, 1);
    const struct {
        uint32_t index, want;
    } rows[] = {{0, member_list[0]}, {2, member_list[2]}, {3, 0}, {0xFFFFFFFF, 0}, {0x80000000, 0}};
    for (const auto& row : rows) EXPECT_EQ(Result(RunNative(kMemberAt, actor, {{{row.index}}})), row.want) << row.index;
    EXPECT_EQ(steps.back().preset[0], 0u);
    // It runs under a host guard that names it.
    std::vector<uint32_t> open;
    RunNative(kMemberAt, actor, {{{1}, 0, [&] { open = HostRegistrations(&ctx); }}});
    EXPECT_EQ(open, (std::vector<uint32_t>{0x25191c}));
}

TEST_F(MemberPlacingTest, ConstructorAndDestructorsKeepTheMembers) {
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {1144, 0});
    for (uint32_t w = 0; w < 1144; w += 4) WriteWords(block + w, {0x6B6B0000 | w});
    Fake(0x36b00, Recording("base construct", 0, [](GuestContext* c, auto&) { return c->ecx; }));
    EXPECT_EQ(CallCdecl(0xeb360, {block}), block);
    // Only the vtable, the base actor's three words and the member array are written: the
    // count placed (+1092) and the rest keep their words.
    for (uint32_t w = 0; w < 1144; w += 4) {
        const bool zeroed = (w >= 928 && w < 940) || (w >= 1080 && w < 1092);
        EXPECT_EQ(ReadWords(block + w, 1)[0], w == 0 ? 0x2519a0u : zeroed ? 0u : 0x6B6B0000 | w) << w;
    }
    CallCdecl(0xeb360, {0});
    EXPECT_EQ(Calls("base construct").size(), 1u);

    // Members in a heap array; the text at +1128 empty.
    const uint32_t members = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {12, 0});
    WriteWords(members, {0x4E4E0001, 0x4E4E0002, 0x4E4E0003});
    WriteWords(block + 1080, {members, 3, 3});
    WriteWords(block + 1128, {0, 0, 0});
    for (uint32_t at : {0x36cb0u, 0x12000u, 0x4ddd0u}) Fake(at, Recording(std::to_string(at), 0));
    calls.clear();
    // The frame's handler and try level, which tells the frame's unwinding what is still
    // to be destroyed: 2 around the conditional destroy, 1 around the text, 0 around the
    // member array (read from inside its own guarded release, one frame further out),
    // -1 around the base actor's destructor.
    std::vector<uint32_t> handlers, levels;
    uint32_t vtable_at_destroy = 0;
    const auto level_at = [&](uint32_t frames_out) {
        uint32_t record = ReadGuestU32(kpcr);
        for (uint32_t i = 0; i < frames_out; ++i) record = ReadGuestU32(record);
        levels.push_back(ReadGuestU32(record + 8));
    };
    Fake(0x36cb0, Recording("conditional destroy", 0, [&](GuestContext*, auto&) {
             handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
             vtable_at_destroy = ReadGuestU32(block);
             level_at(0);
             return 0u;
         }));
    Fake(0x12000, Recording(std::to_string(0x12000), 0, [&](GuestContext*, auto&) {
             level_at(0);
             return 0u;
         }));
    const uint32_t vtable = ReadGuestU32(allocator), free_slot = ReadGuestU32(vtable + 8);
    std::vector<uint32_t> release_handlers;  // the member array release's own frame
    WriteWords(vtable + 8, {FakeAt([&, free_slot](GuestContext* c) {
                   level_at(1);
                   release_handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                   LookupGuestFunction(free_slot)(c);
               })});
    Fake(0x4ddd0, Recording(std::to_string(0x4ddd0), 0, [&](GuestContext*, auto&) {
             level_at(0);
             return 0u;
         }));
    WriteWords(block, {0x25F0A000});  // a subclass's vtable: the destructor puts its own back first
    EXPECT_EQ(CallThiscall(0xeb2c0, block, {0}), block);
    EXPECT_EQ(vtable_at_destroy, 0x2519a0u);
    EXPECT_EQ(ReadWords(block, 1)[0], 0x2519a0u);
    EXPECT_EQ(ReadWords(block + 1080, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(members), 0u);
    EXPECT_EQ(heap_blocks.count(block), 1u);  // not freed with flag bit 0 clear
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0x1a2e54}));
    EXPECT_EQ(release_handlers, (std::vector<uint32_t>{0x1a2e18}));
    EXPECT_EQ(levels, (std::vector<uint32_t>{2, 1, 0, 0xFFFFFFFF}));
    std::vector<std::pair<std::string, uint32_t>> order;
    for (const Seen& s : calls) order.push_back({s.what, s.self - block});
    EXPECT_EQ(order, (std::vector<std::pair<std::string, uint32_t>>{
                         {"conditional destroy", 0}, {std::to_string(0x12000), 1128}, {std::to_string(0x4ddd0), 0}}));
    // With bit 0 the instance's 1,144 bytes are freed: the guarded free's frame (its return
    // and its two arguments above its saved ebp), seen from the allocator's free.
    std::vector<uint32_t> freed;
    WriteWords(vtable + 8, {FakeAt([&, free_slot](GuestContext* c) {
                   freed = {ReadGuestU32(c->ebp + 4), ReadGuestU32(c->ebp + 8), ReadGuestU32(c->ebp + 12)};
                   LookupGuestFunction(free_slot)(c);
               })});
    EXPECT_EQ(CallThiscall(0xeb2c0, block, {1}), block);
    EXPECT_EQ(heap_blocks.count(block), 0u);
    EXPECT_EQ(freed, (std::vector<uint32_t>{0xeb2da, block, 1144}));

}
}  // namespace
