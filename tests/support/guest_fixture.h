// A gtest fixture for running translated guest code in a test.
//
// It reserves the guest address space (once per process), gives the context a guest
// stack and an fs base (a KPCR-like block whose exception-registration chain head at
// +0 is 0xFFFFFFFF), writes the game-image data a test stands in for, registers host
// fakes at guest addresses, and calls guest functions by calling convention while
// checking that esp comes back balanced and ebx, esi, edi and ebp are kept. A call
// enters with sentinels in eax, ecx and edx too, except where its convention passes
// something in the register or the test set the register itself, so that a routine
// that leaves its result unset on a path does not pass on what the last call left.
// Fresh guest memory is never zero: the stack below a call's arguments, AllocData's
// blocks and the fake heap's hold the fill pattern (see FillPattern), so that a routine
// reading a field before the guest would have written it does not pass on a zero. A guard
// after each AllocData block fails the test that writes past the block's end (see AllocData),
// and a host fault at a guest address that ends the program names the test and the address.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dispatch.h"
#include "support/guest_effects.h"
#include "runtime/guest_context.h"

using FakeFunction = std::function<void(GuestContext*)>;
// A fake's body given its stack arguments ([esp+4] upward); returns eax.
using FakeBody = std::function<uint32_t(GuestContext*, const std::vector<uint32_t>& args)>;

// Thrown by FakeThrowRoutine: a guest throw reached the host.
struct GuestThrowReachedHost {
    uint32_t object;           // first argument: address of the thrown object (0: rethrow)
    uint32_t throw_info;       // second argument
    uint32_t return_address;   // what the throwing call pushed
};

class GuestFixture : public ::testing::Test {
public:
    static constexpr uint32_t kStackTop = 0x03F00000;     // the guest stack grows down from here
    static constexpr uint32_t kStackSize = 0x00100000;
    static constexpr uint32_t kHeapBase = 0x02000000;     // the fake allocator's blocks
    static constexpr uint32_t kHeapEnd = 0x03000000;
    static constexpr uint32_t kFixtureData = 0x01F00000;  // objects and vtables of the fakes
    static constexpr uint32_t kFakeCode = 0x00008000;     // code addresses handed to fakes without one
    static constexpr uint32_t kSentinelEbx = 0xB0B0B0B0, kSentinelEsi = 0x51515151, kSentinelEdi = 0xD1D1D1D1,
                              kSentinelEbp = 0xEBEBEB00;
    static constexpr uint32_t kSentinelEax = 0xEAEA0EA0, kSentinelEcx = 0xECEC0EC0, kSentinelEdx = 0xEDED0ED0;

protected:
    void SetUp() override;
    void TearDown() override;

    GuestContext ctx{};
    uint32_t kpcr = 0;

    // ---- guest data (what the game image would hold) ----
    void WriteBytes(uint32_t address, const void* data, size_t size);
    void WriteText(uint32_t address, std::string_view text);          // 8-bit, with its terminator
    void WriteWideText(uint32_t address, std::u16string_view text);   // UTF-16, with its terminator
    void WriteWords(uint32_t address, std::initializer_list<uint32_t> words);  // vtables, jump tables, records
    void WriteFloat(uint32_t address, float v);
    void WriteDouble(uint32_t address, double v);
    std::string ReadText(uint32_t address);
    std::u16string ReadWideText(uint32_t address);
    std::vector<uint32_t> ReadWords(uint32_t address, size_t count);
    // Room in the fixture's data area (16-byte aligned) holding the fill pattern: a test
    // writes every field its record holds. The block is the `size` bytes asked, no more:
    // blocks lie one after another, and the bytes after each one up to the next 16-byte
    // boundary, at least kGuardBytes, are a guard that TearDown checks, so that a write past
    // the block's end (a record too small for what the routine or the test writes there)
    // fails the test with the block's address, its size and the line that asked for it.
    uint32_t AllocData(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Zeroed room, for the rare block whose zeroes the test needs (a caller says why).
    uint32_t AllocZeroedData(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // What a reallocation does, for fakes of the game's array storage: a fresh block of
    // `bytes` (0: none; its bytes `fill`, the fill pattern without one) holding the first
    // `keep` bytes of `old`, but no more than the new block or the old one holds. Callers
    // raise an array's count before they grow it, so the count can name more elements than
    // the old block has; a block not made by AllocData gives up to `keep` bytes.
    uint32_t ReallocData(uint32_t old, uint32_t bytes, uint32_t keep, std::optional<uint8_t> fill = std::nullopt,
                         const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Fills `size` bytes at `address` with the fill pattern, seeded afresh for each fill.
    // Each word is 0x7D808081 with bits of the seed and its address in the mask 0x003F3F3E:
    // a large odd number; its bytes 0x81-0xBF, 0x80-0xBF, 0x80-0xBF and 0x7D, so that no
    // byte, signed or not, and no half reads as a small integer either; as a float a finite
    // number from 2.1e37 to 3.2e37 (exponent 251), as a double, whose high word has the same
    // form, one near 1e296; as an address one the guest space never maps. Words differ from
    // their neighbours and from one fill to the next.
    void FillPattern(uint32_t address, uint32_t size);
    // The pattern word the fill with `seed` writes at the word-aligned `address`.
    static uint32_t PatternWord(uint32_t seed, uint32_t address);
    // The stack a call form fills below its arguments and return marker: the frames of the
    // callee and of what it calls (the rest of the stack holds the pattern of SetUp, or
    // what earlier calls left there).
    static constexpr uint32_t kFreshFrameBytes = 0x10000;

    // ---- host fakes ----
    // Makes `f` the function of the guest address: the dispatch array is rebuilt from the
    // program's table rows plus every fake. Direct calls of a not-yet-translated name
    // reach the fake too (its generated stub forwards to the array).
    void Fake(uint32_t address, FakeFunction f);
    // Many fakes at once, with one rebuild of the dispatch array.
    void FakeMany(std::vector<std::pair<uint32_t, FakeFunction>> fakes);
    // The same at a fresh code address of the fixture; returns the address.
    uint32_t FakeAt(FakeFunction f);
    // Fakes of one calling form: read `arg_count` stack arguments, run the body, set eax
    // and return popping the return address (cdecl) or also the arguments (stdcall, this-call).
    static FakeFunction Cdecl(int arg_count, FakeBody body);
    static FakeFunction Stdcall(int arg_count, FakeBody body);  // also this-call (this in ecx)
    // A throw routine (cdecl (object, throw information)) that ends the guest path with
    // a GuestThrowReachedHost host exception.
    static FakeFunction FakeThrowRoutine();
    // The guest's assertion routine (cdecl: expression, file, line) at `address` as a fake that
    // prints "assertion <line>" to stderr for each report and returns, so that a death test
    // tells which reports came before the stop.
    void FakeAssertionsPrinted(uint32_t address);
    // A removal's run outside its array, and the reports printed before the program stops.
    struct OutsideRun {
        uint32_t index, n;
        const char* output;
    };

    // The host registrations open on the guest's chain at fs:[0], innermost first, as
    // words: a host guard (handler 0x10fe8) as its name text, a host unwind action
    // (handler 0x10fe0) as its routine and its this.
    static std::vector<uint32_t> HostRegistrations(GuestContext* c);

    // The allocator object: its address is stored at `global`; slots 0 allocate(size, tag),
    // 1 reallocate(block, size, tag), 2 free(block) are this-calls over a simple guest heap.
    // A reallocation to 0 bytes returns a fresh empty block, which free accepts later.
    struct AllocatorCall {
        int slot;
        uint32_t block, size, tag, result;
    };
    uint32_t InstallAllocator(uint32_t global = 0x2961a0);
    std::vector<AllocatorCall> allocator_calls;
    std::map<uint32_t, uint32_t> heap_blocks;  // live block -> size
    // Where the fake heap's next block lies: a model evaluated before a call that allocates
    // names the block the call's allocation will get.
    uint32_t NextHeapBlock() const { return heap_cursor_; }

    // An output device (slot 0: this-call (wide text, event), ret 8); its address is
    // stored at `global` when that is not 0. Lines land in device_lines[device].
    uint32_t InstallOutputDevice(uint32_t global = 0);
    std::map<uint32_t, std::vector<std::pair<std::u16string, uint32_t>>> device_lines;

    // An archive: the 48-byte base record with a vtable whose slots move bytes through
    // archive_bytes (slot 1 data/length, slot 3 an i32), report counts (slot 5, into
    // archive_counts), take object and name references (slots 4, 6, 7, recorded in
    // archive_refs), and give position and size (slots 10, 11).
    uint32_t MakeArchive(bool loading, bool saving);
    std::vector<uint8_t> archive_bytes;
    size_t archive_read_position = 0;
    std::vector<std::pair<uint32_t, uint32_t>> archive_counts;
    std::vector<std::pair<int, uint32_t>> archive_refs;

    // ---- calls by convention ----
    // Each sets up a fresh stack at kStackTop, the sentinels in the callee-saved registers
    // and the return marker, calls, checks esp, ebx, esi, edi, ebp, the chain head at
    // fs:[0] and that the return marker is still on the stack, and returns eax. The
    // callee is a host function or a guest address.
    // eax, ecx and edx enter holding kSentinelEax, kSentinelEcx and kSentinelEdx, except a
    // register the convention passes (ecx of a this-call, ecx and edx of a fast-call) and
    // one the test set for the call (a register input, such as ctx.eax set before it): a
    // register still holding the value the last call wrote into it is taken as not set. A
    // test that passes the very value the last call wrote there (a register input in a loop
    // of cases, say) says so through SetInputs.
    uint32_t CallCdecl(GuestFunction f, std::initializer_list<uint32_t> args = {});
    uint32_t CallStdcall(GuestFunction f, std::initializer_list<uint32_t> args = {});
    uint32_t CallThiscall(GuestFunction f, uint32_t self, std::initializer_list<uint32_t> args = {});
    uint32_t CallFastcall(GuestFunction f, uint32_t ecx, uint32_t edx, std::initializer_list<uint32_t> args = {});
    uint32_t CallCdecl(uint32_t address, std::initializer_list<uint32_t> args = {});
    uint32_t CallStdcall(uint32_t address, std::initializer_list<uint32_t> args = {});
    uint32_t CallThiscall(uint32_t address, uint32_t self, std::initializer_list<uint32_t> args = {});
    // Register inputs of the next call: sets them and keeps them as they are when the call
    // is set up, also where a value is the one the last call wrote there.
    struct RegisterInputs {
        std::optional<uint32_t> eax, ecx, edx;
    };
    void SetInputs(const RegisterInputs& inputs);
    // Sets up the stack as the calls above do (arguments and the return marker pushed, the
    // sentinels in the registers the test has not set) without calling: for tests that
    // enter code by hand (funclets, secondary entries).
    void PrepareCall(std::initializer_list<uint32_t> args);

    // ---- what a call changed ----
    // After a call: every byte of `before` (SnapshotGuest, taken before the call) and of the
    // call's own argument block (the return marker and the arguments the call form pushed,
    // which a routine may use as scratch only where its description says so) holds what
    // `model` says the routine writes there, or what it held. See guest_effects.h.
    ::testing::AssertionResult CallChangedOnlyAsModelled(const GuestSnapshot& before,
                                                         const ModelledWrites& model) const;
    // The last call's argument block as the call form laid it out (PrepareCall's too).
    GuestSnapshot call_arguments;

private:
    // The registers a convention passes, which keep what the call helper put in them.
    static constexpr unsigned kPassesEcx = 1, kPassesEdx = 2;
    void PrepareCallPassing(std::initializer_list<uint32_t> args, unsigned passed);
    void RememberEntryRegisters();
    void RememberLeftRegisters();
    uint32_t CallChecked(GuestFunction f, std::initializer_list<uint32_t> args, uint32_t popped_by_callee,
                         unsigned passed = 0);
    void RebuildDispatch();
    uint32_t data_cursor_ = 0;
    uint32_t fill_seed_ = 0;  // one more for each fill
    std::map<uint32_t, uint32_t> data_sizes_;  // AllocData's blocks: start -> size asked
    // The bytes after each AllocData block (at least kGuardBytes, up to the next 16-byte
    // boundary) as they were filled: a write past a block's end changes them, and TearDown
    // says where, with the line that asked for the block.
    static constexpr uint32_t kGuardBytes = 4;
    struct BlockGuard {
        std::vector<uint8_t> kept;
        const char* file;
        int line;
    };
    std::map<uint32_t, BlockGuard> block_guards_;
    void CheckBlockGuards();
    uint32_t heap_cursor_ = 0;
    uint32_t fake_code_cursor_ = 0;
    // eax, ecx and edx as the last call entered with them and as it left them. A register
    // the call wrote that still holds what it wrote when the next call is set up is the
    // last call's leftover, not a value the test set.
    uint32_t entry_regs_[3] = {}, left_regs_[3] = {};
    bool marked_inputs_[3] = {};  // SetInputs's registers, until the next call is set up
};
