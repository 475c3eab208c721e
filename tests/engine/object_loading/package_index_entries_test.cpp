// The package index table's entries and slots over fabricated linkers: entry
// construction, adding linkers and their imported packages, objects to slots and back,
// names as name slots, and the link of the table's class.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x1a890, kEntrySerialize = 0x1a090, kAddLinker = 0x1a9d0, kHasPackage = 0x1a4a0,
                   kObjectAt = 0x1a4d0, kObjectIndex = 0x1ab40, kSerializeName = 0x1a390, kLink = 0x1a240,
                   kMapAdd = 0x1a700;
constexpr uint32_t kLinkerData = 0x3850e8, kLinkerCount = 0x3850ec, kClassGlobal = 0x2f5b78;

struct EntriesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // wide_string_assign_text
                 assigned.push_back({c->ecx, a[0]});
                 return c->ecx;
             }));
        reader_vtable = AllocData(16 * 4);
        WriteGuestU32(reader_vtable + 44, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return ReadGuestU32(c->ecx + 4);
                      })));
        for (uint32_t a : {0x3a2b0u, 0x3a3b0u})
            Fake(a, [this, a](GuestContext* c) {
                loads.push_back(a);
                c->eax = 0xBAD;
                c->esp += 4;
            });
        Fake(0x29be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 loads.push_back(0x29be0);
                 created.push_back({c->ecx, a[0]});
                 return 0xC0000000u + a[0];
             }));
        Fake(0x37b80, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return ReadGuestU32(ReadGuestU32(kLinkerData) + 4 * a[0]);
             }));
        WriteGuestU32(kLinkerCount, 0);
    }
    uint32_t Package(uint32_t name) {
        uint32_t p = AllocData(40);
        WriteWords(p + 32, {name});
        return p;
    }
    uint32_t Linker(uint32_t flags = 0, uint32_t name = 0x77) {
        uint32_t k = AllocData(1260);
        WriteWords(k, {0, ++object_index});
        WriteWords(k + 40, {Package(name)});
        WriteWords(k + 52, {flags});
        WriteWords(k + 80, {0xB1, 0xB2, 0xB3, 0xB4});
        // Its tables and file name empty until a test gives them.
        WriteWords(k + 108, {0, 0, 0, 0, 0, 0, 0, 0, 0});
        WriteWords(k + 148, {0, 0, 0});
        uint32_t reader = AllocData(8);
        WriteWords(reader, {reader_vtable, 0x5112e000 + object_index});
        WriteWords(k + 1256, {reader});
        return k;
    }
    uint32_t Table() {
        uint32_t t = AllocData(112);
        uint32_t buckets = AllocData(32);
        for (int i = 0; i < 8; ++i) WriteGuestU32(buckets + 4 * i, 0xFFFFFFFF);
        WriteWords(t + 40, {0, 0, 0});  // no entry yet
        WriteWords(t + 52, {0, 0, 0, buckets, 8});
        vtable = AllocData(32 * 4);
        WriteWords(t, {vtable});
        WriteGuestU32(vtable + 27 * 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          added_packages.push_back(a[0]);
                          return 0u;
                      })));
        return t;
    }
    // An entry of the table at index i with the given ranges and linker.
    void SetEntries(uint32_t t, std::vector<std::vector<uint32_t>> entries) {
        uint32_t data = AllocData(68 * entries.size() + 4);
        for (size_t i = 0; i < entries.size(); ++i) {
            // {linker, first export, exports, first name, names}
            WriteWords(data + 68 * i + 12, {entries[i][0], ReadGuestU32(entries[i][0] + 40)});
            WriteWords(data + 68 * i + 40, {entries[i][1], entries[i][2], entries[i][3], entries[i][4]});
        }
        WriteWords(t + 40, {data, static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size())});
        for (size_t i = 0; i < entries.size(); ++i) {
            uint32_t key = AllocData(4), value = AllocData(4);
            WriteWords(key, {entries[i][0]});
            WriteWords(value, {static_cast<uint32_t>(i)});
            CallThiscall(kMapAdd, t + 52, {key, value});
        }
    }
    uint32_t object_index = 0, reader_vtable = 0, vtable = 0;
    std::vector<std::pair<uint32_t, uint32_t>> assigned, created;
    std::vector<uint32_t> loads, added_packages;
};

TEST_F(EntriesTest, EntryFromALinkerOrNone) {
    uint32_t k = Linker(1);
    uint32_t text = AllocData(8);
    WriteWords(k + 148, {text, 3});
    uint32_t e = AllocData(68);
    EXPECT_EQ(CallThiscall(kConstruct, e, {k}), e);
    EXPECT_EQ(ReadWords(e, 17), (std::vector<uint32_t>{0, 0, 0, k, ReadGuestU32(k + 40), 0xB1, 0xB2, 0xB3, 0xB4,
                                                       0x5112e000 + object_index, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                       0xFFFFFFFF, 0, 0, 1}));
    EXPECT_EQ(assigned, (std::vector<std::pair<uint32_t, uint32_t>>{{e, text}}));
    // Count 0 with bit 0: the empty text; a null text with a count: nothing; no bit 0: nothing.
    assigned.clear();
    uint32_t k2 = Linker(5);
    CallThiscall(kConstruct, e, {k2});
    uint32_t k3 = Linker(1);
    WriteWords(k3 + 148, {0, 2});
    CallThiscall(kConstruct, e, {k3});
    uint32_t k4 = Linker(2);
    WriteWords(k4 + 148, {text, 3});
    CallThiscall(kConstruct, e, {k4});
    EXPECT_EQ(assigned, (std::vector<std::pair<uint32_t, uint32_t>>{{e, 0x2298a8}}));
    for (uint32_t i = 0; i < 17; ++i) WriteGuestU32(e + 4 * i, 0xEEEEEEEE);
    // No linker: the block is the frame's own four words, zeroed first (the stack below
    // holds stale words).
    for (uint32_t a = kStackTop - 0x100; a < kStackTop; a += 4) WriteGuestU32(a, 0x5A5A5A5A);
    CallThiscall(kConstruct, e, {0});
    EXPECT_EQ(ReadWords(e, 17), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                                                       0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0}));
    // The serialiser: the package object, then the linker, as references.
    uint32_t saver = MakeArchive(false, true);
    EXPECT_EQ(CallCdecl(kEntrySerialize, {saver, e}), saver);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, e + 16}, {6, e + 12}}));
}

TEST_F(EntriesTest, AddingLinkersAndTheirImportedPackages) {
    uint32_t t = Table();
    uint32_t hidden = Linker(4);
    EXPECT_EQ(CallThiscall(kAddLinker, t, {hidden}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(t + 44), 0u);
    // Other loaders: one whose package is named 0x51, one named 0x52.
    uint32_t l0 = Linker(0, 0x51), l1 = Linker(0, 0x52);
    uint32_t loaders = AllocData(8);
    WriteWords(loaders, {l0, l1});
    WriteGuestU32(kLinkerData, loaders);
    WriteGuestU32(kLinkerCount, 2);
    uint32_t k = Linker();
    uint32_t imports = AllocData(28 * 4);
    WriteWords(imports, {0, 664, 0, 0x52, 0, 0, 0});        // a package import of 0x52
    WriteWords(imports + 28, {0, 664, 1, 0x51, 0, 0, 0});   // inside another package: skipped
    WriteWords(imports + 56, {0, 665, 0, 0x51, 0, 0, 0});   // another class: skipped
    WriteWords(imports + 84, {0, 664, 0, 0x51, 0, 0, 0});   // the last import, of 0x51
    WriteWords(k + 120, {imports, 4});
    EXPECT_EQ(CallThiscall(kAddLinker, t, {k}), 0u);
    EXPECT_EQ(ReadWords(t + 44, 2), (std::vector<uint32_t>{1, 33}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(t + 40) + 12), k);
    EXPECT_EQ(added_packages, (std::vector<uint32_t>{l1, l0}));
    // The same package again: its index, no entry.
    EXPECT_EQ(CallThiscall(kAddLinker, t, {k}), 0u);
    EXPECT_EQ(ReadGuestU32(t + 44), 1u);
    EXPECT_EQ(CallThiscall(kHasPackage, t, {ReadGuestU32(k + 40)}), 1u);
    EXPECT_EQ(CallThiscall(kHasPackage, t, {ReadGuestU32(l0 + 40)}), 0u);
}

TEST_F(EntriesTest, ObjectsAndExportSlots) {
    uint32_t t = Table();
    uint32_t a = Linker(), b = Linker();
    uint32_t exports = AllocData(36 * 4);
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(exports + 36 * i + 28, 0);  // no export has its object yet
    WriteGuestU32(exports + 36 * 1 + 28, 0x0B1EC7);
    WriteWords(b + 132, {exports});
    SetEntries(t, {{a, 0, 3, 0, 0}, {b, 3, 4, 0, 0}});
    // Slot 4 is b's export 1: present, no load.
    EXPECT_EQ(CallThiscall(kObjectAt, t, {4, 1}), 0x0B1EC7u);
    EXPECT_TRUE(loads.empty());
    // Slot 5 is b's export 2: absent, made only when asked.
    EXPECT_EQ(CallThiscall(kObjectAt, t, {5, 0}), 0u);
    EXPECT_EQ(CallThiscall(kObjectAt, t, {5, 1}), 0xC0000002u);
    EXPECT_EQ(loads, (std::vector<uint32_t>{0x3a2b0, 0x29be0, 0x3a3b0}));
    EXPECT_EQ(created, (std::vector<std::pair<uint32_t, uint32_t>>{{b, 2}}));
    loads.clear();
    EXPECT_EQ(CallThiscall(kObjectAt, t, {7, 1}), 0u);
    EXPECT_TRUE(loads.empty());
    // Back: an object of b at export 3 is slot 6; export 4 is past b's range.
    uint32_t o = AllocData(40);
    WriteWords(o + 16, {b, 3});
    EXPECT_EQ(CallThiscall(kObjectIndex, t, {o}), 6u);
    WriteWords(o + 20, {0});  // export 0: b's first slot
    EXPECT_EQ(CallThiscall(kObjectIndex, t, {o}), 3u);
    WriteWords(o + 20, {4});
    EXPECT_EQ(CallThiscall(kObjectIndex, t, {o}), 0xFFFFFFFFu);
    WriteWords(o + 20, {0xFFFFFFFF});
    EXPECT_EQ(CallThiscall(kObjectIndex, t, {o}), 0xFFFFFFFFu);
    WriteWords(o + 16, {Linker(), 0});
    EXPECT_EQ(CallThiscall(kObjectIndex, t, {o}), 0xFFFFFFFFu);
    EXPECT_EQ(CallThiscall(kObjectIndex, t, {0}), 0xFFFFFFFFu);
}

TEST_F(EntriesTest, NamesAsNameSlots) {
    uint32_t t = Table();
    uint32_t a = Linker(), b = Linker();
    uint32_t names_a = AllocData(8), names_b = AllocData(12);
    WriteWords(names_a, {0x61, 0x62});
    WriteWords(names_b, {0x71, 0x72, 0x73});
    WriteWords(a + 108, {names_a});
    WriteWords(b + 108, {names_b});
    SetEntries(t, {{a, 0, 0, 0, 2}, {b, 0, 0, 2, 3}});
    uint32_t first = AllocData(16);
    WriteWords(first, {4, 0xFFFFFFFF, 1, 3});
    WriteWords(t + 92, {first, 4, 4, 0, 5});
    uint32_t saver = MakeArchive(false, true), loader = MakeArchive(true, false);
    auto save = [&](uint32_t name) {
        uint32_t n = AllocData(4);
        WriteGuestU32(n, name);
        archive_bytes.clear();
        uint32_t r = CallThiscall(kSerializeName, t, {saver, n});
        uint32_t slot = 0;
        for (int i = 0; i < 4; ++i) slot |= uint32_t{archive_bytes[i]} << (8 * i);
        return std::pair{r, slot};
    };
    EXPECT_EQ(save(0), (std::pair<uint32_t, uint32_t>{1, 4}));
    EXPECT_EQ(save(2), (std::pair<uint32_t, uint32_t>{1, 1}));
    EXPECT_EQ(save(4), (std::pair<uint32_t, uint32_t>{0, 5}));  // past the array: the total
    auto load = [&](uint32_t slot) {
        uint32_t n = AllocData(4);
        WriteGuestU32(n, 0xEEEE);
        archive_bytes = {static_cast<uint8_t>(slot), 0, 0, 0};
        archive_read_position = 0;
        EXPECT_EQ(CallThiscall(kSerializeName, t, {loader, n}), 1u);
        return ReadGuestU32(n);
    };
    EXPECT_EQ(load(0), 0x61u);
    EXPECT_EQ(load(1), 0x62u);
    EXPECT_EQ(load(2), 0x71u);
    EXPECT_EQ(load(4), 0x73u);
    EXPECT_EQ(load(5), 0u);
    EXPECT_EQ(load(9), 0u);
    WriteGuestU32(loader + 44, 1);  // the second flag word: the name stays 0
    EXPECT_EQ(load(1), 0u);
}

TEST_F(EntriesTest, ClassLinkWithItsReturns) {
    uint32_t root = AllocData(1280), meta = AllocData(1280), c = AllocData(1280);
    uint32_t cvt = AllocData(32 * 4);
    WriteWords(c, {cvt});
    std::vector<uint32_t> registers;
    WriteGuestU32(0x3850bc, 0);
    WriteGuestU32(0x2f5a6c, meta);
    WriteGuestU32(kClassGlobal, c);
    Fake(0x39c20, [&](GuestContext* x) {
        registers.push_back(ReadGuestU32(x->esp));
        x->eax = root;
        x->esp += 4;
    });
    Fake(0x37340, [&](GuestContext* x) {
        registers.push_back(ReadGuestU32(x->esp));
        x->esp += 4;
    });
    uint32_t initialised = 1;
    Fake(0x365e0, [&](GuestContext* x) {
        x->eax = initialised;
        x->esp += 4;
    });
    std::vector<uint32_t> slot20;
    WriteGuestU32(cvt + 80, FakeAt([&](GuestContext* x) {
                      slot20.push_back(x->ecx);
                      x->esp += 4;
                  }));
    CallCdecl(kLink, {});
    EXPECT_EQ(registers, (std::vector<uint32_t>{0x1a253, 0x1a260}));
    EXPECT_EQ(ReadGuestU32(c + 40), root);
    EXPECT_EQ(ReadGuestU32(c + 1184), root);
    EXPECT_EQ(ReadGuestU32(c + 36), meta);
    EXPECT_EQ(slot20, (std::vector<uint32_t>{c}));
    // The root class itself gets parent 0; before start-up no registration virtual.
    WriteGuestU32(kClassGlobal, root);
    WriteGuestU32(root, cvt);
    initialised = 0;
    slot20.clear();
    CallCdecl(kLink, {});
    EXPECT_EQ(ReadGuestU32(root + 40), 0u);
    EXPECT_TRUE(slot20.empty());
    // 0x1a290: the parent store with ecx = the record.
    WriteGuestU32(kClassGlobal, c);
    WriteGuestU32(c + 40, 0);
    PrepareCall({});
    ctx.ecx = c;
    LookupGuestFunction(0x1a290)(&ctx);
    EXPECT_EQ(ReadGuestU32(c + 40), root);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// Secondary entries with the registers of their places.
TEST_F(EntriesTest, SecondaryEntries) {
    // 0x1a394: a jump through the dword at eax - 0x40.
    uint32_t cell = AllocData(0x48);
    uint32_t hit = 0;
    WriteGuestU32(cell, FakeAt([&](GuestContext* x) { hit = x->eax; }));
    ctx.eax = cell + 0x40;
    LookupGuestFunction(0x1a394)(&ctx);
    EXPECT_EQ(hit, cell + 0x40);
    // 0x1ab6b: eax = 68 x index, edx = the entries; esi = the export index; edi and esi pushed.
    uint32_t t = Table();
    uint32_t a = Linker(), b = Linker();
    SetEntries(t, {{a, 0, 3, 0, 0}, {b, 3, 4, 0, 0}});
    uint32_t far = AllocData(8);
    WriteWords(far, {0x30, 0x05});  // the words the additions add to
    PrepareCall({0});
    guest::Push(&ctx, kSentinelEsi);
    guest::Push(&ctx, kSentinelEdi);
    ctx.ebp = far + 0x74e38b40u;
    ctx.ebx = far + 4 + 0x3f94d7a9u;
    ctx.eax = 68;
    ctx.edx = ReadGuestU32(t + 40);
    ctx.esi = 2;
    ctx.ecx = 0x10;
    uint32_t esp = ctx.esp;
    LookupGuestFunction(0x1ab6b)(&ctx);
    EXPECT_EQ(ctx.eax, 5u);
    EXPECT_EQ(ReadGuestU32(far), 0x31u);
    EXPECT_EQ(ReadGuestU8(far + 4), 0x15u);
    EXPECT_EQ(ctx.esp, esp + 1 + 8 + 8);
}

}  // namespace

namespace {

TEST_F(EntriesTest, MoreSecondaryEntries) {
    // 0x1a4d9: inside the handler push: three byte additions, then the registration store
    // without its fs prefix, which would write esp to guest address 0: the program stops
    // there, before any frame or body step.
    uint32_t bytes = (AllocData(256) + 127) & ~127u;
    PrepareCall({1, 0});
    ctx.ecx = bytes + 0x40;
    ctx.eax = bytes;
    ctx.edx = 0x03;
    EXPECT_DEATH(LookupGuestFunction(0x1a4d9)(&ctx), "stores esp to guest address 0");
    // 0x1a548: inside the closing load call: two byte additions, then the epilogue with
    // ecx as it is (it becomes the chain head) and eax unchanged.
    uint32_t cell = (AllocData(64) + 15) & ~15u;
    PrepareCall({0, 0});
    guest::GuardFrameEnter(&ctx, 0x199ad0, 12);
    ctx.ecx = cell;
    ctx.ebx = cell + 4 + 0x0bb2743du;
    ctx.eax = 0x5a5a;
    WriteGuestU8(cell, 7);
    WriteGuestU8(cell + 4, 0x22);
    LookupGuestFunction(0x1a548)(&ctx);
    EXPECT_EQ(ReadGuestU8(cell), 8u);
    EXPECT_EQ(ReadGuestU8(cell + 4), static_cast<uint8_t>(0x22 + (cell & 0xFF)));
    EXPECT_EQ(ctx.eax, 0x5a5au);
    EXPECT_EQ(ReadGuestU32(kpcr), cell);
    EXPECT_EQ(ctx.esp, kStackTop);
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    // 0x1a27b: inside the second root registration: eax (the new root) gets itself added
    // at its first dword, then the argument is dropped and the link goes on.
    uint32_t root = AllocData(1280), meta = AllocData(1280), c = AllocData(1280);
    WriteGuestU32(root, 0x100);
    WriteGuestU32(0x2f5a6c, meta);
    WriteGuestU32(kClassGlobal, c);
    WriteGuestU32(0x3850bc, 0);
    std::vector<uint32_t> links;
    Fake(0x37340, [&](GuestContext* x) {
        links.push_back(ReadGuestU32(x->esp));
        x->esp += 4;
    });
    Fake(0x365e0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    PrepareCall({});
    guest::Push(&ctx, 0x229908);
    ctx.eax = root;
    LookupGuestFunction(0x1a27b)(&ctx);
    EXPECT_EQ(ReadGuestU32(root), 0x100 + root);
    EXPECT_EQ(ReadGuestU32(0x3850bc), root);
    EXPECT_EQ(links, (std::vector<uint32_t>{0x1a28a}));
    EXPECT_EQ(ReadGuestU32(c + 40), root);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace
