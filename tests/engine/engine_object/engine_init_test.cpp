// The engine's start-up: the name registry (118 names into their words, also from the
// entry at registration 15), the URL defaults, memory stack and cache with the cache
// size rule, the localized yes and no letters, the object84_c instance, the root list and
// event 762.
#include <string>

#include "class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Each row ties a guest word to the address of the text registered for it and to the index that
// text must yield. The fixture writes the texts and fakes every routine the start-up calls, so a
// test runs the real start-up code and then compares guest memory and the recorded arguments with
// these rows. A fixed_index of 0 means the fixture chooses the index itself.
struct NameRow {
    uint32_t word, text, fixed_index;
};
// Row order is registration order: row k is registration k + 1, and the return-address and
// registration 15 checks rely on it. The words run in steps of 4 from 0x448574 to 0x448740, and
// the last two rows jump to 0x448818 and 0x44881c.
constexpr NameRow kNames[118] = {
    {0x448574, 0x24889c, 0}, {0x448578, 0x24887c, 0}, {0x44857c, 0x231fc4, 321}, {0x448580, 0x248854, 0},
    {0x448584, 0x231fa8, 322}, {0x448588, 0x24882c, 0}, {0x44858c, 0x248808, 0}, {0x448590, 0x231f80, 324},
    {0x448594, 0x231ff0, 319}, {0x448598, 0x232000, 318}, {0x44859c, 0x2487f0, 0}, {0x4485a0, 0x2487dc, 0},
    {0x4485a4, 0x231d44, 347}, {0x4485a8, 0x2487a8, 0}, {0x4485ac, 0x248784, 0}, {0x4485b0, 0x232044, 315},
    {0x4485b4, 0x248764, 0}, {0x4485b8, 0x248748, 0}, {0x4485bc, 0x24872c, 0}, {0x4485c0, 0x248710, 0},
    {0x4485c4, 0x232130, 301}, {0x4485c8, 0x231fe0, 320}, {0x4485cc, 0x2486f4, 0}, {0x4485d0, 0x2486d4, 0},
    {0x4485d4, 0x2486b0, 0}, {0x4485d8, 0x231f0c, 328}, {0x4485dc, 0x231f28, 327}, {0x4485e0, 0x24869c, 0},
    {0x4485e4, 0x231f64, 325}, {0x4485e8, 0x231de8, 341}, {0x4485ec, 0x231d28, 348}, {0x4485f0, 0x231e2c, 338},
    {0x4485f4, 0x232094, 310}, {0x4485f8, 0x24867c, 0}, {0x4485fc, 0x231ce0, 351}, {0x448600, 0x231eec, 329},
    {0x448604, 0x248660, 0}, {0x448608, 0x232118, 302}, {0x44860c, 0x248648, 0}, {0x448610, 0x248634, 0},
    {0x448614, 0x248618, 0}, {0x448618, 0x231cbc, 352}, {0x44861c, 0x231ecc, 330}, {0x448620, 0x231dd4, 342},
    {0x448624, 0x2320a4, 309}, {0x448628, 0x248604, 0}, {0x44862c, 0x231f44, 326}, {0x448630, 0x231f90, 323},
    {0x448634, 0x2485f0, 0}, {0x448638, 0x232084, 311}, {0x44863c, 0x2485d0, 0}, {0x448640, 0x2485b4, 0},
    {0x448644, 0x248594, 0}, {0x448648, 0x248574, 0}, {0x44864c, 0x248568, 0}, {0x448650, 0x248554, 0},
    {0x448654, 0x232104, 303}, {0x448658, 0x231e90, 333}, {0x44865c, 0x248540, 0}, {0x448660, 0x231eb8, 331},
    {0x448664, 0x248528, 0}, {0x448668, 0x248504, 0}, {0x44866c, 0x2484e0, 0}, {0x448670, 0x2484c8, 0},
    {0x448674, 0x231e68, 334}, {0x448678, 0x2484a8, 0}, {0x44867c, 0x248488, 0}, {0x448680, 0x248468, 0},
    {0x448684, 0x248450, 0}, {0x448688, 0x231e3c, 337}, {0x44868c, 0x248434, 0}, {0x448690, 0x248424, 0},
    {0x448694, 0x248408, 0}, {0x448698, 0x2483f4, 0}, {0x44869c, 0x2483d0, 0}, {0x4486a0, 0x2483b4, 0},
    {0x4486a4, 0x24839c, 0}, {0x4486a8, 0x248380, 0}, {0x4486ac, 0x24836c, 0}, {0x4486b0, 0x248350, 0},
    {0x4486b4, 0x248334, 0}, {0x4486b8, 0x248314, 0}, {0x4486bc, 0x248300, 0}, {0x4486c0, 0x2482e4, 0},
    {0x4486c4, 0x2482d0, 0}, {0x4486c8, 0x2482b8, 0}, {0x4486cc, 0x248288, 0}, {0x4486d0, 0x248268, 0},
    {0x4486d4, 0x24824c, 0}, {0x4486d8, 0x231e08, 340}, {0x4486dc, 0x248230, 0}, {0x4486e0, 0x248210, 0},
    {0x4486e4, 0x2481f8, 0}, {0x4486e8, 0x2481d8, 0}, {0x4486ec, 0x2481b4, 0}, {0x4486f0, 0x232144, 300},
    {0x4486f4, 0x24819c, 0}, {0x4486f8, 0x231d68, 346}, {0x4486fc, 0x231ea0, 332}, {0x448700, 0x248184, 0},
    {0x448704, 0x24816c, 0}, {0x448708, 0x231e54, 336}, {0x44870c, 0x2320b4, 308}, {0x448710, 0x232060, 313},
    {0x448714, 0x248148, 0}, {0x448718, 0x248128, 0}, {0x44871c, 0x2320d4, 306}, {0x448720, 0x248114, 0},
    {0x448724, 0x232050, 314}, {0x448728, 0x2320c0, 307}, {0x44872c, 0x248104, 0}, {0x448730, 0x231db4, 343},
    {0x448734, 0x2480e8, 0}, {0x448738, 0x231d04, 350}, {0x44873c, 0x2480c8, 0}, {0x448740, 0x23206c, 312},
    {0x448818, 0x2480a0, 0}, {0x44881c, 0x24807c, 0},};
constexpr uint32_t kInit = 0x91410, kInitAtRegistration15 = 0x91577;
constexpr uint32_t kMainMode = 0x2c5130, kLogDevice = 0x296190, kErrorDevice = 0x296194, kObject84Global = 0x448c20;

struct EngineInitTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // Each name text holds its index in decimal: the fixed ones theirs, the new ones
        // distinct values above the fixed range.
        for (uint32_t k = 0; k < 118; ++k) {
            // Row 2 keeps its fixed 321, while row 0 gets 1000, row 1 gets 1037 and row 117 gets
            // 5329. The highest fixed index is 352, so no two rows share a value and a word filled
            // from the wrong text shows up.
            const uint32_t index = kNames[k].fixed_index ? kNames[k].fixed_index : 1000 + 37 * k;
            WriteWideText(kNames[k].text, std::u16string(u"n") + ToU16(std::to_string(index)));
            expected.push_back(index);
            // A distinct marker per word, so that a word the start-up leaves alone can be told
            // from one it has written.
            WriteWords(kNames[k].word, {0xEEEE0000 + k});
        }
        // Stands in for the name registration: ecx is the holder that receives the index, a[0] the
        // text and a[1] the mode. It skips the leading "n" (one 16-bit unit, hence + 2) and parses
        // the rest, so "n321" stores 321. The return value 0x0BAD is junk, which means a correct
        // word can only come from the holder.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 holders.push_back(c->ecx);
                 modes.push_back(a[1]);
                 // On entry to the callee the top of the stack is the return address, which
                 // identifies the call site inside the start-up.
                 name_returns.push_back(ReadGuestU32(c->esp));
                 std::string digits;
                 for (uint32_t p = a[0] + 2; ReadGuestU16(p) != 0; p += 2) digits += static_cast<char>(ReadGuestU16(p));
                 WriteGuestU32(c->ecx, static_cast<uint32_t>(std::stoul(digits)));
                 steps.push_back("name");
                 return 0x0BADu;
             }));
        Fake(0x10f950, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 // The word at kpcr is the head of the guard chain, and the entry's +8 holds the
                 // guard's name. Reading it inside a callee catches the guard while it is still
                 // linked.
                 guard_name = ReadGuestU32(ReadGuestU32(kpcr) + 8);
                 steps.push_back("url defaults");
                 return 0u;
             }));
        Fake(0x2f420, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 stack_args = {c->ecx, a[0]};
                 steps.push_back("memory stack");
                 return 0u;
             }));
        Fake(0x14430, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 cache_args = {c->ecx, a[0], a[1], a[2], a[3]};
                 steps.push_back("memory cache");
                 return 0u;
             }));
        // Eight bytes hold three 16-bit characters and a terminator, so "yes" is the longest text
        // that fits here.
        yes_text = AllocData(8);
        no_text = AllocData(8);
        // Tells the two requests apart by the key address in a[1]: 0x248078 gets the yes text, any
        // other key the no text.
        Fake(0x31890, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 localize_args.push_back(a);
                 return a[1] == 0x248078 ? yes_text : no_text;
             }));
        Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7A5C0001u; }));
        object84_class = Record(0, 0);
        // A non-zero class here takes the path where object84_c is already registered; the last
        // test clears the word to reach the other one.
        WriteWords(kObject84Global, {object84_class});
        // Returns the member allocation as it stands at call time, so a test can set it to 0
        // before Run to imitate a failed allocation.
        Fake(0x3e480, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocate_args = a;
                 steps.push_back("allocate");
                 return allocation;
             }));
        Fake(0x610a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 constructed.push_back(c->ecx);
                 return c->ecx;
             }));
        Fake(0x3a5b0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 rooted.push_back(c->ecx);
                 steps.push_back("root");
                 return 0u;
             }));
        Fake(0x2f8b0, Recorder(3, &logs));
        WriteWords(kMainMode, {1});
        WriteWords(kLogDevice, {0x10600D01});
        WriteWords(kErrorDevice, {0xE4404D01});
        WriteWideText(yes_text, u"y");
        WriteWideText(no_text, u"n");
        engine = AllocData(104);
        allocation = AllocData(84);
    }
    // Widens char by char, which is right for the ASCII digits passed here but would not decode
    // UTF-8.
    static std::u16string ToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    // Reads the words back in row order, so element k lines up with expected[k].
    std::vector<uint32_t> Words() {
        std::vector<uint32_t> w;
        for (const NameRow& r : kNames) w.push_back(ReadGuestU32(r.word));
        return w;
    }
    void Run() { CallThiscall(kInit, engine, {0x0DDA4C01}); }

    // The fixture does not reset these between two Runs in one test. The vectors filled with
    // push_back, and logs, keep growing, so size checks must allow for earlier runs or clear
    // first; stack_args, cache_args, allocate_args and guard_name hold only the latest call.
    std::vector<uint32_t> expected, name_returns, holders, modes, stack_args, cache_args, allocate_args, constructed, rooted;
    std::vector<std::vector<uint32_t>> localize_args;
    std::vector<std::string> steps;
    std::vector<RecordedCall> logs;
    uint32_t guard_name = 0, yes_text = 0, no_text = 0, object84_class = 0, engine = 0, allocation = 0;
};

TEST_F(EngineInitTest, EveryNameWordGetsItsTextsIndexAgainOnASecondRun) {
    Run();
    EXPECT_EQ(Words(), expected);
    ASSERT_EQ(modes.size(), 118u);
    for (uint32_t m : modes) EXPECT_EQ(m, 2u);
    // All 118 calls share one holder, so each index has to be copied to its word before the next
    // registration overwrites it.
    for (uint32_t h : holders) EXPECT_EQ(h, holders[0]);
    EXPECT_EQ(ReadGuestU32(0x44857c), 321u);
    EXPECT_EQ(ReadGuestU32(0x4486f0), 300u);
    EXPECT_EQ(ReadGuestU32(0x448618), 352u);
    EXPECT_EQ(guard_name, 0x24801cu);  // the start-up runs under a host guard naming it
    // Each registration returns to its own place inside the routine, in order, and the
    // entry at registration 15 lies between the 14th's return and the 15th's.
    ASSERT_EQ(name_returns.size(), 118u);
    for (uint32_t k = 0; k < 118; ++k) {
        EXPECT_GT(name_returns[k], k ? name_returns[k - 1] : kInit) << k + 1;
        EXPECT_LT(name_returns[k], 0x91fe0u) << k + 1;
    }
    EXPECT_LT(name_returns[13], kInitAtRegistration15);
    EXPECT_GT(name_returns[14], kInitAtRegistration15);
    // Clearing the words shows that the second run writes them again and does not rely on what the
    // first one left. The earlier size checks must stay above this Run, which appends another 118
    // entries.
    for (const NameRow& r : kNames) WriteWords(r.word, {0});
    Run();
    EXPECT_EQ(Words(), expected);
    // The names come first, then the rest in order.
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 118, steps.begin() + 123),
              (std::vector<std::string>{"url defaults", "memory stack", "memory cache", "allocate", "root"}));
}

// 0x91577 begins at the push of registration 15's text with the frame built and the mode
// word pushed; it writes words 15 to 118 and finishes the start-up.
TEST_F(EngineInitTest, EntryAtRegistration15WritesTheRestOnly) {
    using namespace guest;
    PrepareCall({0x0DDA4C01});
    // Taken before the guard is linked, so the comparison at the end proves that the routine
    // unlinked it on its way out.
    const uint32_t head = ReadGuestU32(kpcr);
    // From here to the push of 2 the test builds by hand the stack that the first part of the
    // routine would have left: saved ebp, the holder slot, saved esi and edi, the guard, then the
    // mode for registration 15. The order matters, because the rest of the routine finds its
    // holder and restores its registers by position.
    Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    Push(&ctx, 0x401DE400);  // the name holder
    Push(&ctx, ctx.esi);
    Push(&ctx, ctx.edi);
    HostGuardEnter(&ctx, 0x24801c);
    Push(&ctx, 2);
    ctx.esi = engine;
    // A junk ecx shows that the entry loads the holder address itself and does not depend on the
    // caller's value.
    ctx.ecx = 0xBADC0DE;
    LookupGuestFunction(kInitAtRegistration15)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    const std::vector<uint32_t> words = Words();
    // The first 14 words keep their markers; the other 104 (118 - 14) carry their indexes,
    // matching the 104 recorded modes of 2.
    for (uint32_t k = 0; k < 118; ++k) EXPECT_EQ(words[k], k < 14 ? 0xEEEE0000 + k : expected[k]) << k + 1;
    EXPECT_EQ(modes, std::vector<uint32_t>(104, 2));
    EXPECT_EQ(rooted, (std::vector<uint32_t>{engine}));
}

// The cache size in megabytes: 1 outside the main mode, else +92 within 1 .. 1024.
TEST_F(EngineInitTest, CacheSizeRule) {
    struct Case {
        uint32_t mode;
        int32_t megabytes;
        uint32_t expected;
    };
    // In mode 0 the value at +92 is ignored, so even 77 gives 1. In mode 1 the cases sit on both
    // sides of each limit, and -5 and INT32_MIN must give 1, which needs a signed comparison: read
    // as unsigned they would end up at 1024.
    const Case cases[] = {{0, 5000, 1}, {0, -5, 1}, {0, 77, 1}, {1, -5, 1}, {1, 0, 1}, {1, 1, 1},
                          {1, 1023, 1023}, {1, 1024, 1024}, {1, 1025, 1024}, {1, 5000, 1024}, {1, INT32_MIN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.megabytes);
        WriteWords(kMainMode, {c.mode});
        WriteWords(engine + 92, {static_cast<uint32_t>(c.megabytes)});
        Run();
        // The size is passed in bytes: 1023 becomes 0x3FF00000, and the upper limit 1024 becomes
        // 0x40000000, which still fits in 32 bits.
        EXPECT_EQ(cache_args, (std::vector<uint32_t>{0x3855d0, c.expected << 20, 4096, 0, 0}));
    }
    EXPECT_EQ(stack_args, (std::vector<uint32_t>{0x3855c0, 65536}));
}

// The first character of each localized text, a to z raised to capitals.
TEST_F(EngineInitTest, YesAndNoLetters) {
    struct Case {
        std::u16string yes, no;
        uint16_t yes_letter, no_letter;
    };
    // "`" (0x60) and "{" (0x7B) are the neighbours of a and z and must stay as they are, while "a"
    // goes from 0x61 to 0x41. U+00E9 has a capital but keeps its value, since only a to z are
    // raised, and U+0161 shows that the full 16 bits are stored.
    const Case cases[] = {{u"yes", u"no", 0x59, 0x4E}, {u"A", u"\u00e9", 0x41, 0xE9}, {u"", u"z", 0, 0x5A},
                          {u"a", u"`", 0x41, 0x60}, {u"{", u"\u0161", 0x7B, 0x161}};
    for (const Case& c : cases) {
        WriteWideText(yes_text, c.yes);
        WriteWideText(no_text, c.no);
        // Cleared on each pass so that the check after the loop sees one run's two requests, yes
        // before no.
        localize_args.clear();
        Run();
        EXPECT_EQ(ReadGuestU16(0x448568), c.yes_letter);
        EXPECT_EQ(ReadGuestU16(0x44856c), c.no_letter);
    }
    EXPECT_EQ(localize_args, (std::vector<std::vector<uint32_t>>{{0x248070, 0x248078, 0x229908, 0, 0},
                                                                {0x248070, 0x24806c, 0x229908, 0, 0}}));
}

TEST_F(EngineInitTest, Object84InstanceRootListAndEvent762) {
    Run();
    // The seventh-from-last to last arguments mix live values with constants: the class from its
    // global, the result of 0x365f0, and the word at kErrorDevice in sixth place.
    EXPECT_EQ(allocate_args, (std::vector<uint32_t>{object84_class, 0x7A5C0001, 0, 0, 0, 0xE4404D01, 0}));
    EXPECT_EQ(constructed, (std::vector<uint32_t>{allocation}));
    EXPECT_EQ(ReadGuestU32(engine + 60), allocation);
    EXPECT_EQ(rooted, (std::vector<uint32_t>{engine}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x10600D01, 762, 0x248038}));
    // An allocation of 0: no construction, +60 = 0, start-up goes on.
    allocation = 0;
    constructed.clear();
    Run();
    EXPECT_TRUE(constructed.empty());
    EXPECT_EQ(ReadGuestU32(engine + 60), 0u);
    // One entry per run: event 762 is logged even when the allocation gave 0.
    EXPECT_EQ(logs.size(), 2u);
    // object84_c not registered yet: registered with the engine package text, then linked.
    WriteWords(kObject84Global, {0});
    FakeClass(kObject84Global, 0xe4280, 0xe2d70);
    // Drops whatever was recorded before, so the comparison below covers this run's registration
    // and link alone. The allocation is still 0 here, so this run checks the class handling and
    // not the construction.
    calls.clear();
    Run();
    const uint32_t registered_class = ReadGuestU32(kObject84Global);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xe4280, 0x230498}, {0xe2d70, registered_class}}));
    EXPECT_EQ(allocate_args[0], registered_class);
}

}  // namespace TW_TEST_FILE_ID
