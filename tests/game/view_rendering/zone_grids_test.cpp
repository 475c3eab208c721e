// The zone grids of a map view over a fake grid renderer (which records the frame's zone word,
// checks the guard frame it is called from and pushes on each of the four memory stacks, two
// of them past their chunk) and the memory stacks' chunk fakes: the zones drawn and passed
// over, the zone word restored, the stacks back at their marks, the frame counter; other
// modes and no viewing actor.
#include "memory_stack_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kZoneGrids = 0x15b490, kGridRender = 0x169690, kCounter = 0x4753f8;
constexpr uint32_t kStacks[4] = {0x2c2eec, 0x44dbf0, 0x44dc00, 0x4753ac};

class ZoneGridsTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    uint32_t renderer = 0, frame = 0, owner = 0, viewer = 0, level = 0, model = 0;
    struct Drawn {
        uint32_t self, frame, zone, return_address;
    };
    std::vector<Drawn> drawn;
    // What the fake pushes on each stack per call: past the chunk on the global and view
    // stacks, within it on the others.
    uint32_t pushes[4] = {400, 40, 400, 40};

    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        renderer = AllocData(16), frame = AllocData(364), owner = AllocData(128), viewer = AllocData(2600);
        level = AllocData(256), model = AllocData(512);
        WriteWords(frame, {owner, level});
        WriteWords(frame + 24, {0x1234ABCD});
        WriteWords(owner + 48, {viewer});
        WriteWords(level + 140, {model});
        WriteWords(viewer + 2524, {13});
        WriteWords(kCounter, {0x7FFFFFFF});
        // Each stack with one 256-byte chunk, 100 bytes of it in use.
        for (uint32_t s : kStacks) {
            WriteWords(s, {0, 0, 256 + 12, 0});
            Push(s, 100);
        }
        Fake(kGridRender, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 drawn.push_back({c->ecx, a[0], ReadGuestU32(a[0] + 24), ReadGuestU32(c->esp)});
                 EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x1a52b0u);
                 EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
                 EXPECT_LE(ReadGuestU32(c->ebp - 16) + 12, c->ebp - 24);
                 for (uint32_t i = 0; i < 4; ++i) Push(kStacks[i], pushes[i]);
                 return 0x6A6A6A6Au;
             }));
    }
    // A push of `size` bytes: on the top chunk when it fits, else on a new chunk of that size.
    void Push(uint32_t stack, uint32_t size) {
        const uint32_t top = ReadGuestU32(stack), end = ReadGuestU32(stack + 4);
        if (top == 0 || top + size > end) {
            const uint32_t data_size = std::max(size, ReadGuestU32(stack + 8) - 12);
            const uint32_t chunk = ArenaData(data_size + 16);
            WriteWords(chunk, {ReadGuestU32(stack + 12), data_size});
            WriteWords(stack + 12, {chunk});
            WriteWords(stack, {chunk + 12 + size, chunk + 12 + data_size});
            return;
        }
        WriteGuestU32(stack, top + size);
    }
    // The zone table: entry t's zone actor with these flags (none: no actor).
    void Zones(std::vector<int64_t> flags) {
        WriteWords(model + 328, {static_cast<uint32_t>(flags.size())});
        for (size_t t = 0; t < flags.size(); ++t) {
            uint32_t actor = 0;
            if (flags[t] >= 0) {
                actor = AllocData(1212);
                WriteWords(actor + 1200, {static_cast<uint32_t>(flags[t])});
            }
            WriteWords(model + 332 + 24 * static_cast<uint32_t>(t), {actor});
        }
    }
    std::vector<uint32_t> StackWords() {
        std::vector<uint32_t> w;
        for (uint32_t s : kStacks)
            for (uint32_t x : ReadWords(s, 4)) w.push_back(x);
        return w;
    }
};

// Entries 1, 4 and 5 have zone actors with the grid bit; entry 0 has it too but is never
// drawn, entry 2's actor lacks it and entry 3 is empty: the grid renderer is called for 1, 4
// and 5 with the frame's zone word set to the entry and ecx = the renderer, the word comes
// back as it was, each stack returns to its mark (the two that took a chunk release it, in
// stack order) and the counter goes up by one.
TEST_F(ZoneGridsTest, ZonesWithGridsDrawnAndTheStacksBackAtTheirMarks) {
    Zones({0x800, 0x800, 0x7FF, -1, 0x1800, 0xFFFFFFFF});
    const std::vector<uint32_t> before = StackWords();
    CallThiscall(kZoneGrids, renderer, {frame});
    ASSERT_EQ(drawn.size(), 3u);
    const uint32_t zones[3] = {1, 4, 5};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(drawn[i].self, renderer);
        EXPECT_EQ(drawn[i].frame, frame);
        EXPECT_EQ(drawn[i].zone, zones[i]);
        EXPECT_EQ(drawn[i].return_address, 0x15b540u);
    }
    EXPECT_EQ(ReadGuestU32(frame + 24), 0x1234ABCDu);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x80000000u);
    EXPECT_EQ(StackWords(), before);
    ASSERT_EQ(release_calls.size(), 2u);
    EXPECT_EQ(release_calls[0].stack, kStacks[0]);
    EXPECT_EQ(release_calls[0].size, before[3]) << "the marked chunk";
    EXPECT_EQ(release_calls[0].return_address, 0x15b582u);
    EXPECT_EQ(release_calls[1].stack, kStacks[2]);
    EXPECT_EQ(release_calls[1].size, before[11]);
    EXPECT_EQ(release_calls[1].return_address, 0x15b5c0u);
}

// The second and vertex stacks' releases, when the renderer takes chunks there instead.
TEST_F(ZoneGridsTest, EachStacksReleaseReturnsInsideTheRoutine) {
    pushes[0] = 40, pushes[1] = 400, pushes[2] = 40, pushes[3] = 400;
    Zones({-1, 0x800});
    const std::vector<uint32_t> before = StackWords();
    CallThiscall(kZoneGrids, renderer, {frame});
    EXPECT_EQ(StackWords(), before);
    ASSERT_EQ(release_calls.size(), 2u);
    EXPECT_EQ(release_calls[0].stack, kStacks[1]);
    EXPECT_EQ(release_calls[0].return_address, 0x15b5a1u);
    EXPECT_EQ(release_calls[1].stack, kStacks[3]);
    EXPECT_EQ(release_calls[1].return_address, 0x15b5dfu);
}

// In any other mode, with no viewing actor or with fewer than two entries nothing is drawn:
// the counter still goes up and the stacks are left as they are.
TEST_F(ZoneGridsTest, OtherModesAndNoViewerOnlyCountTheView) {
    Zones({0x800, 0x800, 0x800});
    struct Row {
        const char* what;
        int32_t mode;
        bool viewer;
        uint32_t entries;
    } rows[] = {{"mode 1", 1, true, 3}, {"mode 14", 14, true, 3}, {"mode 12", 12, true, 3},
                {"no viewer", 13, false, 3}, {"one entry", 13, true, 1}, {"no entries", 13, true, 0}};
    uint32_t counter = ReadGuestU32(kCounter);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteWords(viewer + 2524, {static_cast<uint32_t>(r.mode)});
        WriteWords(owner + 48, {r.viewer ? viewer : 0});
        WriteWords(model + 328, {r.entries});
        const std::vector<uint32_t> before = StackWords();
        CallThiscall(kZoneGrids, renderer, {frame});
        EXPECT_TRUE(drawn.empty());
        EXPECT_EQ(ReadGuestU32(kCounter), ++counter);
        EXPECT_EQ(StackWords(), before);
        EXPECT_TRUE(release_calls.empty());
        EXPECT_EQ(ReadGuestU32(frame + 24), 0x1234ABCDu);
    }
}

}  // namespace TW_TEST_FILE_ID
