// Dotted names: the walk over packages (finding, or creating when asked), the redirects
// through the configuration with their bounds, packages found or created, and static
// registration. Objects are made by the real allocation over the fixture's name table.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "object_fakes.h"

namespace {

// kResolve takes the addresses of an outer slot and a text slot, then the create and throw flags,
// and updates both slots as it walks. kResolve40090 is an entry inside the same function and needs
// that function's frame already set up.
constexpr uint32_t kResolve = 0x3fe30, kResolve40090 = 0x40090, kPackageFindOrCreate = 0x3fd00,
                   kRegisterStatic = 0x40540;
// Functions the resolver and the registration call, each replaced by a fake in SetUp.
constexpr uint32_t kFindSubstring = 0x13620, kCompareN = 0x136e0, kLength = 0x13610, kFormat = 0x138d0,
                   kTempBuffer = 0x30540, kThrowFormatted = 0x2f800, kLocalize = 0x318d0, kLogf = 0x2f910,
                   kLogfEvent = 0x2f8b0, kFixedClass = 0x14b60, kModulePrefix = 0x4b220, kModuleHandle = 0x4b020;
constexpr uint32_t kInitialised = 0x385050, kPackageGlobal = 0x3850dc, kRootGlobal = 0x3850bc,
                   kMetaGlobal = 0x2f5a6c, kConfigObject = 0x2c2f00;

// Holds the fakes' records and a small class hierarchy. Objects themselves go through the real
// allocation, so searches run over the real object table.
struct ResolveTest : ObjectSystemFixture {
    std::vector<RecordedCall> logs, throws;
    std::vector<std::vector<uint32_t>> localizes;
    // Section, key, buffer length, file and buffer address. The buffer comes last here, though it
    // is the third argument of the call.
    std::vector<std::tuple<std::u16string, std::u16string, uint32_t, uint32_t, uint32_t>> config_asks;
    // Lookup is by exact, case-sensitive section and key, so a test's entry must be spelled the
    // way the resolver splits the text.
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> config;
    bool section_outside_frame = false;  // a section text not in the resolver's own frame
    uint32_t package_class = 0, thing_class = 0, class_vt = 0, object_vt = 0;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        WriteWords(kInitialised, {1});
        WriteWords(0x38505c, {0});
        WriteWords(0x2c5188, {0});
        // Recognisable device values, never followed as pointers here because the log functions
        // are fakes. Tests find 0x1f10002 again as the first argument of a log call.
        WriteWords(0x296194, {0x1f10002});
        WriteWords(0x296198, {0x1f10003});
        WriteWideText(0x2303fc, u".");
        WriteWideText(0x234fe4, u"ini:");
        WriteWideText(0x234fd8, u"usr:");
        auto text = [this](uint32_t a) { return ReadWideText(a); };
        Fake(kLength, Cdecl(1, [text](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(text(a[0]).size());
        }));
        // Returns the guest address of the first match, or 0. Characters take two bytes, hence the
        // doubled offset.
        Fake(kFindSubstring, Cdecl(2, [text](GuestContext*, const std::vector<uint32_t>& a) {
            size_t at = text(a[0]).find(text(a[1]));
            return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
        }));
        // Compares at most a[2] characters and ignores ASCII case, returning 0 for equal. This is
        // what lets "INI:" match the prefix text "ini:".
        Fake(kCompareN, Cdecl(3, [text](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string x = text(a[0]).substr(0, a[2]), y = text(a[1]).substr(0, a[2]);
            for (auto* s : {&x, &y})
                for (auto& ch : *s) ch = static_cast<char16_t>(ch >= u'a' && ch <= u'z' ? ch - 32 : ch);
            return x == y ? 0u : 1u;
        }));
        Fake(kFormat, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWideText(a[0], ReadWideText(a[2]) + u"/" + ReadWideText(a[3]));
            return 0u;
        }));
        // 2,048 bytes hold 1,024 characters, the same length the resolver passes to the
        // configuration. A fresh block per call keeps earlier texts intact.
        Fake(kTempBuffer, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return AllocData(2048); }));
        // The result keeps the low 16 bits of the first argument, so a test can tell which text
        // was asked for: 0x234fb8 gives 0x1f304fb8.
        Fake(kLocalize, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            localizes.push_back(a);
            return 0x1f300000u + (a[0] & 0xFFFF);
        }));
        // Written against the raw stack because it never returns: the return address is at esp and
        // the two arguments follow. The host exception ends the guest call, and tests catch it
        // with EXPECT_THROW.
        Fake(kThrowFormatted, [this](GuestContext* c) {
            throws.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
        });
        Fake(kLogf, Recorder(3, &logs));
        // Pops just the return address and leaves the arguments to the caller, whose number may
        // vary.
        Fake(kLogfEvent, [](GuestContext* c) { c->esp += 4; });
        Fake(kModulePrefix, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x237ea0u; }));
        Fake(kModuleHandle, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The configuration: slot 4 (section, key, buffer, length, file).
        uint32_t cvt = AllocData(32), cfg = AllocData(8);
        WriteGuestU32(cfg, cvt);
        // Five arguments, popped by the callee. A missing entry returns 0 and leaves the buffer
        // untouched; a found one writes its text and returns 1.
        WriteGuestU32(cvt + 16, FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // The component buffer (260 characters) lies between this call's arguments and
            // the resolver's frame pointer.
            if (a[0] < c->esp || a[0] + 2 * 260 > c->ebp) section_outside_frame = true;
            config_asks.emplace_back(ReadWideText(a[0]), ReadWideText(a[1]), a[3], a[4], a[2]);
            auto it = config.find({ReadWideText(a[0]), ReadWideText(a[1])});
            if (it == config.end()) return 0u;
            WriteWideText(a[2], it->second);
            return 1u;
        })));
        WriteWords(kConfigObject, {cfg});
        class_vt = AllocData(4 * 32);
        // Slot 26 reports the size a class gives its instances, which MakeClass stores at offset
        // 60.
        WriteGuestU32(class_vt + 4 * 26, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            return ReadGuestU32(c->ecx + 60);
        })));
        object_vt = AllocData(4 * 32);
        // Made before kMetaGlobal is set, so this class does not get itself as its class word. The
        // classes made after the next line do get it, so the order matters.
        uint32_t meta = MakeClass(0, u"Class", 1280);
        WriteWords(kMetaGlobal, {meta});
        WriteWords(kRootGlobal, {MakeClass(0, u"Object", 40)});
        package_class = MakeClass(0, u"Package", 52);
        WriteWords(kPackageGlobal, {package_class});
        Fake(kFixedClass, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return package_class; }));
        thing_class = MakeClass(ReadGuestU32(kRootGlobal), u"Thing", 48);
    }
    // Lays out a class by hand with the name at offset 32, its own class at 36, the super class at
    // 40 and the instance size at 60. class_vt has to be set up first.
    uint32_t MakeClass(uint32_t super, std::u16string_view name, uint32_t size) {
        uint32_t c = AllocData(1280);
        WriteWords(c, {class_vt, 5, 0, 0, 0, 0xFFFFFFFF, 0, 0, AddName(name), ReadGuestU32(kMetaGlobal), super});
        WriteGuestU32(c + 60, size);
        WriteGuestU32(c + 108, 0);                    // no property to construct
        WriteGuestU32(c + 1160, 0);                   // class flags
        WriteGuestU32(c + 1184, 0x1f5a000);
        WriteWords(c + 1240, {0, 0, 0});              // no default data
        WriteGuestU32(c + 1252, 0x1f5a100);
        return c;
    }
    // Runs the real allocation, which names the object, sets its outer and enters it in the table.
    // The vtable word is written afterwards by the test.
    uint32_t Make(uint32_t cls, uint32_t outer, std::u16string_view name) {
        uint32_t o = CallCdecl(0x3e480, {cls, outer, AddName(name), 0, 0, 0x1f10002, 0});
        WriteGuestU32(o, object_vt);
        return o;
    }
    uint32_t WText(std::u16string_view s) {
        uint32_t t = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(t, s);
        return t;
    }
    // Resolves `text` from `outer`: (result, outer slot, the text the name slot points at).
    std::tuple<uint32_t, uint32_t, std::u16string> Resolve(std::u16string_view text, uint32_t outer, uint32_t create,
                                                           uint32_t throw_flag = 0) {
        // Two adjacent words serve as the in-out slots. Reading them back after the call shows how
        // far the walk got, on failure as well as on success.
        uint32_t slots = AllocData(8);
        WriteWords(slots, {outer, WText(text)});
        uint32_t r = CallCdecl(kResolve, {slots, slots + 4, create, throw_flag});
        return {r, ReadGuestU32(slots), ReadWideText(ReadGuestU32(slots + 4))};
    }
};

TEST_F(ResolveTest, WalkFindsPackagesAndOtherOuters) {
    uint32_t engine = Make(package_class, 0, u"Engine");
    uint32_t thing = Make(thing_class, engine, u"Holder");
    using R = std::tuple<uint32_t, uint32_t, std::u16string>;
    // Without a separator there is nothing to walk, so the outer is passed through unread; 0x1234
    // is no object.
    EXPECT_EQ(Resolve(u"Plain", 0x1234, 0), (R{1, 0x1234, u"Plain"}));
    EXPECT_EQ(Resolve(u"ini:Plain", 0, 0), (R{1, 0, u"ini:Plain"}));  // a prefix without a separator
    // "Engine" is found and becomes the outer, and the text slot moves past the separator to
    // "Gamma". The last component is never looked up, so it need not exist.
    EXPECT_EQ(Resolve(u"Engine.Gamma", 0, 0), (R{1, engine, u"Gamma"}));
    EXPECT_EQ(Resolve(u"Engine.Holder.Gamma", 0, 0), (R{1, thing, u"Gamma"}));  // not a package: second search
    // A failure at the first component leaves both slots as they were.
    EXPECT_EQ(Resolve(u"Missing.Gamma", 0, 0), (R{0, 0, u"Missing.Gamma"}));
    EXPECT_EQ(Resolve(u"Missing.Gamma", engine, 0), (R{0, engine, u"Missing.Gamma"}));
    // A failure further on keeps the progress made: the outer is already Engine and the text
    // starts at the component that was not found.
    EXPECT_EQ(Resolve(u"Engine.Missing.Gamma", 0, 0), (R{0, engine, u"Missing.Gamma"}));
    // Creating: the missing package is made.
    auto [r, outer, last] = Resolve(u"Fresh.Gamma", 0, 1);
    EXPECT_EQ(r, 1u);
    ASSERT_NE(outer, 0u);
    // Offset 36 is the class and offset 32 the name index of the package that was made. Gamma
    // itself is not created.
    EXPECT_EQ(ReadGuestU32(outer + 36), package_class);
    EXPECT_EQ(NameOf(ReadGuestU32(outer + 32)), u"Fresh");
    EXPECT_EQ(last, u"Gamma");
}

TEST_F(ResolveTest, RedirectsReadTheConfigurationByPrefix) {
    uint32_t engine = Make(package_class, 0, u"Engine");
    config[{u"Game.Sub", u"Key"}] = u"Engine.Target";
    using R = std::tuple<uint32_t, uint32_t, std::u16string>;
    // The text after the prefix is cut at its last separator, into section "Game.Sub" and key
    // "Key". The value "Engine.Target" then replaces the text and is walked, giving Engine and
    // "Target".
    EXPECT_EQ(Resolve(u"INI:Game.Sub.Key", 0, 0), (R{1, engine, u"Target"}));
    ASSERT_EQ(config_asks.size(), 1u);
    // The buffer address is compared with itself because its value is not fixed; the other four
    // fields are really checked. The prefix selects the file, 0x229914 here and 0x232698 for
    // "usr:".
    EXPECT_EQ(config_asks[0], std::make_tuple(std::u16string(u"Game.Sub"), std::u16string(u"Key"), 1024u, 0x229914u,
                                              std::get<4>(config_asks[0])));
    EXPECT_EQ(Resolve(u"usr:Game.Sub.Key", 0, 0), (R{1, engine, u"Target"}));
    EXPECT_EQ(std::get<3>(config_asks[1]), 0x232698u);
    // Not found: 0 with the slots unchanged, or the localised throw with the original text.
    EXPECT_EQ(Resolve(u"ini:Game.Nope", 0x1234, 0), (R{0, 0x1234, u"ini:Game.Nope"}));
    uint32_t slots = AllocData(8), original = WText(u"ini:Game.Nope");
    WriteWords(slots, {0, original});
    EXPECT_THROW(CallCdecl(kResolve, {slots, slots + 4, 0, 1}), GuestThrowReachedHost);
    ASSERT_EQ(throws.size(), 1u);
    // The first argument is the localised text's address, the second the original pointer, so the
    // message shows the text as the caller gave it.
    EXPECT_EQ(throws[0].args, (std::vector<uint32_t>{0x1f304fb8, original}));
    ASSERT_EQ(localizes.size(), 1u);
    EXPECT_EQ(localizes[0], (std::vector<uint32_t>{0x234fb8, 0x29644c, 0}));
    // A prefixed text of 1,024 characters is walked as it is.
    uint32_t odd = Make(package_class, 0, u"ini:Pk");
    // Seven characters and 1,017 more make 1,024. At that length the prefix is not treated as a
    // redirect, so "ini:Pk" is searched as an ordinary package name.
    std::u16string walked = u"ini:Pk." + std::u16string(1017, u'x');
    EXPECT_EQ(Resolve(walked, 0, 0), (R{1, odd, std::u16string(1017, u'x')}));
    std::u16string long_text = u"ini:" + std::u16string(1018, u'x') + u".y";
    EXPECT_EQ(std::get<0>(Resolve(long_text, 0, 0)), 0u);  // its first component does not fit
    // Four requests: "INI:", "usr:" and the missing key asked twice. The two long texts did not
    // reach the configuration.
    EXPECT_EQ(config_asks.size(), 4u);
    EXPECT_FALSE(section_outside_frame);
}

TEST_F(ResolveTest, ComponentsThatDoNotFitTheBufferFail) {
    config[{u"S", u"K"}] = std::u16string(300, u'p') + u".Name";
    using R = std::tuple<uint32_t, uint32_t, std::u16string>;
    // A redirected text of 260 characters after the prefix does not fit; 259 does.
    std::u16string fits = u"ini:" + std::u16string(257, u'S') + u".K", too_long = u"ini:" + std::u16string(258, u'S') + u".K";
    EXPECT_EQ(std::get<0>(Resolve(fits, 0, 0)), 0u);  // fits, but its section is not configured
    EXPECT_EQ(config_asks.size(), 1u);
    EXPECT_EQ(Resolve(too_long, 0x1234, 0), (R{0, 0x1234, too_long}));
    // The count stays at 1, so the length is checked before the configuration is asked.
    EXPECT_EQ(config_asks.size(), 1u);
    // A walk component of 260 characters fails; creation is not tried.
    size_t allocations = allocator_calls.size();
    std::u16string long_component = std::u16string(260, u'c') + u".Name";
    EXPECT_EQ(Resolve(long_component, 0x1234, 1), (R{0, 0x1234, long_component}));
    // Creation was requested, yet the allocator was not called: a component that does not fit
    // fails before any package is made.
    EXPECT_EQ(allocator_calls.size(), allocations);
    uint32_t slots = AllocData(8);
    // The redirect itself succeeds here. It is the configured value whose 300-character first
    // component does not fit, and with the throw flag set that ends in the throw instead of 0.
    WriteWords(slots, {0, WText(u"ini:S.K")});
    EXPECT_THROW(CallCdecl(kResolve, {slots, slots + 4, 1, 1}), GuestThrowReachedHost);  // the redirected value's component
    EXPECT_EQ(throws.size(), 1u);
}

TEST_F(ResolveTest, AssertionsStopTheResolution) {
    // No text at all: the assertion of line 2864, and 0 with the outer slot unchanged.
    uint32_t slots = AllocData(8);
    WriteWords(slots, {0x1234, 0});
    // The recorded assertion returns to the guest, so the call goes on to its 0 result. The throw
    // flag does not turn this case into a throw.
    EXPECT_EQ(CallCdecl(kResolve, {slots, slots + 4, 1, 1}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234ff0, 0x2331b0, 2864}));
    EXPECT_EQ(ReadGuestU32(slots), 0x1234u);
    // A prefix that holds the separator itself: the text after it has none to cut at (line 2877).
    WriteWideText(0x234fe4, u"i.n:");
    uint32_t text = WText(u"I.N:Section");
    WriteWords(slots, {0x1234, text});
    EXPECT_EQ(CallCdecl(kResolve, {slots, slots + 4, 0, 1}), 0u);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x234fc8, 0x2331b0, 2877}));
    EXPECT_TRUE(config_asks.empty());
    EXPECT_EQ(ReadGuestU32(slots + 4), text);
}

TEST_F(ResolveTest, StaticRegistrationReportsAMissingOuter) {
    // An abstract package class: the package cannot be made, so the outer stays 0.
    WriteGuestU32(package_class + 1160, ReadGuestU32(package_class + 1160) | 1);
    uint32_t s = AllocData(48);
    // Before registration, offset 24 holds the text of the package name and offset 32 the text of
    // the object's own name. Registration overwrites these words with the package and the name
    // index; the index at offset 4 starts as 0xFFFFFFFF.
    WriteWords(s, {object_vt, 0xFFFFFFFF, 0, 0, 0, 7, WText(u"Nowhere"), 0, WText(u"Lone"), thing_class});
    CallThiscall(kRegisterStatic, s);
    EXPECT_EQ(ReadGuestU32(s + 24), 0u);
    EXPECT_EQ(NameOf(ReadGuestU32(s + 32)), u"Lone");
    ASSERT_FALSE(logs.empty());
    const RecordedCall& missing = logs.back();  // after the refused allocation's own message
    EXPECT_EQ(missing.args[0], 0x1f10002u);
    EXPECT_EQ(missing.args[1], 0x235138u);
    // The object is reported by its full name, which in this fixture is its address in digits.
    EXPECT_EQ(ReadWideText(missing.args[2]), Digits(s));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable) + 4 * ReadGuestU32(s + 4)), s);  // entered all the same
    // The walk with creation stores the 0 it is given as the outer and goes on.
    using R = std::tuple<uint32_t, uint32_t, std::u16string>;
    // The given outer 0x1234 is overwritten by the failed creation's 0, and the text still moves
    // on to "Gamma", so the result is 1.
    EXPECT_EQ(Resolve(u"Fresh.Gamma", 0x1234, 1), (R{1, 0, u"Gamma"}));
}

// Enters the resolver in the middle, at the second search for a component that is not a package,
// so the test has to build the frame the function would have built itself.
TEST_F(ResolveTest, RootClassSearchEntry) {
    uint32_t engine = Make(package_class, 0, u"Engine");
    uint32_t thing = Make(thing_class, engine, u"Holder");
    uint32_t slots = AllocData(8), text = WText(u"Holder.Gamma");
    WriteWords(slots, {engine, text});
    PrepareCall({slots, slots + 4, 0, 0});
    // Repeats the usual function opening: save ebp, make it the frame pointer and reserve room for
    // the locals.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x300;
    WriteGuestU32(ctx.ebp - 0xC, 0xFFFFFFFF);  // the chain head the frame restores
    ctx.esp -= 12;
    // The saved edi, esi and ebx, lowest address first, in the order the function's end pops them.
    // They must lie directly below the locals.
    WriteWords(ctx.esp, {GuestFixture::kSentinelEdi, GuestFixture::kSentinelEsi, GuestFixture::kSentinelEbx});
    // The buffer takes 520 bytes, 260 characters, and ends at ebp - 0x1c. It holds the component
    // already cut from the text, while the text slot still points at all of "Holder.Gamma".
    WriteWideText(ctx.ebp - 0x1c - 520, u"Holder");  // the component buffer
    // At this entry ebx holds the address of the outer slot and edi that of the text slot.
    ctx.ebx = slots;
    ctx.edi = slots + 4;
    LookupGuestFunction(kResolve40090)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ReadGuestU32(slots), thing);
    EXPECT_EQ(ReadWideText(ReadGuestU32(slots + 4)), u"Gamma");
}

TEST_F(ResolveTest, PackagesAreFoundOrMadeOnce) {
    uint32_t engine = Make(package_class, 0, u"Engine");
    size_t allocations = allocator_calls.size();
    // An existing package is returned as it is; the unchanged allocator count on the next line
    // shows that nothing was made.
    EXPECT_EQ(CallCdecl(kPackageFindOrCreate, {0, WText(u"Engine")}), engine);
    EXPECT_EQ(allocator_calls.size(), allocations);
    uint32_t made = CallCdecl(kPackageFindOrCreate, {engine, WText(u"Inner")});
    ASSERT_NE(made, 0u);
    EXPECT_EQ(ReadGuestU32(made), 0x2344a8u);  // constructed as a package
    // The new package has Engine as its outer at offset 24 and the flags 0x4 at offset 28.
    EXPECT_EQ(ReadGuestU32(made + 24), engine);
    EXPECT_EQ(ReadGuestU32(made + 28), 0x4u);
    // The second request finds the package by name and outer instead of making another one.
    EXPECT_EQ(CallCdecl(kPackageFindOrCreate, {engine, WText(u"Inner")}), made);
    // A dotted name makes its leading packages too.
    uint32_t deep = CallCdecl(kPackageFindOrCreate, {0, WText(u"A.B")});
    EXPECT_EQ(NameOf(ReadGuestU32(deep + 32)), u"B");
    EXPECT_EQ(NameOf(ReadGuestU32(ReadGuestU32(deep + 24) + 32)), u"A");
}

TEST_F(ResolveTest, StaticRegistrationNamesAndEntersTheObject) {
    uint32_t engine = Make(package_class, 0, u"Engine");
    // Same outer, name and class as the static object below, so registration meets a name already
    // in use.
    uint32_t existing = Make(thing_class, engine, u"Twin");
    uint32_t s = AllocData(48);
    WriteWords(s, {object_vt, 0xFFFFFFFF, 0, 0, 0, 7, WText(u"Engine"), 0, WText(u"Twin"), thing_class});
    CallThiscall(kRegisterStatic, s);
    EXPECT_EQ(ReadGuestU32(s + 24), engine);
    EXPECT_EQ(ReadGuestU32(s + 32), ReadGuestU32(existing + 32));
    // Offset 20 held 7 before the call and is reset to 0xFFFFFFFF by the registration.
    EXPECT_EQ(ReadGuestU32(s + 20), 0xFFFFFFFFu);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1f10002u);
    // The clash is logged with the text at 0x235090, but it does not stop the registration.
    EXPECT_EQ(logs[0].args[1], 0x235090u);
    EXPECT_EQ(ReadWideText(logs[0].args[2]), Digits(s));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable) + 4 * ReadGuestU32(s + 4)), s);  // entered all the same
    // An empty name: name 0, reported; before start-up the assertion.
    uint32_t t = AllocData(48);
    WriteWords(t, {object_vt, 0xFFFFFFFF, 0, 0, 0, 7, WText(u"Engine"), 0, WText(u""), thing_class});
    // With the word at 0 the assertion fires, and the call still goes on to log the empty name.
    WriteGuestU32(kInitialised, 0);
    // Drops the clash message of the first registration, so logs[0] belongs to this one.
    logs.clear();
    CallThiscall(kRegisterStatic, t);
    EXPECT_EQ(asserts.back().args, (std::vector<uint32_t>{0x235188, 0x2331b0, 1510}));
    ASSERT_GE(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x2350e0u);
}

}  // namespace
