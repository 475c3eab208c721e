// The members of object52_c, object72_c and object84_c: constructors, destructor pairs,
// the guarded steps and the record serialiser, and the box and matrix helpers.
#include <random>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines that SetUp replaces with fakes. All but kFree also serve as the
// routine label in a recorded Step, so an expected list reads as a call sequence.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020, kFree = 0x11a40, kDestroyStep = 0x3b650,
                   kSerializeBase = 0x36fe0, kObject84Serialize = 0xe2e80;

// Fixture that swaps the called routines for recorders. Each recorder reads the guest exception
// chain at the moment of the call, so a test can check both the order of the calls and which frame
// and try level covered them.
struct MembersTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // The try level of the innermost frame, and of the frame outside it (0 when none).
        auto levels = [this](uint32_t* inner, uint32_t* outer) {
            // kpcr holds the head of the registration chain. A registration is the next pointer at
            // +0, the handler at +4 and the try level at +8, and 0xFFFFFFFF as the next pointer
            // ends the chain.
            uint32_t frame = ReadGuestU32(kpcr), next = ReadGuestU32(frame);
            *inner = ReadGuestU32(frame + 8);
            *outer = next == 0xFFFFFFFFu ? 0 : ReadGuestU32(next + 8);
        };
        Fake(kConditionalDestroy, Stdcall(0, [this, levels](GuestContext* c, const std::vector<uint32_t>&) {
                 uint32_t frame = ReadGuestU32(kpcr);
                 // The object's first word is read during the call, so the step shows which vtable
                 // was installed at that point. The word at +52 is read for every object, so even
                 // a 52-byte one needs a larger buffer behind it.
                 Step s{kConditionalDestroy, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 52),
                        ReadGuestU32(frame + 4)};
                 levels(&s.try_level, &s.outer_level);
                 steps.push_back(s);
                 return 1u;
             }));
        Fake(kBaseDestruct, Stdcall(0, [this, levels](GuestContext* c, const std::vector<uint32_t>&) {
                 // The fourth value is a fixed 0 because this recorder doesn't read the word at
                 // +52.
                 Step s{kBaseDestruct, c->ecx, ReadGuestU32(c->ecx), 0, ReadGuestU32(ReadGuestU32(kpcr) + 4)};
                 levels(&s.try_level, &s.outer_level);
                 steps.push_back(s);
                 return 0u;
             }));
        // The guarded steps run with this in the frame slot that the name funclets read.
        Fake(kDestroyStep, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 uint32_t frame = ReadGuestU32(kpcr);
                 // Here word0 holds the frame's slot at ebp-0x14, not the object's first word. The
                 // fake sets up no frame of its own, so ebp is still the calling routine's.
                 steps.push_back({kDestroyStep, c->ecx, ReadGuestU32(c->ebp - 0x14), 0, ReadGuestU32(frame + 4),
                                  ReadGuestU32(frame + 8)});
                 return 0u;
             }));
        for (uint32_t f : {kSerializeBase, kObject84Serialize})
            Fake(f, Stdcall(1, [this, f](GuestContext* c, const std::vector<uint32_t>& a) {
                     uint32_t frame = ReadGuestU32(kpcr);
                     // For the two serialisers word0 is the stack argument and word52 is the
                     // frame's slot at ebp-0x14.
                     steps.push_back({f, c->ecx, a[0], ReadGuestU32(c->ebp - 0x14), ReadGuestU32(frame + 4),
                                      ReadGuestU32(frame + 8)});
                     return 0u;
                 }));
        Fake(kFree, Recorder(2, &frees));
    }
    // One recorded call. The meaning of word0 and word52 depends on the routine, as each fake
    // fills them differently; outer_level stays 0 where the fake doesn't measure it.
    struct Step {
        uint32_t routine, self, word0, word52, handler, try_level = 0, outer_level = 0;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> steps;
    std::vector<RecordedCall> frees;
};

TEST_F(MembersTest, InternalConstructorsSetTheirFieldsAndLeaveNullAlone) {
    // With no memory they return at once, eax as it was.
    ctx.eax = 0x52EA0A52;
    // The constructor must leave eax alone on null, so the preset value comes back as the result.
    // The second call uses a different value, so a leftover from the first can't satisfy it.
    EXPECT_EQ(CallCdecl(0x5f790, {0}), 0x52EA0A52u);
    ctx.eax = 0x72EA0A72;
    EXPECT_EQ(CallCdecl(0x5f7c0, {0}), 0x72EA0A72u);
    uint32_t o52 = AllocData(52), o72 = AllocData(72);
    for (uint32_t o : {o52, o72})
        for (uint32_t i = 0; i < 72 && (o != o52 || i < 52); i += 4) WriteGuestU32(o + i, 0xC0DE0000 + i);
    EXPECT_EQ(CallCdecl(0x5f790, {o52}), o52);
    EXPECT_EQ(ReadWords(o52, 1)[0], 0x23e8f8u);
    // The words at +40 and +44 are cleared, while +48 keeps its fill value, 0xC0DE0030, which
    // proves the constructor doesn't touch it.
    EXPECT_EQ(ReadWords(o52 + 40, 3), (std::vector<uint32_t>{0, 0, 0xC0DE0000 + 48}));
    EXPECT_EQ(CallCdecl(0x5f7c0, {o72}), o72);
    EXPECT_EQ(ReadGuestU32(o72), 0x23e958u);
    // Covers +40 to +68: two cleared words, the untouched one at +48, the pointer stored at +52,
    // then four cleared words.
    EXPECT_EQ(ReadWords(o72 + 40, 8), (std::vector<uint32_t>{0, 0, 0xC0DE0000 + 48, 0x23e950, 0, 0, 0, 0}));

    // Six words are filled but the constructor writes five: the vtable and four zeros. The sixth,
    // at +20, must keep 0xFEED.
    uint32_t loader = AllocData(24);
    WriteWords(loader, {1, 2, 3, 4, 5, 0xFEED});
    EXPECT_EQ(CallThiscall(0x5f310, loader), loader);
    EXPECT_EQ(ReadWords(loader, 6), (std::vector<uint32_t>{0x23e8f0, 0, 0, 0, 0, 0xFEED}));
}

TEST_F(MembersTest, DestructorsRunTheChainAndDeletesFreeOnBitZero) {
    // The del entry is the one called, and destroy merely labels the trace. The size is what the
    // deleting destructor must hand to the free routine.
    struct Pair {
        uint32_t destroy, del, size;
    };
    for (const Pair& p : {Pair{0x5f330, 0x5f7a0, 52}, Pair{0x5f6c0, 0x5f710, 84}, Pair{0x5f7f0, 0x5f7d0, 72}}) {
        SCOPED_TRACE(testing::Message() << std::hex << p.destroy);
        // 0xFFFFFFFE has every bit set except bit zero, so a routine that frees on any nonzero
        // flag would fail here.
        for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
            uint32_t o = AllocData(84);
            const uint32_t word52 = ReadGuestU32(o + 52);   // not written by the 52- and 84-byte ones
            steps.clear();
            frees.clear();
            // The object's address comes back even when it was freed. The free routine is a
            // recorder, so the memory stays readable.
            EXPECT_EQ(CallThiscall(p.del, o, {flags}), o);
            std::vector<Step> want;
            if (p.size == 72) {
                // object52_c's destructor runs while object72_c's frame is at -1.
                want = {{kConditionalDestroy, o, 0x23e958, 0x23e950, 0x19c7d8, 0, 0},
                        {kConditionalDestroy, o, 0x23e8f8, 0x23e950, 0x19c7b8, 0, 0xFFFFFFFF},
                        {kBaseDestruct, o, 0x23e8f8, 0, 0x19c7b8, 0xFFFFFFFF, 0xFFFFFFFF}};
            } else {
                uint32_t vtable = p.size == 52 ? 0x23e8f8 : 0x23ea78;
                // The conditional destroy runs at try level 0, and the level is back to -1 before
                // the base destructor is called.
                want = {{kConditionalDestroy, o, vtable, word52, 0x19c7b8, 0},
                        {kBaseDestruct, o, vtable, 0, 0x19c7b8, 0xFFFFFFFF}};
            }
            EXPECT_EQ(steps, want);
            if (flags & 1) {
                // Asserted rather than expected, because the next line indexes the first entry.
                ASSERT_EQ(frees.size(), 1u);
                EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{o, p.size}));
            } else {
                EXPECT_TRUE(frees.empty());
            }
        }
    }
}

TEST_F(MembersTest, GuardedStepsRunUnderTheirFrames) {
    uint32_t o = AllocData(92);
    // The first element fixes the pair type for the other two, which are bare braces.
    for (auto [entry, handler] : {std::pair{0x5f3e0u, 0x19c760u}, {0x5f500u, 0x19c780u}, {0x5f570u, 0x19c790u}}) {
        steps.clear();
        CallThiscall(entry, o);
        EXPECT_EQ(steps, (std::vector<Step>{{kDestroyStep, o, o, 0, handler, 0}}));
    }
    steps.clear();
    CallThiscall(0x5f5e0, o, {0xA5C41BE0});
    // The argument is an arbitrary marker that the fake records and never dereferences, so its
    // arrival proves it was passed on unchanged.
    EXPECT_EQ(steps, (std::vector<Step>{{kSerializeBase, o, 0xA5C41BE0, o, 0x19c7a0, 0}}));

    // The record: the object84_c part, 4 raw bytes of the index, the reference's address.
    uint32_t archive = AllocData(24), vtable = AllocData(64);
    WriteWords(archive, {vtable});
    std::vector<std::vector<uint32_t>> transfers;
    for (uint32_t slot : {1u, 6u}) {
        int args = slot == 1 ? 2 : 1;
        // The archive's first word points at the table, and slot n lies at 4 * n, so slot 6 is at
        // +24. The argument count must match each slot, since a stdcall callee removes its own
        // arguments from the stack.
        WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(args, [&transfers, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                          std::vector<uint32_t> t{slot, c->ecx};
                          t.insert(t.end(), a.begin(), a.end());
                          transfers.push_back(t);
                          return 0u;
                      })));
    }
    steps.clear();
    CallThiscall(0x5f450, o, {archive});
    EXPECT_EQ(steps, (std::vector<Step>{{kObject84Serialize, o, archive, o, 0x19c770, 0}}));
    EXPECT_EQ(transfers, (std::vector<std::vector<uint32_t>>{{1, archive, o + 84, 4}, {6, archive, o + 88}}));
}

// The teardown's entries at the step's call and at the last release, in a frame laid out
// as the body builds it: saved ebp at [ebp], the registration at [ebp-0xc], this at
// [ebp-0x14], ebx, esi, edi saved below the locals.
TEST_F(MembersTest, TeardownEntriesFinishTheFrame) {
    constexpr uint32_t kOldHead = 0x03D0C000, kCallerEbp = 0x0EB9EB90;
    const uint32_t o = AllocData(92);
    for (bool from_call : {true, false}) {
        SCOPED_TRACE(from_call ? "0x5f408" : "0x5f41a");
        steps.clear();
        PrepareCall({});
        // The return address takes the word at kStackTop-4 and the saved ebp the one below it.
        // Once both are popped, esp must equal kStackTop.
        const uint32_t frame = kStackTop - 8;
        // Eleven words from ebp-0x28 up to ebp. The three markers are edi, esi and ebx, the slot
        // at ebp-0x10 holds the saved esp, and the 0 before the caller's ebp is the try level at
        // ebp-4.
        WriteWords(frame - 0x28, {0xD1D1D1D1, 0x51515151, 0xB1B1B1B1, 0, 0, o, frame - 0x28, kOldHead, 0x19c760, 0,
                                  kCallerEbp});
        WriteGuestU32(kpcr, frame - 0xc);
        ctx.ebp = frame;
        ctx.esp = frame - 0x28;
        ctx.ecx = o;
        LookupGuestFunction(from_call ? 0x5f408 : 0x5f41a)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kCallerEbp);
        if (from_call) {
            EXPECT_EQ(steps, (std::vector<Step>{{kDestroyStep, o, o, 0, 0x19c760, 0}}));
            EXPECT_EQ(ReadGuestU32(kpcr), kOldHead);
            EXPECT_EQ(std::vector<uint32_t>({ctx.edi, ctx.esi, ctx.ebx}),
                      std::vector<uint32_t>({0xD1D1D1D1, 0x51515151, 0xB1B1B1B1}));
        } else {
            EXPECT_TRUE(steps.empty());
        }
        // Ends the chain again, so the next pass doesn't start from a registration in a discarded
        // frame.
        WriteGuestU32(kpcr, 0xFFFFFFFF);
    }
}

TEST_F(MembersTest, GuardFuncletsNameTheRoutineAndRethrow) {
    constexpr uint32_t kFrame = 0x03E00100, kFullName = 0x36be0;
    // The fake returns the object's address with 0x0E in the top byte, so the logged name can be
    // traced to the object. The address is cut to 24 bits below to keep that byte free: 0x123450
    // would give 0x0E123450.
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0E000000 | c->ecx; }));
    const uint32_t object = AllocData(92) & 0xFFFFFF;
    WriteGuestU32(kFrame - 0x14, object);
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
        bool full_name;
    };
    for (const Funclets& f : {Funclets{0x5f41e, 0x5f432, 0x23e9b0, false}, Funclets{0x5f4b1, 0x5f4c5, 0x23e9d8, true},
                              Funclets{0x5f53e, 0x5f552, 0x23ea00, false}, Funclets{0x5f5ae, 0x5f5c2, 0x23ea24, false},
                              Funclets{0x5f627, 0x5f63b, 0x23ea4c, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        history.clear();
        // The caught value differs for each entry, so a value left by the previous pass can't be
        // mistaken for a fresh copy.
        WriteGuestU32(kFrame - 0x18, 0x00C0FFEE + f.rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x60);
        EXPECT_EQ(t.object, kFrame - 0x1c);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x1c), 0x00C0FFEE + f.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        // The throw call ends the rethrow funclet, so its return address equals the start of the
        // unwind funclet: 0x5f41e + 0x14 is 0x5f432.
        EXPECT_EQ(t.return_address, f.rethrow + 0x14);
        t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x60);
        ASSERT_EQ(history.size(), f.full_name ? 2u : 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        if (f.full_name) {
            EXPECT_EQ(history[1].args[0], 0x22a69cu);
            EXPECT_EQ(history[1].args[1], 0x0E000000 | object);
        }
        // A null object is how the C++ runtime's throw routine is told to rethrow the exception in
        // flight.
        EXPECT_EQ(t.object, 0u);
    }
    // From the store: eax the caught text, ecx the throw slot, both pushed words in place.
    ctx.ebp = kFrame;
    ctx.esp = kFrame - 0x68;
    WriteWords(ctx.esp, {kFrame - 0x1c, 0x26950c});
    ctx.eax = 0x0C0FFEE1;
    ctx.ecx = kFrame - 0x1c;
    try {
        LookupGuestFunction(0x5f42a)(&ctx);
        ADD_FAILURE() << "returned";
    } catch (const GuestThrowReachedHost& t) {
        EXPECT_EQ(t.object, kFrame - 0x1c);
        EXPECT_EQ(t.return_address, 0x5f432u);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x1c), 0x0C0FFEE1u);
    }
}

TEST_F(MembersTest, BoxAndMatrixHelpers) {
    uint32_t box = AllocData(28);
    for (uint32_t i = 0; i < 28; ++i) WriteGuestU8(box + i, 0x40 + i);
    EXPECT_EQ(CallThiscall(0x5f670, box), 0u);
    std::vector<uint8_t> bytes(28);
    for (uint32_t i = 0; i < 28; ++i) bytes[i] = ReadGuestU8(box + i);
    std::vector<uint8_t> want(25, 0);
    // The first 25 bytes are cleared and the last three keep their fill, so byte 25 is still 0x59.
    // A clear rounded up to whole words would fail.
    want.insert(want.end(), {0x40 + 25, 0x40 + 26, 0x40 + 27});
    EXPECT_EQ(bytes, want);

    uint32_t m = AllocData(68);
    for (uint32_t i = 0; i < 17; ++i) WriteGuestU32(m + 4 * i, 0x3F800000 + i);
    EXPECT_EQ(CallThiscall(0x5f2f0, m), m);
    EXPECT_EQ(ReadWords(m, 17), [] {
        std::vector<uint32_t> w(16, 0);
        w.push_back(0x3F800000 + 16);
        return w;
    }());

    // Assignment from a matrix by value, the result a copy; with the result being this.
    std::mt19937 rng(119);
    for (bool onto_self : {false, true}) {
        std::vector<uint32_t> value(16);
        for (auto& v : value) v = rng();
        uint32_t result = onto_self ? m : AllocData(68);
        if (!onto_self) WriteGuestU32(result + 64, 0x0B0FFE12u);  // the word behind the buffer
        PrepareCall({});
        ctx.esp -= 64;
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(ctx.esp + 4 * i, value[i]);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, result);
        // After 64 bytes of matrix and 4 of result pointer, esp+68 is the return marker that
        // PrepareCall left. It is copied below the arguments, where the callee expects its return
        // address.
        uint32_t marker = ReadGuestU32(ctx.esp + 68);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, marker);
        ctx.ecx = m;
        WriteGuestU32(m + 64, 0x0A11E64u);  // the word behind this is not the matrix's
        LookupGuestFunction(0x5f730)(&ctx);
        EXPECT_EQ(ctx.eax, result);
        EXPECT_EQ(ReadWords(m, 16), value);
        EXPECT_EQ(ReadGuestU32(m + 64), 0x0A11E64u);
        EXPECT_EQ(ReadWords(result, 16), value);
        if (!onto_self) EXPECT_EQ(ReadGuestU32(result + 64), 0x0B0FFE12u);
        // The callee pops the copied marker and 68 bytes of arguments, which leaves esp on the
        // original marker at kStackTop-4.
        EXPECT_EQ(ctx.esp, kStackTop - 4);
    }

    // From the loop head with two rows left: the first two rows of this are kept, the
    // last two come from edx, and the buffer is a copy of the whole.
    std::vector<uint32_t> kept(16), rows(8);
    for (auto& v : kept) v = rng();
    for (auto& v : rows) v = rng();
    uint32_t source = AllocData(32), result = AllocData(64);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(m + 4 * i, kept[i]);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(source + 4 * i, rows[i]);
    PrepareCall({});
    // Room for the by-value matrix is reserved but not filled, because this entry takes its
    // remaining rows through edx. The space must still exist, as the return pops it.
    ctx.esp -= 64;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, result);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kHostCallReturnMarker);
    ctx.eax = 2;
    ctx.edx = source;
    ctx.ecx = m;
    WriteGuestU32(m + 64, 0x0A11E64u);
    LookupGuestFunction(0x5f75a)(&ctx);
    EXPECT_EQ(ReadGuestU32(m + 64), 0x0A11E64u);
    std::vector<uint32_t> rows_after(kept.begin(), kept.begin() + 8);
    rows_after.insert(rows_after.end(), rows.begin(), rows.end());
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ReadWords(m, 16), rows_after);
    EXPECT_EQ(ReadWords(result, 16), rows_after);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
}

}  // namespace TW_TEST_FILE_ID
