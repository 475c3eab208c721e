// The loading screen's text table: the common texts (titles, prompts, button hints) looked
// up by key, and the level's picture name, title and hints, read from the loading-screen
// text file with the runtime's buffered streams.
#include "guest/console/c_runtime/streams.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17cf54, guest_sprintf);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x190366, crt_isspace);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x17ede0, sys_length_wide_guarded);
GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x16f6f0, loading_text_clear_list);
GUEST_EXTERN(0x16f750, loading_text_add_entry);

namespace guest {
namespace {
// LoadingTextTable fields.
constexpr uint32_t kFileName = 0, kPictureName = 256, kFirst = 288, kFirstHint = 292, kCurrent = 296, kLast = 300,
                   kCommon = 304;
constexpr uint32_t kCommonChars = 2048, kSearchLimit = 2047, kPictureChars = 31;
// List entry fields.
constexpr uint32_t kEntryText = 0, kEntryWrapped = 1024, kEntryNext = 1028, kEntryBytes = 1032;

// Image texts.
constexpr uint32_t kReadMode = 0x25fad4, kCommonHeader = 0x25fac4, kWidenFormat = 0x25fa68, kLevelHeader = 0x25fcd0;
constexpr uint32_t kNoFileName = 0x25fa18, kCommonOpenFailed = 0x25fa34, kNoCommonSection = 0x25fa70,
                   kErrorPrefix = 0x25f9c8;
constexpr uint32_t kLevelOpenFailed = 0x25fad8, kNoLevelSection = 0x25fb30, kNoPictureLine = 0x25fc40,
                   kNoTitleLine = 0x25fba8;

// Frame of the two readers below their saved ebx, esi, edi: an 8-bit line, the formatted
// level header and the 16-bit message.
constexpr uint32_t kLineBytes = 512, kHeaderBytes = 256, kMessageBytes = 1024;
constexpr uint32_t kLine = 0, kHeader = kLine + kLineBytes, kMessage = kHeader + kHeaderBytes;
constexpr uint32_t kFrame = kMessage + kMessageBytes;

uint32_t NarrowLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}

// True when the line begins with the header (only the header's length is compared).
bool LineHasHeader(uint32_t line, uint32_t header) {
    for (uint32_t i = 0; Read8(header + i) != 0; ++i)
        if (Read8(line + i) != Read8(header + i)) return false;
    return true;
}

// Reads lines until one begins with the header; false at the end of the file.
bool FindHeader(GuestContext* ctx, uint32_t ret, uint32_t line, uint32_t header, uint32_t stream) {
    for (;;) {
        if (crt_fgets(ctx, ret, line, kLineBytes, stream) == 0) return false;
        if (LineHasHeader(line, header)) return true;
        YieldCheck(ctx);
    }
}

void EnterFrame(GuestContext* ctx) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kFrame;
}
void LeaveFrame(GuestContext* ctx) {
    ctx->esp += kFrame;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}

// Entries: 0 the routine; 1 (0x16f4db) after the empty-name test, with this in esi and the
// frame set up: opens the file and runs the rest; 2 (0x16f63f) at the debug output of the
// message already formatted in the frame.
void load_common_body(GuestContext* ctx, int entry) {
    uint32_t message = 0, line = 0;
    if (entry == 1) goto open_file;
    if (entry == 2) goto report;
    EnterFrame(ctx);
    if (Read8(ctx->esi + kFileName) == 0) {
        CallCdecl(ctx, 0x16f4c9, guest_sprintf, ctx->esp + kMessage, kNoFileName);
        goto report;
    }
open_file:
    ctx->edi = crt_fopen(ctx, 0x16f4e8, ctx->esi + kFileName, kReadMode);
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x16f503, guest_sprintf, ctx->esp + kMessage, kCommonOpenFailed, ctx->esi + kFileName);
        goto report;
    }
    line = ctx->esp + kLine;
    if (!FindHeader(ctx, 0x16f527, line, kCommonHeader, ctx->edi)) {
        CallCdecl(ctx, 0x16f560, guest_sprintf, ctx->esp + kMessage, kNoCommonSection, ctx->esi + kFileName);
        crt_fclose(ctx, 0x16f56b, ctx->edi);
        goto report;
    }
    ctx->ebx = 0;  // position in the common texts, in characters
    while (crt_fgets(ctx, 0x16f58c, line, kLineBytes, ctx->edi) != 0) {
        const uint32_t first = Read8(line);
        if (first == '[' || first == 0) break;
        for (uint32_t i = 0; Read8(line + i) != 0; ++i)
            if (Read8(line + i) == '@') Write8(line + i, '\n');
        if (ctx->ebx + NarrowLength(line) + 1 > kCommonChars) break;
        CallCdecl(ctx, 0x16f5f0, guest_sprintf, ctx->esi + kCommon + 2 * ctx->ebx, kWidenFormat, line);
        ctx->ebx += ctx->eax + 1;
        YieldCheck(ctx);
    }
    crt_fclose(ctx, 0x16f630, ctx->edi);
    LeaveFrame(ctx);
    return Ret(ctx);

report:
    message = ctx->esp + kMessage;
    CallStdcall(ctx, 0x16f64a, sys_kernel_call_pair, kErrorPrefix);
    CallStdcall(ctx, 0x16f656, sys_kernel_call_pair, message);
    LeaveFrame(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (): an empty table.
GUEST_FUNCTION(0x16f450, loading_text_construct) {
    const uint32_t self = ctx->ecx;
    Write8(self + kFileName, 0);
    Write8(self + kPictureName, 0);
    Write32(self + kFirst, 0);
    Write32(self + kFirstHint, 0);
    Write32(self + kCurrent, 0);
    Write32(self + kLast, 0);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call (8-bit name or 0), ret 4: the file to read; 0 keeps the name it has.
GUEST_FUNCTION(0x16f480, loading_text_set_file) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0);
    if (name != 0) {
        uint32_t i = 0;
        for (; Read8(name + i) != 0; ++i) Write8(self + kFileName + i, Read8(name + i));
        Write8(self + kFileName + i, 0);
    }
    return Ret(ctx, 4);
}

// this-call (): reads the common section into the common texts.
GUEST_FUNCTION(0x16f4a0, loading_text_load_common) { load_common_body(ctx, 0); }
GUEST_ENTRY(0x16f4db, loading_text_load_common_16f4db) { load_common_body(ctx, 1); }
GUEST_ENTRY(0x16f63f, loading_text_load_common_16f63f) { load_common_body(ctx, 2); }

// this-call (16-bit key), ret 4 -> the value after the key and its separator, or 0. Keys
// match by prefix: each text is compared over the key's length only.
GUEST_FUNCTION(0x16f670, loading_text_find) {
    const uint32_t self = ctx->ecx, key = Arg(ctx, 0);
    CallStdcall(ctx, 0x16f67b, sys_length_wide_guarded, key);
    const uint32_t n = ctx->eax, texts = self + kCommon;
    uint32_t position = 0;
    ctx->eax = 0;
    while (position < kSearchLimit) {
        uint32_t i = 0;
        while (i < n && Read16(texts + 2 * (position + i)) == Read16(key + 2 * i) && Read16(key + 2 * i) != 0) ++i;
        if (i == n) {
            ctx->eax = texts + 2 * (position + n + 1);
            break;
        }
        // On to the text after this one's terminator (never past the search limit).
        while (position < kSearchLimit && Read16(texts + 2 * position) != 0) ++position;
        ++position;
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// this-call (): frees the list and forgets the picture name.
GUEST_FUNCTION(0x16f6f0, loading_text_clear_list) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kCurrent, Read32(ctx->esi + kFirst));
    while (Read32(ctx->esi + kCurrent) != 0) {
        const uint32_t entry = Read32(ctx->esi + kCurrent);
        Write32(ctx->esi + kCurrent, Read32(entry + kEntryNext));
        CallCdecl(ctx, 0x16f717, mem_operator_delete, entry);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kFirst, 0);
    Write32(ctx->esi + kFirstHint, 0);
    Write32(ctx->esi + kCurrent, 0);
    Write32(ctx->esi + kLast, 0);
    Write8(ctx->esi + kPictureName, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (8-bit line), ret 4 -> the new entry, or 0 when the line holds nothing but
// white space or the allocation failed. Line feeds become spaces.
GUEST_FUNCTION(0x16f750, loading_text_add_entry) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 12);
    for (uint32_t i = 0; Read8(ctx->edi + i) != 0; ++i)
        if (Read8(ctx->edi + i) == '\n') Write8(ctx->edi + i, ' ');
    for (;;) {
        CallCdecl(ctx, 0x16f78a, crt_isspace, Read8(ctx->edi));
        if (ctx->eax == 0) break;
        ++ctx->edi;
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    if (Read8(ctx->edi) != 0) {
        CallCdecl(ctx, 0x16f7a0, mem_operator_new, kEntryBytes);
        const uint32_t entry = ctx->eax;
        if (entry != 0) {
            CallCdecl(ctx, 0x16f7c1, guest_sprintf, entry + kEntryText, kWidenFormat, ctx->edi);
            Write8(entry + kEntryWrapped, 0);
            Write32(entry + kEntryNext, 0);
            if (Read32(ctx->esi + kFirst) == 0)
                Write32(ctx->esi + kFirst, entry);
            else
                Write32(Read32(ctx->esi + kLast) + kEntryNext, entry);
            Write32(ctx->esi + kLast, entry);
            ctx->eax = entry;
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (): the list's entries are freed as by loading_text_clear_list.
GUEST_FUNCTION(0x16f810, loading_text_destruct) { return TailCall(ctx, loading_text_clear_list); }

// this-call (8-bit level name or 0), ret 4 -> al = 1 when the level's section was read:
// picture name, title entry, first hint and the hints after it.
GUEST_FUNCTION(0x16f820, loading_text_load_level) {
    const uint32_t name = Arg(ctx, 0);
    if (name == 0) {
        SetLo8(ctx->eax, 0);
        return Ret(ctx, 4);
    }
    EnterFrame(ctx);
    const uint32_t line = ctx->esp + kLine, header = ctx->esp + kHeader, message = ctx->esp + kMessage;
    const uint32_t file = ctx->esi + kFileName;
    bool read = false;
    CallThiscall(ctx, 0x16f83a, loading_text_clear_list, ctx->esi);
    ctx->edi = crt_fopen(ctx, 0x16f85a, file, kReadMode);
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x16f87a, guest_sprintf, message, kLevelOpenFailed, file);
    } else {
        CallCdecl(ctx, 0x16f8a0, crt_sprintf, header, kLevelHeader, name);
        if (!FindHeader(ctx, 0x16f8c0, line, header, ctx->edi)) {
            CallCdecl(ctx, 0x16f8f0, guest_sprintf, message, kNoLevelSection, name, file);
        } else if (crt_fgets(ctx, 0x16f910, line, kLineBytes, ctx->edi) == 0) {
            CallCdecl(ctx, 0x16f940, guest_sprintf, message, kNoPictureLine, name, file);
        } else {
            uint32_t i = 0;
            for (; i < kPictureChars && Read8(line + i) != 0 && Read8(line + i) != '\n'; ++i)
                Write8(ctx->esi + kPictureName + i, Read8(line + i));
            Write8(ctx->esi + kPictureName + i, 0);
            if (crt_fgets(ctx, 0x16f960, line, kLineBytes, ctx->edi) == 0) {
                CallCdecl(ctx, 0x16f9a0, guest_sprintf, message, kNoTitleLine, name, file);
            } else {
                CallThiscall(ctx, 0x16f980, loading_text_add_entry, ctx->esi, line);
                // A section that ends after its title is read too: no message is given for a
                // missing first hint, which then stays 0.
                if (crt_fgets(ctx, 0x16f9c0, line, kLineBytes, ctx->edi) != 0) {
                    CallThiscall(ctx, 0x16f9e0, loading_text_add_entry, ctx->esi, line);
                    Write32(ctx->esi + kFirstHint, ctx->eax);
                    while (crt_fgets(ctx, 0x16fa00, line, kLineBytes, ctx->edi) != 0 && Read8(line) != '[') {
                        CallThiscall(ctx, 0x16fa20, loading_text_add_entry, ctx->esi, line);
                        if (ctx->eax == 0) break;
                        YieldCheck(ctx);
                    }
                }
                read = true;
            }
        }
        crt_fclose(ctx, 0x16fa40, ctx->edi);
    }
    if (read) {
        Write32(ctx->esi + kCurrent, Read32(ctx->esi + kFirstHint));
    } else {
        CallStdcall(ctx, 0x16fa60, sys_kernel_call_pair, message);
        Write32(ctx->esi + kCurrent, 0);
    }
    LeaveFrame(ctx);
    ctx->eax = read ? 1u : 0u;
    return Ret(ctx, 4);
}
