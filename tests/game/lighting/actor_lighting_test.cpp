// The lights of an actor: the candidate sort against std::sort and its own order for equal
// keys; the candidate add against the weight formula on seeded random lights and its edge
// rows; the plane-node walk over a small tree; the two gathering passes (the base colour and
// the pass's globals, the stop conditions, the threshold, the caps, the visibility re-tests
// and the box corners, the cached set's compaction, the fades over passes, the records
// prepared, the cached form's kept set) and the export of the records.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

#include "actor_lighting_fixture.h"
#include "actor_lighting_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

// ---- the sort ----

class CandidateSortTest : public ActorLightingFixture {
protected:
    // Actor i at base + 4 i, so that their weights (+600) lie side by side; the array holds
    // their addresses in index order.
    uint32_t base = 0, array = 0;
    // The two blocks are allocated on the first call and reused afterwards, with room for a little
    // over 1000 keys: the weight of actor 999 lies at 600 + 3996 = 4596, inside the 4704 bytes.
    // The actors are 4 bytes apart and therefore overlap, which works as long as the sort reads
    // nothing of an actor but the word at +600.
    void Make(const std::vector<int32_t>& keys) {
        const uint32_t n = static_cast<uint32_t>(keys.size());
        if (base == 0) {
            base = AllocData(4 * 1024 + 608);
            array = AllocData(4 * 1024 + 16);
        }
        for (uint32_t i = 0; i < n; ++i) {
            WriteGuestU32(base + 600 + 4 * i, static_cast<uint32_t>(keys[i]));
            WriteGuestU32(array + 4 * i, base + 4 * i);
        }
        // A guard word right behind the list, so that a swap one slot too far shows. It is written
        // again on each call because a shorter list after a longer one would otherwise leave an
        // old address there.
        WriteGuestU32(array + 4 * n, 0x5E771E00);
    }
    // Turns the sorted addresses back into actor indices, so that results compare directly with
    // index lists: the address base + 12 becomes 3. The list itself holds addresses, and the
    // weights stay where Make put them.
    std::vector<uint32_t> Order(size_t n) {
        std::vector<uint32_t> out;
        for (uint32_t a : ReadWords(array, n)) out.push_back((a - base) / 4);
        return out;
    }
};

// Unique keys leave one correct descending order, so std::sort can serve as the reference although
// it promises nothing about equal keys. The lengths lie on both sides of 8, the longest range that
// the selection pass handles without a partition, and go on to 1000.
TEST_F(CandidateSortTest, RandomUniqueWeightsComeOutHeaviestFirst) {
    std::mt19937 rng(0x14aca0);
    for (uint32_t n : {2u, 3u, 7u, 8u, 9u, 10u, 17u, 64u, 119u, 120u, 1000u}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<int32_t> keys(n);
            std::vector<uint32_t> bits(n);
            std::uniform_int_distribution<uint32_t> any;
            for (uint32_t i = 0; i < n; ++i) bits[i] = any(rng);
            std::sort(bits.begin(), bits.end());
            // Duplicates go because the reference order of equal keys is unspecified. The list may
            // end up shorter than n, which is why keys is resized and the later checks use
            // keys.size(). std::unique needs the sorted order, and the shuffle afterwards takes
            // that order away again.
            bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
            std::shuffle(bits.begin(), bits.end(), rng);
            keys.resize(bits.size());
            // The full 32-bit range is reinterpreted as signed, so about half of the keys are
            // negative. Bits of 0x80000000 become the smallest key and must come out last, where
            // an unsigned comparison would put them ahead of 0x7FFFFFFF.
            for (size_t i = 0; i < bits.size(); ++i) keys[i] = static_cast<int32_t>(bits[i]);
            Make(keys);
            CallCdecl(kSort, {array, static_cast<uint32_t>(keys.size())});
            std::vector<uint32_t> want(keys.size());
            std::iota(want.begin(), want.end(), 0u);
            std::sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
            ASSERT_EQ(Order(keys.size()), want) << "n " << n;
            ASSERT_EQ(ReadGuestU32(array + 4 * static_cast<uint32_t>(keys.size())), 0x5E771E00u);
        }
    }
}

// Short lists by the selection pass alone (the last of equal smallest keys goes to the back
// first), signed keys, and counts below 2 that leave the list alone.
TEST_F(CandidateSortTest, ShortListsAndCountsBelowTwo) {
    // The first row traced: keys 5, 3, 3, 7 have their last smallest key at index 2, which swaps
    // with the back and gives 0, 1, 3, 2. Of the remaining 5, 3, 7 the 3 goes back, giving 0, 3,
    // 1, 2, and then 5 swaps with 7 for the final 3, 0, 1, 2.
    struct Row {
        std::vector<int32_t> keys;
        int32_t count;
        std::vector<uint32_t> order;
    } rows[] = {
        {{5, 3, 3, 7}, 4, {3, 0, 1, 2}},
        {{2, 2, 2}, 3, {0, 1, 2}},
        {{-1, 5, INT32_MIN, 7}, 4, {3, 1, 0, 2}},
        {{9, 1, 4}, 0, {0, 1, 2}},
        {{9, 1, 4}, 1, {0, 1, 2}},
        {{9, 1, 4}, -1, {0, 1, 2}},
        {{9, 1, 4}, INT32_MIN, {0, 1, 2}},
    };
    for (const Row& r : rows) {
        Make(r.keys);
        // The count goes in as a raw word, so -1 arrives as 0xFFFFFFFF. The negative rows hold
        // only if the routine compares it as a signed number; read as unsigned it would send the
        // sort far beyond the three entries.
        CallCdecl(kSort, {array, static_cast<uint32_t>(r.count)});
        EXPECT_EQ(Order(r.keys.size()), r.order) << r.count;
    }
}

// The indices are sorted before the comparison, so this accepts any order of equal weights and
// fails when an address is lost or doubled. The exact order for the same 120 keys is checked by
// the next test.
TEST_F(CandidateSortTest, OneHundredAndTwentyEqualWeightsStayAPermutation) {
    Make(std::vector<int32_t>(120, 77));
    CallCdecl(kSort, {array, 120});
    std::vector<uint32_t> order = Order(120);
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> all(120);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(order, all);
}

// Lists with many equal weights come out in the order the routine's steps give: a model of
// the steps (selection of short ranges, the partition around the middle element, the longer
// part waiting on the range stack) over element indices.
TEST_F(CandidateSortTest, EqualWeightsComeOutInTheOrderOfTheSteps) {
    // Sorts a list of indices while the keys stay in place, with k(p) reading the key of whichever
    // actor now stands at position p. The result has the same form as Order and can be compared
    // with it entry by entry.
    const auto described = [](const std::vector<int32_t>& keys) {
        const int n = static_cast<int>(keys.size());
        std::vector<uint32_t> a(keys.size());
        std::iota(a.begin(), a.end(), 0u);
        const auto k = [&](int p) { return keys[a[p]]; };
        // The shorter part is worked on at once and the longer one waits, so a range continued
        // after a push has at most half the elements of the one before. The depth thus grows with
        // the logarithm of the length, and 32 slots are ample for 120 keys.
        std::vector<std::pair<int, int>> ranges(32, {0, 0});
        ranges[0] = {0, n - 1};
        // A push writes to the slot just read and then moves position one up, and the loop's
        // decrement brings it back to the pushed range. When a range ends without a push, the
        // decrement moves to the one waiting below, or to -1, which ends the sort.
        for (int position = 0; position >= 0; --position) {
            auto [lo, hi] = ranges[position];
            for (;;) {
                const int size = hi - lo + 1;
                if (size <= 8) {
                    // Moves the smallest key of the range to its back and shortens the range by
                    // one. The comparison is <=, so the last of several equal keys is taken; three
                    // equal keys therefore swap with themselves and keep their order, while <
                    // would turn them around.
                    for (; hi > lo; --hi) {
                        int m = lo;
                        for (int p = lo + 1; p <= hi; ++p)
                            if (k(p) <= k(m)) m = p;
                        std::swap(a[m], a[hi]);
                    }
                    break;
                }
                // The middle element becomes the pivot and waits at the front while the rest is
                // split. With nine elements from position 0 that is position 4, and the element
                // from the front takes its place there, which already changes the order among
                // equal keys.
                std::swap(a[lo + size / 2], a[lo]);
                const int32_t pivot = k(lo);
                int up = lo, down = hi + 1;
                for (;;) {
                    // The upward scan stops at a key equal to the pivot, the downward scan passes
                    // over it. With 120 equal keys, up stops at 1 and down runs to 0, so nothing
                    // is swapped and positions 1 to 119 wait as the next range: each partition
                    // takes off one element.
                    do ++up; while (up <= hi && k(up) > pivot);
                    do --down; while (down > lo && k(down) <= pivot);
                    if (down < up) break;
                    std::swap(a[up], a[down]);
                }
                // Puts the pivot in its final place. The positions before down now hold larger
                // keys and those from up onwards hold keys not above the pivot, so the two parts
                // can be sorted apart from each other.
                std::swap(a[lo], a[down]);
                // Compares the lengths of the two parts, each less one. On a tie the left part
                // waits and the right one goes on. Parts of fewer than two elements are neither
                // pushed nor continued, so a break here goes back to the range stack.
                if (down - 1 - lo >= hi - up) {
                    if (lo + 1 < down) ranges[position++] = {lo, down - 1};
                    if (!(up < hi)) break;
                    lo = up;
                } else {
                    if (up < hi) ranges[position++] = {up, hi};
                    if (!(lo + 1 < down)) break;
                    hi = down - 1;
                }
            }
        }
        return a;
    };
    std::mt19937 rng(0x14acb0);
    std::vector<std::vector<int32_t>> lists{std::vector<int32_t>(120, 77)};
    for (uint32_t n : {9u, 10u, 16u, 33u, 64u, 119u, 120u})
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<int32_t> keys(n);
            // Six possible keys, from -2000 to 3000, so that even the shortest list of nine must
            // contain equal ones. Lists of 120 hold about twenty of each, and the order among
            // those depends on each swap the routine makes.
            for (int32_t& key : keys) key = std::uniform_int_distribution<int32_t>(-2, 3)(rng) * 1000;
            lists.push_back(keys);
        }
    for (const std::vector<int32_t>& keys : lists) {
        Make(keys);
        CallCdecl(kSort, {array, static_cast<uint32_t>(keys.size())});
        ASSERT_EQ(Order(keys.size()), described(keys)) << "n " << keys.size();
    }
}

// ---- the candidates ----

class CandidatesTest : public ActorLightingFixture {
protected:
    // The guest address of the sphere's four words: the centre's x, y and z, then the radius. The
    // candidate routines take the sphere by this address.
    uint32_t sphere_at = 0;
    // The word at kStamp marks the current pass. An added light receives it at +608, and a light
    // that already carries it is passed over, so tests that call more than once with the same
    // lights must change the stamp or the light's own mark in between.
    void SetUp() override {
        ActorLightingFixture::SetUp();
        sphere_at = AllocData(16);
        const std::vector<uint32_t> s = SphereWords();
        WriteWords(sphere_at, {s[0], s[1], s[2], s[3]});
        WriteGuestU32(kStamp, 0x57A40001);
        WriteGuestU32(kCount, 0);
    }
    // The callees of the candidate models: the kind-19 class test and the radius slot.
    models::CandidateCallees Callees() {
        // A light counts as kind 19 when both the byte at +1001 and the class pointer at +36
        // agree. The byte alone is not enough, because an actor of another class may hold 19 there
        // too.
        return {[this](uint32_t a) { return ReadGuestU8(a + 1001) == 19 && ReadGuestU32(a + 36) == klass; },
                [this](uint32_t a) { return static_cast<double>(radius_values[a]); }};
    }
    // The candidate list, its count and stamp, the sphere, the target and the given lights,
    // a word either side where their blocks allow.
    GuestSnapshot CandidateState(const std::vector<uint32_t>& lights) {
        // The list range covers the full 120 entries, and the 1100 bytes of an actor take in the
        // highest fields used here, around +1012. The snapshot is deliberately wider than the
        // expected writes, so that a stray write to an unrelated field is noticed as well.
        std::vector<GuestRange> ranges = {{kCandidates, 4 * 120}, {kCount, 8}, {sphere_at, 16}, {target, 1100}};
        for (uint32_t a : lights) ranges.push_back({a, 1100});
        return SnapshotGuest(ranges);
    }
    // light_candidate_add as its callers enter it: eax, edi, bl, the sphere and a 0 word.
    void Add(uint32_t light, uint32_t fade) {
        PrepareCall({sphere_at, 0});
        ctx.eax = light;
        ctx.edi = target;
        ctx.ebx = 0xB0B0B000u | fade;
        ctx.ecx = 0xECC0ECC0;
        LookupGuestFunction(kCandidateAdd)(&ctx);
        // The two argument words are still on the stack after the return, so this routine leaves
        // their removal to its caller. The checks below hold it to preserving esi, edi and ebx.
        EXPECT_EQ(ctx.esp, kStackTop - 8);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, target);
        EXPECT_EQ(ctx.ebx, 0xB0B0B000u | fade);
    }
};

// Random lights around the target, of both group bits, under the round-down control word.
TEST_F(CandidatesTest, TheWeightIsTheFormulaOfDistanceReachAndStrength) {
    std::mt19937 rng(0x14d6f0);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const uint32_t light = MakeLight(0, 0, 0, 0, 0);
    ctx.fpu_control = 0x77F;
    int added = 0, left = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const std::array<float, 3> at{uniform(-60, 60), uniform(-60, 60), uniform(-60, 60)};  // drawn in order
        SetVector(light + 620, at[0], at[1], at[2]);
        radius_values[light] = uniform(0.0f, 80.0f);
        WriteGuestU8(light + 1002, static_cast<uint8_t>(rng()));
        // Bit 0 of the word at +1012 is the group bit. The other bits are random because they must
        // not matter, and each seventh trial sets bit 0 to put the light in the other group.
        WriteGuestU32(light + 1012, (rng() & 0xFFFFFFFEu) | (trial % 7 == 0 ? 1 : 0));
        // Poison in the four words from +600. An added light must change three of them, weight,
        // stamp and fade, and keep 0x0BAD0604 at +604; a light left out must keep its old stamp
        // word.
        WriteWords(light + 600, {0x0BAD0600, 0x0BAD0604, 0x0BAD0608, 0x0BAD060C});
        // The count starts at 5 so that the slot at byte 20, which is 4 x 5, is the next one. This
        // shows that an add appends behind the existing entries and does not start at the front.
        WriteGuestU32(kCount, 5);
        WriteGuestU32(kCandidates + 20, 0x0BAD1157);
        bool reaches = false;
        const int32_t w = Weight(light, &reaches, 1);
        const uint32_t fade = rng() & 0xFF;
        Add(light, fade);
        if (reaches) {
            ++added;
            ASSERT_EQ(ReadWords(light + 600, 4), (std::vector<uint32_t>{static_cast<uint32_t>(w), 0x0BAD0604,
                                                                         0x57A40001, fade}))
                << trial;
            ASSERT_EQ(ReadGuestU32(kCount), 6u);
            ASSERT_EQ(ReadGuestU32(kCandidates + 20), light);
        } else {
            ++left;
            ASSERT_EQ(ReadGuestU32(kCount), 5u) << trial;
            ASSERT_EQ(ReadGuestU32(light + 608), 0x0BAD0608u);
            ASSERT_EQ(ReadGuestU32(kCandidates + 20), 0x0BAD1157u);
        }
    }
    // Both outcomes must occur often enough, or the loop could pass while testing one branch
    // alone. The positions and radii are spread so that each gets well over a thousand of the 4000
    // trials.
    EXPECT_GT(added, 1000);
    EXPECT_GT(left, 1000);
}

TEST_F(CandidatesTest, TheStampTheGroupBitTheKind19LightAndTheEdgeOfTheReach) {
    // The last column records how early a light is decided. A stamped light and a kind-19 light
    // are settled without a radius call, whereas the group bit takes effect after the radius has
    // been asked for. The reach itself is exclusive: a light at exactly 50 is left out, as is one
    // with an unordered comparison.
    struct Row {
        const char* what;
        float y, z, radius;
        bool other_group, kind19, stamped;
        bool added, asks_radius;
    } rows[] = {
        // The target at (-3.5, 12.25, 7.75), the sphere's radius 10.5: a distance of 50 is a
        // reach of 39.5 + 10.5 exactly.
        {"at exactly the reach", 12.25f + 30, 7.75f + 40, 39.5f, false, false, false, false, true},
        {"just inside", 12.25f + 30, 7.75f + 40, 39.5001f, false, false, false, true, true},
        {"the other group, however close", 12.25f, 7.75f, 39.5f, true, false, false, false, true},
        {"an unordered reach", 12.25f, 7.75f, std::nanf(""), false, false, false, false, true},
        {"kind 19 of the other group, far away", 12.25f + 3000, 7.75f, 1.0f, true, true, false, true, false},
        {"stamped in this pass already", 12.25f, 7.75f, 39.5f, false, false, true, false, false},
    };
    for (const Row& r : rows) {
        const uint32_t light = MakeLight(-3.5f, r.y, r.z, 0xC5, r.radius);
        if (r.other_group) WriteGuestU32(light + 1012, 0x7FFFFFF1u);
        if (r.kind19) MakeKind19(light);
        // The mark of a light not yet seen is one below the current stamp, so the test is for
        // equality and not for some special value.
        WriteGuestU32(light + 608, r.stamped ? 0x57A40001u : 0x57A40000u);
        WriteGuestU32(kCount, 0);
        radius_calls.clear();
        Add(light, 0x9B);
        EXPECT_EQ(ReadGuestU32(kCount), r.added ? 1u : 0u) << r.what;
        EXPECT_EQ(radius_calls.size(), r.asks_radius ? 1u : 0u) << r.what;
        // A kind-19 light has its strength times 1024 as weight, whatever its distance: 0xC5 is
        // 197, so 201728. Its radius slot is not called and its group bit does not keep it out.
        if (r.kind19) EXPECT_EQ(ReadGuestU32(light + 600), 0xC5u << 10) << r.what;
        if (r.added) EXPECT_EQ(ReadGuestU32(light + 612), 0x9Bu) << r.what;
    }
}

// A tree of six plane nodes and the lights of its leaves, arranged so that one walk meets each way
// a node can be passed: straddled, positive side only, negative side only, and sides that lead to
// a child or to a leaf. A light in a leaf that must not be reached betrays a wrong turn.
class CandidateWalkTest : public CandidatesTest {
protected:
    uint32_t p1 = 0, p2 = 0, n1 = 0, other_group = 0, far19 = 0, trap = 0;
    // After the plane's normal and distance, SetNode takes the negative child, the positive child,
    // the negative leaf and the positive leaf, with -1 for none. The centre's distance from a
    // plane is compared with the radius 10.5: node 0 gives 7.75 and is straddled, node 2 gives
    // 12.25 - 30 = -17.75 and lies on the negative side, node 5 gives 7.75 + 100 = 107.75 and lies
    // on the positive side.
    void SetUp() override {
        CandidatesTest::SetUp();
        // The sphere at (-3.5, 12.25, 7.75), radius 10.5.
        SetNode(0, 0, 0, 1, 0, 2, 1, -1, -1);       // straddled: node 1 by recursion, then node 2
        // Both a leaf and a child are given on either side here. The leaf wins, so node 3 behind
        // it must stay unvisited.
        SetNode(1, 1, 0, 0, 0, 3, 3, 2, 1);         // straddled: leaf 1, then leaf 2 ends it (node 3 never)
        SetNode(2, 0, 1, 0, 30, 4, 3, -1, -1);      // negative side only: on to node 4
        SetNode(3, 0, 0, 1, -500, -1, -1, -1, 3);   // the trap
        SetNode(4, 0, 1, 0, 12.25f, -1, 5, 6, -1);  // straddled (distance 0): node 5, then leaf 6
        SetNode(5, 0, 0, 1, -100, -1, -1, -1, 4);   // positive side only: leaf 4, without actors
        p1 = MakeLight(-3, 12, 8, 200, 40);
        p2 = MakeLight(-4, 13, 7, 210, 40);
        n1 = MakeLight(-2, 11, 9, 220, 40);
        other_group = MakeLight(-3, 12, 8, 230, 40);
        WriteGuestU32(other_group + 1012, 0x7FFFFFF1u);
        // Far outside the reach and of the other group as well, so kind 19 is the sole reason for
        // it to appear in the list.
        far19 = MakeLight(900, 900, 900, 7, 1);
        WriteGuestU32(far19 + 1012, 0x7FFFFFF1u);
        MakeKind19(far19);
        // Close enough and of the right group to be added at once if its leaf were visited. An
        // untouched stamp on it therefore proves that the walk did not go there, which a distant
        // light could not show.
        trap = MakeLight(-3, 12, 8, 240, 40);
        // The word at +4 of a 20-byte leaf record is the start of its run in the actor list: leaf
        // 1 reads from 0, leaf 2 from 10, leaf 3 from 20 and leaf 6 from 30. Leaf 4 has
        // 0xFFFFFFFF, which stands for no actors, while leaf 2 has a valid start with an empty
        // run.
        const uint32_t leaf_runs[7] = {0, 0, 10, 20, 0xFFFFFFFF, 0, 30};
        for (uint32_t k = 0; k < 7; ++k) WriteGuestU32(leaves + 20 * k + 4, leaf_runs[k]);
        SetRun(0, {p1, other_group, p2});
        SetRun(10, {});
        SetRun(20, {trap});
        SetRun(30, {n1, p1, far19});
    }
    void Walk() { CallCdecl(kInSphere, {target, model, 0, sphere_at}); }
};

TEST_F(CandidateWalkTest, TheTreeIsWalkedPositiveSideFirst) {
    Walk();
    EXPECT_EQ(Candidates(), (std::vector<uint32_t>{p1, p2, n1, far19}));
    for (uint32_t a : {p1, p2, n1, far19}) EXPECT_EQ(ReadGuestU32(a + 608), 0x57A40001u);
    for (uint32_t a : {p1, p2, n1}) EXPECT_EQ(ReadGuestU32(a + 612), 0u);
    EXPECT_EQ(ReadGuestU32(trap + 608), kOldStamp);
    // Each actor asked for its radius once: p1 in its second leaf is stamped already.
    EXPECT_EQ(radius_calls, (std::vector<uint32_t>{p1, other_group, p2, n1}));
}

// Starting at 118 leaves two places, which p1 and p2 take. The light of the other group between
// them is asked for its radius but uses no place. Once the count is 120 the next leaf's n1 is
// neither measured nor stamped, so a later pass can still add it.
TEST_F(CandidateWalkTest, AFullListTakesNoMoreActors) {
    WriteGuestU32(kCount, 118);
    for (uint32_t i = 0; i < 118; ++i) WriteGuestU32(kCandidates + 4 * i, 0x0C000000u + i);
    Walk();
    EXPECT_EQ(ReadGuestU32(kCount), 120u);
    EXPECT_EQ(ReadWords(kCandidates + 4 * 118, 2), (std::vector<uint32_t>{p1, p2}));
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);  // the word after the list
    EXPECT_EQ(radius_calls, (std::vector<uint32_t>{p1, other_group, p2}));
    EXPECT_EQ(ReadGuestU32(n1 + 608), kOldStamp);
}

// A centre at exactly -radius from a plane is not on its positive side, one at exactly radius
// not on its negative side.
TEST_F(CandidateWalkTest, TheSidesAreTakenStrictly) {
    // Leaf 1, on the positive side, now holds p2 alone and leaf 2, on the negative side, n1 alone,
    // so the list tells which side was visited. A distance of 18.25 puts the centre at 7.75 -
    // 18.25 = -10.5 and must give n1; one of -2.75 puts it at 10.5 and must give p2.
    WriteGuestU32(leaves + 20 * 1 + 4, 40);
    WriteGuestU32(leaves + 20 * 2 + 4, 44);
    SetRun(40, {p2});
    SetRun(44, {n1});
    for (const auto& [distance, wanted] : {std::pair{18.25f, n1}, std::pair{-2.75f, p2}}) {
        SetNode(0, 0, 0, 1, distance, -1, -1, 2, 1);  // the centre's z 7.75, the radius 10.5
        // A new stamp for each round. Without it n1, added in the first round, would be skipped in
        // the second even if its side were wrongly visited, and the mistake would stay hidden.
        WriteGuestU32(kStamp, ReadGuestU32(kStamp) + 1);
        WriteGuestU32(kCount, 0);
        Walk();
        EXPECT_EQ(Candidates(), std::vector<uint32_t>{wanted}) << distance;
    }
}

// A node whose negative side has neither leaf nor child ends the walk there. The node array
// starts one node in, so that an index of -1 followed as a child would reach the trap node
// before it, whose leaf lists the trap light.
TEST_F(CandidateWalkTest, ANegativeSideWithoutLeafOrChildEndsTheWalk) {
    // A node takes 72 bytes and SetNode still counts from the old start, so its node 1 is now the
    // walk's node 0 and its node 0 sits at index -1.
    WriteGuestU32(model + 88, nodes + 72);
    SetNode(0, 0, 0, 1, -500, -1, -1, -1, 3);   // index -1: the trap's leaf
    SetNode(1, 0, 0, 1, 0, -1, -1, -1, 1);      // index 0, straddled: leaf 1 (p1, p2), then no more
    Walk();
    EXPECT_EQ(Candidates(), (std::vector<uint32_t>{p1, p2}));
    EXPECT_EQ(ReadGuestU32(trap + 608), kOldStamp);
}

// ---- the gathering passes ----

class GatherTest : public ActorLightingFixture {
protected:
    void Tree(const std::vector<uint32_t>& lights) { SetRun(0, lights); }
    // The base colour the pass computes for the target.
    std::array<float, 3> BaseColour(uint32_t colour) const {
        // The glow byte at +900 has two forms. A value of 255 selects a sine of the view time with
        // its own rate, scale and offset, and other values are scaled directly. Either result is
        // narrowed to float before it is added to the three channels, and the expectation must
        // round at the same points to match bit for bit.
        const uint32_t glow_byte = ReadGuestU8(target + 900);
        const double g = glow_byte == 255
                             ? static_cast<float>(std::sin(F64At(view + 200) * F64At(kGlowRate)) *
                                                      F64At(kGlowScale) +
                                                  F64At(kGlowOffset))
                             : static_cast<float>(glow_byte * F64At(kByteScale));
        // The channels are stored in reverse: channel 0 comes from the byte at +1218, channel 1
        // from +1217 and channel 2 from +1216. Each is narrowed to float once, after the glow has
        // been added.
        std::array<float, 3> out{};
        for (uint32_t c = 0; c < 3; ++c)
            out[c] = static_cast<float>(ReadGuestU8(colour + 1218 - c) * D(kColourScale) + g);
        return out;
    }
    // Puts a double together from two guest words, the low half at the address and the high half 4
    // bytes on. Values wider than float must be read this way for the expected products to keep
    // full precision.
    static double F64At(uint32_t a) { return std::bit_cast<double>(uint64_t{ReadGuestU32(a + 4)} << 32 | ReadGuestU32(a)); }
    // Compares the item with pairs of light and fade: the count at the start, then per entry the
    // light, its fade byte and its object index. The index is read from the light's +4, which is
    // where the next pass looks for a match. A null item ends the check before it is read.
    void ExpectEntries(const std::vector<std::vector<uint32_t>>& want, uint32_t stride = 12, uint32_t first = 12) {
        const uint32_t item = Item();
        ASSERT_NE(item, 0u);
        ASSERT_EQ(ReadGuestU32(item), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const uint32_t e = item + first + stride * static_cast<uint32_t>(i);
            EXPECT_EQ(ReadGuestU32(e), want[i][0]) << i;
            EXPECT_EQ(ReadGuestU8(e + 4), want[i][1]) << i;
            EXPECT_EQ(ReadGuestU32(e + 8), ReadGuestU32(want[i][0] + 4)) << i;
        }
    }
};

TEST_F(GatherTest, AnUnlitTargetGetsTheBaseColourAndThePassGlobals) {
    struct Row {
        uint32_t glow, own_colour, set_up;
    } rows[] = {{0x47, 1, 1}, {255, 0, 0}, {0, 1, 0}};
    for (const Row& r : rows) {
        WriteGuestU8(target + 900, static_cast<uint8_t>(r.glow));
        WriteGuestU32(target + 540, r.own_colour ? colour_actor : 0);
        WriteGuestU8(target + 548, static_cast<uint8_t>(r.set_up));
        // Bit 0 of +916 keeps the target from taking lights, so the pass ends after its set-up and
        // the checks below see the globals and the base colour alone: no cache call, no added
        // record and the pinned cursor at its start.
        WriteGuestU8(target + 916, 0x81);
        // The cursor stands five records on, as if a pass had just ended, and must be back at the
        // first record afterwards. The poison in the fourth word of the base colour must likewise
        // give way to 0.
        WriteGuestU32(kCursor, kRecords + 5 * 180);
        WriteGuestU32(kBase + 12, 0x0BAD0B0C);
        RunGather();
        const std::array<float, 3> want = BaseColour(r.own_colour ? colour_actor : world_actor);
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(F32At(kBase + 4 * c), want[c]) << r.glow << " " << c;
        EXPECT_EQ(ReadGuestU32(kBase + 12), 0u);
        EXPECT_EQ(ReadWords(kMarkStack, 3), (std::vector<uint32_t>{0x2c2eec, 0x01E0F000, 0xC4A1C000}));
        EXPECT_EQ(ReadGuestU32(kPassScene), scene);
        EXPECT_EQ(ReadGuestU32(kPassLevel), level);
        EXPECT_EQ(ReadGuestU32(kWorldGlobal), world_actor);
        EXPECT_EQ(ReadGuestU32(kTargetGlobal), target);
        EXPECT_EQ(ReadGuestU32(kColourGlobal), r.own_colour ? colour_actor : world_actor);
        EXPECT_EQ(ReadWords(kMapFrame, 12), ReadWords(kIdentity, 12));
        EXPECT_EQ(ReadGuestU32(kCursor), kRecords);
        EXPECT_EQ(ReadGuestU32(kBrightnessGlobal), 0x3F5A5A5Au);
        EXPECT_EQ(cast_calls, std::vector<uint32_t>{level});
        EXPECT_EQ(cast_handler, 0x1a5130u);
        EXPECT_EQ(cast_try_state, 0u);
        // The byte at +548 tells whether the target has been set up. A set value suppresses the
        // call; a zero leads to exactly one, with the arguments 1 and 0.
        EXPECT_EQ(set_up_calls.size(), r.set_up ? 0u : 1u);
        if (!r.set_up) {
            EXPECT_EQ(set_up_calls[0].self, target);
            EXPECT_EQ(set_up_calls[0].a0, 1u);
            EXPECT_EQ(set_up_calls[0].a1, 0u);
        }
        EXPECT_TRUE(cache_calls.empty());
        EXPECT_TRUE(adds.empty());
        EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);
    }
}

// Each row breaks or keeps one condition while the others stay met, so a failure names its cause.
// The near misses, 0xFFFFFFFE at +916 and -2 at +544, show that bit 0 and the exact value -1
// decide there, not some nonzero or negative value.
TEST_F(GatherTest, NoLightsUnlessTheTargetTakesThemInALitView) {
    struct Row {
        const char* what;
        uint32_t address, value;
        bool gathers;
    } rows[] = {
        {"bit 0 of +916", target + 916, 0xFFFFFF01u, false},
        {"other bits of +916", target + 916, 0xFFFFFFFEu, true},
        {"+544 of -1", target + 544, 0xFFFFFFFFu, false},
        {"+544 of -2", target + 544, 0xFFFFFFFEu, true},
        {"no leaf records", model + 292, 0, false},
        {"Q's mode 4", q_object + 2524, 4, false},
        {"P's word 1", p_object + 72, 1, false},
    };
    for (const Row& r : rows) {
        // The old word is put back at the end of the row, or the conditions would pile up and
        // later rows would stop for the wrong reason. The cache is emptied too, so that a
        // gathering pass shows as two calls, a failed get and a create.
        const uint32_t kept = ReadGuestU32(r.address);
        WriteGuestU32(r.address, r.value);
        cache.clear();
        RunGather();
        EXPECT_EQ(cache_calls.size(), r.gathers ? 2u : 0u) << r.what;
        EXPECT_EQ(ReadGuestU32(kPinnedCursor), r.gathers ? kPinnedItems + 4 : kPinnedItems) << r.what;
        WriteGuestU32(r.address, kept);
    }
}

// The sorted weights about 800, 120 and 90: the threshold is an eighth of the first, about 100.
TEST_F(GatherTest, AWeightBelowAnEighthOfTheHeaviestFades) {
    const uint32_t heavy = LightOfWeight(803), middle = LightOfWeight(120), light = LightOfWeight(90);
    Tree({light, heavy, middle});
    visible = {heavy, middle, light};
    bool reaches = false;
    const int32_t w_heavy = Weight(heavy, &reaches), w_middle = Weight(middle, &reaches), w_light = Weight(light, &reaches);
    // The requested weights are approximate, so the real ones are checked before the run. Integer
    // division gives a threshold of 100 for a heaviest weight from 800 to 807.
    ASSERT_EQ(w_heavy / 8, 100);
    ASSERT_GE(w_middle, 100);
    ASSERT_LT(w_light, 100);
    ASSERT_GT(w_light, 90 - 3);
    RunGather();
    EXPECT_EQ(Candidates(), (std::vector<uint32_t>{heavy, middle, light}));
    EXPECT_EQ(Added(), (std::vector<uint32_t>{heavy, middle}));
    for (const AddCall& a : adds) {
        EXPECT_EQ(a.self, this_object);
        EXPECT_EQ(a.exclude, target);
    }
    EXPECT_EQ(Fade(heavy), 255u);
    EXPECT_EQ(Fade(middle), 255u);
    EXPECT_EQ(Fade(light), 0u);
    EXPECT_EQ(line_calls.size(), 2u);  // the faded light is never tested
    ExpectEntries({{heavy, 255}, {middle, 255}});
    // The cache item under the target's key, in the first slot of the pinned list.
    ASSERT_EQ(cache_calls.size(), 2u);
    EXPECT_EQ(key_calls, (std::vector<uint32_t>{48, target}));
    EXPECT_EQ(cache_calls[0].routine, kCacheGet);
    EXPECT_EQ(cache_calls[0].cache, kMemCache);
    // The cache key is the target's object index times 256 plus 48, here 0x2A7 x 256 + 48 =
    // 173872.
    EXPECT_EQ(cache_calls[0].id_low, 0x2A7u * 256 + 48);
    EXPECT_EQ(cache_calls[0].slot, kPinnedItems);
    EXPECT_EQ(cache_calls[0].alignment, 8u);
    EXPECT_EQ(cache_calls[1].routine, kCacheCreate);
    // Room for 16 entries: a header of 12 bytes and 16 entries of 12 make 204. That covers two
    // classes with eight lights each, the larger cap that +776 selects.
    EXPECT_EQ(cache_calls[1].size, 204u);
    EXPECT_EQ(cache_calls[1].alignment, 8u);
    EXPECT_EQ(cache_calls[1].extra, 0u);
    // Each record prepared without a light map, its colour times its light's fade.
    ASSERT_EQ(prepares.size(), 2u);
    const double f = 255 * F64At(kByteScale);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(prepares[k].record, kRecords + 180 * k);
        EXPECT_EQ(prepares[k].map, 0u);
        EXPECT_EQ(prepares[k].scene, scene);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(F32At(kRecords + 180 * k + 140 + 4 * i), static_cast<float>(PreparedColour(float(k + 1), i) * f));
    }
}

// Four lights of each class (eight with +776), a kind-19 light with the class bit counting in
// both (so the fourth light of its class is one too many) and setting no threshold; a light
// exempt from the test is chosen unseen.
TEST_F(GatherTest, TheCapsCountEachClassOnItsOwn) {
    for (uint32_t raised : {0u, 1u}) {
        object_table.clear();
        cache.clear();
        // Its weight is 200 x 1024 = 204800, which puts it first in the sorted list. If it set the
        // threshold, an eighth of it, 25600, would shut out the other nine lights, so their
        // presence among the added ones proves that the threshold comes from the next light.
        const uint32_t k19 = MakeLight(-3.5f, 12.25f, 30, 200, 1);
        MakeKind19(k19);
        WriteGuestU32(k19 + 40, 0xFFFF0001u);
        std::vector<uint32_t> plain, classed;
        // The plain lights weigh about 900 down to 740 and the classed ones about 500 down to 380.
        // They are well above an eighth of 900, about 112, so a light that drops out here does so
        // through its cap.
        for (int i = 0; i < 5; ++i) plain.push_back(LightOfWeight(900 - 40 * i));
        for (int i = 0; i < 4; ++i) {
            classed.push_back(LightOfWeight(500 - 40 * i));
            WriteGuestU32(classed.back() + 40, 0x00010001u);
        }
        // The bit 0x200 at +940 exempts this light from the visibility test. It is missing from
        // the visible list on purpose: it must be chosen all the same, and no line check may name
        // it.
        WriteGuestU32(plain[2] + 940, 0x200);
        WriteGuestU32(target + 776, raised);
        Tree({classed[1], plain[4], classed[3], plain[0], k19, plain[3], classed[0], plain[1], classed[2], plain[2]});
        visible = {k19, plain[0], plain[1], plain[3], plain[4], classed[0], classed[1], classed[2], classed[3]};
        RunGather();
        ASSERT_EQ(Candidates(), (std::vector<uint32_t>{k19, plain[0], plain[1], plain[2], plain[3], plain[4], classed[0],
                                                       classed[1], classed[2], classed[3]}));
        // With the cap of four, the kind-19 light takes one place in both classes and three are
        // left in each. With +776 set the cap is eight, and the counts of six and five both fit.
        std::vector<uint32_t> want{k19, plain[0], plain[1], plain[2], classed[0], classed[1], classed[2]};
        if (raised)
            want = {k19, plain[0], plain[1], plain[2], plain[3], plain[4], classed[0], classed[1], classed[2], classed[3]};
        EXPECT_EQ(Added(), want) << raised;
        if (!raised) EXPECT_EQ(Fade(classed[3]), 0u);
        for (const LineCall& l : line_calls) {
            EXPECT_NE(l.light, k19);
            EXPECT_NE(l.light, plain[2]);
        }
        if (!raised) {
            EXPECT_EQ(Fade(plain[3]), 0u);
            EXPECT_EQ(Fade(plain[4]), 0u);
        }
    }
}

// A full record array refuses every record: the lights still count as chosen, so the fifth
// falls out by the cap, and nothing is prepared.
TEST_F(GatherTest, ARefusedRecordStillCountsAsChosen) {
    std::vector<uint32_t> lights;
    for (int i = 0; i < 5; ++i) lights.push_back(LightOfWeight(700 - 10 * i));
    Tree(lights);
    visible = lights;
    // The fade and the cached entry depend on a light being chosen, not on its record being
    // stored. The first four keep a fade of 255 and their entries, although the record cursor does
    // not move.
    records_full = true;
    RunGather();
    EXPECT_EQ(Added(), (std::vector<uint32_t>{lights[0], lights[1], lights[2], lights[3]}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Fade(lights[i]), 255u) << i;
    EXPECT_EQ(Fade(lights[4]), 0u);
    EXPECT_EQ(ReadGuestU32(kCursor), kRecords);
    EXPECT_TRUE(prepares.empty());
    ExpectEntries({{lights[0], 255}, {lights[1], 255}, {lights[2], 255}, {lights[3], 255}});
}

TEST_F(GatherTest, ABlockedLightIsTracedFromTheCornersOfTheTargetsBoxOutsideEveryZone) {
    const uint32_t seen = LightOfWeight(700), hidden = LightOfWeight(600);
    Tree({seen, hidden});
    // The first light is blocked from the target's own position and visible from corner 5 of the
    // box. The second is not listed anywhere and stays blocked from the target and from the eight
    // corners.
    visible_corner[seen] = 5;
    for (uint8_t zone : {0, 1}) {
        cache.clear();
        leaf_zone = zone;
        RunGather();
        ASSERT_EQ(leaf_calls.size(), 2u);
        for (const LeafCall& l : leaf_calls) {
            EXPECT_EQ(l.model, model);
            EXPECT_EQ(l.fallback, 0xFA11BAC4u);
            EXPECT_EQ(l.point, (std::array<float, 3>{-3.5f, 12.25f, 7.75f}));
        }
        // With a nonzero zone the search ends after the leaf lookup: one line check per light, no
        // box, and neither light is chosen. Zone 0 is the case that goes on to the corners.
        if (zone != 0) {
            EXPECT_TRUE(box_calls.empty());
            EXPECT_EQ(line_calls.size(), 2u);
            EXPECT_TRUE(Added().empty());
            continue;
        }
        ASSERT_EQ(box_calls.size(), 2u);
        EXPECT_EQ(box_source_calls, (std::vector<uint32_t>{target, target}));
        EXPECT_EQ(box_calls[0].self, box_source);
        EXPECT_EQ(box_calls[0].actor, target);
        EXPECT_EQ(box_calls[0].word, 0u);
        // seen: the target, then corners 0 to 5; hidden: the target, then all eight.
        ASSERT_EQ(line_calls.size(), 1u + 6 + 1 + 8);
        // The calls in order: number 0 tests the first light from the target, 1 to 6 test it from
        // corners 0 to 5 and stop at the hit, number 7 tests the second light from the target, and
        // 8 to 15 run through its eight corners.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(line_calls[1 + k].start, Corner(k)) << k;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(line_calls[8 + k].start, Corner(k)) << k;
        for (const LineCall& l : line_calls) {
            EXPECT_EQ(l.model, model);
            EXPECT_EQ(l.actor, 0u);
            EXPECT_EQ(l.result_words, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}));
        }
        EXPECT_EQ(Added(), std::vector<uint32_t>{seen});
        EXPECT_EQ(Fade(seen), 255u);
    }
}

// Outside a new item's pass a light is tested again only when its object index matches the
// frame counter in the low 4 bits (the counter's are 3).
TEST_F(GatherTest, VisibilityIsTestedAgainOnASixteenthOfTheFrames) {
    const uint32_t retested = LightOfWeight(700), kept = LightOfWeight(600);
    // The lights get new object indices after they were created. The table must follow, because
    // the second pass looks the cached entries up by index and would drop a light whose index
    // leads nowhere.
    object_table.erase(ReadGuestU32(retested + 4));
    object_table.erase(ReadGuestU32(kept + 4));
    WriteGuestU32(retested + 4, 0x7713);
    WriteGuestU32(kept + 4, 0x771B);  // the counter's low 3 bits, not its low 4
    object_table[0x7713] = retested;
    object_table[0x771B] = kept;
    Tree({retested, kept});
    visible = {retested, kept};
    RunGather();
    EXPECT_EQ(line_calls.size(), 2u);
    // Nothing is visible from here on, and the nonzero zone keeps the corner traces away, so a
    // retest shows as one line check. The light that is not tested keeps its full fade, since its
    // last result still holds.
    visible.clear();
    leaf_zone = 1;
    RunGather();
    ASSERT_EQ(line_calls.size(), 1u);
    EXPECT_EQ(line_calls[0].light, retested);
    EXPECT_EQ(Added(), (std::vector<uint32_t>{retested, kept}));
    // A fall of 60 from 255 gives 195, and clearing bit 0 makes it 194.
    EXPECT_EQ(Fade(retested), 194u);
    EXPECT_EQ(Fade(kept), 255u);
}

// An entry without a light is dropped too, without a lookup of its index.
TEST_F(GatherTest, ADestroyedCachedLightIsDropped) {
    const uint32_t moved = LightOfWeight(800), destroyed = LightOfWeight(700), a = LightOfWeight(600),
                   b = LightOfWeight(500);
    Tree({moved, destroyed, a, b});
    visible = {moved, destroyed, a, b};
    RunGather();
    ExpectEntries({{moved, 255}, {destroyed, 255}, {a, 255}, {b, 255}});
    const uint32_t item = Item();
    // A fifth entry with a null light, with the count raised to include it. Its index is absent
    // from the expected lookups, so the null is recognised before the object table is asked.
    WriteWords(item + 12 + 12 * 4, {0, 0x33, 0x6E0F});  // index 0x6E0F names no object
    WriteGuestU32(item, 5);
    // The index of the first light now leads to another actor, as when a slot has been given to a
    // new object. The entry's own pointer no longer agrees with the lookup and the entry is
    // dropped. The second light is found under its index but has bit 0 of +392 set, which marks it
    // as destroyed.
    object_table[ReadGuestU32(moved + 4)] = b;
    WriteGuestU32(destroyed + 392, 0x00010001);
    // With an empty tree, the two lights found afterwards can come from the cached item alone.
    Tree({});
    WriteGuestU32(a + 612, 0x11);  // the cached fade byte comes back
    RunGather();
    EXPECT_EQ(index_calls, (std::vector<uint32_t>{ReadGuestU32(moved + 4), ReadGuestU32(destroyed + 4),
                                                  ReadGuestU32(a + 4), ReadGuestU32(b + 4)}));
    EXPECT_EQ(Candidates(), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(Added(), (std::vector<uint32_t>{a, b}));
    ExpectEntries({{a, 255}, {b, 255}});
}

// A chosen light rises by D (60 here) and keeps bit 0, one left out falls by D with bit 0
// clear; it keeps a record while its fade is above 0 and its place in the item above 1.
TEST_F(GatherTest, FadesRiseAndFallOverPasses) {
    // The passes traced: a new item starts at 255; a failed test gives 255 - 60 = 195, stored as
    // 194; an untested pass falls to 134; a successful test gives 194, stored as 195; the next
    // untested pass rises to 255. Bit 0 thus remembers the last result between tests and tells
    // which way to go. From 14 the next fall stops at 0 and does not wrap.
    const uint32_t light = LightOfWeight(700);
    object_table.erase(ReadGuestU32(light + 4));
    WriteGuestU32(light + 4, 0x8883);
    object_table[0x8883] = light;
    Tree({light});
    leaf_zone = 1;
    struct Pass {
        bool tested, seen;
        uint32_t fade;
    } passes[] = {
        {true, true, 255},  {true, false, 194},  {false, false, 134}, {true, true, 195}, {false, false, 255},
        {true, false, 194}, {false, false, 134}, {false, false, 74},  {false, false, 14}, {false, false, 0},
        {false, false, 0},
    };
    for (const Pass& p : passes) {
        // The light's index 0x8883 ends in 3, so a frame counter ending in 3 has it tested in this
        // pass and one ending in 4 does not.
        WriteGuestU32(view + 132, p.tested ? 0x00C0FFE3u : 0x00C0FFE4u);
        visible.clear();
        if (p.seen) visible = {light};
        const uint32_t before = Fade(light);
        RunGather();
        EXPECT_EQ(Fade(light), p.fade) << before;
        EXPECT_EQ(line_calls.size(), p.tested ? 1u : 0u) << before;
        EXPECT_EQ(adds.size(), p.fade > 0 ? 1u : 0u) << before;
        if (p.fade > 1)
            ExpectEntries({{light, p.fade}});
        else
            ExpectEntries({});
        if (p.fade > 0) {
            const double f = p.fade * F64At(kByteScale);
            EXPECT_EQ(F32At(kRecords + 140), static_cast<float>(PreparedColour(1, 0) * f)) << before;
        }
    }
}

// A view time before the previous one gives a fade step of 0, not a negative one.
TEST_F(GatherTest, AFadeStepBelowZeroIsZero) {
    const uint32_t light = LightOfWeight(700);
    Tree({light});
    visible = {light};
    RunGather();
    EXPECT_EQ(Fade(light), 255u);
    visible.clear();
    leaf_zone = 1;
    WriteDouble(view + 200, 9.95);  // -0.05 x 121: -6
    // Sixteen consecutive counters match the light's low four index bits exactly once. Until then
    // it stays chosen and rises by 0; at the test bit 0 is cleared, giving 254, and later passes
    // fall by 0. A step of -6 would have raised the fade when it should fall.
    for (uint32_t counter = 0; counter < 16; ++counter) {
        WriteGuestU32(view + 132, counter);  // one of them tests the light again
        RunGather();
    }
    EXPECT_EQ(Fade(light), 254u);
    EXPECT_EQ(ftol_returns, std::vector<uint32_t>{0x14db2f});
}

TEST_F(GatherTest, TheExtraListIsWalkedAtFullFadeWhileTheListHasRoom) {
    std::vector<uint32_t> tree;
    // The tree fills 119 of the 120 places, so the first light of the extra list takes the last
    // one and the second finds the list full. The node links are an actor at +12 and the next node
    // at +16, with null at the end.
    for (int i = 0; i < 119; ++i) tree.push_back(LightOfWeight(900 - i));
    Tree(tree);
    const uint32_t e1 = LightOfWeight(300), e2 = LightOfWeight(200);
    const uint32_t node2 = AllocData(20), node1 = AllocData(20);
    WriteWords(node1 + 12, {e1, node2});
    WriteWords(node2 + 12, {e2, 0});
    RunGather(node1);
    EXPECT_EQ(ReadGuestU32(kCount), 120u);
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems + 4);  // the word after the list
    const std::vector<uint32_t> c = Candidates();
    EXPECT_NE(std::find(c.begin(), c.end(), e1), c.end());
    EXPECT_EQ(std::find(c.begin(), c.end(), e2), c.end());
    EXPECT_EQ(ReadGuestU32(e2 + 608), kOldStamp);
    // e1 came in at 255 and, not seen, falls by D.
    EXPECT_EQ(Fade(e1), 194u);
}

TEST_F(GatherTest, ANullTargetIsAnAssertion) {
    const std::vector<uint32_t> s = SphereWords();
    EXPECT_DEATH(CallThiscall(kGather, this_object, {scene, 0, 0, 0, s[0], s[1], s[2], s[3]}),
                 "0014D970 cannot go on: no target actor");
    EXPECT_DEATH(CallThiscall(kGatherCached, this_object, {scene, 0, 0, 0, s[0], s[1], s[2], s[3], 1}),
                 "0014E700 cannot go on: no target actor");
    // The report's texts and line, printed: the death test's child alone sees them.
    Fake(kAssertFail, [](GuestContext* c) {
        std::fprintf(stderr, "assertion %08X %08X line %u\n", ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                     ReadGuestU32(c->esp + 12));
        c->esp += 4;
    });
    EXPECT_DEATH(CallThiscall(kGather, this_object, {scene, 0, 0, 0, s[0], s[1], s[2], s[3]}),
                 "assertion 0025C0F8 0025BDF4 line 3899");
    EXPECT_DEATH(CallThiscall(kGatherCached, this_object, {scene, 0, 0, 0, s[0], s[1], s[2], s[3], 1}),
                 "assertion 0025C0F8 0025BDF4 line 4214");
}

// ---- the cached pass ----

class CachedGatherTest : public GatherTest {
protected:
    // The cached form has its own layout: a header of 16 bytes and entries of 16, with the light's
    // weight as a float in the last word. The fade, index and weight are compared with what the
    // lights themselves hold after the pass.
    void ExpectWeightedEntries(const std::vector<uint32_t>& lights) {
        const uint32_t item = Item();
        ASSERT_EQ(ReadGuestU32(item), lights.size());
        for (size_t i = 0; i < lights.size(); ++i) {
            const uint32_t e = item + 16 + 16 * static_cast<uint32_t>(i);
            EXPECT_EQ(ReadGuestU32(e), lights[i]) << i;
            EXPECT_EQ(ReadGuestU8(e + 4), Fade(lights[i]) & 0xFF) << i;
            EXPECT_EQ(ReadGuestU32(e + 8), ReadGuestU32(lights[i] + 4)) << i;
            EXPECT_EQ(F32At(e + 12), static_cast<float>(static_cast<int32_t>(ReadGuestU32(lights[i] + 600)))) << i;
        }
    }
};

// Eight lights of each class, one line check per test (a blocked light fades without a leaf
// lookup), weighted entries in a 272-byte item.
TEST_F(CachedGatherTest, TheCachedPassCapsAtEightAndTestsOnce) {
    std::vector<uint32_t> lights;
    for (int i = 0; i < 10; ++i) lights.push_back(LightOfWeight(900 - 10 * i));
    Tree(lights);
    visible = lights;
    // The third light is blocked. It costs a line check but no place under the cap, so lights 0, 1
    // and 3 to 8 fill the eight places after nine checks, and the tenth light is left out
    // untested.
    visible.erase(visible.begin() + 2);
    RunCached(0);
    EXPECT_EQ(cast_handler, 0x1a5140u);
    ASSERT_EQ(cache_calls.size(), 2u);
    // A header of 16 bytes and 16 entries of 16 make 272, again two classes of eight.
    EXPECT_EQ(cache_calls[1].size, 272u);
    EXPECT_TRUE(leaf_calls.empty());
    EXPECT_EQ(line_calls.size(), 9u);
    std::vector<uint32_t> want = lights;
    want.pop_back();
    want.erase(want.begin() + 2);
    EXPECT_EQ(Added(), want);
    EXPECT_EQ(Fade(lights[2]), 0u);
    EXPECT_EQ(Fade(lights[9]), 0u);
    ExpectWeightedEntries(want);
}

// A set kept as it is brings its weights back truncated: the threshold is an eighth of the
// first one's, truncated toward zero, and a weight equal to it is still chosen.
TEST_F(CachedGatherTest, KeptWeightsSetTheThresholdTruncated) {
    // In the first row 800.9 becomes 800 and the threshold 100, so 100.7 counts as 100 and is kept
    // while 99.99 counts as 99. In the second, both become -1 and -1 / 8 is 0: the first light,
    // which sets the threshold, is still chosen, and the second lies below it. Rounding down would
    // give -1 and keep both.
    struct Row {
        std::vector<float> weights;
        std::vector<bool> chosen;
    } rows[] = {
        {{800.9f, 100.7f, 99.99f}, {true, true, false}},
        {{-1.5f, -1.7f}, {true, false}},
    };
    WriteGuestU8(target + 40, 1);
    for (const Row& r : rows) {
        object_table.clear();
        cache.clear();
        std::vector<uint32_t> lights;
        for (size_t i = 0; i < r.weights.size(); ++i) lights.push_back(MakeLight(-3.5f, 12.25f, 8, 9, 1));
        visible = lights;
        // The item as an earlier pass left it: the weighted entries, each fade odd (seen).
        const uint32_t item = AllocData(32 + 272), data = item + 32;
        WriteGuestU32(data, static_cast<uint32_t>(lights.size()));
        for (size_t i = 0; i < lights.size(); ++i) {
            const uint32_t e = data + 16 + 16 * static_cast<uint32_t>(i);
            WriteWords(e, {lights[i], r.chosen[i] ? 0x29u : 0x15u, ReadGuestU32(lights[i] + 4), Bits(r.weights[i])});
        }
        cache[uint64_t{ReadGuestU32(target + 4)} * 256 + 48] = {item, data};
        RunCached(1);
        EXPECT_TRUE(radius_calls.empty());  // not searched, not measured
        std::vector<uint32_t> want;
        for (size_t i = 0; i < lights.size(); ++i) {
            EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(lights[i] + 600)), static_cast<int32_t>(r.weights[i])) << i;
            if (r.chosen[i]) want.push_back(lights[i]);
        }
        EXPECT_EQ(Added(), want) << r.weights[0];
    }
}

// A target that keeps its set gets its cached lights back as they were, without the range
// test; with the reuse flag and a set, the tree is not searched.
TEST_F(CachedGatherTest, ATargetThatKeepsItsSetGetsItBackAsItWas) {
    // A target keeps its set when bit 0 of +40 is set, or when +392 has 0x200 and bit 7 of the
    // byte at +1012 is clear. Skipping the tree needs more: a kept set and the reuse flag. The
    // last two rows pass the flag without a kept set, and the tree is still searched.
    struct Row {
        const char* what;
        uint32_t flags40, flags392, byte1012, reuse;
        bool keeps, walks;
    } rows[] = {
        {"bit 0 of +40, reused", 0x01, 0, 0, 1, true, false},
        {"bit 0 of +40, not reused", 0x01, 0, 0, 0, true, true},
        {"0x200 of +392", 0, 0x200, 0x7E, 1, true, false},
        {"0x200 of +392 with bit 7 of +1012", 0, 0x200, 0xFE, 1, false, true},
        {"neither", 0x02, 0x1FF, 0, 1, false, true},
    };
    for (const Row& r : rows) {
        object_table.clear();
        cache.clear();
        // The first pass runs with neither keeping condition met, so that the set is built by an
        // ordinary search in each row before the flags under test are written.
        WriteGuestU8(target + 40, 0);
        WriteGuestU32(target + 392, 0);
        WriteGuestU8(target + 1012, 0xFE);
        const uint32_t a = LightOfWeight(800), b = LightOfWeight(700), fresh = LightOfWeight(600);
        Tree({a, b});
        visible = {a, b, fresh};
        RunCached(r.reuse);
        ExpectWeightedEntries({a, b});
        const uint32_t weight_a = ReadGuestU32(a + 600);
        // a out of reach now and of the other group; the tree holds a new light.
        SetVector(a + 620, 5000, 5000, 5000);
        WriteGuestU32(a + 1012, 0x7FFFFFF1u);
        WriteGuestU32(a + 600, 0x0BAD0600);
        Tree({fresh});
        WriteGuestU8(target + 40, static_cast<uint8_t>(r.flags40));
        WriteGuestU32(target + 392, r.flags392);
        WriteGuestU8(target + 1012, static_cast<uint8_t>(r.byte1012));
        RunCached(r.reuse);
        const std::vector<uint32_t> c = Candidates();
        EXPECT_EQ(std::find(c.begin(), c.end(), a) != c.end(), r.keeps) << r.what;
        EXPECT_EQ(std::find(c.begin(), c.end(), fresh) != c.end(), r.walks) << r.what;
        if (r.keeps) {
            EXPECT_EQ(ReadGuestU32(a + 600), weight_a) << r.what;
            EXPECT_EQ(ReadGuestU32(a + 608), ReadGuestU32(kStamp)) << r.what;
            EXPECT_NE(std::find(ftol_returns.begin(), ftol_returns.end(), 0x14e9f0u), ftol_returns.end()) << r.what;
        }
    }
}

// ---- the export ----

class ExportTest : public GatherTest {
protected:
    uint32_t entries = 0, colour_out = 0;
    // The 12 entries are filled with a pattern, so an entry beyond the returned count can be
    // recognised as untouched. The base colour gets four different values, 0.3125 to 0.5, which
    // makes a swapped or dropped channel visible in the output.
    void SetUp() override {
        GatherTest::SetUp();
        entries = AllocData(52 * 12);
        for (uint32_t o = 0; o < 52 * 12; o += 4) WriteGuestU32(entries + o, 0xE7E7E7E7);
        colour_out = AllocData(16);
        for (uint32_t i = 0; i < 4; ++i) WriteFloat(kBase + 4 * i, 0.3125f + 0.0625f * static_cast<float>(i));
        WriteGuestU32(kRebuildAdded, 0);
    }
    // Record i: its light, kind, position, radius and colour.
    uint32_t Record(uint32_t i, uint32_t light, uint32_t kind) {
        const uint32_t r = kRecords + 180 * i;
        WriteWords(r, {light, kind});
        SetVector(r + 8, 1.5f + static_cast<float>(i), -2.25f, 3.125f * static_cast<float>(i + 1));
        WriteFloat(r + 20, 17.75f + static_cast<float>(i));
        SetVector(r + 140, 0.25f * static_cast<float>(i + 1), 0.5f, 0.875f);
        WriteGuestU32(r + 152, 0x3F7E7E7E);
        return r;
    }
    uint32_t Export(uint32_t most, uint32_t mode) {
        return CallStdcall(kExport, {entries, most, colour_out, mode, 0x0BAD0A50, target, scene});
    }
};

TEST_F(ExportTest, LightsOfKindThreeAndEmptyRecordsAreLeftOut) {
    const uint32_t a = MakeLight(0, 0, 0, 1, 1), b = MakeLight(0, 0, 0, 1, 1), c = MakeLight(0, 0, 0, 1, 1);
    Record(0, a, 3);
    const uint32_t r1 = Record(1, b, 0), r2 = Record(2, c, 2);
    Record(3, 0, 1);
    WriteGuestU32(kCursor, kRecords + 4 * 180);
    EXPECT_EQ(Export(10, 1), 2u);
    // Records 0 and 3 are passed over, so records 1 and 2 become entries 0 and 1 without a gap.
    // The word at +48 therefore counts entries, not records. The word at byte 104, the start of a
    // third entry, must still hold the fill pattern.
    const uint32_t rs[2] = {r1, r2};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t e = entries + 52 * k, r = rs[k];
        EXPECT_EQ(ReadGuestU32(e), ReadGuestU32(r)) << k;
        EXPECT_EQ(ReadWords(e + 4, 3), ReadWords(r + 8, 3)) << k;
        EXPECT_EQ(ReadWords(e + 16, 3), ReadWords(r + 140, 3)) << k;
        EXPECT_EQ(ReadGuestU32(e + 28), ReadGuestU32(r + 20)) << k;
        EXPECT_EQ(ReadGuestU32(e + 32), 0u) << k;
        EXPECT_EQ(F32At(e + 36), static_cast<float>(D(kInverseNumerator) / D(r + 20))) << k;
        EXPECT_EQ(ReadGuestU32(e + 40), 0u) << k;
        EXPECT_EQ(ReadGuestU32(e + 44), 0u) << k;
        EXPECT_EQ(ReadGuestU32(e + 48), k) << k;
    }
    EXPECT_EQ(ReadGuestU32(entries + 104), 0xE7E7E7E7u);
    EXPECT_EQ(ReadWords(colour_out, 4), ReadWords(kBase, 4));
}

TEST_F(ExportTest, TheFlagOfAnEntry) {
    // The flag is 0 when three things hold together: the record's kind is not 1, no rebuild is
    // pending and the light's effect byte is 1. The last four rows each break one of them, the
    // effect byte from both sides.
    struct Row {
        uint32_t kind, rebuild, effect, flag;
    } rows[] = {{0, 0, 1, 0}, {2, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {2, 0, 2, 1}, {0, 0, 0, 1}};
    const uint32_t light = MakeLight(0, 0, 0, 1, 1);
    for (const Row& r : rows) {
        Record(0, light, r.kind);
        WriteGuestU32(kCursor, kRecords + 180);
        WriteGuestU32(kRebuildAdded, r.rebuild);
        WriteGuestU8(light + 1000, static_cast<uint8_t>(r.effect));
        EXPECT_EQ(Export(1, 7), 1u);
        EXPECT_EQ(ReadGuestU32(entries + 44), r.flag) << r.kind << r.rebuild << r.effect;
    }
}

TEST_F(ExportTest, TheMaximumCountAndAnEmptyList) {
    for (uint32_t i = 0; i < 10; ++i) Record(i, MakeLight(0, 0, 0, 1, 1), 1);
    WriteGuestU32(kCursor, kRecords + 10 * 180);
    EXPECT_EQ(Export(4, 1), 4u);
    EXPECT_EQ(ReadGuestU32(entries + 52 * 3), ReadGuestU32(kRecords + 180 * 3));
    EXPECT_EQ(ReadGuestU32(entries + 52 * 4), 0xE7E7E7E7u);
    // The maximum is signed: 0xFFFFFFFF is -1 and yields no entries, just like 0. An empty record
    // list also returns 0, and the base colour is still copied out in these cases.
    for (uint32_t most : {0u, 0xFFFFFFFFu}) EXPECT_EQ(Export(most, 1), 0u);
    WriteGuestU32(kCursor, kRecords);
    EXPECT_EQ(Export(4, 1), 0u);
    EXPECT_EQ(ReadGuestU32(entries + 52 * 4), 0xE7E7E7E7u);
    EXPECT_EQ(ReadWords(colour_out, 4), ReadWords(kBase, 4));
}

TEST_F(ExportTest, ModeZeroSetsThePassUpForTheActorWithoutLights) {
    Record(0, MakeLight(0, 0, 0, 1, 1), 1);
    WriteGuestU32(kCursor, kRecords + 180);
    WriteGuestU8(target + 548, 0);
    WriteGuestU8(target + 900, 255);
    WriteGuestU32(target + 540, colour_actor);
    EXPECT_EQ(Export(4, 0), 0u);
    EXPECT_EQ(ReadGuestU32(entries), 0xE7E7E7E7u);
    EXPECT_EQ(ReadGuestU32(kPassScene), scene);
    EXPECT_EQ(ReadGuestU32(kPassLevel), level);
    EXPECT_EQ(ReadGuestU32(kWorldGlobal), world_actor);
    EXPECT_EQ(ReadGuestU32(kColourGlobal), colour_actor);
    EXPECT_EQ(ReadWords(kMapFrame, 12), ReadWords(kIdentity, 12));
    EXPECT_EQ(ReadGuestU32(kBrightnessGlobal), 0x3F5A5A5Au);
    // Unlike a gathering pass, which returns the cursor to the first record, mode 0 leaves the
    // existing records in place and merely reports none of them.
    EXPECT_EQ(ReadGuestU32(kCursor), kRecords + 180);
    ASSERT_EQ(set_up_calls.size(), 1u);
    EXPECT_EQ(set_up_calls[0].a0, 1u);
    ASSERT_EQ(colour_calls.size(), 1u);
    EXPECT_EQ(colour_calls[0].self, colour_actor + 1216);
    const double g = static_cast<float>(std::sin(F64At(view + 200) * F64At(kGlowRate)) *
                                            F64At(kGlowScale) +
                                        F64At(kGlowOffset));
    // Here each scaled colour byte is narrowed to float before the glow is added, and the sum is
    // narrowed again. BaseColour for the gathering passes rounds once, so the two can differ in
    // the last bit and must not be merged into one helper.
    for (uint32_t c = 0; c < 3; ++c) {
        const float byte_value = static_cast<float>(ReadGuestU8(colour_actor + 1218 - c) * D(kColourScale));
        EXPECT_EQ(F32At(kBase + 4 * c), static_cast<float>(byte_value + g)) << c;
    }
    EXPECT_EQ(ReadGuestU32(kBase + 12), 0u);
    EXPECT_EQ(ReadWords(colour_out, 4), ReadWords(kBase, 4));
    // Without its own colour actor, the world actor's.
    WriteGuestU32(target + 540, 0);
    Export(4, 0);
    EXPECT_EQ(colour_calls.back().self, world_actor + 1216);
}

// The candidate add and the walk against the models written from their descriptions alone:
// random lights and reaches, lights a unit in the last place either side of the reach, both
// control words; the walk over the tree with spheres near its planes.
TEST_F(CandidateWalkTest, TheCandidatesMatchTheirModels) {
    SeparatingInputs inputs(0x14d6f0);
    SCOPED_TRACE(inputs.seed);
    const uint32_t light = MakeLight(0, 0, 0, 0, 0);
    for (uint16_t control : {0x037F, 0x077F}) {
        // The guest context and the models each have their own control word. Both must be changed
        // together, or the two sides would round differently and fail on values that are correct.
        // After the loop both go back to rounding to nearest for the walk.
        ctx.fpu_control = control;
        models::fpu_control_word = control;
        for (int trial = 0; trial < 3000; ++trial) {
            SCOPED_TRACE(trial);
            const float reach = inputs.Between(0.0f, 80.0f);
            radius_values[light] = reach;
            if (trial % 4 == 0) {
                // On the reach's edge along one axis: the stored d2 against r x r.
                const float r = static_cast<float>(double(reach) + sphere[3]);
                SetVector(light + 620, -3.5f, 12.25f, static_cast<float>(7.75 + SeparatingInputs::StepF32(r, inputs.Index(5) - 2)));
            } else {
                const float x = inputs.Between(-60, 60), y = inputs.Between(-60, 60), z = inputs.Between(-60, 60);
                SetVector(light + 620, x, y, z);
            }
            WriteGuestU8(light + 1002, static_cast<uint8_t>(inputs.Index(256)));
            WriteGuestU32(light + 1012, 0x7FFFFFF0u | (trial % 7 == 0 ? 1 : 0));
            WriteGuestU32(light + 608, trial % 11 == 0 ? ReadGuestU32(kStamp) : kOldStamp);
            WriteGuestU32(kCount, 5);
            const uint32_t fade = static_cast<uint32_t>(inputs.Index(256));
            // The model runs first because it reads guest memory as it stands before the call and
            // collects its writes without applying them. The snapshot follows, then the routine.
            // Running the model after the routine would let it see the new stamp and count and
            // predict nothing.
            const ModelledCall added = models::ModelLightCandidateAdd(light, target, static_cast<uint8_t>(fade), sphere_at, Callees());
            const GuestSnapshot before = CandidateState({light});
            Add(light, fade);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, added.writes));
        }
    }
    ctx.fpu_control = 0x037F;
    models::fpu_control_word = 0x037F;
    // The walk: the sphere's centre moved near each plane and its radius near the distance.
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE(trial);
        const float c[3] = {inputs.Between(-20, 20), inputs.Between(0, 40), inputs.Between(-20, 20)};
        float radius = inputs.Between(0.5f, 30.0f);
        // Every third radius is set to within two floats of the centre's distance from a plane:
        // node 0 has the plane z = 0 and node 1 the plane x = 0, so the distance is |z| or |x|.
        // This hits the border between straddling and lying on one side.
        if (trial % 3 == 0) radius = SeparatingInputs::StepF32(std::fabs(c[trial % 2 == 0 ? 2 : 0]), inputs.Index(5) - 2);
        WriteWords(sphere_at, {Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(radius)});
        WriteGuestU32(kCount, trial % 10 == 0 ? 118 : 0);
        // Without a new stamp the lights added in one trial would be passed over in the next, and
        // later trials would compare almost empty results.
        WriteGuestU32(kStamp, ReadGuestU32(kStamp) + 1);
        const ModelledCall walked = models::ModelLightCandidatesInSphere(target, model, 0, sphere_at, Callees());
        const GuestSnapshot before = CandidateState({p1, p2, n1, other_group, far19, trap});
        Walk();
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, walked.writes));
    }
}

// The export in both modes against its model: random records of every kind, maxima around
// the list's length, the base colour from the glow's two forms.
TEST_F(ExportTest, TheExportMatchesItsModel) {
    SeparatingInputs inputs(0x14f0e0);
    SCOPED_TRACE(inputs.seed);
    std::vector<uint32_t> lights;
    for (int i = 0; i < 4; ++i) lights.push_back(MakeLight(0, 0, 0, 1, 1));
    // The cast gives back the world actor and the set-up call writes nothing, which mirrors how
    // these calls are answered on the routine's side. The byte at +548 is kept at 1 below, so the
    // set-up is not due in these trials.
    const models::ExportCallees callees{[this](uint32_t) { return world_actor; }, [](models::ModelMemory&, uint32_t) {}};
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        const uint32_t n = static_cast<uint32_t>(inputs.Index(12));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t light = inputs.Index(5) == 0 ? 0 : lights[i % 4];
            const uint32_t r = Record(i, light, static_cast<uint32_t>(inputs.Index(4)));
            // One radius in six is 0, which turns the quotient at +36 into a division by zero. The
            // routine and the model must agree on that result too.
            WriteFloat(r + 20, inputs.Index(6) == 0 ? 0.0f : inputs.Ordinary(-6, 8));
        }
        for (uint32_t a : lights) WriteGuestU8(a + 1000, static_cast<uint8_t>(inputs.Index(3)));
        WriteGuestU32(kCursor, kRecords + 180 * n);
        WriteGuestU32(kRebuildAdded, inputs.Coin() ? 0 : 1);
        WriteGuestU8(target + 900, inputs.Index(3) == 0 ? 255 : static_cast<uint8_t>(inputs.Index(255)));
        WriteDouble(view + 200, inputs.Between(0.0f, 1000.0f));
        WriteGuestU8(target + 548, 1);
        // Ranges from -1 to 12, with -1 wrapping to 0xFFFFFFFF and cast back to signed for the
        // model. With 0 to 11 records this gives maxima below, at and above the list's length, and
        // the 12 entries allocated are enough for the largest.
        const uint32_t most = static_cast<uint32_t>(inputs.Index(14)) - 1;
        const uint32_t mode = trial % 4 == 0 ? 0 : 1 + static_cast<uint32_t>(inputs.Index(3));
        const ModelledCall exported = models::ModelLightRecordsExport(entries, static_cast<int32_t>(most), colour_out,
                                                                      mode, target, scene, callees);
        const GuestSnapshot before = SnapshotGuest({{entries, 52 * 12},
                                                    {colour_out, 16},
                                                    {kRecords, 180 * 12},
                                                    {kCursor, 8},
                                                    {kBase, 16},
                                                    {kMapFrame, 48},
                                                    {0x45aa3c, 8},
                                                    {0x459e08, 12},
                                                    {target, 1100}});
        EXPECT_EQ(Export(most, mode), *exported.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, exported.writes));
    }
}

// ---- the gathering passes against their models ----

// The passes against the models written from their descriptions alone. The stand-ins of the
// record routines here follow those routines' models (light_record_add's and
// light_record_prepare's, their writes applied to guest memory), the light actors carry what
// the preparation reads, and the other stand-ins are the fixture's, modelled as they answer.
class GatherModelTest : public GatherTest {
protected:
    uint32_t time_object = 0, other_class = 0;
    models::PrepareCallees prepare;
    void SetUp() override {
        GatherTest::SetUp();
        // A scene record with the view frame the preparation reads at +52.
        scene = AllocData(112);
        WriteWords(scene, {view, level});
        for (uint32_t o = 52; o < 100; o += 4) WriteFloat(scene + o, 0.125f * static_cast<float>(o) - 6.0f);
        time_object = AllocData(1700);
        WriteFloat(time_object + 1644, 0.8125f);
        other_class = AllocData(64);
        WriteGuestU32(other_class + 40, 0);  // no parent
        WriteGuestU32(klass + 40, 0);
        // These answers are used twice: by the faked preparation routine and, through Callees, by
        // the model of the whole pass. Both sides therefore prepare a record alike, and what is
        // compared is how the pass calls the preparation and what it does with the result.
        prepare.slot28 = [this](uint32_t a) { return static_cast<double>(radius_values[a]); };
        prepare.colour = [](models::ModelMemory& m, uint32_t, uint32_t, uint32_t brightness, uint32_t colour) {
            m.WF32(brightness, static_cast<float>(m.D32(brightness) * 1.25));
            for (uint32_t k = 0; k < 4; ++k) m.WF32(colour + 4 * k, PreparedColour(1.5f, k));
        };
        prepare.is_directional = [this](uint32_t a) { return IsKind19(a); };
        prepare.forward_vector = [](uint32_t rotator) {
            models::Vector3 v{};
            for (uint32_t k = 0; k < 3; ++k) v[k] = static_cast<float>(static_cast<int32_t>(ReadGuestU32(rotator + 4 * k))) * 1e-9f;
            return v;
        };
        FakeMany({
            {kRecordAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 adds.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 models::ModelMemory m;
                 const uint32_t added = models::LightRecordAddInto(m, a[0], a[1]);
                 // The writes go to guest memory at once, since the next call in the same pass
                 // starts a new model memory and must find the records and the cursor as this one
                 // left them.
                 Apply(m.call.writes);
                 // The registers a call may destroy get patterns, so a pass that relied on their
                 // old contents after the call would go wrong visibly.
                 c->ecx = 0xADDEECC0;
                 c->edx = 0xADDEEDD0;
                 return added;
             })},
            {kRecordPrepare, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 prepares.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 models::ModelMemory m;
                 models::LightRecordPrepareInto(m, c->ecx, a[0], a[1], prepare);
                 Apply(m.call.writes);
                 c->ecx = 0x9E9AECC0;
                 return 0x9E9AEAA0u;
             })},
            {forward_fake, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; })},
        });
    }
    static constexpr uint32_t forward_fake = 0x1cce0;
    bool IsKind19(uint32_t a) const { return ReadGuestU8(a + 1001) == 19 && ReadGuestU32(a + 36) == klass; }
    // Copies the bytes a model has collected into guest memory. An entry without a value is
    // skipped and leaves its byte as it was.
    static void Apply(const ModelledWrites& w) {
        for (const auto& [address, value] : w.bytes)
            if (value) WriteGuestU8(address, *value);
    }
    // A light the preparation can read: its time object, type, bytes and directional words.
    uint32_t PreparedLight(SeparatingInputs& in) {
        // The coordinates and the strength are drawn in separate statements because the evaluation
        // order of function arguments is not fixed in C++; drawn inside the call, the same seed
        // could give different lights.
        const float x = in.Between(-40, 40), y = in.Between(-30, 50), z = in.Between(-30, 40);
        const uint32_t strength = static_cast<uint32_t>(in.Index(256));
        const uint32_t a = MakeLight(x, y, z, strength, in.Between(1.0f, 60.0f));
        WriteGuestU32(a + 504, time_object);
        // The other class is written first, so that MakeKind19 can turn a light into a real kind
        // 19. About one light in six then carries the byte 19 without that class and must be
        // treated as an ordinary light.
        WriteGuestU32(a + 36, other_class);
        if (in.Index(5) == 0) MakeKind19(a);
        else if (in.Index(5) == 0) WriteGuestU8(a + 1001, 19);  // kind byte 19 of another class
        WriteGuestU32(a + 40, in.Index(3) == 0 ? 1 : 0);
        WriteGuestU32(a + 940, in.Index(4) == 0 ? 0x200 : 0);
        WriteGuestU8(a + 1000, static_cast<uint8_t>(1 + in.Index(3)));
        // The random bytes stop at +1011. The next one holds the group bit, and a random value
        // there would take about half of the lights out of reach.
        for (uint32_t o = 1003; o < 1012; ++o) WriteGuestU8(a + o, static_cast<uint8_t>(in.Index(256)));
        WriteFloat(a + 1024, in.Between(-300, 300));
        for (uint32_t k = 0; k < 3; ++k) WriteGuestU32(a + 632 + 4 * k, static_cast<uint32_t>(in.rng()));
        return a;
    }
    models::GatherCallees Callees() {
        models::GatherCallees cb;
        cb.checked_member_cast = [this](uint32_t) { return world_actor; };
        cb.slot45 = [](models::ModelMemory&, uint32_t) {};
        cb.cache_get = [this](models::ModelMemory& m, uint64_t id, uint32_t slot) {
            const auto it = cache.find(id);
            if (it == cache.end()) return 0u;
            m.W32(slot, it->second.item);
            return it->second.data;
        };
        // Predicts the item from the pool's current fill level, so the model has to run before the
        // real call moves that level. The new data is filled with 0xE5 as by the faked cache, and
        // the slot receives the item's address while the data address is returned.
        cb.cache_create = [this](models::ModelMemory& m, uint64_t id, uint32_t slot, uint32_t size) {
            const uint32_t item = cache_pool + cache_pool_used, data = item + 32;
            for (uint32_t o = 0; o < size; ++o) m.W8(data + o, 0xE5);
            const uint32_t words[3] = {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), data};
            for (uint32_t k = 0; k < 3; ++k) m.W32(item + 4 * k, words[k]);
            m.W32(slot, item);
            return data;
        };
        cb.object_get_by_index = [this](int32_t index) {
            const auto it = object_table.find(static_cast<uint32_t>(index));
            return it == object_table.end() ? 0u : it->second;
        };
        // Finds the light by the end point, which is its position. From the target's own position
        // the visible list decides; from another start the light is seen if that start is exactly
        // its listed corner. Exact float comparison is sound here because the points are copied
        // and not computed anew.
        cb.line_check = [this](models::ModelMemory&, const models::Vector3& end, const models::Vector3& start) {
            const uint32_t light = LightAt({end[0], end[1], end[2]});
            const std::array<float, 3> from{start[0], start[1], start[2]};
            if (from == std::array<float, 3>{F32At(target + 620), F32At(target + 624), F32At(target + 628)})
                return std::find(visible.begin(), visible.end(), light) != visible.end() ? 0x11u : 0u;
            const auto it = visible_corner.find(light);
            return it != visible_corner.end() && from == Corner(it->second) ? 0x11u : 0u;
        };
        cb.leaf_zone = [this](models::ModelMemory&, uint32_t) { return leaf_zone; };
        cb.box = [this](models::ModelMemory&, uint32_t) {
            return std::array<models::Vector3, 2>{models::Vector3{box[0], box[1], box[2]},
                                                  models::Vector3{box[3], box[4], box[5]}};
        };
        cb.candidates = {[this](uint32_t a) { return IsKind19(a); },
                         [this](uint32_t a) { return static_cast<double>(radius_values[a]); }};
        cb.prepare = prepare;
        return cb;
    }
};

TEST_F(GatherModelTest, BothPassesMatchTheirModels) {
    SeparatingInputs inputs(0x14d970);
    SCOPED_TRACE(inputs.seed);
    // The pool must exist before the first pass, since the model computes item addresses from it
    // and the snapshot includes its range.
    if (cache_pool == 0) cache_pool = AllocData(kCachePoolBytes);
    std::vector<uint32_t> lights;
    for (int i = 0; i < 14; ++i) lights.push_back(PreparedLight(inputs));
    // Ten lights are in the tree and two in the extra list. The remaining two are in neither, yet
    // are part of the snapshot, so a write to them would be reported.
    Tree(std::vector<uint32_t>(lights.begin(), lights.begin() + 10));
    // The extra list: two nodes {+12 actor, +16 next}.
    const uint32_t extra = AllocData(2 * 20);
    WriteWords(extra, {0, 0, 0, lights[10], extra + 20});
    WriteWords(extra + 20, {0, 0, 0, lights[11], 0});
    for (int pass = 0; pass < 60; ++pass) {
        SCOPED_TRACE(pass);
        const bool cached = pass % 3 == 2;
        visible.clear();
        visible_corner.clear();
        for (uint32_t a : lights) {
            if (inputs.Coin()) visible.push_back(a);
            else if (inputs.Index(3) == 0) visible_corner[a] = inputs.Index(8);
        }
        leaf_zone = static_cast<uint8_t>(inputs.Index(2));
        WriteGuestU32(target + 776, inputs.Index(3) == 0 ? 1 : 0);
        WriteGuestU32(target + 40, inputs.Index(3) == 0 ? 1 : 0);
        WriteGuestU8(target + 900, inputs.Index(4) == 0 ? 255 : static_cast<uint8_t>(inputs.Index(255)));
        // The current view time becomes the previous one before it is moved on by up to 0.05,
        // which at the rate of 121 gives fade steps of 0 to 6. Written the other way round, the
        // two times would be equal and nothing would fade.
        WriteDouble(view + 104, F64At(view + 200));
        WriteDouble(view + 200, F64At(view + 200) + inputs.Between(0.0f, 0.05f));
        WriteGuestU32(view + 132, static_cast<uint32_t>(inputs.Index(64)));
        // The mark is not taken back, so such a light stays destroyed for the remaining passes and
        // a cached entry for it has to be dropped at the next look.
        if (pass % 10 == 9) WriteGuestU32(lights[inputs.Index(14)] + 392, 1);  // destroyed from now on
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        ClearCalls();
        const std::vector<uint32_t> sw = SphereWords();
        if (cached)
            PrepareCall({scene, target, 0x0BAD0A30, 0x0BAD0A40, sw[0], sw[1], sw[2], sw[3], static_cast<uint32_t>(pass % 2)});
        else
            PrepareCall({scene, target, extra, 0x0BAD0A40, sw[0], sw[1], sw[2], sw[3]});
        // The address of the first argument word, 32 or 36 bytes below the top of the stack. The
        // cached form has a ninth word, the reuse flag, which alternates with the pass number.
        const uint32_t args = kStackTop - 4 * (cached ? 9 : 8);
        // As in the other model tests the order is fixed: model, snapshot, call. The model reads
        // the arguments, the cached items and the lights' old fades, and the call changes the last
        // two.
        const ModelledCall model =
            cached ? models::ModelActorLightsGatherCached(args, Callees()) : models::ModelActorLightsGather(args, Callees());
        std::vector<GuestRange> ranges = {{kCandidates, 4 * 120}, {kPinnedCursor, 4}, {kCount, 8},
                                          {kMarkStack, 12},       {kCursor, 40},       {0x459e08, 12},
                                          {0x455e00, 4},          {kMapFrame, 48},     {kRecords, 180 * 20},
                                          {kBase, 16},            {target, 1100},      {extra, 40},
                                          {cache_pool, kCachePoolBytes}};
        for (uint32_t a : lights) ranges.push_back({a, 1100});
        const GuestSnapshot before = SnapshotGuest(ranges);
        ctx.ecx = this_object;
        LookupGuestFunction(cached ? kGatherCached : kGather)(&ctx);
        // Both forms remove their own arguments, so the stack pointer is back at the top. A wrong
        // count here would shift the stack for the following pass, which is why this check ends
        // the test.
        ASSERT_EQ(ctx.esp, kStackTop);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
}

}  // namespace TW_TEST_FILE_ID
