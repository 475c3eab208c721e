// The light-map builders' guarded sections over the guest runtime's throw and frame handler,
// with the funclets of this subsystem and exception tables written as the game image holds
// them: the outer section of each builder holds its inner ones (the static build's base colour,
// layer and publication; the dynamic build's layer and publication). An exception other than
// a thrown text leaves the name of each section it passes, the inner first: so each section's
// try state is set while it runs and cleared after it.
#include "light_map_build_fixture.h"
#include "unwind_fixture.h"

namespace guest {
void guest_cxx_throw(GuestContext* ctx);
}

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTables = 0x00510000, kCatcher = 0x41000, kCatcherData = 0x00500000;

class LightMapGuardTest : public LightMapBuildFixture {
protected:
    void SetUp() override {
        LightMapBuildFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        Fake(kCxxThrow, guest::guest_cxx_throw);
        const unwind_fixture::ThrowTypes types = unwind_fixture::WriteThrowTypesAndCatcher(tables);
        text_type = types.text_type;
        int_info = types.int_info;
        thrown = AllocData(4);
        WriteGuestU32(thrown, 5);
        WriteWords(kCatcherData, {0, 0});
        // The catcher's try calls this, which calls the builder.
        Fake(0x41100, [this](GuestContext* c) {
            for (size_t i = 36; i-- > 0;) guest::Push(c, ArgWords()[i]);
            c->ecx = this_object;
            guest::Call(c, 0x41130, routine);
            c->esp += 4;
        });
        // The static build: the outer section (states 0 to 6, its catch 7) holds the base
        // colour (1), the layer (3) and the publication (5), each with its catch after it.
        WriteSections(0x1a5110, {{0x14c399, 0x14c3ad, -0x44}, {0x14c9f2, 0x14ca06, -0x44}, {0x14cabf, 0x14cad0, -0x44}},
                      {0x14cad7, 0x14caeb, -0x48});
        // The dynamic build: the layer (1) and the publication (3) in the outer section.
        WriteSections(0x1a5120, {{0x14d5d1, 0x14d5e5, -0x3c}, {0x14d69e, 0x14d6af, -0x3c}}, {0x14d6b6, 0x14d6ca, -0x40});
    }
    struct Pair {
        uint32_t text_funclet, any_funclet;
        int32_t catch_slot;
    };
    void WriteSections(uint32_t stub, const std::vector<Pair>& inner, const Pair& outer) {
        const uint32_t n = static_cast<uint32_t>(inner.size()), states = 2 * n + 2;
        const uint32_t map = tables.Table(8 * states);
        for (uint32_t s = 0; s < states; ++s)
            WriteWords(map + 8 * s, {s == 0 || s == states - 1 ? 0xFFFFFFFFu : 0u, 0});
        const uint32_t tries = tables.Table(20 * (n + 1));
        for (uint32_t i = 0; i <= n; ++i) {
            const Pair& p = i < n ? inner[i] : outer;
            const uint32_t handlers = tables.Handlers(
                {{1, text_type, static_cast<uint32_t>(p.catch_slot), p.text_funclet}, {0, 0, 0, p.any_funclet}});
            const uint32_t low = i < n ? 2 * i + 1 : 0, high = i < n ? low : states - 2;
            WriteWords(tries + 20 * i, {low, high, high + 1, 2, handlers});
        }
        const uint32_t info = tables.Table(32);
        WriteWords(info, {0x19930520, states, map, n + 1, tries, 0, 0, 0});
        ExceptionTables::WriteStub(stub, info);
    }
    // Throws an int from the running guest stack.
    void Throw(GuestContext* c) { unwind_fixture::ThrowFromGuestStack(c, int_info, thrown); }
    std::vector<uint32_t> Names() {
        std::vector<uint32_t> names;
        for (const RecordedCall& h : history) names.push_back(h.args[1]);
        return names;
    }
    ExceptionTables tables{kTables};
    uint32_t text_type = 0, int_info = 0, thrown = 0, routine = 0;
};

TEST_F(LightMapGuardTest, EachSectionNamesItselfThenTheRoutine) {
    const uint32_t k0 = MakeLight(0, 0, 4, 0, 4), k1 = MakeLight(1, 0, 4, 0, 4);
    SetRun(level_m, 10, {k0, k1});
    enum Where { kSizes, kStaticLight, kLayerLight, kPublication };
    struct Case {
        uint32_t routine;
        Where where;
        std::vector<uint32_t> names;
    };
    const Case cases[] = {
        {kBuild, kSizes, {0x25bf40}},
        {kBuild, kStaticLight, {0x25bfb0, 0x25bf40}},
        {kBuild, kLayerLight, {0x25bf94, 0x25bf40}},
        {kBuild, kPublication, {0x25bf78, 0x25bf40}},
        {kBuildDynamic, kSizes, {0x25bfd0}},
        {kBuildDynamic, kLayerLight, {0x25c034, 0x25bfd0}},
        {kBuildDynamic, kPublication, {0x25c018, 0x25bfd0}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.routine) + " at " + std::to_string(c.where);
        history.clear();
        cache.clear();
        ResetStacks();
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        WriteWords(kCatcherData, {0, 0});
        routine = c.routine;
        fill_hook = nullptr;
        Fake(kCeilLog2, Cdecl(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                 if (c.where == kSizes) Throw(g);
                 return a[0] <= 1 ? 0u : static_cast<uint32_t>(std::bit_width(a[0] - 1));
             }));
        if (c.where == kStaticLight || c.where == kLayerLight) {
            fill_hook_kind = c.where == kStaticLight ? 0 : 1;
            fill_hook = [this](GuestContext* g) { Throw(g); };
        }
        Fake(kMemSet, Cdecl(3, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                 if (c.where == kPublication && a[0] == kRecordA) Throw(g);
                 std::memset(GuestPtr(a[0]), static_cast<int>(a[1] & 0xFF), a[2]);
                 return a[0];
             }));
        EXPECT_EQ(CallCdecl(kCatcher), 1u) << what;
        EXPECT_EQ(ReadGuestU32(kCatcherData + 4), 1u) << what;  // the catch-all caught it
        EXPECT_EQ(Names(), c.names) << what;
        for (const RecordedCall& h : history) EXPECT_EQ(h.args[0], 0x229994u) << what;
    }
}

}  // namespace TW_TEST_FILE_ID
