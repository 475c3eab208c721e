/*
 * Hashes the same 1 MiB of guest memory with the translated MD5 functions and with OpenSSL, then
 * registers the ratio of the two. Both sides go through SetUpGuest, which prepares guest memory,
 * the dispatch array and the input once per process.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "bench_ratio.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f7d0, md5_init);
GUEST_EXTERN(0x306d0, md5_update);
GUEST_EXTERN(0x307c0, md5_final);

namespace {

constexpr uint32_t kInput = 0x02000000;
constexpr uint32_t kSize = 1 << 20;
constexpr uint32_t kContext = 0x01F00000, kDigest = 0x01F00100;

GuestContext* SetUpGuest() {
    static GuestContext* ctx = nullptr;
    if (ctx) return ctx;
    ReserveGuestMemory();
    BuildDispatchArrayFrom(kDispatchTable, kDispatchTableCount);
    // MD5 padding is a single set bit followed by zeros; it has to be in guest memory before the
    // translated hash is finished.
    uint8_t padding[64] = {0x80};
    std::memcpy(GuestPtr(0x2970a8), padding, sizeof padding);
    // The fixed seed gives every run the same input.
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < kSize; ++i) GuestPtr(kInput)[i] = static_cast<uint8_t>(rng());
    ctx = new GuestContext{};
    ctx->fs_base = AllocKernelArea(0x100);
    WriteGuestU32(ctx->fs_base, 0xFFFFFFFF);
    ctx->esp = 0x03F00000;
    return ctx;
}

void BM_TranslatedMd5_1MiB(benchmark::State& state) {
    GuestContext* ctx = SetUpGuest();
    for (auto _ : state) {
        // Each iteration starts from a fresh context, because the previous one was finalised.
        guest::CallCdecl(ctx, 0x1234, guest::md5_init, kContext);
        guest::CallCdecl(ctx, 0x1234, guest::md5_update, kContext, kInput, kSize);
        guest::CallCdecl(ctx, 0x1234, guest::md5_final, kDigest, kContext);
    }
    benchmark::DoNotOptimize(ReadGuestU32(kDigest));
    state.SetBytesProcessed(int64_t{state.iterations()} * kSize);
}
BENCHMARK(BM_TranslatedMd5_1MiB);

void BM_OpenSslMd5_1MiB(benchmark::State& state) {
    // Called only for its effect: this benchmark may run first or alone, and still needs kInput
    // filled.
    SetUpGuest();
    uint8_t digest[16];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(GuestPtr(kInput), kSize, digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t{state.iterations()} * kSize);
}
BENCHMARK(BM_OpenSslMd5_1MiB);

TW_BENCHMARK_RATIO("BM_TranslatedMd5_1MiB", "BM_OpenSslMd5_1MiB", "translated MD5 against OpenSSL's");

}  // namespace
