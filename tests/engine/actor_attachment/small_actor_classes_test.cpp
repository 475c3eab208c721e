// The carrier actor actor1212 (its carry, list natives and life cycle), the three-table
// actor actor1132 (getters, natives, the end-point native, life cycle), object72_d and
// actor1096_a, the kind-11 flag update and the compact-index pair, over the real array
// destructors and compact-index serialiser and fakes of the object system and maths.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>

#include "engine/engine_object/class_fixture.h"
#include "runtime/guest_memory.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test, entered through CallThiscall or CallCdecl.
// kCarryListTransform is the exception: it lies inside kCarry's range, in the middle of the list
// loop, so it has to be entered with a stack frame and registers built by hand.
constexpr uint32_t kCarry = 0x8ebc0, kCarryListTransform = 0x8edfc, kNativeAttached = 0x8e9b0,
                   kNativeListB = 0x8ea60, kNativeListC = 0x8eb10, kConstruct1212 = 0x8f6c0, kDestroy1212 = 0x8f570,
                   kDelete1212 = 0x8f540, kDestroyElem4D = 0x8f2b0;
constexpr uint32_t kEntryA = 0x8e410, kEntryB = 0x8e450, kEntryC = 0x8e490, kNativeEntryA = 0x8e4d0,
                   kNativeEntryB = 0x8e530, kNativeEntryC = 0x8e590, kQueryEndPoint = 0x8e8d0, kDelete1132 = 0x8e750,
                   kDestroy1132 = 0x8e780, kConstruct1132 = 0x8e800;
constexpr uint32_t kDelete72 = 0x8f380, kDestroy72 = 0x8f3a0, kDelete1096 = 0x8f440, kDestroy1096 = 0x8f470,
                   kConstruct72 = 0x8f4d0, kConstruct1096 = 0x8f6b0, kKind11 = 0x8f850, kPair = 0x8f900,
                   kPairJump = 0x8fbc0, kForwardA = 0x8f8f0, kForwardB = 0x8f990;
// Callees that the tests replace with fakes. SetUp installs the first seven; kFlagUpdate, kRecordA
// and kRecordB are faked only in the tests that reach them.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kActorBaseDestruct = 0x4ddd0, kObjectBaseDestruct = 0x39020,
                   kWideStringDestroy = 0x12000, kRotate = 0x1c4a0, kTransform = 0x1c300, kCompose = 0x2f120,
                   kFlagUpdate = 0x69260, kRecordA = 0xb44e0, kRecordB = 0xb0c80;
// Data addresses, not routines. kNativeTable is indexed by a script code times four, and a
// non-zero word at kSwitch keeps the kind-11 update from changing its actor.
constexpr uint32_t kNativeTable = 0x2f5b80, kIdentityFrame = 0x2c51a8, kSwitch = 0x2c512c;

// The bit pattern of a float, so that results are compared word for word: rounding in a different
// place or a zero of the other sign counts as a difference, which a float comparison with a
// tolerance would hide.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Guest routines run against fakes that write down what they were given (log, turns, frames,
// moves, composes, guard_frames), and each test then recomputes the expected records from values
// it saved before the call. The records only grow, so a test that makes several calls must clear
// the ones it compares before each call.
struct SmallActorTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t a : {kConditionalDestroy, kActorBaseDestruct, kObjectBaseDestruct, kWideStringDestroy})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     // log holds pairs of (what was called, this) and is shared with the vtable
                     // fakes. Those log byte offsets of at most 252, far below any routine
                     // address, so the two kinds of entry cannot be confused and their relative
                     // order can be checked in one comparison.
                     log.push_back({a, c->ecx});
                     RecordFrame(a);
                     return c->ecx;
                 }));
        // The identity frame of the image: distinctive words.
        for (uint32_t i = 0; i < 12; ++i) WriteWords(kIdentityFrame + 4 * i, {Bits(0.5f + 0.25f * i)});
        // The turn: a random frame of its own, recorded with the rotator it was given.
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 RecordFrame(kRotate);
                 // Checked before the loop below overwrites the frame in place: the caller must
                 // hand over a fresh copy of the identity words.
                 EXPECT_EQ(ReadWords(c->ecx, 12), ReadWords(kIdentityFrame, 12));
                 turns.push_back(ReadWords(a[0], 3));
                 // Random axes make every component of the turned vector depend on all three
                 // inputs. The frame is kept in frames because the test needs it to work out where
                 // each actor should have moved.
                 for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(c->ecx + 4 * i, Bits(frame_value(rng)));
                 frames.push_back(ReadWords(c->ecx, 12));
                 return c->ecx;
             }));
        // As the real transform: cdecl, eax left as it was.
        Fake(kTransform, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Component c of the result is the input vector measured along axis c, whose
                 // three floats start at +12 + 12 * c; the first 12 bytes of the frame take no
                 // part. The products are summed in double and rounded once on storing, and the
                 // carry test repeats this order to get the same bits. The loop's c hides the
                 // context pointer until the loop ends.
                 for (uint32_t c = 0; c < 3; ++c) {
                     const uint32_t axis = a[0] + 12 + 12 * c;
                     double sum = 0;
                     for (uint32_t k = 0; k < 3; ++k)
                         sum += double(Float(ReadGuestU32(a[1] + 4 * k))) * Float(ReadGuestU32(axis + 4 * k));
                     WriteGuestU32(a[2] + 4 * c, Bits(static_cast<float>(sum)));
                 }
                 return c->eax;
             }));
        Fake(kCompose, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 composes.push_back({c->ecx, ReadWords(a[1], 3)});
                 // Not a real composition but a sum that tells the operands apart: a rotation word
                 // 0x10 with a turn word 0x20 gives 0x10 + 3 * 0x20 = 0x70, while swapped operands
                 // would give 0x50. The arithmetic is on unsigned words, so it wraps and stays
                 // exact.
                 for (uint32_t k = 0; k < 12; k += 4)
                     WriteGuestU32(a[0] + k, ReadGuestU32(c->ecx + k) + ReadGuestU32(a[1] + k) * 3);
                 return a[0];
             }));
        // The template that NewObject copies for each object. These fakes take no stack arguments,
        // so a test whose routine calls a slot with arguments must first put a fake with the right
        // count there, as the entry and end-point tests do.
        logging_vtable = AllocData(4 * 64);
        for (uint32_t s = 0; s < 64; ++s)
            WriteWords(logging_vtable + 4 * s, {FakeAt(Stdcall(0, [this, s](GuestContext* c, const std::vector<uint32_t>&) {
                           log.push_back({4 * s, c->ecx});
                           return 0u;
                       }))});
        // Only the slot at offset 144 is filled. It records the level itself followed by its six
        // arguments, so an entry of moves reads: level, actor, x, y, z and two more words.
        level_vtable = AllocData(4 * 40);
        WriteWords(level_vtable + 144, {FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       moves.push_back({c->ecx, a[0], a[1], a[2], a[3], a[4], a[5]});
                       return 1u;
                   }))});
    }
    uint32_t logging_vtable = 0, level_vtable = 0;
    // The innermost guard frame a callee runs under: (callee, frame handler, try level).
    void RecordFrame(uint32_t callee) {
        // The first word at kpcr heads the chain of exception registrations. A registration is the
        // link to the next one, the handler at +4 and the try level at +8, so reading it inside a
        // fake shows which guard its caller had open at that moment.
        const uint32_t frame = ReadGuestU32(kpcr);
        guard_frames.push_back({callee, ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
    }
    // Entries are callee, handler, try level, except in the compact-index part of the last test,
    // which stores only handler and try level.
    std::vector<std::vector<uint32_t>> guard_frames;
    // The size that a deleting destructor handed to mem_free_guarded with the block: its
    // call's words (return address, block, size) stay on the guest stack after it.
    uint32_t FreedSize(uint32_t block, uint32_t free_return) {
        // Looks for the return address directly followed by the block, and takes the word after
        // them as the size. It gives 0 when no such call was made, which the life-cycle test uses
        // to show that a block was not freed.
        for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4)
            if (ReadGuestU32(a) == free_return && ReadGuestU32(a + 4) == block) return ReadGuestU32(a + 8);
        return 0;
    }
    // Must run after the set-up calls and before the destructor: words left by an earlier call,
    // possibly for a block at the same address, would otherwise be taken by FreedSize for the
    // current one.
    void ClearStack() {
        for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0);
    }

    // An object of `size` bytes in the heap with distinctive words and a vtable of fakes
    // that log (slot offset, this).
    uint32_t NewObject(uint32_t size) {
        // The block comes from the guest's own allocator, through the first slot of its vtable, so
        // that a deleting destructor can really free it and heap_blocks shows whether it did.
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t o = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0x231348});
        // Each word holds 0x0B000000 plus its own offset, so a word that a routine left alone can
        // be told from one it wrote, and a misplaced copy shows where it came from. The size must
        // be a multiple of four.
        for (uint32_t w = 0; w < size; w += 4) WriteWords(o + w, {0x0B000000u + w});
        // Each object its own copy of the logging vtable (some tests put slots of their own).
        const uint32_t vtable = AllocData(4 * 64);
        for (uint32_t s = 0; s < 64; ++s) WriteWords(vtable + 4 * s, {ReadGuestU32(logging_vtable + 4 * s)});
        WriteWords(o, {vtable});
        return o;
    }
    // A script frame whose code holds one parameter code per value and the end code; the
    // handler (slot 0x2d) writes the values in turn.
    uint32_t MakeFrame(uint32_t object, std::vector<uint32_t> values) {
        // The code buffer has 16 bytes, which leaves room for 15 values and the end code. The last
        // frame word is the read position in that code; the tests compare it before and after to
        // see how many codes were consumed.
        const uint32_t node = AllocData(80), code = AllocData(16), frame = AllocData(16);
        for (size_t i = 0; i < values.size(); ++i) WriteBytes(code + i, "\x2d", 1);
        WriteBytes(code + values.size(), "\x41", 1);
        WriteWords(frame, {0, node, object, code});
        // The counter is shared because the handler outlives this function and may be copied; all
        // copies must advance the same position. Reading more values than were given throws from
        // at() instead of returning a stale one.
        auto next = std::make_shared<size_t>(0);
        // There is one table entry for the code, so each new frame replaces the handler of the one
        // before. A frame must therefore be run before the next is made; the handler also checks
        // that it is called for its own frame and object.
        WriteWords(kNativeTable + 4 * 0x2d,
                   {FakeAt(Stdcall(2, [this, object, frame, values, next](GuestContext* c,
                                                                          const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, object);
                       EXPECT_EQ(a[0], frame);
                       // The native has to clear the variable before it evaluates the parameter
                       // into it.
                       EXPECT_EQ(ReadGuestU32(a[1]), 0u);
                       RecordFrame(0x2d);
                       WriteGuestU32(a[1], values.at((*next)++));
                       return 0u;
                   }))});
        return frame;
    }
    uint32_t Level() {
        const uint32_t level = AllocData(8);
        WriteWords(level, {level_vtable});
        return level;
    }
    uint32_t Data(std::vector<uint32_t> words) {
        // The spare word keeps the allocation from being empty, so a list without elements still
        // has storage of its own.
        const uint32_t d = AllocData(4 * static_cast<uint32_t>(words.size()) + 4);
        for (size_t i = 0; i < words.size(); ++i) WriteWords(d + 4 * i, {words[i]});
        return d;
    }

    std::vector<std::pair<uint32_t, uint32_t>> log;
    std::vector<std::vector<uint32_t>> turns, frames, moves;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> composes;
    // A fixed seed gives the same sequence of raw numbers on each run, so the trial index in a
    // failure message is enough to find the case again.
    std::mt19937 rng{161};
    std::uniform_real_distribution<float> frame_value{-2.0f, 2.0f};
};

// ---- actor1212 ----

struct Carrier {
    uint32_t actor, level;
};

// Runs the carry on random places and rotations and rebuilds each move from the words saved
// beforehand. The path is: turn = rotation minus recorded rotation, one frame made from it, then
// for each carried actor its offset from the recorded location, that offset turned, and the
// carrier's present location added.
TEST_F(SmallActorTest, CarryMovesAndTurnsEachCarriedActorByTheCarriersChange) {
    std::uniform_real_distribution<float> place(-5000.0f, 5000.0f);
    std::uniform_int_distribution<uint32_t> angle(0, 0xFFFFFFFFu);
    for (int trial = 0; trial < 400; ++trial) {
        const uint32_t carrier = NewObject(1212), level = Level();
        WriteWords(carrier + 460, {1});
        WriteWords(carrier + 508, {level});
        // The single actor at +1080 is missing in every third trial and the list has 0 to 3
        // actors. As 3 and 4 share no factor, twelve trials in a row cover all combinations,
        // including trial 0 where nothing is carried.
        const uint32_t first = trial % 3 == 0 ? 0 : NewObject(1080);
        std::vector<uint32_t> carried;
        const uint32_t n = trial % 4;
        for (uint32_t i = 0; i < n; ++i) carried.push_back(NewObject(1080));
        WriteWords(carrier + 1080, {first});
        const uint32_t list = Data(carried);
        // A list is three words: storage, count, capacity. The carried count at +1100 is separate
        // from the list's own count; here they agree, and the edge-case test lets them differ.
        WriteWords(carrier + 1088, {list, n, n});
        WriteWords(carrier + 1100, {n});
        for (uint32_t c = 0; c < 3; ++c) {
            WriteWords(carrier + 620 + 4 * c, {Bits(place(rng))});
            WriteWords(carrier + 632 + 4 * c, {angle(rng)});
            WriteWords(carrier + 1188 + 4 * c, {Bits(place(rng))});
            WriteWords(carrier + 1200 + 4 * c, {angle(rng)});
        }
        std::vector<uint32_t> all = carried;
        // The actor at +1080 is carried ahead of the list, so it must also come first in the
        // expected order.
        if (first) all.insert(all.begin(), first);
        std::vector<std::vector<uint32_t>> rotations;
        for (uint32_t a : all) {
            for (uint32_t c = 0; c < 3; ++c) {
                WriteWords(a + 620 + 4 * c, {Bits(place(rng))});
                WriteWords(a + 632 + 4 * c, {angle(rng)});
            }
            // Saved now because the carry overwrites the rotations in place.
            rotations.push_back(ReadWords(a + 632, 3));
        }
        // The recorded place and rotation must be saved as well: the carry replaces them with the
        // present ones, and the expected moves are measured from the old values.
        const std::vector<uint32_t> location = ReadWords(carrier + 620, 3), rotation = ReadWords(carrier + 632, 3),
                                    recorded = ReadWords(carrier + 1188, 3),
                                    recorded_rotation = ReadWords(carrier + 1200, 3);
        std::vector<std::vector<uint32_t>> locations;
        for (uint32_t a : all) locations.push_back(ReadWords(a + 620, 3));
        log.clear();
        moves.clear();
        frames.clear();
        turns.clear();
        composes.clear();
        CallThiscall(kCarry, carrier);

        // The turn d and the frame it gave.
        std::vector<uint32_t> d(3);
        // Angles are subtracted as unsigned words and wrap: 0x10 minus 0x20 gives 0xFFFFFFF0, a
        // turn of 0x20 backwards.
        for (uint32_t c = 0; c < 3; ++c) d[c] = rotation[c] - recorded_rotation[c];
        // Exactly one turn is made per call, however many actors there are, and it is made even
        // when nothing is carried.
        ASSERT_EQ(turns, (std::vector<std::vector<uint32_t>>{d}));
        const std::vector<uint32_t>& f = frames.at(0);
        // Each carried actor: slot 28, the level's move to location + D turned, the rotation
        // composed with d, slot 124.
        ASSERT_EQ(moves.size(), all.size());
        std::vector<std::pair<uint32_t, uint32_t>> want_log;
        for (size_t k = 0; k < all.size(); ++k) {
            const uint32_t a = all[k];
            float delta[3];
            // The offset is rounded to float before it is turned, and the turned value is rounded
            // again before the carrier's location is added. Dropping either rounding here would
            // change the last bit in some trials.
            for (uint32_t c = 0; c < 3; ++c)
                delta[c] = static_cast<float>(double(Float(locations[k][c])) - Float(recorded[c]));
            std::vector<uint32_t> want{level, a};
            for (uint32_t c = 0; c < 3; ++c) {
                // Axis c starts at word 3 + 3 * c, after the three words of the origin.
                const double sum = double(delta[0]) * Float(f[3 + 3 * c]) + double(delta[1]) * Float(f[4 + 3 * c]) +
                                   double(delta[2]) * Float(f[5 + 3 * c]);
                const float r = static_cast<float>(sum);
                want.push_back(Bits(static_cast<float>(double(Float(location[c])) + r)));
            }
            want.push_back(0);
            want.push_back(0);
            ASSERT_EQ(moves[k], want) << trial << " " << k;
            ASSERT_EQ(composes[k], (std::pair<uint32_t, std::vector<uint32_t>>{a + 632, d}));
            for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(ReadGuestU32(a + 632 + 4 * c), rotations[k][c] + 3 * d[c]);
            // Slot 28 comes before and slot 124 after the actor's own move, and one actor is
            // finished before the next begins.
            want_log.push_back({28, a});
            want_log.push_back({124, a});
        }
        ASSERT_EQ(log, want_log);
        // The present place becomes the recorded one, so the next carry measures only the change
        // made since this call.
        EXPECT_EQ(ReadWords(carrier + 1188, 3), location);
        EXPECT_EQ(ReadWords(carrier + 1200, 3), rotation);
    }
}

TEST_F(SmallActorTest, CarryEdgeCases) {
    // Makes a carrier that has moved by 10 along x and has not turned. The list and the carried
    // count are given separately so that they can disagree.
    auto make = [&](uint32_t first, std::vector<uint32_t> list, uint32_t carried_count) {
        const uint32_t carrier = NewObject(1212);
        WriteWords(carrier + 460, {1});
        WriteWords(carrier + 508, {Level()});
        WriteWords(carrier + 1080, {first});
        WriteWords(carrier + 1088, {Data(list), static_cast<uint32_t>(list.size()), static_cast<uint32_t>(list.size())});
        WriteWords(carrier + 1100, {carried_count});
        WriteWords(carrier + 620, {Bits(110.0f), Bits(-20.0f), Bits(30.0f)});
        WriteWords(carrier + 1188, {Bits(100.0f), Bits(-20.0f), Bits(30.0f)});
        WriteWords(carrier + 632, {0x4000, 0x100, 0});
        WriteWords(carrier + 1200, {0x4000, 0x100, 0});
        return carrier;
    };
    // +460 = 0: nothing changes, not even the recorded place.
    {
        const uint32_t a = NewObject(1080), carrier = make(a, {}, 0);
        WriteWords(carrier + 460, {0});
        // The whole object is compared, so a write to any other word would show too.
        const std::vector<uint32_t> before = ReadWords(carrier, 1212 / 4);
        log.clear();
        turns.clear();
        CallThiscall(kCarry, carrier);
        EXPECT_EQ(ReadWords(carrier, 1212 / 4), before);
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(turns.empty());
    }
    // Nothing carried: only the recorded location and rotation change.
    {
        const uint32_t carrier = make(0, {}, 0);
        WriteWords(carrier + 632, {7, 8, 9});
        moves.clear();
        CallThiscall(kCarry, carrier);
        EXPECT_TRUE(moves.empty());
        // Location and rotation lie side by side, so six words from +1188 cover both and reach the
        // end of the 1212-byte object.
        EXPECT_EQ(ReadWords(carrier + 1188, 6), (std::vector<uint32_t>{Bits(110.0f), Bits(-20.0f), Bits(30.0f), 7, 8, 9}));
    }
    // A count above the list's and a zero element: only the list's non-zero actors move.
    {
        const uint32_t a = NewObject(1080), b = NewObject(1080);
        // The count says 7 but the list holds 3, so the loop must stop at the list's own count;
        // the zero in the middle is passed over without ending the loop.
        const uint32_t carrier = make(0, {a, 0, b}, 7);
        moves.clear();
        log.clear();
        CallThiscall(kCarry, carrier);
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(moves[0][1], a);
        EXPECT_EQ(moves[1][1], b);
        EXPECT_EQ(log, (std::vector<std::pair<uint32_t, uint32_t>>{{28, a}, {124, a}, {28, b}, {124, b}}));
    }
    // A carried count below the list's stops there.
    {
        const uint32_t a = NewObject(1080), b = NewObject(1080);
        // The opposite case: the list holds 2 but the carried count is 1. With the case above, the
        // loop runs to the smaller of the two counts.
        const uint32_t carrier = make(0, {a, b}, 1);
        moves.clear();
        CallThiscall(kCarry, carrier);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0][1], a);
    }
}

// Enters the carry in the middle of its list loop, at the point where the first element's offset
// is about to be turned. The routine must finish that element, go round for the second one, record
// the carrier's place and leave through its normal exit.
TEST_F(SmallActorTest, CarryListTransformEntryFinishesTheElementAndTheLoop) {
    const uint32_t a = NewObject(1080), b = NewObject(1080), level = Level();
    const uint32_t carrier = NewObject(1212);
    WriteWords(carrier + 508, {level});
    WriteWords(carrier + 1088, {Data({a, b}), 2, 2});
    WriteWords(carrier + 1100, {2});
    WriteWords(carrier + 620, {Bits(1.5f), Bits(2.5f), Bits(-3.5f)});
    WriteWords(b + 620, {Bits(4.0f), Bits(5.0f), Bits(6.0f)});
    WriteWords(carrier + 1188, {Bits(1.0f), Bits(1.0f), Bits(1.0f)});
    // The frame as the routine builds it, entered at index 0 with D and F in place.
    PrepareCall({});
    // These registers, the stack pointer and the head of the guard chain are what the routine must
    // give back. They are read after PrepareCall, which sets up the stack that the routine returns
    // through.
    const uint32_t marker_esp = ctx.esp, head = ReadGuestU32(kpcr), ebx = ctx.ebx, esi = ctx.esi, edi = ctx.edi,
                   ebp = ctx.ebp;
    auto push = [&](uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    };
    // Repeats the routine's prologue. The three pushes after ebp form the guard registration: try
    // level at ebp - 4, handler at ebp - 8, link at ebp - 0xc. The order and the sizes matter,
    // because the exit code finds the saved registers and the link by these positions.
    push(ctx.ebp);
    ctx.ebp = ctx.esp;
    push(0xFFFFFFFF);
    push(0x19f860);
    push(head);
    WriteGuestU32(kpcr, ctx.esp);
    // From ebp - 0xc this leads to ebp - 0xb4, and the three register pushes below end at ebp -
    // 0xc0, the value then stored at ebp - 0x10.
    ctx.esp -= 0xa8;
    push(ebx);
    push(esi);
    push(edi);
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    // Try level 0 marks the guarded block as entered; the push above had left it at -1.
    WriteGuestU32(ctx.ebp - 4, 0);
    // The three nines are the origin. They must not enter the result, and would shift it visibly
    // if they did.
    const float frame[12] = {9, 9, 9, 0.5f, 0.25f, 2, -1, 3, 0.125f, 1.5f, -2.5f, 4};
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(ctx.ebp - 0x84 + 4 * i, Bits(frame[i]));
    // The offset D of the first element, followed by the turn d. The first element's own location
    // is never set, since its offset is already worked out at this point.
    WriteWords(ctx.ebp - 0x30, {Bits(2.0f), Bits(-4.0f), Bits(8.0f)});
    WriteWords(ctx.ebp - 0x24, {0x10, 0x20, 0x30});
    ctx.esi = carrier;
    ctx.edi = 0;
    ctx.ebx = a;
    // The entry may not rely on eax, ecx or edx, so they hold a value that would show if it were
    // used.
    ctx.eax = ctx.ecx = ctx.edx = 0x0BAD0BAD;
    moves.clear();
    log.clear();
    LookupGuestFunction(kCarryListTransform)(&ctx);
    // The return has popped its return address, which leaves esp one word above where the call
    // began.
    EXPECT_EQ(ctx.esp, marker_esp + 4);
    EXPECT_EQ(std::vector<uint32_t>({ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}), std::vector<uint32_t>({ebx, esi, edi, ebp}));
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    ASSERT_EQ(moves.size(), 2u);
    // r = D . (F+12..20, F+24..32, F+36..44): (1 - 1 + 16, -2 - 12 + 1, 3 + 10 + 32).
    EXPECT_EQ(moves[0], (std::vector<uint32_t>{level, a, Bits(1.5f + 16.0f), Bits(2.5f - 13.0f), Bits(-3.5f + 45.0f), 0, 0}));
    EXPECT_EQ(moves[1][1], b);
    EXPECT_EQ(composes.at(0).second, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    // Slot 28 of the first actor is missing because that call lies before the entry point; the
    // second actor gets both calls.
    EXPECT_EQ(log, (std::vector<std::pair<uint32_t, uint32_t>>{{124, a}, {28, b}, {124, b}}));
    EXPECT_EQ(ReadWords(carrier + 1188, 3), ReadWords(carrier + 620, 3));
}

TEST_F(SmallActorTest, ListNativesReadTheirListAtTheIndex) {
    const uint32_t carrier = NewObject(1212);
    for (auto [native, list] : std::vector<std::pair<uint32_t, uint32_t>>{
             {kNativeAttached, 1088}, {kNativeListB, 1104}, {kNativeListC, 1120}}) {
        const uint32_t data = Data({0x11110000 + list, 0x22220000 + list, 0x33330000 + list});
        WriteWords(carrier + list, {data, 3, 3});
        for (uint32_t index : {0u, 2u}) {
            const uint32_t frame = MakeFrame(0x0F0B0008, {index}), result = AllocData(8);
            WriteWords(frame + 8, {0x0F0B0008});
            const uint32_t code = ReadGuestU32(frame + 12);
            CallThiscall(native, carrier, {frame, result});
            // The top halves count up with the index, and the list's offset is in the low half.
            // Index 2 of the list at +1088 must give 0x33330000 + 0x440, so a wrong list and a
            // wrong index both show.
            EXPECT_EQ(ReadGuestU32(result), (index + 1) * 0x11110000 + list);
            EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
        }
    }
}

TEST_F(SmallActorTest, ClassLifeCycles) {
    // Constructors: 0 gives 0; otherwise the base construction, the actor words, the
    // vtable and the empty lists.
    for (uint32_t entry : {kConstruct1212, kConstruct1132, kConstruct72, kConstruct1096})
        EXPECT_EQ(CallCdecl(entry, {0}), 0u);
    // actor adds the three words at 928, 932 and 936 to those expected to be zero. All words
    // outside these and the vtable must still hold NewObject's pattern, which shows that the
    // constructor writes nothing else.
    struct Construction {
        uint32_t entry, size, vtable;
        bool actor;
        std::vector<uint32_t> zeroed;
    };
    for (const Construction& c : std::vector<Construction>{
             {kConstruct1212, 1212, 0x247a88, true, {1088, 1092, 1096, 1104, 1108, 1112, 1120, 1124, 1128}},
             {kConstruct1132, 1132, 0x247748, true, {1080, 1084, 1088, 1092, 1096, 1100, 1104, 1108, 1112}},
             {kConstruct72, 72, 0x247968, false, {}},
             {kConstruct1096, 1096, 0x2479c0, true, {}}}) {
        const uint32_t o = NewObject(c.size);
        EXPECT_EQ(CallCdecl(c.entry, {o}), o);
        EXPECT_EQ(ReadGuestU32(o), c.vtable);
        for (uint32_t w = 4; w < c.size; w += 4) {
            const bool zero = std::find(c.zeroed.begin(), c.zeroed.end(), w) != c.zeroed.end() ||
                              (c.actor && (w == 928 || w == 932 || w == 936));
            ASSERT_EQ(ReadGuestU32(o + w), zero ? 0u : 0x0B000000u + w) << std::hex << c.entry << " " << w;
        }
    }
    // Destructors: vtable, conditional destroy, members in order, parent.
    struct Destruction {
        // entry is the plain destructor and remove the deleting one. free_return is the address to
        // which the call that frees the block returns inside remove; FreedSize uses it to
        // recognise that call.
        uint32_t entry, remove, size, vtable, free_return;
        std::vector<std::pair<uint32_t, uint32_t>> steps;  // (routine, offset)
    };
    for (const Destruction& d : std::vector<Destruction>{
             {kDestroy1212, kDelete1212, 1212, 0x247a88, 0x8f55a,
              {{kConditionalDestroy, 0}, {kWideStringDestroy, 1136}, {kActorBaseDestruct, 0}}},
             {kDestroy1132, kDelete1132, 1132, 0x247748, 0x8e76a, {{kConditionalDestroy, 0}, {kActorBaseDestruct, 0}}},
             {kDestroy72, kDelete72, 72, 0x247968, 0x8f39a,
              {{kConditionalDestroy, 0}, {kWideStringDestroy, 52}, {kWideStringDestroy, 40}, {kObjectBaseDestruct, 0}}},
             {kDestroy1096, kDelete1096, 1096, 0x2479c0, 0x8f45a,
              {{kConditionalDestroy, 0}, {kWideStringDestroy, 1080}, {kActorBaseDestruct, 0}}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << d.entry);
        // Flags 0 to 3 go to the deleting destructor, where only bit 0 decides about freeing: 1
        // and 3 free the object, 0 and 2 keep it. The value 4 is no flag but selects the plain
        // destructor, which must never free.
        for (uint32_t flags : {0u, 1u, 2u, 3u, 4u}) {
            const uint32_t o = NewObject(d.size);
            // The arrays of the two list classes each with storage.
            std::vector<uint32_t> blocks;
            // Listed from the highest offset down, the order in which the destructors release
            // them, so that blocks can be compared directly with the recorded calls.
            const std::vector<uint32_t> arrays = d.size == 1212 ? std::vector<uint32_t>{1120, 1104, 1088}
                                                 : d.size == 1132 ? std::vector<uint32_t>{1104, 1092, 1080}
                                                                  : std::vector<uint32_t>{};
            for (uint32_t at : arrays) {
                // Elements are 4 bytes in all three lists of the 1212-byte class, but in the
                // 1132-byte class only at +1104; its other two hold 12-byte elements.
                const uint32_t size = at == 1104 || d.size == 1212 ? 4 : 12;
                const uint32_t allocator = ReadGuestU32(0x2961a0);
                const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {2 * size, 0x231348});
                blocks.push_back(block);
                WriteWords(o + at, {block, 2, 2});
            }
            log.clear();
            // Cleared after the blocks above were allocated, so that only the destructor's own
            // calls are looked at.
            allocator_calls.clear();
            ClearStack();
            if (flags == 4) {
                CallThiscall(d.entry, o);
            } else {
                EXPECT_EQ(CallThiscall(d.remove, o, {flags}), o);
            }
            std::vector<std::pair<uint32_t, uint32_t>> want;
            for (auto [routine, offset] : d.steps) want.push_back({routine, o + offset});
            EXPECT_EQ(log, want);
            // NewObject gave the object a vtable of fakes, so finding the class's own table here
            // proves that the destructor stored it.
            EXPECT_EQ(ReadGuestU32(o), d.vtable);
            // Each array's storage went, in the order of the destructor.
            std::vector<uint32_t> shrunk;
            for (const AllocatorCall& a : allocator_calls)
                if (a.slot == 1) shrunk.push_back(a.block);
            EXPECT_EQ(shrunk, blocks);
            for (uint32_t at : arrays) EXPECT_EQ(ReadWords(o + at, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(heap_blocks.count(o), flags != 4 && (flags & 1) ? 0u : 1u) << flags;
            EXPECT_EQ(FreedSize(o, d.free_return), flags != 4 && (flags & 1) ? d.size : 0u) << flags;
        }
    }
    // The 4-byte destructor on an array without storage frees nothing.
    const uint32_t empty = MakeArray(0, 0, 5);
    allocator_calls.clear();
    CallThiscall(kDestroyElem4D, empty);
    EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));
    for (const AllocatorCall& a : allocator_calls) EXPECT_NE(a.slot, 2);
}

// ---- actor1132 ----

TEST_F(SmallActorTest, EntryGettersHoldTheIndexInsideTheTable) {
    const uint32_t actor = NewObject(1132);
    for (auto [getter, at, size] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {kEntryA, 1080, 12}, {kEntryB, 1092, 12}, {kEntryC, 1104, 4}}) {
        const uint32_t data = AllocData(3 * size);
        WriteWords(actor + at, {data, 3, 3});
        // Indices are signed and held to the table's ends: 3 and 7 give the last element, while
        // 0xFFFFFFFF and 0x80000000 are negative and give the first. An unsigned comparison would
        // send those two to the last element.
        for (auto [index, element] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {7, 2}, {3, 2}, {2, 2}, {1, 1}, {0, 0}, {0xFFFFFFFF, 0}, {0x80000000, 0}})
            EXPECT_EQ(CallThiscall(getter, actor, {index}), data + element * size) << index;
        // An empty table gives 0.
        WriteWords(actor + at, {data, 0, 3});
        EXPECT_EQ(CallThiscall(getter, actor, {5}), 0u);
        WriteWords(actor + at, {data, 3, 3});
    }
}

TEST_F(SmallActorTest, EntryNativesCopyWhatTheirSlotReturns) {
    const uint32_t actor = NewObject(1132);
    const uint32_t entries = Data({0xE0000001, 0xE0000002, 0xE0000003});
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    // Replaces one slot in this object's own vtable copy. The fake records the slot and the index,
    // which must arrive unchanged, since holding it inside the table is the getter's task.
    auto slot = [&](uint32_t offset, uint32_t answer) {
        WriteWords(ReadGuestU32(actor) + offset,
                   {FakeAt(Stdcall(1, [&asked, offset, answer](GuestContext*, const std::vector<uint32_t>& a) {
                       asked.push_back({offset, a[0]});
                       return answer;
                   }))});
    };
    for (auto [native, offset, words] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {kNativeEntryA, 196, 3}, {kNativeEntryB, 200, 3}, {kNativeEntryC, 204, 1}}) {
        for (uint32_t answer : {entries, 0u}) {
            slot(offset, answer);
            asked.clear();
            const uint32_t frame = MakeFrame(0x0F0B1132, {0x1D}), result = Data({0xAAAA0001, 0xAAAA0002, 0xAAAA0003, 0xAAAA0004});
            WriteWords(frame + 8, {0x0F0B1132});
            const uint32_t code = ReadGuestU32(frame + 12);
            CallThiscall(native, actor, {frame, result});
            EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{offset, 0x1D}}));
            // The index's code and the end of the list are read.
            EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
            for (uint32_t w = 0; w < 4; ++w) {
                // Words past the element's size keep their old value, and a null answer gives
                // zeros for the element's words only. For the C native and a real entry the result
                // is 0xE0000001 followed by the untouched 0xAAAA0002 to 0xAAAA0004.
                const uint32_t want = w >= words ? 0xAAAA0001 + w : answer ? 0xE0000001 + w : 0u;
                EXPECT_EQ(ReadGuestU32(result + 4 * w), want) << offset << " " << w;
            }
        }
    }
    // The C native through the real getter on a table of one entry.
    WriteWords(ReadGuestU32(actor) + 204, {kEntryC});
    WriteWords(actor + 1104, {Data({0xC0FFEE04}), 1, 1});
    const uint32_t frame = MakeFrame(0x0F0B1132, {0}), result = AllocData(8);
    WriteWords(frame + 8, {0x0F0B1132});
    CallThiscall(kNativeEntryC, actor, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 0xC0FFEE04u);
    // The A native through the real getter on an empty table (storage kept): zero words,
    // nothing read before the storage.
    WriteWords(ReadGuestU32(actor) + 196, {kEntryA});
    const uint32_t kept = Data({0xBEF0BEF0, 0xBEF1BEF1, 0xBEF2BEF2, 0xBEF3BEF3, 0xBEF4BEF4, 0xBEF5BEF5});
    // The table's storage starts 12 bytes into the data, so an element read at index -1 would be
    // real, recognisable words instead of a fault.
    WriteWords(actor + 1080, {kept + 12, 0, 1});
    const uint32_t frame_a = MakeFrame(0x0F0B1132, {4}), result_a = Data({1, 2, 3});
    WriteWords(frame_a + 8, {0x0F0B1132});
    CallThiscall(kNativeEntryA, actor, {frame_a, result_a});
    EXPECT_EQ(ReadWords(result_a, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(SmallActorTest, EndPointNativeTakesTheLastPointOrTheQuerysVector) {
    const uint32_t self = AllocData(16);
    const uint32_t points = Data({1, 2, 3, 0x7E000004, 0x7E000005, 0x7E000006, 0x7E000007, 0x7E000008, 0x7E000009});
    const uint32_t with_points = AllocData(192), without_points = AllocData(192), negative_count = AllocData(192);
    // The storage is at +180 and the count at +184, with 12 bytes per point; with three points the
    // last one is words 6 to 8 of the data.
    WriteWords(with_points + 180, {points, 3});
    WriteWords(without_points + 180, {points, 0});
    // An unsigned reading would go unnoticed with an ordinary address. Here 12 * 0x80000001 wraps
    // to 12, so the last point would be found at the storage itself and give 0x7E000007, not the
    // query's vector.
    WriteWords(negative_count + 180, {points + 24, 0x80000001});  // signed: no points
    for (auto [p, want] : std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{
             {with_points, {0x7E000007, 0x7E000008, 0x7E000009}},
             {without_points, {0x51000001, 0x51000002, 0x51000003}},
             {negative_count, {0x51000001, 0x51000002, 0x51000003}},
             {0, {0x51000001, 0x51000002, 0x51000003}}}) {
        const uint32_t o = NewObject(160);
        std::vector<uint32_t> query;
        WriteWords(ReadGuestU32(o) + 152, {FakeAt(Stdcall(2, [this, &query, p = p](GuestContext* c, const std::vector<uint32_t>& a) {
                       query = {c->ecx, a[0]};
                       // The four-word result must be cleared before the query: the first word
                       // receives the object with the points, the other three the fallback vector.
                       EXPECT_EQ(ReadWords(a[1], 4), (std::vector<uint32_t>{0, 0, 0, 0}));
                       WriteGuestU32(a[1], p);
                       for (uint32_t k = 1; k < 4; ++k) WriteGuestU32(a[1] + 4 * k, 0x51000000 + k);
                       return 0u;
                   }))});
        const uint32_t frame = MakeFrame(0x0F0B0E4D, {o, 0x4B}), result = AllocData(16);
        WriteWords(frame + 8, {0x0F0B0E4D});
        const uint32_t code = ReadGuestU32(frame + 12);
        CallThiscall(kQueryEndPoint, self, {frame, result});
        EXPECT_EQ(query, (std::vector<uint32_t>{o, 0x4B}));
        EXPECT_EQ(ReadWords(result, 3), want);
        // Two parameter codes and the end of the list.
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
    }
    // A null object: zeros, nothing asked.
    const uint32_t frame = MakeFrame(0x0F0B0E4D, {0, 0x4B}), result = Data({9, 9, 9});
    WriteWords(frame + 8, {0x0F0B0E4D});
    CallThiscall(kQueryEndPoint, self, {frame, result});
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// ---- the file's other routines ----

TEST_F(SmallActorTest, Kind11FlagFollowsTheBaseRoutine) {
    Fake(kFlagUpdate, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             log.push_back({kFlagUpdate, c->ecx});
             WriteGuestU32(c->ecx + 392, ReadGuestU32(c->ecx + 392) | 0x10);
             return 0u;
         }));
    struct Case {
        uint32_t owner, kind, switch_word, link_after, flags_after;
    };
    // The link at +820 is cleared and the flag set only with a non-zero owner, kind 11 and a zero
    // switch. Kind 0x10B also counts, because only the low byte, 0x0B, is compared.
    for (const Case& c : std::vector<Case>{{0, 11, 0, 0x0A000820, 0x01000013},
                                           {0x0A000776, 11, 0, 0, 0x01800013},
                                           {0x0A000776, 10, 0, 0, 0x01000013},
                                           {0x0A000776, 0x10B, 0, 0, 0x01800013},
                                           {0x0A000776, 11, 0x5C00512C, 0x0A000820, 0x01000013}}) {
        const uint32_t actor = AllocData(1080);
        WriteWords(actor + 392, {0x01000003});
        WriteWords(actor + 756, {c.kind | 0xAB000000});
        WriteWords(actor + 776, {c.owner});
        WriteWords(actor + 820, {0x0A000820});
        WriteWords(kSwitch, {c.switch_word});
        log.clear();
        CallThiscall(kKind11, actor);
        EXPECT_EQ(log, (std::vector<std::pair<uint32_t, uint32_t>>{{kFlagUpdate, actor}}));
        EXPECT_EQ(ReadGuestU32(actor + 820), c.link_after) << c.kind;
        EXPECT_EQ(ReadGuestU32(actor + 392), c.flags_after) << c.kind;
    }
    WriteWords(kSwitch, {0});
}

TEST_F(SmallActorTest, CompactIndexPairWritesBothIndices) {
    // The compact-index format: sign 0x80, more 0x40 and six bits, then seven bits and
    // more 0x80 per byte.
    auto compact = [](int32_t v) {
        std::vector<uint8_t> out;
        // Negating as unsigned keeps the lowest 32-bit value defined, which a signed negation
        // would not.
        uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        // Traced for -70: the magnitude is 70, its low six bits are 6 and the sign adds 0x80. One
        // bit is left after the shift, so 0x40 is added, giving 0xC6, and the next byte is 0x01.
        uint8_t b = static_cast<uint8_t>((v < 0 ? 0x80 : 0) | (m & 0x3f));
        m >>= 6;
        if (m) b |= 0x40;
        out.push_back(b);
        while (m) {
            uint8_t next = m & 0x7f;
            m >>= 7;
            if (m) next |= 0x80;
            out.push_back(next);
        }
        return out;
    };
    std::mt19937 rng2(1610);
    // Values at the length limits: 63 is the largest for one byte, 64 already needs two, 8191
    // fills the 13 bits of two bytes, and the 31-bit extremes take five.
    std::vector<std::pair<int32_t, int32_t>> pairs{{1, -70}, {0, 63}, {64, -8191}, {0x7FFFFFFF, -0x7FFFFFFF}};
    // The random shift of 0 to 30 spreads the first value over all lengths; without it nearly all
    // values would need five bytes.
    for (int i = 0; i < 200; ++i) pairs.push_back({static_cast<int32_t>(rng2()) >> (rng2() % 31), static_cast<int32_t>(rng2())});
    const uint32_t archive = MakeArchive(false, true);
    for (uint32_t entry : {kPair, kPairJump}) {
        for (auto [x, y] : pairs) {
            const uint32_t pair = Data({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
            archive_bytes.clear();
            EXPECT_EQ(CallCdecl(entry, {archive, pair}), archive);
            std::vector<uint8_t> want = compact(x), second = compact(y);
            want.insert(want.end(), second.begin(), second.end());
            ASSERT_EQ(archive_bytes, want) << x << " " << y;
        }
    }
    // Checks the test's own encoder against bytes worked out by hand, since the comparisons above
    // are only as good as it is.
    EXPECT_EQ(compact(1), (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(compact(-70), (std::vector<uint8_t>{0xC6, 0x01}));
}

TEST_F(SmallActorTest, ForwardersJumpWithTheirArguments) {
    for (auto [entry, target] : std::vector<std::pair<uint32_t, uint32_t>>{{kForwardA, kRecordA}, {kForwardB, kRecordB}}) {
        std::vector<uint32_t> got;
        Fake(target, Cdecl(2, [&got, target = target](GuestContext*, const std::vector<uint32_t>& a) {
                 got = a;
                 // The answer depends on both the target and the first argument, so it shows that
                 // the right routine was reached and that its result came back unchanged.
                 return target ^ a[0];
             }));
        EXPECT_EQ(CallCdecl(entry, {0xA5C41FE0, 0x5EC02D00}), target ^ 0xA5C41FE0);
        EXPECT_EQ(got, (std::vector<uint32_t>{0xA5C41FE0, 0x5EC02D00}));
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// The catch pieces of the guarded routines: the rethrow of a caught text pointer and the
// name piece, which appends the routine's name text and throws the exception in flight.
TEST_F(SmallActorTest, CatchPiecesRethrowOrNameTheirRoutine) {
    constexpr uint32_t kFrame = 0x03E00000;
    // rethrow and unwind are the two entry points and name_text the text that the second one adds.
    // The second piece starts where the first one's throw would return, so unwind also serves as
    // the expected return address.
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
    };
    for (const Funclets& f : std::vector<Funclets>{{0x8ea28, 0x8ea3c, 0x247870},
                                                   {0x8ead8, 0x8eaec, 0x2478b8},
                                                   {0x8eb88, 0x8eb9c, 0x2478f0},
                                                   {0x8ef05, 0x8ef19, 0x247930},
                                                   {0x8f8c0, 0x8f8d4, 0x247bd8},
                                                   {0x8f956, 0x8f96a, 0x247bfc}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        // Gives each of the 16 words below the frame pointer its own value, so a copy taken from
        // the wrong local would be noticed.
        for (uint32_t off = 4; off <= 0x40; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
        const uint32_t caught = ReadGuestU32(kFrame - 0x14);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x140);
        // The caught pointer is copied from ebp - 0x14 to ebp - 0x18, and the address of the copy
        // is what gets thrown.
        EXPECT_EQ(t.object, kFrame - 0x18);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x18), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, f.unwind);
        history.clear();
        t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x140);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        // A null object is how the runtime's throw is asked to pass on the exception in flight.
        EXPECT_EQ(t.object, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// Each guarded routine runs its calls under its own frame handler; a destructor's try level
// counts the members still to be destroyed, the others' stays 0 in the guarded block.
TEST_F(SmallActorTest, GuardedRoutinesRunUnderTheirOwnHandlers) {
    // The try level -1: no member is left to destroy, so an exception from the parent's destructor
    // would run no clean-up here.
    constexpr uint32_t kLeft = 0xFFFFFFFF;
    struct Destruction {
        uint32_t entry, size;
        std::vector<std::vector<uint32_t>> frames;
    };
    // In the 1212-byte class the level is 4 before anything is destroyed and 3 while the string
    // goes. The levels for its three arrays do not appear, because the array destructors are real
    // and record nothing.
    for (const Destruction& d : std::vector<Destruction>{
             {kDestroy1212, 1212,
              {{kConditionalDestroy, 0x19f920, 4}, {kWideStringDestroy, 0x19f920, 3}, {kActorBaseDestruct, 0x19f920, kLeft}}},
             {kDestroy1132, 1132, {{kConditionalDestroy, 0x19f802, 3}, {kActorBaseDestruct, 0x19f802, kLeft}}},
             {kDestroy72, 72,
              {{kConditionalDestroy, 0x19f8ae, 2},
               {kWideStringDestroy, 0x19f8ae, 1},
               {kWideStringDestroy, 0x19f8ae, 0},
               {kObjectBaseDestruct, 0x19f8ae, kLeft}}},
             {kDestroy1096, 1096,
              {{kConditionalDestroy, 0x19f8d6, 1}, {kWideStringDestroy, 0x19f8d6, 0}, {kActorBaseDestruct, 0x19f8d6, kLeft}}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << d.entry);
        const uint32_t o = NewObject(d.size);
        // Empties the lists that fit in the object, as NewObject's pattern words would otherwise
        // be taken for storage to free. The size check keeps the writes inside the smaller
        // objects.
        for (uint32_t at : {1080u, 1088u, 1092u, 1104u, 1120u})
            if (at + 12 <= d.size) WriteWords(o + at, {0, 0, 0});
        guard_frames.clear();
        CallThiscall(d.entry, o);
        EXPECT_EQ(guard_frames, d.frames);
    }
    // The list natives.
    const uint32_t carrier = NewObject(1212);
    for (auto [native, list, handler] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {kNativeAttached, 1088, 0x19f830}, {kNativeListB, 1104, 0x19f840}, {kNativeListC, 1120, 0x19f850}}) {
        WriteWords(carrier + list, {Data({0x600D0000 + list}), 1, 1});
        const uint32_t frame = MakeFrame(0x0F0B0008, {0}), result = AllocData(4);
        WriteWords(frame + 8, {0x0F0B0008});
        guard_frames.clear();
        CallThiscall(native, carrier, {frame, result});
        EXPECT_EQ(guard_frames, (std::vector<std::vector<uint32_t>>{{0x2d, handler, 0}}));
    }
    // The carry.
    WriteWords(carrier + 460, {1});
    WriteWords(carrier + 508, {Level()});
    // With nothing carried, the turn is the only recording call left, so exactly one entry is
    // expected.
    WriteWords(carrier + 1080, {0});
    WriteWords(carrier + 1100, {0});
    guard_frames.clear();
    CallThiscall(kCarry, carrier);
    EXPECT_EQ(guard_frames, (std::vector<std::vector<uint32_t>>{{kRotate, 0x19f860, 0}}));
    // The kind-11 flag update.
    Fake(kFlagUpdate, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
             RecordFrame(kFlagUpdate);
             return 0u;
         }));
    const uint32_t actor = AllocData(1080);
    guard_frames.clear();
    CallThiscall(kKind11, actor);
    EXPECT_EQ(guard_frames, (std::vector<std::vector<uint32_t>>{{kFlagUpdate, 0x19f950, 0}}));
    // The compact-index pair: the frame outside the compact index's own, seen from the
    // archive's transfer slot.
    const uint32_t archive = MakeArchive(false, true), vtable = AllocData(4 * 32);
    // The archive gets a copy of its vtable in which only the transfer slot is replaced; its other
    // slots work as before.
    for (uint32_t s = 0; s < 32; ++s) WriteWords(vtable + 4 * s, {ReadGuestU32(ReadGuestU32(archive) + 4 * s)});
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>&) {
                   // The innermost registration belongs to the compact-index routine, so one link
                   // is followed to reach the pair routine's own.
                   const uint32_t outer = ReadGuestU32(ReadGuestU32(kpcr));
                   guard_frames.push_back({ReadGuestU32(outer + 4), ReadGuestU32(outer + 8)});
                   return 0u;
               }))});
    WriteWords(archive, {vtable});
    guard_frames.clear();
    EXPECT_EQ(CallCdecl(kPair, {archive, Data({1, 2})}), archive);
    // 1 and 2 each fit in one byte, so the transfer slot is called once per index, both times
    // inside the same guarded block.
    EXPECT_EQ(guard_frames, (std::vector<std::vector<uint32_t>>{{0x19f960, 0}, {0x19f960, 0}}));
}

}  // namespace TW_TEST_FILE_ID
