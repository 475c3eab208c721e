// Bundle readers against a model of each chunk form on random streams and random code
// tables, the fill and count edges, the rooms that cut overlong chunks, and the readers'
// secondary entries entered on a frame laid out by hand.
#include <random>
#include <vector>

#include "guest/console/video_decoding/value_bundles.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"
#include "plane_stream.h"

namespace {

constexpr uint32_t kBlockTypes = 0x20e690, kColorsSigned = 0x20e8f0, kColors = 0x20ebd0, kRuns = 0x20ee80,
                   kPatterns = 0x20f070, kMotion = 0x20f270, kDc = 0x20f4e0;
constexpr uint32_t kRunLengths = 0x264484;
constexpr uint8_t kRunLength[4] = {8, 4, 16, 12};  // symbols 12..15

// Bits as the stream holds them; reads past the end give zeros, as the zeroed stream does.
struct BitModel {
    std::vector<int> bits;
    size_t at = 0;
    uint32_t Peek(uint32_t n) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v |= uint32_t(at + i < bits.size() ? bits[at + i] : 0) << i;
        return v;
    }
    uint32_t Read(uint32_t n) {
        const uint32_t v = Peek(n);
        at += n;
        return v;
    }
};

// A code tree as the test lays it out: order, peek length, table bytes.
struct TreeModel {
    uint8_t order[16];
    uint32_t length;
    std::vector<uint8_t> table;
    uint32_t Decode(BitModel& s) const {
        const uint8_t e = table[s.Peek(length)];
        s.at += e >> 4;
        return order[e & 15];
    }
};

struct BundlesTest : GuestFixture {
    std::mt19937 rng{0x20e6};
    uint32_t reader = 0, stream = 0, bundle = 0, buffer = 0, set = 0;
    static constexpr uint32_t kBufferBytes = 2048;
    TreeModel tree{}, nibble[16]{};
    uint32_t tables = 0;  // 17 code tables of up to 32 bytes

    void SetUp() override {
        GuestFixture::SetUp();
        for (uint32_t s = 12; s < 16; ++s) WriteGuestU8(kRunLengths + s, kRunLength[s - 12]);
        reader = AllocData(16);
        stream = AllocData(8192);
        bundle = AllocData(48);
        buffer = AllocData(kBufferBytes + 64);
        set = AllocData(400);
        tables = AllocData(17 * 32);
    }
    TreeModel RandomTree(uint32_t order_at, uint32_t length_at, uint32_t table_at, uint32_t table) {
        TreeModel t;
        for (int i = 0; i < 16; ++i) t.order[i] = uint8_t(i);
        std::shuffle(t.order, t.order + 16, rng);
        t.length = 2 + rng() % 4;
        t.table.resize(size_t(1) << t.length);
        for (auto& e : t.table) {
            const uint32_t length = 1 + rng() % t.length;  // before the low bits
            e = uint8_t((length << 4) | (rng() % 16));
        }
        WriteBytes(order_at, t.order, 16);
        WriteGuestU32(length_at, t.length);
        WriteGuestU32(table_at, table);
        WriteBytes(table, t.table.data(), t.table.size());
        return t;
    }
    void MakeTrees() {
        tree = RandomTree(bundle + 16, bundle + 32, bundle + 36, tables + 16 * 32);
        for (uint32_t t = 0; t < 16; ++t)
            nibble[t] = RandomTree(set + 16 * t, set + 256 + 4 * t, set + 320 + 4 * t, tables + 32 * t);
    }
    void MakeBundle(uint32_t count_bits, uint32_t first = 0, uint32_t second = 0) {
        WriteWords(bundle, {0x7777, 0x7777, first, second});
        WriteGuestU32(bundle + 40, count_bits);
        WriteGuestU32(bundle + 44, buffer);
        std::vector<uint8_t> guard(kBufferBytes + 64, 0xA5);
        WriteBytes(buffer, guard.data(), guard.size());
    }
    void Place(const std::vector<int>& bits, uint32_t held) {
        video_test::PlacePlaneBits(bits, held, reader, stream, 8192, 0x5EED0003);
    }
    uint32_t Consumed(uint32_t held) { return video_test::ConsumedPlaneBits(reader, stream, held); }
    std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) { return video_test::GuestBytes(a, n); }
    std::vector<int> RandomBits(size_t n) { return video_test::RandomPlaneBits(rng, n); }
    // A tree of plain 4-bit codes: the symbol is the peeked nibble.
    void PlainTree(uint32_t order_at, uint32_t length_at, uint32_t table_at) {
        const uint32_t table = AllocData(16);
        for (uint32_t i = 0; i < 16; ++i) {
            WriteGuestU8(table + i, uint8_t(0x40 | i));
            WriteGuestU8(order_at + i, uint8_t(i));
        }
        WriteGuestU32(length_at, 4);
        WriteGuestU32(table_at, table);
    }
    void Call(uint32_t routine) {
        if (routine == kPatterns) {
            PrepareCall({reader});  // edi carries the bundle
            ctx.edi = bundle;
            LookupGuestFunction(routine)(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop - 4);
            EXPECT_EQ(ctx.edi, bundle);
        } else {
            CallCdecl(routine, {bundle, reader, set});
        }
    }
};

// The chunk the description gives, as bytes of the buffer (n elements; the rest guard).
std::vector<uint8_t> ModelChunk(uint32_t routine, BitModel& s, uint32_t count_bits, uint32_t dc_width, bool dc_signed,
                                const TreeModel& tree, const TreeModel* nibble, uint32_t& last_nibble, uint32_t& n) {
    n = s.Read(count_bits);
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) { out.push_back(uint8_t(v)); };
    if (n == 0) return out;
    if (routine == kBlockTypes) {
        if (s.Read(1)) {
            out.assign(n, uint8_t(s.Read(4)));
            return out;
        }
        int left = int(n);
        uint8_t last = 0;
        while (left > 0) {
            const uint32_t sym = tree.Decode(s);
            if (sym <= 11) {
                put(sym), last = uint8_t(sym), --left;
            } else {
                const int r = kRunLength[sym - 12];
                for (int i = 0; i < r; ++i) put(last);
                left -= r;
            }
        }
        out.resize(n);
        return out;
    }
    if (routine == kColors || routine == kColorsSigned) {
        const bool fill = s.Read(1);
        for (uint32_t i = 0; i < (fill ? 1 : n); ++i) {
            const uint32_t h = nibble[last_nibble].Decode(s);
            last_nibble = h;
            const uint32_t v = h * 16 + tree.Decode(s);
            put(routine == kColors ? v : v < 128 ? 128 + v : 128 - (v - 128));
        }
        if (fill) out.assign(n, out[0]);
        return out;
    }
    if (routine == kPatterns) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t a = tree.Decode(s);
            put(a + 16 * tree.Decode(s));
        }
        return out;
    }
    if (routine == kRuns || routine == kMotion) {
        const bool motion = routine == kMotion;
        auto sign = [&](uint32_t v) { return motion && v != 0 && s.Read(1) ? 0u - v : v; };
        if (s.Read(1)) {
            const uint32_t v = sign(s.Read(4));
            out.assign(n, uint8_t(v));
            return out;
        }
        for (uint32_t i = 0; i < n; ++i) put(sign(tree.Decode(s)));
        return out;
    }
    // DC values.
    auto put16 = [&](uint32_t v) { put(v), put(v >> 8); };
    uint32_t d = 0;
    if (dc_signed) {
        d = s.Read(dc_width - 1);
        if (d != 0 && s.Read(1)) d = 0u - d;
    } else {
        d = s.Read(dc_width);
    }
    put16(d);
    for (uint32_t left = n - 1; left > 0;) {
        const uint32_t g = std::min(left, 8u), w = s.Read(4);
        for (uint32_t i = 0; i < g; ++i) {
            if (w != 0) {
                uint32_t e = s.Read(w);
                if (e != 0 && s.Read(1)) e = 0u - e;
                d += e;
            }
            put16(d);
        }
        left -= g;
    }
    return out;
}

TEST_F(BundlesTest, RandomChunksMatchTheModel) {
    const uint32_t routines[] = {kBlockTypes, kColors, kColorsSigned, kPatterns, kRuns, kMotion, kDc, kDc};
    for (int trial = 0; trial < 2400; ++trial) {
        const int which = trial % 8;
        const uint32_t routine = routines[which];
        MakeTrees();
        const uint32_t count_bits = 3 + rng() % 5, dc_width = 11 - rng() % 3;
        const bool dc_signed = which == 7;
        MakeBundle(count_bits, routine == kDc ? dc_width : 4, dc_signed ? 1024 : 0);
        const uint32_t start_nibble = rng() % 16;
        WriteGuestU32(set + 384, start_nibble);
        std::vector<int> bits = RandomBits(3000);
        if (trial % 16 < 2) bits[count_bits] = 1;  // the fill forms now and then, even for short counts
        const uint32_t held = rng() % 32;
        Place(bits, held);
        Call(routine);
        BitModel s{bits};
        uint32_t last = start_nibble, n = 0;
        const auto chunk = ModelChunk(routine, s, count_bits, dc_width, dc_signed, tree, nibble, last, n);
        const uint32_t element = routine == kDc ? 2 : 1;
        ASSERT_EQ(Consumed(held), s.at) << trial;
        // Words are fetched only when their bits are needed: 0..31 bits stay in the buffer.
        const size_t fetched = s.at > held ? (s.at - held + 31) / 32 : 0;
        ASSERT_EQ(ReadGuestU32(reader), stream + 4 * uint32_t(fetched)) << trial;
        if (n == 0) {
            EXPECT_EQ(ReadWords(bundle, 2), (std::vector<uint32_t>{buffer + 4, buffer}));
            continue;
        }
        EXPECT_EQ(ReadWords(bundle, 2), (std::vector<uint32_t>{buffer, buffer + n * element})) << trial;
        ASSERT_EQ(Bytes(buffer, n * element), chunk) << trial << " routine " << std::hex << routine;
        EXPECT_EQ(ReadGuestU8(buffer + n * element), 0xA5) << trial;
        if (routine == kColors || routine == kColorsSigned) {
            EXPECT_EQ(ReadGuestU32(set + 384), last);
        }
        EXPECT_EQ(ReadWords(reader, 2)[1], 0x5EED0003u);
    }
}

std::vector<int> Bits(std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
    std::vector<int> b;
    for (auto [v, n] : fields) {
        for (uint32_t i = 0; i < n; ++i) b.push_back(int((v >> i) & 1));
    }
    return b;
}

TEST_F(BundlesTest, CountsFillsAndSigns) {
    PlainTree(bundle + 16, bundle + 32, bundle + 36);
    for (uint32_t t = 0; t < 16; ++t) PlainTree(set + 16 * t, set + 256 + 4 * t, set + 320 + 4 * t);
    // Count 0: the bundle is never refilled.
    MakeBundle(5);
    Place(Bits({{0, 5}, {31, 5}}), 0);
    Call(kRuns);
    EXPECT_EQ(Consumed(0), 5u);
    Call(kRuns);
    EXPECT_EQ(Consumed(0), 5u);
    // Colour fill: one high and one low symbol, the last nibble once.
    MakeBundle(5);
    WriteGuestU32(set + 384, 3);
    Place(Bits({{6, 5}, {1, 1}, {0xC, 4}, {0x5, 4}, {0xF, 8}}), 0);
    Call(kColors);
    EXPECT_EQ(Consumed(0), 14u);
    EXPECT_EQ(Bytes(buffer, 7), (std::vector<uint8_t>{0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xC5, 0xA5}));
    EXPECT_EQ(ReadGuestU32(set + 384), 0xCu);
    // Sign and magnitude around 128.
    MakeBundle(5);
    Place(Bits({{4, 5}, {0, 1}, {8, 4}, {0, 4}, {0xF, 4}, {0xF, 4}, {0, 4}, {0, 4}, {7, 4}, {0xF, 4}}), 0);
    Call(kColorsSigned);
    EXPECT_EQ(Bytes(buffer, 4), (std::vector<uint8_t>{128, 1, 128, 255}));
    // Motion fill 0 takes no sign bit; a fill of 5 with its sign set is -5.
    MakeBundle(5);
    Place(Bits({{3, 5}, {1, 1}, {0, 4}, {1, 1}}), 0);
    Call(kMotion);
    EXPECT_EQ(Consumed(0), 10u);
    EXPECT_EQ(Bytes(buffer, 4), (std::vector<uint8_t>{0, 0, 0, 0xA5}));
    MakeBundle(5);
    Place(Bits({{3, 5}, {1, 1}, {5, 4}, {1, 1}}), 0);
    Call(kMotion);
    EXPECT_EQ(Bytes(buffer, 3), (std::vector<uint8_t>{0xFB, 0xFB, 0xFB}));
    // DC count 1: the start value alone; group width 0 repeats the running value.
    MakeBundle(4, 11, 0);
    Place(Bits({{1, 4}, {0x5AB, 11}, {0xF, 4}}), 0);
    Call(kDc);
    EXPECT_EQ(Consumed(0), 15u);
    EXPECT_EQ(ReadGuestU16(buffer), 0x5ABu);
    MakeBundle(4, 11, 1);
    Place(Bits({{4, 4}, {9, 10}, {1, 1}, {0, 4}}), 0);
    Call(kDc);
    EXPECT_EQ(Consumed(0), 19u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU16(buffer + 2 * i), 0xFFF7u) << i;
}

TEST_F(BundlesTest, RoomsCutOverlongChunks) {
    PlainTree(bundle + 16, bundle + 32, bundle + 36);
    uint32_t buffers[9] = {}, rooms[9] = {};
    buffers[4] = buffer, rooms[4] = 12;
    guest::video::SetBundleRooms(buffers, rooms);
    // A fill of 100 bytes into a room of 12.
    MakeBundle(7);
    Place(Bits({{100, 7}, {1, 1}, {9, 4}}), 0);
    Call(kRuns);
    EXPECT_EQ(ReadWords(bundle, 2), (std::vector<uint32_t>{buffer, buffer + 100}));
    EXPECT_EQ(Bytes(buffer, 13), (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0xA5}));
    // A run of 16 past a count of 2 writes inside the room only; 40 DC values too.
    MakeBundle(7);
    Place(Bits({{2, 7}, {0, 1}, {7, 4}, {14, 4}}), 0);
    Call(kBlockTypes);
    EXPECT_EQ(Consumed(0), 16u);
    EXPECT_EQ(Bytes(buffer, 13), (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0xA5}));
    MakeBundle(7, 11, 0);
    std::vector<int> bits = Bits({{40, 7}, {3, 11}});
    for (int g = 0; g < 5; ++g) bits.insert(bits.end(), {0, 0, 0, 0});
    Place(bits, 0);
    Call(kDc);
    EXPECT_EQ(Consumed(0), bits.size());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadGuestU16(buffer + 2 * i), 3u);
    EXPECT_EQ(ReadGuestU16(buffer + 12), 0xA5A5u);
    uint32_t none[9] = {};
    guest::video::SetBundleRooms(none, none);
}

// The readers' frame: ebp, ebx, esi, edi pushed, 24 bytes of locals (reader copy, write
// limit, fill count), then the return address and the arguments.
void EnterFrame(GuestContext& ctx, uint32_t reader_copy_from, uint32_t limit, uint32_t fill) {
    for (uint32_t r : {ctx.ebp, ctx.ebx, ctx.esi, ctx.edi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esp -= 24;
    for (uint32_t i = 0; i < 16; i += 4) WriteGuestU32(ctx.esp + i, ReadGuestU32(reader_copy_from + i));
    WriteGuestU32(ctx.esp + 16, limit);
    WriteGuestU32(ctx.esp + 20, fill);
}

TEST_F(BundlesTest, SecondaryEntriesContinueTheirReaders) {
    PlainTree(bundle + 16, bundle + 32, bundle + 36);
    for (uint32_t t = 0; t < 16; ++t) PlainTree(set + 16 * t, set + 256 + 4 * t, set + 320 + 4 * t);
    const uint32_t copy = AllocData(16);
    auto enter = [&](std::vector<int> bits, uint32_t fill) {
        Place(bits, 0);
        for (uint32_t i = 0; i < 16; i += 4) WriteGuestU32(copy + i, ReadGuestU32(reader + i));
        WriteWords(reader, {0xDEAD0000, 0xDEAD0004, 0xDEAD0008, 0xDEAD000C});  // written back from the copy
        PrepareCall({bundle, reader, set});
        EnterFrame(ctx, copy, buffer + 64, fill);
    };
    auto run = [&](uint32_t entry) {
        const uint32_t top = ctx.esp + 24 + 16 + 4;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, top);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    };
    // Block types at the symbol test: eax = 13 repeats the last value (ebx) by 4.
    MakeBundle(5);
    enter(Bits({{3, 4}}), 0);
    ctx.eax = 13, ctx.esi = buffer + 1, ctx.edi = 5, ctx.ebx = 0x22;  // the run leaves one
    run(0x20e800);
    EXPECT_EQ(Bytes(buffer, 7), (std::vector<uint8_t>{0xA5, 0x22, 0x22, 0x22, 0x22, 3, 0xA5}));
    EXPECT_EQ(Consumed(0), 4u);
    // Colours at the high-nibble decode: two colours left, last nibble 6 in ebx.
    MakeBundle(5);
    enter(Bits({{0xA, 4}, {0xB, 4}, {0xC, 4}, {0xD, 4}}), 0);
    ctx.esi = buffer + 2, ctx.edi = 2, ctx.ebx = 6;
    run(0x20ecab);
    EXPECT_EQ(Bytes(buffer, 5), (std::vector<uint8_t>{0xA5, 0xA5, 0xAB, 0xCD, 0xA5}));
    EXPECT_EQ(ReadGuestU32(set + 384), 0xCu);
    EXPECT_EQ(Consumed(0), 16u);
    // Colours at the count test: none left, a fill of 5 replicates the first byte.
    MakeBundle(5);
    enter({}, 5);
    WriteGuestU8(buffer, 0x3C);
    ctx.esi = buffer + 1, ctx.edi = 0, ctx.ebx = 9;
    run(0x20ee00);
    EXPECT_EQ(Bytes(buffer, 6), (std::vector<uint8_t>{0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0xA5}));
    EXPECT_EQ(ReadGuestU32(set + 384), 9u);
    EXPECT_EQ(ReadGuestU32(reader), stream);
    // Colours at the epilogue: registers restored, nothing written back.
    enter({}, 0);
    ctx.ebx = 1, ctx.esi = 2, ctx.edi = 3, ctx.ebp = 4;
    run(0x20ee6d);
    EXPECT_EQ(ReadGuestU32(reader), 0xDEAD0000u);
    // DC after the sign bit: eax = -3 added to the running value in ebp; one more delta of
    // width 2 in the group, then one group of width 0 repeats.
    MakeBundle(5, 11, 1);
    enter(Bits({{2, 2}, {1, 1}, {0, 4}}), 0);
    ctx.eax = 0u - 3, ctx.ebp = 100, ctx.esi = buffer + 2, ctx.edi = 2, ctx.ebx = 1, ctx.ecx = 2;
    run(0x20f756);
    EXPECT_EQ(ReadGuestU16(buffer + 2), 97u);
    EXPECT_EQ(ReadGuestU16(buffer + 4), 95u);
    EXPECT_EQ(ReadGuestU16(buffer + 6), 95u);
    EXPECT_EQ(ReadGuestU16(buffer + 8), 0xA5A5u);
    EXPECT_EQ(Consumed(0), 7u);
}

}  // namespace
