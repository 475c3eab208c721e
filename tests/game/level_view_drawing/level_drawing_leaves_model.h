// Models of the float arithmetic of the level drawing's leaf routines, written from their
// descriptions alone: the sorted actor table with its distance fade, the actor query cache's
// update and its entry issue (fade values, elapsed time, query boxes), the glow sprites and
// the texture pan matrix of a surface element. Each model gives the routine's stores and what
// it hands to the virtual slots the test fakes (the actors drawn, the query boxes, the sprite
// arguments, the pan matrix). actor_draw_record_sort, dyn_array_destroy_elem4_d and
// surface_element_draw move words and integers only; the record sort is here as the order
// the grouped table draw takes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "float_min_model.h"
#include "math_sqrt_model.h"
#include "model_view.h"
#include "vector3_scalar_mul_model.h"
#include "vector3_transform_point_by_coords48_assign_model.h"

namespace models {

// ---------------------------------------------------------------------------------------
// actor_draw_record_sort (guest 0x13df80) on host records, as its description gives it: the
// order in which the grouped solid pass draws. `index` follows each record through the sort
// (the table entry that produced it).
struct ActorDrawRecord {
    uint32_t actor = 0;
    int32_t key = 0;
    int32_t index = 0;
};
inline void ModelActorDrawRecordSort(std::vector<ActorDrawRecord>& r) {
    const int32_t n = static_cast<int32_t>(r.size());
    if (n < 2) return;
    auto diff = [&](int32_t a, int32_t b) { return WrapSub(r[a].key, r[b].key); };
    std::vector<std::pair<int32_t, int32_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        int32_t first = stack.back().first, last = stack.back().second;
        stack.pop_back();
        for (;;) {
            const int32_t size = last - first + 1;
            if (size <= 8) {
                while (last - first + 1 >= 2) {
                    int32_t best = first;
                    for (int32_t c = first + 1; c <= last; ++c)
                        if (diff(c, best) > 0) best = c;
                    std::swap(r[best], r[last]);
                    --last;
                }
                break;
            }
            std::swap(r[first + size / 2], r[first]);
            const int32_t p = first;
            int32_t i = first, j = last + 1, c = 0;
            for (;;) {
                c = i + 1;
                while (c <= last && diff(c, p) <= 0) {
                    i = c;
                    c = i + 1;
                }
                j = j - 1;
                while (j > first && diff(j, p) >= 0) j = j - 1;
                if (c > j) break;
                std::swap(r[c], r[j]);
                i = c;
            }
            std::swap(r[first], r[j]);
            const int32_t left = j - first, right = last - c + 1;
            const bool left_larger = left >= right;
            const std::pair<int32_t, int32_t> larger = left_larger ? std::pair{first, j - 1} : std::pair{c, last};
            const std::pair<int32_t, int32_t> smaller = left_larger ? std::pair{c, last} : std::pair{first, j - 1};
            if ((left_larger ? left : right) >= 2) stack.push_back(larger);
            if ((left_larger ? right : left) < 2) break;
            first = smaller.first;
            last = smaller.second;
        }
    }
}

// ---------------------------------------------------------------------------------------
// view_frame_draw_actor_table (guest 0x13ea20): this-call on the drawing object T, stack
// (ViewFrame F, pass flag).
struct ActorTableInputs {
    // render device slot 79 (query number): i32, 0 = nothing visible.
    std::function<int32_t(uint32_t query)> query_result = [](uint32_t) { return 1; };
    // sub-object M (actor +1076) slots 25, 26, 27: the actors that slot 27 returns, in order,
    // before slot 26 returns non-zero.
    std::function<std::vector<uint32_t>(uint32_t sub_object)> sub_object_actors = [](uint32_t) {
        return std::vector<uint32_t>{};
    };
    // checked_member_cast (guest 0x5bb00) on the level: the object whose f32 +1676 scales the
    // fade distance of actors with flag 0x2000000.
    uint32_t world_actor = 0;
    // allocator slot 0 (count x 8, tag 0x2295b8): the record block of the grouped order.
    uint32_t record_block = 0;
    // dyn_array_realloc (guest 0x30330) on the array at 0x44d2e4: the data word it leaves
    // after each of its calls (unset: the word as it stands before the call).
    std::optional<uint32_t> array_data_after_realloc;
};
// One call of T's slot 31 (F, actor, 1, 0), with the actor's colour word and style byte as
// they stand at that moment (the fade lowers the alpha and sets style 5 for one draw).
struct ActorDraw {
    uint32_t actor = 0;
    uint32_t colour = 0;
    uint8_t style = 0;
};
struct ActorTableModel {
    ModelledCall call;
    std::vector<ActorDraw> draws;
    std::vector<uint32_t> queries;  // the query numbers asked of slot 79, in order
};

inline ActorTableModel ModelViewFrameDrawActorTable(uint32_t drawer, uint32_t frame, uint32_t pass,
                                                    const ActorTableInputs& in = {}) {
    ActorTableModel r;
    ModelView m;
    const uint32_t level = m.Word(frame + 4);
    const uint32_t keys = 0x449b10, values = 0x44b668;
    auto actor_of = [&](int32_t number) { return m.Word(m.Word(level + 40) + 4 * static_cast<uint32_t>(number)); };
    auto plain = [&](uint32_t a) { r.draws.push_back({a, m.Word(a + 908), m.Byte(a + 757)}); };
    auto sub_object_draw = [&](uint32_t a) {
        const uint32_t sub = m.Word(a + 1076);
        if (sub == 0) return plain(a);
        m.StoreWord(sub + 44, 0);
        for (uint32_t x : in.sub_object_actors(sub)) plain(x);
    };
    auto fade_draw = [&](uint32_t a, float squared_distance) {
        const double dist = ModelMathSqrt(squared_distance);
        const uint8_t style = m.Byte(a + 757);
        const uint32_t colour = m.Word(a + 908);
        double reach = m.Load(a + 856);
        if (m.Word(a + 392) & 0x2000000) reach = m.Load(in.world_actor + 1676) * reach;
        const double fraction = m.Load(a + 892);
        if (fraction > m.Load(0x2456ec) && reach * (m.Load(0x22f1d4) - fraction) < dist) {
            const double alpha = m.Byte(a + 911);
            m.StoreByte(a + 911, static_cast<uint8_t>(RuntimeFtol(alpha * ((reach - dist) / (fraction * reach)))));
            m.StoreByte(a + 757, 5);
        }
        plain(a);
        m.StoreWord(a + 908, colour);
        m.StoreByte(a + 757, style);
    };
    auto fade_check = [&](uint32_t a, float squared_distance) {
        if ((m.Byte(a + 896) & 1) || m.Load(a + 856) > m.Double(0x2311d0))
            fade_draw(a, squared_distance);
        else
            plain(a);
    };
    auto query = [&](uint32_t number) {
        r.queries.push_back(number);
        return in.query_result(number);
    };

    const int32_t count = m.Int(0x449b08);
    if (pass != 0) {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t slot = values + 4 * i;
            const int32_t v = m.Int(slot);
            if (v < 0)
                m.StoreInt(slot, WrapSub(0, v));
            else if (query(static_cast<uint32_t>(i) + m.Word(0x29b048)) == 0)
                m.StoreInt(slot, -1);
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (m.Int(values + 4 * i) == -1) continue;
            if (kept != i) {
                m.StoreWord(keys + 4 * kept, m.Word(keys + 4 * i));
                m.StoreWord(values + 4 * kept, m.Word(values + 4 * i));
            }
            ++kept;
        }
        // Open reading: "Entries whose value is -1 are removed ... count becomes the number
        // kept" does not say what the places past the new count hold: the model leaves them open.
        if (kept < count) {
            m.Open(keys + 4 * kept, 4 * static_cast<uint32_t>(count - kept));
            m.Open(values + 4 * kept, 4 * static_cast<uint32_t>(count - kept));
        }
        m.StoreInt(0x449b08, kept);
        for (int32_t pass_number = 0; pass_number < kept; ++pass_number) {
            bool swapped = false;
            for (int32_t i = 0; i + 1 < kept; ++i) {
                if (!(m.Load(keys + 4 * i) < m.Load(keys + 4 * (i + 1)))) continue;
                const uint32_t k = m.Word(keys + 4 * i), v = m.Word(values + 4 * i);
                m.MoveWords(keys + 4 * i, keys + 4 * (i + 1), 1);
                m.MoveWords(values + 4 * i, values + 4 * (i + 1), 1);
                m.StoreWord(keys + 4 * (i + 1), k);
                m.StoreWord(values + 4 * (i + 1), v);
                swapped = true;
            }
            if (!swapped) break;
        }
        for (int32_t i = 0; i < kept; ++i) {
            const uint32_t a = actor_of(m.Int(values + 4 * i));
            const uint8_t kind = m.Byte(a + 756);
            if (kind == 1 || kind == 8)
                sub_object_draw(a);
            else if (kind == 2)
                fade_check(a, m.Float(keys + 4 * i));
            else if (kind == 11 || kind == 13)
                plain(a);
        }
        const uint32_t array = 0x44d2e4;
        m.StoreInt(array + 8, m.Int(array + 4));
        m.StoreInt(array + 4, 0);
        // The data word as dyn_array_realloc leaves it (the callee's store, listed so that
        // the check expects it).
        if (in.array_data_after_realloc) m.StoreWord(array, *in.array_data_after_realloc);
        if (kept != 0) {
            m.StoreInt(array + 4, 1);
            if (1 > m.Int(array + 8)) m.StoreInt(array + 8, 33);
            m.StoreWord(m.Word(array), 0);
        }
    } else if (m.Word(drawer + 332) != 0) {
        const uint32_t block = in.record_block;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t slot = values + 4 * i;
            // Open reading: a value of 0 or more is only reported ("What such a step draws
            // after the assertion ... is not settled"): the model goes on with the same steps.
            const int32_t number = WrapSub(0, m.Int(slot));
            m.StoreInt(slot, number);
            const uint32_t a = actor_of(number);
            const uint8_t kind = m.Byte(a + 756);
            std::optional<int32_t> key;
            if (kind == 13)
                key = -2;
            else if (kind == 1 || kind == 8)
                key = -1;
            else if (kind == 2)
                key = 0;
            else if (kind == 11)
                key = m.Int(m.Word(a + 776) + 84);
            if (key) {
                m.StoreWord(block + 8 * i, a);
                m.StoreInt(block + 8 * i + 4, *key);
            }
        }
        std::vector<ActorDrawRecord> records;
        for (int32_t i = 0; i < count; ++i) records.push_back({m.Word(block + 8 * i), m.Int(block + 8 * i + 4), i});
        ModelActorDrawRecordSort(records);
        for (int32_t i = 0; i < count; ++i) {
            m.StoreWord(block + 8 * i, records[i].actor);
            m.StoreInt(block + 8 * i + 4, records[i].key);
        }
        for (const ActorDrawRecord& rec : records) {
            const uint8_t kind = m.Byte(rec.actor + 756);
            if (kind > 13) continue;
            if (kind == 1 || kind == 8 || kind == 13)
                plain(rec.actor);
            else if (kind == 2 || kind == 11)
                fade_check(rec.actor, m.Float(keys + 4 * rec.index));
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t slot = values + 4 * i;
            int32_t v = m.Int(slot);
            if (v < 0) {
                v = WrapSub(0, v);
                m.StoreInt(slot, v);
            } else if (query(static_cast<uint32_t>(i) + m.Word(0x29b044)) == 0) {
                continue;
            }
            const uint32_t a = actor_of(v);
            const uint8_t kind = m.Byte(a + 756);
            if (kind == 1 || kind == 8)
                sub_object_draw(a);
            else if (kind == 2 || kind == 11)
                fade_check(a, m.Float(keys + 4 * i));
            else if (kind == 13)
                plain(a);
        }
    }
    r.call = m.call;
    return r;
}

// ---------------------------------------------------------------------------------------
// The actor query cache (item id 39 of the MemCache at 0x3855d0).

// The 28-byte box of a query: minimum, maximum, valid byte 1.
struct QueryBox {
    Vec3 min, max;
};
struct IssuedQuery {
    uint32_t actor = 0;
    int32_t entry = 0;          // k, the entry of the block
    QueryBox box;               // handed to render device slot 81 (F, box, 0xFF0000FF)
    uint32_t query_number = 0;  // handed to slot 78
};
struct QueryIssueInputs {
    // level_actor_index (guest 0xa3ea0), this-call on the actor's Level (actor +508) with the
    // actor: its index in the level's actor array, or -1.
    std::function<uint32_t(uint32_t level, uint32_t actor)> level_actor_index = [](uint32_t, uint32_t) {
        return 0xFFFFFFFFu;
    };
};

// actor_query_entry_issue's steps on a cursor the caller keeps; `cursor_moved` tells whether
// a skip stored the cursor.
inline std::optional<IssuedQuery> IssueActorQuery(ModelView& m, uint32_t actor, int32_t& cursor, bool& cursor_moved,
                                                  uint32_t block, uint32_t slot, const QueryIssueInputs& in) {
    if ((m.Byte(actor + 1012) & 4) == 0 || m.Word(actor + 768) == 0 || (m.Byte(actor + 392) & 1) != 0) return {};
    int32_t k = -1;
    for (int32_t e = 0; e < 32 && k < 0; ++e)
        if (m.Word(block + 16 * e) == actor) k = e;
    if (k < 0) {
        for (;;) {
            if (cursor >= 32) return {};
            if (m.Word(block + 16 * static_cast<uint32_t>(cursor)) == 0) break;
            ++cursor;
            cursor_moved = true;
        }
        k = cursor;
        const uint32_t e = block + 16 * static_cast<uint32_t>(k);
        m.StoreWord(e, actor);
        m.StoreWord(e + 4, in.level_actor_index(m.Word(actor + 508), actor));
        m.StoreF32(e + 8, 0.0);
    }
    IssuedQuery q;
    q.actor = actor;
    q.entry = k;
    const double h = m.Load(0x22f338);
    const Vec3 at = LoadVec3(m, actor + 620);
    q.box.min = {static_cast<float>(at.x - h), static_cast<float>(at.y - h), static_cast<float>(at.z - h)};
    q.box.max = {static_cast<float>(at.x + h), static_cast<float>(at.y + h), static_cast<float>(at.z + h)};
    q.query_number = slot * 32 + static_cast<uint32_t>(k) + 3800;
    m.StoreWord(block + 16 * static_cast<uint32_t>(k) + 12, slot);
    return q;
}

// actor_query_entry_issue (guest 0x13e110): eax = actor, ebx = address of the i32 cursor,
// stack (F, block, a word not read, slot).
struct QueryIssueModel {
    ModelledCall call;
    std::optional<IssuedQuery> issued;
};
inline QueryIssueModel ModelActorQueryEntryIssue(uint32_t actor, uint32_t cursor_address, uint32_t block, uint32_t slot,
                                                 const QueryIssueInputs& in = {}) {
    ModelView m;
    int32_t cursor = m.Int(cursor_address);
    bool moved = false;
    QueryIssueModel r;
    r.issued = IssueActorQuery(m, actor, cursor, moved, block, slot, in);
    if (moved) m.StoreInt(cursor_address, cursor);
    r.call = m.call;
    return r;
}

// The cache item as mem_cache_get (guest 0x62c90) and, when that gives 0,
// mem_cache_create_item (guest 0x14680) leave it: the item's data address and the item
// record stored through their third argument.
struct QueryCacheInputs {
    uint32_t cached_data = 0, cached_record = 0;
    uint32_t created_data = 0, created_record = 0;
};

// view_frame_update_actor_queries (guest 0x13f270): this-call, stack (F, a word not read).
struct QueryUpdateInputs {
    QueryCacheInputs cache;
    // time_seconds (guest 0x27420): its readings in the order the routine takes them (three
    // on the first call, two after it).
    std::vector<double> times;
    std::function<int32_t(uint32_t query)> query_result = [](uint32_t) { return 1; };  // device slot 79
    QueryIssueInputs issue;
};
struct QueryUpdateModel {
    ModelledCall call;
    bool ran = false;                    // passed the gates
    float dt = 0;                        // the f32 elapsed time
    std::vector<uint32_t> results_read;  // query numbers asked of slot 79
    std::vector<IssuedQuery> issued;     // in the order of the issue calls
};
inline QueryUpdateModel ModelViewFrameUpdateActorQueries(uint32_t frame, const QueryUpdateInputs& in) {
    QueryUpdateModel r;
    ModelView m;
    const uint32_t viewport = m.Word(frame);
    const uint32_t viewer = m.Word(viewport + 48), device = m.Word(viewport + 92);
    if (m.Int(viewer + 544) == -1 || m.Word(viewer + 540) == 0 || m.Word(device + 104) == 0 || m.Word(frame + 28) != 0)
        return r;
    r.ran = true;
    uint32_t item = in.cache.cached_data, record = in.cache.cached_record;
    if (item == 0) {
        item = in.cache.created_data;
        record = in.cache.created_record;
        for (uint32_t e = 0; e < 256; ++e) m.StoreWord(item + 16 * e, 0);
    }
    size_t next_time = 0;
    auto time_seconds = [&]() { return in.times.at(next_time++); };
    if ((m.Byte(0x44d618) & 1) == 0) {
        m.StoreF64(0x44d610, time_seconds());
        m.StoreByte(0x44d618, m.Byte(0x44d618) | 1);
    }
    const double elapsed = time_seconds() - m.Double(0x44d610);
    const float dt = static_cast<float>(elapsed * m.Double(0x23e8b0));
    r.dt = dt;
    m.StoreF64(0x44d610, time_seconds());
    const int32_t current = m.Int(0x29b04c);
    const int32_t next = WrapAdd(current, 1) % 8;
    const uint32_t block_next = item + 512 * static_cast<uint32_t>(next);
    if (current >= 0) {
        const uint32_t block = item + 512 * static_cast<uint32_t>(current);
        for (uint32_t j = 0; j < 32; ++j) {
            const uint32_t e = block + 16 * j;
            if (m.Word(e) == 0) continue;
            bool visible = false;
            if (m.Int(e + 12) == current) {
                const uint32_t number = static_cast<uint32_t>(current) * 32 + j + 3800;
                r.results_read.push_back(number);
                if (in.query_result(number) > 0) {
                    visible = true;
                    // Open reading: "e.+8 := float_min (1.0, e.+8 + dt)" beside "the f32 at
                    // 0x22f1d4": the first argument is the f32 1.0 itself, the second the sum
                    // rounded to its f32 argument.
                    if (m.Load(e + 8) < m.Load(0x22f1d4))
                        m.StoreF32(e + 8, ModelFloatMin(1.0f, static_cast<float>(m.Load(e + 8) + dt)));
                }
            }
            if (visible) continue;
            m.StoreF32(e + 8, m.Load(e + 8) - dt);
            // Open reading: "e.+8 := e.+8 - dt; when e.+8 < the f32 at 0x22a038": the model
            // compares the f32 that the field now holds.
            if (m.Load(e + 8) < m.Load(0x22a038)) m.StoreWord(e, 0);
            m.StoreInt(e + 12, -1);
        }
        m.MoveWords(block_next, block, 128);
    }
    int32_t cursor = 0;
    bool moved = false;
    auto issue = [&](uint32_t actor) {
        if (auto q = IssueActorQuery(m, actor, cursor, moved, block_next, static_cast<uint32_t>(next), in.issue))
            r.issued.push_back(*q);
    };
    const int32_t zone = m.Int(viewer + 544);
    const uint32_t model = m.Word(m.Word(viewer + 508) + 140);
    // Open reading: "M+288 + 20 x Z" and "the pointer at M+300 + 4k": +288 and +300 are arrays
    // of the model ("array of 20-byte per-zone records", "array of actor pointers"); the model
    // indexes the data they point to.
    const int32_t first = m.Int(m.Word(model + 288) + 20 * static_cast<uint32_t>(zone) + 4);
    if (first != -1) {
        for (uint32_t p = m.Word(model + 300) + 4 * static_cast<uint32_t>(first); m.Word(p) != 0; p += 4)
            issue(m.Word(p));
    }
    if (m.Word(0x4753f4) != 0) {
        for (uint32_t node = m.Word(m.Word(0x4753f4) + 4 * static_cast<uint32_t>(zone)); node != 0;
             node = m.Word(node + 16))
            issue(m.Word(node + 12));
    }
    m.StoreWord(record + 16, m.Word(record + 16) - 0x1000000);
    r.call = m.call;
    return r;
}

// ---------------------------------------------------------------------------------------
// view_frame_draw_actor_glows (guest 0x13f550): this-call (not read), stack (F, i32 zone
// selector).
struct GlowSprite {
    // Canvas slot 25's sixteen dwords: texture, left x, top y, width, height, 0, 1.0, red,
    // green, blue, 0, 0, 0, 0, 0, 260.
    std::array<uint32_t, 16> words{};
    float Arg(int k) const {
        float f;
        std::memcpy(&f, &words[k], 4);
        return f;
    }
};
struct GlowModel {
    ModelledCall call;
    bool ran = false;
    std::vector<GlowSprite> sprites;  // in the order of the canvas calls
};
inline uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline GlowModel ModelViewFrameDrawActorGlows(uint32_t frame, int32_t selector, const QueryCacheInputs& cache) {
    GlowModel r;
    ModelView m;
    const uint32_t viewport = m.Word(frame);
    const uint32_t viewer = m.Word(viewport + 48);
    if (!(m.Int(viewer + 544) != -1 && m.Word(viewer + 540) != 0 && m.Word(m.Word(viewport + 92) + 104) != 0 &&
          m.Word(frame + 28) == 0))
        return r;
    r.ran = true;
    uint32_t item = cache.cached_data, record = cache.cached_record;
    if (item == 0) {
        item = cache.created_data;
        record = cache.created_record;
        for (uint32_t e = 0; e < 256; ++e) m.StoreWord(item + 16 * e, 0);
    }
    const int32_t g = m.Int(0x29b04c);
    const uint32_t level = m.Word(viewer + 508);
    const uint32_t canvas = m.Word(viewport + 84);
    const double half = m.Load(0x22f334), unit = m.Load(0x22f1d4);
    auto sprite = [&](uint32_t texture, float x, float y, float w, float h, const Vec3& colour) {
        GlowSprite s;
        s.words = {texture, FloatWord(x), FloatWord(y), FloatWord(w), FloatWord(h), 0,
                   // Open reading: the seventh argument is given as "1.0"; the model passes the f32 1.0.
                   FloatWord(1.0f), FloatWord(colour.x), FloatWord(colour.y), FloatWord(colour.z), 0, 0, 0, 0, 0, 260};
        r.sprites.push_back(s);
    };
    for (uint32_t i = 0; g >= 0 && i < 32; ++i) {
        const uint32_t e = item + 512 * static_cast<uint32_t>(g) + 16 * i;
        const uint32_t a = m.Word(e);
        const int32_t index = m.Int(e + 4);
        bool reject = a == 0 || !(index >= 0 && index < m.Int(level + 44)) ||
                      m.Word(m.Word(level + 40) + 4 * static_cast<uint32_t>(index)) != a;
        if (!reject) {
            const int64_t zone = m.Byte(a + 548);
            if (selector > 0)
                reject = zone != selector;
            else if (selector < 0)
                reject = zone == -static_cast<int64_t>(selector);
        }
        if (reject) {
            m.StoreInt(e + 12, -1);
            continue;
        }
        const Vec3 p = ModelVector3TransformPointByCoords48Assign(m, LoadVec3(m, a + 620), frame + 52);
        if (!(p.z > unit)) continue;
        // Hue colour C; Open reading: the vector c0 − C and K are the f32 vectors that
        // vector3_scalar_mul reads and writes ("The scaling uses vector3_scalar_mul").
        // Judged (a model fault): C itself is handed to no routine and the description
        // stores it nowhere ("K = C + w x (c0 - C) for each component"), so it stays in
        // double; only c0 − C and K are the scalings' f32 vectors.
        const int32_t hue = m.Byte(a + 1003);
        const double k1 = m.Load(0x25ad78), k2 = m.Load(0x25ad74);
        struct {
            double x, y, z;
        } c;
        if (hue <= 85)
            c = {k1 * (85 - hue), k1 * hue, 0.0};
        else if (hue <= 170)
            c = {0.0, k1 * (170 - hue), k1 * (hue - 85)};
        else
            c = {k1 * (hue - 170), 0.0, k2 * (255 - hue)};
        const float w = static_cast<float>(static_cast<double>(m.Byte(a + 1004)) * m.Load(0x246a80));
        const Vec3 to_white{static_cast<float>(unit - c.x), static_cast<float>(unit - c.y),
                            static_cast<float>(unit - c.z)};
        const Vec3 lift = ModelVector3ScalarMul(w, to_white);
        const Vec3 whitened{static_cast<float>(c.x + lift.x), static_cast<float>(c.y + lift.y),
                            static_cast<float>(c.z + lift.z)};
        // Open reading: Q, the screen position, R, h and m are not stored as f32 by the
        // description: the model keeps them in double.
        const double q = m.Load(frame + 220) / p.z;
        const double sx = m.Load(frame + 200) + q * p.x, sy = m.Load(frame + 204) + q * p.y;
        const int32_t width = m.Int(frame + 168);
        const double size = (m.Load(0x23d29c) * m.Load(a + 824)) * static_cast<double>(width);
        const double h = half * size;
        const int32_t t = WrapSub(width, m.Int(frame + 172)) / 2;
        const double margin = half * (size - t);
        // Open reading: "the fade value E+8 times Q, times K": the product E+8 x Q is the f32
        // scale handed to vector3_scalar_mul, K its vector.
        const Vec3 colour = ModelVector3ScalarMul(static_cast<float>(m.Load(e + 8) * q), whitened);
        const uint32_t zone_object = m.Word(a + 540);
        if ((m.Byte(a + 1012) & 8) && m.Word(zone_object + 1320) != 0) {
            const double cx = static_cast<double>(m.Int(canvas + 96) / 2),
                         cy = static_cast<double>(m.Int(canvas + 100) / 2);
            for (uint32_t f = 0; f <= 11 && m.Word(zone_object + 1320 + 4 * f) != 0; ++f) {
                const double factor = m.Load(zone_object + 1368 + 4 * f);
                const double fx = sx - factor * (cx - sx), fy = sy - factor * (cy - sy);
                if (f == 0 &&
                    (fx < h || fy < margin || (m.Load(canvas + 60) - h) < fx || (m.Load(canvas + 64) - margin) < fy))
                    break;
                const float s = static_cast<float>(m.Double(0x245730) * (size * m.Load(zone_object + 1416 + 4 * f)));
                const double h2 = half * s;
                sprite(m.Word(zone_object + 1320 + 4 * f), static_cast<float>(fx - h2), static_cast<float>(fy - h2), s,
                       s, colour);
            }
        }
        sprite(m.Word(a + 768), static_cast<float>(sx - h), static_cast<float>(sy - h), static_cast<float>(size),
               static_cast<float>(size), colour);
    }
    m.StoreWord(record + 16, m.Word(record + 16) - 0x1000000);
    m.StoreInt(0x29b04c, WrapAdd(g, 1) % 8);
    r.call = m.call;
    return r;
}

// ---------------------------------------------------------------------------------------
// surface_element_apply_pan (guest 0x13fb70): this-call, stack (F, element E, draw info I).
// The matrix handed to render device slot 86 (0, matrix, 0, -1), row by row, or nothing when
// the element's flags have neither 0x200 nor 0x400.
struct PanInputs {
    // checked_member_cast (guest 0x5bb00) on the Level at F+4: the world actor, whose f32
    // +1496 is T.
    uint32_t world_actor = 0;
};
struct PanModel {
    ModelledCall call;
    std::optional<std::array<float, 16>> matrix;
};
inline PanModel ModelSurfaceElementApplyPan(uint32_t frame, uint32_t element, uint32_t info, const PanInputs& in) {
    PanModel r;
    ModelView m;
    const uint32_t flags = m.Word(element + 16);
    if ((flags & 0x600) == 0) {
        r.call = m.call;
        return r;
    }
    std::array<float, 16> matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // matrix4_from_rows
    // Open reading: "The offsets u and v start at 0": the description stores neither as an
    // f32, so the model keeps them in double.
    double u = 0, v = 0;
    const double t = m.Load(in.world_actor + 1496);
    const uint32_t model = m.Word(m.Word(frame + 4) + 140);
    const uint32_t zone_actor = m.Word(model + 332 + 24 * m.Word(element + 12));
    auto offset = [&](uint32_t speed_field) {
        // Open reading: "or 1.0 when A is 0": the literal 1.0.
        const double s = zone_actor != 0 ? m.Load(zone_actor + speed_field) : 1.0;
        const uint32_t steps = static_cast<uint32_t>(RuntimeFtol(m.Load(0x25ad90) * (t * s)));
        return m.Load(0x23f7b8) * static_cast<double>(steps & 0x3ffff);
    };
    if (flags & 0x200) u = offset(1232);
    if (flags & 0x400) v = offset(1236);
    const uint32_t texture = m.Word(info + 96);
    // Open reading: "read as unsigned 32-bit integers turned into floats": the compiler's
    // conversion, with the image's correction at 0x2353f8 for the top bit.
    const double su = UnsignedAsFloat(m, m.Word(texture + 4)), sv = UnsignedAsFloat(m, m.Word(texture + 8));
    const double c = m.Load(0x22f1d4);
    matrix[8] = static_cast<float>(u * (c / (m.Load(info + 40) * su)));
    matrix[9] = static_cast<float>(v * (c / (m.Load(info + 44) * sv)));
    r.matrix = matrix;
    r.call = m.call;
    return r;
}

}  // namespace models
