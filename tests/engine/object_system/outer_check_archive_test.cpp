// The outer-check archive's object operation over plain object records, a recording log
// and a recording unique add; full names are the objects' addresses (object fakes).
#include <gtest/gtest.h>

#include "object_fakes.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kOperation = 0x3a130, kReportLine = 0x3a1f4, kBeforeAddUnique = 0x3a243,
                   kRethrowFunclet = 0x3a218, kUnwindFunclet = 0x3a22c;
constexpr uint32_t kLogf = 0x2f910, kAddUnique = 0x3a250;
constexpr uint32_t kHeaderFormat = 0x234164, kLineFormat = 0x234150;

struct OuterCheckArchiveTest : ObjectSystemFixture {
    std::vector<RecordedCall> logs, adds;
    uint32_t package = 0, allowed = 0, other = 0, archive = 0, device = 0x1f50077;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        Fake(kLogf, Recorder(3, &logs));
        Fake(kAddUnique, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            adds.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
            uint32_t n = ReadGuestU32(c->ecx + 4);
            WriteGuestU32(ReadGuestU32(c->ecx) + 4 * n, ReadGuestU32(a[0]));
            WriteGuestU32(c->ecx + 4, n + 1);
            return n;
        }));
        WriteText(kHeaderFormat, "header %s");
        WriteText(kLineFormat, "line %s");
        package = Object(0);
        allowed = Object(0);
        other = Object(0);
        archive = Archive({allowed}, false);
    }
    uint32_t Object(uint32_t outer) {
        uint32_t o = AllocData(40);
        WriteWords(o + 24, {outer});
        return o;
    }
    // `stale` lies in the storage just past the count (a removed element).
    uint32_t List(std::vector<uint32_t> items, uint32_t stale = 0) {
        uint32_t data = AllocData(4 * 16);
        for (size_t i = 0; i < items.size(); ++i) WriteGuestU32(data + 4 * static_cast<uint32_t>(i), items[i]);
        WriteGuestU32(data + 4 * static_cast<uint32_t>(items.size()), stale);
        return MakeArray(data, static_cast<uint32_t>(items.size()), 16);
    }
    uint32_t Archive(std::vector<uint32_t> allowed_outers, bool collect) {
        uint32_t a = AllocData(76);
        WriteWords(a, {0x233230});
        WriteWords(a + 48, {0, collect ? 1u : 0u, device, package, 0x7a7a7a7a, List(allowed_outers), List({})});
        return a;
    }
    uint32_t Pass(uint32_t object) {
        uint32_t ref = AllocData(4);
        WriteWords(ref, {object});
        EXPECT_EQ(CallThiscall(kOperation, archive, {ref}), archive);
        EXPECT_EQ(ReadGuestU32(ref), object);
        return ref;
    }
    std::vector<std::pair<uint32_t, std::u16string>> Lines() {
        std::vector<std::pair<uint32_t, std::u16string>> out;
        for (const RecordedCall& c : logs) {
            EXPECT_EQ(c.args[0], device);
            out.push_back({c.args[1], ReadWideText(c.args[2])});
        }
        return out;
    }
    static std::u16string Name(uint32_t o) { return Digits(o); }
};

TEST_F(OuterCheckArchiveTest, ReportsObjectsOutsideAllowedOutersAfterOneHeader) {
    uint32_t inside = Object(package), group = Object(package), deep = Object(group), fine = Object(allowed),
             outside = Object(other);
    for (uint32_t o : {0u, inside, fine, deep, outside, deep}) Pass(o);
    using L = std::vector<std::pair<uint32_t, std::u16string>>;
    EXPECT_EQ(Lines(), (L{{kHeaderFormat, Name(deep)}, {kLineFormat, Name(deep)}, {kLineFormat, Name(outside)},
                          {kLineFormat, Name(deep)}}));
    EXPECT_EQ(ReadGuestU32(archive + 48), 1u);
    EXPECT_TRUE(adds.empty());
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[0].return_address, 0x3a1d8u);
    EXPECT_EQ(logs[1].return_address, 0x3a209u);
}

// The searches stop at the count: what the storage holds past it is not an element.
TEST_F(OuterCheckArchiveTest, SearchesEndAtTheCount) {
    uint32_t outside = Object(other);
    struct Case {
        bool collect;
        uint32_t allowed_stale, recorded_stale;
    } cases[] = {{false, other, 0}, {true, 0, outside}};
    for (const Case& c : cases) {
        archive = Archive({allowed}, c.collect);
        WriteGuestU32(archive + 68, List({allowed}, c.allowed_stale));
        WriteGuestU32(archive + 72, List({}, c.recorded_stale));
        logs.clear();
        adds.clear();
        Pass(outside);
        EXPECT_EQ(logs.size(), 2u) << c.collect;  // header and line
        EXPECT_EQ(adds.size(), c.collect ? 1u : 0u);
    }
}

// An exception other than a thrown text that passes the operation gains its name once; a
// thrown text passes unchanged; the guard is gone when the operation returns.
TEST_F(OuterCheckArchiveTest, GuardNamesTheOperation) {
    Fake(kLogf, [this](GuestContext* c) {
        PassHostGuardsAt(c, kLogf);
        c->esp += 4;
    });
    uint32_t outside = Object(other);
    ExpectGuardedRoutinesNameThemselves({{"outer check", 0x234118, kLogf, [&] { Pass(outside); }}});
}

TEST_F(OuterCheckArchiveTest, CollectingRecordsEachObjectOnceAndStopsAtRecordedOnes) {
    archive = Archive({}, true);  // no allowed outers: everything outside the package is reported
    uint32_t inside = Object(package), fine = Object(allowed), outside = Object(other);
    uint32_t ref = Pass(fine);
    Pass(inside);
    Pass(outside);
    Pass(fine);
    Pass(outside);
    uint32_t recorded = ReadGuestU32(archive + 72);
    EXPECT_EQ(ReadWords(ReadGuestU32(recorded), ReadGuestU32(recorded + 4)), (std::vector<uint32_t>{fine, outside}));
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].args, (std::vector<uint32_t>{recorded, ref}));
    EXPECT_TRUE(adds[0].return_address > kOperation && adds[0].return_address < kReportLine);
    using L = std::vector<std::pair<uint32_t, std::u16string>>;
    EXPECT_EQ(Lines(), (L{{kHeaderFormat, Name(fine)}, {kLineFormat, Name(fine)}, {kLineFormat, Name(outside)}}));
}

TEST_F(OuterCheckArchiveTest, SecondaryEntriesAndFunclets) {
    // The line entry: esi = the archive, edi = the object, the guard and two saved registers on the stack.
    uint32_t outside = Object(other);
    uint32_t ref = AllocData(4);
    WriteWords(ref, {outside});
    CallThiscall(kOperation, archive, {ref});  // a first report, for comparison of the stack at the end
    logs.clear();
    PrepareCall({ref});
    uint32_t entry_esp = ctx.esp;
    uint32_t saved_esi = 0x5e5e0001, saved_edi = 0xd1d10002;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, saved_esi);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, saved_edi);
    guest::HostGuardEnter(&ctx, 0x234118);
    ctx.esi = archive;
    ctx.edi = outside;
    ctx.ebx = 0xbadbad;
    ctx.ecx = 0xbadbad;
    LookupGuestFunction(kReportLine)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 8);  // returned, popping the reference
    EXPECT_EQ(ctx.esi, saved_esi);
    EXPECT_EQ(ctx.edi, saved_edi);
    EXPECT_EQ(ctx.eax, archive);
    using L = std::vector<std::pair<uint32_t, std::u16string>>;
    EXPECT_EQ(Lines(), (L{{kLineFormat, Name(outside)}}));

    // The bytes before the unique add run into it.
    uint32_t array = List({}), word = AllocData(4);
    WriteWords(word, {0x4b4b4b4b});
    EXPECT_EQ(CallThiscall(kBeforeAddUnique, array, {word}), 0u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(array)), 0x4b4b4b4bu);

    // The unwind funclet appends the routine's name text and passes the exception on.
    uint32_t frame = kStackTop - 0x400;
    EnterUntilThrow(kUnwindFunclet, frame, frame - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[1], 0x234118u);
    EXPECT_NE(LookupGuestFunction(kRethrowFunclet), nullptr);
}

}  // namespace
