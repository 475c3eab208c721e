/*
 * Lets tests call guest-facing sound functions from host code. Records are laid out in zeroed
 * scratch memory, their addresses go to CallOverride as stack arguments, and results come back in
 * eax or in an out word. Guest memory is set up on first use by whichever helper needs it. The
 * fixture resets the global sound state before and after each case, but the scratch cursor keeps
 * its place.
 */
#include "sound_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "audio/sound_overrides.h"
#include "audio/sound_voices.h"
#include "kernel/guest_regions.h"
#include "support/child_process.h"
#include "support/fresh_process.h"

namespace {
// Starts above kTestStackTop, and the test stack grows down from there, so records and call
// arguments do not overlap.
uint32_t scratch_cursor = 0x00200000;

// The static keeps the trace switch as it was on the first call, before that case's body could
// change it. Setting the count to 1 makes a single release drop the voice however many references
// a test left. The loop relies on ReleaseVoice removing the table entry, and so fetches begin()
// anew each round.
void ResetSoundState() {
    static const bool trace_at_start = SoundTraceEnabled;
    std::lock_guard<std::mutex> lock(SoundLock);
    while (!VoiceTable.empty()) {
        SoundVoice* voice = VoiceTable.begin()->second.get();
        voice->reference_count = 1;
        ReleaseVoice(voice);
    }
    Listener = ListenerState{};
    SoundTraceEnabled = trace_at_start;
    DSoundTraceTextsForget();
}

// An empty string means no folder exists. Callers assign through the reference.
std::string& TempFolder() {
    static std::string folder;
    return folder;
}

void RemoveTempFolder() {
    if (TempFolder().empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed deletion from throwing during teardown.
    std::filesystem::remove_all(TempFolder(), ignored);
    TempFolder().clear();
}

}  // namespace

void SoundStateTest::SetUp() { ResetSoundState(); }
void SoundStateTest::TearDown() {
    ResetSoundState();
    RemoveTempFolder();
}

void RunInFreshProcess(const std::function<void()>& body) {
    ExpectInFreshProcess([&] {
        body();
        // The folder name lives in the child's own memory, where the parent's TearDown cannot see
        // it, so the child removes its folder itself.
        RemoveTempFolder();
    });
}

void EnsureGuestMemory() {
    if (GuestMemoryReserved()) return;
    ReserveGuestMemory();
    InitGuestRegions();  // sound buffers come from the contiguous allocator
}

uint32_t GuestScratch(uint32_t bytes) {
    EnsureGuestMemory();
    uint32_t result = scratch_cursor;
    // Rounds up to 16 bytes: 4 takes 16 and 20 takes 32. A request for 0 bytes moves nothing, so
    // the next block gets the same address.
    scratch_cursor += (bytes + 15) & ~15u;
    std::memset(GuestPtr(result), 0, bytes);
    return result;
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// With two arguments esp starts at 0xFFFF4: the return address lies there and the arguments at
// 0xFFFF8 and 0xFFFFC. The override must remove all 12 bytes to bring esp back to kTestStackTop.
uint32_t CallOverride(GuestFunction fn, std::initializer_list<uint32_t> args) {
    EnsureGuestMemory();
    GuestContext ctx{};
    uint32_t esp = kTestStackTop - 4 - 4 * static_cast<uint32_t>(args.size());
    WriteGuestU32(esp, kTestReturnAddress);
    uint32_t slot = esp + 4;
    for (uint32_t a : args) {
        WriteGuestU32(slot, a);
        slot += 4;
    }
    ctx.esp = esp;
    // Marker values that show whether the override gave both registers back unchanged.
    ctx.ecx = 0x11111111;
    ctx.ebx = 0x22222222;
    fn(&ctx);
    EXPECT_EQ(ctx.esp, kTestStackTop) << "the override removed a wrong number of arguments";
    EXPECT_EQ(ctx.ecx, 0x11111111u);
    EXPECT_EQ(ctx.ebx, 0x22222222u);
    return ctx.eax;
}

uint32_t MakeWaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits) {
    uint32_t f = GuestScratch(20);
    WriteGuestU16(f, tag);
    WriteGuestU16(f + 2, channels);
    WriteGuestU32(f + 4, rate);
    // Average bytes per second, for example 48000 * 2 = 96000; a block size of 0 makes this 0 too.
    WriteGuestU32(f + 8, rate * block_align);
    WriteGuestU16(f + 12, block_align);
    WriteGuestU16(f + 14, bits);
    return f;
}

uint32_t MakeMixBins(std::initializer_list<std::pair<uint32_t, int32_t>> pairs) {
    uint32_t record = GuestScratch(8);
    // The 8 extra bytes leave a zero pair after the last one, and give an empty list an address of
    // its own.
    uint32_t list = GuestScratch(8 * static_cast<uint32_t>(pairs.size()) + 8);
    WriteGuestU32(record, static_cast<uint32_t>(pairs.size()));
    WriteGuestU32(record + 4, list);
    uint32_t at = list;
    for (auto& p : pairs) {
        WriteGuestU32(at, p.first);
        // A negative second value is stored as two's complement, so -600 becomes 0xFFFFFDA8.
        WriteGuestU32(at + 4, static_cast<uint32_t>(p.second));
        at += 8;
    }
    return record;
}

uint32_t MakeBufferDescriptor(uint32_t flags, uint32_t bytes, uint32_t format, uint32_t mixbins) {
    uint32_t d = GuestScratch(20);
    // The first word is the descriptor's own size.
    WriteGuestU32(d, 20);
    WriteGuestU32(d + 4, flags);
    WriteGuestU32(d + 8, bytes);
    WriteGuestU32(d + 12, format);
    WriteGuestU32(d + 16, mixbins);
    return d;
}

uint32_t CreateBuffer(uint32_t flags, uint32_t bytes, uint32_t format, uint32_t mixbins) {
    uint32_t out = GuestScratch(4);
    EXPECT_EQ(CallOverride(DSoundCreateBuffer, {MakeBufferDescriptor(flags, bytes, format, mixbins), out}), 0u);
    return ReadGuestU32(out);
}

uint32_t BufferDataAddress(uint32_t handle) {
    std::lock_guard<std::mutex> lock(SoundLock);
    SoundVoice* v = FindVoice(handle);
    return v ? v->data_address : 0;
}

uint32_t CreatePcmBuffer(const std::vector<int16_t>& samples, uint32_t rate, uint32_t flags) {
    uint32_t bytes = 2 * static_cast<uint32_t>(samples.size());
    uint32_t handle = CreateBuffer(flags, bytes, MakeWaveFormat(1, 1, rate, 2, 16));
    // The voice gets its sample memory at creation, so the data can only be copied in afterwards.
    std::memcpy(GuestPtr(BufferDataAddress(handle)), samples.data(), bytes);
    return handle;
}

std::string RunTool(const std::string& command) {
    std::string output;
    // Error output is merged into the returned text, so a failure message shows it too.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // The pipe has been read to its end by now, so the program is not cut off while writing. The
    // status is 0 only for a normal exit with code 0.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::string TempPath(const std::string& name) {
    // The first call in a case makes the folder and later calls share it. The named file itself is
    // not created.
    if (TempFolder().empty()) TempFolder() = MakeTempFolder("audio");
    return TempFolder() + "/" + name;
}
