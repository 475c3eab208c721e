// The drawing object: object524's class link, object48_b's destructor pair and small
// methods, the set-up and the teardown of the shared drawing memory (recording fakes of
// the memory stacks, the allocator, the memory cache, the lighting and configuration
// objects and the base teardown; the game's own wide-text routines and logging, so that
// the lines and their events reach a recording device), and the frame timing and the
// statistics line (the game's own statistics records and reset byte; a recording canvas)
// against the model of their description on random times and on times whose differences
// lie half an f32 unit from a boundary, with every word of the records checked.
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "drawing_object_model.h"
#include "engine/engine_object/class_fixture.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTeardown = 0x158400, kDestruct = 0x158a80, kSetField44 = 0x158ae0, kEmpty9 = 0x158af0,
                   kDelete = 0x158b10, kForward = 0x158b30, kLink = 0x158cd0, kInit = 0x158de0,
                   kStatsReset = 0x159210, kStatsUpdate = 0x159300, kViewStats = 0x1594d0;
constexpr uint32_t kObject524Global = 0x4753ec, kObject48BGlobal = 0x44855c, kSingleton = 0x4753fc;
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kLightingGlobal = 0x29b060, kConfigurationGlobal = 0x2c2f00,
                   kLogDevice = 0x296190;
constexpr uint32_t kNameTableUp = 0x381020, kNameTable = 0x381030;
constexpr uint32_t kBlock = 0x01000000, kBlockBytes = 0x100000;

// Image constants of the timing: the rate's numerator, the times' factor, the text's lift.
constexpr float kUnit = 1.00123417f, kTimeFactor = 1003.25f, kLineLift = 11.625f;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

struct DrawingObjectTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        WriteWords(kNameTableUp, {0});
        const uint32_t log = AllocData(8), log_vtable = AllocData(4);
        WriteWords(log, {log_vtable});
        WriteWords(log_vtable, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                        steps.push_back("line " + Narrow(ReadWideText(a[0])) + " " + std::to_string(a[1]));
                        return 0u;
                    }))});
        WriteWords(kLogDevice, {log});
        const uint32_t lighting = AllocData(8), lighting_vtable = AllocData(8);
        WriteWords(lighting, {lighting_vtable});
        WriteWords(lighting_vtable, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                         steps.push_back("lighting set-up " + Hex(c->ecx));
                                         return 0u;
                                     })),
                                     FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                         steps.push_back("lighting release " + Hex(c->ecx));
                                         return 0u;
                                     }))});
        WriteWords(kLightingGlobal, {lighting});
        lighting_object = lighting;
    }
    // Two allocator objects: frees are recorded with the object that took them; the first
    // free hands the global over to the second object, so each free must read it afresh.
    void InstallRecordingAllocators() {
        for (int k = 0; k < 2; ++k) {
            const uint32_t object = AllocData(8), vtable = AllocData(12);
            WriteWords(object, {vtable});
            allocators[k] = object;
            WriteWords(vtable, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    steps.push_back("alloc " + Hex(c->ecx) + " " + Hex(a[0]) + " " + Hex(a[1]));
                                    return kBlock;
                                })),
                                0xDEAD0001,
                                FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    steps.push_back("free " + Hex(c->ecx) + " " + Hex(a[0]));
                                    WriteWords(kAllocatorGlobal, {allocators[1]});
                                    return 0u;
                                }))});
        }
        WriteWords(kAllocatorGlobal, {allocators[0]});
    }
    // Event names 762 and 763 in the name table, 763 suppressed when asked: only the name
    // flag word's bit 0x1000 suppresses.
    void SuppressTeardownEvent(bool suppressed) {
        const uint32_t names = AllocData(4 * 800), plain = AllocData(16), quiet = AllocData(16);
        WriteWords(plain + 4, {0xFFFFEFFF});
        WriteWords(quiet + 4, {0x1000});
        WriteWords(names + 4 * 762, {plain});
        WriteWords(names + 4 * 763, {suppressed ? quiet : plain});
        WriteWords(kNameTable, {names});
        WriteWords(kNameTableUp, {1});
    }

    std::vector<std::string> steps;
    uint32_t allocators[2] = {};
    uint32_t lighting_object = 0;
};

// ---- the class link ----

// Parent registered or not, object system down or up: parent, within-class and class-of
// are set; the finishing virtual runs only once the system is up. A parent record that is
// the class's own gives no parent.
TEST_F(DrawingObjectTest, TheClassLinkSetsParentWithinAndClassOf) {
    FakeClass(kObject48BGlobal, 0x90450, 0x90510);
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    for (bool parent_known : {false, true}) {
        for (uint32_t up : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "parent known " << parent_known << " up " << up);
            for (uint32_t g : {kRootGlobal, kMetaclassGlobal}) WriteWords(g, {0});
            const uint32_t known_parent = Record(0xDEAD4836, 0xDEAD4840);
            WriteWords(kObject48BGlobal, {parent_known ? known_parent : 0u});
            const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
            WriteWords(record + 1184, {0xDEAD1184});
            WriteWords(kObject524Global, {record});
            initialised = up;
            calls.clear();
            registered.clear();
            CallCdecl(kLink);
            const uint32_t parent = ReadGuestU32(kObject48BGlobal);
            if (parent_known) EXPECT_EQ(parent, known_parent);
            EXPECT_EQ(ReadGuestU32(record + 40), parent);
            EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(kRootGlobal));
            EXPECT_EQ(ReadGuestU32(record + 36), ReadGuestU32(kMetaclassGlobal));
            EXPECT_EQ(registered, up ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
            std::vector<std::pair<uint32_t, uint32_t>> want;
            if (!parent_known) want = {{0x90450, 0x230498}, {0x90510, parent}};
            const uint32_t root = ReadGuestU32(kRootGlobal), meta = ReadGuestU32(kMetaclassGlobal);
            want.insert(want.end(), {{0x39c20, 0x229908}, {0x37340, root}, {0x18ee0, 0x229908}, {0x194a0, meta}});
            EXPECT_EQ(calls, want);
        }
    }
    const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
    WriteWords(kObject524Global, {record});
    WriteWords(kObject48BGlobal, {record});
    CallCdecl(kLink);
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
}

// ---- object48_b ----

// The destructor stores both vtables, destroys under its frame (handler 0x1a5228, state 0)
// and ends in the parent's destructor (state -1); the deleting destructor frees the 48
// bytes for odd flags only and returns the object.
TEST_F(DrawingObjectTest, Object48BDestructorsDestroyThenFreeOnOddFlags) {
    struct Seen {
        std::string step;
        uint32_t vtable, second, handler, state;
    };
    std::vector<Seen> seen;
    auto record = [this, &seen](const char* step) {
        return Stdcall(0, [this, &seen, step](GuestContext* c, const std::vector<uint32_t>&) {
            const uint32_t head = ReadGuestU32(kpcr);
            seen.push_back({std::string(step) + " " + Hex(c->ecx), ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 40),
                            ReadGuestU32(head + 4), ReadGuestU32(head + 8)});
            return 0x7777u;
        });
    };
    Fake(0x36cb0, record("conditional"));
    Fake(0x4a700, record("parent"));
    std::vector<std::string> frees;
    Fake(0x11a40, Cdecl(2, [&frees](GuestContext*, const std::vector<uint32_t>& a) {
             frees.push_back(Hex(a[0]) + " " + std::to_string(a[1]));
             return 0u;
         }));
    const uint32_t object = AllocData(48);
    const std::string o = Hex(object);
    CallThiscall(kDestruct, object);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].step, "conditional " + o);
    EXPECT_EQ(seen[0].vtable, 0x25c758u);
    EXPECT_EQ(seen[0].second, 0x25c750u);
    EXPECT_EQ(seen[0].handler, 0x1a5228u);
    EXPECT_EQ(seen[0].state, 0u);
    EXPECT_EQ(seen[1].step, "parent " + o);
    EXPECT_EQ(seen[1].state, 0xFFFFFFFFu);
    EXPECT_TRUE(frees.empty());
    for (uint32_t flags : {0u, 1u, 0xFFFFFFF3u, 2u}) {
        SCOPED_TRACE(flags);
        seen.clear();
        frees.clear();
        EXPECT_EQ(CallThiscall(kDelete, object, {flags}), object);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].step, "parent " + o);
        EXPECT_EQ(frees, (flags & 1) ? std::vector<std::string>{o + " 48"} : std::vector<std::string>{});
    }
}

// +44 takes the value, which comes back; the empty method removes its nine words; the
// forward calls the pointee's first slot with (p, this) and passes its eax back.
TEST_F(DrawingObjectTest, Object48BSmallMethods) {
    const uint32_t object = AllocData(48);
    WriteWords(object + 36, {0x36363636, 0x40404040, 0x44444444});  // +44 is the last word
    EXPECT_EQ(CallThiscall(kSetField44, object, {0x8765F00D}), 0x8765F00Du);
    EXPECT_EQ(ReadWords(object + 36, 3), (std::vector<uint32_t>{0x36363636, 0x40404040, 0x8765F00D}));
    CallThiscall(kEmpty9, object, {1, 2, 3, 4, 5, 6, 7, 8, 9});

    const uint32_t pointee = AllocData(8), vtable = AllocData(8), holder = AllocData(4);
    WriteWords(holder, {pointee});
    std::vector<uint32_t> got;
    WriteWords(vtable, {FakeAt(Stdcall(2, [&got](GuestContext* c, const std::vector<uint32_t>& a) {
                   got = {c->ecx, a[0], a[1]};
                   return 0x5107F0A1u;
               })),
               0xDEAD0004});
    WriteWords(pointee, {vtable});
    EXPECT_EQ(CallThiscall(kForward, object, {holder}), 0x5107F0A1u);
    EXPECT_EQ(got, (std::vector<uint32_t>{pointee, holder, object}));
}

// ---- set-up ----

struct SetUpTest : DrawingObjectTest {
    static constexpr uint32_t kSwitchGlobals[5] = {0x4753cc, 0x4753d0, 0x4753dc, 0x4753d4, 0x4753d8};
    static constexpr uint32_t kKeys[5] = {0x25cacc, 0x25ca58, 0x25c9d8, 0x25c938, 0x25c8c4};
    static constexpr uint32_t kOn[5] = {0x25caa4, 0x25ca2c, 0x25c9b4, 0x25c910, 0x25c894};
    static constexpr uint32_t kOff[5] = {0x25ca74, 0x25c9f8, 0x25c958, 0x25c8e0, 0x25c864};

    void SetUp() override {
        DrawingObjectTest::SetUp();
        InstallRecordingAllocators();
        for (int i = 0; i < 5; ++i) {
            WriteWideText(kOn[i], u"on " + std::u16string(1, u'1' + i));
            WriteWideText(kOff[i], u"off " + std::u16string(1, u'1' + i));
            WriteWideText(kKeys[i], u"key" + std::u16string(1, u'1' + i));
        }
        WriteWideText(0x25c838, u"drawing set up");
        WriteWideText(0x22f9a0, u"Enabled");
        WriteText(0x23173c, "Section");
        Fake(0x2f420, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back("construct " + Hex(c->ecx) + " " + Hex(a[0]));
                 return 0u;
             }));
        Fake(0x14080, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back("flush " + Hex(c->ecx) + " " + Hex(a[0]) + " " + Hex(a[1]) + " " + Hex(a[2]) + " " +
                                 Hex(a[3]));
                 bool zero = true;
                 for (uint32_t i = 0; i < kBlockBytes; i += 4) zero = zero && ReadGuestU32(kBlock + i) == 0;
                 block_zero_at_flush = zero;
                 return 0u;
             }));
        const uint32_t configuration = AllocData(8), vtable = AllocData(24);
        WriteWords(configuration, {vtable});
        WriteWords(vtable + 20, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                        steps.push_back("setting " + Narrow(ReadWideText(a[1])));
                        EXPECT_EQ(a[0], 0x23173cu);
                        EXPECT_EQ(a[2], 0u);
                        for (int i = 0; i < 5; ++i)
                            if (a[1] == kKeys[i]) return setting_texts[i];
                        return 0u;
                    }))});
        WriteWords(kConfigurationGlobal, {configuration});
        for (uint32_t i = 0; i < kBlockBytes + 8; i += 4) WriteGuestU32(kBlock + i, 0xA5A5A5A5);
        object = AllocData(524);
        for (uint32_t i = 0; i < 131; ++i) WriteWords(object + 4 * i, {0xC0000000 + i});
        WriteWords(0x47539c, {0x9C9C9C9C});
        WriteWords(0x475398, {0x98989898});
        WriteWords(0x475400, {0xF00FF00F, 0xFFFFFFFF, 0x08080808, 0x0C0C0C0C, 0x10101010});
    }
    void Texts(const std::vector<std::u16string>& texts) {
        for (int i = 0; i < 5; ++i) {
            setting_texts[i] = AllocData(2 * static_cast<uint32_t>(texts[i].size()) + 2);
            WriteWideText(setting_texts[i], texts[i]);
        }
    }
    // What the set-up leaves, apart from the switches.
    void ExpectSetUp(uint32_t value) {
        std::vector<uint32_t> want(131);
        for (uint32_t i = 0; i < 131; ++i) want[i] = 0xC0000000 + i;
        const std::pair<uint32_t, uint32_t> set[] = {
            {44, value},         {72, 0x3F800000}, {76, 0x3F800000}, {80, 0x3F800000}, {84, 1}, {88, 0x3F800000},
            {168, 3},            {172, 100},       {176, 1500},       {180, 500},        {184, 0}, {188, 0x41A00000},
            {192, 0x3F800000},   {196, 0x3F800000}, {200, 0},         {204, 0},          {208, 0}, {332, 0},
        };
        for (const auto& [offset, v] : set) want[offset / 4] = v;
        EXPECT_EQ(ReadWords(object, 131), want);
        EXPECT_EQ(ReadGuestU32(kSingleton), object);
        EXPECT_EQ(ReadWords(0x475398, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadGuestU32(0x475400), 0xF00FF00Cu);   // only bits 0 and 1 cleared
        EXPECT_EQ(ReadGuestU32(0x475404) & 0xFFFFFF, 0u);
        EXPECT_EQ(ReadWords(0x475408, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(0x4753a0), kBlock);
        EXPECT_TRUE(block_zero_at_flush);
        EXPECT_EQ(ReadGuestU32(kBlock + kBlockBytes), 0xA5A5A5A5u);   // the fill stops at 1 MB
    }
    std::vector<std::string> Memory() {
        return {"construct 44dbf0 10000", "construct 44dc00 8000", "alloc " + Hex(allocators[0]) + " 100000 25cae8",
                "flush 3855d0 0 0 ffffffff 0", "construct 4753ac 4000", "lighting set-up " + Hex(lighting_object)};
    }

    uint32_t object = 0, setting_texts[5] = {};
    bool block_zero_at_flush = false;
};

// Five empty settings: five off lines and the closing line, every switch as it was.
TEST_F(SetUpTest, EmptySettingsLeaveTheSwitches) {
    Texts({u"", u"", u"", u"", u""});
    const uint32_t before[5] = {0x11, 0, 0x33, 1, 0x55};
    for (int i = 0; i < 5; ++i) WriteWords(kSwitchGlobals[i], {before[i]});
    CallThiscall(kInit, object, {0x5E70A1});
    ExpectSetUp(0x5E70A1);
    std::vector<std::string> want = Memory();
    for (int i = 0; i < 5; ++i) {
        want.push_back("setting key" + std::to_string(i + 1));
        want.push_back("line off " + std::to_string(i + 1) + " 762");
    }
    want.push_back("line drawing set up 762");
    EXPECT_EQ(steps, want);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadGuestU32(kSwitchGlobals[i]), before[i]) << i;
}

// The switch-on text in any letter case turns a switch on; anything else leaves it.
TEST_F(SetUpTest, TheSwitchOnTextInAnyCaseTurnsASwitchOn) {
    Texts({u"ENABLED", u"Enabledx", u"enabled", u"", u"EnAbLeD"});
    const uint32_t before[5] = {0, 0x22, 0, 1, 7};
    for (int i = 0; i < 5; ++i) WriteWords(kSwitchGlobals[i], {before[i]});
    CallThiscall(kInit, object, {0});
    ExpectSetUp(0);
    std::vector<std::string> want = Memory();
    const bool on[5] = {true, false, true, false, true};
    for (int i = 0; i < 5; ++i) {
        want.push_back("setting key" + std::to_string(i + 1));
        want.push_back(std::string("line ") + (on[i] ? "on " : "off ") + std::to_string(i + 1) + " 762");
    }
    want.push_back("line drawing set up 762");
    EXPECT_EQ(steps, want);
    const uint32_t after[5] = {1, 0x22, 1, 1, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadGuestU32(kSwitchGlobals[i]), after[i]) << i;
}

// The configuration object is read from its global for each setting: two objects that hand
// the global to each other answer the five settings in turn.
TEST_F(SetUpTest, EachSettingReadsTheConfigurationObjectAgain) {
    Texts({u"enabled", u"enabled", u"", u"enabled", u""});
    uint32_t configurations[2];
    for (uint32_t k = 0; k < 2; ++k) {
        configurations[k] = AllocData(8);
        const uint32_t vtable = AllocData(24);
        WriteWords(configurations[k], {vtable});
        WriteWords(vtable + 20, {FakeAt(Stdcall(3, [this, k, &configurations](GuestContext* c,
                                                                             const std::vector<uint32_t>& a) {
                        EXPECT_EQ(c->ecx, configurations[k]);
                        steps.push_back("object " + std::to_string(k) + " " + Narrow(ReadWideText(a[1])));
                        WriteWords(kConfigurationGlobal, {configurations[1 - k]});
                        for (int i = 0; i < 5; ++i)
                            if (a[1] == kKeys[i]) return setting_texts[i];
                        return 0u;
                    }))});
    }
    WriteWords(kConfigurationGlobal, {configurations[0]});
    CallThiscall(kInit, object, {0});
    std::vector<std::string> settings;
    for (const std::string& step : steps)
        if (step.rfind("object ", 0) == 0) settings.push_back(step);
    EXPECT_EQ(settings, (std::vector<std::string>{"object 0 key1", "object 1 key2", "object 0 key3", "object 1 key4",
                                                  "object 0 key5"}));
}

// Without the 1 MB table the set-up would fill it at address 0: it stops there.
TEST_F(SetUpTest, NoMemoryForTheNodeItemListsStops) {
    Texts({u"", u"", u"", u"", u""});
    WriteWords(ReadGuestU32(allocators[0]), {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    EXPECT_DEATH(CallThiscall(kInit, object, {0}), "00158DE0 cannot go on: the node item lists could not be allocated");
}

// ---- teardown ----

struct TeardownTest : DrawingObjectTest {
    void SetUp() override {
        DrawingObjectTest::SetUp();
        InstallRecordingAllocators();
        WriteWideText(0x25c718, u"drawing memory released");
        Fake(0x2f4d0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back("destroy " + Hex(c->ecx));
                 return 0u;
             }));
        Fake(0x3b650, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back("base " + Hex(c->ecx));
                 return 0u;
             }));
        object = AllocData(64);
    }
    std::vector<std::string> Run(uint32_t work, uint32_t a, uint32_t b) {
        WriteWords(0x4753a0, {work});
        WriteWords(0x4753f0, {a, b});
        steps.clear();
        CallThiscall(kTeardown, object);
        EXPECT_EQ(ReadGuestU32(0x4753a0), work);
        EXPECT_EQ(ReadWords(0x4753f0, 2), (std::vector<uint32_t>{a, b}));
        return steps;
    }
    uint32_t object = 0;
};

// In order; the allocator read afresh for each free; the work buffer freed whatever its
// word, the two view blocks only when set; a suppressed event still reaches the base.
TEST_F(TeardownTest, StacksAndBlocksGoInOrderAndTheBaseRunsLast) {
    SuppressTeardownEvent(false);
    const std::string first = Hex(allocators[0]), second = Hex(allocators[1]), o = Hex(object);
    const std::string lighting = "lighting release " + Hex(lighting_object);
    EXPECT_EQ(Run(0x0A0A0000, 0x0F0F0000, 0x0F4F0000),
              (std::vector<std::string>{"destroy 44dbf0", "destroy 44dc00", "free " + first + " a0a0000",
                                        "free " + second + " f0f0000", "free " + second + " f4f0000", lighting,
                                        "destroy 4753ac", "line drawing memory released 763", "base " + o}));
    WriteWords(kAllocatorGlobal, {allocators[0]});
    EXPECT_EQ(Run(0, 0, 0), (std::vector<std::string>{"destroy 44dbf0", "destroy 44dc00", "free " + first + " 0",
                                                      lighting, "destroy 4753ac", "line drawing memory released 763",
                                                      "base " + o}));
    WriteWords(kAllocatorGlobal, {allocators[0]});
    EXPECT_EQ(Run(0x0A0A0000, 0, 0x0F4F0000),
              (std::vector<std::string>{"destroy 44dbf0", "destroy 44dc00", "free " + first + " a0a0000",
                                        "free " + second + " f4f0000", lighting, "destroy 4753ac",
                                        "line drawing memory released 763", "base " + o}));
    SuppressTeardownEvent(true);
    WriteWords(kAllocatorGlobal, {allocators[0]});
    EXPECT_EQ(Run(0x0A0A0000, 0x0F0F0000, 0),
              (std::vector<std::string>{"destroy 44dbf0", "destroy 44dc00", "free " + first + " a0a0000",
                                        "free " + second + " f0f0000", lighting, "destroy 4753ac", "base " + o}));
}

// The teardown's name funclet, entered by hand in a frame of the routine: the routine's
// name, then the rethrow of the exception in flight.
TEST_F(TeardownTest, ItsNameFuncletAppendsTheNameAndRethrows) {
    const uint32_t entry = 0x1584d4, frame = kStackTop - 0x200;
    const GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x100);
    ExpectLines(history, {{0x229994, 0x25c6f4}});
    EXPECT_EQ(history[0].return_address, entry + 0xf);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, entry + 0x1b);
}

// ---- frame timing and the statistics line ----

struct TimingTest : DrawingObjectTest {
    void SetUp() override {
        DrawingObjectTest::SetUp();
        WriteFloat(0x22f1d4, kUnit);
        WriteFloat(0x22a3ec, kTimeFactor);
        WriteFloat(0x23e1a4, kLineLift);
        WriteWords(0x2f524c, {0});
        Fake(0x4b390, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 steps.push_back("precision " + std::to_string(a[0]));
                 return 0u;
             }));
        Fake(0x27420, [this](GuestContext* c) {
            steps.push_back("time");
            guest::FpuPush(c, now);
            c->esp += 4;
        });
        object = AllocData(524 + 8) + 4;
        view = AllocData(256);
        viewport = AllocData(128);
        actor = AllocData(2600);
        level = AllocData(5020);
        canvas = AllocData(128 + 8) + 4;
        const uint32_t canvas_vtable = AllocData(128);
        WriteWords(view, {viewport});
        WriteWords(viewport + 48, {actor});
        WriteWords(viewport + 84, {canvas});
        WriteWords(actor + 508, {level});
        WriteWords(canvas, {canvas_vtable});
        WriteWords(canvas_vtable + 112, {FakeAt([this](GuestContext* c) {
                       Print p;
                       p.ecx = c->ecx;
                       p.words = ReadWords(c->esp + 4, 12);
                       p.region = ReadWords(canvas + 52, 6);
                       p.colour = ReadGuestU32(canvas + 88);
                       for (uint32_t r : Records()) p.counts.push_back(ReadGuestU32(r + 4));
                       prints.push_back(p);
                       c->esp += 4;
                   })});
    }
    // The object's four records and the level's eight.
    std::vector<uint32_t> Records() {
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < 4; ++i) r.push_back(object + 340 + 44 * i);
        for (uint32_t i = 0; i < 8; ++i) r.push_back(level + 4668 + 44 * i);
        return r;
    }
    void Times(double previous, double start) {
        WriteDouble(object + 92, previous);
        WriteDouble(object + 100, start);
    }
    static double Double(const std::vector<uint32_t>& w, size_t i) {
        return std::bit_cast<double>(uint64_t{w[i + 1]} << 32 | w[i]);
    }

    // The callees as the model sees them: the time, the canvas's line (its words kept),
    // no reset (the cases that compare with the model leave the request byte clear).
    models::StatsCallees Callees() {
        models::StatsCallees c;
        c.time_seconds = [this](models::ModelMemory&) { return now; };
        c.virtual_call = [this](models::ModelMemory&, uint32_t object_arg, uint32_t slot,
                                const std::vector<uint32_t>& args) -> uint32_t {
            EXPECT_EQ(object_arg, canvas);
            EXPECT_EQ(slot, 112u);
            model_lines.push_back(args);
            return 0;
        };
        c.stats_reset = [](models::ModelMemory&, uint32_t, uint32_t) { ADD_FAILURE() << "no reset modelled"; };
        c.precision_set = [](models::ModelMemory&, uint32_t) {};
        return c;
    }
    // One update (or the entry, `through_view_stats`) against the model: the object, the
    // canvas and the reset byte with every word checked, and the line's words.
    void CallAndCompare(bool through_view_stats) {
        prints.clear();
        model_lines.clear();
        const GuestSnapshot before = SnapshotGuest({{object - 4, 524 + 8}, {canvas - 4, 128 + 8}, {view, 256},
                                                    {0x2f524c, 4}, {actor + 2520, 12}});
        const ModelledCall want = through_view_stats ? models::ModelObject524ViewStats(object, view, Callees())
                                                     : models::ModelObject524StatsUpdateAndDraw(object, view, Callees());
        CallThiscall(through_view_stats ? kViewStats : kStatsUpdate, object, {view});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        ASSERT_EQ(prints.size(), model_lines.size());
        for (size_t i = 0; i < prints.size(); ++i) {
            EXPECT_EQ(prints[i].ecx, canvas);
            EXPECT_EQ(prints[i].words, model_lines[i]);
        }
    }

    struct Print {
        uint32_t ecx, colour;
        std::vector<uint32_t> words, region, counts;
    };
    std::vector<std::vector<uint32_t>> model_lines;
    std::vector<Print> prints;
    double now = 0;
    uint32_t object = 0, view = 0, viewport = 0, actor = 0, level = 0, canvas = 0;
};

// Only show modes 3 to 6 update; the precision goes back to 64 bits in every mode.
TEST_F(TimingTest, ShowModesThreeToSixUpdate) {
    for (int32_t mode : {2, 3, 4, 5, 6, 7, 0, -3}) {
        SCOPED_TRACE(mode);
        WriteWords(actor + 2524, {static_cast<uint32_t>(mode)});
        WriteWords(object + 108, {0x10810810, 0x10810811, 0x11611611});
        steps.clear();
        now = 12.5;
        CallAndCompare(true);
        const bool update = mode >= 3 && mode <= 6;
        const std::vector<std::string> want =
            update ? std::vector<std::string>{"precision 0", "time"} : std::vector<std::string>{"precision 0"};
        EXPECT_EQ(steps, want);
        if (update) {
            EXPECT_EQ(ReadGuest<uint64_t>(object + 108), std::bit_cast<uint64_t>(12.5));
        } else {
            EXPECT_EQ(ReadWords(object + 108, 3), (std::vector<uint32_t>{0x10810810, 0x10810811, 0x11611611}));
        }
    }
}

// On random times and view sizes, the times, the region and the line's values as the
// formulas give them, bit for bit; the region is restored, the colour and text position
// are not.
TEST_F(TimingTest, TheStatisticsLineFollowsTheFormulas) {
    std::mt19937 rng(0x159300);
    std::uniform_real_distribution<double> seconds(0.0, 5000.0), step(0.0, 0.2);
    std::uniform_int_distribution<uint32_t> word;
    WriteWords(object + 216, {1});
    for (int round = 0; round < 2000; ++round) {
        const double previous = seconds(rng), start = previous + step(rng);
        now = start + step(rng);
        Times(previous, start);
        const uint32_t width = round < 1000 ? 200 + word(rng) % 2000 : word(rng),
                       height = round < 1000 ? 100 + word(rng) % 2000 : word(rng);
        WriteWords(view + 168, {width, height});
        const uint32_t a = word(rng), b = word(rng);
        WriteWords(object + 120, {a, b});
        const std::vector<uint32_t> region = {word(rng), word(rng), word(rng), word(rng)};
        for (size_t i = 0; i < 4; ++i) WriteWords(canvas + 52 + 4 * static_cast<uint32_t>(i), {region[i]});
        const uint32_t line_word = word(rng);
        WriteWords(canvas + 108, {line_word});
        CallAndCompare(false);
        ASSERT_EQ(prints.size(), 1u);
        EXPECT_EQ(prints[0].region[4], 0x41C00000u);
        EXPECT_EQ(prints[0].colour, 0xFFFFFFFFu);
        EXPECT_EQ(ReadWords(canvas + 52, 4), region);
        if (HasFailure()) break;
    }
}

// Frame times and spans whose exact differences lie within half an f32 unit of an f32
// boundary (rounded where the description converts to f32, unrounded where it prints).
TEST_F(TimingTest, SeparatingTimesMatchTheModel) {
    SeparatingInputs in(0x159301);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    WriteWords(object + 216, {1});
    WriteWords(view + 168, {640, 480});
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const double previous = 1000.0 + in.Index(1000);
        const float frame = std::fabs(in.Ordinary(-8, 0)), span = std::fabs(in.Ordinary(-8, 0));
        const double quarter = SeparatingInputs::HalfUlp(frame, in.Coin()) / 2;
        now = previous + frame + (in.Coin() ? quarter : -quarter);
        const double start = now - span - (in.Coin() ? 1 : -1) * SeparatingInputs::HalfUlp(span, false) / 2;
        Times(previous, start);
        const uint32_t a = static_cast<uint32_t>(in.rng());
        WriteWords(object + 120, {a, a ^ 0x5A5A5A5A});
        CallAndCompare(false);
        if (HasFailure()) break;
    }
}

// A 640 x 480 view gives the region (40, 40, 540, 400); with the display switch off the
// times are kept, the colour and region are set and restored, and nothing is drawn; a
// zero frame time prints an infinite rate.
TEST_F(TimingTest, SwitchOffDrawsNothingAndAZeroFrameTimeGivesAnInfiniteRate) {
    WriteWords(view + 168, {640, 480});
    WriteWords(actor + 2524, {4});
    WriteWords(canvas + 52, {0x52525252, 0x56565656, 0x60606060, 0x64646464, 0x68686868, 0x72727272});
    WriteWords(object + 216, {0});
    Times(1.0, 1.5);
    now = 2.0;
    CallAndCompare(true);
    EXPECT_TRUE(prints.empty());
    EXPECT_EQ(ReadGuestU32(object + 116), Bits(1.0f));
    EXPECT_EQ(ReadGuestU32(canvas + 88), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(canvas + 52, 6),
              (std::vector<uint32_t>{0x52525252, 0x56565656, 0x60606060, 0x64646464, 0x68686868, 0x72727272}));

    WriteWords(object + 216, {1});
    Times(2.0, 2.0);
    CallAndCompare(true);
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].region, (std::vector<uint32_t>{Bits(40), Bits(40), Bits(540), Bits(400), Bits(24),
                                                       Bits(static_cast<float>(400.0 - kLineLift))}));
    EXPECT_TRUE(std::isinf(Double(prints[0].words, 4)));
    EXPECT_EQ(ReadWords(canvas + 52, 4), (std::vector<uint32_t>{0x52525252, 0x56565656, 0x60606060, 0x64646464}));
    EXPECT_EQ(ReadWords(canvas + 68, 2), (std::vector<uint32_t>{Bits(24), Bits(static_cast<float>(400.0 - kLineLift))}));
}

// The reset request empties the object's four records and the level's eight, in that
// order, before the line is drawn, and is cleared; without it no record changes.
TEST_F(TimingTest, TheResetRequestEmptiesTwelveRecordsOnce) {
    WriteWords(object + 216, {1});
    WriteWords(view + 168, {640, 480});
    const std::vector<uint32_t> records = Records();
    for (size_t i = 0; i < records.size(); ++i)
        WriteWords(records[i], {0, 3 + static_cast<uint32_t>(i), 40, 1, 2, 3, 0x40400000, 4, 5, 6, 7});
    WriteWords(0x2f524c, {0x77000001});
    now = 3.0;
    CallThiscall(kStatsUpdate, object, {view});
    EXPECT_EQ(ReadGuestU32(0x2f524c), 0x77000000u);
    ASSERT_EQ(allocator_calls.size(), 12u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(allocator_calls[i].size, 4 * (3 + i));
        EXPECT_EQ(ReadWords(records[i] + 4, 10),
                  (std::vector<uint32_t>{0, 3 + static_cast<uint32_t>(i), 0, 0, 0, 0x447A0000, 0, 0, 0, 0}));
    }
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].counts, std::vector<uint32_t>(12, 0));
    allocator_calls.clear();
    CallThiscall(kStatsUpdate, object, {view});
    EXPECT_TRUE(allocator_calls.empty());
}

// Each of the level's records is reached afresh from the view: when the viewing actor's
// level changes after the first of them is reset (inside its allocation), the other seven
// are the new level's.
TEST_F(TimingTest, TheResetReadsTheActorsLevelAgainForEachRecord) {
    const uint32_t second = AllocData(5020);
    std::vector<uint32_t> first_records, second_records;
    for (uint32_t i = 0; i < 8; ++i) {
        first_records.push_back(level + 4668 + 44 * i);
        second_records.push_back(second + 4668 + 44 * i);
    }
    for (uint32_t r : Records()) WriteWords(r, {0, 3, 40, 1, 2, 3, 0x40400000, 4, 5, 6, 7});
    for (uint32_t r : second_records) WriteWords(r, {0, 3, 40, 1, 2, 3, 0x40400000, 4, 5, 6, 7});
    // Each record's reset reallocates its storage once.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), original = ReadGuestU32(vtable + 4);
    auto count = std::make_shared<int>(0);
    WriteGuestU32(vtable + 4, FakeAt([this, original, count, second](GuestContext* c) {
        CallGuestIndirect(c, original);
        if ((*count)++ == 4) WriteGuestU32(actor + 508, second);  // the first level record's
    }));
    CallThiscall(kStatsReset, object, {view});
    auto reset = [](uint32_t r) { return ReadGuestU32(r + 4) == 0; };  // the count emptied
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reset(first_records[i]), i == 0);
        EXPECT_EQ(reset(second_records[i]), i != 0);
    }
}

}  // namespace TW_TEST_FILE_ID
