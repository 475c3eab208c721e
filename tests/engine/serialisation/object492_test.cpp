// The object492 class: its serialiser through the recording archive of the typed arrays,
// with the remap rebuild checked against the stored form's definition, and its teardown.
#include <gtest/gtest.h>

#include <tuple>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSerialize = 0x65ab0, kDestroy = 0x66ce0, kConstruct = 0x66bf0, kGet460 = 0x66ca0;
constexpr uint32_t kRealloc = 0x30330, kCompactIndex = 0x37fc0, kParentSerialize = 0xb0020,
                   kParentConstruct = 0xafe20, kParentDestroy = 0x5f6c0, kConditionalDestroy = 0x36cb0,
                   kGenericRemove = 0x303e0, kDestroyElem4B = 0x1a5b0;

struct Object492Test : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, size = a[0];
                 const uint32_t max = ReadGuestU32(array + 8), count = ReadGuestU32(array + 4);
                 log.push_back({"realloc", array, size});
                 const uint32_t fresh = ReallocData(ReadGuestU32(array), max * size, count * size);
                 if (fresh != 0) heap_blocks[fresh] = max * size;
                 WriteGuestU32(array, fresh);
                 return 0u;
             }));
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Transfer(a[1], 4);
                 return a[0];
             }));
        Fake(kGenericRemove, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(kParentSerialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"parent", c->ecx, a[0]});
                 return 0u;
             }));
        archive = AllocData(32);
        const uint32_t vtable = AllocData(64);
        WriteWords(archive, {vtable, 0, 0, 0, 0, 0});
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          log.push_back({"bytes", a[0], a[1]});
                          Transfer(a[0], a[1]);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 20, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
        object = AllocData(492);
        // Its arrays empty and no archive, as the allocation zeroes an object past its header.
        for (uint32_t k = 40; k < 492; k += 4) WriteGuestU32(object + k, 0);
        // The vector lazy array's load (slot 0) is recorded; its items are already present.
        const uint32_t lazy_vtable = AllocData(16);
        WriteGuestU32(lazy_vtable, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          log.push_back({"load", c->ecx, 0});
                          return 0u;
                      })));
        WriteGuestU32(object + 84, lazy_vtable);
    }
    void Transfer(uint32_t address, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) {
            if (ReadGuestU32(archive + 16) != 0) {
                ASSERT_LT(read_at, stream.size());
                WriteGuestU8(address + i, stream[read_at++]);
            } else {
                stream.push_back(ReadGuestU8(address + i));
            }
        }
    }
    void Word(uint32_t w) {
        for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    // A loaded stream: seven empty arrays, eight words, the remap, the stride.
    void LoadStream(std::vector<uint16_t> remap, uint32_t stride) {
        stream.clear();
        read_at = 0;
        for (int k = 0; k < 7; ++k) Word(0);
        for (uint32_t k = 0; k < 8; ++k) Word(0x4400 + k);
        Word(static_cast<uint32_t>(remap.size()));
        for (uint16_t r : remap) {
            stream.push_back(static_cast<uint8_t>(r));
            stream.push_back(static_cast<uint8_t>(r >> 8));
        }
        Word(stride);
        WriteGuestU32(archive + 16, 1);
    }
    // Stored items 0..n-1, each three words n*16 + k.
    void StoredItems(uint32_t n) {
        const uint32_t data = AllocData(12 * n + 12);
        heap_blocks[data] = 12 * n;
        for (uint32_t i = 0; i < n; ++i) WriteWords(data + 12 * i, {i * 16, i * 16 + 1, i * 16 + 2});
        WriteWords(object + 104, {data, n, n});
    }
    std::vector<uint32_t> ItemFirstWords() {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ReadGuestU32(object + 108); ++i) out.push_back(ReadGuestU32(ReadGuestU32(object + 104) + 12 * i) / 16);
        return out;
    }
    struct Entry {
        std::string what;
        uint32_t a, b;
    };
    uint32_t archive = 0, object = 0;
    std::vector<uint8_t> stream;
    size_t read_at = 0;
    std::vector<Entry> log;
};

TEST_F(Object492Test, SavingWritesTheWordsInTheirStoredOrderAndNeverRebuilds) {
    for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(object + 444 + 4 * k, 0x4400 + k);
    WriteWords(object + 476, {AllocData(4), 2, 2});  // a remap that saving ignores
    StoredItems(3);
    WriteGuestU32(archive + 20, 1);  // the archive asks for the record items dropped first
    WriteWords(object + 136, {0, 0, 0});
    CallThiscall(kSerialize, object, {archive});
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].what, "realloc");
    EXPECT_EQ(log[0].a, object + 136);
    EXPECT_EQ(log[1].what, "parent");
    std::vector<uint32_t> words;
    for (const Entry& e : log)
        if (e.what == "bytes" && e.b == 4 && e.a >= object + 444 && e.a <= object + 488) words.push_back(e.a - object);
    EXPECT_EQ(words, (std::vector<uint32_t>{444, 448, 452, 472, 456, 460, 464, 468, 488}));
    for (const Entry& e : log) EXPECT_NE(e.what, "load");
    EXPECT_EQ(ItemFirstWords(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// Each array travels through the serialiser of its own item form, in the order of the
// members: one item in each shows the widths of its transfers.
TEST_F(Object492Test, EachArrayTravelsInItsOwnItemForm) {
    const struct {
        uint32_t offset;
        std::vector<uint32_t> widths;
    } arrays[] = {{360, {2}},       {372, {2}},          {384, {2, 2, 2, 2}}, {396, {2}},
                  {408, {2, 1, 1}}, {420, {4, 4, 1}},    {432, {2, 2, 2, 2}}};
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (const auto& a : arrays) {
        const uint32_t data = AllocData(16);
        WriteWords(object + a.offset, {data, 1, 1});
        uint32_t at = 0;
        for (uint32_t w : a.widths) {
            expected.push_back({data + at, w});
            at += w;
        }
    }
    CallThiscall(kSerialize, object, {archive});
    std::vector<std::pair<uint32_t, uint32_t>> items;
    for (const Entry& e : log)
        if (e.what == "bytes" && (e.a < object || e.a >= object + 492)) items.push_back({e.a, e.b});
    EXPECT_EQ(items, expected);
}

TEST_F(Object492Test, LoadingRebuildsFramesThroughTheRemap) {
    // Two items per frame, two frames, stride 3, remap (2, 0): items 2, 0, 5, 3.
    StoredItems(6);
    WriteGuestU32(object + 272, 2);
    WriteGuestU32(object + 276, 2);
    LoadStream({2, 0}, 3);
    // The frame starts out as junk: the local array is set up in full, and the object kept
    // for the name funclet at [ebp-0x1c] beside it stays (ebp = below the argument, the
    // return address and the saved ebp).
    for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
    CallThiscall(kSerialize, object, {archive});
    EXPECT_EQ(ReadGuestU32(kStackTop - 12 - 0x1c), object);
    EXPECT_EQ(read_at, stream.size());
    EXPECT_EQ(ItemFirstWords(), (std::vector<uint32_t>{2, 0, 5, 3}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(object + 104) + 12 * 2 + 8), 5u * 16 + 2);
    EXPECT_EQ(ReadWords(object + 480, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(object + 488), 3u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    // No remap: the items stay as loaded.
    StoredItems(6);
    LoadStream({}, 3);
    CallThiscall(kSerialize, object, {archive});
    EXPECT_EQ(ItemFirstWords(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    // F x P = 0 with a remap: no items, no remap.
    WriteGuestU32(object + 276, 0);
    LoadStream({1}, 3);
    CallThiscall(kSerialize, object, {archive});
    EXPECT_EQ(ReadGuestU32(object + 108), 0u);
    EXPECT_EQ(ReadGuestU32(object + 480), 0u);
}

TEST_F(Object492Test, RemapOutsideTheStoredItemsStops) {
    WriteGuestU32(object + 272, 2);
    WriteGuestU32(object + 276, 2);
    const struct {
        std::vector<uint16_t> remap;
        uint32_t stride;
    } cases[] = {{{2, 3}, 3}, {{2, 0}, 4}, {{1}, 3}};  // one past the items; a stride too long; a short remap
    for (const auto& c : cases) {
        StoredItems(6);
        LoadStream(c.remap, c.stride);
        EXPECT_DEATH(CallThiscall(kSerialize, object, {archive}), "object492_serialize");
    }
    WriteGuestU32(object + 276, static_cast<uint32_t>(-1));
    StoredItems(6);
    LoadStream({0, 1}, 3);
    EXPECT_DEATH(CallThiscall(kSerialize, object, {archive}), "object492_serialize");
    // Counts whose item bytes pass 2^64 are still counts out of range, not a short remap.
    WriteGuestU32(object + 272, 0x20000000);
    WriteGuestU32(object + 276, 0x7FFFFFFF);
    StoredItems(6);
    LoadStream({0, 1}, 3);
    EXPECT_DEATH(CallThiscall(kSerialize, object, {archive}), "stored frame count or items per frame out of range");
    // The largest frame that stays below 2^31 bytes passes that check (and stops at the remap).
    WriteGuestU32(object + 272, 178956970);
    WriteGuestU32(object + 276, 1);
    StoredItems(6);
    LoadStream({0, 1}, 3);
    EXPECT_DEATH(CallThiscall(kSerialize, object, {archive}), "the remap table is shorter than a frame");
    WriteGuestU32(object + 272, 178956971);
    StoredItems(6);
    LoadStream({0, 1}, 3);
    EXPECT_DEATH(CallThiscall(kSerialize, object, {archive}), "stored frame count or items per frame out of range");
}

// The serialiser entered in the loop that appends the rebuilt items (ebx of them appended,
// room for one: the second grows the array) and at that loop's exit (all appended; ebx 0
// there, so a jump back into the loop would append again), with the rebuilt array L in its
// frame: the rest appended, the records swapped, L emptied and destroyed, the remap emptied.
TEST_F(Object492Test, RebuildEnteredInItsAppendLoopAndAtItsExit) {
    for (const auto& [entry, appended, ebx] : {std::tuple{0x65d22u, 1u, 1u}, std::tuple{0x65d55u, 3u, 0u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        log.clear();
        const uint32_t rebuilt = AllocData(36), grown = AllocData(12 * 4);
        heap_blocks[rebuilt] = 36;
        heap_blocks[grown] = 48;
        WriteWords(rebuilt, {0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x30, 0x31, 0x32});
        WriteWords(object + 104, {grown, appended, appended});
        WriteWords(object + 476, {AllocData(8), 2, 2});
        WriteGuestU32(archive + 16, 1);
        PrepareCall({archive});
        const uint32_t top = ctx.esp;
        ctx.ecx = object;
        guest::GuardFrameEnter(&ctx, 0x19cca8, 0x1c);
        guest::SetTryState(&ctx, 1);
        WriteGuestU32(ctx.ebp - 0x1c, object);
        WriteWords(ctx.ebp - 0x28, {rebuilt, 3, 3});
        ctx.esi = object;
        ctx.edi = archive;
        ctx.ebx = ebx;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, top + 8);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        EXPECT_EQ(ReadWords(object + 104, 3), (std::vector<uint32_t>{rebuilt, 3, 3}));
        EXPECT_EQ(ItemFirstWords(), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(ReadWords(object + 480, 2), (std::vector<uint32_t>{0, 0}));
        // In the loop the second append grows the item array (max 2 + 2 * 3 / 8 + 32); then L, holding that
        // storage after the swap, is emptied in its frame slot, then the remap.
        const uint32_t local_items = top - 4 - 0x28;
        std::vector<std::pair<uint32_t, uint32_t>> reallocs;
        for (const Entry& e : log)
            if (e.what == "realloc") reallocs.push_back({e.a, e.b});
        std::vector<std::pair<uint32_t, uint32_t>> expected = {{local_items, 12}, {object + 476, 2}};
        if (entry == 0x65d22) expected.insert(expected.begin(), {object + 104, 12});
        EXPECT_EQ(reallocs, expected);
    }
}

TEST_F(Object492Test, ConstructionTeardownAndTheWordGetter) {
    Fake(kParentConstruct, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    for (uint32_t k = 0; k < 33; ++k) WriteGuestU32(object + 360 + 4 * k, 0xEE00 + k);
    EXPECT_EQ(CallThiscall(kConstruct, object), object);
    EXPECT_EQ(ReadGuestU32(object), 0x23f660u);
    EXPECT_EQ(ReadWords(object + 360, 21), std::vector<uint32_t>(21, 0));
    EXPECT_EQ(ReadWords(object + 444, 8)[0], 0xEE00u + 21);  // the words stay
    EXPECT_EQ(ReadWords(object + 476, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(CallThiscall(kGet460, object), 0xEE00u + 25);
    // Teardown: the own arrays last-declared first (the remap, +432 ... +360), then object360's.
    std::vector<uint32_t> order, sizes;
    Fake(kGenericRemove, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             order.push_back(c->ecx - object);
             sizes.push_back(a[2]);
             return 0u;
         }));
    Fake(kDestroyElem4B, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             order.push_back(c->ecx - object);
             return 0u;
         }));
    Fake(kConditionalDestroy, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    Fake(kParentDestroy, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             order.push_back(0);
             return 0u;
         }));
    CallThiscall(kDestroy, object);
    const std::vector<uint32_t> own = {476, 432, 420, 408, 396, 384, 372, 360};
    ASSERT_GE(order.size(), own.size());
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 8), own);
    ASSERT_GE(sizes.size(), 8u);
    EXPECT_EQ(std::vector<uint32_t>(sizes.begin(), sizes.begin() + 8), (std::vector<uint32_t>{2, 8, 12, 4, 2, 8, 2, 2}));
    EXPECT_EQ(order[8], 344u);  // object360's members follow
    EXPECT_EQ(order.back(), 0u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    // The deleting destructor runs the same teardown and frees through the allocator only with bit 0.
    for (uint32_t flags : {0u, 1u}) {
        order.clear();
        heap_blocks[object] = 492;
        EXPECT_EQ(CallThiscall(0x66cb0, object, {flags}), object);
        EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 8), own);
        EXPECT_EQ(heap_blocks.count(object), 1u - flags);
    }
}

// The funclets of the serialiser and of the vertex transform. The rethrow copies the caught
// text pointer into its throw slot and throws it; the transform's is 23 bytes (its catch slot
// lies beyond 128 bytes of ebp), so its throw returns at the name funclet behind it. The name
// funclet adds the routine's name, then the full name of the object its frame keeps (the
// first argument word reused as the buffer argument 0), then rethrows.
TEST_F(Object492Test, GuardFuncletsOfTheSerialiserAndTheTransform) {
    struct Row {
        uint32_t rethrow;
        int32_t catch_slot, throw_slot;
        uint32_t throw_return, unwind, name_text;
        int32_t this_slot;
    };
    const Row rows[] = {{0x65dc9, -0x18, -0x14, 0x65ddd, 0x65ddd, 0x23f3d8, -0x1c},
                        {0x651ae, -0x84, -0x14, 0x651c5, 0x651c5, 0x23f378, -0x20}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.rethrow);
        const uint32_t ebp = kStackTop - 0x100;
        // A word of its own in every frame slot, so that a neighbouring slot shows.
        for (uint32_t off = 4; off <= 0xa0; off += 4) WriteGuestU32(ebp - off, 0x5100D000 + off);
        const uint32_t caught = ReadGuestU32(ebp + static_cast<uint32_t>(r.catch_slot));
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, ebp, ebp - 0xc0);
        EXPECT_EQ(t.object, ebp + static_cast<uint32_t>(r.throw_slot));
        EXPECT_EQ(ReadGuestU32(t.object), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, r.throw_return);

        uint32_t named = 0, buffer = 0xFFFFFFFF, name_return = 0;
        Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                 named = c->ecx;
                 buffer = a[0];
                 name_return = ReadGuestU32(c->esp);
                 return c->ecx + 0x100;
             }));
        WriteGuestU32(ebp + static_cast<uint32_t>(r.this_slot), object);
        history.clear();
        t = EnterUntilThrow(r.unwind, ebp, ebp - 0xc0);
        EXPECT_EQ(named, object);
        EXPECT_EQ(buffer, 0u);
        EXPECT_EQ(name_return, r.unwind + 0x1c);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], r.name_text);
        EXPECT_EQ(history[0].return_address, r.unwind + 0xf);
        EXPECT_EQ(history[1].args[0], 0x22a69cu);
        EXPECT_EQ(history[1].args[1], object + 0x100);
        EXPECT_EQ(history[1].return_address, r.unwind + 0x27);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, r.unwind + 0x33);
    }
}

// The class: the record built with object492's values (and the report of line 89 when the
// allocator gives nothing), and the link, which registers and links object360 first while
// its global is 0.
TEST_F(Object492Test, RegistrationAndLink) {
    std::vector<uint32_t> args;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             args = a;
             return c->ecx;
         }));
    const uint32_t record = CallCdecl(0x66dc0, {0x230498});
    EXPECT_NE(record, 0u);
    EXPECT_EQ(args, (std::vector<uint32_t>{0, 492, 0, 0, 0, 0, 0, 0x23f726, 0x230498, 0x229914, 0x4084004, 0x66db0,
                                           0x4b140}));
    EXPECT_TRUE(asserts.empty());

    const uint32_t parent = AllocData(1280), root = AllocData(1280), meta = AllocData(1280);
    std::vector<uint32_t> parent_steps;
    Fake(0xb02d0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             parent_steps.push_back(a[0]);
             return parent;
         }));
    Fake(0xae330, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             parent_steps.push_back(ReadGuestU32(0x448b8c));
             return 0u;
         }));
    Fake(0x365e0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteGuestU32(0x417f34, record);
    WriteGuestU32(0x448b8c, 0);
    WriteGuestU32(0x3850bc, root);
    WriteGuestU32(0x2f5a6c, meta);
    CallCdecl(0x64500);
    EXPECT_EQ(parent_steps, (std::vector<uint32_t>{0x230498, parent}));
    EXPECT_EQ(ReadGuestU32(0x448b8c), parent);
    EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
    EXPECT_EQ(ReadGuestU32(record + 1184), root);

    // No memory: no record, the report of line 89.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(allocator_vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    args.clear();
    EXPECT_EQ(CallCdecl(0x66dc0, {0x230498}), 0u);
    EXPECT_TRUE(args.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x23f6f8, 89}));
}

// The registration of object492 entered at its assertion, with the frame as the
// registration builds it: the report of line 89, then the chain head back and eax = 0.
TEST_F(Object492Test, RegistrationEnteredAtItsAssertion) {
    PrepareCall({0x230498});
    const uint32_t top = ctx.esp;
    const uint32_t old_head = ReadGuestU32(kpcr);
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x19cf6b);
    guest::Push(&ctx, old_head);
    WriteGuestU32(kpcr, ctx.esp);
    for (uint32_t w : {0u, kSentinelEbx, kSentinelEsi, kSentinelEdi}) guest::Push(&ctx, w);
    ctx.esi = 0;
    LookupGuestFunction(0x66e48)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x23f6f8, 89}));
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadGuestU32(kpcr), old_head);
}

}  // namespace TW_TEST_FILE_ID
