// Graphics library: present. Flip mode rotates the colour buffers' memory between the
// frame-buffer slots and has the GPU show the new front buffer; copy mode draws slot 0,
// filtered, as one triangle into the display buffer of slot 1 and shows that. Both fence
// the frame (at most two presents in flight) and apply a display mode left pending.
#include <bit>
#include <initializer_list>

#include "guest/console/direct3d/state_writer.h"
#include "guest/console/system_library/kernel_calls.h"

// A present enters at d3d_present, which takes the copy or the flip path by a device flag and
// returns the frame counter. The helpers share the device block and pass the device in eax, esi or
// edi, so each caller must load the right register first. GPU commands are appended at a pointer
// obtained from Room and take effect for later writers once that pointer is stored back to the
// device. A copy-mode present may be split over two calls: the bindings it replaces wait in the
// device block, while the drawing states live in a stack buffer and are saved and restored within
// one call.
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b4ed0, d3d_fence_insert);
GUEST_EXTERN(0x1b4f80, d3d_wait_for_fence);
GUEST_EXTERN(0x1b5280, d3d_block_until_idle);
GUEST_EXTERN(0x1af4c0, d3d_set_render_target);
GUEST_EXTERN(0x1afd30, d3d_set_viewport);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b0b40, d3d_resource_add_ref);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b1210, d3d_set_render_state);
GUEST_EXTERN(0x1b1b20, d3d_set_texture_stage_state);
GUEST_EXTERN(0x1b4630, d3d_set_pixel_shader);
GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1b4290, d3d_load_program_words);
GUEST_EXTERN(0x1ba1d0, d3d_flush_dirty_state);
GUEST_EXTERN(0x1af220, d3d_wait_for_vblank);
GUEST_EXTERN(0x1b3200, d3d_present_copy_mode);
GUEST_EXTERN(0x1b33e0, d3d_present_flip_mode);
GUEST_EXTERN(0x1b34f0, d3d_present_finish);
GUEST_EXTERN(0x1b2f70, d3d_save_target_state);
GUEST_EXTERN(0x1b2fd0, d3d_restore_target_state);
GUEST_EXTERN(0x1b2b40, d3d_save_copy_state);
GUEST_EXTERN(0x1b2d90, d3d_set_copy_state);
GUEST_EXTERN(0x1b3030, d3d_draw_copy_triangle);
GUEST_EXTERN(0x1b2e70, d3d_restore_copy_state);
GUEST_EXTERN(0x1b2c90, d3d_apply_display_mode);

namespace guest {
namespace {
using kernel_calls::Kernel;
using kernel_calls::ImportSlot;
constexpr uint32_t kMmQueryAllocationSize = ImportSlot(0x22945C), kMmFreeContiguousMemory = ImportSlot(0x229464),
                   kMmPersistContiguousMemory = ImportSlot(0x2294A0), kAvGetSavedDataAddress = ImportSlot(0x229574),
                   kAvSendTVEncoderOption = ImportSlot(0x229578), kAvSetDisplayMode = ImportSlot(0x22957C),
                   kAvSetSavedDataAddress = ImportSlot(0x229580);

// Offsets into the device block. The frame fences take exactly two words, 0x21E8 and 0x21EC, with
// the colour target right after them, so the index into them must stay 0 or 1. The viewport is 24
// bytes and ends where kDevOffsetX starts.
constexpr uint32_t kDevPixelShader = 0x4E8, kDevVertexShaderHandle = 0x4FC, kDevSlotScaleX = 0x5DC, kDevSlotScaleY = 0x5E0,
                   kDevViewport = 0xB50, kDevOffsetX = 0xB68, kDevOffsetY = 0xB6C, kDevStage0Texture = 0xBF8,
                   kDevProgramCopy = 0x1918, kDevInterval = 0x21E4, kDevFrameFences = 0x21E8,
                   kDevColourTarget = 0x21F0, kDevDepthSurface = 0x21F4, kDevBufferCount = 0x21F8, kDevSlots = 0x21FC,
                   kDevSavedTarget = 0x2278, kDevSavedDepth = 0x227C, kDevSavedTexture = 0x2280,
                   kDevSavedViewport = 0x2284, kDevDisplayBlock = 0x23E8, kDevFrameCounter = 0x2C38;
constexpr uint32_t kBlockPitch = 0x4, kBlockMode = 0x8, kBlockFormat = 0xC, kBlockVideoFlags = 0x1E8,
                   kBlockModePending = 0x1EC, kBlockVblankCount = 0x1F4;
constexpr uint32_t kFlagNoProgramCopies = 0x10, kFlagFlipStallOwed = 0x100, kFlagCopyMode = 0x4000;
// Both tables hold (state, value) pairs of 8 bytes. Saving, setting and restoring walk them in the
// same order, so entry i of the save buffer belongs to pair i of the table.
constexpr uint32_t kCopyRenderStates = 0x1BC438, kCopyRenderStateCount = 18;
constexpr uint32_t kCopyStageStates = 0x1BC3E0, kCopyStageStateCount = 11;
// These are addresses of floats in the game image, to be read with ReadF32, not the values
// themselves.
constexpr uint32_t kK0 = 0x22A038, kKh = 0x22F334, kK1 = 0x23D298, kK2 = 0x23E1A0;
constexpr uint32_t kShowAtOnce = 0x80000000;
constexpr uint32_t kFixedFunctionFormat = 0x104, kLastSimpleState = 81, kCombinerStates = 57, kProgramWords = 48;
// The size follows from the layout below: the program words start at 0x168 = 360 and take 48 * 4 =
// 192 bytes, which gives 552. Changing a state count moves every later offset and this total.
constexpr uint32_t kSaveBufferBytes = 552;
// D3dPresentSaveBuffer.
constexpr uint32_t kSavePixelShader = 0x0, kSaveVertexShader = 0x4, kSaveStage1State12 = 0x8,
                   kSaveState117 = 0xC, kSaveRenderStates = 0x10, kSaveStageStates = 0x58,
                   kSaveCombinerStates = 0x84, kSaveProgram = 0x168;

// Reads the shadow copy of a render state in memory, not the GPU. Words written straight to the
// push buffer do not show up here.
uint32_t State(uint32_t state) { return Read32(kD3dRenderState + 4 * state); }
uint32_t StageState(uint32_t stage, uint32_t state) { return Read32(D3dStageStateAddress(stage, state)); }
uint32_t Slot(uint32_t device, uint32_t i) { return Read32(device + kDevSlots + 4 * i); }
// Goes through the slot's surface object each time, so after a rotation or swap the same slot
// index yields different memory.
uint32_t SlotData(uint32_t device, uint32_t i) { return Read32(Slot(device, i) + kResData); }
uint32_t Put1(uint32_t p, uint32_t method, uint32_t value) {
    // Bits 18 and up of a command word hold the number of data words, so 0x40000 means one.
    // Put1(p, 0x100, 2) writes 0x40100 and 2 and returns p + 8.
    Write32(p, 0x40000 | method);
    Write32(p + 4, value);
    return p + 8;
}
// Gives the address to write at, making space first when the write pointer has reached the limit;
// that routine leaves the new pointer in eax. Nothing is reserved: the caller must store its end
// pointer in the device, and call no other push buffer writer in between. One check covers the
// caller's whole run, at most 38 words here, for the triangle.
uint32_t Room(GuestContext* ctx, uint32_t device, uint32_t ret) {
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, ret, d3d_push_buffer_make_space);
    return ctx->eax;
}
// Exchanges the memory behind two surfaces while the surface objects stay where they are, so
// pointers to them remain valid. The fence moves along because it belongs to the memory, not to
// the object.
void SwapMemory(uint32_t a, uint32_t b) {
    for (uint32_t field : {kResData, kResFence}) {
        const uint32_t t = Read32(a + field);
        Write32(a + field, Read32(b + field));
        Write32(b + field, t);
    }
}
// The fence of the present before the last one is waited for before this one.
void FenceFrame(GuestContext* ctx, uint32_t device, const uint32_t ret[2]) {
    CallStdcall(ctx, ret[0], d3d_fence_insert, 2u);
    const uint32_t c = Read32(device + kDevFrameCounter) + 1;
    Write32(device + kDevFrameCounter, c);
    // The counter's parity picks the word. At c = 7 this is word 1, last filled by
    // d3d_present_finish for present 5, while present 6 sits in word 0; so 7 waits for 5 and 6 may
    // still be running. A word of 0 means there is no fence to wait for.
    const uint32_t fence = Read32(device + kDevFrameFences + 4 * (c & 1));
    if (fence != 0) CallStdcall(ctx, ret[1], d3d_wait_for_fence, fence, 0u);
}
}  // namespace
}  // namespace guest

// (flags; 0 is 5), ret 4: eax = the frame counter. Flags 1 and 2 open a copy-mode pass,
// 4 finishes it; flip mode acts on 4 alone.
GUEST_FUNCTION(0x1b3530, d3d_present) {
    static constexpr uint32_t kCopyFence[] = {0x1b3552, 0x1b3575}, kFlipFence[] = {0x1b35a6, 0x1b35c9};
    uint32_t flags = Arg(ctx, 0);
    // 5 is 1 | 4, a complete present: open and draw the copy pass, then finish it.
    if (flags == 0) flags = 5;
    Push(ctx, ctx->esi);
    // esi is part of the call below: d3d_present_flip_mode reads the device from it. The caller's
    // value is pushed before and popped at the end.
    ctx->esi = D3dDevicePointer();
    const uint32_t device = ctx->esi;
    if ((Read32(device + kDevFlags) & kFlagCopyMode) != 0) {
        // The frame is counted when the pass opens, not when it finishes. A present split into a
        // call with 2 and a call with 4 thus raises the counter once, and the finishing call
        // stores its fence under the same parity that was waited for here.
        if ((flags & 3) != 0) FenceFrame(ctx, device, kCopyFence);
        ctx->eax = device;
        // The routine takes the device in eax and the flags on the stack, so eax has to be loaded
        // immediately before.
        CallStdcall(ctx, 0x1b3581, d3d_present_copy_mode, flags);
        if ((flags & 4) != 0) {
            ctx->eax = device;
            Call(ctx, 0x1b358d, d3d_present_finish);
        }
    } else if ((flags & 4) != 0) {
        FenceFrame(ctx, device, kFlipFence);
        Call(ctx, 0x1b35d0, d3d_present_flip_mode);
        ctx->eax = device;
        Call(ctx, 0x1b35d9, d3d_present_finish);
    }
    ctx->eax = Read32(device + kDevFrameCounter);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// esi = device: the slots' memory rotates one place and the GPU is told to show slot 1
// and to draw into slot 0.
GUEST_FUNCTION(0x1b33e0, d3d_present_flip_mode) {
    const uint32_t device = ctx->esi, n = Read32(device + kDevBufferCount);
    const uint32_t last = Slot(device, n - 1);
    const uint32_t kept_data = Read32(last + kResData), kept_fence = Read32(last + kResFence);
    // Runs downwards so that each slot is read before it is overwritten; the last slot's pair was
    // kept above for slot 0. With three slots holding A, B, C the result is C, A, B: the frame
    // just drawn, A, lands in slot 1 to be shown, and drawing goes on in C.
    for (uint32_t j = n - 1; j-- > 0;) {
        Write32(Slot(device, j + 1) + kResData, Read32(Slot(device, j) + kResData));
        Write32(Slot(device, j + 1) + kResFence, Read32(Slot(device, j) + kResFence));
    }
    Write32(Slot(device, 0) + kResData, kept_data);
    Write32(Slot(device, 0) + kResFence, kept_fence);
    uint32_t p = Room(ctx, device, 0x1b3434);
    p = Put1(p, 0x110, 0);
    // Read after the rotation, so this is the address of the frame that was drawn in slot 0 until
    // now.
    p = Put1(p, 0x1D8C, SlotData(device, 1));
    if (Read32(device + kDevInterval) == kShowAtOnce) {
        p = Put1(p, 0x100, 1);
    } else {
        p = Put1(p, 0x100, 2);
        p = Put1(p, 0x12C, 0);
        p = Put1(p, 0x100, 0);
        // The stall goes out now if the game is drawing into slot 0, whose memory has just
        // changed. With another target bound it is only noted in the device flags as owed.
        if (Read32(device + kDevColourTarget) == Slot(device, 0)) {
            p = Put1(p, 0x130, 0);
        } else {
            Write32(device + kDevFlags, Read32(device + kDevFlags) | kFlagFlipStallOwed);
        }
    }
    // Surface objects did not move, so the GPU must be given slot 0's new address or it would keep
    // drawing into the frame about to be shown.
    p = Put1(p, 0x210, SlotData(device, 0));
    Write32(device + kDevWritePointer, p);
    return Ret(ctx);
}

// eax = device, (flags), ret 4: the copy pass, opened by flags 1 or 2 and finished by 4.
GUEST_FUNCTION(0x1b3200, d3d_present_copy_mode) {
    const uint32_t flags = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    // d3d_draw_copy_triangle expects the device in esi, so it must stay there until that call is
    // done.
    ctx->esi = ctx->eax;
    const uint32_t device = ctx->esi;
    // The save buffer lies on the guest stack because the called routines take a guest address. It
    // lasts for this call alone, which is enough since flag 1 both fills it and restores from it
    // below.
    ctx->esp -= kSaveBufferBytes;
    const uint32_t save = ctx->esp;
    const uint32_t n = Read32(device + kDevBufferCount);
    const bool at_once = Read32(device + kDevInterval) == kShowAtOnce;
    if ((flags & 3) != 0) {
        // With three buffers, slots 1 and 2 trade memory on each opened pass, so the copy is drawn
        // into the buffer that was not slot 1 last time. Slot 0 keeps its memory in copy mode.
        if (n == 3) SwapMemory(Slot(device, 1), Slot(device, 2));
        ctx->eax = device;
        // Must come before the two calls below, which replace the very bindings it records. They
        // are kept in the device block, so a later call with flag 4 can still restore them.
        Call(ctx, 0x1b325a, d3d_save_target_state);
        CallStdcall(ctx, 0x1b3268, d3d_set_render_target, Slot(device, 1), 0u);
        CallStdcall(ctx, 0x1b3276, d3d_set_texture, 0u, Slot(device, 0));
        // Flag 2 without 1 binds the target and texture but neither changes the drawing states nor
        // draws the triangle.
        if ((flags & 1) != 0) {
            ctx->edx = save;
            Call(ctx, 0x1b3288, d3d_save_copy_state);
            CallStdcall(ctx, 0x1b3291, d3d_set_copy_state, save);
        }
        // The pointer is fetched after the state calls above, since those may append to the push
        // buffer themselves; an earlier pointer would overwrite their words.
        uint32_t p = Room(ctx, device, 0x1b32a4);
        if (!at_once) {
            // These words precede the drawing into slot 1. With more than two buffers the request
            // to show slot 1 waits until the pass finishes; otherwise it is queued here, and the
            // finishing step adds nothing for it.
            if (n > 2) {
                p = Put1(p, 0x12C, 0);
                p = Put1(p, 0x100, 0);
                p = Put1(p, 0x130, 0);
            } else {
                p = Put1(p, 0x110, 0);
                p = Put1(p, 0x1D8C, SlotData(device, 1));
                p = Put1(p, 0x100, 2);
                p = Put1(p, 0x12C, 0);
                p = Put1(p, 0x100, 0);
                p = Put1(p, 0x130, 0);
            }
        }
        Write32(device + kDevWritePointer, p);
    }
    if ((flags & 1) != 0) {
        // Draw first, then restore: the triangle depends on the filter and other states that
        // d3d_set_copy_state put in place.
        Call(ctx, 0x1b3344, d3d_draw_copy_triangle);
        CallStdcall(ctx, 0x1b334e, d3d_restore_copy_state, save);
    }
    if ((flags & 4) != 0) {
        ctx->eax = device;
        Call(ctx, 0x1b335d, d3d_restore_target_state);
        uint32_t p = Room(ctx, device, 0x1b3370);
        if (at_once) {
            // FenceFrame has already raised the counter when the pass was opened, so 1 denotes the
            // first counted present.
            if (Read32(device + kDevFrameCounter) == 1) p = Put1(p, 0x110, 0);
            p = Put1(p, 0x1D8C, SlotData(device, 1));
            p = Put1(p, 0x100, 1);
        } else if (n >= 3) {
            p = Put1(p, 0x110, 0);
            p = Put1(p, 0x1D8C, SlotData(device, 1));
            p = Put1(p, 0x100, 2);
        }
        Write32(device + kDevWritePointer, p);
    }
    ctx->esp += kSaveBufferBytes;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// eax = device: slot 1 (or its parent) is stamped, the frame's fence handed to the GPU
// and a pending display mode applied.
GUEST_FUNCTION(0x1b34f0, d3d_present_finish) {
    Push(ctx, ctx->edi);
    ctx->edi = ctx->eax;
    const uint32_t device = ctx->edi;
    // Done for slot 1 after both paths: the rotated frame in flip mode, the freshly drawn copy in
    // copy mode.
    D3dStampFence(Slot(device, 1));
    CallStdcall(ctx, 0x1b3511, d3d_fence_insert, 0u);
    // Stored under the current parity, where FenceFrame will find it two presents later.
    Write32(device + kDevFrameFences + 4 * (Read32(device + kDevFrameCounter) & 1), ctx->eax);
    // The mode routine takes the device from edi, which was loaded above.
    if (Read32(device + kDevDisplayBlock + kBlockModePending) != 0) Call(ctx, 0x1b352a, d3d_apply_display_mode);
    ctx->edi = Pop(ctx);
    return Ret(ctx);
}

// eax = device: keeps the colour target, depth surface and stage-0 texture with a
// reference each, and the viewport.
GUEST_FUNCTION(0x1b2f70, d3d_save_target_state) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    const uint32_t device = ctx->esi;
    Write32(device + kDevSavedTarget, Read32(device + kDevColourTarget));
    // The extra reference keeps the surface alive while the copy pass has something else bound. A
    // colour target must be bound, as it is not tested for 0; depth surface and texture may be 0.
    CallStdcall(ctx, 0x1b2f87, d3d_resource_add_ref, Read32(device + kDevSavedTarget));
    Write32(device + kDevSavedDepth, Read32(device + kDevDepthSurface));
    if (Read32(device + kDevSavedDepth) != 0) CallStdcall(ctx, 0x1b2f9e, d3d_resource_add_ref, Read32(device + kDevSavedDepth));
    Write32(device + kDevSavedTexture, Read32(device + kDevStage0Texture));
    if (Read32(device + kDevSavedTexture) != 0)
        CallStdcall(ctx, 0x1b2fb5, d3d_resource_add_ref, Read32(device + kDevSavedTexture));
    for (uint32_t k = 0; k < 24; k += 4) Write32(device + kDevSavedViewport + k, Read32(device + kDevViewport + k));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// eax = device: binds the saved surfaces and texture again, drops the saved references
// and sets the saved viewport.
GUEST_FUNCTION(0x1b2fd0, d3d_restore_target_state) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    const uint32_t device = ctx->esi;
    const uint32_t colour = Read32(device + kDevSavedTarget), depth = Read32(device + kDevSavedDepth);
    // Binding comes before the releases, so the saved references hold the objects until the device
    // uses them again. Each save needs exactly one restore, because the saved fields are not
    // cleared and a second restore would release again.
    CallStdcall(ctx, 0x1b2fe3, d3d_set_render_target, colour, depth);
    CallStdcall(ctx, 0x1b2fec, d3d_resource_release, colour);
    if (depth != 0) CallStdcall(ctx, 0x1b2ff7, d3d_resource_release, depth);
    const uint32_t texture = Read32(device + kDevSavedTexture);
    CallStdcall(ctx, 0x1b3006, d3d_set_texture, 0u, texture);
    if (texture != 0) CallStdcall(ctx, 0x1b3011, d3d_resource_release, texture);
    // Set after the render target, so the saved viewport stands whatever binding the target did to
    // it.
    CallStdcall(ctx, 0x1b301f, d3d_set_viewport, device + kDevSavedViewport);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// edx = save buffer: the states the copy pass changes.
GUEST_FUNCTION(0x1b2b40, d3d_save_copy_state) {
    const uint32_t buffer = ctx->edx, device = D3dDevicePointer();
    const uint32_t shader = Read32(device + kDevPixelShader);
    Write32(buffer + kSavePixelShader, shader);
    Write32(buffer + kSaveVertexShader, Read32(device + kDevVertexShaderHandle));
    // Stage 1's state is kept on its own, since the stage table below is applied to stage 0 only.
    Write32(buffer + kSaveStage1State12, StageState(1, 12));
    for (uint32_t i = 0; i < kCopyRenderStateCount; ++i)
        Write32(buffer + kSaveRenderStates + 4 * i, State(Read32(kCopyRenderStates + 8 * i)));
    for (uint32_t i = 0; i < kCopyStageStateCount; ++i)
        Write32(buffer + kSaveStageStates + 4 * i, StageState(0, Read32(kCopyStageStates + 8 * i)));
    // Without a pixel shader these fields stay unwritten; d3d_restore_copy_state tests the same
    // saved handle before reading them. State 117 is the texture mode word that
    // d3d_set_pixel_shader mirrors along with states 0-56.
    if (shader != 0) {
        for (uint32_t i = 0; i < kCombinerStates; ++i) Write32(buffer + kSaveCombinerStates + 4 * i, State(i));
        Write32(buffer + kSaveState117, State(117));
    }
    for (uint32_t i = 0; i < kProgramWords; ++i)
        Write32(buffer + kSaveProgram + 4 * i, Read32(device + kDevProgramCopy + 4 * i));
    return Ret(ctx);
}

// (save buffer, not read), ret 4: the states of the copy pass, sent through the shadow
// so that values already in place cost nothing (states up to 81 are forced while the
// device keeps no program copies).
GUEST_FUNCTION(0x1b2d90, d3d_set_copy_state) {
    const uint32_t device = D3dDevicePointer();
    for (uint32_t i = 0; i < kCopyRenderStateCount; ++i) {
        const uint32_t state = Read32(kCopyRenderStates + 8 * i), value = Read32(kCopyRenderStates + 8 * i + 4);
        // Under this device flag d3d_set_pixel_shader does not mirror its words into the shadow,
        // so a matching shadow value does not prove that the GPU has it. Such states are sent
        // without comparing.
        const bool forced = state <= kLastSimpleState && (Read32(device + kDevFlags) & kFlagNoProgramCopies) != 0;
        if (forced || value != State(state)) CallStdcall(ctx, 0x1b2dc6, d3d_set_render_state, state, value);
    }
    for (uint32_t i = 0; i < kCopyStageStateCount; ++i) {
        const uint32_t state = Read32(kCopyStageStates + 8 * i), value = Read32(kCopyStageStates + 8 * i + 4);
        if (value != StageState(0, state)) CallStdcall(ctx, 0x1b2df0, d3d_set_texture_stage_state, 0u, state, value);
    }
    CallStdcall(ctx, 0x1b2e00, d3d_set_pixel_shader, 0u);
    CallStdcall(ctx, 0x1b2e0a, d3d_set_vertex_shader, kFixedFunctionFormat);
    // Render state 116 supplies both filter states of stage 0. They are set after the table and so
    // replace any value it gave them; the triangle reads state 4 back to choose its texture
    // offset.
    const uint32_t filter = State(116);
    if (StageState(0, 4) != filter) CallStdcall(ctx, 0x1b2e22, d3d_set_texture_stage_state, 0u, 4u, filter);
    if (StageState(0, 3) != filter) CallStdcall(ctx, 0x1b2e36, d3d_set_texture_stage_state, 0u, 3u, filter);
    if (StageState(1, 12) != 1) CallStdcall(ctx, 0x1b2e4a, d3d_set_texture_stage_state, 1u, 12u, 1u);
    D3dMarkDirty(0x7F7F);
    // The triangle is written as raw commands, so everything still deferred has to be sent now,
    // with all these groups marked dirty first.
    Call(ctx, 0x1b2e5e, d3d_flush_dirty_state);
    return Ret(ctx, 4);
}

// esi = device: slot 0, through the texture unit and its filter, as one triangle over
// the bound display buffer.
GUEST_FUNCTION(0x1b3030, d3d_draw_copy_triangle) {
    const uint32_t device = ctx->esi;
    const uint32_t p = Room(ctx, device, 0x1b3043);
    const uint32_t target = Read32(device + kDevColourTarget);
    const double w = SurfaceWidth(target), h = SurfaceHeight(target);
    const float xs = ReadF32(device + kDevSlotScaleX), ys = ReadF32(device + kDevSlotScaleY);
    const float a = ReadF32(device + kDevOffsetX), b = ReadF32(device + kDevOffsetY);
    float c = ReadF32(kK0), o = ReadF32(kK0);
    const uint32_t filter = StageState(0, 4);
    // For these two filters an axis whose scale equals the kK1 float gets the kKh float added to
    // its texture coordinate. Each axis is tested on its own, so one may be shifted and the other
    // not.
    if (filter == 4 || filter == 5) {
        if (xs == ReadF32(kK1)) c = ReadF32(kKh);
        if (ys == ReadF32(kK1)) o = ReadF32(kKh);
    }
    const double k2 = ReadF32(kK2);
    // The count field of 0x401760 is 16, matching the sixteen words that follow; the next command
    // therefore starts at 4 + 64 = 68 bytes.
    Write32(p, 0x401760);
    for (uint32_t i = 0; i < 16; ++i) Write32(p + 4 + 4 * i, 2);
    uint32_t q = Put1(p + 68, 0x1760, 0x22);
    q = Put1(q, 0x1784, 0x22);
    q = Put1(q, 0x17FC, 5);
    // The count field gives 12 words: three vertices of x, y and texture x, y. The legs are k2
    // times the target's width and height, and the far corner is covered as long as k2 is at least
    // 2. Texture coordinates grow by the slot scale per pixel: with a scale of 0.5, 640 pixels
    // across advance 320 texels.
    Write32(q, 0x40301818);
    const float v[12] = {-a,
                         -b,
                         c,
                         o,
                         static_cast<float>(k2 * w - a),
                         -b,
                         static_cast<float>(k2 * w * xs + c),
                         o,
                         -a,
                         static_cast<float>(k2 * h - b),
                         c,
                         static_cast<float>(k2 * h * ys + o)};
    for (uint32_t i = 0; i < 12; ++i) WriteF32(q + 4 + 4 * i, v[i]);
    q = Put1(q + 52, 0x17FC, 0);
    // The words above went out without updating the shadow states, so the groups are marked for
    // sending again before later drawing relies on them.
    D3dMarkDirty(0x7F7F);
    Write32(device + kDevWritePointer, q);
    return Ret(ctx);
}

// (save buffer), ret 4: the states saved before the copy pass, set again where they
// differ; under device flag 0x10 states up to 81, the combiner states and the program
// words are left alone.
GUEST_FUNCTION(0x1b2e70, d3d_restore_copy_state) {
    const uint32_t buffer = Arg(ctx, 0), device = D3dDevicePointer();
    // Comes before the combiner states below, because setting a shader mirrors its definition's
    // words over states 0-56 and would undo them if it ran last.
    CallStdcall(ctx, 0x1b2e84, d3d_set_pixel_shader, Read32(buffer + kSavePixelShader));
    CallStdcall(ctx, 0x1b2e8e, d3d_set_vertex_shader, Read32(buffer + kSaveVertexShader));
    const bool no_copies = (Read32(device + kDevFlags) & kFlagNoProgramCopies) != 0;
    if (Read32(buffer + kSaveStage1State12) != StageState(1, 12))
        CallStdcall(ctx, 0x1b2eb0, d3d_set_texture_stage_state, 1u, 12u, Read32(buffer + kSaveStage1State12));
    for (uint32_t i = 0; i < kCopyRenderStateCount; ++i) {
        const uint32_t state = Read32(kCopyRenderStates + 8 * i), saved = Read32(buffer + kSaveRenderStates + 4 * i);
        if (state <= kLastSimpleState && no_copies) continue;
        if (saved != State(state)) CallStdcall(ctx, 0x1b2ee2, d3d_set_render_state, state, saved);
    }
    for (uint32_t i = 0; i < kCopyStageStateCount; ++i) {
        const uint32_t state = Read32(kCopyStageStates + 8 * i), saved = Read32(buffer + kSaveStageStates + 4 * i);
        if (saved != StageState(0, state)) CallStdcall(ctx, 0x1b2f0a, d3d_set_texture_stage_state, 0u, state, saved);
    }
    if (!no_copies) {
        if (Read32(buffer + kSavePixelShader) != 0) {
            // The definition alone is not enough: d3d_set_pixel_shader_constant may have changed
            // states such as 10 after the shader was set. These are sent without comparing them
            // with the shadow.
            for (uint32_t i = 0; i < kCombinerStates; ++i)
                CallStdcall(ctx, 0x1b2f2e, d3d_set_render_state, i, Read32(buffer + kSaveCombinerStates + 4 * i));
            CallStdcall(ctx, 0x1b2f45, d3d_set_render_state, 117u, Read32(buffer + kSaveState117));
        }
        CallStdcall(ctx, 0x1b2f58, d3d_load_program_words, buffer + kSaveProgram, kProgramWords);
    }
    return Ret(ctx, 4);
}

// This address falls between the return addresses 0x1b2f0a and 0x1b2f2e, so it is inside
// d3d_restore_copy_state, past its stage states and before its combiner states.
GUEST_UNTRANSLATED_ENTRY(0x1b2f0f, d3d_restore_copy_state_1b2f0f);

// edi = device: programs the pending display mode at a vertical blank and clears the
// pending flag.
GUEST_FUNCTION(0x1b2c90, d3d_apply_display_mode) {
    const uint32_t device = ctx->edi, block = device + kDevDisplayBlock;
    const uint32_t base = Read32(block), mode = Read32(block + kBlockMode), format = Read32(block + kBlockFormat);
    uint32_t pitch = Read32(block + kBlockPitch);
    Call(ctx, 0x1b2ca6, d3d_block_until_idle);
    const bool halved = (Read32(block + kBlockVideoFlags) & 0x1000000) != 0;
    // Halves the local value alone, for example 2560 to 1280; the pitch in the block stays as it
    // was.
    if (halved) pitch >>= 1;
    const uint32_t frame = SlotData(device, 1);
    uint32_t step = 0;
    do {
        Call(ctx, 0x1b2cc4, d3d_wait_for_vblank);
        // The kernel returns the step to pass next time and 0 when the mode is set. Each step gets
        // its own vertical blank, so the change can span several frames.
        step = Kernel(ctx, 0x1b2cd9, kAvSetDisplayMode, base, step, mode, format, pitch, frame);
        YieldCheck(ctx);
    } while (step != 0);
    if (halved) Kernel(ctx, 0x1b2cf2, kAvSendTVEncoderOption, base, 11u, 0u, 0u);
    ctx->esp -= 4;  // the encoder's answer
    const uint32_t answer = ctx->esp;
    Kernel(ctx, 0x1b2d06, kAvSendTVEncoderOption, base, 15u, 0u, answer);
    // Makes the low bit of the count differ from that of the encoder's answer. With answer 1, a
    // count of 7 becomes 8 and a count of 6 stays.
    if (((Read32(answer) ^ Read32(block + kBlockVblankCount)) & 1) == 0)
        Write32(block + kBlockVblankCount, Read32(block + kBlockVblankCount) + 1);
    ctx->esp += 4;
    const uint32_t saved = Kernel(ctx, 0x1b2d2a, kAvGetSavedDataAddress);
    // A frame saved earlier for the display is given back once the new mode shows slot 1. The size
    // is queried while the block still exists, persistence is dropped before freeing, and the
    // address is reset to 0 so that the next mode change does not free it again.
    if (saved != 0) {
        const uint32_t size = Kernel(ctx, 0x1b2d37, kMmQueryAllocationSize, saved);
        Kernel(ctx, 0x1b2d43, kMmPersistContiguousMemory, saved, size, 0u);
        Kernel(ctx, 0x1b2d4b, kMmFreeContiguousMemory, saved);
        Kernel(ctx, 0x1b2d55, kAvSetSavedDataAddress, 0u);
    }
    Kernel(ctx, 0x1b2d67, kAvSendTVEncoderOption, base, 9u, 0u, 0u);
    // Cleared last; until then d3d_present_finish would call this routine again.
    Write32(block + kBlockModePending, 0);
    return Ret(ctx);
}
