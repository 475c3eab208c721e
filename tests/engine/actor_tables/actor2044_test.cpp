// The keyed-placement actor class actor2044: the key table's operations, the placement
// routines against recording fakes of the level's collision hash and owned object, the
// post-load step, the class link, and the script natives over a frame whose native-table
// handlers write the parameters.
#include <cstring>
#include <random>

#include "engine/particles/actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kKeyCount = 0xb5ab0, kKeyPosition = 0xb5ac0, kKeyRotation = 0xb5ae0, kKeyValue = 0xb5b00,
                   kKeyValueB5afb = 0xb5afb, kSetKeyPosition = 0xb5b10, kSetKeyRotation = 0xb5b40,
                   kSetKeyValue = 0xb5b70;
constexpr uint32_t kStoreBase = 0xb5bb0, kPostLoad = 0xb5bf0, kCapture = 0xb5d20, kSelect = 0xb5f70,
                   kClearMarkers = 0xb6150, kToCurrent = 0xb61a0, kToCurrentAtRotationSum = 0xb6284,
                   kToOther = 0xb6350, kToSelected = 0xb64c0, kLink = 0xb68b0;
constexpr uint32_t kNativeCount = 0xb5b90, kNativeGetPosition = 0xb6650, kNativeGetRotation = 0xb66b0,
                   kNativeGetValue = 0xb6710, kNativeSetPosition = 0xb6760, kNativeSetRotation = 0xb67d0,
                   kNativeSetValue = 0xb6840, kNativeSetValueB683a = 0xb683a, kNativeSetValueB6873 = 0xb6873;
constexpr uint32_t kFlagUpdate = 0x69260, kFlag392Update = 0x69330, kSwitch = 0x2c512c;
constexpr uint32_t kSwitchOn = 0x5A000000;  // a word switch: its low bytes are 0
constexpr uint32_t kGlobal = 0x448ba4, kParentGlobal = 0x448554, kParentRegister = 0x8fc20, kParentLink = 0x8fab0;

// Actor fields.
constexpr uint32_t kFlags = 392, kLevel = 508, kLocation = 620, kRotation = 632, kKind = 756, kReferenceWord = 776,
                   kModel = 820, kBits = 996, kSelected = 1192, kCurrent = 1204, kOther = 1208, kPositions = 1296,
                   kRotations = 1488, kValues = 1680, kBasePosition = 1744, kCachedPosition = 1756,
                   kMarkerVector = 1780, kBaseRotation = 1792, kCachedRotation = 1804, kMarkerTriple = 1816;

// What a fake saw: its kind, the object it was called on, its argument and the actor's
// location, rotation and first marker word at that moment.
struct Event {
    uint32_t what, object, argument;
    std::vector<uint32_t> placement;
    bool operator==(const Event&) const = default;
};
enum What : uint32_t { kHashAdd = 1, kHashRemove, kOwnedPlaced, kOwnedNoKey, kAfterSelect, kBaseStep };

struct Actor2044Test : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        WriteWords(kSwitch, {kSwitchOn});
        vtable = AllocData(64 * 4);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        const uint32_t ops[] = {kKeyCount, kKeyPosition, kKeyRotation, kKeyValue,
                                kSetKeyPosition, kSetKeyRotation, kSetKeyValue};
        for (uint32_t k = 0; k < 7; ++k) WriteWords(vtable + 212 + 4 * k, {ops[k]});
        WriteWords(vtable + 124, {EventFake(kAfterSelect, 0)});
        hash = Object({{8, EventFake(kHashAdd, 1)}, {12, EventFake(kHashRemove, 1)}});
        owned = Object({{4, EventFake(kOwnedPlaced, 1)}, {8, EventFake(kOwnedNoKey, 1)}});
        level = AllocData(256);
        WriteWords(level + 236, {hash});
        WriteWords(level + 240, {owned});
        for (uint32_t r : {kFlagUpdate, kFlag392Update})
            Fake(r, Stdcall(0, [this, r](GuestContext* c, const std::vector<uint32_t>&) {
                     events.push_back(Seen(kBaseStep, c->ecx, r));
                     PassHostGuardsAt(c, r);
                     return 0u;
                 }));
        actor = NewActor();
    }
    // An object whose vtable holds the given (offset, code) pairs.
    uint32_t Object(std::initializer_list<std::pair<uint32_t, uint32_t>> slots) {
        const uint32_t o = AllocData(16), v = AllocData(64);
        WriteWords(o, {v});
        for (auto [offset, code] : slots) WriteWords(v + offset, {code});
        return o;
    }
    uint32_t EventFake(What what, int args) {
        return FakeAt(Stdcall(args, [this, what, args](GuestContext* c, const std::vector<uint32_t>& a) {
            events.push_back(Seen(what, c->ecx, args != 0 ? a[0] : 0));
            PassHostGuardsAt(c, what);
            return 0u;
        }));
    }
    Event Seen(uint32_t what, uint32_t object, uint32_t argument) {
        std::vector<uint32_t> p = ReadWords(actor + kLocation, 6);
        p.push_back(ReadGuestU32(actor + kMarkerVector));
        return {what, object, argument, p};
    }

    // An actor with distinctive keys, base and cached values; in the collision hash.
    uint32_t NewActor() {
        const uint32_t a = AllocData(2048);
        WriteWords(a, {vtable});
        WriteWords(a + kLevel, {level});
        WriteWords(a + kBits, {0x31});
        WriteWords(a + kModel, {0});   // no model until a test gives one
        for (uint32_t i = 0; i < 16; ++i) {
            for (uint32_t c = 0; c < 3; ++c) {
                WriteFloat(a + kPositions + 12 * i + 4 * c, 100.25f + 16.5f * i - 3.125f * c);
                WriteWords(a + kRotations + 12 * i + 4 * c, {0x01000000u * i + 0x111u * (c + 1)});
            }
            WriteWords(a + kValues + 4 * i, {0xA1000000u + i});
        }
        for (uint32_t c = 0; c < 3; ++c) {
            WriteFloat(a + kLocation + 4 * c, 40.75f - 9.5f * c);
            WriteFloat(a + kBasePosition + 4 * c, -6.5f + 2.25f * c);
            WriteFloat(a + kCachedPosition + 4 * c, 11.125f + c);
            WriteWords(a + kRotation + 4 * c, {0x40000000u + 0x21u * c});
            WriteWords(a + kBaseRotation + 4 * c, {0x00F00000u + c});
            WriteWords(a + kCachedRotation + 4 * c, {0x3000u + 5 * c});
        }
        WriteWords(a + kMarkerVector, {0x12121212, 0x34343434, 0x56565656});
        WriteWords(a + kMarkerTriple, {0x78787878, 0x9A9A9A9A, 0xBCBCBCBC});
        return a;
    }
    // Location and rotation of the actor at key k (0..15) plus its base.
    std::vector<uint32_t> AtKey(uint32_t a, uint32_t k) {
        std::vector<uint32_t> p;
        for (uint32_t c = 0; c < 12; c += 4)
            p.push_back(Bits(Float(ReadGuestU32(a + kPositions + 12 * k + c)) + Float(ReadGuestU32(a + kBasePosition + c))));
        for (uint32_t c = 0; c < 12; c += 4)
            p.push_back(ReadGuestU32(a + kRotations + 12 * k + c) + ReadGuestU32(a + kBaseRotation + c));
        return p;
    }
    std::vector<uint32_t> Placement(uint32_t a) { return ReadWords(a + kLocation, 6); }
    std::vector<uint32_t> WithMarker(std::vector<uint32_t> p, uint32_t marker) {
        p.push_back(marker);
        return p;
    }

    uint32_t vtable = 0, hash = 0, owned = 0, level = 0, actor = 0;
    std::vector<Event> events;
};

// ---- key operations ----

// The accessors address the clamped entry; the setters write only it.
TEST_F(Actor2044Test, KeyOperationsClampTheirIndexToTheTable) {
    EXPECT_EQ(CallThiscall(kKeyCount, actor, {}), 16u);
    struct Row {
        uint32_t index, entry;
    };
    const Row rows[] = {{0, 0}, {3, 3}, {15, 15}, {16, 15}, {0xFFFFFFFF, 0}, {0x7FFFFFFF, 15}, {0x80000000, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(CallThiscall(kKeyPosition, actor, {r.index}), actor + kPositions + 12 * r.entry) << r.index;
        EXPECT_EQ(CallThiscall(kKeyRotation, actor, {r.index}), actor + kRotations + 12 * r.entry) << r.index;
        EXPECT_EQ(CallThiscall(kKeyValue, actor, {r.index}), actor + kValues + 4 * r.entry) << r.index;
        EXPECT_EQ(CallThiscall(kKeyValueB5afb, actor, {r.index}), actor + kValues + 4 * r.entry) << r.index;
        const uint32_t source = AllocData(12);
        WriteWords(source, {0xC0DE0001 + r.index, 0xC0DE0002, 0xC0DE0003});
        const std::vector<uint32_t> before = ReadWords(actor, 2048 / 4);
        CallThiscall(kSetKeyPosition, actor, {r.index, source});
        CallThiscall(kSetKeyRotation, actor, {r.index, source});
        CallThiscall(kSetKeyValue, actor, {r.index, source});
        std::vector<uint32_t> want = before;
        for (uint32_t c = 0; c < 3; ++c) {
            want[(kPositions + 12 * r.entry) / 4 + c] = ReadGuestU32(source + 4 * c);
            want[(kRotations + 12 * r.entry) / 4 + c] = ReadGuestU32(source + 4 * c);
        }
        want[(kValues + 4 * r.entry) / 4] = ReadGuestU32(source);
        EXPECT_EQ(ReadWords(actor, 2048 / 4), want) << r.index;
    }
}

// ---- moves ----

// Each move clamps its index field (the selected key's move does not) and places the actor
// at that key inside the collision bracket; the owned object learns of it last, after the
// selected key's move has cleared the markers. The key operations clamp what the fields
// still hold, so a selected index of 20 and a count of 0 use keys 15 and 0.
TEST_F(Actor2044Test, MovesPlaceTheActorAtTheClampedKeyInsideTheBracket) {
    struct Row {
        uint32_t routine, field, index, count;
        uint32_t field_after, key;
    };
    const Row rows[] = {
        {kToCurrent, kCurrent, 5, 16, 5, 5},           {kToCurrent, kCurrent, 20, 16, 15, 15},
        {kToCurrent, kCurrent, 0xFFFFFFFD, 16, 0, 0},  {kToCurrent, kCurrent, 15, 16, 15, 15},
        {kToCurrent, kCurrent, 14, 16, 14, 14},        {kToOther, kOther, 20, 16, 15, 15},
        {kToCurrent, kCurrent, 0x1FF, 16, 15, 15},  // only the whole word 255 means no key
        {kToOther, kOther, 0xFFFFFFFD, 16, 0, 0},      {kToOther, kOther, 9, 16, 9, 9},
        {kToOther, kOther, 255, 16, 15, 15},           {kToCurrent, kCurrent, 5, 0, 0xFFFFFFFF, 0},
        {kToOther, kOther, 0, 0, 0xFFFFFFFF, 0},       {kToCurrent, kCurrent, 7, 8, 7, 7},
        {kToCurrent, kCurrent, 9, 8, 7, 7},            {kToSelected, kSelected, 7, 16, 7, 7},
        {kToSelected, kSelected, 20, 16, 20, 15},      {kToSelected, kSelected, 0xFFFFFFFD, 0, 0xFFFFFFFD, 0},
    };
    for (const Row& r : rows) {
        actor = NewActor();
        uint32_t count_vtable = vtable;
        if (r.count != 16) {
            // A subclass whose key count is r.count.
            count_vtable = AllocData(64 * 4);
            for (uint32_t i = 0; i < 64; ++i) WriteWords(count_vtable + 4 * i, {ReadGuestU32(vtable + 4 * i)});
            const uint32_t count = r.count;
            WriteWords(count_vtable + 212, {FakeAt(Stdcall(0, [count](GuestContext*, const std::vector<uint32_t>&) {
                           return count;
                       }))});
            WriteWords(actor, {count_vtable});
        }
        WriteWords(actor + r.field, {r.index});
        const std::vector<uint32_t> before = Placement(actor), after = AtKey(actor, r.key);
        const uint32_t marker_after = r.routine == kToSelected ? 0 : 0x12121212;
        events.clear();
        CallThiscall(r.routine, actor, {});
        EXPECT_EQ(ReadGuestU32(actor + r.field), r.field_after) << std::hex << r.routine << " " << r.index;
        EXPECT_EQ(Placement(actor), after) << std::hex << r.routine << " " << r.index;
        const std::vector<Event> want = {{kHashRemove, hash, actor, WithMarker(before, 0x12121212)},
                                         {kHashAdd, hash, actor, WithMarker(after, 0x12121212)},
                                         {kOwnedPlaced, owned, actor, WithMarker(after, marker_after)}};
        EXPECT_EQ(events, want) << std::hex << r.routine << " " << r.index;
        if (r.routine == kToSelected) {
            EXPECT_EQ(ReadWords(actor + kMarkerVector, 3), std::vector<uint32_t>(3, 0));
            EXPECT_EQ(ReadWords(actor + kMarkerTriple, 3), std::vector<uint32_t>(3, 0));
        } else {
            EXPECT_EQ(ReadGuestU32(actor + kMarkerTriple), 0x78787878u);
        }
    }
}

// Current key 255: neither clamped nor moved; only the owned object's second operation,
// and nothing at all without an owned object.
TEST_F(Actor2044Test, CurrentKey255OnlyHandsTheActorToTheOwnedObject) {
    for (uint32_t with_owned : {1u, 0u}) {
        actor = NewActor();
        WriteWords(level + 240, {with_owned ? owned : 0u});
        WriteWords(actor + kCurrent, {255});
        const std::vector<uint32_t> before = Placement(actor);
        events.clear();
        CallThiscall(kToCurrent, actor, {});
        EXPECT_EQ(ReadGuestU32(actor + kCurrent), 255u);
        EXPECT_EQ(Placement(actor), before);
        if (with_owned)
            EXPECT_EQ(events, (std::vector<Event>{{kOwnedNoKey, owned, actor, WithMarker(before, 0x12121212)}}));
        else
            EXPECT_TRUE(events.empty());
    }
    // The other key knows no such case: 255 clamps to 15 (see the table above).
}

// An actor outside the collision hash (bit 0 of +996 clear) or a level without one: the
// hash is not touched, the owned object still learns of the placement; without an owned
// object the actor is still placed.
TEST_F(Actor2044Test, UnhashedActorsAndMissingLevelObjectsSkipTheirCalls) {
    struct Row {
        uint32_t bits;
        bool with_hash, with_owned;
    };
    for (const Row& r : {Row{0x30, true, true}, Row{0x31, false, true}, Row{0x31, true, false}}) {
        for (uint32_t routine : {kToCurrent, kToOther, kToSelected}) {
            actor = NewActor();
            WriteWords(actor + kBits, {r.bits});
            WriteWords(level + 236, {r.with_hash ? hash : 0u});
            WriteWords(level + 240, {r.with_owned ? owned : 0u});
            for (uint32_t field : {kCurrent, kOther, kSelected}) WriteWords(actor + field, {4});
            const std::vector<uint32_t> before = Placement(actor), after = AtKey(actor, 4);
            events.clear();
            CallThiscall(routine, actor, {});
            EXPECT_EQ(Placement(actor), after);
            std::vector<Event> want;
            const bool hashed = (r.bits & 1) != 0 && r.with_hash;
            if (hashed) want.push_back({kHashRemove, hash, actor, WithMarker(before, 0x12121212)});
            if (hashed) want.push_back({kHashAdd, hash, actor, WithMarker(after, 0x12121212)});
            if (r.with_owned)
                want.push_back({kOwnedPlaced, owned, actor, WithMarker(after, routine == kToSelected ? 0u : 0x12121212u)});
            EXPECT_EQ(events, want) << std::hex << r.bits << " " << routine;
        }
    }
}

// Rotation sums are 32-bit sums that wrap; the location's are f32 sums.
TEST_F(Actor2044Test, RotationSumsWrap) {
    WriteWords(actor + kRotations + 12 * 2, {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000});
    WriteWords(actor + kBaseRotation, {1, 1, 0x80000000});
    WriteWords(actor + kOther, {2});
    CallThiscall(kToOther, actor, {});
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{0x80000000, 0, 0}));
}

// Entered at the rotation sum of the current key's move with eax = a rotation: the rest of
// the move (the sum, the bracket's re-adding, the owned object), then the guard and esi.
TEST_F(Actor2044Test, CurrentKeyMoveJoinedAtTheRotationSum) {
    const uint32_t rotation = AllocData(12);
    WriteWords(rotation, {0x0A0B0C0D, 0xFFFFFFF0, 0x00000077});
    const std::vector<uint32_t> location = ReadWords(actor + kLocation, 3);
    const std::vector<uint32_t> base = ReadWords(actor + kBaseRotation, 3);
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);  // the caller's esi, saved
    ctx.esp -= 20;
    WriteWords(ctx.esp, {head, 0x10fe8, 0x24db98, 0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esi = actor;
    ctx.eax = rotation;
    ctx.ecx = 0xBADC0DE1;
    ctx.edx = 0xBADC0DE2;
    WriteWords(actor + kCurrent, {0xBADC0DE3});
    events.clear();
    LookupGuestFunction(kToCurrentAtRotationSum)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ReadWords(actor + kLocation, 3), location);
    const std::vector<uint32_t> want_rotation = {0x0A0B0C0D + base[0], 0xFFFFFFF0 + base[1], 0x77 + base[2]};
    EXPECT_EQ(ReadWords(actor + kRotation, 3), want_rotation);
    std::vector<uint32_t> after = location;
    after.insert(after.end(), want_rotation.begin(), want_rotation.end());
    EXPECT_EQ(events, (std::vector<Event>{{kHashAdd, hash, actor, WithMarker(after, 0x12121212)},
                                          {kOwnedPlaced, owned, actor, WithMarker(after, 0x12121212)}}));
}

// ---- capture and select ----

// Selected key 0: the keys stay; the base follows the present placement and the location
// is re-derived from key 0 plus the new base; the rotation is left.
TEST_F(Actor2044Test, CaptureWithSelectedKeyZeroMovesOnlyTheBase) {
    WriteWords(actor + kSelected, {0});
    const std::vector<uint32_t> keys = ReadWords(actor + kPositions, (kBasePosition - kPositions) / 4);
    const std::vector<uint32_t> rotation = ReadWords(actor + kRotation, 3);
    std::vector<uint32_t> base, base_rotation, location;
    for (uint32_t c = 0; c < 12; c += 4) {
        const float b = Float(ReadGuestU32(actor + kLocation + c)) - Float(ReadGuestU32(actor + kCachedPosition + c));
        base.push_back(Bits(b));
        location.push_back(Bits(Float(ReadGuestU32(actor + kPositions + c)) + b));
        base_rotation.push_back(ReadGuestU32(actor + kRotation + c) - ReadGuestU32(actor + kCachedRotation + c));
    }
    std::vector<uint32_t> want = ReadWords(actor, 2048 / 4);
    for (uint32_t c = 0; c < 3; ++c) {
        want[(kBasePosition + 4 * c) / 4] = base[c];
        want[(kBaseRotation + 4 * c) / 4] = base_rotation[c];
        want[(kLocation + 4 * c) / 4] = location[c];
    }
    CallThiscall(kCapture, actor, {});
    EXPECT_EQ(ReadWords(actor + kPositions, (kBasePosition - kPositions) / 4), keys);
    EXPECT_EQ(ReadWords(actor + kBasePosition, 3), base);
    EXPECT_EQ(ReadWords(actor + kBaseRotation, 3), base_rotation);
    EXPECT_EQ(ReadWords(actor + kLocation, 3), location);
    EXPECT_EQ(ReadWords(actor + kRotation, 3), rotation);
    // Nothing beside them: the cached key and the markers stay.
    EXPECT_EQ(ReadWords(actor, 2048 / 4), want);
}

// Selected key k on random placements: key k = location - (key 0 + base), its rotation
// likewise (wrapping); both cached; location = key k + base; rotation left. The difference
// is taken in double and rounded at its store.
TEST_F(Actor2044Test, CaptureWithSelectedKeyTakesThePlacementRelativeToKeyZero) {
    std::mt19937 rng(2044);
    std::uniform_real_distribution<float> coordinate(-5000.0f, 5000.0f);
    for (int n = 0; n < 2000; ++n) {
        const uint32_t k = 1 + rng() % 15;
        WriteWords(actor + kSelected, {k});
        for (uint32_t c = 0; c < 12; c += 4) {
            for (uint32_t at : {kLocation, kBasePosition, kPositions, kPositions + 12 * k})
                WriteFloat(actor + at + c, coordinate(rng));
            for (uint32_t at : {kRotation, kBaseRotation, kRotations, kRotations + 12 * k})
                WriteWords(actor + at + c, {static_cast<uint32_t>(rng())});
        }
        std::vector<uint32_t> d, q, location;
        for (uint32_t c = 0; c < 12; c += 4) {
            const double placed = double(Float(ReadGuestU32(actor + kPositions + c))) +
                                  double(Float(ReadGuestU32(actor + kBasePosition + c)));
            const float dc = static_cast<float>(double(Float(ReadGuestU32(actor + kLocation + c))) - placed);
            d.push_back(Bits(dc));
            location.push_back(Bits(dc + Float(ReadGuestU32(actor + kBasePosition + c))));
            q.push_back(ReadGuestU32(actor + kRotation + c) -
                        (ReadGuestU32(actor + kRotations + c) + ReadGuestU32(actor + kBaseRotation + c)));
        }
        const std::vector<uint32_t> rotation = ReadWords(actor + kRotation, 3);
        CallThiscall(kCapture, actor, {});
        ASSERT_EQ(ReadWords(actor + kPositions + 12 * k, 3), d) << n;
        ASSERT_EQ(ReadWords(actor + kRotations + 12 * k, 3), q) << n;
        ASSERT_EQ(ReadWords(actor + kCachedPosition, 3), d) << n;
        ASSERT_EQ(ReadWords(actor + kCachedRotation, 3), q) << n;
        ASSERT_EQ(ReadWords(actor + kLocation, 3), location) << n;
        ASSERT_EQ(ReadWords(actor + kRotation, 3), rotation) << n;
    }
}

// Selection: the base step always; with the level-wide switch the selected key is clamped,
// the base rebuilt from the old cache, the new key cached, the actor placed, then slot 31.
TEST_F(Actor2044Test, SelectKeyRebuildsTheBaseAndPlacesTheActorAtTheNewKey) {
    std::mt19937 rng(1192);
    std::uniform_real_distribution<float> coordinate(-3000.0f, 3000.0f);
    for (int n = 0; n < 2000; ++n) {
        const uint32_t index = n == 0 ? 20 : n == 1 ? 0xFFFFFFFE : rng() % 16;
        const uint32_t k = static_cast<int32_t>(index) < 0 ? 0 : index > 15 ? 15 : index;
        WriteWords(actor + kSelected, {index});
        for (uint32_t c = 0; c < 12; c += 4) {
            for (uint32_t at : {kLocation, kCachedPosition, kPositions + 12 * k}) WriteFloat(actor + at + c, coordinate(rng));
            for (uint32_t at : {kRotation, kCachedRotation, kRotations + 12 * k})
                WriteWords(actor + at + c, {static_cast<uint32_t>(rng())});
        }
        std::vector<uint32_t> base, base_rotation, location, rotation;
        for (uint32_t c = 0; c < 12; c += 4) {
            const float b = Float(ReadGuestU32(actor + kLocation + c)) - Float(ReadGuestU32(actor + kCachedPosition + c));
            const uint32_t br = ReadGuestU32(actor + kRotation + c) - ReadGuestU32(actor + kCachedRotation + c);
            base.push_back(Bits(b));
            base_rotation.push_back(br);
            location.push_back(Bits(Float(ReadGuestU32(actor + kPositions + 12 * k + c)) + b));
            rotation.push_back(ReadGuestU32(actor + kRotations + 12 * k + c) + br);
        }
        const std::vector<uint32_t> key = ReadWords(actor + kPositions + 12 * k, 3);
        const std::vector<uint32_t> key_rotation = ReadWords(actor + kRotations + 12 * k, 3);
        events.clear();
        CallThiscall(kSelect, actor, {});
        ASSERT_EQ(ReadGuestU32(actor + kSelected), k) << n;
        ASSERT_EQ(ReadWords(actor + kBasePosition, 3), base) << n;
        ASSERT_EQ(ReadWords(actor + kBaseRotation, 3), base_rotation) << n;
        ASSERT_EQ(ReadWords(actor + kCachedPosition, 3), key) << n;
        ASSERT_EQ(ReadWords(actor + kCachedRotation, 3), key_rotation) << n;
        ASSERT_EQ(ReadWords(actor + kLocation, 3), location) << n;
        ASSERT_EQ(ReadWords(actor + kRotation, 3), rotation) << n;
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].what, kBaseStep);
        EXPECT_EQ(events[0].argument, kFlag392Update);
        EXPECT_EQ(events[1].what, kAfterSelect);
        EXPECT_EQ(events[1].object, actor);
    }
}

// Selecting the key whose values are cached leaves the actor where it is; without the
// level-wide switch only the actor base's step runs.
TEST_F(Actor2044Test, SelectingTheCachedKeyOrWithoutTheSwitchDoesNotMove) {
    WriteWords(actor + kSelected, {6});
    for (uint32_t c = 0; c < 12; c += 4) {
        WriteWords(actor + kCachedPosition + c, {ReadGuestU32(actor + kPositions + 72 + c)});
        WriteWords(actor + kCachedRotation + c, {ReadGuestU32(actor + kRotations + 72 + c)});
    }
    const std::vector<uint32_t> placement = Placement(actor);
    CallThiscall(kSelect, actor, {});
    EXPECT_EQ(Placement(actor), placement);

    actor = NewActor();
    WriteWords(kSwitch, {0});
    WriteWords(actor + kSelected, {20});
    const std::vector<uint32_t> whole = ReadWords(actor, 2048 / 4);
    events.clear();
    CallThiscall(kSelect, actor, {});
    EXPECT_EQ(ReadWords(actor, 2048 / 4), whole);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].argument, kFlag392Update);
}

// ---- post-load, base, markers ----

TEST_F(Actor2044Test, PostLoadDropsTheModelOnlyWithoutTheSwitchAndNumbersItsPolygons) {
    struct Row {
        uint32_t level_switch, reference, kind;
        bool dropped, flagged;
    };
    const Row rows[] = {{0, 0x4B1D, 11, true, true},   {0, 0x4B1D, 12, true, false}, {0, 0, 11, false, false},
                        {kSwitchOn, 0x4B1D, 11, false, false}};
    for (const Row& r : rows) {
        actor = NewActor();
        WriteWords(kSwitch, {r.level_switch});
        // Three polygon records in the count and a fourth behind them.
        const uint32_t model = AllocData(96), polygons = AllocData(64), records = AllocData(4 * 912);
        WriteWords(model + 84, {polygons});
        WriteWords(polygons + 40, {records, 3});
        for (uint32_t i = 0; i < 4; ++i) WriteWords(records + 912 * i + 836, {0xEEEE0000 + i});
        WriteWords(actor + kModel, {model});
        WriteWords(actor + kReferenceWord, {r.reference});
        WriteBytes(actor + kKind, &r.kind, 1);
        WriteBytes(actor + kKind + 1, "\x6B", 1);  // the next byte field: the kind is a byte
        WriteWords(actor + kFlags, {0x00000101});
        events.clear();
        CallThiscall(kPostLoad, actor, {});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].argument, kFlagUpdate);
        EXPECT_EQ(ReadGuestU32(actor + kModel), r.dropped ? 0u : model) << r.kind;
        EXPECT_EQ(ReadGuestU32(actor + kFlags), r.flagged ? 0x00800101u : 0x00000101u) << r.kind;
        EXPECT_EQ(ReadWords(actor + kMarkerVector, 3), std::vector<uint32_t>(3, Bits(-12345.0f)));
        EXPECT_EQ(ReadWords(actor + kMarkerTriple, 3), (std::vector<uint32_t>{123, 456, 789}));
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(ReadGuestU32(records + 912 * i + 836), r.dropped ? 0xEEEE0000 + i : i) << r.kind;
        EXPECT_EQ(ReadGuestU32(records + 912 * 3 + 836), 0xEEEE0003u) << r.kind;
    }
    // A model without its +84 object is left alone.
    actor = NewActor();
    const uint32_t model = AllocData(96);
    WriteWords(model + 84, {0});
    WriteWords(actor + kModel, {model});
    CallThiscall(kPostLoad, actor, {});
    EXPECT_EQ(ReadGuestU32(actor + kModel), model);
}

TEST_F(Actor2044Test, StoreBaseCopiesThePlacementAndClearMarkersZeroesThem) {
    const std::vector<uint32_t> placement = Placement(actor);
    std::vector<uint32_t> want = ReadWords(actor, 2048 / 4);
    for (uint32_t c = 0; c < 3; ++c) {
        want[(kBasePosition + 4 * c) / 4] = placement[c];
        want[(kBaseRotation + 4 * c) / 4] = placement[3 + c];
    }
    CallThiscall(kStoreBase, actor, {});
    EXPECT_EQ(ReadWords(actor + kBasePosition, 3), std::vector<uint32_t>(placement.begin(), placement.begin() + 3));
    EXPECT_EQ(ReadWords(actor + kBaseRotation, 3), std::vector<uint32_t>(placement.begin() + 3, placement.end()));
    EXPECT_EQ(ReadWords(actor, 2048 / 4), want);  // the cached key beside the base stays
    CallThiscall(kClearMarkers, actor, {});
    EXPECT_EQ(ReadWords(actor + kMarkerVector, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadWords(actor + kMarkerTriple, 3), std::vector<uint32_t>(3, 0));
}

// Each guarded routine names itself once when another exception passes it, not for a
// thrown text.
TEST_F(Actor2044Test, GuardedRoutinesNameThemselves) {
    for (uint32_t t : {0x24db18u, 0x24db3cu, 0x24db68u, 0x24db98u, 0x24dbd0u, 0x24dc08u})
        WriteText(t, "name" + std::to_string(t));
    auto run = [this](uint32_t routine, uint32_t field) {
        return [this, routine, field] {
            actor = NewActor();
            WriteWords(actor + field, {3});
            CallThiscall(routine, actor, {});
        };
    };
    ExpectGuardedRoutinesNameThemselves({
        {"post_load", 0x24db18, kFlagUpdate, run(kPostLoad, kSelected)},
        {"capture", 0x24db3c, kOwnedPlaced, [this] {
             // Capture calls only the key operations: its position operation here is one
             // that lets the exception pass.
             actor = NewActor();
             const uint32_t v = AllocData(64 * 4);
             for (uint32_t i = 0; i < 64; ++i) WriteWords(v + 4 * i, {ReadGuestU32(vtable + 4 * i)});
             const uint32_t a = actor;
             WriteWords(v + 216, {FakeAt(Stdcall(1, [this, a](GuestContext* c, const std::vector<uint32_t>& x) {
                            PassHostGuardsAt(c, kOwnedPlaced);
                            return a + kPositions + 12 * (x[0] & 15);
                        }))});
             WriteWords(actor, {v});
             WriteWords(actor + kSelected, {3});
             CallThiscall(kCapture, actor, {});
         }},
        {"select", 0x24db68, kFlag392Update, run(kSelect, kSelected)},
        {"current", 0x24db98, kOwnedPlaced, run(kToCurrent, kCurrent)},
        {"other", 0x24dbd0, kHashRemove, run(kToOther, kOther)},
        {"selected", 0x24dc08, kHashAdd, run(kToSelected, kSelected)},
    });
}

// ---- class link ----

// The parent actor1172_b is registered and linked on first use.
TEST_F(Actor2044Test, LinkRegistersTheParentOnDemandAndFillsTheRecord) {
    ExpectLinkRegistersTheParentOnDemand(kLink, kGlobal, kParentGlobal, kParentRegister, kParentLink);
}

// ---- script natives ----

TEST_F(Actor2044Test, KeyCountNativeAnswersTheCountOperation) {
    EXPECT_EQ(ReadGuestU32(RunNative(kNativeCount, actor, {})), 16u);
    // A subclass's count operation answers instead.
    const uint32_t v = AllocData(64 * 4);
    for (uint32_t i = 0; i < 64; ++i) WriteWords(v + 4 * i, {ReadGuestU32(vtable + 4 * i)});
    WriteWords(v + 212, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2C0u; }))});
    WriteWords(actor, {v});
    EXPECT_EQ(ReadGuestU32(RunNative(kNativeCount, actor, {})), 0x2C0u);
}

// The getters copy key 3's words; each local was preset to 0 before its fetch.
TEST_F(Actor2044Test, GetterNativesReturnTheWordsOfTheKey) {
    const uint32_t position = RunNative(kNativeGetPosition, actor, {{3}});
    EXPECT_EQ(ReadWords(position, 3), ReadWords(actor + kPositions + 36, 3));
    const uint32_t rotation = RunNative(kNativeGetRotation, actor, {{3}});
    EXPECT_EQ(ReadWords(rotation, 3), ReadWords(actor + kRotations + 36, 3));
    const uint32_t value = RunNative(kNativeGetValue, actor, {{3}});
    EXPECT_EQ(ReadWords(value, 2), (std::vector<uint32_t>{ReadGuestU32(actor + kValues + 12), 0xFEEDFACE}));
    EXPECT_EQ(locals_seen, (std::vector<uint32_t>{0, 0, 0}));
}

// A setter followed by its getter with the same index gives the words back; the value
// setter's entry before it and its entry at the second fetch do the same.
TEST_F(Actor2044Test, SetterNativesThenGettersGiveTheWordsBack) {
    RunNative(kNativeSetPosition, actor, {{9}, {0x11111111, 0x22222222, 0x33333333}});
    EXPECT_EQ(ReadWords(RunNative(kNativeGetPosition, actor, {{9}}), 3),
              (std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333}));
    RunNative(kNativeSetRotation, actor, {{9}, {0x44444444, 0x55555555, 0x66666666}});
    EXPECT_EQ(ReadWords(RunNative(kNativeGetRotation, actor, {{9}}), 3),
              (std::vector<uint32_t>{0x44444444, 0x55555555, 0x66666666}));
    locals_seen.clear();
    RunNative(kNativeSetValue, actor, {{9}, {0x77777777}});
    EXPECT_EQ(locals_seen, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(RunNative(kNativeGetValue, actor, {{9}})), 0x77777777u);
    RunNative(kNativeSetValueB683a, actor, {{10}, {0x88888888}});
    EXPECT_EQ(ReadGuestU32(actor + kValues + 40), 0x88888888u);
    // An index out of the table reaches only the clamped entry.
    RunNative(kNativeSetValue, actor, {{0x40}, {0x99999999}});
    EXPECT_EQ(ReadGuestU32(actor + kValues + 60), 0x99999999u);

    // Entered at the second fetch: esi = the frame, edi = the actor, the index fetched at
    // [esp], the value's local preset; the code holds the value's byte and the end byte.
    const uint32_t code = AllocData(16);
    frame = AllocData(32);
    WriteWords(frame + 8, {frame_object, code});
    const uint8_t one = 1;
    WriteBytes(code, &one, 1);
    native_params = {{}, {0xAAAA5555}};
    WriteWords(kNativeTable + 4, {param_handlers[1]});
    PrepareCall({frame, 0});
    ctx.esp -= 16;
    WriteWords(ctx.esp, {12, 0, kSentinelEdi, kSentinelEsi});
    ctx.esi = frame;
    ctx.edi = actor;
    ctx.ecx = 0xBADC0DE1;
    ctx.eax = 0xBADC0DE2;
    LookupGuestFunction(kNativeSetValueB6873)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    EXPECT_EQ(ReadGuestU32(actor + kValues + 48), 0xAAAA5555u);
}

// The natives call the key operations of their own actor's vtable: a subclass's
// operation serves them, and a setter hands it the index and its local's address.
TEST_F(Actor2044Test, NativesFollowASubclassesKeyOperations) {
    const uint32_t v = AllocData(64 * 4), words = AllocData(12);
    WriteWords(words, {0xF00D0001, 0xF00D0002, 0xF00D0003});
    for (uint32_t i = 0; i < 64; ++i) WriteWords(v + 4 * i, {ReadGuestU32(vtable + 4 * i)});
    std::vector<std::vector<uint32_t>> seen;
    for (uint32_t offset : {216u, 220u, 224u})
        WriteWords(v + offset, {FakeAt(Stdcall(1, [&seen, words, offset](GuestContext* c, const std::vector<uint32_t>& a) {
                       seen.push_back({offset, c->ecx, a[0]});
                       return words;
                   }))});
    for (uint32_t offset : {228u, 232u, 236u})
        WriteWords(v + offset, {FakeAt(Stdcall(2, [this, &seen, offset](GuestContext* c, const std::vector<uint32_t>& a) {
                       std::vector<uint32_t> got = {offset, c->ecx, a[0]};
                       for (uint32_t w : ReadWords(a[1], offset == 236 ? 1 : 3)) got.push_back(w);
                       seen.push_back(got);
                       return 0u;
                   }))});
    WriteWords(actor, {v});
    const uint32_t position = RunNative(kNativeGetPosition, actor, {{21}});
    EXPECT_EQ(ReadWords(position, 3), ReadWords(words, 3));
    const uint32_t rotation = RunNative(kNativeGetRotation, actor, {{22}});
    EXPECT_EQ(ReadWords(rotation, 3), ReadWords(words, 3));
    EXPECT_EQ(ReadGuestU32(RunNative(kNativeGetValue, actor, {{23}})), 0xF00D0001u);
    RunNative(kNativeSetPosition, actor, {{24}, {1, 2, 3}});
    RunNative(kNativeSetRotation, actor, {{25}, {4, 5, 6}});
    RunNative(kNativeSetValue, actor, {{26}, {7}});
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{216, actor, 21},
                                                        {220, actor, 22},
                                                        {224, actor, 23},
                                                        {228, actor, 24, 1, 2, 3},
                                                        {232, actor, 25, 4, 5, 6},
                                                        {236, actor, 26, 7}}));
}

}  // namespace TW_TEST_FILE_ID
