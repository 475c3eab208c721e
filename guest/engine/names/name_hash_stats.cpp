// How full the name table's hash is, as one log line.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kBuckets = 0x37d020, kBucketCount = 4096;
constexpr uint32_t kStatsFormat = 0x2319f0;
}  // namespace
}  // namespace guest

// cdecl (device): logs the number of names, of buckets in use and of buckets.
GUEST_FUNCTION(0x32f50, name_hash_log_stats) {
    GuardFrameEnter(ctx, 0x19aa90, 12);
    SetTryState(ctx, 0);
    ctx->esi = 0;  // entries
    ctx->edi = 0;  // buckets in use
    for (ctx->ebx = 0; ctx->ebx < kBucketCount; ++ctx->ebx) {
        uint32_t e = Read32(kBuckets + 4 * ctx->ebx);
        if (e != 0) ++ctx->edi;
        for (; e != 0; e = Read32(e + 8)) {
            ++ctx->esi;
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x32fb4, output_device_logf, Read32(ctx->ebp + 8), kStatsFormat, ctx->esi, ctx->edi, kBucketCount);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// Inside instructions of the bucket loop; their decode is not known here, and the game
// enters neither.
GUEST_UNTRANSLATED_ENTRY(0x32f79, name_hash_log_stats_32f79);
GUEST_UNTRANSLATED_ENTRY(0x32f7f, name_hash_log_stats_32f7f);

GUEST_RETHROW_FUNCLET(0x32fca, name_hash_log_stats_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x32fde, name_hash_log_stats_unwind_funclet, 0x2319c4);
