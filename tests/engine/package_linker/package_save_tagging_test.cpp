// Package-save tagging over a small object graph: the export walk inside the package,
// the import walk with outers and counts, the names, and the flags that pass objects over.
#include <gtest/gtest.h>

#include <map>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// Runs the export and import taggers on hand-built guest objects and checks the flags, use counts,
// name entries and log events they leave. SetUp lays out names, counts and two virtual tables
// whose serialise slot is a fake. Walk hands an object to an archive's slot at +24; the export
// tagger then calls the fake, which records the object in walked and sends its refs back through
// the same archive, so the walk recurses. The import tagger climbs outers instead. SetUp must run
// before Make or Archive, since both use guest memory and the tables it fills.
constexpr uint32_t kExportVtable = 0x233330, kImportVtable = 0x233380, kExportEntry = 0x37932,
                   kImportEntry = 0x37a67;
constexpr uint32_t kLogfEvent = 0x2f8b0, kIsWithin = 0x35cc0, kNameArray = 0x381030;

struct TaggingTest : EngineFixture {
    std::vector<RecordedCall> events;
    std::map<uint32_t, std::vector<uint32_t>> refs;  // object -> references its serialisation passes
    std::vector<uint32_t> walked;
    uint32_t vtable = 0, refusing_vtable = 0, package = 0, other = 0, names = 0, loader = 0;
    // Indexes the use counts through the object's word at +4. The array holds 16, so a test can
    // make objects with indexes 1 to 15 before one falls outside it.
    uint32_t next_index = 1;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(0x296190, {0x1f10001});
        Fake(kLogfEvent, Recorder(4, &events));
        Fake(kIsWithin, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            // A null container holds everything. Otherwise the search starts at the object's
            // outer, not the object itself, so the package does not lie within itself and the
            // export walk leaves its flags at 0.
            if (a[0] == 0) return 1u;
            for (uint32_t o = ReadGuestU32(c->ecx + 24); o; o = ReadGuestU32(o + 24))
                if (o == a[0]) return 1u;
            return 0u;
        }));
        // The game image's tables of the two archives.
        WriteGuestU32(kExportVtable + 24, 0x378d0);
        // The slot at +24 takes the address of an object reference, the one at +28 the address of
        // a name index. Only the import table gets the second one here.
        WriteGuestU32(kImportVtable + 24, 0x37a30);
        WriteGuestU32(kImportVtable + 28, 0x37b40);
        // Objects: slot 12 answers 0 (or 1 for the refusing table); slot 10 passes the
        // object's name and references through the archive.
        vtable = AllocData(64);
        refusing_vtable = AllocData(64);
        uint32_t no = FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        uint32_t yes = FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        uint32_t serialize = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // Both are copied first because the nested calls below overwrite ecx and move the
            // stack.
            const uint32_t self = c->ecx, archive = a[0];
            walked.push_back(self);
            if (ReadGuestU32(archive) == kImportVtable) CallThiscallFrom(c, ReadGuestU32(kImportVtable + 28), archive, self + 32);
            // The nested call may come back here and add entries to refs; std::map keeps
            // references to its existing vectors valid, so this loop is not disturbed.
            for (uint32_t r : refs[self]) {
                uint32_t slot = AllocData(4);
                WriteGuestU32(slot, r);
                CallThiscallFrom(c, ReadGuestU32(ReadGuestU32(archive) + 24), archive, slot);
                // Tagging must only read the reference, never replace it.
                EXPECT_EQ(ReadGuestU32(slot), r);
            }
            return 0u;
        }));
        WriteWords(vtable + 40, {serialize, 0, no});
        WriteWords(refusing_vtable + 40, {serialize, 0, yes});
        names = AllocData(4 * 16);
        // Entry i starts with flags 0x100 * i, which lie clear of the tag bits, so a test can see
        // that tagging adds to them. Entry 3 holds 0x300 and the text "Nd".
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t e = AllocData(32);
            WriteGuestU32(e + 4, 0x100 * i);
            WriteWideText(e + 12, u"N" + std::u16string(1, char16_t(u'a' + i)));
            WriteGuestU32(names + 4 * i, e);
        }
        WriteWords(kNameArray, {names, 16, 16});
        loader = AllocData(256);
        // The export and import counts, each 0 before the walk counts it; a zero word after
        // the export counts, which a count outside the array would raise.
        const uint32_t export_counts = AllocData(4 * 17), import_counts = AllocData(4 * 12);
        const std::vector<uint8_t> zeroes(4 * 17, 0);
        WriteBytes(export_counts, zeroes.data(), 4 * 17);
        WriteBytes(import_counts, zeroes.data(), 4 * 12);
        // The array at +216 is indexed by an object's index, the one at +228 by a name index.
        WriteWords(loader + 216, {export_counts, 16, 16, import_counts, 12, 12});
        package = Make(0, 1);
        other = Make(0, 2);
    }
    // Calls guest code from inside a fake, on the running context. It pushes the argument and a
    // return address; the callee must pop both, or the outer call's stack is off.
    void CallThiscallFrom(GuestContext* c, uint32_t target, uint32_t self, uint32_t arg) {
        c->esp -= 4;
        WriteGuestU32(c->esp, arg);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x1f7f000);
        c->ecx = self;
        LookupGuestFunction(target)(c);
    }
    // Words by offset: table 0, index +4, outer +24, flags +28, name index +32, class +36, which
    // stays null unless a test sets it.
    uint32_t Make(uint32_t outer, uint32_t name, uint32_t flags = 0, uint32_t table = 0) {
        uint32_t o = AllocData(64);
        WriteWords(o, {table ? table : vtable, next_index++, 0, 0, 0, 0, outer, flags, name, 0});
        return o;
    }
    // The word at +48 is the containing package for an exporter, but the flags passed on to names
    // for an importer; +52 holds the loader with the counts, which only importers get.
    uint32_t Archive(uint32_t table, uint32_t w48, uint32_t w52 = 0) {
        uint32_t a = AllocData(64);
        WriteGuestU32(a, table);
        WriteWords(a + 48, {w48, w52});
        return a;
    }
    uint32_t Flags(uint32_t o) { return ReadGuestU32(o + 28); }
    uint32_t ObjectCount(uint32_t o) { return ReadGuestU32(ReadGuestU32(loader + 216) + 4 * ReadGuestU32(o + 4)); }
    uint32_t NameCount(uint32_t n) { return ReadGuestU32(ReadGuestU32(loader + 228) + 4 * n); }
    void Walk(uint32_t archive, uint32_t object) {
        uint32_t slot = AllocData(4);
        WriteGuestU32(slot, object);
        CallThiscall(ReadGuestU32(ReadGuestU32(archive) + 24), archive, {slot});
    }
};

TEST_F(TaggingTest, ExportsInsideThePackageImportsWithTheirOutersAndNames) {
    uint32_t a = Make(package, 3), b = Make(a, 4, 0x100000), group = Make(other, 5), x = Make(group, 6);
    refs[a] = {b, x, 0};
    refs[b] = {a};
    // Never followed, since x lies outside the package and the import tagger does not serialise
    // what it meets. Otherwise a would be counted twice below, not once through b.
    refs[x] = {a};
    uint32_t exporter = Archive(kExportVtable, package);
    Walk(exporter, a);
    EXPECT_EQ(walked, (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(Flags(a), 0x70010u);
    EXPECT_EQ(Flags(b), 0x160010u);  // 0x10000 held back by 0x100000
    EXPECT_EQ(Flags(x) & 0x10, 0u);
    EXPECT_EQ(Flags(package), 0u);
    Walk(exporter, a);  // tagged already: not walked again
    EXPECT_EQ(walked.size(), 2u);
    // The import walk: each export's serialisation with the import tagger.
    const uint32_t serialize = ReadGuestU32(vtable + 40);
    // Serialising directly bypasses the slot at +24, so an export is not counted for its own pass.
    // For b the flags passed are 0x160010 & 0x70000 = 0x60000, which its name entry then shows.
    for (uint32_t e : {a, b}) CallThiscall(serialize, e, {Archive(kImportVtable, Flags(e) & 0x70000, loader)});
    EXPECT_EQ(ObjectCount(a), 1u);
    EXPECT_EQ(ObjectCount(b), 1u);
    EXPECT_EQ(ObjectCount(x), 1u);
    EXPECT_EQ(ObjectCount(group), 1u);
    EXPECT_EQ(ObjectCount(other), 1u);
    EXPECT_EQ(Flags(x), 0x70008u);
    EXPECT_EQ(Flags(group), 0x70008u);
    EXPECT_EQ(Flags(other), 0x70008u);
    EXPECT_EQ(Flags(a) & 0x8, 0u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(names + 12) + 4), 0x300u | 0x70010u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(names + 16) + 4), 0x400u | 0x60010u);
    EXPECT_EQ(NameCount(3), 1u);
    EXPECT_EQ(NameCount(4), 1u);
    // Met again: counted again, tagged again.
    uint32_t n = AllocData(4);
    WriteGuestU32(n, 3);
    CallThiscall(0x37b40, Archive(kImportVtable, 0x80000, loader), {n});
    EXPECT_EQ(NameCount(3), 2u);
    // 0x70310 from before, joined with 0x80000 and 0x10, gives 0xf0310: earlier bits stay.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(names + 12) + 4), 0xf0310u);
    EXPECT_TRUE(events.empty());
}

TEST_F(TaggingTest, PassedOverRefusedAndOutOfRangeObjects) {
    uint32_t refusing = Make(package, 7, 0, refusing_vtable), passed = Make(other, 8, 0x4000),
             counted = Make(other, 9, 0x4004), far = Make(other, 10);
    WriteGuestU32(far + 4, 16);  // past the count array
    uint32_t exporter = Archive(kExportVtable, package);
    Walk(exporter, refusing);
    Walk(exporter, Make(package, 11, 0x4000));
    EXPECT_TRUE(walked.empty());
    ASSERT_EQ(events.size(), 1u);
    // The refusal is logged with the object's name text, entry 7 at +12. The second object,
    // flagged 0x4000, is passed over without an event.
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0x1f10001, 767, 0x2338a0, ReadGuestU32(names + 28) + 12}));
    uint32_t importer = Archive(kImportVtable, 0, loader);
    for (uint32_t o : {refusing, passed, counted, far}) Walk(importer, o);
    EXPECT_EQ(ObjectCount(refusing), 0u);
    EXPECT_EQ(Flags(refusing), 0u);
    EXPECT_EQ(ObjectCount(passed), 0u);
    EXPECT_EQ(Flags(passed), 0x4000u);
    EXPECT_EQ(ObjectCount(counted), 1u);
    // Bit 4 overrides the 0x4000 that made the previous object be skipped: 0x4004 | 0x70008 =
    // 0x7400c.
    EXPECT_EQ(Flags(counted), 0x7400cu);
    EXPECT_EQ(Flags(far), 0x70008u);  // tagged, not counted outside the array
    // Offset 64 is index 16, the zero word after the counts, where far would have been counted.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(loader + 216) + 64), 0u);
    // A null reference does nothing; the secondary entries with the frame built by hand.
    Walk(importer, 0);
    Walk(exporter, 0);
    for (uint32_t entry : {kExportEntry, kImportEntry}) {
        uint32_t o = Make(other, 12), slot = AllocData(4);
        WriteGuestU32(slot, o);
        PrepareCall({slot});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.ebp);
        // These entries start past the prologue, so the test supplies what it would have left:
        // saved ebp, state 0 at -4, the previous handler record at -0xc and three saved registers
        // at the stack top.
        ctx.ebp = ctx.esp;
        WriteGuestU32(ctx.ebp - 4, 0);
        WriteGuestU32(ctx.ebp - 0xc, ReadGuestU32(kpcr));
        ctx.esp = ctx.ebp - 0x20 - 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        // The entries expect the archive in esi, the reference's address in edi and the object in
        // ebx. The sentinel in ebx afterwards shows that the epilogue restored it from the frame.
        ctx.esi = entry == kExportEntry ? exporter : importer;
        ctx.edi = slot;
        ctx.ebx = o;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        if (entry == kExportEntry) {
            EXPECT_EQ(events.size(), 2u);  // logged, then outside the package
            EXPECT_EQ(Flags(o), 0u);
        } else {
            EXPECT_EQ(Flags(o), 0x70008u);
        }
    }
}

TEST_F(TaggingTest, ClassThenOuterAreTaggedBeforeTheObjectIsWalked) {
    // Class and outer both inside the package: each is tagged and walked through the
    // archive's own slot before the object's serialisation; neither field is changed.
    uint32_t klass = Make(package, 15), outer = Make(package, 3), o = Make(outer, 4);
    WriteGuestU32(o + 36, klass);
    Walk(Archive(kExportVtable, package), o);
    // The order matters: class, then outer, then the object itself.
    EXPECT_EQ(walked, (std::vector<uint32_t>{klass, outer, o}));
    EXPECT_EQ(ReadWords(o + 24, 4), (std::vector<uint32_t>{outer, 0x70010, 4, klass}));
    // The import tagger walks the outer alone, never the class.
    uint32_t other_class = Make(other, 5), x = Make(0, 6);
    WriteGuestU32(x + 36, other_class);
    Walk(Archive(kImportVtable, 0, loader), x);
    EXPECT_EQ(Flags(x), 0x70008u);
    EXPECT_EQ(Flags(other_class), 0u);
    EXPECT_EQ(ObjectCount(other_class), 0u);
}

TEST_F(TaggingTest, EachBlockingFlagHoldsBackItsOwnCompanion) {
    const struct {
        uint32_t blocking, added;
    } cases[] = {{0x100000, 0x60000}, {0x200000, 0x50000}, {0x400000, 0x30000}, {0x700000, 0}};
    for (const auto& c : cases) {
        uint32_t top = Make(0, 13, c.blocking), inside = Make(package, 14, c.blocking);
        Walk(Archive(kImportVtable, 0, loader), top);  // outer 0: nothing further is walked
        EXPECT_EQ(Flags(top), c.blocking | c.added | 0x8) << std::hex << c.blocking;
        // The outer is the package, which is not within itself, so only this object is tagged.
        Walk(Archive(kExportVtable, package), inside);
        EXPECT_EQ(Flags(inside), c.blocking | c.added | 0x10) << std::hex << c.blocking;
    }
}

}  // namespace
