// The level's world-actor accessor and the class helpers of the route nodes, over fakes
// of the actor package's class registrations and links.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAccessor = 0x5bb00, kCast1392 = 0x5baa0, kGet1396 = 0x5adb0;
constexpr uint32_t kGlobal1848 = 0x447f7c, kGlobal1392 = 0x447f94, kGlobal1396 = 0x447fc0;
constexpr uint32_t kPackageText = 0x230498;

struct WorldActorTest : EngineFixture {
    struct ClassFake {
        uint32_t registration, link, record, parent;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        // Guest memory outlives a test: every class global starts unregistered.
        for (uint32_t g : {kGlobal1848, kGlobal1392, kGlobal1396}) WriteGuestU32(g, 0);
        r1484 = Record(0);
        r1848 = Record(0);  // its parent is set by its link
        r_sub = Record(r1848);
        r_base = Record(0);
        r1392 = Record(0);
        r1396 = Record(0);
        for (const ClassFake& c :
             {ClassFake{0x71d00, 0x7b970, r1848, r1484}, ClassFake{0x72180, 0x74520, r1392, r_base},
              ClassFake{0x729c0, 0x792d0, r1396, r1392}}) {
            Fake(c.registration, Cdecl(1, [this, c](GuestContext* g, const std::vector<uint32_t>& args) {
                     registrations.push_back({ReadGuestU32(g->esp), {c.registration, args[0]}});
                     return c.record;
                 }));
            Fake(c.link, Cdecl(0, [this, c](GuestContext* g, const std::vector<uint32_t>&) {
                     links.push_back({ReadGuestU32(g->esp), {c.link}});
                     WriteGuestU32(c.record + 40, c.parent);
                     return 0u;
                 }));
        }
    }
    uint32_t Record(uint32_t parent) {
        uint32_t r = AllocData(1280);
        WriteWords(r + 40, {parent});
        return r;
    }
    uint32_t Object(uint32_t class_record) {
        uint32_t o = AllocData(64);
        WriteWords(o + 36, {class_record});
        return o;
    }
    // A level whose actor array holds `first` (and one more actor) with the given count.
    uint32_t Level(uint32_t first, uint32_t count = 2) {
        uint32_t actors = AllocData(8);
        WriteWords(actors, {first, Object(r1848)});
        uint32_t level = AllocData(64);
        WriteWords(level + 40, {actors, count, 4});
        return level;
    }

    // The class was registered (with the package text) and linked once, from the given
    // return addresses, and its record stored in its global.
    void ExpectRegisteredOnce(uint32_t registration, uint32_t register_return, uint32_t link_return, uint32_t global,
                              uint32_t record) {
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].args, (std::vector<uint32_t>{registration, kPackageText}));
        EXPECT_EQ(registrations[0].return_address, register_return);
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].return_address, link_return);
        EXPECT_EQ(ReadGuestU32(global), record);
    }

    uint32_t r1484 = 0, r1848 = 0, r_sub = 0, r_base = 0, r1392 = 0, r1396 = 0;
    std::vector<RecordedCall> registrations, links;
};

TEST_F(WorldActorTest, AccessorReturnsElementZeroAfterItsChecks) {
    struct Case {
        const char* what;
        uint32_t first;
        uint32_t count;
        std::vector<uint32_t> lines;
    };
    uint32_t actor = Object(r1848), sub = Object(r_sub), other = Object(r_base);
    const Case cases[] = {{"actor1848", actor, 2, {}},
                          {"subclass", sub, 2, {}},
                          {"other class", other, 2, {317}},
                          {"no element 0", 0, 2, {316, 317}},
                          {"empty array, stale word", actor, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asserts.clear();
        uint32_t level = Level(c.first, c.count);
        EXPECT_EQ(CallThiscall(kAccessor, level), c.first);  // also checks esi kept
        ASSERT_EQ(asserts.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const bool set = c.lines[i] == 316;
            EXPECT_EQ(asserts[i].args, (std::vector<uint32_t>{set ? 0x23e530u : 0x23e504u, 0x23e53c, c.lines[i]}));
            EXPECT_EQ(asserts[i].return_address, set ? 0x5bb20u : 0x5bb80u);
        }
    }
    // Registered and linked on the first call only.
    ExpectRegisteredOnce(0x71d00, 0x5bb36, 0x5bb43, kGlobal1848, r1848);
}

TEST_F(WorldActorTest, AccessorUsesAClassAlreadyRegistered) {
    // A record set beforehand stands for the class: nothing is registered, and an actor
    // of the fake-registered record no longer passes.
    uint32_t own = Record(0);
    WriteWords(kGlobal1848, {own});
    uint32_t mine = Object(own);
    EXPECT_EQ(CallThiscall(kAccessor, Level(mine)), mine);
    EXPECT_TRUE(asserts.empty());
    CallThiscall(kAccessor, Level(Object(r1848)));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args[2], 317u);
    EXPECT_TRUE(registrations.empty());
}

TEST_F(WorldActorTest, CastToRouteNodeClass) {
    // 0 is answered before the class is asked for.
    EXPECT_EQ(CallCdecl(kCast1392, {0}), 0u);
    EXPECT_TRUE(registrations.empty());
    uint32_t node = Object(r1392), derived = Object(r1396), base = Object(r_base);
    WriteWords(r1396 + 40, {r1392});
    WriteWords(r1392 + 40, {r_base});
    EXPECT_EQ(CallCdecl(kCast1392, {node}), node);
    EXPECT_EQ(CallCdecl(kCast1392, {derived}), derived);
    EXPECT_EQ(CallCdecl(kCast1392, {base}), 0u);
    ExpectRegisteredOnce(0x72180, 0x5babe, 0x5bacb, kGlobal1392, r1392);
}

TEST_F(WorldActorTest, ClassGetterOf1396) {
    EXPECT_EQ(CallCdecl(kGet1396), r1396);
    EXPECT_EQ(CallCdecl(kGet1396), r1396);
    ExpectRegisteredOnce(0x729c0, 0x5adc3, 0x5add0, kGlobal1396, r1396);
    EXPECT_EQ(ReadGuestU32(r1396 + 40), r1392);
}

}  // namespace TW_TEST_FILE_ID
