// Transfers and their TDs: counting, queuing and budgets, the chain builder's stages,
// packets across a page end, toggles, PIDs and last marks; then retirement: bytes moved,
// budget units back, pumps, the short read that goes on to its status stage and the stall
// that keeps the endpoint halted.
#include <random>

#include "usb_ohci_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTransfer = 0x2292f5, kTdCount = 0x228df2, kTdCountMask = 0x228e00, kBuildTds = 0x228e5f,
                   kBuildDataKind = 0x229000, kTdComplete = 0x2282c5, kRequestFinish = 0x228123,
                   kPumpControlBudget = 0x229212, kPumpInterrupt = 0x22915d;

class TransfersTest : public OhciFixture {
protected:
    std::vector<uint32_t> tds;
    void SetUp() override {
        OhciFixture::SetUp();
        tds = MakeTds(24);
        WriteGuestU16(kControlBudget, 0x0011);
        WriteGuestU16(kControlFree, 0x0031);
        WriteGuestU16(kBulkBudget, 0x0013);
        WriteGuestU16(kBulkFree, 0x0035);
    }
    // An endpoint as opened: skip set, the packet size in the control word.
    uint32_t Open(uint32_t type, uint32_t max_packet, uint32_t direction = 0) {
        return Endpoint(type, max_packet << 16 | 1u << 14 | direction << 11 | 3u << 7 | 0x15);
    }
    uint32_t Transfer(uint32_t endpoint, uint32_t code, uint32_t buffer, uint32_t length, uint32_t direction,
                      uint32_t short_ok = 0, uint32_t delay = 0x0D) {
        const uint32_t r = Request(code, endpoint);
        WriteGuestU32(r + 20, length);
        WriteGuestU32(r + 24, buffer);
        WriteGuestU8(r + 28, direction);
        WriteGuestU8(r + 29, short_ok);
        WriteGuestU8(r + 30, delay);
        WriteWords(r + 40, {0x01000680, 0x00120000});
        WriteGuestU32(r + 4, 0x5A5A0004);
        WriteGuestU32(r + 36, 0xDEAD0024);  // a stale queue link from an earlier use
        return r;
    }
    std::vector<uint32_t> Chain(uint32_t endpoint) {
        std::vector<uint32_t> out;
        uint32_t phys = ReadGuestU32(endpoint + 8) & ~0xFu;
        for (int i = 0; i < 40 && phys != 0; ++i) {
            out.push_back(phys + kPhysDelta);
            if (phys == ReadGuestU32(endpoint + 4)) break;
            phys = ReadGuestU32(phys + kPhysDelta + 8);
        }
        return out;
    }
    static uint32_t Toggle(uint32_t td) { return (ReadGuestU32(td) >> 24) & 3; }
    static uint32_t Pid(uint32_t td) { return (ReadGuestU32(td) >> 19) & 3; }
    static uint32_t Delay(uint32_t td) { return (ReadGuestU32(td) >> 21) & 7; }
    // The controller retires a TD: condition code, CBP.
    void Retire(uint32_t td, uint32_t code, uint32_t cbp) {
        WriteGuestU32(td, (ReadGuestU32(td) & 0x0FFFFFFF) | code << 28);
        WriteGuestU32(td + 4, cbp);
    }
};

TEST_F(TransfersTest, ControlReadOf18Bytes) {
    const uint32_t e = Open(0, 8), buffer = 0x01E45101;  // odd: its end tells the toggle from the pointer
    const uint32_t r = Transfer(e, 0x40, buffer, 18, 2);
    EXPECT_EQ(Fast(kTransfer, hc, r), 0x40000000u);
    EXPECT_EQ(ReadGuestU16(kControlFree), 0x0031u - 6);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 6u);  // setup, three data, status, tail
    const uint32_t setup = chain[0];
    EXPECT_EQ(ReadGuestU32(setup) & 0xFFFC0000, 0xE2E00000u);
    const uint32_t block = ReadGuestU32(setup + 4) + kPhysDelta;
    EXPECT_EQ(ReadGuestU32(setup + 12), ReadGuestU32(setup + 4) + 7);
    EXPECT_EQ(ReadWords(block, 2), (std::vector<uint32_t>{0x01000680, 0x00120000}));
    EXPECT_EQ(ReadGuestU32(block + 8), 0xFFFFFFFFu) << "the block past the packet as the pool left it";
    EXPECT_EQ(ReadGuestU8(block + 31), 254u - 0x23);
    EXPECT_EQ(ReadGuestU8(setup + 30), 1u);
    const uint32_t sizes[3] = {8, 8, 2}, toggles[3] = {3, 2, 3};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t td = chain[1 + i];
        EXPECT_EQ(Toggle(td), toggles[i]) << i;
        EXPECT_EQ(Pid(td), 2u);
        EXPECT_EQ(Delay(td), 7u);
        EXPECT_EQ(ReadGuestU32(td) & (1u << 18), 0u) << i;  // a short read is not accepted: no rounding
        EXPECT_EQ(ReadGuestU32(td) >> 28, 0xEu);
        EXPECT_EQ(ReadGuestU32(td + 4), BufferPhys(buffer + 8 * i));
        EXPECT_EQ(ReadGuestU32(td + 12), BufferPhys(buffer + 8 * i + sizes[i] - 1));
        EXPECT_EQ(ReadGuestU8(td + 29), sizes[i]);
        EXPECT_EQ(ReadGuestU8(td + 28), 0u);
        EXPECT_EQ(ReadGuestU32(td + 20), e);
        EXPECT_EQ(ReadGuestU32(td + 24), r);
        EXPECT_EQ(ReadGuestU8(td + 31), 0x23u);
    }
    const uint32_t status = chain[4];
    EXPECT_EQ(Pid(status), 1u);
    EXPECT_EQ(Toggle(status), 3u);
    EXPECT_EQ(Delay(status), 5u);
    EXPECT_EQ(ReadGuestU8(status + 28), 2u);
    EXPECT_EQ(ReadGuestU8(status + 30), 2u);
    EXPECT_EQ(ReadGuestU32(status + 4), 0u);
    EXPECT_EQ(ReadGuestU8(chain[5] + 30), 3u);
    EXPECT_EQ(ReadGuestU32(e + 4), Phys(chain[5]));
    EXPECT_EQ(ReadGuestU32(e) & (1u << 14), 0u);  // skip cleared
    EXPECT_EQ(Reg(0x08), 2u);
    EXPECT_EQ(ReadGuestU16(r + 32), 18u);
    EXPECT_EQ(ReadGuestU32(r + 20), 0u);
    EXPECT_EQ(ReadGuestU16(r + 34), 4u);
    EXPECT_EQ(ReadGuestU8(e + 38), 0u);
    EXPECT_EQ(ReadGuestU8(e + 39), 1u);
    ASSERT_EQ(CallsTo(kSlotLock).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotLock)[0].args, (std::vector<uint32_t>{buffer, 18, 0}));
    EXPECT_EQ(lowered_to, std::vector<uint32_t>{0});
    EXPECT_EQ(irql, 0u);
}

TEST_F(TransfersTest, ControlWithoutDataStage) {
    const uint32_t e = Open(0, 8);
    const uint32_t r = Transfer(e, 0x40, 0, 0, 2);
    EXPECT_EQ(Fast(kTransfer, hc, r), 0x40000000u);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(ReadGuestU16(kControlFree), 0x0031u - 3);
    EXPECT_EQ(ReadGuestU8(r + 28), 1u);
    EXPECT_EQ(Pid(chain[1]), 2u);  // status stage IN
    EXPECT_TRUE(CallsTo(kSlotLock).empty());
}

TEST_F(TransfersTest, AControlRequestWithoutDataHasNoDataTdToMark) {
    // The short flag and the delay of a request without data stage: no TD gets rounding,
    // the status stage takes the delay, and nothing is written outside the chain.
    const uint32_t e = Open(0, 8);
    WriteWords(0, {0x10AD0000, 0x10AD0004});
    const uint32_t r = Transfer(e, 0x40, 0, 0, 1, 1, 5);
    EXPECT_EQ(Fast(kTransfer, hc, r), 0x40000000u);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 3u);
    for (const uint32_t td : chain) EXPECT_EQ(ReadGuestU32(td) & (1u << 18), 0u);
    EXPECT_EQ(Delay(chain[1]), 5u);
    EXPECT_EQ(ReadGuestU8(chain[1] + 30), 2u);
    EXPECT_EQ(ReadWords(0, 2), (std::vector<uint32_t>{0x10AD0000, 0x10AD0004}));
}

TEST_F(TransfersTest, BulkWriteAcrossAPageEnd) {
    const uint32_t e = Open(2, 64), buffer = 0x01E46000 - 40;
    const uint32_t r = Transfer(e, 0x41, buffer, 100, 1, 1, 0x0A);
    EXPECT_EQ(Fast(kTransfer, hc, r), 0x40000000u);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 3u);
    const uint32_t phys = BufferPhys(buffer);
    EXPECT_EQ(ReadGuestU32(chain[0] + 4), phys);
    EXPECT_EQ(ReadGuestU32(chain[0] + 12), BufferPhys(buffer + 40) + 23);
    EXPECT_EQ(ReadGuestU8(chain[0] + 29), 64u);
    EXPECT_EQ(ReadGuestU32(chain[1] + 4), BufferPhys(buffer + 64));
    EXPECT_EQ(ReadGuestU32(chain[1] + 12), BufferPhys(buffer + 99));
    EXPECT_EQ(CallsTo(kSlotPhysical).size(), 2u);
    EXPECT_EQ(ReadGuestU8(chain[1] + 29), 36u);
    EXPECT_EQ(Toggle(chain[0]), 1u);
    EXPECT_EQ(Toggle(chain[1]), 0u);
    EXPECT_EQ(Pid(chain[0]), 1u);
    EXPECT_EQ(Delay(chain[0]), 7u);
    EXPECT_EQ(ReadGuestU8(chain[0] + 28), 0u);
    EXPECT_EQ(Delay(chain[1]), 2u);
    EXPECT_EQ(ReadGuestU8(chain[1] + 28), 2u);
    EXPECT_EQ(ReadGuestU32(chain[1]) & (1u << 18), 1u << 18);
    EXPECT_EQ(ReadGuestU32(chain[0]) & (1u << 18), 0u);
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u - 2);
    EXPECT_EQ(Reg(0x08), 4u);
}

TEST_F(TransfersTest, ANewEndpointsFirstTdKeepsTheLowBitsOfHeadP) {
    // No TD yet (TailP 0): HeadP takes the first TD's address beside its own low 4 bits.
    const uint32_t e = Open(2, 64);
    WriteGuestU32(e + 8, 0xFFFFFFF6);
    const uint32_t first = ReadGuestU32(kFreeTds);
    EXPECT_EQ(Fast(kTransfer, hc, Transfer(e, 0x41, 0x01E52000, 16, 2)), 0x40000000u);
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(first) | 6);
    EXPECT_EQ(ReadGuestU8(first + 29), 16u) << "the data TD filled in it";
}

TEST_F(TransfersTest, Refusals) {
    // Four interrupt TDs, a bulk request over the budget, a data transfer of no bytes, an
    // isochronous endpoint: refused, not queued, the endpoint's count restored.
    const uint32_t interrupt = Open(3, 8), bulk = Open(2, 8), iso = Open(1, 8);
    for (auto [endpoint, length, status] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {interrupt, 25, 0x80000500}, {bulk, 8 * 0x14, 0x80000500}, {bulk, 0, 0x80000500},
             {interrupt, 0, 0x80000500}, {iso, 8, 0x80000600}}) {
        WriteGuestU8(endpoint + 38, 0x40);
        const uint32_t r = Transfer(endpoint, 0x41, 0x01E47000, length, 2);
        EXPECT_EQ(Fast(kTransfer, hc, r), status) << length;
        EXPECT_EQ(ReadGuestU16(r + 34), 0u);
        EXPECT_EQ(ReadGuestU8(endpoint + 38), 0x40u);
        EXPECT_EQ(ReadGuestU32(endpoint + 40), 0u);
    }
    EXPECT_EQ(ReadGuestU32(hc + 1060), 0u);
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u);
    EXPECT_EQ(lowered_to.size(), 5u);
}

TEST_F(TransfersTest, ControlQueueWaitsForTheBudget) {
    WriteGuestU16(kControlFree, 8);
    const uint32_t e = Open(0, 8);
    const uint32_t a = Transfer(e, 0x40, 0x01E48000, 40, 2), b = Transfer(e, 0x40, 0, 0, 1);
    EXPECT_EQ(Fast(kTransfer, hc, a), 0x40000000u);  // 8 TDs: taken
    EXPECT_EQ(Fast(kTransfer, hc, b), 0x40000000u);  // 3 TDs: waits
    EXPECT_EQ(ReadGuestU32(hc + 1052), b);
    EXPECT_EQ(ReadGuestU32(hc + 1056), b);
    EXPECT_EQ(ReadGuestU8(e + 38), 1u);
    EXPECT_EQ(ReadGuestU16(b + 34), 2u);
    // The pump entered at its budget test with the head request in edi, on a copy of the
    // controller state behind words that are not zero: the emptied queue's last is cleared.
    const uint32_t moved = AllocData(1060 + 1232) + 1060;
    for (uint32_t i = 4; i <= 1060; i += 4) WriteGuestU32(moved - i, 0xA5A5A5A5);
    for (uint32_t i = 0; i < 1232; i += 4) WriteGuestU32(moved + i, ReadGuestU32(hc + i));
    WriteGuestU16(kControlFree, 3);
    PrepareCall({});
    const uint32_t esp = ctx.esp;
    ctx.esp -= 8;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi});
    ctx.esi = moved;
    ctx.edi = b;
    ctx.ecx = 0x0C0C0C0C;
    LookupGuestFunction(kPumpControlBudget)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(moved + 1052), 0u);
    EXPECT_EQ(ReadGuestU32(moved + 1056), 0u);
    EXPECT_EQ(ReadGuestU16(b + 34), 4u);
    EXPECT_EQ(ReadGuestU16(kControlFree), 0u);
    EXPECT_EQ(ReadGuestU8(e + 39), 2u);
}

TEST_F(TransfersTest, RequestsJoinTheirQueueBehindTheOnesItHolds) {
    // Each queue held up: no control or bulk TD free, an interrupt endpoint with 3 TDs on
    // the controller. Three requests of one packet each wait in order of submission.
    struct Row {
        uint32_t type, code, first_offset;  // the queue's first pointer; the last follows it
        bool on_endpoint;
    };
    WriteGuestU16(kControlFree, 0);
    WriteGuestU16(kBulkFree, 0);
    for (const Row& row : {Row{0, 0x40, 1052, false}, Row{2, 0x41, 1060, false}, Row{3, 0x41, 40, true}}) {
        SCOPED_TRACE(row.type);
        const uint32_t e = Open(row.type, 8);
        WriteGuestU16(e + 36, 3);
        const uint32_t first = (row.on_endpoint ? e : hc) + row.first_offset;
        std::vector<uint32_t> requests;
        for (uint32_t i = 0; i < 3; ++i) {
            requests.push_back(Transfer(e, row.code, 0x01E50000 + 0x100 * i, 8, 2));
            ASSERT_EQ(Fast(kTransfer, hc, requests.back()), 0x40000000u) << i;
            EXPECT_EQ(ReadWords(first, 2), (std::vector<uint32_t>{requests[0], requests.back()})) << i;
        }
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ReadGuestU32(requests[i] + 36), i < 2 ? requests[i + 1] : 0u) << i;
            EXPECT_EQ(ReadGuestU16(requests[i] + 34), 2u) << i;
        }
        EXPECT_EQ(ReadGuestU8(e + 38), 3u);
        EXPECT_EQ(ReadGuestU8(e + 39), 0u);
    }
    EXPECT_TRUE(CallsTo(kSlotLock).empty()) << "no chain built";
}

TEST_F(TransfersTest, ControlAndBulkBudgetsHoldAtTheirExactLimits) {
    // Budgets 17 (control) and 19 (bulk), the free counts beside them. A request the
    // controller cannot take yet heads each queue, so an accepted request waits behind it.
    struct Row {
        uint32_t type, code, packets, status;
    };
    const uint32_t control = Open(0, 8), bulk = Open(2, 8);
    uint32_t last[2] = {Request(0x40, control), Request(0x41, bulk)};
    for (uint32_t q = 0; q < 2; ++q) {
        WriteGuestU16(last[q] + 32, 0x7FFF);
        WriteWords(hc + 1052 + 8 * q, {last[q], last[q]});
    }
    const Row rows[] = {{0, 0x40, 14, 0x40000000}, {0, 0x40, 15, 0x80000500},   // 17 and 18 TDs
                        {2, 0x41, 19, 0x40000000}, {2, 0x41, 20, 0x80000500}};  // 19 and 20 TDs
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " " << row.packets);
        const uint32_t q = row.type == 0 ? 0 : 1, e = row.type == 0 ? control : bulk;
        const uint32_t r = Transfer(e, row.code, 0x01E51000, 8 * row.packets - 7, 2);
        EXPECT_EQ(Fast(kTransfer, hc, r), row.status);
        const bool accepted = row.status == 0x40000000;
        EXPECT_EQ(ReadGuestU16(r + 34), accepted ? 2u : 0u);
        EXPECT_EQ(ReadGuestU32(last[q] + 36), accepted ? r : 0u);
        if (accepted) last[q] = r;
        EXPECT_EQ(ReadGuestU32(hc + 1056 + 8 * q), last[q]);
    }
    EXPECT_EQ(ReadGuestU16(kControlFree), 0x0031u);
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u);
}

TEST_F(TransfersTest, TdCountAndItsMaskEntry) {
    const uint32_t control = Open(0, 0x40), bulk = Open(2, 0x40);
    const uint32_t r = Transfer(bulk, 0x41, 0, 0x81, 2);
    EXPECT_EQ(Fast(kTdCount, r, bulk), 3u);
    EXPECT_EQ(Fast(kTdCount, r, control), 6u);
    WriteGuestU32(r + 20, 0x80);
    EXPECT_EQ(Fast(kTdCount, r, bulk), 2u);
    WriteGuestU32(r + 20, 0);
    EXPECT_EQ(Fast(kTdCount, r, control), 3u);
    // From the mask: eax holds the high half of a control word whose size bits are 0x20.
    WriteGuestU32(r + 20, 0x41);
    PrepareCall({});
    ctx.eax = 0xF820;
    ctx.ecx = r;
    ctx.edx = bulk;
    LookupGuestFunction(kTdCountMask)(&ctx);
    EXPECT_EQ(ctx.eax, 3u);
    EXPECT_EQ(ctx.edx, bulk);
}

TEST_F(TransfersTest, BuildEntryAtTheDataKindStore) {
    // A bulk chain whose only data TD is filled but for its kind, endpoint and request.
    const uint32_t e = Open(2, 64), r = Transfer(e, 0x41, 0x01E49000, 0, 1, 0, 4);
    WriteGuestU32(r + 20, 0x30);
    WriteGuestU8(e + 38, 1);
    const uint32_t td = tds[0];
    WriteGuestU32(kFreeTds, tds[1]);
    WriteGuestU32(e + 8, Phys(td));
    WriteGuestU32(td, 0xE1E80000);
    WriteGuestU8(td + 30, 0x77);
    PrepareCall({r});
    const uint32_t esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x20;
    WriteWords(ctx.esp, {0x23, 0, 0, 0, 0, 0, 1, hc});  // tag, last, phys, piece, left, pointer, toggle, state
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esi = td;
    ctx.edi = r;
    ctx.ebx = e;
    LookupGuestFunction(kBuildDataKind)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 8);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadGuestU8(td + 30), 0u);
    EXPECT_EQ(ReadGuestU32(td + 20), e);
    EXPECT_EQ(ReadGuestU32(td + 24), r);
    EXPECT_EQ(ReadGuestU8(td + 28), 2u);
    EXPECT_EQ(Delay(td), 4u);
    EXPECT_EQ(ReadGuestU32(td + 8), Phys(tds[1]));
    EXPECT_EQ(ReadGuestU32(e + 4), Phys(tds[1]));
    EXPECT_EQ(ReadGuestU8(tds[1] + 30), 3u);
    EXPECT_EQ(ReadGuestU16(r + 32), 0x30u);
    EXPECT_EQ(Reg(0x08), 4u);
}

TEST_F(TransfersTest, BytesMovedAgainstTheFormula) {
    const uint32_t e = Open(2, 64), r = Transfer(e, 0x41, 0, 0, 1);
    const uint32_t td = tds[23];
    auto retire = [&](uint32_t bytes, uint32_t cbp, uint32_t be) {
        WriteGuestU32(r + 20, 0x1000);
        WriteGuestU32(td, 0x00080000);
        WriteGuestU32(td + 4, cbp);
        WriteGuestU32(td + 12, be);
        WriteGuestU8(td + 29, bytes);
        WriteGuestU8(td + 28, 0);
        WriteGuestU8(td + 30, 0);
        WriteGuestU32(td + 20, e);
        WriteGuestU32(td + 24, r);
        Fast(kTdComplete, hc, td);
        return ReadGuestU32(r + 20) - 0x1000;
    };
    EXPECT_EQ(retire(64, 0x40001F00 - 3, 0x40001F00), 60u);
    EXPECT_EQ(retire(64, 0, 0x40001F00), 64u);
    EXPECT_EQ(retire(64, 0x40001FFE, 0x40002001), 60u);  // two bytes left in each page
    std::mt19937 rng(117);
    for (int i = 0; i < 300; ++i) {
        const uint32_t bytes = rng() & 0xFF, cbp = rng() | 1, be = rng();
        const uint32_t c = cbp & 0xFFF, x = be & 0xFFF;
        const uint32_t left = x >= c ? x - c + 1 : x + 4096 - c + 1;
        ASSERT_EQ(retire(bytes, cbp, be), bytes - left) << cbp << " " << be;
    }
    EXPECT_EQ(ReadGuestU16(kBulkFree), uint16_t(0x0035 + 303));
    EXPECT_TRUE(completed.empty());
}

TEST_F(TransfersTest, ShortControlReadGoesOnToTheStatusStage) {
    const uint32_t e = Open(0, 8), buffer = 0x01E4A000;
    const uint32_t r = Transfer(e, 0x40, buffer, 18, 2, 1);
    Fast(kTransfer, hc, r);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 6u);
    const uint32_t free_before = FreeTdCount();
    const uint32_t setup_block = ReadGuestU32(chain[0] + 12) - 7 + kPhysDelta;
    Retire(chain[0], 0, 0);
    Fast(kTdComplete, hc, chain[0]);
    // The setup packet's block went back first, then the setup TD.
    EXPECT_EQ(ReadGuestU32(kFreeTds), chain[0]);
    EXPECT_EQ(ReadGuestU32(chain[0] + 20), setup_block);
    EXPECT_EQ(ReadGuestU8(setup_block + 31), 0xFFu);
    // The first data TD ends short after 3 bytes; the controller halts at the next TD.
    Retire(chain[1], 9, BufferPhys(buffer + 3));
    WriteGuestU32(e + 8, Phys(chain[2]) | 1 | 2);
    Fast(kTdComplete, hc, chain[1]);
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(chain[4]) | 2);  // at the status stage, halt cleared
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(ReadGuestU32(r + 20), 3u);
    EXPECT_EQ(ReadGuestU32(r + 4), 0u);
    Retire(chain[4], 0, 0);
    Fast(kTdComplete, hc, chain[4]);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].status, 0u);
    EXPECT_EQ(ReadGuestU32(r + 20), 3u);
    EXPECT_EQ(ReadGuestU16(r + 34), 4u | 8u);
    EXPECT_EQ(ReadGuestU16(kControlFree), 0x0031u);
    EXPECT_EQ(FreeTdCount(), free_before + 6);
    EXPECT_EQ(ReadGuestU8(e + 39), 0u);
    ASSERT_EQ(CallsTo(kSlotLock).size(), 2u);
    EXPECT_EQ(CallsTo(kSlotLock)[1].args, (std::vector<uint32_t>{buffer, 18, 1}));
}

TEST_F(TransfersTest, ControlStallFinishesThroughTheStatusStage) {
    const uint32_t e = Open(0, 8), buffer = 0x01E4A000;
    const uint32_t r = Transfer(e, 0x40, buffer, 18, 2, 1);
    Fast(kTransfer, hc, r);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 6u);
    Retire(chain[0], 0, 0);
    Fast(kTdComplete, hc, chain[0]);
    Retire(chain[1], 4, BufferPhys(buffer));
    WriteGuestU32(e + 8, Phys(chain[2]) | 1);
    Fast(kTdComplete, hc, chain[1]);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].status, 0xC0000004u);
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(chain[5]));  // a control endpoint's halt is cleared
    EXPECT_EQ(ReadGuestU16(kControlFree), 0x0031u);
}

TEST_F(TransfersTest, BulkStallKeepsTheHaltAndRefundsEachTd) {
    const uint32_t e = Open(2, 8);
    const uint32_t r = Transfer(e, 0x41, 0x01E4B000, 24, 2), next = Transfer(e, 0x41, 0x01E4C000, 8, 2);
    Fast(kTransfer, hc, r);
    Fast(kTransfer, hc, next);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 5u);
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u - 4);
    Retire(chain[0], 4, BufferPhys(0x01E4B000));
    WriteGuestU32(e + 8, Phys(chain[1]) | 1);
    Fast(kTdComplete, hc, chain[0]);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].request, r);
    EXPECT_EQ(completed[0].status, 0xC0000004u);
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(chain[3]) | 1);  // halted at the next request's TD
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u - 1);
    EXPECT_EQ(ReadGuestU32(r + 20), 0u);
    // An accepted short read on a bulk endpoint: success, the halt cleared.
    const uint32_t e2 = Open(2, 8), s2 = Transfer(e2, 0x41, 0x01E4F000, 24, 2, 1);
    Fast(kTransfer, hc, s2);
    const std::vector<uint32_t> chain2 = Chain(e2);
    ASSERT_EQ(chain2.size(), 4u);
    Retire(chain2[0], 9, BufferPhys(0x01E4F000 + 5));
    WriteGuestU32(e2 + 8, Phys(chain2[1]) | 1);
    Fast(kTdComplete, hc, chain2[0]);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[1].status, 0u);
    EXPECT_EQ(ReadGuestU32(s2 + 20), 5u);
    EXPECT_EQ(ReadGuestU32(e2 + 8), Phys(chain2[3]));
}

// A chain whose request has no TD marked last (a fixture: the builder always marks one)
// is walked no further than the queue's tail, which stays; the request is not finished.
TEST_F(TransfersTest, ErrorWalkEndsAtTheQueueTail) {
    const uint32_t e = Open(2, 8), r = Transfer(e, 0x41, 0x01E4B000, 16, 2);
    Fast(kTransfer, hc, r);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 3u);
    WriteGuestU8(chain[1] + 28, 0);
    const uint32_t free_before = FreeTdCount();
    Retire(chain[0], 4, BufferPhys(0x01E4B000));
    WriteGuestU32(e + 8, Phys(chain[1]) | 1);
    Fast(kTdComplete, hc, chain[0]);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(ReadGuestU32(r + 4), 0xC0000004u);
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(chain[2]) | 1);
    EXPECT_EQ(ReadGuestU32(e + 4), Phys(chain[2]));
    EXPECT_EQ(ReadGuestU8(chain[2] + 30), 3u);
    EXPECT_EQ(ReadGuestU8(chain[2] + 31), 0x23u);
    EXPECT_EQ(FreeTdCount(), free_before + 2);
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u);
}

TEST_F(TransfersTest, InterruptEndpointStartsTheNextRequestWhenATdRetires) {
    const uint32_t e = Open(3, 8);
    const uint32_t a = Transfer(e, 0x41, 0x01E4D000, 24, 2), b = Transfer(e, 0x41, 0x01E4E000, 8, 2);
    EXPECT_EQ(Fast(kTransfer, hc, a), 0x40000000u);
    EXPECT_EQ(Fast(kTransfer, hc, b), 0x40000000u);
    EXPECT_EQ(ReadGuestU16(e + 36), 3u);
    EXPECT_EQ(ReadGuestU32(e + 40), b);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 4u);
    Retire(chain[0], 0, 0);
    Fast(kTdComplete, hc, chain[0]);
    EXPECT_EQ(ReadGuestU32(e + 40), 0u);
    EXPECT_EQ(ReadGuestU32(e + 44), 0u);
    EXPECT_EQ(ReadGuestU16(e + 36), 3u);
    EXPECT_EQ(ReadGuestU16(b + 34), 4u);
    EXPECT_EQ(Reg(0x08), 0u);  // nothing for an interrupt endpoint
    Retire(chain[1], 0, 0);
    Fast(kTdComplete, hc, chain[1]);
    EXPECT_TRUE(completed.empty());
    Retire(chain[2], 0, 0);
    Fast(kTdComplete, hc, chain[2]);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].request, a);
    EXPECT_EQ(completed[0].status, 0u);
    EXPECT_EQ(ReadGuestU32(a + 20), 24u);
    EXPECT_EQ(ReadGuestU16(e + 36), 1u);
}

TEST_F(TransfersTest, FinishTakesACancelledRequestOffTheList) {
    const uint32_t e = Open(2, 8), other = Request(0x41), r = Request(0x41);
    WriteGuestU32(hc + 1068, other);
    WriteGuestU32(other + 36, r);
    WriteGuestU32(r + 36, 0x01D0D000);
    WriteGuestU16(r + 34, 1 | 4);
    WriteGuestU8(e + 32, 1);
    WriteGuestU8(e + 16, 0x20 | 0x40);
    WriteGuestU8(e + 39, 2);
    Fast(kRequestFinish, hc, e, {r});
    EXPECT_EQ(ReadGuestU32(other + 36), 0x01D0D000u);
    EXPECT_EQ(ReadGuestU32(r + 36), 0u);
    EXPECT_EQ(ReadGuestU8(e + 32), 0u);
    EXPECT_EQ(ReadGuestU8(e + 16), 0x40u);
    EXPECT_EQ(ReadGuestU32(e) & (1u << 14), 0u);
    EXPECT_EQ(ReadGuestU8(e + 39), 1u);
    EXPECT_EQ(ReadGuestU16(r + 34), 1u | 4u | 8u);
    EXPECT_TRUE(CallsTo(kSlotLock).empty());  // no buffer
    ASSERT_EQ(completed.size(), 1u);
}

// A cancelled request missing from the list leaves the list, its link and the pause alone;
// one found there while another pause remains keeps the endpoint paused.
TEST_F(TransfersTest, FinishOfACancelledRequestOffTheListOrUnderASecondPause) {
    struct Case {
        bool on_list;
        uint8_t pauses, pauses_after, flags_after;
        uint32_t link_after;
    };
    for (const Case c : {Case{false, 1, 1, 0x60, 0x01D0E000}, Case{true, 2, 1, 0x60, 0}}) {
        const uint32_t e = Open(2, 8), other = Request(0x41), r = Request(0x41);
        WriteGuestU32(hc + 1068, other);
        WriteGuestU32(other + 36, c.on_list ? r : 0);
        WriteGuestU32(r + 36, 0x01D0E000);
        WriteGuestU16(r + 34, 1 | 4);
        WriteGuestU8(e + 32, c.pauses);
        WriteGuestU8(e + 16, 0x20 | 0x40);
        WriteGuestU8(e + 39, 3);
        Fast(kRequestFinish, hc, e, {r});
        EXPECT_EQ(ReadGuestU32(hc + 1068), other);
        EXPECT_EQ(ReadGuestU32(other + 36), c.on_list ? 0x01D0E000u : 0u);
        EXPECT_EQ(ReadGuestU32(r + 36), c.link_after);
        EXPECT_EQ(ReadGuestU8(e + 32), c.pauses_after);
        EXPECT_EQ(ReadGuestU8(e + 16), c.flags_after);
        EXPECT_NE(ReadGuestU32(e) & (1u << 14), 0u);
        EXPECT_EQ(ReadGuestU8(e + 39), 2u);
        EXPECT_EQ(ReadGuestU16(r + 34), 1u | 4u | 8u);
    }
    EXPECT_EQ(completed.size(), 2u);
}

// A stall on an interrupt endpoint: the request fails, the endpoint stays halted, and
// the TD unit it gives back lets the queued request start.
TEST_F(TransfersTest, InterruptStallKeepsTheHaltAndStartsTheQueuedRequest) {
    const uint32_t e = Open(3, 8);
    const uint32_t a = Transfer(e, 0x41, 0x01E4D000, 24, 2), b = Transfer(e, 0x41, 0x01E4E000, 8, 2);
    Fast(kTransfer, hc, a);
    Fast(kTransfer, hc, b);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 4u);
    Retire(chain[0], 4, BufferPhys(0x01E4D000));
    WriteGuestU32(e + 8, Phys(chain[1]) | 1);
    Fast(kTdComplete, hc, chain[0]);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].request, a);
    EXPECT_EQ(completed[0].status, 0xC0000004u);
    EXPECT_EQ(ReadGuestU32(e + 8) & 1, 1u);
    EXPECT_EQ(ReadGuestU32(e + 40), 0u);  // b went on to the controller
    EXPECT_EQ(ReadGuestU16(e + 36), 1u);
    EXPECT_EQ(ReadGuestU16(b + 34), 4u);
}

// A setup stage that stalls: its packet's block goes back before the error path frees the
// request's TDs up to the status stage, every budget unit comes back and the halt clears.
TEST_F(TransfersTest, SetupStallGivesBackThePacketBlockAndEveryTd) {
    const uint32_t e = Open(0, 8), buffer = 0x01E4A000;
    const uint32_t r = Transfer(e, 0x40, buffer, 18, 2, 1);
    Fast(kTransfer, hc, r);
    const std::vector<uint32_t> chain = Chain(e);
    ASSERT_EQ(chain.size(), 6u);
    const uint32_t free_before = FreeTdCount();
    Retire(chain[0], 4, 0);
    WriteGuestU32(e + 8, Phys(chain[1]) | 1 | 2);
    Fast(kTdComplete, hc, chain[0]);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].status, 0xC0000004u);
    EXPECT_EQ(ReadGuestU32(r + 20), 0u);
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(chain[5]) | 2);
    EXPECT_EQ(ReadGuestU16(kControlFree), 0x0031u);
    EXPECT_EQ(FreeTdCount(), free_before + 6);
}

}  // namespace TW_TEST_FILE_ID
