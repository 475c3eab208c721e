// What the serialisable bases' tests share: a recording archive, the class globals of
// these classes unregistered, a recording record constructor, and recording this-call
// fakes that note the innermost guard frame (its handler and try state) and check that the
// guarded routine's catch slots lie above the registers it saved.
#pragma once
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "engine/height_grid/recording_archive.h"

struct BasesFixture : ArchiveFixture {
    static constexpr uint32_t kObject84BGlobal = 0x448c1c, kObject84CGlobal = 0x448c20,
                              kActor1096BGlobal = 0x448c24, kObject44DGlobal = 0x448c30, kObject60Global = 0x448c34,
                              kActorBaseGlobal = 0x447f68, kObject56AGlobal = 0x448564;
    static constexpr uint32_t kRecordConstruct = 0x18980, kSerializeBase = 0x36fe0, kEngineLoopFlag = 0x2c5144;
    static constexpr int kBaseOp = 200;  // the root object's serialisation in `ops`

    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

    void SetUp() override {
        ArchiveFixture::SetUp();
        for (uint32_t g : {kObject84BGlobal, kObject84CGlobal, kActor1096BGlobal, kObject44DGlobal, kObject60Global,
                           kActorBaseGlobal, kObject56AGlobal})
            WriteWords(g, {0});
        WriteWords(kEngineLoopFlag, {0});
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a, InnermostHandler()});
                 WriteWords(c->ecx, {record_vtable});
                 return c->ecx;
             }));
        Fake(kSerializeBase, Recording("serialize base", 1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({kBaseOp, c->ecx, a[0]});
                 return 0x5E0A11E5u;
             }));
    }

    struct Construct {
        uint32_t block;
        std::vector<uint32_t> args;
        uint32_t handler;
    };
    std::vector<Construct> constructs;

    // A recorded this-call: what, its this, return address and arguments, and the guard frame
    // innermost at the call.
    struct Seen {
        std::string what;
        uint32_t self, return_address;
        std::vector<uint32_t> args;
        uint32_t handler, try_level;
    };
    std::vector<Seen> seen;
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.what);
        return out;
    }
    // A this-call fake of `argc` arguments that records itself and returns `result(args)`;
    // under a guard frame (ebp-0xc is the innermost registration) it also checks that the
    // caught and thrown texts' slots (ebp-0x18, ebp-0x14) lie above the three saved registers.
    FakeFunction Recording(const std::string& what, int argc,
                           std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> result = {}) {
        return Stdcall(argc, [this, what, argc, result](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t frame = ReadGuestU32(kpcr);
            seen.push_back({what, c->ecx, ReadGuestU32(c->esp), a, ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
            if (frame == c->ebp - 0xc) EXPECT_GE(c->ebp - 0x18, c->esp + 4 + 4 * argc + 12) << what;
            return result ? result(c, a) : 0u;
        });
    }
    uint32_t RecordingAt(const std::string& what, int argc,
                         std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> result = {}) {
        return FakeAt(Recording(what, argc, result));
    }
    // The text catch at `rethrow` throws the caught text (ebp-0x18) again from ebp-0x14; the
    // plain catch-all at `unwind` (0: none) adds the routine's name and rethrows.
    static constexpr uint32_t kFuncletEbp = kStackTop - 0x80;
    void ExpectPlainFunclets(uint32_t rethrow, uint32_t unwind, uint32_t name) {
        SCOPED_TRACE(testing::Message() << std::hex << rethrow);
        const uint32_t ebp = kFuncletEbp, caught = 0x7E470000 + (rethrow & 0xFFFF);
        WriteWords(ebp - 0x18, {caught});
        GuestThrowReachedHost t = EnterUntilThrow(rethrow, ebp, ebp - 0x40);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, rethrow + 0x14);
        if (unwind == 0) return;
        history.clear();
        t = EnterUntilThrow(unwind, ebp, ebp - 0x40);
        ExpectLines(history, {{0x229994, name}});
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, unwind + 0x1b);
    }
    // A class registration: the thirteen record arguments under its frame handler; with no
    // block from the allocator, nothing constructed, the class's assertion line (returning to
    // the routine's entry) and 0 returned when the assertion returns.
    struct Registration {
        uint32_t entry, size, flags, name, internal_constructor, handler, file, line;
    };
    void ExpectRegistrations(const std::vector<Registration>& rows, uint32_t package) {
        for (const Registration& r : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << r.entry);
            constructs.clear();
            allocator_calls.clear();
            const uint32_t record = CallCdecl(r.entry, {package});
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].size, 1280u);
            EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
            EXPECT_EQ(record, allocator_calls[0].result);
            ASSERT_EQ(constructs.size(), 1u);
            EXPECT_EQ(constructs[0].block, record);
            EXPECT_EQ(constructs[0].args, (std::vector<uint32_t>{0, r.size, r.flags, 0, 0, 0, 0, r.name, package,
                                                                0x229914, 0x4084004, r.internal_constructor,
                                                                0x4b140}));
            EXPECT_EQ(constructs[0].handler, r.handler);
            EXPECT_TRUE(asserts.empty());
        }
        InstallEmptyAllocator();
        for (const Registration& r : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << r.entry);
            constructs.clear();
            asserts.clear();
            EXPECT_EQ(CallCdecl(r.entry, {package}), 0u);
            EXPECT_TRUE(constructs.empty());
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, r.file, r.line}));
            EXPECT_EQ(asserts[0].return_address, r.entry);  // the boilerplate's calls push the entry
        }
    }
    // A vtable of distinct dead slots, with `slot` set to `code`.
    uint32_t Vtable() {
        const uint32_t v = AllocData(4 * 64);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(v + 4 * i, {0xDEAD0000 + i});
        return v;
    }
    void SetSlot(uint32_t object, uint32_t slot, uint32_t code) { WriteWords(ReadGuestU32(object) + 4 * slot, {code}); }
    // An object of `size` bytes filled with a pattern that tells every byte apart, with a vtable.
    uint32_t Garbled(uint32_t size) {
        const uint32_t o = AllocData(size);
        for (uint32_t i = 0; i < size; ++i) WriteGuestU8(o + i, static_cast<uint8_t>(0xA0 ^ (i * 7)));
        return o;
    }
};
