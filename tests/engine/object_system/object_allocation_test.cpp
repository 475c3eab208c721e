// Making objects: refusals, fresh allocation, rebuilding in place (same memory and index,
// kept flags), reuse of a subclass, name clashes, generated names, construction; and the
// property initialisation from templates and class defaults.
#include <set>

#include <gtest/gtest.h>

#include "object_fakes.h"

namespace {

constexpr uint32_t kAllocate = 0x3e480, kConstruct = 0x3e960, kUniqueName = 0x3bad0, kInitProperties = 0x37420,
                   kInitClassDefaults = 0x37660, kBaseConstruct = 0x36b00, kBaseDestruct = 0x39020,
                   kLast4 = 0x36830, kCastClass = 0x36a40;
constexpr uint32_t kResolve = 0x3fe30, kFormat = 0x138d0, kLength = 0x13610, kFixedClass = 0x14b60,
                   kLogfEvent = 0x2f8b0, kLogf = 0x2f910, kLocalize = 0x318d0, kLoadConfig = 0x3dc70,
                   kLoadLocalized = 0x39ce0;
constexpr uint32_t kInitialised = 0x385050, kDepth = 0x38505c, kClashSwitch = 0x2c5188, kMetaGlobal = 0x2f5a6c,
                   kRootGlobal = 0x3850bc, kSuffixFormat = 0x22f984;

struct AllocationTest : ObjectSystemFixture {
    std::vector<RecordedCall> events, logs, localizes, configs, constructed;
    uint32_t meta = 0, package_class = 0, plain = 0, class_vt = 0, object_vt = 0, error_device = 0x1f10009;
    std::vector<uint32_t> destroyed;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        WriteWords(kInitialised, {1});
        WriteWords(kDepth, {0});
        WriteWords(kClashSwitch, {0});
        WriteWords(0x2c5138, {0});
        WriteWords(0x296190, {0x1f10001});
        WriteWords(0x296194, {0x1f10002});
        WriteWords(0x296198, {0x1f10003});
        WriteWideText(kSuffixFormat, u"_%d");
        Fake(kResolve, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        Fake(kLength, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        }));
        Fake(kFormat, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string f = ReadWideText(a[1]), out;
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u'd') {
                    out += Digits(a[2]);
                    ++i;
                } else {
                    out += f[i];
                }
            }
            WriteWideText(a[0], out);
            return static_cast<uint32_t>(out.size());
        }));
        Fake(kLogfEvent, Recorder(5, &events));
        Fake(kLogf, Recorder(5, &logs));
        Fake(kLocalize, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            localizes.push_back({ReadGuestU32(c->esp), a});
            return 0x1f300000u + (a[0] & 0xFFFF);
        }));
        Fake(kLoadConfig, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            configs.push_back({0xC0, {c->ecx, a[0], a[1], a[2]}});
            return 0u;
        }));
        Fake(kLoadLocalized, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            configs.push_back({0x10, {c->ecx, a[0], a[1]}});
            return 0u;
        }));
        // Class records answer their instance size (+60) through slot 26.
        class_vt = AllocData(4 * 32);
        WriteGuestU32(class_vt + 4 * 26, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            return ReadGuestU32(c->ecx + 60);
        })));
        // Instances: slot 3 destroys in place (its chain ends in the root destructor), slot 9
        // is the root's destroy part as far as the table cares.
        object_vt = AllocData(4 * 32);
        WriteGuestU32(object_vt + 4 * 3, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed.push_back(c->ecx);
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x1f7f000);
            LookupGuestFunction(kBaseDestruct)(c);
            return 0u;
        })));
        WriteGuestU32(object_vt + 4 * 9, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t outer = ReadGuestU32(c->ecx + 24);
            WriteGuestU32(c->ecx + 28, ReadGuestU32(c->ecx + 28) | 0x80000000);
            WriteGuestU32(c->ecx + 20, outer ? ReadGuestU32(outer + 4) : 0);
            return 0u;
        })));
        // The root class's vtable (the root destructor stores it before the destroy runs).
        WriteGuestU32(0x233088 + 4 * 9, ReadGuestU32(object_vt + 4 * 9));
        meta = MakeClass(0, u"Class", 0, 1280);
        WriteWords(kMetaGlobal, {meta});
        WriteWords(kRootGlobal, {MakeClass(0, u"Object", 0, 40)});
        package_class = MakeClass(0, u"Package", 0, 52);
        Fake(kFixedClass, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return package_class; }));
        plain = MakeClass(0, u"Thing", 0, 64);
    }

    uint32_t MakeClass(uint32_t super, std::u16string_view name, uint32_t flags, uint32_t size) {
        uint32_t c = AllocData(1280);
        WriteWords(c, {class_vt, 5, 0, 0, 0, 0xFFFFFFFF, 0, 0, AddName(name), meta, super});
        WriteGuestU32(c + 60, size);
        WriteGuestU32(c + 108, 0);  // no property to construct
        WriteWords(c + 1160, {flags, 0});  // flags, name counter
        WriteGuestU32(c + 1184, 0x1f5a000);
        WriteWords(c + 1240, {0, 0, 0});  // no default data
        WriteGuestU32(c + 1252, FakeAt(Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            constructed.push_back({0, a});
            WriteGuestU32(a[0], object_vt);
            return 0u;
        })));
        return c;
    }
    uint32_t Allocate(uint32_t cls, uint32_t outer, uint32_t name, uint32_t flags = 0, uint32_t templ = 0,
                      uint32_t memory = 0) {
        uint32_t o = CallCdecl(kAllocate, {cls, outer, name, flags, templ, error_device, memory});
        if (o) WriteGuestU32(o, object_vt);  // what the class's constructor would store
        return o;
    }
    size_t Allocations() {
        size_t n = 0;
        for (auto& c : allocator_calls) n += c.slot == 0;
        return n;
    }
};

TEST_F(AllocationTest, RefusalsWriteTheirMessageAndChangeNothing) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    ASSERT_NE(pkg, 0u);
    uint32_t unregistered = MakeClass(0, u"Late", 0, 48), abstract = MakeClass(0, u"Shape", 1, 48);
    WriteGuestU32(unregistered + 4, 0xFFFFFFFF);
    uint32_t name = AddName(u"Thing7");
    struct Case {
        uint32_t cls, outer;
        std::vector<uint32_t> log;  // format, then the arguments
    } cases[] = {
        {0, pkg, {0x234b94, ReadGuestU32(name_entries + 4 * name) + 12}},
        {unregistered, pkg, {0x234bc8, ReadGuestU32(name_entries + 4 * name) + 12}},
        {abstract, pkg, {0x1f304b88, ReadGuestU32(name_entries + 4 * name) + 12,
                         ReadGuestU32(name_entries + 4 * ReadGuestU32(abstract + 32)) + 12}},
        {plain, 0, {0x1f304b7c, ReadGuestU32(name_entries + 4 * ReadGuestU32(plain + 32)) + 12,
                    ReadGuestU32(name_entries + 4 * name) + 12}},
    };
    size_t allocations = Allocations();
    uint32_t table_count = Array(kTable)[1];
    for (const Case& c : cases) {
        logs.clear();
        EXPECT_EQ(Allocate(c.cls, c.outer, name), 0u);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args[0], error_device);
        std::vector<uint32_t> got(logs[0].args.begin() + 1, logs[0].args.begin() + 1 + c.log.size());
        EXPECT_EQ(got, c.log);
    }
    EXPECT_EQ(Allocations(), allocations);
    EXPECT_EQ(Array(kTable)[1], table_count);
    // During deferred registration an unregistered class is accepted.
    WriteGuestU32(kDepth, 1);
    EXPECT_NE(Allocate(unregistered, pkg, name), 0u);
}

TEST_F(AllocationTest, FreshObjectsGetHeaderDefaultsAndIndex) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t cls = MakeClass(0, u"Light", 0x8 | 0x400, 64);
    uint32_t defaults = AllocData(56);
    for (uint32_t i = 40; i < 56; i += 4) WriteGuestU32(defaults + i, 0xDEF00000 + i);
    WriteWords(cls + 1240, {defaults, 56, 56});
    uint32_t name = AddName(u"Lamp");
    uint32_t o = Allocate(cls, pkg, name, 0x21);
    ASSERT_NE(o, 0u);
    EXPECT_EQ(ReadWords(o + 4, 9), (std::vector<uint32_t>{1, 0, 0, 0, 0xFFFFFFFF, pkg, 0x4021, name, cls}));
    EXPECT_EQ(ReadWords(o + 40, 6), (std::vector<uint32_t>{0xDEF00028, 0xDEF0002C, 0xDEF00030, 0xDEF00034, 0, 0}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable) + 4), o);
    EXPECT_EQ(allocator_calls.back().size, 64u);
    EXPECT_EQ(ReadWideText(allocator_calls.back().tag), u"Lamp");
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].args, (std::vector<uint32_t>{o, 0, 0, 0}));
    EXPECT_EQ(configs[1].args, (std::vector<uint32_t>{o, 0, 0}));
    EXPECT_TRUE(asserts.empty());
}

// Memory the allocator cannot give would get its header at address 0; memory the caller
// gives is used without asking the allocator.
TEST_F(AllocationTest, FreshObjectWithoutMemoryStopsTheProgram) {
    const uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(Allocate(plain, pkg, AddName(u"Stray")),
                 "0003E480 cannot go on: the object's memory could not be allocated");
    const uint32_t memory = AllocData(64);
    for (uint32_t i = 0; i < 64; i += 4) WriteGuestU32(memory + i, 0xA5A50000 + i);
    const uint32_t placed = AddName(u"Placed");
    EXPECT_EQ(Allocate(plain, pkg, placed, 0, 0, memory), memory);
    // The header is written over whatever the memory held.
    EXPECT_EQ(ReadWords(memory + 12, 7), (std::vector<uint32_t>{0, 0, 0xFFFFFFFF, pkg, 0, placed, plain}));
}

TEST_F(AllocationTest, SameOuterAndNameIsRebuiltInPlace) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t name = AddName(u"Lamp");
    uint32_t first = Allocate(plain, pkg, name, 0x4000000 | 0x8000000 | 0x1);
    uint32_t other = Allocate(plain, pkg, AddName(u"Other"));
    uint32_t index = ReadGuestU32(first + 4);
    size_t allocations = Allocations();
    uint32_t again = Allocate(plain, pkg, name, 0x2);
    EXPECT_EQ(again, first);
    EXPECT_EQ(ReadGuestU32(again + 4), index);
    EXPECT_EQ(ReadGuestU32(again + 28), 0xc000002u);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{first}));
    EXPECT_EQ(Allocations(), allocations);
    EXPECT_EQ(Array(kFreeList)[1], 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], 0x1f10003u);
    EXPECT_EQ(events[0].args[1], 780u);
    EXPECT_EQ(events[0].args[2], 0x234b28u);
    EXPECT_EQ(ReadWideText(events[0].args[3]), u"Lamp");
    EXPECT_TRUE(asserts.empty());
    // Memory given that is not the object reused: asserted, the object is used all the same.
    EXPECT_EQ(Allocate(plain, pkg, name, 0, 0, other), first);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234b44, 0x2331b0, 3868}));
}

// The index freed last must be the reused object's own: here its destructor keeps its
// slot while another object's index was freed before, so the check fails, that other
// index is taken off the list all the same, and the object keeps its own slot.
TEST_F(AllocationTest, ReuseAssertsWhenTheLastFreedIndexIsAnother) {
    const uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    const uint32_t name = AddName(u"Lamp");
    const uint32_t first = Allocate(plain, pkg, name), other = Allocate(plain, pkg, AddName(u"Other"));
    const uint32_t index = ReadGuestU32(first + 4);
    CallThiscall(kBaseDestruct, other);
    ASSERT_EQ(Array(kFreeList)[1], 1u);
    const uint32_t keeping_vt = AllocData(4 * 32);
    WriteGuestU32(keeping_vt + 4 * 3, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
        destroyed.push_back(c->ecx);
        return 0u;
    })));
    WriteGuestU32(first, keeping_vt);
    EXPECT_EQ(Allocate(plain, pkg, name), first);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{first}));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234ae8, 0x2331b0, 3887}));
    EXPECT_EQ(Array(kFreeList)[1], 0u);
    EXPECT_EQ(ReadGuestU32(first + 4), index);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable) + 4 * index), first);
}

TEST_F(AllocationTest, SubclassIsReusedWithAReportAndUnrelatedClassesClash) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t sub = MakeClass(plain, u"Lantern", 0, 64), unrelated = MakeClass(0, u"Sound", 0, 64);
    uint32_t name = AddName(u"Lamp");
    uint32_t old = Allocate(sub, pkg, name);
    logs.clear();
    uint32_t reused = Allocate(plain, pkg, name);
    EXPECT_EQ(reused, old);
    EXPECT_EQ(ReadGuestU32(reused + 36), plain);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1f10002u);  // the global error device, not the argument
    EXPECT_EQ(logs[0].args[1], 0x1f304b1cu);
    EXPECT_EQ(ReadWideText(logs[0].args[2]), Digits(old));
    EXPECT_EQ(ReadWideText(logs[0].args[3]), u"Thing");
    // An unrelated class with the same outer and name makes a second object; the switch warns.
    WriteGuestU32(kClashSwitch, 1);
    events.clear();
    uint32_t second = Allocate(unrelated, pkg, name);
    EXPECT_NE(second, old);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], 0x1f10001u);
    EXPECT_EQ(events[0].args[1], 760u);
    EXPECT_EQ(events[0].args[2], 0x234b58u);
    EXPECT_EQ(ReadWideText(events[0].args[3]), Digits(old));
    EXPECT_EQ(ReadWideText(events[0].args[4]), u"Sound");
}

TEST_F(AllocationTest, ClassRecordsRebuiltInPlaceKeepTheirLinks) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t name = AddName(u"Rec");
    uint32_t record = Allocate(meta, pkg, name);
    WriteGuestU32(record + 1160, 0x13);
    WriteGuestU32(record + 1184, 0x1f5b000);
    WriteGuestU32(record + 1252, 0x1f5c000);
    WriteGuestU32(record, object_vt);
    EXPECT_EQ(Allocate(meta, pkg, name), record);
    EXPECT_EQ(ReadGuestU32(record + 1184), 0x1f5b000u);
    EXPECT_EQ(ReadGuestU32(record + 1252), 0x1f5c000u);
    EXPECT_EQ(ReadGuestU32(record + 1160), 1u);  // zeroed by the defaults, the abstract bit put back
}

TEST_F(AllocationTest, GeneratedNamesDropTrailingDigitsAndSkipTakenCandidates) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t cls = MakeClass(0, u"Light19", 0, 48);
    Allocate(cls, pkg, AddName(u"Light_0"));
    Allocate(cls, pkg, AddName(u"Light_1"));
    uint32_t made = Allocate(cls, pkg, 0);
    EXPECT_EQ(NameOf(ReadGuestU32(made + 32)), u"Light_2");
    EXPECT_EQ(ReadGuestU32(cls + 1164), 3u);
    // A name of digits only loses them all; a long one is cut to fit the 62 characters.
    uint32_t digits = MakeClass(0, u"2024", 0, 48), slot = AllocData(4);
    EXPECT_EQ(CallCdecl(kUniqueName, {slot, pkg, digits}), slot);
    EXPECT_EQ(NameOf(ReadGuestU32(slot)), u"_0");
    std::u16string long_name(70, u'L');
    WriteGuestU32(digits + 1164, 123);
    WriteGuestU32(digits + 32, AddName(long_name));
    CallCdecl(kUniqueName, {slot, pkg, digits});
    EXPECT_EQ(NameOf(ReadGuestU32(slot)), std::u16string(58, u'L') + u"_123");
    WriteGuestU32(slot, 0x5107);
    EXPECT_EQ(CallCdecl(kUniqueName, {slot, pkg, 0}), slot);
    EXPECT_EQ(ReadGuestU32(slot), 0x5107u);
    EXPECT_EQ(asserts.back().args, (std::vector<uint32_t>{0x229c98, 0x2331b0, 3690}));
}

// A candidate taken by an object of any class is skipped; each candidate is ended after
// its own characters, so a shorter one made in the same frame carries nothing of the last.
TEST_F(AllocationTest, GeneratedNamesSkipOtherClassesAndEndEachCandidate) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t cls = MakeClass(0, u"Lamp", 0, 48), other = MakeClass(0, u"Torch", 0, 48);
    Allocate(other, pkg, AddName(u"Lamp_0"));
    uint32_t slot = AllocData(4);
    CallCdecl(kUniqueName, {slot, pkg, cls});
    EXPECT_EQ(NameOf(ReadGuestU32(slot)), u"Lamp_1");
    uint32_t longer = MakeClass(0, u"Chandelier", 0, 48), shorter = MakeClass(0, u"Orb", 0, 48);
    WriteGuestU32(longer + 1164, 4567);
    WriteGuestU32(shorter + 1164, 8);
    CallCdecl(kUniqueName, {slot, pkg, longer});
    EXPECT_EQ(NameOf(ReadGuestU32(slot)), u"Chandelier_4567");
    CallCdecl(kUniqueName, {slot, pkg, shorter});
    EXPECT_EQ(NameOf(ReadGuestU32(slot)), u"Orb_8");
}

// The clash report walks the whole chain, but only while the switch is on, and names every
// object of another class with the same outer and name.
TEST_F(AllocationTest, ClashReportsNeedTheSwitchAndNameEveryClash) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg")), elsewhere = Allocate(package_class, 0, AddName(u"Far"));
    uint32_t first = MakeClass(0, u"Sound", 0, 64), second = MakeClass(0, u"Music", 0, 64),
             third = MakeClass(0, u"Voice", 0, 64);
    uint32_t name = AddName(u"Bell");
    uint32_t a = Allocate(first, pkg, name);
    Allocate(second, elsewhere, name);  // another outer: no clash
    events.clear();
    uint32_t b = Allocate(second, pkg, name);
    EXPECT_TRUE(events.empty());  // the switch is off
    WriteGuestU32(kClashSwitch, 0x100);
    Allocate(third, pkg, name);
    ASSERT_EQ(events.size(), 2u);
    std::set<std::u16string> named{ReadWideText(events[0].args[3]), ReadWideText(events[1].args[3])};
    EXPECT_EQ(named, (std::set<std::u16string>{Digits(a), Digits(b)}));
    for (const RecordedCall& e : events) EXPECT_EQ(ReadWideText(e.args[4]), u"Voice");
}

TEST_F(AllocationTest, MissingErrorDeviceAndClassLinksAreAssertedAndTheObjectIsMade) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    uint32_t bare = MakeClass(0, u"Bare", 0, 48);
    WriteGuestU32(bare + 1184, 0);
    WriteGuestU32(bare + 1252, 0);
    uint32_t o = CallCdecl(kAllocate, {bare, pkg, AddName(u"Loose"), 0, 0, 0, 0});
    EXPECT_NE(o, 0u);
    ASSERT_EQ(asserts.size(), 3u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234c48, 0x2331b0, 3805}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x234c24, 0x2331b0, 3806}));
    EXPECT_EQ(asserts[2].args, (std::vector<uint32_t>{0x234bfc, 0x2331b0, 3807}));
    // Construction asserts its own line first, then the allocation's.
    asserts.clear();
    EXPECT_NE(CallCdecl(kConstruct, {plain, pkg, AddName(u"Loose2"), 0, 0, 0}), 0u);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234c48, 0x2331b0, 3947}));
    EXPECT_EQ(asserts[1].args[2], 3805u);
}

TEST_F(AllocationTest, AllocationNameFuncletNamesTheClassAndTheObject) {
    uint32_t name = AddName(u"Lamp");
    struct Case {
        uint32_t cls;
        std::u16string class_text;
    } cases[] = {{plain, u"Thing"}, {0, u"(none)"}};
    WriteWideText(0x22aab8, u"(none)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        history.clear();
        uint32_t frame = kStackTop - 0x200;
        WriteWords(frame + 8, {c.cls, 0x1f60000, name});
        GuestThrowReachedHost t = EnterUntilThrow(0x3e8ff, frame, frame - 0x60);
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], 0x234a9cu);
        EXPECT_EQ(history[1].args[0], 0x2339e0u);
        EXPECT_EQ(ReadWideText(history[1].args[1]), c.class_text);
        EXPECT_EQ(ReadWideText(history[1].args[2]), u"Lamp");
        EXPECT_EQ(history[0].return_address, 0x3e90eu);
        EXPECT_EQ(history[1].return_address, 0x3e92cu);
        EXPECT_EQ(t.return_address, 0x3e93au);
    }
}

TEST_F(AllocationTest, ConstructionRunsTheConstructorOnlyAfterAnAllocation) {
    uint32_t pkg = Allocate(package_class, 0, AddName(u"Pkg"));
    constructed.clear();
    uint32_t o = CallCdecl(kConstruct, {plain, pkg, AddName(u"Made"), 0, 0, error_device});
    ASSERT_NE(o, 0u);
    ASSERT_EQ(constructed.size(), 1u);
    EXPECT_EQ(constructed[0].args[0], o);
    EXPECT_EQ(ReadGuestU32(o), object_vt);
    EXPECT_EQ(CallCdecl(kConstruct, {plain, 0, AddName(u"Refused"), 0, 0, error_device}), 0u);
    EXPECT_EQ(constructed.size(), 1u);
    // The flags and the template reach the allocation.
    uint32_t templ = AllocData(64);
    for (uint32_t i = 40; i < 64; i += 4) WriteGuestU32(templ + i, 0x7E000000 + i);
    uint32_t from_template = CallCdecl(kConstruct, {plain, pkg, AddName(u"Copied"), 0x20, templ, error_device});
    ASSERT_NE(from_template, 0u);
    EXPECT_EQ(ReadGuestU32(from_template + 28), 0x20u);
    EXPECT_EQ(ReadWords(from_template + 40, 6), ReadWords(templ + 40, 6));
    // The root step and the two helpers.
    uint32_t raw = AllocData(40);
    EXPECT_EQ(CallThiscall(kBaseConstruct, raw), raw);
    EXPECT_EQ(ReadGuestU32(raw), 0x233088u);
    EXPECT_EQ(CallCdecl(kCastClass, {plain}), plain);  // a class record is an instance of the metaclass
    EXPECT_EQ(CallCdecl(kCastClass, {o}), 0u);
    EXPECT_EQ(CallCdecl(kCastClass, {0}), 0u);
    uint32_t data = AllocData(16);
    uint32_t array = MakeArray(data, 3, 4);
    EXPECT_EQ(CallThiscall(kLast4, array, {0}), data + 8);
    EXPECT_EQ(CallThiscall(kLast4, array, {2}), data);
    EXPECT_TRUE(asserts.empty());
    CallThiscall(kLast4, array, {3});
    EXPECT_EQ(asserts.back().args, (std::vector<uint32_t>{0x231624, 0x2298e0, 398}));
}

// ---- property initialisation ----

struct PropertiesTest : AllocationTest {
    std::vector<std::vector<uint32_t>> copies;  // property, destination, source
    uint32_t prop_vt = 0;
    void SetUp() override {
        AllocationTest::SetUp();
        prop_vt = AllocData(4 * 40);
        WriteGuestU32(prop_vt + 4 * 37, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            copies.push_back({c->ecx, a[0], a[1]});
            WriteGuestU32(a[0], ReadGuestU32(a[1]) + 1);  // a copy that shows it ran
            return 0u;
        })));
    }
    uint32_t Property(uint32_t offset, uint32_t dim, uint32_t size, uint32_t next) {
        uint32_t p = AllocData(96);
        WriteGuestU32(p, prop_vt);
        WriteWords(p + 52, {dim, size});
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 84, next);
        return p;
    }
    uint32_t Filled(uint32_t size, uint32_t base) {
        uint32_t d = AllocData(size);
        for (uint32_t i = 0; i + 4 <= size; i += 4) WriteGuestU32(d + i, base + i);
        for (uint32_t i = size & ~3u; i < size; ++i) WriteGuestU8(d + i, static_cast<uint8_t>((base + (i & ~3u)) >> (8 * (i & 3))));
        return d;
    }
};

TEST_F(PropertiesTest, TemplatesWinOverClassDefaultsAndPropertiesAreRebuilt) {
    uint32_t cls = MakeClass(0, u"P", 0, 64);
    uint32_t p2 = Property(56, 2, 4, 0), p1 = Property(44, 1, 4, p2);
    WriteGuestU32(cls + 108, p1);
    WriteWords(cls + 1240, {Filled(64, 0xC0000000), 64, 64});
    uint32_t templ = Filled(60, 0x70000000), data = Filled(66, 0x11110000);
    CallCdecl(kInitProperties, {data, 66, cls, templ, 58});
    EXPECT_EQ(ReadGuestU32(data + 36), 0x11110024u);  // the header is untouched
    EXPECT_EQ(ReadGuestU32(data + 40), 0x70000028u);
    EXPECT_EQ(ReadGuestU32(data + 44), 0x7000002Cu + 1);  // rebuilt by its copy
    EXPECT_EQ(ReadGuestU32(data + 52), 0x70000034u);
    EXPECT_EQ(ReadGuestU32(data + 56), 0x70000038u + 1);
    EXPECT_EQ(ReadGuestU32(data + 60), 0u);  // zeroed up to 66, the copy wrote only its first word
    EXPECT_EQ(ReadGuestU16(data + 64), 0u);
    EXPECT_EQ(copies, (std::vector<std::vector<uint32_t>>{{p1, data + 44, templ + 44}, {p2, data + 56, templ + 56}}));
    // The class's default data when there is no template.
    copies.clear();
    data = Filled(64, 0x22220000);
    CallCdecl(kInitProperties, {data, 64, cls, 0, 0});
    EXPECT_EQ(ReadGuestU32(data + 40), 0xC0000028u);
    EXPECT_EQ(ReadGuestU32(data + 52), 0xC0000034u);  // equal counts: nothing zeroed
    EXPECT_EQ(copies.size(), 2u);
}

TEST_F(PropertiesTest, WithoutDefaultsEverythingPastTheHeaderIsZero) {
    uint32_t cls = MakeClass(0, u"P", 0, 64);
    uint32_t p2 = Property(56, 1, 4, 0), p1 = Property(44, 1, 4, p2);
    WriteGuestU32(cls + 108, p1);
    uint32_t data = Filled(64, 0x33330000);
    CallCdecl(kInitProperties, {data, 64, cls, 0, 50});  // the caller's count decides the pass
    EXPECT_EQ(ReadGuestU32(data + 36), 0x33330024u);
    for (uint32_t i = 40; i < 64; i += 4) EXPECT_EQ(ReadGuestU32(data + i), 0u) << i;
    EXPECT_TRUE(copies.empty());
    // A property at or past the defaults count keeps its zero and gets no copy.
    uint32_t templ = Filled(64, 0x44440000);
    data = Filled(64, 0x55550000);
    CallCdecl(kInitProperties, {data, 64, cls, templ, 56});
    EXPECT_EQ(copies, (std::vector<std::vector<uint32_t>>{{p1, data + 44, templ + 44}}));
    EXPECT_EQ(ReadGuestU32(data + 56), 0u);
    // A count of 39 asserts.
    CallCdecl(kInitProperties, {data, 39, 0, 0, 0});
    EXPECT_EQ(asserts.back().args, (std::vector<uint32_t>{0x2336d4, 0x2331b0, 1346}));
}

TEST_F(PropertiesTest, APropertyIsZeroedOverItsWholeArrayBeforeItsCopy) {
    // Equal counts leave nothing to the fill: only the property pass zeroes dimension x size
    // bytes (3 x 4 here) before the copy writes the first word again.
    uint32_t cls = MakeClass(0, u"P", 0, 64);
    uint32_t p = Property(44, 3, 4, 0);
    WriteGuestU32(cls + 108, p);
    uint32_t templ = Filled(64, 0x88880000), data = Filled(64, 0x99990000);
    CallCdecl(kInitProperties, {data, 40, cls, 0, 0});  // a count of 40 is enough
    EXPECT_TRUE(asserts.empty());
    CallCdecl(kInitProperties, {data, 64, cls, templ, 64});
    EXPECT_EQ(ReadWords(data + 40, 6),
              (std::vector<uint32_t>{0x88880028, 0x8888002C + 1, 0, 0, 0x88880038, 0x8888003C}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(PropertiesTest, EmptyDefaultDataArraysPastTheCountAndNoClass) {
    // Default data with storage but a count of 0 is not taken: the header stays, the rest is zero.
    uint32_t cls = MakeClass(0, u"P", 0, 64);
    WriteWords(cls + 1240, {Filled(64, 0xC0000000), 0, 64});
    uint32_t data = Filled(64, 0x12120000);
    const std::vector<uint32_t> header = ReadWords(data, 10);
    CallCdecl(kInitProperties, {data, 64, cls, 0, 0});
    EXPECT_EQ(ReadWords(data, 10), header);
    EXPECT_EQ(ReadWords(data + 40, 6), std::vector<uint32_t>(6, 0));
    // A property array reaching past the data count is zeroed only up to the count.
    WriteGuestU32(cls + 108, Property(56, 4, 4, 0));
    uint32_t templ = Filled(80, 0x13130000);
    data = Filled(80, 0x14140000);
    CallCdecl(kInitProperties, {data, 64, cls, templ, 64});
    EXPECT_EQ(ReadWords(data + 56, 6), (std::vector<uint32_t>{0x13130038 + 1, 0, 0x14140040, 0x14140044,
                                                              0x14140048, 0x1414004C}));
    // A template whose count lies below the header (or is negative) copies nothing and
    // leaves the header and the words before the data alone; the rest is zeroed.
    for (uint32_t short_count : {8u, 0xFFFFFFF0u}) {
        uint32_t block = Filled(80, 0x16160000);
        data = block + 16;
        CallCdecl(kInitProperties, {data, 64, 0, templ, short_count});
        const uint32_t untouched = Filled(80, 0x16160000);
        EXPECT_EQ(ReadWords(block, 14), ReadWords(untouched, 14)) << short_count;
        EXPECT_EQ(ReadWords(data + 40, 6), std::vector<uint32_t>(6, 0)) << short_count;
    }
    // Without a class no construction list is read, not even through the zero record.
    copies.clear();
    const uint32_t low = ReadGuestU32(108);
    WriteGuestU32(108, Property(44, 1, 4, 0));
    data = Filled(64, 0x15150000);
    CallCdecl(kInitProperties, {data, 64, 0, templ, 64});
    WriteGuestU32(108, low);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(ReadGuestU32(data + 44), 0x1313002Cu);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(PropertiesTest, ClassDefaultsAreAHeaderAndTheSuperClassDefaults) {
    uint32_t root = MakeClass(0, u"R", 0, 48), sub = MakeClass(root, u"S", 0, 56);
    uint32_t block = Filled(48, 0x66660000);
    CallThiscall(kInitClassDefaults, block, {root});
    EXPECT_EQ(ReadWords(block, 12), (std::vector<uint32_t>{class_vt, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, root, 0, 0}));
    WriteWords(root + 1240, {block, 48, 48});
    WriteGuestU32(block + 44, 0xAB);
    uint32_t sub_block = Filled(56, 0x77770000);
    CallThiscall(kInitClassDefaults, sub_block, {sub});
    EXPECT_EQ(ReadWords(sub_block + 32, 6), (std::vector<uint32_t>{0, sub, 0, 0xAB, 0, 0}));
}

}  // namespace
