/*
 * Runs the methods that the pushbuffer parser hands over, choosing the handler by the class of the
 * bound object. A Kelvin method is first stored in the shadow array, then tried as a vertex-data
 * upload, then matched against the methods with side effects. Vertices and indices gather in
 * g_kelvin between begin and end, and the end passes them to the renderer through a hook. DMA
 * addresses come from a handle in the shadow, looked up through RAMHT and cached. A software
 * method stops the GPU thread until the guest clears the pending bit.
 */
#include "gpu/pgraph.h"

#include <cstdlib>
#include <cstring>

#include "gpu/nv2a.h"
#include "gpu/renderer_interface.h"
#include "gpu/vblank.h"
#include "platform/log.h"

KelvinState& g_kelvin = *new KelvinState;

namespace {
// Must stay below g_kelvin: statics in one source file are constructed in order of definition, and
// this constructor writes through that reference.
struct PgraphGlobalsInit {
    PgraphGlobalsInit() { InitPgraphGlobals(); }
} pgraph_globals_init;

constexpr uint32_t kSoftwareMethodPending = 0x00100000;  // PGRAPH status bit 20

// Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0.
float AsFloat(uint32_t word) {
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

// The cast to int16_t keeps the sign and nothing is normalised: 0xFFFF0001 gives 1 here and -1
// from HighS16.
float LowS16(uint32_t word) { return static_cast<float>(static_cast<int16_t>(word & 0xFFFF)); }
float HighS16(uint32_t word) { return static_cast<float>(static_cast<int16_t>(word >> 16)); }

bool InRange(uint32_t method, uint32_t first, uint32_t last) { return method >= first && method <= last; }

// Appends the 16 current attributes as one vertex, only inside BEGIN_END.
void EmitImmediateVertex() {
    KelvinState& k = g_kelvin;
    if (k.primitive == 0) return;
    k.array_mode = kArrayModeImmediate;
    const float* first = &k.attributes[0][0];
    k.immediate.insert(k.immediate.end(), first, first + kFloatsPerImmediateVertex);
}

// Nonzero data opens a primitive and empties the three vertex sources; zero draws and closes it.
void BeginEnd(uint32_t data) {
    KelvinState& k = g_kelvin;
    if (data != 0) {
        k.primitive = data;
        k.array_mode = kArrayModeNone;
        k.elements.clear();
        k.inline_words.clear();
        k.immediate.clear();
        return;
    }
    const GpuRendererHooks& hooks = GetGpuRendererHooks();
    // The hook runs before primitive and array_mode are reset, so the draw can still read both.
    // Without a ready renderer the draw is dropped, but the primitive is closed all the same.
    if (k.gpu_ready.load(std::memory_order_relaxed) && hooks.draw_primitives) hooks.draw_primitives();
    k.primitive = 0;
    k.array_mode = kArrayModeNone;
}

// Writes 16 zero bytes as the report, at the offset within the DMA object whose handle was last
// sent with method 0x1A8.
void WriteReport(uint32_t offset) {
    static const uint8_t zeros[16] = {};
    WritePhysicalBytes(ResolveDmaAddress(0x1A8, offset), zeros, sizeof zeros);
}
}  // namespace

void InitPgraphGlobals() {
    // The presence of the variable is what counts: even an empty value turns the trace on.
    g_kelvin.trace_pgraph = std::getenv("TW_TRACE_PGRAPH") != nullptr;
    g_kelvin.trace_methods = std::getenv("TW_TRACE_METHODS") != nullptr;
}

void InitGpuState() {
    KelvinState& k = g_kelvin;
    // Each attribute starts as (0, 0, 0, 1); attribute 3 is then raised to all ones.
    for (auto& attribute : k.attributes) {
        attribute[0] = attribute[1] = attribute[2] = 0.0f;
        attribute[3] = 1.0f;
    }
    k.attributes[3][0] = k.attributes[3][1] = k.attributes[3][2] = 1.0f;
    const GpuRendererHooks& hooks = GetGpuRendererHooks();
    if (hooks.init_vulkan) hooks.init_vulkan();
    // Set after the renderer hook has returned, since the draw, flip and clear paths test this
    // flag before calling their hooks.
    k.gpu_ready.store(true);
}

uint32_t GetObjectClass(uint32_t instance) {
    // 0xFFFFFFFF is the "not found" result of LookupRamht. Class 0 has no case in
    // ExecutePgraphMethod, so such methods are counted as ignored.
    if (instance == 0xFFFFFFFF) return 0;
    return ReadRamin(instance) & 0xFF;
}

void ExecutePgraphMethod(uint32_t subchannel, uint32_t instance, uint32_t method, uint32_t data) {
    KelvinState& k = g_kelvin;
    uint32_t object_class = GetObjectClass(instance);
    k.current_subchannel = subchannel;
    if (k.trace_methods) LogLine("[mthd] %u:%02X %04X %08X", subchannel, object_class, method, data);
    switch (object_class) {
        case 0x12:
        case 0x19:
        case 0x72:
            return;
        case 0x39:
        case 0x62:
        case 0x9F: {
            const GpuRendererHooks& hooks = GetGpuRendererHooks();
            if (hooks.transfer_method) hooks.transfer_method(object_class, method, data);
            return;
        }
        case kKelvinClass:
            ExecuteKelvinMethod(method, data);
            return;
        default: {
            uint32_t& seen = k.ignored_methods[object_class];
            // Logs the first four methods of each unhandled class (counts 0 to 3), then goes on
            // counting silently.
            if (seen++ <= 3)
                LogLine("[pgraph] class %02X (subchannel %u) method %04X <- %08X ignored", object_class, subchannel,
                        method, data);
            return;
        }
    }
}

// Returns true when the method was an upload and is finished, false to let ExecuteKelvinMethod go
// on to its switch. Writing the last part of attribute 0 emits a vertex, so the other attributes
// of that vertex must arrive before it.
bool ExecuteVertexDataMethod(uint32_t method, uint32_t data) {
    // Most state methods lie below the first vertex-data range: one test for them.
    if (method < 0x0B00 || method > 0x1AFC) return false;
    KelvinState& k = g_kelvin;
    const uint32_t c = (method / 4) & 3;
    const float f = AsFloat(data);
    if (InRange(method, 0x0B00, 0x0B7C)) {  // transform-program word
        // Past the last slot the word is dropped, while the cursor still advances on every fourth
        // word. The bound check here is what protects the array, as method 0x1E9C stores any
        // cursor value.
        if (k.program_cursor < kProgramSlots) k.program[k.program_cursor][c] = data;
        ++k.program_uploads;
        if (c == 3) ++k.program_cursor;
        return true;
    }
    if (InRange(method, 0x0B80, 0x0BFC)) {  // transform constant
        if (k.constant_cursor < kConstantSlots) k.constants[k.constant_cursor][c] = f;
        if (c == 3) ++k.constant_cursor;
        return true;
    }
    if (InRange(method, 0x1500, 0x1508)) {  // position, three floats
        k.attributes[0][(method - 0x1500) / 4] = f;
        k.attributes[0][3] = 1.0f;
        if (method == 0x1508) EmitImmediateVertex();
        return true;
    }
    if (InRange(method, 0x1518, 0x1524)) {  // position, four floats
        k.attributes[0][(method - 0x1518) / 4] = f;
        if (method == 0x1524) EmitImmediateVertex();
        return true;
    }
    if (InRange(method, 0x1880, 0x18FC)) {  // two floats
        // Eight bytes per attribute: method 0x188C gives index 1, component 1. The second word
        // also fills z and w with 0 and 1.
        float* a = k.attributes[(method - 0x1880) / 8];
        a[(method >> 2) & 1] = f;
        if (method & 4) {
            a[2] = 0.0f;
            a[3] = 1.0f;
            if (method < 0x1888) EmitImmediateVertex();
        }
        return true;
    }
    if (InRange(method, 0x1900, 0x193C)) {  // two signed shorts
        uint32_t index = (method - 0x1900) / 4;
        float* a = k.attributes[index];
        a[0] = LowS16(data);
        a[1] = HighS16(data);
        a[2] = 0.0f;
        a[3] = 1.0f;
        if (index == 0) EmitImmediateVertex();
        return true;
    }
    if (InRange(method, 0x1940, 0x197C)) {  // four unsigned bytes
        uint32_t index = (method - 0x1940) / 4;
        // The lowest byte is component 0: 0xFF000080 gives (128/255, 0, 0, 1).
        for (int i = 0; i < 4; ++i) k.attributes[index][i] = static_cast<float>((data >> (8 * i)) & 0xFF) / 255.0f;
        if (index == 0) EmitImmediateVertex();
        return true;
    }
    if (InRange(method, 0x1980, 0x19FC)) {  // four signed shorts in two words
        uint32_t index = (method - 0x1980) / 8;
        uint32_t first = (method & 4) ? 2 : 0;
        k.attributes[index][first] = LowS16(data);
        k.attributes[index][first + 1] = HighS16(data);
        if ((method & 4) && index == 0) EmitImmediateVertex();
        return true;
    }
    if (InRange(method, 0x1A00, 0x1AFC)) {  // four floats
        uint32_t index = (method - 0x1A00) / 16;
        k.attributes[index][c] = f;
        if (c == 3 && index == 0) EmitImmediateVertex();
        return true;
    }
    return false;
}

void ExecuteKelvinMethod(uint32_t method, uint32_t data) {
    KelvinState& k = g_kelvin;
    // Stored before any handling, because the handlers read handles and offsets back from the
    // shadow. The mask keeps the index within 0 to 2047.
    k.methods[(method & 0x1FFC) / 4] = data;
    if (ExecuteVertexDataMethod(method, data)) return;
    switch (method) {
        case 0x0100:  // no operation; with data, a software method for the guest
            if (data != 0) TrapSoftwareMethod(data);
            return;
        case 0x012C: {  // flip increment write
            const GpuRendererHooks& hooks = GetGpuRendererHooks();
            if (k.gpu_ready.load(std::memory_order_relaxed) && hooks.flip) hooks.flip();
            return;
        }
        case 0x0130:
            WaitFlipStall();
            return;
        case 0x0184:
        case 0x0188:
        case 0x0198:
        case 0x019C:
        case 0x01A0:
        case 0x01A4:
        case 0x01A8:
            // A rebound DMA context is read from instance memory again at its next use.
            k.dma_cache.erase(data);
            return;
        case 0x17D0:
            WriteReport(data & 0xFFFFFF);
            return;
        case 0x17FC:
            BeginEnd(data);
            return;
        case 0x1800:
            k.array_mode = kArrayModeElements;
            // Two 16-bit indices per word, low half first: 0x00020001 appends 1, then 2.
            k.elements.push_back(data & 0xFFFF);
            k.elements.push_back(data >> 16);
            return;
        case 0x1808:
            k.array_mode = kArrayModeElements;
            k.elements.push_back(data);
            return;
        case 0x1810: {
            k.array_mode = kArrayModeElements;
            uint32_t start = data & 0xFFFFFF;
            // The top byte holds the count less one: 0x03000010 appends the four indices 16 to 19.
            uint32_t count = (data >> 24) + 1;
            for (uint32_t i = 0; i < count; ++i) k.elements.push_back(start + i);
            return;
        }
        case 0x1818:
            k.array_mode = kArrayModeInline;
            k.inline_words.push_back(data);
            return;
        case 0x1D70:
        case 0x1D74:
            WriteSemaphore(data);
            return;
        case 0x1D94: {
            const GpuRendererHooks& hooks = GetGpuRendererHooks();
            if (k.gpu_ready.load(std::memory_order_relaxed) && hooks.clear_surface) hooks.clear_surface(data);
            return;
        }
        case 0x1E9C:
            k.program_cursor = data;
            return;
        case 0x1EA4:
            k.constant_cursor = data;
            return;
        default:
            return;
    }
}

// Blocks the calling thread, so no later pushbuffer method runs until the guest has acknowledged
// this one.
void TrapSoftwareMethod(uint32_t data) {
    KelvinState& k = g_kelvin;
    if (k.trace_pgraph) LogLine("[pgraph] software method %08X", data);
    {
        // Released before the wait below: the guest needs this mutex for the register write that
        // clears the bit, so holding it would deadlock.
        std::lock_guard<std::recursive_mutex> lock(Nv2aMutex);
        // Subchannel in the upper half, method 0x100 in the lower: subchannel 3 gives 0x00030100.
        StoreRegisterWord(0x400704, (k.current_subchannel << 16) + 0x100);
        StoreRegisterWord(0x400708, data);
        StoreRegisterWord(0x400108, 1);
        StoreRegisterWord(0x400100, LoadRegisterWord(0x400100) | kSoftwareMethodPending);
    }
    UpdateGpuInterrupt();
    // The guest's interrupt routine does the work and clears the bit through the
    // register window; that write wakes us through AckSoftwareMethod.
    std::unique_lock<std::mutex> lock(k.ack_mutex);
    // The condition is tested before sleeping, so an acknowledgement that has already arrived is
    // not missed. It must not take Nv2aMutex, because AckSoftwareMethod locks ack_mutex while its
    // caller holds that one.
    k.ack_cv.wait(lock, [] { return (LoadRegisterWord(0x400100) & kSoftwareMethodPending) == 0; });
}

// The bit must be cleared before this call. Passing briefly through ack_mutex means a waiter has
// either not yet tested the bit, and will see it clear, or is already asleep and gets the
// notification. Without the lock, the wake-up could fall between test and sleep and be lost.
void AckSoftwareMethod() {
    KelvinState& k = g_kelvin;
    { std::lock_guard<std::mutex> lock(k.ack_mutex); }
    k.ack_cv.notify_all();
}

DmaObject LookupDmaObject(uint32_t handle) {
    KelvinState& k = g_kelvin;
    auto found = k.dma_cache.find(handle);
    if (found != k.dma_cache.end()) return found->second;
    // A handle missing from RAMHT yields a zero base and limit, and that result is cached too,
    // until a context method naming the handle erases it.
    DmaObject dma = ReadDmaObject(LookupRamht(handle));
    k.dma_cache.emplace(handle, dma);
    return dma;
}

uint32_t ResolveDmaHandle(uint32_t method) { return LookupDmaObject(g_kelvin.methods[(method & 0x1FFC) / 4]).base; }

uint32_t ResolveDmaAddress(uint32_t method, uint32_t offset) {
    // The sum wraps within 64 MB: base 0x03FFF000 plus offset 0x2000 gives 0x80001000.
    return ((offset + ResolveDmaHandle(method)) & 0x3FFFFFF) | 0x80000000u;
}

uint32_t WriteSemaphore(uint32_t value) {
    // The offset comes from the shadow of method 0x1D6C, so the guest must send that before the
    // release value.
    uint32_t address = ResolveDmaAddress(0x1A4, g_kelvin.methods[0x1D6C / 4]);
    if (g_kelvin.trace_pgraph) LogLine("[pgraph] semaphore %08X <- %08X", address, value);
    WritePhysicalBytes(address, &value, sizeof value);
    return address;
}
