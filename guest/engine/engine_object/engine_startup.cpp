// The game engine's start-up: the engine class's registration, the start-up routine and
// its preparation pass over the loaded level's actors.
#include "guest/engine/platform/seconds_clock.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

// Takes a game engine from its command line to a level ready to draw. The start-up body loads the
// entry map, builds the start URL from the command line or a default and travels there, then has
// the client make one to four viewports and sets each up in the level. It ends with one pass over
// the level's actors that merges and uploads their buffers. State lives in the guest's registers
// and in stack locals addressed from esp, so the helpers rely on ebx, ebp and esi as the body set
// them. Failures on the way are mostly logged and the start-up goes on.
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x31160, parse_token);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x8d6a0, class_link_object2068);
GUEST_EXTERN(0x8e160, class_register_object2068);
GUEST_EXTERN(0x91300, owned_object72_create);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x95240, object_construct_as_object2068);
GUEST_EXTERN(0x98770, url_copy_construct);
GUEST_EXTERN(0xa0e40, object4016_create_fields);
GUEST_EXTERN(0xcceb0, actor_save_chain_properties);
GUEST_EXTERN(0xe6410, class_link_object72_f);
GUEST_EXTERN(0xe6740, class_link_object72_i);
GUEST_EXTERN(0xe6da0, class_link_object72_o);
GUEST_EXTERN(0xe8fe0, class_register_object72_f);
GUEST_EXTERN(0xe91f0, class_register_object72_i);
GUEST_EXTERN(0xe9610, class_register_object72_o);
GUEST_EXTERN(0x104b60, class_link_actor2944);
GUEST_EXTERN(0x109130, class_register_actor2944);
GUEST_EXTERN(0x1103f0, config_text_read_2048);
GUEST_EXTERN(0x10ff00, url_get_option);
GUEST_EXTERN(0x110580, url_construct);
GUEST_EXTERN(0x110650, url_parse);

namespace guest {
namespace {
constexpr ClassRef kObject104G{0x448558, 0x91170, 0x90340, 0, 0x230498};
constexpr ClassRef kObject220{0x448b34, 0x9b7c0, 0x94980, 0, 0x230498};
// Ties the class to its parent class, to its 220-byte object size and to the in-place constructor
// at 0x9b740, object220_internal_construct; the size must agree with the one object220_delete
// passes.
constexpr ClassRow kObject220Row{kObject220, kObject104G, kRootClass, 220, 0xc, 0x24a922, 0x9b740, 0x94bc0,
                                 0x1a03fb, 0x2495c4, 53};

// These addresses are not used alike: the two devices and the config are pointers read at each
// use, kDefaultStartUrl is a string record read through WideText, and kEntryMapText is the
// character buffer itself, filled with a limit of 256.
constexpr uint32_t kEmptyText = 0x2298a8, kLogDevice = 0x296190, kErrorDevice = 0x296194, kConfig = 0x2c2f00,
                   kGamePackage = 0x29718c, kEnginePackage = 0x230498, kEntryMapText = 0x448830,
                   kDefaultStartUrl = 0x449008;
constexpr uint32_t kClient = 64, kOptionalObject = 72, kLevel = 104, kEntryLevel = 108;
// Written as byte offset over 4 because VirtualTarget takes a slot index: 188 / 4 is slot 47.
constexpr uint32_t kSlotTravel = 188 / 4, kSlotLoadMap = 192 / 4, kSlotConfigInteger = 4 / 4,
                   kSlotConfigText = 20 / 4, kSlotFirstViewport = 112 / 4, kSlotFurtherViewport = 116 / 4,
                   kSlotViewportSettings = 120 / 4, kSlotLevelViewport = 172 / 4, kSlotLevelDrawing = 228 / 4,
                   kSlotTakeViewport = 92 / 4, kSlotCompanionViewport = 88 / 4, kSlotOptionalViewport = 96 / 4;
// Counted in 16-bit characters, so the buffer takes 8,192 bytes of the frame.
constexpr uint32_t kStartBufferChars = 4096;
// Locals above the host guard; ebx = the client, esi = the engine, edi = the last
// viewport made, ebp = the first viewport.
constexpr uint32_t kEntryUrl = kHostGuardBytes, kDefaultsUrl = kEntryUrl + 68, kStartUrl = kDefaultsUrl + 68,
                   kE1 = kStartUrl + 68, kE2 = kE1 + 12, kCursor = kE2 + 12, kOption = kCursor + 4,
                   kWidth = kOption + 4, kHeight = kWidth + 4, kSplitText = kHeight + 4, kUploadList = kSplitText + 4,
                   kDescription = kUploadList + 12, kStartText = kDescription + 128,
                   kLocalsEnd = kStartText + 2 * kStartBufferChars;
// The offsets include the guard's bytes because the guard is entered after this space is reserved
// and lies below it. Here the sum is 8,580: three URLs of 68, two strings of 12, five words, 12
// and 128 bytes, and the 8,192 of the start text.
constexpr uint32_t kLocalBytes = kLocalsEnd - kHostGuardBytes;

// Relative to esp as it is now: while arguments lie pushed, the same local is that many bytes
// further up, and the caller must add them, as the travel calls do with + 76.
uint32_t Local(GuestContext* ctx, uint32_t at) { return ctx->esp + at; }
// A string with a count of 0 may have no storage, so its data pointer is not used and the shared
// empty text stands in; the result can go straight to a format call.
uint32_t WideText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyText : Read32(string); }
// Data pointer, count and capacity all 0: a valid empty string that owns no storage yet.
void EmptyString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}
// Emptied to no storage (element size 2), then destroyed.
void ReleaseString(GuestContext* ctx, uint32_t string, uint32_t return_address) {
    // Count and capacity are zeroed first because the reallocation sizes the storage from the
    // record itself.
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, return_address, dyn_array_realloc, string, 2u);
    CallThiscall(ctx, return_address + 0xb, wide_string_destroy, string);
}
// Case is ignored. The call overwrites eax, so a text pointer held there must be kept elsewhere if
// it is needed after the test.
bool TextEquals(GuestContext* ctx, uint32_t a, uint32_t b, uint32_t return_address) {
    CallCdecl(ctx, return_address, wcs_compare_nocase, a, b);
    return ctx->eax == 0;
}
uint32_t Localized(GuestContext* ctx, uint32_t key, uint32_t return_address) {
    CallCdecl(ctx, return_address, localize_in_section_a, key, kGamePackage, 0u);
    return ctx->eax;
}
// A class global registered and linked on first use.
uint32_t ClassOnDemand(GuestContext* ctx, uint32_t global, GuestFunction registration, GuestFunction link,
                       uint32_t return_address) {
    if (Read32(global) == 0) {
        // The global is set before the link call, so a request for the same class made while
        // linking finds it and does not register it a second time.
        CallCdecl(ctx, return_address, registration, kEnginePackage);
        Write32(global, ctx->eax);
        CallCdecl(ctx, return_address + 0xd, link);
    }
    return Read32(global);
}
bool ClassChainHas(GuestContext* ctx, uint32_t object, uint32_t class_record) {
    // Starts at the object's own class (+36) and follows the parent links (+40), so an object of a
    // derived class matches too. The chain ends at 0.
    for (uint32_t c = Read32(object + 36); c != 0; c = Read32(c + 40)) {
        if (c == class_record) return true;
        YieldCheck(ctx);
    }
    return false;
}
// The level's set-up of a viewport (slot 172), its failure logged.
void SetUpViewport(GuestContext* ctx, uint32_t viewport, uint32_t flag, uint32_t return_address) {
    // The level is read anew from the engine at each call. The kE2 string receives the failure's
    // reason and must have been made empty before the first call; the start URL must be parsed by
    // then.
    const uint32_t level = Read32(ctx->esi + kLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, kSlotLevelViewport), level, viewport, 2u,
                 Local(ctx, kStartUrl), Local(ctx, kE2), flag);
    // A failed set-up is logged and nothing more: the caller goes on to hand the viewport over.
    if (ctx->eax == 0)
        CallCdecl(ctx, return_address + 0x30, output_device_logf, Read32(kErrorDevice), 0x229994u,
                  WideText(Local(ctx, kE2)));
}
void ViewportTaken(GuestContext* ctx, uint32_t viewport, uint32_t return_address) {
    // The +88 object is used untested, so it must be in place by now; the start-up calls this
    // right after SetUpViewport.
    const uint32_t taker = Read32(viewport + 88);
    CallThiscall(ctx, return_address, VirtualTarget(taker, kSlotTakeViewport), taker, viewport);
}
uint32_t FurtherViewport(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->ebx, kSlotFurtherViewport), ctx->ebx, ctx->ebp, 0u);
    const uint32_t viewport = ctx->eax;
    // The new viewport takes the first one's +120 and +124 extents as they stand, so the halving
    // for a split must already be done; all parts of a split screen then have the same size.
    Write32(viewport + 124, Read32(ctx->ebp + 124));
    Write32(viewport + 120, Read32(ctx->ebp + 120));
    return viewport;
}

// An element-array object of the transient package: its class's vtable, element size and kind.
uint32_t MergedArray(GuestContext* ctx, uint32_t class_record, uint32_t vtable, uint32_t element_size,
                     uint32_t kind, uint32_t return_address) {
    CallCdecl(ctx, return_address, object_transient_package_get);
    CallCdecl(ctx, return_address + 0x1a, object_allocate, class_record, ctx->eax, 0u, 0u, 0u,
              Read32(kErrorDevice), 0u);
    const uint32_t object = ctx->eax;
    // A failed allocation comes back as 0 and the caller has to test for it before growing the
    // array.
    if (object == 0) return 0;
    CallThiscall(ctx, return_address + 0x26, object_base_construct, object);
    // The class's vtable is written after the base construction, so it is the one that stays. The
    // array proper is the three words from +60: data, count and capacity, all empty until Grow.
    Write32(object, vtable);
    Write32(object + 44, element_size);
    Write32(object + 48, 0);
    Write32(object + 52, kind);
    Write8(object + 56, 0);
    Write32(object + 60, 0);
    Write32(object + 64, 0);
    Write32(object + 68, 0);
    return object;
}
void Grow(GuestContext* ctx, uint32_t object, uint32_t n, uint32_t element_size, uint32_t return_address) {
    const uint32_t count = Read32(object + 64) + n;
    // Adds n elements without filling them; the caller writes them. Storage is reallocated only
    // when the new count passes the capacity, and then with slack: a count of 256 gives 256 + 96 +
    // 32 = 384.
    Write32(object + 64, count);
    if (S32(count) > S32(Read32(object + 68))) {
        Write32(object + 68, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, return_address, dyn_array_realloc, object + 60, element_size);
    }
    // Moves on with each growth, also when the storage was large enough.
    Write32(object + 40, Read32(object + 40) + 1);
}
void EmptyArray(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t return_address) {
    // Frees the storage but keeps the header usable as an empty array. Elements that own storage
    // must be destroyed beforehand, and the element size must be the array's own.
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    CallThiscall(ctx, return_address, dyn_array_realloc, array, element_size);
}
void DrawingMode(GuestContext* ctx, uint32_t drawing, uint32_t mode, uint32_t return_address) {
    // Both uploads set mode 2 before and mode 0 after; a path that sets 2 must reach the 0.
    CallThiscall(ctx, return_address, VirtualTarget(drawing, 400 / 4), drawing, 5445u, mode);
}

// The prepared data of an actor's +776 object: parts released, its buffer uploaded once.
void PrepareActorData(GuestContext* ctx, uint32_t actor, uint32_t prepared, uint32_t drawing) {
    const uint32_t flags = Read32(actor + 996);
    // The records go when bit 0x80 is set or when both low bits are clear: flags 0x81 and 0x00
    // release them, 0x01 keeps them.
    if ((flags & 0x80) != 0 || (flags & 3) == 0) {
        for (uint32_t k = 0; S32(k) < S32(Read32(prepared + 176)); ++k) {
            // Each 96-byte record begins with an array of its own. It has to be destroyed before
            // the records' storage is freed below, since nothing would point to it afterwards.
            CallThiscall(ctx, 0x9a3a4, dyn_array_destroy_elem4_b, Read32(prepared + 172) + 96 * k);
            YieldCheck(ctx);
        }
        EmptyArray(ctx, prepared + 172, 96, 0x9a3c2);
    }
    const uint32_t object72_i = ClassOnDemand(ctx, 0x448c48, class_register_object72_i, class_link_object72_i, 0x9a3dc);
    const uint32_t buffer = Read32(prepared + 84);
    if (buffer == 0 || !ClassChainHas(ctx, buffer, object72_i)) return;  // no buffer: no class, not uploaded
    // This is what makes the upload happen once: the elements are emptied after it, so a later
    // actor with the same buffer finds a count of 0 and leaves.
    if (Read32(buffer + 64) == 0) return;
    // One 20-byte record with any of the bits 0x1, 0x4, 0x40 or 0x20000 keeps the whole buffer
    // from being uploaded, and its elements stay in memory.
    for (uint32_t j = 0; S32(j) < S32(Read32(prepared + 96)); ++j)
        if ((Read32(Read32(prepared + 92) + 20 * j + 8) & 0x20045) != 0) return;
    Write8(buffer + 56, 3);
    DrawingMode(ctx, drawing, 2, 0x9a43e);
    CallThiscall(ctx, 0x9a44b, VirtualTarget(drawing, 372 / 4), drawing, buffer);
    DrawingMode(ctx, drawing, 0, 0x9a45a);
    // The elements are freed only after the drawing object's call has had them.
    EmptyArray(ctx, buffer + 60, 44, 0x9a470);
}

// One actor2944's sections merged into two shared buffers, uploaded, and its 8-bit images
// turned into alpha images once.
void MergeSections(GuestContext* ctx, uint32_t actor, uint32_t drawing) {
    const double t0 = seconds_clock::NowSeconds(ctx, 0x9a4a8, tick_seconds);
    const uint32_t grid = Read32(actor + 1080);
    // Both shared buffers hold one element per grid point, gw x gh, stored row by row. The
    // rewritten indices are 16 bits wide, so they name the right point as long as the grid has at
    // most 65,536 of them.
    const uint32_t gw = Read32(grid + 52), gh = Read32(grid + 56);
    const uint32_t class20 = ClassOnDemand(ctx, 0x448c64, class_register_object72_o, class_link_object72_o, 0x9a4d0);
    const uint32_t m20 = MergedArray(ctx, class20, 0x249bf0, 20, 10, 0x9a4f4);
    if (m20 != 0) Write8(m20 + 56, 4);
    const uint32_t class4 = ClassOnDemand(ctx, 0x448c3c, class_register_object72_f, class_link_object72_f, 0x9a560);
    const uint32_t m4 = MergedArray(ctx, class4, 0x249b40, 4, 2, 0x9a584);
    // A failed allocation leaves no buffer to merge into: the guest would write at the
    // start of guest memory.
    if (m20 == 0 || m4 == 0) return;
    // Counts are set for the whole grid at once, so the sections below can write at any position
    // in any order.
    Grow(ctx, m20, gw * gh, 20, 0x9a5f8);
    Grow(ctx, m4, gw * gh, 4, 0x9a63c);
    for (uint32_t k = 0; S32(k) < S32(Read32(actor + 2124)); ++k) {
        const uint32_t section = Read32(Read32(actor + 2120) + 4 * k);
        const uint32_t w = Read32(section + 220), h = Read32(section + 224);
        // The section's first grid point. With gw = 129, row 32 (+232) and column 16 (+228) the
        // base is 32 * 129 + 16 = 4144.
        const uint32_t base = Read32(section + 232) * gw + Read32(section + 228);
        const uint32_t elements = Read32(section + 84), items = Read32(section + 88);
        // w and h count cells, so the points are one more each way and the loops run to w and h
        // inclusive. Where sections share an edge, the one handled later writes the shared points
        // last.
        for (uint32_t r = 0; S32(r) <= S32(h); ++r) {
            const uint32_t row_base = base + r * gw;
            for (uint32_t c = 0; S32(c) <= S32(w); ++c) {
                // The section's own array has w + 1 points per row, the grid gw. With w = 16 and
                // base 4144, row 1 column 2 moves from element 19 to 4144 + 129 + 2 = 4275.
                const uint32_t from = Read32(elements + 60) + 40 * ((w + 1) * r + c);
                const uint32_t to = Read32(m20 + 60) + 20 * (row_base + c);
                // A 40-byte element shrinks to 20: bytes 0 to 11 and 32 to 39 are kept, the 20
                // between them are dropped.
                for (uint32_t b = 0; b < 12; b += 4) Write32(to + b, Read32(from + b));
                Write32(to + 12, Read32(from + 32));
                Write32(to + 16, Read32(from + 36));
                YieldCheck(ctx);
            }
            for (uint32_t c = 0; S32(c) <= S32(w); ++c)
                Write32(Read32(m4 + 60) + 4 * (row_base + c), Read32(Read32(items + 60) + 4 * ((w + 1) * r + c)));
            YieldCheck(ctx);
        }
        for (uint32_t p = 0; S32(p) < S32(Read32(section + 100)); ++p) {
            const uint32_t part = Read32(section + 96) + 32 * p;
            const uint32_t indices = Read32(part + 4);
            // A part without an index object keeps its bounds as they are.
            if (indices == 0) continue;
            for (uint32_t j = 0; S32(j) < S32(Read32(indices + 48)); ++j) {
                // Indices are rewritten in place, so this holds only for ones still in the
                // section's own numbering; a second run over the same object would renumber the
                // results.
                const uint32_t at = Read32(indices + 44) + 2 * j;
                ctx->eax = Read16(at);
                ctx->edx = 0;
                // The division by the section's row length leaves the row in eax and the column in
                // edx. Index 19 with w = 16 gives row 1, column 2, and 129 * 1 + 4144 + 2 = 4275,
                // the place the point was copied to above.
                Idiv32(ctx, 0x9a6f3, w + 1);  // w = -1: the guest's divide exception
                // The part's lowest and highest take the index as stored: its 16 bits.
                const uint32_t value = (gw * ctx->eax + base + ctx->edx) & 0xFFFF;
                Write16(at, static_cast<uint16_t>(value));
                // The first index seeds both bounds, because the stored ones are in the old
                // numbering. An empty index array leaves them untouched.
                if (j == 0) {
                    Write32(part + 16, value);
                    Write32(part + 20, value);
                } else {
                    if (S32(value) > S32(Read32(part + 20))) Write32(part + 20, value);
                    if (S32(value) < S32(Read32(part + 16))) Write32(part + 16, value);
                }
                YieldCheck(ctx);
            }
        }
        // The section's own elements are freed only now, after its points are copied; from here on
        // the section refers to the shared buffers, which its rewritten indices fit.
        EmptyArray(ctx, elements + 60, 40, 0x9a76a);
        Write32(section + 84, m20);
        EmptyArray(ctx, items + 60, 4, 0x9a78a);
        Write32(section + 88, m4);
    }
    Write32(Local(ctx, kUploadList), m20);
    Write32(Local(ctx, kUploadList) + 4, m4);
    // The zero ends the list: this upload takes both buffers in one call, unlike the single-buffer
    // call in PrepareActorData.
    Write32(Local(ctx, kUploadList) + 8, 0);
    DrawingMode(ctx, drawing, 2, 0x9a7c8);
    CallThiscall(ctx, 0x9a7d6, VirtualTarget(drawing, 376 / 4), drawing, Local(ctx, kUploadList));
    DrawingMode(ctx, drawing, 0, 0x9a7e6);
    // Once uploaded, the merged elements are freed; the sections go on pointing at the two buffer
    // objects.
    EmptyArray(ctx, m20 + 60, 20, 0x9a7fc);
    EmptyArray(ctx, m4 + 60, 4, 0x9a812);
    // Taken before the image conversion, so the logged time covers the merge and the upload alone.
    const double elapsed = seconds_clock::NowSeconds(ctx, 0x9a838, tick_seconds) - t0;
    if ((Read32(actor + 392) & 0x40000) == 0) {
        // Marks the actor as converted. The pixels are replaced by their looked-up values, so a
        // second run would take those values for palette indices.
        Write32(actor + 392, Read32(actor + 392) | 0x40000);
        for (uint32_t s = 0; s < 32; ++s) {
            // 32 slots of 32 bytes from +1096 end at +2120, where the section list begins.
            const uint32_t slot = actor + 1096 + 32 * s, image = Read32(slot + 4);
            // Only images whose +40 byte is 0 are converted. It becomes 9 afterwards, so an image
            // used by two slots is converted once.
            if (Read32(slot) == 0 || image == 0 || Read8(image + 40) != 0) continue;
            const uint32_t palette = Read32(Read32(image + 44) + 40);  // the palette object's entries
            // Byte 2 of each palette entry is copied to byte 3, which the pixel loop then reads.
            // If entry 17 has 200 in byte 2, a pixel of 17 becomes 200.
            for (uint32_t e = 0; e < 256; ++e) Write8(palette + 4 * e + 3, Read8(palette + 4 * e + 2));
            const uint32_t holder = Read32(image + 176);
            CallThiscall(ctx, 0x9a8c0, VirtualTarget(holder + 16, 0), holder + 16);
            // Read after the call on the holder's +16 part, so a pointer set by that call is the
            // one used.
            const uint32_t pixels = Read32(holder + 36);
            // Width x height bytes, the product counted unsigned (the sizes are never negative).
            const uint32_t n = Read32(image + 52) * Read32(image + 56);
            for (uint32_t i = 0; i < n; ++i) {
                Write8(pixels + i, Read8(palette + 4 * Read8(pixels + i) + 3));
                // Yields once per 4,096 pixels rather than at each: 16 times for a 256 x 256
                // image.
                if ((i & 0xFFF) == 0) YieldCheck(ctx);
            }
            Write8(image + 40, 9);
            Write8(image + 144, Read8(image + 144) & ~0x40);
            // The description block goes to the image first and then to the drawing object, both
            // after the pixels and the format byte have changed. The frame reserves 128 bytes for
            // it, with the start text right above.
            CallThiscall(ctx, 0x9a93a, VirtualTarget(image, 88 / 4), image, Local(ctx, kDescription), 0u, 0u, 0u,
                         drawing);
            CallThiscall(ctx, 0x9a94d, VirtualTarget(drawing, 228 / 4), drawing, Local(ctx, kDescription), 0u);
        }
    }
    // The format call takes the double as two 32-bit stack words, the low one first, so its bits
    // are copied out and split.
    uint64_t bits;
    __builtin_memcpy(&bits, &elapsed, 8);
    CallCdecl(ctx, 0x9a98a, output_device_logf, Read32(kLogDevice), 0x24a32cu, static_cast<uint32_t>(bits),
              static_cast<uint32_t>(bits >> 32));
}

// The preparation pass over the actors of the viewport's level, from the last to the first.
void PreparationPass(GuestContext* ctx, uint32_t viewport) {
    const uint32_t drawing = Read32(viewport + 92);
    // The level is reached through the viewport, not through the engine's +104 word.
    const uint32_t level = Read32(Read32(viewport + 48) + 508);
    // An empty list starts at -1 and the signed test ends the loop at once.
    for (uint32_t i = Read32(level + 44) - 1; S32(i) >= 0; --i) {
        const uint32_t actor = Read32(Read32(level + 40) + 4 * i);
        YieldCheck(ctx);
        if (actor == 0) continue;
        // An actor with a +776 object is done here and is not tested for actor2944 as well.
        if (const uint32_t prepared = Read32(actor + 776); prepared != 0) {
            PrepareActorData(ctx, actor, prepared, drawing);
            continue;
        }
        const uint32_t actor2944 = ClassOnDemand(ctx, 0x448fb4, class_register_actor2944, class_link_actor2944, 0x9a488);
        if (ClassChainHas(ctx, actor, actor2944)) MergeSections(ctx, actor, drawing);
    }
}
}  // namespace
}  // namespace guest

// this-call on the engine: the entry map loaded, the start URL travelled to, the client's
// viewports made and set up in the level, the level's actors prepared for drawing. Entry 1
// (0x9a20d) is the fourth viewport's hand-over to its +88 object: ebx = the client, esi =
// the engine, edi = the fourth viewport, ebp = the first, the routine's locals in place.
namespace guest {
static void game_engine_startup_body(GuestContext* ctx, int entry) {
    // C++ forbids a jump past an initialised variable that is in scope at the label. That is why
    // the body keeps its C++ locals in inner blocks; a new one at function level would break both
    // jumps.
    if (entry == 1) goto fourth_viewport_taken;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocalBytes;
    HostGuardEnter(ctx, 0x24a2c4);
    ctx->esi = ctx->ecx;
    CallCdecl(ctx, 0x99b2a, noop_function);
    // Made empty before any branch, because the release at the end runs on each path, with or
    // without a client.
    EmptyString(Local(ctx, kE1));

    CallCdecl(ctx, 0x99b3b, command_line_text);
    CallCdecl(ctx, 0x99b52, parse_value_text, ctx->eax, 0x24a4d8u, kEntryMapText, 256u);
    // No value on the command line: the entry map's name is filled in from the built-in text.
    if (ctx->eax == 0) CallCdecl(ctx, 0x99b6a, wcs_format_1024, kEntryMapText, 0x24a4ccu);
    CallCdecl(ctx, 0x99b80, output_device_logf, Read32(kLogDevice), 0x24a4a8u, kEntryMapText);
    if (Read32(ctx->esi + kClient) != 0) {
        CallThiscall(ctx, 0x99b9c, url_construct, Local(ctx, kEntryUrl), kEntryMapText);
        CallThiscall(ctx, 0x99bb8, VirtualTarget(ctx->esi, kSlotLoadMap), ctx->esi, Local(ctx, kEntryUrl), 0u, 0u,
                     Local(ctx, kE1));
        // The result is kept in edi because destroying the URL overwrites eax.
        ctx->edi = ctx->eax;
        CallThiscall(ctx, 0x99bc6, url_destroy, Local(ctx, kEntryUrl));
        if (ctx->edi == 0) {
            const uint32_t format = Localized(ctx, 0x24a498, 0x99bd8);
            CallCdecl(ctx, 0x99bf2, output_device_logf, Read32(kErrorDevice), format, kEntryMapText,
                      WideText(Local(ctx, kE1)));
        }
        // The two level words change places, also after a failed load: what the load left at +104
        // is kept as the entry level, and the travel below starts with the former +108 value.
        const uint32_t loaded = Read32(ctx->esi + kLevel);
        Write32(ctx->esi + kLevel, Read32(ctx->esi + kEntryLevel));
        Write32(ctx->esi + kEntryLevel, loaded);
    }

    // No map text: every part, the map too, from the URL defaults.
    CallThiscall(ctx, 0x99c16, url_construct, Local(ctx, kDefaultsUrl), 0u);
    CallThiscall(ctx, 0x99c2b, config_text_read_2048, Local(ctx, kDefaultsUrl), 0x24a47cu, 0x232698u);

    // The start URL's text: the first command-line token without a leading minus sign,
    // else the default start URL.
    for (uint32_t i = 0; i < kStartBufferChars; ++i) Write16(Local(ctx, kStartText) + 2 * i, 0);
    // A minus sign is planted so that the loop below runs at least once.
    Write16(Local(ctx, kStartText), 0x2d);
    CallCdecl(ctx, 0x99c5a, command_line_text);
    Write32(Local(ctx, kCursor), ctx->eax);
    ctx->edi = 1;
    // Ends at the first token without a minus sign, or when no token is left (edi = 0). For "-a -b
    // map" the third token stays in the buffer; for "-a" alone the default is used.
    while (Read16(Local(ctx, kStartText)) == 0x2d && ctx->edi != 0) {
        CallCdecl(ctx, 0x99c83, parse_token, Local(ctx, kCursor), Local(ctx, kStartText), kStartBufferChars, 0u);
        ctx->edi = ctx->eax;
        YieldCheck(ctx);
    }
    if (ctx->edi == 0) {
        const uint32_t fallback = WideText(kDefaultStartUrl);
        uint32_t length = 0;
        while (length < kStartBufferChars && Read16(fallback + 2 * length) != 0) ++length;
        // A length below 4,096 means the terminator was found in time and text and terminator fit
        // the buffer.
        if (length < kStartBufferChars) {
            CallCdecl(ctx, 0x99cb0, wcs_copy, Local(ctx, kStartText), fallback);
        } else {
            // The buffer holds 4,095 characters and the terminator: a longer default stops there.
            for (uint32_t i = 0; i + 1 < kStartBufferChars; ++i)
                Write16(Local(ctx, kStartText) + 2 * i, Read16(fallback + 2 * i));
            Write16(Local(ctx, kStartText) + 2 * (kStartBufferChars - 1), 0);
        }
    }
    CallThiscall(ctx, 0x99cd0, url_parse, Local(ctx, kStartUrl), Local(ctx, kDefaultsUrl), Local(ctx, kStartText), 1u);
    // An invalid URL is logged, and the travel is still tried with it.
    if (Read32(Local(ctx, kStartUrl) + 64) == 0) {
        const uint32_t format = Localized(ctx, 0x24a470, 0x99ce8);
        CallCdecl(ctx, 0x99cfc, output_device_logf, Read32(kErrorDevice), format, Local(ctx, kStartText));
    }
    CallThiscall(ctx, 0x99d10, url_get_option, Local(ctx, kStartUrl), 0x249b00u, 0u);
    Write32(Local(ctx, kOption), ctx->eax != 0 ? 1 : 0);
    if (Read32(Local(ctx, kOption)) != 0) {
        const uint32_t config = Read32(kConfig);
        CallThiscall(ctx, 0x99d3c, VirtualTarget(config, kSlotConfigText), config, 0x23173cu, 0x249830u, 0u);
        // A non-empty config text equal to this word switches the option off again, even though
        // the URL carries it.
        if (Read16(ctx->eax) != 0 && TextEquals(ctx, ctx->eax, 0x22f9a0, 0x99d58)) Write32(Local(ctx, kOption), 0);
    }

    // Travel to a copy of the start URL; a failure without a reason retries the entry map.
    Push(ctx, Local(ctx, kE1));
    Push(ctx, 0);
    ctx->esp -= 68;
    CallThiscall(ctx, 0x99d82, url_copy_construct, ctx->esp, Local(ctx, kStartUrl) + 76);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x99d8f, VirtualTarget(ctx->esi, kSlotTravel));
    if (ctx->eax == 0) {
        bool travelled = false;
        // The retry needs an empty reason and a start text that differs from the entry map, since
        // the same map would just be tried twice.
        if (Read16(WideText(Local(ctx, kE1))) == 0 && !TextEquals(ctx, Local(ctx, kStartText), kEntryMapText, 0x99dbb)) {
            Push(ctx, Local(ctx, kE1));
            Push(ctx, 0);
            ctx->esp -= 68;
            CallThiscall(ctx, 0x99de5, url_parse, ctx->esp, Local(ctx, kDefaultsUrl) + 76, kEntryMapText, 1u);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x99df2, VirtualTarget(ctx->esi, kSlotTravel));
            travelled = ctx->eax != 0;
        }
        if (!travelled) {
            const uint32_t format = Localized(ctx, 0x24a498, 0x99dff);
            CallCdecl(ctx, 0x99e1e, output_device_logf, Read32(kErrorDevice), format, Local(ctx, kStartText),
                      WideText(Local(ctx, kE1)));
        }
    }

    ctx->ebx = Read32(ctx->esi + kClient);
    // Skips past the release of kE2 as well, which has not been made into a string on this path.
    if (ctx->ebx == 0) goto end_of_viewports;
    CallCdecl(ctx, 0x99e37, object4016_create_fields);
    CallThiscall(ctx, 0x99e45, VirtualTarget(ctx->ebx, kSlotFirstViewport), ctx->ebx, 0u);
    // ebp stays the first viewport down to the end of the viewport part; FurtherViewport reads it.
    ctx->ebp = ctx->eax;
    {
        const uint32_t base = ClassOnDemand(ctx, 0x4483d0, class_register_object2068, class_link_object2068, 0x99e5c);
        CallCdecl(ctx, 0x99e86, class_static_load, base, 0u, 0x24a43cu, 0u, 1u, 0u);
        CallCdecl(ctx, 0x99e99, object_construct_as_object2068, ctx->eax, 0xFFFFFFFFu, 0u, 0u);
        Write32(ctx->ebp + 52, ctx->eax);
        CallThiscall(ctx, 0x99eab, VirtualTarget(ctx->eax, kSlotCompanionViewport), ctx->eax, ctx->ebp);
    }
    EmptyString(Local(ctx, kE2));
    SetUpViewport(ctx, ctx->ebp, Read32(Local(ctx, kOption)), 0x99ec0);
    ViewportTaken(ctx, ctx->ebp, 0x99f0a);
    {
        const uint32_t config = Read32(kConfig);
        CallThiscall(ctx, 0x99f24, VirtualTarget(config, kSlotConfigText), config, 0x23173cu, 0x24a424u, 0u);
        // The pointer is kept, not a copy, and read again down to the further viewports, so the
        // text must stay in place until then.
        Write32(Local(ctx, kSplitText), ctx->eax);
        // Preset to -1, which is what the viewport gets if the config call writes nothing.
        Write32(Local(ctx, kWidth), 0xFFFFFFFFu);
        Write32(Local(ctx, kHeight), 0xFFFFFFFFu);
        CallThiscall(ctx, 0x99f4c, VirtualTarget(Read32(kConfig), kSlotConfigInteger), Read32(kConfig), 0x24a3ecu,
                     0x24a40cu, Local(ctx, kWidth), 0u);
        CallThiscall(ctx, 0x99f66, VirtualTarget(Read32(kConfig), kSlotConfigInteger), Read32(kConfig), 0x24a3ecu,
                     0x24a3d4u, Local(ctx, kHeight), 0u);
        CallThiscall(ctx, 0x99f86, VirtualTarget(ctx->ebp, kSlotViewportSettings), ctx->ebp, 0u, 0u, 0xFFFFFFFFu,
                     0xFFFFFFFFu, Read32(Local(ctx, kWidth)), Read32(Local(ctx, kHeight)));
    }
    // The first viewport's share of the screen: sideways, stacked or both ways.
    if (Read16(Read32(Local(ctx, kSplitText))) != 0) {
        // +120 is the sideways extent and +124 the vertical one. From 640 x 480 the three texts
        // give 320 x 480, 640 x 240 and 320 x 240. Any other text leaves the viewport whole.
        const uint32_t t = Read32(Local(ctx, kSplitText));
        if (TextEquals(ctx, t, 0x24a3c0, 0x99fa0)) {
            Write32(ctx->ebp + 120, static_cast<uint32_t>(S32(Read32(ctx->ebp + 120)) / 2));
        } else if (TextEquals(ctx, t, 0x24a3a8, 0x99fc4)) {
            Write32(ctx->ebp + 124, static_cast<uint32_t>(S32(Read32(ctx->ebp + 124)) / 2));
        } else if (TextEquals(ctx, t, 0x24a39c, 0x99fe8)) {
            Write32(ctx->ebp + 124, static_cast<uint32_t>(S32(Read32(ctx->ebp + 124)) / 2));
            Write32(ctx->ebp + 120, static_cast<uint32_t>(S32(Read32(ctx->ebp + 120)) / 2));
        }
    }
    {
        const uint32_t level = Read32(ctx->esi + kLevel);
        CallThiscall(ctx, 0x9a01e, VirtualTarget(level, kSlotLevelDrawing), level, Read32(Read32(ctx->ebp + 92) + 108));
        CallThiscall(ctx, 0x9a027, owned_object72_create, ctx->esi);
        // The word is read after the creation call and may still be 0, in which case nothing is
        // told of the viewport.
        if (const uint32_t optional = Read32(ctx->esi + kOptionalObject); optional != 0)
            CallThiscall(ctx, 0x9a03a, VirtualTarget(optional, kSlotOptionalViewport), optional, ctx->ebp);
    }
    // The further viewports test the split text again: their places follow these tests,
    // not the halving's above.
    ctx->edi = ctx->ebp;
    // Any non-empty text but this one makes a second viewport, also a text the halving did not
    // know; that viewport then has the full size and no offset set here.
    if (Read16(Read32(Local(ctx, kSplitText))) != 0 &&
        !TextEquals(ctx, Read32(Local(ctx, kSplitText)), 0x22f750, 0x9a050)) {
        ctx->edi = FurtherViewport(ctx, 0x9a06a);
        // With 320 x 480 halves the second viewport moves sideways by 320 (+112). With 640 x 240
        // halves it gets -240 in +116: the vertical offset is stored negated.
        if (TextEquals(ctx, Read32(Local(ctx, kSplitText)), 0x24a3c0, 0x9a07a) ||
            TextEquals(ctx, Read32(Local(ctx, kSplitText)), 0x24a39c, 0x9a086))
            Write32(ctx->edi + 112, Read32(ctx->edi + 120));
        else if (TextEquals(ctx, Read32(Local(ctx, kSplitText)), 0x24a3a8, 0x9a092))
            Write32(ctx->edi + 116, 0u - Read32(ctx->edi + 124));
        // The option word goes to the first viewport alone; the further ones get 0.
        SetUpViewport(ctx, ctx->edi, 0, 0x9a0b0);
        ViewportTaken(ctx, ctx->edi, 0x9a0fa);
        // A split both ways needs four viewports: the second beside the first, the third offset
        // vertically, and the fourth offset both ways, by 320 and -240 for 320 x 240 quarters.
        if (TextEquals(ctx, Read32(Local(ctx, kSplitText)), 0x24a39c, 0x9a106)) {
            ctx->edi = FurtherViewport(ctx, 0x9a114);
            Write32(ctx->edi + 116, 0u - Read32(ctx->ebp + 124));
            SetUpViewport(ctx, ctx->edi, 0, 0x9a13a);
            ViewportTaken(ctx, ctx->edi, 0x9a184);
            ctx->edi = FurtherViewport(ctx, 0x9a19e);
            Write32(ctx->edi + 112, Read32(ctx->ebp + 120));
            Write32(ctx->edi + 116, 0u - Read32(ctx->ebp + 124));
            SetUpViewport(ctx, ctx->edi, 0, 0x9a1c0);
// Reached by falling through or from entry 1, so the code from here on may depend on guest
// registers and stack locals but not on C++ variables set earlier.
fourth_viewport_taken:  // 0x9a20d
            ViewportTaken(ctx, ctx->edi, 0x9a216);
        }
    }
    // One pass with the last viewport made is enough to cover the level's actors; its +92 object
    // does the uploads.
    PreparationPass(ctx, ctx->edi);
    ReleaseString(ctx, Local(ctx, kE2), 0x9aa3c);

end_of_viewports:
    CallCdecl(ctx, 0x9aa6a, output_device_logf_event, Read32(kLogDevice), 762u, 0x24a2fcu);
    if (Read32(Local(ctx, kOption)) == 0) {
        const uint32_t client = Read32(ctx->esi + kClient);
        // Needs a client with at least one viewport in its list; the first one's +48 object is
        // passed on. With the option set, this step is skipped.
        if (client != 0 && S32(Read32(client + 48)) > 0)
            CallThiscall(ctx, 0x9aa96, actor_save_chain_properties, Read32(Read32(Read32(client + 44)) + 48));
    }
    // The entry URL is not among these: it was destroyed right after the map load.
    CallThiscall(ctx, 0x9aaa8, url_destroy, Local(ctx, kStartUrl));
    CallThiscall(ctx, 0x9aab4, url_destroy, Local(ctx, kDefaultsUrl));
    ReleaseString(ctx, Local(ctx, kE1), 0x9aacc);
    // The guard lies below the locals, so it is left before their space is given back, and the
    // registers are popped in the reverse of their pushes.
    HostGuardLeave(ctx);
    ctx->esp += kLocalBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest

GUEST_FUNCTION(0x9b7c0, class_register_object220) { ClassRegisterInline(ctx, kObject220Row); }
GUEST_FUNCTION(0x99b00, game_engine_startup) { game_engine_startup_body(ctx, 0); }
// Runs the same body from the fourth viewport's hand-over and leaves through the same ending, so
// the full frame, the guard and the four saved registers must already be on the stack.
GUEST_ENTRY(0x9a20d, game_engine_startup_9a20d) { game_engine_startup_body(ctx, 1); }
// Nothing reaches the guard's pair: the host guard stands for the routine's frame handler.
GUEST_UNTRANSLATED_ENTRY(0x9ab64, game_engine_startup_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9ab7b, game_engine_startup_unwind_funclet);
