// The base actor's destructor, small methods, array and record destructors, the
// reporting cast and the class link of actor1104, over fakes of the object system.
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDestruct = 0x4ddd0, kReturnsOne = 0x4de50, kByteScaled = 0x4de60, kFlag392 = 0x4df80,
                   kLink1104 = 0x4c5e0, kDestroy52 = 0x4d130, kDestroy4 = 0x4ced0, kThreeStrings = 0x4d080,
                   kCheckedCast = 0x4cf80;
// The tests never run these routines themselves: each address is given a fake, so what is checked
// is how the routines listed above call them.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020, kStringDestroy = 0x12000,
                   kRemove = 0x303e0, kLogf = 0x2f910, kFullName = 0x36be0, kObjectsInitialised = 0x365e0;

// The fakes for destruction steps all append to one vector, so a test can compare the order of
// calls across different routines. Addresses are logged as offsets from object, which the lambdas
// read when they are called, not when they are installed.
class ActorBaseTest : public EngineFixture {
protected:
    std::vector<std::string> order;
    std::vector<RecordedCall> removes, logs;

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            // The vtable word is read at the moment of the call. A destructor that stored 0x238cd8
            // only afterwards would log "vtable missing" and fail the order comparison.
            order.push_back(ReadGuestU32(c->ecx) == 0x238cd8 ? "conditional destroy" : "vtable missing");
            return 1u;
        }));
        Fake(kBaseDestruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            order.push_back("base destruct " + std::to_string(c->ecx - object));
            return 0u;
        }));
        Fake(kStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            order.push_back("string " + std::to_string(c->ecx - object));
            return 0u;
        }));
        // Records the this pointer and three stack arguments, then pops them with the return
        // address: 4 + 3 * 4 = 16 bytes. It leaves the array's words alone, so zeros found there
        // later were written by the destructor under test.
        Fake(kRemove, [this](GuestContext* c) {
            removes.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                      ReadGuestU32(c->esp + 12)}});
            order.push_back("remove");
            c->esp += 16;
        });
        Fake(kLogf, Recorder(4, &logs));
        object = AllocData(1320);
    }
    uint32_t object = 0;

    // A block from the fixture's allocator (slot 0 of the object at 0x2961a0).
    uint32_t Alloc(uint32_t size) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0x2295b8});
    }
    size_t Frees() {
        size_t n = 0;
        // Slot 2 is the free. The log is not cleared between calls, so tests compare totals: a
        // second call that frees nothing leaves the count as it was.
        for (const auto& c : allocator_calls) n += c.slot == 2;
        return n;
    }
};

TEST_F(ActorBaseTest, DestructorRunsItsStepsInOrder) {
    // A junk vtable word, so that 0x238cd8 can only be there if the destructor wrote it.
    WriteGuestU32(object, 0x12345678);
    const uint32_t data = Alloc(3 * 52);
    // The second and third words differ on purpose: the removal must be asked for 3 elements, not
    // 5.
    WriteWords(object + 928, {data, 3, 5});
    CallThiscall(kDestruct, object);
    EXPECT_EQ(order, (std::vector<std::string>{"conditional destroy", "remove", "string 808", "string 796",
                                               "base destruct 0"}));
    EXPECT_EQ(ReadGuestU32(object), 0x238cd8u);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].args, (std::vector<uint32_t>{object + 928, 0, 3, 52}));
    EXPECT_EQ(ReadWords(object + 928, 3), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(Frees(), 1u);
    EXPECT_EQ(allocator_calls.back().block, data);
    EXPECT_TRUE(asserts.empty());
    // Empty array and strings: nothing freed, both object-system steps still run.
    order.clear();
    // The first call left the three array words at zero, so running it again on the same object
    // gives the empty case.
    CallThiscall(kDestruct, object);
    EXPECT_EQ(order.front(), "conditional destroy");
    EXPECT_EQ(order.back(), "base destruct 0");
    EXPECT_EQ(Frees(), 1u);
}

// Both array destructors: the element size reaches the removal; a negative count is
// reported as line 502 and still removed, freed and zeroed.
TEST_F(ActorBaseTest, ArrayDestructorsCheckRemoveFreeAndZero) {
    for (auto [routine, size] : {std::pair{kDestroy52, 52u}, std::pair{kDestroy4, 4u}}) {
        removes.clear();
        asserts.clear();
        const uint32_t array = AllocData(12), data = Alloc(4 * size);
        WriteWords(array, {data, 4, 4});
        CallThiscall(routine, array);
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0].args, (std::vector<uint32_t>{array, 0, 4, size}));
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(allocator_calls.back().block, data);
        EXPECT_TRUE(asserts.empty());
        // The count is -1 as a signed integer and there is no storage. The fake report returns, so
        // the routine goes on to the removal and the zeroing.
        WriteWords(array, {0, 0xFFFFFFFF, 0});
        const size_t frees = Frees();
        CallThiscall(routine, array);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        // The return address pins the report to one call site, at the same offset in both
        // routines.
        EXPECT_EQ(asserts[0].return_address, routine + 0x41);
        EXPECT_EQ(Frees(), frees) << "no storage, nothing freed";
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
    // A report that changes the count (line 503 follows): the removal of the count read
    // first would move bytes outside the array, and the program stops.
    const uint32_t changed = AllocData(12);
    Fake(kAssertFail, Cdecl(3, [changed](GuestContext*, const std::vector<uint32_t>&) {
             WriteGuestU32(changed + 4, 0xFFFFFFF8);
             return 0u;
         }));
    for (uint32_t routine : {kDestroy52, kDestroy4}) {
        // The count of -1 sets off the report, whose fake then stores -8 in the same word. The
        // death check runs the call in a child process, so the stop does not end the test run.
        WriteWords(changed, {0, 0xFFFFFFFF, 0});
        EXPECT_DEATH(CallThiscall(routine, changed), "the removal lies outside the array") << std::hex << routine;
    }
}

TEST_F(ActorBaseTest, ThreeStringRecordDestroysFromTheLast) {
    CallThiscall(kThreeStrings, object);
    EXPECT_EQ(order, (std::vector<std::string>{"string 24", "string 12", "string 0"}));
}

TEST_F(ActorBaseTest, SmallMethods) {
    EXPECT_EQ(CallThiscall(kReturnsOne, object), 1u);
    // Only the lowest bit may come back: 0xFFFFFFFE has every other bit set and gives 0, while 3
    // gives 1 and not 3.
    for (auto [word, bit] : {std::pair{0xFFFFFFFEu, 0u}, std::pair{3u, 1u}, std::pair{0x80000001u, 1u}}) {
        WriteGuestU32(object + 392, word);
        EXPECT_EQ(CallThiscall(kFlag392, object), bit);
    }
    // (byte + 1) as a 32-bit integer times the constant: 255 gives 256, not 0.
    WriteFloat(0x238d9c, 0.3791f);
    for (auto [byte, factor] : {std::pair{255, 256.0}, std::pair{0, 1.0}, std::pair{127, 128.0}}) {
        // Fills the neighbouring bytes with 0xA5 before byte 1005 is set, so a read at the wrong
        // offset or of a wider value gives a different factor.
        WriteGuestU32(object + 1004, 0xA5A5A5A5);
        std::memset(GuestPtr(object + 1005), byte, 1);
        const uint32_t top = ctx.top;
        CallThiscall(kByteScaled, object);
        // The result comes back on the x87 register stack, where a push lowers top modulo 8 (0
        // becomes 7). The test pops it below, so every pass starts at the same depth.
        ASSERT_EQ(ctx.top, (top - 1) & 7);
        // The factors 256, 1 and 128 are powers of two, so the product is exact and can be
        // compared for equality.
        EXPECT_EQ(ctx.st[ctx.top], factor * double(0.3791f));
        ctx.top = (ctx.top + 1) & 7;
    }
}

class CheckedCastTest : public ActorBaseTest {
protected:
    static constexpr uint32_t kPackageClassGlobal = 0x3850dc;
    uint32_t package_class = 0, registrations = 0, links = 0;

    void SetUp() override {
        ActorBaseTest::SetUp();
        // The name table: the class's name index 7 holds "Package".
        package_class = AllocData(1280);
        // Index 7 selects the table word at 4 * 7 = 28, which is where the entry's address goes
        // below; the text starts 12 bytes into the entry.
        WriteGuestU32(package_class + 32, 7);
        const uint32_t entry = AllocData(64), names = AllocData(64);
        WriteWideText(entry + 12, u"Package");
        WriteGuestU32(names + 28, entry);
        WriteGuestU32(0x381030, names);
        Fake(0x3ca00, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            ++registrations;
            EXPECT_EQ(a[0], 0x229908u);
            return package_class;
        }));
        Fake(0x3cac0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            ++links;
            return 0u;
        }));
        Fake(kFullName, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0u);
            // A marker address, 0x1f0044, that the test for an unrelated class looks for among the
            // log arguments.
            return 0x1f0000u + 0x44;
        }));
        WriteGuestU32(0x296194, 0xDE0194);
    }
    // Takes the classes from the object's own up to the root. Walking backwards, {sub,
    // package_class} sets package_class + 40 to 0, sub + 40 to package_class and the object's word
    // 36 to sub.
    uint32_t ObjectOfClassChain(std::initializer_list<uint32_t> chain) {
        uint32_t o = AllocData(40), previous = 0;
        for (auto it = std::rbegin(chain); it != std::rend(chain); ++it) {
            WriteGuestU32(*it + 40, previous);
            previous = *it;
        }
        WriteGuestU32(o + 36, previous);
        return o;
    }
};

TEST_F(CheckedCastTest, NullObjectIsReportedAfterTheClassIsMade) {
    // A zero global makes the cast register and link the class first, even for a null object,
    // since the message needs the class's name.
    WriteGuestU32(kPackageClassGlobal, 0);
    EXPECT_EQ(CallCdecl(kCheckedCast, {0}), 0u);
    EXPECT_EQ(registrations, 1u);
    EXPECT_EQ(links, 1u);
    ASSERT_EQ(logs.size(), 1u);
    const uint32_t names = ReadGuestU32(0x381030);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0xDE0194, 0x22aa88, 0x22aab8, ReadGuestU32(names + 28) + 12}));
}

TEST_F(CheckedCastTest, SubclassPassesSilentlyAndAStrangerIsNamed) {
    WriteGuestU32(kPackageClassGlobal, package_class);
    const uint32_t sub = AllocData(1280), other = AllocData(1280);
    const uint32_t good = ObjectOfClassChain({sub, package_class});
    EXPECT_EQ(CallCdecl(kCheckedCast, {good}), good);
    EXPECT_TRUE(logs.empty());
    const uint32_t bad = ObjectOfClassChain({other});
    // The cast only reports a mismatch: the object is returned unchanged, not replaced by null.
    EXPECT_EQ(CallCdecl(kCheckedCast, {bad}), bad);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x1f0044u);
    // The global was already set, so neither cast registered the class again.
    EXPECT_EQ(registrations, 0u);
}

TEST_F(ActorBaseTest, Actor1104LinkFillsParentWithinAndClassOf) {
    const uint32_t self = AllocData(1280), parent = AllocData(1280), root = AllocData(1280),
                   meta = AllocData(1280), vtable = AllocData(128);
    WriteGuestU32(0x3855b4, self);
    // Zero here makes the link routine obtain the parent from the registration fake below.
    WriteGuestU32(0x447ff0, 0);
    WriteGuestU32(0x3850bc, root);
    WriteGuestU32(0x2f5a6c, meta);
    WriteGuestU32(self, vtable);
    // Captured by reference, so the second half of the test can switch initialised off without
    // installing the fake again.
    uint32_t parent_registrations = 0, final_steps = 0, initialised = 1;
    Fake(0x732c0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        ++parent_registrations;
        EXPECT_EQ(a[0], 0x230498u);
        return parent;
    }));
    Fake(0x74da0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(kObjectsInitialised, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) { return initialised; }));
    // The final step is a virtual call through byte 80 of the class's vtable, with the class
    // itself as this.
    WriteGuestU32(vtable + 80, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        EXPECT_EQ(c->ecx, self);
        ++final_steps;
        return 0u;
    })));
    CallCdecl(kLink1104);
    EXPECT_EQ(parent_registrations, 1u);
    EXPECT_EQ(ReadGuestU32(self + 40), parent);
    EXPECT_EQ(ReadGuestU32(self + 1184), root);
    EXPECT_EQ(ReadGuestU32(self + 36), meta);
    EXPECT_EQ(final_steps, 1u);
    // A parent global equal to the class's own: no super class; objects not initialised:
    // no final step.
    WriteGuestU32(0x447ff0, self);
    initialised = 0;
    CallCdecl(kLink1104);
    // This word held the parent after the first call, so zero shows that the second call overwrote
    // it.
    EXPECT_EQ(ReadGuestU32(self + 40), 0u);
    // Still the one step counted in the first call.
    EXPECT_EQ(final_steps, 1u);
}

}  // namespace TW_TEST_FILE_ID
