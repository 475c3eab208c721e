// The natives file's iterator natives over a bytecode harness that lays out the loop: the
// parameters, the end byte, the skip offset and a body whose one statement records the out
// variables for each element yielded and may end the loop with 0x30.
#include <cmath>
#include <random>
#include <set>

#include "forwarding_natives_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs each iterator native over a small hand-made piece of bytecode and checks which elements the
// loop body saw, in which order, and where the code pointer ended. A test first puts actors in the
// level's array or makes a fake query return a chain of results, then calls RunLoop. RunLoop
// writes the bytecode, installs one handler per parameter and one for the body, and calls the
// native, which runs the body once per element. The body handler stores the out variables in
// yields and can end the loop early by changing the byte after itself. RunLoop resets the yields
// but not the call log, so tests clear that themselves.
constexpr uint32_t kLevelActors = 0xee900, kOwned = 0xeead0, kBased = 0xeec90, kTouching = 0xeee40,
                   kQueryResults = 0xedac0, kTrace = 0xeeff0, kRadius = 0xef300, kVisible = 0xef560,
                   kQueryRadius = 0xef810, kQueryExtents = 0xefb00, kRef540 = 0xefe40;
// The skip offset is stored in the bytecode low byte first and has two different bytes, so reading
// them in the wrong order would end at another address.
constexpr uint32_t kSkip = 0x0123, kMemStack = 0x2c2eec, kMemChunk = 0x2c2ef8;
// Must differ from the parameter opcodes, because the body's handler and theirs are installed in
// the same native table.
constexpr uint8_t kBodyOp = 0x50;

// The harness shared by the iterator tests: guest objects to iterate over, the loop's bytecode,
// and the record of what the body observed.
class IteratorNativesTest : public ForwardingNativesFixture {
protected:
    void SetUp() override {
        ForwardingNativesFixture::SetUp();
        step_return_span = 0xA0;
        actor = NewActor();
        level = NewLevel(actor);
        // A class without a parent, published through the global that natives read when the script
        // names no class. Classes made under it are siblings of one another unless chained
        // explicitly.
        base_class = ClassUnder(0);   // the actor base class: no parent
        WriteWords(0x447f68, {base_class});
        wanted = ClassUnder(base_class);
        WriteFloat(0x22a038, -0.1708984375f);  // the reference constant
        // Known values for the memory stack's top and chunk. A query fake moves them, and
        // ExpectMemStackBack checks that the native put the saved ones back.
        WriteWords(kMemStack, {0x51110000});
        WriteWords(kMemChunk, {0x52220000});
        // The release makes the chunk it is given the top chunk again.
        Fake(0x2f560, Recording("release", 1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuestU32(kMemChunk, a[0]);
                 return 0u;
             }));
        // Stands for the loop body's one statement. It copies the out variables at once, because
        // the next element overwrites them.
        body_handler = FakeAt([this](GuestContext* c) {
            Yield y{ReadGuestU32(out_actor), {}};
            for (uint32_t v : out_vectors) y.vectors.push_back(ReadWords(v, 3));
            yields.push_back(y);
            // The handler's second stack argument, the place where a statement writes its value;
            // it is filled with a pattern to show whether that space is large enough.
            const uint32_t value = ReadGuestU32(c->esp + 8);
            for (uint32_t i = 0; i < body_value_bytes; i += 4) WriteGuestU32(value + i, 0x5C5C5C5C);
            // Replaces the byte after the statement with 0x30, so the loop ends right after this
            // element. With leave_after at -1 the comparison does not hold and the loop runs to
            // its end.
            if (static_cast<int>(yields.size()) == leave_after) WriteBytes(body_end, "\x30", 1);
            // Removes the return address and the two arguments, 12 bytes in all, as the callee
            // does in this calling convention.
            c->esp += 12;
        });
    }
    // An actor of `cls` in the level's array.
    uint32_t Member(uint32_t cls) {
        // The class at +36 is what the filters test, and +508 ties the actor to the level. The
        // actor is not listed until SetActors is called.
        const uint32_t a = NewActor();
        WriteWords(a + 36, {cls});
        WriteWords(a + 508, {level});
        return a;
    }
    void SetActors(const std::vector<uint32_t>& actors) {
        // The extra 4 bytes keep the allocation non-empty for an empty list. The data address and
        // count go to level + 40 and + 44; null entries are allowed and duplicates are kept.
        const uint32_t data = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (uint32_t i = 0; i < actors.size(); ++i) WriteWords(data + 4 * i, {actors[i]});
        WriteWords(level + 40, {data, static_cast<uint32_t>(actors.size())});
    }
    // A chain of check results {next, actor, location, normal}.
    uint32_t Chain(const std::vector<uint32_t>& actors) {
        // Built from the last record to the first so that each one can store the address of its
        // successor; the return value is the head, or 0 for an empty list. Each word names its
        // origin: record 1 holds 0xCC000100 to 0xCC000102 as location and 0xCC000103 to 0xCC000105
        // as normal.
        uint32_t next = 0;
        for (size_t i = actors.size(); i-- != 0;) {
            const uint32_t r = AllocData(44);
            WriteWords(r, {next, actors[i]});
            for (uint32_t k = 0; k < 6; ++k)
                WriteWords(r + 8 + 4 * k, {0xCC000000u + 0x100 * static_cast<uint32_t>(i) + k});
            next = r;
        }
        return next;
    }

    // What the body saw for one element: the out actor and a copy of each out vector, in the order
    // of vector_params.
    struct Yield {
        uint32_t actor;
        std::vector<std::vector<uint32_t>> vectors;
    };
    std::vector<Yield> yields;
    // Runs the iterator native: the out actor (parameter `actor_param`) and out vectors
    // (`vector_params`) are given variables, the body records them. Checks where the code
    // pointer ends: past the loop with a null out actor, or past the 0x30.
    void RunLoop(uint32_t entry, std::vector<Param> params, uint32_t actor_param,
                 std::vector<uint32_t> vector_params = {}, int leave = -1) {
        // The parameters were taken by value, so adding the variables does not change the caller's
        // list. The leave argument is -1 for a full run or at least 1; with 0 the final check
        // would read the last of no yields.
        out_actor = Variable(1);
        params[actor_param].variable = out_actor;
        out_vectors.clear();
        for (uint32_t k : vector_params) out_vectors.push_back(params[k].variable = Variable());
        // The code starts 0x10 bytes into the block while the node points at its beginning. This
        // separates the two bases: the skip offset counts from the block, not from the first
        // opcode.
        const uint32_t bytecode = AllocData(0x200), code = bytecode + 0x10, frame = AllocData(32),
                       result = AllocData(16), node = AllocData(128);
        WriteWords(node + 72, {bytecode});
        // A marker in the result slot; the last check of this function expects it unchanged, since
        // an iterator writes no result there.
        WriteWords(result, {0xFEEDFACE});
        // The words the native uses from the frame: the node at +4, the object at +8 and the code
        // pointer at +12, which is where progress is read back.
        WriteWords(frame, {0xF0F0F0F0, node, frame_object, code});
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < params.size(); ++i) {
            bytes.push_back(static_cast<uint8_t>(kFirstOpcode + i));
            // A handler is created once per position and reused by later runs. It looks up
            // loop_params when called, so it serves whichever parameters the current run has set.
            if (handlers.size() <= i)
                handlers.push_back(FakeAt([this, i](GuestContext* c) {
                    const uint32_t destination = ReadGuestU32(c->esp + 8);
                    // Saved before anything is written, so it shows the default the native put
                    // there. An omitted parameter has no words and leaves that default in place.
                    seen_presets.push_back(ReadWords(destination, 3));
                    seen_destinations.push_back(destination);
                    for (uint32_t w = 0; w < loop_params[i].words.size(); ++w)
                        WriteGuestU32(destination + 4 * w, loop_params[i].words[w]);
                    // A variable expression publishes its address through the property global, and
                    // this is how the native learns where to store the out values.
                    if (loop_params[i].variable != 0) WriteGuestU32(kProperty, loop_params[i].variable);
                    c->esp += 12;
                }));
            WriteWords(kNativeTable + 4 * (kFirstOpcode + i), {handlers[i]});
        }
        WriteWords(kNativeTable + 4 * kBodyOp, {body_handler});
        // With two parameters the bytes are two opcodes, the end byte, 0x23, 0x01, the body, 0x31
        // and 0xEE. The final 0xEE is no part of the loop; it follows the byte that the body may
        // replace.
        bytes.insert(bytes.end(), {kEndByte, kSkip & 0xFF, kSkip >> 8, kBodyOp, 0x31, 0xEE});
        WriteBytes(code, bytes.data(), bytes.size());
        // The address of the 0x31: with 8 bytes in all it is code + 6. The body handler patches
        // this byte, so it must be set before the call.
        body_end = code + static_cast<uint32_t>(bytes.size()) - 2;
        // Must happen before the call, because the handlers read their words and variables from
        // this member.
        loop_params = params;
        seen_presets.clear();
        seen_destinations.clear();
        yields.clear();
        leave_after = leave;
        CallThiscall(entry, actor, {frame, result});
        // The native's own stack arguments are still there.
        EXPECT_EQ(ReadWords(kStackTop - 8, 2), (std::vector<uint32_t>{frame, result})) << std::hex << entry;
        // The elements ran out before any early exit. The code pointer must then be one past the
        // skip target, at block offset 0x124, and the out actor must be null.
        if (leave < 0 || static_cast<int>(yields.size()) < leave) {
            EXPECT_EQ(ReadGuestU32(frame + 12), bytecode + kSkip + 1) << std::hex << entry;
            EXPECT_EQ(ReadGuestU32(out_actor), 0u) << std::hex << entry;
        } else {
            // An early exit leaves the code pointer just after the 0x30 and the out actor at the
            // element that was current, which may itself be null.
            EXPECT_EQ(ReadGuestU32(frame + 12), body_end + 1) << std::hex << entry;
            EXPECT_EQ(ReadGuestU32(out_actor), yields.back().actor) << std::hex << entry;
        }
        EXPECT_EQ(ReadGuestU32(result), 0xFEEDFACEu);
    }
    std::vector<uint32_t> Yielded() const {
        std::vector<uint32_t> out;
        for (const Yield& y : yields) out.push_back(y.actor);
        return out;
    }
    // Expects the log to hold the release calls of one loop only, so clear it between loops. The
    // top must be at its starting value in both cases; with released false, no release may have
    // been made at all.
    void ExpectMemStackBack(bool released) {
        EXPECT_EQ(ReadGuestU32(kMemStack), 0x51110000u);
        const auto release = Calls("release");
        ASSERT_EQ(release.size(), released ? 1u : 0u);
        if (released) {
            EXPECT_EQ(release[0].self, kMemStack);
            // The argument is the chunk that was current before the query moved it, which proves
            // that the native saved the chunk in advance.
            EXPECT_EQ(release[0].args, (std::vector<uint32_t>{0x52220000}));
        }
    }
    // A query that moves the memory stack's top and chunk, as an allocation does.
    void MoveMemStack() { WriteWords(kMemStack, {0x59990000}), WriteWords(kMemChunk, {0x58880000}); }

    // body_end and out_actor belong to the current run and are replaced by each RunLoop; the guest
    // objects last for the whole test.
    uint32_t actor = 0, level = 0, base_class = 0, wanted = 0, out_actor = 0, body_end = 0, body_handler = 0;
    // The number of yields after which the body ends the loop, or -1 to let it run out.
    int leave_after = -1;
    uint32_t body_value_bytes = 4;  // how much of its scratch the body's statement fills
    std::vector<uint32_t> out_vectors, handlers;
    std::vector<Param> loop_params;
    std::vector<std::vector<uint32_t>> seen_presets;
    std::vector<uint32_t> seen_destinations;
};

// ---- the level-list iterators ----

TEST_F(IteratorNativesTest, LevelActorsOfTheClassAndTagInArrayOrder) {
    // The second actor's class is derived from the wanted one, the third's is a sibling, so the
    // filter has to accept subclasses and reject unrelated classes.
    const uint32_t a = Member(wanted), b = Member(ClassUnder(wanted)), other = Member(ClassUnder(base_class));
    WriteWords(a + 512, {0x7A6}), WriteWords(b + 512, {0x7A7});
    // The null entry must be skipped without ending the loop, and the repeated actor checks that
    // the native does not remove duplicates.
    SetActors({a, 0, other, b, a});
    RunLoop(kLevelActors, {{{wanted}}, {}, {}}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{a, b, a}));  // listed twice: yielded twice
    RunLoop(kLevelActors, {{{wanted}}, {}, {{0x7A7}}}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{b}));
    // Class 0: the actor base class, registered first while its global is 0.
    RunLoop(kLevelActors, {{}, {}, {}}, 1);
    // Without a class each listed actor qualifies, including the sibling class, and the null entry
    // is still left out.
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{a, other, b, a}));
    // With the global at 0 the native must obtain the class itself. The fake registration returns
    // the wanted class, so the sibling disappears from the result and shows that the new class is
    // used for filtering.
    WriteWords(0x447f68, {0});
    Fake(0x71940, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& args) {
             EXPECT_EQ(args[0], 0x230498u);
             return wanted;
         }));
    Fake(0x69c80, Recording("link base", 0));
    RunLoop(kLevelActors, {{}, {}, {}}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{a, b, a}));
    // The registered class is stored back in the global, and the base is linked once.
    EXPECT_EQ(ReadGuestU32(0x447f68), wanted);
    EXPECT_EQ(Calls("link base").size(), 1u);
    // Left by 0x30 after the first element: the code stays past it and the out actor at it.
    RunLoop(kLevelActors, {{{wanted}}, {}, {}}, 1, {}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{a}));
}

// One shared list serves three natives, with actors that satisfy one condition each, so an actor
// yielded by the wrong native stands out.
TEST_F(IteratorNativesTest, EachListIteratorsConditionPicksItsActors) {
    const uint32_t owned = Member(wanted), owned_deep = Member(wanted), based = Member(wanted),
                   ref_self = Member(wanted), ref_own = Member(wanted), plain = Member(wanted),
                   foreign = Member(ClassUnder(base_class));
    // Makes the calling actor pass the class filter, so that the owner iterator can yield it as
    // its own owner.
    WriteWords(actor + 36, {wanted});
    WriteWords(owned + 460, {actor});
    // Owned at second hand: this actor's owner is owned, whose owner is the calling actor, so the
    // native has to follow the chain.
    WriteWords(owned_deep + 460, {owned});
    WriteWords(foreign + 460, {actor});  // owned, but of another class
    WriteWords(based + 536, {actor});
    WriteWords(ref_self + 540, {actor});
    // Qualifies by a different rule: its +540 word equals its own +504 word and does not refer to
    // the actor.
    WriteWords(ref_own + 504, {0x504504}), WriteWords(ref_own + 540, {0x504504});
    // A loop of owners that never reaches the actor ends the walk.
    const uint32_t loop_a = Member(wanted), loop_b = Member(wanted);
    // Two actors that own each other. A walk that waited for a null owner would not end here, and
    // neither of them may be yielded.
    WriteWords(loop_a + 460, {loop_b}), WriteWords(loop_b + 460, {loop_a});
    SetActors({plain, owned, actor, owned_deep, based, foreign, ref_self, ref_own, loop_a});
    // Gives the others a +504 value that differs from their +540 word of 0 or of an address. Were
    // both words 0, they would count as equal and the actor would be yielded.
    for (uint32_t a : {plain, owned, owned_deep, based, foreign, ref_self, loop_a, loop_b})
        WriteWords(a + 504, {0x1504});
    WriteWords(actor + 504, {0x2504}), WriteWords(actor + 540, {0x3540});
    struct Case {
        uint32_t entry;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {kOwned, {owned, actor, owned_deep}},  // the actor itself qualifies
        {kBased, {based}},
        {kRef540, {ref_self, ref_own}},
    };
    for (const Case& c : cases) {
        RunLoop(c.entry, {{{wanted}}, {}}, 1);
        EXPECT_EQ(Yielded(), c.want) << std::hex << c.entry;
    }
    // The touching slots, in slot order, of the class, skipping empty ones.
    WriteWords(actor + 576, {0, based, foreign, plain});
    RunLoop(kTouching, {{{wanted}}, {}}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{based, plain}));
}

TEST_F(IteratorNativesTest, BodyStatementValuesOfUpTo1024BytesStayInTheScratch) {
    // A call statement in the body whose value nobody uses writes it into the scratch.
    body_value_bytes = 1024;
    const uint32_t a = Member(wanted), b = Member(wanted);
    // The two actors are owned by the caller, in its touching slots and in the level's array at
    // once, so each native in the table below should yield the same pair.
    WriteWords(a + 460, {actor}), WriteWords(b + 460, {actor});
    WriteWords(actor + 576, {a, b});
    SetActors({a, b});
    SetSlot(level, 51, RecordingAt("trace", 14, [&](GuestContext*, const std::vector<uint32_t>&) {
                return Chain({a, b});
            }));
    struct Case {
        uint32_t entry;
        std::vector<Param> params;
        std::vector<uint32_t> vectors;
    };
    const Case cases[] = {
        {kLevelActors, {{{wanted}}, {}, {}}, {}},
        {kOwned, {{{wanted}}, {}}, {}},
        {kTouching, {{{wanted}}, {}}, {}},
        {kRadius, {{{wanted}}, {}, {{Bits(1.0e6f)}}, {}}, {}},
        {kTrace, {{{wanted}}, {}, {}, {}, {{1, 2, 3}}, {}, {}}, {2, 3}},
    };
    for (const Case& c : cases) {
        RunLoop(c.entry, c.params, 1, c.vectors);
        EXPECT_EQ(Yielded(), (std::vector<uint32_t>{a, b})) << std::hex << c.entry;
    }
}

// ---- the query iterator ----

class QueryResultsTest : public IteratorNativesTest {
protected:
    // Adds an owner, two results and a fake query, which is enough for the iterator to yield both
    // results when no range is set.
    void SetUp() override {
        IteratorNativesTest::SetUp();
        owner = NewActor();
        WriteWords(actor + 460, {owner});
        WriteWords(actor + 504, {0x0504AAAA});
        hit_a = Member(wanted), hit_b = Member(wanted);
        SetSlot(level, 52, RecordingAt("query", 10, [this](GuestContext*, const std::vector<uint32_t>&) {
                    // Moves the stack as a real allocation would, so the later check can tell a
                    // restored top from one that was not touched.
                    MoveMemStack();
                    return Chain({hit_a, hit_b});
                }));
        Fake(0x33280, Recording("find name", 2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Maps the address of the name text to a number: one address gives 0x10, another
                 // 0x20 and the rest 0x30. The range pairs below use 0x10 for the lower limit and
                 // 0x20 for the upper one.
                 WriteGuestU32(c->ecx, a[0] == 0x251da0 ? 0x10 : a[0] == 0x251d80 ? 0x20 : 0x30);
                 return c->ecx;
             }));
    }
    // The owner's record of {value, name} pairs and its value +72.
    void OwnerRecord(float value, const std::vector<std::pair<float, uint32_t>>& pairs) {
        // The extra 8 bytes keep the allocation non-empty when no pairs are given, a case the
        // range test uses to see the default limits.
        const uint32_t record = AllocData(128), data = AllocData(8 * static_cast<uint32_t>(pairs.size()) + 8);
        for (uint32_t i = 0; i < pairs.size(); ++i) WriteWords(data + 8 * i, {Bits(pairs[i].first), pairs[i].second});
        WriteWords(record + 60, {data, static_cast<uint32_t>(pairs.size())});
        WriteWords(owner + 160, {record});
        WriteFloat(owner + 72, value);
        // A non-zero +784 word makes the native consult the range; tests that do not call this
        // function skip the gate.
        WriteWords(actor + 784, {0x784});
    }
    std::vector<Param> Params() { return {{}, {}, {}, {{0x444}}, {{0x555}}, {}}; }
    uint32_t owner = 0, hit_a = 0, hit_b = 0;
};

TEST_F(QueryResultsTest, YieldsTheChainWithLocationsAndNormalsAndReleasesTheStack) {
    RunLoop(kQueryResults, Params(), 0, {1, 2});
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{hit_a, hit_b}));
    // The second element is checked because its words differ from the first one's, so vectors that
    // were not refreshed between elements would be noticed.
    EXPECT_EQ(yields[1].vectors[0], (std::vector<uint32_t>{0xCC000100, 0xCC000101, 0xCC000102}));
    EXPECT_EQ(yields[1].vectors[1], (std::vector<uint32_t>{0xCC000103, 0xCC000104, 0xCC000105}));
    const auto query = Calls("query");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0].self, level);
    // All three extents are 5, and none of them comes from the script's parameters.
    const uint32_t five = Bits(5.0f);
    EXPECT_EQ(query[0].args,
              (std::vector<uint32_t>{kMemStack, actor, five, five, five, 1, 0x0504AAAA, 0x444, 0x555, 0}));
    ExpectMemStackBack(true);
    // Left by 0x30: the stack still goes back.
    calls.clear();
    RunLoop(kQueryResults, Params(), 0, {1, 2}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{hit_a}));
    ExpectMemStackBack(true);
    // Without an owner: no query, no element.
    calls.clear();
    // Without an owner the native stops before the query and so has nothing to release, but the
    // loop must still end correctly with a null out actor.
    WriteWords(actor + 460, {0});
    RunLoop(kQueryResults, Params(), 0, {1, 2});
    EXPECT_TRUE(yields.empty());
    EXPECT_TRUE(Calls("query").empty());
    ExpectMemStackBack(false);
}

TEST_F(QueryResultsTest, TheOwnersNamedRangeGatesTheQuery) {
    struct Case {
        float value;
        std::vector<std::pair<float, uint32_t>> pairs;
        bool asked;
    };
    // The limits start at 0 and 1 and are replaced by the pairs with the matching names, the last
    // one winning. For 2.5 with 2.0 and 2.4 both as lower limit, the lower limit is met but the
    // upper one is still 1, so nothing is asked. Both ends are inclusive, the name 0x30 is
    // ignored, and a NaN passes because no comparison finds it outside.
    const Case cases[] = {
        {0.5f, {}, true},  // lo 0, hi 1
        {1.0000001f, {}, false},
        {-0.0000001f, {}, false},
        {2.5f, {{2.0f, 0x10}, {3.0f, 0x20}}, true},
        {1.5f, {{2.0f, 0x10}, {3.0f, 0x20}}, false},
        {2.5f, {{2.0f, 0x10}, {2.4f, 0x10}}, false},                 // the later lo counts: 2.4 > 1
        {0.7f, {{0.6f, 0x10}, {0.8f, 0x20}, {0.65f, 0x20}}, false},  // the later hi counts
        {0.6f, {{0.6f, 0x10}, {0.6f, 0x20}, {9.0f, 0x30}}, true},    // at both ends
        {std::nanf(""), {{0.6f, 0x10}, {0.8f, 0x20}}, true},         // unordered: not outside
    };
    for (const Case& c : cases) {
        calls.clear();
        OwnerRecord(c.value, c.pairs);
        RunLoop(kQueryResults, Params(), 0, {1, 2});
        EXPECT_EQ(Calls("query").size(), c.asked ? 1u : 0u) << c.value;
        // A closed gate yields nothing; an open one yields the two results of the fake chain.
        EXPECT_EQ(yields.size(), c.asked ? 2u : 0u) << c.value;
    }
    // Without +784 the range is not consulted.
    calls.clear();
    // 7 lies outside the default range of 0 to 1, so the query below can happen only because the
    // gate is off.
    OwnerRecord(7.0f, {});
    WriteWords(actor + 784, {0});
    RunLoop(kQueryResults, Params(), 0, {1, 2});
    EXPECT_EQ(Calls("query").size(), 1u);
}

// ---- the second group ----

TEST_F(IteratorNativesTest, TraceYieldsEveryHitWhateverItsClass) {
    // The second actor is not of the wanted class but is expected all the same: the class
    // parameter does not filter this iterator.
    const uint32_t a = Member(wanted), other = Member(ClassUnder(base_class));
    WriteWords(actor + 620, {0x620, 0x624, 0x628});
    WriteWords(actor + 504, {0x1504});
    SetSlot(level, 51, RecordingAt("trace", 14, [&](GuestContext*, const std::vector<uint32_t>&) {
                MoveMemStack();
                // A result with no actor in the middle. It too is yielded, so a null out actor
                // inside the body does not mean that the loop is over.
                return Chain({a, 0, other});
            }));
    RunLoop(kTrace, {{{wanted}}, {}, {}, {}, {{0xE1, 0xE2, 0xE3}}, {}, {}}, 1, {2, 3});
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{a, 0, other}));
    EXPECT_EQ(yields[2].vectors[0], (std::vector<uint32_t>{0xCC000200, 0xCC000201, 0xCC000202}));
    EXPECT_EQ(yields[2].vectors[1], (std::vector<uint32_t>{0xCC000203, 0xCC000204, 0xCC000205}));
    EXPECT_EQ(Calls("trace")[0].args,
              (std::vector<uint32_t>{kMemStack, 0xE1, 0xE2, 0xE3, 0x620, 0x624, 0x628, 0, 0, 0, 1, 0x1504, 0, 0}));
    ExpectMemStackBack(true);
    calls.clear();
    // All three vectors are given and take the place of the defaults. The loop is left at the
    // second result, whose actor is null, and the stack must still be released.
    RunLoop(kTrace, {{}, {}, {}, {}, {{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}}, 1, {2, 3}, 2);
    EXPECT_EQ(Calls("trace")[0].args, (std::vector<uint32_t>{kMemStack, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0x1504, 0, 0}));
    ExpectMemStackBack(true);
}

TEST_F(IteratorNativesTest, RadiusTakesActorsStrictlyWithinRadiusPlusCollisionRadius) {
    // Centre (10.5, -3.25, 7.125); radius 2.75, collision radius 1.25: reach 4 exactly.
    const float cx = 10.5f, cy = -3.25f, cz = 7.125f;
    // One actor exactly at the reach, one just inside it, and one at the centre but of another
    // class.
    const uint32_t at_edge = Member(wanted), inside = Member(wanted), other = Member(ClassUnder(base_class));
    WriteFloat(at_edge + 620, cx + 4.0f), WriteFloat(at_edge + 624, cy), WriteFloat(at_edge + 628, cz);
    // Moves the actor along Y by slightly less than 4. Its squared distance is just under 16 and
    // it counts, while the one at exactly 4 does not.
    WriteFloat(inside + 620, cx), WriteFloat(inside + 624, cy + 3.9999998f), WriteFloat(inside + 628, cz);
    WriteFloat(other + 620, cx), WriteFloat(other + 624, cy), WriteFloat(other + 628, cz);
    for (uint32_t a : {at_edge, inside, other}) WriteFloat(a + 988, 1.25f);
    SetActors({at_edge, inside, other});
    RunLoop(kRadius, {{{wanted}}, {}, {{Bits(2.75f)}}, {{Bits(cx), Bits(cy), Bits(cz)}}}, 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{inside}));
    // Random actors against the formula at double precision; the centre defaults to the location.
    std::mt19937 rng(204);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f), size(0.0f, 30.0f);
    WriteFloat(actor + 620, 1.2345678f), WriteFloat(actor + 624, -8.7654321f), WriteFloat(actor + 628, 3.1415927f);
    std::vector<uint32_t> actors, want;
    const float radius = 17.123457f;
    for (int i = 0; i < 300; ++i) {
        const uint32_t a = Member(wanted);
        float p[3] = {coordinate(rng), coordinate(rng), coordinate(rng)};
        WriteFloat(a + 620, p[0]), WriteFloat(a + 624, p[1]), WriteFloat(a + 628, p[2]);
        const float cr = size(rng);
        // A separate collision radius for each actor, so the reach has to be worked out per
        // element and not once for the loop.
        WriteFloat(a + 988, cr);
        const double dx = static_cast<double>(p[0]) - 1.2345678f, dy = static_cast<double>(p[1]) - -8.7654321f,
                     dz = static_cast<double>(p[2]) - 3.1415927f, reach = static_cast<double>(radius) + cr;
        // The comparison is strict and uses squares, so no root is taken. All inputs are widened
        // to double first, as rounding to float in between could move an actor across the limit.
        if (dx * dx + dy * dy + dz * dz < reach * reach) want.push_back(a);
        actors.push_back(a);
    }
    SetActors(actors);
    RunLoop(kRadius, {{{wanted}}, {}, {{Bits(radius)}}, {}}, 1);
    EXPECT_EQ(Yielded(), want);
    // The fourth parameter's default is the actor's own location, put in place before the omitted
    // expression is stepped.
    EXPECT_EQ(seen_presets[3], (std::vector<uint32_t>{Bits(1.2345678f), Bits(-8.7654321f), Bits(3.1415927f)}));
}

// Five actors that each fail a different test, except one that passes them all: too far, hidden,
// blocked or of the wrong class.
class VisibleTest : public IteratorNativesTest {
protected:
    void SetUp() override {
        IteratorNativesTest::SetUp();
        model = AllocData(16);
        WriteWords(level + 140, {model});
        Fake(0x10c740, Recording("bsp", 6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The blocked answer has its upper 24 bits set and a zero low byte, so a native
                 // that tested the whole register would take it for a clear line.
                 return blocked.count(a[0]) ? 0xFFFFFF00u : 0x1u;  // the answer is al
             }));
        near = Member(wanted), far = Member(wanted), hidden = Member(wanted), occluded = Member(wanted),
        foreign = Member(ClassUnder(base_class));
        // Offsets from the centre used in Params: near, hidden and occluded are 1.5 away, far
        // 30.5. The wrong-class actor lies within the radius too, so distance does not hide a
        // missing class test.
        const float positions[5][3] = {{1.5f, 0, 0}, {0, 30.5f, 0}, {0, 0, 1.5f}, {-1.5f, 0, 0}, {1, 1, 1}};
        uint32_t i = 0;
        for (uint32_t a : {near, far, hidden, occluded, foreign}) {
            WriteFloat(a + 620, positions[i][0] + 0.1171875f), WriteFloat(a + 624, positions[i][1]),
                WriteFloat(a + 628, positions[i][2]);
            ++i;
        }
        WriteBytes(hidden + 40, "\x02", 1);
        // Identifies the blocked actor by the bits of its X coordinate, which no other actor here
        // shares. It has to be read after the locations are written.
        blocked = {ReadGuestU32(occluded + 620)};
        SetActors({near, far, hidden, occluded, foreign});
        query = AllocData(16);
        WriteWords(query, {NewVtable()});
        // The object that the two query iterators call; its slots are filled by the test that
        // needs them.
        WriteWords(level + 236, {query});
    }
    std::vector<Param> Params(float radius) { return {{{wanted}}, {}, {{Bits(radius)}}, {{Bits(0.1171875f), 0, 0}}}; }
    uint32_t model = 0, query = 0, near = 0, far = 0, hidden = 0, occluded = 0, foreign = 0;
    std::set<uint32_t> blocked;
};

TEST_F(VisibleTest, VisibleActorsAreNearClearAndNotHidden) {
    RunLoop(kVisible, Params(2.0f), 1);
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{near}));
    const auto bsp = Calls("bsp");
    ASSERT_EQ(bsp.size(), 2u);  // near and occluded: the far, hidden and foreign are not tested
    EXPECT_EQ(bsp[0].self, model);
    // The line runs from the tested actor's location to the centre, both passed by value.
    EXPECT_EQ(bsp[0].args, (std::vector<uint32_t>{Bits(1.5f + 0.1171875f), 0, 0, Bits(0.1171875f), 0, 0}));
    // The reference radius: any distance.
    RunLoop(kVisible, Params(-0.1708984375f), 1);
    // The reference radius lifts the distance limit, so the far actor joins; the hidden and
    // blocked ones stay out.
    EXPECT_EQ(Yielded(), (std::vector<uint32_t>{near, far}));
}

TEST_F(VisibleTest, QueryIteratorsFilterByFlagAndLineAndAskTheirSizes) {
    SetSlot(query, 7, RecordingAt("radius query", 6, [this](GuestContext*, const std::vector<uint32_t>&) {
                MoveMemStack();
                // The same six entries serve both queries. The null one must be skipped, in
                // contrast to the trace iterator, which yields it.
                return Chain({near, 0, hidden, occluded, foreign, far});
            }));
    SetSlot(query, 8, RecordingAt("extent query", 7, [this](GuestContext*, const std::vector<uint32_t>&) {
                MoveMemStack();
                return Chain({near, 0, hidden, occluded, foreign, far});
            }));
    SetSlot(level, 48, RecordingAt("line check", 9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                // Compares the address of the location, since this check receives pointers. The
                // clear answer 0x100 has a zero low byte, so here the whole register has to be
                // tested.
                return a[2] == occluded + 620 ? 0u : 0x100u;
            }));
    struct Case {
        uint32_t flag;
        std::vector<uint32_t> want;
    };
    // The flag decides whether the hidden actor is left out: with 1 it is, with 0 it is yielded.
    // The blocked and wrong-class actors are dropped either way.
    for (const Case& c : {Case{1, {near, far}}, Case{0, {near, hidden, far}}}) {
        calls.clear();
        RunLoop(kQueryRadius, {{{wanted}}, {}, {{Bits(2.0f)}}, {{1, 2, 3}}, {{c.flag}}}, 1);
        EXPECT_EQ(Yielded(), c.want);
        EXPECT_EQ(Calls("radius query")[0].args, (std::vector<uint32_t>{kMemStack, 1, 2, 3, Bits(2.0f), 0}));
        ExpectMemStackBack(true);
        // The release count is checked per loop, so the first native's calls must be gone before
        // the second one runs.
        calls.clear();
        RunLoop(kQueryExtents, {{{wanted}}, {}, {{Bits(2.0f)}}, {{Bits(3.0f)}}, {{1, 2, 3}}, {{c.flag}}}, 1);
        EXPECT_EQ(Yielded(), c.want);
        EXPECT_EQ(Calls("extent query")[0].args,
                  (std::vector<uint32_t>{kMemStack, 1, 2, 3, Bits(2.0f), Bits(3.0f), 0}));
        const auto check = Calls("line check");
        ASSERT_FALSE(check.empty());
        EXPECT_EQ(check[0].self, level);
        // The fourth word is the address where the fifth parameter was evaluated, so the check
        // reads the centre from the native's own local. The first argument is left out of the
        // comparison.
        EXPECT_EQ(std::vector<uint32_t>(check[0].args.begin() + 1, check[0].args.end()),
                  (std::vector<uint32_t>{actor, near + 620, seen_destinations[4], 6, 0, 0, 0, 0}));
        ExpectMemStackBack(true);
    }
    // The reference value asks 1000; left by 0x30 the stack still goes back.
    calls.clear();
    const uint32_t unset = Bits(-0.1708984375f), thousand = Bits(1000.0f);
    // The flag and the early exit are combined here: the loop stops at the first element, and the
    // replaced radius and the release are checked together.
    RunLoop(kQueryRadius, {{{wanted}}, {}, {{unset}}, {{1, 2, 3}}, {}}, 1, {}, 1);
    EXPECT_EQ(Calls("radius query")[0].args[4], thousand);
    ExpectMemStackBack(true);
    calls.clear();
    // Both sizes are unset, and each must be replaced on its own.
    RunLoop(kQueryExtents, {{{wanted}}, {}, {{unset}}, {{unset}}, {{1, 2, 3}}, {}}, 1, {}, 1);
    EXPECT_EQ(Calls("extent query")[0].args[4], thousand);
    EXPECT_EQ(Calls("extent query")[0].args[5], thousand);
    ExpectMemStackBack(true);
    // Omitted extents are 0.
    calls.clear();
    RunLoop(kQueryExtents, {{{wanted}}, {}, {}, {}, {{1, 2, 3}}, {}}, 1);
    EXPECT_EQ(Calls("extent query")[0].args, (std::vector<uint32_t>{kMemStack, 1, 2, 3, 0, 0, 0}));
    // An omitted flag starts as 0, which means that hidden actors are included by default.
    EXPECT_EQ(seen_presets[5][0], 0u);
}

}  // namespace TW_TEST_FILE_ID
