// Models of the float routines of view_tree_draw.cpp written from their descriptions alone:
// the zone drawing-state test, the per-frame render (its ramp step and the words around the
// passes), the six-direction collectors, and the float steps of the view-frame tree drawing
// (the zone state it sends, the distance selection of surface items, the texture panning and
// false colours of a surface item, and the timed screen sprites of the root view).
#pragma once
#include <algorithm>
#include <optional>

#include "float_color_to_bytes_model.h"
#include "time_seconds_model.h"

namespace models::frames_trees {

namespace vr {
// checked_member_cast (guest 0x5bb00) on a level: its element 0 (the world actor), the value
// its description gives once its assertions hold.
inline uint32_t WorldActor(const ModelMemory& m, uint32_t level) { return m.U32(m.U32(level + 40)); }
}  // namespace vr

// ---- zone_draw_state_changed (guest 0x15b180) ----

// Register call: ecx = zone object Z, edi = ViewOwner O; eax = 1 when the state differs.
inline ModelledRun ModelZoneDrawStateChanged(uint32_t zone, uint32_t owner) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const uint32_t flags = m.U32(zone + 1200), copies = m.U32(0x475400);
    const uint32_t bit11 = (m.U32(m.U32(owner + 48) + 2520) >> 11) & 1;
    bool same = (copies & 1) == ((flags >> 12) & 1) && ((copies >> 1) & 1) == ((flags >> 13) & 1) &&
                m.U32(0x475404) == m.U32(zone + 1264);
    // The f32 pairs compare as floats: an unordered pair counts as different, +0 equals -0.
    for (uint32_t k = 0; k < 3 && same; ++k) same = m.F32(0x475408 + 4 * k) == m.F32(zone + 1268 + 4 * k);
    same = same && m.U32(0x475430) == bit11;
    if (same) {
        run.eax = 0;
        return run;
    }
    m.PutU32(0x475430, bit11);
    run.eax = 1;
    return run;
}

// ---- view_frame_render (guest 0x1612a0) ----

// this-call (renderer R; ViewFrame F), ret 4. `effects` stands for the calls the routine
// makes whose work is not followed here (slot 156, the hand-over slot 140, the passes, the
// drawing routine, the script event, mem_stack_release_to).
inline ModelledRun ModelViewFrameRender(uint32_t renderer, uint32_t frame, const CalleeEffectsFn& effects = {}) {
    ModelledRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    const uint32_t owner = m.U32(frame), actor = m.U32(owner + 48), level = m.U32(actor + 508);
    const uint32_t model = m.U32(level + 140);
    const bool switch_on = m.U32(0x2c512c) != 0;
    if (!switch_on && ((m.U32(0x4753cc) != 0 && m.U32(model + 1892) == 0) ||
                       (m.U32(0x4753d0) != 0 && m.U32(model + 1936) == 0)))
        vr::Call(m, calls, effects, {"renderer slot 156", renderer, {m.U32(owner + 92), level, model}});
    const uint32_t stacks[4] = {0x2c2eec, 0x44dbf0, 0x44dc00, 0x4753ac};
    uint32_t tops[4], chunks[4];
    for (int k = 0; k < 4; ++k) {
        tops[k] = m.U32(stacks[k]);
        chunks[k] = m.U32(stacks[k] + 12);
    }
    m.PutU32(0x4753f8, m.U32(0x4753f8) + 1);
    if ((m.U8(actor + 2704) & 1) == 0 && (m.U32(m.U32(actor + 504) + 1616) & 0x200) != 0 && !switch_on) {
        m.PutU32(actor + 2524, 5);
        m.PutF32(m.U32(owner + 24) + 72, 0.0f);
    }
    const uint32_t handed = m.U32(m.U32(renderer + 44) + 72);
    if (handed != 0 && !switch_on) vr::Call(m, calls, effects, {"object slot 140", handed, {frame}});

    // Ramp step.
    calls.push_back({"checked_member_cast 0x5bb00", level, {}});
    const uint8_t bits = m.U8(vr::WorldActor(m, level) + 1616);
    const double v = m.F32(renderer + 80), step = ReadGuest<float>(0x246a64);
    const double lo = ReadGuest<float>(0x22f1d4), hi = ReadGuest<float>(0x25defc);
    // Open reading: "store v + step, clamped": the clamp compares the sum as computed (the
    // description names no f32 local for it) and the chosen value is rounded where it is
    // stored; "a value below lo becomes lo; a value not below hi (or unordered) becomes hi" is
    // read as one test after the other on the value, the second only when the first fails.
    auto clamped = [&](double x) { return x < lo ? lo : !(x < hi) ? hi : x; };
    if (bits & 0x20) {
        if ((bits & 0x40) == 0 && v > ReadGuest<float>(0x24eaec))
            m.PutF32(renderer + 80, static_cast<float>(v - step));
        else
            m.PutF32(renderer + 80, static_cast<float>(clamped(v + step)));
    } else if (v > lo) {
        m.PutF32(renderer + 80, static_cast<float>(clamped(v - step)));
    }

    if (switch_on || m.U32(0x4753d0) == 0) vr::Call(m, calls, effects, {"view_frame_tree_pass 0x15e450", renderer, {frame}});
    m.PutF32(renderer + 208, 0.0f);
    const uint32_t zone = m.U32(actor + 540);
    m.PutU32(renderer + 200, m.U32(renderer + 184) != 0 ? m.U32(renderer + 184) : m.U32(zone + 1196));
    if (!switch_on && m.U32(0x4753d0) != 0)
        vr::Call(m, calls, effects, {"view_frame_draw_alternate 0x1421e0", renderer, {frame}});
    else
        vr::Call(m, calls, effects, {"view_frame_tree_draw 0x15fa20", renderer, {frame}});
    m.PutU32(renderer + 204, m.U32(renderer + 208));
    const uint32_t receiver = m.U32(actor + 2548) != 0 ? m.U32(actor + 2548) : actor;
    if (!switch_on && (m.U8(actor + 2520) & 8) != 0) {
        m.PutU8(0x2c5124, m.U8(0x2c5124) | 1);
        vr::Call(m, calls, effects, {"object_send_event_one_word 0x158a50", receiver, {m.U32(owner + 84)}});
        m.PutU8(0x2c5124, m.U8(0x2c5124) & 0xFE);
    }
    for (int k = 0; k < 4; ++k) {
        if (m.U32(stacks[k] + 12) != chunks[k])
            vr::Call(m, calls, effects, {"mem_stack_release_to 0x2f560", stacks[k], {chunks[k]}});
        m.PutU32(stacks[k], tops[k]);
    }
    return run;
}

// ---- view_cube_collect (guest 0x15f520) and view_cube_collect_bsp (guest 0x15f7e0) ----

enum class CubeCollectMember { kTreePass, kBspPass };

struct CubeCollectInputs {
    // The ViewFrame that the renderer's slot 104 (view_frame_create's shape) returns for
    // direction i. The model reads its lists as they stand before the call: the test's fakes
    // of the slot and of the pass fill nothing the model has not seen.
    std::function<uint32_t(int direction, const ModelledCallee&)> view_for_direction;
    // dyn_array_realloc (guest 0x30330) on a full array: the new data address it leaves at +0
    // (the model moves the array's elements there, as the reallocation keeps them).
    std::function<uint32_t(uint32_t array, uint32_t new_max)> realloc_data;
    CalleeEffectsFn effects;  // the pass, slot 112, mem_stack_release_to
};

// this-call (renderer; ViewOwner, surface array[, actor array, f32 limit]), ret 16 or 8.
inline ModelledRun ModelViewCubeCollect(CubeCollectMember member, uint32_t renderer, uint32_t owner, uint32_t surfaces,
                                        uint32_t actors, uint32_t limit_bits, const CubeCollectInputs& in) {
    ModelledRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    const uint32_t actor = m.U32(owner + 48), ri = m.U32(owner + 92);
    const uint32_t rotation = actor + (member == CubeCollectMember::kTreePass ? 632 : 1344);
    static const uint32_t table[6][3] = {{0x4000, 0, 0}, {0xC000, 0, 0}, {0, 0, 0},
                                         {0, 0x8000, 0}, {0, 0xC000, 0}, {0, 0x4000, 0}};
    auto add = [&](uint32_t array, uint32_t value) {
        const uint32_t count = m.U32(array + 4);
        for (uint32_t k = 0; k < count; ++k)
            if (m.U32(m.U32(array) + 4 * k) == value) return;
        const uint32_t index = count, n = count + 1;
        m.PutU32(array + 4, n);
        if (vr::S32(n) > vr::S32(m.U32(array + 8))) {
            const uint32_t max = n + static_cast<uint32_t>(vr::S32(3 * n) / 8) + 32;
            m.PutU32(array + 8, max);
            calls.push_back({"dyn_array_realloc 0x30330", array, {4}});
            const uint32_t old = m.U32(array);
            const uint32_t fresh = in.realloc_data(array, max);
            m.PutU32(array, fresh);
            if (fresh != old) m.Move(fresh, old, 4 * index);
        }
        m.PutU32(m.U32(array) + 4 * index, value);
    };
    for (int i = 0; i < 6; ++i) {
        const uint32_t top = m.U32(0x4753ac), chunk = m.U32(0x4753b8);
        for (int k = 0; k < 3; ++k) m.PutU32(rotation + 4 * k, table[i][k]);
        ModelledCallee create{"renderer slot 104",
                              renderer,
                              {owner, m.U32(actor + 620), m.U32(actor + 624), m.U32(actor + 628), m.U32(rotation),
                               m.U32(rotation + 4), m.U32(rotation + 8), 0}};
        calls.push_back(create);
        const uint32_t view = in.view_for_direction(i, create);
        const uint32_t saved = m.U32(ri + 96);
        m.PutU32(ri + 96, 0);
        vr::Call(m, calls, in.effects,
                 {member == CubeCollectMember::kTreePass ? "view_frame_tree_pass 0x15e450" : "view_frame_bsp_pass 0x15c890",
                  renderer,
                  {view}});
        for (uint32_t list = 152; list <= 160; list += 4)
            for (uint32_t item = m.U32(view + list); item != 0; item = m.U32(item + 56)) add(surfaces, m.U32(item + 4));
        if (member == CubeCollectMember::kTreePass) {
            const float limit = vr::FromBits(limit_bits);
            for (uint32_t e = m.U32(view + 164); e != 0; e = m.U32(e + 20))
                if (m.F32(e + 12) < limit) add(actors, m.U32(e + 232));
        }
        m.PutU32(ri + 96, saved);
        vr::Call(m, calls, in.effects, {"renderer slot 112", renderer, {}});
        if (m.U32(0x4753b8) != chunk) vr::Call(m, calls, in.effects, {"mem_stack_release_to 0x2f560", 0x4753ac, {chunk}});
        m.PutU32(0x4753ac, top);
    }
    return run;
}

// ---- view_frame_tree_draw (guest 0x15fa20): its float steps ----

// Step 3: the zone drawing state sent to the render interface. Writes the copies and 0x475430
// (through zone_draw_state_changed) and gives the slot 172 or 176 call.
inline ModelledRun ModelViewFrameTreeDrawZoneState(uint32_t frame, uint32_t mode_1_or_13_to_15_answer) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const uint32_t owner = m.U32(frame), actor = m.U32(owner + 48), zone = m.U32(actor + 540), ri = m.U32(owner + 92);
    ModelledRun changed = ModelZoneDrawStateChanged(zone, owner);
    for (const auto& [a, b] : changed.writes.bytes) run.writes.bytes[a] = b;
    run.calls.push_back({"zone_draw_state_changed 0x15b180", zone, {}});
    if (*changed.eax != 1) return run;
    run.calls.push_back({"view_owner_mode_1_or_13_to_15 0x84160", owner, {}});
    if (mode_1_or_13_to_15_answer != 0) return run;
    const uint32_t flags = m.U32(zone + 1200);
    if ((flags & 0x1000) != 0 && (m.U32(0x2c512c) == 0 || (m.U32(actor + 2520) & 0x4800) != 0) && m.U32(ri + 80) == 0)
        run.calls.push_back({"render interface slot 172", ri, {m.U32(zone + 1264), m.U32(zone + 1268), m.U32(zone + 1272)}});
    else
        run.calls.push_back({"render interface slot 176", ri, {}});
    m.PutU32(0x475400, (m.U32(0x475400) & ~3u) | ((flags >> 12) & 1) | (((flags >> 13) & 1) << 1));
    m.PutU32(0x475404, m.U32(zone + 1264));
    m.PutU32(0x475408, m.U32(zone + 1268));
    m.PutU32(0x47540c, m.U32(zone + 1272));
    m.PutU32(0x475410, m.U32(zone + 1276));
    return run;
}

// Step 7: whether an item is selected with the distance filter on: the smallest depth (+8) of
// all vertices of all blocks of its SurfacePolyBlock list (+68) is below L.
inline bool ModelViewFrameTreeDrawItemSelected(uint32_t item, float limit) {
    bool any = false;
    float smallest = 0;
    for (uint32_t block = ReadGuestU32(item + 68); block != 0; block = ReadGuestU32(block)) {
        const uint32_t n = ReadGuestU32(block + 12);
        for (uint32_t k = 0; vr::S32(n) > 0 && k < n; ++k) {
            const float depth = ReadGuest<float>(ReadGuestU32(block + 16 + 4 * k) + 8);
            // Open reading: "the smallest depth of all vertices": the first depth, then each
            // one below the smallest so far replaces it (a NaN replaces nothing).
            if (!any || depth < smallest) smallest = depth;
            any = true;
        }
    }
    return any && smallest < limit;
}

// Steps 7 and 9: the selected items of each list, in list order.
inline std::array<std::vector<uint32_t>, 3> ModelViewFrameTreeDrawSelection(uint32_t frame) {
    const uint32_t owner = ReadGuestU32(frame), zone = ReadGuestU32(ReadGuestU32(owner + 48) + 540);
    const uint32_t ri = ReadGuestU32(owner + 92);
    const bool filter = (ReadGuestU32(zone + 1200) & 0x1000) != 0 && ReadGuestU32(0x2c512c) == 0 && ReadGuestU32(ri + 80) == 0;
    const float limit = ReadGuest<float>(zone + 1272);
    std::array<std::vector<uint32_t>, 3> lists;
    for (int i = 0; i < 3; ++i)
        for (uint32_t item = ReadGuestU32(frame + 152 + 4 * i); item != 0; item = ReadGuestU32(item + 56))
            if (!filter || ModelViewFrameTreeDrawItemSelected(item, limit)) lists[i].push_back(item);
    return lists;
}

// Steps 2, 3 and 5 of the surface item: the words the main TexturePrepRecord holds at +20,
// +24 and +28 after its preparation (-u, -v, 0.0), u and v rounded in the current mode.
inline std::array<uint32_t, 3> ModelViewFrameTreeDrawItemPanning(uint32_t frame, uint32_t item,
                                                                  uint16_t control_word = 0x37F) {
    const uint32_t model = ReadGuestU32(ReadGuestU32(frame + 4) + 140);
    const uint32_t surface = ReadGuestU32(model + 152) + 64 * ReadGuestU32(item + 4);
    const uint32_t flags = ReadGuestU32(surface + 4), zone_actor = ReadGuestU32(item + 52);
    auto offset = [&](uint32_t field, uint32_t pan_bit, uint32_t rate) {
        double value = static_cast<float>(static_cast<int16_t>(ReadGuestU16(surface + field)));
        if (flags & pan_bit) {
            // checked_member_cast of the level: its world actor, whose +1496 is the time value.
            const uint32_t level = ReadGuestU32(frame + 4);
            const double time = ReadGuest<float>(ReadGuestU32(ReadGuestU32(level + 40)) + 1496);
            const uint32_t t = vr::X87ToInt32(
                (static_cast<double>(ReadGuest<float>(zone_actor + rate)) * time) * ReadGuest<float>(0x25ad90), control_word);
            value = value + static_cast<double>(t & 0x3FFFF) * ReadGuest<float>(0x23f7b8);
        }
        return value;
    };
    const double u = offset(32, 0x200, 1232), v = offset(34, 0x400, 1236);
    return {vr::F32Bits(-u), vr::F32Bits(-v), 0};
}

// Step 10 of the surface item: the packed false colour (info +4) in render modes 2, 3 and 4,
// with the calls it makes; nullopt in other modes. `switch_convert` stands for
// float_switch_convert (guest 0x109c30): the three f32 it writes for the call (mode 4).
struct ItemDebugColour {
    std::optional<uint32_t> packed;
    std::vector<ModelledCallee> calls;
    std::array<float, 4> colour{};  // the record handed to float_color_to_bytes (for a test to compare)
};
inline ItemDebugColour ModelViewFrameTreeDrawItemDebugColour(
    uint32_t frame, uint32_t item, const std::function<Vec3(const ModelledCallee&)>& switch_convert = {},
    uint16_t control_word = 0x37F) {
    ItemDebugColour out;
    const uint32_t owner = ReadGuestU32(frame), actor = ReadGuestU32(owner + 48);
    const int32_t mode = vr::S32(ReadGuestU32(actor + 2524));
    if (mode < 2 || mode > 4) return out;
    const uint32_t model = ReadGuestU32(ReadGuestU32(actor + 508) + 140);
    const uint32_t node = ReadGuestU32(item);
    const uint32_t s = ReadGuestU32(ReadGuestU32(model + 88) + 72 * node + 28);
    const uint32_t tex = ReadGuestU32(ReadGuestU32(model + 152) + 64 * s);
    uint32_t t;
    if (tex != 0) {
        out.calls.push_back({"texture slot 124", tex, {ReadGuestU32(owner + 200), ReadGuestU32(owner + 204)}});
        t = ReadGuestU32(tex + 156) != 0 ? ReadGuestU32(tex + 156) : tex;
    } else {
        t = ReadGuestU32(ReadGuestU32(actor + 504) + 1652);
    }
    double r, g, b;
    const double w = ReadGuest<float>(0x23f7b8);
    auto channel = [&](uint32_t k, uint32_t factor) { return static_cast<double>((k * factor) & 0xFF) * w; };
    if (mode == 4) {
        const uint32_t a1 = (node >> 5) & 0xFE, a2 = node & 0x3F;
        const uint32_t a3 = ((static_cast<uint32_t>(vr::S32(node) >> 13) << 6) & 0xFF) ^ 0xFF;
        ModelledCallee call{"float_switch_convert 0x109c30", 0, {0, a1, a2, a3}, {0}};  // a local 12-byte record
        out.calls.push_back(call);
        const Vec3 c = switch_convert(call);
        r = c[0], g = c[1], b = c[2];
    } else if (mode == 3) {
        const uint32_t k = ReadGuestU32(t + 4);
        r = channel(k, 67), g = channel(k, 91), b = channel(k, static_cast<uint32_t>(-57));
    } else {
        const uint32_t k = ReadGuestU32(item + 8);
        if (k != 0) {
            r = channel(k, 67), g = channel(k, 91), b = channel(k, 199);
        } else {
            const double tw = ReadGuest<float>(0x246a80);
            r = ReadGuestU8(t + 70) * tw, g = ReadGuestU8(t + 69) * tw, b = ReadGuestU8(t + 68) * tw;
        }
        // Open reading: "r, g, b are each multiplied by s": the products of the line before are
        // kept unrounded into this product; each is rounded where the colour record is stored.
        const double sc = static_cast<double>(node & 7) * ReadGuest<float>(0x251b30) + ReadGuest<float>(0x22f334);
        r = r * sc, g = g * sc, b = b * sc;
    }
    // The four floats float_color_to_bytes reads are a record in memory: rounded to f32.
    const std::array<float, 4> rgba{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 0.0f};
    out.colour = rgba;
    out.calls.push_back({"float_color_to_bytes 0x5d5b0", 0, {0}, {0, 1}});
    out.packed = FloatColorToBytes(rgba, control_word);
    return out;
}

// Step 12 (the timed screen sprites of the root view, when its conditions hold).
struct ScreenSpriteInputs {
    uint32_t item_data = 0;     // what mem_cache_get (guest 0x62c90) returns (0: no item)
    uint32_t created_data = 0;  // what mem_cache_create_item returns when it is asked
    uint32_t header = 0;        // the header address the cache routine writes into H
    // The header's word +16 after the lookup (which adds one lock); nullopt: the word as it
    // stands plus 0x1000000.
    std::optional<uint32_t> lock_word_after_lookup;
    // The two clock readings: tick_seconds's answers (timing flag 0) or the time-stamp
    // counter (flag set).
    double ticks[2] = {0, 0};
    uint64_t counters[2] = {0, 0};
};

inline ModelledRun ModelViewFrameTreeDrawScreenSprites(uint32_t frame, const ScreenSpriteInputs& in) {
    ModelledRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    const uint32_t owner = m.U32(frame), actor = m.U32(owner + 48), p84 = m.U32(owner + 84);
    calls.push_back({"mem_cache_get 0x62c90", 0x3855d0, {39, 0, 0, 8}, {2}});
    uint32_t data = in.item_data;
    if (data == 0) {
        calls.push_back({"mem_cache_create_item", 0x3855d0, {39, 0, 0, 384, 8, 0}, {2}});
        data = in.created_data;
        for (uint32_t k = 0; k < 32; ++k) m.PutU32(data + 12 * k, 0);
    }
    auto clock = [&](int reading) {
        if (ReadGuestU32(0x2c5180) == 0) {
            calls.push_back({"tick_seconds 0x4b100", 0, {}});
            return in.ticks[reading];
        }
        return CounterSeconds(in.counters[reading]);
    };
    const double now = clock(0);
    if ((m.U8(0x4776d0) & 1) == 0) {
        m.PutU8(0x4776d0, m.U8(0x4776d0) | 1);
        m.PutF64(0x4776c8, now);
    }
    const double e = static_cast<float>((now - m.F64(0x4776c8)) * ReadGuest<double>(0x23e8b0));
    m.PutF64(0x4776c8, clock(1));
    for (uint32_t k = 0; k < 32; ++k) {
        const uint32_t slot = data + 12 * k;
        if (m.U32(slot) == 0) continue;
        // Open reading: "when the new strength is below the f32 at 0x22a038": the compare takes
        // the difference as computed; the description does not say it is read back from +8.
        const double strength = static_cast<double>(m.F32(slot + 8)) - e;
        m.PutF32(slot + 8, static_cast<float>(strength));
        if (strength < ReadGuest<float>(0x22a038)) m.PutU32(slot, 0);
    }
    const uint32_t level = m.U32(actor + 508);
    const double one = ReadGuest<float>(0x22f1d4), half_factor = ReadGuest<float>(0x22f334);
    for (uint32_t k = 0; k < 32; ++k) {
        const uint32_t slot = data + 12 * k, x = m.U32(slot);
        if (x == 0) continue;
        const int32_t i = vr::S32(m.U32(slot + 4));
        if (!(i >= 0 && i < vr::S32(m.U32(level + 44)) && m.U32(m.U32(level + 40) + 4 * static_cast<uint32_t>(i)) == x))
            continue;
        calls.push_back({"object_is_valid 0x38c50", x, {}});
        // Open reading: d, q, the colour, k, sx, sy, size, half and vm name no f32 locals: all
        // stay unrounded and are rounded where they are pushed.
        double d[3], q[3];
        for (int c = 0; c < 3; ++c) d[c] = static_cast<double>(m.F32(x + 620 + 4 * c)) - m.F32(frame + 52 + 4 * c);
        for (int a = 0; a < 3; ++a) {
            const uint32_t axis = frame + 64 + 12 * a;
            q[a] = (d[0] * m.F32(axis) + d[1] * m.F32(axis + 4)) + d[2] * m.F32(axis + 8);
        }
        if (!(q[2] > one)) continue;
        const int32_t h = m.U8(x + 1003);
        const double kh = ReadGuest<float>(0x25ad78);
        double rgb[3];
        if (h <= 85) {
            rgb[0] = (85 - h) * kh, rgb[1] = h * kh, rgb[2] = 0;
        } else if (h <= 170) {
            rgb[0] = 0, rgb[1] = (170 - h) * kh, rgb[2] = (h - 85) * kh;
        } else {
            rgb[0] = (h - 170) * kh, rgb[1] = 0, rgb[2] = (255 - h) * static_cast<double>(ReadGuest<float>(0x25ad74));
        }
        const double white = m.U8(x + 1004) * static_cast<double>(ReadGuest<float>(0x246a80));
        for (double& c : rgb) c = c + white * (one - c);
        const double kz = m.F32(frame + 220) / q[2];
        const double sx = q[0] * kz + m.F32(frame + 200), sy = q[1] * kz + m.F32(frame + 204);
        const int32_t width = vr::S32(m.U32(frame + 168)), height = vr::S32(m.U32(frame + 172));
        const double size = (static_cast<double>(static_cast<float>(width)) * m.F32(x + 824)) * ReadGuest<float>(0x23d29c);
        const double half = size * half_factor;
        const int32_t hd = vr::S32(static_cast<uint32_t>(width) - static_cast<uint32_t>(height)) / 2;
        const double vm = (size - hd) * half_factor;
        const double f = m.F32(slot + 8) * kz;
        const uint32_t colour[4] = {vr::F32Bits(rgb[0] * f), vr::F32Bits(rgb[1] * f), vr::F32Bits(rgb[2] * f), 0};
        // Open reading: the word 0 and the f32 1.0 of the tile call are the numbers the
        // description gives, not image constants.
        auto tile = [&](uint32_t texture, double tx, double ty, double w) {
            calls.push_back({"tile interface slot 100",
                             p84,
                             {texture, vr::F32Bits(tx), vr::F32Bits(ty), vr::F32Bits(w), vr::F32Bits(w), 0, 0x3F800000u,
                              colour[0], colour[1], colour[2], colour[3], 0, 0, 0, 0, 0x104}});
        };
        if (m.U8(x + 1012) & 8) {
            const int32_t cx = vr::S32(m.U32(p84 + 96)) / 2, cy = vr::S32(m.U32(p84 + 100)) / 2;
            for (uint32_t j = 0; j < 12; ++j) {
                const uint32_t w = m.U32(x + 540);
                const uint32_t texture = m.U32(w + 1320 + 4 * j);
                if (texture == 0) break;
                const double t = m.F32(w + 1368 + 4 * j);
                const double fx = sx - t * (cx - sx), fy = sy - t * (cy - sy);
                if (j == 0 && (fx < half || fy < vm || m.F32(p84 + 60) - half < fx || m.F32(p84 + 64) - vm < fy)) break;
                const double es = (size * m.F32(w + 1416 + 4 * j)) * ReadGuest<double>(0x245730);
                const double eh = es * half_factor;
                tile(texture, fx - eh, fy - eh, es);
            }
        }
        tile(m.U32(x + 768), sx - half, sy - half, size);
    }
    const uint32_t lock = in.lock_word_after_lookup ? *in.lock_word_after_lookup : m.U32(in.header + 16) + 0x1000000u;
    m.PutU32(in.header + 16, lock - 0x1000000u);
    return run;
}

}  // namespace models::frames_trees
