// The guard funclets of the client, viewport and controller routines: each name funclet
// appends its routine's own name text, each rethrow funclet throws the caught value again;
// and the client's start-up.
#include "client_fakes.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace {

// Guest addresses for one guarded routine: its two funclets and the text that names it. In the
// rows below unwind is rethrow + 0x14, so the rethrow funclet ends where the name funclet begins.
struct Funclets {
    uint32_t rethrow, unwind, name_text;
};
constexpr Funclets kFunclets[] = {
    {0x16ba6f, 0x16ba83, 0x25e75c}, {0x16b9b9, 0x16b9cd, 0x25e628}, {0x16bbed, 0x16bc01, 0x25e810},
    {0x16bcd7, 0x16bceb, 0x25e844}, {0x16bd4e, 0x16bd62, 0x25e928}, {0x16c453, 0x16c467, 0x25ecf8},
    {0x16c8a7, 0x16c8bb, 0x25ed30}, {0x16cc90, 0x16cca4, 0x25ee80}, {0x16d5dd, 0x16d5f1, 0x25ef48},
    {0x16d7f0, 0x16d804, 0x25f1f0}, {0x16da6b, 0x16da7f, 0x25f25c}, {0x16df8a, 0x16df9e, 0x25f304},
    {0x16e039, 0x16e04d, 0x25f348}, {0x16ed6d, 0x16ed81, 0x25f7a8}, {0x16ddfe, 0x16de12, 0x25f2a4},
    {0x16deb1, 0x16dec5, 0x25f2d4}, {0x16e46f, 0x16e483, 0x25f43c}, {0x16e4e4, 0x16e4f8, 0x25f470},
    {0x16f00a, 0x16f01e, 0x25f87c}, {0x16f1c2, 0x16f1d6, 0x25f92c}, {0x16ecc6, 0x16ecda, 0x25f49c},
};

class ClientFuncletsTest : public EngineFixture {};

TEST_F(ClientFuncletsTest, NameFuncletsAppendTheirRoutinesNameAndRethrowTheCaughtValue) {
    // The made-up frame lies 0x400 bytes under the stack top, and the address passed along with it
    // is 0x100 lower still, clear of the slots at frame - 0x18 and frame - 0x14 that the test
    // uses.
    const uint32_t frame = kStackTop - 0x400;
    for (const Funclets& f : kFunclets) {
        SCOPED_TRACE(testing::Message() << std::hex << f.unwind);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, frame, frame - 0x100);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        // The append call must return 15 bytes into this very funclet, which tells the row's own
        // call from one made in a neighbour's code.
        EXPECT_EQ(history[0].return_address, f.unwind + 0xF);
        // A null object is the form a bare rethrow takes, so the name funclet passes on the
        // current exception instead of starting a new one.
        EXPECT_EQ(t.object, 0u);
        // The rethrow funclet copies the caught value from frame - 0x18 to frame - 0x14 and throws
        // the address of the copy. Adding f.rethrow makes the marker differ between rows, so a
        // value left by the row before cannot satisfy the check.
        WriteGuestU32(frame - 0x18, 0xCA7C4ED0 + f.rethrow);
        t = EnterUntilThrow(f.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.object, frame - 0x14);
        EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0 + f.rethrow);
        EXPECT_EQ(t.return_address, f.rethrow + 0x14);
    }
}

class ClientStartupTest : public ClientFixture {};

TEST_F(ClientStartupTest, StartupSuppressesInputAndStartsTheControllerLibrary) {
    std::vector<std::string> log;
    // The fakes write their comparisons as 0 or 1 into one shared log, so a single vector checks
    // arguments and call order together.
    Fake(0x86ac0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, client);
             log.push_back("base " + std::to_string(a[0] == engine));
             return 0u;
         }));
    // The two arguments are joined without a gap: "init 00" stands for two zeros.
    Fake(kXInitDevices, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             log.push_back("init " + std::to_string(a[0]) + std::to_string(a[1]));
             return 0u;
         }));
    Fake(0x4b140, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             log.push_back("noop " + std::to_string(c->ecx == client));
             return 0u;
         }));
    WriteWords(client_vtable + 4 * 17, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   log.push_back("slot17 " + std::to_string(c->ecx == client));
                   return 0u;
               }))});
    CallThiscall(0x16b9f0, client, {engine});
    EXPECT_EQ(log, (std::vector<std::string>{"base 1", "init 00", "noop 1", "slot17 1"}));
    EXPECT_EQ(ReadGuestU32(client + 1600), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, 762u);
    EXPECT_EQ(lines[0].format, 0x25e790u);
}

// Each guarded routine of the controller file adds its own name once when an exception
// passes it from a callee, and its guard is gone when it returns.
TEST_F(ClientStartupTest, GuardedRoutinesNameThemselvesWhenAnExceptionPasses) {
    // Names the one fake that lets an exception through, by guest address or, for the table entry,
    // by slot number 29. Zero means that none is armed.
    uint32_t pass_at = 0;
    // Disarms before passing, so a fake that is called twice by its routine behaves normally the
    // second time. A zero afterwards also proves that the armed fake was reached.
    auto PassHostGuardsAt = [&](GuestContext* c, uint32_t at) {
        if (pass_at != at) return;
        pass_at = 0;
        PassHostGuards(c);
    };
    auto passing = [&](uint32_t at, int args) {
        // The address is captured by value because the returned handler runs long after this call
        // has ended.
        return Stdcall(args, [&PassHostGuardsAt, at](GuestContext* c, const std::vector<uint32_t>&) {
            PassHostGuardsAt(c, at);
            return 0u;
        });
    };
    // A stdcall callee removes its own arguments, so the counts must fit: 0x86ac0 takes one, the
    // other two none. A wrong count would leave the guest stack shifted.
    for (uint32_t stand_in : {0x86ac0u, 0x86ae0u, 0x86a40u}) Fake(stand_in, passing(stand_in, stand_in == 0x86ac0 ? 1 : 0));
    Fake(0x33280, passing(0x33280, 2));
    Fake(0x3e480, Cdecl(7, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x3e480);
             return 0u;  // no object
         }));
    Fake(kXInitDevices, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x4b140, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteWords(client_vtable + 4 * 17, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    // Nonzero markers told apart by the address's low digit: 0x385174 gets 0xC1A5504 and 0x477778
    // gets 0xC1A5508.
    for (uint32_t global : {0x385174u, 0x385170u, 0x38516cu, 0x477778u}) WriteWords(global, {0xC1A5500 + global % 16});
    const uint32_t chosen = AllocData(160), chosen_vtable = AllocData(4 * 30);
    WriteWords(chosen, {chosen_vtable});
    WriteWords(chosen_vtable + 4 * 29, {FakeAt(passing(29, 0))});
    // An open port whose channels keep their value: the update's last conversion is the stand-in.
    WriteWords(Record(0) + 52 + 12, {7});
    WriteWords(Record(0) + 92 + 12, {7});
    Fake(0x18e9bc, [&](GuestContext* c) {
        PassHostGuardsAt(c, 0x18e9bc);
        RuntimeFtol(c);
    });
    struct Row {
        const char* routine;
        uint32_t name_text, pass_at;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"pad_init_devices", 0x25e75c, 0x86ac0, [this] { CallThiscall(0x16b9f0, client, {engine}); }},
        {"client_register_properties", 0x25e628, 0x33280, [this] { CallThiscall(0x16b550, client); }},
        {"client_create_viewport", 0x25e810, 0x3e480, [this] { CallThiscall(0x16bb50, client, {0x4E}); }},
        {"client_create_viewport_copy", 0x25e844, 0x3e480,
         [this] { CallThiscall(0x16bc20, client, {viewport, 0x4E}); }},
        {"client_settings_changed", 0x25e928, 0x86ae0, [this] { CallThiscall(0x16bd10, client); }},
        {"client_make_viewport_current", 0x25ecf8, 29, [&] { CallThiscall(0x16c3d0, client, {chosen}); }},
        {"client_destroy", 0x25ed30, 0x86a40, [this] { CallThiscall(0x16c7f0, client); }},
        {"pad_set_rumble", 0x25ee80, 0x18e9bc, [this] {
             WriteWords(Record(0), {0x4A11D});  // the destroy row closed it
             CallThiscall(0x16cbd0, client, {Bits(0.5f)});
         }},
    };
    // On 32-bit Windows the first word at fs is the head of the exception handler list. An
    // unchanged head after a row means that the routine unlinked its own entry.
    const uint32_t chain = ReadGuestU32(ctx.fs_base);
    for (const Row& row : rows) {
        history.clear();
        pass_at = row.pass_at;
        row.run();
        EXPECT_EQ(pass_at, 0u) << row.routine;  // it passed
        // Exactly one pair is expected; a second append by the routine would lengthen the list and
        // fail here.
        EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, row.name_text}})) << row.routine;
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain) << row.routine;
    }
}

}  // namespace
