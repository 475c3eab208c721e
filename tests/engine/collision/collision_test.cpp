// The collision setter and size setter, and the collision-state snapshot's take and apply
// over a fake level, grid hash, class chain and movement routines.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the four routines under test, each called with the actor as `this`. A take
// and an apply work as a pair through the snapshot globals below.
constexpr uint32_t kSetCollision = 0x6a540, kSetSize = 0x6a620, kTake = 0x6a270, kApply = 0x6c650;
// Each address holds a pointer to a class record, not the record itself. SetUp fills all three;
// zeroing one makes the code register that class when it first needs it.
constexpr uint32_t kActor2044Class = 0x448ba4, kActor2148BClass = 0x448bb8, kActor3428BClass = 0x448bc0;
// The snapshot lives in fixed globals, so there is one at a time and a second take overwrites the
// first. Rotation starts 12 bytes after location, which lets a test read both as six consecutive
// words.
constexpr uint32_t kSnapLocation = 0x44804c, kSnapRotation = 0x448058, kSnapBase = 0x447f60, kSnapRadius = 0x447f58,
                   kSnapBit = 0x447f5c, kSnapHeight = 0x447f54, kSnap2044 = 0x448074;
constexpr uint32_t kEventName = 0x4485b0;

// Copies the bit pattern, so an expectation can tell -0 from +0 and one NaN from another; a float
// comparison can do neither.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// The reverse of Bits, used where a target is held as raw words but arithmetic is needed on it.
float FloatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// One call on the grid: slot 3 removes the actor, slot 2 inserts it. Flags and radius are copied
// while the call runs, because the routines change them between removal and insertion and a later
// read would show the final values alone.
struct GridCall {
    int slot;
    uint32_t actor, flags, radius;
    uint32_t frame_previous, frame_handler, try_state;  // the newest guard frame at the call
};
// One recorded call: `self` is ecx, `args` the stack arguments in order. The event fake differs by
// storing what its second argument points to.
struct Call {
    uint32_t self;
    std::vector<uint32_t> args;
};

// Builds a small guest world in which the level, grid, events and movement routines are fakes that
// log their calls. Apart from the finish step, no fake changes an actor, so a field read after a
// call shows what the routine under test stored there itself.
class CollisionTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Float constants, one distinctive value each.
        WriteFloat(0x240334, 1.75f);
        // The worked numbers in the location tests rest on these values: 30 limits smoothing,
        // 4.125 limits the partial move, 0.3, 0.6 and 0.7 scale the partial, finish and follow-up
        // moves, and 0.45 is the progress factor. Changing one means choosing new offsets in those
        // tests.
        WriteFloat(0x240330, 30.0f);
        WriteFloat(0x24032c, 4.125f);
        WriteFloat(0x23d0b4, 0.3f);
        WriteFloat(0x240328, 0.6f);
        WriteFloat(0x240324, 0.45f);
        WriteFloat(0x22f334, 0.7f);
        WriteGuestU32(kEventName, 0x4E41);
        // Class records: the chain's +40 links; the three classes registered.
        class2044 = ClassBelow(0);
        // Every record here ends its own chain, so the classes are unrelated. An actor built on
        // ClassBelow(class2044) reaches class2044 at the second record of the walk and matches
        // neither of the other two.
        class2148 = ClassBelow(0);
        class3428 = ClassBelow(0);
        other_class = ClassBelow(0);
        WriteGuestU32(kActor2044Class, class2044);
        WriteGuestU32(kActor2148BClass, class2148);
        WriteGuestU32(kActor3428BClass, class3428);

        grid = AllocData(16);
        const uint32_t grid_vtable = AllocData(64);
        WriteGuestU32(grid, grid_vtable);
        // The same fake serves both slots, at table offsets 8 and 12, and logs which one was
        // called so that tests can check the order.
        for (int slot : {2, 3})
            WriteGuestU32(grid_vtable + 4 * slot, FakeAt(Stdcall(1, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                              EXPECT_EQ(c->ecx, grid);
                              // The head of the exception chain points at the newest frame, whose
                              // three words are the previous frame, the handler and the try state.
                              // They must be read during the call, since the routine unlinks its
                              // frame before it returns.
                              const uint32_t frame = ReadGuestU32(kpcr);
                              grid_calls.push_back({slot, a[0], ReadGuestU32(a[0] + 996), ReadGuestU32(a[0] + 988),
                                                    ReadGuestU32(frame), ReadGuestU32(frame + 4),
                                                    ReadGuestU32(frame + 8)});
                              return 0u;
                          })));
        level = AllocData(300);
        const uint32_t level_vtable = AllocData(160);
        WriteGuestU32(level, level_vtable);
        WriteGuestU32(level + 236, grid);
        // The rotation call takes thirteen words. The fake logs them and leaves the actor alone,
        // so after an apply the actor still holds its recorded rotation and the target is found in
        // the arguments.
        WriteGuestU32(level_vtable + 140, FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          rotation_calls.push_back({c->ecx, a});
                          return 0u;
                      })));
        // The location call works the same way with six words: the actor, x, y, z and two further
        // values that the tests expect to be 0 and 1.
        WriteGuestU32(level_vtable + 144, FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          location_calls.push_back({c->ecx, a});
                          return 0u;
                      })));
        actor_vtable = AllocData(64);
        WriteGuestU32(actor_vtable + 16, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          // The second argument is a pointer to the parameter, so its target is
                          // read now; the caller may keep it in a stack frame that is gone once
                          // the call returns.
                          events.push_back({c->ecx, {a[0], ReadGuestU32(a[1]), a[2]}});
                          return 0u;
                      })));
        // Returns a value made from the low 16 bits of ecx, so an event's first argument shows
        // which object the lookup was made on. An object at an address ending in 1230 gives
        // 0xF0001230.
        Fake(0x37290, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0x4E41u);
            EXPECT_EQ(a[1], 0u);
            return 0xF0000000u + c->ecx % 0x10000;
        }));
        // This fake and the next return their argument unchanged, so the caller goes on with the
        // very value it passed in.
        Fake(0x6c300, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
        Fake(0x53b90, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
        Fake(0x18e9bc, RuntimeFtol);
        Fake(0x1bfb0, [](GuestContext* c) {  // vector3_length_squared
            double s = 0;
            for (int i = 0; i < 3; ++i) s += double(ReadGuest<float>(c->ecx + 4 * i)) * ReadGuest<float>(c->ecx + 4 * i);
            // The result goes back on the FPU stack as a double, not in eax, so the caller sees
            // the sum without rounding to f32. There are no stack arguments, and the next line
            // pops just the return address.
            guest::FpuPush(c, s);
            c->esp += 4;
        });
        Fake(0x6a0c0, [this](GuestContext* c) {
            // Logs the address of the vector, not its contents; the answer comes from
            // `nearly_zero`, whatever the vector holds.
            nearly_zero_args.push_back(c->ecx);
            c->eax = nearly_zero;
            c->esp += 4;
        });
        Fake(0xd2a30, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            mode_calls.push_back({c->ecx, a});
            return 0u;
        }));
        // The one fake that moves the actor: it writes `finish_moves_to` over the location at
        // +620. The apply measures its progress from there, so a test must set those three floats
        // before the apply runs.
        Fake(0xd3920, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            finish_calls.push_back({c->ecx, a});
            for (int i = 0; i < 3; ++i) WriteGuest<float>(c->ecx + 620 + 4 * i, finish_moves_to[i]);
            return 0u;
        }));
        // Logs the new base without writing +536, so that field keeps what the apply itself put
        // there.
        Fake(0x6aae0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            base_calls.push_back({c->ecx, a});
            return 0u;
        }));
    }

    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t NewActor(uint32_t class_record) {
        // The size must cover the highest field used, the word at +3348, so at least 3352 bytes.
        // The block is zeroed because the routines also read fields that a test leaves unset.
        const uint32_t actor = AllocZeroedData(3400);
        WriteGuestU32(actor, actor_vtable);
        WriteGuestU32(actor + 36, class_record);
        WriteGuestU32(actor + 508, level);
        return actor;
    }
    // A class record whose chain holds `parent` (or ends when it is 0).
    uint32_t ClassBelow(uint32_t parent) {
        const uint32_t c = AllocData(64);
        WriteGuestU32(c + 40, parent);
        return c;
    }
    // Gives the compared fields distinct nonzero values, so a word copied to or from the wrong
    // place shows up. +620 takes three floats and then three integer rotation words; 0x1FF at
    // +1012 has bit 8 set, so its clearing by an apply is visible as 0xFF.
    void FillActor(uint32_t actor) {
        WriteWords(actor + 620, {Bits(1.5f), Bits(-2.25f), Bits(7.0f), 0x1111, 0x2222, 0x3333});
        WriteGuestU32(actor + 536, 0xBA5E0000);
        WriteWords(actor + 988, {Bits(3.5f), Bits(9.25f), 0xF1});
        WriteWords(actor + 1012, {0x1FF});
        WriteWords(actor + 1876, {Bits(2.0f), Bits(5.0f), Bits(1234.75f)});
    }

    uint32_t class2044 = 0, class2148 = 0, class3428 = 0, other_class = 0;
    uint32_t grid = 0, level = 0, actor_vtable = 0;
    // What the nearly-zero test answers: 0 means the actor is moving, 1 that it is still.
    uint32_t nearly_zero = 0;
    float finish_moves_to[3] = {0, 0, 0};
    std::vector<GridCall> grid_calls;
    std::vector<Call> rotation_calls, location_calls, events, mode_calls, finish_calls, base_calls;
    std::vector<uint32_t> nearly_zero_args;
};

// The old bit 0 decides the removal and the new bit 0 the insertion, each independently. The three
// arguments go to bits 0, 4 and 5 in that order, and every other flag must survive.
TEST_F(CollisionTest, TheSetterChangesBits0_4_5BetweenARemovalAndAnInsertion) {
    struct Row {
        uint32_t flags, a, b, c;
        uint32_t want;
        int removals, insertions;
    };
    // Second row traced: 0xA0C1 with arguments 0, 1, 1 loses bit 0 and gains 0x30, giving 0xA0F0.
    // It was in the grid and no longer is, so there is one removal and no insertion.
    const Row rows[] = {
        {0xA0C0, 1, 0, 0, 0xA0C1, 0, 1},
        {0xA0C1, 0, 1, 1, 0xA0F0, 1, 0},
        {0xA0C1, 2, 0xFFFFFFFE, 3, 0xA0E0, 1, 0},  // only bit 0 of each counts
        {0xFFFFFFFF, 1, 0, 0, 0xFFFFFFCF, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.flags << " " << r.a << r.b << r.c);
        const uint32_t actor = NewActor(other_class);
        WriteGuestU32(actor + 996, r.flags);
        grid_calls.clear();
        CallThiscall(kSetCollision, actor, {r.a, r.b, r.c});
        EXPECT_EQ(ReadGuestU32(actor + 996), r.want);
        int removals = 0, insertions = 0;
        for (const GridCall& g : grid_calls) {
            EXPECT_EQ(g.actor, actor);
            if (g.slot == 3) {
                ++removals;
                EXPECT_EQ(g.flags, r.flags);  // before the change
                // A removal after an insertion would take out the entry just made, so no insertion
                // may have happened yet.
                EXPECT_EQ(insertions, 0);
            } else {
                ++insertions;
                EXPECT_EQ(g.flags, r.want);
            }
        }
        EXPECT_EQ(removals, r.removals);
        EXPECT_EQ(insertions, r.insertions);
    }
    // A level without a grid hash: the flags are still stored.
    WriteGuestU32(level + 236, 0);
    // Bit 0 is set before and after this call, which with a grid would mean both a removal and an
    // insertion. The empty list therefore comes from the null grid alone.
    const uint32_t actor = NewActor(other_class);
    WriteGuestU32(actor + 996, 1);
    grid_calls.clear();
    CallThiscall(kSetCollision, actor, {1, 1, 0});
    EXPECT_EQ(ReadGuestU32(actor + 996), 0x11u);
    EXPECT_TRUE(grid_calls.empty());
}

// The removal must see the old radius and the insertion the new one, and an actor with bit 0 clear
// gets its new size without a grid call.
TEST_F(CollisionTest, TheSizeSetterBracketsTheStoreWhileInTheGrid) {
    const uint32_t actor = NewActor(other_class);
    WriteGuestU32(actor + 988, Bits(1.0f));
    for (uint32_t flags : {0x21u, 0x20u}) {
        WriteGuestU32(actor + 996, flags);
        grid_calls.clear();
        // The radius differs on each pass, 35.5 for flags 0x21 and 34.5 for 0x20, so a value left
        // from the first pass can't satisfy the second. The height is a NaN pattern, compared as
        // bits.
        const uint32_t radius = Bits(2.5f + float(flags)), height = 0x7FC01234;  // stored bit for bit
        // Read before the call, because the setter overwrites it; on the second pass it is the
        // 35.5 left by the first.
        const uint32_t old_radius = ReadGuestU32(actor + 988);
        CallThiscall(kSetSize, actor, {radius, height});
        EXPECT_EQ(ReadGuestU32(actor + 988), radius);
        EXPECT_EQ(ReadGuestU32(actor + 992), height);
        if (flags & 1) {
            ASSERT_EQ(grid_calls.size(), 2u);
            EXPECT_EQ(grid_calls[0].slot, 3);
            EXPECT_EQ(grid_calls[0].radius, old_radius);
            EXPECT_EQ(grid_calls[1].slot, 2);
            EXPECT_EQ(grid_calls[1].radius, radius);
        } else {
            EXPECT_TRUE(grid_calls.empty());
        }
    }
    WriteGuestU32(level + 236, 0);
    WriteGuestU32(actor + 996, 1);
    grid_calls.clear();
    CallThiscall(kSetSize, actor, {Bits(8.0f), Bits(9.0f)});
    EXPECT_EQ(ReadGuest<float>(actor + 988), 8.0f);
    EXPECT_TRUE(grid_calls.empty());
}

TEST_F(CollisionTest, TheTakeRecordsTheStateAndTakesTheActorOut) {
    // Neither actor's own class is the one looked for. `a2044` finds class2044 one link up its
    // chain, while `plain` walks through other_class to the end.
    const uint32_t plain = NewActor(ClassBelow(other_class)), a2044 = NewActor(ClassBelow(class2044));
    // Marker words that the take of `plain` must leave in place. `plain` has to come first in the
    // loop, since the take of `a2044` overwrites them.
    WriteWords(kSnap2044, {0x5A1, 0x5A2, 0x5A3});
    for (uint32_t actor : {plain, a2044}) {
        FillActor(actor);
        WriteGuestU32(actor + 996, actor == plain ? 0x31 : 0x30);
        grid_calls.clear();
        CallThiscall(kTake, actor);
        EXPECT_EQ(ReadWords(kSnapLocation, 6), ReadWords(actor + 620, 6));
        EXPECT_EQ(ReadGuestU32(kSnapBase), 0xBA5E0000u);
        EXPECT_EQ(ReadGuestU32(kSnapRadius), Bits(3.5f));
        EXPECT_EQ(ReadGuestU32(kSnapHeight), Bits(9.25f));
        EXPECT_EQ(ReadGuestU32(kSnapBit), actor == plain ? 1u : 0u);
        // The take pulls the actor out of the grid but leaves bit 0 of its flags set. Until the
        // apply, that bit doesn't tell whether the grid holds the actor.
        EXPECT_EQ(ReadGuestU32(actor + 996), actor == plain ? 0x31u : 0x30u);
        if (actor == plain) {
            EXPECT_EQ(ReadWords(kSnap2044, 3), (std::vector<uint32_t>{0x5A1, 0x5A2, 0x5A3}));
            ASSERT_EQ(grid_calls.size(), 1u);
            EXPECT_EQ(grid_calls[0].slot, 3);
        } else {
            EXPECT_EQ(ReadWords(kSnap2044, 3), ReadWords(actor + 1876, 3));
            EXPECT_TRUE(grid_calls.empty());
        }
    }
}

// An apply uses the actor's present fields as the target and puts the recorded ones back.
// Differences then go to the setters and movement calls, with the target as their argument. Tests
// therefore look for the old value in the actor and the new one in the logged calls, except for
// fields that a setter stores directly.
class ApplyTest : public CollisionTest {
protected:
    // An actor taken into the snapshot, then changed by `change`, then applied.
    template <typename Change>
    uint32_t TakeChangeApply(uint32_t class_record, Change change, uint32_t flags = 0x31) {
        const uint32_t actor = NewActor(class_record);
        FillActor(actor);
        WriteGuestU32(actor + 996, flags);
        CallThiscall(kTake, actor);
        // Runs between take and apply, so it may also overwrite snapshot words; several tests do
        // so to choose the recorded value freely.
        change(actor);
        // Drops the removal made by the take, leaving the apply's own grid calls. The other logs
        // aren't cleared here, so a test that applies more than once must clear the ones it
        // counts.
        grid_calls.clear();
        CallThiscall(kApply, actor);
        return actor;
    }
    void ExpectNothingMoved() {
        EXPECT_TRUE(location_calls.empty());
        EXPECT_TRUE(rotation_calls.empty());
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(base_calls.empty());
        EXPECT_TRUE(mode_calls.empty());
    }
};

TEST_F(ApplyTest, UnchangedActorsAreOnlyEnteredAgain) {
    // For an actor3428_b the apply copies +3344 and +3348 to +1344 and +1348 even when nothing
    // else has changed.
    const uint32_t actor = TakeChangeApply(ClassBelow(class3428), [](uint32_t a) {
        WriteGuestU32(a + 3344, 0x33440001);
        WriteGuestU32(a + 3348, 0x33480002);
    });
    // The single insertion makes up for the removal in the take; without it the actor would stay
    // out of the grid with bit 0 still set.
    ASSERT_EQ(grid_calls.size(), 1u);
    EXPECT_EQ(grid_calls[0].slot, 2);
    ExpectNothingMoved();
    // 0x1FF becomes 0xFF: the apply clears bit 8 and leaves the lower bits.
    EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFu);
    EXPECT_EQ(ReadGuestU32(actor + 1344), 0x33440001u);
    EXPECT_EQ(ReadGuestU32(actor + 1348), 0x33480002u);
    EXPECT_EQ(ReadGuestU32(actor + 996), 0x31u);
    // Out of the grid: no insertion at all.
    TakeChangeApply(other_class, [](uint32_t) {}, 0x30);
    EXPECT_TRUE(grid_calls.empty());
}

TEST_F(ApplyTest, OneRotationWordMakesOneCallWithAllThree) {
    // +636 is the second of the three rotation words at +632. The call must still carry the other
    // two, taken from the actor unchanged.
    const uint32_t actor = TakeChangeApply(other_class, [](uint32_t a) { WriteGuestU32(a + 636, 0x9999); });
    ASSERT_EQ(rotation_calls.size(), 1u);
    const auto& a = rotation_calls[0].args;
    EXPECT_EQ(rotation_calls[0].self, level);
    EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.begin() + 7),
              (std::vector<uint32_t>{actor, 0, 0, 0, 0x1111, 0x9999, 0x3333}));
    EXPECT_GT(a[7], kStackTop - 0x1000);  // the frame's area
    EXPECT_LT(a[7], kStackTop);
    // Seven words, the pointer and these five make up the thirteen that the call takes.
    EXPECT_EQ(std::vector<uint32_t>(a.begin() + 8, a.end()), (std::vector<uint32_t>{0, 0, 0, 1, 0}));
    // The actor keeps its recorded rotation; the level call moves it.
    EXPECT_EQ(ReadGuestU32(actor + 636), 0x2222u);
    EXPECT_TRUE(location_calls.empty());
}

TEST_F(ApplyTest, SizeAndCollisionBitsAreComparedAndSet) {
    // Recorded +0, target -0: no setter; a NaN target: the size setter (a removal and an
    // insertion after the step's insertion).
    TakeChangeApply(other_class, [](uint32_t a) {
        WriteGuestU32(kSnapRadius, 0);
        WriteGuestU32(a + 988, 0x80000000);
    });
    // The one call is the apply's own insertion. A size setter would have added a removal and an
    // insertion, because bit 0 is set.
    EXPECT_EQ(grid_calls.size(), 1u);
    const uint32_t nan_actor =
        TakeChangeApply(other_class, [](uint32_t a) { WriteGuestU32(a + 992, 0x7FC00000); }, 0x31);
    ASSERT_EQ(grid_calls.size(), 3u);
    EXPECT_EQ(grid_calls[1].slot, 3);
    EXPECT_EQ(grid_calls[2].slot, 2);
    EXPECT_EQ(ReadGuestU32(nan_actor + 992), 0x7FC00000u);
    // Bit 4 alone: kept, no setter.
    const uint32_t bit4 = TakeChangeApply(other_class, [](uint32_t a) { WriteGuestU32(a + 996, 0x21); }, 0x31);
    EXPECT_EQ(grid_calls.size(), 1u);
    EXPECT_EQ(ReadGuestU32(bit4 + 996), 0x21u);
    // Bit 0 cleared since the take: the setter with the current bits 4 and 5, which the
    // actor keeps; it leaves the grid.
    const uint32_t bit0 = TakeChangeApply(other_class, [](uint32_t a) { WriteGuestU32(a + 996, 0x10); }, 0x31);
    EXPECT_EQ(ReadGuestU32(bit0 + 996), 0x10u);
    ASSERT_EQ(grid_calls.size(), 2u);
    // The apply first enters the actor under its recorded bit 0, and the collision setter then
    // takes it out again, hence slot 2 before slot 3.
    EXPECT_EQ(grid_calls[0].slot, 2);
    EXPECT_EQ(grid_calls[1].slot, 3);
    EXPECT_EQ(ReadGuestU32(kSnapBit), 0u);
}

TEST_F(ApplyTest, BaseChangesSendTheEvents) {
    // With no new base, the actor alone gets an event, whose parameter is 0.
    const uint32_t to_zero = TakeChangeApply(other_class, [](uint32_t a) { WriteGuestU32(a + 536, 0); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].self, to_zero);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0xF0000000u + to_zero % 0x10000, 0, 0}));
    ASSERT_EQ(base_calls.size(), 1u);
    EXPECT_EQ(base_calls[0].self, to_zero);
    EXPECT_EQ(base_calls[0].args, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(ReadGuestU32(to_zero + 536), 0xBA5E0000u);  // the recorded base; set_base moves it

    events.clear();
    base_calls.clear();
    // The new base must be a full actor, because it is sent an event through its own table.
    const uint32_t b = NewActor(other_class);
    const uint32_t actor = TakeChangeApply(other_class, [b](uint32_t a) { WriteGuestU32(a + 536, b); });
    // The actor hears of its new base first, then the new base hears of the actor. The recorded
    // base gets no event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].self, actor);
    EXPECT_EQ(events[0].args[1], b);
    EXPECT_EQ(events[1].self, b);
    EXPECT_EQ(events[1].args, (std::vector<uint32_t>{0xF0000000u + b % 0x10000, actor, 0}));
    EXPECT_EQ(base_calls[0].args, (std::vector<uint32_t>{b, 1}));
}

TEST_F(ApplyTest, Actor2044WordsChangedSetMode9) {
    // With the three words at +1876 unchanged there is no mode call, and the one effect on +1012
    // is that bit 8 is cleared.
    const uint32_t same = TakeChangeApply(ClassBelow(class2044), [](uint32_t) {});
    EXPECT_TRUE(mode_calls.empty());
    EXPECT_EQ(ReadGuestU32(same + 1012), 0xFFu);
    // One change in the words at +1876 is enough; here it is the third, at +1884. The six words at
    // +1852 are what the apply copies in two groups of three, to +1756 and +1804.
    const uint32_t actor = TakeChangeApply(ClassBelow(class2044), [this](uint32_t a) {
        WriteWords(a + 1852, {0x1852, 0x1856, 0x1860, 0x1864, 0x1868, 0x1872});
        WriteGuestU32(a + 1884, Bits(-1234.75f));
    });
    ASSERT_EQ(mode_calls.size(), 1u);
    EXPECT_EQ(mode_calls[0].self, actor);
    EXPECT_EQ(mode_calls[0].args, (std::vector<uint32_t>{9, 0}));
    EXPECT_EQ(ReadWords(actor + 1756, 3), (std::vector<uint32_t>{0x1852, 0x1856, 0x1860}));
    EXPECT_EQ(ReadWords(actor + 1804, 3), (std::vector<uint32_t>{0x1864, 0x1868, 0x1872}));
    // The first two words at +1876 scaled by 1.75: 2.0 gives 3.5, and 5.0 gives 8.75 in the next
    // field.
    EXPECT_EQ(ReadGuestU32(actor + 1052), Bits(float(2.0 * double(1.75f))));
    EXPECT_EQ(ReadGuestU32(actor + 1056), Bits(float(5.0 * double(1.75f))));
    // -1234.75 is truncated toward zero, then split into a low byte and the rest. -1234 gives 0x2E
    // (46) and, by the arithmetic shift, -5; -5 x 256 + 46 is -1234 again.
    const int32_t n = -1234;
    EXPECT_EQ(ReadGuestU32(actor + 1192), uint32_t(n) & 0xFF);
    EXPECT_EQ(ReadGuestU32(actor + 1196), uint32_t(n >> 8));
    // Bit 7 is set and bit 8 cleared.
    EXPECT_EQ(ReadGuestU32(actor + 1012) & 0x180, 0x80u);
}

TEST_F(ApplyTest, LocationMovesAtOnceOrSmoothly) {
    // The recorded location (where the take found the actor); each change moves the actor
    // from it, and the apply moves it back there and on toward where the change put it.
    const float target[3] = {1.5f, -2.25f, 7.0f};
    auto moved_by = [this](float dx, float dy, float dz) {
        // Copies the three offsets, since the returned function runs inside TakeChangeApply, after
        // this call has ended.
        return [=, this](uint32_t a) {
            WriteFloat(a + 620, 1.5f + dx);
            WriteFloat(a + 624, -2.25f + dy);
            WriteFloat(a + 628, 7.0f + dz);
        };
    };
    // The smoothed cases need both this class in the actor's chain and the value 2 in the byte at
    // +453.
    const uint32_t mover_class = ClassBelow(class2148);
    // Not smoothed: +453 = 1. One call to the target.
    uint32_t actor = TakeChangeApply(mover_class, [&](uint32_t a) {
        moved_by(0.5f, 0.5f, 0.5f)(a);
        WriteGuestU8(a + 453, 1);
    });
    ASSERT_EQ(location_calls.size(), 1u);
    EXPECT_EQ(location_calls[0].args,
              (std::vector<uint32_t>{actor, Bits(target[0] + 0.5f), Bits(target[1] + 0.5f), Bits(target[2] + 0.5f), 0, 1}));

    // Smoothed, close (q <= 4.125): a partial move L + (T - L) x 0.3.
    location_calls.clear();
    // q is 0.25 + 1 + 1.5625 = 2.8125, within the partial limit. In x the target is 1.0, so the
    // step is -0.5 x 0.3 and the call gets about 1.35.
    const float d[3] = {0.5f, 1.0f, -1.25f};
    actor = TakeChangeApply(mover_class, [&](uint32_t a) {
        moved_by(-d[0], -d[1], -d[2])(a);
        WriteGuestU8(a + 453, 2);
    });
    ASSERT_EQ(location_calls.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        const float l = target[i], t = target[i] - d[i];
        const float step = float((double(t) - l) * 0.3f);   // e = T - L stored nowhere
        EXPECT_EQ(location_calls[0].args[1 + i], Bits(float(double(l) + step))) << i;
    }
    // The stillness test is made on the vector at +684, not on the distance to the target.
    EXPECT_EQ(nearly_zero_args.back(), actor + 684);

    // e = T - L is stored nowhere: with T.x = 0.10000005 the difference from 1.5 is no f32,
    // and only the product e x 0.3 and the sum are rounded.
    location_calls.clear();
    const float near_x = 0.10000005f;
    // Just x differs, so q is about 1.96 and the partial move is chosen again.
    actor = TakeChangeApply(mover_class, [&](uint32_t a) {
        WriteFloat(a + 620, near_x);
        WriteFloat(a + 624, -2.25f);
        WriteFloat(a + 628, 7.0f);
        WriteGuestU8(a + 453, 2);
    });
    ASSERT_EQ(location_calls.size(), 1u);
    EXPECT_EQ(location_calls[0].args[1], Bits(float(1.5 + double(float((double(near_x) - 1.5) * 0.3f)))));

    // Smoothed, further (4 < q < 30): the finish step with (T - L) x 0.6, then a follow-up
    // move when it made too little progress.
    for (bool progress : {false, true}) {
        location_calls.clear();
        finish_calls.clear();
        const float far[3] = {2.0f, 2.5f, 3.0f};  // q = 19.25
        const float away[3] = {1.75f, 2.0f, 2.5f};
        // The threshold is 0.45 x 19.25 = 8.6625. With progress the finish step stops 0.5 from T
        // on each axis, so q' = 0.75 and nothing follows. Without it the actor ends at L + away,
        // (3.75, 4.5, 5.5) from T, so q' = 64.5625 and a follow-up is due.
        for (int i = 0; i < 3; ++i)
            finish_moves_to[i] = progress ? (target[i] - far[i]) + 0.5f : target[i] + away[i];
        actor = TakeChangeApply(mover_class, [&](uint32_t a) {
            moved_by(-far[0], -far[1], -far[2])(a);
            WriteGuestU8(a + 453, 2);
        });
        // The finish step gets an offset, not a position: about (-1.2, -1.5, -1.8), which is 0.6
        // of the way from L to T.
        ASSERT_EQ(finish_calls.size(), 1u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(finish_calls[0].args[i], Bits(float((double(target[i] - far[i]) - target[i]) * 0.6f)));
        // Progress test: 0.45 x q < q' means a follow-up.
        double q2 = 0;
        for (int i = 0; i < 3; ++i) q2 += double(float(double(finish_moves_to[i]) - (target[i] - far[i]))) *
                                          float(double(finish_moves_to[i]) - (target[i] - far[i]));
        const bool follow = double(0.45f) * 19.25f < float(q2);
        ASSERT_EQ(location_calls.size(), follow ? 1u : 0u);
        // Ties the computed result to the case intended, so that a change to the points above
        // can't quietly turn both passes into the same case.
        EXPECT_EQ(follow, !progress);
        if (follow)
            for (int i = 0; i < 3; ++i) {
                // The follow-up starts where the finish step left the actor, not at the recorded
                // location. In x that is 3.25 with the target at -0.5, so the step is about -2.625
                // and the call gets about 0.625.
                const float l = finish_moves_to[i], t = target[i] - far[i];
                const float step = float((double(t) - l) * 0.7f);
                EXPECT_EQ(location_calls[0].args[1 + i], Bits(float(double(l) + step))) << i;
            }
    }

    // The finish step's e = T - L is stored nowhere either: with T.x = -1.50000083 the
    // difference from 1.5 is no f32, and only the product e x 0.6 is rounded (as pushed).
    {
        location_calls.clear();
        finish_calls.clear();
        // q is about 9, between the two limits of 4.125 and 30, which selects the finish step.
        const float far_x = -1.50000083f;
        finish_moves_to[0] = far_x;  // the finish step reaches T: no follow-up
        finish_moves_to[1] = -2.25f;
        finish_moves_to[2] = 7.0f;
        actor = TakeChangeApply(mover_class, [&](uint32_t a) {
            WriteFloat(a + 620, far_x);
            WriteFloat(a + 624, -2.25f);
            WriteFloat(a + 628, 7.0f);
            WriteGuestU8(a + 453, 2);
        });
        ASSERT_EQ(finish_calls.size(), 1u);
        EXPECT_EQ(finish_calls[0].args[0], Bits(float((double(far_x) - 1.5) * 0.6f)));
        EXPECT_TRUE(location_calls.empty());
    }

    // Moving far (s >= 30) or still (the +684 vector nearly zero): straight to the target.
    for (uint32_t zero : {0u, 1u}) {
        location_calls.clear();
        // A move of 6.0 gives s = 36, over the limit, while the actor counts as moving. A move of
        // 0.5 would get a partial move, so in that pass the stillness answer alone sends it
        // straight to the target.
        nearly_zero = zero;
        actor = TakeChangeApply(mover_class, [&](uint32_t a) {
            moved_by(zero ? 0.5f : 6.0f, 0, 0)(a);
            WriteGuestU8(a + 453, 2);
        });
        ASSERT_EQ(location_calls.size(), 1u);
        EXPECT_EQ(location_calls[0].args[1], Bits(target[0] + (zero ? 0.5f : 6.0f)));
    }
}

TEST_F(ApplyTest, EachRoutineCallsTheGridUnderItsOwnGuardFrame) {
    // The newest frame at each grid call is the routine's own: its handler record and
    // state 0, linked to the chain head the caller had.
    const uint32_t actor = NewActor(other_class);
    FillActor(actor);
    struct Row {
        const char* name;
        uint32_t handler;
        std::function<void()> call;
    };
    // The order matters: the apply uses the snapshot that the take row has just recorded from this
    // actor.
    const Row rows[] = {
        {"set_collision", 0x19d160, [&] { CallThiscall(kSetCollision, actor, {1, 0, 0}); }},
        {"set_size", 0x19d170, [&] { CallThiscall(kSetSize, actor, {Bits(2.0f), Bits(3.0f)}); }},
        {"take", 0x19d130, [&] { CallThiscall(kTake, actor); }},
        {"apply", 0x19d260, [&] { CallThiscall(kApply, actor); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Bit 0 is set again before each row, so that every routine has a grid call to make under
        // its frame.
        WriteGuestU32(actor + 996, 1);
        grid_calls.clear();
        r.call();
        ASSERT_FALSE(grid_calls.empty());
        for (const GridCall& g : grid_calls) {
            EXPECT_EQ(g.frame_previous, 0xFFFFFFFFu);  // the caller's empty chain
            EXPECT_EQ(g.frame_handler, r.handler);
            EXPECT_EQ(g.try_state, 0u);
        }
        // The routine must put the caller's chain head back before it returns; otherwise the chain
        // would point into a released stack frame.
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}

TEST_F(ApplyTest, SizeIsComparedAsFloatsEachOnItsOwn) {
    // `recorded` is what the take found, `target` what the actor holds at the apply.
    struct Row {
        uint32_t offset, snapshot, recorded, target;
        bool setter;
    };
    const Row rows[] = {
        {988, kSnapRadius, Bits(3.5f), Bits(4.0f), true},  // the radius alone changed
        {988, kSnapRadius, Bits(3.5f), 0x7FC0ABCD, true},  // a NaN radius
        {988, kSnapRadius, 0x7FC0ABCD, 0x7FC0ABCD, true},  // NaN to the same NaN still differs
        {992, kSnapHeight, Bits(9.25f), Bits(9.5f), true},  // the height alone changed
        {992, kSnapHeight, 0, 0x80000000, false},          // +0 to -0
        {988, kSnapRadius, 0x80000000, 0, false},          // -0 to +0
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << " " << std::hex << r.recorded << " " << r.target);
        // The snapshot is overwritten after the take, so recorded values such as NaN and -0 reach
        // the comparison exactly as the row gives them.
        const uint32_t actor = TakeChangeApply(other_class, [&](uint32_t a) {
            WriteGuestU32(r.snapshot, r.recorded);
            WriteGuestU32(a + r.offset, r.target);
        });
        // In the grid: the step's insertion, then the setter's removal and insertion.
        EXPECT_EQ(grid_calls.size(), r.setter ? 3u : 1u);
        // When the floats compare equal no setter runs, and the actor is left with the recorded
        // bits: for +0 to -0 it ends with +0.
        EXPECT_EQ(ReadGuestU32(actor + r.offset), r.setter ? r.target : r.recorded);
        // The snapshot word receives the target's bits whether or not the setter runs, so the
        // snapshot no longer describes the take after an apply.
        EXPECT_EQ(ReadGuestU32(r.snapshot), r.target);
    }
}

TEST_F(ApplyTest, Actor2044WordsAreComparedAsFloatsEachOnItsOwn) {
    struct Row {
        int index;
        uint32_t recorded, now;
        bool changed;
    };
    const Row rows[] = {
        {0, Bits(2.0f), Bits(2.5f), true},       {1, Bits(5.0f), 0x7FC01880, true},
        {2, Bits(1234.75f), Bits(1235.0f), true}, {1, 0x7FC01880, 0x7FC01880, true},  // NaN never equal
        {0, 0, 0x80000000, false},                {2, 0x80000000, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.index << " " << std::hex << r.recorded << " " << r.now);
        mode_calls.clear();
        const uint32_t actor = TakeChangeApply(ClassBelow(class2044), [&](uint32_t a) {
            WriteGuestU32(kSnap2044 + 4 * r.index, r.recorded);
            WriteGuestU32(a + 1876 + 4 * r.index, r.now);
            // 0x104 has bit 8 set and bit 7 clear, so both effects can be seen: 0x84 after a mode
            // change, and 0x04 when only bit 8 is cleared.
            WriteGuestU32(a + 1012, 0x104);
        });
        EXPECT_EQ(mode_calls.size(), r.changed ? 1u : 0u);
        EXPECT_EQ(ReadGuestU32(actor + 1012), r.changed ? 0x84u : 0x04u);
        // The snapshot's three words are only read.
        EXPECT_EQ(ReadGuestU32(kSnap2044 + 4 * r.index), r.recorded);
    }
}

TEST_F(ApplyTest, TheSmoothedPathAtItsBoundaries) {
    // The recorded location L = (1.5, -2.25, 7); the change moves the actor by `by`, which
    // makes T. An actor2148_b in mode 2 that still moves.
    const float recorded[3] = {1.5f, -2.25f, 7.0f};
    const uint32_t nan = 0x7FC0D00D;
    // 0.45 (the progress factor) x 16 = 7.2f exactly, reached by q' from these offsets;
    // q' = 7.5625 lies above it but below 0.6 (the finish factor) x 16.
    const float even[3] = {2.6806640625f, 0.1181640625f, 0.0087890625f}, above[3] = {2.75f, 0, 0}, at_t[3] = {0, 0, 0};
    // One step of 7 higher in z: q' = 7.2f + 2^-26.8, which rounds to 7.2f as an f32.
    const float just_above[3] = {2.6806640625f, 0.1181640625f, 0.0087890625f + 0x1p-21f};
    // The four ways to reach the target: one call straight to T, one partial call, the finish step
    // alone, or the finish step with a follow-up call.
    enum Outcome { kDirect, kPartial, kFinishOnly, kFollowUp };
    struct Row {
        const char* name;
        float by[3];
        bool by_nan, moved_nan;  // T's x a NaN; the finish step leaves a NaN
        const float* moved_from_t;  // where the finish step leaves the actor, from T
        Outcome outcome;
    };
    // Both limits are exact: s = 25 + 4 + 1 = 30 already goes direct, while q = 4 + 0.0625 +
    // 0.0625 = 4.125 still gets the partial move. A NaN fails the ordered comparisons, so a NaN
    // target goes direct and a NaN q' brings no follow-up.
    const Row rows[] = {
        {"s equals the smoothing limit", {5, 2, 1}, false, false, even, kDirect},
        {"q equals the partial limit", {2, 0.25f, 0.25f}, false, false, even, kPartial},
        // q = 4.203125, above the limit: the finish step, which reaches T.
        {"q just above the partial limit", {2, 0.25f, 0.375f}, false, false, at_t, kFinishOnly},
        {"a NaN target", {0, 1, 0}, true, false, even, kDirect},
        {"0.45 q equals q'", {-4, 0, 0}, false, false, even, kFinishOnly},
        {"0.45 q below q'", {-4, 0, 0}, false, false, above, kFollowUp},
        {"0.45 q below q' by less than an f32 step", {-4, 0, 0}, false, false, just_above, kFollowUp},
        {"q' a NaN", {-4, 0, 0}, false, true, even, kFinishOnly},
    };
    const uint32_t mover_class = ClassBelow(class2148);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        location_calls.clear();
        finish_calls.clear();
        // Kept as raw words so that the direct case can check that a NaN target arrives with its
        // bits unchanged.
        uint32_t t[3];
        for (int i = 0; i < 3; ++i) t[i] = Bits(recorded[i] + r.by[i]);
        if (r.by_nan) t[0] = nan;
        // T plus these offsets is exact in f32, for example -2.5 + 2.6806640625 = 0.1806640625.
        // The apply therefore gets back the chosen offsets, and q' lands on the intended side of
        // the threshold.
        for (int i = 0; i < 3; ++i) finish_moves_to[i] = r.moved_nan ? FloatOf(nan) : FloatOf(t[i]) + r.moved_from_t[i];
        const uint32_t actor = TakeChangeApply(mover_class, [&](uint32_t a) {
            WriteWords(a + 620, {t[0], t[1], t[2]});
            WriteGuestU8(a + 453, 2);
        });
        switch (r.outcome) {
        case kDirect:
            EXPECT_TRUE(finish_calls.empty());
            ASSERT_EQ(location_calls.size(), 1u);
            EXPECT_EQ(location_calls[0].args, (std::vector<uint32_t>{actor, t[0], t[1], t[2], 0, 1}));
            break;
        case kPartial:
            EXPECT_TRUE(finish_calls.empty());
            ASSERT_EQ(location_calls.size(), 1u);
            for (int i = 0; i < 3; ++i) {
                // Rounding e here is harmless, because these rows' differences, such as 2 and
                // 0.25, are exact in f32.
                const float e = float(double(FloatOf(t[i])) - recorded[i]), step = float(double(e) * 0.3f);
                EXPECT_EQ(location_calls[0].args[1 + i], Bits(float(double(recorded[i]) + step))) << i;
            }
            break;
        case kFinishOnly:
            EXPECT_EQ(finish_calls.size(), 1u);
            EXPECT_TRUE(location_calls.empty());
            break;
        // The row that is less than an f32 step above the threshold comes here only if q' is
        // compared before rounding; rounded to f32 it would equal 7.2f and no follow-up would be
        // made.
        case kFollowUp:
            EXPECT_EQ(finish_calls.size(), 1u);
            ASSERT_EQ(location_calls.size(), 1u);
            for (int i = 0; i < 3; ++i) {
                const float l = finish_moves_to[i], e = float(double(FloatOf(t[i])) - l);
                EXPECT_EQ(location_calls[0].args[1 + i], Bits(float(double(l) + float(double(e) * 0.7f)))) << i;
            }
            break;
        }
    }
}

TEST_F(ApplyTest, LocationsAreComparedAsFloatsInAllThreeComponents) {
    // Recorded +0, target -0 (and the other two components equal): no location call, even
    // on the smoothed class.
    const uint32_t actor = TakeChangeApply(ClassBelow(class2148), [](uint32_t a) {
        WriteGuestU32(kSnapLocation + 4, 0);
        WriteGuestU32(a + 624, 0x80000000);
        WriteGuestU8(a + 453, 2);
    });
    EXPECT_TRUE(location_calls.empty());
    EXPECT_TRUE(finish_calls.empty());
    // Equal locations are ruled out before the stillness test is even asked.
    EXPECT_TRUE(nearly_zero_args.empty());
    // The actor holds the recorded +0, not the -0 it had before the apply.
    EXPECT_EQ(ReadGuestU32(actor + 624), 0u);
    // z alone changed: one call to the target.
    const uint32_t moved = TakeChangeApply(other_class, [this](uint32_t a) { WriteFloat(a + 628, 7.125f); });
    ASSERT_EQ(location_calls.size(), 1u);
    EXPECT_EQ(location_calls[0].args, (std::vector<uint32_t>{moved, Bits(1.5f), Bits(-2.25f), Bits(7.125f), 0, 1}));
}

TEST_F(ApplyTest, EachRotationWordIsComparedAsAnInteger) {
    struct Row {
        int index;
        uint32_t recorded, now;
        bool call;
    };
    // The comparison covers all 32 bits: 0x3333 and 0xFFFF3333 differ in the upper half alone and
    // still cause a call. The last row is a NaN pattern, unequal to itself as a float but equal as
    // an integer, so no call is made.
    const Row rows[] = {{0, 0x1111, 0x1112, true}, {2, 0x3333, 0xFFFF3333, true},
                        {1, 0, 0x80000000, true},  // equal as floats, not as integers
                        {2, 0x7FC00001, 0x7FC00001, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.index << " " << std::hex << r.now);
        rotation_calls.clear();
        const uint32_t actor = TakeChangeApply(other_class, [&](uint32_t a) {
            WriteGuestU32(kSnapRotation + 4 * r.index, r.recorded);
            WriteGuestU32(a + 632 + 4 * r.index, r.now);
        });
        ASSERT_EQ(rotation_calls.size(), r.call ? 1u : 0u);
        // The rotation words start at the fifth argument, after the actor and three zeros.
        if (r.call) EXPECT_EQ(rotation_calls[0].args[4 + r.index], r.now);
        EXPECT_EQ(ReadGuestU32(actor + 632 + 4 * r.index), r.recorded);
    }
}

TEST_F(ApplyTest, TheCollisionSetterKeepsTheCurrentBits4And5) {
    struct Row {
        uint32_t recorded, now;
        std::vector<int> grid_slots;  // after the apply's own insertion, if any
    };
    // The recorded bit 0 decides the apply's own insertion and is what the setter then finds as
    // the old state. From 0x30 to 0x31 there is nothing to enter at first, and the setter adds the
    // one insertion.
    const Row rows[] = {
        {0x31, 0x20, {2, 3}},  // bit 0 cleared since: the setter takes it out
        {0x31, 0x30, {2, 3}},
        {0x30, 0x31, {2}},     // bit 0 set since: only the setter's insertion
        {0x01, 0x21, {2}},     // bit 5 alone: no setter
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.recorded << " " << r.now);
        const uint32_t actor = TakeChangeApply(other_class, [&](uint32_t a) { WriteGuestU32(a + 996, r.now); }, r.recorded);
        // The actor ends with the flags it had before the apply, so the recorded bits 4 and 5 are
        // dropped rather than restored.
        EXPECT_EQ(ReadGuestU32(actor + 996), r.now);
        std::vector<int> slots;
        for (const GridCall& g : grid_calls) slots.push_back(g.slot);
        EXPECT_EQ(slots, r.grid_slots);
        EXPECT_EQ(ReadGuestU32(kSnapBit), r.now & 1);
    }
}

TEST_F(ApplyTest, ClassesAreRegisteredAndLinkedOnDemand) {
    struct Ref {
        uint32_t global, registration, link, record;
    };
    const Ref refs[] = {{kActor2044Class, 0xb6a50, 0xb68b0, class2044},
                        {kActor2148BClass, 0xc9d90, 0xc2870, class2148},
                        {kActor3428BClass, 0xc9f10, 0xcbff0, class3428}};
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (routine, its argument or the global)
    for (const Ref& r : refs) {
        WriteGuestU32(r.global, 0);
        // Returns the record without storing it, so filling the global is left to the calling
        // code.
        Fake(r.registration, Cdecl(1, [&calls, r](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({r.registration, a[0]});
            return r.record;
        }));
        Fake(r.link, Cdecl(0, [&calls, r](GuestContext*, const std::vector<uint32_t>&) {
            // Logs the global as the link routine finds it, which proves that the record was
            // stored before linking began.
            calls.push_back({r.link, ReadGuestU32(r.global)});
            return 0u;
        }));
    }
    // An actor3428_b that moved: the take tests actor2044, the apply actor3428_b and,
    // for the location, actor2148_b.
    const uint32_t actor = TakeChangeApply(ClassBelow(class3428), [this](uint32_t a) {
        WriteGuestU32(a + 3344, 0x3344);
        WriteFloat(a + 620, 8.5f);
    });
    // The order follows the tests on classes as they come up, and each class appears once, because
    // a filled global needs no second registration.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xb6a50, 0x230498},
                                                                {0xb68b0, class2044},
                                                                {0xc9f10, 0x230498},
                                                                {0xcbff0, class3428},
                                                                {0xc9d90, 0x230498},
                                                                {0xc2870, class2148}}));
    for (const Ref& r : refs) EXPECT_EQ(ReadGuestU32(r.global), r.record);
    EXPECT_EQ(ReadGuestU32(actor + 1344), 0x3344u);
    EXPECT_EQ(location_calls.size(), 1u);
}

// Enters the apply in the middle, at its location call, with a stack frame built by hand. The rest
// of the routine must run from that frame alone and then unwind it.
TEST_F(ApplyTest, TheLocationCallEntryGoesOnWithTheRest) {
    const uint32_t actor = NewActor(other_class);
    FillActor(actor);
    // Bit 0 is clear, so the grid takes no part in this test.
    WriteGuestU32(actor + 996, 0x30);
    CallThiscall(kTake, actor);  // the snapshot equals the actor
    PrepareCall({});
    const uint32_t saved_ebp = ctx.ebp, head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, saved_ebp);
    ctx.ebp = ctx.esp;
    // The registration sits 12 bytes below ebp: the previous frame, the apply's handler and try
    // state 0. The next line makes it the newest frame, as it would be at this point of a normal
    // run.
    WriteWords(ctx.ebp - 0xc, {head, 0x19d260, 0});
    WriteGuestU32(kpcr, ctx.ebp - 0xc);
    // Below the registration: the recorded stack pointer, 0x48 bytes of locals, the saved
    // ebx, esi and edi.
    ctx.esp = ctx.ebp - 0x10 - 0x48 - 12;
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    // In rising address order edi, esi, ebx, the order in which the routine's ending pops them.
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    const uint32_t words[6] = {actor, 0xD0, 0xD1, 0xD2, 0, 1};
    // Pushed from the last to the first, so that the actor ends on top as the call's first
    // argument.
    for (int i = 5; i >= 0; --i) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, words[i]);
    }
    // Of the general registers, esi with the actor and ecx with the level are the two that the
    // code from here on relies on.
    ctx.esi = actor;
    ctx.ecx = level;
    ctx.eax = ctx.edx = ctx.edi = 0x0BADBAD0;  // read by nothing from here on
    // Zero in the snapshot against 0xBA5E0000 in the actor makes the bases differ.
    WriteGuestU32(kSnapBase, 0);  // a base change still follows
    LookupGuestFunction(0x6cc10)(&ctx);
    // The stack pointer, ebp, esi and the chain head must all be back at the caller's values,
    // which shows that the routine's full ending ran on the hand-built frame.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, saved_ebp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    ASSERT_EQ(location_calls.size(), 1u);
    EXPECT_EQ(location_calls[0].args, (std::vector<uint32_t>{actor, 0xD0, 0xD1, 0xD2, 0, 1}));
    ASSERT_EQ(base_calls.size(), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFu);
}

}  // namespace TW_TEST_FILE_ID
