// Script code serialisation: every token class through a recording archive, saved and
// loaded back, against a script built here with its expected archive traffic; the label
// list's alignment, logged tokens, the history pairs of nested levels and the entries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kExpression = 0x15e80, kIndexTable = 0x16418, kJumpTable = 0x163ac, kErrorDevice = 0x296194,
                   kFile = 0x22a650;
// The 27 bodies in the order of their description.
constexpr uint32_t kTargets[27] = {0x15ee7, 0x15f64, 0x15f76, 0x15f92, 0x15fa6, 0x15fd2, 0x15ffe, 0x16038, 0x16050,
                                   0x16088, 0x16092, 0x160c1, 0x160ed, 0x16101, 0x16115, 0x16171, 0x161b1, 0x161cd,
                                   0x161e7, 0x161f1, 0x16227, 0x16280, 0x162c9, 0x162f5, 0x16319, 0x16341, 0x16359};
// An invented token map: target k is token 2k + 1 and sits in jump slot 4k mod 27; every
// other token of 0-56 (0 and 22 among them) has no operands.
uint8_t Tok(int k) { return static_cast<uint8_t>(2 * k + 1); }
constexpr uint8_t kLeaf = 0, kEnd = 22;

// A script with the traffic it causes: bytes moved through slot 1, references through
// slots 6 and 7 (by offset), and the return addresses of the sub-expression calls.
struct Script {
    std::vector<uint8_t> code, moved;
    std::vector<std::pair<int, uint32_t>> refs;
    std::vector<uint32_t> sub_returns;
    std::vector<uint8_t> tokens;  // top level
    void top(uint8_t t) {
        tokens.push_back(t);
        tok(t);
    }
    void tok(uint8_t t) { b8(t); }
    void b8(uint32_t v) {
        code.push_back(static_cast<uint8_t>(v));
        moved.push_back(static_cast<uint8_t>(v));
    }
    void b16(uint32_t v) { b8(v), b8(v >> 8); }
    void b32(uint32_t v) { b16(v), b16(v >> 16); }
    void ref(int slot, uint32_t v) {
        refs.push_back({slot, static_cast<uint32_t>(code.size())});
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void sub(uint32_t ret, uint8_t t = kLeaf) {
        sub_returns.push_back(ret);
        tok(t);
    }
    void params(uint32_t ret) {
        sub(ret);
        sub(ret, kEnd);
    }
};

struct ScriptCodeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        for (int j = 0; j < 27; ++j) WriteGuestU32(kJumpTable + 4 * j, kTargets[(7 * j) % 27]);
        for (int t = 0; t <= 56; ++t) WriteGuestU8(kIndexTable + t, (4 * 26) % 27);
        for (int k = 0; k < 27; ++k) WriteGuestU8(kIndexTable + Tok(k), (4 * k) % 27);
        WriteGuestU32(kErrorDevice, 0x2e0d0e0);
        Fake(0x2f910, Recorder(3, &logs));
        // Structures: slot 32 records the return address and runs the routine.
        vtable = AllocData(40 * 4);
        WriteGuestU32(vtable + 32 * 4, FakeAt([this](GuestContext* c) {
                          sub_returns.push_back(ReadGuestU32(c->esp));
                          LookupGuestFunction(kExpression)(c);
                      }));
        saver = MakeArchive(false, true);
        loader = MakeArchive(true, false);
        q = AllocData(4);
    }
    uint32_t Structure(uint32_t data) {
        uint32_t s = AllocData(112);
        WriteWords(s, {vtable});
        WriteWords(s + 72, {data, 0, 0});
        return s;
    }
    // Runs expressions from position 0 to the end as a structure's caller would.
    std::vector<uint8_t> RunAll(uint32_t s, uint32_t archive, size_t size) {
        std::vector<uint8_t> tokens;
        WriteGuestU32(q, 0);
        while (ReadGuestU32(q) < size) tokens.push_back(static_cast<uint8_t>(CallThiscall(kExpression, s, {q, archive})));
        EXPECT_EQ(ReadGuestU32(q), size);
        return tokens;
    }
    std::vector<std::pair<int, uint32_t>> Refs(const Script& sc, uint32_t data) {
        std::vector<std::pair<int, uint32_t>> out;
        for (auto [slot, offset] : sc.refs) out.push_back({slot, data + offset});
        return out;
    }
    uint32_t vtable = 0, saver = 0, loader = 0, q = 0;
    std::vector<RecordedCall> logs;
    std::vector<uint32_t> sub_returns;
};

Script EveryTokenClass() {
    Script s;
    const std::vector<std::function<void(Script&)>> bodies = {
        [](Script& s) { s.sub(0x15ef4, Tok(9)), s.b32(0x11223344); },
        [](Script& s) { s.sub(0x15f71), s.sub(0x162f3); },
        [](Script& s) { s.b16(0xbe01); },
        [](Script& s) { s.ref(6, 0x0b0b0003); },
        [](Script& s) { s.ref(6, 0x0b0b0004), s.params(0x15fc8); },
        [](Script& s) { s.ref(7, 0x0a0a0005), s.params(0x15ff4); },
        [](Script& s) { s.sub(0x1600b), s.b16(0xbe06), s.b8(0x66), s.sub(0x1633f); },
        [](Script& s) { s.b8(0x77), s.sub(0x1633f); },
        [](Script& s) { s.sub(0x1605d), s.sub(0x16070), s.sub(0x16083), s.sub(0x162f3); },
        [](Script& s) { s.b32(0x99999909); },
        [](Script& s) { s.b8('a'), s.b8('b'), s.b8(0); },
        [](Script& s) { s.b16('a'), s.b16(0x3042), s.b16(0); },
        [](Script& s) { s.ref(6, 0x0b0b000c); },
        [](Script& s) { s.ref(7, 0x0a0a000d); },
        [](Script& s) { s.b32(0xe1), s.b32(0xe2), s.b32(0xe3); },
        [](Script& s) { s.b32(0xf1), s.b32(0xf2), s.b32(0xf3); },
        [](Script& s) { s.b32(0x16161616); },
        [](Script& s) { s.b8(0x17); },
        [](Script& s) { s.b16(0x1818), s.sub(0x162f3); },
        [](Script& s) { s.sub(0x161fe), s.b16(0x1919); },
        [](Script& s) { s.b16(0x2020), s.sub(0x162f3); },
        [](Script& s) {  // two named pairs and the closing pair
            s.ref(7, 0x0a0a0015), s.b32(0x15150001), s.ref(7, 0x0a0a0115), s.b32(0x15150002);
            s.ref(7, 0), s.b32(0x15150003);
        },
        [](Script& s) { s.b16(0x2222), s.sub(0x162f3); },
        [](Script& s) { s.ref(6, 0x0b0b0017), s.sub(0x16317), s.sub(0x1633f); },
        [](Script& s) { s.ref(6, 0x0b0b0018), s.sub(0x1633f); },
        [](Script&) {},
        [](Script&) {},
    };
    for (int k = 0; k < 27; ++k) {
        if (kTargets[k] == 0x16280)
            while ((s.code.size() + 1) % 4 != 0) s.top(kLeaf);
        s.top(Tok(k));
        bodies[k](s);
    }
    s.top(Tok(20)), s.b16(0xFFFF);  // no sub-expression after 0xFFFF
    s.top(60), s.sub(0x15ef4, Tok(17)), s.b8(0x3c);
    s.top(100), s.b8(0x64), s.params(0x15f26);
    s.top(120), s.sub(0x15f43, Tok(2)), s.b16(0x7878), s.sub(0x15f43), s.sub(0x15f43, kEnd);
    s.top(127), s.sub(0x15f43, kEnd);  // a list whose first expression ends it
    return s;
}

TEST_F(ScriptCodeTest, EveryTokenClassSavesAndLoadsBack) {
    Script sc = EveryTokenClass();
    uint32_t data = AllocData(static_cast<uint32_t>(sc.code.size()));
    WriteBytes(data, sc.code.data(), sc.code.size());
    uint32_t s = Structure(data);
    EXPECT_EQ(RunAll(s, saver, sc.code.size()), sc.tokens);
    EXPECT_EQ(archive_bytes, sc.moved);
    EXPECT_EQ(archive_refs, Refs(sc, data));
    EXPECT_EQ(sub_returns, sc.sub_returns);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2e0d0e0, 0x22a9b8, Tok(25)}));
    EXPECT_EQ(logs[0].return_address, 0x16356u);
    EXPECT_TRUE(asserts.empty());
    // Loading: the archive refills everything but the references, which start in place.
    uint32_t back = AllocData(static_cast<uint32_t>(sc.code.size()));
    for (auto [slot, offset] : sc.refs) WriteBytes(back + offset, sc.code.data() + offset, 4);
    archive_refs.clear();
    sub_returns.clear();
    archive_read_position = 0;
    EXPECT_EQ(RunAll(Structure(back), loader, sc.code.size()), sc.tokens);
    EXPECT_EQ(archive_read_position, sc.moved.size());
    std::vector<uint8_t> loaded(sc.code.size());
    std::memcpy(loaded.data(), GuestPtr(back), loaded.size());
    EXPECT_EQ(loaded, sc.code);
    EXPECT_EQ(archive_refs, Refs(sc, back));
}

// A label list whose index after the token is not a multiple of 4 fails its assertion
// and is serialised all the same; the texts advance by 3 and 6.
TEST_F(ScriptCodeTest, LabelAlignmentAndTexts) {
    Script sc;
    sc.top(Tok(21));  // index 1 after the token
    sc.ref(7, 0x0a0a0021), sc.b32(0x21), sc.ref(7, 0), sc.b32(0x22);
    uint32_t data = AllocData(64);
    WriteBytes(data, sc.code.data(), sc.code.size());
    RunAll(Structure(data), saver, sc.code.size());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a9e0, kFile, 1452}));
    EXPECT_EQ(asserts[0].return_address, 0x16299u);
    EXPECT_EQ(ReadGuestU32(q), 17u);
    for (auto [k, width] : {std::pair{10, 1u}, std::pair{11, 2u}}) {
        Script t;
        t.top(Tok(k));
        for (uint32_t c : {0x61u, 0x62u, 0u}) width == 1 ? t.b8(c) : t.b16(c);
        t.b8(0x5e);  // what follows the text is not touched
        WriteBytes(data, t.code.data(), t.code.size());
        WriteGuestU32(q, 0);
        archive_bytes.clear();
        EXPECT_EQ(CallThiscall(kExpression, Structure(data), {q, saver}), Tok(k));
        EXPECT_EQ(ReadGuestU32(q), 1 + 3 * width);
    }
}

// An exception three levels down passes the three guard frames; each one's name funclet
// adds the routine's name and its own token, innermost first.
TEST_F(ScriptCodeTest, NestedLevelsEachAddTheirToken) {
    // An archive whose slot 1 throws on a 4-byte move, noting the guard frames it passes.
    uint32_t archive = MakeArchive(false, true);
    uint32_t vt = AllocData(12 * 4);
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(vt + 4 * i, ReadGuestU32(ReadGuestU32(archive) + 4 * i));
    std::vector<uint32_t> frames;
    uint32_t mover = ReadGuestU32(vt + 4);
    WriteGuestU32(vt + 4, FakeAt([this, &frames, mover](GuestContext* c) {
                      if (ReadGuestU32(c->esp + 8) != 4) return LookupGuestFunction(mover)(c);
                      for (uint32_t r = ReadGuestU32(kpcr); r != 0xFFFFFFFF; r = ReadGuestU32(r))
                          if (ReadGuestU32(r + 4) == 0x1997c0) frames.push_back(r);
                      throw GuestThrowReachedHost{0x7e57, 0, ReadGuestU32(c->esp)};
                  }));
    WriteGuestU32(archive, vt);
    Script sc;
    sc.top(57), sc.sub(0x15ef4, 94), sc.sub(0x15ef4, Tok(9)), sc.b32(0x12345678);
    uint32_t data = AllocData(16);
    WriteBytes(data, sc.code.data(), sc.code.size());
    WriteGuestU32(q, 0);
    EXPECT_THROW(CallThiscall(kExpression, Structure(data), {q, archive}), GuestThrowReachedHost);
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    ASSERT_EQ(frames.size(), 3u);
    history.clear();
    for (uint32_t r : frames) {
        GuestThrowReachedHost t = EnterUntilThrow(0x16383, r + 0xC, r - 0x100);
        EXPECT_EQ(t.object, 0u);
    }
    ASSERT_EQ(history.size(), 6u);
    const uint32_t tokens[3] = {Tok(9), 94, 57};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(history[2 * i].args[1], 0x22a99cu);
        EXPECT_EQ(history[2 * i + 1].args[0], 0x22a98cu);
        EXPECT_EQ(history[2 * i + 1].args[1], tokens[i]);
    }
}

// Secondary entries, each with the routine's frame open, the structure and token in their
// slots and the position at the operand the entry serialises.
TEST_F(ScriptCodeTest, SecondaryEntries) {
    uint32_t data = AllocData(64);
    uint32_t s = Structure(data);
    auto open = [&](uint32_t at, std::vector<uint8_t> code) {
        std::memset(GuestPtr(data), 0, 64);
        WriteBytes(data, code.data(), code.size());
        WriteGuestU32(q, at);
        PrepareCall({q, saver});
        guest::GuardFrameEnter(&ctx, 0x1997c0, 32);
        WriteGuestU32(ctx.ebp - 0x18, s);
        WriteGuestU32(ctx.ebp - 0x1c, 0x5d);
        guest::SetTryState(&ctx, 0);
        ctx.edi = 0;
        ctx.eax = ctx.ecx = ctx.edx = 0xBAD0BAD0;
        archive_bytes.clear();
        archive_refs.clear();
    };
    auto enter = [&](uint32_t entry) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x5du);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    };
    struct Row {
        uint32_t entry, at;
        std::vector<uint8_t> code, moved;
        size_t refs;
        uint32_t end;
    };
    const Row rows[] = {
        {0x15f11, 1, {0x64, 0x99, kLeaf, kEnd}, {kLeaf, kEnd}, 0, 4},  // the extra byte already moved
        {0x15f8e, 1, {0x5d, 1, 2, 3, 4, kLeaf, kEnd}, {kLeaf, kEnd}, 1, 7},
        {0x1604f, 1, {0x5d, 0, 0, 0, 0}, {0, 0, 0, 0}, 0, 5},
        {0x16080, 1, {0x5d, 9, 8, 7, 6}, {9, 8, 7, 6}, 0, 5},
        {0x161cf, 1, {0x5d, 0x42}, {0x42}, 0, 2},
        {0x16315, 1, {0x5d, kLeaf}, {kLeaf}, 0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        open(r.at, r.code);
        enter(r.entry);
        EXPECT_EQ(archive_bytes, r.moved);
        EXPECT_EQ(archive_refs.size(), r.refs);
        EXPECT_EQ(ReadGuestU32(q), r.end);
    }
    // 0x162ae: the pair's address in esi and pushed; its name is 0, so it is the last.
    open(4, {0x5d, 0, 0, 0, 0, 0, 0, 0, 0x31, 0x32, 0x33, 0x34});
    ctx.esi = data + 4;
    guest::Push(&ctx, ctx.esi);
    enter(0x162ae);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, data + 4}}));
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x31, 0x32, 0x33, 0x34}));
    EXPECT_EQ(ReadGuestU32(q), 12u);
    // 0x16341: the token of the frame is logged.
    open(1, {0x5d});
    enter(0x16341);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x5du);
    // 0x16363: the last of the exit, with edi and esi already popped and the link restored.
    open(1, {0x5d});
    ctx.esp += 8;
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    ctx.eax = 0x5d;
    enter(0x16363);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // 0x15e78: ah gets cl added, then the whole routine.
    WriteBytes(data, std::vector<uint8_t>{Tok(17), 0x71}.data(), 2);
    WriteGuestU32(q, 0);
    PrepareCall({q, saver});
    ctx.ecx = s;
    ctx.eax = 0x0300;
    archive_bytes.clear();
    LookupGuestFunction(0x15e78)(&ctx);
    EXPECT_EQ(ctx.eax, Tok(17));
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{Tok(17), 0x71}));
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace
