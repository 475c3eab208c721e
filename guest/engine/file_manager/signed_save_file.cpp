// The signed save file: a 24-byte header {u32 file length, 20-byte signature of the
// data}, then the data. The writer collects everything in memory and writes header and
// data in one pass at its first flush; the reader loads the whole file when it is made
// and checks length and signature, then serves reads and seeks from memory.
//
// SaveBlock (512,016 bytes): 512,000 data bytes, then +512,000 data offset of its first
// byte, +512,004 position inside the block, +512,008 bytes in use, +512,012 next block.
// SignedSaveWriter (92 bytes): +48 handle, +52 error device, +56 first block, +60
// current block, +64 the header, +88 written. SignedSaveReader (100 bytes): +48 handle,
// +52 error device, +56 file size, +60 first block, +64 current block, +68 verified,
// +72 loaded, +76 the header as read. The archive base's +44 is the error flag.
//
// The block routines take every allocation for granted and a writer's position as 0 or
// more; here a failed allocation or a negative position gives no block (0), which the
// archives turn into their error flag instead of writing through address 0. A write
// that ends without a block has lost data, so it sets the error flag at once rather than
// at the next write. A save file is the player's: the reader refuses a file larger than
// any the game writes before it loads anything, and a signature context that does not
// start sets the error flag; the writer frees its context when a data write fails.
//
// The guarded routines' frame handlers are not known here: each runs under a host guard
// that adds its name when an exception passes, as its funclets below do. Calls push
// return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x13560, mem_compare);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dcbd, sys_write_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x180295, sys_signature_begin);
GUEST_EXTERN(0x18021e, sys_signature_update);
GUEST_EXTERN(0x180238, sys_signature_end);
GUEST_EXTERN(0x176170, save_block_next);
GUEST_EXTERN(0x176130, save_block_find);
GUEST_EXTERN(0x1762b0, save_block_write);
GUEST_EXTERN(0x177d10, save_block_read);
GUEST_EXTERN(0x175f90, save_block_chain_used);
GUEST_EXTERN(0x175de0, signed_writer_close);
GUEST_EXTERN(0x177aa0, signed_reader_verify);

namespace guest {
namespace {

constexpr uint32_t kBaseVtable = 0x2295c0, kWriterVtable = 0x2619b0, kReaderVtable = 0x2624d0;
constexpr uint32_t kBlockTag = 0x261990;
constexpr uint32_t kBlockData = 512000, kBlockBytes = 0x7D010;
constexpr uint32_t kBlockOffset = 512000, kBlockPosition = 512004, kBlockInUse = 512008, kBlockNext = 512012;
constexpr uint32_t kHeaderBytes = 24, kSignatureBytes = 20;
// The writer holds a whole save in memory beside the running game on a 64 MB console, so
// no save the game writes comes near 16 full blocks; a larger file is not loaded.
constexpr uint32_t kLargestFile = kHeaderBytes + 16 * kBlockData;
constexpr uint32_t kErrorFlag = 44;
// The guarded routines' name texts.
constexpr uint32_t kWriterSeekName = 0x261a50, kWriterSerializeName = 0x261a90, kWriterDestructName = 0x261ad8,
                   kReaderConstructName = 0x262468, kReaderSeekName = 0x262520, kReaderDestructName = 0x262560;
constexpr uint32_t kSlotPrecache = 64, kSlotFlush = 68;
// Writer fields.
constexpr uint32_t kWrHandle = 48, kWrError = 52, kWrFirst = 56, kWrCurrent = 60, kWrHeader = 64, kWrWritten = 88;
// Reader fields.
constexpr uint32_t kRdHandle = 48, kRdError = 52, kRdSize = 56, kRdFirst = 60, kRdCurrent = 64, kRdVerified = 68,
                   kRdLoaded = 72, kRdHeader = 76;

bool ErrorSet(uint32_t archive) { return Read32(archive + kErrorFlag) != 0; }
void SetError(uint32_t archive) { Write32(archive + kErrorFlag, 1); }
bool HandleStored(uint32_t handle) { return handle != 0 && handle != 0xFFFFFFFFu; }

void BaseFields(uint32_t self, uint32_t loading, uint32_t saving) {
    Write32(self + 4, 83);
    Write32(self + 8, 400);
    Write32(self + 12, 25);
    Write32(self + 16, loading);
    Write32(self + 20, saving);
    Write32(self + 24, 0);
    Write32(self + 28, 1);
    Write32(self + 32, 1);
    Write32(self + 36, 1);
    Write32(self + 40, 1);
    Write32(self + kErrorFlag, 0);
}

// A zeroed block whose data begins at `offset`, or 0.
uint32_t NewBlock(GuestContext* ctx, uint32_t ret, uint32_t offset) {
    const uint32_t block = AllocateBlock(ctx, ret, kBlockBytes, kBlockTag);
    if (block != 0) {
        std::memset(GuestPtr(block), 0, kBlockBytes);
        Write32(block + kBlockOffset, offset);
    }
    return block;
}
uint32_t NextBlock(GuestContext* ctx, uint32_t ret, uint32_t block) {
    ctx->ecx = block;
    Call(ctx, ret, save_block_next);
    return ctx->eax;
}
void FreeChain(GuestContext* ctx, uint32_t ret, uint32_t block) {
    while (block != 0) {
        const uint32_t next = Read32(block + kBlockNext);
        FreeBlock(ctx, ret, block);
        block = next;
        YieldCheck(ctx);
    }
}

// Transfers through a 4-byte local count; true when the call succeeded and moved `n`.
bool Transfer(GuestContext* ctx, uint32_t ret, GuestFunction routine, uint32_t handle, uint32_t buffer, uint32_t n,
              uint32_t* moved = nullptr) {
    ctx->esp -= 4;
    const uint32_t done = ctx->esp;
    Write32(done, 0);
    CallStdcall(ctx, ret, routine, handle, buffer, n, done, 0u);
    const uint32_t count = Read32(done);
    ctx->esp += 4;
    if (moved) *moved = count;
    return ctx->eax != 0 && count == n;
}
bool SeekTo(GuestContext* ctx, uint32_t ret, uint32_t handle, uint32_t pos) {
    CallStdcall(ctx, ret, sys_set_file_pointer, handle, pos, 0u, 0u);
    return ctx->eax != 0xFFFFFFFFu;
}

// The shared body of the block copies: writing (bytes in use raised) or reading.
uint32_t BlockCopy(GuestContext* ctx, uint32_t ret, uint32_t block, uint32_t data, uint32_t length, bool write) {
    for (;;) {
        const uint32_t position = Read32(block + kBlockPosition);
        const int32_t room = S32(kBlockData - position);
        const int32_t n = S32(length) < room ? S32(length) : room;
        if (n > 0) {
            if (write)
                MoveGuestBytes(block + position, data, static_cast<uint32_t>(n));
            else
                MoveGuestBytes(data, block + position, static_cast<uint32_t>(n));
        }
        if (n > 0) Write32(block + kBlockPosition, position + static_cast<uint32_t>(n));
        if (write && S32(Read32(block + kBlockPosition)) > S32(Read32(block + kBlockInUse)))
            Write32(block + kBlockInUse, Read32(block + kBlockPosition));
        if (n >= S32(length)) return block;
        block = NextBlock(ctx, ret, block);
        if (block == 0) return 0;
        Write32(block + kBlockPosition, 0);
        data += static_cast<uint32_t>(n);
        length -= static_cast<uint32_t>(n);
        YieldCheck(ctx);
    }
}

}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Blocks.

// ecx = block -> the next block, appended (zeroed, at offset + 512,000) when missing.
GUEST_FUNCTION(0x176170, save_block_next) {
    const uint32_t block = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = block;
    if (Read32(block + kBlockNext) == 0)
        Write32(block + kBlockNext, NewBlock(ctx, 0x176190, Read32(block + kBlockOffset) + kBlockData));
    ctx->eax = Read32(block + kBlockNext);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ecx = first block; (data position), ret 4 -> the block holding it, positioned there.
GUEST_FUNCTION(0x176130, save_block_find) {
    const uint32_t pos = Arg(ctx, 0);
    uint32_t block = S32(pos) < 0 ? 0 : ctx->ecx;
    while (block != 0) {
        const uint32_t offset = Read32(block + kBlockOffset);
        if (S32(pos) >= S32(offset) && S32(pos) < S32(offset + kBlockData)) break;
        block = NextBlock(ctx, 0x17614c, block);
        YieldCheck(ctx);
    }
    if (block != 0) Write32(block + kBlockPosition, pos - Read32(block + kBlockOffset));
    ctx->eax = block;
    return Ret(ctx, 4);
}

// ecx = block; (source, length), ret 8 -> the block where writing ended.
GUEST_FUNCTION(0x1762b0, save_block_write) {
    ctx->eax = BlockCopy(ctx, 0x1762f0, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1), true);
    return Ret(ctx, 8);
}

// ecx = block; (destination, length), ret 8 -> the block where reading ended.
GUEST_FUNCTION(0x177d10, save_block_read) {
    ctx->eax = BlockCopy(ctx, 0x177d50, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1), false);
    return Ret(ctx, 8);
}

// ecx = block -> bytes in use from it to the end of the chain.
GUEST_FUNCTION(0x175f90, save_block_chain_used) {
    uint32_t sum = 0;
    for (uint32_t block = ctx->ecx; block != 0; block = Read32(block + kBlockNext)) {
        sum += Read32(block + kBlockInUse);
        YieldCheck(ctx);
    }
    ctx->eax = sum;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The writer.

// this-call (handle, error device, start position (not read)), ret 12 -> this.
GUEST_FUNCTION(0x175c50, signed_writer_construct) {
    const uint32_t self = ctx->ecx, handle = Arg(ctx, 0), error = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    BaseFields(self, 0, 1);
    Write32(self, kWriterVtable);
    Write32(self + kWrHandle, handle);
    Write32(self + kWrError, error);
    const uint32_t first = NewBlock(ctx, 0x175ca0, 0);
    Write32(self + kWrFirst, first);
    Write32(self + kWrCurrent, first);
    if (first == 0) SetError(self);
    std::memset(GuestPtr(self + kWrHeader), 0, kHeaderBytes);
    Write32(self + kWrWritten, 0);
    ctx->eax = self;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (source, length), ret 8.
GUEST_FUNCTION(0x176210, signed_writer_serialize) {
    const uint32_t self = ctx->ecx, source = Arg(ctx, 0), length = Arg(ctx, 1);
    HostGuardEnter(ctx, kWriterSerializeName);
    if (Read32(self + kWrCurrent) == 0) SetError(self);
    if (!ErrorSet(self)) {
        CallThiscall(ctx, 0x176250, save_block_write, Read32(self + kWrCurrent), source, length);
        Write32(self + kWrCurrent, ctx->eax);
        if (ctx->eax == 0) SetError(self);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x176272, signed_writer_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x176286, signed_writer_serialize_unwind_funclet, 0x261a90);

// this-call (data position), ret 4.
GUEST_FUNCTION(0x1760a0, signed_writer_seek) {
    const uint32_t self = ctx->ecx, pos = Arg(ctx, 0);
    HostGuardEnter(ctx, kWriterSeekName);
    if (!ErrorSet(self)) {
        CallThiscall(ctx, 0x1760d0, save_block_find, Read32(self + kWrFirst), pos);
        Write32(self + kWrCurrent, ctx->eax);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x1760f3, signed_writer_seek_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x176107, signed_writer_seek_unwind_funclet, 0x261a50);

// this-call -> the data position (0 without a block).
GUEST_FUNCTION(0x175dc0, signed_writer_tell) {
    const uint32_t block = Read32(ctx->ecx + kWrCurrent);
    ctx->eax = block != 0 ? Read32(block + kBlockOffset) + Read32(block + kBlockPosition) : 0;
    return Ret(ctx);
}

// this-call -> 24 + the bytes in use of all blocks.
GUEST_FUNCTION(0x175f60, signed_writer_total_size) {
    const uint32_t first = Read32(ctx->ecx + kWrFirst);
    uint32_t used = 0;
    if (first != 0) {
        ctx->ecx = first;
        Call(ctx, 0x175f78, save_block_chain_used);
        used = ctx->eax;
    }
    ctx->eax = kHeaderBytes + used;
    return Ret(ctx);
}

// this-call (slot +68): header with length 0, the data block by block into the
// signature, then the final header. Runs once.
GUEST_FUNCTION(0x175e40, signed_writer_flush) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kWrWritten) != 0) return Ret(ctx);
    Write32(self + kWrWritten, 1);
    if (ErrorSet(self) || Read32(self + kWrFirst) == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = self;
    const uint32_t handle = Read32(self + kWrHandle), header = self + kWrHeader;
    uint32_t context = 0;
    if (!SeekTo(ctx, 0x175e70, handle, 0)) goto failed;
    Write32(header, 0);
    if (!Transfer(ctx, 0x175e90, sys_write_file, handle, header, kHeaderBytes)) goto failed;
    CallStdcall(ctx, 0x175ea0, sys_signature_begin, 0u);
    context = ctx->eax;
    if (context == 0xFFFFFFFFu) goto failed;
    Write32(header, kHeaderBytes);
    for (ctx->edi = Read32(self + kWrFirst); ctx->edi != 0 && !ErrorSet(self); ctx->edi = Read32(ctx->edi + kBlockNext)) {
        const uint32_t n = Read32(ctx->edi + kBlockInUse);
        if (S32(n) > 0) {
            Write32(header, Read32(header) + n);
            CallCdecl(ctx, 0x175ee0, sys_signature_update, context, ctx->edi, n);
            if (!Transfer(ctx, 0x175ef8, sys_write_file, handle, ctx->edi, n)) {
                CallStdcall(ctx, 0x175f08, sys_signature_end, context, 0u);  // frees the context only
                goto failed;
            }
        }
        YieldCheck(ctx);
    }
    CallStdcall(ctx, 0x175f18, sys_signature_end, context, header + 4);
    if (!SeekTo(ctx, 0x175f28, handle, 0)) goto failed;
    if (!Transfer(ctx, 0x175f40, sys_write_file, handle, header, kHeaderBytes)) goto failed;
    goto done;
failed:
    SetError(self);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call -> 1 when the error flag is clear: writes the file if it has not been
// written, then closes it.
GUEST_FUNCTION(0x175de0, signed_writer_close) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (Read32(self + kWrWritten) == 0 && !ErrorSet(self) && HandleStored(Read32(self + kWrHandle)))
        CallSlot(ctx, 0x175e00, self, kSlotFlush);
    if (HandleStored(Read32(self + kWrHandle))) {
        CallStdcall(ctx, 0x175e18, kernel_bool_call, Read32(self + kWrHandle));
        if (ctx->eax == 0) SetError(self);
    }
    Write32(self + kWrHandle, 0);
    ctx->eax = ErrorSet(self) ? 0 : 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: closes without writing (data never flushed is discarded) and frees the blocks.
GUEST_FUNCTION(0x1763a0, signed_writer_destruct) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kWriterDestructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kWriterVtable);
    Write32(self + kWrWritten, 1);
    if (HandleStored(Read32(self + kWrHandle))) {
        ctx->ecx = self;
        Call(ctx, 0x1763d0, signed_writer_close);
    }
    Write32(self + kWrHandle, 0);
    FreeChain(ctx, 0x1763f0, Read32(self + kWrFirst));
    Write32(self, kBaseVtable);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x17641a, signed_writer_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17642e, signed_writer_destruct_unwind_funclet, 0x261ad8);

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x176370, signed_writer_delete) { DeleteObject(ctx, 0x176378, signed_writer_destruct); }

// ---------------------------------------------------------------------------
// The reader.

// this-call (handle, error device, file size), ret 12 -> this: loads and checks the file.
GUEST_FUNCTION(0x1778d0, signed_reader_construct) {
    const uint32_t self = ctx->ecx, handle = Arg(ctx, 0), error = Arg(ctx, 1), size = Arg(ctx, 2);
    HostGuardEnter(ctx, kReaderConstructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    BaseFields(self, 1, 0);
    Write32(self, kReaderVtable);
    Write32(self + kRdHandle, handle);
    Write32(self + kRdError, error);
    Write32(self + kRdSize, size);
    std::memset(GuestPtr(self + kRdFirst), 0, 16);
    const uint32_t first = NewBlock(ctx, 0x177980, 0);
    Write32(self + kRdFirst, first);
    Write32(self + kRdCurrent, first);
    ctx->ecx = self;
    Call(ctx, 0x1779a0, signed_reader_verify);
    ctx->eax = self;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x177a1b, signed_reader_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x177a2f, signed_reader_construct_unwind_funclet, 0x262468);

// this-call: loads the file (slot +64) and compares the data's signature with the header's.
GUEST_FUNCTION(0x177aa0, signed_reader_verify) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = self;
    Write32(self + kRdVerified, 0);
    CallSlot(ctx, 0x177ab8, self, kSlotPrecache, 0x7FFFFFFFu);
    if (!ErrorSet(self)) {
        ctx->esp -= kSignatureBytes;
        const uint32_t digest = ctx->esp;
        CallStdcall(ctx, 0x177ac8, sys_signature_begin, 0u);
        const uint32_t context = ctx->eax;
        if (context == 0xFFFFFFFFu) {
            SetError(self);
        } else {
            for (ctx->edi = Read32(self + kRdFirst); ctx->edi != 0; ctx->edi = Read32(ctx->edi + kBlockNext)) {
                const uint32_t n = Read32(ctx->edi + kBlockInUse);
                if (S32(n) > 0) CallCdecl(ctx, 0x177ae8, sys_signature_update, context, ctx->edi, n);
                YieldCheck(ctx);
            }
            CallStdcall(ctx, 0x177b00, sys_signature_end, context, digest);
            CallCdecl(ctx, 0x177b10, mem_compare, digest, self + kRdHeader + 4, kSignatureBytes);
            if (ctx->eax == 0)
                Write32(self + kRdVerified, 1);
            else
                SetError(self);
        }
        ctx->esp += kSignatureBytes;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (hint, not read), ret 4 (slot +64): reads the header and the whole data once.
GUEST_FUNCTION(0x177b30, signed_reader_precache) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kRdLoaded) != 0 || ErrorSet(self)) return Ret(ctx, 4);
    if (Read32(self + kRdSize) > kLargestFile) {  // unsigned: a size of 2 GB or more too
        Write32(self + kRdLoaded, 1);
        SetError(self);
        return Ret(ctx, 4);
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = self;
    Write32(self + kRdLoaded, 1);
    const uint32_t handle = Read32(self + kRdHandle), size = Read32(self + kRdSize);
    if (!SeekTo(ctx, 0x177b60, handle, 0)) SetError(self);
    if (!Transfer(ctx, 0x177b80, sys_read_file, handle, self + kRdHeader, kHeaderBytes) ||
        Read32(self + kRdHeader) != size)
        SetError(self);
    if (!SeekTo(ctx, 0x177ba0, handle, kHeaderBytes)) SetError(self);
    const uint32_t remaining = size - kHeaderBytes;
    uint32_t loaded = 0;
    ctx->edi = Read32(self + kRdFirst);
    if (ctx->edi == 0) SetError(self);
    while (!ErrorSet(self) && S32(remaining - loaded) > 0) {
        const uint32_t n = remaining - loaded < kBlockData ? remaining - loaded : kBlockData;
        uint32_t count = 0;
        if (!Transfer(ctx, 0x177bd0, sys_read_file, handle, ctx->edi, n, &count)) SetError(self);
        Write32(ctx->edi + kBlockInUse, count);
        loaded += count;
        if (S32(remaining - loaded) <= 0) break;
        ctx->edi = NextBlock(ctx, 0x177c00, ctx->edi);
        if (ctx->edi == 0) SetError(self);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (destination, length), ret 8: from memory; past the data, zeros.
GUEST_FUNCTION(0x177ce0, signed_reader_serialize) {
    const uint32_t self = ctx->ecx, dest = Arg(ctx, 0), length = Arg(ctx, 1);
    if (Read32(self + kRdCurrent) == 0) SetError(self);
    if (!ErrorSet(self)) {
        CallThiscall(ctx, 0x177cf8, save_block_read, Read32(self + kRdCurrent), dest, length);
        Write32(self + kRdCurrent, ctx->eax);
    }
    return Ret(ctx, 8);
}

// this-call (data position), ret 4: positions inside the data only.
GUEST_FUNCTION(0x177c50, signed_reader_seek) {
    const uint32_t self = ctx->ecx, pos = Arg(ctx, 0);
    HostGuardEnter(ctx, kReaderSeekName);
    if (S32(pos) >= 0 && S32(pos) <= S32(Read32(self + kRdSize) - kHeaderBytes)) {
        CallThiscall(ctx, 0x177c88, save_block_find, Read32(self + kRdFirst), pos);
        Write32(self + kRdCurrent, ctx->eax);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x177caa, signed_reader_seek_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x177cbe, signed_reader_seek_unwind_funclet, 0x262520);

GUEST_FUNCTION(0x177a50, signed_reader_tell) {
    const uint32_t block = Read32(ctx->ecx + kRdCurrent);
    ctx->eax = block != 0 ? Read32(block + kBlockOffset) + Read32(block + kBlockPosition) : 0;
    return Ret(ctx);
}
GUEST_FUNCTION(0x177a60, signed_reader_total_size) {
    ctx->eax = Read32(ctx->ecx + kRdSize);
    return Ret(ctx);
}
// this-call -> 1 when the error flag is clear.
GUEST_FUNCTION(0x177a70, signed_reader_close) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (HandleStored(Read32(self + kRdHandle))) CallStdcall(ctx, 0x177a88, kernel_bool_call, Read32(self + kRdHandle));
    Write32(self + kRdHandle, 0);
    ctx->eax = ErrorSet(self) ? 0 : 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: closes the file and frees the blocks. Entry 1 (0x177e3e) is the freeing
// loop with esi = the reader, edi = the next block to free, and the saved edi and esi
// on the stack; it runs without the host guard, which only the routine's own entry
// puts below them.
namespace guest {
static void signed_reader_destruct_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto free_blocks;
    HostGuardEnter(ctx, kReaderDestructName);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kReaderVtable);
    if (HandleStored(Read32(ctx->esi + kRdHandle)))
        CallStdcall(ctx, 0x177e18, kernel_bool_call, Read32(ctx->esi + kRdHandle));
    Write32(ctx->esi + kRdHandle, 0);
    ctx->edi = Read32(ctx->esi + kRdFirst);
free_blocks:
    while (ctx->edi != 0) {
        const uint32_t next = Read32(ctx->edi + kBlockNext);
        FreeBlock(ctx, 0x177e4c, ctx->edi);
        ctx->edi = next;
        YieldCheck(ctx);
    }
    Write32(ctx->esi, kBaseVtable);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    if (entry == 0) HostGuardLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x177df0, signed_reader_destruct) { signed_reader_destruct_body(ctx, 0); }
GUEST_ENTRY(0x177e3e, signed_reader_destruct_177e3e) { signed_reader_destruct_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x177e64, signed_reader_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x177e78, signed_reader_destruct_unwind_funclet, 0x262560);

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x177dc0, signed_reader_delete) { DeleteObject(ctx, 0x177dc8, signed_reader_destruct); }
