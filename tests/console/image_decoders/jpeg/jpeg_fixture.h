// The JPEG decoder's front layer in a test: a decompression record with an error manager
// whose exit and emit methods are fakes that record every message, a memory manager
// fake that hands out blocks of the fixture's data area, and a source that hands a
// byte stream over in chunks and can run dry.
#pragma once
#include <cstring>
#include <deque>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

struct JpegMessage {
    uint32_t code;
    int32_t level;  // -1 warning, 1-4 trace
    std::vector<uint32_t> params;
    bool operator==(const JpegMessage&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const JpegMessage& m) {
    o << "{" << m.code << " @" << m.level << ":";
    for (uint32_t p : m.params) o << " " << p;
    return o << "}";
}
// Thrown by the error-exit fake.
struct JpegRaised {
    uint32_t code;
    std::vector<uint32_t> params;
};

class JpegFixture : public GuestFixture {
protected:
    // Routines.
    static constexpr uint32_t kReadMarkers = 0x1caf63, kNextMarker = 0x1cadf5, kFirstMarker = 0x1caecc;
    static constexpr uint32_t kSkipMarker = 0x1cad59, kReadRestart = 0x1cb150, kResync = 0x1cb1ce;
    static constexpr uint32_t kReaderInit = 0x1cb2e7, kReaderReset = 0x1cb2bd;
    static constexpr uint32_t kSoi = 0x1c9c7d, kSof = 0x1c9d0b, kSos = 0x1ca006, kDac = 0x1ca66e, kDht = 0x1ca7c5;
    static constexpr uint32_t kDhtAfterSetup = 0x1ca7d7, kDqt = 0x1caa59, kDri = 0x1cac82, kApp0 = 0x1ca2b8;
    static constexpr uint32_t kApp14 = 0x1ca4f4;
    // Subsystem 20's routines, faked.
    static constexpr uint32_t kMemoryInit = 0x1cf657, kInputInit = 0x1ceca1, kAbort = 0x1cf70b, kDestroy = 0x1cf72d;
    static constexpr uint32_t kMasterInit = 0x1cfd4a, kNewQuant = 0x1cf748, kNewHuff = 0x1cf764, kEmpty = 0x1d63e1;
    static constexpr uint32_t kZigzag = 0x1dc9d0;

    void SetUp() override {
        GuestFixture::SetUp();
        err = AllocData(132 + 64);
        cinfo = AllocData(424 + 64);  // the record, then words that Create must leave alone
        std::memset(GuestPtr(cinfo), 0, 424);   // cleared, as Create leaves it
        Write32(cinfo, err);
        error_exit = FakeAt([this](GuestContext* c) {
            const uint32_t e = GuestRead32(cinfo);
            JpegRaised r{GuestRead32(e + 20), {}};
            for (uint32_t i = 0; i < 4; ++i) r.params.push_back(GuestRead32(e + 24 + 4 * i));
            (void)c;
            throw r;
        });
        emit = FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
            JpegMessage m{GuestRead32(err + 20), static_cast<int32_t>(a[1]), {}};
            for (uint32_t i = 0; i < 8; ++i) m.params.push_back(GuestRead32(err + 24 + 4 * i));
            messages.push_back(m);
            return 0u;
        }));
        WriteWords(err, {error_exit, emit, 0, 0, 0});
        // The memory manager: +0 small blocks, +8 sample arrays.
        alloc_small = FakeAt(Cdecl(3, [this](GuestContext*, const auto& a) {
            allocations.push_back({a[1], a[2]});
            return AllocData(a[2]);
        }));
        alloc_sarray = FakeAt(Cdecl(4, [this](GuestContext*, const auto& a) {
            allocations.push_back({a[1], a[2] * a[3]});
            const uint32_t array = AllocData(4 * a[3]);
            for (uint32_t r = 0; r < a[3]; ++r) GuestWrite32(array + 4 * r, AllocData(a[2]));
            return array;
        }));
        memory = AllocData(48);
        WriteWords(memory, {alloc_small, 0, alloc_sarray});
        Write32(cinfo + 4, memory);
        // Tables, each a fresh block with its flag cleared.
        Fake(kNewQuant, Cdecl(1, [this](GuestContext*, const auto&) { return NewTable(130); }));
        Fake(kNewHuff, Cdecl(1, [this](GuestContext*, const auto&) { return NewTable(274); }));
        Fake(kEmpty, [](GuestContext* c) { c->esp += 4; });
        // A zigzag table of the fixture's own: a fixed shuffle, not T.81's order.
        for (uint32_t i = 0; i < 64; ++i) zigzag[i] = (i * 37 + 11) % 64;
        for (uint32_t i = 0; i < 64; ++i) Write32(kZigzag + 4 * i, zigzag[i]);
        // The source: fill hands over the next chunk, or nothing.
        source = AllocData(36);
        fill = FakeAt(Cdecl(1, [this](GuestContext*, const auto&) {
            ++fills;
            if (chunks.empty()) return 0x5A5A5A00u;  // al = 0: nothing now
            GuestWrite32(source, stream_at + handed);
            GuestWrite32(source + 4, chunks.front());
            handed += chunks.front();
            chunks.pop_front();
            return 0xABCDEF01u;  // al = 1, upper bytes carry nothing
        }));
        skip = FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
            skips.push_back(static_cast<int32_t>(a[1]));
            GuestWrite32(source, GuestRead32(source) + a[1]);
            GuestWrite32(source + 4, GuestRead32(source + 4) - a[1]);
            return 0u;
        }));
        resync = FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
            resyncs.push_back(a[1]);
            return resync_result;
        }));
        WriteWords(source, {0, 0, kEmpty, fill, skip, resync, kEmpty});
        Write32(cinfo + 20, source);
    }

    static uint32_t GuestRead32(uint32_t a) { return ReadGuestU32(a); }
    static void GuestWrite32(uint32_t a, uint32_t v) { WriteGuestU32(a, v); }
    static uint32_t Read32(uint32_t a) { return ReadGuestU32(a); }
    static void Write32(uint32_t a, uint32_t v) { WriteGuestU32(a, v); }
    static uint32_t Read8(uint32_t a) { return ReadGuestU8(a); }
    static void Write8(uint32_t a, uint32_t v) { WriteGuestU8(a, static_cast<uint8_t>(v)); }
    static uint32_t Read16(uint32_t a) { return ReadGuestU8(a) | ReadGuestU8(a + 1) << 8; }

    uint32_t NewTable(uint32_t bytes) {
        const uint32_t t = AllocData(bytes);
        std::vector<uint8_t> junk(bytes, 0x5A);
        WriteBytes(t, junk.data(), bytes);

        tables.push_back(t);
        return t;
    }

    // The bytes of the stream, handed over in chunks of these sizes (all at once by default).
    void Stream(const std::vector<uint8_t>& bytes, std::vector<uint32_t> sizes = {}) {
        stream_at = AllocData(static_cast<uint32_t>(bytes.size()) + 16);
        WriteBytes(stream_at, bytes.data(), bytes.size());
        if (sizes.empty()) sizes = {static_cast<uint32_t>(bytes.size())};
        chunks.assign(sizes.begin(), sizes.end());
        handed = 0;
        WriteWords(source, {stream_at, 0});
    }
    // Offset of the source's next byte in the stream, and the bytes it still holds.
    uint32_t Position() { return Read32(source) - stream_at; }
    uint32_t Left() { return Read32(source + 4); }

    void InitReader() { CallCdecl(kReaderInit, {cinfo}); }
    uint32_t Reader() { return Read32(cinfo + 400); }
    // A routine that takes the record in a register (esi or ebx) and returns al; it
    // pops `pops` bytes of stack arguments.
    uint32_t CallWithRecordIn(uint32_t GuestContext::*reg, uint32_t address, uint32_t ecx = 0,
                              std::initializer_list<uint32_t> args = {}, uint32_t pops = 0) {
        PrepareCall(args);
        const uint32_t esp = ctx.esp, keep_ebx = ctx.ebx, keep_esi = ctx.esi, keep_edi = ctx.edi, ebp = ctx.ebp;
        ctx.*reg = cinfo;
        ctx.ecx = ecx;
        CallGuestIndirect(&ctx, address);
        EXPECT_EQ(ctx.esp, esp + 4 + pops);
        EXPECT_EQ(ctx.*reg, cinfo) << "the record stays where it came";
        EXPECT_EQ(ctx.edi, keep_edi);
        EXPECT_EQ(ctx.ebp, ebp);
        if (reg != &GuestContext::ebx) {
            EXPECT_EQ(ctx.ebx, keep_ebx);
        }
        if (reg != &GuestContext::esi) {
            EXPECT_EQ(ctx.esi, keep_esi);
        }
        return ctx.eax & 0xFF;
    }
    uint32_t CallEsi(uint32_t address) { return CallWithRecordIn(&GuestContext::esi, address); }
    uint32_t CallEbx(uint32_t address) { return CallWithRecordIn(&GuestContext::ebx, address); }
    uint32_t CallSof(uint32_t progressive, uint32_t arithmetic) {
        return CallWithRecordIn(&GuestContext::esi, kSof, 0xFFFFFF00 | progressive, {0x12345600 | arithmetic});
    }
    // Runs a routine expected to raise an error; returns the error.
    template <class F>
    JpegRaised Raised(F&& call) {
        try {
            call();
        } catch (const JpegRaised& r) {
            return r;
        }
        ADD_FAILURE() << "no error raised";
        return {0, {0, 0, 0, 0}};
    }
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> c;
        for (const auto& m : messages) c.push_back(m.code);
        return c;
    }
    // The messages of one code, with as many parameters as `count`.
    std::vector<JpegMessage> Of(uint32_t code, size_t count = 0) {
        std::vector<JpegMessage> out;
        for (auto m : messages)
            if (m.code == code) {
                m.params.resize(count);
                out.push_back(m);
            }
        return out;
    }
    static JpegMessage Msg(uint32_t code, int32_t level, std::vector<uint32_t> params = {}) {
        return {code, level, params};
    }

    uint32_t err = 0, cinfo = 0, memory = 0, source = 0, stream_at = 0, handed = 0;
    uint32_t error_exit = 0, emit = 0, alloc_small = 0, alloc_sarray = 0, fill = 0, skip = 0, resync = 0;
    uint32_t resync_result = 1, fills = 0;
    uint32_t zigzag[64] = {};
    std::deque<uint32_t> chunks;
    std::vector<int32_t> skips;
    std::vector<uint32_t> resyncs, tables;
    std::vector<JpegMessage> messages;
    std::vector<std::pair<uint32_t, uint32_t>> allocations;  // pool, bytes
};
