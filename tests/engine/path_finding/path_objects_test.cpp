// The path objects (circle, hop, trail), the sample ring and the owner class actor1124_a,
// against the formulas evaluated here on seeded random inputs, over fakes of the class
// routines, the shared construction, the random direction, sine, cosine and array growth.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the actor1124_a routines. Tests enter them through CallCdecl and
// CallThiscall, or put a fake on one, as the size check test does with kRegister1124. Expected
// return addresses further down, such as 0x5941c, are offsets into these same routines, so the two
// must agree.
constexpr uint32_t kRegister1124 = 0x5a6c0, kCheckSize = 0x593b0, kConstruct1124 = 0x5a6b0, kDestroy1124 = 0x5a4e0,
                   kDelete1124 = 0x5a4b0, kEmpty1124 = 0x5a4d0, kCast1124 = 0x5a820;
// kPrepare72A takes the clock and the base location. kPrepare72B also stores the owner's point
// count in +40 of the path object, as the expected words in the preparation test show.
constexpr uint32_t kPrepare72A = 0x5a780, kPrepare72B = 0x5aca0, kPlace72B = 0x599f0, kOffset72B = 0x59980;
// The hop object extends the circle's layout with an array header at +72 (data, count, max) and an
// age limit at +84. Each 16-byte segment holds a start time followed by a velocity.
constexpr uint32_t kPrepare88B = 0x5abf0, kPlace88B = 0x5a130, kRestart88B = 0x5a270, kAccel88B = 0x5a230;
// The trail object uses +40 for its number of valid samples, +72 for the array header, +84 for the
// oldest slot, +88 to +96 for the sag, +100 for the sampling interval and +104 for the longest
// delay.
constexpr uint32_t kPrepare108B = 0x5a8f0, kFill108B = 0x5a980, kPlace108B = 0x59fe0, kTarget108B = 0x5aaf0;
constexpr uint32_t kRingPush = 0x5aac0, kRingPop = 0x5a080;
// Each global holds a pointer to a class record. Zero means the class is not registered yet, and
// tests write zero to force registration on demand.
constexpr uint32_t kGlobal1124 = 0x3956b4, kGlobalActorBase = 0x447f68, kGlobalRoot = 0x3850bc,
                   kGlobalMetaclass = 0x2f5a6c, kGlobal2004 = 0x448bac;
constexpr uint32_t kRecordConstruct = 0x18980, kInitialisedGet = 0x365e0, kBaseConstruct = 0x36b00,
                   kConditionalDestroy = 0x36cb0, kActorBaseDestruct = 0x4ddd0, kMemFree = 0x11a40,
                   kLog = 0x2f880, kSetPointer = 0xe5730, kRandomUnit = 0x1cb40, kSin = 0x13430, kCos = 0x13440,
                   kArrayAdd = 0x11560, kCast2148 = 0x53bf0, kLookup = 0x7ceb0;
constexpr uint32_t kLogDeviceGlobal = 0x2c2efc, kWrongOwnerText = 0x23e2b0;

// Reinterprets the word's bits without converting its value: Bits(0x41100000) is 9.0f, not
// 1091567616.0f.
float Bits(uint32_t w) { return std::bit_cast<float>(w); }
// Marks each place where a formula rounds to 32 bits. The reference formulas stay in double
// between these calls, because the results are compared exactly and a rounding moved, added or
// left out can change the last bit.
float F32(double v) { return static_cast<float>(v); }

// Sets up the image constants, a two-level class chain, a clock and recording fakes for the path
// tests. Each test gets a fresh instance, so the recorded calls and the random sequence start
// over.
struct PathTest : EngineFixture {
    // Image constants, each distinctive.
    static constexpr double kD1 = 5.8125, kD2 = 0.3671875, kK5 = 0.0390625;
    // These values are exact in binary, so a formula gets the same number whether it widens the
    // float to double or not. They are written into guest memory by SetUp and used again by the
    // host formulas.
    static constexpr float kK = 3.25f, kK1 = 41.5f, kZ0 = 0.1875f, kK2 = 1.625f, kC = 7.75f, kK3 = -2.3125f,
                           kK4 = 0.6875f;

    void SetUp() override {
        EngineFixture::SetUp();
        // Constants declared as double take eight bytes in guest memory and the float ones four.
        // Writing one with the wrong width would also change its neighbour, as 0x23dfc8 and
        // 0x23dfd0 lie exactly eight bytes apart.
        WriteDouble(0x23dfd0, kD1);
        WriteDouble(0x23dfc8, kD2);
        WriteFloat(0x23dfc0, kK);
        WriteFloat(0x23e1a4, kK1);
        WriteFloat(0x22a038, kZ0);
        WriteFloat(0x23e1a0, kK2);
        WriteFloat(0x23e19c, kC);
        WriteFloat(0x23e2f8, kK3);
        WriteFloat(0x22f334, kK4);
        WriteDouble(0x23e300, kK5);
        WriteWords(kLogDeviceGlobal, {0x0D0D0000});
        // The base record comes first because record1124 stores it as its parent. The resulting
        // chain is record1124, base_record, 0.
        base_record = Record(0);
        record1124 = Record(base_record);
        WriteWords(kGlobalActorBase, {base_record});
        WriteWords(kGlobal1124, {record1124});
        WriteWords(kGlobalRoot, {Record(0)});
        WriteWords(kGlobalMetaclass, {Record(0)});
        // The clock's time is a float at +1496, so 1500 bytes end just behind it.
        clock = AllocData(1500);
        FakeMany({
            {kLog, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 logs.push_back({g->ecx, a[0]});
                 return 0u;
             })},
            {kSetPointer, Stdcall(1, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 WriteGuestU32(g->ecx + 52, a[0]);
                 if (a[0] != 0) WriteGuestU32(g->ecx + 48, ReadGuestU32(ReadGuestU32(a[0]) + 48));
                 return 0u;
             })},
            {kSin, [](GuestContext* g) {
                 guest::FpuPush(g, std::sin(static_cast<double>(Bits(ReadGuestU32(g->esp + 4)))) * 0.875);
                 g->esp += 4;
             }},
            {kCos, [](GuestContext* g) {
                 guest::FpuPush(g, std::cos(static_cast<double>(Bits(ReadGuestU32(g->esp + 4)))) * 1.125);
                 g->esp += 4;
             }},
            {kRandomUnit, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::uniform_real_distribution<float> u(-1.0f, 1.0f);
                 Direction d{u(rng), u(rng), u(rng)};
                 directions.push_back(d);
                 WriteFloat(a[0], d.x);
                 WriteFloat(a[0] + 4, d.y);
                 WriteFloat(a[0] + 8, d.z);
                 return a[0];
             })},
            // The growth's reallocation: fresh storage of max elements, the old ones kept,
            // the rest dirty; it records (array, the grown count, element size, 0).
            {0x30330, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 // The header's count and max already hold the grown values when this call
                 // arrives, so the new storage can be sized from max alone. With 3 segments and
                 // max 36 it gets 36 * 16 = 576 bytes, plus 16 spare.
                 const uint32_t array = g->ecx, count = ReadGuestU32(array + 4), max = ReadGuestU32(array + 8);
                 const uint32_t old = ReadGuestU32(array), data = AllocData(max * a[0] + 16);
                 // The 0xCD fill lets a test tell elements that the caller zeroed from slack it
                 // left alone.
                 for (uint32_t i = 0; i < max * a[0]; ++i)
                     WriteGuestU8(data + i, old != 0 && i < old_bytes[old] ? ReadGuestU8(old + i) : 0xCD);
                 // Sizes are remembered by data address. For storage this fake did not hand out,
                 // the map yields 0, so nothing is copied from it.
                 old_bytes[data] = max * a[0];
                 WriteGuestU32(array, data);
                 adds.push_back({array, count, a[0], 0});
                 return 0u;
             })},
        });
    }

    // Builds a class record with just its parent link at +40. The size of 1280 bytes leaves room
    // for the word at +1184 that linking fills in.
    uint32_t Record(uint32_t parent) {
        uint32_t r = AllocData(1280);
        WriteWords(r + 40, {parent});
        return r;
    }
    // The class record pointer at +36 is where a cast starts its walk up the parent chain.
    uint32_t Object(uint32_t class_record, uint32_t size = 1124) {
        uint32_t o = AllocData(size);
        WriteWords(o + 36, {class_record});
        return o;
    }
    // An actor1124_a owner at (x, y, z) with the clock at t.
    uint32_t Owner(float t, float x, float y, float z, uint32_t count = 0) {
        uint32_t o = Object(record1124);
        // The clock is shared by the whole fixture, so creating another owner also changes the
        // time seen by the earlier ones.
        WriteFloat(clock + 1496, t);
        WriteWords(o + 504, {clock});
        WriteFloat(o + 620, x);
        WriteFloat(o + 624, y);
        WriteFloat(o + 628, z);
        WriteWords(o + 1080, {count});
        WriteWords(o + 1072, {0x1072});
        WriteWords(o + 520, {0});  // no followed actor unless a test sets one
        return o;
    }
    uint32_t PathObject(uint32_t owner, uint32_t size) {
        uint32_t p = AllocData(size);
        // Stores the owner link that the preparations and placements follow to reach the actor.
        WriteWords(p + 24, {owner});
        // Past the header the object holds its class's defaults, zeroes for these classes.
        std::memset(GuestPtr(p + 40), 0, size - 40);
        return p;
    }
    std::vector<float> Floats(uint32_t a, int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(Bits(ReadGuestU32(a + 4 * i)));
        return v;
    }

    struct Direction {
        float x, y, z;
    };
    // The fixed seed makes each run repeat the same inputs. The random direction fake draws from
    // this generator too, so an extra or missing restart shifts the later inputs of that test.
    std::mt19937 rng{1208};
    std::vector<Direction> directions;
    std::vector<std::vector<uint32_t>> logs, adds;
    // Maps the data address of each grown array to its size in bytes; the growth fake reads it to
    // know how much to carry over.
    std::map<uint32_t, uint32_t> old_bytes;
    uint32_t base_record = 0, record1124 = 0, clock = 0;
};

// ---- actor1124_a ----

TEST_F(PathTest, CastRegistersOnDemandAndWalksTheChain) {
    // With the global cleared, the cast has to register the class before it can compare records.
    WriteWords(kGlobal1124, {0});
    std::vector<std::vector<uint32_t>> constructs, links;
    FakeMany({{kRecordConstruct, Stdcall(13, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   constructs.push_back(a);
                   return g->ecx;
               })},
              {kInitialisedGet, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })},
              {0x69c80, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   links.push_back({});
                   return 0u;
               })}});
    EXPECT_EQ(CallCdecl(kCast1124, {0}), 0u);
    EXPECT_TRUE(constructs.empty()) << "a null object is answered before the class is asked for";
    // An object of the parent class is no actor1124_a, so the cast answers 0, but it needs the
    // record to find that out and therefore triggers the registration.
    const uint32_t plain = Object(base_record);
    EXPECT_EQ(CallCdecl(kCast1124, {plain}), 0u);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0][1], 1124u);
    EXPECT_EQ(constructs[0][2], 0u);
    EXPECT_EQ(constructs[0][7], 0x23e29eu);
    EXPECT_EQ(constructs[0][8], 0x230498u);
    // This is the address of kConstruct1124, and the next argument is that of kCheckSize, so the
    // record refers to the routines tested below.
    EXPECT_EQ(constructs[0][11], 0x5a6b0u);
    EXPECT_EQ(constructs[0][12], 0x593b0u) << "the static routine is the size check";
    const uint32_t record = ReadGuestU32(kGlobal1124);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ReadGuestU32(record + 40), base_record);
    EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(kGlobalRoot));
    EXPECT_EQ(ReadGuestU32(record + 36), ReadGuestU32(kGlobalMetaclass));
    EXPECT_TRUE(links.empty()) << "the actor base was already registered";
    // Puts one more record below the new class, so that casting sub has to take one step along +40
    // while own matches at once.
    const uint32_t derived = Record(record);
    const uint32_t own = Object(record), sub = Object(derived);
    EXPECT_EQ(CallCdecl(kCast1124, {own}), own);
    EXPECT_EQ(CallCdecl(kCast1124, {sub}), sub);
    // The count is still 1, so the later casts reused the record stored in the global.
    EXPECT_EQ(constructs.size(), 1u);
}

TEST_F(PathTest, SizeCheckReportsLine13UnlessTheClassHas1124Bytes) {
    const uint32_t vtable = AllocData(128);
    WriteWords(record1124, {vtable});
    uint32_t size = 0;
    // The check asks the class for its size through the table entry at +104, with the record as
    // this. The fake also looks at the head of the exception frame list to show that the call runs
    // inside the guard frame.
    WriteWords(vtable + 104, {FakeAt(Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   EXPECT_EQ(g->ecx, record1124);
                   EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 4), 0x19c450u) << "the guard frame's handler";
                   return size;
               }))});
    // 1123 and 1125 sit right beside the accepted size. 1124 + 0x10000 has the same low 16 bits,
    // so a comparison of the low half alone would let it pass.
    for (uint32_t s : {1124u, 1123u, 1125u, 1124u + 0x10000u}) {
        asserts.clear();
        size = s;
        CallCdecl(kCheckSize);
        if (s == 1124) {
            EXPECT_TRUE(asserts.empty());
        } else {
            ASSERT_EQ(asserts.size(), 1u) << s;
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23dda0, 0x23dde0, 13}));
            EXPECT_EQ(asserts[0].return_address, 0x5941cu);
        }
    }
    // A class not yet registered is registered (package 0x230498) and linked first, each
    // call returning into the check.
    std::vector<std::vector<uint32_t>> steps;
    // The fakes note their return address from the top of the stack. They pop that alone, which
    // leaves the package argument for the check to remove.
    FakeMany({{kRegister1124, [&](GuestContext* g) {
                   steps.push_back({kRegister1124, ReadGuestU32(g->esp), ReadGuestU32(g->esp + 4)});
                   g->eax = record1124;
                   g->esp += 4;
               }},
              {0x595e0, [&](GuestContext* g) {
                   // Reading the global here proves the order: the new record must already be
                   // stored when the link starts, because the link finds it through the global.
                   steps.push_back({0x595e0, ReadGuestU32(g->esp), ReadGuestU32(kGlobal1124)});
                   g->esp += 4;
               }}});
    WriteWords(kGlobal1124, {0});
    asserts.clear();
    size = 1124;
    CallCdecl(kCheckSize);
    EXPECT_EQ(steps, (std::vector<std::vector<uint32_t>>{{kRegister1124, 0x593eb, 0x230498},
                                                         {0x595e0, 0x593f8, record1124}}));
    EXPECT_TRUE(asserts.empty());
    // The entries at the comparison (eax = the size) and at its jump (the flags as left).
    for (uint32_t entry : {0x59404u, 0x59409u}) {
        for (bool equal : {true, false}) {
            asserts.clear();
            PrepareCall({});
            // These entries lie behind the routine's prologue, so the test builds the guard frame
            // itself. Without it, the epilogue would have nothing to unlink.
            guest::GuardFrameEnter(&ctx, 0x19c450, 8);
            // At the comparison, eax carries the size and zf is set to the wrong answer, so the
            // entry must compute the flag. At the jump, eax is 0x464, which is 1124, in both
            // cases, so the outcome can come from zf alone.
            ctx.eax = entry == 0x59404 ? (equal ? 1124u : 1126u) : 0x464u;
            ctx.zf = entry == 0x59409 ? equal : !equal;
            LookupGuestFunction(entry)(&ctx);
            EXPECT_EQ(asserts.size(), equal ? 0u : 1u) << std::hex << entry;
            EXPECT_EQ(ctx.esp, kStackTop);
            EXPECT_EQ(ctx.esi, kSentinelEsi);
            EXPECT_EQ(ctx.ebp, kSentinelEbp);
        }
    }
}

// The two guards' funclets: the caught text thrown again from the throw slot (catch slot
// ebp-0x18, throw slot ebp-0x14), the routine's name appended before the exception in
// flight goes on; and the size check's funclet entered at its rethrow call.
TEST_F(PathTest, GuardFuncletsRethrowATextAndAppendTheirName) {
    // Each row gives the entry that throws the text again, the entry that appends the name, and
    // the address of that name.
    for (const auto& [rethrow, unwind, name] :
         {std::tuple{0x59430u, 0x59444u, 0x23dd84u}, std::tuple{0x59a7du, 0x59a91u, 0x23dfd8u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << rethrow);
        const uint32_t ebp = kStackTop - 0x100;
        // Writes a value unique to the row into the catch slot and zero into the throw slot.
        // Finding the value in the throw slot afterwards proves that it was copied there.
        WriteGuestU32(ebp - 0x18, 0x7E470000 + rethrow);
        WriteGuestU32(ebp - 0x14, 0);
        GuestThrowReachedHost t = EnterUntilThrow(rethrow, ebp, ebp - 0x60);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, rethrow + 0x14);
        history.clear();
        t = EnterUntilThrow(unwind, ebp, ebp - 0x60);
        // A throw with a null object means that the exception in flight continues, unlike the
        // first entry, which throws a new text object.
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, unwind + 0x1b);
        ASSERT_EQ(history.size(), 1u);
        // The third argument is filled in from the recorded call itself, so the comparison pins
        // down the first two: the format text and the routine's name.
        EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, name, history[0].args[2]}));
        EXPECT_EQ(history[0].return_address, unwind + 0xf);
    }
    const uint32_t esp = kStackTop - 0x80;
    // The two zeros are the object and throw info that would already be pushed at this point. The
    // entry is the call itself, five bytes long, hence the return address 0x5945f.
    WriteWords(esp, {0, 0});
    const GuestThrowReachedHost t = EnterUntilThrow(0x5945a, kStackTop - 0x40, esp);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x5945fu);
}

// The link's entries: the filler before it runs the whole link; after
// objects_initialised_get, the second metaclass registration returned (its argument and
// the saved esi pushed) and the finishing call (ecx = the record) reach the record's
// slot 20 when its class-of is the metaclass.
TEST_F(PathTest, LinkEntriesFinishTheLink) {
    std::vector<uint32_t> finished, meta_links;
    const uint32_t vtable = AllocData(128);
    WriteWords(record1124, {vtable});
    // Slot 20 of a table of four-byte pointers is at 20 * 4 = 80.
    WriteWords(vtable + 80, {FakeAt(Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   finished.push_back(g->ecx);
                   return 0u;
               }))});
    // Answering 0 keeps the first run from reaching slot 20; finished is expected to be empty
    // after it.
    FakeMany({{kInitialisedGet, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })},
              {0x194a0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   meta_links.push_back(ReadGuestU32(kGlobalMetaclass));
                   return 0u;
               })}});
    // The actor base not yet registered: registered on demand (package 0x230498) and linked.
    std::vector<uint32_t> base_registrations, base_links;
    FakeMany({{0x71940, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   base_registrations.push_back(a[0]);
                   return base_record;
               })},
              {0x69c80, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   base_links.push_back(ReadGuestU32(kGlobalActorBase));
                   return 0u;
               })}});
    WriteWords(kGlobalActorBase, {0});
    // The markers 0x3636 and 0x4040 and the zero at +1184 must be replaced by the link, so a step
    // that was left out shows up as an old value.
    WriteWords(record1124 + 36, {0x3636}), WriteWords(record1124 + 40, {0x4040}), WriteWords(record1124 + 1184, {0});
    PrepareCall({});
    LookupGuestFunction(0x595dd)(&ctx);
    EXPECT_EQ(base_registrations, std::vector<uint32_t>{0x230498});
    EXPECT_EQ(base_links, std::vector<uint32_t>{base_record});
    EXPECT_EQ(ReadWords(record1124 + 36, 2), (std::vector<uint32_t>{ReadGuestU32(kGlobalMetaclass), base_record}));
    EXPECT_EQ(ReadGuestU32(record1124 + 1184), ReadGuestU32(kGlobalRoot));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_TRUE(finished.empty());

    const uint32_t fresh = Record(0);
    for (bool same : {true, false}) {
        finished.clear(), meta_links.clear();
        // When same is true, the record's class-of equals the metaclass returned in eax and slot
        // 20 is called. With 0x3636 the two differ and the finishing call is skipped.
        WriteWords(record1124 + 36, {same ? fresh : 0x3636u});
        PrepareCall({});
        // Rebuilds the stack as it stands after the registration returned: the saved esi first,
        // then the argument that the caller still has to drop. The epilogue can then restore esi
        // to its sentinel.
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, 0x229908);
        ctx.esi = 0x5151;
        ctx.eax = fresh;
        LookupGuestFunction(0x596c9)(&ctx);
        EXPECT_EQ(ReadGuestU32(kGlobalMetaclass), fresh);
        EXPECT_EQ(meta_links, std::vector<uint32_t>{fresh});
        EXPECT_EQ(finished, same ? std::vector<uint32_t>{record1124} : std::vector<uint32_t>{});
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
    }
    finished.clear();
    PrepareCall({});
    // The call through slot 20 takes the record from ecx, so this entry needs nothing else
    // prepared.
    ctx.ecx = record1124;
    LookupGuestFunction(0x596d7)(&ctx);
    EXPECT_EQ(finished, std::vector<uint32_t>{record1124});
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(PathTest, ConstructionDestructionAndDeletion) {
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (routine, this)
    // The base constructor's fake leaves its own vtable value in the object. The later check for
    // 0x23e1a8 therefore proves that the derived vtable is stored after the base constructor ran.
    FakeMany({{kBaseConstruct, Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   calls.push_back({kBaseConstruct, g->ecx});
                   WriteGuestU32(g->ecx, 0x0BA5E000);
                   return g->ecx;
               })},
              {kConditionalDestroy, Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   calls.push_back({kConditionalDestroy, g->ecx});
                   // The destructor has to put its own vtable back before this call. The tests
                   // below enter with 0 in that word, so the value cannot be left over from
                   // construction.
                   EXPECT_EQ(ReadGuestU32(g->ecx), 0x23e1a8u);
                   EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 4), 0x19c558u) << "the frame's handler";
                   EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 8), 0u) << "inside the try block";
                   return 0u;
               })},
              {kActorBaseDestruct, Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   calls.push_back({kActorBaseDestruct, g->ecx});
                   return 0u;
               })},
             });
    // Gives eax a recognisable value before the call, because for a null address the constructor
    // returns without touching the register.
    ctx.eax = 0x5a5a5a5a;
    PrepareCall({0});
    LookupGuestFunction(kConstruct1124)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5a5a5a5au) << "eax is not set for no memory";
    EXPECT_TRUE(calls.empty());

    const uint32_t o = AllocData(1124);
    // The first and last of the five words guard the edges: construction must clear +928, +932 and
    // +936 and leave +924 and +940 as they were.
    WriteWords(o + 924, {0x924, 0x928, 0x932, 0x936, 0x940});
    EXPECT_EQ(CallCdecl(kConstruct1124, {o}), o);
    EXPECT_EQ(ReadWords(o + 924, 5), (std::vector<uint32_t>{0x924, 0, 0, 0, 0x940}));
    EXPECT_EQ(ReadGuestU32(o), 0x23e1a8u);

    // The frees of the objects themselves, as the allocator's slot 2 sees them from inside
    // mem_free_guarded's frame: (its return address, {block, size}).
    std::vector<RecordedCall> frees;
    WriteWords(ReadGuestU32(ReadGuestU32(0x2961a0)) + 8,
               {FakeAt(Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   // The allocator slot can be reached from other callers too. Comparing the
                   // return address keeps those out of frees, while the block is still removed
                   // from heap_blocks below.
                   if (ReadGuestU32(g->esp) == 0x11a77)  // called from mem_free_guarded
                       frees.push_back({ReadGuestU32(g->ebp + 4), {a[0], ReadGuestU32(g->ebp + 12)}});
                   heap_blocks.erase(a[0]);
                   return 0u;
               }))});
    // Bit 0 decides whether the memory is freed. 0xFFFFFFFE sets each of the other bits, so a test
    // of the whole word against zero would free the block wrongly.
    for (uint32_t flags : {0u, 0xFFFFFFFEu, 1u}) {
        calls.clear();
        frees.clear();
        // An earlier round may have released the block, so it is entered again before each
        // deletion.
        heap_blocks[o] = 1124;
        WriteWords(o, {0});
        EXPECT_EQ(CallThiscall(kDelete1124, o, {flags}), o);
        if (flags & 1) {
            ASSERT_EQ(frees.size(), 1u);
            EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{o, 1124}));
            EXPECT_EQ(frees[0].return_address, 0x5a4cau);
        }
        // The conditional destroy must come before the base destructor, and both run whether or
        // not the memory is freed.
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, o}, {kActorBaseDestruct, o}}));
        EXPECT_EQ(heap_blocks.count(o), flags & 1 ? 0u : 1u) << flags;
    }
    CallThiscall(kEmpty1124, o, {7});  // pops its one argument

    // 0x5a501: `and eax, [eax]`, then the try-level store and the two destroy steps.
    calls.clear();
    PrepareCall({});
    guest::GuardFrameEnterNoFp(&ctx, 0x19c558);
    ctx.esp += 4;  // this destructor saves ecx and esi only
    guest::SetStack(&ctx, 4, o);
    // Fills the try-level word of the hand-made frame with 0x77. The conditional destroy fake
    // expects 0 there, so the entry has to store the level itself.
    guest::SetStack(&ctx, 0x10, 0x77);
    ctx.esi = o;
    // The first instruction at this entry reads through eax, so it must hold a readable address.
    ctx.eax = o;
    WriteWords(o, {0x23e1a8});
    LookupGuestFunction(0x5a501)(&ctx);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, o}, {kActorBaseDestruct, o}}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // 0xFFFFFFFF is the end mark of the exception frame list, so reading it here shows that the
    // frame was unlinked.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// ---- the shared preparation and the circle ----

TEST_F(PathTest, PreparationFollowsTheFollowedActorAndRejectsForeignOwners) {
    // Forms the two-step chain behind the setter's value: value points to record, and the word at
    // record + 48 should arrive in the path object at +48.
    const uint32_t record = AllocData(64);
    WriteWords(record + 48, {0x48484848});
    const uint32_t value = AllocData(8);
    WriteWords(value, {record});

    // Followed actor F: the owner is dragged to F and the base becomes F's location.
    uint32_t o = Owner(12.375f, 1.5f, 2.5f, 3.5f, 7);
    const uint32_t f = Object(base_record);
    WriteFloat(f + 620, -4.25f), WriteFloat(f + 624, 5.75f), WriteFloat(f + 628, -6.125f);
    // A non-zero pointer at +520 makes this actor the followed one.
    WriteWords(o + 520, {f});
    uint32_t p = PathObject(o, 72);
    WriteWords(p + 44, {0x4444});
    CallThiscall(kPrepare72B, p, {value});
    // In order: the owner's count, the untouched word at +44, the word found through the value,
    // the value itself, and the clock's time as raw bits.
    EXPECT_EQ(ReadWords(p + 40, 5), (std::vector<uint32_t>{7, 0x4444, 0x48484848, value, std::bit_cast<uint32_t>(12.375f)}));
    EXPECT_EQ(Floats(o + 620, 3), (std::vector<float>{-4.25f, 5.75f, -6.125f}));
    EXPECT_EQ(Floats(p + 60, 3), (std::vector<float>{-4.25f, 5.75f, -6.125f}));

    // No F: the owner's own location; V = 0 keeps +48.
    o = Owner(2.0f, 1.5f, 2.5f, 3.5f, 2);
    p = PathObject(o, 72);
    WriteWords(p + 48, {0x4848, 0x5252});
    CallThiscall(kPrepare72A, p, {0});
    // The owner's count is 2, yet +40 stays 0, since this preparation does not read it. The null
    // value clears +52 and leaves 0x4848 at +48.
    EXPECT_EQ(ReadWords(p + 40, 4), (std::vector<uint32_t>{0, 0, 0x4848, 0}));
    EXPECT_EQ(Floats(p + 56, 4), (std::vector<float>{2.0f, 1.5f, 2.5f, 3.5f}));

    // A plain actor: the warning, +1072 and the count cleared, nothing read.
    const uint32_t plain = Object(base_record);
    WriteWords(plain + 1072, {0x1072});
    p = PathObject(plain, 72);
    // The count of 9 must be cleared. The markers at +56 and +60 stand where the clock and base
    // would be written, so they show that neither was taken.
    WriteWords(p + 40, {9, 0, 0, 0, 0x5656, 0x6060});
    CallThiscall(kPrepare72B, p, {0});
    EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0x0D0D0000, kWrongOwnerText}}));
    EXPECT_EQ(ReadGuestU32(plain + 1072), 0u);
    EXPECT_EQ(ReadWords(p + 40, 6), (std::vector<uint32_t>{0, 0, 0, 0, 0x5656, 0x6060}));

    // No owner at all (its construction's assertion returned): the warning, then the stop
    // where the guest would clear +1072 of address 0.
    p = PathObject(0, 72);
    // Puts a word at the address that a clear through a null owner would hit. EXPECT_DEATH makes
    // the call in a child process, so the steps after it go on with the fixture unchanged.
    WriteWords(1072, {0x1072});
    EXPECT_DEATH(CallThiscall(kPrepare72A, p, {0}), "object72_a_prepare: the path object has no owner");

    // 0x5a7d5: from the follow step, esi = P and edi = O pushed over.
    o = Owner(2.0f, 8.5f, 9.5f, 10.5f);
    p = PathObject(o, 72);
    PrepareCall({0});
    // Pushes the sentinels of esi and edi as the skipped prologue would have, then loads the
    // registers the entry expects. The epilogue must pop them back in reverse order.
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    ctx.esi = p;
    ctx.edi = o;
    LookupGuestFunction(0x5a7d5)(&ctx);
    EXPECT_EQ(Floats(p + 60, 3), (std::vector<float>{8.5f, 9.5f, 10.5f}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

TEST_F(PathTest, CirclePlacementMatchesItsFormula) {
    std::uniform_int_distribution<int> index(-6, 20), count(-3, 12);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    const uint32_t o = Owner(0, 0, 0, 0);
    const uint32_t p = PathObject(o, 72);
    for (int round = 0; round < 2000; ++round) {
        // Negative indexes and counts are valid input to the signed arithmetic. A count of 0 would
        // divide by zero in the formula, so it is replaced here and tested on its own below.
        int i = index(rng), n = count(rng);
        if (n == 0) n = 5;
        const float t = value(rng), bx = value(rng), by = value(rng), bz = value(rng);
        WriteWords(p + 40, {static_cast<uint32_t>(n), static_cast<uint32_t>(i)});
        WriteFloat(p + 56, t), WriteFloat(p + 60, bx), WriteFloat(p + 64, by), WriteFloat(p + 68, bz);
        // The angle is i * D1 / n + t * D2, rounded to 32 bits once at the end. For i = 1, n = 4
        // and t = 0 it is 5.8125 / 4 = 1.453125.
        const double a = static_cast<double>(i) * kD1 / static_cast<double>(n);
        const float theta = F32(a + static_cast<double>(t) * kD2);
        // The offset is rounded before the base is added, and the sum is rounded again. Merging
        // the two steps would change the last bit in some rounds.
        const float cx = F32(static_cast<double>(kK) * (std::cos(static_cast<double>(theta)) * 1.125));
        const float cy = F32(static_cast<double>(kK) * (std::sin(static_cast<double>(theta)) * 0.875));
        ASSERT_EQ(CallThiscall(kPlace72B, p), o);
        ASSERT_EQ(Floats(o + 620, 3), (std::vector<float>{F32(double{cx} + bx), F32(double{cy} + by), F32(0.0 + bz)}))
            << i << " " << n << " " << t;
    }
    // n = 4, i = 1, t = 0: (K cos(D1/4), K sin(D1/4), exactly 0).
    const uint32_t r = AllocData(12);
    // The old words 1, 2 and 3 show that each component is written, including the zero height.
    WriteWords(r, {1, 2, 3});
    WriteWords(p + 40, {4, 1});
    WriteFloat(p + 56, 0.0f);
    // The offset routine writes its vector to the address passed in and returns that same address.
    EXPECT_EQ(CallThiscall(kOffset72B, p, {r}), r);
    const float quarter = F32(kD1 / 4);
    EXPECT_EQ(Floats(r, 3), (std::vector<float>{F32(kK * (std::cos(double{quarter}) * 1.125)),
                                                F32(kK * (std::sin(double{quarter}) * 0.875)), 0.0f}));
    // No points: the owner stays.
    WriteWords(p + 40, {0, 1});
    // Distinct coordinates make any move visible. With a count of 0 the placement must skip the
    // division and still return the owner.
    WriteFloat(o + 620, 1.0f);
    WriteFloat(o + 624, 2.0f);
    WriteFloat(o + 628, 3.0f);
    EXPECT_EQ(CallThiscall(kPlace72B, p), o);
    EXPECT_EQ(Floats(o + 620, 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    // The placement runs inside its guard frame.
    uint32_t handler = 0;
    // Replaces the cosine fake with one that reads the head of the frame list during the call, the
    // moment when the placement's frame has to be linked.
    Fake(kCos, [&](GuestContext* g) {
        handler = ReadGuestU32(ReadGuestU32(kpcr) + 4);
        guest::FpuPush(g, 0.5);
        g->esp += 4;
    });
    WriteWords(p + 40, {4, 1});
    EXPECT_EQ(CallThiscall(kPlace72B, p), o);
    EXPECT_EQ(handler, 0x19c4e0u);
}

// ---- the hop path ----

struct HopReference {
    float x, y, z;
};
// Turns a random direction into a start velocity. The vertical part changes sign when it falls
// below z0 and is then scaled by k2. For rz = -0.5 with the constants above, z is -20.75, becomes
// 20.75, and ends as 33.71875.
HopReference Velocity(float rx, float ry, float rz, float k1, float z0, float k2) {
    double z = double{rz} * k1;
    if (z < z0) z = -z;
    return {F32(double{rx} * k1), F32(double{ry} * k1), F32(z * k2)};
}

TEST_F(PathTest, HopSegmentsAreAddedOnceAndStartedAtTheClock) {
    const uint32_t o = Owner(3.375f, 0, 0, 0, 3);
    // This owner value becomes the hop's age limit at +84.
    WriteFloat(o + 1100, 2.625f);
    const uint32_t p = PathObject(o, 88);
    CallThiscall(kPrepare88B, p, {0});
    EXPECT_EQ(adds, (std::vector<std::vector<uint32_t>>{{p + 72, 3, 16, 0}}));
    // The integer arithmetic gives 3 + 9 / 8 + 32 = 3 + 1 + 32 = 36.
    EXPECT_EQ(ReadGuestU32(p + 80), 3u + 3 * 3 / 8 + 32) << "slack growth, not exact";
    EXPECT_EQ(ReadGuestU32(p + 84), std::bit_cast<uint32_t>(2.625f));
    ASSERT_EQ(directions.size(), 3u);
    // The data pointer is read after the preparation because the growth has replaced the storage.
    const uint32_t data = ReadGuestU32(p + 72);
    for (uint32_t k = 0; k < 3; ++k) {
        const HopReference v = Velocity(directions[k].x, directions[k].y, directions[k].z, kK1, kZ0, kK2);
        EXPECT_EQ(Floats(data + 16 * k, 4), (std::vector<float>{3.375f, v.x, v.y, v.z})) << k;
    }
    CallThiscall(kPrepare88B, p, {0});
    EXPECT_EQ(adds.size(), 1u);
    EXPECT_EQ(directions.size(), 3u) << "the same n restarts nothing";
    WriteWords(o + 1080, {5});
    // Twelve words are the first three segments of 16 bytes. They must survive the growth from 3
    // to 5 with their start times and velocities unchanged.
    const std::vector<uint32_t> kept = ReadWords(data, 12);
    CallThiscall(kPrepare88B, p, {0});
    EXPECT_EQ(ReadGuestU32(p + 76), 5u);
    // Three directions from the first preparation and two for the new segments make five.
    EXPECT_EQ(directions.size(), 5u) << "only the new segments start";
    EXPECT_EQ(ReadWords(ReadGuestU32(p + 72), 12), kept);
    // Segment 5 would begin at 5 * 16 = 80, the first element behind the count.
    EXPECT_EQ(ReadWords(ReadGuestU32(p + 72) + 80, 4), std::vector<uint32_t>(4, 0xCDCDCDCD))
        << "only the new elements are zeroed, not the slack behind them";
    // Restarts on their own: the vertical part is mirrored only below Z0.
    int mirrored = 0;
    for (int round = 0; round < 300; ++round) {
        // A new clock value in each round shows that the restart copies the current time into the
        // segment.
        WriteFloat(p + 56, static_cast<float>(round) + 0.5f);
        CallThiscall(kRestart88B, p, {1});
        const Direction& d = directions.back();
        const HopReference v = Velocity(d.x, d.y, d.z, kK1, kZ0, kK2);
        // Counts the rounds that took the mirrored branch. The check after the loop makes sure
        // that the random directions really exercised it.
        mirrored += double{d.z} * kK1 < kZ0;
        ASSERT_EQ(Floats(ReadGuestU32(p + 72) + 16, 4), (std::vector<float>{round + 0.5f, v.x, v.y, v.z}));
    }
    EXPECT_GT(mirrored, 50);
}

TEST_F(PathTest, HopAccelerationIsSetOnce) {
    // The fourth word holds flags, and bit 0 records that the acceleration is set. Starting from
    // 0x40 shows that the other bits are kept: the result is 0x41.
    WriteWords(0x3956cc, {1, 2, 3, 0x40});
    EXPECT_EQ(CallCdecl(kAccel88B), 0x3956ccu);
    // 0xc3340000 is -180.0f, so the default acceleration acts along the vertical axis alone.
    EXPECT_EQ(ReadWords(0x3956cc, 4), (std::vector<uint32_t>{0, 0, 0xc3340000u, 0x41}));
    // With bit 0 set, the second call has to leave these three values alone.
    WriteWords(0x3956cc, {7, 8, 9});
    EXPECT_EQ(CallCdecl(kAccel88B), 0x3956ccu);
    EXPECT_EQ(ReadWords(0x3956cc, 4), (std::vector<uint32_t>{7, 8, 9, 0x41}));
}

TEST_F(PathTest, HopPlacementMatchesItsFormula) {
    std::uniform_real_distribution<float> value(-40.0f, 40.0f), age(0.0f, 6.0f);
    WriteWords(0x3956d8, {1});  // the acceleration as the test sets it
    const uint32_t o = Owner(0, 0, 0, 0);
    const uint32_t p = PathObject(o, 88);
    const uint32_t data = AllocData(4 * 16);
    // The array header is data, count and max, here with room for exactly the four segments the
    // rounds cycle through.
    WriteWords(p + 72, {data, 4, 4});
    int restarts = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint32_t j = round % 4;
        // The start time lies up to 6 before the clock. The vertical acceleration is scaled by 5
        // so that many rounds fall far enough below the base to cause a restart.
        const float t = value(rng), s = t - age(rng), ax = value(rng), ay = value(rng), az = value(rng) * 5;
        const float vx = value(rng), vy = value(rng), vz = value(rng), bx = value(rng), by = value(rng), bz = value(rng);
        const float limit = age(rng);
        WriteFloat(0x3956cc, ax), WriteFloat(0x3956d0, ay), WriteFloat(0x3956d4, az);
        WriteWords(p + 44, {j});
        WriteFloat(p + 56, t), WriteFloat(p + 60, bx), WriteFloat(p + 64, by), WriteFloat(p + 68, bz);
        WriteFloat(p + 84, limit);
        WriteFloat(data + 16 * j, s), WriteFloat(data + 16 * j + 4, vx), WriteFloat(data + 16 * j + 8, vy),
            WriteFloat(data + 16 * j + 12, vz);
        // The age f is rounded once and then used throughout. Each coordinate is base + v * f + a
        // * f * f, with no factor of one half. For f = 2, vz = 10, az = -3 and bz = 1 the height
        // is 1 + 20 - 12 = 9.
        const double f = F32(double{t} - s);
        // The roundings differ between the axes: gx is rounded as a whole product, gz after its
        // first factor, and gy not at all. They have to stay this way for the exact comparison to
        // hold.
        const double gz = F32(f * az), gx = F32(f * ax * f), gy = f * ay * f, vzf = F32(f * vz);
        const double px = F32(f * vx + bx), py = f * vy + by, pz = F32(vzf + bz);
        const double z = pz + gz * f;
        // The drop test uses the height before it is rounded for storing. Either condition alone
        // is enough for a restart.
        const bool restart = z < double{bz} - kC || f > limit;
        const size_t before = directions.size();
        ASSERT_EQ(CallThiscall(kPlace88B, p), o);
        // Even when the segment restarts, the owner is placed by the old segment's values. The new
        // velocity takes effect from the next placement.
        ASSERT_EQ(Floats(o + 620, 3), (std::vector<float>{F32(px + gx), F32(py + gy), F32(z)})) << round;
        ASSERT_EQ(directions.size() - before, restart ? 1u : 0u) << round;
        if (restart) {
            ++restarts;
            EXPECT_EQ(Floats(data + 16 * j, 1)[0], t) << "the new segment starts at the clock";
        }
    }
    // The two bounds make sure that neither outcome is rare, so both branches of the placement are
    // covered.
    EXPECT_GT(restarts, 300);
    EXPECT_LT(restarts, 2700);

    // Age 0 puts the owner on the base whatever the velocity.
    WriteFloat(p + 56, 4.0f);
    WriteFloat(data, 4.0f);
    WriteWords(p + 44, {0});
    WriteFloat(p + 84, 1.0f);
    CallThiscall(kPlace88B, p);
    EXPECT_EQ(Floats(o + 620, 3), Floats(p + 60, 3));

    // The ends are strict: at age exactly L, or exactly C below the base, the segment goes on;
    // a little past either it restarts.
    WriteFloat(0x3956cc, 0.0f), WriteFloat(0x3956d0, 0.0f), WriteFloat(0x3956d4, 0.0f);
    WriteFloat(p + 56, 4.0f), WriteFloat(p + 68, 0.0f);
    // One case at or just past a limit: the vertical velocity, the age limit, and whether the
    // segment should restart.
    struct End {
        float vz, limit;
        bool restarts;
    };
    for (const End& e : {End{0, 1.0f, false}, End{0, 0.9375f, true}, End{-kC, 100.0f, false},
                         End{-kC - 0.0625f, 100.0f, true}}) {
        // The start time 3 against the clock at 4 gives an age of 1, so with no acceleration the
        // height equals vz. -7.75 is exactly C below the base and goes on, while -7.8125 restarts.
        WriteFloat(data, 3.0f), WriteFloat(data + 4, 0.0f), WriteFloat(data + 8, 0.0f), WriteFloat(data + 12, e.vz);
        WriteFloat(p + 84, e.limit);
        const size_t before = directions.size();
        CallThiscall(kPlace88B, p);
        EXPECT_EQ(directions.size() - before, e.restarts ? 1u : 0u) << e.vz << " " << e.limit;
    }

    // A segment index outside the array places nothing.
    for (uint32_t j : {4u, 0xFFFFFFFFu, 0x40000000u}) {
        // Markers in the owner's location show that nothing was written, although the placement
        // still returns the owner.
        WriteWords(o + 620, {0x620, 0x624, 0x628});
        WriteWords(p + 44, {j});
        const size_t before = directions.size();
        EXPECT_EQ(CallThiscall(kPlace88B, p), o);
        EXPECT_EQ(ReadWords(o + 620, 3), (std::vector<uint32_t>{0x620, 0x624, 0x628}));
        EXPECT_EQ(directions.size(), before);
    }

    // 0x5a145: st0 = the unrounded age, stored as f32 before the acceleration is fetched.
    WriteFloat(0x3956cc, 0.0f), WriteFloat(0x3956d0, 0.0f), WriteFloat(0x3956d4, 0.0f);
    WriteFloat(p + 60, 0.0f), WriteFloat(p + 64, 0.0f), WriteFloat(p + 68, 0.0f);
    WriteFloat(p + 84, 100.0f);
    WriteFloat(data + 4, 1.0f), WriteFloat(data + 8, 0.0f), WriteFloat(data + 12, 0.0f);
    PrepareCall({});
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    // Leaves room for the routine's single four-byte local, which the epilogue removes before it
    // pops edi and esi.
    ctx.esp -= 4;
    ctx.esi = p;
    ctx.edi = data;
    guest::FpuPush(&ctx, 1.0 + 1e-12);
    LookupGuestFunction(0x5a145)(&ctx);
    EXPECT_EQ(Floats(o + 620, 1)[0], 1.0f);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);

    // 0x5a220: eax = the owner, st0 = Z; the store and the epilogue.
    PrepareCall({});
    // The same stack layout as for the entry before. This point needs just the owner in eax and
    // the height on the FPU stack, since the other coordinates are already stored.
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    ctx.esp -= 4;
    ctx.eax = o;
    guest::FpuPush(&ctx, 1.0 / 3.0);
    LookupGuestFunction(0x5a220)(&ctx);
    EXPECT_EQ(Floats(o + 628, 1)[0], F32(1.0 / 3.0));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

// ---- the sample ring and the trail ----

struct Ring {
    // n is the number of valid samples, c the capacity and k the slot of the oldest sample. The
    // valid slots are k, k + 1 and so on, modulo c, and c must not be 0 when Push or Pop is used.
    uint32_t n, c, k;
    // Returns the slot to write. With room left, that is the slot behind the newest: k = 2, n = 1
    // and c = 3 give slot 0 and n becomes 2. When full, it returns the oldest slot and moves k on,
    // so the new sample replaces the oldest.
    uint32_t Push() {
        if (n < c) return (k + n++) % c;
        uint32_t slot = k;
        k = (k + 1) % c;
        return slot;
    }
    // Drops the oldest sample by moving k one slot forward. An empty ring stays as it is, and its
    // k does not move either.
    void Pop() {
        if (n >= 1) --n, k = (k + 1) % c;
    }
};

TEST_F(PathTest, RingFollowsAModelOnRandomPushesAndPops) {
    const uint32_t p = PathObject(0, 108);
    std::uniform_int_distribution<uint32_t> capacity(1, 7), coin(0, 2);
    for (int run = 0; run < 50; ++run) {
        Ring model{0, capacity(rng), 0};
        // The data address is a dummy, because pushing and popping deal in slot numbers and leave
        // the sample storage to the caller.
        WriteWords(p + 72, {0x1000, model.c, model.c + 5});  // the capacity is the count, not the max
        WriteWords(p + 40, {0});
        WriteWords(p + 84, {0});
        for (int step = 0; step < 40; ++step) {
            // Two of three steps push, so the ring often fills up and the overwriting case is
            // reached.
            if (coin(rng) != 0) {
                ASSERT_EQ(CallThiscall(kRingPush, p), model.Push());
            } else {
                CallThiscall(kRingPop, p);
                model.Pop();
            }
            // State is compared after each step, since a wrong k can stay hidden in the returned
            // slots until the ring wraps around.
            ASSERT_EQ(ReadGuestU32(p + 40), model.n);
            ASSERT_EQ(ReadGuestU32(p + 84), model.k);
        }
    }
    // A full ring of 3 with k = 1 writes slot 1 and moves k to 2; a pop
    // of one sample at k = c - 1 leaves n = 0, k = 0.
    WriteWords(p + 72, {0x1000, 3, 3});
    WriteWords(p + 40, {3}), WriteWords(p + 84, {1});
    EXPECT_EQ(CallThiscall(kRingPush, p), 1u);
    EXPECT_EQ(ReadGuestU32(p + 84), 2u);
    EXPECT_EQ(ReadGuestU32(p + 40), 3u);
    WriteWords(p + 40, {1}), WriteWords(p + 84, {2});
    CallThiscall(kRingPop, p);
    EXPECT_EQ(ReadGuestU32(p + 40), 0u);
    EXPECT_EQ(ReadGuestU32(p + 84), 0u);
    // 0x5aaeb: the slot in edx returned, esi popped.
    PrepareCall({});
    guest::Push(&ctx, ctx.esi);
    ctx.esi = 0x1234;
    ctx.edx = 6;
    LookupGuestFunction(0x5aaeb)(&ctx);
    EXPECT_EQ(ctx.eax, 6u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// One trail sample in the order it has in guest memory: the time, then the location, 16 bytes in
// total.
struct Sample {
    float time, x, y, z;
    // The defaulted comparison is exact in each field, so the reference has to round just as the
    // guest code does.
    bool operator==(const Sample&) const = default;
};

struct TrailState {
    // t is the clock, delta the interval between samples, delay the age after which a sample
    // counts as old, and bx, by and bz the base location the trail leads to.
    float t, delta, delay, bx, by, bz;
    Ring ring;
    std::vector<Sample> samples;
};

// The appending as the path's design states it.
void FillReference(TrailState& s, float k4, double k5) {
    // The negated comparison turns away zero and negative intervals and would also turn away NaN,
    // which delta <= 0 would let through.
    if (s.ring.c == 0 || !(s.delta > 0)) return;
    double start;
    float vx, vy, vz;
    if (s.ring.n != 0) {
        // Finds the newest sample. With n = 2, k = 3 and c = 4 it is in slot (2 + 3 - 1) % 4 = 0.
        const Sample& e = s.samples[(s.ring.n + s.ring.k - 1) % s.ring.c];
        // If the newest sample is older than the delay, the trail continues from t - k4 * delay
        // instead of filling the whole gap. With t = 10, delay = 1.5 and k4 = 0.6875 that start is
        // 8.96875. The location still comes from the newest sample.
        start = double{s.t} - e.time > s.delay ? s.t - double{k4} * s.delay : e.time;
        vx = e.x, vy = e.y, vz = e.z;
    } else {
        // Starting k5 earlier than one interval ago makes the first sample of an empty ring fall
        // at t - k5, just before the clock.
        start = double{s.t} - s.delta - k5;
        vx = s.bx, vy = s.by, vz = s.bz;
    }
    const double dz = F32(double{s.bz} - vz), dx = double{s.bx} - vx, dy = double{s.by} - vy;
    // w is the share of the remaining way covered in one step. From 8.5 to 10 with delta = 0.5 it
    // is one third, so x runs from 1 towards 3.5 through about 1.833 and 2.667.
    const double w = F32(s.delta / (double{s.t} - start));
    const float sx = F32(dx * w), sy = F32(dy * w), sz = F32(dz * w);
    // The comparison is strict, so a sample due exactly at the clock is left out. When start is so
    // late that no sample fits, the loop body does not run and the step size is not used.
    for (double next = start + s.delta; next < s.t;) {
        // The time is rounded here and the next one is computed from the rounded value, as the
        // guest stores it. The interval must be large enough to move that 32-bit time, or this
        // loop would not end.
        const float time = F32(next);
        vx = F32(double{vx} + sx), vy = F32(double{vy} + sy), vz = F32(double{vz} + sz);
        s.samples[s.ring.Push()] = {time, vx, vy, vz};
        next = double{time} + s.delta;
    }
}

// Adds a trail object with its owner and the means to copy a TrailState into it and compare it
// back.
struct TrailTest : PathTest {
    uint32_t p = 0, owner = 0;
    void Load(const TrailState& s) {
        // One element more than the capacity keeps the allocation non-empty for a ring of capacity
        // 0.
        const uint32_t data = AllocData(16 * (s.ring.c + 1));
        for (uint32_t i = 0; i < s.ring.c; ++i) {
            const Sample& e = s.samples[i];
            WriteFloat(data + 16 * i, e.time), WriteFloat(data + 16 * i + 4, e.x), WriteFloat(data + 16 * i + 8, e.y),
                WriteFloat(data + 16 * i + 12, e.z);
        }
        WriteWords(p + 72, {data, s.ring.c, s.ring.c});
        WriteWords(p + 40, {s.ring.n}), WriteWords(p + 84, {s.ring.k});
        WriteFloat(p + 56, s.t), WriteFloat(p + 100, s.delta), WriteFloat(p + 104, s.delay);
        WriteFloat(p + 60, s.bx), WriteFloat(p + 64, s.by), WriteFloat(p + 68, s.bz);
    }
    // Compares each slot, including those outside the valid range, so a stray write is noticed. A
    // failed ASSERT leaves this helper but not the calling test, and the round number in the
    // message tells where it happened.
    void ExpectState(const TrailState& s, int round) {
        ASSERT_EQ(ReadGuestU32(p + 40), s.ring.n) << round;
        ASSERT_EQ(ReadGuestU32(p + 84), s.ring.k) << round;
        const uint32_t data = ReadGuestU32(p + 72);
        for (uint32_t i = 0; i < s.ring.c; ++i) {
            const std::vector<float> v = Floats(data + 16 * i, 4);
            ASSERT_EQ((Sample{v[0], v[1], v[2], v[3]}), s.samples[i]) << round << " slot " << i;
        }
    }
    void SetUp() override {
        // The base SetUp must come first, because Owner uses the record and the clock it creates.
        PathTest::SetUp();
        owner = Owner(0, 0, 0, 0);
        p = PathObject(owner, 108);
    }
};

TEST_F(TrailTest, AppendingMatchesItsFormula) {
    std::uniform_real_distribution<float> value(-50.0f, 50.0f), interval(0.05f, 0.8f), back(0.0f, 4.0f);
    std::uniform_int_distribution<uint32_t> capacity(1, 8);
    for (int round = 0; round < 1500; ++round) {
        TrailState s{value(rng), interval(rng), back(rng), value(rng), value(rng), value(rng), {0, capacity(rng), 0}, {}};
        // The upper bound includes c, so a full ring is among the starting states and pushes then
        // overwrite samples.
        s.ring.n = std::uniform_int_distribution<uint32_t>(0, s.ring.c)(rng);
        s.ring.k = std::uniform_int_distribution<uint32_t>(0, s.ring.c - 1)(rng);
        for (uint32_t i = 0; i < s.ring.c; ++i)
            s.samples.push_back({s.t - back(rng) * 1.5f, value(rng), value(rng), value(rng)});
        Load(s);
        // The guest routine runs on the loaded copy and the reference changes s afterwards, so
        // both start from the same state.
        CallThiscall(kFill108B, p);
        FillReference(s, kK4, kK5);
        ExpectState(s, round);
    }
}

TEST_F(TrailTest, AppendingEdgeCases) {
    // Capacity 4, empty ring, 0 < K5 < delta: one sample at f32(t - K5) on the base.
    TrailState s{12.5f, 0.25f, 1.0f, 3.5f, -4.5f, 5.5f, {0, 4, 0}, {{}, {}, {}, {}}};
    Load(s);
    CallThiscall(kFill108B, p);
    // The start is 12.5 - 0.25 - 0.0390625 = 12.2109375. The first sample falls at 12.4609375, and
    // the next, at 12.7109375, would be past the clock.
    EXPECT_EQ(ReadGuestU32(p + 40), 1u);
    EXPECT_EQ(ReadGuestU32(p + 84), 0u);
    EXPECT_EQ(Floats(ReadGuestU32(p + 72), 4), (std::vector<float>{F32(12.5 - kK5), 3.5f, -4.5f, 5.5f}));

    // The newest sample at t - delta/2: nothing appended.
    s = {12.5f, 0.25f, 1.0f, 3.5f, -4.5f, 5.5f, {2, 4, 3}, {{12.375f, 1, 1, 1}, {}, {}, {11.0f, 2, 2, 2}}};
    Load(s);
    // The newest sample is in slot 0 with time 12.375, so the next one would fall at 12.625, after
    // the clock at 12.5. The ring must come back unchanged.
    CallThiscall(kFill108B, p);
    ExpectState(s, 0);

    // The newest sample exactly D old keeps its time as the start, and the round that reaches
    // the clock exactly appends nothing: samples at 9.0 and 9.5 only.
    s = {10.0f, 0.5f, 1.5f, 3.5f, -4.5f, 5.5f, {1, 4, 0}, {{8.5f, 1, 1, 1}, {}, {}, {}}};
    Load(s);
    CallThiscall(kFill108B, p);
    EXPECT_EQ(ReadGuestU32(p + 40), 3u);
    // The new samples go to slots 1 and 2, at 16 and 32 bytes, as the ring started with one sample
    // in slot 0.
    EXPECT_EQ(Floats(ReadGuestU32(p + 72) + 16, 1)[0], 9.0f);
    EXPECT_EQ(Floats(ReadGuestU32(p + 72) + 32, 1)[0], 9.5f);
    FillReference(s, kK4, kK5);
    ExpectState(s, 2);

    // Capacity 0, a zero and a negative interval: nothing appended and no divide.
    for (const TrailState& bad : {TrailState{12.5f, 0.25f, 1.0f, 1, 2, 3, {0, 0, 0}, {}},
                                  TrailState{12.5f, 0.0f, 1.0f, 1, 2, 3, {0, 2, 0}, {{}, {}}},
                                  TrailState{12.5f, -0.5f, 1.0f, 1, 2, 3, {1, 2, 1}, {{}, {1, 1, 1, 1}}}}) {
        Load(bad);
        CallThiscall(kFill108B, p);
        ExpectState(bad, 1);
    }
    // An interval too small to move the clock's f32 value: the appending stops.
    // The first round's time rounds back to the newest sample's: one sample, then the stop.
    s = {1.0e6f, 1.0e-3f, 1.0e9f, 0, 0, 0, {1, 3, 0}, {{1.0e6f - 64.0f, 0, 0, 0}, {}, {}}};
    // Near 1.0e6 neighbouring floats are 0.0625 apart, so adding 0.001 to 999936 rounds back to
    // 999936. The expected values are written out here because FillReference has no stop for this
    // case.
    Load(s);
    CallThiscall(kFill108B, p);
    EXPECT_EQ(ReadGuestU32(p + 40), 2u);
    EXPECT_EQ(Floats(ReadGuestU32(p + 72) + 16, 1)[0], 1.0e6f - 64.0f);
}

TEST_F(TrailTest, PlacementMatchesItsFormulaAndDropsOldSamples) {
    std::uniform_real_distribution<float> value(-50.0f, 50.0f), age(0.0f, 3.0f), sag(-20.0f, 20.0f);
    std::uniform_int_distribution<uint32_t> capacity(1, 6);
    int pops = 0;
    for (int round = 0; round < 2000; ++round) {
        TrailState s{value(rng), 0.5f, age(rng), 0, 0, 0, {0, capacity(rng), 0}, {}};
        s.ring.n = std::uniform_int_distribution<uint32_t>(1, s.ring.c)(rng);
        s.ring.k = std::uniform_int_distribution<uint32_t>(0, s.ring.c - 1)(rng);
        for (uint32_t i = 0; i < s.ring.c; ++i) s.samples.push_back({s.t - age(rng), value(rng), value(rng), value(rng)});
        Load(s);
        // d counts from the oldest valid sample, so it must stay below n.
        const uint32_t d = std::uniform_int_distribution<uint32_t>(0, s.ring.n - 1)(rng);
        const float sx = sag(rng), sy = sag(rng), sz = sag(rng);
        WriteWords(p + 44, {d});
        WriteFloat(p + 88, sx), WriteFloat(p + 92, sy), WriteFloat(p + 96, sz);
        // Adds the oldest slot to d and wraps around the capacity: d = 2, k = 2 and c = 3 give
        // slot 1.
        const Sample& e = s.samples[(d + s.ring.k) % s.ring.c];
        // Unlike the age of a hop segment, this one is not rounded before it is used.
        const double f = double{s.t} - e.time;
        // Each coordinate is the sample's plus sag * f * f. The roundings fall in a different
        // place on each axis and have to match for the exact comparison.
        const std::vector<float> expected{F32(e.x + double{F32(f * sx * f)}), F32(e.y + f * sy * f),
                                          F32(e.z + double{F32(f * sz)} * f)};
        // The age of the sample being placed decides, but it is the oldest sample that is dropped,
        // whichever d was used. The owner's location is computed from the sample before the drop.
        if (f > s.delay) s.ring.Pop(), ++pops;
        ASSERT_EQ(CallThiscall(kPlace108B, p), owner);
        ASSERT_EQ(Floats(owner + 620, 3), expected) << round;
        ExpectState(s, round);
    }
    EXPECT_GT(pops, 200);
    // A sample exactly D old stays; a little older, it is dropped.
    for (const auto& [delay, dropped] : {std::pair{1.5f, false}, std::pair{1.4375f, true}}) {
        // The oldest sample has time 8.5 against a clock of 10, so its age is exactly 1.5. The
        // comparison with the delay is strict: 1.5 keeps it and 1.4375 drops it.
        const TrailState s{10.0f, 0.5f, delay, 0, 0, 0, {2, 3, 0}, {{8.5f, 1, 2, 3}, {9.0f, 4, 5, 6}, {}}};
        Load(s);
        WriteWords(p + 44, {0});
        CallThiscall(kPlace108B, p);
        EXPECT_EQ(ReadGuestU32(p + 40), dropped ? 1u : 2u) << delay;
    }
    // d outside the valid samples, or no capacity: nothing placed, nothing dropped.
    for (const auto& [d, n, c] : {std::tuple{2u, 2u, 3u}, std::tuple{0xFFFFFFFFu, 2u, 3u}, std::tuple{0u, 1u, 0u}}) {
        // 0xFFFFFFFF checks that the index is compared as unsigned. The row with c = 0 would
        // otherwise lead to a remainder by zero.
        WriteWords(p + 44, {d});
        WriteWords(p + 72, {AllocData(64), c, c + 4});  // the capacity is the count, not the room
        WriteWords(p + 40, {n}), WriteWords(p + 84, {0});
        WriteWords(owner + 620, {0x620, 0x624, 0x628});
        EXPECT_EQ(CallThiscall(kPlace108B, p), owner);
        EXPECT_EQ(ReadWords(owner + 620, 3), (std::vector<uint32_t>{0x620, 0x624, 0x628}));
        EXPECT_EQ(ReadGuestU32(p + 40), n);
    }
}

TEST_F(TrailTest, PreparationReadsTheOwnerAndTheTarget) {
    WriteFloat(clock + 1496, 20.0f);
    WriteFloat(owner + 620, 1.25f), WriteFloat(owner + 624, 2.25f), WriteFloat(owner + 628, 3.25f);
    WriteWords(owner + 1080, {4});
    // These owner values end up in a different order in the trail: +1100 becomes the delay at
    // +104, +1104 the interval at +100, and +1108 scales the sag at +88 to +96.
    WriteFloat(owner + 1100, 1.75f), WriteFloat(owner + 1104, 0.375f), WriteFloat(owner + 1108, 6.5f);
    uint32_t follower_cast = 0;
    // While the cast answers 0 there is no linked object to ask, so the target is the base
    // location. The variable is captured by reference, so later cases can change the answer.
    Fake(kCast2148, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>&) { return follower_cast; }));
    CallThiscall(kPrepare108B, p, {0});
    EXPECT_EQ(adds, (std::vector<std::vector<uint32_t>>{{p + 72, 4, 16, 0}}));
    EXPECT_EQ(ReadGuestU32(p + 80), 4u + 4 * 3 / 8 + 32) << "slack growth, not exact";
    // With 6.5 as the scale, the sag is 0.1875 * 6.5 = 1.21875 for x and y and 6.5 * -2.3125 =
    // -15.03125 for z.
    EXPECT_EQ(Floats(p + 88, 5), (std::vector<float>{F32(double{kZ0} * 6.5), F32(double{kZ0} * 6.5),
                                                     F32(6.5 * double{kK3}), 0.375f, 1.75f}));
    // One sample on the base at f32(t - K5); the other three zeroed.
    EXPECT_EQ(ReadGuestU32(p + 40), 1u);
    const uint32_t data = ReadGuestU32(p + 72);
    EXPECT_EQ(Floats(data, 4), (std::vector<float>{F32(20.0 - kK5), 1.25f, 2.25f, 3.25f}));
    // Twelve words are the samples in slots 1 to 3, which the growth fake left as 0xCD and the
    // preparation must have zeroed.
    EXPECT_EQ(ReadWords(data + 16, 12), std::vector<uint32_t>(12, 0));
    EXPECT_EQ(ReadWords(data + 64, 4), std::vector<uint32_t>(4, 0xCDCDCDCD)) << "the slack is left as it was";

    // The target through the followed actor's linked object and its lookup.
    const uint32_t record2004 = Record(0);
    WriteWords(kGlobal2004, {record2004});
    // The target is reached in steps: g + 1312 leads to h, and h + 772 to j. The class of j sits
    // one level below record2004, so the class test has to follow the parent link.
    const uint32_t g = AllocData(1320), h = AllocData(800), j = Object(Record(record2004));
    WriteWords(g + 1312, {h});
    WriteWords(h + 772, {j});
    uint32_t found = 1;
    std::vector<std::vector<uint32_t>> lookups;
    Fake(kLookup, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             // The second argument is the address for the result, which the test cannot know in
             // advance, so it is left out of the record.
             lookups.push_back({c->ecx, a[0], a[2]});
             // The location is written even when found is 0. The case that expects the base
             // location therefore shows that the return value is respected, not just the output.
             WriteFloat(a[1], 7.5f), WriteFloat(a[1] + 4, 8.5f), WriteFloat(a[1] + 8, 9.5f);
             return found;
         }));
    const uint32_t r = AllocData(12);
    // One combination of the cast's answer, the kind byte at h + 756 and the lookup's result, with
    // whether the lookup should be called and whether its location should be used.
    struct Case {
        uint32_t cast, kind;
        uint32_t found;
        bool looked_up, took;
    };
    for (const Case& c : {Case{g, 2, 1, true, true}, Case{g, 2, 0, true, false}, Case{g, 3, 1, false, false},
                          Case{0, 2, 1, false, false}}) {
        follower_cast = c.cast;
        found = c.found;
        WriteGuestU8(h + 756, static_cast<uint8_t>(c.kind));
        lookups.clear();
        EXPECT_EQ(CallThiscall(kTarget108B, p, {r}), r);
        EXPECT_EQ(lookups.size(), c.looked_up ? 1u : 0u);
        if (c.looked_up) {
            EXPECT_EQ(lookups[0], (std::vector<uint32_t>{h, 1, 1}));
        }
        EXPECT_EQ(Floats(r, 3), c.took ? (std::vector<float>{7.5f, 8.5f, 9.5f}) : Floats(p + 60, 3));
    }
    // No linked object, or a linked object without its object: not asked, though the zero
    // page holds what a read through either would find.
    WriteGuestU8(756, 2), WriteWords(772, {j}), WriteWords(36, {ReadGuestU32(j + 36)});
    // The first pair breaks the chain at g + 1312, the second at h + 772. Each needs its own null
    // check before the next read.
    for (const auto& [linked, object] : {std::pair{0u, j}, std::pair{h, 0u}}) {
        follower_cast = g;
        WriteWords(g + 1312, {linked});
        WriteGuestU8(h + 756, 2);
        WriteWords(h + 772, {object});
        lookups.clear();
        EXPECT_EQ(CallThiscall(kTarget108B, p, {r}), r);
        EXPECT_TRUE(lookups.empty());
        EXPECT_EQ(Floats(r, 3), Floats(p + 60, 3));
    }
    // Restores the link that the loop cleared, so the next case fails on the class of the object
    // alone.
    WriteWords(g + 1312, {h});
    // A linked object of another class is not asked.
    follower_cast = g;
    WriteGuestU8(h + 756, 2);
    WriteWords(h + 772, {Object(Record(0))});
    lookups.clear();
    CallThiscall(kTarget108B, p, {r});
    EXPECT_TRUE(lookups.empty());

    // 0x5a96a, the epilogue; 0x5a8ae, the growth from the push of the element size.
    PrepareCall({0});
    // Recreates the saved esi and the twelve bytes of locals that this epilogue removes.
    guest::Push(&ctx, ctx.esi);
    ctx.esp -= 12;
    LookupGuestFunction(0x5a96a)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    const uint32_t q = PathObject(owner, 108);
    PrepareCall({0});
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    guest::Push(&ctx, 0);
    ctx.esi = q;
    ctx.edi = owner;
    // eax holds the number of elements to add, so three samples of 16 bytes must be appended and
    // zeroed.
    ctx.eax = 3;
    adds.clear();
    LookupGuestFunction(0x5a8ae)(&ctx);
    EXPECT_EQ(adds, (std::vector<std::vector<uint32_t>>{{q + 72, 3, 16, 0}}));
    EXPECT_EQ(ReadWords(ReadGuestU32(q + 72), 12), std::vector<uint32_t>(12, 0));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

// An owner of another class: each preparation reads none of the owner's parameters (a read
// through the failed cast would find the zero page's words) and the trail still takes its
// target and appends with the parameters it had.
TEST_F(TrailTest, PreparationsWithAForeignOwnerKeepTheirParameters) {
    // Plants non-zero values at the addresses a read through a null owner would use for the count
    // and the three parameters. If any of them turned up in a path object, the failed cast had
    // been ignored.
    WriteWords(1080, {0x2000}), WriteWords(1100, {0x41100000, 0x41200000, 0x41300000});
    const uint32_t plain = Object(base_record);
    // The plain actor has a count of 5 at the same offset, so taking it without a successful cast
    // would show up as well.
    WriteWords(plain + 504, {clock}), WriteWords(plain + 1080, {5});
    WriteFloat(clock + 1496, 30.0f);
    WriteFloat(plain + 620, 4.75f), WriteFloat(plain + 624, 5.75f), WriteFloat(plain + 628, 6.75f);
    Fake(kCast2148, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));

    const uint32_t circle = PathObject(plain, 72);
    CallThiscall(kPrepare72B, circle, {0});
    EXPECT_EQ(ReadGuestU32(circle + 40), 0u);

    const uint32_t hop = PathObject(plain, 88);
    // The marker stands in the age limit, which must not be replaced when the owner has the wrong
    // class.
    WriteWords(hop + 84, {0x8484});
    CallThiscall(kPrepare88B, hop, {0});
    EXPECT_EQ(ReadWords(hop + 72, 4), (std::vector<uint32_t>{0, 0, 0, 0x8484}));
    EXPECT_TRUE(directions.empty());

    const uint32_t trail = PathObject(plain, 108);
    const uint32_t data = AllocData(32);
    // Room for two samples lets the appending run without any growth of the array.
    WriteWords(trail + 72, {data, 2, 2});
    WriteWords(trail + 88, {0x8888, 0x9292, 0x9696});
    WriteFloat(trail + 56, 20.0f), WriteFloat(trail + 60, 1.25f), WriteFloat(trail + 64, 2.25f),
        WriteFloat(trail + 68, 3.25f);  // the clock and base of an earlier preparation, kept
    WriteFloat(trail + 100, 0.25f), WriteFloat(trail + 104, 1.5f);
    CallThiscall(kPrepare108B, trail, {0});
    EXPECT_TRUE(adds.empty());
    EXPECT_EQ(ReadWords(trail + 88, 3), (std::vector<uint32_t>{0x8888, 0x9292, 0x9696}));
    EXPECT_EQ(Floats(trail + 100, 2), (std::vector<float>{0.25f, 1.5f}));
    // The clock stands at 30 and the actor has another location, so the kept 20 and old base prove
    // that nothing was read from it.
    EXPECT_EQ(Floats(trail + 56, 4), (std::vector<float>{20.0f, 1.25f, 2.25f, 3.25f}));
    EXPECT_EQ(ReadGuestU32(trail + 40), 1u);
    EXPECT_EQ(Floats(data, 4), (std::vector<float>{F32(20.0 - kK5), 1.25f, 2.25f, 3.25f}));
    // One warning from each of the three preparations.
    EXPECT_EQ(logs.size(), 3u);
}

// ---- the path object classes ----

struct PathClassTest : PathTest {
    void SetUp() override {
        PathTest::SetUp();
        // With these globals at zero, linking or constructing a class has to register its parents
        // first.
        for (uint32_t g : {0x448564u, 0x3956b8u, 0x3956bcu, 0x3956c0u, 0x3956c4u, 0x3956c8u}) WriteWords(g, {0});
        record56 = Record(0);
        // The removal of all elements: the count goes down.
        Fake(0x303e0, Stdcall(3, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 WriteGuestU32(g->ecx + 4, ReadGuestU32(g->ecx + 4) - a[1]);
                 return 0u;
             }));
        // Keeps the 13 arguments of each record construction without filling the record in. Tests
        // pick out the size, the name and the routine addresses by their position.
        FakeMany({{0x18980, Stdcall(13, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       constructs.push_back(a);
                       return g->ecx;
                   })},
                  {0x365e0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })},
                  {0x907f0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       order.push_back("register56 " + std::to_string(a[0]));
                       return record56;
                   })},
                  {0x908a0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       order.push_back("link56");
                       return 0u;
                   })},
                  {0xe57a0, Stdcall(0, [this](GuestContext* g, const std::vector<uint32_t>&) {
                       WriteGuestU32(g->ecx, 0x23de08);
                       constructed.push_back(g->ecx);
                       return g->ecx;
                   })}});
    }
    uint32_t record56 = 0;
    std::vector<std::vector<uint32_t>> constructs;
    std::vector<std::string> order;
    std::vector<uint32_t> constructed;
};

TEST_F(PathClassTest, LinkingTheTrailClassFirstLinksItsChainInnermostFirst) {
    const uint32_t record108 = CallCdecl(0x5a550, {0x230498});
    // Registration returns the record without the test relying on it to set the global. The link
    // finds its record through this global, so it has to be stored first.
    WriteWords(0x3956c0, {record108});
    CallCdecl(0x5a370);
    // Registrations: 108_b, then 88_a and 72_a on demand, then object56_a's.
    ASSERT_EQ(constructs.size(), 3u);
    // Each row lists the size, the argument after it, the name address and the constructor. The
    // order of the rows is the order in which the classes are registered.
    const std::vector<std::vector<uint32_t>> rows{{108, 0, 0x23e26e, 0x5a530}, {88, 1, 0x23dfae, 0x594b0},
                                                  {72, 1, 0x23df9a, 0x594b0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((std::vector<uint32_t>{constructs[i][1], constructs[i][2], constructs[i][7], constructs[i][11]}),
                  rows[i]);
        EXPECT_EQ(constructs[i][12], 0x4b140u);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"register56 " + std::to_string(0x230498), "link56"}));
    const uint32_t record88 = ReadGuestU32(0x3956bc), record72 = ReadGuestU32(0x3956b8);
    EXPECT_EQ(ReadGuestU32(0x448564), record56);
    // From here the parent links are followed one by one: 108 to 88, to 72, and to 56.
    EXPECT_EQ(ReadGuestU32(record108 + 40), record88);
    EXPECT_EQ(ReadGuestU32(record88 + 40), record72);
    EXPECT_EQ(ReadGuestU32(record72 + 40), record56);
    for (uint32_t r : {record108, record88, record72}) EXPECT_EQ(ReadGuestU32(r + 36), ReadGuestU32(0x2f5a6c));
    // The two classes outside this chain must still be unregistered.
    EXPECT_EQ(ReadGuestU32(0x3956c4), 0u);
    EXPECT_EQ(ReadGuestU32(0x3956c8), 0u);

    // The other two classes link to the registered object72_a without registering it again.
    for (const auto& [reg, link, global] : {std::tuple{0x5a600u, 0x59bc0u, 0x3956c4u},
                                            std::tuple{0x59cd0u, 0x59d80u, 0x3956c8u}}) {
        // Each of these classes is registered by hand and linked to the same parent. The count
        // after the loop grows by just these two, so object72_a was not registered again.
        const uint32_t r = CallCdecl(reg, {0x230498});
        WriteWords(global, {r});
        CallCdecl(link);
        EXPECT_EQ(ReadGuestU32(r + 40), record72);
    }
    EXPECT_EQ(constructs.size(), 5u);
    EXPECT_EQ(constructs[3][1], 88u);
    EXPECT_EQ(constructs[4][1], 72u);
    EXPECT_EQ(constructs[3][11], 0x5a540u);
    EXPECT_EQ(constructs[4][11], 0x599e0u);
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(PathClassTest, LinkEntriesRunTheRestOfTheirLink) {
    // object72_a's link from its parent's link call, its return and the within-class step.
    WriteWords(0x448564, {record56});
    for (uint32_t entry : {0x597cbu, 0x597d0u, 0x597d6u}) {
        const uint32_t r = Record(0);
        WriteWords(0x3956b8, {r});
        // The marker shows whether the entry still stores the parent. The last entry lies behind
        // that store and therefore leaves 0x4040 in place.
        WriteWords(r + 40, {0x4040});
        order.clear();
        PrepareCall({});
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ReadGuestU32(r + 40), entry == 0x597d6 ? 0x4040u : record56) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(r + 1184), ReadGuestU32(0x3850bc));
        // Only the first entry includes the call that links the parent class.
        EXPECT_EQ(order.size(), entry == 0x597cb ? 1u : 0u);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    // object108_b's metaclass step: with the metaclass registered, the load, the test and
    // the jump store it; the later points register and link it first.
    const uint32_t meta = ReadGuestU32(0x2f5a6c), fresh = Record(0);
    std::vector<std::string> meta_calls;
    FakeMany({{0x18ee0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>&) {
                   meta_calls.push_back("register");
                   return fresh;
               })},
              {0x194a0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   meta_calls.push_back("link");
                   return 0u;
               })}});
    const uint32_t r = Record(0);
    WriteWords(0x3956c0, {r});
    struct Case {
        uint32_t entry, pushed, eax;
        bool zf;
        std::vector<std::string> calls;
        uint32_t class_of;
    };
    // Each row starts one step further on. Up to the jump, a metaclass in eax is stored directly.
    // From 0x5a40b the registration runs, from 0x5a415 its result is taken from eax, and from
    // 0x5a41d the value is read back from the global.
    for (const Case& c : {Case{0x5a402, 0, 0, false, {}, meta}, Case{0x5a407, 0, 0x7070, false, {}, 0x7070},
                          Case{0x5a409, 0, 0x7171, false, {}, 0x7171},
                          Case{0x5a40b, 0, 0, true, {"register", "link"}, fresh},
                          Case{0x5a410, 1, 0, true, {"register", "link"}, fresh},
                          Case{0x5a415, 1, 0x7272, true, {"link"}, 0x7272}, Case{0x5a41d, 0, 0, true, {"link"}, 0x7373}}) {
        meta_calls.clear();
        // The last entry reads the metaclass from the global, so a value of its own, 0x7373, shows
        // that it came from there.
        WriteWords(0x2f5a6c, {c.entry == 0x5a41d ? 0x7373u : meta});
        PrepareCall({});
        // Two entries lie between the push of the registration's argument and its removal, so the
        // argument has to be on the stack already.
        if (c.pushed) guest::Push(&ctx, 0x229908);
        ctx.eax = c.eax;
        ctx.zf = c.zf;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(meta_calls, c.calls) << std::hex << c.entry;
        EXPECT_EQ(ReadGuestU32(r + 36), c.class_of) << std::hex << c.entry;
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    // Puts the original metaclass back for the steps that follow.
    WriteWords(0x2f5a6c, {meta});

    // object72_a's link at its finishing call: ecx = the record, slot 20.
    std::vector<uint32_t> finished;
    const uint32_t vtable = AllocData(128);
    WriteWords(r, {vtable});
    WriteWords(vtable + 80, {FakeAt(Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   finished.push_back(g->ecx);
                   return 0u;
               }))});
    PrepareCall({});
    ctx.ecx = r;
    LookupGuestFunction(0x598a7)(&ctx);
    EXPECT_EQ(finished, std::vector<uint32_t>{r});
    EXPECT_EQ(ctx.esp, kStackTop);

    // The registration from its frame link: the chain head pushed and linked already.
    PrepareCall({0x230498});
    const uint32_t head = ReadGuestU32(kpcr);
    // Pushes the frame from its highest word down: the try level -1, the handler and the previous
    // head. In memory the link then comes first, as the frame list requires.
    for (uint32_t w : {0xFFFFFFFFu, 0x19c4cbu, head}) guest::Push(&ctx, w);
    WriteGuestU32(kpcr, ctx.esp);
    constructs.clear();
    LookupGuestFunction(0x5a565)(&ctx);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0][1], 108u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // The argument stays on the stack for the caller to remove, so esp ends four bytes below the
    // top.
    EXPECT_EQ(ctx.esp, kStackTop - 4);
}

TEST_F(PathClassTest, ConstructionAndDestruction) {
    // object72_a and object88_a come out of their records as object56_a.
    for (uint32_t global : {0x3956b8u, 0x3956bcu}) {
        const uint32_t reg = global == 0x3956b8 ? 0x596f0 : 0x598c0;
        const uint32_t r = CallCdecl(reg, {0x230498});
        const uint32_t x = AllocData(88);
        EXPECT_EQ(CallCdecl(ReadGuestU32(r + 12 * 0) == 0 ? 0x594b0u : constructs.back()[11], {x}), x);
        EXPECT_EQ(ReadGuestU32(x), 0x23de08u);
    }
    // As with actor1124_a, a null address must return without changing eax.
    ctx.eax = 0x5a5a;
    PrepareCall({0});
    LookupGuestFunction(0x594b0)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5a5au);
    struct Made {
        uint32_t constructor, vtable;
        bool clears;
    };
    // Each row gives a constructor, the vtable it has to store and whether it clears an array
    // header at +72.
    for (const Made& m : {Made{0x599e0, 0x23def0, false}, Made{0x5a530, 0x23e0b0, true}, Made{0x5a540, 0x23e128, true}}) {
        const uint32_t x = AllocData(108);
        WriteWords(x + 72, {1, 2, 3, 4});
        EXPECT_EQ(CallCdecl(m.constructor, {x}), x);
        EXPECT_EQ(ReadGuestU32(x), m.vtable);
        // Where the header is cleared, the three words at +72 to +80 become zero. The word at +84
        // keeps its 4, so the constructor must not write past the header.
        EXPECT_EQ(ReadWords(x + 72, 4), m.clears ? (std::vector<uint32_t>{0, 0, 0, 4}) : (std::vector<uint32_t>{1, 2, 3, 4}));
    }

    // Destruction: each class's vtable, its steps under their try levels, the parents after.
    std::vector<std::vector<uint32_t>> steps;
    auto recorder = [&](uint32_t routine) {
        // routine is captured by value because the parameter is gone once recorder returns, while
        // the fake is called later.
        return Stdcall(0, [&, routine](GuestContext* g, const std::vector<uint32_t>&) {
            // The head of the frame list is the innermost frame during the call. Its handler at +4
            // tells which destructor is running, and its level at +8 which part of it.
            const uint32_t frame = ReadGuestU32(kpcr);
            steps.push_back({routine, g->ecx, ReadGuestU32(g->ecx), ReadGuestU32(frame + 8), ReadGuestU32(frame + 4)});
            return 0u;
        });
    };
    FakeMany({{0x36cb0, recorder(0x36cb0)}, {0x39020, recorder(0x39020)}});
    const uint32_t x = AllocData(108);
    heap_blocks[x] = 108;
    // An empty header has no storage to release, which the check on allocator_calls confirms.
    WriteWords(x + 72, {0, 0, 0});
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(0x5a0a0, x, {0}), x);
    // (routine, this, vtable, try level, frame handler)
    const std::vector<std::vector<uint32_t>> expected{{0x36cb0, x, 0x23e0b0, 0, 0x19c538},
                                                      {0x36cb0, x, 0x23e038, 1, 0x19c523},
                                                      {0x36cb0, x, 0x23de78, 0, 0x19c488},
                                                      {0x36cb0, x, 0x23de08, 0, 0x19c468},
                                                      {0x39020, x, 0x23de08, 0xFFFFFFFF, 0x19c468}};
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(allocator_calls.empty()) << "an empty array frees nothing";
    EXPECT_EQ(heap_blocks.count(x), 1u) << "flags 0 keep the memory";

    // The object88_b destructor frees the array's storage, then the memory when asked.
    const uint32_t y = AllocData(88), data = AllocData(32);
    heap_blocks[y] = 88;
    heap_blocks[data] = 32;
    // Two elements in use and a real block as storage, so the destructor has to remove the
    // elements and free the block.
    WriteWords(y + 72, {data, 2, 2});
    steps.clear();
    EXPECT_EQ(CallThiscall(0x5a2f0, y, {1}), y);
    EXPECT_EQ(heap_blocks.count(data), 0u);
    EXPECT_EQ(heap_blocks.count(y), 0u);
    // The header is zeroed after the storage is freed. The words can still be read although the
    // object's block has been released from heap_blocks.
    EXPECT_EQ(ReadWords(y + 72, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(steps.front()[2], 0x23e128u);
    EXPECT_EQ(steps.front()[3], 1u);
    EXPECT_EQ(steps.front()[4], 0x19c523u);

    // The deleting destructors of the other classes and their sizes.
    // The frees of the objects themselves, as the allocator's slot 2 sees them from inside
    // mem_free_guarded's frame: (its return address, {block, size}).
    std::vector<RecordedCall> frees;
    WriteWords(ReadGuestU32(ReadGuestU32(0x2961a0)) + 8,
               {FakeAt(Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   if (ReadGuestU32(g->esp) == 0x11a77)  // called from mem_free_guarded
                       frees.push_back({ReadGuestU32(g->ebp + 4), {a[0], ReadGuestU32(g->ebp + 12)}});
                   heap_blocks.erase(a[0]);
                   return 0u;
               }))});
    for (const auto& [del, size, vtable, handler] :
         {std::tuple{0x594c0u, 56u, 0x23de08u, 0x19c468u}, std::tuple{0x59530u, 72u, 0x23de78u, 0x19c488u},
          std::tuple{0x59570u, 72u, 0x23def0u, 0x19c4a8u}, std::tuple{0x59fa0u, 88u, 0x23e038u, 0x19c523u}}) {
        const uint32_t z = AllocData(size);
        heap_blocks[z] = size;
        steps.clear();
        frees.clear();
        EXPECT_EQ(CallThiscall(del, z, {1}), z);
        EXPECT_EQ(heap_blocks.count(z), 0u);
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{z, size}));
        // In each of these routines, the call that frees the memory returns 0x17 bytes after the
        // routine's start.
        EXPECT_EQ(frees[0].return_address, del + 0x17);
        EXPECT_EQ(steps.front()[2], vtable);
        EXPECT_EQ(steps.front()[4], handler);
    }
    for (const auto& [del, object, size] : {std::tuple{0x5a0a0u, x, 108u}, std::tuple{0x5a2f0u, y, 88u}}) {
        frees.clear();
        heap_blocks[object] = size;
        // The headers are emptied so that the sole free expected here is that of the object.
        WriteWords(object + 72, {0, 0, 0});
        CallThiscall(del, object, {1});
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{object, size}));
        EXPECT_EQ(frees[0].return_address, del + 0x17);
    }

    // 0x594b9: into object56_a's destructor at its vtable store.
    steps.clear();
    PrepareCall({});
    guest::GuardFrameEnterNoFp(&ctx, 0x19c468);
    ctx.esp += 4;
    // Puts the object in the stack slot from which the destructor reads its this pointer again,
    // next to the copy in esi.
    guest::SetStack(&ctx, 4, x);
    ctx.esi = x;
    WriteWords(x, {0x0BADF00D});  // the entry stores the vtable itself
    LookupGuestFunction(0x594b9)(&ctx);
    EXPECT_EQ(steps, (std::vector<std::vector<uint32_t>>{{0x36cb0, x, 0x23de08, 0, 0x19c468},
                                                         {0x39020, x, 0x23de08, 0xFFFFFFFF, 0x19c468}}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
}

// object88_a's and object88_b's destructors hold their own frame (handler 0x19c523) at try
// level 1 for the conditional destroy, 0 for the array and -1 for object72_a's destructor,
// so that an exception in one part unwinds only the parts after it.
TEST_F(PathClassTest, SampleArrayOwnersDestroyTheirPartsUnderTheirTryLevels) {
    // Walks the exception frame list from its head and returns the try level of the first frame
    // with handler 0x19c523. Parent destructors push frames of their own on top, so looking at the
    // head alone would give their level instead.
    auto own_level = [this]() {
        uint32_t f = ReadGuestU32(kpcr);
        // The limit of eight frames and the two end marks stop the walk on a broken or finished
        // list. 0xDEAD then shows up in the comparison as a frame that was not found.
        for (int i = 0; i < 8 && f != 0 && f != 0xFFFFFFFF; ++i, f = ReadGuestU32(f))
            if (ReadGuestU32(f + 4) == 0x19c523) return ReadGuestU32(f + 8);
        return 0xDEADu;
    };
    std::vector<std::vector<uint32_t>> steps;  // (vtable of this or routine, own try level)
    FakeMany({{0x36cb0, Stdcall(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   steps.push_back({ReadGuestU32(g->ecx), own_level()});
                   return 0u;
               })},
              {0x39020, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   steps.push_back({0x39020, own_level()});
                   return 0u;
               })},
              {0x303e0, Stdcall(3, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   // Records the removal of the elements, which has to happen at level 0, and
                   // lowers the count as the shared fake does.
                   steps.push_back({0x303e0, own_level()});
                   WriteGuestU32(g->ecx + 4, ReadGuestU32(g->ecx + 4) - a[1]);
                   return 0u;
               })}});
    for (const auto& [destroy, vtable] : {std::pair{0x59f40u, 0x23e038u}, std::pair{0x5a310u, 0x23e128u}}) {
        const uint32_t x = AllocData(88), data = AllocData(32);
        heap_blocks[data] = 32;
        // With a non-empty array the removal step is reached and becomes visible in the recorded
        // order.
        WriteWords(x + 72, {data, 2, 2});
        steps.clear();
        CallThiscall(destroy, x);
        // The expected order is the class's own conditional destroy at level 1, the array at level
        // 0, and then the parents' steps with the level at -1. At that point the outer frame has
        // nothing left to clean up.
        EXPECT_EQ(steps, (std::vector<std::vector<uint32_t>>{{vtable, 1},
                                                             {0x303e0, 0},
                                                             {0x23de78, 0xFFFFFFFF},
                                                             {0x23de08, 0xFFFFFFFF},
                                                             {0x39020, 0xFFFFFFFF}}))
            << std::hex << destroy;
    }
}

}  // namespace TW_TEST_FILE_ID
