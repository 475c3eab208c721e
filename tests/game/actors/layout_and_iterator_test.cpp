// The two static constructors' layout checks over a class record, a metaclass lookup and a
// field list walked by a fake iterator (which passes over fields that are no properties);
// the third's event names; the iterator native over the attached objects of the level's
// 2,556-byte actors with loop-body bytecode; and the names and positions the guards of all
// these routines add to an exception passing them.
#include <cwctype>

#include "attached_objects_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCheckLayout = 0x138bb0, kRegisterNames = 0x13a9f0, kForEach = 0x138ec0;
constexpr uint32_t kMetaclassGlobal = 0x2f5a6c, kNameArray = 0x381030, kErrorDevice = 0x296194;
constexpr uint32_t kNotProperty = 0x0DDF1E1D;  // a field the iterator passes over
constexpr uint8_t kBodyOp = 0x50;
constexpr uint16_t kSkip = 0x0123;

struct LayoutRow {
    const char* what;
    uint32_t entry, class_global, registration, link, size;
    std::vector<uint32_t> assertion;  // expression text, file text, line
    uint32_t class_name, property_name, offset;
};
const std::vector<LayoutRow> kLayouts = {
    {"actor2556", kCheckLayout, 0x449a8c, 0x138e00, 0x134c40, 2556, {0x259870, 0x259538, 37}, 0x25985c, 0x259844, 2480},
    {"object72_t", kRegisterNames, 0x449a98, 0x139fb0, 0x139390, 72, {0x25a5a4, 0x25a1fc, 303}, 0x25a598, 0x25a584, 52},
};

struct LayoutTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        WriteWords(kErrorDevice, {0xE770D194});
        names = AllocData(4 * 64);
        WriteWords(kNameArray, {names, 64, 64});
        metaclass = AllocData(64);
        WriteWords(kMetaclassGlobal, {metaclass});
        class_record = AllocData(128);
        const uint32_t class_vtable = AllocData(64 * 4);
        WriteWords(class_record, {class_vtable});
        WriteWords(class_record + 24, {0x9AC4A6E0});  // the class's package
        WriteWords(class_vtable + 4 * 26, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                               EXPECT_EQ(c->ecx, class_record);
                                               return property_size;
                                           }))});
        structure = AllocData(64);
        Fake(0x3b950, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 finds.push_back(a);
                 PassHostGuardsAt(c, 0x3b950);
                 return structure;
             }));
        // The iterator {structure, field} moves on from a field that is no property.
        Fake(0x154d0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 uint32_t f = ReadGuestU32(c->ecx + 4);
                 while (f != 0 && ReadGuestU32(f) == kNotProperty) f = ReadGuestU32(f + 44);
                 WriteGuestU32(c->ecx + 4, f);
                 return 0u;
             }));
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (char16_t& ch : *s) ch = static_cast<char16_t>(std::towlower(ch));
                 return x == y ? 0u : 1u;
             }));
        Fake(0x2f910, Recorder(6, &logs));
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 name_adds.push_back({c->ecx, a[0], a[1]});
                 WriteGuestU32(c->ecx, 0x6E000 | (c->ecx & 0xFFF));
                 PassHostGuardsAt(c, 0x33280);
                 return c->ecx;
             }));
    }
    // Fields in walk order: {name text, offset, is a property}.
    struct Field {
        std::u16string name;
        uint32_t offset;
        bool property = true;
    };
    void SetFields(const std::vector<Field>& fields) {
        uint32_t next = 0;
        for (size_t i = fields.size(); i-- != 0;) {
            const uint32_t f = AllocData(80), entry = AllocData(128), index = 3 + static_cast<uint32_t>(i);
            WriteWideText(entry + 12, fields[i].name);
            WriteWords(names + 4 * index, {entry});
            WriteWords(f, {fields[i].property ? 0u : kNotProperty});
            WriteWords(f + 32, {index});
            WriteWords(f + 44, {next});
            WriteWords(f + 72, {fields[i].offset});
            next = f;
        }
        WriteWords(structure + 56, {next});
    }
    void Prepare(const LayoutRow& r, uint32_t size) {
        WriteWords(r.class_global, {class_record});
        WriteWideText(r.property_name, u"FirstProperty");
        property_size = size;
        asserts.clear();
        logs.clear();
        finds.clear();
        name_adds.clear();
    }
    std::vector<uint32_t> LogOf(const LayoutRow& r, uint32_t found) const {
        return {0xE770D194, 0x24b318, r.class_name, r.property_name, found, r.offset};
    }

    uint32_t names = 0, metaclass = 0, class_record = 0, structure = 0, property_size = 0;
    std::vector<std::vector<uint32_t>> finds, name_adds;
    std::vector<RecordedCall> logs;
};

TEST_F(LayoutTest, LayoutChecksReportAWrongSizeAndEachMisplacedProperty) {
    for (const LayoutRow& r : kLayouts) {
        // All in place: another property elsewhere, a field of the name that is no property.
        Prepare(r, r.size);
        SetFields({{u"Other", r.offset + 8}, {u"FirstProperty", 1, false}, {u"FIRSTPROPERTY", r.offset}});
        CallCdecl(r.entry);
        EXPECT_TRUE(asserts.empty()) << r.what;
        EXPECT_TRUE(logs.empty()) << r.what;
        EXPECT_EQ(finds, (std::vector<std::vector<uint32_t>>{{metaclass, 0x9AC4A6E0, r.class_name, 0}})) << r.what;

        // A wrong size is asserted and the check goes on: each property of the name at
        // another offset is logged.
        Prepare(r, r.size - 4);
        SetFields({{u"firstproperty", r.offset + 4}, {u"Other", 7}, {u"FirstProperty", r.offset - 0x100}});
        CallCdecl(r.entry);
        ASSERT_EQ(asserts.size(), 1u) << r.what;
        EXPECT_EQ(asserts[0].args, r.assertion) << r.what;
        ASSERT_EQ(logs.size(), 2u) << r.what;
        EXPECT_EQ(logs[0].args, LogOf(r, r.offset + 4)) << r.what;
        EXPECT_EQ(logs[1].args, LogOf(r, r.offset - 0x100)) << r.what;
    }
}

TEST_F(LayoutTest, LayoutCheckWalksNoFieldsWithoutAStructure) {
    // What the words at +56 of guest address 0 would lead to.
    const uint32_t stray = AllocData(80), entry = AllocData(64);
    WriteWideText(entry + 12, u"FirstProperty");
    WriteWords(stray + 32, {2});
    WriteWords(stray + 72, {0x777});
    WriteWords(56, {stray});
    for (const LayoutRow& r : kLayouts) {
        Prepare(r, r.size);
        WriteWords(names + 8, {entry});
        structure = 0;
        CallCdecl(r.entry);
        EXPECT_TRUE(logs.empty()) << r.what;
    }
}

TEST_F(LayoutTest, LayoutChecksRegisterTheClassesOnDemand) {
    for (const LayoutRow& r : kLayouts) {
        Prepare(r, r.size);
        SetFields({});
        WriteWords(r.class_global, {0});
        WriteWords(kMetaclassGlobal, {0});
        std::vector<std::vector<uint32_t>> made;
        Fake(r.registration, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 made.push_back({r.registration, a[0]});
                 return class_record;
             }));
        Fake(r.link, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                 made.push_back({r.link, ReadGuestU32(r.class_global)});
                 return 0u;
             }));
        Fake(0x18ee0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 made.push_back({0x18ee0, a[0]});
                 return metaclass;
             }));
        Fake(0x194a0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                 made.push_back({0x194a0, ReadGuestU32(kMetaclassGlobal)});
                 return 0u;
             }));
        CallCdecl(r.entry);
        EXPECT_EQ(made, (std::vector<std::vector<uint32_t>>{{r.registration, 0x258f74},
                                                             {r.link, class_record},
                                                             {0x18ee0, 0x229908},
                                                             {0x194a0, metaclass}}))
            << r.what;
        EXPECT_EQ(finds.size(), 1u) << r.what;
    }
}

TEST_F(LayoutTest, StaticConstructorFillsTheTenEventNamesInOrder) {
    Prepare(kLayouts[1], 72);
    SetFields({});
    CallCdecl(kRegisterNames);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x231ff0, 0x449ac0}, {0x231fe0, 0x449ae0}, {0x25a698, 0x449ac4}, {0x25a66c, 0x449ab0}, {0x25a654, 0x449ad0},
        {0x25a638, 0x449aa8}, {0x25a60c, 0x449af4}, {0x25a5e0, 0x449aec}, {0x231e54, 0x449ab8}, {0x2320b4, 0x449adc}};
    ASSERT_EQ(name_adds.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(name_adds[i], (std::vector<uint32_t>{want[i].second, want[i].first, 2})) << i;
        EXPECT_EQ(ReadGuestU32(want[i].second), 0x6E000 | (want[i].second & 0xFFF)) << i;
    }
    EXPECT_EQ(finds.size(), 1u);  // the layout check after the names
}

// ---- the iterator ----

struct ForEachAttachedTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        // The root classes end their chains: no parent.
        actor2556 = ClassUnder(0);
        WriteWords(0x449a8c, {actor2556});
        const uint32_t sub2556 = ClassUnder(actor2556), other_class = ClassUnder(0);
        wanted = ClassUnder(0);
        const uint32_t sub_wanted = ClassUnder(wanted);
        self = NewActor(actor2556);
        // Array order: a gap, an actor of another class, an actor2556 with a subclass object
        // before two wanted ones, one of a subclass of actor2556, one with only the
        // subclass object, and a last one.
        const uint32_t plain = NewActor(other_class), a1 = NewActor(actor2556), a2 = NewActor(sub2556),
                       a3 = NewActor(actor2556), a4 = NewActor(actor2556);
        SetList(plain, {NewObject(plain, 0, wanted)});
        w1 = NewObject(a1, 0, wanted);
        w2 = NewObject(a1, 0, wanted);
        SetList(a1, {NewObject(a1, 0, sub_wanted), w1, w2});
        w3 = NewObject(a2, 0, wanted);
        SetList(a2, {w3});
        SetList(a3, {NewObject(a3, 0, sub_wanted)});
        w4 = NewObject(a4, 0, wanted);
        SetList(a4, {w4});
        SetActors({0, plain, a1, a2, a3, a4});
        body = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, self);
            yields.push_back(ReadGuestU32(out));
            locals.push_back(ReadGuestU32(local));
            WriteGuestU32(a[1], 0x5C5C5C5C);
            if (static_cast<int>(yields.size()) == leave_after) {
                const uint8_t leave_byte = 0x30;
                WriteBytes(body_end, &leave_byte, 1);
            }
            return 0u;
        }));
        WriteWords(kNativeTable + 4 * kBodyOp, {body});
        // The class parameter's step gives the wanted class; the out parameter's names the
        // variable (or none) and shows the body where the native's local lies.
        WriteWords(kNativeTable + 4 * kFirstOpcode, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       presets.push_back(ReadGuestU32(a[1]));
                       WriteGuestU32(a[1], wanted);
                       return 0u;
                   }))});
        WriteWords(kNativeTable + 4 * (kFirstOpcode + 1),
                   {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       local = a[1];
                       presets.push_back(ReadGuestU32(a[1]));
                       if (variable != 0) WriteGuestU32(kProperty, variable);
                       out = variable != 0 ? variable : local;
                       PassHostGuardsAt(c, 0x101);
                       return 0u;
                   }))});
    }
    uint32_t ClassUnder(uint32_t parent) {
        const uint32_t cls = AllocData(64);
        WriteWords(cls + 40, {parent});
        return cls;
    }
    void SetActors(const std::vector<uint32_t>& actors) {
        const uint32_t data = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (uint32_t i = 0; i < actors.size(); ++i) WriteWords(data + 4 * i, {actors[i]});
        WriteWords(level + 40, {data, static_cast<uint32_t>(actors.size())});
    }
    // Runs the loop {class, out, end, skip offset, body statement, 0x31} with the out
    // parameter a script variable (or, with `to_variable` false, none: the native's local);
    // the body leaves with 0x30 after `leave` yields. Checks where the code pointer ends:
    // past the loop, or past the 0x30.
    void RunLoop(bool to_variable, int leave = -1) {
        variable = to_variable ? AllocData(16) : 0;
        if (variable != 0) WriteWords(variable, {0x7A7A7A7A});
        leave_after = leave;
        yields.clear();
        locals.clear();
        presets.clear();
        const uint32_t bytecode = AllocData(0x200), code = bytecode + 0x30, result = AllocData(16);
        frame = AllocData(32);
        const uint32_t node = AllocData(128);
        WriteWords(node + 72, {bytecode});
        WriteWords(frame, {0xF0F0F0F0, node, self, code});
        WriteWords(result, {0xFEEDFACE});
        const std::vector<uint8_t> bytes{kFirstOpcode, kFirstOpcode + 1, kEndByte, kSkip & 0xFF, kSkip >> 8,
                                         kBodyOp,      0x31,             0xEE};
        WriteBytes(code, bytes.data(), bytes.size());
        body_end = code + 6;
        CallThiscall(kForEach, self, {frame, result});
        EXPECT_EQ(presets, (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadGuestU32(result), 0xFEEDFACEu);
        const bool left = leave >= 0 && static_cast<int>(yields.size()) >= leave;
        EXPECT_EQ(ReadGuestU32(frame + 12), left ? code + 7 : bytecode + kSkip + 1);
        EXPECT_EQ(ReadGuestU32(out), left ? yields.back() : 0u);
        if (variable != 0) EXPECT_EQ(locals, std::vector<uint32_t>(yields.size(), 0)) << "the local stays 0";
    }

    uint32_t actor2556 = 0, wanted = 0, self = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0, body = 0, body_end = 0, out = 0,
             local = 0, variable = 0;
    int leave_after = -1;
    std::vector<uint32_t> yields, locals;
};

TEST_F(ForEachAttachedTest, YieldsTheFirstObjectOfExactlyTheClassPerActor2556) {
    RunLoop(true);
    EXPECT_EQ(yields, (std::vector<uint32_t>{w1, w3, w4}));
    // Left with 0x30 after the second: the rest is not visited, the out variable keeps it.
    RunLoop(true, 2);
    EXPECT_EQ(yields, (std::vector<uint32_t>{w1, w3}));
}

TEST_F(ForEachAttachedTest, OutParameterThatIsNoVariableFillsTheLocal) {
    RunLoop(false);
    EXPECT_EQ(yields, (std::vector<uint32_t>{w1, w3, w4}));
    EXPECT_EQ(locals, yields);
}

TEST_F(ForEachAttachedTest, LevelWithoutActor2556RunsNoBody) {
    SetActors({0, NewActor(ClassUnder(0))});
    RunLoop(true);
    EXPECT_TRUE(yields.empty());
}

TEST_F(ForEachAttachedTest, RegistersTheActorClassOnDemandAtTheFirstActor) {
    std::vector<std::vector<uint32_t>> made;
    Fake(0x138e00, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             made.push_back({0x138e00, a[0]});
             return actor2556;
         }));
    Fake(0x134c40, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             made.push_back({0x134c40, ReadGuestU32(0x449a8c)});
             return 0u;
         }));
    const uint32_t actors = ReadGuestU32(level + 40), count = ReadGuestU32(level + 44);
    // Only gaps: no class is needed.
    WriteWords(0x449a8c, {0});
    SetActors({0, 0});
    RunLoop(true);
    EXPECT_TRUE(made.empty());
    // The first actor registers and links it; the rest find it registered.
    WriteWords(level + 40, {actors, count});
    RunLoop(true);
    EXPECT_EQ(made, (std::vector<std::vector<uint32_t>>{{0x138e00, 0x258f74}, {0x134c40, actor2556}}));
    EXPECT_EQ(yields, (std::vector<uint32_t>{w1, w3, w4}));
}

// ---- the guards ----

// Each guarded routine with an exception passing from one of its callees: the name line,
// then for a native its script position (the frame's object and node, the code offset
// past the byte being read), for the state-code run its object's full name; a thrown text
// passes with no line; the guard is gone afterwards.
TEST_F(LayoutTest, GuardedRoutinesNameThemselvesAndTheirPosition) {
    const uint32_t actor = NewActor(), object = NewObject(actor);
    WriteWords(object + 12, {AllocData(64)});
    Fake(0x69440, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x69440);
             return 0u;
         }));
    Fake(0x3b650, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x3b650);
             return 0u;
         }));
    WriteWords(kNativeTable + 4 * 0x60, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                   WriteGuestU32(a[0] + 12, 0);  // the last statement
                   PassHostGuardsAt(c, 0x60);
                   return 0u;
               }))});
    const auto native = [&](uint32_t entry, uint32_t self, std::vector<Param> params) {
        return [=, this] { RunNative(entry, self, params); };
    };
    ExpectGuardsNameThemselves({
        {"attach", 0x25946c, 0x100, kScriptLocation, native(0x136dd0, actor, {{{0}}})},
        {"detach", 0x2594dc, 0x100, kScriptLocation, native(0x136f00, actor, {{{0}}})},
        {"detach all", 0x259614, 4, kScriptLocation, [&, this] {
             SetList(actor, {object});
             RunNative(0x1370a0, actor, {});
         }},
        {"for each attached", 0x2599a4, 0x100, kScriptLocation, native(0x138ec0, actor, {{{0}}, {{0}}})},
        {"activate", 0x25a2c0, kFrameLog, kScriptLocation, native(0x13a060, NewObject(actor, 0), {})},
        {"set timer", 0x25a38c, 0x100, kScriptLocation, native(0x13a150, object, {{{0}}})},
        {"wait 631", 0x25a3b8, 0x69440, kScriptLocation, native(0x13a230, object, {})},
        {"sleep 633", 0x25a3e8, 0x100, kScriptLocation, native(0x13a310, object, {{{0}}})},
        {"wait 635", 0x25a40c, 0x100, kScriptLocation, native(0x13a3f0, object, {{{0}}})},
        {"layout check", 0x259820, 0x3b950, kNameOnly, [&, this] {
             Prepare(kLayouts[0], 2556);
             SetFields({});
             CallCdecl(kCheckLayout);
         }},
        {"names and layout", 0x25a568, 0x33280, kNameOnly, [&, this] {
             Prepare(kLayouts[1], 72);
             SetFields({});
             CallCdecl(kRegisterNames);
         }},
        {"post-load", 0x25a148, 0x3b650, kNameOnly, [&, this] { CallThiscall(0x139530, object); }},
        {"state run", 0x25a168, 0x60, kObjectName, [&, this] {
             const uint32_t code = AllocData(16);
             WriteWords(code, {0x60});
             NewStateFrame(object, code);
             CallThiscall(0x139680, object, {0x3F000000});
         }},
    }, object);
}

// The name funclets of the layout check (plain) and of the iterator (script form, the
// native's frame at ebp+8), entered as the runtime enters them in a fabricated frame; their
// text rethrows' slots are not known.
TEST_F(LayoutTest, NameFuncletsAppendTheirLinesAndRethrow) {
    constexpr uint32_t kEbp = kStackTop - 0x200;
    const uint32_t frame = AllocData(16), node = AllocData(128), object = AllocData(64), bytecode = AllocData(256);
    WriteWords(node + 72, {bytecode});
    WriteWords(frame, {0x0F0F0F0F, node, object, bytecode + 0x47});
    WriteWords(kEbp + 8, {frame});
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x138d13, kEbp, kEbp - 0x100);
    ExpectLines(history, {{0x229994, 0x259820}});
    EXPECT_EQ(history[0].return_address, 0x138d13u + 0xf);
    EXPECT_EQ(t.return_address, 0x138d13u + 0x1b);
    EXPECT_EQ(t.object, 0u);

    history.clear();
    t = EnterUntilThrow(0x1390a8, kEbp, kEbp - 0x100);
    ExpectLines(history, {{0x229994, 0x2599a4}, {0x22f488, FullName(object), FullName(node), 0x47}});
    EXPECT_EQ(history[0].return_address, 0x1390a8u + 0xf);
    EXPECT_EQ(history[1].return_address, 0x1390a8u + 0x3e);
    EXPECT_EQ(t.return_address, 0x1390a8u + 0x4a);
    EXPECT_EQ(t.object, 0u);
}

}  // namespace TW_TEST_FILE_ID
