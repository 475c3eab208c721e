// The height-grid actor's load fix-up over recording stand-ins of its callees: the move to
// the grid's centre (at the threshold, one float above it, unordered, integer halves) with
// its two log lines, the legacy heights moved into a new 16-bit texture (named after the
// actor, the copy's words and bytes, the array emptied; an empty name; no texture made),
// the flag cleared in every case, and the guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFixup = 0x1052e0, kFixupName = 0x2536e4;
constexpr uint32_t kFlagUpdate = 0x69260, kFramePoint = 0x1c280, kLogf = 0x2f910, kPrintf = 0x31d70,
                   kFindName = 0x33280, kStringDestroy = 0x12000, kConstruct = 0x3e960, kCheckedCast = 0xf0b30,
                   kRealloc = 0x30330, kRegister204 = 0x10bf70, kLink204 = 0x10a600;
constexpr uint32_t kGlobal204 = 0x448fc0, kLogGlobal = 0x296190, kErrorGlobal = 0x296194, kNamesGlobal = 0x381030;
constexpr uint32_t kFarText = 0x253784, kCentreFormat = 0x253730, kNameFormat = 0x253714, kEmptyText = 0x2298a8;
constexpr uint32_t kThreshold = 0x245000;
constexpr float kThresholdValue = 1523990.25f;  // 1234.5 squared
// Actor fields.
constexpr uint32_t kName = 32, kFlags = 392, kLevelActor = 504, kLocation = 620, kHeightTexture = 1080, kWidth = 2144,
                   kHeight = 2148, kGridToWorld = 2172, kWorldToGrid = 2220, kLegacy = 2292;

float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class HeightGridPostLoadTest : public ClassFixture {
protected:
    struct Step {
        uint32_t callee, ret;
        std::vector<uint32_t> args;
    };
    std::vector<Step> steps;
    std::vector<std::pair<uint32_t, std::vector<double>>> log_lines;  // (format, doubles)
    uint32_t actor = 0, texture = 0, texture_vtable = 0, level_bytes = 0, level = 0, printed_count = 17;
    bool construct_fails = false;
    static constexpr uint32_t kLevelRoom = 256;

    FakeFunction Step_(uint32_t callee, int n, bool callee_pops, std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> f) {
        auto body = [this, callee, f](GuestContext* c, const std::vector<uint32_t>& a) {
            std::vector<uint32_t> args = a;
            if (callee == kFindName || callee == kStringDestroy || callee == kFlagUpdate) args.insert(args.begin(), c->ecx);
            steps.push_back({callee, ReadGuestU32(c->esp), args});
            PassHostGuardsAt(c, callee);
            return f(c, a);
        };
        return callee_pops ? Stdcall(n, body) : Cdecl(n, body);
    }
    void SetUp() override {
        ClassFixture::SetUp();
        using A = std::vector<uint32_t>;
        WriteFloat(kThreshold, kThresholdValue);
        WriteWords(kLogGlobal, {0x0D0D0001});
        WriteWords(kErrorGlobal, {0x0E0E0002});
        // The name table: entry 0x45's text at +12.
        const uint32_t entries = AllocData(4 * 0x50), entry = AllocData(64);
        WriteWideText(entry + 12, u"Terrain07");
        WriteWords(entries + 4 * 0x45, {entry});
        WriteWords(kNamesGlobal, {entries});
        name_text = entry + 12;
        FakeClass(kGlobal204, kRegister204, kLink204);
        WriteWords(kGlobal204, {0});
        printed = AllocData(64);
        WriteWideText(printed, u"Terrain07Heights");
        FakeMany({
            {kFlagUpdate, Step_(kFlagUpdate, 0, true, [](GuestContext*, const A&) { return 0x12345u; })},
            {kFramePoint, Step_(kFramePoint, 3, false, [this](GuestContext*, const A& a) {
                 // A frame of origin and axes: (p - o) . axis per component, in double.
                 for (uint32_t i = 0; i < 3; ++i) {
                     double v = 0;
                     for (uint32_t j = 0; j < 3; ++j)
                         v += (double{F(ReadGuestU32(a[1] + 4 * j))} - F(ReadGuestU32(a[0] + 4 * j))) *
                              F(ReadGuestU32(a[0] + 12 + 12 * i + 4 * j));
                     WriteFloat(a[2] + 4 * i, static_cast<float>(v));
                 }
                 return 0u;
             })},
            {kLogf, [this](GuestContext* c) {
                 const uint32_t format = ReadGuestU32(c->esp + 8);
                 std::vector<double> values;
                 if (format == kCentreFormat)
                     for (uint32_t i = 0; i < 3; ++i) values.push_back(ReadGuest<double>(c->esp + 12 + 8 * i));
                 steps.push_back({kLogf, ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), format}});
                 log_lines.push_back({format, values});
                 c->esp += 4;
             }},
            {kPrintf, Step_(kPrintf, 3, false, [this](GuestContext*, const A& a) {
                 WriteWords(a[0], {printed_count ? printed : 0, printed_count, printed_count});
                 return a[0];
             })},
            {kFindName, Step_(kFindName, 2, true, [](GuestContext* c, const A&) {
                 WriteGuestU32(c->ecx, 0x4321);
                 return c->ecx;
             })},
            {kStringDestroy, Step_(kStringDestroy, 0, true, [this](GuestContext* c, const A&) {
                 destroyed_strings.push_back(ReadWords(c->ecx, 3));
                 return 0u;
             })},
            {kConstruct, Step_(kConstruct, 6, false, [this](GuestContext*, const A&) { return construct_fails ? 0 : texture; })},
            {kCheckedCast, Step_(kCheckedCast, 1, false, [](GuestContext*, const A& a) { return a[0]; })},
            {kRealloc, Step_(kRealloc, 1, true, [](GuestContext* c, const A&) {
                 if (ReadGuestU32(c->ecx + 8) == 0) WriteGuestU32(c->ecx, 0);
                 return 0u;
             })},
        });
        // The texture: its format word with garbage beside the byte, slot 26 giving the first
        // level W x H x 2 bytes of garbage (and a tail of garbage), slot 8 only recorded.
        texture = AllocData(204);
        texture_vtable = AllocData(4 * 40);
        level = AllocData(48);
        level_bytes = AllocData(kLevelRoom);
        WriteWords(texture, {texture_vtable});
        WriteWords(texture + 40, {0xC3B2A1FF});
        WriteWords(texture_vtable + 4 * 26, {FakeAt(Step_(0x26, 2, true, [this](GuestContext*, const A&) {
                       std::memset(GuestPtr(level_bytes), 0xA5, kLevelRoom);
                       WriteWords(texture + 176, {level, 1, 1});
                       WriteWords(level + 36, {level_bytes});
                       return 0u;
                   }))});
        WriteWords(texture_vtable + 4 * 8, {FakeAt(Step_(0x08, 0, true, [](GuestContext*, const A&) { return 0u; }))});
    }
    uint32_t name_text = 0, printed = 0;
    std::vector<std::vector<uint32_t>> destroyed_strings;  // each string as it was destroyed

    // An actor of W x H at the grid's centre (grid-to-world: origin o, identity axes; its
    // inverse garbage), with its level actor's outer.
    void NewActor(uint32_t w, uint32_t h, float dx) {
        actor = AllocData(2944);
        WriteWords(actor + kName, {0x45});
        WriteWords(actor + kFlags, {0xFFFFFFFF});
        const uint32_t level_actor = AllocData(64);
        WriteWords(level_actor + 24, {0x0A0A0A0A});
        WriteWords(actor + kLevelActor, {level_actor});
        WriteWords(actor + kWidth, {w, h});
        WriteWords(actor + kGridToWorld, {W(-0.5f), W(0.25f), W(0.0f), W(1), 0, 0, 0, W(1), 0, 0, 0, W(1)});
        WriteWords(actor + kWorldToGrid, std::initializer_list<uint32_t>{W(7), W(7), W(7), W(2), W(3), W(4), W(5), W(6),
                                                                          W(7), W(8), W(9), W(10)});
        centre = {static_cast<float>(static_cast<int32_t>(w) / 2 + 0.5), static_cast<float>(static_cast<int32_t>(h) / 2 - 0.25),
                  32767.0f};
        WriteFloat(actor + kLocation, centre[0] + dx);
        WriteFloat(actor + kLocation + 4, centre[1]);
        WriteFloat(actor + kLocation + 8, centre[2]);
        WriteWords(actor + kLocation + 12, {0x10CA7E12});  // the word after the location
        WriteWords(actor + kHeightTexture, {0x7E7E0001});
        // No legacy heights: the count is 0, though storage is left.
        left_storage = AllocData(16);
        WriteWords(actor + kLegacy, {left_storage, 0, 7});
    }
    uint32_t left_storage = 0;
    std::array<float, 3> centre{};
    void Fixup() {
        steps.clear();
        log_lines.clear();
        CallThiscall(kFixup, actor, {});
    }
    std::vector<uint32_t> Callees() {
        std::vector<uint32_t> out;
        for (const Step& s : steps) out.push_back(s.callee);
        return out;
    }
};

// The centre is the integer half grid at height 32767 through the grid-to-world frame; only a
// squared distance above the threshold moves the actor there, with two log lines.
TEST_F(HeightGridPostLoadTest, MoveToTheCentre) {
    struct Row {
        uint32_t w, h;
        float dx;
        bool moves;
    };
    const float above = std::nextafter(1234.5f, 2000.0f);
    for (const Row& row : {Row{129, 7, 1234.5f, false}, Row{129, 7, above, true}, Row{6, 0xFFFFFFF9, -above, true},
                           Row{4, 4, NAN, false}, Row{4, 4, 0.0f, false}}) {
        SCOPED_TRACE(row.dx);
        NewActor(row.w, row.h, row.dx);
        const std::array<float, 3> before{F(ReadGuestU32(actor + kLocation)), F(ReadGuestU32(actor + kLocation + 4)),
                                          F(ReadGuestU32(actor + kLocation + 8))};
        Fixup();
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[0].callee, kFlagUpdate);
        EXPECT_EQ(steps[0].args, std::vector<uint32_t>{actor});
        ASSERT_EQ(steps[1].callee, kFramePoint);
        EXPECT_EQ(steps[1].args[0], actor + kGridToWorld);
        // W = 129 centres on 64; H = -7 on -3.
        const uint32_t point = steps[1].args[1];
        EXPECT_EQ(F(ReadGuestU32(point)), static_cast<float>(static_cast<int32_t>(row.w) / 2));
        EXPECT_EQ(F(ReadGuestU32(point + 4)), static_cast<float>(static_cast<int32_t>(row.h) / 2));
        EXPECT_EQ(ReadGuestU32(point + 8), 0x46FFFE00u);
        // The point and the world centre are locals of the routine's frame, below its return slot.
        for (uint32_t local : {point, steps[1].args[2]}) {
            EXPECT_LT(local + 12, kStackTop - 4);
            EXPECT_GT(local, kStackTop - 0x100);
        }
        EXPECT_GE(steps[1].args[2] > point ? steps[1].args[2] - point : point - steps[1].args[2], 12u);
        if (row.moves) {
            ASSERT_EQ(log_lines.size(), 2u);
            EXPECT_EQ(log_lines[0].first, kFarText);
            EXPECT_EQ(log_lines[1].first, kCentreFormat);
            EXPECT_EQ(log_lines[1].second, (std::vector<double>{centre[0], centre[1], centre[2]}));
            for (size_t i = 2; i < 4; ++i) EXPECT_EQ(steps[i].args[0], 0x0D0D0001u);
            EXPECT_EQ(ReadWords(actor + kLocation, 3), (std::vector<uint32_t>{W(centre[0]), W(centre[1]), W(centre[2])}));
        } else {
            EXPECT_TRUE(log_lines.empty());
            EXPECT_EQ(ReadWords(actor + kLocation, 3), (std::vector<uint32_t>{W(before[0]), W(before[1]), W(before[2])}));
        }
        EXPECT_EQ(ReadGuestU32(actor + kLocation + 12), 0x10CA7E12u);
        EXPECT_EQ(ReadGuestU32(actor + kFlags), 0xFFFBFFFFu);
        EXPECT_EQ(ReadGuestU32(actor + kHeightTexture), 0x7E7E0001u);  // no legacy heights: kept
        EXPECT_EQ(ReadWords(actor + kLegacy, 3), (std::vector<uint32_t>{left_storage, 0, 7}));
        for (const Step& s : steps) EXPECT_TRUE(s.ret > kFixup && s.ret < 0x10555c) << std::hex << s.ret;
    }
}

// The difference to the centre is not rounded to f32 before it is squared: W = 2469 centres x
// on 1234.5, and a location x of -2^-20 lies beyond the threshold only at x87 precision (its f32
// difference is -1234.5, exactly on it).
TEST_F(HeightGridPostLoadTest, DistanceToTheCentreUnrounded) {
    NewActor(2469, 7, 0.0f);
    ASSERT_EQ(centre[0], 1234.5f);
    WriteFloat(actor + kLocation, -0x1p-20f);
    Fixup();
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_EQ(ReadWords(actor + kLocation, 3), (std::vector<uint32_t>{W(centre[0]), W(centre[1]), W(centre[2])}));
}

// Legacy heights: a 16-bit texture named after the actor, the heights copied (H x W x 2 bytes:
// words, then the bytes left), the array emptied; the class registered on first use.
TEST_F(HeightGridPostLoadTest, LegacyHeightsIntoANewTexture) {
    for (auto [w, h] : {std::pair{5u, 3u}, {4u, 2u}}) {
        SCOPED_TRACE(w);
        NewActor(w, h, 0.0f);
        const uint32_t legacy = AllocData(2 * w * h + 8);
        for (uint32_t i = 0; i < w * h; ++i) WriteGuest<uint16_t>(legacy + 2 * i, static_cast<uint16_t>(0x9100 + 37 * i));
        WriteWords(legacy + 2 * w * h, {0xDDDDDDDD});
        WriteWords(actor + kLegacy, {legacy, w * h, w * h + 3});
        const bool registered = ReadGuestU32(kGlobal204) != 0;
        ClassFixture::calls.clear();
        Fixup();
        const uint32_t cls = ReadGuestU32(kGlobal204);
        const std::vector<uint32_t> want_callees = {kFlagUpdate, kFramePoint, kPrintf, kFindName, kStringDestroy,
                                                    kConstruct,  kCheckedCast, 0x26,   0x08,      kRealloc};
        EXPECT_EQ(Callees(), want_callees);
        const uint32_t string = steps[2].args[0];
        EXPECT_EQ(steps[2].args, (std::vector<uint32_t>{string, kNameFormat, name_text}));
        const uint32_t name_word = steps[3].args[0];
        EXPECT_EQ(steps[3].args, (std::vector<uint32_t>{name_word, printed, 1}));
        // The string and the name word are locals of the routine's frame, below its return slot.
        for (uint32_t local : {string, name_word}) {
            EXPECT_LT(local, kStackTop - 4);
            EXPECT_GT(local, kStackTop - 0x100);
        }
        EXPECT_EQ(steps[4].args, std::vector<uint32_t>{string});
        EXPECT_EQ(destroyed_strings.back(), (std::vector<uint32_t>{printed, 17, 17}));  // the printed string, whole
        EXPECT_EQ(steps[5].args, (std::vector<uint32_t>{cls, 0x0A0A0A0A, 0x4321, 0, 0, 0x0E0E0002}));
        EXPECT_EQ(steps[6].args, std::vector<uint32_t>{texture});
        EXPECT_EQ(steps[7].args, (std::vector<uint32_t>{w, h}));
        EXPECT_EQ(steps[9].args, std::vector<uint32_t>{2});
        using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
        const Calls want_classes = registered ? Calls{} : Calls{{kRegister204, 0x230498}, {kLink204, cls}};
        EXPECT_EQ(ClassFixture::calls, want_classes);
        for (uint32_t r : call_returns) EXPECT_TRUE(r > kFixup && r < 0x10555c) << std::hex << r;
        EXPECT_EQ(ReadGuestU32(actor + kHeightTexture), texture);
        EXPECT_EQ(ReadGuestU32(texture + 40), 0xC3B2A10Au);
        // The heights and nothing past them.
        std::vector<uint8_t> want(kLevelRoom, 0xA5), got(kLevelRoom);
        std::memcpy(want.data(), GuestPtr(legacy), 2 * w * h);
        std::memcpy(got.data(), GuestPtr(level_bytes), kLevelRoom);
        EXPECT_EQ(got, want);
        EXPECT_EQ(ReadWords(actor + kLegacy, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(actor + kFlags), 0xFFFBFFFFu);
        for (const Step& s : steps) EXPECT_TRUE(s.ret > kFixup && s.ret < 0x10555c) << std::hex << s.ret;
    }
}

// An empty name still names the texture (the empty text is looked up); no texture made: the
// heights stay where they are and +1080 is 0.
TEST_F(HeightGridPostLoadTest, EmptyNameAndNoTexture) {
    NewActor(3, 3, 0.0f);
    const uint32_t legacy = AllocData(32);
    WriteWords(actor + kLegacy, {legacy, 9, 9});
    printed_count = 0;
    Fixup();
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[3].args[1], kEmptyText);

    NewActor(3, 3, 0.0f);
    WriteWords(actor + kLegacy, {legacy, 9, 9});
    WriteWords(texture + 40, {0xC3B2A1FF});
    construct_fails = true;
    Fixup();
    EXPECT_EQ(Callees(), (std::vector<uint32_t>{kFlagUpdate, kFramePoint, kPrintf, kFindName, kStringDestroy, kConstruct,
                                                kCheckedCast}));
    EXPECT_EQ(ReadGuestU32(actor + kHeightTexture), 0u);
    EXPECT_EQ(ReadWords(actor + kLegacy, 3), (std::vector<uint32_t>{legacy, 9, 9}));
    EXPECT_EQ(ReadGuestU32(texture + 40), 0xC3B2A1FFu);
    EXPECT_EQ(ReadGuestU32(actor + kFlags), 0xFFFBFFFFu);
}

TEST_F(HeightGridPostLoadTest, GuardNamesTheFixup) {
    NewActor(3, 3, 0.0f);
    ExpectGuardedRoutinesNameThemselves({{"fix-up", kFixupName, kFlagUpdate, [&] { Fixup(); }}});
}

}  // namespace TW_TEST_FILE_ID
