// The small core-class operations: the reference finder's object operation over the real
// object map and a graph of fake objects, the text object's log over the real counted
// strings, object64_c's serialisation, the package parse, the linker classes' internal
// constructors and the reporting cast, with their entries and funclets.
#include <gtest/gtest.h>

#include "object_graph_fakes.h"

namespace {

// kFinderSetCall lies 0x35 bytes inside kFinderOperation, so calling it needs the registers and
// stack the operation would have at that point.
constexpr uint32_t kFinderOperation = 0x3d520, kFinderSetCall = 0x3d555, kMapRehash = 0x38990, kMapFind = 0x38790;
constexpr uint32_t kTextLog = 0x3a8d0, kAfterConstructor = 0x3a8c0, kSerialize64C = 0x3a970;
constexpr uint32_t kParsePackage = 0x3dbf0, kConstruct164 = 0x3dc40, kConstruct1260 = 0x3dc50,
                   kConstruct240 = 0x3dc60, kCast = 0x40c70;
constexpr uint32_t kFinderVtable = 0x234928;

// Every finder test works on one map and one finder that points to it. The map is real, so entries
// stay from one Visit to the next within a test.
struct SmallOperationsTest : ObjectGraphFixture {
    uint32_t map = 0, finder = 0;

    void SetUp() override {
        ObjectGraphFixture::SetUp();
        uint32_t ignore = FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        // The finder's own operation sits in the slot at +24, the other seven do nothing but
        // return ecx. References met while an object is serialised come back through that slot,
        // which makes the walk recursive.
        WriteWords(kFinderVtable, {ignore, ignore, ignore, ignore, ignore, ignore, kFinderOperation, ignore});
        map = AllocData(20);
        // Empty map with a bucket count of 8 at +16 but no bucket array yet. The rehash builds the
        // array and must run before the first lookup or insertion.
        WriteWords(map, {0, 0, 0, 0, 8});
        CallThiscall(kMapRehash, map);
        finder = AllocData(60);
        // The finder's own words follow the archive part: the map at +48, the current depth at +52
        // and the current referencer at +56. Visit rewrites the last two.
        WriteWords(finder, {kFinderVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, map, 0, 0});
    }
    // Looks an object up and returns its depth and referencer. The lookup takes the address of the
    // key, not the key, and gives 0 when absent, which becomes the pair 0xDEAD, 0xDEAD.
    std::pair<uint32_t, uint32_t> Entry(uint32_t object) {
        uint32_t key = AllocData(4);
        WriteWords(key, {object});
        uint32_t v = CallThiscall(kMapFind, map, {key});
        return v ? std::make_pair(ReadGuestU32(v), ReadGuestU32(v + 4)) : std::make_pair(0xDEADu, 0xDEADu);
    }
    // Runs the operation on one reference as if met at the given depth from the given referencer.
    // The walk changes both finder words for nested references, so they must be back in place
    // afterwards, or later siblings would be recorded wrongly.
    void Visit(uint32_t object, uint32_t depth, uint32_t referencer) {
        WriteWords(finder + 52, {depth, referencer});
        uint32_t ref = AllocData(4);
        WriteWords(ref, {object});
        EXPECT_EQ(CallThiscall(kFinderOperation, finder, {ref}), finder);
        EXPECT_EQ(ReadWords(finder + 52, 2), (std::vector<uint32_t>{depth, referencer}));  // restored
        EXPECT_EQ(ReadGuestU32(ref), object);
    }
};

TEST_F(SmallOperationsTest, RehashStopsWithoutBucketsToFill) {
    // Pairs but a bucket count of 0: a key's bucket would lie past the array.
    uint32_t key = AllocData(8), pairs = AllocData(16);
    WriteWords(key + 4, {3});
    WriteWords(pairs, {0x77, key, 0xA, 0xB});
    uint32_t bucketless = AllocData(20);
    WriteWords(bucketless, {pairs, 1, 1, 0, 0});
    // The death check runs the call in a child process, so the abort leaves this process and its
    // guest memory able to go on to the next case.
    EXPECT_DEATH(CallThiscall(kMapRehash, bucketless), "000389AA.*no buckets");
    // An allocator whose allocation gives 0.
    uint32_t barren = AllocData(8), vt = AllocData(12);
    WriteWords(vt, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(barren, {vt});
    // The replaced allocator pointer stays in force for the rest of the test, so this case has to
    // come after the one above.
    WriteWords(0x2961a0, {barren});
    uint32_t empty = AllocData(20);
    WriteWords(empty, {0, 0, 0, 0, 8});
    EXPECT_DEATH(CallThiscall(kMapRehash, empty), "000389AA.*no memory");
}

TEST_F(SmallOperationsTest, FinderKeepsTheSmallestDepthAndWalksEachObjectOnce) {
    uint32_t leaf = Object(u"Leaf"), holder = Object(u"Holder", {leaf, 0}), p = Object(u"P"), q = Object(u"Q");
    for (uint32_t o : {leaf, holder}) {
        // 0x10 marks an object that is still to be walked: the walk clears it, which is what stops
        // a second walk, while 0x2000 has to survive.
        SetFlags(o, 0x10 | 0x2000);
        skips_base.insert(o);
    }
    Visit(holder, 3, p);
    EXPECT_EQ(Entry(holder), std::make_pair(3u, p));
    // The leaf is met while the holder is walked at depth 3, so it gets 3 + 1 = 4 with the holder
    // as referencer.
    EXPECT_EQ(Entry(leaf), std::make_pair(4u, holder));
    EXPECT_EQ(Flags(holder), 0x2000u);
    EXPECT_EQ(Flags(leaf), 0x2000u);
    Visit(holder, 1, q);  // smaller: the entry is rewritten, the object not walked again
    EXPECT_EQ(Entry(holder), std::make_pair(1u, q));
    Visit(holder, 1, p);  // equal: kept
    EXPECT_EQ(Entry(holder), std::make_pair(1u, q));
    Visit(holder, 0x80000000, p);  // negative as a signed depth: smaller
    EXPECT_EQ(Entry(holder), std::make_pair(0x80000000u, p));
    // Compared unsigned, 5 would be smaller than 0x80000000 and would replace the entry; keeping
    // it shows that the comparison is signed.
    Visit(holder, 5, p);
    EXPECT_EQ(Entry(holder), std::make_pair(0x80000000u, p));
    // Five visits to the holder still serialise each object once, the holder before the leaf it
    // refers to.
    EXPECT_EQ(serialized, (std::vector<uint32_t>{holder, leaf}));
    uint32_t pairs = ReadGuestU32(map + 4);
    Visit(0, 2, p);  // a null reference changes nothing
    EXPECT_EQ(ReadGuestU32(map + 4), pairs);
    EXPECT_EQ(pairs, 2u);
}

TEST_F(SmallOperationsTest, FinderSetCallEntry) {
    uint32_t o = Object(u"Target");
    uint32_t ref = AllocData(4), value = 0;
    WriteWords(ref, {o});
    PrepareCall({ref});
    uint32_t entry_esp = ctx.esp;
    // Rebuilds the stack of the operation in mid-call: 8 bytes of locals holding the depth and
    // referencer pair, then the saved esi and edi, then the map call's two arguments, pushed last
    // to first.
    ctx.esp -= 8;
    value = ctx.esp;
    WriteWords(value, {7, 0x0b0b0b0b});
    for (uint32_t w : {0x51510001u, 0xd1d10002u, value, ref}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.esi = finder;
    ctx.edi = ref;
    ctx.ecx = map;
    // A junk eax shows that the entry does not rely on it; the answer must come from esi, which
    // holds the finder.
    ctx.eax = 0xbadbad;
    LookupGuestFunction(kFinderSetCall)(&ctx);
    // The return address and one argument are gone, 4 + 4 bytes, and esi and edi hold the two
    // saved words again.
    EXPECT_EQ(ctx.esp, entry_esp + 8);
    EXPECT_EQ(ctx.eax, finder);
    EXPECT_EQ(ctx.esi, 0x51510001u);
    EXPECT_EQ(ctx.edi, 0xd1d10002u);
    EXPECT_EQ(Entry(o), std::make_pair(7u, 0x0b0b0b0bu));
}

TEST_F(SmallOperationsTest, TextObjectLogAppendsToTheObjectsText) {
    uint32_t object = AllocData(64);
    WriteWords(object + 52, {0, 0, 0});  // the object's text, empty as its constructor leaves it
    uint32_t a = AllocData(32), b = AllocData(32);
    WriteWideText(a, u"first ");
    WriteWideText(b, u"second");
    // The log is called on the part at +40, yet it appends to the text at +52 of the whole object,
    // 12 bytes past ecx.
    CallThiscall(kTextLog, object + 40, {a, 0x7777});
    CallThiscall(kTextLog, object + 40, {b, 0x7777});
    uint32_t string = object + 52;
    EXPECT_EQ(ReadWideText(ReadGuestU32(string)), u"first second");
    // The count includes the terminator: 6 + 6 characters + 1 = 13. Appending has to drop the
    // first text's terminator, or the result would end after "first ".
    EXPECT_EQ(ReadGuestU32(string + 4), 13u);
}

// The log's frame keeps the whole object (40 bytes before the part in ecx) for its name
// funclet, which an exception passing the log then names.
TEST_F(SmallOperationsTest, TextObjectLogFrameNamesTheWholeObject) {
    uint32_t object = Object(u"Logged", {0, 0, 0, 0, 0, 0}), text = AllocData(16);  // room for the text at +52
    WriteWideText(text, u"x");
    PrepareCall({text, 0x7777});
    const uint32_t entry_esp = ctx.esp;
    ctx.ecx = object + 40;
    LookupGuestFunction(kTextLog)(&ctx);
    ASSERT_EQ(ctx.esp, entry_esp + 12);
    // The return address is at entry_esp and the saved ebp goes just below it, so ebp is entry_esp
    // - 4. The funclet reads words the finished log left there; another guest call in between
    // could overwrite them.
    const uint32_t frame = entry_esp - 4;  // the frame's ebp, its words left on the stack
    history.clear();
    EnterUntilThrow(0x3a92e, frame, frame - 0x40);
    ASSERT_EQ(history.size(), 2u);
    // The name is that of the object, not of object + 40, so the log must have stored the adjusted
    // pointer in its frame.
    EXPECT_EQ(ReadWideText(history[1].args[1]), Digits(object));
}

TEST_F(SmallOperationsTest, Object64CSerializesFieldsThenNames) {
    std::vector<RecordedCall> calls;
    Fake(0x14dc0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        // On entry the word at esp is the return address; it is kept to show which routine made
        // the call.
        calls.push_back({ReadGuestU32(c->esp), {0x14dc0, c->ecx, a[0]}});
        return 0u;
    }));
    Fake(0x16650, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        calls.push_back({ReadGuestU32(c->esp), {0x16650, a[0], a[1]}});
        return a[0];
    }));
    uint32_t object = AllocData(64), archive = 0x1a2b3c00;
    CallThiscall(kSerialize64C, object, {archive});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0x14dc0, object, archive}));
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{0x16650, archive, object + 52}));
    // The return address must lie between the routine's entry and 0x3a9c6, where its first funclet
    // begins, so both calls come from its own body.
    for (const RecordedCall& c : calls) EXPECT_TRUE(c.return_address > kSerialize64C && c.return_address < 0x3a9c6);
}

TEST_F(SmallOperationsTest, PackageValueUsesThePackageClassRegisteredOnDemand) {
    std::vector<RecordedCall> parses, registrations;
    Fake(0x30a90, Cdecl(5, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        parses.push_back({ReadGuestU32(c->esp), a});
        WriteGuestU32(a[3], 0);  // the none text
        return 1u;
    }));
    Fake(0x3ca00, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        registrations.push_back({ReadGuestU32(c->esp), a});
        return 0x1c1c1c00u;
    }));
    Fake(0x3cac0, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        registrations.push_back({ReadGuestU32(c->esp), {}});
        return 0u;
    }));
    uint32_t result = AllocData(4);
    WriteWords(result, {0x55});
    EXPECT_EQ(CallCdecl(kParsePackage, {0x1000, 0x2000, result, 0x3000}), 1u);
    EXPECT_EQ(ReadGuestU32(result), 0u);
    // The class word at 0x3850dc starts at 0, so the first parse registers the class: one call
    // with 0x229908 whose answer is stored, then one without arguments.
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].args, (std::vector<uint32_t>{0x229908}));
    EXPECT_EQ(ReadGuestU32(0x3850dc), 0x1c1c1c00u);
    ASSERT_EQ(parses.size(), 1u);
    // The class goes in as the third argument, which moves the result address and the last
    // argument one place on.
    EXPECT_EQ(parses[0].args, (std::vector<uint32_t>{0x1000, 0x2000, 0x1c1c1c00, result, 0x3000}));
    // With the word already set, the second parse must read it afresh and register nothing, so the
    // count stays at 2.
    WriteWords(0x3850dc, {0x1d1d1d00});
    CallCdecl(kParsePackage, {0x1000, 0x2000, result, 0x3000});
    EXPECT_EQ(registrations.size(), 2u);
    EXPECT_EQ(parses[1].args[2], 0x1d1d1d00u);
}

TEST_F(SmallOperationsTest, LinkerInternalConstructors) {
    std::vector<uint32_t> constructed;
    Fake(0x2bbc0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        constructed.push_back(c->ecx);
        WriteGuestU32(c->ecx, 0x230850);
        return c->ecx;
    }));
    // Fills the memory with 0xCCCCCCCC so that words a constructor leaves alone can be told from
    // words it sets to 0. The size must be a multiple of 4.
    auto filled = [&](uint32_t size) {
        uint32_t m = AllocData(size);
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(m + i, 0xCCCCCCCC);
        return m;
    };
    ctx.eax = 0x1234;
    // For a null address the constructors do nothing: the base constructor is not run and eax
    // keeps the 0x1234 put there before.
    for (uint32_t f : {kConstruct164, kConstruct1260, kConstruct240}) EXPECT_EQ(CallCdecl(f, {0}), 0x1234u);
    EXPECT_TRUE(constructed.empty());
    uint32_t m164 = filled(164);
    EXPECT_EQ(CallCdecl(kConstruct164, {m164}), m164);
    uint32_t m1260 = filled(1260), m240 = filled(240);
    EXPECT_EQ(CallCdecl(kConstruct1260, {m1260}), m1260);
    EXPECT_EQ(CallCdecl(kConstruct240, {m240}), m240);
    EXPECT_EQ(constructed, (std::vector<uint32_t>{m164, m1260, m240}));
    // The same archive words the finder starts with; word 0 is replaced below by the vtable of the
    // archive part, which differs by class.
    const std::vector<uint32_t> archive{0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0};
    for (auto [m, vt, avt] : {std::tuple{m1260, 0x230c90u, 0x230c40u}, std::tuple{m240, 0x230e40u, 0x230df0u}}) {
        // The base constructor's fake wrote 0x230850 here, so finding the class's own vtable shows
        // it was written after the base constructor ran.
        EXPECT_EQ(ReadGuestU32(m), vt);
        std::vector<uint32_t> expected = archive;
        expected[0] = avt;
        EXPECT_EQ(ReadWords(m + 164, 12), expected);
        EXPECT_EQ(ReadGuestU32(m + 4), 0xCCCCCCCCu);  // the base part is the constructor's
    }
    EXPECT_EQ(ReadWords(m1260 + 1244, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(m1260 + 1240), 0xCCCCCCCCu);
    // The archive part ends at 164 + 48 = 212. The word there is left alone, and the six from +216
    // to the end of the 240 bytes are zeroed.
    EXPECT_EQ(ReadWords(m240 + 212, 7), (std::vector<uint32_t>{0xCCCCCCCC, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SmallOperationsTest, CastToLinkerReportsOtherObjects) {
    std::vector<RecordedCall> logs, registrations;
    Fake(0x2f910, Recorder(4, &logs));
    WriteWords(0x296194, {0x1e0e0e0e});
    uint32_t base164 = Object(u"Object164"), linker = Object(u"Linker1260"), sibling = Object(u"Saver240");
    // The word at +40 of a class is its superclass. DerivedLinker reaches Linker1260 in one step;
    // Saver240 shares only the base with it, so a cast of its instance must be reported.
    uint32_t derived = Object(u"DerivedLinker");
    WriteGuestU32(base164 + 40, root_class);
    WriteGuestU32(linker + 40, base164);
    WriteGuestU32(sibling + 40, base164);
    WriteGuestU32(derived + 40, linker);
    uint32_t a = Object(u"A", {}, 0, derived), b = Object(u"B", {}, 0, sibling);
    Fake(0x3f3e0, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& args) {
        registrations.push_back({ReadGuestU32(c->esp), args});
        return linker;
    }));
    Fake(0x40110, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        registrations.push_back({ReadGuestU32(c->esp), {}});
        return 0u;
    }));
    EXPECT_EQ(CallCdecl(kCast, {a}), a);
    EXPECT_TRUE(logs.empty());
    // The first cast finds no linker class and registers it with two calls, following the pattern
    // of the package parse.
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].args, (std::vector<uint32_t>{0x229908}));
    for (const RecordedCall& r : registrations) EXPECT_TRUE(r.return_address > kCast && r.return_address < 0x40d20);
    // A failed cast is only logged: b comes back unchanged, and null comes back as 0 but is logged
    // as well.
    EXPECT_EQ(CallCdecl(kCast, {b}), b);
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    ASSERT_EQ(logs.size(), 2u);
    for (const RecordedCall& c : logs) {
        EXPECT_EQ(c.args[0], 0x1e0e0e0eu);
        EXPECT_EQ(c.args[1], 0x22aa88u);
        EXPECT_EQ(ReadWideText(c.args[3]), u"Linker1260");
    }
    EXPECT_EQ(ReadWideText(logs[0].args[2]), Digits(b));
    // Null has no name to print, so a fixed text at 0x22aab8 takes the place of the object's name.
    EXPECT_EQ(logs[1].args[2], 0x22aab8u);
}

TEST_F(SmallOperationsTest, BytesAfterTheTextObjectConstructor) {
    uint32_t target = AllocData(16) + 8;
    WriteWords(target, {0x11223344});
    PrepareCall({0x99});
    uint32_t entry_esp = ctx.esp;
    // The bytes run as the tail of a routine with 16 bytes of stack in use. They release those,
    // then the return address and one argument, which ends at entry_esp + 8.
    ctx.esp -= 16;
    ctx.eax = target;
    LookupGuestFunction(kAfterConstructor)(&ctx);
    // The low byte of the address is added twice to the byte it points to, without carry into the
    // other three. For an address ending in 0x18 that is 0x44 + 0x30 = 0x74, giving 0x11223374.
    EXPECT_EQ(ReadGuestU32(target), 0x11223300u | static_cast<uint8_t>(0x44 + 2 * (target & 0xFF)));
    EXPECT_EQ(ctx.esp, entry_esp + 8);
}

TEST_F(SmallOperationsTest, GuardFunclets) {
    uint32_t frame = kStackTop - 0x400, object = Object(u"Named");
    // Both name funclets take their object from the word at ebp - 0x1c, so one prepared frame
    // serves the two routines.
    WriteGuestU32(frame - 0x1c, object);
    for (auto [entry, name] : {std::pair{0x3a92eu, 0x2343b0u}, std::pair{0x3a9dau, 0x2343e0u}}) {
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 2u);
        // The third word is taken from the call itself, so this fixes the first two words and the
        // number of arguments.
        EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, name, history[0].args[2]}));
        EXPECT_EQ(history[1].args[0], 0x22a69cu);
        EXPECT_EQ(ReadWideText(history[1].args[1]), Digits(object));
    }
    // These two funclets throw the word at ebp - 0x18 on. The thrown object is an address whose
    // word must equal it, so the value is read through t.object.
    for (uint32_t entry : {0x3a91au, 0x3a9c6u}) {
        WriteGuestU32(frame - 0x18, 0x7e7e7e00);
        GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e7e00u);
    }
}

}  // namespace
