// The container properties (key/value shell, inline and dynamic arrays) and the
// declaration text, over fake element properties whose slots record their calls and a
// recorded output device.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kLog = 0x2f880, kLogf = 0x2f8b0, kSerialize = 0x44650;

struct ContainerPropertyTest : EngineFixture {
    // Every output line: {device, text or format, argument 1, argument 2}.
    std::vector<std::vector<uint32_t>> lines;
    std::vector<uint32_t> serialized;

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            lines.push_back({c->ecx, a[0]});
            return 0u;
        }));
        Fake(kSerialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            serialized.push_back(c->ecx);
            return 0u;
        }));
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    }
    // A property object whose slot 30 logs `type_text` on the device.
    uint32_t TypedProperty(uint32_t type_text) {
        uint32_t p = AllocData(100), vtable = AllocData(4 * 41);
        WriteGuestU32(p, vtable);
        WriteGuestU32(vtable + 4 * 30, FakeAt(Stdcall(1, [this, type_text](GuestContext*, const std::vector<uint32_t>& a) {
            lines.push_back({a[0], type_text});
            return 0u;
        })));
        return p;
    }
};

TEST_F(ContainerPropertyTest, KeyValueIsAShellOverItsTwoHalves) {
    uint32_t key = TypedProperty(0x240010), value = TypedProperty(0x240020), p = AllocData(100);
    WriteGuestU32(p + 92, key);
    WriteGuestU32(p + 96, value);
    uint32_t archive = MakeArchive(true, false);  // any slot but 6 fails the test
    EXPECT_EQ(CallThiscall(0x46850, p, {0x1111, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x46860, p, {archive, 0x2222, 0x3333}), 1u);
    EXPECT_TRUE(archive_refs.empty());
    CallThiscall(0x46870, p, {archive});
    EXPECT_EQ(serialized, (std::vector<uint32_t>{p}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, p + 92}, {6, p + 96}}));
    CallThiscall(0x46920, p, {0x1C0000});
    EXPECT_EQ(lines, (std::vector<std::vector<uint32_t>>{
                         {0x1C0000, 0x236b08}, {0x1C0000, 0x240010}, {0x1C0000, 0x22f9ac}, {0x1C0000, 0x240020}, {0x1C0000, 0x236b04}}));
}

TEST_F(ContainerPropertyTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{
             {0x468cfu, 0x468e3u, 0x236a9cu}, {0x46999u, 0x469adu, 0x236accu}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
