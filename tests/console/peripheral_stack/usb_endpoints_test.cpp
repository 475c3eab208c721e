// The request router and endpoint records: codes not served, the frame number, endpoint
// open (control word, toggle carry, schedule, pool), halt and toggle state, and the
// default control endpoint shared by the functions of a composite device.
#include "usb_ohci_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs request records, built by hand in emulated memory, through the router and the open, state
// and default-endpoint routines, then reads the results back from memory. A request carries its
// code at +1, its status at +4 and the endpoint handle at +16, and the router reports each status
// that is not pending through a completion, which the fixture gathers in completed. Opening takes
// a record off the free pool, fills it and links it into a controller list or the interrupt
// schedule. The last tests go through device slots, where a composite parent holds the handle its
// functions share.
constexpr uint32_t kRoute = 0x226d23, kOpen = 0x226875, kGetState = 0x2269d4, kSetState = 0x2269f5,
                   kOpenDefault = 0x2244c0, kOpenDefaultFromParent = 0x2244d0, kCloseDefault = 0x224546;

// Each test starts with three free records and a budget of 9076 at hc + 1044, enough for the
// interrupt opens here; OpenFailures lowers it to 10 to have the schedule refuse one.
class EndpointsTest : public OhciFixture {
protected:
    std::vector<uint32_t> pool;
    void SetUp() override {
        OhciFixture::SetUp();
        WriteGuestU16(hc + 1044, 9076);
        MakePool(3);
    }
    // Starts a new free list linked through +24, headed at kFreeEndpoints. Records of an earlier
    // pool are dropped from the list, not reused, so endpoints opened from them stay intact. A
    // count of 0 leaves the head 0, which is how a test runs the pool dry.
    void MakePool(uint32_t count) {
        pool.clear();
        WriteGuestU32(kFreeEndpoints, 0);
        for (uint32_t i = 0; i < count; ++i) pool.push_back(Descriptor(48));
        // Pushing from the last to the first leaves pool[0] at the head, so opens take pool[0],
        // pool[1] and pool[2] in that order. The fill word shows up if an open fails to write the
        // control word.
        for (uint32_t i = count; i-- > 0;) {
            WriteGuestU32(pool[i], 0xDDDDDDDD);
            WriteGuestU32(pool[i] + 24, ReadGuestU32(kFreeEndpoints));
            WriteGuestU32(kFreeEndpoints, pool[i]);
        }
    }
    // A code-2 request as usb_submit_request fills it.
    uint32_t OpenRequest(uint32_t address, uint32_t endpoint, uint32_t type, uint32_t max_packet, uint32_t low,
                         uint32_t toggles = 0) {
        // The second argument lands at +16, where open puts the handle; the mark tells a handle
        // left alone from one set to 0.
        const uint32_t r = Request(2, 0x5EED5EED);
        WriteGuestU8(r + 20, address);
        WriteGuestU8(r + 21, endpoint);
        WriteGuestU8(r + 22, type);
        WriteGuestU8(r + 23, 8);
        WriteGuestU32(r + 24, toggles);
        // The address of a guest word with the saved toggles; 0 means there is none, and the
        // endpoint then starts with its toggle carry clear.
        WriteGuestU16(r + 28, max_packet);
        WriteGuestU8(r + 30, low);
        return r;
    }
};

TEST_F(EndpointsTest, RouterCompletesWhatIsNotPending) {
    const uint32_t r = Request(8);
    WriteGuestU32(r + 4, 0x12345678);
    EXPECT_EQ(CallStdcall(kRoute, {hc, r}), 0x80000200u);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].request, r);
    EXPECT_EQ(completed[0].context, ReadGuestU32(r + 12));
    EXPECT_EQ(completed[0].status, 0x80000200u);
    // Code 7: the frame number at +20, status 0.
    WriteGuestU32(hc + 1048, 0x38000);
    WriteGuestU16(hcca + 0x80, 0x8123);
    const uint32_t f = Request(7);
    EXPECT_EQ(CallStdcall(kRoute, {hc, f}), 0u);
    EXPECT_EQ(ReadGuestU32(f + 20), 0x38123u);
    EXPECT_EQ(completed.back().status, 0u);
}

// Each served code reaches its own routine with ecx = controller, edx = request; what it
// returns is the status, completed unless pending. Codes between the served ones are refused.
TEST_F(EndpointsTest, RouterRoutineForEachCode) {
    struct IsoRow {
        uint32_t code, routine, status;
    };
    const IsoRow iso[] = {{0x09, 0x22874a, 0x80000801}, {0x0b, 0x2289c4, 0xC0000D00}, {0x0c, 0x228b2b, 0xC0000E00},
                          {0x0d, 0x228c4a, 0x00000003}, {0x4a, 0x2288f7, 0x40000000}};
    std::vector<std::vector<uint32_t>> reached;
    // The row is captured by value and the log by reference, so each fake keeps its own status
    // while all of them write to one log. Both arguments come in registers, so a fake pops just
    // the 4 bytes of the return address.
    for (const IsoRow& row : iso)
        Fake(row.routine, [&reached, row](GuestContext* c) {
            reached.push_back({row.routine, c->ecx, c->edx});
            c->eax = row.status;
            c->esp += 4;
        });
    for (const IsoRow& row : iso) {
        reached.clear();
        completed.clear();
        const uint32_t r = Request(row.code);
        EXPECT_EQ(CallStdcall(kRoute, {hc, r}), row.status) << row.code;
        EXPECT_EQ(reached, (std::vector<std::vector<uint32_t>>{{row.routine, hc, r}})) << row.code;
        // Pending is not simply bit 30: 0xC0000D00 has that bit too and is still completed with
        // its own value.
        if (row.status == 0x40000000) {
            EXPECT_TRUE(completed.empty());
        } else {
            ASSERT_EQ(completed.size(), 1u) << row.code;
            EXPECT_EQ(completed[0].status, row.status);
        }
    }
    // Get and set state, and an abort with nothing on the controller (completed with 0).
    const uint32_t e = Endpoint(2);
    WriteGuestU32(e + 8, 0x1233);
    const uint32_t get = Request(4, e), set = Request(5, e), abort = Request(0x46, e);
    EXPECT_EQ(CallStdcall(kRoute, {hc, get}), 0u);
    EXPECT_EQ(ReadGuestU32(get + 20), 1u);
    // Flag 4 clears the toggle carry, bit 1 of the head word, and flag 1 keeps the halt in bit 0,
    // so 0x1233 becomes 0x1231.
    WriteGuestU32(set + 20, 5);
    EXPECT_EQ(CallStdcall(kRoute, {hc, set}), 0u);
    EXPECT_EQ(ReadGuestU32(e + 8), 0x1231u);
    completed.clear();
    EXPECT_EQ(CallStdcall(kRoute, {hc, abort}), 0u);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].request, abort);
    EXPECT_EQ(ReadGuestU32(hc + 1072), 0u);
    // The whole byte selects the routine, not its low bits: 0x06 is refused though 0x46 is the
    // abort, and 0x42 though 2 is the open. 0x82 and 0xc3 are refused here as well, so the
    // default-endpoint routines must rewrite them before routing.
    for (uint32_t code : {0x00u, 0x01u, 0x03u, 0x06u, 0x0au, 0x0eu, 0x3fu, 0x42u, 0x44u, 0x45u, 0x47u, 0x49u, 0x4bu,
                          0x82u, 0xc3u}) {
        completed.clear();
        const uint32_t r = Request(code);
        EXPECT_EQ(CallStdcall(kRoute, {hc, r}), 0x80000200u) << code;
        EXPECT_EQ(completed.size(), 1u) << code;
    }
}

TEST_F(EndpointsTest, OpenBuildsTheControlWord) {
    // The control word packs the address from bit 0, endpoint number from bit 7, direction from
    // bit 11, low speed at bit 13, skip at bit 14 and packet size from bit 16. First row: 0x2B +
    // 0x80 + 0x1000 (in) + 0x2000 + 0x4000 + 0x80000 = 0x870AB. The second row shows excess bits
    // dropped: address 0xC5 gives 0x45 and size 0x840 gives 0x40. A control endpoint has direction
    // 0, leaving it to each transfer descriptor.
    struct Row {
        uint32_t address, endpoint, type, max_packet, low, control, bandwidth;
    };
    // The interrupt row's bandwidth works out in integers as 21 * 56 = 1176, / 6 = 196, * 8 =
    // 1568; the bulk and control rows reserve none.
    for (const Row& row : std::vector<Row>{
             {0x2B, 0x81, 3, 8, 1, 0x00087080 | 0x2B, (13 + 8) * 56 / 6 * 8},
             {0xC5, 0x02, 2, 0x840, 0, 0x00404000 | 0x45 | 2 << 7 | 1 << 11, 0},
             {0x11, 0x80, 0, 64, 0, 0x00404000 | 0x11, 0},
         }) {
        // One record per row proves that the open takes it and leaves the pool empty. After the
        // loop pool[0] is the control row's record, which the last check expects at the head of
        // the control list.
        MakePool(1);
        const uint32_t r = OpenRequest(row.address, row.endpoint, row.type, row.max_packet, row.low);
        EXPECT_EQ(CallStdcall(kRoute, {hc, r}), 0u);
        const uint32_t e = ReadGuestU32(r + 16);
        ASSERT_EQ(e, pool[0]);
        EXPECT_EQ(ReadGuestU32(e), row.control) << row.type;
        EXPECT_EQ(ReadGuestU32(e + 8), 0u);
        EXPECT_EQ(ReadGuestU32(e + 20), Phys(e));
        EXPECT_EQ(ReadGuestU8(e + 17), row.type);
        EXPECT_EQ(ReadGuestU8(e + 19), 8u);
        EXPECT_EQ(ReadGuestU16(e + 34), row.bandwidth);
        EXPECT_EQ(ReadGuestU32(r + 4), 0u);
        EXPECT_EQ(ReadGuestU32(kFreeEndpoints), 0u);
    }
    // Interrupt to its schedule node, bulk and control to their lists.
    EXPECT_EQ(ReadGuestU8(pool[0] + 18), 0u);
    EXPECT_NE(ReadGuestU32(NodeAt(8) + 8), 0u);
    EXPECT_NE(ReadGuestU32(hc + 1040), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1036), pool[0]);
}

TEST_F(EndpointsTest, OpenTakesTheToggleCarryOfItsDirection) {
    const uint32_t toggles = AllocData(4);
    // Bit 17 is 16 + 1, the place of IN endpoint 1, so the OUT endpoint of the same number must
    // not pick it up. A carry taken over appears as 2, bit 1 of the head word.
    WriteGuestU32(toggles, 1u << 17);
    const uint32_t in = OpenRequest(3, 0x81, 2, 64, 0, toggles), out = OpenRequest(3, 0x01, 2, 64, 0, toggles);
    CallStdcall(kRoute, {hc, in});
    CallStdcall(kRoute, {hc, out});
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(in + 16) + 8), 2u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(out + 16) + 8), 0u);
    WriteGuestU32(toggles, 1u << 1);
    const uint32_t control = OpenRequest(3, 0x81, 0, 64, 0, toggles);
    CallStdcall(kRoute, {hc, control});
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(control + 16) + 8), 2u);  // a control endpoint uses bit n
}

TEST_F(EndpointsTest, OpenFailures) {
    // No record: +16 kept, status at +4, completed.
    MakePool(0);
    const uint32_t r = OpenRequest(1, 0x81, 3, 8, 0);
    EXPECT_EQ(CallStdcall(kRoute, {hc, r}), 0x80000100u);
    EXPECT_EQ(ReadGuestU32(r + 16), 0x5EED5EEDu);
    EXPECT_EQ(ReadGuestU32(r + 4), 0x80000100u);
    EXPECT_EQ(completed.back().status, 0x80000100u);
    // Refused by the schedule: handle 0, the record back on the pool.
    MakePool(2);
    WriteGuestU16(hc + 1044, 10);
    const uint32_t q = OpenRequest(1, 0x81, 3, 8, 0);
    // Calling the open routine directly, past the router, checks what it leaves in the request by
    // itself.
    EXPECT_EQ(Fast(kOpen, hc, q), 0x80000800u);
    EXPECT_EQ(ReadGuestU32(q + 16), 0u);
    EXPECT_EQ(ReadGuestU32(q + 4), 0x80000800u);
    // The refused record goes back to the head, so the pool is again pool[0], then pool[1].
    EXPECT_EQ(ReadGuestU32(kFreeEndpoints), pool[0]);
    EXPECT_EQ(ReadGuestU32(pool[0] + 24), pool[1]);
}

TEST_F(EndpointsTest, GetAndSetState) {
    const uint32_t e = Endpoint(2), r = Request(4, e);
    // State bit 0 is the halt from the head word, and bit 1 is set when requests are queued or
    // descriptors active: 0x1231 with one queued gives 3. The toggle carry does not count, so
    // 0x1232 gives 2 for its active descriptors alone.
    for (auto [head, queued, active, state] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{
             {0x1230, 0, 0, 0}, {0x1231, 0, 0, 1}, {0x1231, 1, 0, 3}, {0x1232, 0, 2, 2}}) {
        WriteGuestU32(e + 8, head);
        WriteGuestU8(e + 38, queued);
        WriteGuestU8(e + 39, active);
        // Stale high bits show that the whole word is written, not just the state bits.
        WriteGuestU32(r + 20, 0xFFFF0000);
        EXPECT_EQ(Fast(kGetState, hc, r), 0u);
        EXPECT_EQ(ReadGuestU32(r + 20), state) << head;
    }
    // A halt survives only if flag 1 is passed. Flag 4 clears the carry and flag 8 sets it; with
    // both, as in 12, the set wins and 0x1233 becomes 0x1232.
    for (auto [head, flags, after] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {0x1233, 4, 0x1231 & ~1u}, {0x1233, 5, 0x1231}, {0x1231, 1, 0x1231}, {0x1231, 8, 0x1232},
             {0x1233, 12, 0x1232}, {0x1230, 0, 0x1230}}) {
        WriteGuestU32(e + 8, head);
        WriteGuestU32(r + 20, flags);
        EXPECT_EQ(Fast(kSetState, hc, r), 0u);
        EXPECT_EQ(ReadGuestU32(e + 8), after) << head << " " << flags;
    }
}

// A composite device in slot 1 with two functions in slots 2 and 3, linked by hand: child at +2,
// parent at +1, sibling at +3. Closing looks through these links to learn whether another function
// still holds the handle. Bit 7 of the port byte 0x81 marks low speed.
class DefaultEndpointTest : public EndpointsTest {
protected:
    uint32_t parent = 0, first = 0, second = 0;
    void SetUp() override {
        EndpointsTest::SetUp();
        MakeSlots(4);
        parent = Device(1, 4, 0x81, 0x0A);
        first = Device(2, 5, 0x81, 0x0A);
        second = Device(3, 5, 0x81, 0x0A);
        WriteGuestU8(parent + 2, 2);
        WriteGuestU8(first + 1, 1);
        WriteGuestU8(first + 3, 3);
        WriteGuestU8(second + 1, 1);
        for (uint32_t d : {parent, first, second}) {
            WriteGuestU32(d + 12, hc - 24);
            WriteGuestU8(d + 6, 0x20);
        }
    }
};

TEST_F(DefaultEndpointTest, CompositeFunctionsShareOneEndpoint) {
    const uint32_t r1 = Request(0x82), r2 = Request(0x82);
    WriteGuestU8(r1 + 21, 0x85);  // the caller's endpoint and type give way to endpoint 0, control
    WriteGuestU8(r1 + 22, 3);
    WriteGuestU8(r1 + 23, 0x77);
    EXPECT_EQ(CallThiscall(kOpenDefault, first, {r1}), 0u);
    const uint32_t e = pool[0];
    EXPECT_EQ(ReadGuestU32(first + 8), e);
    EXPECT_EQ(ReadGuestU32(parent + 8), e);
    EXPECT_EQ(ReadGuestU32(r1 + 16), 0u);
    // The code is rewritten from 0x82 to 2, which the router serves.
    EXPECT_EQ(ReadGuestU8(r1 + 1), 2u);
    EXPECT_EQ(ReadGuestU32(e), 0x00206000u | 0x0A);  // address, low speed, skip, packet 0x20
    EXPECT_EQ(ReadGuestU8(e + 19), 0x77u);
    EXPECT_EQ(ReadGuestU32(hc + 1036), e);
    // The second function copies the handle and completes at once.
    EXPECT_EQ(CallThiscall(kOpenDefault, second, {r2}), 0u);
    EXPECT_EQ(ReadGuestU32(second + 8), e);
    EXPECT_EQ(ReadGuestU32(kFreeEndpoints), pool[1]);
    EXPECT_EQ(completed.back().request, r2);
    EXPECT_EQ(completed.back().status, 0u);
    // Closing the first while the second holds it: completed with 0, nothing closed.
    const uint32_t c1 = Request(0xC3);
    // The parent keeps the handle because the second function still needs it; this close never
    // reaches the router, so its code stays 0xC3.
    EXPECT_EQ(CallThiscall(kCloseDefault, first, {c1}), 0u);
    EXPECT_EQ(ReadGuestU32(first + 8), 0u);
    EXPECT_EQ(ReadGuestU32(parent + 8), e);
    EXPECT_EQ(completed.back().request, c1);
    EXPECT_EQ(ReadGuestU8(c1 + 1), 0xC3u);
}

// The last function's close closes the shared endpoint for the composite device; a plain
// device whose open finds no record keeps its old handle.
TEST_F(DefaultEndpointTest, LastCloseClosesAndFailedOpenKeepsTheHandle) {
    const uint32_t e = pool[0];
    // Sets up the state after the first function has closed: the parent and the second function
    // hold the handle, the first holds 0.
    WriteGuestU32(parent + 8, e);
    WriteGuestU32(second + 8, e);
    WriteGuestU8(e + 17, 0);  // a control endpoint
    const uint32_t c2 = Request(0xC3, 0x5EED5EED);
    WriteGuestU32(c2 + 24, 0x0AB0AB00);
    EXPECT_EQ(CallThiscall(kCloseDefault, second, {c2}), 0x40000000u);
    EXPECT_EQ(ReadGuestU32(second + 8), 0u);
    EXPECT_EQ(ReadGuestU32(parent + 8), 0u);
    EXPECT_EQ(ReadGuestU8(c2 + 1), 0x43u);
    EXPECT_EQ(ReadGuestU32(c2 + 16), e);
    // The stray word put at +24 must be cleared before the request joins the close list.
    EXPECT_EQ(ReadGuestU32(c2 + 24), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1076), c2);  // on the close list
    EXPECT_TRUE(completed.empty());

    MakePool(0);
    const uint32_t plain = Device(0, 3, 0x02, 0x0C);
    WriteGuestU32(plain + 12, hc - 24);
    WriteGuestU32(plain + 8, 0x0E0E0E00);
    WriteGuestU8(plain + 6, 0x40);
    const uint32_t r = Request(0x82, 0x5EED5EED);
    EXPECT_EQ(CallThiscall(kOpenDefault, plain, {r}), 0x80000100u);
    EXPECT_EQ(ReadGuestU32(plain + 8), 0x0E0E0E00u);
    // A plain open without a record leaves +16 alone, so this 0 comes from the default-endpoint
    // routine itself.
    EXPECT_EQ(ReadGuestU32(r + 16), 0u);
    EXPECT_EQ(ReadGuestU8(r + 20), 0x0Cu);
    EXPECT_EQ(ReadGuestU8(r + 30), 0u);
    EXPECT_EQ(completed.back().status, 0x80000100u);
    // With a record free the plain device takes the new handle; the request keeps none.
    MakePool(1);
    EXPECT_EQ(CallThiscall(kOpenDefault, plain, {r}), 0u);
    EXPECT_EQ(ReadGuestU32(plain + 8), pool[0]);
    EXPECT_EQ(ReadGuestU32(r + 16), 0u);
    EXPECT_EQ(ReadGuestU32(pool[0]), 0x00404000u | 0x0C);  // packet 0x40 from +6, full speed
}

TEST_F(DefaultEndpointTest, EntryAfterTheParentLookup) {
    WriteGuestU32(parent + 8, 0x01C7E000);
    const uint32_t r = Request(0x82);
    PrepareCall({r});
    const uint32_t esp = ctx.esp;
    // Builds the stack as it stands in the middle of the routine: three saved registers below the
    // return address, with edi lowest and so popped first.
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.eax = parent;
    ctx.esi = first;
    ctx.edi = r;
    // ebx and ecx hold decoys: the entry must work from eax, esi and edi alone, and the second
    // function's handle must stay 0.
    ctx.ebx = 0x0B0B0B0B;
    ctx.ecx = second;
    LookupGuestFunction(kOpenDefaultFromParent)(&ctx);
    // Beyond the saved registers, the return drops its address and one argument, 4 + 4 bytes.
    EXPECT_EQ(ctx.esp, esp + 8);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(first + 8), 0x01C7E000u);
    EXPECT_EQ(ReadGuestU32(second + 8), 0u);
    EXPECT_EQ(completed.back().request, r);
}

}  // namespace TW_TEST_FILE_ID
