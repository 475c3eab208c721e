// Start-up and resource sizing: needs ranking and the block-2 split, the totals against a
// model of the sizing rules on random needs, the class-driver lookup, the slot table's
// free chain, and the start-up's order and its stops when an allocation fails.
#include <random>

#include "usb_fixture.h"

namespace guest {
// Declared void although the state test checks a returned pointer: arguments and results travel
// through the guest context, and CallThiscall hands the result back.
void usb_stack_state_init(GuestContext*);
void usb_register_class_needs(GuestContext*);
void usb_compute_totals(GuestContext*);
namespace replaced {
void usb_api_init_devices(GuestContext*);
}
}  // namespace guest

namespace TW_TEST_FILE_ID {

// Guest addresses of three sorts: functions run or faked by the tests, kernel slots given fakes,
// and plain data such as kClassDrivers, a table of four driver pointers in which 0 marks an unused
// entry.
constexpr uint32_t kClassDrivers = 0x221ca4, kRegister = 0x2221f6, kBusInit = 0x22251b, kFindDriver = 0x2242a9,
                   kVectorCtor = 0x11120, kSlotInit = 0x224868,
                   kAllocate = 0x22947c, kFree = 0x229514,
                   kContiguous = 0x2294a4, kLockPages = 0x229568, kPhysical = 0x229564, kKernelData = 0x229518,
                   kVector = 0x229540, kTdFree = 0x227bdd, kCounter = 0x47c9b4, kPoolBase = 0x4937a4;

class StartupTest : public UsbFixture {
protected:
    // Allocations fail from this one on (counted from 0); -1 never.
    int fail_from = -1, allocations = 0;
    void SetUp() override {
        UsbFixture::SetUp();
        KernelSlot(kAllocate, 1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The counter advances only while fail_from is 0 or more, because the && stops early
            // at -1. With fail_from 1 the first allocation succeeds (0 >= 1 is false) and the
            // second returns 0. A request for 0 bytes is served as 1.
            return fail_from >= 0 && allocations++ >= fail_from ? 0u : AllocData(a[0] == 0 ? 1 : a[0]);
        });
        // No handler is given, so a freed record stays readable; SizesEverythingThenProbes reads
        // the state after the start-up has freed it.
        KernelSlot(kFree, 1);
        // The array constructor runs the element constructor on each element.
        Fake(kVectorCtor, Stdcall(4, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The arguments are base, element size, count and element constructor; each
                 // element's address goes in as the this pointer.
                 for (uint32_t i = 0; i < a[2]; ++i) CallGuestThis(c, a[3], a[0] + a[1] * i);
                 return 0u;
             }));
    }
    uint32_t NewState() {
        const uint32_t s = AllocData(180);
        // The 0xEE fill makes a field that the initialiser fails to set show up as a wrong value
        // later.
        for (uint32_t i = 0; i < 180; ++i) WriteGuestU8(s + i, 0xEE);
        CallThiscall(guest::usb_stack_state_init, s, {0x31, 0x5000});
        return s;
    }
    // Lays out a needs record: +0 block, +1 instance count, +2 the block's limit, +3, +4, +5 and
    // +8 the ranked values, +7 and +9 plain maxima. A shorter list leaves the remaining bytes as
    // AllocData gave them; more than 12 would run past the record.
    uint32_t Needs(std::initializer_list<uint32_t> bytes) {
        const uint32_t r = AllocData(12);
        uint32_t i = 0;
        for (uint32_t b : bytes) WriteGuestU8(r + i++, b);
        return r;
    }
    std::vector<uint32_t> List(uint32_t s, uint32_t block, uint32_t list) {
        std::vector<uint32_t> out;
        // The lists are interleaved: a block is five rows of 10 bytes, and one list takes the same
        // column of each row. List 3 of block 1 is therefore bytes 53, 63, 73, 83 and 93.
        for (uint32_t p = 0; p < 5; ++p) out.push_back(ReadGuestU8(s + 50 * block + list + 10 * p));
        return out;
    }
};

TEST_F(StartupTest, StateInitEmptiesTheRecord) {
    const uint32_t s = AllocData(180);
    for (uint32_t i = 0; i < 180; ++i) WriteGuestU8(s + i, 0xEE);
    EXPECT_EQ(CallThiscall(guest::usb_stack_state_init, s, {0x31, 0x5000}), s);
    // Covers the three 50-byte blocks. Bytes 150, 151, 162 and 163 belong to none of the checks
    // here.
    for (uint32_t i = 0; i < 150; ++i) ASSERT_EQ(ReadGuestU8(s + i), 0u) << i;
    EXPECT_EQ(ReadGuestU32(s + 152), 0x31u);
    EXPECT_EQ(ReadGuestU32(s + 156), 0x5000u);
    EXPECT_EQ(ReadGuestU16(s + 160), 0u);
    for (uint32_t i = 164; i < 180; ++i) EXPECT_EQ(ReadGuestU8(s + i), 0u) << i;
}

TEST_F(StartupTest, RankedListsAndTheBlockTwoSplit) {
    uint32_t s = NewState();
    // 5 three times, 7 once, 6 once into list A of block 0.
    CallThiscall(kRegister, s, {Needs({0, 3, 0, 5})});
    EXPECT_EQ(List(s, 0, 3), (std::vector<uint32_t>{5, 5, 5, 0, 0}));
    CallThiscall(kRegister, s, {Needs({0, 1, 0, 7})});
    EXPECT_EQ(List(s, 0, 3), (std::vector<uint32_t>{7, 5, 5, 5, 0}));
    CallThiscall(kRegister, s, {Needs({0, 1, 0, 6})});
    // 6 goes in at the second place and moves the three 5s down one, so the last of them lands in
    // the fifth place, which ranking and totals do not count.
    EXPECT_EQ(List(s, 0, 3), (std::vector<uint32_t>{7, 6, 5, 5, 5}));

    // Block 2 with 6 instances: 2 into block 1, 2 into block 2; block 1's +2 raised too.
    s = NewState();
    const uint32_t r = Needs({2, 6, 9, 0x21, 0x22, 0x23, 0, 0x27, 0x28, 0x29});
    CallThiscall(kRegister, s, {r});
    // Little-endian: block 2 in the low byte, count 6 in the high one. The split rewrites both
    // bytes for its pass over block 1, so they must be put back for the caller.
    EXPECT_EQ(ReadGuestU16(r), 0x0602u);  // restored
    for (uint32_t block : {1u, 2u}) {
        EXPECT_EQ(ReadGuestU8(s + 50 * block + 2), 9u);
        EXPECT_EQ(List(s, block, 3), (std::vector<uint32_t>{0x21, 0x21, 0, 0, 0}));
        EXPECT_EQ(List(s, block, 4), (std::vector<uint32_t>{0x22, 0x22, 0, 0, 0}));
        EXPECT_EQ(List(s, block, 5), (std::vector<uint32_t>{0x23, 0x23, 0, 0, 0}));
        EXPECT_EQ(List(s, block, 8), (std::vector<uint32_t>{0x28, 0x28, 0, 0, 0}));
    }
    // Block 0 takes no part in the split. The maxima that follow lie outside the blocks and come
    // from +3, +7 and +9 of the needs.
    EXPECT_EQ(ReadGuestU8(s + 2), 0u);
    EXPECT_EQ(ReadGuestU8(s + 176), 0x21u);
    EXPECT_EQ(ReadGuestU8(s + 177), 0x27u);
    EXPECT_EQ(ReadGuestU8(s + 178), 0x29u);
    // A block value beyond 2 registers nothing.
    s = NewState();
    // 45 words are the whole 180-byte record, so a stray write to the totals would be caught as
    // well as one to a block.
    const std::vector<uint32_t> before = ReadWords(s, 45);
    CallThiscall(kRegister, s, {Needs({3, 2, 9, 0x21, 0x22, 0x23, 0, 0x27, 0x28, 0x29})});
    EXPECT_EQ(ReadWords(s, 45), before);
}

// A model of the needs ranking and the totals, run on the same random records.
struct Model {
    uint8_t block[3][50] = {};
    uint8_t limit = 0, control = 0, bulk = 0, ring = 0;
    // Changes r during a split but restores it before returning, so the caller's copy still
    // matches the guest's record.
    void Register(uint8_t* r) {
        if (r[0] > 2) return;
        uint32_t k = r[1];
        if (r[0] == 2) {
            // Raised for every block-2 record, even one with fewer than 5 instances that puts
            // nothing in block 1's lists.
            block[1][2] = std::max(block[1][2], r[2]);
            if (k >= 5) {
                // From 5 instances up, both blocks get the count less 4: 5 gives 1 and 1, 6 gives
                // 2 and 2, 8 gives 4 and 4.
                r[1] = static_cast<uint8_t>(k - 4);
                r[0] = 1;
                Register(r);
                r[1] = static_cast<uint8_t>(r[1] + 4);
                r[0] = 2;
                k -= 4;
            }
        }
        uint8_t* b = block[r[0]];
        b[2] = std::max(b[2], r[2]);
        for (int list : {3, 4, 5, 8}) {
            std::vector<uint8_t> v;
            // Only four places are ranked, so the fifth is left out. The four entries pushed here
            // also guarantee that v[0] to v[3] exist when the count is 0.
            for (int p = 0; p < 4; ++p) v.push_back(b[list + 10 * p]);
            for (uint32_t i = 0; i < k; ++i) v.push_back(r[list]);
            std::stable_sort(v.begin(), v.end(), std::greater<uint8_t>());
            // The first four places are the four largest; place 4 holds what place 3 pushed out.
            uint8_t places[5];
            for (int p = 0; p < 5; ++p) places[p] = b[list + 10 * p];
            uint32_t done = 0;
            for (int p = 0; p < 4 && done < k; ++p) {
                // A new value goes in ahead of an equal one, at the first place that is not
                // larger. The loop then moves on to the next place, so repeated instances end up
                // side by side, and at most four are inserted however large the count.
                if (places[p] > r[list]) continue;
                for (int q = 4; q > p; --q) places[q] = places[q - 1];
                places[p] = r[list];
                ++done;
            }
            // Checks the model against itself: the step-by-step insertion must agree with a plain
            // descending sort before it is used to judge the guest.
            for (int p = 0; p < 4; ++p) EXPECT_EQ(places[p], v[p]);
            for (int p = 0; p < 5; ++p) b[list + 10 * p] = places[p];
        }
        // Outside the list loop, so these maxima rise even when the instance count is 0.
        control = std::max(control, r[3]);
        bulk = std::max(bulk, r[7]);
        ring = std::max(ring, r[9]);
    }
};

TEST_F(StartupTest, TotalsFollowTheSizingRules) {
    // Nothing registered.
    uint32_t s = NewState();
    CallThiscall(guest::usb_compute_totals, s);
    EXPECT_EQ(ReadGuestU8(s + 160), 19u);
    EXPECT_EQ(ReadGuestU8(s + 161), 0u);
    EXPECT_EQ(ReadGuestU32(s + 164), 11u);
    EXPECT_EQ(ReadGuestU32(s + 168), 0u);
    EXPECT_EQ(ReadGuestU8(s + 176), 13u);
    // With empty lists only the fixed parts remain: 6 + 3 x 5 + 13 = 34.
    EXPECT_EQ(ReadGuestU32(s + 172), 34u);

    // A composite-device limit already in the record stays when no block needs more, and
    // counts into the slots.
    s = NewState();
    WriteGuestU8(s + 161, 0x2D);
    CallThiscall(kRegister, s, {Needs({1, 0, 0x17})});
    CallThiscall(guest::usb_compute_totals, s);
    EXPECT_EQ(ReadGuestU8(s + 161), 0x2Du);
    // The count is 0, so only block 1's limit of 23 registers: 23 x 4 + 19 + 45 = 156.
    EXPECT_EQ(ReadGuestU8(s + 160), (0x17u * 4 + 19 + 0x2D) & 0xFF);

    std::mt19937 rng(108);
    for (int round = 0; round < 300; ++round) {
        s = NewState();
        Model m;
        const int drivers = 1 + static_cast<int>(rng() % 5);
        for (int d = 0; d < drivers; ++d) {
            uint8_t r[10];
            // Every third round uses full bytes, which makes the one-byte slot count wrap; the
            // others stay below 40.
            for (uint8_t& b : r) b = static_cast<uint8_t>(rng() % (round % 3 == 0 ? 256 : 40));
            // 3 is included on purpose, as a block value that registers nothing. The counts of 0
            // to 8 fall on both sides of the split at 5.
            r[0] = static_cast<uint8_t>(rng() % 4);
            r[1] = static_cast<uint8_t>(rng() % 9);
            const uint32_t needs = AllocData(12);
            for (int i = 0; i < 10; ++i) WriteGuestU8(needs + i, r[i]);
            m.Register(r);
            CallThiscall(kRegister, s, {needs});
        }
        CallThiscall(guest::usb_compute_totals, s);
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < 50; ++i) ASSERT_EQ(ReadGuestU8(s + 50 * b + i), m.block[b][i]) << round;
        uint32_t sums[4] = {};
        const int lists[4] = {3, 4, 5, 8};
        for (auto& b : m.block)
            for (int p = 0; p < 4; ++p)
                for (int l = 0; l < 4; ++l) sums[l] += b[lists[l] + 10 * p];
        const uint8_t limit = std::max({m.block[0][2], m.block[1][2], m.block[2][2]});
        // The slot count is kept modulo 256. Limits of 200, 100 and 50 sum to 350, or 94 as a
        // byte; 94 x 4 + 19 + 200 = 595, stored as 83.
        const uint8_t slots =
            static_cast<uint8_t>(static_cast<uint8_t>(m.block[0][2] + m.block[1][2] + m.block[2][2]) * 4 + 19 + limit);
        const uint32_t control = m.control <= 12 ? 13 : m.control;
        EXPECT_EQ(ReadGuestU8(s + 160), slots) << round;
        EXPECT_EQ(ReadGuestU8(s + 161), limit) << round;
        EXPECT_EQ(ReadGuestU32(s + 164), sums[0] + sums[1] + sums[2] + 11) << round;
        EXPECT_EQ(ReadGuestU32(s + 168), sums[3]) << round;
        // With the two drivers of DeviceInitTest this is 22 + 6 + 2 + 3 x (3 + 5) + 5 + 14 = 73,
        // the count multiplied by 32 in the pool size there.
        EXPECT_EQ(ReadGuestU32(s + 172), sums[0] + 6 + sums[1] + 3 * (sums[2] + 5) + m.bulk + control) << round;
        EXPECT_EQ(ReadGuestU8(s + 176), control);
        EXPECT_EQ(ReadGuestU8(s + 177), m.bulk);
        EXPECT_EQ(ReadGuestU8(s + 178), m.ring);
    }
}

TEST_F(StartupTest, FindClassDriverSkipsZerosAndTakesTheFirstMatch) {
    const uint32_t a = AllocData(24), b = AllocData(24), c = AllocData(24);
    WriteGuestU16(a, 0x0382);  // level 0x82, class 3
    WriteGuestU16(b, 0x5881);
    WriteGuestU16(c, 0x5881);
    WriteWords(kClassDrivers, {0, a, b, c});
    // Only the low 16 bits of the argument are compared, and b wins over c because it comes
    // earlier in the table.
    EXPECT_EQ(CallStdcall(kFindDriver, {0xFFFF5881}), b);
    EXPECT_EQ(CallStdcall(kFindDriver, {0x12340382}), a);
    // The high byte matches a but the low byte does not: both must agree.
    EXPECT_EQ(CallStdcall(kFindDriver, {0x0381}), 0u);
    EXPECT_EQ(CallStdcall(kFindDriver, {0x8258}), 0u);  // bytes swapped
    WriteWords(kClassDrivers, {0, 0, 0, c});
    EXPECT_EQ(CallStdcall(kFindDriver, {0x5881}), c);
}

TEST_F(StartupTest, BusInitBuildsTheSlotTableAndFreeChain) {
    for (const uint32_t n : {1u, 2u, 4u}) {
        kernel_calls.clear();
        for (uint32_t i = 0; i < 228; ++i) WriteGuestU8(kBus + i, 0x6D);
        // The high bytes 0xAB and 0xCD must be ignored, since both arguments are used as single
        // bytes.
        CallThiscall(kBusInit, kBus, {0xAB00 | n, 0xCD07});
        const uint32_t array = ReadGuestU32(kBus + 224);
        ASSERT_NE(array, 0u);
        EXPECT_EQ(CallsTo(kAllocate)[0].args[0], 32 * n);
        EXPECT_EQ(ReadGuestU8(kBus), 0u);
        EXPECT_EQ(ReadGuestU8(kBus + 121), 0u);
        EXPECT_EQ(ReadGuestU8(kBus + 122), n);
        EXPECT_EQ(ReadGuestU8(kBus + 123), 7u);
        EXPECT_EQ(ReadGuestU32(kBus + 124), 0u);
        EXPECT_EQ(ReadGuestU32(kBus + 128), 0u);
        // Still the fill value: the initialiser leaves this byte alone.
        EXPECT_EQ(ReadGuestU8(kBus + 120), 0x6Du);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(ReadGuestU8(array + 32 * i), 0xFFu);
            // Byte 1 of a slot is the index of the next free one, and 0x80 ends the chain. Four
            // slots give 1, 2, 3, 0x80; a single slot gives 0x80 at once.
            EXPECT_EQ(ReadGuestU8(array + 32 * i + 1), i + 1 < n ? i + 1 : 0x80u) << n << " " << i;
        }
        const auto dpc = CallsTo(kSlotInitDpc), timer = CallsTo(kSlotInitTimer);
        ASSERT_EQ(dpc.size(), 1u);
        EXPECT_EQ(dpc[0].args, (std::vector<uint32_t>{kBus + 52, 0x225530, 0}));
        ASSERT_EQ(timer.size(), 1u);
        EXPECT_EQ(timer[0].args, (std::vector<uint32_t>{kBus + 80, 0}));
    }
    // A failed allocation leaves no array.
    fail_from = 0;
    CallThiscall(kBusInit, kBus, {4, 2});
    // The last pass of the loop left a non-zero pointer here, so 0 shows that the failure was
    // stored. The sizes are written all the same.
    EXPECT_EQ(ReadGuestU32(kBus + 224), 0u);
    EXPECT_EQ(ReadGuestU8(kBus + 123), 2u);
}

class DeviceInitTest : public StartupTest {
protected:
    std::vector<std::string> steps;
    uint32_t state = 0;
    bool pool_fails = false;
    void SetUp() override {
        StartupTest::SetUp();
        const uint32_t first = Needs({0, 1, 2, 14, 0, 3, 0, 5, 1, 6}), second = Needs({1, 2, 1, 4, 1, 0, 0, 0, 0, 0});
        auto startup = [this](uint32_t needs) {
            // Stands in for a driver's start-up entry, at +4 of its record. It notes the state
            // pointer for the tests and registers its needs there; needs is captured by value
            // because the fake runs after SetUp has returned.
            return FakeAt(Stdcall(1, [this, needs](GuestContext* c, const std::vector<uint32_t>& a) {
                steps.push_back("driver");
                state = a[0];
                CallGuestThis(c, kRegister, a[0], {needs});
                return 0u;
            }));
        };
        const uint32_t d1 = AllocData(24), d2 = AllocData(24);
        WriteGuestU32(d1 + 4, startup(first));
        WriteGuestU32(d2 + 4, startup(second));
        WriteWords(kClassDrivers, {d1, 0, d2, 0});
        // The real pool carve and probe run over fake kernel slots; the probe gets as far
        // as the controller record, whose allocation fails.
        KernelSlot(kContiguous, 1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            steps.push_back("pool");
            EXPECT_EQ(a[0], 8192u);  // 432 + 73 x 32 + 256 + 38 x 48 = 4,848 bytes
            return pool_fails ? 0u : AllocData(a[0]);
        });
        KernelSlot(kLockPages, 3);
        KernelSlot(kPhysical, 1);
        Fake(kTdFree, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        const uint32_t export_data = AllocData(8);
        WriteGuestU32(kKernelData, export_data);
        WriteGuestU8(export_data + 5, 0xA0);  // a console with a controller (0xA1: none)
        KernelSlot(kVector, 2, [this](GuestContext*, const std::vector<uint32_t>&) {
            steps.push_back("probe");
            // SetUp plants 0x33 here, so 0 proves the counter was cleared before the probe. In the
            // failure runs a surviving 0x33 shows that the start-up stopped earlier.
            EXPECT_EQ(ReadGuestU8(kCounter), 0u);
            return 0u;
        });
        // Allocation 0 is the state record, 1 the slot array and 2 the controller record, where
        // the probe is meant to end.
        fail_from = 2;
        WriteGuestU8(kCounter, 0x33);
        WriteGuestU32(kPoolBase, 0);
    }
};

TEST_F(DeviceInitTest, SizesEverythingThenProbes) {
    CallStdcall(guest::replaced::usb_api_init_devices, {0x31, 0x5000});
    EXPECT_EQ(steps, (std::vector<std::string>{"driver", "driver", "pool", "probe"}));
    EXPECT_EQ(ReadGuestU32(state + 152), 0x31u);
    // Needs: block 0 +2 = 2, block 1 +2 = 1: slots (3 x 4 + 19) + 2 = 33, limit 2.
    EXPECT_EQ(ReadGuestU8(kBus + 122), 33u);
    EXPECT_EQ(ReadGuestU8(kBus + 123), 2u);
    // 22 + 2 + 3 + 11 = 38, the count multiplied by 48 in the pool size.
    EXPECT_EQ(ReadGuestU32(state + 164), 14u + 4 + 4 + 1 + 1 + 3 + 11);
    const auto freed = CallsTo(kFree);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].args[0], state);
}

TEST_F(DeviceInitTest, FailedAllocationsStopTheStartUp) {
    fail_from = 0;  // the state record
    CallStdcall(guest::replaced::usb_api_init_devices, {1, 2});
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(CallsTo(kFree).empty());
    EXPECT_EQ(ReadGuestU8(kCounter), 0x33u);

    fail_from = 1;  // the slot array
    // The run before left the counter at 1; without the reset the state record itself would fail
    // again.
    allocations = 0;
    CallStdcall(guest::replaced::usb_api_init_devices, {1, 2});
    EXPECT_EQ(steps, (std::vector<std::string>{"driver", "driver", "pool"}));
    // The state record is released even when a later step fails. The call log is not cleared
    // between runs, so the next one expects 2.
    EXPECT_EQ(CallsTo(kFree).size(), 1u);
    EXPECT_EQ(ReadGuestU8(kCounter), 0x33u);

    // The pool not allocated.
    steps.clear();
    fail_from = -1;
    pool_fails = true;
    WriteGuestU32(kPoolBase, 0);  // carved by the run before
    CallStdcall(guest::replaced::usb_api_init_devices, {1, 2});
    EXPECT_EQ(steps, (std::vector<std::string>{"driver", "driver", "pool"}));
    EXPECT_EQ(CallsTo(kFree).size(), 2u);
    EXPECT_EQ(ReadGuestU8(kCounter), 0x33u);
}

}  // namespace TW_TEST_FILE_ID
