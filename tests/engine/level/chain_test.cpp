// The hits of an actor's moving point chain: lookups and their cache, the history points
// and stamp, the four queries of a segment, one record per actor, the cap and the order.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRoutine = 0xa2f20, kFirstWalkEntry = 0xa3194, kHistoryWalkEntry = 0xa342b;
constexpr uint32_t kTableLookup = 0x7ceb0, kVertexLocation = 0x7aae0, kClassIsA = 0x11c60, kGet2044 = 0x4ffc0,
                   kLogf = 0x2f910, kAllocChunk = 0x2f5b0;
constexpr uint32_t kObject2004Global = 0x448bac, kNameEntries = 0x381030, kLogDevice = 0x2c2efc,
                   kLogFormat = 0x24bea0;
constexpr uint32_t kFlagged = 0x800000, kOwnerSweeps = 0x8000000;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Point {
    float x, y, z;
    bool operator==(const Point&) const = default;
};

class ChainHitsTest : public EngineFixture {
protected:
    struct Query {
        uint32_t stack;
        Point end, start;
        std::vector<uint32_t> extent_and_word;
        std::vector<uint32_t> hits;  // the list it returned, in order
    };
    void SetUp() override {
        EngineFixture::SetUp();
        level = AllocData(256);
        query = AllocData(16);
        uint32_t qvt = AllocData(32);
        WriteWords(qvt + 20, {FakeAt(Stdcall(11, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, query);
                       Query q{a[0], PointOf(&a[1]), PointOf(&a[4]), {a[7], a[8], a[9], a[10]}, {}};
                       if (respond) q.hits = respond(q);
                       if (pass_guards) {
                           pass_guards = false;
                           PassHostGuards(c);
                       }
                       for (size_t i = 0; i < q.hits.size(); ++i)
                           WriteWords(q.hits[i], {i + 1 < q.hits.size() ? q.hits[i + 1] : 0u});
                       queries.push_back(q);
                       return q.hits.empty() ? 0u : q.hits[0];
                   }))});
        WriteWords(query, {qvt});
        WriteWords(level + 236, {query});
        // Points of the provider: point n of the chain, or none.
        Fake(kTableLookup, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 lookups.push_back({a[0], a[2]});
                 if (!points.count(a[0])) return 0u;
                 WritePoint(a[1], points[a[0]]);
                 return 1u | a[0] << 8;  // non-zero; two results are ANDed, with 1 for a cached point
             }));
        class2044 = Class();
        class2004 = Class();
        WriteWords(kObject2004Global, {class2004});
        Fake(kGet2044, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class2044; }));
        Fake(kClassIsA, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                     if (k == a[0]) return 1u;
                 return a[0] == 0 ? 1u : 0u;  // as the real test: a null class holds for every chain
             }));
        Fake(kLogf, Recorder(3, &logs));
        WriteWords(kLogDevice, {0x01E0D1D0});
        actor = AllocZeroedData(800);  // as Actor's
        WriteWords(actor + 780, {0x01E07800});  // a point provider
        mem_stack = AllocData(16);
        uint32_t area = AllocData(0x4000);
        WriteWords(mem_stack, {area + 4, area + 0x4000, 0, area});
    }
    static Point PointOf(const uint32_t* words) {
        Point p;
        std::memcpy(&p, words, 12);
        return p;
    }
    static Point PointAt(uint32_t address) {
        return {ReadGuest<float>(address), ReadGuest<float>(address + 4), ReadGuest<float>(address + 8)};
    }
    void WritePoint(uint32_t address, Point p) {
        WriteFloat(address, p.x), WriteFloat(address + 4, p.y), WriteFloat(address + 8, p.z);
    }
    // A class record without a super class.
    uint32_t Class() {
        const uint32_t k = AllocData(48);
        WriteWords(k + 40, {0});
        return k;
    }
    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t Actor(uint32_t flags = 0, uint32_t cls = 0) {
        uint32_t a = AllocZeroedData(400);
        WriteWords(a + 36, {cls});
        WriteWords(a + 392, {flags});
        return a;
    }
    uint32_t Hit(uint32_t hit_actor, float time, uint32_t tag) {
        uint32_t h = AllocData(44);
        for (uint32_t i = 0; i < 44; i += 4) WriteWords(h + i, {tag + i});
        WriteWords(h + 4, {hit_actor});
        WriteFloat(h + 36, time);
        return h;
    }
    uint32_t History(uint32_t stamp) {
        uint32_t h = AllocData(3200);
        for (uint32_t n = 0; n < 26; ++n) WritePoint(h + 100 + 12 * n, {1000.0f + n, -2.5f * n, 0.75f});
        WriteWords(h + 3160, {stamp});
        WriteWords(actor + 788, {h});
        return h;
    }
    uint32_t Owner(uint32_t stamp, uint8_t bits, uint32_t enabled = 0xE0) {
        uint32_t o = AllocData(1100);
        WriteWords(o + 132, {stamp});
        WriteWords(o + 160, {enabled});
        WriteGuestU8(o + 1092, bits);
        WriteWords(actor + 460, {o});
        WriteWords(actor + 392, {kOwnerSweeps});
        return o;
    }
    uint32_t Run(uint32_t check, int32_t first, int32_t end) {
        return CallThiscall(kRoutine, level, {mem_stack, actor, 0x3E00000A, 0x3E00000B, 0x3E00000C, check,
                                              0xBADBAD, uint32_t(first), uint32_t(end), 0x0000C0DE});
    }
    // The result list: its records' words, each checked to lie in one 8-aligned block.
    std::vector<std::vector<uint32_t>> List(uint32_t head) {
        std::vector<std::vector<uint32_t>> out;
        EXPECT_EQ(head % 8, 0u);
        for (uint32_t r = head; r != 0; r = ReadGuestU32(r)) {
            EXPECT_EQ(r, head + 44 * uint32_t(out.size()));
            out.push_back(ReadWords(r, 11));
        }
        return out;
    }

    uint32_t level = 0, query = 0, actor = 0, mem_stack = 0, class2044 = 0, class2004 = 0;
    std::map<uint32_t, Point> points;
    std::vector<std::pair<uint32_t, uint32_t>> lookups;  // (point number, first-point switch)
    std::vector<Query> queries;
    std::function<std::vector<uint32_t>(const Query&)> respond;
    bool pass_guards = false;
    std::vector<RecordedCall> logs;
};

// Many segments with history and the back edge, random lists against a reference walk:
// the first query drops flagged actors, the history queries Actor2044s, one record per
// actor with the first hit's words, 64 at most, sorted by time.
TEST_F(ChainHitsTest, SweptHitsAgainstAReferenceWalk) {
    std::mt19937 rng(0xa2f20);
    std::uniform_real_distribution<float> coord(-300.0f, 300.0f), when(-0.25f, 1.5f);
    for (uint8_t owner_bits : {uint8_t(0x02), uint8_t(0xFD)}) {
        points.clear();
        for (uint32_t n = 0; n < 26; ++n) points[n] = {coord(rng), coord(rng), coord(rng)};
        uint32_t history = History(0x5A3E), owner = Owner(0x5A3E, owner_bits);
        std::vector<uint32_t> actors;
        for (int i = 0; i < 40; ++i)
            actors.push_back(Actor(i % 7 == 3 ? kFlagged : ~kFlagged, i % 5 == 1 ? class2044 : Class()));
        std::vector<Point> old_points;
        for (uint32_t n = 0; n < 26; ++n) old_points.push_back(PointAt(history + 100 + 12 * n));
        uint32_t tag = 0x10000;
        respond = [&](const Query&) {
            std::vector<uint32_t> list;
            for (int k = rng() % 5; k > 0; --k) {
                const uint32_t actor = actors[rng() % actors.size()];  // before the time
                const auto time = when(rng);
                tag += 0x100;
                list.push_back(Hit(actor, time, tag));
            }
            return list;
        };
        queries.clear();
        lookups.clear();
        uint32_t head = Run(1, 2, 22);
        // The queries: per segment (Q, P), then the back edge when the owner asks for it,
        // the end point's path and the diagonal, with the history's points as the segment
        // finds them (its start already stored by the segment before).
        std::vector<std::pair<Point, Point>> want_queries;
        std::vector<Point> kept = old_points;
        for (uint32_t i = 2; i + 1 <= 22; ++i) {
            Point p = points[i], q = points[i + 1], p0 = kept[i], q0 = kept[i + 1];
            kept[i] = p, kept[i + 1] = q;
            want_queries.push_back({q, p});
            if (owner_bits & 2) want_queries.push_back({p0, p});
            want_queries.push_back({q0, q});
            want_queries.push_back({q, p0});
        }
        ASSERT_EQ(queries.size(), want_queries.size());
        for (size_t k = 0; k < queries.size(); ++k) {
            EXPECT_EQ(queries[k].end, want_queries[k].first) << k;
            EXPECT_EQ(queries[k].start, want_queries[k].second) << k;
            EXPECT_EQ(queries[k].stack, mem_stack);
            EXPECT_EQ(queries[k].extent_and_word, (std::vector<uint32_t>{0x3E00000A, 0x3E00000B, 0x3E00000C, 0xC0DE}));
        }
        // The reference: the lists walked in order.
        std::vector<std::vector<uint32_t>> want;
        size_t per_segment = (owner_bits & 2) ? 4 : 3;
        for (size_t k = 0; k < queries.size(); ++k) {
            for (uint32_t h : queries[k].hits) {
                if (want.size() == 64) break;
                uint32_t a = ReadGuestU32(h + 4);
                bool first = k % per_segment == 0;
                if (first && (ReadGuestU32(a + 392) & kFlagged)) continue;
                if (!first && ReadGuestU32(a + 36) == class2044) continue;
                if (std::any_of(want.begin(), want.end(), [&](auto& r) { return r[1] == a; })) continue;
                want.push_back(ReadWords(h, 11));
            }
        }
        ASSERT_FALSE(want.empty());
        std::stable_sort(want.begin(), want.end(), [](auto& x, auto& y) {
            float a, b;
            std::memcpy(&a, &x[9], 4), std::memcpy(&b, &y[9], 4);
            return a < b;
        });
        auto got = List(head);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(std::vector<uint32_t>(got[k].begin() + 1, got[k].end()),
                      std::vector<uint32_t>(want[k].begin() + 1, want[k].end())) << k;
        }
        // The history holds the new points of the segments swept, the others kept; the
        // stamp is the owner's.
        for (uint32_t n = 0; n < 26; ++n)
            EXPECT_EQ(PointAt(history + 100 + 12 * n), n >= 2 && n <= 22 ? points[n] : old_points[n]) << n;
        EXPECT_EQ(ReadGuestU32(history + 3160), 0x5A3Eu);
        (void)owner;
    }
}

// Lookups: the first of a run asks with switch 1, later segments reuse the cached point;
// a failed lookup leaves no cache, so the next segment looks its start up with switch 0.
TEST_F(ChainHitsTest, CachedPointsAndFailedLookups) {
    for (uint32_t n : {3, 4, 5, 6, 8, 9}) points[n] = {float(n), 2.0f * n, -1.0f};
    EXPECT_EQ(Run(0, 3, 10), 0u);
    EXPECT_EQ(lookups, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {3, 1}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {7, 0}, {8, 0}, {8, 0}, {9, 0}, {10, 0}}));
    EXPECT_TRUE(queries.empty());
    // Segments outside [first, end) are not looked at; a negative first is below every i.
    // Stack words that are not numbers where the frame will lie: the failed lookups write
    // nothing, and the segment's points start at 0, so no line is logged.
    for (uint32_t a = kStackTop - 0x3000; a < kStackTop; a += 4) WriteGuestU32(a, 0xFFFFFFFF);
    lookups.clear();
    EXPECT_EQ(Run(0, -5, 1), 0u);
    EXPECT_EQ(lookups, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 0}}));
    EXPECT_TRUE(logs.empty());
    lookups.clear();
    Run(0, 24, 26);
    EXPECT_EQ(lookups, (std::vector<std::pair<uint32_t, uint32_t>>{{24, 1}, {25, 0}}));
}

// Check switch 0 (or no query object): no query, yet the history moves and takes the stamp.
// The owner's stamp differing from the history's: no history queries. No history object:
// only the present position.
TEST_F(ChainHitsTest, SwitchAndStampDecideTheQueries) {
    for (uint32_t n = 0; n < 26; ++n) points[n] = {0.5f * n, 7.0f, float(n * n)};
    uint32_t history = History(0x77), owner = Owner(0x78, 2);
    respond = [&](const Query&) { return std::vector<uint32_t>{Hit(Actor(), 0.5f, 0x300)}; };
    EXPECT_EQ(Run(0, 0, 2), 0u);
    EXPECT_TRUE(queries.empty());
    EXPECT_EQ(PointAt(history + 100 + 12), points[1]);
    EXPECT_EQ(ReadGuestU32(history + 3160), 0x78u);
    // Now stamps match: four queries a segment.
    Run(1, 0, 1);
    EXPECT_EQ(queries.size(), 4u);
    // Stamps differ: one.
    queries.clear();
    WriteWords(owner + 132, {0x79});
    Run(1, 0, 1);
    EXPECT_EQ(queries.size(), 1u);
    EXPECT_EQ(ReadGuestU32(history + 3160), 0x79u);
    // No query object.
    queries.clear();
    WriteWords(level + 236, {0});
    EXPECT_EQ(Run(1, 0, 3), 0u);
    EXPECT_TRUE(queries.empty());
    // No owner flag: the present position only, the history's stamp 0.
    WriteWords(level + 236, {query});
    WriteWords(actor + 392, {0});
    Run(1, 0, 1);
    EXPECT_EQ(queries.size(), 1u);
    EXPECT_EQ(ReadGuestU32(history + 3160), 0u);
    // No history object either: the present position only, stamp nowhere.
    queries.clear();
    WriteWords(actor + 788, {0});
    Run(1, 0, 3);
    EXPECT_EQ(queries.size(), 3u);
}

// An owner missing or disabled: no lookups, the stamp cleared, 0.
TEST_F(ChainHitsTest, OwnerMissingOrDisabledClearsTheStamp) {
    points[0] = {1, 2, 3};
    points[1] = {4, 5, 6};
    uint32_t history = History(0x66);
    uint32_t owner = Owner(0x66, 2, 0);
    EXPECT_EQ(Run(1, 0, 2), 0u);
    EXPECT_EQ(ReadGuestU32(history + 3160), 0u);
    EXPECT_TRUE(lookups.empty());
    WriteWords(owner + 160, {1});
    WriteWords(history + 3160, {0x66});
    WriteWords(actor + 460, {0});
    EXPECT_EQ(Run(1, 0, 2), 0u);
    EXPECT_EQ(ReadGuestU32(history + 3160), 0u);
    EXPECT_TRUE(lookups.empty());
}

// Duplicates keep the first hit's words; the 65th distinct actor is dropped; the block
// passing the chunk's end takes a new chunk of count x 44 + 8.
TEST_F(ChainHitsTest, OneRecordPerActorAtMost64) {
    points[0] = {1, 2, 3};
    points[1] = {4, 5, 6};
    uint32_t twice = Actor();
    std::vector<uint32_t> list{Hit(twice, 0.75f, 0x1000), Hit(twice, 0.25f, 0x2000)};
    for (int i = 0; i < 70; ++i) list.push_back(Hit(Actor(), 0.001f * (70 - i), 0x3000 + 0x100 * i));
    respond = [&](const Query&) { return list; };
    std::vector<uint32_t> chunk_sizes;
    uint32_t chunk = AllocData(0x1000);
    Fake(kAllocChunk, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             chunk_sizes.push_back(a[0]);
             WriteWords(c->ecx, {chunk + 4, chunk + 0x1000, 0, chunk});
             return chunk + 4;
         }));
    WriteWords(mem_stack, {chunk - 0x100, chunk - 0x10});
    const uint32_t past = chunk + 8 + 64 * 44;  // the words right after the block
    for (uint32_t i = 0; i < 64; i += 4) WriteWords(past + i, {0x5E5E0000 + i});
    auto got = List(Run(1, 0, 1));
    ASSERT_EQ(got.size(), 64u);
    for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(ReadGuestU32(past + i), 0x5E5E0000 + i) << "written past the block";
    EXPECT_EQ(chunk_sizes, std::vector<uint32_t>{64 * 44 + 8});
    EXPECT_EQ(ReadGuestU32(mem_stack), chunk + 8 + 64 * 44);
    EXPECT_EQ(got.back()[1], twice);
    EXPECT_EQ(got.back()[2], 0x1008u) << "the first hit of the actor";
    EXPECT_EQ(got.front()[2], 0x3000u + 0x100 * 62 + 8) << "the last of 62 others, the earliest time";
}

// A point that is not a number: one line with the actor's name, 0, the stamp kept.
TEST_F(ChainHitsTest, NaNPointLogsTheActorsName) {
    uint32_t entries = AllocData(64), entry = AllocData(32);
    WriteWords(kNameEntries, {entries});
    WriteWords(actor + 32, {5});
    WriteWords(entries + 20, {entry});
    uint32_t history = History(0x44);
    Owner(0x45, 0);
    for (int k = 0; k < 6; ++k) {
        points[2] = {1, 2, 3};
        points[3] = {4, 5, 6};
        Point& bad = k < 3 ? points[2] : points[3];
        (&bad.x)[k % 3] = kNaN;
        logs.clear();
        EXPECT_EQ(Run(1, 2, 3), 0u) << k;
        ExpectLines(logs, {{0x01E0D1D0, kLogFormat, entry + 12}});
        EXPECT_EQ(ReadGuestU32(history + 3160), 0x44u);
    }
    EXPECT_TRUE(queries.empty());
}

// A segment is valid when the two lookup results have a bit in common (the cached point
// counts as 1): results 2 and 1, or 1 and 6, leave the segment out (no query, no cache, so
// the next lookup asks with switch 1 again). A point that is not a number is caught before
// the results are looked at.
TEST_F(ChainHitsTest, ValidIsTheBitwiseAndOfTheLookups) {
    std::map<uint32_t, std::pair<uint32_t, Point>> table{
        {0, {2, {1, 2, 3}}}, {1, {1, {4, 5, 6}}}, {2, {3, {7, 8, 9}}}, {3, {6, {10, 11, 12}}},
        {5, {0, {kNaN, 0, 0}}}, {6, {1, {0, 0, 0}}}};
    Fake(kTableLookup, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             lookups.push_back({a[0], a[2]});
             WritePoint(a[1], table[a[0]].second);
             return table[a[0]].first;
         }));
    respond = [&](const Query&) { return std::vector<uint32_t>{}; };
    EXPECT_EQ(Run(1, 0, 3), 0u);
    EXPECT_EQ(lookups, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 0}, {1, 1}, {2, 0}, {3, 0}}));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].start, (Point{4, 5, 6}));
    EXPECT_EQ(queries[0].end, (Point{7, 8, 9}));
    // A failed lookup that wrote a point that is not a number: the log line, 0.
    uint32_t entries = AllocData(64), entry = AllocData(32);
    WriteWords(kNameEntries, {entries});
    WriteWords(entries, {entry});
    EXPECT_EQ(Run(1, 5, 6), 0u);
    ExpectLines(logs, {{0x01E0D1D0, kLogFormat, entry + 12}});
}

// The index-table object: points from the actor's vertex locations by its table words; a
// -1 on either side or an object of another class skips the segment.
TEST_F(ChainHitsTest, IndexTablePoints) {
    WriteWords(actor + 780, {0});
    uint32_t table = AllocData(900);
    WriteWords(table + 36, {class2004});
    WriteWords(table + 700, {0xFFFFFFFF, 31, 42, 0xFFFFFFFF, 53, 64});
    WriteWords(actor + 772, {table});
    std::vector<uint32_t> vertices;
    Fake(kVertexLocation, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, actor);
             vertices.push_back(a[0]);
             WritePoint(a[1], {float(a[0]), 1.5f, -float(a[0])});
             return 0u;  // its result is not read
         }));
    respond = [&](const Query&) { return std::vector<uint32_t>{}; };
    EXPECT_EQ(Run(1, 0, 5), 0u);
    EXPECT_EQ(vertices, (std::vector<uint32_t>{31, 42, 53, 64}));
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].start, (Point{31, 1.5f, -31}));
    EXPECT_EQ(queries[0].end, (Point{42, 1.5f, -42}));
    EXPECT_EQ(queries[1].end, (Point{64, 1.5f, -64}));
    vertices.clear();
    WriteWords(table + 36, {Class()});
    EXPECT_EQ(Run(1, 0, 5), 0u);
    EXPECT_TRUE(vertices.empty());
}

// Guards: an exception in a query passes the segment's guard, then the routine's.
TEST_F(ChainHitsTest, GuardsNameTheBlocksInnerFirst) {
    points[0] = {1, 2, 3};
    points[1] = {4, 5, 6};
    pass_guards = true;
    Run(1, 0, 1);
    ExpectLines(history, {{0x229994, 0x24be78}, {0x229994, 0x24bed8}});
}

// The two entries in the hit walks, on the frame the routine builds: ebp, locals below it,
// ebx, esi, edi saved, the routine's guard and the segment's; ebx = the last segment.
TEST_F(ChainHitsTest, EntriesInTheHitWalks) {
    for (uint32_t entry : {kFirstWalkEntry, kHistoryWalkEntry}) {
        uint32_t flagged = Actor(kFlagged), a2044 = Actor(0, class2044), plain = Actor();
        uint32_t h1 = Hit(flagged, 0.5f, 0x100), h2 = Hit(a2044, 0.25f, 0x200), h3 = Hit(plain, 0.125f, 0x300);
        WriteWords(h1, {h2});
        WriteWords(h2, {h3});
        WriteWords(h3, {0});
        PrepareCall({mem_stack, actor, 0, 0, 0, 1, 0, 0, 25, 0});
        const uint32_t ret_esp = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0xEBEB0001});
        ctx.ebp = ctx.esp;
        const uint32_t locals = 80 + 64 * 44;
        ctx.esp -= locals;
        WriteWords(ctx.ebp - 12, {0, 0, level});     // owner 0, count 0, the level
        WriteWords(ctx.ebp - 16, {25});               // cached index
        WriteWords(ctx.ebp - 80, {2});                // the diagonal's walk
        ctx.esp -= 12;
        WriteWords(ctx.esp, {0xD1D10001, 0x51510001, 0xB0B00001});
        for (uint32_t name : {0x24bed8u, 0x24be78u}) {
            ctx.esp -= 20;
            WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fe8, name, 0, 0});
            WriteGuestU32(kpcr, ctx.esp);
        }
        const uint32_t chain = ReadGuestU32(ReadGuestU32(ReadGuestU32(kpcr)));
        ctx.ebx = 24;
        ctx.edi = actor;
        ctx.esi = h1;
        ctx.eax = ctx.ecx = ctx.edx = 0xCCCCCCCC;
        LookupGuestFunction(entry)(&ctx);
        auto got = List(ctx.eax);
        std::vector<uint32_t> want_actors = entry == kFirstWalkEntry ? std::vector<uint32_t>{plain, a2044}
                                                                      : std::vector<uint32_t>{plain, flagged};
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ((std::vector<uint32_t>{got[0][1], got[1][1]}), want_actors);
        EXPECT_EQ(ctx.esp, ret_esp + 4 + 40);
        EXPECT_EQ(ctx.ebp, 0xEBEB0001u);
        EXPECT_EQ(ctx.ebx, 0xB0B00001u);
        EXPECT_EQ(ctx.esi, 0x51510001u);
        EXPECT_EQ(ctx.edi, 0xD1D10001u);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        EXPECT_TRUE(queries.empty());
    }
}

}  // namespace TW_TEST_FILE_ID
