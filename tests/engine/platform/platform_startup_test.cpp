// The platform start-up: the settings object and its silent names, the calibration
// against a model of its formula (sample order, the frequency assertion and catch A, the
// command-line speed), the processor the runtime's cpuid presents (family through the
// game's jump table, feature texts and switches), the entries inside the routine, and the
// system settings class's registration, constructors and destructors.
#include <algorithm>
#include <cstring>
#include <array>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

// Guest addresses the tests enter directly. kWaitEntry, kLinesEntry and the two catches lie past
// kDetect, so they need the routine's frame, which OpenFrame builds, before they can run.
constexpr uint32_t kDetect = 0x4ba40, kCatchA = 0x4be83, kCatchB = 0x4c11d, kWaitEntry = 0x4bc48,
                   kLinesEntry = 0x4c0c5, kRegister = 0x4b980, kInternalConstruct = 0x4b970, kDestruct = 0x4b550,
                   kDelete = 0x4b530;
// Guest routines that SetUp or a single test replaces with fakes, so the routines under test run
// against recorded calls and chosen results.
constexpr uint32_t kTransientGet = 0x365f0, kAllocate = 0x3e480, kBaseConstruct = 0x36b00, kAddToRoot = 0x3a5b0,
                   kTicks = 0x17d4b3, kMemoryStatus = 0x17d118, kCounter = 0x17da38, kFrequency = 0x17da4d,
                   kSrand = 0x18e8bf, kPlatformName = 0x4b230, kPrecision = 0x4b390, kLogfEvent = 0x2f8b0,
                   kCommandLine = 0x2f830, kParseFloat = 0x30c40, kHasSwitch = 0x309d0, kWcsAppend = 0x13640,
                   kConditionalDestroy = 0x36cb0, kFreeList = 0x18080, kArrayDestroy = 0x122a0,
                   kStringDestroy = 0x12000, kBaseDestruct = 0x4a700, kFree = 0x11a40, kRecordConstruct = 0x18980;
// Guest globals the routine reads or writes. The tests compare them after each run, so SetUp has
// to give them known values first.
constexpr uint32_t kSettingsClassGlobal = 0x385198, kSettingsGlobal = 0x2c2f10, kNameEntries = 0x381030,
                   kCycleTiming = 0x2c5180, kSecondsPerCycle = 0x296428, kTotalPhysical = 0x296440,
                   kHasCmov = 0x2c5170, kHasMmx = 0x2c516c, kHasSse = 0x2c5174, kHas3dNow = 0x2c517c;
// Guest data the routine reads. SetUp fills it, which lets ModelMiddle compute with exactly the
// constants the guest code sees.
constexpr uint32_t kUnequal = 0x2311d0, kPeriod = 0x22f438, kScale = 0x238460, kFamilyTable = 0x4c19c;
// Distinctive constants of the image.
constexpr double kPeriodValue = 1.0009765625, kScaleValue = 0.000001373, kUnequalValue = 4099.0;

// One captured log call. The format is kept as the guest address of its text, and args holds raw
// words, so a double takes two of them with the low word first; Double puts the pair together
// again.
struct LogLine {
    uint32_t format;
    std::vector<uint32_t> args;
};

// Kept at file level because NextTimestamp is a free function with no access to the fixture. SetUp
// empties it so that readings left by one test don't reach the next.
std::deque<uint64_t> timestamps;
// An exhausted queue gives 0 rather than failing, so a run without queued samples sees start and
// end cycles that are both 0.
uint64_t NextTimestamp() {
    if (timestamps.empty()) return 0;
    uint64_t v = timestamps.front();
    timestamps.pop_front();
    return v;
}

// Joins the words as bits, with no numeric conversion: lo 0 and hi 0x3FF00000 give 1.0.
double Double(uint32_t lo, uint32_t hi) {
    const uint64_t bits = uint64_t{hi} << 32 | lo;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

struct PlatformStartupTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        GuestTimestampOverride = NextTimestamp;
        timestamps.clear();
        // This value is compared with the counter frequency. The fixture's default of 733333333
        // differs from it, so the calibration goes through unless a test sets the frequency to
        // 4099.
        WriteDouble(kUnequal, kUnequalValue);
        WriteDouble(kPeriod, kPeriodValue);
        WriteDouble(kScale, kScaleValue);
        // Family 6 uses the third entry, at offset 8. A later test redirects that entry to show
        // that the jump really reads this table.
        WriteWords(kFamilyTable, {0x4beb6, 0x4bebf, 0x4bec8, 0x4bed1});
        const std::pair<uint32_t, std::u16string_view> features[] = {
            {0x23828c, u"cmov"}, {0x238280, u"fpu"}, {0x238270, u"tsc"}, {0x238264, u"pae"},
            {0x23824c, u"mmx"},  {0x238234, u"sse"}, {0x238218, u"3dn"}};
        for (auto [a, text] : features) WriteWideText(a, text);
        // This word and the one at 0x296194 come back as the first and sixth arguments of the
        // allocation call, and the one at 0x296190 as the first argument of every log call.
        WriteGuestU32(kSettingsClassGlobal, 0xC1A55198);
        WriteGuestU32(0x296190, 0x1f0001);
        WriteGuestU32(0x296194, 0x1f0002);
        // Zeroed so that a value found after a run was put there by that run.
        for (uint32_t a : {kCycleTiming, kSecondsPerCycle, kHasCmov, kHasMmx, kHasSse, kHas3dNow}) WriteGuestU32(a, 0);
        // A table of 16 pointers to name entries. The second word of entry i starts as 0x20 + i,
        // so each entry can be told apart and a silenced one shows an added 0x1000: entry 5 goes
        // from 0x25 to 0x1025.
        names = AllocData(4 * 16);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t entry = AllocData(16);
            WriteWords(entry, {0, 0x20 + i});
            WriteGuestU32(names + 4 * i, entry);
        }
        WriteGuestU32(kNameEntries, names);
        command_line = AllocData(128);
        WriteWideText(command_line, u"");

        Fake(kTransientGet, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7A4F0001u; }));
        // The name list is planted at offset 96 as data, count and count before the constructor
        // runs. It survives because the faked base constructor writes only the first word.
        // name_list and name_count are read at the time of the call, so a test must set them
        // before it calls kDetect.
        Fake(kAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocation = a;
                 settings = AllocData(108);
                 WriteWords(settings + 96, {name_list, name_count, name_count});
                 return settings;
             }));
        // The word at esp is the return address, which tells which call site ran the base
        // constructor. The first word of the object gets a base value that the derived constructor
        // must overwrite, so a missing store would show.
        Fake(kBaseConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back("base");
                 step_returns.push_back(ReadGuestU32(c->esp));
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             }));
        // Takes whatever is in ecx, including 0, which the failed allocation test relies on.
        Fake(kAddToRoot, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 rooted.push_back(c->ecx);
                 return 0u;
             }));
        // Every read moves the clock on by 3, so a wait that polls it comes to an end. The first
        // read gives 1003.
        Fake(kTicks, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return tick += 3; }));
        // Words 2, 4 and 6 are the ones the memory line reports, each shifted right by 10:
        // 0x04000400 becomes 0x10001. The words between them differ, so reading the wrong one
        // would show.
        Fake(kMemoryStatus, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(a[0], {32, 7, 0x04000400, 0x01000000, 0x08000800, 1, 0x7FFE0000, 2});
                 return 1u;
             }));
        Fake(kFrequency, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(a[0], {static_cast<uint32_t>(frequency), static_cast<uint32_t>(frequency >> 32)});
                 return 1u;
             }));
        // Hands out one queued reading per call, low word first, and 0 once the queue is empty. A
        // sample uses two: its start and its end.
        Fake(kCounter, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint64_t v = counters.empty() ? 0 : counters.front();
                 if (!counters.empty()) counters.pop_front();
                 WriteWords(a[0], {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)});
                 return 1u;
             }));
        Fake(kSrand, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 seeds.push_back(a[0]);
                 return 0u;
             }));
        Fake(kPlatformName, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x237ea8u; }));
        Fake(kPrecision, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 precision.push_back(a[0]);
                 return 0u;
             }));
        // Written against the raw context because the number of arguments varies. Three words are
        // read whatever the format needs, so words beyond a line's own arguments mean nothing.
        // Adding 4 to esp drops only the return address and leaves the arguments to the caller.
        Fake(kLogfEvent, [this](GuestContext* c) {
            EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x1f0001u);
            EXPECT_EQ(ReadGuestU32(c->esp + 8), 762u);
            lines.push_back({ReadGuestU32(c->esp + 12), ReadWords(c->esp + 16, 3)});
            c->esp += 4;
        });
        Fake(kCommandLine, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return command_line; }));
        // Without a given speed the output word is left untouched and 0 is returned.
        Fake(kParseFloat, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], command_line);
                 EXPECT_EQ(a[1], 0x238424u);
                 if (!given_speed) return 0u;
                 WriteFloat(a[2], *given_speed);
                 return 1u;
             }));
        // The set holds guest addresses of switch texts, not the texts themselves.
        Fake(kHasSwitch, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], command_line);
                 return switches.count(a[1]) ? 1u : 0u;
             }));
        // Really appends in guest memory, so the feature text grows in the order of detection:
        // cmov, then cmovfpu, and so on.
        Fake(kWcsAppend, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(a[0]) + ReadWideText(a[1]));
                 return a[0];
             }));
    }
    // The override is global, so it is removed before the fixture goes away; otherwise later tests
    // would still draw from this queue.
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        EngineFixture::TearDown();
    }

    // Three samples: counter and cycle readings at the start and end of each.
    void Samples(const std::vector<std::array<uint64_t, 4>>& s) {
        // Each array is start counter, start cycles, end counter, end cycles. Counters and cycles
        // go to separate queues, so the order within each kind matters, but the order between the
        // two kinds is not checked.
        for (auto& x : s) {
            counters.push_back(x[0]);
            counters.push_back(x[2]);
            timestamps.push_back(x[1]);
            timestamps.push_back(x[3]);
        }
    }
    // The calibration's formula with the same rounding points, sorted as the routine sorts.
    double ModelMiddle(const std::vector<std::array<uint64_t, 4>>& s) {
        const double f = static_cast<double>(static_cast<int64_t>(frequency));
        std::vector<double> v;
        for (auto& x : s) {
            // The period is divided by the frequency first and each counter is scaled on its own
            // before the subtraction. Subtracting the integers first could round differently, and
            // the tests compare for exact equality.
            const double k = kPeriodValue / f;
            // Only the low 32 bits are subtracted, modulo 2^32, so a wrapped counter still gives
            // the right span: 0x00000122 - 0xFFFFFF00 is 546, and less 34 that is 512.
            const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(x[3]) - static_cast<uint32_t>(x[1]) - 34);
            v.push_back((static_cast<double>(static_cast<int64_t>(x[2])) * k -
                         static_cast<double>(static_cast<int64_t>(x[0])) * k) / n);
            // Keeps v sorted after each push by swapping the new last value with any earlier one
            // that is larger. For 1, 3, 2 the last pass swaps 3 and 2, which leaves 2 in the
            // middle.
            for (size_t j = 0; j + 1 < v.size(); ++j)
                if (v[j] > v.back()) std::swap(v[j], v.back());
        }
        // Needs at least two samples; with the three the routine takes, this is the median.
        return v[1];
    }
    // Finds the first line with this format, or null if it was never logged. The pointer goes
    // stale when lines is cleared or grows, and a test that runs the routine twice must clear
    // lines to see the second run.
    const LogLine* Line(uint32_t format) {
        for (auto& l : lines)
            if (l.format == format) return &l;
        return nullptr;
    }
    float SecondsPerCycle() {
        float f;
        uint32_t bits = ReadGuestU32(kSecondsPerCycle);
        std::memcpy(&f, &bits, 4);
        return f;
    }

    // The next call of the allocator and clock fakes reads these, so changes made before a run
    // take effect in it.
    uint32_t names = 0, command_line = 0, settings = 0, name_list = 0, name_count = 0, tick = 1000;
    uint64_t frequency = 733333333;
    std::optional<float> given_speed;
    std::set<uint32_t> switches;
    std::deque<uint64_t> counters;
    std::vector<uint32_t> allocation, rooted, seeds, precision, step_returns;
    std::vector<std::string> steps;
    std::vector<LogLine> lines;
};

// All three samples span 1000 cycles after the 34 is taken off, with counter spans of 3000, 1000
// and 2000. The median is therefore the third sample, neither the first taken nor the second.
const std::vector<std::array<uint64_t, 4>> kSamples312 = {
    {1000000, 5000, 1003000, 5000 + 1034}, {2000000, 9000, 2001000, 9000 + 1034}, {3000000, 1000, 3002000, 1000 + 1034}};

TEST_F(PlatformStartupTest, StartUpInOrder) {
    name_list = AllocData(12);
    // Name 5 is listed twice to show that silencing sets a bit: a toggle would clear it again and
    // an addition would give 0x2025.
    WriteWords(name_list, {5, 9, 5});
    name_count = 3;
    Samples(kSamples312);
    CallCdecl(kDetect);
    // The object, stored, rooted and constructed as its internal constructor does.
    EXPECT_EQ(allocation, (std::vector<uint32_t>{0xC1A55198, 0x7A4F0001, 0, 0, 0, 0x1f0002, 0}));
    EXPECT_EQ(ReadGuestU32(kSettingsGlobal), settings);
    EXPECT_EQ(rooted, (std::vector<uint32_t>{settings}));
    // Both words replace what was there after the base constructor, which had left 0x233088 at
    // offset 0.
    EXPECT_EQ(ReadGuestU32(settings), 0x237f58u);
    EXPECT_EQ(ReadGuestU32(settings + 40), 0x237f54u);
    // The return address lies inside kDetect's own routine, so the construction happens in line
    // there and not through kInternalConstruct.
    EXPECT_EQ(step_returns, (std::vector<uint32_t>{0x4bab8}));
    // Names 5 and 9 silent, others untouched.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(names + 4 * i) + 4), (i == 5 || i == 9 ? 0x1000u : 0u) | (0x20 + i)) << i;
    // The seed is the very first clock reading, 1000 + 3, so the seeding comes before the waits of
    // the calibration.
    EXPECT_EQ(seeds, (std::vector<uint32_t>{1003}));
    EXPECT_EQ(ReadGuestU32(kTotalPhysical), 0x04000400u);
    // Stops the test here if lines are missing, as the fixed indices below would run past the end.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].format, 0x2384e0u);
    EXPECT_EQ(lines[0].args[0], 0x237ea8u);
    EXPECT_EQ(lines[1].format, 0x2384ccu);
    EXPECT_EQ(lines[1].args[0], 0x237ec0u);
    EXPECT_EQ(lines[2].format, 0x238478u);
    EXPECT_EQ(lines[2].args, (std::vector<uint32_t>{0x04000400 >> 10, 0x08000800 >> 10, 0x7FFE0000 >> 10}));
    // The calibration: the middle sample, and the speed it gives.
    const double middle = ModelMiddle(kSamples312);
    EXPECT_EQ(ReadGuestU32(kCycleTiming), 1u);
    EXPECT_EQ(SecondsPerCycle(), static_cast<float>(middle));
    ASSERT_NE(Line(0x238438), nullptr);
    // The logged speed is divided by the double, not by the float stored in kSecondsPerCycle, so
    // the two checks round at different points.
    EXPECT_EQ(Double(Line(0x238438)->args[0], Line(0x238438)->args[1]), kScaleValue / middle);
    EXPECT_EQ(Line(0x2383ec), nullptr);
    // The processor: family 6 through the table's third entry, six features.
    ASSERT_NE(Line(0x2381ec), nullptr);
    EXPECT_EQ(Line(0x2381ec)->args[0], 0x2382e4u);
    EXPECT_EQ(ReadWideText(Line(0x2381ec)->args[1]), u"GenuineIntel");
    ASSERT_NE(Line(0x2381cc), nullptr);
    EXPECT_EQ(ReadWideText(Line(0x2381cc)->args[0]), u"cmovfputscpaemmxsse");
    EXPECT_EQ(ReadGuestU32(kHasCmov), 1u);
    EXPECT_EQ(ReadGuestU32(kHasMmx), 1u);
    EXPECT_EQ(ReadGuestU32(kHasSse), 1u);
    EXPECT_EQ(ReadGuestU32(kHas3dNow), 0u);
    EXPECT_EQ(precision, (std::vector<uint32_t>{0}));
}

TEST_F(PlatformStartupTest, TheMiddleSampleIsTaken) {
    // Covers the median in different positions, ties, and wide or wrapping counters. The counter
    // that starts at -7 must be read as signed: it runs to 69993, a span of 70000 like its
    // neighbours, while an unsigned reading would start near 2^64.
    const std::vector<std::vector<std::array<uint64_t, 4>>> cases = {
        kSamples312,
        {{100, 10, 1100, 10 + 1034}, {100, 10, 3100, 10 + 1034}, {100, 10, 2100, 10 + 1034}},  // 1, 3, 2
        {{7, 0, 70007, 500034}, {-7ull, 0, 69993, 500034}, {0, 0, 70000, 500034}},               // equal
        // Cycle counters that wrap past 2^32, and 64-bit counters above 2^32.
        {{0x1'0000'0000, 0x1FFFFFF00, 0x1'0000'9000, 0x200000122}, {5, 0x7FFFFF00, 6000, 0x80000122},
         {0x3'0000'0000, 0, 0x3'0000'4000, 0x222}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        // Both queues are emptied so that a run that took too few readings cannot shift the next
        // case's samples.
        counters.clear();
        timestamps.clear();
        lines.clear();
        Samples(cases[c]);
        CallCdecl(kDetect);
        const double middle = ModelMiddle(cases[c]);
        EXPECT_EQ(SecondsPerCycle(), static_cast<float>(middle)) << c;
        ASSERT_NE(Line(0x238438), nullptr);
        EXPECT_EQ(Double(Line(0x238438)->args[0], Line(0x238438)->args[1]), kScaleValue / middle) << c;
    }
}

// The runtime's catch machinery: the catch routine runs with the routine's frame and the
// routine resumes at the continuation it answers.
[[noreturn]] void CatchIn(GuestContext* c, uint32_t funclet) {
    // Saved because the stack pointer has to be recovered from this frame after the catch routine
    // has run.
    const uint32_t frame = c->ebp;
    // Makes room for a return address, which the catch routine pops when it returns its
    // continuation in eax.
    c->esp -= 4;
    WriteGuestU32(c->esp, 0x1f7f000);
    LookupGuestFunction(funclet)(c);
    const uint32_t continuation = c->eax;
    c->ebp = frame;
    // The frame keeps the stack pointer to resume with at offset -0x10. Without this reload the
    // routine would go on with the stack as it was at the failed call.
    c->esp = ReadGuestU32(frame - 0x10);
    // Unwinds the host calls between the failure and the routine, so neither this function nor a
    // fake that calls it returns normally.
    throw GuestResume{continuation};
}

TEST_F(PlatformStartupTest, AFrequencyEqualToTheImagesValueFailsTheCalibration) {
    frequency = 4099;  // equal to the image's value
    // The call is recorded first, because CatchIn does not come back and changes esp.
    Fake(kAssertFail, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
        CatchIn(c, kCatchA);
    });
    // The second run gives a speed on the command line, which is used even though the calibration
    // failed.
    for (std::optional<float> speed : {std::optional<float>{}, std::optional<float>{733.25f}}) {
        given_speed = speed;
        lines.clear();
        asserts.clear();
        precision.clear();
        CallCdecl(kDetect);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x238468, 0x2380d0, 952}));
        // The failure leaves the cycle timing off in both runs, whether or not a speed was given.
        EXPECT_EQ(ReadGuestU32(kCycleTiming), 0u);
        EXPECT_NE(Line(0x238378), nullptr);
        EXPECT_EQ(Line(0x238438), nullptr);
        if (!speed) {
            EXPECT_EQ(SecondsPerCycle(), 1.0f);
            EXPECT_EQ(Line(0x2383ec), nullptr);
        } else {
            // The given speed replaces the factor; the timing flag stays off.
            const double q = kScaleValue / static_cast<double>(*speed);
            EXPECT_EQ(SecondsPerCycle(), static_cast<float>(q));
            ASSERT_NE(Line(0x2383ec), nullptr);
            EXPECT_EQ(Double(Line(0x2383ec)->args[0], Line(0x2383ec)->args[1]), kScaleValue / q);
        }
        // The start-up went on.
        EXPECT_NE(Line(0x2381cc), nullptr);
        EXPECT_EQ(precision, (std::vector<uint32_t>{0}));
    }
}

TEST_F(PlatformStartupTest, SwitchesRefuseMmxAndSseAndTheFamilyTableIsTheImages) {
    Samples(kSamples312);
    switches = {0x238258, 0x238240, 0x238228};
    // Points the third entry at the fourth entry's target. The family text then changes from
    // 0x2382e4 to 0x2382bc for the same processor, which shows that the jump goes through guest
    // memory.
    WriteWords(kFamilyTable + 8, {0x4bed1});
    CallCdecl(kDetect);
    EXPECT_EQ(ReadWideText(Line(0x2381cc)->args[0]), u"cmovfputscpae");
    EXPECT_EQ(Line(0x2381ec)->args[0], 0x2382bcu);
    EXPECT_EQ(ReadGuestU32(kHasCmov), 1u);
    EXPECT_EQ(ReadGuestU32(kHasMmx), 0u);
    EXPECT_EQ(ReadGuestU32(kHasSse), 0u);
    lines.clear();
    // With this switch alone mmx stays refused but sse is back, so the two are refused separately.
    // The samples are queued again because the first run used them up.
    switches = {0x238258};
    Samples(kSamples312);
    CallCdecl(kDetect);
    EXPECT_EQ(ReadWideText(Line(0x2381cc)->args[0]), u"cmovfputscpaesse");
}

TEST_F(PlatformStartupTest, AnEmptyNameListMarksNothing) {
    name_list = 0;
    name_count = 0;
    Samples(kSamples312);
    CallCdecl(kDetect);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ReadGuestU32(ReadGuestU32(names + 4 * i) + 4), 0x20 + i) << i;
}

// An allocation that gives nothing: 0 is stored and rooted, nothing is constructed, and
// the name list is read through the zero object (its count at 100, its data at 96).
TEST_F(PlatformStartupTest, AZeroAllocationIsStoredRootedAndReadThrough) {
    Fake(kAllocate, Cdecl(7, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // Starts from a nonzero word so that the 0 found afterwards proves the store took place.
    WriteGuestU32(kSettingsGlobal, 0x5E771265);
    const uint32_t list = AllocData(4);
    WriteGuestU32(list, 11);
    // Addresses 96 and 100 are ordinary low guest memory here. Their words are saved, replaced by
    // a one-name list holding 11, and put back right after the run.
    const std::vector<uint32_t> low = ReadWords(96, 2);
    WriteWords(96, {list, 1});
    Samples(kSamples312);
    CallCdecl(kDetect);
    WriteWords(96, {low[0], low[1]});
    EXPECT_EQ(ReadGuestU32(kSettingsGlobal), 0u);
    EXPECT_EQ(rooted, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(steps.empty());
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(names + 4 * i) + 4), (i == 11 ? 0x1000u : 0u) | (0x20 + i)) << i;
    EXPECT_EQ(precision, (std::vector<uint32_t>{0}));
}

// Sets up the routine's frame as its entries find it (its guards and locals).
void OpenFrame(GuestContext* ctx) {
    // Must follow PrepareCall, since the frame is built on the stack that sets up. Afterwards
    // ctx->ebp is the base from which tests place the routine's locals, and the entered code takes
    // the frame down itself, ending with esp at kStackTop.
    guest::GuardFrameEnter(ctx, 0x19bb20, 0x290);
    guest::SetTryState(ctx, 3);
}

TEST_F(PlatformStartupTest, EntryInsideTheWaitFinishesTheLastSample) {
    // Set by hand because this entry lies beyond the point where the routine turns the flag on,
    // and the cycle counter is read only while it is set.
    WriteGuestU32(kCycleTiming, 1);
    PrepareCall({});
    OpenFrame(&ctx);
    const uint32_t ebp = ctx.ebp;
    WriteDouble(ebp - 0x70, 1.0e6);  // the frequency
    // The two earlier samples are planted already in order, as the routine would have left them
    // before the third.
    WriteDouble(ebp - 0x50, 4.0e-9);
    WriteDouble(ebp - 0x48, 6.0e-9);
    WriteGuestU32(ebp - 0x58, 2);                      // the sample index
    WriteWords(ebp - 0x60, {0x10000, 0});              // the start counter
    WriteGuestU32(ebp - 0x64, 0xFFFFFFF0);             // the start cycles
    WriteGuestU32(ebp - 0x68, tick);                   // the start ticks: four more reads
    counters = {0x10000 + 5};
    timestamps = {0x5'0000'0000 + 0x7D0 - 0x10 + 34};  // 2000 cycles after the wrap
    // Junk in the registers shows that the entry takes its state from the frame. The sentinel
    // found in ebx afterwards was restored from there.
    ctx.ebx = ctx.esi = ctx.edi = 0x5A5A5A5A;
    LookupGuestFunction(kWaitEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // Four reads of 3 each: the wait goes on from the planted start ticks and does not begin
    // again.
    EXPECT_EQ(tick, 1000u + 12);
    const double k = kPeriodValue / 1.0e6;
    // Five counter ticks over 2000 cycles give about 2.5e-9, below both planted values, so the
    // median becomes 4.0e-9. Leaving out the third sample would not give that order.
    const double third = (static_cast<double>(0x10005) * k - static_cast<double>(0x10000) * k) / 2000;
    std::vector<double> v = {4.0e-9, 6.0e-9, third};
    std::sort(v.begin(), v.end());
    EXPECT_EQ(SecondsPerCycle(), static_cast<float>(v[1]));
    EXPECT_NE(Line(0x2381cc), nullptr);
}

TEST_F(PlatformStartupTest, EntriesAtTheCalibrationSetTheTimingFlagOrLeaveIt) {
    // 0x4bb9b begins the calibration with the flag's store; 0x4bbab begins after it, so a
    // clear flag stays clear and the cycle readings are 0 (n = -34 for every sample).
    struct Row {
        uint32_t entry, flag_after;
    };
    for (const Row& r : {Row{0x4bb9b, 1}, Row{0x4bbab, 0}}) {
        WriteGuestU32(kCycleTiming, 0);
        lines.clear();
        timestamps.clear(), counters.clear();
        Samples(kSamples312);
        PrepareCall({});
        OpenFrame(&ctx);
        ctx.ebx = ctx.esi = ctx.edi = 0x5A5A5A5A;
        LookupGuestFunction(r.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << r.entry;
        EXPECT_EQ(ReadGuestU32(kCycleTiming), r.flag_after) << std::hex << r.entry;
        // With the flag clear, only the cycle readings become 0. The counter spans still apply, so
        // each quotient is negative, and the median is still the sample with the span of 2000.
        std::vector<std::array<uint64_t, 4>> seen = kSamples312;
        if (r.flag_after == 0)
            for (auto& x : seen) x[1] = x[3] = 0;
        EXPECT_EQ(SecondsPerCycle(), static_cast<float>(ModelMiddle(seen))) << std::hex << r.entry;
        EXPECT_NE(Line(0x2381cc), nullptr);
    }
}

TEST_F(PlatformStartupTest, EntryAtTheIdentificationLinesAndCatchB) {
    PrepareCall({});
    OpenFrame(&ctx);
    WriteWideText(ctx.ebp - 0x9c, u"VendorTwelve");
    WriteWideText(ctx.ebp - 0x29c, u"feat");
    // The family text travels in esi at this point, while the vendor and feature texts are read
    // from the frame's buffers.
    ctx.esi = 0x23831c;
    ctx.ebx = ctx.edi = ctx.eax = 0x5A5A5A5A;
    LookupGuestFunction(kLinesEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // Exactly two lines: nothing logged earlier in the routine is repeated from this entry.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].format, 0x2381ecu);
    EXPECT_EQ(lines[0].args[0], 0x23831cu);
    EXPECT_EQ(ReadWideText(lines[0].args[1]), u"VendorTwelve");
    EXPECT_EQ(ReadWideText(lines[1].args[0]), u"feat");
    EXPECT_EQ(precision, (std::vector<uint32_t>{0}));

    lines.clear();
    PrepareCall({});
    OpenFrame(&ctx);
    const uint32_t esp = ctx.esp;
    // Leaves a slot for the return address. The catch is called directly here, so its continuation
    // is checked but not resumed, and esp must be back where it was.
    ctx.esp -= 4;
    LookupGuestFunction(kCatchB)(&ctx);
    EXPECT_EQ(ctx.eax, 0x4c0fbu);
    EXPECT_EQ(ctx.esp, esp);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].format, 0x238158u);
}

// The first two pairs are 17 and 7 bytes long: the rethrow returns at its own end, the name
// funclet runs the third pair's name funclet's calls.
TEST_F(PlatformStartupTest, GuardCatchRoutines) {
    auto enter = [this](uint32_t entry, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(entry, ebp, esp); };
    // In the first two rows the last two fields name the rethrow's own end and the third pair's
    // name funclet at 0x4c180. The third row needs neither, as its own funclet is the shared one.
    for (const GuardPair& p : {GuardPair{0x4c13c, 0x4c14d, -0x18, -0x14, 0x23813c, 0x4c14d, 0x4c180},
                               GuardPair{0x4c154, 0x4c165, -0x18, -0x14, 0x238128, 0x4c165, 0x4c180},
                               GuardPair{0x4c16c, 0x4c180, -0x18, -0x14, 0x238108}})
        CheckGuardPair(enter, history, p);
}

TEST_F(PlatformStartupTest, ClassRegistrationAndConstructors) {
    std::vector<uint32_t> construct;
    // Returning ecx makes the constructed record the result, which is what the nonzero check after
    // the call looks at.
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             construct = a;
             return c->ecx;
         }));
    const uint32_t record = CallCdecl(kRegister, {0x229908});
    EXPECT_NE(record, 0u);
    EXPECT_EQ(construct, (std::vector<uint32_t>{0, 108, 4, 0, 0, 0, 0, 0x2380fa, 0x229908, 0x229914, 0x4084004,
                                                0x4b970, 0x4a910}));
    // The record itself takes 1280 bytes; the 108 among the constructor arguments is the size of
    // an object of the class, the same size that is freed on deletion.
    EXPECT_EQ(allocator_calls.at(0).size, 1280u);
    EXPECT_TRUE(asserts.empty());
    // A zero record is reported with the class's own source line, and returned.
    Fake(kRecordConstruct, Stdcall(13, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    EXPECT_EQ(CallCdecl(kRegister, {0x229908}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x2380d0, 251}));

    // For zero memory the constructor does nothing and leaves eax as it was, so the planted value
    // comes back as the result.
    ctx.eax = 0x13579BDF;
    EXPECT_EQ(CallCdecl(kInternalConstruct, {0}), 0x13579BDFu);
    EXPECT_TRUE(steps.empty());
    const uint32_t memory = AllocData(108);
    EXPECT_EQ(CallCdecl(kInternalConstruct, {memory}), memory);
    EXPECT_EQ(steps, (std::vector<std::string>{"base"}));
    EXPECT_EQ(step_returns, (std::vector<uint32_t>{0x4b97c}));  // inside the constructor, before 0x4b980
    EXPECT_EQ(ReadGuestU32(memory), 0x237f58u);
    EXPECT_EQ(ReadGuestU32(memory + 40), 0x237f54u);
}

TEST_F(PlatformStartupTest, DestructorReleasesTheMembersInOrder) {
    const uint32_t object = AllocData(108);
    // Builds a fake that notes its name and the offset of ecx from the object, so one list shows
    // both the order of the calls and the member each was given.
    auto step = [this, object](const char* name) {
        return Stdcall(0, [this, object, name](GuestContext* c, const std::vector<uint32_t>&) {
            steps.push_back(std::string(name) + " " + std::to_string(c->ecx - object));
            step_returns.push_back(ReadGuestU32(c->esp));
            return 0u;
        });
    };
    Fake(kConditionalDestroy, step("conditional"));
    Fake(kFreeList, step("names"));
    Fake(kArrayDestroy, step("texts"));
    Fake(kStringDestroy, step("string"));
    Fake(kBaseDestruct, step("base"));
    Fake(kFree, Cdecl(2, [this, object](GuestContext*, const std::vector<uint32_t>& a) {
             steps.push_back("free " + std::to_string(a[0] - object) + " " + std::to_string(a[1]));
             return 0u;
         }));
    // Members go from the highest offset to the lowest, between the conditional destroy and the
    // base destructor, which both get the object itself.
    const std::vector<std::string> order = {"conditional 0", "names 96", "texts 84", "string 72",
                                            "string 60",     "string 48", "base 0"};
    CallThiscall(kDestruct, object);
    EXPECT_EQ(steps, order);
    // The return addresses rise with each step, which ties every call to its own place in
    // kDestruct, even the three string calls that share one routine.
    EXPECT_EQ(step_returns, (std::vector<uint32_t>{0x4b589, 0x4b598, 0x4b5a7, 0x4b5b6, 0x4b5c2, 0x4b5ce, 0x4b5da}));
    // None of the fakes writes to the object, so both words were put there by the destructor
    // itself.
    EXPECT_EQ(ReadGuestU32(object), 0x237f58u);
    EXPECT_EQ(ReadGuestU32(object + 40), 0x237f54u);
    steps.clear();
    // With flag 1 the same steps run first and the memory is freed last, with its size of 108. The
    // object's address is still returned.
    EXPECT_EQ(CallThiscall(kDelete, object, {1}), object);
    auto freed = order;
    freed.push_back("free 0 108");
    EXPECT_EQ(steps, freed);
}

}  // namespace
