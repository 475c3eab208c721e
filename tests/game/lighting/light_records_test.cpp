// Adding and preparing light records: the full list and the refusals, the kind of each light
// and its counts; the prepared record, the frame data, the TexelFrame, the palettes and the
// rectangle against the formulas evaluated here on seeded random lights, scenes and light
// maps (over stand-ins of the frame routines, the colour object and the memory cache), the
// cached palettes' reuse and rebuilds, and the empty record.
#include "light_records_fixture.h"
#include "light_records_model.h"

namespace TW_TEST_FILE_ID {

// Builds the smallest guest state in which a light is accepted, then lets each test spoil one part
// of it. The routine reaches the view through a chain of pointers: kPassScene holds the scene, the
// scene's first word the view, view + 24 the holder, and bit 0x80 of holder + 80 makes the view
// static. CallStdcall(kRecordAdd, {receiver, light}) returns 1 or 0, and the tests judge the call
// by the cursor, the counts, the rebuild flag and the record words.
class RecordAddTest : public LightRecordsFixture {
protected:
    void SetUp() override {
        LightRecordsFixture::SetUp();
        light = AllocData(1100);
        receiver = AllocData(400);
        scene = AllocData(100);
        view = AllocData(64);
        holder = AllocData(100);
        WriteGuestU32(kPassScene, scene);
        WriteGuestU32(scene, view);
        WriteGuestU32(view + 24, holder);
        // The bytes at +1000 and +1002 must both be nonzero; a zero in either one gets the light
        // refused.
        WriteGuestU8(light + 1000, 2);
        WriteGuestU8(light + 1002, 9);
        // A light the list takes: a static light of type 3, lit for a receiver that is not
        // lit dynamically, under a view that is not static. Fresh memory holds whatever
        // words its place gives, so nothing here is left to them.
        WriteGuestU32(receiver + 392, 0);
        WriteGuestU8(light + 1001, 3);
        WriteGuestU32(light + 40, 1);
        WriteGuestU32(light + 392, 0);
        WriteGuestU32(holder + 80, 0);
        // The words at +4 and +8 of the light's table entry take part in choosing the kind, so the
        // table is filled here and the kind test overwrites the entry it uses.
        for (uint32_t i = 0; i < 20; ++i) WriteWords(kLightTypes + 12 * i, {0x7E000000u + i, 0x7E100000u + i, 0x7E200000u + i});
        // The rebuild flag comes first, then the three counts. The counts start at different
        // values, so a count raised in the wrong slot shows.
        WriteWords(kRebuildAdded, {0, 0x2000, 0x1000, 0x0100});
    }
    // A kind k below 3 is found at index 2 - k.
    std::vector<uint32_t> Counts() { return ReadWords(kKind2Count, 3); }  // kinds 2, 1, 0
    uint32_t light = 0, receiver = 0, scene = 0, view = 0, holder = 0;
};

TEST_F(RecordAddTest, TheArrayHoldsTwoHundredAndFiftySixRecords) {
    // Record 255 is the last one. The cursor after it must be 0x46b070, and since 256 * 180 is
    // 46080 (0xB400), the array starts at 0x45FC70.
    const uint32_t last = kRecords + 255 * 180;
    WriteGuestU32(kCursor, last);
    for (uint32_t o = 0; o < 180; o += 4) WriteGuestU32(last + o, 0xC0C0C0C0);
    EXPECT_EQ(CallStdcall(kRecordAdd, {receiver, light}), 1u);
    EXPECT_EQ(ReadGuestU32(kCursor), 0x46b070u);
    EXPECT_EQ(ReadGuestU32(last), light);
    // Full: refused, nothing written.
    WriteGuestU32(0x46b070, 0xC1C1C1C1);
    // Taken after the successful add, so the comparison covers only the refused one.
    const std::vector<uint32_t> counts = Counts();
    EXPECT_EQ(CallStdcall(kRecordAdd, {receiver, light}), 0u);
    EXPECT_EQ(ReadGuestU32(kCursor), 0x46b070u);
    EXPECT_EQ(ReadGuestU32(0x46b070), 0xC1C1C1C1u);
    EXPECT_EQ(Counts(), counts);
}

// Each refusal is set up alone: the field changed for one case is put back before the next, so
// that only one reason can be at work in each call.
TEST_F(RecordAddTest, LightsThatAreOffOrTheReceiverAreNotAdded) {
    WriteGuestU32(kCursor, kRecords);
    const std::vector<uint32_t> counts = Counts();
    WriteGuestU8(light + 1000, 0);
    EXPECT_EQ(CallStdcall(kRecordAdd, {receiver, light}), 0u);
    WriteGuestU8(light + 1000, 2);
    WriteGuestU8(light + 1002, 0);
    EXPECT_EQ(CallStdcall(kRecordAdd, {receiver, light}), 0u);
    WriteGuestU8(light + 1002, 9);
    // Here the light has both bytes set again, and the refusal comes only from receiver and light
    // being the same address.
    EXPECT_EQ(CallStdcall(kRecordAdd, {light, light}), 0u);
    EXPECT_EQ(ReadGuestU32(kCursor), kRecords);
    EXPECT_EQ(Counts(), counts);
    EXPECT_EQ(ReadGuestU32(kRebuildAdded), 0u);
}

// The rows follow the order of the decisions. A receiver with bit 0x200 gives kind 2, even for
// type 15; then no receiver or type 15 gives 3. A moving light (bit 0x10 at +392) is refused under
// a static view and is otherwise 2. Next bit 1 at +40 gives 0 or 1, then bit 4, and a light with
// neither bit is refused under a static view and is otherwise 2.
TEST_F(RecordAddTest, TheKindOfEachLight) {
    constexpr int kNone = -1;
    struct Row {
        const char* what;
        bool has_receiver;
        // The rows with nearly all bits set leave out just the tested ones: 0xFFFFFFE7 lacks 0x8
        // and 0x10, 0xFFFFFFFA lacks 1 and 4, and 0xFFFFFDFF lacks 0x200. entry_word is the byte
        // offset, 4 or 8, of the table word to set, or 0 for none.
        uint32_t receiver392, type, effect, flags40, light392, entry_word;
        // Without a view record the static_view bit is still written to the holder but can't be
        // reached, so such a row must behave as under a dynamic view.
        bool view_record, static_view;
        // kNone means the light is refused. Kind 3 is added like the others but has no count.
        int kind;
    } rows[] = {
        {"receiver lit dynamically", true, 0x200, 15, 1, 1, 0x10, 0, true, true, 2},
        {"no receiver", false, 0x200, 15, 1, 1, 0, 0, true, true, 3},
        {"type 15", true, 0x1FF, 15, 2, 0, 0x10, 0, true, true, 3},
        {"moving, static view", true, 0, 3, 2, 1, 0x10, 0, true, true, kNone},
        {"moving, dynamic view", true, 0, 3, 2, 1, 0x10, 0, true, false, 2},
        {"moving, no view record", true, 0, 3, 2, 5, 0x10, 0, false, true, 2},
        {"static and steady", true, 0, 3, 1, 1, 0, 0, true, false, 0},
        {"static and steady, type 20 takes entry 0", true, 0, 20, 1, 1, 0, 0, true, false, 0},
        {"static, steady, entry word set", true, 0, 3, 1, 1, 0, 8, true, false, 1},
        {"static, steady, entry word set, static view", true, 0, 3, 1, 1, 0, 8, true, true, 0},
        {"static, entry word +4 set", true, 0, 3, 1, 1, 0, 4, true, false, 1},
        {"static, pulsing", true, 0, 3, 2, 1, 0, 0, true, false, 1},
        {"static, pulsing, static view", true, 0, 3, 2, 1, 0, 0, true, true, 0},
        {"bakeable", true, 0, 3, 1, 4, 0, 0, true, true, 0},
        {"bakeable, no view record", true, 0, 3, 1, 4, 0, 0, false, true, 1},
        {"dynamic only, static view", true, 0, 3, 1, 0, 0, 0, true, true, kNone},
        {"dynamic only", true, 0, 3, 1, 0, 0, 0, true, false, 2},
        // Only the named bits count: all the others set.
        {"other +392 bits, static and steady", true, 0, 3, 1, 1, 0xFFFFFFE7, 0, true, false, 0},
        {"other +40 bits, dynamic only", true, 0, 3, 1, 0xFFFFFFFA, 0, 0, true, false, 2},
        {"other receiver bits, bakeable", true, 0xFFFFFDFF, 3, 1, 4, 0, 0, true, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starting at record 7 shows that the routine writes where the cursor points and not at
        // the start of the array.
        WriteGuestU32(kCursor, kRecords + 180 * 7);
        const uint32_t record = kRecords + 180 * 7;
        // Each word gets a value made from its own offset, so a word that is overwritten or moved
        // is noticed.
        for (uint32_t o = 0; o < 180; o += 4) WriteGuestU32(record + o, 0xC0C0C000 + o);
        WriteWords(kRebuildAdded, {0, 0x2000, 0x1000, 0x0100});
        WriteGuestU32(receiver + 392, r.receiver392);
        WriteGuestU8(light + 1001, r.type);
        WriteGuestU8(light + 1000, r.effect);
        WriteGuestU32(light + 40, r.flags40);
        // Setting 0x8 in each row makes the rebuild flag a second witness: it must become 1 for an
        // added light and stay 0 for a refused one.
        WriteGuestU32(light + 392, r.light392 | 0x8);  // bit 0x8 marks the added light
        // Light-type entry 3 (or entry 0 for type 20) with its second or third word set.
        const uint32_t entry = kLightTypes + 12 * (r.type >= 20 ? 0 : r.type);
        WriteWords(entry + 4, {r.entry_word == 4 ? 1u : 0u, r.entry_word == 8 ? 1u : 0u});
        // This is the word at +4 of an entry 20. If type 20 were used as an index directly, the
        // 0x55 would turn that row's kind from 0 into 1.
        WriteGuestU32(kLightTypes + 12 * 20 + 4, 0x55);  // past the table: never read
        // A zero first word in the scene means there is no view record, and the routine must not
        // follow it.
        WriteGuestU32(scene, r.view_record ? view : 0);
        WriteGuestU32(holder + 80, r.static_view ? 0x80 : 0);
        const uint32_t added = CallStdcall(kRecordAdd, {r.has_receiver ? receiver : 0u, light});
        std::vector<uint32_t> counts = {0x2000, 0x1000, 0x0100};
        if (r.kind == kNone) {
            EXPECT_EQ(added, 0u);
            EXPECT_EQ(ReadGuestU32(kCursor), record);
            EXPECT_EQ(Counts(), counts);
            EXPECT_EQ(ReadGuestU32(record), 0xC0C0C000u);
            EXPECT_EQ(ReadGuestU32(kRebuildAdded), 0u);
            continue;
        }
        EXPECT_EQ(added, 1u);
        EXPECT_EQ(ReadGuestU32(kCursor), record + 180);
        // For kind 0 the index is 2, so 0x0100 becomes 0x0101; kind 3 leaves the three counts
        // alone.
        if (r.kind < 3) counts[2 - r.kind] += 1;
        EXPECT_EQ(Counts(), counts);
        // +0, +4, +44 and +52 written, the other words kept.
        for (uint32_t o = 0; o < 180; o += 4) {
            // The word at +52 is cleared on adding; light_record_prepare later reads it as the
            // request for the second colour and palette.
            const uint32_t want = o == 0 ? light : o == 4 ? static_cast<uint32_t>(r.kind) : o == 44 || o == 52 ? 0 : 0xC0C0C000 + o;
            EXPECT_EQ(ReadGuestU32(record + o), want) << o;
        }
        EXPECT_EQ(ReadGuestU32(kRebuildAdded), 1u);
    }
    // Without bit 0x8 the flag stays as it is.
    WriteGuestU32(kCursor, kRecords);
    // With a null receiver the light is taken as kind 3, so neither the moving bit nor the view
    // can cause a refusal here.
    WriteGuestU32(light + 392, 0x10);
    WriteGuestU32(holder + 80, 0);
    // A value that is neither 0 nor 1 tells a flag left alone from one that was cleared or set
    // again.
    WriteGuestU32(kRebuildAdded, 0x77);
    EXPECT_EQ(CallStdcall(kRecordAdd, {0, light}), 1u);
    EXPECT_EQ(ReadGuestU32(kRebuildAdded), 0x77u);
}

// ---------------------------------------------------------------------------
// light_record_prepare

class RecordPrepareTest : public LightRecordsFixture {
protected:
    static constexpr uint32_t kEnd = 0x14bbd6;  // the routine's funclets follow
    void SetUp() override {
        LightRecordsFixture::SetUp();
        light = MakeLight();
        scene = AllocData(112);
        view = AllocData(64);
        viewer = AllocData(2600);
        holder = AllocData(100);
        // The viewer is where the colour mode comes from: bit 0x800 of its word at +2520 is read
        // through scene, view and viewer.
        WriteGuestU32(view + 48, viewer);
        WriteGuestU32(view + 24, holder);
        // A second light-map record shows which values come from the map passed in and which come
        // from the fixed kMapRecord.
        other_map = AllocData(64);
        // Along takes guest addresses, so the model needs a place in guest memory for the forward
        // vector it works out.
        forward_scratch = AllocData(16);
        klass = AllocData(64);
        other_class = AllocData(64);
        // A zero parent ends the walk up the classes at once, so a light of other_class never
        // counts as directional even with type 19.
        WriteGuestU32(klass + 40, 0);  // both classes without a parent
        WriteGuestU32(other_class + 40, 0);
        WriteGuestU32(kActor1088Global, klass);
        for (uint32_t i = 0; i < 20; ++i) WriteWords(kLightTypes + 12 * i, {0x7E000000u + i, 0x7E100000u + i, 0x7E200000u + i});
        // The colour object: slot 37 takes (mode, actor, brightness address, colour address),
        // scales the brightness and writes the colour it is given.
        colour_object = AllocData(16);
        const uint32_t vtable = AllocData(4 * 40);
        WriteGuestU32(colour_object, vtable);
        WriteGuestU32(kColourObjectGlobal, colour_object);
        // The fake logs the return address from the top of the stack and ecx before the four
        // arguments, so a test can check both the caller and the object. It also leaves marker
        // values in edx and in the result.
        WriteGuestU32(vtable + 4 * 37, FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          colour_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1], a[2], a[3]}});
                          // The brightness is changed in place on purpose: the caller has to read
                          // the record's word again after the call, and a caller using an older
                          // copy would scale the colour wrongly.
                          WriteFloat(a[2], float(D(a[2]) * 1.25));
                          for (uint32_t k = 0; k < 4; ++k) WriteFloat(a[3] + 4 * k, colour_given[k]);
                          c->edx = 0xC37EDD00;
                          return 0xC37EAAA0u;
                      })));
        WriteGuestU32(kPinnedCursor, kPinnedItems + 4 * 9);
    }

    // ---- the formulas ----
    static int32_t Round(double v) {
        // nearbyint follows the current rounding mode, to even on ties by default: 2.5 becomes 2.
        const double r = std::nearbyint(v);
        // Values out of range and NaN fail this test and give INT32_MIN, the result of an x86
        // conversion to a 32-bit integer.
        return r >= -2147483648.0 && r < 2147483648.0 ? static_cast<int32_t>(r) : INT32_MIN;
    }
    // A palette as the ramp fills it: step k from value k, its byte at position byte_of[k].
    static std::vector<uint32_t> Palette(const float* values, uint32_t count, const uint32_t* byte_of, uint32_t fixed) {
        // The accumulators are 16.16 fixed point and unsigned, so that overflow wraps instead of
        // being undefined.
        uint32_t step[4], acc[4] = {};
        // The inner cast rounds the product to single precision before the offset is taken off;
        // leaving it out could change the last bit of a step, which then grows over 256 entries.
        for (uint32_t k = 0; k < count; ++k) step[k] = Round(double(float(double(values[k]) * D(kStepScale))) - D(kIndexOffset));
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t w = fixed;
            for (uint32_t k = 0; k < count; ++k) {
                // Only the upper half counts, read as signed. With a step of 0x8000, entry 255 has
                // 0x7F8000 and gives 127; with 0x10000, entry 200 would be 200 and is held at 127.
                const int32_t h = static_cast<int16_t>(acc[k] >> 16);
                // Only the top is limited. A negative value keeps its low byte, so a step of
                // -0x8000 gives 0xFFFF, or -1, at entry 1 and the byte 0xFF.
                w |= (h <= 127 ? static_cast<uint32_t>(h) & 0xFF : 127u) << (8 * byte_of[k]);
                // The step is added after the entry is formed, so entry 0 has zero in each ramped
                // byte whatever the colour.
                acc[k] += step[k];
            }
            out.push_back(w);
        }
        return out;
    }

    // The choices that steer one case: directional needs type 19 and the class klass, map says
    // whether a light map is passed, second stands for a nonzero word at +52, and frame_ready for
    // kFrameReady already being set.
    struct Inputs {
        bool directional = false, map = false, second = false, frame_ready = false;
        // Used for the TexelFrame only; the rectangle takes its fields from kMapRecord even when
        // the other record is passed.
        uint32_t map_record = 0;
    };
    // What the record, the frame data and the palettes must hold after the call, from the
    // state before it.
    struct Expected {
        std::vector<uint32_t> record;
        std::vector<uint32_t> derived, texel;  // empty: untouched
        std::vector<uint32_t> palette1, palette2;
        uint32_t mode = 0;
    };
    // Works out the result on a copy of the record, in the order in which later fields need
    // earlier ones. It reads guest memory as it stands and so belongs before the call whose result
    // it predicts. The two palette addresses at +172 and +176 are left at their old values,
    // because they depend on the cache; the caller fills them in.
    Expected Model(uint32_t record, const Inputs& in) {
        Expected x;
        const uint32_t a = light.actor;
        // Starting from the words already there means that each word the formulas don't set is
        // expected to stay as it was.
        x.record = ReadWords(record, 45);
        auto put = [&](uint32_t offset, float v) { x.record[offset / 4] = Bits(v); };
        auto putw = [&](uint32_t offset, uint32_t v) { x.record[offset / 4] = v; };
        // Reading a field back gives the value rounded to single precision, just as the routine
        // finds it in the record. Using the wider intermediate value instead could differ in the
        // last bit.
        auto get = [&](uint32_t offset) { return double(FromBits(x.record[offset / 4])); };
        const double k0 = D(kK0), k1 = D(kK1);
        // Radius and brightness.
        const float s = radius_values[a];
        put(20, s);
        double t = s;
        // A radius at or below K1 is raised to K1, which makes the ratio at +24 exactly 1. NaN
        // fails the comparison and goes through unchanged.
        if (t <= k1) t = k1;
        put(24, float(k1 / t));
        put(28, float(get(24) * get(24) * D(kDistanceScale)));
        put(32, float(ReadGuestU8(a + 1002) * D(kByteToUnit)));
        uint32_t type = ReadGuestU8(a + 1001);
        if (type >= 20) type = 0;
        for (uint32_t k = 0; k < 3; ++k) putw(128 + 4 * k, ReadGuestU32(kLightTypes + 12 * type + 4 * k));
        // Colour.
        x.mode = 1;
        const uint32_t v = ReadGuestU32(scene);
        // Mode 0 needs all three: the switch set, a view in the scene, and bit 0x800 clear in the
        // viewer. In any other case the mode is 1.
        if (ReadGuestU32(kSwitch) != 0 && v != 0) x.mode = (ReadGuestU32(viewer + 2520) & 0x800) ? 1 : 0;
        // Repeats what the fake colour routine does to the word at +32. It must come before the
        // scale below, which uses the changed brightness.
        put(32, float(get(32) * 1.25));
        const double m = get(32) * D(light.time_object + 1644);
        for (uint32_t k = 0; k < 4; ++k) put(140 + 4 * k, float(double(colour_given[k]) * m));
        // Placement.
        const uint32_t frame = scene + 52;
        if (in.directional) {
            const uint32_t d = forward_scratch;
            for (uint32_t k = 0; k < 3; ++k) WriteFloat(d + 4 * k, Forward(a + 632, k));
            putw(56, 1);
            for (uint32_t k = 0; k < 3; ++k) {
                // The direction is stored twice: as it is at +72, and along the axes of the
                // scene's frame at +60.
                put(72 + 4 * k, F32At(d + 4 * k));
                put(60 + 4 * k, Along(frame, d, k, false));
            }
            double dist = D(a + 1024);
            // A distance equal to K0 counts as not given, and 200 is used.
            if (dist == k0) dist = 200.0;
            // The position is put back against the direction: with a distance of 200 and a
            // direction of (0, 0, 1) it is (0, 0, -200).
            for (uint32_t k = 0; k < 3; ++k) put(8 + 4 * k, float(-dist * get(60 + 4 * k)));
        } else {
            putw(56, 0);
            for (uint32_t k = 0; k < 3; ++k) {
                putw(60 + 4 * k, 0);
                putw(72 + 4 * k, 0);
                put(8 + 4 * k, Along(frame, a + 620, k, true));
            }
        }
        const uint32_t f = kMapFrame;
        if (in.map) {
            // With the flag already set the frame data is taken as current, and the expected lists
            // stay empty to say that both frames must be untouched.
            if (!in.frame_ready) {
                models::Frame48 inv;
                for (uint32_t i = 0; i < 12; ++i) inv[i] = InverseWord(f, i);
                const models::Frame48 g = models::Coords48TransformFrame(inv);
                for (float w : g) x.derived.push_back(Bits(w));
                const uint32_t mp = in.map_record;
                const double a20 = D(mp + 20), a24 = D(mp + 24), a40 = D(mp + 40), a44 = D(mp + 44);
                float o[3];
                for (uint32_t c = 0; c < 2; ++c) {
                    // For the first two coordinates both products and the first sum are rounded to
                    // single precision. The third, below, keeps its first product and sum in
                    // double and rounds only afterwards. The comparison is bit by bit, so the two
                    // forms can't be merged.
                    const float h = float(g[3 + c] * a20), gg = float(g[6 + c] * a24);
                    o[c] = float(double(gg) + float(D(f + 4 * c) + h));
                }
                o[2] = float((g[5] * a20 + D(f + 8)) + float(g[8] * a24));
                for (float w : o) x.texel.push_back(Bits(w));
                // The rows after the origin are the frame's two in-plane axes scaled by +40 and
                // +44 of the map record, that is, the step for one texel in each direction.
                for (uint32_t c = 0; c < 3; ++c) x.texel.push_back(Bits(float(g[3 + c] * a40)));
                for (uint32_t c = 0; c < 3; ++c) x.texel.push_back(Bits(float(g[6 + c] * a44)));
            }
            double dd[3];
            for (uint32_t c = 0; c < 3; ++c) dd[c] = D(a + 620 + 4 * c) - D(f + 4 * c);
            // The signed distance of the light from the map's plane: its offset from the frame's
            // origin, measured along the axis at +36.
            const double e = (dd[0] * D(f + 36) + dd[1] * D(f + 40)) + dd[2] * D(f + 44);
            if (!in.directional) {
                // The sign is dropped, so a light behind the plane gets the same value as one
                // equally far in front.
                double h = get(24) * e;
                if (h < k0) h = -h;
                put(36, float(h));
            } else {
                const double p = D(a + 1084);
                // q compares the reversed light direction with the plane's axis. At q = 1 the two
                // p terms cancel and the blend constant is left; at q = 0 the result is that
                // constant less p.
                const double q = ((-get(72)) * D(f + 36) + (-get(76)) * D(f + 40)) + (-get(80)) * D(f + 44);
                put(36, float((guest::ReadF64(kBlend64) - p) + q * p));
            }
            const float c3[3] = {FromBits(x.record[35]), FromBits(x.record[36]), FromBits(x.record[37])};
            // The first colour value goes to byte 2 and the third to byte 0, under a fixed top
            // byte of 0xFF. The second palette uses the opposite order and has no fixed byte.
            const uint32_t bytes3[3] = {2, 1, 0};
            x.palette1 = Palette(c3, 3, bytes3, 0xFF000000u);
            // The rectangle, from the light-map record's fixed fields.
            const float ef = float(e);
            // This is the second answer of slot 28, asked for again for the rectangle, and not the
            // radius stored at +20.
            const double s2 = radius2;
            // The square of the reach on the plane. With a radius of 2 and a height of 1.5 it is
            // 0.890625 * 4 - 2.25 = 1.3125.
            const double q = D(kRadiusSpread) * (s2 * s2) - double(ef) * ef;
            const double r = TableSqrt(q < k0 ? 0.0f : float(q));
            float dv[3];
            // Moves the light along the plane's axis onto the plane, then takes the offset from
            // the frame's origin. Each stage is rounded to single precision.
            for (uint32_t c = 0; c < 3; ++c) dv[c] = float(double(float(D(a + 620 + 4 * c) - ef * D(f + 36 + 4 * c))) - D(f + 4 * c));
            auto along = [&](uint32_t axis, uint32_t offset) {
                return float((dv[2] * D(axis + 8) + (D(axis + 4) * dv[1] + D(axis) * dv[0])) - D(kMapRecord + offset));
            };
            auto length = [&](uint32_t axis) {
                return TableSqrt(float(D(axis + 4) * D(axis + 4) + (D(axis + 8) * D(axis + 8) + D(axis) * D(axis))));
            };
            const double u = along(f + 12, 20), vv = along(f + 24, 24);
            // The reach is scaled by the length of each axis, so frames whose axes aren't of unit
            // length still get a rectangle in their own units.
            const double rx = float(r * length(f + 12)), ry = float(r * length(f + 24));
            const int32_t w = static_cast<int32_t>(ReadGuestU32(kMapRecord + 56)), hh = static_cast<int32_t>(ReadGuestU32(kMapRecord + 60));
            const int32_t x0 = Round(float((u - rx) / D(kMapRecord + 40))), y0 = Round(float((vv - ry) / D(kMapRecord + 44)));
            const int32_t x1 = Round(float((u + rx) / D(kMapRecord + 40))), y1 = Round(float((vv + ry) / D(kMapRecord + 44)));
            // The low edges are limited only from below and the high edges only from above. A
            // light wholly outside the map therefore leaves a low edge above the high one.
            putw(84, static_cast<uint32_t>(x0 < 0 ? 0 : x0));
            putw(92, static_cast<uint32_t>(y0 < 0 ? 0 : y0));
            putw(88, static_cast<uint32_t>(x1 > w ? w : x1));
            putw(96, static_cast<uint32_t>(y1 > hh ? hh : y1));
        }
        if (in.second) {
            // The second colour copies the first three values after scaling and adds its own
            // fourth, so a change in the first colour also outdates the second palette.
            for (uint32_t k = 0; k < 3; ++k) putw(156 + 4 * k, x.record[35 + k]);
            put(168, float(ReadGuestU8(a + 1011) * D(kByteToUnit)));
            const float c4[4] = {FromBits(x.record[39]), FromBits(x.record[40]), FromBits(x.record[41]), FromBits(x.record[42])};
            const uint32_t bytes4[4] = {0, 1, 2, 3};
            x.palette2 = Palette(c4, 4, bytes4, 0);
            // One is added to the byte, so the radius is at least one step and the division for
            // +116 has no zero below it: byte 0 gives 1 step, byte 255 gives 256.
            put(100, float((ReadGuestU8(a + 1010) + 1) * D(kSecondRadiusStep)));
            put(104, float(get(100) * get(100)));
            put(116, float(k1 / get(100)));
            put(120, float(get(116) * get(116)));
            // The squared length of the position at +8, which must have been set by then in either
            // the directional or the placed branch.
            put(112, float((get(12) * get(12) + get(8) * get(8)) + get(16) * get(16)));
            put(108, float(D(kSecondBrightness) * (get(32) * ReadGuestU8(a + 1009))));
            // The comparison is strict: a light exactly at the second radius gets 0.
            putw(124, get(112) < get(104) ? 1 : 0);
        }
        return x;
    }

    // A random light, scene and light map for one case.
    Inputs Randomise(uint32_t record) {
        Inputs in;
        in.directional = Byte() < 80;
        in.map = Byte() < 170;
        in.second = Byte() < 128;
        in.frame_ready = Byte() < 64;
        in.map_record = Byte() < 128 ? kMapRecord : other_map;
        const uint32_t a = light.actor;
        // The record gets marker words first, then its light and the word at +52, which are what
        // the routine reads from it.
        for (uint32_t o = 0; o < 180; o += 4) WriteGuestU32(record + o, 0xC0C00000 + o);
        WriteGuestU32(record, a);
        WriteGuestU32(record + 52, in.second ? 0x52 : 0);
        // The awkward radii are a negative one, NaN and some small ones; about one case in six
        // takes one of these instead of a random value.
        static const float radii[] = {0.96875f, 0.5f, -3.0f, kNan, 1.0f};
        const uint32_t pick = Byte();
        radius_values[a] = pick < 40 ? radii[pick % 5] : Uniform(0.0f, 400.0f);
        radius2 = Byte() < 20 ? 0.5f : Uniform(0.0f, 400.0f);
        // Not directional: another type, a type of 20 or more, or type 19 of another class.
        const uint32_t kind = Byte();
        // Read from the left: a directional light, or a draw below 20, gets type 19, and only the
        // class set below tells the two apart. Draws from 20 to 49 give types 20 to 219, past the
        // table, and the rest 0 to 18.
        WriteGuestU8(a + 1001, in.directional || kind < 20 ? 19 : kind < 50 ? 20 + Byte() % 200 : Byte() % 19);
        WriteGuestU32(a + 36, in.directional ? klass : other_class);
        WriteGuestU8(a + 1002, Byte());
        WriteGuestU8(a + 1009, Byte());
        WriteGuestU8(a + 1010, Byte());
        WriteGuestU8(a + 1011, Byte());
        // The high values make the cache id, which is this word times 256, need more than 32 bits:
        // 0xFFFFFFF0 becomes 0xFFFFFFF000. A product cut to 32 bits would give a wrong id.
        WriteGuestU32(a + 4, Byte() < 20 ? 0xFFFFFFF0u + Byte() % 16 : Byte() * 0x10001u);
        WriteGuestU32(a + 392, Byte() < 40 ? 0x8 : 0);
        WriteFloat(a + 1024, Byte() < 60 ? F32At(kK0) : Uniform(-500.0f, 500.0f));
        WriteFloat(a + 1084, Uniform(-2.0f, 2.0f));
        for (uint32_t k = 0; k < 3; ++k) {
            WriteFloat(a + 620 + 4 * k, Uniform(-300.0f, 300.0f));
            WriteGuestU32(a + 632 + 4 * k, std::uniform_int_distribution<uint32_t>()(rng));
        }
        WriteFloat(light.time_object + 1644, Uniform(0.25f, 2.0f));
        const float scale = Byte() < 30 ? 600.0f : 1.5f;  // large colours make the ramps wrap
        for (float& c : colour_given) c = Uniform(-0.25f, 1.0f) * scale;
        // The scene, its view and the viewer's flag; the switch.
        WriteGuestU32(scene, Byte() < 40 ? 0 : view);
        // 0x7FF sets each bit below 0x800, so a test of the wrong low bit picks the wrong mode.
        WriteGuestU32(viewer + 2520, Byte() < 128 ? 0x800 : 0x7FF);
        WriteGuestU32(kSwitch, Byte() < 170 ? 0x2C : 0);
        for (uint32_t o = 0; o < 48; o += 4) WriteFloat(scene + 52 + o, Uniform(-1.0f, 1.0f));
        // The light-map frame and records.
        for (uint32_t o = 0; o < 48; o += 4) WriteFloat(kMapFrame + o, o < 12 ? Uniform(-200.0f, 200.0f) : Uniform(-1.0f, 1.0f));
        for (uint32_t m : {kMapRecord, other_map}) {
            WriteFloat(m + 20, Uniform(-50.0f, 50.0f));
            WriteFloat(m + 24, Uniform(-50.0f, 50.0f));
            WriteFloat(m + 40, Uniform(0.5f, 16.0f));
            WriteFloat(m + 44, Uniform(0.5f, 16.0f));
            WriteGuestU32(m + 56, 1 + Byte() % 128);
            WriteGuestU32(m + 60, 1 + Byte() % 128);
        }
        WriteGuestU32(kFrameReady, in.frame_ready ? 1 : 0);
        // Both frames get markers, so a call that should take them as ready can be seen to have
        // left them alone.
        for (uint32_t o = 0; o < 48; o += 4) WriteGuestU32(kDerivedFrame + o, 0xDE000000 + o);
        for (uint32_t o = 0; o < 36; o += 4) WriteGuestU32(kTexelFrame + o, 0x7E000000 + o);
        return in;
    }
    // The record is the object of the call; a map of 0 means no light map, and then no map
    // palette, frame data or rectangle is made.
    void Prepare(uint32_t record, uint32_t map) { CallThiscall(kRecordPrepare, record, {map, scene}); }
    // The words just before a palette hold the colour it was built from: three for the first
    // palette, four for the second. The routine compares them later to decide on reuse, so they
    // must match the record exactly.
    void ExpectPalette(uint32_t field_value, uint32_t header_words, const std::vector<uint32_t>& want,
                       uint32_t record, uint32_t colour_offset) {
        ASSERT_NE(field_value, 0u);
        EXPECT_EQ(ReadWords(field_value - 4 * header_words, header_words), ReadWords(record + colour_offset, header_words));
        EXPECT_EQ(ReadWords(field_value, 256), want);
    }

    Light light{};
    uint32_t scene = 0, view = 0, viewer = 0, holder = 0, other_map = 0, klass = 0, other_class = 0, colour_object = 0,
             forward_scratch = 0;
    float colour_given[4] = {0.25f, 0.5f, 0.75f, 0.125f};
    float radius2 = 0;
    std::vector<Call3> colour_calls;
};

TEST_F(RecordPrepareTest, PreparedRecordsFollowTheFormulas) {
    const uint32_t record = kRecords + 180 * 3;
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(i);
        const Inputs in = Randomise(record);
        // The model has to run before Prepare, while the record and the frame flag still hold
        // their earlier state.
        const Expected want = Model(record, in);
        // Radius slot 28: first the record's value, then (for the rectangle) the second one.
        radius_calls.clear();
        // The answers are queued in the order in which the routine asks. Without a map only the
        // first is asked for, as the count at the end of the loop checks.
        radius_queue = {radius_values[light.actor], radius2};
        colour_calls.clear();
        frame_calls.clear();
        cache_calls.clear();
        compare_calls.clear();
        multiply_calls.clear();
        // With an empty cache each palette goes through lookup, creation and filling; reuse has
        // its own test.
        ClearCache();
        const uint32_t pinned = ReadGuestU32(kPinnedCursor);
        Prepare(record, in.map ? in.map_record : 0);
        // The palette fields point past the header of the items the cache made.
        std::vector<uint32_t> wanted = want.record;
        const uint64_t id = uint64_t{ReadGuestU32(light.actor + 4)} * 256;
        // Item data is aligned up to 8 and then the header is skipped. Data at 0x1004 gives
        // 0x1008, and the first palette starts at 0x1014. The tags 23 and 32 keep the two palettes
        // of one light apart.
        if (in.map) wanted[43] = ((cache[id + 23].data + 7) & ~7u) + 12;
        if (in.second) wanted[44] = ((cache[id + 32].data + 7) & ~7u) + 16;
        const std::vector<uint32_t> got = ReadWords(record, 45);
        for (uint32_t w = 0; w < 45; ++w) ASSERT_EQ(got[w], wanted[w]) << "record +" << 4 * w;
        // The colour routine's arguments.
        ASSERT_EQ(colour_calls.size(), 1u);
        EXPECT_EQ(colour_calls[0].args, (std::vector<uint32_t>{colour_object, want.mode, light.actor, record + 32, record + 140}));
        // The frame data: computed only when the flag was clear, and the flag set.
        EXPECT_EQ(ReadGuestU32(kFrameReady), in.map || in.frame_ready ? 1u : 0u);
        if (!want.derived.empty()) {
            ASSERT_EQ(ReadWords(kDerivedFrame, 12), want.derived);
            ASSERT_EQ(ReadWords(kTexelFrame, 9), want.texel);
        } else {
            // The last word of each frame is enough here: the marker with its offset, 0x2C and
            // 0x20, shows that the block wasn't filled.
            EXPECT_EQ(ReadGuestU32(kDerivedFrame + 44), 0xDE00002Cu);
            EXPECT_EQ(ReadGuestU32(kTexelFrame + 32), 0x7E000020u);
        }
        // The palettes: looked up (a miss each time here), made, filled; one pinned slot each.
        const uint32_t lookups = (in.map ? 1 : 0) + (in.second ? 1 : 0);
        EXPECT_EQ(ReadGuestU32(kPinnedCursor), pinned + 4 * lookups);
        ASSERT_EQ(cache_calls.size(), 2 * lookups);
        ASSERT_EQ(multiply_calls.size(), lookups);
        // n counts cache calls, two for each palette, so n / 2 is the palette's number and pinned
        // + 2 * n its slot, 4 bytes on for the second.
        uint32_t n = 0;
        for (uint32_t tag : {23u, 32u}) {
            if ((tag == 23 && !in.map) || (tag == 32 && !in.second)) continue;
            const uint64_t id = uint64_t{ReadGuestU32(light.actor + 4)} * 256 + tag;
            EXPECT_EQ(multiply_calls[n / 2].args, (std::vector<uint32_t>{ReadGuestU32(light.actor + 4), 0, 256, 0}));
            const std::vector<uint32_t> get = {kCacheGet, kMemCache, uint32_t(id), uint32_t(id >> 32), pinned + 2 * n, 8};
            EXPECT_EQ(cache_calls[n].args, get);
            // The sizes are a header and 256 words of 4 bytes: 12 + 1024 = 1036 and 16 + 1024 =
            // 1040.
            const std::vector<uint32_t> create = {kCacheCreate, kMemCache, uint32_t(id), uint32_t(id >> 32), pinned + 2 * n,
                                                  tag == 23 ? 1036u : 1040u, 8, 0};
            EXPECT_EQ(cache_calls[n + 1].args, create);
            n += 2;
        }
        if (in.map) ExpectPalette(ReadGuestU32(record + 172), 3, want.palette1, record, 140);
        if (in.second) ExpectPalette(ReadGuestU32(record + 176), 4, want.palette2, record, 156);
        for (const std::vector<Call3>* calls : {&colour_calls, &frame_calls, &cache_calls, &multiply_calls})
            for (const Call3& c : *calls) {
                // Each logged call must return into the body of this routine, which shows that it
                // was made there and not by some other code.
                ASSERT_GT(c.return_address, kRecordPrepare);
                ASSERT_LT(c.return_address, kEnd);
            }
        EXPECT_EQ(radius_calls.size(), in.map ? 2u : 1u);
    }
}

// A palette found in the cache is used as it stands while it was built from the same colour
// and the light asks for no rebuild; otherwise it is built again in place.
TEST_F(RecordPrepareTest, CachedPalettesAreReusedUntilTheirColourChanges) {
    const uint32_t record = kRecords;
    Randomise(record);
    WriteGuestU8(light.actor + 1001, 4);
    // The rebuild request has to be off at first, since Randomise may have set it and no palette
    // would then be reused.
    WriteGuestU32(light.actor + 392, 0);
    WriteGuestU32(light.actor + 4, 0x00123456);
    for (float& c : colour_given) c = Uniform(0.1f, 1.0f);
    // Prepares the same light again without emptying the cache, so whatever differs between two
    // runs comes from what the test changed in between.
    auto prepare = [&] {
        WriteGuestU32(record, light.actor);
        WriteGuestU32(record + 52, 1);
        WriteGuestU32(kFrameReady, 1);
        radius_queue = {40.0f, 30.0f};
        compare_calls.clear();
        cache_calls.clear();
        Prepare(record, kMapRecord);
    };
    prepare();
    const uint32_t first = ReadGuestU32(record + 172), second = ReadGuestU32(record + 176);
    ASSERT_EQ(cache_calls.size(), 4u);  // two misses, two creations
    auto mark = [&] {
        // Entry 5 gets a value of its own: a rebuild writes over it, while a palette that is
        // reused keeps it.
        WriteGuestU32(first + 4 * 5, 0xABCDEF01);
        WriteGuestU32(second + 4 * 5, 0xABCDEF02);
    };
    auto kept = [&] {
        return std::make_pair(ReadGuestU32(first + 4 * 5) == 0xABCDEF01, ReadGuestU32(second + 4 * 5) == 0xABCDEF02);
    };
    // The same colour: both found and used unchanged, each lookup pinned.
    mark();
    const uint32_t pinned = ReadGuestU32(kPinnedCursor);
    const uint32_t item = cache.begin()->second.item, lock = ReadGuestU32(item + 16);
    prepare();
    EXPECT_EQ(kept(), std::make_pair(true, true));
    EXPECT_EQ(ReadGuestU32(record + 172), first);
    EXPECT_EQ(ReadGuestU32(record + 176), second);
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), pinned + 8);
    // A hit takes one more lock on the item, counted in steps of 0x1000000 in the word at +16.
    EXPECT_EQ(ReadGuestU32(item + 16), lock + 0x1000000);
    // Two lookups and no creation: both palettes were found.
    ASSERT_EQ(cache_calls.size(), 2u);
    ASSERT_EQ(compare_calls.size(), 1u);  // the four-value test is the real one
    EXPECT_EQ(compare_calls[0].args, (std::vector<uint32_t>{first - 12, record + 140}));
    // Another second value: both rebuilt (the second colour copies the first three).
    colour_given[1] = std::nextafter(colour_given[1], 2.0f);
    mark();
    prepare();
    EXPECT_EQ(kept(), std::make_pair(false, false));
    EXPECT_EQ(ReadGuestU32(record + 172), first);
    // Another fourth value of the second colour: only the second palette.
    WriteGuestU8(light.actor + 1011, ReadGuestU8(light.actor + 1011) ^ 1);
    mark();
    prepare();
    EXPECT_EQ(kept(), std::make_pair(true, false));
    // The same colour, but the light asks for rebuilt palettes.
    mark();
    // A run with nothing changed comes first, so that the loss of the marks afterwards can only
    // come from bit 0x8.
    prepare();
    EXPECT_EQ(kept(), std::make_pair(true, true));
    WriteGuestU32(light.actor + 392, 0x8);
    mark();
    prepare();
    EXPECT_EQ(kept(), std::make_pair(false, false));
    // Here the model can run after the call: the colours behind the palettes are worked out again
    // from the light and not taken from the record's old words.
    const Expected want = Model(record, Inputs{false, true, true, true, kMapRecord});
    EXPECT_EQ(ReadWords(first, 256), want.palette1);
    EXPECT_EQ(ReadWords(second, 256), want.palette2);
}

// The rectangle around the light's point on the plane: a reach of exactly K0 is kept, one
// below it counts as 0 (a rectangle of the table root of 0.0 around the point); the
// rectangle is clamped to 0 and to the map's width and height.
TEST_F(RecordPrepareTest, TheTexelRectangle) {
    const uint32_t record = kRecords + 180 * 9;
    WriteFloat(kK0, 1.3125f);  // 0.890625 x 2^2 - 1.5^2
    // The origin is 0 and the axes are x, y and z, so the plane is z = 0 and the light's third
    // coordinate is its distance.
    const float frame[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A c20 of 30 moves the point to 10 - 30 = -20, so the low edge is raised to 0. With -40 it
    // lies at 50, and the high edge of 51 is cut to the width of 7.
    struct Row {
        float height, c20;
        uint32_t width;
    } rows[] = {{1.5f, 0.0f, 100}, {1.5f, 30.0f, 100}, {1.5f, -40.0f, 7}, {1.5625f, 0.0f, 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.height);
        Inputs in = Randomise(record);
        in = {false, true, false, true, kMapRecord};
        WriteGuestU8(light.actor + 1001, 4);
        WriteGuestU32(record + 52, 0);
        WriteGuestU32(kFrameReady, 1);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kMapFrame + 4 * i, frame[i]);
        WriteFloat(light.actor + 620, 10.0f);
        WriteFloat(light.actor + 624, 20.0f);
        WriteFloat(light.actor + 628, r.height);
        WriteFloat(kMapRecord + 20, r.c20);
        WriteFloat(kMapRecord + 24, 0.0f);
        WriteFloat(kMapRecord + 40, 1.0f);
        WriteFloat(kMapRecord + 44, 2.0f);
        WriteGuestU32(kMapRecord + 56, r.width);
        WriteGuestU32(kMapRecord + 60, 100);
        radius2 = 2.0f;
        const Expected want = Model(record, in);
        radius_queue = {radius_values[light.actor], radius2};
        ClearCache();
        Prepare(record, kMapRecord);
        EXPECT_EQ(ReadWords(record + 84, 4), std::vector<uint32_t>(want.record.begin() + 21, want.record.begin() + 25));
        const int32_t x0 = ReadGuestU32(record + 84), x1 = ReadGuestU32(record + 88);
        // The root is about 1.146, so the edges 8.854 and 11.146 round to 9 and 11.
        if (r.height == 1.5f && r.c20 == 0.0f) EXPECT_EQ(x1 - x0, 2);  // 10 -+ sqrt(1.3125)
        // At a height of 1.5625 the value is about 1.121, below K0, and the two edges meet at the
        // light's own point.
        if (r.height > 1.5f) EXPECT_EQ(x1 - x0, 0);                   // 10 -+ the root of 0.0
        if (r.c20 == 30.0f) EXPECT_EQ(x0, 0);
        if (r.width == 7) EXPECT_EQ(x1, 7);
    }
}

// The colour object's routine is the light's own colour routine here. Both guarded routines
// register their own frame handler in state 0 while they call out, and unlink it on return;
// the effect's brightness is clamped before the record scales the colour by it.
TEST_F(RecordPrepareTest, TheColourRoutineUnderBothGuards) {
    const uint32_t record = kRecords + 180 * 11;
    Randomise(record);
    WriteGuestU32(record + 52, 0);
    WriteGuestU32(kSwitch, 0);  // mode 1: the light's own effect
    WriteGuestU8(light.actor + 1000, 6);
    WriteGuestU8(light.actor + 1003, 0x3C);
    WriteGuestU8(light.actor + 1004, 0xA5);
    // Puts the light's colour routine into slot 37 in place of the fake, so that the call runs
    // through two guarded routines, one inside the other.
    WriteGuestU32(ReadGuestU32(colour_object) + 4 * 37, kColourGet);
    struct Seen {
        uint32_t handler, state, frame_offset, outer_handler, outer_state, outer_frame_offset;
    } seen{};
    int runs = 0;
    // The fake effect looks at the chain of handlers from inside both guards. The first word of a
    // registration links to the one before, followed by its handler and its state.
    WriteGuestU32(kEffectTable + 4 * 6, FakeAt([&](GuestContext* c) {
                      ++runs;
                      const uint32_t head = ReadGuestU32(kpcr), outer = ReadGuestU32(head);
                      const uint32_t outer_ebp = ReadGuestU32(c->ebp);  // the saved ebp: the record's frame
                      // The effect sets up no frame of its own, so ebp is still that of the colour
                      // routine. Each registration must lie 12 bytes below the ebp of the routine
                      // that owns it.
                      seen = {ReadGuestU32(head + 4),  ReadGuestU32(head + 8),  c->ebp - head,
                              ReadGuestU32(outer + 4), ReadGuestU32(outer + 8), outer_ebp - outer};
                      // With the return address on top, esp + 8 is the second argument, the
                      // address that takes the effect's brightness.
                      WriteFloat(ReadGuestU32(c->esp + 8), 5.0f);  // above K1
                      // Only the return address is taken off; the arguments are left for the
                      // caller to remove.
                      c->esp += 4;
                  }));
    const uint32_t head = ReadGuestU32(kpcr);
    radius_queue = {radius_values[light.actor]};
    Prepare(record, 0);
    // The head of the chain must be back where it was. A registration left linked would point into
    // stack space that is no longer in use.
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    ASSERT_EQ(runs, 1);
    EXPECT_EQ(seen.handler, 0x1a50e0u);
    EXPECT_EQ(seen.state, 0u);
    EXPECT_EQ(seen.frame_offset, 0xCu);
    EXPECT_EQ(seen.outer_handler, 0x1a5100u);
    EXPECT_EQ(seen.outer_state, 0u);
    EXPECT_EQ(seen.outer_frame_offset, 0xCu);
    EXPECT_EQ(ReadGuestU32(record + 32), ReadGuestU32(kK1));
    // The scale uses K1, the limited brightness. Had the colour been scaled by the effect's 5.0,
    // each nonzero value would be too large.
    const double m = D(kK1) * D(light.time_object + 1644);
    EXPECT_EQ(ReadWords(record + 140, 4),
              (std::vector<uint32_t>{Bits(float(SwitchR(0x3C, 0xA5, 255) * m)), Bits(float(SwitchG(0x3C, 0xA5, 255) * m)),
                                     Bits(float(SwitchB(0x3C, 0xA5, 255) * m)), 0}));
}

// An empty record: nothing is called and nothing written.
TEST_F(RecordPrepareTest, AnEmptyRecordIsLeftAlone) {
    const uint32_t record = kRecords + 180 * 200;
    Randomise(record);
    // A zero in the record's first word is what makes it empty; the other words keep their
    // markers, so any write would show.
    WriteGuestU32(record, 0);
    const std::vector<uint32_t> before = ReadWords(record, 45);
    const uint32_t pinned = ReadGuestU32(kPinnedCursor);
    // The flag is clear and a map is passed, so building the frame data would set the flag.
    WriteGuestU32(kFrameReady, 0);
    Prepare(record, kMapRecord);
    EXPECT_EQ(ReadWords(record, 45), before);
    EXPECT_EQ(ReadGuestU32(kFrameReady), 0u);
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), pinned);
    EXPECT_TRUE(radius_calls.empty());
    EXPECT_TRUE(colour_calls.empty());
    EXPECT_TRUE(frame_calls.empty());
    EXPECT_TRUE(cache_calls.empty());
}

// Prepared records against the model written from the description alone, on the random
// lights, scenes and light maps of the formula test: every word of the record (a word either
// side), the frames, the TexelFrame, the flag, both light-map records, the scene, the light
// actor and the pinned-item cursor, and the palettes the model fills in the cache's items.
TEST_F(RecordPrepareTest, PreparedRecordsMatchTheirModel) {
    const uint32_t record = kRecords + 180 * 5;
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(i);
        const Inputs in = Randomise(record);
        ClearCache();
        // The model runs before the call and has to name the same item addresses, so the pool must
        // exist before the cache's first creation.
        if (cache_pool == 0) cache_pool = AllocData(kCachePoolBytes);
        std::vector<float> radii = {radius_values[light.actor], radius2};
        uint32_t pool_used = 0;
        models::PrepareCallees callees;
        // Gives the radii in order of asking, as radius_queue does for the call itself.
        callees.slot28 = [&radii](uint32_t) {
            const float v = radii.front();
            radii.erase(radii.begin());
            return static_cast<double>(v);
        };
        callees.colour = [this](models::ModelMemory& m, uint32_t, uint32_t, uint32_t brightness, uint32_t colour) {
            m.WF32(brightness, static_cast<float>(m.D32(brightness) * 1.25));
            for (uint32_t k = 0; k < 4; ++k) m.WF32(colour + 4 * k, colour_given[k]);
        };
        callees.is_directional = [](uint32_t actor) {
            return ReadGuestU8(actor + 1001) == 19 && ReadGuestU32(actor + 36) == ReadGuestU32(kActor1088Global);
        };
        callees.forward_vector = [](uint32_t rotator) {
            return models::Vector3{Forward(rotator, 0), Forward(rotator, 1), Forward(rotator, 2)};
        };
        // A plain formula on each word serves as the inverse here; what counts is that the model
        // and the call see the same result.
        callees.inverse = [](const models::Frame48& f) {
            models::Frame48 r;
            for (uint32_t k = 0; k < 12; ++k) r[k] = static_cast<float>(double(f[k]) * 1.5 + k * 0.125);
            return r;
        };
        callees.cache_get = [](models::ModelMemory&, uint64_t, uint32_t) { return 0u; };  // emptied: a miss
        callees.cache_create = [this, &pool_used](models::ModelMemory& m, uint64_t id, uint32_t slot, uint32_t size) {
            // Must follow the item layout of the fixture's cache: 32 bytes of item, then data 4
            // bytes further on, so that aligning to 8 has something to do.
            const uint32_t item = cache_pool + pool_used, data = item + 32 + 4;
            // Items are spaced in multiples of 16. Both sizes give 1088: 32 + 1036 + 16 + 15 =
            // 1099 and, for 1040, 1103 are cut to the same value.
            pool_used += (32 + size + 16 + 15) & ~15u;
            // The id in two halves, the data address, a zero, and at +16 the lock count of a newly
            // made item.
            const uint32_t words[5] = {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), data, 0, 0x1000000};
            for (uint32_t k = 0; k < 5; ++k) m.W32(item + 4 * k, words[k]);
            m.W32(slot, item);
            return (data + 7) & ~7u;
        };
        const uint32_t map = in.map ? in.map_record : 0;
        const ModelledCall model = models::ModelLightRecordPrepare(record, map, scene, callees);
        // The record is taken with one word on each side, 180 + 8 = 188 bytes, so a write just
        // outside it is caught as well.
        const GuestSnapshot before = SnapshotGuest({{record - 4, 188},
                                                    {kMapFrame, 48},
                                                    {kDerivedFrame, 48},
                                                    {kTexelFrame, 36},
                                                    {kFrameReady, 4},
                                                    {kMapRecord, 152},
                                                    {other_map, 64},
                                                    {scene, 112},
                                                    {light.actor, 2200},
                                                    {light.time_object + 1492, 12},
                                                    {kPinnedCursor, 4}});
        radius_queue = {radius_values[light.actor], radius2};
        Prepare(record, map);
        // Checks both directions: each write the model lists must be there, and nothing else in
        // the watched ranges may have changed.
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
}

}  // namespace TW_TEST_FILE_ID
