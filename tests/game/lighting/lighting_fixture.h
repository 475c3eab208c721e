// Fixture of the lighting tests: the image constants that the lookup tables are built from
// (distinctive values, one per address), host stand-ins of the maths wrappers (square root
// and power at double precision, the NaN test), of mem_set and of the event log, and
// BuildFloatTables, which runs float_tables_init over them so that a test of a table reader
// finds the tables filled. The reference tables are the formulas evaluated here; and
// CachedLightingFixture, which adds the memory cache's stand-ins the builders share.
#pragma once
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

class LightingFixture : public EngineFixture {
protected:
    // Routines.
    static constexpr uint32_t kFloatTablesInit = 0x1471a0, kPowTablesBuild = 0x147080;
    static constexpr uint32_t kSqrtByTable = 0x146ff0, kRsqrtByTable = 0x146fc0;
    static constexpr uint32_t kMemSet = 0x13590, kMathSqrt = 0x134a0, kMathPow = 0x134b0, kMathIsNan = 0x134c0;
    static constexpr uint32_t kLogfEvent = 0x2f8b0;
    // Image constants of the tables, and the log line.
    static constexpr uint32_t kAbsThreshold = 0x22a038, kAttenuationConstant = 0x22f1d4,
                              kAttenuationSquareTerm = 0x22f338, kAttenuationScale = 0x25be20;
    static constexpr uint32_t kLogDevice = 0x296190, kTablesFormat = 0x25bd98;
    // The tables.
    static constexpr uint32_t kAttenuationTable = 0x451df8, kRampTable = 0x455e08, kMaskExpandTable = 0x459e18;
    static constexpr uint32_t kInverseExponents = 0x45aa48, kRsqrtExponents = 0x45b248;
    static constexpr uint32_t kInverseMantissas = 0x45ba48, kRsqrtMantissas = 0x45ca48, kSqrtTable = 0x45da48;
    static constexpr uint32_t kLightMapRecordA = 0x45fae0, kLightMapRecordB = 0x45fb78;
    static constexpr uint32_t kPinnedCursor = 0x44ddf0, kPinnedItems = 0x44ddf8;

    // Stand-ins for the values the image holds (the threshold a tiny positive number, so
    // that -0 and +0 take different powers; the attenuation's terms near their real ones).
    float abs_threshold = std::bit_cast<float>(0x00000003u);
    float attenuation_constant = 1.0625f, attenuation_square_term = 2.9375f, attenuation_scale = 1.0f / 4000;

    void SetUp() override {
        EngineFixture::SetUp();
        log_device = AllocData(16);
        WriteGuestU32(kLogDevice, log_device);
        WriteWideText(kTablesFormat, u"Tables built");
        Fake(kMemSet, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 mem_sets.push_back(a);
                 std::memset(GuestPtr(a[0]), static_cast<int>(a[1] & 0xFF), a[2]);
                 return a[0];
             }));
        // The maths wrappers: cdecl, the result pushed on the x87 stack. The power goes
        // through the runtime's routines, which leave eax, ecx and edx changed.
        Fake(kMathSqrt, [](GuestContext* c) {
            guest::FpuPush(c, std::sqrt(static_cast<double>(ArgF32(c, 0))));
            c->esp += 4;
        });
        Fake(kMathPow, [this](GuestContext* c) {
            ++power_calls;
            guest::FpuPush(c, std::pow(static_cast<double>(ArgF32(c, 0)), static_cast<double>(ArgF32(c, 1))));
            c->eax = 0x0BAD0EAA;
            c->ecx = 0x0BAD0ECC;
            c->edx = 0x0BAD0EDD;
            c->esp += 4;
        });
        Fake(kMathIsNan, [](GuestContext* c) {
            c->eax = std::isnan(ArgF32(c, 0)) ? 1 : 0;
            c->ecx = 0x0BAD1ECC;
            c->edx = 0x0BAD1EDD;
            c->esp += 4;
        });
        Fake(kLogfEvent, Recorder(3, &log_lines));
    }

    void WriteTableConstants() {
        WriteFloat(kAbsThreshold, abs_threshold);
        WriteFloat(kAttenuationConstant, attenuation_constant);
        WriteFloat(kAttenuationSquareTerm, attenuation_square_term);
        WriteFloat(kAttenuationScale, attenuation_scale);
    }
    // Runs float_tables_init (the constants written first).
    void BuildFloatTables() {
        WriteTableConstants();
        CallCdecl(kFloatTablesInit);
    }

    static float ArgF32(GuestContext* c, uint32_t i) { return std::bit_cast<float>(ReadGuestU32(c->esp + 4 + 4 * i)); }
    static float F32At(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    static float FromBits(uint32_t b) { return std::bit_cast<float>(b); }
    // The x87 result a routine left on the stack, popped.
    double PopResult() { return guest::FpuPop(&ctx); }

    // ---- the reference tables ----
    static uint32_t RampEntry(uint32_t i, uint32_t j) { return ((127 - i) * j) / 127; }
    // The square-root table word j (0..2047).
    static uint32_t SqrtEntry(uint32_t j) {
        const uint32_t m = j & 1023;
        const float a = static_cast<float>(std::sqrt(static_cast<double>(FromBits(0x3f800000u + (m << 13)))));
        const float scaled = FromBits(Bits(a) - 0x20000000u);
        const float root_two = static_cast<float>(std::sqrt(2.0));
        return Bits(j < 1024 ? static_cast<float>(static_cast<double>(scaled) * root_two)
                             : static_cast<float>(static_cast<double>(scaled) + scaled));
    }
    // The power table entry: x negated when below the threshold, the power rounded to f32,
    // a NaN as 0. The power is the C library's in double, rounded once: its powf is not
    // correctly rounded for some of these inputs (1.033203125^-0.5 one unit high).
    float PowerEntry(uint32_t x_bits, float p) const {
        const float x = FromBits(x_bits);
        const float r = static_cast<float>(std::pow(static_cast<double>(x < abs_threshold ? -x : x), double(p)));
        return std::isnan(r) ? 0.0f : r;
    }
    float AttenuationEntry(uint32_t j) const {
        const double s = std::sqrt(static_cast<double>(static_cast<float>(double(j + 1) * attenuation_scale)));
        const double u = s * s, w = u * s;
        return static_cast<float>((((w + w) - double(attenuation_square_term) * u) + attenuation_constant) / s);
    }
    static uint32_t MaskEntry(uint32_t pattern, uint32_t row) {
        static const int kernel[3][8] = {{0, 24, 40, 24}, {0, 40, 64, 40}, {0, 24, 40, 24}};
        uint32_t entry = 0;
        for (uint32_t l = 0; l < 4 && row < 3; ++l) {
            int acc = 0;
            for (uint32_t c = 0; c < 8; ++c)
                if (((pattern >> (l + c)) & 1) != 0) acc += kernel[row][c];
            entry += static_cast<uint32_t>(255 * acc / 320) << (8 * l);
        }
        return entry;
    }

    // The runtime's conversion (crt_ftol) stood in (support/runtime_ftol.h): st(0) popped and
    // truncated into edx:eax, ecx left at 0x0F70ECC0; each call's return address recorded.
    static constexpr uint32_t kFtol = 0x18e9bc;
    void FakeFtol() {
        Fake(kFtol, [this](GuestContext* c) {
            ftol_returns.push_back(ReadGuestU32(c->esp));
            RuntimeFtol(c);
            c->ecx = 0x0F70ECC0;
        });
    }
    std::vector<uint32_t> ftol_returns;

    uint32_t log_device = 0;
    int power_calls = 0;
    std::vector<std::vector<uint32_t>> mem_sets;
    std::vector<RecordedCall> log_lines;
};

// The lighting fixture with host stand-ins of the memory cache, in their calling forms and
// recording their calls: memory_cache_get finds an item by its 64-bit id (the slot gets the
// item, eax its data; 0 when there is none), memory_cache_create makes one whose data (bytes
// 0xE5) follows its 32 bytes in a pool of the size the fixture gives.
class CachedLightingFixture : public LightingFixture {
protected:
    static constexpr uint32_t kCacheGet = 0x62c90, kCacheCreate = 0x14680;
    struct CacheCall {
        uint32_t routine, cache, id_low, id_high, slot, size, alignment, extra, return_address;
    };
    struct CacheItem {
        uint32_t item, data;
    };
    void FakeMemoryCache(uint32_t pool_bytes) {
        FakeMany({
            {kCacheGet, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 cache_calls.push_back({kCacheGet, c->ecx, a[0], a[1], a[2], 0, a[3], 0, ReadGuestU32(c->esp)});
                 const auto it = cache.find(uint64_t{a[1]} << 32 | a[0]);
                 c->edx = 0x6E70EDD0;
                 if (it == cache.end()) return 0u;
                 WriteGuestU32(a[2], it->second.item);
                 return it->second.data;
             })},
            {kCacheCreate, Stdcall(6, [this, pool_bytes](GuestContext* c, const std::vector<uint32_t>& a) {
                 cache_calls.push_back({kCacheCreate, c->ecx, a[0], a[1], a[2], a[3], a[4], a[5], ReadGuestU32(c->esp)});
                 if (cache_pool == 0) cache_pool = AllocData(pool_bytes);
                 const uint32_t item = cache_pool + cache_pool_used, data = item + 32;
                 cache_pool_used += (32 + a[3] + 15) & ~15u;
                 EXPECT_LE(cache_pool_used, pool_bytes);
                 for (uint32_t o = 0; o < a[3]; ++o) WriteGuestU8(data + o, 0xE5);
                 WriteWords(item, {a[0], a[1], data});
                 cache[uint64_t{a[1]} << 32 | a[0]] = {item, data};
                 WriteGuestU32(a[2], item);
                 return data;
             })},
        });
    }

    std::vector<CacheCall> cache_calls;
    std::map<uint64_t, CacheItem> cache;
    uint32_t cache_pool = 0, cache_pool_used = 0;
};
