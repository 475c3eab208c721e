// The class tree listing and the checked class cast over class records in the object
// table, the real class iteration, a recording log and blanks made by the test.
#include <gtest/gtest.h>

#include "object_fakes.h"

namespace {

// Runs two guest routines, the tree listing and the checked class cast, over a small hand-made
// object table and checks what they hand to a faked log. SetUp must install the fakes and the
// metaclass before a test adds classes, because Class stamps the metaclass's address into each
// record. Record appends to the table, so creation order is table order, and the expected listing
// depends on that. Log and registration calls collect in the fixture's vectors, which the tests
// compare once the guest call has returned.
constexpr uint32_t kTreeLog = 0x3ba40, kCast = 0x38ba0, kCastLogCall = 0x38c36, kRegisterEpilogue = 0x39cd0;
constexpr uint32_t kLogf = 0x2f910, kWideSpaces = 0x30680, kMetaclassRegister = 0x18ee0, kMetaclassLink = 0x194a0;
constexpr uint32_t kMetaclassGlobal = 0x2f5a6c, kErrorDevice = 0x296194;
constexpr uint32_t kTreeFormat = 0x22b37c, kCastFormat = 0x22aa88, kNullText = 0x22aab8;

struct ClassTreeTest : ObjectSystemFixture {
    std::vector<RecordedCall> logs, registrations;
    std::vector<uint32_t> saved_esi;  // the word under the tree line's iterator, per line
    uint32_t metaclass = 0, table = 0, count = 0;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        Fake(kLogf, Recorder(4, &logs));
        Fake(kWideSpaces, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // The fake sets up no frame of its own, so ebp still belongs to the routine that asked
            // for the spaces.
            saved_esi.push_back(ReadGuestU32(c->ebp - 12));
            // Two bytes per space plus the terminator: an indent of 5 takes 12 bytes.
            uint32_t b = AllocData(2 * a[0] + 2);
            WriteWideText(b, std::u16string(a[0], u' '));
            return b;
        }));
        table = AllocData(4 * 64);
        WriteWords(kTable, {table, 0, 64});
        WriteWords(kErrorDevice, {0x1e0e0e0e});
        metaclass = Record(u"Class", 0, 0);
        // The metaclass is its own class. Its address is known only after Record returns, so the
        // class word at +36 starts as 0 and is filled in here.
        Write(metaclass + 36, metaclass);
        // Pops only the return address and leaves the argument to the caller. It returns the
        // metaclass in eax without touching the global, so a value found there later was stored by
        // the guest code.
        Fake(kMetaclassRegister, [this](GuestContext* c) {
            registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
            c->eax = metaclass;
            c->esp += 4;
        });
        Fake(kMetaclassLink, [this](GuestContext* c) {
            registrations.push_back({ReadGuestU32(c->esp), {}});
            c->esp += 4;
        });
        WriteWords(kMetaclassGlobal, {metaclass});
    }
    void Write(uint32_t a, uint32_t v) { WriteGuestU32(a, v); }
    // An object in the next table slot.
    uint32_t Record(std::u16string_view name, uint32_t cls, uint32_t super) {
        uint32_t o = AllocData(48);
        // The record's own slot number, taken before the count goes up: the first record gets 0.
        WriteWords(o + 4, {count});
        WriteWords(o + 32, {AddName(name), cls, super});
        WriteGuestU32(table + 4 * count, o);
        WriteGuestU32(kTable + 4, ++count);
        return o;
    }
    uint32_t Class(std::u16string_view name, uint32_t super) { return Record(name, metaclass, super); }
};

TEST_F(ClassTreeTest, ListsSubclassesInTableOrderWithTheirSubtrees) {
    uint32_t root = Class(u"Object", 0);
    uint32_t b = Class(u"B", root);
    Record(u"NotAClass", root, root);  // an instance whose third word happens to be the root
    uint32_t a = Class(u"A", root);
    uint32_t b1 = Class(u"B1", b);
    uint32_t a1 = Class(u"A1", a);
    uint32_t b2 = Class(u"B2", b);
    uint32_t leaf = Class(u"Leaf", a);
    // The 3 is the root's indent, and each level below adds two: B gets 5 spaces, B1 gets 7.
    CallCdecl(kTreeLog, {root, 0x1d0d0d0d, 3});
    std::vector<std::pair<std::u16string, std::u16string>> lines;
    for (const RecordedCall& c : logs) {
        EXPECT_EQ(c.args[0], 0x1d0d0d0du);
        EXPECT_EQ(c.args[1], kTreeFormat);
        lines.push_back({ReadWideText(c.args[2]), ReadWideText(c.args[3])});
    }
    using L = std::vector<std::pair<std::u16string, std::u16string>>;
    // B2 was created after A1 but is listed before A, because a class's whole subtree comes out
    // before its next sibling.
    EXPECT_EQ(lines, (L{{u"   ", u"Object"}, {u"     ", u"B"}, {u"       ", u"B1"}, {u"       ", u"B2"},
                        {u"     ", u"A"}, {u"       ", u"A1"}, {u"       ", u"Leaf"}}));
    // Each frame keeps its caller's esi right under the iterator: the subclass being listed.
    EXPECT_EQ(saved_esi, (std::vector<uint32_t>{kSentinelEsi, b, b1, b2, a, a1, leaf}));
    logs.clear();
    CallCdecl(kTreeLog, {leaf, 0x1d0d0d0d, 0});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(ReadWideText(logs[0].args[3]), u"Leaf");
}

TEST_F(ClassTreeTest, CheckedCastReportsObjectsThatAreNotClasses) {
    uint32_t root = Class(u"Object", 0);
    uint32_t derived_meta = Record(u"DerivedMeta", metaclass, metaclass);  // a class of classes
    uint32_t cls = Class(u"Thing", root);
    // Its class is not the metaclass itself but derives from it, so the cast has to follow the
    // superclass chain to accept it.
    uint32_t special = Record(u"Special", derived_meta, root);
    uint32_t instance = Record(u"Thing0", cls, 0);
    for (uint32_t o : {cls, special, metaclass}) EXPECT_EQ(CallCdecl(kCast, {o}), o);
    EXPECT_TRUE(logs.empty());
    // A failed check is only logged: the object still comes back unchanged, and so does 0.
    EXPECT_EQ(CallCdecl(kCast, {instance}), instance);
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    ASSERT_EQ(logs.size(), 2u);
    for (const RecordedCall& c : logs) {
        EXPECT_EQ(c.args[0], 0x1e0e0e0eu);
        EXPECT_EQ(c.args[1], kCastFormat);
        EXPECT_EQ(ReadWideText(c.args[3]), u"Class");
    }
    EXPECT_EQ(ReadWideText(logs[0].args[2]), Digits(instance));
    EXPECT_EQ(logs[1].args[2], kNullText);
    EXPECT_TRUE(registrations.empty());
}

TEST_F(ClassTreeTest, CheckedCastRegistersTheMetaclassFirstWhenMissing) {
    uint32_t cls = Class(u"Thing", 0);
    WriteWords(kMetaclassGlobal, {0});
    EXPECT_EQ(CallCdecl(kCast, {cls}), cls);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].args[0], 0x229908u);
    // Both calls, the registration and then the link, return into the cast's own code ahead of its
    // message call.
    for (const RecordedCall& r : registrations) EXPECT_TRUE(r.return_address > kCast && r.return_address < kCastLogCall);
    EXPECT_EQ(ReadGuestU32(kMetaclassGlobal), metaclass);
    EXPECT_TRUE(logs.empty());
}

TEST_F(ClassTreeTest, SecondaryEntries) {
    // The cast's message call: four arguments above the saved esi, esi = the object.
    PrepareCall({0x7f7f7f7f});
    uint32_t entry_esp = ctx.esp;
    // Pushed from the highest address down: the saved esi first, then the message's arguments from
    // last to first, so the device ends on top.
    for (uint32_t w : {0x51510001u, 0x2a2a2a2au, 0x3b3b3b3bu, kCastFormat, 0x1e0e0e0eu}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.esi = 0x7f7f7f7f;
    // Junk in the scratch registers shows that this entry takes nothing from them; the result
    // comes from esi.
    ctx.eax = ctx.ecx = ctx.edx = 0xbadbad;
    LookupGuestFunction(kCastLogCall)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ctx.eax, 0x7f7f7f7fu);
    EXPECT_EQ(ctx.esi, 0x51510001u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1e0e0e0e, kCastFormat, 0x3b3b3b3b, 0x2a2a2a2a}));

    // The registration's epilogue label drops 16 bytes and returns through the word above.
    PrepareCall({});
    uint32_t esp = ctx.esp;
    ctx.esp -= 16;
    LookupGuestFunction(kRegisterEpilogue)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
}

}  // namespace
