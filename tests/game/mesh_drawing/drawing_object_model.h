// Models of the float arithmetic of the drawing object Object524 (its frame timing and
// statistics line, and the float settings of its text commands), written from the routines'
// descriptions alone.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "model_memory.h"

namespace models {

namespace drawing_object {
inline void AppendDouble(std::vector<uint32_t>& w, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    w.push_back(static_cast<uint32_t>(bits));
    w.push_back(static_cast<uint32_t>(bits >> 32));
}
}  // namespace drawing_object

// ---- object524_stats_update_and_draw (guest 0x159300), object524_view_stats (guest 0x1594d0) ----

struct StatsCallees {
    // Every virtual call: the CanvasObject's slot 112 (the statistics line).
    VirtualCall virtual_call;
    // time_seconds (its description gives no address): st(0) = the current time.
    std::function<double(ModelMemory&)> time_seconds;
    // object524_stats_reset (0x159210) with the view: what the test's fake of it (or of the
    // stat_record44_reset calls it makes) writes.
    std::function<void(ModelMemory&, uint32_t self, uint32_t view)> stats_reset;
    // x87_precision_set (its description gives no address) with 0: the control word's
    // precision field, which has no effect on the arithmetic here.
    std::function<void(ModelMemory&, uint32_t flag)> precision_set;
};

// this-call on the Object524, one stack argument (the ViewFrame), ret 4.
inline void Object524StatsUpdateAndDraw(ModelMemory& m, uint32_t self, uint32_t view, const StatsCallees& c) {
    using drawing_object::AppendDouble;
    const double now = c.time_seconds(m);
    m.WF32(self + 116, F32(now - m.F64(self + 92)));
    m.WF64(self + 108, now);
    const float t2 = F32(now - m.F64(self + 100));
    if (m.U8(0x2f524c) != 0) {
        c.stats_reset(m, self, view);
        m.W8(0x2f524c, 0);  // global_byte_2f524c_set(0) stores the byte
    }
    const uint32_t canvas = m.U32(m.U32(view) + 84);
    m.W32(canvas + 88, 0xFFFFFFFFu);
    const std::array<uint32_t, 4> saved{m.U32(canvas + 52), m.U32(canvas + 56), m.U32(canvas + 60), m.U32(canvas + 64)};
    m.W32(canvas + 52, 0x42200000u);  // 40.0
    m.W32(canvas + 56, 0x42200000u);
    m.WF32(canvas + 60, F32(static_cast<int32_t>(m.U32(view + 168) - 100u)));
    m.WF32(canvas + 64, F32(static_cast<int32_t>(m.U32(view + 172) - 80u)));
    if (m.U32(self + 216) != 0) {
        m.W32(canvas + 68, 0x41C00000u);  // 24.0
        m.WF32(canvas + 72, F32(m.D32(canvas + 64) - m.D32(0x23e1a4)));
        std::vector<uint32_t> args{canvas, m.U32(canvas + 108), 1, 0x25cb38};
        const double frame_time = m.D32(self + 116), factor = m.D32(0x22a3ec);
        AppendDouble(args, m.D32(0x22f1d4) / frame_time);
        AppendDouble(args, frame_time * factor);
        AppendDouble(args, static_cast<double>(t2) * factor);
        args.push_back(m.U32(self + 120));
        args.push_back(m.U32(self + 124));
        c.virtual_call(m, canvas, 112, args);
    }
    for (uint32_t k = 0; k < 4; ++k) m.W32(canvas + 52 + 4 * k, saved[k]);
}

inline ModelledCall ModelObject524StatsUpdateAndDraw(uint32_t self, uint32_t view, const StatsCallees& callees) {
    ModelMemory m;
    Object524StatsUpdateAndDraw(m, self, view, callees);
    return Finish(m);
}

// this-call on the Object524, one stack argument (the ViewFrame), ret 4.
inline ModelledCall ModelObject524ViewStats(uint32_t self, uint32_t view, const StatsCallees& callees) {
    ModelMemory m;
    if (callees.precision_set) callees.precision_set(m, 0);
    const int32_t mode = m.S32(m.U32(m.U32(view) + 48) + 2524);
    if (static_cast<uint32_t>(mode - 3) < 3 || mode == 6) Object524StatsUpdateAndDraw(m, self, view, callees);
    return Finish(m);
}

// ---- settings_exec_command (guest 0x159580): the commands with float arithmetic ----

struct SettingsCallees {
    // parse_command_word (its description gives no address) with (the address of the text
    // pointer, that is the routine's argument slot, and the word): whether the word matched;
    // the callback moves the text pointer in the slot as the test's fake does.
    std::function<bool(ModelMemory&, uint32_t text_slot, uint32_t word)> parse_command_word;
    // wcs_compare (its description gives no address) of the argument with the empty text at
    // 0x2298a8: 0 when the argument is empty.
    std::function<int32_t(ModelMemory&, uint32_t text, uint32_t other)> wcs_compare;
    // wcs_to_float (its description gives no address): st(0) = the number at the text.
    std::function<double(ModelMemory&, uint32_t text)> wcs_to_float;
    // output_device_logf (its description gives no address) with (device, format, values as
    // the stack words pushed, a double as its two words, low word first).
    std::function<void(ModelMemory&, uint32_t device, uint32_t format, const std::vector<uint32_t>& values)> logf;
};

// The 32 command words, in the order the handler tries them.
constexpr std::array<uint32_t, 32> kSettingsWords = {
    0x25d924, 0x25d744, 0x25d6d8, 0x25d684, 0x25d62c, 0x25d5f0, 0x25d5a4, 0x25d590, 0x25d580, 0x25d570, 0x25d270,
    0x25d260, 0x25d208, 0x25d1a8, 0x25d15c, 0x25d140, 0x25d0e8, 0x25d0a4, 0x25d08c, 0x25d078, 0x25d008, 0x25cf94,
    0x25cf58, 0x25cf20, 0x25cee8, 0x25cea8, 0x25ce64, 0x25ce24, 0x25cdac, 0x25cd20, 0x25ccc4, 0x25cc38};

// this-call on the Object524 + 40 (the second interface), (command text, output device), ret 8;
// `text_slot` is the address of the first stack argument ([esp+4] at entry). The model
// follows the commands whose description gives float arithmetic (3, 4, 6, 14, 15, 16, 17 and
// 22 to 26) and a text that matches no word; for a text whose first matching word is any
// other command it returns nullopt (no model: those commands are integer settings, switches
// and texts).
inline std::optional<ModelledCall> ModelSettingsExecCommand(uint32_t self40, uint32_t text_slot, uint32_t device,
                                                            const SettingsCallees& c) {
    using drawing_object::AppendDouble;
    ModelMemory m;
    const uint32_t object = self40 - 40;
    int command = 0;
    for (int k = 0; k < 32 && command == 0; ++k)
        if (c.parse_command_word(m, text_slot, kSettingsWords[k])) command = k + 1;
    if (command == 0) return Finish(m, 0);
    const double k_zero = m.D32(0x22a038), d_bound = m.F64(0x23d610), e_bound = m.F64(0x2311d0);
    const auto argument = [&] { return m.U32(text_slot); };
    const auto empty = [&] { return c.wcs_compare(m, argument(), 0x2298a8) == 0; };
    const auto show_double = [&](uint32_t dev, uint32_t format, double v) {
        std::vector<uint32_t> values;
        AppendDouble(values, v);
        c.logf(m, dev, format, values);
    };
    // A float setting: bound kind 0 "> K", 1 ">= K", 2 ">= D".
    const auto float_setting = [&](uint32_t field, int bound, uint32_t format) {
        if (empty()) {
            show_double(device, 0x22f98c, m.D32(object + field));
            return;
        }
        const double v = c.wcs_to_float(m, argument());
        const bool passes = bound == 0 ? v > k_zero : bound == 1 ? v >= k_zero : v >= d_bound;
        if (passes) m.WF32(object + field, F32(v));
        show_double(device, format, m.D32(object + field));
    };
    const uint32_t log_device = m.U32(0x296190);
    switch (command) {
        case 3: float_setting(72, 0, 0x25d690); break;
        case 4: float_setting(76, 0, 0x25d640); break;
        case 6: float_setting(88, 1, 0x25d5b4); break;
        case 14: float_setting(192, 2, 0x25d180); break;
        case 15: float_setting(196, 2, 0x25d180); break;
        case 16: {
            if (empty()) {
                show_double(device, 0x22f98c, m.D32(object + 188));
                break;
            }
            const double v = c.wcs_to_float(m, argument());
            if (v > k_zero) m.WF32(object + 188, F32(v));
            c.logf(m, device, 0x25d108, {GuestTruncLow32(m.D32(object + 188))});
            break;
        }
        case 17: {
            if (empty()) {
                show_double(device, 0x22f98c, static_cast<double>(m.S32(object + 184)));
                break;
            }
            const double v = c.wcs_to_float(m, argument());
            if (v > k_zero) m.W32(object + 184, GuestTruncLow32(v));
            c.logf(m, device, 0x25d0b4, {m.U32(object + 184)});
            break;
        }
        case 22:
        case 23: {
            const uint32_t global = command == 22 ? 0x29b074 : 0x29b070;
            const double v = c.wcs_to_float(m, argument());
            // Open reading: "else 1.0": a plain 1.0 (the description names no constant for it).
            const bool keep = v > e_bound || v != v;
            m.WF32(global, keep ? F32(v) : 1.0f);
            show_double(log_device, command == 22 ? 0x25cf68 : 0x25cf2c, m.D32(global));
            break;
        }
        case 24:
        case 25:
        case 26: {
            static constexpr uint32_t kGlobals[3] = {0x4753c0, 0x4753c4, 0x29b078};
            static constexpr uint32_t kFormats[3] = {0x25cef4, 0x25cebc, 0x25ce74};
            const uint32_t global = kGlobals[command - 24];
            m.WF32(global, F32(c.wcs_to_float(m, argument())));
            show_double(log_device, kFormats[command - 24], m.D32(global));
            break;
        }
        default: return std::nullopt;
    }
    return Finish(m, 1);
}

}  // namespace models
