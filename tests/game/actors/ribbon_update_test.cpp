// The ribbon's update and its two natives: the ring and the event, the samples newest
// first, the cut written back to the ring, T, the end points and the edges against the
// rules' formulas bit for bit (with the real square root, float-to-integer conversion and
// box), the box against numpy's minimum and maximum, and the ring emptied by the reset.
#include <random>

#include "ribbon_fixture.h"

namespace TW_TEST_FILE_ID {

// ribbon_update, ribbon_native_update, ribbon_native_reset, thiscall_return_this
constexpr uint32_t kUpdate = 0x13c870, kNativeUpdate = 0x13d090, kNativeReset = 0x13b580, kReturnThis = 0x13b430;

struct UpdateTest : RibbonFixture {
    static constexpr float kLocation[3] = {130.25f, -47.5f, 12.125f};
    uint32_t actor = 0;
    std::mt19937 rng{1932};

    void SetUp() override {
        RibbonFixture::SetUp();
        actor = NewActor(4, 12);
        CallThiscall(kEnsure, actor);
        FillVertices(actor, 1);
        steps.clear();
    }
    uint32_t Ring(uint32_t index) const { return actor + 1088 + 24 * index; }
    std::vector<float> ReadRing() {
        std::vector<float> out;
        for (uint32_t w : ReadWords(actor + 1088, 6 * kRing)) out.push_back(Float(w));
        return out;
    }
    void WriteRing(const std::vector<float>& ring) {
        for (uint32_t i = 0; i < ring.size(); ++i) WriteFloat(actor + 1088 + 4 * i, ring[i]);
    }
    std::vector<float> RandomRing(float spread) {
        std::uniform_real_distribution<float> coordinate(-spread, spread);
        std::vector<float> ring(6 * kRing);
        for (float& v : ring) v = coordinate(rng);
        return ring;
    }
    void SetRibbon(uint32_t head, uint32_t count, uint8_t flags, float most) {
        WriteGuestU32(actor + 1932, head);
        WriteGuestU32(actor + 1928, count);
        WriteGuestU8(actor + 1944, 0x01 | flags);
        WriteFloat(actor + 1940, most);
        WriteGuestU32(actor + 1936, 0x1936BEEF);
    }
    // S as the update leaves it (the vector construction names it), and T right below it.
    uint32_t S() const { return vector_ctors.empty() ? 0 : vector_ctors.back()[0]; }
    uint32_t T() const { return S() - 4 * kEntries; }
    std::vector<uint32_t> Words(const std::vector<float>& v, size_t count) const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < count; ++i) out.push_back(Bits(v[i]));
        return out;
    }

    // Runs the update on the ring as it stands and checks everything against the model.
    Rebuild RunAndExpectTheModel(uint32_t action, uint32_t head_after, uint32_t count_after) {
        const std::vector<float> ring = ReadRing();
        const uint8_t flags = ReadGuestU8(actor + 1944);
        const float most = F32At(actor + 1940);
        const uint32_t mesh = Mesh(actor), revision = Revision(actor);
        const std::vector<uint32_t> before = Vertices(actor);
        WriteGuestU32(ReadGuestU32(mesh + 92) + 4, 0x0BADC0DE);
        // The stack below the call holds words of its own, so that an entry of S or T the
        // update reads without writing it first shows.
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop - 0x40; a += 4) WriteGuestU32(a, 0x4D5A0000 | (a & 0xFFFF));
        vector_ctors.clear();
        CallThiscall(kUpdate, actor, {action});
        const std::vector<float> ring_seen = event_ring.empty() ? ring : event_ring;
        const Rebuild m = RebuildModel(ring_seen, static_cast<int32_t>(head_after), static_cast<int32_t>(count_after),
                                       flags, kLocation, most);
        EXPECT_EQ(vector_ctors, (std::vector<std::vector<uint32_t>>{{S(), 24, 38, kReturnThis}}));
        if (S() == 0) return m;
        EXPECT_EQ(ReadWords(S(), 6 * (m.count + 3)), Words(m.s, 6 * (m.count + 3)));
        EXPECT_EQ(ReadWords(T(), kEntries), Words(m.t, kEntries));
        EXPECT_EQ(ReadGuestU32(actor + 1928), m.cut ? m.count : count_after);
        EXPECT_EQ(ReadGuestU32(actor + 1936), Bits(m.length));
        EXPECT_EQ(ReadWords(actor + 1088, 6 * kRing), Words(m.ring, 6 * kRing));
        std::vector<uint32_t> want = before;
        SplineModel(want, 4, 12, m.t, m.s, static_cast<int32_t>(m.count));
        EXPECT_EQ(Vertices(actor), want);
        EXPECT_EQ(Revision(actor), revision + 1);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(mesh + 92) + 4), kSectionWord);
        EXPECT_EQ(ReadGuestU32(actor + 40), 0x00F000F4u);
        EXPECT_EQ(ReadGuestU32(actor + 1932), head_after);
        return m;
    }
    std::vector<float> event_ring;  // the ring as the event's script left it
};

TEST_F(UpdateTest, WithFewerThanThreeSamplesOnlyTheMeshAndTheEventHappen) {
    struct Case {
        uint32_t action, count, head_after;
        bool event;
    };
    const Case cases[] = {{0, 2, 5, false}, {1, 1, 6, true}, {2, 2, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A fresh actor: the update's ensure builds its mesh.
        actor = NewActor(4, 12);
        SetRibbon(5, c.count, 0, 1e30f);
        WriteGuestU8(actor + 1944, 0);
        lookups.clear();
        events.clear();
        vector_ctors.clear();
        CallThiscall(kUpdate, actor, {c.action});
        ASSERT_NE(Mesh(actor), 0u);
        EXPECT_EQ(ReadGuestU8(actor + 1944), 1u);
        const std::vector<uint32_t> built = Vertices(actor);
        // Once built, a second update changes nothing of the mesh either.
        WriteGuestU32(ReadGuestU32(Mesh(actor) + 92) + 4, 0x0BADC0DE);
        WriteGuestU32(actor + 1932, 5);
        WriteGuestU32(actor + 1928, c.count);
        CallThiscall(kUpdate, actor, {c.action});
        EXPECT_EQ(Vertices(actor), built);
        EXPECT_EQ(Revision(actor), 1u);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(Mesh(actor) + 92) + 4), 0x0BADC0DEu);
        EXPECT_EQ(ReadGuestU32(actor + 1936), 0x1936BEEFu);
        EXPECT_EQ(ReadGuestU32(actor + 40), 0x00F000F6u);
        EXPECT_TRUE(vector_ctors.empty());
        EXPECT_EQ(ReadGuestU32(actor + 1932), c.head_after);
        const std::vector<Step> want_lookup{{kFindFunction, actor, {kEventName, 0}}};
        const std::vector<Step> want_event{{16, actor, {FunctionFor(kEventName), c.head_after, 0}}};
        EXPECT_EQ(lookups.size(), c.event ? 2u : 0u);
        if (c.event) {
            EXPECT_EQ(lookups[1], want_lookup[0]);
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[1], want_event[0]);
        }
    }
}

// Action 1 opens a head slot (34 wraps to 0, the count stays at 35), 1 and 2 send the
// event with the head, which the script uses to fill the slot before the rebuild reads it;
// any other action only rebuilds.
TEST_F(UpdateTest, ActionsMoveTheHeadAndSendTheEvent) {
    struct Case {
        uint32_t action, head, count, head_after, count_after;
        bool event;
    };
    const Case cases[] = {{1, 34, 35, 0, 35, true}, {1, 3, 10, 4, 11, true}, {2, 5, 10, 5, 10, true},
                          {0, 5, 10, 5, 10, false}, {7, 5, 10, 5, 10, false}, {0xFFFFFFFF, 5, 10, 5, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action * 100 + c.head);
        WriteRing(RandomRing(300.0f));
        SetRibbon(c.head, c.count, 0, 1e30f);
        events.clear();
        event_ring.clear();
        on_event = [&] {
            const uint32_t slot = Ring(ReadGuestU32(actor + 1932));
            for (uint32_t i = 0; i < 6; ++i) WriteFloat(slot + 4 * i, 9.5f + static_cast<float>(i));
            event_ring = ReadRing();
        };
        RunAndExpectTheModel(c.action, c.head_after, c.count_after);
        if (c.event) {
            EXPECT_EQ(events, (std::vector<Step>{{16, actor, {FunctionFor(kEventName), c.head_after, 0}}}));
            EXPECT_EQ(F32At(Ring(c.head_after)), 9.5f);
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
    on_event = nullptr;
}

// Six samples, head 4, relative to the actor, no cut.
TEST_F(UpdateTest, TheSixSampleExample) {
    WriteRing(RandomRing(200.0f));
    SetRibbon(4, 6, 0, 1e30f);
    const std::vector<float> ring = ReadRing();
    const Rebuild m = RunAndExpectTheModel(0, 4, 6);
    const uint32_t order[6] = {4, 3, 2, 1, 0, 34};
    for (uint32_t k = 0; k < 6; ++k)
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(F32At(S() + 24 * (k + 1) + 4 * i),
                      static_cast<float>(static_cast<double>(ring[6 * order[k] + i]) - kLocation[i % 3]));
    EXPECT_EQ(ReadWords(S() + 24 * 7, 6), ReadWords(S() + 24 * 6, 6));
    EXPECT_EQ(ReadWords(S() + 24 * 8, 6), ReadWords(S() + 24 * 6, 6));
    EXPECT_EQ(ReadWords(T(), 2), (std::vector<uint32_t>{0, 0}));
    for (uint32_t i = 2; i < 6; ++i) EXPECT_GT(F32At(T() + 4 * i), F32At(T() + 4 * (i - 1)));
    for (uint32_t i = 6; i < 38; ++i) EXPECT_EQ(ReadGuestU32(T() + 4 * i), 0x3F800000u);
    EXPECT_EQ(m.count, 6u);
}

// Samples 10 apart along x on both edges: each pair adds KH (10 + 10); a maximum of 20, or
// one the sum equals there, is reached at the third pair. The last kept sample and its ring
// entry are pulled in by f = K1 - (L - maximum) / d; with bit 1 set nothing is made relative
// or added back.
TEST_F(UpdateTest, TheCutAtTheThirdPairIsWrittenBackToTheRing) {
    struct Case {
        uint8_t flags;
        float most;
    };
    for (const Case c : {Case{0, 20.0f}, Case{2, 20.0f}, Case{0, 26.25f}}) {
        const uint8_t flags = c.flags;
        SCOPED_TRACE(flags * 100 + c.most);
        std::vector<float> ring = RandomRing(50.0f);
        for (uint32_t k = 0; k < 6; ++k) {
            float* s = &ring[6 * ((7 - k + 35) % 35)];
            const float x = 10.0f * static_cast<float>(k) + 3.0f;
            const float p[6] = {x, 5.0f, -2.0f, x, 25.0f, 4.0f};
            std::copy(p, p + 6, s);
        }
        WriteRing(ring);
        SetRibbon(7, 6, flags, c.most);
        const Rebuild m = RunAndExpectTheModel(0, 7, 6);
        EXPECT_EQ(ReadGuestU32(actor + 1928), 4u);
        EXPECT_EQ(F32At(actor + 1936), static_cast<float>(3 * (0.4375 * 20)));
        const double f = 0.96875 - (3 * (0.4375 * 20) - c.most) / (0.4375 * 20);
        const float near_x = flags == 0 ? static_cast<float>(23.0 - 130.25) : 23.0f;
        const float pulled = static_cast<float>(near_x + 10.0 * f);
        EXPECT_EQ(F32At(S() + 24 * 4), pulled);
        EXPECT_EQ(F32At(Ring((7 - 3 + 35) % 35)), flags == 0 ? static_cast<float>(pulled + 130.25) : pulled);
        EXPECT_EQ(ReadGuestU32(T() + 16), 0x3F800000u);
        EXPECT_LT(F32At(T() + 12), 1.0f);
        EXPECT_EQ(m.count, 4u);
    }
}

TEST_F(UpdateTest, AMaximumThatIsNotANumberNeverCuts) {
    WriteRing(RandomRing(100.0f));
    SetRibbon(20, 35, 0, std::nanf(""));
    const std::vector<float> ring = ReadRing();
    const Rebuild m = RunAndExpectTheModel(0, 20, 35);
    EXPECT_EQ(m.count, 35u);
    EXPECT_EQ(ReadRing(), ring);
}

// All samples at one place: L = 0, T's inner entries are not numbers, no segment writes a
// row and only the last rows' copies run.
TEST_F(UpdateTest, AZeroLengthDrawsNoSegment) {
    std::vector<float> ring = RandomRing(10.0f);
    for (uint32_t k = 0; k < 5; ++k) {
        const float p[6] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
        std::copy(p, p + 6, &ring[6 * (10 - k)]);
    }
    WriteRing(ring);
    SetRibbon(10, 5, 0, 1e30f);
    const std::vector<uint32_t> before = Vertices(actor);
    RunAndExpectTheModel(0, 10, 5);
    EXPECT_EQ(F32At(actor + 1936), 0.0f);
    EXPECT_TRUE(std::isnan(F32At(T() + 8)));
    std::vector<uint32_t> want = before;
    for (const uint32_t column : {0u, 3u})
        for (uint32_t row = 8; row < 12; ++row)
            for (uint32_t axis = 0; axis < 3; ++axis)
                want[kVertexWords * (4 * row + column) + axis] = before[kVertexWords * (4 * 7 + column) + axis];
    EXPECT_EQ(Vertices(actor), want);
}

TEST_F(UpdateTest, MatchesTheFormulasOnRandomRings) {
    std::uniform_int_distribution<uint32_t> head(0, 34), count(3, 35);
    std::uniform_real_distribution<float> most(0.0f, 2000.0f);
    for (uint32_t run = 0; run < 150; ++run) {
        SCOPED_TRACE(run);
        WriteRing(RandomRing(run % 2 == 0 ? 100.0f : 800.0f));
        const uint32_t h = head(rng), n = count(rng);
        SetRibbon(h, n, static_cast<uint8_t>(run % 3 == 0 ? 2 : 0), run % 4 == 0 ? 1e30f : most(rng));
        RunAndExpectTheModel(run % 5 == 0 ? 2 : 0, h, n);
    }
}

// A count above the ring's 35 (which no routine of the ribbon stores) is taken as 35: the
// frame is not written past S.
TEST_F(UpdateTest, ACountAboveTheRingIsTakenAsItsSize) {
    for (const float most : {1e30f, 150.0f}) {
        SCOPED_TRACE(most);
        WriteRing(RandomRing(100.0f));
        SetRibbon(12, 40, 0, most);
        const Rebuild m = RunAndExpectTheModel(0, 12, 40);
        EXPECT_EQ(m.cut, most < 1e29f);
    }
}

// The box: numpy's minimum and maximum of all vertex positions, the edges the update laid
// and the inner columns as they were.
TEST_F(UpdateTest, TheBoxIsTheVerticesMinimumAndMaximum) {
    std::ostringstream queries;
    std::vector<std::vector<uint32_t>> boxes;
    for (uint32_t run = 0; run < 4; ++run) {
        std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
        const uint32_t data = VertexData(actor);
        for (uint32_t v = 0; v < 48; ++v)
            for (uint32_t axis = 0; axis < 3; ++axis) WriteFloat(data + 44 * v + 4 * axis, coordinate(rng));
        WriteRing(RandomRing(300.0f));
        SetRibbon(run, 12 + run, run == 2 ? 2 : 0, 1e30f);
        WriteGuestU8(Mesh(actor) + 64, 0);
        CallThiscall(kUpdate, actor, {0});
        EXPECT_EQ(ReadGuestU8(Mesh(actor) + 64), 1u);
        boxes.push_back(ReadWords(Mesh(actor) + 40, 6));
        queries << "box";
        for (uint32_t v = 0; v < 48; ++v)
            for (uint32_t axis = 0; axis < 3; ++axis) queries << ' ' << Hex(F32At(data + 44 * v + 4 * axis));
        queries << '\n';
    }
    const std::vector<std::string> lines = Reference(queries.str());
    ASSERT_EQ(lines.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        std::istringstream line(lines[i]);
        std::vector<uint32_t> want(6);
        for (uint32_t& w : want) line >> std::hex >> w;
        EXPECT_EQ(boxes[i], want) << i;
    }
}

// A mesh of no vertex keeps its box as it was.
TEST_F(UpdateTest, AMeshWithoutVerticesKeepsItsBox) {
    actor = NewActor(0, 12);
    CallThiscall(kEnsure, actor);
    const uint32_t mesh = Mesh(actor);
    WriteWords(mesh + 40, {1, 2, 3, 4, 5, 6, 0x77});
    WriteRing(RandomRing(50.0f));
    SetRibbon(3, 8, 0, 1e30f);
    CallThiscall(kUpdate, actor, {0});
    EXPECT_EQ(ReadWords(mesh + 40, 7), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0x77}));
}

TEST_F(UpdateTest, NamesItselfWhenAnExceptionPasses) {
    SetRibbon(3, 8, 0, 1e30f);
    ExpectGuardedRoutinesNameThemselves({{"update", kUpdateName, 16, [&] { CallThiscall(kUpdate, actor, {2}); }}});
}

TEST_F(UpdateTest, TheUpdateNativeRunsTheUpdateWithItsActionAndReturnsOne) {
    for (const uint32_t action : {1u, 2u}) {
        SCOPED_TRACE(action);
        SetRibbon(9, 1, 0, 1e30f);
        events.clear();
        RunNative(kNativeUpdate, actor, {action});
        EXPECT_EQ(ReadGuestU32(result), 1u);
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
        EXPECT_EQ(parameter_steps, (std::vector<Step>{{0, actor, {frame, 0}}}));
        EXPECT_EQ(ReadGuestU32(actor + 1932), action == 1 ? 10u : 9u);
        EXPECT_EQ(events.size(), 1u);
    }
}

TEST_F(UpdateTest, TheResetNativeEmptiesTheRing) {
    for (const uint32_t head : {5u, 0u, 0xFFFFFFFDu}) {
        SCOPED_TRACE(head);
        SetRibbon(head, 17, 0, 1e30f);
        const std::vector<uint32_t> before = Vertices(actor);
        RunNative(kNativeReset, actor, {});
        EXPECT_EQ(ReadGuestU32(actor + 1928), 0u);
        EXPECT_EQ(ReadGuestU32(actor + 1932), head == 5 ? 0u : head);
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
        EXPECT_EQ(ReadGuestU32(result), 0xFEEDFACEu);
        EXPECT_EQ(Vertices(actor), before);
    }
}

// The name funclets of the clean-up, the update and the alpha native, entered as the
// runtime enters them in a frame of their routine: the routine's name appended (the
// native's also its script position, from its frame argument at ebp+8), then the exception
// in flight thrown on.
TEST_F(UpdateTest, NameFuncletsAppendTheirRoutinesNameAndRethrow) {
    Fake(0x302a0, Recorder(4, &history));  // the script position has three values
    const uint32_t ebp = kStackTop - 0x200;
    const uint32_t script = AllocData(16), script_node = AllocData(128), object = AllocData(64),
                   code_start = AllocData(256);
    WriteWords(script_node + 72, {code_start});
    WriteWords(script, {0x0F0F0F0F, script_node, object, code_start + 0x47});
    WriteWords(ebp + 8, {script});
    struct Row {
        uint32_t entry, name;
        bool native;
    } rows[] = {{0x13b55c, kCleanupName, false}, {0x13d058, kUpdateName, false}, {0x13d2da, kAlphaNativeName, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(r.entry, ebp, ebp - 0x100);
        if (r.native) {
            ExpectLines(history, {{0x229994, r.name}, {0x22f488, FullName(object), FullName(script_node), 0x47}});
            EXPECT_EQ(history[1].return_address, r.entry + 0x3e);
            EXPECT_EQ(t.return_address, r.entry + 0x4a);
        } else {
            ExpectLines(history, {{0x229994, r.name}});
            EXPECT_EQ(t.return_address, r.entry + 0x1b);
        }
        EXPECT_EQ(history[0].return_address, r.entry + 0xf);
        EXPECT_EQ(t.object, 0u);  // the exception in flight, not a new one
        EXPECT_EQ(t.throw_info, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
