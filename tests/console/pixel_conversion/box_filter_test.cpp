// The box filter: the integer kernels against the per-field rounded mean and against the
// float path through the real codecs, the float paths bit for bit over stand-in codecs,
// and the jobs each routine declines.
#include "resampling_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBox2d = 0x1c32ba, kBoxVolume = 0x1c35f0, kAdd = 0x1c2caa, kScale = 0x1c2cd6;
constexpr uint32_t kFail = 0x80004005, kOutOfMemory = 0x8007000E;

class BoxTest : public ResamplingFixture {
protected:
    // The fake heap's bytes around the blocks a call will allocate (below them and after
    // each one) are marked before the call and must keep the mark after it, so a row read
    // or written outside its block shows. Returns the index of the call's first allocation.
    static constexpr uint8_t kMark = 0xA5;
    static constexpr uint32_t kBelow = 0x400, kAbove = 0x4000;
    size_t MarkAroundFreshBlocks() {
        // A freed block first, so that the bytes below the fresh ones are the heap's.
        const uint32_t spacer = CallCdecl(0x11000, {kBelow});
        CallCdecl(0x11020, {spacer});
        uint32_t next = kHeapBase;
        for (const AllocatorCall& c : allocator_calls)
            if (c.result != 0) next = std::max(next, c.result + ((c.size + 16) & ~15u));
        window_ = next - kBelow;
        marked_.assign(next + kAbove - window_, false);
        for (uint32_t at = window_; at < next + kAbove; ++at)
            if (!InsideAny(at, heap_blocks)) WriteGuest<uint8_t>(at, kMark), marked_[at - window_] = true;
        return first_call_ = allocator_calls.size();
    }
    bool MarksKept() {
        std::map<uint32_t, uint32_t> fresh;
        for (size_t n = first_call_; n < allocator_calls.size(); ++n)
            if (allocator_calls[n].result != 0) fresh[allocator_calls[n].result] = allocator_calls[n].size;
        for (uint32_t i = 0; i < marked_.size(); ++i)
            if (marked_[i] && !InsideAny(window_ + i, fresh) && ReadGuest<uint8_t>(window_ + i) != kMark) return false;
        return true;
    }
    // The sizes the call asked for, in order.
    std::vector<uint32_t> FreshSizes() {
        std::vector<uint32_t> sizes;
        for (size_t n = first_call_; n < allocator_calls.size(); ++n)
            if (allocator_calls[n].slot == 0) sizes.push_back(allocator_calls[n].size);
        return sizes;
    }

private:
    static bool InsideAny(uint32_t at, const std::map<uint32_t, uint32_t>& blocks) {
        auto it = blocks.upper_bound(at);
        if (it == blocks.begin()) return false;
        --it;
        return at < it->first + it->second;
    }
    uint32_t window_ = 0;
    std::vector<bool> marked_;
    size_t first_call_ = 0;
};

TEST_F(BoxTest, ColorAddAndScale) {
    std::mt19937 rng(120);
    std::uniform_real_distribution<float> v(-100.0f, 100.0f);
    const uint32_t a = AllocData(16), b = AllocData(16), out = AllocData(16);
    for (int n = 0; n < 500; ++n) {
        Rgba x, y;
        for (int c = 0; c < 4; ++c) x.c[c] = v(rng), y.c[c] = v(rng);
        WriteColors(a, {x});
        WriteColors(b, {y});
        EXPECT_EQ(CallThiscall(kAdd, a, {out, b}), out);
        ASSERT_TRUE(SameColor(ReadColors(out, 1)[0], AddColors(x, y)));
        EXPECT_EQ(CallThiscall(kScale, a, {a, Bits(y.c[1])}), a);  // out may be the operand
        ASSERT_TRUE(SameColor(ReadColors(a, 1)[0], ScaleColor(x, y.c[1])));
    }
}

struct Layout {
    uint32_t format, bytes;
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // (shift, width)
    uint32_t linear;                                     // the same layout under another code: float path
};
const Layout kLayouts[] = {
    {6, 4, {{0, 8}, {8, 8}, {16, 8}, {24, 8}}, 0x12},
    {7, 4, {{0, 8}, {8, 8}, {16, 8}}, 0x1E},
    {5, 2, {{0, 5}, {5, 6}, {11, 5}}, 0x11},
    {3, 2, {{0, 5}, {5, 5}, {10, 5}}, 0x1C},
    {2, 2, {{0, 5}, {5, 5}, {10, 5}, {15, 1}}, 0x10},
    {4, 2, {{0, 4}, {4, 4}, {8, 4}, {12, 4}}, 0x1D},
    {0, 1, {{0, 8}}, 0x13},
    {25, 1, {{0, 8}}, 0x1F},
    {26, 2, {{0, 8}, {8, 8}}, 0x20},
};

uint32_t Load(uint32_t at, uint32_t bytes) {
    return bytes == 4 ? ReadGuestU32(at) : bytes == 2 ? ReadGuest<uint16_t>(at) : ReadGuest<uint8_t>(at);
}

// Every kernel on random 8 x 6 images (and 5 x 5 into 2 x 2): each field is the rounded
// mean of the four, other bits 0, nothing beyond W_d x H_d written; the float path over
// the same layout under its linear code stays within one step of every field.
TEST_F(BoxTest, IntegerKernelsAgainstTheFieldMeanAndTheFloatPath) {
    WriteFloat(0x23db40, 255.0f);  // writer scales that bring the float path back to the bytes
    WriteFloat(0x2636e4, 31.0f);
    WriteFloat(0x2636e0, 63.0f);
    WriteFloat(0x23e19c, 15.0f);
    WriteFloat(0x246a80, 1.0f / 255);
    WriteFloat(0x2636ec, 1.0f / 31);
    WriteFloat(0x2636dc, 1.0f / 63);
    WriteFloat(0x2636f0, 1.0f / 15);
    WriteFloat(kFourFactor, 0.25f);
    for (uint32_t i = 0; i < 32; ++i) WriteFloat(0x2bf788 + 4 * i, 0.5f);
    std::mt19937 rng(1120);
    for (const Layout& l : kLayouts)
        for (auto [ws, hs] : {std::pair{8u, 6u}, std::pair{5u, 5u}}) {
            const uint32_t wd = ws / 2, hd = hs / 2, pitch = 8 * l.bytes + 4;
            const uint32_t src = AllocData(pitch * hs), dst = AllocData(pitch * 4), flt = AllocData(pitch * 4);
            for (uint32_t i = 0; i < pitch * hs; ++i) WriteGuest<uint8_t>(src + i, rng() & 255);
            for (uint32_t i = 0; i < pitch * 4; ++i) WriteGuest<uint8_t>(dst + i, 0xCD), WriteGuest<uint8_t>(flt + i, 0xCD);
            auto codec = [&](uint32_t data, uint32_t format, uint32_t w, uint32_t h) {
                return Create(MakeBuffer(data, format, pitch, 0, {0, 0, w, h, 0, 1}));
            };
            const uint32_t s = codec(src, l.format, ws, hs);
            // The kernel reads no codec constant: with the reader scales 0 the float path
            // would write black.
            for (uint32_t at : {0x246a80u, 0x2636ecu, 0x2636dcu, 0x2636f0u}) WriteFloat(at, 0.0f);
            EXPECT_EQ(CallThiscall(kBox2d, Converter(s, codec(dst, l.format, wd, hd), 5)), 0u);
            WriteFloat(0x246a80, 1.0f / 255);
            WriteFloat(0x2636ec, 1.0f / 31);
            WriteFloat(0x2636dc, 1.0f / 63);
            WriteFloat(0x2636f0, 1.0f / 15);
            const uint32_t linear_source = codec(src, l.linear, ws, hs), linear_dest = codec(flt, l.linear, wd, hd);
            EXPECT_EQ(CallThiscall(kBox2d, Converter(linear_source, linear_dest, 5)), 0u);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const uint32_t got = Load(dst + y * pitch + x * l.bytes, l.bytes);
                    if (x >= wd || y >= hd) {
                        EXPECT_EQ(got, Load(flt + y * pitch + x * l.bytes, l.bytes));  // both untouched
                        continue;
                    }
                    const uint32_t top = src + 2 * y * pitch + 2 * x * l.bytes;
                    const uint32_t p[4] = {Load(top, l.bytes), Load(top + l.bytes, l.bytes), Load(top + pitch, l.bytes),
                                           Load(top + pitch + l.bytes, l.bytes)};
                    uint32_t want = 0;
                    const uint32_t via_float = Load(flt + y * pitch + x * l.bytes, l.bytes);
                    for (auto [shift, width] : l.fields) {
                        const uint32_t mask = (1u << width) - 1;
                        uint32_t sum = 2;
                        for (uint32_t v : p) sum += (v >> shift) & mask;
                        want |= (sum >> 2) << shift;
                        if (width > 1) {
                            EXPECT_LE(std::abs(int((via_float >> shift) & mask) - int(sum >> 2)), 1) << l.format;
                        }
                    }
                    ASSERT_EQ(got, want) << l.format << " " << x << " " << y;
                }
        }
}

// The float path over stand-in codecs: (((A[2x] + A[2x+c]) + B[2x]) + B[2x+c]) x factor.
TEST_F(BoxTest, FloatPathBitForBit) {
    struct Case { uint32_t ws, hs, wd, hd, format_s, format_d, filter; };
    for (const Case& k : {Case{1, 1, 1, 1, 6, 6, 5}, Case{1, 8, 1, 4, 6, 6, 5}, Case{6, 4, 3, 2, 6, 6, 0x80005},
                          Case{4, 4, 2, 2, 0, 25, 5}, Case{4, 4, 2, 2, 11, 11, 5}, Case{8, 1, 4, 1, 6, 6, 5}}) {
        FakeImage src = Random(k.ws, k.hs, 1, k.ws * 10 + k.hs), dst = Blank(k.wd, k.hd);
        const uint32_t source = MakeFakeCodec(src, k.format_s), dest = MakeFakeCodec(dst, k.format_d);
        const uint32_t conv = Converter(source, dest, k.filter);
        MarkAroundFreshBlocks();
        EXPECT_EQ(CallThiscall(kBox2d, conv), 0u);
        EXPECT_TRUE(MarksKept()) << k.ws << " " << k.hs;
        EXPECT_EQ(FreshSizes(), (std::vector<uint32_t>{16 * k.wd, 16 * (k.hs == 1 ? k.ws : 2 * k.ws)}));
        const uint32_t c = k.ws == 1 ? 0 : 1;
        for (uint32_t y = 0; y < k.hd; ++y)
            for (uint32_t x = 0; x < k.wd; ++x) {
                const uint32_t yb = k.hs == 1 ? 0 : 2 * y + 1;
                Rgba sum = AddColors(AddColors(AddColors(src.At(2 * x, 2 * y), src.At(2 * x + c, 2 * y)), src.At(2 * x, yb)),
                                     src.At(2 * x + c, yb));
                ASSERT_TRUE(SameColor(dst.At(x, y), ScaleColor(sum, 0.2421875f))) << k.ws << " " << x << " " << y;
            }
        // Rows read once each, in order, and every destination row written.
        uint32_t reads = 0, writes = 0;
        for (auto [kind, row, slice] : src.calls) reads += kind == 'r';
        for (auto [kind, row, slice] : dst.calls) writes += kind == 'w';
        EXPECT_EQ(reads, k.hs == 1 ? k.hd : 2 * k.hd);
        EXPECT_EQ(writes, k.hd);
    }
}

// The jobs it declines; a failed allocation frees what it had.
TEST_F(BoxTest, DeclinedJobsAndOutOfMemory) {
    struct Case { uint32_t ws, hs, ds, wd, hd, dd, filter, kind; };
    for (const Case& k : {Case{8, 8, 1, 4, 4, 1, 4, 1}, Case{8, 8, 1, 3, 4, 1, 5, 1}, Case{8, 8, 1, 4, 5, 1, 5, 1},
                          Case{2, 1, 1, 1, 1, 1, 5, 3}, Case{8, 8, 2, 4, 4, 1, 5, 1}, Case{2, 2, 1, 1, 1, 2, 5, 1},
                          Case{4, 2, 1, 1, 1, 1, 5, 1}}) {
        FakeImage src = Random(k.ws, k.hs, k.ds, 1), dst = Blank(k.wd, k.hd, k.dd);
        const uint32_t source = MakeFakeCodec(src, 6, k.kind), dest = MakeFakeCodec(dst, 6);
        const uint32_t conv = Converter(source, dest, k.filter);
        EXPECT_EQ(CallThiscall(kBox2d, conv), kFail) << k.wd << " " << k.filter;
        EXPECT_TRUE(dst.calls.empty());
    }
    // An 8 x 8 x 1 job is the flat routine's; the volume routine declines it.
    FakeImage flat = Random(8, 8, 1, 2), half = Blank(4, 4);
    EXPECT_EQ(CallThiscall(kBoxVolume, Converter(flat, half, 5)), kFail);
    // The volume routine's filter kind (its low byte alone) and the kind of each codec.
    struct VolumeCase { uint32_t filter, source_kind, dest_kind, result; };
    for (const VolumeCase& k : {VolumeCase{4, 1, 1, kFail}, VolumeCase{5, 3, 1, kFail}, VolumeCase{5, 1, 3, kFail},
                                VolumeCase{0x80005, 1, 1, 0}}) {
        FakeImage src = Random(4, 4, 2, 4), dst = Blank(2, 2, 1);
        const uint32_t source = MakeFakeCodec(src, 6, k.source_kind), dest = MakeFakeCodec(dst, 6, k.dest_kind);
        EXPECT_EQ(CallThiscall(kBoxVolume, Converter(source, dest, k.filter)), k.result) << k.filter;
        EXPECT_EQ(dst.calls.empty(), k.result != 0);
    }
    const size_t live = heap_blocks.size();
    for (int failing : {0, 1}) {
        FailAllocations({failing});
        FakeImage src = Random(4, 4, 1, 3), dst = Blank(2, 2);
        const uint32_t source = MakeFakeCodec(src, 11), dest = MakeFakeCodec(dst, 11);
        EXPECT_EQ(CallThiscall(kBox2d, Converter(source, dest, 5)), kOutOfMemory);
        EXPECT_EQ(heap_blocks.size(), live);
        FailAllocations({failing});
        FakeImage vsrc = Random(4, 4, 4, 3), vdst = Blank(2, 2, 2);
        EXPECT_EQ(CallThiscall(kBoxVolume, Converter(vsrc, vdst, 5)), kOutOfMemory);
        EXPECT_EQ(heap_blocks.size(), live);
    }
}

// Volumes: eight samples, the eight-sample factor; 8 x 8 x 3 into 4 x 4 x 1 uses slices 0
// and 1; a source of height 1 repeats its two rows.
TEST_F(BoxTest, VolumeBitForBit) {
    struct Case { uint32_t ws, hs, ds; };
    for (const Case& k : {Case{8, 8, 3}, Case{4, 1, 4}, Case{1, 2, 2}}) {
        const uint32_t wd = k.ws == 1 ? 1 : k.ws / 2, hd = k.hs == 1 ? 1 : k.hs / 2, dd = k.ds / 2;
        FakeImage src = Random(k.ws, k.hs, k.ds, k.ws + k.hs + k.ds), dst = Blank(wd, hd, dd);
        const uint32_t conv = Converter(src, dst, 5);
        MarkAroundFreshBlocks();
        EXPECT_EQ(CallThiscall(kBoxVolume, conv), 0u);
        EXPECT_TRUE(MarksKept()) << k.ws << " " << k.hs << " " << k.ds;
        EXPECT_EQ(FreshSizes(), (std::vector<uint32_t>{16 * wd, 16 * (k.hs == 1 ? 2 * k.ws : 4 * k.ws)}));
        const uint32_t c = k.ws == 1 ? 0 : 1;
        for (uint32_t z = 0; z < dd; ++z)
            for (uint32_t y = 0; y < hd; ++y)
                for (uint32_t x = 0; x < wd; ++x) {
                    const uint32_t y1 = k.hs == 1 ? 2 * y : 2 * y + 1;
                    const Rgba samples[8] = {src.At(2 * x, 2 * y, 2 * z),     src.At(2 * x + c, 2 * y, 2 * z),
                                             src.At(2 * x, 2 * y, 2 * z + 1), src.At(2 * x + c, 2 * y, 2 * z + 1),
                                             src.At(2 * x, y1, 2 * z),        src.At(2 * x + c, y1, 2 * z),
                                             src.At(2 * x, y1, 2 * z + 1),    src.At(2 * x + c, y1, 2 * z + 1)};
                    Rgba sum = samples[0];
                    for (int i = 1; i < 8; ++i) sum = AddColors(sum, samples[i]);
                    ASSERT_TRUE(SameColor(dst.At(x, y, z), ScaleColor(sum, 0.1171875f))) << k.ds << " " << x << y << z;
                }
        for (auto [kind, row, slice] : src.calls) EXPECT_LT(slice, 2 * dd);
    }
}

}  // namespace TW_TEST_FILE_ID
