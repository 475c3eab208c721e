// The platform part of the engine's start-up: the one system settings object (its names
// marked silent), the random seed, the start-up log lines and memory sizes, the
// calibration of the cycle counter against the performance counter (with a command-line
// override), the processor's vendor, family and features, and extended x87 precision.
// Also the system settings class's registration, link, constructors and destructors.
//
// cpu_detect_guarded runs under its try wrapper. Frame: the three guards (states 0, 1, 2,
// nesting around the whole body, outermost first), the calibration's try block (state 3,
// catch A) and the identification's (state 4, catch B). Calls push return addresses
// chosen inside the routine's range, in the order of its calls and around its entries.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3a5b0, object_add_to_root);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18080, dyn_array_free_4);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x17d4b3, kernel_data_read);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17da38, sys_query_time_a);
GUEST_EXTERN(0x17da4d, sys_query_time_b);
GUEST_EXTERN(0x18e8bf, crt_srand);
GUEST_EXTERN(0x4b230, platform_text_get_c);
GUEST_EXTERN(0x4b390, fpu_precision_set);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x30c40, parse_float_value);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x4b970, system_settings_internal_construct);
GUEST_EXTERN(0x4a910, system_settings_static_construct);

namespace guest {
namespace {
// ---- the class ----
constexpr ClassRef kObject44A{0x3850d4, 0x3aa10, 0x3c600};
constexpr ClassRef kSystemSettingsClass{0x385198, 0x4b980, 0x4af10};
constexpr ClassRow kSystemSettingsRow{kSystemSettingsClass, kObject44A, kRootClass, 108, 4, 0x2380fa, 0x4b970,
                                      0x4a910, 0x19bb0b, 0x2380d0, 251};
constexpr uint32_t kPreliminaryVtable = 0x237ad4, kVtable = 0x237f58, kSecondVtable = 0x237f54, kSecondInterface = 40;
constexpr uint32_t kTexts = 84, kNames = 96, kNameCount = 100, kStrings[3] = {72, 60, 48};

// The object's base, then its own tables (the second interface's first set is replaced).
void ConstructSettings(GuestContext* ctx, uint32_t memory, uint32_t base_return) {
    CallThiscall(ctx, base_return, object_base_construct, memory);
    Write32(memory + kSecondInterface, kPreliminaryVtable);
    Write32(memory, kVtable);
    Write32(memory + kSecondInterface, kSecondVtable);
}

// ---- the start-up ----
constexpr uint32_t kSettingsGlobal = 0x2c2f10, kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kNameEntries = 0x381030, kSilentName = 0x1000, kStartupEvent = 762;
constexpr uint32_t kTotalPhysical = 0x296440, kCycleTiming = 0x2c5180, kSecondsPerCycle = 0x296428;
constexpr uint32_t kHasCmov = 0x2c5170, kHasMmx = 0x2c516c, kHasSse = 0x2c5174, kHas3dNow = 0x2c517c;
constexpr uint32_t kPlatformFormat = 0x2384e0, kVersionFormat = 0x2384cc, kVersionText = 0x237ec0,
                   kMemoryFormat = 0x238478, kSpeedFormat = 0x238438, kTimingFailedFormat = 0x238378,
                   kSpeedKey = 0x238424, kGivenSpeedFormat = 0x2383ec, kProcessorFormat = 0x2381ec,
                   kFeaturesFormat = 0x2381cc, kIdentifyFailedFormat = 0x238158;
constexpr uint32_t kUnequalFrequency = 0x2311d0, kCounterPeriod = 0x22f438, kSpeedScale = 0x238460;
constexpr uint32_t kAssertExpression = 0x238468, kAssertFile = 0x2380d0, kAssertLine = 952;
constexpr uint32_t kFamilyTable = 0x4c19c, kFamilyJump = 0x4be7c, kOtherFamily = 0x238298;
constexpr uint32_t kNoExtendedSwitch = 0x238228, k3dNowText = 0x238218;
constexpr uint32_t kOneSecond = 0x3F800000;  // 1.0f, the factor when the calibration fails
constexpr uint32_t kCyclesOfTheMeasurement = 34, kTicksPerSample = 10, kSamples = 3;
constexpr uint32_t kFeatureChars = 256;
// Frame (below ebp): the guards' catch and throw slots at 0x18 and 0x14, then these.
constexpr uint32_t kRecord = 0x38, kSampleValues = 0x50, kSpeed = 0x54, kSampleIndex = 0x58, kStartCounter = 0x60,
                   kStartCycles = 0x64, kStartTicks = 0x68, kFrequency = 0x70, kEndCounter = 0x78,
                   kFeatureWord = 0x7c, kVendor = 0x9c, kFeatures = 0x29c;
constexpr uint32_t kLocals = kFeatures - 0xC;
constexpr int32_t kInnerGuard = 2, kCalibrating = 3, kIdentifying = 4;

// Each row's calls return at ret (the command line), ret + 0xc (the switch) and ret + 0x18
// (the append).
struct FeatureRow {
    uint32_t bit, text, flag, refusing_switch, ret;
};
constexpr FeatureRow kFeatureRows[6] = {
    {15, 0x23828c, kHasCmov, 0, 0x4bee0}, {0, 0x238280, 0, 0, 0x4bf00},  {4, 0x238270, 0, 0, 0x4bf20},
    {6, 0x238264, 0, 0, 0x4bf40},         {23, 0x23824c, kHasMmx, 0x238258, 0x4bf60},
    {25, 0x238234, kHasSse, 0x238240, 0x4bf80},
};

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
double SampleValue(GuestContext* ctx, uint32_t i) { return ReadF64(Local(ctx, kSampleValues) + 8 * i); }
void SetSampleValue(GuestContext* ctx, uint32_t i, double v) { WriteF64(Local(ctx, kSampleValues) + 8 * i, v); }
double Int64Value(uint32_t address) { return static_cast<double>(static_cast<int64_t>(Read64(address))); }

void Log(GuestContext* ctx, uint32_t ret, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), kStartupEvent, format);
}
template <class... A>
void Log(GuestContext* ctx, uint32_t ret, uint32_t format, A... args) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), kStartupEvent, format, args...);
}
// A double argument as the guest pushes it: low word at the lower address.
void LogDouble(GuestContext* ctx, uint32_t ret, uint32_t format, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Log(ctx, ret, format, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

uint32_t CycleCounter(GuestContext* ctx) {
    return Read32(kCycleTiming) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

bool SwitchGiven(GuestContext* ctx, uint32_t switch_text, uint32_t ret) {
    Call(ctx, ret, command_line_text);
    CallCdecl(ctx, ret + 0xc, command_line_has_switch, ctx->eax, switch_text);
    return ctx->eax != 0;
}

// The wide form of the 12 bytes of ebx, edx and ecx, then 0.
void StoreVendor(GuestContext* ctx) {
    const uint32_t vendor = Local(ctx, kVendor), words[3] = {ctx->ebx, ctx->edx, ctx->ecx};
    for (uint32_t i = 0; i < 12; ++i) Write16(vendor + 2 * i, (words[i / 4] >> (8 * (i % 4))) & 0xFF);
    Write16(vendor + 24, 0);
}

// Entries: 1 0x4bb9b (step 12 from its start), 2 0x4bbab (step 12 after the timing flag),
// 3 0x4bbeb (a sample pass, its index in the frame), 4 0x4bc48 (the wait of a sample, its
// start counter, cycles and ticks in the frame), 5 0x4bcc9 (step 13, catch A's
// continuation), 6 0x4c0c5 (the two identification lines, esi = the family text), 7 0x4c0fb
// (step 15, catch B's continuation).
void cpu_detect_guarded_body(GuestContext* ctx, int entry) {
    uint32_t settings = 0, i = 0, target = 0;
    switch (entry) {
        case 1: goto calibration;
        case 2: goto calibration_frequency;
        case 3: goto sample;
        case 4: goto sample_wait;
        case 5: goto speed_override;
        case 6: goto identification_lines;
        case 7: goto precision;
        default: break;
    }
    GuardFrameEnter(ctx, 0x19bb20, kLocals);
    SetTryState(ctx, 0);
    SetTryState(ctx, 1);
    SetTryState(ctx, kInnerGuard);
    Call(ctx, 0x4ba6f, object_transient_package_get);
    ctx->edi = ctx->eax;
    ClassGetInline(ctx, kSystemSettingsClass, 0x4ba82, 0x4ba8c);
    CallCdecl(ctx, 0x4baa9, object_allocate, ctx->eax, ctx->edi, 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    // Never 0 in practice; a 0 is stored and rooted all the same, and the names are read
    // through it below (low guest memory, safe to read).
    ctx->esi = ctx->eax;
    if (ctx->esi != 0) ConstructSettings(ctx, ctx->esi, 0x4bab8);
    Write32(kSettingsGlobal, ctx->esi);
    CallThiscall(ctx, 0x4bacf, object_add_to_root, ctx->esi);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(Read32(kSettingsGlobal) + kNameCount)); ctx->ebx += 1) {
        settings = Read32(kSettingsGlobal);
        const uint32_t name = Read32(Read32(settings + kNames) + 4 * ctx->ebx);
        const uint32_t name_entry = Read32(Read32(kNameEntries) + 4 * name);
        Write32(name_entry + 4, Read32(name_entry + 4) | kSilentName);
        YieldCheck(ctx);
    }
    Call(ctx, 0x4bb0e, kernel_data_read);
    CallCdecl(ctx, 0x4bb14, crt_srand, ctx->eax);
    Call(ctx, 0x4bb1c, platform_text_get_c);
    Log(ctx, 0x4bb2e, kPlatformFormat, ctx->eax);
    Log(ctx, 0x4bb42, kVersionFormat, kVersionText);
    CallStdcall(ctx, 0x4bb51, sys_memory_status, Local(ctx, kRecord));
    Write32(kTotalPhysical, Read32(Local(ctx, kRecord) + 8));
    Log(ctx, 0x4bb96, kMemoryFormat, Read32(Local(ctx, kRecord) + 8) >> 10, Read32(Local(ctx, kRecord) + 16) >> 10,
        Read32(Local(ctx, kRecord) + 24) >> 10);

calibration:  // 0x4bb9b
    SetTryState(ctx, kCalibrating);
    Write32(kCycleTiming, 1);
calibration_frequency:  // 0x4bbab
    CallStdcall(ctx, 0x4bbc0, sys_query_time_b, Local(ctx, kFrequency));
    WriteF64(Local(ctx, kFrequency), Int64Value(Local(ctx, kFrequency)));
    if (ReadF64(Local(ctx, kFrequency)) == ReadF64(kUnequalFrequency))
        CallCdecl(ctx, 0x4bbe6, guest_assert_fail, kAssertExpression, kAssertFile, kAssertLine);
    Write32(Local(ctx, kSampleIndex), 0);
    while (Read32(Local(ctx, kSampleIndex)) < kSamples) {
    sample:  // 0x4bbeb
        CallStdcall(ctx, 0x4bc06, sys_query_time_a, Local(ctx, kStartCounter));
        Write32(Local(ctx, kStartCycles), CycleCounter(ctx));
        Call(ctx, 0x4bc3a, kernel_data_read);
        Write32(Local(ctx, kStartTicks), ctx->eax);
        do {
        sample_wait:  // 0x4bc48
            Call(ctx, 0x4bc4e, kernel_data_read);
            YieldCheck(ctx);
        } while (ctx->eax - Read32(Local(ctx, kStartTicks)) < kTicksPerSample);
        CallStdcall(ctx, 0x4bc5e, sys_query_time_a, Local(ctx, kEndCounter));
        {
            const uint32_t cycles = CycleCounter(ctx) - Read32(Local(ctx, kStartCycles)) - kCyclesOfTheMeasurement;
            const double period = ReadF64(kCounterPeriod) / ReadF64(Local(ctx, kFrequency));
            const double seconds = Int64Value(Local(ctx, kEndCounter)) * period -
                                   Int64Value(Local(ctx, kStartCounter)) * period;
            i = Read32(Local(ctx, kSampleIndex));
            SetSampleValue(ctx, i, seconds / static_cast<double>(S32(cycles)));
        }
        for (uint32_t j = 0; j < i; ++j) {
            const double a = SampleValue(ctx, j), b = SampleValue(ctx, i);
            if (a > b) {
                SetSampleValue(ctx, j, b);
                SetSampleValue(ctx, i, a);
            }
        }
        Write32(Local(ctx, kSampleIndex), i + 1);
        YieldCheck(ctx);
    }
    WriteF32(kSecondsPerCycle, static_cast<float>(SampleValue(ctx, 1)));
    LogDouble(ctx, 0x4bcc4, kSpeedFormat, ReadF64(kSpeedScale) / SampleValue(ctx, 1));

speed_override:  // 0x4bcc9
    SetTryState(ctx, kInnerGuard);
    Call(ctx, 0x4bcd4, command_line_text);
    CallCdecl(ctx, 0x4bce3, parse_float_value, ctx->eax, kSpeedKey, Local(ctx, kSpeed));
    if (ctx->eax != 0) {
        const double seconds = ReadF64(kSpeedScale) / static_cast<double>(ReadF32(Local(ctx, kSpeed)));
        WriteF32(kSecondsPerCycle, static_cast<float>(seconds));
        LogDouble(ctx, 0x4bd2a, kGivenSpeedFormat, ReadF64(kSpeedScale) / seconds);
    }

    SetTryState(ctx, kIdentifying);
    ctx->edi = Local(ctx, kFeatures);
    ctx->ecx = kFeatureChars / 2;
    ctx->eax = 0;
    GuestRepStos(ctx, 4);
    ctx->eax = 0;
    EmulateCpuid(ctx);
    StoreVendor(ctx);
    ctx->eax = 1;
    EmulateCpuid(ctx);
    Write32(Local(ctx, kFeatureWord), ctx->edx);
    ctx->eax = (ctx->eax >> 8) & 0xF;
    ctx->esi = kOtherFamily;
    if (ctx->eax - 4 < 4) {
        switch (target = JumpTableTarget(kFamilyTable, ctx->eax - 4)) {
            case 0x4beb6: ctx->esi = 0x23834c; break;
            case 0x4bebf: ctx->esi = 0x23831c; break;
            case 0x4bec8: ctx->esi = 0x2382e4; break;
            case 0x4bed1: ctx->esi = 0x2382bc; break;
            default: FailJumpTable(ctx, kFamilyJump, target);
        }
    }
    for (const FeatureRow& r : kFeatureRows) {
        if ((Shr<uint32_t>(Read32(Local(ctx, kFeatureWord)), r.bit) & 1) == 0) continue;
        if (r.refusing_switch != 0 && SwitchGiven(ctx, r.refusing_switch, r.ret)) continue;
        CallCdecl(ctx, r.ret + 0x18, wcs_append, Local(ctx, kFeatures), r.text);
        if (r.flag != 0) Write32(r.flag, 1);
    }
    if (!SwitchGiven(ctx, kNoExtendedSwitch, 0x4bfb0)) {
        ctx->eax = 0x80000000;
        EmulateCpuid(ctx);
        if (ctx->eax >= 0x80000001) {
            ctx->eax = 0x80000001;
            EmulateCpuid(ctx);
            if (ctx->edx >> 31) {
                CallCdecl(ctx, 0x4c0a0, wcs_append, Local(ctx, kFeatures), k3dNowText);
                Write32(kHas3dNow, 1);
            }
        }
    }
identification_lines:  // 0x4c0c5
    Log(ctx, 0x4c0d8, kProcessorFormat, ctx->esi, Local(ctx, kVendor));
    Log(ctx, 0x4c0f0, kFeaturesFormat, Local(ctx, kFeatures));

precision:  // 0x4c0fb
    SetTryState(ctx, kInnerGuard);
    CallCdecl(ctx, 0x4c104, fpu_precision_set, 0u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// ---- the destructor ----
// this-call. Unwind states 5 down to 0 release what is still held when an exception
// leaves a step: the name list, the text list, the three strings, the base.
void system_settings_destruct_body(GuestContext* ctx) {
    GuardFrameEnterNoFp(ctx, 0x19ba6f);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);  // the saved-ecx slot keeps this
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kSecondInterface, kSecondVtable);
    SetStack(ctx, 0x14, 5);
    CallThiscall(ctx, 0x4b589, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 4);
    CallThiscall(ctx, 0x4b598, dyn_array_free_4, ctx->esi + kNames);
    SetStack(ctx, 0x14, 3);
    CallThiscall(ctx, 0x4b5a7, wide_string_array_destroy, ctx->esi + kTexts);
    const uint32_t returns[3] = {0x4b5b6, 0x4b5c2, 0x4b5ce};
    for (uint32_t k = 0; k < 3; ++k) {
        SetStack(ctx, 0x14, 2 - k);
        CallThiscall(ctx, returns[k], wide_string_destroy, ctx->esi + kStrings[k]);
    }
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x4b5da, object_with_second_interface_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// ---- the class boilerplate ----

// cdecl (package-name text) -> the new class record.
GUEST_FUNCTION(0x4b980, class_register_object108_a) { ClassRegisterInline(ctx, kSystemSettingsRow); }
GUEST_UNTRANSLATED_ENTRY(0x4b9f1, class_register_object108_a_4b9f1);
GUEST_FUNCTION(0x4af10, class_link_object108_a) { ClassLinkInline(ctx, kSystemSettingsRow); }

// cdecl (memory or 0) -> memory, a system settings object with empty members.
GUEST_FUNCTION(0x4b970, system_settings_internal_construct) {
    const uint32_t memory = Arg(ctx, 0);
    if (memory == 0) return Ret(ctx);
    ConstructSettings(ctx, memory, 0x4b97c);
    ctx->eax = memory;
    return Ret(ctx);
}

GUEST_FUNCTION(0x4b550, system_settings_destruct) { system_settings_destruct_body(ctx); }

// this-call (flags), ret 4 -> this; bit 0 frees the 108 bytes.
GUEST_FUNCTION(0x4b530, system_settings_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x4b535, 0x4b546, 108, system_settings_destruct});
}

// ---- the start-up ----

// () : once, from the core's start-up.
GUEST_TRY_FUNCTION(0x4ba40, cpu_detect_guarded) { cpu_detect_guarded_body(ctx, 0); }
GUEST_ENTRY(0x4bb9b, cpu_detect_guarded_4bb9b) { cpu_detect_guarded_body(ctx, 1); }
GUEST_ENTRY(0x4bbab, cpu_detect_guarded_4bbab) { cpu_detect_guarded_body(ctx, 2); }
GUEST_ENTRY(0x4bbeb, cpu_detect_guarded_4bbeb) { cpu_detect_guarded_body(ctx, 3); }
GUEST_ENTRY(0x4bc48, cpu_detect_guarded_4bc48) { cpu_detect_guarded_body(ctx, 4); }
GUEST_ENTRY(0x4bcc9, cpu_detect_guarded_4bcc9) { cpu_detect_guarded_body(ctx, 5); }
GUEST_ENTRY(0x4c0c5, cpu_detect_guarded_4c0c5) { cpu_detect_guarded_body(ctx, 6); }
GUEST_ENTRY(0x4c0fb, cpu_detect_guarded_4c0fb) { cpu_detect_guarded_body(ctx, 7); }

// Catch A, of the calibration: cycle-counter timing off, one second per cycle; the
// start-up goes on at the command-line override.
GUEST_ENTRY(0x4be83, cpu_detect_guarded_4be83) {
    Write32(kCycleTiming, 0);
    Log(ctx, 0x4be9e, kTimingFailedFormat);
    Write32(kSecondsPerCycle, kOneSecond);
    ctx->eax = 0x4bcc9;
    return Ret(ctx);
}
// Catch B, of the identification: logged; the start-up goes on at the precision.
GUEST_ENTRY(0x4c11d, cpu_detect_guarded_4c11d) {
    Log(ctx, 0x4c130, kIdentifyFailedFormat);
    ctx->eax = 0x4c0fb;
    return Ret(ctx);
}
// The first two pairs lie closer together than the full forms (17 and 7 bytes apart). A
// 17-byte rethrow ends in a jump to a throw call elsewhere, which one is not given: its
// throw's return address is chosen at its own end. A 7-byte name funclet pushes its name
// and jumps into the third pair's name funclet, whose calls it runs.
GUEST_RETHROW_FUNCLET(0x4c13c, cpu_detect_guarded_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x4c14d);
GUEST_FUNCTION(0x4c14d, cpu_detect_guarded_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x4c180, 0x23813c, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x4c154, cpu_detect_guarded_rethrow_funclet_4c154, -0x18, -0x14, eax, ecx, 0x4c165);
GUEST_FUNCTION(0x4c165, cpu_detect_guarded_unwind_funclet_4c165) {
    GuardUnwindInSharedTail(ctx, 0x4c180, 0x238128, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x4c16c, cpu_detect_guarded_rethrow_funclet_4c16c, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4c180, cpu_detect_guarded_unwind_funclet_4c180, 0x238108);
