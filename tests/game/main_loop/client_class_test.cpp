// The client class: registration, constructor, casts, link, configuration properties,
// fonts, viewport creation, current viewport, the asserting cast, shutdown and destructors.
#include "client_fakes.h"

namespace {

// kLinkMetaclass, kPropertiesSecond and kFontsThird are entries inside the routines that start at
// kLink, kProperties and kFontsInit. A test that calls one must first build the stack and
// registers the routine would hold at that point.
constexpr uint32_t kRegister = 0x16dab0, kConstruct = 0x16daa0, kAxisConstruct = 0x16dbb0, kCast = 0x16e540,
                   kCast220 = 0x16e5a0, kLink = 0x16b440, kLinkMetaclass = 0x16b51e, kProperties = 0x16b550,
                   kPropertiesSecond = 0x16b5f5, kFontsInit = 0x16baa0, kFontsThird = 0x16baf1,
                   kCreateViewport = 0x16bb50, kCreateCopy = 0x16bc20, kSettingsChanged = 0x16bd10,
                   kErrorShutdown = 0x16bd80, kMakeCurrent = 0x16c3d0, kCastViewport = 0x16c740, kDestroy = 0x16c7f0,
                   kDelete = 0x16ce30, kDestruct = 0x16ce60;
// A zero in the client, viewport or 220-byte engine class word means that class is not registered
// yet, which is why SetUp clears those three.
constexpr uint32_t kClientGlobal = 0x477724, kBaseGlobal = 0x4483b0, kRootGlobal = 0x3850bc, kMetaGlobal = 0x2f5a6c,
                   kViewportGlobal = 0x477778, kEngine220Global = 0x448b34;

class ClientClassTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // Guest memory outlives a test: the classes registered on demand are not registered yet.
        for (uint32_t global : {kClientGlobal, kViewportGlobal, kEngine220Global}) WriteWords(global, {0});
    }
    // A class record with its parent chain.
    uint32_t MakeClass(uint32_t parent) {
        // The size is the one the registration routine asks the allocator for. The parent sits at
        // +40, and a parent of 0 ends the chain the casts walk.
        uint32_t c = AllocData(1280);
        WriteWords(c + 40, {parent});
        return c;
    }
    // The casts read an object's class from +36; the rest of the object does not matter to them.
    uint32_t MakeObject(uint32_t cls) {
        uint32_t o = AllocData(300);
        WriteWords(o + 36, {cls});
        return o;
    }
};

TEST_F(ClientClassTest, RegistrationBuildsTheClassRecordOrAsserts) {
    Trace(0x18980, "construct", 13, true, false, [](const std::vector<uint32_t>&) { return 0xC1A55000u; });
    Trace(0x31720, "assert", 3, false);
    EXPECT_EQ(CallCdecl(kRegister, {0x25e608}), 0xC1A55000u);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    // The words are hexadecimal: 644 is 1604, the object size the construction test allocates, and
    // the last two, 16daa0 and 16b550, are kConstruct and kProperties, handed over for the class
    // record to keep.
    EXPECT_EQ(log, (std::vector<std::string>{"construct 0 644 c 0 0 0 0 25f28e 25e608 229914 4084004 16daa0 16b550"}));
    log.clear();
    // This trace is given no result, so it stands for a record constructor that yields 0; the
    // routine must then assert last and hand the 0 back.
    Trace(0x18980, "construct", 13, true);
    EXPECT_EQ(CallCdecl(kRegister, {0x25e608}), 0u);
    EXPECT_EQ(log.back(), "assert 229bf0 25f22c 11");
}

TEST_F(ClientClassTest, ConstructionLeavesClosedPortsAndConfiguredDeadZones) {
    std::vector<uint32_t> returns;  // of the base and font constructions
    auto recording = [&returns](FakeFunction f) {
        return [&returns, f](GuestContext* c) {
            // The return address is on top of the guest stack only until the wrapped fake runs and
            // pops it, so it has to be read first.
            returns.push_back(ReadGuestU32(c->esp));
            f(c);
        };
    };
    Fake(0x87db0, recording(MakeTrace("base", 0, true, true)));
    Fake(0x17bd10, recording(MakeTrace("font", 0, true, true)));
    const uint32_t memory = AllocData(1604);
    // The filler tells a field the constructor sets to 0 from one it never touches: the first
    // reads 0, the second still 0xA5.
    std::vector<uint8_t> junk(1604, 0xA5);
    WriteBytes(memory, junk.data(), junk.size());
    // The constructor reads these two floats from the object it is building, so they must be in
    // place before the call; the faked base constructor leaves them alone.
    WriteFloat(memory + 212, 0.125f);  // left
    WriteFloat(memory + 216, 0.375f);  // right
    CallCdecl(kConstruct, {memory});
    EXPECT_EQ(log, (std::vector<std::string>{"base@" + Hex(memory), "font@" + Hex(memory + 1352),
                                             "font@" + Hex(memory + 1432), "font@" + Hex(memory + 1512)}));
    // The constructor's calls return inside its 16-byte entry, in the order they are made.
    ASSERT_EQ(returns.size(), 4u);
    for (size_t i = 0; i < returns.size(); ++i) {
        EXPECT_GE(returns[i], kConstruct) << i;
        // kRegister is 16 bytes after kConstruct, so it serves as the exclusive upper bound of the
        // constructor's code.
        EXPECT_LT(returns[i], kRegister) << i << " " << std::hex << returns[i];
        if (i > 0) EXPECT_GT(returns[i], returns[i - 1]) << i;
    }
    // The destructor test expects these same two words at +0 and +208 again after destruction.
    EXPECT_EQ(ReadGuestU32(memory), 0x25eec8u);
    EXPECT_EQ(ReadGuestU32(memory + 208), 0x25eeb4u);
    // Four port records of 268 bytes start at +236. The last one ends at 236 + 4 * 268 = 1308,
    // where the untouched range checked further down begins.
    for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t r = memory + 236 + 268 * p;
        EXPECT_EQ(ReadGuestU32(r), 0u);
        EXPECT_EQ(ReadGuestU8(r + 48), 0u);
        EXPECT_EQ(ReadGuestU8(r + 50), 0u);
        EXPECT_EQ(ReadGuestU8(r + 4), 0xA5u);  // state buffers left as they were
        for (uint32_t i = 52; i < 202; ++i) ASSERT_EQ(ReadGuestU8(r + i), 0u) << i;
        // Each record closes with four 16-byte axis states, the last ending at 252 + 16 = 268, the
        // record size. A state holds its dead zone, a 0 and the limits -28000 and 28000. The
        // states at 204 and 220 take the right value from +216, those at 236 and 252 the left one
        // from +212.
        for (uint32_t s : {204u, 220u, 236u, 252u}) {
            EXPECT_EQ(AsFloat(ReadGuestU32(r + s)), s < 236 ? 0.375f : 0.125f);
            EXPECT_EQ(ReadWords(r + s + 4, 3), (std::vector<uint32_t>{0, static_cast<uint32_t>(-28000), 28000}));
        }
    }
    // The word at +1592 is the one the font loading test clears to mean that nothing is loaded
    // yet.
    for (uint32_t f : {1332u, 1336u, 1340u, 1344u, 1592u, 1600u}) EXPECT_EQ(ReadGuestU32(memory + f), 0u) << f;
    // Past the fourth port the configuration and device words keep their values, and the
    // font records are left to their own constructor.
    for (uint32_t i = 1308; i < 1332; ++i) ASSERT_EQ(ReadGuestU8(memory + i), 0xA5u) << i;
    // Three font records of 80 bytes, at 1352, 1432 and 1512, fill this range exactly up to 1592.
    // Their constructor is faked here, so any changed byte would come from the client's
    // constructor.
    for (uint32_t i = 1352; i < 1592; ++i) ASSERT_EQ(ReadGuestU8(memory + i), 0xA5u) << i;
    log.clear();
    // A null object skips the whole construction, the base and font calls included.
    CallCdecl(kConstruct, {0});
    EXPECT_TRUE(log.empty());
    const uint32_t state = AllocData(16);
    // The axis constructor returns its own object and puts the dead zone in the first word; Bits
    // passes the float as its raw stack word.
    EXPECT_EQ(CallThiscall(kAxisConstruct, state, {Bits(0.8125f)}), state);
    EXPECT_EQ(AsFloat(ReadGuestU32(state)), 0.8125f);
}

TEST_F(ClientClassTest, CastsRegisterOnFirstUseAndWalkTheChain) {
    const uint32_t client_class = MakeClass(MakeClass(0));
    Trace(0x16dab0, "register", 1, false, false, [&](const std::vector<uint32_t>&) { return client_class; });
    Trace(0x16b440, "link", 0, false);
    // Null is answered before the class is looked up, so it registers nothing.
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    EXPECT_TRUE(log.empty());
    // The two classes of this chain end at parent 0 without meeting the client class. The cast
    // fails, yet it has already had to register the class to compare against.
    const uint32_t unrelated = MakeObject(MakeClass(MakeClass(0)));
    EXPECT_EQ(CallCdecl(kCast, {unrelated}), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"register 25e608", "link"}));
    // The fakes for registering and linking do not write this word, so the cast itself stores the
    // result.
    EXPECT_EQ(ReadGuestU32(kClientGlobal), client_class);
    // The match is found two parents above the object's own class.
    const uint32_t derived = MakeObject(MakeClass(MakeClass(client_class)));
    EXPECT_EQ(CallCdecl(kCast, {derived}), derived);
    // Still the two lines of the first registration: with the global word set, later casts go
    // straight to the chain.
    EXPECT_EQ(log.size(), 2u);
    // The 220-byte engine class the same way, with its own package text.
    const uint32_t engine_class = MakeClass(0);
    Trace(0x9b7c0, "register220", 1, false, false, [&](const std::vector<uint32_t>&) { return engine_class; });
    Trace(0x94980, "link220", 0, false);
    const uint32_t eng = MakeObject(engine_class);
    // Here the object's own class is the one sought, so the cast succeeds without going to a
    // parent.
    EXPECT_EQ(CallCdecl(kCast220, {eng}), eng);
    EXPECT_EQ(log.back(), "link220");
    EXPECT_EQ(log[log.size() - 2], "register220 230498");
    EXPECT_EQ(ReadGuestU32(kEngine220Global), engine_class);
}

TEST_F(ClientClassTest, LinkStoresSuperWithinAndClassAndRegistersNothingTheSecondTime) {
    const uint32_t client_class = AllocData(1280), base = AllocData(1280), root = AllocData(1280),
                   meta = AllocData(1280);
    WriteWords(kClientGlobal, {client_class});
    const uint32_t class_vtable = AllocData(4 * 32);
    WriteWords(client_class, {class_vtable});
    // Offset 80 is slot 20 of four-byte entries. The fake takes no arguments, so it pops only its
    // return address.
    WriteWords(class_vtable + 80, {FakeAt([this](GuestContext* c) {
                   log.push_back("slot20");
                   c->esp += 4;
               })});
    // The three registrations return different records, so the fields at +40, +1184 and +36 show
    // which result went where.
    Trace(0x87b10, "base", 1, false, false, [&](const std::vector<uint32_t>&) { return base; });
    Trace(0x86c50, "base-link", 0, false);
    Trace(0x39c20, "root", 1, false, false, [&](const std::vector<uint32_t>&) { return root; });
    Trace(0x37340, "root-link", 0, false);
    Trace(0x18ee0, "meta", 1, false, false, [&](const std::vector<uint32_t>&) { return meta; });
    Trace(0x194a0, "meta-link", 0, false);
    Trace(0x365e0, "initialised", 0, false, false, [](const std::vector<uint32_t>&) { return 1u; });
    CallCdecl(kLink);
    EXPECT_EQ(log, (std::vector<std::string>{"base 230498", "base-link", "root 229908", "root-link", "meta 229908",
                                             "meta-link", "initialised", "slot20"}));
    EXPECT_EQ(ReadGuestU32(client_class + 40), base);
    EXPECT_EQ(ReadGuestU32(client_class + 1184), root);
    EXPECT_EQ(ReadGuestU32(client_class + 36), meta);
    log.clear();
    // The registrations are skipped now that their results are kept, but the initialised call and
    // slot 20 run on every link.
    CallCdecl(kLink);
    EXPECT_EQ(log, (std::vector<std::string>{"initialised", "slot20"}));
    // The secondary entry registers the metaclass again from there on.
    log.clear();
    // No saved registers are laid down for this entry: the bare return address is its whole frame,
    // and esp must come back to kStackTop.
    PrepareCall({});
    LookupGuestFunction(kLinkMetaclass)(&ctx);
    EXPECT_EQ(log, (std::vector<std::string>{"meta 229908", "meta-link", "initialised", "slot20"}));
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(ClientClassTest, PropertiesAreCreatedInTableOrder) {
    const uint32_t object_class = AllocData(1280), object = MakeObject(object_class);
    WriteWords(0x296194, {0xE440});
    // Because this class is present, the log holds no registration for it, and the secondary entry
    // below can begin directly with an allocation.
    WriteWords(0x385174, {0xF10A7});  // float class present; the others are registered on demand
    Trace(0x48ef0, "bool-class", 1, false, false, [](const std::vector<uint32_t>&) { return 0xB0011u; });
    Trace(0x47550, "bool-link", 0, false);
    Trace(0x48e30, "int-class", 1, false, false, [](const std::vector<uint32_t>&) { return 0x1A7u; });
    Trace(0x47440, "int-link", 0, false);
    // Keeping the low 16 bits of the text's address makes each property's name readable in the
    // log: a text at an address ending in e744 appears as e744 in the allocation line.
    Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[1], 1u);
             WriteGuestU32(c->ecx, a[0] & 0xFFFF);  // the index stands for the text
             return c->ecx;
         }));
    std::vector<uint32_t> properties;
    // The arguments checked or logged are the property's class (0), the owning class (1), the name
    // (2), the constant 4 (3) and the word from 0x296194 (5).
    Fake(0x3e480, Cdecl(7, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[1], object_class);
             EXPECT_EQ(a[3], 4u);
             EXPECT_EQ(a[5], 0xE440u);
             log.push_back("alloc " + Hex(a[0]) + " " + Hex(a[2]));
             // As the allocation leaves a new property: its fields from the class's defaults, 0
             // until the constructor writes them.
             properties.push_back(AllocZeroedData(96));
             return properties.back();
         }));
    // This fake writes nothing into the property, so the vtable and the word at +92 checked below
    // come from the routine under test.
    Trace(0x445d0, "holder", 4, true, true);
    CallThiscall(kProperties, object);
    // Each row gives the name, the property's class and the member's decimal offset in the client.
    // The first two, 212 and 216, are the dead zones the constructor copies into the axis states.
    const std::vector<std::string> rows = {"e744 f10a7 212", "e718 f10a7 216",  "e6f8 b0011 220",
                                           "e6e4 f10a7 224", "e6d0 f10a7 228",  "e6bc b0011 1328",
                                           "e6a0 1a7 232",   "e684 b0011 1308", "e668 b0011 1596"};
    std::vector<std::string> allocs, holders;
    // Class registrations and links also land in the log, so allocations and holder calls are
    // picked out by prefix; substr(6) drops the word alloc and its space.
    for (auto& l : log) {
        if (l.rfind("alloc", 0) == 0) allocs.push_back(l.substr(6));
        if (l.rfind("holder", 0) == 0) holders.push_back(l);
    }
    ASSERT_EQ(allocs.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        std::istringstream r(rows[i]);
        std::string name, cls;
        uint32_t member;
        r >> name >> cls >> member;
        EXPECT_EQ(allocs[i], cls + " " + name) << i;
        // Allocation and holder call are paired by index, which also proves the order. The offset
        // is compared in hexadecimal, so 212 appears as d4; only the last row uses the other
        // category text.
        EXPECT_EQ(holders[i], "holder@" + Hex(properties[i]) + " 0 " + Hex(member) + " " +
                                  (i == 8 ? "245670" : "25e730") + " 4000");
        const uint32_t vtable = cls == "f10a7" ? 0x236d88 : cls == "b0011" ? 0x236ce0 : 0x236c38;
        EXPECT_EQ(ReadGuestU32(properties[i]), vtable);
        // Bool properties get 1 at +92; the float and int ones keep the 0 the allocation left.
        EXPECT_EQ(ReadGuestU32(properties[i] + 92), cls == "b0011" ? 1u : 0u);
    }
    // The secondary entry starts at the second row.
    allocs.clear();
    log.clear();
    PrepareCall({});
    // These 36 bytes are the nine words written below: one local, five words from the guard record
    // on, and the saved edi, esi and ebx.
    ctx.esp -= 16 + 20;
    // Below the saved registers, the routine's open host guard, then the name-index local.
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    WriteWords(ctx.esp, {0, head, 0x10fe8, 0x25e628, 0, 0, kSentinelEdi, kSentinelEsi, kSentinelEbx});
    // The routine unlinks its guard on the way out, so the guard must be the head of the chain
    // here; the check of fs_base afterwards shows that the former head is back.
    WriteGuestU32(ctx.fs_base, ctx.esp + 4);
    // From this entry on the routine expects its object in esi, no longer in ecx.
    ctx.esi = object;
    LookupGuestFunction(kPropertiesSecond)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    EXPECT_EQ(log[0], "alloc f10a7 e718");
}

TEST_F(ClientClassTest, FontsLoadOnce) {
    Trace(0x17bd60, "load", 2, true, true);
    const uint32_t device = AllocData(64);
    WriteWords(device + 36, {0xD3D});
    // The first call must find 0 here to load; the second then adds nothing, so two calls give
    // just three loads.
    WriteWords(client + 1592, {0});  // the fonts not loaded yet, as the new client has it
    CallThiscall(kFontsInit, client, {device});
    CallThiscall(kFontsInit, client, {device});
    EXPECT_EQ(log, (std::vector<std::string>{"load@" + Hex(client + 1512) + " d3d 25e7f0",
                                             "load@" + Hex(client + 1352) + " d3d 25e7d4",
                                             "load@" + Hex(client + 1432) + " d3d 25e7b8"}));
    log.clear();
    PrepareCall({device});
    ctx.esp -= 8;
    // The routine pops edi and then esi before it returns, so edi's word lies at the lower
    // address.
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi});
    ctx.esi = client;
    // The value differs from the device's 0xD3D to prove that this entry uses edi and does not
    // read the device again.
    ctx.edi = 0xD3E;
    LookupGuestFunction(kFontsThird)(&ctx);
    EXPECT_EQ(log, (std::vector<std::string>{"load@" + Hex(client + 1432) + " d3e 25e7b8"}));
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(ClientClassTest, ViewportsAreCreatedInsideTheClient) {
    WriteWords(0x296194, {0xE440});
    const uint32_t viewport_class = AllocData(1280);
    Trace(0x16f050, "register", 1, false, false, [&](const std::vector<uint32_t>&) { return viewport_class; });
    Trace(0x16dcb0, "link", 0, false);
    // The allocation fake captures this variable by reference, so setting it to 0 later turns the
    // same fake into a failing allocator.
    uint32_t made = AllocData(300);
    Trace(0x3e480, "alloc", 7, false, false, [&](const std::vector<uint32_t>&) { return made; });
    Trace(0x16eda0, "construct", 0, true, true);
    // The viewport class is registered on this first use because SetUp cleared its word. The
    // argument 0x77 reaches the allocator as its third word, after the class and the client as
    // owner.
    EXPECT_EQ(CallThiscall(kCreateViewport, client, {0x77}), made);
    EXPECT_EQ(log, (std::vector<std::string>{"register 25e608", "link",
                                             "alloc " + Hex(viewport_class) + " " + Hex(client) + " 77 0 0 e440 0",
                                             "construct@" + Hex(made)}));
    // The copy shares the source's device; a failed allocation stores nothing.
    const uint32_t source = AllocData(300);
    WriteWords(source + 92, {0xDE7});
    EXPECT_EQ(CallThiscall(kCreateCopy, client, {source, 0x78}), made);
    EXPECT_EQ(ReadGuestU32(made + 92), 0xDE7u);
    EXPECT_EQ(ReadGuestU32(made + 176), 1u);
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{0x25e878}));
    made = 0;
    log.clear();
    // The log ends with the allocation: after a null result no constructor runs and the routine
    // returns 0.
    EXPECT_EQ(CallThiscall(kCreateCopy, client, {source, 0x79}), 0u);
    EXPECT_EQ(log.back().substr(0, 5), "alloc");
}

TEST_F(ClientClassTest, MakingNoViewportCurrentClearsEveryCurrentOne) {
    const uint32_t vtable = AllocData(4 * 32);
    // Slot 29, at offset 116, is the viewport's notification; the fake logs the object it arrives
    // on from ecx.
    WriteWords(vtable + 4 * 29, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   log.push_back("changed " + Hex(c->ecx));
                   return 0u;
               }))});
    const uint32_t a = AllocData(300), b = AllocData(300), c = AllocData(300);
    for (uint32_t v : {a, b, c}) WriteWords(v, {vtable});
    // The word at +140 marks a viewport as current. Two are marked at once so that the test shows
    // the routine goes through the whole list and does not stop at the first.
    WriteWords(a + 140, {1});
    WriteWords(b + 140, {0});
    WriteWords(c + 140, {1});
    WriteWords(viewport_data, {a, b, c});
    // The count at +48 has to match the pointers in viewport_data, since together they form the
    // list the routine walks.
    WriteWords(client + 48, {3});
    CallThiscall(kMakeCurrent, client, {0});
    EXPECT_EQ(log, (std::vector<std::string>{"changed " + Hex(a), "changed " + Hex(c)}));
    EXPECT_EQ(ReadGuestU32(a + 140) | ReadGuestU32(c + 140), 0u);
    log.clear();
    WriteWords(b + 140, {1});
    CallThiscall(kMakeCurrent, client, {b});
    EXPECT_EQ(log, (std::vector<std::string>{"changed " + Hex(b)}));  // again, though it was current
}

TEST_F(ClientClassTest, TheAssertingCastReportsNonViewports) {
    WriteWords(0x296194, {0xE440});
    const uint32_t viewport_class = MakeClass(0);
    WriteWords(kViewportGlobal, {viewport_class});
    // The class carries its name as an index: 3 selects the fourth pointer of the table, and the
    // text begins 12 bytes into that entry, hence entry + 12 in the expected line.
    WriteWords(viewport_class + 32, {3});
    const uint32_t names = AllocData(16), entry = AllocData(64);
    WriteWords(names, {0, 0, 0, entry});
    WriteWords(0x381030, {names});
    Trace(0x36be0, "full-name", 1, true, true, [](const std::vector<uint32_t>&) { return 0xF011u; });
    // A class derived from the viewport class passes: the same pointer comes back and no line is
    // written.
    const uint32_t v = MakeObject(MakeClass(viewport_class));
    EXPECT_EQ(CallStdcall(kCastViewport, {v}), v);
    EXPECT_TRUE(lines.empty());
    const uint32_t other = MakeObject(MakeClass(0));
    CallStdcall(kCastViewport, {other});
    // Null is reported too, but with a fixed text in place of the object's full name, so the log
    // shows only one full-name call for the two failures.
    CallStdcall(kCastViewport, {0});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].device, 0xE440u);
    EXPECT_EQ(lines[0].format, 0x22aa88u);
    EXPECT_EQ(lines[0].args[0], 0xF011u);
    EXPECT_EQ(lines[0].args[1], entry + 12);
    EXPECT_EQ(lines[1].args[0], 0x22aab8u);
    EXPECT_EQ(log, (std::vector<std::string>{"full-name@" + Hex(other) + " 0"}));
}

TEST_F(ClientClassTest, ShutdownAndDestroy) {
    const uint32_t shutdown_target = AllocData(64);
    WriteWords(engine + 72, {shutdown_target});
    WriteWords(viewport_data, {0xA1, 0xA2});
    WriteWords(client + 48, {2});
    Trace(0x36070, "shutdown", 0, true, true);
    Trace(0x4b140, "noop", 0, true, true);
    Trace(0x16be10, "movie-stop", 0, true, true);
    Trace(0x86a40, "teardown", 0, true, true);
    // Both routines close the ports and zero the handles, so this state has to be set up again
    // before the second one.
    auto open_ports = [&] {
        WriteWords(Record(0), {kHandleBase});
        WriteWords(Record(1), {0});  // no pad in the middle ports
        WriteWords(Record(2), {0});
        WriteWords(Record(3), {kHandleBase + 3});
        WriteWords(Record(3) + 132, {997});
        WriteGuestU16(Record(0) + 198, 0x1111);
        // Port 3 starts as the active one, and the shutdown must leave that choice as it is.
        WriteWords(client + 232, {3});
        WriteWords(client + 204, {0});
    };
    open_ports();
    CallThiscall(kErrorShutdown, client);
    // The engine's object goes first, then the viewports from last to first, and the client's own
    // call comes at the end.
    EXPECT_EQ(log, (std::vector<std::string>{"shutdown@" + Hex(shutdown_target), "shutdown@a2", "shutdown@a1",
                                             "noop@" + Hex(client)}));
    // Only the ports with a handle are closed; the two zero handles in the middle produce no call.
    EXPECT_EQ(calls, (std::vector<std::string>{"close 0", "close 3"}));
    EXPECT_EQ(ActivePort(), 3u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
    EXPECT_EQ(lines[0].event, 763u);
    EXPECT_EQ(lines[0].format, 0x25e960u);
    log.clear();
    calls.clear();
    lines.clear();
    open_ports();
    CallThiscall(kDestroy, client);
    EXPECT_EQ(transfers, (std::vector<Transfer>{{0, 0, 0}}));  // port 3's transfer is pending
    EXPECT_EQ(calls, (std::vector<std::string>{"close 0", "close 3"}));
    EXPECT_EQ(Handle(0) | Handle(3), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"movie-stop@" + Hex(client), "teardown@" + Hex(client)}));
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{0x25ed5c}));
    EXPECT_EQ(lines[0].event, 763u);
    // Without the engine's +72 object only the viewports are shut down.
    log.clear();
    WriteWords(engine + 72, {0});
    CallThiscall(kErrorShutdown, client);
    EXPECT_EQ(log, (std::vector<std::string>{"shutdown@a2", "shutdown@a1", "noop@" + Hex(client)}));
}

TEST_F(ClientClassTest, SettingsChangeDeleteAndDestruct) {
    Trace(0x86ae0, "settings", 0, true, true);
    CallThiscall(kSettingsChanged, client);
    EXPECT_EQ(log, (std::vector<std::string>{"settings@" + Hex(client)}));
    log.clear();
    Trace(0x36cb0, "destroy", 0, true, true);
    Trace(0x17c1c0, "font", 0, true, true);
    Trace(0x87f70, "base", 0, true, true);
    Trace(0x11a40, "free", 2, false);
    // Clearing the first word shows below that the deleting routine sets it itself before tearing
    // the object down.
    WriteWords(client, {0});
    EXPECT_EQ(CallThiscall(kDelete, client, {0}), client);
    // The fonts go from the highest address down and the base last, the reverse of the
    // construction order, after one destroy call on the whole object.
    const std::vector<std::string> destruct = {"destroy@" + Hex(client), "font@" + Hex(client + 1512),
                                               "font@" + Hex(client + 1432), "font@" + Hex(client + 1352),
                                               "base@" + Hex(client)};
    EXPECT_EQ(log, destruct);
    EXPECT_EQ(ReadGuestU32(client), 0x25eec8u);
    EXPECT_EQ(ReadGuestU32(client + 208), 0x25eeb4u);
    log.clear();
    CallThiscall(kDelete, client, {2});
    EXPECT_EQ(log, destruct) << "bit 1 alone frees nothing";
    log.clear();
    CallThiscall(kDelete, client, {3});
    // Bit 0 is what releases the memory. The size passed, 644 in hexadecimal, is the 1604 bytes of
    // the object.
    EXPECT_EQ(log.back(), "free " + Hex(client) + " 644");
    log.clear();
    // The plain destructor takes no flags and makes the same calls in the same order, without the
    // free.
    CallThiscall(kDestruct, client);
    EXPECT_EQ(log, destruct);
}

}  // namespace
