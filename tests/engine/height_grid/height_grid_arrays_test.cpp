// The height-grid records' array routines through a recording archive, against streams laid
// out by hand: each serialiser saved, loaded back and walked with 0, 1 and 3 elements (the
// 20-byte element with its middle words swapped in the stream), refused stored counts; the
// destroyers with and without storage, the checked removal at its edges and the 40-byte
// record's element destructor.
#include <cstdio>
#include <string>

#include "recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kArray32 = 0x105590, kObjectRefs = 0x1056e0, kArray24 = 0x105810, kArray20 = 0x105970,
                   kArray16 = 0x105be0;
constexpr uint32_t kFree16 = 0x105b30, kFree32 = 0x105d90, kFree4 = 0x105e40, kFree24 = 0x105ef0,
                   kFree24Inner = 0x105f06, kFree20 = 0x105fa0;
constexpr uint32_t kRemoveChecked = 0x104c70, kStringAt28 = 0x105d80, kMaskEmpty = 0x108350,
                   kMaskRemoveChecked = 0x1083a0, kEntryBytesDestroy = 0x104cf0;
constexpr uint32_t kRecord24 = 0x102650, kRecord32 = 0x1026b0, kWideStringDestroy = 0x12000,
                   kAssertFail = 0x31720;

struct HeightGridArraysTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        auto move = [this](uint32_t address, uint32_t size) { MoveBytes(address, size); };
        // Slot 5 also notes the name text of the innermost guard.
        WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({5, a[0], a[1]});
                       guard_names.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 8));
                       return 0u;
                   }))});
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this, move](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       StepCalled(c);
                       move(a[0], 4);
                       return c->ecx;
                   }))});
        // The element steps note their return addresses.
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this, move](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       StepCalled(c);
                       move(a[0], a[1]);
                       return 0u;
                   }))});
        // The record serialisers stand in as whole-record moves (slots 24 and 32 here).
        for (auto [address, size] : {std::pair{kRecord24, 24u}, std::pair{kRecord32, 32u}}) {
            Fake(address, Cdecl(2, [this, move, size = size](GuestContext* c, const std::vector<uint32_t>& a) {
                     ops.push_back({int(size), a[1]});
                     StepCalled(c);
                     move(a[1], size);
                     return a[0];
                 }));
        }
        Fake(kAssertFail, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 asserts.push_back({a[2], a[1], a[0]});  // (expression, file, line) as (line, file, expression)
                 assert_returns.push_back(ReadGuestU32(c->esp));
                 return 0u;
             }));
        // The copy the removal makes after a failed range check is past the array: the
        // stand-in copies only lengths that fit, so the reports can be looked at.
        Fake(0x13580, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 if (a[2] < 0x1000) std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        Fake(kEntryBytesDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 entries_destroyed.push_back(c->ecx);
                 return 0u;
             }));
        Fake(kWideStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 strings_destroyed.push_back(c->ecx);
                 return 0u;
             }));
        for (uint32_t t : {0x2537bcu, 0x2537d0u, 0x2537e4u, 0x2537f8u, 0x25380cu, 0x229994u, 0x2298e0u,
                           0x2298d4u, 0x2298c4u, 0x2298acu})
            WriteText(t, "name text");
    }
    // An element step's return address; with `squeezed` set, that array's max is put back to
    // its count, so the next element takes the growth step.
    void StepCalled(GuestContext* c) {
        step_returns.push_back(ReadGuestU32(c->esp));
        if (squeezed != 0) WriteGuestU32(squeezed + 8, ReadGuestU32(squeezed + 4));
    }
    uint32_t Block(uint32_t size) {
        const uint32_t b = AllocData(size);
        heap_blocks[b] = size;
        return b;
    }
    // An array whose storage holds `n` elements of `size` bytes, each byte distinct.
    uint32_t Filled(uint32_t n, uint32_t size, uint8_t seed, uint32_t slack = 2) {
        const uint32_t data = n == 0 ? 0 : Block(n * size);
        for (uint32_t i = 0; i < n * size; ++i) WriteGuestU8(data + i, static_cast<uint8_t>(seed + 7 * i));
        return MakeArray(data, n, n + slack);
    }
    std::vector<uint8_t> Data(uint32_t array, uint32_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(ReadGuestU32(array)));
        return {p, p + ReadGuestU32(array + 4) * size};
    }
    std::vector<uint32_t> guard_names, strings_destroyed, entries_destroyed, step_returns, assert_returns;
    uint32_t squeezed = 0;
    std::vector<std::array<uint32_t, 3>> asserts;
};

struct Member {
    uint32_t entry, size, name_text;
    std::vector<std::pair<int, uint32_t>> step;  // (slot, offset) per element, in stream order
};

// The stream is the compact count and each element's words in the step's order; a load
// reserves exactly N and restores memory order.
TEST_F(HeightGridArraysTest, SerialisersSaveLoadAndWalk) {
    const Member members[] = {
        {kArray32, 32, 0x2537bc, {{32, 0}}},
        {kObjectRefs, 4, 0x2537d0, {{6, 0}}},
        {kArray24, 24, 0x2537e4, {{24, 0}}},
        {kArray20, 20, 0x2537f8, {{1, 0}, {1, 4}, {1, 12}, {1, 8}, {1, 16}}},
        {kArray16, 16, 0x25380c, {{1, 0}, {1, 4}, {1, 8}, {1, 12}}},
    };
    for (const Member& m : members) {
        for (uint32_t n : {0u, 1u, 3u}) {
            SCOPED_TRACE(testing::Message() << std::hex << m.entry << " n=" << n);
            const uint32_t source = Filled(n, m.size, static_cast<uint8_t>(m.entry >> 4));
            uint32_t ar = Archive(false);
            guard_names.clear();
            EXPECT_EQ(CallCdecl(m.entry, {ar, source}), ar);
            std::vector<ArchiveOp> want = {{5, n * m.size, (n + 2) * m.size}, {kCompact, source + 4, n}};
            std::vector<uint8_t> bytes;
            Put32(bytes, n);
            const uint32_t data = ReadGuestU32(source);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t e = data + i * m.size;
                for (auto [slot, off] : m.step) {
                    if (slot == 1) {
                        want.push_back({1, e + off, 4});
                        for (uint32_t b = 0; b < 4; ++b) bytes.push_back(ReadGuestU8(e + off + b));
                    } else {
                        want.push_back({slot, e + off});
                        const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(e));
                        bytes.insert(bytes.end(), p, p + (slot == 6 ? 4 : slot));
                    }
                }
            }
            EXPECT_EQ(ops, want);
            EXPECT_EQ(stream, bytes);
            EXPECT_EQ(guard_names, std::vector<uint32_t>{m.name_text});

            // Loaded into an array that held 2 other elements with room for 4.
            const uint32_t target = Filled(2, m.size, 0x90);
            ar = Archive(true);
            EXPECT_EQ(CallCdecl(m.entry, {ar, target}), ar);
            EXPECT_EQ(ReadGuestU32(target + 4), n);
            EXPECT_EQ(ReadGuestU32(target + 8), n);  // exactly N, max 0 for an empty load
            EXPECT_EQ(Data(target, m.size), Data(source, m.size));
            EXPECT_EQ(ops.front(), (ArchiveOp{5, 2 * m.size, 4 * m.size}));
            EXPECT_EQ(cursor, stream.size());
            if (HasFailure()) return;
        }
    }
}

// A load's calls return inside its serialiser, in their order; the 24-byte one's growth
// call is its entry 0x1058cb (5 bytes), so the growth and the element steps after it return
// behind that entry. The steps squeeze the array so that every element after the first
// takes the growth step; the reallocation's return address is the word of the serialiser's
// range on the stack when it reaches the allocator.
TEST_F(HeightGridArraysTest, LoadCallsReturnInsideTheSerialiser) {
    struct Row {
        uint32_t entry, end, size, growth_return;  // end: the first funclet; 0: no exact return
    } rows[] = {
        {kArray32, 0x1056a4, 32, 0}, {kObjectRefs, 0x1057da, 4, 0}, {kArray24, 0x105932, 24, 0x1058d0},
        {kArray20, 0x105afc, 20, 0}, {kArray16, 0x105d42, 16, 0},
    };
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t reallocate = ReadGuestU32(allocator_vtable + 4);
    std::vector<uint32_t> realloc_returns;
    const Row* row = nullptr;
    WriteWords(allocator_vtable + 4, {FakeAt([&](GuestContext* c) {
                   for (uint32_t at = c->esp; at < kStackTop; at += 4) {
                       const uint32_t word = ReadGuestU32(at);
                       if (word > row->entry && word < row->end) realloc_returns.push_back(word);
                   }
                   LookupGuestFunction(reallocate)(c);
               })});
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        row = &r;
        const uint32_t source = Filled(3, r.size, static_cast<uint8_t>(r.entry >> 8));
        CallCdecl(r.entry, {Archive(false), source});
        const uint32_t target = Filled(1, r.size, 0x90);
        const uint32_t ar = Archive(true);
        realloc_returns.clear();
        step_returns.clear();
        squeezed = target;
        EXPECT_EQ(CallCdecl(r.entry, {ar, target}), ar);
        squeezed = 0;
        EXPECT_EQ(Data(target, r.size), Data(source, r.size));
        // The emptying, then the growth for the second and third elements.
        EXPECT_EQ(realloc_returns.size(), 3u);
        if (realloc_returns.size() != 3) break;
        const uint32_t growth = realloc_returns[1];
        EXPECT_EQ(realloc_returns[2], growth);
        EXPECT_LT(realloc_returns[0], growth);
        if (r.growth_return != 0) {
            EXPECT_EQ(growth, r.growth_return);
        }
        EXPECT_FALSE(step_returns.empty());
        for (uint32_t ret : step_returns) {
            EXPECT_GT(ret, growth);
            EXPECT_LT(ret, r.end);
        }
        if (HasFailure()) break;
    }
    WriteWords(allocator_vtable + 4, {reallocate});  // the stand-in refers to this test's locals
}

// Stored counts that are negative or reach 2^31 bytes end the load naming the routine.
TEST_F(HeightGridArraysTest, RefusesOutOfRangeCounts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Row {
        uint32_t entry, size;
        int32_t count;
        const char* pattern;
    } rows[] = {
        {kArray20, 20, -1, "00105970.*dyn_array_serialize_20.*-1"},
        {kArray32, 32, int32_t((1u << 31) / 32), "00105590.*dyn_array_serialize_32"},
        {kArray24, 24, int32_t((1u << 31) / 24 + 1), "00105810.*dyn_array_serialize_24"},
    };
    for (const Row& r : rows) {
        stream.clear();
        Put32(stream, uint32_t(r.count));
        const uint32_t ar = Archive(true), target = Filled(0, r.size, 0);
        EXPECT_DEATH(CallCdecl(r.entry, {ar, target}), r.pattern);
    }
}

// Each destroyer frees the storage and zeroes the record; without storage it never reaches
// the allocator; a negative count is reported at line 502 and the destroy goes on. The free
// and the report return where the array header's layout puts them (+0x86, +0x41).
TEST_F(HeightGridArraysTest, DestroyersFreeAndZero) {
    const std::pair<uint32_t, uint32_t> members[] = {{kFree16, 16}, {kFree32, 32}, {kFree4, 4}, {kFree24, 24},
                                                     {kFree20, 20}};
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t release = ReadGuestU32(allocator_vtable + 8);
    std::vector<uint32_t> free_returns;
    WriteWords(allocator_vtable + 8, {FakeAt([&](GuestContext* c) {
                   free_returns.push_back(ReadGuestU32(c->esp));
                   LookupGuestFunction(release)(c);
               })});
    for (auto [entry, size] : members) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        const uint32_t array = Filled(3, size, 0x21);
        const uint32_t data = ReadGuestU32(array);
        allocator_calls.clear();
        free_returns.clear();
        CallThiscall(entry, array, {});
        EXPECT_EQ(free_returns, std::vector<uint32_t>{entry + 0x86});
        EXPECT_TRUE(Released(data));
        EXPECT_EQ(heap_blocks.count(data), 0u);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadGuestU32(array + 4 * i), 0u);

        const uint32_t empty = MakeArray(0, 0, 0x5A);
        allocator_calls.clear();
        CallThiscall(entry, empty, {});
        EXPECT_TRUE(allocator_calls.empty());
        EXPECT_EQ(ReadGuestU32(empty + 8), 0u);
        EXPECT_TRUE(asserts.empty());

        const uint32_t negative = MakeArray(0, 0xFFFFFFFE, 0);
        CallThiscall(entry, negative, {});
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0][0], 502u);
        EXPECT_EQ(asserts[0][1], 0x2298e0u);
        EXPECT_EQ(asserts[0][2], 0x2298c4u);
        EXPECT_EQ(assert_returns, std::vector<uint32_t>{entry + 0x41});
        EXPECT_EQ(ReadWords(negative, 3), std::vector<uint32_t>(3, 0));
        asserts.clear();
        assert_returns.clear();
    }
    WriteWords(allocator_vtable + 8, {release});  // the stand-in refers to this test's locals
}

// The 24-byte destroyer's entry just after its frame is set up (registered, and its local
// word pushed: the entry is at the push of esi, one byte past the prologue's push of ecx):
// the rest frees the storage, zeroes the record, unlinks that frame and returns with esi
// and edi restored, the frame's words dropped.
TEST_F(HeightGridArraysTest, Destroyer24FromItsRegisteredFrame) {
    const uint32_t array = Filled(3, 24, 0x31);
    const uint32_t data = ReadGuestU32(array);
    PrepareCall({});
    const uint32_t head = ReadGuestU32(guest::Fs(&ctx, 0));
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0);
    guest::Push(&ctx, head);
    WriteGuestU32(guest::Fs(&ctx, 0), ctx.esp);
    guest::Push(&ctx, 0x10CA1F24);  // the frame's local word
    ctx.ecx = array;
    ctx.esi = ctx.edi = 0x0BADF00D;
    allocator_calls.clear();
    LookupGuestFunction(kFree24Inner)(&ctx);
    EXPECT_TRUE(Released(data));
    EXPECT_EQ(ReadWords(array, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), head);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, 0x0BADF00Du);
    EXPECT_EQ(ctx.edi, 0x0BADF00Du);
}

// The checked removal: each check at its edge, the removal of 32-byte elements, and the
// removal with index = count and count 0 passing every check and removing nothing. After a
// report a run whose move is empty goes on (-1, 4 and 5, -2 on three elements move 0 bytes).
TEST_F(HeightGridArraysTest, CheckedRemovalEdges) {
    struct Case {
        int32_t index, count;
        std::vector<uint32_t> lines;
    } cases[] = {
        {3, 0, {}}, {0, 3, {}}, {1, 1, {}}, {-1, 0, {501}}, {4, 0, {502}}, {-1, 4, {501}}, {5, -2, {502}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
        asserts.clear();
        const uint32_t array = Filled(3, 32, 0x41);
        const std::vector<uint8_t> before = Data(array, 32);
        CallThiscall(kRemoveChecked, array, {uint32_t(c.index), uint32_t(c.count)});
        std::vector<uint32_t> lines;
        for (auto& a : asserts) {
            lines.push_back(a[0]);
            EXPECT_EQ(a[1], 0x2298e0u);
        }
        for (uint32_t r : assert_returns) EXPECT_TRUE(r > kRemoveChecked && r < kEntryBytesDestroy) << std::hex << r;
        assert_returns.clear();
        // A report returns and the code goes on: the first report names the failing check.
        if (c.lines.empty()) {
            EXPECT_TRUE(lines.empty());
            std::vector<uint8_t> want = before;
            want.erase(want.begin() + 32 * c.index, want.begin() + 32 * (c.index + c.count));
            EXPECT_EQ(Data(array, 32), want);
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), c.lines.front());
            const uint32_t expression = lines.front() == 501 ? 0x2298d4 : lines.front() == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(asserts.front()[2], expression);
        }
    }
    // A run whose removal would move bytes outside the array stops after its reports.
    FakeAssertionsPrinted(kAssertFail);
    struct Outside {
        int32_t index, count;
        const char* output;
    };
    for (const Outside& c : {Outside{2, 2, "assertion 503\n"}, Outside{-1, 1, "assertion 501\n"},
                             Outside{4, 1, "assertion 502\nassertion 503\n"}})
        EXPECT_DEATH(CallThiscall(kRemoveChecked, Filled(3, 32, 0x43), {uint32_t(c.index), uint32_t(c.count)}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.count;
}

// The 40-byte record's element destructor destroys the string at +28 and nothing else.
TEST_F(HeightGridArraysTest, RecordStringDestructor) {
    const uint32_t record = AllocData(40);
    CallThiscall(kStringAt28, record, {});
    EXPECT_EQ(strings_destroyed, std::vector<uint32_t>{record + 28});
}

// Emptying the mask entries: each entry's byte array destroyed in order before the storage
// is resized to exactly the slack; an empty array with slack 0 destroys nothing.
TEST_F(HeightGridArraysTest, MaskEntriesEmptying) {
    for (auto [n, slack] : {std::pair{0u, 0u}, std::pair{3u, 5u}, std::pair{2u, 0u}}) {
        SCOPED_TRACE(testing::Message() << n << "," << slack);
        const uint32_t array = Filled(n, 16, 0x61);
        const uint32_t data = ReadGuestU32(array);
        entries_destroyed.clear();
        allocator_calls.clear();
        CallThiscall(kMaskEmpty, array, {slack});
        std::vector<uint32_t> want;
        for (uint32_t i = 0; i < n; ++i) want.push_back(data + 16 * i);
        EXPECT_EQ(entries_destroyed, want);
        EXPECT_EQ(ReadGuestU32(array + 4), 0u);
        EXPECT_EQ(ReadGuestU32(array + 8), slack);
        if (slack != 0) EXPECT_EQ(heap_blocks.at(ReadGuestU32(array)), 16 * slack);
    }
}

// The entry at the store of the new maximum: esi = the array, eax = the maximum, esi and edi
// saved above the return; it stores eax (not the slack word), keeps count and entries, and
// resizes to exactly that maximum before restoring both registers and popping the slack.
TEST_F(HeightGridArraysTest, MaskEntriesEmptyingFromTheMaximumStore) {
    const uint32_t array = Filled(2, 16, 0x51);
    PrepareCall({0x5AC5});
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    ctx.esi = array;
    ctx.edi = ctx.ecx = 0x0BADF00D;
    ctx.eax = 7;
    LookupGuestFunction(0x108384)(&ctx);
    EXPECT_TRUE(entries_destroyed.empty());
    EXPECT_EQ(ReadGuestU32(array + 4), 2u);
    EXPECT_EQ(ReadGuestU32(array + 8), 7u);
    EXPECT_EQ(heap_blocks.at(ReadGuestU32(array)), 16u * 7);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// The checked removal of mask entries: the range's entries destroyed, the tail moved down,
// each check reported at its edge; count 0 at index = count destroys nothing.
TEST_F(HeightGridArraysTest, MaskEntriesCheckedRemoval) {
    struct Case {
        int32_t index, count;
        uint32_t first_line;  // 0: no report
    } cases[] = {{3, 0, 0}, {0, 3, 0}, {1, 1, 0}, {-1, 0, 501}, {4, 0, 502}, {5, -2, 502}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
        asserts.clear();
        assert_returns.clear();
        entries_destroyed.clear();
        const uint32_t array = Filled(3, 16, 0x71);
        const uint32_t data = ReadGuestU32(array);
        const std::vector<uint8_t> before = Data(array, 16);
        CallThiscall(kMaskRemoveChecked, array, {uint32_t(c.index), uint32_t(c.count)});
        if (c.first_line == 0) {
            EXPECT_TRUE(asserts.empty());
            std::vector<uint32_t> want;
            for (int32_t i = c.index; i < c.index + c.count; ++i) want.push_back(data + 16 * i);
            EXPECT_EQ(entries_destroyed, want);
            std::vector<uint8_t> rest = before;
            rest.erase(rest.begin() + 16 * c.index, rest.begin() + 16 * (c.index + c.count));
            EXPECT_EQ(Data(array, 16), rest);
        } else {
            ASSERT_FALSE(asserts.empty());
            EXPECT_EQ(asserts.front()[0], c.first_line);
            EXPECT_EQ(asserts.front()[1], 0x2298e0u);
            // The reports return inside the routine, before the post-load step at 0x108440.
            for (uint32_t r : assert_returns) EXPECT_TRUE(r > kMaskRemoveChecked && r < 0x108440) << std::hex << r;
            // After the report a range that writes nothing destroys nothing.
            std::vector<uint32_t> want;
            for (int32_t i = std::max(c.index, 0); i < std::min(c.index + c.count, 3); ++i) want.push_back(data + 16 * i);
            EXPECT_EQ(entries_destroyed, want);
        }
    }
}

// When a report returns, a range that would destroy entries or move bytes outside the array
// stops the program before any entry is destroyed.
TEST_F(HeightGridArraysTest, MaskEntriesRemovalOutsideTheArrayStops) {
    FakeAssertionsPrinted(kAssertFail);
    struct Case {
        int32_t index, count;
        const char* output;
    };
    for (const Case& c : {Case{-1, 3, "assertion 501\n"}, Case{2, 2, "assertion 503\n"},
                          Case{4, 1, "assertion 502\nassertion 503\n"}}) {
        const uint32_t array = Filled(3, 16, 0x71);
        EXPECT_DEATH(CallThiscall(kMaskRemoveChecked, array, {uint32_t(c.index), uint32_t(c.count)}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.count;
    }
}

}  // namespace TW_TEST_FILE_ID
