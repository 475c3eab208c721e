/*
 * Builds random but decodable input for the guest audio decoder and drives it. RandomPrefixCode
 * makes codes that TreeBuilder turns into guest lookup trees, PutPairs writes bits with such
 * codes, and Packetize cuts the frames' bits into packets. SetUp fills guest memory with tables
 * and installs the fakes, so it has to run before BareReader or DecodeAll. The input routine and
 * DecodeAll cooperate through delivered, available and packet_index: the routine stops at the
 * limit and DecodeAll raises it.
 */
#include "codec_fixture.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>

#include "runtime/kit/kit.h"

#include "runtime/guest_memory.h"

namespace codec_test {

// Starts from one empty code and splits leaves until there is one per symbol, so the set stays
// complete and prefix-free throughout. symbols.size() must not exceed 2^max_length, or no leaf is
// left to split and the random pick below never ends. A single symbol gets a code of length 0.
PrefixCode RandomPrefixCode(std::mt19937& rng, const std::vector<uint32_t>& symbols, uint32_t max_length) {
    std::vector<std::pair<uint32_t, uint32_t>> leaves{{0, 0}};  // (bits, length)
    while (leaves.size() < symbols.size()) {
        size_t pick;
        if (rng() % 2 == 0) {
            pick = 0;
            // Finds the deepest leaf that can still be split, which drives some codes towards
            // max_length. Leaf 0 is only the starting value and gives way to any splittable leaf
            // when it is full itself.
            for (size_t i = 0; i < leaves.size(); ++i)
                if (leaves[i].second < max_length && (leaves[pick].second >= max_length || leaves[i].second > leaves[pick].second))
                    pick = i;
        } else {
            do pick = rng() % leaves.size();
            while (leaves[pick].second >= max_length);
        }
        // Copied because the slot is overwritten before the second child is derived. Bits 10 of
        // length 2 become 100 and 101, both of length 3.
        const auto leaf = leaves[pick];
        leaves[pick] = {leaf.first << 1, leaf.second + 1};
        leaves.push_back({leaf.first << 1 | 1, leaf.second + 1});
    }
    std::vector<uint32_t> order = symbols;
    // Without the shuffle, code lengths would follow the order of the symbols.
    std::shuffle(order.begin(), order.end(), rng);
    PrefixCode code;
    for (size_t i = 0; i < order.size(); ++i) code[order[i]] = leaves[i];
    return code;
}

namespace {

// Two bits per level down to 16 bits, then one bit per level; every group is followed
// by as many entries again for the wide symbols of its escape leaves.
struct TreeBuilder {
    const PrefixCode& code;
    std::vector<uint16_t> entries;

    // Appends the group for codes that begin with the `depth` bits of `prefix`, then its child
    // groups behind it, and returns the group's index. A code of length 0 matches no slot, so the
    // tree needs at least two symbols.
    int Build(uint32_t prefix, uint32_t depth) {
        const uint32_t step = depth < 16 ? 2 : 1, g = 1u << step;
        const int start = static_cast<int>(entries.size());
        // The first g entries are indexed by the next `step` bits, the other g hold wide symbols.
        // 0x8000 stays in slots that nothing fills.
        entries.resize(entries.size() + 2 * g, 0x8000);
        for (uint32_t i = 0; i < g; ++i) {
            const uint32_t extended = prefix << step | i, d = depth + step;
            const PrefixCode::value_type* leaf = nullptr;
            bool inner = false;
            for (const auto& entry : code) {
                const uint32_t bits = entry.second.first, length = entry.second.second;
                // A code shorter than d fills two slots: at depth 0 the one-bit code 0 matches
                // both 00 and 01.
                if (length > depth && length <= d && (extended >> (d - length)) == bits) leaf = &entry;
                if (length > d && (bits >> (length - d)) == extended) inner = true;
            }
            const int at = start + static_cast<int>(i);
            if (leaf != nullptr) {
                const uint32_t length = leaf->second.second, symbol = leaf->first;
                // A leaf holds its length from bit 10 up and the symbol in the low ten bits. 1020
                // to 1023 are taken by the escapes, so larger symbols go to the group's second
                // half.
                if (symbol < 1020) {
                    entries[at] = static_cast<uint16_t>(0x8000 | length << 10 | symbol);
                } else {
                    // `first` is the first slot the code covers, and s is chosen so that at + 1 +
                    // s is the wide entry from every covered slot. With g = 4 and the one-bit code
                    // 1, slots 2 and 3 get s = 3 and 2, and both lead to start + 6.
                    const uint32_t first = (extended >> (d - length) << (d - length)) & (g - 1);
                    const uint32_t s = g - 1 - i + first;
                    entries[at] = static_cast<uint16_t>(0x8000 | length << 10 | (1020 + s));
                    entries[start + g + first] = static_cast<uint16_t>(symbol);
                }
            } else if (inner) {
                // Build grows `entries` and may move its storage, so the slot is written by index
                // after the call. The link is the distance in entries from this slot; it is
                // positive because children are appended, and must stay below 0x8000 to be told
                // from a leaf.
                const int child = Build(extended, d);
                entries[at] = static_cast<uint16_t>(child - at);
            }
        }
        return start;
    }
};

}  // namespace

// Links inside the tree are relative, so the same entries work at any address.
uint32_t CodecFixture::WriteTree(uint32_t address, const PrefixCode& code) {
    TreeBuilder builder{code, {}};
    builder.Build(0, 0);
    WriteBytes(address, builder.entries.data(), builder.entries.size() * 2);
    return static_cast<uint32_t>(builder.entries.size() * 2);
}

CodecFixture::CoefTables CodecFixture::WriteCoefTables(uint32_t tree, uint32_t runs, uint32_t levels,
                                                       std::mt19937& rng) {
    CoefTables t;
    std::vector<uint32_t> symbols;
    const uint32_t count = 40;
    // Symbols 0 and 1 get codes but no run or level entry; PutPairs uses 0 as the escape.
    for (uint32_t s = 0; s < count + 2; ++s) symbols.push_back(s);
    t.code = RandomPrefixCode(rng, symbols, 14);
    for (uint32_t i = 0; i < count; ++i) {
        t.runs.push_back(rng() % 7);
        t.levels.push_back(1 + rng() % 60);
        const uint16_t run = static_cast<uint16_t>(t.runs.back()), level = static_cast<uint16_t>(t.levels.back());
        WriteBytes(runs + 2 * i, &run, 2);
        WriteBytes(levels + 2 * i, &level, 2);
    }
    WriteTree(tree, t.code);
    return t;
}

std::vector<Pair> CodecFixture::RandomPairs(std::mt19937& rng, const CoefTables& t, uint32_t gain, uint32_t coded,
                                            uint32_t count) {
    std::vector<Pair> pairs;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Pair p;
        p.negative = rng() % 2;
        if (rng() % 5 == 0) {
            // Gives 1 to 2^width - 1, never 0: for a gain index of 45 the width is 9 and the range
            // 1 to 511.
            p.level = 1 + rng() % ((1u << LevelWidth(gain)) - 1);
            p.run = rng() % 30;
        } else {
            p.symbol = 2 + rng() % 40;
            p.level = t.levels[p.symbol - 2];
            p.run = t.runs[p.symbol - 2];
        }
        // The pair's coefficient would land at cursor + run. From cursor 10 a run of 3 lands on 13
        // and moves the cursor to 14; a pair that reaches `coded` ends the list early.
        if (cursor + p.run >= coded) break;
        cursor += p.run + 1;
        pairs.push_back(p);
    }
    return pairs;
}

void CodecFixture::PutPairs(BitWriter& w, const CoefTables& t, const std::vector<Pair>& pairs, uint32_t log2n,
                            uint32_t level_width) {
    for (const Pair& p : pairs) {
        if (p.symbol >= 2) {
            w.PutCode(t.code.at(p.symbol));
            w.Put(p.negative ? 0 : 1, 1);
        } else {
            w.PutCode(t.code.at(0));
            // The run has log2n bits, so runs up to 29 need log2n of at least 5. With log2n 5,
            // level 3, run 2 and a positive sign the value is 3 << 6 | 2 << 1 | 1 = 197.
            w.Put(p.level << (log2n + 1) | p.run << 1 | (p.negative ? 0 : 1), log2n + level_width + 1);
        }
    }
}

void CodecFixture::SetUp() {
    GuestFixture::SetUp();
    Fake(kMalloc, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
        // Failed calls count too, but leave heap_next alone. The index starts at 0, so the default
        // of -1 never matches.
        if (allocation_calls++ == fail_allocation_at) return 0;
        const uint32_t block = heap_next;
        // Blocks are handed out in sequence and never reused; sizes round up to 16, so 17 bytes
        // take 32.
        heap_next += (a[0] + 15) & ~15u;
        std::memset(GuestPtr(block), 0xA5, a[0]);  // the runtime's blocks are not cleared
        return block;
    }));
    // The runtime's x87 power routine: st(1) base, st(0) exponent -> st(0).
    Fake(kPow, [](GuestContext* c) {
        const double exponent = guest::FpuPop(c), base = guest::FpuPop(c);
        guest::FpuPush(c, std::pow(base, exponent));
        // This handler has no Cdecl wrapper, so it steps over the return address itself.
        c->esp += 4;
    });
    // Bit masks; critical frequencies; floats of the configuration and the band layout.
    for (uint32_t k = 0; k <= 32; ++k) WriteWords(kMasks + 4 * k, {k == 32 ? 0xFFFFFFFFu : (1u << k) - 1});
    static const uint16_t kCrit[25] = {102,  198,  301,  404,  513,  627,  771,  919,  1083, 1268, 1479, 1722, 2003,
                                       2317, 2704, 3149, 3702, 4398, 5303, 6397, 7702, 9498, 12003, 15497, 24503};
    WriteBytes(kCritical, kCrit, sizeof kCrit);
    WriteFloat(0x23fc60, 8.25f);    // K1
    WriteFloat(0x263874, 1.1f);     // K2
    WriteFloat(0x263a8c, 1.9f);     // K3, A3
    WriteFloat(0x2636c4, 0.2031f);  // K4
    WriteFloat(0x25defc, 1.375f);   // K5
    WriteDouble(0x2638b0, 6.5);     // K6
    WriteDouble(0x22f438, 1.3125);  // quarter-root K
    WriteFloat(0x22f1d4, 1.03125f);      // K7
    WriteFloat(0x22f334, 0.4375f);       // K8
    WriteFloat(0x23d298, 0.53125f);      // K9, transform scale
    WriteFloat(0x247544, 0.2421875f);    // K10
    const std::pair<uint32_t, float> a[] = {{0x263aa0, 0.71f}, {0x2501a0, 0.83f}, {0x24cfe8, 0.62f}, {0x2520a0, 0.57f},
                                            {0x2557fc, 0.66f}, {0x24ed08, 0.93f}, {0x263a9c, 0.27f}, {0x240324, 1.35f},
                                            {0x23d0b0, 0.39f}, {0x23d29c, 1.61f}};
    for (const auto& [address, value] : a) WriteFloat(address, value);
    WriteFloat(0x263a88, 0.7071f);  // reseed factor
    // Gain and band-factor tables.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(0.5f, 1.5f);
    for (uint32_t g = 0; g < 146; ++g) WriteFloat(kGainMantissa + 4 * g, unit(rng) * 3.0f);
    for (uint32_t e = 0; e < 19; ++e) WriteFloat(kGainExponent + 4 * e, unit(rng) * static_cast<float>(1u << e));
    for (uint32_t e = 0; e < 72; ++e) WriteFloat(kBandFactors + 4 * e, unit(rng));
    WriteFloat(0x263a80, 0.3317f);
    WriteFloat(0x263a84, 0.2213f);
    WriteDouble(0x263a78, 1.1171875);  // D, the power base
    WriteFloat(0x23d09c, 0.9875f);
    // Processor-test caches: not yet tested.
    WriteWords(0x208970, {0});
    WriteWords(0x481378, {0});
    WriteWords(0x208974, {0xFFFFFFFFu});
    WriteWords(0x208978, {0xFFFFFFFFu});
    // Band-scale code: symbols 40 .. 80.
    std::vector<uint32_t> scale_symbols;
    for (uint32_t s = 40; s <= 80; ++s) scale_symbols.push_back(s);
    std::mt19937 code_rng(5);
    scale_code = RandomPrefixCode(code_rng, scale_symbols, 12);
    WriteTree(kScaleTree, scale_code);

    // Hands out one piece per call through the guest's buffer, and a count of 0 when the packets
    // or the limit run out. `delivered` grows by one per piece, so `available` is a limit in
    // pieces.
    input_routine = FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& args) -> uint32_t {
        const uint32_t data = args[0], count = args[1], buffer = args[3];
        if (packet_index >= packets.size() || delivered >= available) {
            WriteGuestU32(count, 0);
            return 0;
        }
        const std::string& packet = packets[packet_index];
        uint32_t piece = piece_min + (piece_max > piece_min ? piece_rng() % (piece_max - piece_min + 1) : 0);
        // A piece never crosses a packet's end, so the 3 returned at offset 0 marks every packet
        // start.
        piece = std::min<uint32_t>({piece, 128u, static_cast<uint32_t>(packet.size() - packet_offset)});
        std::memcpy(GuestPtr(buffer), packet.data() + packet_offset, piece);
        WriteGuestU32(data, buffer);
        WriteGuestU32(count, piece);
        const uint32_t r = packet_offset == 0 ? 3 : 0;
        packet_offset += piece;
        ++delivered;
        if (packet_offset == packet.size()) {
            ++packet_index;
            packet_offset = 0;
        }
        return r;
    }));
}

// Links stream, context and reader by hand, without opening a stream. SetUp must have created
// input_routine.
uint32_t CodecFixture::BareReader(bool header_mode, uint32_t offset_width) {
    // Zeroed, as the stream state's and the context's allocations leave them.
    bare_stream = AllocZeroedData(416);
    bare_context = AllocZeroedData(1072);
    WriteWords(bare_stream, {bare_context});
    WriteWords(bare_context + 100, {header_mode ? 1u : 0u});
    WriteWords(bare_context + 8, {offset_width});
    const uint32_t reader = bare_stream + 48;
    CallStdcall(kBitreaderReset, {reader, header_mode ? 1u : 0u});
    // Written after the reset call, so that it cannot overwrite these fields.
    WriteWords(reader, {input_routine});
    WriteWords(reader + 8, {bare_stream});
    WriteWords(bare_stream + 356, {header_mode ? kPeekExact : kPeek});
    return reader;
}

void CodecFixture::Packetize(const std::vector<BitWriter>& frames, uint32_t size, uint32_t offset_width,
                             uint32_t first_sequence) {
    // Header size in bits. 8 * size must be larger, or the payload size below is not positive and
    // the packet loop breaks down.
    const uint32_t header = 8 + offset_width;
    std::vector<uint64_t> starts;
    BitWriter all;
    for (const BitWriter& f : frames) {
        starts.push_back(all.bit_count);
        // Copied bit by bit because a frame may end, and the next begin, inside a byte.
        for (uint64_t i = 0; i < f.bit_count; ++i) all.Put((f.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
    }
    const uint64_t per_packet = 8ull * size - header;
    packets.clear();
    // Running 64 bits past the end puts at least that many zero bits after the last frame, if need
    // be in a packet of its own.
    for (uint64_t at = 0, p = 0; at < all.bit_count + 64; at += per_packet, ++p) {
        uint32_t count = 0;
        uint64_t first_start = ~0ull;
        for (uint64_t s : starts)
            if (s >= at && s < at + per_packet) ++count, first_start = std::min(first_start, s);
        // Relative to the payload, not the header: with 494 payload bits, a frame starting at bit
        // 500 has offset 6 in the second packet. It is 0 when no frame starts here, which only the
        // count of 0 tells apart.
        const uint64_t offset = first_start == ~0ull ? 0 : first_start - at;
        BitWriter w;
        w.Put((first_sequence + p) & 15, 4);
        // Only four bits are kept, so at most 15 frames may start in one packet.
        w.Put(count, 4);
        w.Put(static_cast<uint32_t>(offset), offset_width);
        for (uint64_t i = at; i < at + per_packet; ++i)
            w.Put(i < all.bit_count ? (all.bytes[i / 8] >> (7 - i % 8)) & 1 : 0, 1);
        packets.emplace_back(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size());
    }
}

uint32_t CodecFixture::DecodeAll(uint32_t stream, uint32_t step_pieces, const std::function<void(uint32_t)>& decoded,
                                 int* gaps) {
    const uint32_t out = AllocData(4);
    bool begin = true;
    // The bound makes a decoder that stops progressing end with 0xFFFFFFFF instead of hanging the
    // test.
    for (int guard = 0; guard < 200000; ++guard) {
        uint32_t r;
        if (begin) {
            r = CallStdcall(kPayloadBegin, {stream});
            if (r == 0) begin = false;
        } else {
            r = CallStdcall(kPayloadDecode, {stream, out});
            // 4 also ends the frame's last block when it used up the packet's frames.
            const bool block = static_cast<int32_t>(r) >= 0 && (r != 4 || Read(stream + 20) == 1);
            if (r == 4) begin = true;
            if (r == kGap) {
                begin = true;
                if (gaps != nullptr) ++*gaps;
            }
            // The callback gets the guest address of the output word, which the next decode call
            // is given again, so it must read the word now.
            if (block) decoded(out);
        }
        // While beginning a packet, kEFail is taken as a lack of input; from the decode call it is
        // a failure.
        if (r == kNeedInput || (begin && r == kEFail)) {
            if (packet_index >= packets.size()) return 0;
            // Grants 1 to step_pieces more pieces. The unlimited case uses half the 64-bit range
            // so that adding `delivered` does not wrap. `available` starts unlimited, so stepping
            // takes effect only if the caller lowers it first.
            available = delivered + (step_pieces ? 1 + piece_rng() % step_pieces : ~0ull >> 1);
            continue;
        }
        if (static_cast<int32_t>(r) < 0 && r != kGap) return r;
    }
    return 0xFFFFFFFF;
}

uint32_t CodecFixture::Read(uint32_t a) { return ReadGuestU32(a); }

float CodecFixture::F(uint32_t a) {
    uint32_t bits = ReadGuestU32(a);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace codec_test
