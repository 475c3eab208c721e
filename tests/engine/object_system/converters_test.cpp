// The converter base class: the priority sort against std::sort, the static constructor's
// property objects, serialisation, typed construction, registration and link, funclets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <random>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kSort = 0x12a50, kStatic = 0x12490, kSerialize = 0x12740, kNew = 0x129c0, kRegister = 0x127f0,
                   kLink = 0x128b0;
constexpr uint32_t kConverterGlobal = 0x2f525c, kErrorDevice = 0x296194;

struct ConvertersTest : EngineFixture {
    uint32_t Converter(int32_t priority) {
        uint32_t o = AllocData(104);
        WriteGuestU32(o + 100, static_cast<uint32_t>(priority));
        return o;
    }
    std::vector<int32_t> Priorities(uint32_t array, size_t n) {
        std::vector<int32_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<int32_t>(ReadGuestU32(ReadGuestU32(array + 4 * i) + 100)));
        return out;
    }
};

TEST_F(ConvertersTest, SortAgreesWithStdSortOnPriorities) {
    std::mt19937 rng(37);
    for (int round = 0; round < 60; ++round) {
        size_t n = round % 41;
        uint32_t array = AllocData(4 * n + 4);
        std::vector<int32_t> expected;
        for (size_t i = 0; i < n; ++i) {
            int32_t p = static_cast<int32_t>(rng() % 2001) - 1000;
            if (round % 3 == 0) p %= 4;  // many equal priorities
            expected.push_back(p);
            WriteGuestU32(array + 4 * i, Converter(p));
        }
        CallCdecl(kSort, {array, static_cast<uint32_t>(n)});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Priorities(array, n), expected) << "n = " << n;
    }
    // The wrapped difference decides: 0x7fffffff - (-1) is negative, so it sorts first.
    uint32_t array = AllocData(8);
    WriteWords(array, {Converter(-1), Converter(0x7fffffff)});
    CallCdecl(kSort, {array, 2});
    EXPECT_EQ(Priorities(array, 2), (std::vector<int32_t>{0x7fffffff, -1}));
}

// The quicksort's own order of equal priorities, modelled step by step (indices for
// addresses): selection sort up to 8 elements, the middle element as pivot, scans that
// stop on either side of it, the smaller part first. Which of several equal converters
// is tried first depends on it.
std::vector<uint32_t> ModelSortOrder(std::vector<uint32_t> v, const std::function<int32_t(uint32_t)>& priority) {
    auto compare = [&](uint32_t a, uint32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(priority(a)) - static_cast<uint32_t>(priority(b)));
    };
    const int count = static_cast<int>(v.size());
    if (count < 2) return v;
    std::vector<std::pair<int, int>> pending;
    int lo = 0, hi = count - 1;
    for (;;) {
        const int n = hi - lo + 1;
        bool next = false;
        if (n <= 8) {
            for (; hi > lo; --hi) {
                int m = lo;
                for (int p = lo + 1; p <= hi; ++p)
                    if (compare(v[p], v[m]) > 0) m = p;
                std::swap(v[m], v[hi]);
            }
            next = true;
        } else {
            std::swap(v[lo], v[lo + n / 2]);
            int i = lo, j = hi + 1;
            for (;;) {
                do ++i; while (i <= hi && compare(v[i], v[lo]) <= 0);
                do --j; while (j > lo && compare(v[j], v[lo]) >= 0);
                if (j < i) break;
                std::swap(v[i], v[j]);
            }
            std::swap(v[lo], v[j]);
            if (j - 1 - lo < hi - i) {
                if (i < hi) pending.push_back({i, hi});
                if (lo + 1 < j) hi = j - 1; else next = true;
            } else {
                if (lo + 1 < j) pending.push_back({lo, j - 1});
                if (i < hi) lo = i; else next = true;
            }
        }
        if (!next) continue;
        if (pending.empty()) return v;
        std::tie(lo, hi) = pending.back();
        pending.pop_back();
    }
}

TEST_F(ConvertersTest, SortOrdersEqualPrioritiesAsTheQuicksortLeavesThem) {
    std::mt19937 rng(4111);
    const int32_t extremes[] = {0x7fffffff, -1, 0, static_cast<int32_t>(0x80000000u), 1};
    for (int round = 0; round < 200; ++round) {
        const size_t n = round < 20 ? round : 2 + rng() % 90;
        const uint32_t array = AllocData(4 * n + 4);
        std::vector<uint32_t> objects;
        for (size_t i = 0; i < n; ++i) {
            int32_t p = static_cast<int32_t>(rng() % 7);  // many ties
            if (round % 5 == 4) p = extremes[rng() % 5];  // wrapped differences among ties
            objects.push_back(Converter(p));
            WriteGuestU32(array + 4 * i, objects.back());
        }
        CallCdecl(kSort, {array, static_cast<uint32_t>(n)});
        const auto expected = ModelSortOrder(objects, [](uint32_t o) { return static_cast<int32_t>(ReadGuestU32(o + 100)); });
        EXPECT_EQ(ReadWords(array, n), expected) << "round " << round << ", n = " << n;
    }
}

TEST_F(ConvertersTest, StaticConstructorMakesTheFieldProperties) {
    WriteGuestU32(kErrorDevice, 0xE0E0E0);
    uint32_t string_class = AllocData(64), array_class = AllocData(64);
    WriteGuestU32(0x385184, string_class);
    WriteGuestU32(0x38518c, array_class);
    Fake(0x33280, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // name_find_or_add
             WriteGuestU32(c->ecx, a[0] & 0xFFFF);
             return c->ecx;
         }));
    std::vector<std::vector<uint32_t>> allocations;
    std::vector<uint32_t> results;
    bool fail_array = false;
    Fake(0x3e480, [&](GuestContext* c) {
        std::vector<uint32_t> a;
        for (int i = 0; i < 7; ++i) a.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
        a.push_back(ReadGuestU32(c->esp));
        allocations.push_back(a);
        c->eax = (fail_array && a[0] == array_class) ? 0 : AllocData(112);
        results.push_back(c->eax);
        c->esp += 4;
    });
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x445d0, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back({c->ecx, a[0], a[1], a[2], a[3]});
             return c->ecx;
         }));
    Fake(0x445b0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             constructs.push_back({c->ecx});
             return c->ecx;
         }));
    uint32_t cls = AllocData(64), object = AllocData(104);
    WriteGuestU32(object + 36, cls);
    CallThiscall(kStatic, object);
    ASSERT_EQ(allocations.size(), 5u);
    const uint32_t names[5] = {0x9d44, 0x9d20, 0x9cf8, 0x9be0, 0x9bc4};
    const uint32_t returns[5] = {0x12509, 0x12579, 0x125e9, 0x12659, 0x126cc};
    for (int i = 0; i < 5; ++i) {
        uint32_t c = i == 3 ? array_class : string_class, outer = i == 4 ? results[3] : cls;
        EXPECT_EQ(allocations[i], (std::vector<uint32_t>{c, outer, names[i], 4, 0, 0xE0E0E0, 0, returns[i]}));
        EXPECT_EQ(ReadGuestU32(results[i]), i == 3 ? 0x229b20u : 0x229a78u);
    }
    EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{{results[0], 0, 48, 0x2298a8, 0},
                                                              {results[1], 0, 60, 0x2298a8, 0},
                                                              {results[2], 0, 72, 0x2298a8, 0},
                                                              {results[3], 0, 84, 0x2298a8, 0},
                                                              {results[4]}}));
    EXPECT_EQ(ReadGuestU32(results[3] + 92), results[4]);
    // A failed array property: its constructor, vtable and the element link are skipped.
    // Nothing is stored at guest address 92 for the missing array property.
    fail_array = true;
    allocations.clear();
    results.clear();
    constructs.clear();
    WriteGuestU32(92, 0x5EED92);
    CallThiscall(kStatic, object);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[3], 0u);
    EXPECT_EQ(allocations[4][1], 0u);
    EXPECT_EQ(constructs.size(), 4u);
    EXPECT_EQ(ReadGuestU32(92), 0x5EED92u);
}

// Every call of the static constructor returns to its own place (stack dumps show them):
// the name, the property class's registration and link (each row finds its class global
// cleared again), the allocation and the constructor, row by row, all in the guard's try.
TEST_F(ConvertersTest, StaticConstructorCallsReturnToTheirPlaces) {
    const uint32_t string_class = AllocData(64), array_class = AllocData(64);
    std::vector<uint32_t> returns;
    auto record = [&](uint32_t pops, uint32_t result) {
        return [&returns, pops, result](GuestContext* c) {
            returns.push_back(ReadGuestU32(c->esp));
            if (result) c->eax = result;
            c->esp += 4 + pops;
        };
    };
    std::vector<uint32_t> states;  // the guard's try state at each name lookup
    Fake(0x33280, [&](GuestContext* c) {
        returns.push_back(ReadGuestU32(c->esp));
        states.push_back(ReadGuestU32(ReadGuestU32(c->fs_base) + 8));
        WriteGuestU32(c->ecx, 0x77);
        c->esp += 12;
    });
    Fake(0x492d0, record(0, string_class));
    Fake(0x49450, record(0, array_class));
    Fake(0x48230, record(0, 0));
    Fake(0x48670, record(0, 0));
    Fake(0x3e480, [&](GuestContext* c) {
        returns.push_back(ReadGuestU32(c->esp));
        WriteGuestU32(0x385184, 0);
        WriteGuestU32(0x38518c, 0);
        c->eax = AllocData(112);
        c->esp += 4;
    });
    Fake(0x445d0, record(16, 0));
    Fake(0x445b0, record(0, 0));
    WriteGuestU32(0x385184, 0);
    WriteGuestU32(0x38518c, 0);
    const uint32_t object = AllocData(104);
    WriteGuestU32(object + 36, AllocData(64));
    CallThiscall(kStatic, object);
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x124cc, 0x124df, 0x124ec, 0x12509, 0x12524,  //
                                              0x1253c, 0x1254f, 0x1255c, 0x12579, 0x12594,  //
                                              0x125ac, 0x125bf, 0x125cc, 0x125e9, 0x12604,  //
                                              0x1261c, 0x1262f, 0x1263c, 0x12659, 0x12674,  //
                                              0x1268f, 0x126a2, 0x126af, 0x126cc, 0x126dc}));
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

// Typed construction before the converter class exists: its registration (with the core
// package) and link run first, each returning to its place, and the new class is the one
// the class argument must derive from.
TEST_F(ConvertersTest, TypedConstructionRegistersTheConverterClassFirst) {
    const uint32_t base = AllocData(64), derived = AllocData(64);
    WriteGuestU32(derived + 40, base);
    WriteGuestU32(kConverterGlobal, 0);
    std::vector<uint32_t> calls;
    Fake(kRegister, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             calls.insert(calls.end(), {ReadGuestU32(c->esp), a[0]});
             return base;
         }));
    Fake(kLink, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             calls.push_back(ReadGuestU32(c->esp));
             return 0u;
         }));
    std::vector<RecordedCall> made;
    Fake(0x3e960, Recorder(6, &made));
    CallCdecl(kNew, {derived, 0x0C7E, 0x11, 0x22});
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x129d4, 0x229908, 0x129e1}));
    EXPECT_EQ(ReadGuestU32(kConverterGlobal), base);
    EXPECT_TRUE(asserts.empty());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args[0], derived);
}

TEST_F(ConvertersTest, SerialiseNewAndTheClassRoutines) {
    std::vector<uint32_t> bases;
    Fake(0x36fe0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             bases.push_back(a[0]);
             EXPECT_EQ(ReadGuestU32(ReadGuestU32(c->fs_base) + 8), 0u) << "the base runs in the guard's try";
             return c->ecx;
         }));
    uint32_t conv = Converter(0);
    uint32_t walker = MakeArchive(false, false), saver = MakeArchive(false, true), loader = MakeArchive(true, false);
    CallThiscall(kSerialize, conv, {walker});
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, conv + 40}, {6, conv + 44}}));
    // A saving or a loading archive: only the base's transfer.
    archive_refs.clear();
    CallThiscall(kSerialize, conv, {saver});
    CallThiscall(kSerialize, conv, {loader});
    EXPECT_TRUE(archive_refs.empty());
    EXPECT_EQ(bases, (std::vector<uint32_t>{walker, saver, loader}));
    // Typed construction: the class must derive from the converter class.
    uint32_t base = AllocData(64), derived = AllocData(64), stranger = AllocData(64);
    WriteGuestU32(derived + 40, base);
    WriteGuestU32(base + 40, 0);  // the chains' roots
    WriteGuestU32(stranger + 40, 0);
    WriteGuestU32(kConverterGlobal, base);
    WriteGuestU32(0x385068, 0x7a4e5);
    WriteGuestU32(kErrorDevice, 0xE0E0E0);
    Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return ReadGuestU32(0x385068); }));
    std::vector<RecordedCall> made;
    Fake(0x3e960, Recorder(6, &made));
    CallCdecl(kNew, {derived, 0xFFFFFFFF, 0x11, 0x22});
    CallCdecl(kNew, {stranger, 0x0C7E, 0x11, 0x22});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].args, (std::vector<uint32_t>{derived, 0x7a4e5, 0x11, 0x22, 0, 0xE0E0E0}));
    EXPECT_EQ(made[1].args[1], 0x0C7Eu);
    EXPECT_EQ(made[0].return_address, 0x12a3cu);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229c48, 0x229c6c, 1030}));
    // Registration and link with their return addresses.
    std::vector<RecordedCall> records;
    Fake(0x18980, [&](GuestContext* c) {
        RecordedCall call{ReadGuestU32(c->esp), {c->ecx}};
        for (int i = 0; i < 13; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
        records.push_back(call);
        c->eax = c->ecx;
        c->esp += 4 + 52;
    });
    // The record's 1,280 bytes come from the allocator's slot 0 with the tag text, the
    // call returning to 0x1281d.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), real_allocate = ReadGuestU32(allocator_vtable);
    std::vector<uint32_t> allocate_returns;
    WriteGuestU32(allocator_vtable, FakeAt([&, real_allocate](GuestContext* g) {
                      allocate_returns.push_back(ReadGuestU32(g->esp));
                      LookupGuestFunction(real_allocate)(g);
                  }));
    allocator_calls.clear();
    uint32_t record = CallCdecl(kRegister, {0x229908});
    WriteGuestU32(allocator_vtable, real_allocate);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(allocate_returns, (std::vector<uint32_t>{0x1281d}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args[0], allocator_calls[0].result) << "the record is constructed in the new block";
    EXPECT_EQ(records[0].return_address, 0x1286bu);
    EXPECT_EQ(records[0].args, (std::vector<uint32_t>{record, 0, 104, 1, 0, 0, 0, 0, 0x229dae, 0x229908, 0x229914,
                                                       0x4084004, 0x119a0, 0x12490}));
    // A record that construction leaves 0: assertion 146 of the class's file, and 0.
    Fake(0x18980, [](GuestContext* c) {
        c->eax = 0;
        c->esp += 4 + 52;
    });
    asserts.clear();
    EXPECT_EQ(CallCdecl(kRegister, {0x229908}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x229d84, 146}));
    EXPECT_EQ(asserts[0].return_address, 0x1288du);
    uint32_t root = AllocData(1280), meta = AllocData(1280);
    WriteGuestU32(0x3850bc, 0);
    WriteGuestU32(0x2f5a6c, meta);
    WriteGuestU32(kConverterGlobal, record);
    std::vector<uint32_t> calls;
    Fake(0x39c20, [&](GuestContext* c) {
        calls.push_back(ReadGuestU32(c->esp));
        c->eax = root;
        c->esp += 4;
    });
    Fake(0x37340, [&](GuestContext* c) {
        calls.push_back(ReadGuestU32(c->esp));
        c->esp += 4;
    });
    Fake(0x365e0, [&](GuestContext* c) {
        calls.push_back(ReadGuestU32(c->esp));
        c->eax = 0;
        c->esp += 4;
    });
    CallCdecl(kLink, {});
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x128c3, 0x128d0, 0x12975}));
    EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, root}));
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
}

TEST_F(ConvertersTest, Funclets) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    CheckGuardPair(enter, history, GuardPair{0x1270c, 0x12720, -28, -24, 0x229cc0});
    CheckGuardPair(enter, history, GuardPair{0x127aa, 0x127be, -24, -20, 0x229d5c});
    CheckGuardPair(enter, history, GuardPair{0x12b90, 0x12ba4, -24, -20, 0x229dc0});
}

}  // namespace

namespace {

// Secondary entries of the converter class routines, each with the frame of its place.
TEST_F(ConvertersTest, SecondaryEntries) {
    // 0x12879: the registration's assertion of a record that is 0, then its return.
    PrepareCall({0x229908});
    uint32_t head = ReadGuestU32(kpcr);
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x19954b);
    guest::Push(&ctx, head);
    WriteGuestU32(kpcr, ctx.esp);
    guest::PushArgs(&ctx, kSentinelEdi, kSentinelEsi, kSentinelEbx, 0u);
    ctx.esi = 0;
    LookupGuestFunction(0x12879)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x229d84, 146}));
    EXPECT_EQ(asserts[0].return_address, 0x1288du);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // 0x128cd: the link from the comparison of the root class with the class's global.
    uint32_t root = AllocData(1280), meta = AllocData(1280), record = AllocData(1280);
    WriteGuestU32(0x3850bc, root);
    WriteGuestU32(0x2f5a6c, meta);
    WriteGuestU32(kConverterGlobal, record);
    Fake(0x365e0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    PrepareCall({});
    LookupGuestFunction(0x128cd)(&ctx);
    EXPECT_EQ(ReadGuestU32(record + 40), root);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1274e: inside the frame set-up; al is added to the byte at eax, eax is the link.
    std::vector<uint32_t> bases;
    Fake(0x36fe0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             bases.push_back(a[0]);
             return c->ecx;
         }));
    uint32_t conv = Converter(0), walker = MakeArchive(false, false);
    uint32_t link = (AllocData(64) + 31) & ~31u;
    WriteGuestU8(link, 0x40);
    PrepareCall({walker});
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x199530);
    ctx.eax = link;
    ctx.ecx = conv;
    LookupGuestFunction(0x1274e)(&ctx);
    EXPECT_EQ(ReadGuestU8(link), static_cast<uint8_t>(0x40 + (link & 0xFF)));
    EXPECT_EQ(bases, (std::vector<uint32_t>{walker}));
    EXPECT_EQ(archive_refs.size(), 2u);
    EXPECT_EQ(ReadGuestU32(kpcr), link);
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x126d1: the element property's allocation tested (esi), the array property in edi.
    std::vector<uint32_t> flag52;
    Fake(0x445b0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             flag52.push_back(c->ecx);
             return c->ecx;
         }));
    uint32_t element = AllocData(112), array_property = AllocData(112);
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x199520, 16);
    ctx.esi = element;
    ctx.edi = array_property;
    LookupGuestFunction(0x126d1)(&ctx);
    EXPECT_EQ(flag52, (std::vector<uint32_t>{element}));
    EXPECT_EQ(ReadGuestU32(element), 0x229a78u);
    EXPECT_EQ(ReadGuestU32(array_property + 92), element);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

}  // namespace

namespace {

// The static constructor's entries: the second row from its allocation's return and from
// its constructor call, the fourth row from inside its constructor's pushes and from the
// decode before its allocation; each runs the rows after it.
TEST_F(ConvertersTest, StaticConstructorEntries) {
    WriteGuestU32(kErrorDevice, 0xE0E0E0);
    const uint32_t string_class = AllocData(64), array_class = AllocData(64);
    WriteGuestU32(0x385184, string_class);
    WriteGuestU32(0x38518c, array_class);
    Fake(0x33280, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
             WriteGuestU32(c->ecx, a[0] & 0xFFFF);
             return c->ecx;
         }));
    std::vector<std::vector<uint32_t>> allocations, constructs;
    std::vector<uint32_t> results;
    Fake(0x3e480, [&](GuestContext* c) {
        allocations.push_back({ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                               ReadGuestU32(c->esp + 12)});
        c->eax = AllocData(112);
        results.push_back(c->eax);
        c->esp += 4;
    });
    Fake(0x445d0, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back({ReadGuestU32(c->esp - 0), c->ecx, a[0], a[1], a[2], a[3]});
             return c->ecx;
         }));
    Fake(0x445b0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             constructs.push_back({c->ecx});
             return c->ecx;
         }));
    const uint32_t cls = AllocData(64), object = AllocData(104);
    WriteGuestU32(object + 36, cls);
    auto open = [&] {
        allocations.clear(), constructs.clear(), results.clear();
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x199520, 16);
        guest::SetTryState(&ctx, 0);
        ctx.ebx = object;
    };
    auto finished = [&] {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    };
    // The rows after the second: allocations of 0x229cf8, 0x229be0 and 0x229bc4, the element
    // inside the array property.
    auto rows_after_second = [&](size_t first) {
        ASSERT_EQ(allocations.size(), first + 3);
        EXPECT_EQ(allocations[first][3], 0x9cf8u);
        EXPECT_EQ(allocations[first + 1][1], array_class);
        EXPECT_EQ(allocations[first + 2][2], results[first + 1]);
        EXPECT_EQ(ReadGuestU32(results[first + 1] + 92), results[first + 2]);
    };
    // 0x12579: the second row's allocation returned (eax), its 28 bytes of arguments still pushed.
    uint32_t second = AllocData(112);
    open();
    ctx.esp -= 28;
    ctx.eax = second;
    LookupGuestFunction(0x12579)(&ctx);
    finished();
    ASSERT_FALSE(constructs.empty());
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0x12594, second, 0, 60, 0x2298a8, 0}));
    EXPECT_EQ(ReadGuestU32(second), 0x229a78u);
    rows_after_second(0);
    // 0x1258f: the second row's constructor call with its arguments pushed, ecx = esi = the property.
    second = AllocData(112);
    open();
    guest::PushArgs(&ctx, 0xA0, 0xA1, 0xA2, 0xA3);
    ctx.ecx = ctx.esi = second;
    LookupGuestFunction(0x1258f)(&ctx);
    finished();
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0x12594, second, 0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(ReadGuestU32(second), 0x229a78u);
    rows_after_second(0);
    // 0x12669: the fourth row's constructor with the empty text and the last 0 pushed (here
    // words of their own); the offset 84 and the first 0 follow. esi = the array property.
    uint32_t array_property = AllocData(112);
    open();
    guest::PushArgs(&ctx, 0xB2, 0xB3);
    ctx.esi = array_property;
    LookupGuestFunction(0x12669)(&ctx);
    finished();
    ASSERT_EQ(constructs.size(), 2u);
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0x12674, array_property, 0, 84, 0xB2, 0xB3}));
    EXPECT_EQ(ReadGuestU32(array_property), 0x229b20u);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0][2], array_property);  // the element's outer
    EXPECT_EQ(ReadGuestU32(array_property + 92), results[0]);
    // 0x1264b: add dl to [eax+0x6a], ch to [edx+4]; push ecx, esi, edx; the fourth allocation.
    uint32_t bytes = AllocData(0x80), klass = AllocData(16);
    WriteGuestU8(bytes + 0x6a, 0x10);
    WriteGuestU8(klass + 4, 0x20);
    open();
    guest::PushArgs(&ctx, 4u, 0u, 0xE0E0E0u, 0u);
    ctx.eax = bytes;
    ctx.ecx = 0x0300 | 0x77;  // ch = 3, the name index
    ctx.edx = klass;
    ctx.esi = cls;
    LookupGuestFunction(0x1264b)(&ctx);
    finished();
    EXPECT_EQ(ReadGuestU8(bytes + 0x6a), static_cast<uint8_t>(0x10 + (klass & 0xFF)));
    EXPECT_EQ(ReadGuestU8(klass + 4), 0x23);
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{0x12659, klass, cls, 0x377}));
    EXPECT_EQ(constructs[0][1], results[0]);
    EXPECT_EQ(ReadGuestU32(results[0] + 92), results[1]);
}

}  // namespace
