// Fixture of the light-record tests: the image constants (distinctive values, one per
// address), the square-root table as float_tables_init fills it, a sine table, light actors
// with their time object, palette and radius slot, the colour object, and host stand-ins,
// each in its routine's calling form and recording its calls, of the guest runtime's
// truncation and 64-bit product, float_switch_convert, the vector and frame routines and the
// memory cache.
#pragma once
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "lighting_fixture.h"
#include "coords48_transform_frame_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_normal_unchecked_model.h"

class LightRecordsFixture : public LightingFixture {
protected:
    // Routines.
    static constexpr uint32_t kColourGet = 0x14a5d0, kPulseRounded = 0x14a380, kPulseTruncated = 0x14a440,
                              kPaletteByTime = 0x14a4b0, kPaletteByRatio = 0x14aef0, kByteTableScale = 0x14a400,
                              kRatio = 0x14ae80, kRecordAdd = 0x14a7e0, kRecordPrepare = 0x14afd0,
                              kRecordAtPoint = 0x14a940, kActorAtPoint = 0x14aad0, kShadePoint = 0x1475c0;
    static constexpr uint32_t kAllmul = 0x18fb90, kSwitchConvert = 0x109c30,
                              kNormalUnchecked = 0x1c010, kLengthNormalize = 0x2e7e0, kForwardVector = 0x1cce0,
                              kTransformPoint = 0x1c280, kTransformDirection = 0x1c300, kInverse = 0x2e250,
                              kTranspose = 0x51e70, kNotEqual3 = 0x51c40, kCacheGet = 0x62c90, kCacheCreate = 0x14680;
    // Image constants and tables.
    static constexpr uint32_t kK0 = 0x22a038, kK1 = 0x22f1d4, kDistanceScale = 0x25bf3c, kByteToUnit = 0x246a80,
                              kStepScale = 0x24fdc4, kIndexOffset = 0x297a4c, kRadiusSpread = 0x24bdd8,
                              kSecondRadiusStep = 0x238d9c, kSecondBrightness = 0x24f564, kBlend64 = 0x22f438;
    static constexpr uint32_t kRoundedScale = 0x25be54, kRoundedOffset = 0x2520a0, kTruncatedScale = 0x24fe24,
                              kTruncatedOffset = 0x24ed08, kPulseRate = 0x25bd34, kPaletteRate = 0x25be48,
                              kTimePaletteScale = 0x23e8a4, kRatioScale = 0x23db40, kGreenWeight = 0x22f338,
                              kPaletteBrightness = 0x25be58, kHalfWeight = 0x22f334, kByteTable = 0x46c498;
    static constexpr uint32_t kAngleFloor64 = 0x23ed98, kColourFloor64 = 0x2311d0, kShadeScale = 0x25be24;
    static constexpr uint32_t kSineTable = 0x2c521c, kEffectTable = 0x25bca8, kLightTypes = 0x25bbb8;
    static constexpr uint32_t kColourObjectGlobal = 0x4753fc, kSwitch = 0x2c512c, kMemCache = 0x3855d0;
    static constexpr uint32_t kActor1088Global = 0x447f74;
    // The light list and the light-map globals.
    static constexpr uint32_t kRecords = 0x45fc70, kCursor = 0x45aa1c, kRebuildAdded = 0x45aa20,
                              kKind2Count = 0x45aa24, kKind1Count = 0x45aa28, kKind0Count = 0x45aa2c,
                              kPassScene = 0x45aa40;
    // The three frames lie end to end, 48 bytes (0x30) apart, with the map record right after the
    // last, so a write past the twelfth word of one lands in the next.
    static constexpr uint32_t kMapFrame = 0x45fa50, kDerivedFrame = 0x45fa80, kFrameReady = 0x455dfc,
                              kTexelFrame = 0x45fab0, kMapRecord = 0x45fae0;
    static constexpr uint32_t kShadeBrightness = 0x459e08, kAmbient = 0x46b070;

    // The seed is fixed and GoogleTest builds a new fixture for each test, so a test draws the
    // same values on each run as long as its order of draws stays the same.
    std::mt19937 rng{0x14afd0};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t Byte() { return std::uniform_int_distribution<uint32_t>(0, 255)(rng); }
    // Widens the stored float, so that sums built from it are carried in double and rounded once,
    // at the final conversion.
    static double D(uint32_t a) { return F32At(a); }
    static constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    // The table's square root: the halved exponent plus the table word.
    static float TableSqrt(float x) {
        // The index is bits 13 to 23: the exponent's lowest bit and the top ten mantissa bits. For
        // 4.0 (0x40800000) it is 0x400, and the halved exponent part is 0x20000000. The sign bit
        // is masked out of both parts, so x and -x give the same result, and the low 13 mantissa
        // bits have no effect.
        const uint32_t b = Bits(x);
        return FromBits(((b >> 1) & 0x3f800000u) + ReadGuestU32(kSqrtTable + 4 * ((b >> 13) & 0x7ff)));
    }

    void SetUp() override {
        LightingFixture::SetUp();
        // The 2,048 entries cover the whole 11-bit index that TableSqrt forms.
        for (uint32_t j = 0; j < 2048; ++j) WriteGuestU32(kSqrtTable + 4 * j, SqrtEntry(j));
        // The sine is scaled and shifted: entry 0 holds 0.0078125 and entry 4096 holds 0.9765625.
        // A value computed as a true sine therefore differs from one read out of the table.
        for (uint32_t i = 0; i < 16384; ++i)
            WriteFloat(kSineTable + 4 * i, static_cast<float>(0.96875 * std::sin(i * (2 * M_PI / 16384)) + 0.0078125));
        // Runs from -0.5 at entry 0 through 0 at entry 32 to 3.484375 at entry 255, so both signs
        // occur and neighbouring entries differ.
        for (uint32_t i = 0; i < 256; ++i) WriteFloat(kByteTable + 4 * i, static_cast<float>(i) * 0.015625f - 0.5f);
        const std::pair<uint32_t, float> constants[] = {
            {kK0, 0.0234375f},          {kK1, 0.96875f},           {kDistanceScale, 0.8046875f},
            {kByteToUnit, 0.00402832f}, {kStepScale, 33280.5f},    {kIndexOffset, 0.4375f},
            {kRadiusSpread, 0.890625f}, {kSecondRadiusStep, 24.75f}, {kSecondBrightness, 1.6875f},
            {kRoundedScale, 0.34375f},  {kRoundedOffset, 0.65625f}, {kTruncatedScale, 0.28125f},
            {kTruncatedOffset, 0.71875f}, {kPulseRate, 1234.5f},  {kPaletteRate, 3.375f},
            {kTimePaletteScale, 1.125f}, {kRatioScale, 255.75f},  {kGreenWeight, 1.1875f},
            {kPaletteBrightness, 0.0029296875f}, {kHalfWeight, 0.46875f}, {kShadeScale, 1.40625f},
        };
        for (const auto& [address, value] : constants) WriteFloat(address, value);
        // These constants are eight bytes wide, unlike the floats above. The ones at 0x2311d0 and
        // 0x2311d8 are direct neighbours, so writing either with a wider or shifted store would
        // damage the other.
        WriteDouble(kBlend64, 1.03125);
        WriteDouble(0x2311d8, 1.0000000000123e-6);  // vector3_length_normalize's threshold
        WriteDouble(kAngleFloor64, 0.9375);
        WriteDouble(kColourFloor64, 0.015625);
        InstallFakes();
    }

    // ---- stand-ins ----
    struct Call3 {
        uint32_t return_address;
        std::vector<uint32_t> args;  // this (where there is one) first
    };
    // The frame and cache logs each serve several routines, so their entries start with the
    // routine's address, before this or the first argument. The normalise log instead ends with 0
    // for the unchecked routine and 1 for the length-normalising one.
    std::vector<Call3> switch_calls, normalise_calls, frame_calls, compare_calls, multiply_calls, cache_calls;
    struct CacheItem {
        uint32_t item, data;
    };
    // The key is the 64-bit identifier, with the first argument as its low half and the second as
    // its high half.
    std::map<uint64_t, CacheItem> cache;
    // The items and their data come from one pool, given back when the cache is emptied.
    static constexpr uint32_t kCachePoolBytes = 0x4000;
    uint32_t cache_pool = 0, cache_pool_used = 0;
    // The pool stays allocated and is handed out again from its start, so item addresses from
    // before the call will be overwritten by later items. The call log is kept.
    void ClearCache() {
        cache.clear();
        cache_pool_used = 0;
    }

    // The colour conversion's stand-in: three values of (hue, saturation, value), then 0.0.
    static float SwitchR(uint32_t h, uint32_t s, uint32_t v) { return float(h) * 0.0123f + float(v) * 0.001f; }
    // Hue plays no part here and saturation none in SwitchR, so swapped arguments show even though
    // SwitchB treats the two alike. Saturation 100 and value 200 give 0.71 + 0.5 - 0.1 = 1.11.
    static float SwitchG(uint32_t, uint32_t s, uint32_t v) { return float(s) * 0.0071f + 0.5f - float(v) * 0.0005f; }
    static float SwitchB(uint32_t h, uint32_t s, uint32_t v) { return float(h ^ s) * 0.0041f + float(v) * 0.0002f; }
    // The unit vector (K1 / length, no zero test) and the length-normalised one (0 at or
    // below the f64 threshold at 0x2311d8), as the models of vector3_normal_unchecked and
    // vector3_length_normalize written from their descriptions give them.
    void Normalised(uint32_t v, uint32_t out, bool zero_below) {
        const models::ModelMemory m;
        // The whole input is read before anything is written, so out may be the same address as v.
        const models::Vector3 in{F32At(v), F32At(v + 4), F32At(v + 8)};
        const models::Vector3 r = zero_below ? models::Vector3LengthNormalize(m, in) : models::Vector3NormalUnchecked(m, in);
        for (uint32_t k = 0; k < 3; ++k) WriteFloat(out + 4 * k, r[k]);
    }
    // The forward vector of a rotator (three i32).
    static float Forward(uint32_t rotator, uint32_t c) {
        // One factor per component, with different sizes and signs, so mixed-up components show.
        // The rotator words are read as signed: {16384, 8192, 0} gives about {1.6384, -1.6384, 0},
        // which is not a unit vector.
        const float f[3] = {1e-4f, -2e-4f, 3e-4f};
        return float(static_cast<int32_t>(ReadGuestU32(rotator + 4 * c))) * f[c];
    }
    // A frame's point and direction transforms: (p - O) . axis, v . axis.
    static float Along(uint32_t frame, uint32_t v, uint32_t axis, bool point) {
        double d[3];
        for (uint32_t c = 0; c < 3; ++c) d[c] = D(v + 4 * c) - (point ? D(frame + 4 * c) : 0.0);
        // The origin takes the first 12 bytes and the axes follow at +12, +24 and +36.
        const uint32_t a = frame + 12 + 12 * axis;
        return float((d[0] * D(a) + d[1] * D(a + 4)) + d[2] * D(a + 8));
    }
    // The stand-in of the inverse: a distinct frame of its input (the transform of a frame
    // follows its model, `models::Coords48TransformFrame`).
    static float InverseWord(uint32_t frame, uint32_t i) { return float(D(frame + 4 * i) * 1.5 + i * 0.125); }

    void InstallFakes() {
        FakeFtol();
        FakeMany({
            {kAllmul, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 multiply_calls.push_back({ReadGuestU32(c->esp), a});
                 // Each factor arrives low word first, and the product keeps its low 64 bits.
                 // 0xFFFFFFFF times 2 is 0x1FFFFFFFE, so edx gets 1 and the returned low word is
                 // 0xFFFFFFFE.
                 const uint64_t p = (uint64_t{a[1]} << 32 | a[0]) * (uint64_t{a[3]} << 32 | a[2]);
                 c->edx = static_cast<uint32_t>(p >> 32);
                 c->ecx = 0x0A11ECC0;
                 return static_cast<uint32_t>(p);
             })},
            {kSwitchConvert, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 switch_calls.push_back({ReadGuestU32(c->esp), a});
                 // Only the low byte of each component counts; the log above keeps the full words,
                 // with whatever the caller left in the upper bits.
                 const uint32_t h = a[1] & 0xFF, s = a[2] & 0xFF, v = a[3] & 0xFF;
                 WriteFloat(a[0], SwitchR(h, s, v));
                 WriteFloat(a[0] + 4, SwitchG(h, s, v));
                 WriteFloat(a[0] + 8, SwitchB(h, s, v));
                 WriteGuestU32(a[0] + 12, 0);
                 c->ecx = 0x5C0ECC00;
                 c->edx = 0x5C0EDD00;
                 return a[0];
             })},
            {kNormalUnchecked, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 normalise_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], 0}});
                 // Copied before the result is written, because a caller may normalise a vector in
                 // place and the logged address would then show only the output.
                 normalise_inputs.push_back({F32At(c->ecx), F32At(c->ecx + 4), F32At(c->ecx + 8)});
                 Normalised(c->ecx, a[0], false);
                 return a[0];
             })},
            {kLengthNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 normalise_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], 1}});
                 normalise_inputs.push_back({F32At(c->ecx), F32At(c->ecx + 4), F32At(c->ecx + 8)});
                 Normalised(c->ecx, a[0], true);
                 return a[0];
             })},
            {kForwardVector, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frame_calls.push_back({ReadGuestU32(c->esp), {kForwardVector, c->ecx, a[0]}});
                 for (uint32_t k = 0; k < 3; ++k) WriteFloat(a[0] + 4 * k, Forward(c->ecx, k));
                 c->edx = 0xF0D0EDD0;
                 return a[0];
             })},
            {kTransformPoint, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frame_calls.push_back({ReadGuestU32(c->esp), {kTransformPoint, a[0], a[1], a[2]}});
                 // Each component reads the whole input again after the earlier ones were stored,
                 // so the output must not overlap the input or the frame.
                 for (uint32_t k = 0; k < 3; ++k) WriteFloat(a[2] + 4 * k, Along(a[0], a[1], k, true));
                 // Hands back the eax it was entered with, so the call leaves that register
                 // unchanged.
                 return c->eax;
             })},
            {kTransformDirection, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frame_calls.push_back({ReadGuestU32(c->esp), {kTransformDirection, a[0], a[1], a[2]}});
                 for (uint32_t k = 0; k < 3; ++k) WriteFloat(a[2] + 4 * k, Along(a[0], a[1], k, false));
                 return c->eax;
             })},
            {kInverse, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frame_calls.push_back({ReadGuestU32(c->esp), {kInverse, c->ecx, a[0]}});
                 for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, InverseWord(c->ecx, i));
                 return a[0];
             })},
            {kTranspose, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frame_calls.push_back({ReadGuestU32(c->esp), {kTranspose, c->ecx, a[0]}});
                 models::ModelMemory m;
                 // The frame is read and transformed as a whole before the first store, so input
                 // and output may be the same frame.
                 const models::Frame48 g = models::Coords48TransformFrame(models::ReadFrame48(m, c->ecx));
                 for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, g[i]);
                 return a[0];
             })},
            {kNotEqual3, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 compare_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 // Written as a negated equality so that a NaN in either vector counts as
                 // different; 0.0 and -0.0 count as equal.
                 for (uint32_t o = 0; o < 12; o += 4)
                     if (!(F32At(c->ecx + o) == F32At(a[0] + o))) return 1u;
                 return 0u;
             })},
            {kCacheGet, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 cache_calls.push_back({ReadGuestU32(c->esp), {kCacheGet, c->ecx, a[0], a[1], a[2], a[3]}});
                 const auto it = cache.find(uint64_t{a[1]} << 32 | a[0]);
                 // Set on a hit and on a miss alike. On a miss the result is 0 and the caller's
                 // item word is left untouched.
                 c->edx = 0x6E70EDD0;
                 if (it == cache.end()) return 0u;
                 WriteGuestU32(a[2], it->second.item);
                 // Each hit adds one to the top byte of the word at +16. Creation starts it at
                 // 0x1000000, so one create and one hit leave 0x2000000.
                 WriteGuestU32(it->second.item + 16, ReadGuestU32(it->second.item + 16) + 0x1000000);
                 // Rounds the data address up to the requested alignment, which must be a power of
                 // two: 0x1024 with 16 becomes 0x1030.
                 return (it->second.data + a[3] - 1) & (0u - a[3]);
             })},
            {kCacheCreate, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 cache_calls.push_back({ReadGuestU32(c->esp), {kCacheCreate, c->ecx, a[0], a[1], a[2], a[3], a[4], a[5]}});
                 if (cache_pool == 0) cache_pool = AllocData(kCachePoolBytes);
                 // The data starts at +36, past the item's words, so a caller that uses the raw
                 // address instead of the returned, aligned one reads the wrong place.
                 const uint32_t item = cache_pool + cache_pool_used, data = item + 32 + 4;  // data not aligned
                 // Reserves the header, the requested size and 16 spare bytes for the alignment
                 // shift, rounded up to 16. A size of 100 takes 148, rounded to 160.
                 cache_pool_used += (32 + a[3] + 16 + 15) & ~15u;
                 EXPECT_LE(cache_pool_used, kCachePoolBytes);
                 // The item holds the key, then the unaligned data address; get and create each
                 // align it for their own caller.
                 WriteWords(item, {a[0], a[1], data, 0, 0x1000000});
                 cache[uint64_t{a[1]} << 32 | a[0]] = {item, data};
                 WriteGuestU32(a[2], item);
                 return (data + a[4] - 1) & (0u - a[4]);
             })},
        });
    }
    // Grows in step with normalise_calls, so the same index in both describes the same call.
    std::vector<std::vector<float>> normalise_inputs;

    // ---- light actors ----
    struct Light {
        uint32_t actor, time_object, palette;
    };
    std::map<uint32_t, float> radius_values;  // the slot-28 value of each actor
    std::vector<float> radius_queue;          // values given first, in order, when not empty
    std::vector<uint32_t> radius_calls;       // their actors
    uint32_t radius_slot = 0;
    // A light actor (2200 bytes) with a vtable whose slot 28 gives radius_values[actor], a
    // time object (running time +1496, colour scale +1644) and a palette of `entries` colours
    // behind +768 -> +44 -> +40.
    Light MakeLight(uint32_t entries = 300) {
        if (radius_slot == 0)
            radius_slot = FakeAt([this](GuestContext* c) {
                radius_calls.push_back(c->ecx);
                // An actor without an entry gets 0, since the map lookup inserts it. A queued
                // value replaces this one whichever actor asks.
                float v = radius_values[c->ecx];
                if (!radius_queue.empty()) {
                    v = radius_queue.front();
                    radius_queue.erase(radius_queue.begin());
                }
                // The float result goes back on the FPU stack; eax only gets a marker, so a caller
                // that takes the result from there gets a wrong value.
                guest::FpuPush(c, v);
                c->eax = 0x28ABCDEF;
                c->esp += 4;
            });
        Light l{AllocData(2200), AllocData(1700), AllocData(4 * entries)};
        const uint32_t vtable = AllocData(4 * 40);
        WriteGuestU32(vtable + 4 * 28, radius_slot);
        WriteGuestU32(l.actor, vtable);
        WriteGuestU32(l.actor + 504, l.time_object);
        const uint32_t p = AllocData(48), q = AllocData(48);
        WriteGuestU32(l.actor + 768, p);
        WriteGuestU32(p + 44, q);
        WriteGuestU32(q + 40, l.palette);
        // Entry 1 is 0x00A10203. From entry 96 on the sum carries into the top byte, and with the
        // default 300 entries an index cut to a byte picks a different colour: entry 256 is not
        // entry 0.
        for (uint32_t i = 0; i < entries; ++i) WriteGuestU32(l.palette + 4 * i, 0x00A00000u + i * 0x010203u);
        return l;
    }
    void SetTime(const Light& l, float t) { WriteFloat(l.time_object + 1496, t); }

    // Runs a cdecl effect (actor, brightness address, colour address).
    void RunEffect(uint32_t routine, uint32_t actor, uint32_t brightness, uint32_t colour) {
        CallCdecl(routine, {actor, brightness, colour});
    }
};
