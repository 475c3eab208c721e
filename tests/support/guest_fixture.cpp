/*
 * Gives each test a fresh guest machine (registers, patterned stack, data area, fake heap,
 * dispatch array) and calls guest routines on it as host functions. Fakes are host closures
 * reached through fixed trampolines, whose pointers are put into the dispatch array at guest
 * addresses. SetUp must run before anything else here, since it resets the cursors, the fakes and
 * the context that the other methods share. A call goes through PrepareCallPassing, which builds
 * the stack and refreshes the registers, and then CallChecked, which verifies what the routine
 * left behind. TearDown checks the bytes behind each data block and drops the fakes.
 */
#include "support/guest_fixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "platform/host_faults.h"
#include "runtime/guest_memory.h"

namespace {

// Host fakes need plain function pointers: a pool of trampolines, each calling one slot.
constexpr size_t kTrampolineCount = 512;
// Shared by all tests of the program, because a trampoline can only reach static storage. Slots
// are handed out in order of installation and emptied together.
std::array<FakeFunction, kTrampolineCount> fake_slots;
std::map<uint32_t, size_t> fake_slot_of;  // guest address -> trampoline index

// The slot number is part of the type, so each instance is a separate plain function with its own
// address and needs no captured state.
template <size_t N>
void Trampoline(GuestContext* ctx) {
    fake_slots[N](ctx);
}
template <size_t... I>
constexpr std::array<GuestFunction, sizeof...(I)> MakeTrampolines(std::index_sequence<I...>) {
    return {&Trampoline<I>...};
}
constexpr auto kTrampolines = MakeTrampolines(std::make_index_sequence<kTrampolineCount>());

// Allocated by the first test and kept for the rest of the program; SetUp only clears it again.
uint32_t kpcr_block = 0;

// A fault at a guest address ends the test program; this says which test and which guest
// address first (near a fill-pattern word: likely a field the test never wrote). The text
// is made before the fault's default action ends the program.
char current_test[200];
// It returns false on each path: it only adds a message and leaves the fault to be handled as it
// would have been without it.
bool ReportGuestFault(HostFault& fault) {
    if (fault.code != kFaultAccessViolation) return false;
    const uint64_t base = reinterpret_cast<uint64_t>(GuestPtr(0));
    // Guest addresses are 32 bits wide, so only faults within 4 GiB of the host address of guest
    // address 0 can be given as a guest address.
    if (fault.address < base || fault.address - base > 0xFFFFFFFFu) return false;
    const uint32_t guest = static_cast<uint32_t>(fault.address - base);
    // Fill words lie between 0x7D808081 and 0x7DBFBFBF, so the mask still matches when a field
    // offset of up to 0x404040 was added to one.
    const bool pattern = (guest & 0xFF800000u) == 0x7D800000u;  // near a fill word
    char line[400];
    const int n = std::snprintf(line, sizeof line, "%s: the guest %s unmapped address 0x%08X%s\n", current_test,
                                fault.access == 1 ? "wrote" : "read", guest,
                                pattern ? ", near a word of the fixture's fill pattern: likely a field the test never wrote"
                                        : "");
    // snprintf returns the length the whole text would have had, so the count is cut to the 399
    // characters the buffer can really hold.
    if (n > 0) (void)!write(2, line, static_cast<size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
    return false;
}

std::vector<uint32_t> ReadArgs(const GuestContext* ctx, int count) {
    std::vector<uint32_t> args(count);
    // On entry esp points at the return address, so the first argument is one word above it.
    for (int i = 0; i < count; ++i) args[i] = ReadGuestU32(ctx->esp + 4 + 4 * i);
    return args;
}

}  // namespace

void GuestFixture::SetUp() {
    // The reservation outlives a test; later tests find it in place and only reset its contents.
    if (!GuestMemoryReserved()) ReserveGuestMemory();
    // Once per program: a test that installs the runtime's own handler replaces this one.
    static const bool fault_report = [] {
        InstallHostFaultHandler(ReportGuestFault);
        return true;
    }();
    (void)fault_report;
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        std::snprintf(current_test, sizeof current_test, "%s.%s", test->test_suite_name(), test->name());
    if (!kpcr_block) kpcr_block = AllocKernelArea(0x100);
    kpcr = kpcr_block;
    std::memset(GuestPtr(kpcr), 0, 0x100);
    WriteGuestU32(kpcr, 0xFFFFFFFF);  // the exception-registration chain is empty
    // Each test's fills differ from the last test's too.
    static uint32_t test_seed = 0;
    // FillPattern adds one to this seed at each fill, so blocks within a test differ too. The
    // start value depends only on how many tests ran before, which keeps a run repeatable.
    fill_seed_ = 0x3C6EF372u * ++test_seed;
    FillPattern(kStackTop - kStackSize, kStackSize);
    // Only memory no one asked for stays zero: AllocData puts the pattern over each block it hands
    // out.
    std::memset(GuestPtr(kFixtureData), 0, 0x00100000);
    ctx = GuestContext{};
    // The x87 control word as FNINIT leaves it and the reset value of MXCSR: floating-point
    // exceptions masked, rounding to nearest.
    ctx.fpu_control = 0x37F;
    ctx.mxcsr = 0x1F80;
    ctx.fs_base = kpcr;
    ctx.kpcr = kpcr;
    ctx.thread_id = 3;
    ctx.esp = kStackTop;
    ctx.eax = kSentinelEax;
    ctx.ecx = kSentinelEcx;
    ctx.edx = kSentinelEdx;
    for (bool& marked : marked_inputs_) marked = false;
    // With the entry and left values equal, no register counts as left over from an earlier test's
    // call.
    RememberEntryRegisters();
    RememberLeftRegisters();
    data_cursor_ = kFixtureData;
    data_sizes_.clear();
    block_guards_.clear();
    heap_cursor_ = kHeapBase;
    fake_code_cursor_ = kFakeCode;
    // The fakes go before RebuildDispatch, which can take its short path only when none is
    // registered.
    for (auto& f : fake_slots) f = nullptr;
    fake_slot_of.clear();
    RebuildDispatch();
}

void GuestFixture::TearDown() {
    // This comes first because it reads the guest memory and the block sizes of the test that is
    // ending.
    CheckBlockGuards();
    // The closures often capture the fixture itself, which is about to be destroyed. The dispatch
    // array may still point at the trampolines until the next SetUp restores it.
    for (auto& f : fake_slots) f = nullptr;
    fake_slot_of.clear();
}

void GuestFixture::CheckBlockGuards() {
    for (const auto& [start, guard_bytes] : block_guards_) {
        // The guard starts right at the requested size, not at the rounded one, so a store one
        // byte too far is seen.
        const uint32_t guard = start + data_sizes_[start];
        const auto& kept = guard_bytes.kept;
        for (uint32_t i = 0; i < kept.size(); ++i) {
            if (ReadGuestU8(guard + i) != kept[i]) {
                // Only the first changed byte of a block is reported. The offset counts from zero,
                // so "0 bytes after it" means the byte directly behind the block.
                ADD_FAILURE() << "a write past the end of the fixture block at 0x" << std::hex << start << " ("
                              << std::dec << data_sizes_[start] << " bytes, asked for at "
                              << guard_bytes.file << ":" << guard_bytes.line << "), " << i
                              << " bytes after it";
                break;
            }
        }
    }
    // Clearing the list lets a test check early without the same overrun being reported again at
    // TearDown.
    block_guards_.clear();
}

void GuestFixture::WriteBytes(uint32_t address, const void* data, size_t size) {
    if (size != 0) std::memcpy(GuestPtr(address), data, size);  // an empty vector's data may be null
}

void GuestFixture::WriteText(uint32_t address, std::string_view text) {
    WriteBytes(address, text.data(), text.size());
    WriteGuestU8(address + static_cast<uint32_t>(text.size()), 0);
}

void GuestFixture::WriteWideText(uint32_t address, std::u16string_view text) {
    // The view's size counts 16-bit units, hence the doubling, and it leaves out the terminator,
    // which is written separately.
    WriteBytes(address, text.data(), text.size() * 2);
    WriteGuestU16(address + static_cast<uint32_t>(text.size() * 2), 0);
}

void GuestFixture::WriteWords(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        WriteGuestU32(address, w);
        address += 4;
    }
}

void GuestFixture::WriteFloat(uint32_t address, float v) { WriteGuest(address, v); }
void GuestFixture::WriteDouble(uint32_t address, double v) { WriteGuest(address, v); }

std::string GuestFixture::ReadText(uint32_t address) {
    std::string s;
    // Reading stops only at a zero byte, so the text must be terminated; the fill pattern contains
    // no zero that would end it by chance.
    for (uint8_t c; (c = ReadGuestU8(address)) != 0; ++address) s.push_back(static_cast<char>(c));
    return s;
}

std::u16string GuestFixture::ReadWideText(uint32_t address) {
    std::u16string s;
    for (uint16_t c; (c = ReadGuestU16(address)) != 0; address += 2) s.push_back(static_cast<char16_t>(c));
    return s;
}

std::vector<uint32_t> GuestFixture::ReadWords(uint32_t address, size_t count) {
    std::vector<uint32_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = ReadGuestU32(address + 4 * static_cast<uint32_t>(i));
    return v;
}

// The word depends only on the seed and the address of the aligned word, so single bytes can be
// taken from it without knowing where the fill began.
uint32_t GuestFixture::PatternWord(uint32_t seed, uint32_t address) {
    uint32_t x = seed * 0x9E3779B1u ^ (address >> 2) * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    // The top byte 0x7D and the high bit of the third give a float's exponent 251 and a
    // double's 2008; the low byte is odd; no byte is below 0x7D.
    return 0x7D808081u | (x & 0x003F3F3Eu);
}

void GuestFixture::FillPattern(uint32_t address, uint32_t size) {
    const uint32_t seed = ++fill_seed_;
    const uint32_t end = address + size;
    uint32_t a = address;
    // Unaligned ends use the matching bytes of the aligned word's pattern. Filling 7 bytes at
    // 0x1002 writes two bytes of the word at 0x1000, the whole word at 0x1004 and one byte of the
    // word at 0x1008.
    for (; a != end && (a & 3); ++a) WriteGuestU8(a, static_cast<uint8_t>(PatternWord(seed, a & ~3u) >> (8 * (a & 3))));
    for (; end - a >= 4; a += 4) WriteGuestU32(a, PatternWord(seed, a));
    for (; a != end; ++a) WriteGuestU8(a, static_cast<uint8_t>(PatternWord(seed, a & ~3u) >> (8 * (a & 3))));
}

uint32_t GuestFixture::AllocData(uint32_t size, const char* file, int line) {
    uint32_t a = data_cursor_;
    // The rounding adds to the guard, so at least kGuardBytes follow each block and the cursor
    // advances in steps of 16.
    data_cursor_ += (size + kGuardBytes + 15) & ~15u;
    if (data_cursor_ > kFixtureData + 0x00100000) ADD_FAILURE() << "fixture data area exhausted";
    FillPattern(a, data_cursor_ - a);
    data_sizes_[a] = size;
    const uint8_t* guard = static_cast<const uint8_t*>(GuestPtr(a + size));
    // The copy is taken after the fill and covers everything up to the next block. Bytes in this
    // stretch must stay as they are until CheckBlockGuards compares them.
    block_guards_[a] = {std::vector<uint8_t>(guard, guard + (data_cursor_ - a - size)), file, line};
    return a;
}

uint32_t GuestFixture::AllocZeroedData(uint32_t size, const char* file, int line) {
    const uint32_t a = AllocData(size, file, line);
    // Only the requested bytes are cleared; the guard behind them keeps its pattern, which the
    // kept copy must still match.
    std::memset(GuestPtr(a), 0, size);
    return a;
}

uint32_t GuestFixture::ReallocData(uint32_t old, uint32_t bytes, uint32_t keep, std::optional<uint8_t> fill,
                                   const char* file, int line) {
    // A request for no bytes allocates nothing and returns null. The old block is left as it was
    // in every case, so a test can still look at it.
    if (bytes == 0) return 0;
    const uint32_t block = AllocData(bytes, file, line);
    // The fill goes in before the old contents, so it remains visible only behind the bytes that
    // are kept.
    if (fill) std::memset(GuestPtr(block), *fill, bytes);
    if (old == 0) return block;
    const auto known = data_sizes_.find(old);
    // The copy is limited by the old size where it is known, and by the new size below: with an
    // old block of 8 bytes, keep 32 and bytes 16, 8 bytes are copied.
    if (known != data_sizes_.end()) keep = std::min(keep, known->second);
    std::memcpy(GuestPtr(block), GuestPtr(old), std::min(keep, bytes));
    return block;
}

namespace {
// The program's own rows, in address order, with a row of no function at the fixture's fake
// code addresses so that the array spans them too.
const std::vector<DispatchEntry>& TableRows() {
    // Built once per program. The map sorts the rows by address, which the binary search in
    // TableFunctionAt relies on.
    static const std::vector<DispatchEntry> rows = [] {
        std::map<uint32_t, GuestFunction> by_address;
        for (uint32_t i = 0; i < kDispatchTableCount; ++i)
            if (kDispatchTable[i].function) by_address[kDispatchTable[i].address] = kDispatchTable[i].function;
        // emplace does not replace a row that is already there, so a real function at this address
        // would be kept.
        by_address.emplace(GuestFixture::kFakeCode, nullptr);
        std::vector<DispatchEntry> list;
        for (auto& [address, f] : by_address) list.push_back({address, f});
        return list;
    }();
    return rows;
}

// The array the fixture built last. While it is still the runtime's array, a fake inside
// its span is written into its slot, and the next test's set-up puts the program's own
// functions back into the slots fakes took: rebuilding it (megabytes on large pages, mapped,
// cleared and unmapped) for each fake was most of what a test program spent.
struct BuiltDispatch {
    const GuestFunction* array = nullptr;
    uint32_t lowest = 0, span = 0;
    std::vector<uint32_t> faked;  // slots that hold or held a fake since the build
} built;

// Slots are found by subtracting the lowest address, so a changed array, base or span would send a
// store to the wrong place. A mismatch in one of them forces a full build.
bool StillBuilt() {
    return built.array && g_dispatch_array == built.array && g_dispatch_lowest == built.lowest &&
           g_dispatch_span == built.span;
}

// An address without a row gives null, which empties the slot of a fake that replaced nothing.
GuestFunction TableFunctionAt(uint32_t address) {
    const auto& rows = TableRows();
    auto it = std::lower_bound(rows.begin(), rows.end(), address,
                               [](const DispatchEntry& e, uint32_t a) { return e.address < a; });
    return it != rows.end() && it->address == address ? it->function : nullptr;
}
}  // namespace

void GuestFixture::RebuildDispatch() {
    if (StillBuilt() && fake_slot_of.empty()) {
        // An address faked more than once is listed more than once; restoring it again writes the
        // same function.
        for (uint32_t address : built.faked) g_dispatch_array[address - built.lowest] = TableFunctionAt(address);
        built.faked.clear();
        return;
    }
    std::map<uint32_t, GuestFunction> rows;
    for (const DispatchEntry& e : TableRows()) rows[e.address] = e.function;
    // The fakes are entered after the program's rows, so a fake wins over the real function at its
    // address.
    for (auto& [address, slot] : fake_slot_of) rows[address] = kTrampolines[slot];
    std::vector<DispatchEntry> list;
    for (auto& [address, f] : rows) list.push_back({address, f});
    BuildDispatchArrayFrom(list.data(), static_cast<uint32_t>(list.size()));
    built.array = g_dispatch_array;
    built.lowest = g_dispatch_lowest;
    built.span = g_dispatch_span;
    built.faked.clear();
    // The new array already contains these fakes, so they are listed for the next short reset to
    // take out.
    for (auto& [address, slot] : fake_slot_of) built.faked.push_back(address);
}

void GuestFixture::Fake(uint32_t address, FakeFunction f) {
    std::vector<std::pair<uint32_t, FakeFunction>> one;
    one.emplace_back(address, std::move(f));
    FakeMany(std::move(one));
}

void GuestFixture::FakeMany(std::vector<std::pair<uint32_t, FakeFunction>> fakes) {
    bool inside = StillBuilt();
    for (auto& [address, f] : fakes) {
        auto it = fake_slot_of.find(address);
        // The map's size is the next free slot because entries are never removed singly, only all
        // together. Faking an address again keeps its slot and replaces the function behind it.
        const size_t slot = it != fake_slot_of.end() ? it->second : fake_slot_of.size();
        if (slot >= kTrampolineCount) {
            ADD_FAILURE() << "too many fakes";
            return;
        }
        fake_slot_of[address] = slot;
        fake_slots[slot] = std::move(f);
        // The unsigned subtraction also catches addresses below the lowest one. A single address
        // outside the array makes the whole batch go through a rebuild.
        if (address - built.lowest >= built.span) inside = false;
    }
    if (!inside) return RebuildDispatch();
    // Every fake again, as a rebuild would give them.
    for (auto& [address, slot] : fake_slot_of) g_dispatch_array[address - built.lowest] = kTrampolines[slot];
    for (auto& [address, f] : fakes) built.faked.push_back(address);
}

uint32_t GuestFixture::FakeAt(FakeFunction f) {
    uint32_t address = fake_code_cursor_;
    // Addresses are 0x10 apart and not reused within a test, so each fake has its own guest
    // address to put in vtables or callback fields.
    fake_code_cursor_ += 0x10;
    Fake(address, std::move(f));
    return address;
}

// The wrapper stands in for the guest's return: the body's result goes to eax and only the return
// address is popped, as the caller removes the arguments.
FakeFunction GuestFixture::Cdecl(int arg_count, FakeBody body) {
    return [arg_count, body](GuestContext* ctx) {
        ctx->eax = body(ctx, ReadArgs(ctx, arg_count));
        ctx->esp += 4;
    };
}

FakeFunction GuestFixture::Stdcall(int arg_count, FakeBody body) {
    return [arg_count, body](GuestContext* ctx) {
        ctx->eax = body(ctx, ReadArgs(ctx, arg_count));
        // The return address and the arguments are popped together: with two arguments esp rises
        // by 12.
        ctx->esp += 4 + 4 * arg_count;
    };
}

FakeFunction GuestFixture::FakeThrowRoutine() {
    return [](GuestContext* ctx) {
        // The guest routine's return is replaced by a host exception that carries its first two
        // arguments and the return address, so the guest code behind the call does not run on.
        throw GuestThrowReachedHost{ReadGuestU32(ctx->esp + 4), ReadGuestU32(ctx->esp + 8), ReadGuestU32(ctx->esp)};
    };
}

// The third argument goes to stderr and the call returns 0, so the guest carries on after the
// assertion.
void GuestFixture::FakeAssertionsPrinted(uint32_t address) {
    Fake(address, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assertion %u\n", a[2]);
             return 0u;
         }));
}

// Builds an object whose first word points at a table of three routines: allocate, reallocate and
// free. The argument counts leave out the object, which is not on the stack. Each call is logged
// in allocator_calls with its slot number first.
uint32_t GuestFixture::InstallAllocator(uint32_t global) {
    uint32_t object = AllocData(16);
    uint32_t vtable = AllocData(16);
    WriteGuestU32(object, vtable);
    auto alloc = [this](uint32_t size) {
        uint32_t block = heap_cursor_;
        // Sizes 0 and 15 advance the cursor by 16, and size 16 by 32, so there is at least one
        // spare byte behind each block. Freed addresses are not handed out again, so a stale
        // pointer cannot match a newer block.
        heap_cursor_ += (size + 16) & ~15u;  // a block of 0 bytes still gets its own address
        if (heap_cursor_ > kHeapEnd) ADD_FAILURE() << "fake heap exhausted";
        else FillPattern(block, size);
        heap_blocks[block] = size;
        return block;
    };
    uint32_t slot0 = FakeAt(Stdcall(2, [this, alloc](GuestContext*, const std::vector<uint32_t>& a) {
        uint32_t block = alloc(a[0]);
        allocator_calls.push_back({0, 0, a[0], a[1], block});
        return block;
    }));
    uint32_t slot1 = FakeAt(Stdcall(3, [this, alloc](GuestContext*, const std::vector<uint32_t>& a) {
        uint32_t old = a[0], size = a[1];
        // A null old block is allowed and makes this a plain allocation.
        if (old && !heap_blocks.count(old)) ADD_FAILURE() << "reallocate of an unknown block " << std::hex << old;
        uint32_t result = alloc(size);
        if (old) {
            std::memmove(GuestPtr(result), GuestPtr(old), std::min(size, heap_blocks[old]));
            // The old block always moves and is forgotten, so a guest that goes on to free or
            // reallocate the old pointer fails the test.
            heap_blocks.erase(old);
        }
        allocator_calls.push_back({1, old, size, a[2], result});
        return result;
    }));
    uint32_t slot2 = FakeAt(Stdcall(1, [this](GuestContext* ctx, const std::vector<uint32_t>& a) {
        // Freeing null is accepted and logged; freeing a block twice fails, because the first free
        // removed it from the map.
        if (a[0] && !heap_blocks.erase(a[0])) ADD_FAILURE() << "free of an unknown block " << std::hex << a[0];
        allocator_calls.push_back({2, a[0], 0, 0, 0});
        // Stdcall stores the body's result in eax, so returning the current eax leaves the
        // register unchanged.
        return ctx->eax;
    }));
    WriteWords(vtable, {slot0, slot1, slot2});
    if (global) WriteGuestU32(global, object);
    return object;
}

uint32_t GuestFixture::InstallOutputDevice(uint32_t global) {
    uint32_t object = AllocData(16);
    uint32_t vtable = AllocData(16);
    WriteGuestU32(object, vtable);
    uint32_t serialize = FakeAt(Stdcall(2, [this](GuestContext* ctx, const std::vector<uint32_t>& a) {
        // Lines are kept by the object in ecx, so the output of several devices in one test stays
        // apart. The text is copied at once, so the guest may reuse its buffer.
        device_lines[ctx->ecx].push_back({ReadWideText(a[0]), a[1]});
        return ctx->eax;
    }));
    WriteWords(vtable, {serialize});
    if (global) WriteGuestU32(global, object);
    return object;
}

uint32_t GuestFixture::MakeArchive(bool loading, bool saving) {
    uint32_t object = AllocData(48);
    uint32_t vtable = AllocData(12 * 4);
    // The loading flag lands at offset 16 and the saving flag at offset 20, where the transfer
    // below reads them.
    WriteWords(object, {vtable, 83, 400, 25, loading ? 1u : 0u, saving ? 1u : 0u, 0, 0, 1, 1, 1, 0});
    auto transfer = [this](uint32_t data, uint32_t length) {
        // The flags are read from the object at each transfer, so a test can switch direction
        // after making the archive. Loading wins if both are set, and nothing moves if neither is.
        if (ReadGuestU32(ctx.ecx + 16)) {
            for (uint32_t i = 0; i < length; ++i) {
                // Reading past the end gives zeros, but the position still advances, so slot 10
                // shows how far the guest read.
                uint8_t b = archive_read_position < archive_bytes.size() ? archive_bytes[archive_read_position] : 0;
                ++archive_read_position;
                WriteGuestU8(data + i, b);
            }
        } else if (ReadGuestU32(ctx.ecx + 20)) {
            for (uint32_t i = 0; i < length; ++i) archive_bytes.push_back(ReadGuestU8(data + i));
        }
    };
    auto unexpected = [](int slot) {
        return [slot](GuestContext*) { FAIL() << "archive slot " << slot << " called"; };
    };
    std::vector<uint32_t> slots(12);
    // Every slot first gets a fake that fails the test and names the slot; those the archive
    // supports are replaced below before the table is written.
    for (int i = 0; i < 12; ++i) slots[i] = FakeAt(unexpected(i));
    slots[1] = FakeAt(Stdcall(2, [transfer](GuestContext* c, const std::vector<uint32_t>& a) {
        transfer(a[0], a[1]);
        return c->eax;
    }));
    slots[3] = FakeAt(Stdcall(2, [transfer](GuestContext* c, const std::vector<uint32_t>& a) {
        // Slot 3 takes two arguments but moves four bytes whatever the second one says, unlike
        // slot 1, which takes the length from it.
        transfer(a[0], 4);
        return c->eax;
    }));
    slots[4] = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        archive_refs.push_back({4, a[0]});
        return c->eax;
    }));
    slots[5] = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        archive_counts.push_back({a[0], a[1]});
        return c->eax;
    }));
    for (int slot : {6, 7})
        slots[slot] = FakeAt(Stdcall(1, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
            archive_refs.push_back({slot, a[0]});
            // These two return the archive itself, so guest code can chain the next call on the
            // result.
            return c->ecx;
        }));
    slots[10] = FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
        return static_cast<uint32_t>(archive_read_position);
    }));
    slots[11] = FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
        return static_cast<uint32_t>(archive_bytes.size());
    }));
    for (int i = 0; i < 12; ++i) WriteGuestU32(vtable + 4 * i, slots[i]);
    return object;
}

std::vector<uint32_t> GuestFixture::HostRegistrations(GuestContext* c) {
    std::vector<uint32_t> words;
    // Each registration holds the next one at offset 0 and its handler at offset 4, and 0xFFFFFFFF
    // ends the chain. The walk starts at the newest, so the words come out innermost first;
    // registrations with other handlers are passed over.
    for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
        const uint32_t handler = ReadGuestU32(reg + 4);
        if (handler == 0x10fe0) {
            words.push_back(ReadGuestU32(reg + 8));
            words.push_back(ReadGuestU32(reg + 12));
        } else if (handler == 0x10fe8) {
            words.push_back(ReadGuestU32(reg + 8));
        }
    }
    return words;
}

void GuestFixture::RememberEntryRegisters() {
    entry_regs_[0] = ctx.eax;
    entry_regs_[1] = ctx.ecx;
    entry_regs_[2] = ctx.edx;
}

void GuestFixture::RememberLeftRegisters() {
    left_regs_[0] = ctx.eax;
    left_regs_[1] = ctx.ecx;
    left_regs_[2] = ctx.edx;
}

void GuestFixture::SetInputs(const RegisterInputs& inputs) {
    uint32_t* const regs[3] = {&ctx.eax, &ctx.ecx, &ctx.edx};
    const std::optional<uint32_t>* const values[3] = {&inputs.eax, &inputs.ecx, &inputs.edx};
    for (int i = 0; i < 3; ++i) {
        if (!values[i]->has_value()) continue;
        *regs[i] = **values[i];
        // The mark protects the value in the next PrepareCallPassing, even when it happens to
        // equal what the last call left in that register.
        marked_inputs_[i] = true;
    }
}

void GuestFixture::PrepareCall(std::initializer_list<uint32_t> args) { PrepareCallPassing(args, 0); }

void GuestFixture::PrepareCallPassing(std::initializer_list<uint32_t> args, unsigned passed) {
    // A register the last call did not write still holds what it entered with: a sentinel
    // or the test's own input, which the test may pass again.
    auto leftover = [this](uint32_t value, int i) {
        // For example, a call entered with the sentinel in eax that returns 5 leaves 5 there;
        // unless the test marks it, the next call gets the sentinel again, so a routine cannot
        // pass by reading an old result. A value the test stored since differs from the one left
        // and is kept.
        return !marked_inputs_[i] && value == left_regs_[i] && value != entry_regs_[i];
    };
    if (leftover(ctx.eax, 0)) ctx.eax = kSentinelEax;
    if (!(passed & kPassesEcx) && leftover(ctx.ecx, 1)) ctx.ecx = kSentinelEcx;
    if (!(passed & kPassesEdx) && leftover(ctx.edx, 2)) ctx.edx = kSentinelEdx;
    // Marks hold for one call only.
    for (bool& marked : marked_inputs_) marked = false;
    // A test entering by hand may set registers after this: nothing counts as left over
    // until a call helper has made a call.
    RememberEntryRegisters();
    RememberLeftRegisters();
    ctx.esp = kStackTop;
    // Pushed last to first, so the first argument ends up directly above the return address. With
    // two arguments esp ends 12 below kStackTop.
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, *it);
    }
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kHostCallReturnMarker);
    // Kept so that CallChangedOnlyAsModelled can also tell whether the routine changed its
    // arguments or return address.
    call_arguments = SnapshotGuest({{ctx.esp, kStackTop - ctx.esp}});
    // The callee's frames: what a routine reads there before writing it is not a zero.
    FillPattern(ctx.esp - kFreshFrameBytes, kFreshFrameBytes);
    // Known values in the registers a routine must preserve, which CallChecked compares after the
    // call.
    ctx.ebx = kSentinelEbx;
    ctx.esi = kSentinelEsi;
    ctx.edi = kSentinelEdi;
    ctx.ebp = kSentinelEbp;
}

uint32_t GuestFixture::CallChecked(GuestFunction f, std::initializer_list<uint32_t> args, uint32_t popped_by_callee,
                                   unsigned passed) {
    // This has to come before the registers are remembered below, as it still needs the values the
    // previous call left.
    PrepareCallPassing(args, passed);
    uint32_t head = ReadGuestU32(kpcr);
    // With two arguments, a routine that leaves them to the caller must end at kStackTop - 8, and
    // one that pops them at kStackTop.
    uint32_t expected_esp = kStackTop - 4 * static_cast<uint32_t>(args.size()) + popped_by_callee;
    RememberEntryRegisters();
    f(&ctx);
    RememberLeftRegisters();
    EXPECT_EQ(ctx.esp, expected_esp) << "esp not balanced";
    EXPECT_EQ(ctx.ebx, kSentinelEbx) << "ebx not kept";
    EXPECT_EQ(ctx.esi, kSentinelEsi) << "esi not kept";
    EXPECT_EQ(ctx.edi, kSentinelEdi) << "edi not kept";
    EXPECT_EQ(ctx.ebp, kSentinelEbp) << "ebp not kept";
    // A routine that links its own exception registration must unlink it before returning, or
    // later guest code would find a dead frame in the chain.
    EXPECT_EQ(ReadGuestU32(kpcr), head) << "exception-registration chain head not restored";
    // The return address has been popped by now, so its slot is found from the argument count
    // rather than from esp.
    EXPECT_EQ(ReadGuestU32(kStackTop - 4 * static_cast<uint32_t>(args.size()) - 4), kHostCallReturnMarker)
        << "the return address on the stack was overwritten";
    return ctx.eax;
}

::testing::AssertionResult GuestFixture::CallChangedOnlyAsModelled(const GuestSnapshot& before,
                                                                  const ModelledWrites& model) const {
    GuestSnapshot both = before;
    // Adding the argument words means a routine that reuses its argument slots as scratch fails
    // unless the model says so.
    both.pieces.insert(both.pieces.end(), call_arguments.pieces.begin(), call_arguments.pieces.end());
    return ChangedOnlyAsModelled(both, model);
}

uint32_t GuestFixture::CallCdecl(GuestFunction f, std::initializer_list<uint32_t> args) {
    return CallChecked(f, args, 0);
}
uint32_t GuestFixture::CallStdcall(GuestFunction f, std::initializer_list<uint32_t> args) {
    return CallChecked(f, args, 4 * static_cast<uint32_t>(args.size()));
}
uint32_t GuestFixture::CallThiscall(GuestFunction f, uint32_t self, std::initializer_list<uint32_t> args) {
    // The register is set before the call is prepared, and kPassesEcx keeps it from being taken
    // for a leftover when `self` equals what the last call left there.
    ctx.ecx = self;
    return CallChecked(f, args, 4 * static_cast<uint32_t>(args.size()), kPassesEcx);
}
uint32_t GuestFixture::CallFastcall(GuestFunction f, uint32_t ecx, uint32_t edx, std::initializer_list<uint32_t> args) {
    ctx.ecx = ecx;
    ctx.edx = edx;
    // Both registers are passed on purpose, so neither is replaced by a sentinel; the stack
    // arguments are popped by the callee.
    return CallChecked(f, args, 4 * static_cast<uint32_t>(args.size()), kPassesEcx | kPassesEdx);
}

static GuestFunction MustLookUp(uint32_t address) {
    GuestFunction f = LookupGuestFunction(address);
    // The failure does not stop the test, so the callers below check for null and return 0 instead
    // of calling through it.
    if (!f) ADD_FAILURE() << "no guest function at " << std::hex << address;
    return f;
}
uint32_t GuestFixture::CallCdecl(uint32_t address, std::initializer_list<uint32_t> args) {
    GuestFunction f = MustLookUp(address);
    return f ? CallCdecl(f, args) : 0;
}
uint32_t GuestFixture::CallStdcall(uint32_t address, std::initializer_list<uint32_t> args) {
    GuestFunction f = MustLookUp(address);
    return f ? CallStdcall(f, args) : 0;
}
uint32_t GuestFixture::CallThiscall(uint32_t address, uint32_t self, std::initializer_list<uint32_t> args) {
    GuestFunction f = MustLookUp(address);
    return f ? CallThiscall(f, self, args) : 0;
}
