// actor1172_c's value arrays: the growth of the three arrays over a recording reallocation
// (fresh fixture storage holding the old elements), the getters' bounds and the setters' index rule, the six natives through a
// virtual table bound to the accessors, and the class's constructor and destructors.
#include <cstring>
#include <random>

#include "engine/actor_script_natives/record_natives_fixture.h"

namespace {
constexpr uint32_t kGetA = 0xe4f50, kGetB = 0xe4fa0, kGetFloat = 0xe4ff0, kGrow = 0xe53b0, kSetA = 0xe5490,
                   kSetB = 0xe54d0, kSetFloat = 0xe5510;
// Offsets of the three array headers in the actor. Each header is three words, data, count and
// room, hence the step of 12. A and B hold elements of 12 bytes, C elements of 4.
constexpr uint32_t kA = 1088, kB = 1100, kC = 1112;
// The value written to the image constant and expected from a float read out of range. Being
// neither zero nor a round number, it cannot be mistaken for an empty element.
constexpr float kReference = -0.0001234567817f;

// Tests drive the real accessors on an actor built by the real constructor, while reallocation is
// faked. The fake logs each request and normally supplies new storage, so growth can be checked
// both by its requests and by the values that survive it.
struct ValueArraysTest : RecordNativesFixture {
    void SetUp() override {
        RecordNativesFixture::SetUp();
        WriteFloat(0x22a038, kReference);
        // The header arrives in ecx and the element size on the stack. The new room is read from
        // the header, so the growth code must store it there before it asks for memory.
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, max = ReadGuestU32(array + 8), old = ReadGuestU32(array);
                 reallocs.push_back({array, a[0]});
                 // With allocation off the request is only logged and the data word stays as it
                 // was, so a test may use made-up pointers that must not be followed.
                 if (!allocate) return 0u;
                 const uint32_t fresh = AllocData(max * a[0] + 4);
                 if (old != 0) std::memmove(GuestPtr(fresh), GuestPtr(old), ReadGuestU32(array + 4) * a[0]);
                 WriteGuestU32(array, fresh);
                 sizes[fresh] = max * a[0];
                 return 0u;
             }));
    }
    std::vector<std::pair<uint32_t, uint32_t>> reallocs;
    std::map<uint32_t, uint32_t> sizes;
    bool allocate = true;
    // An actor1172_c made by its own constructor, its vtable bound to the six accessors.
    uint32_t NewValueActor() {
        const uint32_t actor = AllocData(1200);
        // Every word gets a pattern containing its own offset, so a stray constructor write shows
        // up at the exact place and cannot look like a value that was there before.
        for (uint32_t w = 0; w < 1200; w += 4) WriteGuestU32(actor + w, 0x6A6A0000 | w);
        Fake(0x36b00, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        EXPECT_EQ(CallCdecl(0xe5660, {actor}), actor);
        // Only the vtable, the base actor's three words and the three arrays are written.
        for (uint32_t w = 0; w < 1200; w += 4) {
            const bool written = w == 0 || (w >= 928 && w < 940) || (w >= 1088 && w < 1124);
            EXPECT_EQ(ReadGuestU32(actor + w), w == 0 ? 0x2509e0u : written ? 0u : 0x6A6A0000 | w) << w;
        }
        const uint32_t vtable = NewVtable();
        // These fill slots 49 to 54: getters for B, A and the float, then setters for B, A and the
        // float. B comes before A in both groups, and swapping them would send the vector natives
        // to the wrong array.
        const uint32_t accessors[6] = {0xe4fa0, 0xe4f50, 0xe4ff0, 0xe54d0, 0xe5490, 0xe5510};
        for (uint32_t i = 0; i < 6; ++i) WriteWords(vtable + 4 * (49 + i), {accessors[i]});
        // Bound only after the constructor's own table address has been checked above.
        WriteWords(actor, {vtable});
        return actor;
    }
    std::vector<uint32_t> Header(uint32_t actor, uint32_t array) { return ReadWords(actor + array, 3); }
    float GetFloat(uint32_t actor, uint32_t i) {
        CallThiscall(kGetFloat, actor, {i});
        // The getter leaves its result on the FPU stack. It has to be popped after each call, or
        // repeated reads would fill the stack.
        return static_cast<float>(guest::FpuPop(&ctx));
    }
    std::vector<uint32_t> GetVector(uint32_t entry, uint32_t actor, uint32_t i) {
        const uint32_t result = AllocData(12);
        // The result is filled with marks first, so zeros for an index out of range must have been
        // written by the getter.
        WriteWords(result, {0xAAAA, 0xBBBB, 0xCCCC});
        EXPECT_EQ(CallThiscall(entry, actor, {result, i}), result);
        return ReadWords(result, 3);
    }
    // The setters take the address of the value, so the words are placed in guest memory: three
    // for a vector, one for a float.
    uint32_t Value(std::vector<uint32_t> words) {
        const uint32_t v = AllocData(12);
        for (uint32_t i = 0; i < words.size(); ++i) WriteWords(v + 4 * i, {words[i]});
        return v;
    }
};

TEST_F(ValueArraysTest, SettingFloatFiveGrowsAllThreeArraysToSixWithRoomForForty) {
    const uint32_t actor = NewValueActor();
    for (uint32_t array : {kA, kB, kC}) EXPECT_EQ(Header(actor, array), (std::vector<uint32_t>{0, 0, 0}));
    // Index 5 needs a count of 6, and the room becomes 6 + 18 / 8 + 32 = 40. That gives 40 * 12 =
    // 480 bytes for A and B and 40 * 4 = 160 for C, although only C is being set.
    CallThiscall(kSetFloat, actor, {5, Value({Bits(2.718281828f)})});
    for (uint32_t array : {kA, kB, kC}) {
        EXPECT_EQ(Header(actor, array)[1], 6u);
        EXPECT_EQ(Header(actor, array)[2], 40u);
        EXPECT_EQ(sizes.at(Header(actor, array)[0]), array == kC ? 160u : 480u);
    }
    EXPECT_EQ(Bits(GetFloat(actor, 5)), Bits(2.718281828f));
    // -7 stores element 0; out of range reads give the reference constant and zeros.
    CallThiscall(kSetFloat, actor, {0xFFFFFFF9, Value({Bits(-9.87654304504f)})});
    EXPECT_EQ(Bits(GetFloat(actor, 0)), Bits(-9.87654304504f));
    EXPECT_EQ(Header(actor, kC)[1], 6u);
    for (uint32_t i : {6u, 0xFFFFFFFFu, 0x80000000u}) EXPECT_EQ(Bits(GetFloat(actor, i)), Bits(kReference));
    CallThiscall(kSetA, actor, {0xFFFFFFF9, Value({1, 2, 3})});
    CallThiscall(kSetB, actor, {2, Value({4, 5, 6})});
    EXPECT_EQ(GetVector(kGetA, actor, 0), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(GetVector(kGetB, actor, 2), (std::vector<uint32_t>{4, 5, 6}));
    EXPECT_EQ(GetVector(kGetA, actor, 6), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(GetVector(kGetB, actor, 0xFFFFFFFF), (std::vector<uint32_t>{0, 0, 0}));
    // A high index grows all three again.
    CallThiscall(kSetB, actor, {40, Value({7, 8, 9})});
    for (uint32_t array : {kA, kB, kC}) EXPECT_EQ(Header(actor, array), (std::vector<uint32_t>{
                                                                             Header(actor, array)[0], 41, 41 + 15 + 32}));
    EXPECT_EQ(GetVector(kGetA, actor, 0), (std::vector<uint32_t>{1, 2, 3}));  // kept across the growth
}

// Arrays left unequal by other code: B and C are read only within their own counts.
TEST_F(ValueArraysTest, GettersStayWithinEachArraysOwnCount) {
    const uint32_t actor = NewValueActor();
    CallThiscall(kSetA, actor, {3, Value({0x11, 0x22, 0x33})});
    CallThiscall(kSetB, actor, {3, Value({0x44, 0x55, 0x66})});
    CallThiscall(kSetFloat, actor, {3, Value({Bits(0.333333343f)})});
    EXPECT_EQ(GetVector(kGetA, actor, 3), (std::vector<uint32_t>{0x11, 0x22, 0x33}));
    // Only the count words are changed. Index 3 now lies just past B and two past C's last
    // element, while A still holds 4.
    WriteWords(actor + kB + 4, {3});
    WriteWords(actor + kC + 4, {2});
    EXPECT_EQ(GetVector(kGetB, actor, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Bits(GetFloat(actor, 3)), Bits(kReference));
    EXPECT_EQ(GetVector(kGetA, actor, 3), (std::vector<uint32_t>{0x11, 0x22, 0x33}));
    // And A's count bounds all three.
    WriteWords(actor + kA + 4, {1});
    WriteWords(actor + kB + 4, {4});
    WriteWords(actor + kC + 4, {4});
    EXPECT_EQ(GetVector(kGetB, actor, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Bits(GetFloat(actor, 3)), Bits(kReference));
}

// The growth rule on random counts and rooms, against its formula.
TEST_F(ValueArraysTest, GrowthFollowsTheFormulaOnRandomStates) {
    const uint32_t actor = NewValueActor();
    std::mt19937 rng(1172);
    // The data pointers below are invented, so the fake must not copy from them.
    allocate = false;
    for (int run = 0; run < 2000; ++run) {
        uint32_t count[3], max[3];
        for (int k = 0; k < 3; ++k) {
            count[k] = rng() % 300;
            max[k] = count[k] + rng() % 50;
            WriteWords(actor + kA + 12 * k, {0xDA7A0000u + k, count[k], max[k]});
        }
        // About one run in eight uses an index from -4 to -1. Compared as signed numbers these are
        // below every count, so nothing may grow.
        const uint32_t i = rng() % 8 == 0 ? 0xFFFFFFFF - rng() % 4 : rng() % 400;
        reallocs.clear();
        CallThiscall(kGrow, actor, {i});
        std::vector<std::pair<uint32_t, uint32_t>> want;
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t c = count[k], m = max[k];
            // Each array is judged by its own count and room. With count 10, room 50 and index 30,
            // the count rises to 31 and no memory is requested.
            if (static_cast<int32_t>(i) >= static_cast<int32_t>(c)) {
                c = i + 1;
                if (static_cast<int32_t>(c) > static_cast<int32_t>(m)) {
                    // For index 199 with too little room: the count is 200, 600 / 8 is 75, and the
                    // room becomes 200 + 75 + 32 = 307.
                    m = c + static_cast<uint32_t>(static_cast<int32_t>(3 * c) / 8) + 32;
                    want.push_back({actor + kA + 12 * k, k == 2 ? 4u : 12u});
                }
            }
            ASSERT_EQ(ReadWords(actor + kA + 12 * k, 3), (std::vector<uint32_t>{0xDA7A0000u + k, c, m}))
                << run << " " << k;
        }
        // The requests must come in the order A, B, C, with nothing logged for arrays that had
        // room enough.
        ASSERT_EQ(reallocs, want);
    }
}

TEST_F(ValueArraysTest, NativesCallTheirSlotsWithTheirParameters) {
    const uint32_t actor = NewValueActor();
    RunNative(0xe5020, actor, {{{4}}, {{Bits(6.02214076e23f)}}});
    RunNative(0xe5090, actor, {{{4}}, {{0xA1, 0xA2, 0xA3}}});
    RunNative(0xe5100, actor, {{{1}}, {{0xB1, 0xB2, 0xB3}}});
    // The first vector natives reach array A, the second array B.
    EXPECT_EQ(ReadWords(Header(actor, kA)[0] + 48, 3), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(ReadWords(Header(actor, kB)[0] + 12, 3), (std::vector<uint32_t>{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(ReadGuestU32(Header(actor, kC)[0] + 16), Bits(6.02214076e23f));
    EXPECT_EQ(Result(RunNative(0xe5170, actor, {{{4}}})), Bits(6.02214076e23f));
    // Index 4 left the count at 5, so index 5 is the first one out of range.
    EXPECT_EQ(Result(RunNative(0xe5170, actor, {{{5}}})), Bits(kReference));
    const Run a = RunNative(0xe51c0, actor, {{{4}}});
    EXPECT_EQ(ReadWords(a.result, 3), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3}));
    const Run b = RunNative(0xe5230, actor, {{{1}}});
    EXPECT_EQ(ReadWords(b.result, 3), (std::vector<uint32_t>{0xB1, 0xB2, 0xB3}));
    const Run out = RunNative(0xe5230, actor, {{{9}}});
    EXPECT_EQ(ReadWords(out.result, 3), (std::vector<uint32_t>{0, 0, 0}));
    // An omitted integer is index 0; the float preset is 0.
    RunNative(0xe5020, actor, {{}, {}});
    EXPECT_EQ(Result(RunNative(0xe5170, actor, {{}})), 0u);
    EXPECT_EQ(steps.back().preset[0], 0u);
}

TEST_F(ValueArraysTest, DestroyReleasesTextAndArraysInOrder) {
    const uint32_t actor = NewValueActor();
    // Each recorder is named after its address in decimal, and the expected list builds its names
    // the same way.
    for (uint32_t at : {0x36cb0u, 0x12000u, 0x11780u, 0x8d1c0u, 0x58f60u, 0x4ddd0u})
        Fake(at, Recording(std::to_string(at), 0));
    std::vector<uint32_t> frees;
    // The release is faked too, so the actor's memory can still be read after the deleting call.
    // It logs the address and the size, 1172.
    Fake(0x11a40, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             frees.insert(frees.end(), a.begin(), a.end());
             return 0u;
         }));
    // Bit 0 of the flag decides the release: 2 leaves the actor allocated and 3 frees it, so just
    // one pair of values is logged for the two calls.
    EXPECT_EQ(CallThiscall(0xe55a0, actor, {2}), actor);
    EXPECT_EQ(CallThiscall(0xe55a0, actor, {3}), actor);
    std::vector<std::pair<std::string, uint32_t>> order;
    // Subtracting the actor's address turns each object into its offset. The order is the text at
    // 1148, then arrays C, B and A, the reverse of their layout, and the base class last.
    for (const Seen& s : calls) order.push_back({s.what, s.self - actor});
    const std::vector<std::pair<std::string, uint32_t>> one{{std::to_string(0x36cb0), 0}, {std::to_string(0x12000), 1148},
                                                            {std::to_string(0x11780), kC}, {std::to_string(0x8d1c0), kB},
                                                            {std::to_string(0x58f60), kA}, {std::to_string(0x4ddd0), 0}};
    std::vector<std::pair<std::string, uint32_t>> want = one;
    want.insert(want.end(), one.begin(), one.end());
    EXPECT_EQ(order, want);
    EXPECT_EQ(frees, (std::vector<uint32_t>{actor, 1172}));
    // The test table bound by NewValueActor has been replaced by the class's own, so the
    // destructor sets that word itself.
    EXPECT_EQ(ReadGuestU32(actor), 0x2509e0u);
}
}  // namespace
