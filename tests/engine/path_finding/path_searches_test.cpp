// The path-node searches on small graphs: the costs they leave against a plain Dijkstra
// written here (not its tie order) on seeded random graphs, forward for the scoring search
// and backward, to the cheapest marked node, for the other; the best score against the
// best value per cost; and the rows: a start of 0, a marked start, equal costs, blocked
// nodes, the jitter, the four-node switch, an incoming link without a start node, the
// runaway insertion and the node limits with their log lines (over preset open lists), the
// reset of every node and the random pick with a faked draw.
#include <algorithm>
#include <random>
#include <set>

#include "path_nodes_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBestScore = 0xea310, kResetAll = 0xea6e0, kPickRandom = 0xea780, kBackward = 0xeaa20,
                   kFileEnd = 0xead75;
constexpr uint32_t kUnreached = 10000000;

class PathSearchTest : public PathNodesFixture {
protected:
    void SetUp() override {
        PathNodesFixture::SetUp();
        WriteWords(0x296190, {InstallOutputDevice()});
        Fake(0x2f910, RecordingCdecl("log", 3));
        Fake(0x2f8b0, RecordingCdecl("log event", 4));
        Fake(0x35e50, Recording("probing", 1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return probing.count(c->ecx) ? 0x10u : 0u;
             }));
    }
    // A node as a search finds it after the reset.
    uint32_t Fresh(uint32_t entry_cost = 0) {
        const uint32_t n = NewNode();
        Reset(n, entry_cost);
        WriteWords(n + kSurcharge, {0});
        return n;
    }
    void Reset(uint32_t n, uint32_t entry_cost) {
        WriteWords(n + kCost, {kUnreached});
        WriteWords(n + kOpenNext, {0});
        WriteWords(n + kOpenPrevious, {0});
        WriteWords(n + kEntryCost, {entry_cost});
        WriteWords(n + kNodeFlags, {ReadGuestU32(n + kNodeFlags) & ~3u});
    }
    uint32_t Cost(uint32_t n) { return ReadGuestU32(n + kCost); }
    double BestScore(uint32_t start, uint32_t out, uint32_t mask, float best, uint32_t scoring) {
        calls.clear();
        GarbleStack();
        CallThiscall(kBestScore, actor, {start, out, mask, Bits(best), scoring});
        return guest::FpuPop(&ctx);
    }
    uint32_t Backward(uint32_t start, uint32_t out, uint32_t four_only, uint32_t mask) {
        calls.clear();
        GarbleStack();
        return CallThiscall(kBackward, actor, {start, out, four_only, mask});
    }
    // Nodes for a preset open list: only the fields the searches read of a node they take
    // or walk past, 28 bytes apart so that no two nodes' fields meet; linked in order.
    std::vector<uint32_t> OpenList(uint32_t after, uint32_t count, uint32_t cost) {
        const uint32_t base = AllocData(28 * count + 1400);
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t n = base + 28 * k;
            WriteWords(n + 36, {node_class});
            WriteWords(n + kIncoming, {0xFFFFFFFF});
            WriteWords(n + kOutgoing, {0xFFFFFFFF});
            WriteWords(n + kCost, {cost});
            WriteWords(n + kNodeFlags, {0});
            WriteWords(n + kOpenPrevious, {k == 0 ? after : out.back()});
            if (k > 0) WriteWords(out.back() + kOpenNext, {n});
            WriteWords(n + kOpenNext, {0});
            out.push_back(n);
        }
        WriteWords(after + kOpenNext, {out.empty() ? 0u : out[0]});
        return out;
    }
    // The first 4 to 23 nodes of a pool made once, for a random graph; the test's
    // searching actor no larger than the links' 11 and 16 allow.
    std::vector<uint32_t> GraphNodes(std::mt19937& rng) {
        if (pool.empty()) {
            SetSize(20.4f, 30.6f);
            for (int i = 0; i < 24; ++i) pool.push_back(NewNode());
        }
        const uint32_t count = 4 + rng() % 20;
        return std::vector<uint32_t>(pool.begin(), pool.begin() + count);
    }
    std::set<uint32_t> probing;
    std::vector<uint32_t> pool;
};

// Dijkstra over `edges` (from, to, weight) from `start`; blocked nodes other than the
// start are reached but not expanded.
std::map<uint32_t, uint64_t> Dijkstra(uint32_t start, uint64_t start_cost,
                                      const std::vector<std::tuple<uint32_t, uint32_t, uint64_t>>& edges,
                                      const std::set<uint32_t>& blocked = {}) {
    std::map<uint32_t, uint64_t> cost{{start, start_cost}};
    std::set<uint32_t> done;
    for (;;) {
        uint32_t best = 0;
        for (const auto& [n, c] : cost)
            if (!done.count(n) && (best == 0 || c < cost[best])) best = n;
        if (best == 0) return cost;
        done.insert(best);
        if (best != start && blocked.count(best)) continue;
        for (const auto& [from, to, w] : edges)
            if (from == best && (!cost.count(to) || cost[best] + w < cost[to])) cost[to] = cost[best] + w;
    }
}

// ---- the scoring search ----

TEST_F(PathSearchTest, ScoringSearchCostsMatchDijkstra) {
    std::mt19937 rng(0x44696A6B);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint32_t> nodes = GraphNodes(rng);
        const uint32_t count = static_cast<uint32_t>(nodes.size());
        std::map<uint32_t, uint32_t> entry;
        for (uint32_t node : nodes) {
            for (uint32_t i = 0; i < 16; ++i) WriteWords(node + kOutgoing + 4 * i, {0xFFFFFFFF});
            entry[node] = rng() % 30;
            Reset(node, entry[node]);
            WriteWords(node + kNodeFlags, {ReadGuestU32(node + kNodeFlags) | ((rng() % 5) == 0 ? 2u : 0u)});
        }
        link_count = 0;
        std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> edges;
        for (uint32_t node : nodes) {
            const uint32_t out_links = rng() % 6;
            for (uint32_t k = 0; k < out_links; ++k) {
                const uint32_t to = nodes[rng() % count], d = rng() % 60;
                const bool fits = (rng() % 6) != 0, allowed = (rng() % 6) != 0, ends = (rng() % 12) != 0;
                SetLink(link_count, {d, node, ends ? to : 0, fits ? 11u : 9u, 16, allowed ? 0x1u : 0x2u});
                AddToList(node, kOutgoing, link_count++);
                if (fits && allowed && ends) edges.push_back({node, to, uint64_t{d} + entry[to]});
            }
        }
        const uint32_t start = nodes[0], out = AllocData(4);
        WriteWords(start + kCost, {10});
        WriteWords(out, {0x0F0F0F0F});
        EXPECT_EQ(BestScore(start, out, 0x1, -2.5f, 0), -2.5);
        const auto want = Dijkstra(start, 10, edges);
        for (uint32_t node : nodes) {
            const uint64_t c = want.count(node) ? want.at(node) : kUnreached;
            ASSERT_EQ(Cost(node), c) << std::hex << node;
            // The path back: each step adds one link's weight; a marked node starts it.
            if (node == start || c == kUnreached) continue;
            const uint32_t prev = ReadGuestU32(node + kPathPrevious);
            if (ReadGuestU32(node + kNodeFlags) & 2) {
                EXPECT_EQ(prev, 0u);
                EXPECT_EQ(ReadGuestU32(node + kFirstStep), node);
                continue;
            }
            EXPECT_TRUE(std::any_of(edges.begin(), edges.end(), [&](const auto& e) {
                return std::get<0>(e) == prev && std::get<1>(e) == node && want.at(prev) + std::get<2>(e) == c;
            }));
            EXPECT_EQ(ReadGuestU32(node + kFirstStep), ReadGuestU32(prev + kFirstStep));
        }
        EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
    }
}

TEST_F(PathSearchTest, BestScoreIsTheBestValuePerCostAndItsPathIsReversed) {
    // start -> a (marked) -> b -> c, a -> h1, c -> h2; h1, h2 hold objects.
    const uint32_t start = Fresh(), a = Fresh(3), b = Fresh(5), c = Fresh(7);
    const uint32_t h1 = NewNode({0, 0, 0}, true), h2 = NewNode({0, 0, 0}, true);
    Reset(h1, 11);
    Reset(h2, 13);
    WriteWords(a + kNodeFlags, {ReadGuestU32(a + kNodeFlags) | 2});
    Connect(start, a, 20);
    Connect(a, b, 20);
    Connect(b, c, 20);
    Connect(a, h1, 100);
    Connect(c, h2, 20);
    WriteWords(start + kCost, {10});
    const uint32_t o1 = NewObject(1200), o2 = NewObject(1200);
    WriteWords(h1 + kHeld, {o1});
    WriteWords(h2 + kHeld, {o2});
    // Each object's script score is its value; the first qualifies by probing, the second
    // by readiness below the threshold with the switch on.
    for (uint32_t o : {o1, o2}) {
        SetSlot(o, 4, FakeAt(Stdcall(3, [this](GuestContext* g, const std::vector<uint32_t>& args) {
                    calls.push_back({"score", g->ecx, ReadGuestU32(g->esp), {ReadGuestU32(args[1])}});
                    WriteGuestU32(args[1] + 4, ReadGuestU32(g->ecx + 1196));
                    return 0u;
                })));
        WriteFloat(o + 564, 9.0f);
    }
    probing = {o1};
    WriteFloat(o1 + 1196, 300.0f);  // cost 10 + 23 + 111 = 144: 2.0833...
    WriteFloat(o2 + 1196, 390.0f);  // cost 10 + 23 + 25 + 27 + 33 = 118: 3.3050...
    const uint32_t out = AllocData(4);
    WriteWords(out, {0x0F0F0F0F});
    // The switch off: only h1 qualifies.
    EXPECT_EQ(BestScore(start, out, 0x7F, 0.0f, 0), static_cast<double>(static_cast<float>(300.0 / 144)));
    EXPECT_EQ(ReadGuestU32(out), a);
    EXPECT_EQ(Calls("score").size(), 1u);
    EXPECT_EQ(Calls("score")[0].args[0], actor);
    EXPECT_EQ(Calls("probing")[0].args, (std::vector<uint32_t>{313}));
    // The path reversed: from the first step a on to h1.
    EXPECT_EQ(ReadGuestU32(a + kPathPrevious), h1);
    EXPECT_EQ(ReadGuestU32(h1 + kPathPrevious), 0u);
    // The switch on and h2 ready (readiness below the threshold): h2 wins.
    for (uint32_t n : {start, a, b, c, h1, h2}) Reset(n, ReadGuestU32(n + kEntryCost));
    WriteWords(a + kNodeFlags, {ReadGuestU32(a + kNodeFlags) | 2});
    WriteWords(start + kCost, {10});
    WriteFloat(o2 + 564, 2.5f);
    WriteWords(out, {0x0F0F0F0F});
    EXPECT_EQ(BestScore(start, out, 0x7F, 0.0f, 1), static_cast<double>(static_cast<float>(390.0 / 118)));
    EXPECT_EQ(ReadGuestU32(out), a);
    EXPECT_EQ(ReadGuestU32(a + kPathPrevious), b);
    EXPECT_EQ(ReadGuestU32(b + kPathPrevious), c);
    EXPECT_EQ(ReadGuestU32(c + kPathPrevious), h2);
    EXPECT_EQ(ReadGuestU32(h2 + kPathPrevious), 0u);
    // A best score already above both: nothing changes, the out word stays.
    for (uint32_t n : {start, a, b, c, h1, h2}) Reset(n, ReadGuestU32(n + kEntryCost));
    WriteWords(start + kCost, {10});
    WriteWords(out, {0x0F0F0F0F});
    EXPECT_EQ(BestScore(start, out, 0x7F, 4.0f, 1), 4.0);
    EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
    EXPECT_TRUE(Calls("score").empty());
    for (const Seen& s : calls) {
        if (s.what != "probing") continue;
        EXPECT_GT(s.return_address, kBestScore) << s.what;
        EXPECT_LT(s.return_address, 0xea691u) << s.what;
    }
}

TEST_F(PathSearchTest, ScoringSearchRows) {
    // A start of 0: the best score as it came.
    const uint32_t out = AllocData(4);
    WriteWords(out, {0x0F0F0F0F});
    EXPECT_EQ(BestScore(0, out, 0x7F, 1.25f, 1), 1.25);
    EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
    // Equal costs: a link that gives exactly the node's cost does not relax it, and a node
    // inserted goes in front of one of equal cost already in the list.
    const uint32_t start = Fresh(), x = Fresh(0), y = Fresh(0), z = Fresh(5);
    WriteWords(start + kCost, {10});
    Connect(start, x, 20);
    Connect(start, y, 20);
    Connect(x, z, 0);
    Connect(y, z, 0);
    BestScore(start, out, 0x7F, 0.0f, 0);
    // y (30) went in front of x (30), so y was taken first and z came from it; from x z
    // costs 35 again and is not relaxed.
    EXPECT_EQ(ReadGuestU32(y + kOpenNext), x);
    EXPECT_EQ(Cost(z), 35u);
    EXPECT_EQ(ReadGuestU32(z + kPathPrevious), y);
}

TEST_F(PathSearchTest, RunawayInsertionEndsTheScoringSearch) {
    for (uint32_t walk : {500u, 501u}) {
        SCOPED_TRACE(walk);
        const uint32_t start = Fresh(), far = Fresh(0);
        WriteWords(start + kCost, {10});
        Connect(start, far, 1000);
        OpenList(start, walk, 11);
        const uint32_t out = AllocData(4);
        WriteWords(out, {0x0F0F0F0F});
        const double st0 = BestScore(start, out, 0x7F, 0.75f, 0);
        if (walk == 500) {
            EXPECT_EQ(st0, 0.75);
            EXPECT_EQ(Cost(far), 1010u);
        } else {
            EXPECT_EQ(st0, static_cast<double>(kReference));
            EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
        }
    }
}

TEST_F(PathSearchTest, InsertionWalkStartsAtTheTrailingMarker) {
    // The start links to x and y at its own cost (each drops the balance by one: no dearer
    // than the marker); they go in front of n preset nodes of cost 11 without links but
    // the 300th, which links to a fresh node. By then the balance is 301 and the marker has
    // advanced round(301 x 0.3183...) = round(95.81) = 96 nodes, to the 94th preset one:
    // the insertion walks from there (the marker is cheaper than the new cost) over the
    // n - 94 nodes after it, so 595 nodes run away and 594 do not. From the current node
    // it would walk n - 300; a truncated advance stops one node short, and a balance that
    // rose for x and y puts the marker one node further on. With the fraction 0.313953489,
    // 301 x it is 94.5000002, stored as f32 94.5 and rounded to the even 94: 593 run away
    // and 592 do not (the unstored product would round to 95 and keep 593).
    struct Case {
        float fraction;
        uint32_t n;
        bool runs_away;
    };
    for (const Case& k : {Case{kFraction, 594, false}, Case{kFraction, 595, true}, Case{0.313953489f, 592, false},
                          Case{0.313953489f, 593, true}}) {
        const uint32_t n = k.n;
        SCOPED_TRACE(n);
        WriteFloat(0x22f334, k.fraction);
        const uint32_t start = Fresh(), x = Fresh(0), y = Fresh(0), far = Fresh(0);
        WriteWords(start + kCost, {10});
        const std::vector<uint32_t> walk = OpenList(start, n, 11);
        link_count = 0;
        Connect(start, x, 0);
        Connect(start, y, 0);
        SetLink(link_count, {1000, walk[299], far, 100, 100, 0});
        WriteWords(walk[299] + kOutgoing, {link_count++, 0xFFFFFFFF});
        const uint32_t out = AllocData(4);
        const double st0 = BestScore(start, out, 0x7F, 0.0f, 0);
        EXPECT_EQ(std::vector<uint32_t>({ReadGuestU32(start + kOpenNext), ReadGuestU32(y + kOpenNext)}),
                  std::vector<uint32_t>({y, x}));
        EXPECT_EQ(st0, k.runs_away ? static_cast<double>(kReference) : 0.0);
        EXPECT_EQ(Cost(far), 1011u);
    }
}

TEST_F(PathSearchTest, ScoringSearchChecksItsBestScoreEvery250Nodes) {
    // The start, 250 nodes, then a node holding an object: the 252nd node taken.
    for (float best : {0.0f, 0.5f}) {
        const uint32_t start = Fresh();
        WriteWords(start + kCost, {10});
        const std::vector<uint32_t> walk = OpenList(start, 250, 11);
        const uint32_t h = NewNode({0, 0, 0}, true), o = NewObject(1200);
        Reset(h, 0);
        WriteWords(h + kCost, {12});
        WriteWords(h + kPathPrevious, {0});
        WriteWords(walk.back() + kOpenNext, {h});
        WriteWords(h + kOpenPrevious, {walk.back()});
        WriteWords(h + kHeld, {o});
        WriteFloat(o + 1196, 120.0f);
        SetSlot(o, 4, FakeAt(Stdcall(3, [](GuestContext* g, const std::vector<uint32_t>& args) {
                    WriteGuestU32(args[1] + 4, ReadGuestU32(g->ecx + 1196));
                    return 0u;
                })));
        probing = {o};
        const uint32_t out = AllocData(4);
        const double st0 = BestScore(start, out, 0x7F, best, 0);
        // Above the reference constant the search leaves after 251 nodes; otherwise it
        // goes on and scores the held object (120 / 12).
        EXPECT_EQ(st0, best > kReference ? 0.5 : 10.0) << best;
    }
}

// ---- the backward search ----

TEST_F(PathSearchTest, BackwardSearchFindsTheCheapestMarkedNode) {
    std::mt19937 rng(0x42616B77);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint32_t> nodes = GraphNodes(rng);
        const uint32_t count = static_cast<uint32_t>(nodes.size());
        std::map<uint32_t, uint32_t> entry, surcharge;
        std::set<uint32_t> marked, blocked;
        for (uint32_t node : nodes) {
            for (uint32_t i = 0; i < 16; ++i) WriteWords(node + kIncoming + 4 * i, {0xFFFFFFFF});
            // Distinct entry costs (odd multiples of 1024) keep the cheapest marked node unique.
            entry[node] = 1024 * (1 + 2 * static_cast<uint32_t>(rng() % 1000));
            surcharge[node] = rng() % 900;
            Reset(node, entry[node]);
            WriteWords(node + kSurcharge, {surcharge[node]});
            uint32_t flags = ReadGuestU32(node + kNodeFlags);
            if (node != nodes[0] && (rng() % 4) == 0) {
                flags |= 2;
                marked.insert(node);
            }
            if ((rng() % 6) == 0) {
                flags |= 1;
                blocked.insert(node);
            }
            WriteWords(node + kNodeFlags, {flags});
        }
        WriteWords(actor + kMoveFlags, {(rng() % 3) == 0 ? 2u : 0u});
        if (ReadGuestU32(actor + kMoveFlags) & 2) blocked.clear();
        link_count = 0;
        std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> edges;
        for (uint32_t node : nodes) {
            const uint32_t in_links = rng() % 6;
            for (uint32_t k = 0; k < in_links; ++k) {
                const uint32_t from = nodes[rng() % count], d = rng() % 60;
                const bool fits = (rng() % 6) != 0, allowed = (rng() % 6) != 0, has_start = (rng() % 12) != 0;
                SetLink(link_count, {d, has_start ? from : 0, node, fits ? 11u : 9u, 16, allowed ? 0x1u : 0x2u});
                AddToList(node, kIncoming, link_count++);
                // The search runs backward: an incoming link of `node` is an edge node -> from.
                if (fits && allowed && has_start)
                    edges.push_back(
                        {node, from, uint64_t{d} + entry[from] + (marked.count(from) ? surcharge[from] : 0)});
            }
        }
        WriteFloat(actor + kJitter, 0.0625f);  // not above the threshold: no jitter
        const uint32_t start = nodes[0], out = AllocData(4);
        WriteWords(start + kCost, {10});
        WriteWords(out, {0x0F0F0F0F});
        const auto costs = Dijkstra(start, 10, edges, blocked);
        uint32_t want = 0, ties = 0;
        for (const auto& [node, c] : costs)
            if (marked.count(node) && (want == 0 || c < costs.at(want))) want = node;
        for (const auto& [node, c] : costs) ties += marked.count(node) && want != 0 && c == costs.at(want);
        if (ties > 1) continue;  // which of two equally cheap marks comes first is tie order
        const uint32_t found = Backward(start, out, 0, 0x1);
        ASSERT_EQ(found, want != 0 ? 1u : 0u);
        if (want == 0) {
            EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
            continue;
        }
        ASSERT_EQ(ReadGuestU32(out), want);
        EXPECT_EQ(Cost(want), costs.at(want));
        // The path from the found node runs back to the start, whose link is cleared.
        uint32_t steps = 0, at = want;
        while (at != start && at != 0 && steps++ < 64) at = ReadGuestU32(at + kPathPrevious);
        EXPECT_EQ(at, start);
        EXPECT_EQ(ReadGuestU32(start + kPathPrevious), 0u);
        EXPECT_TRUE(Calls("log").empty());
    }
}

TEST_F(PathSearchTest, BackwardSearchRows) {
    const uint32_t out = AllocData(4);
    WriteWords(out, {0x0F0F0F0F});
    // A start of 0: 0, the out word untouched.
    EXPECT_EQ(Backward(0, out, 0, 0x7F), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
    // A marked start is the answer at once, its own link cleared.
    const uint32_t start = Fresh();
    WriteWords(start + kNodeFlags, {ReadGuestU32(start + kNodeFlags) | 2});
    WriteWords(start + kPathPrevious, {0x12345678});
    EXPECT_EQ(Backward(start, out, 0, 0x7F), 1u);
    EXPECT_EQ(ReadGuestU32(out), start);
    EXPECT_EQ(ReadGuestU32(start + kPathPrevious), 0u);
    // A blocked start is expanded; a blocked node elsewhere is passed over unless the
    // actor's +1092 has bit 1.
    Reset(start, 0);
    WriteWords(start + kNodeFlags, {1});
    WriteWords(start + kCost, {10});
    const uint32_t b = Fresh(1), m = Fresh(1);
    WriteWords(m + kSurcharge, {0x300});
    Connect(b, start, 5);
    Connect(m, b, 5);
    WriteWords(b + kNodeFlags, {1});
    WriteWords(m + kNodeFlags, {2});
    EXPECT_EQ(Backward(start, out, 0, 0x7F), 0u);
    EXPECT_EQ(Cost(b), 16u);
    for (uint32_t n : {start, b, m}) Reset(n, 1);
    WriteWords(start + kNodeFlags, {1});
    WriteWords(b + kNodeFlags, {1});
    WriteWords(m + kNodeFlags, {2});
    WriteWords(start + kCost, {10});
    WriteWords(actor + kMoveFlags, {2});
    EXPECT_EQ(Backward(start, out, 0, 0x7F), 1u);
    EXPECT_EQ(ReadGuestU32(out), m);
    EXPECT_EQ(Cost(m), 22u + 0x300);  // the mark's surcharge on top
    // An incoming link without a start node is passed over.
    const uint32_t lone = Fresh();
    WriteWords(lone + kCost, {10});
    SetLink(link_count, {1, 0, lone, 100, 100, 0});
    AddToList(lone, kIncoming, link_count++);
    EXPECT_EQ(Backward(lone, out, 0, 0x7F), 0u);
}

TEST_F(PathSearchTest, FourNodeSwitchTakesAtMostFiveNodes) {
    // A chain of six nodes back from the start, the sixth marked: found without the switch
    // only; a mark on the fifth is still found with it.
    std::vector<uint32_t> chain{Fresh()};
    for (int i = 0; i < 5; ++i) chain.push_back(Fresh(1));
    for (int i = 0; i < 5; ++i) Connect(chain[i + 1], chain[i], 1);
    const uint32_t out = AllocData(4);
    for (const auto& [marked, four_only, found] :
         {std::tuple{5, 1u, 0u}, std::tuple{5, 0u, 1u}, std::tuple{4, 1u, 1u}}) {
        for (uint32_t n : chain) Reset(n, n == chain[0] ? 0 : 1);
        WriteWords(chain[0] + kCost, {10});
        WriteWords(chain[marked] + kNodeFlags, {2});
        EXPECT_EQ(Backward(chain[0], out, four_only, 0x7F), found) << marked << " " << four_only;
        WriteWords(chain[marked] + kNodeFlags, {0});
    }
}

TEST_F(PathSearchTest, JitterScalesARandomOffsetOfTheDistance) {
    const uint32_t start = Fresh(), from = Fresh(40);
    WriteWords(start + kCost, {10});
    Connect(from, start, 25);
    uint32_t draw = 7;
    Fake(0x134e0, RecordingCdecl("rand", 0, [&](GuestContext*, const std::vector<uint32_t>&) { return draw; }));
    const uint32_t out = AllocData(4);
    struct Case {
        float jitter;
        uint32_t draw, cost;
    };
    // j = 25 - draw mod 51; cost = trunc((25 + 40) + j x jitter), toward zero.
    // 0.06640625 lies between 1/16 and the image's threshold: no jitter either.
    for (const Case& k : {Case{0.0625f, 7, 10 + 65}, Case{0.06640625f, 7, 10 + 65}, Case{0.5000001f, 7, 10 + 74}, Case{0.5000001f, 50, 10 + 52},
                          Case{0.5000001f, 51 + 30, 10 + 62}, Case{2.25f, 50, 10 + 8}, Case{2.9000001f, 50, 10 - 7}}) {
        Reset(start, 0);
        Reset(from, 40);
        WriteWords(start + kCost, {10});
        WriteFloat(actor + kJitter, k.jitter);
        draw = k.draw;
        Backward(start, out, 0, 0x7F);
        EXPECT_EQ(Cost(from), k.cost) << k.jitter << " " << k.draw;
        EXPECT_EQ(Calls("rand").size(), k.jitter > kJitterAbove ? 1u : 0u);
    }
}

TEST_F(PathSearchTest, BackwardSearchLimitsAndTheirLogLines) {
    const uint32_t out = AllocData(4);
    // The runaway insertion: 501 advances past nodes cheaper than the new one.
    for (uint32_t walk : {500u, 501u}) {
        const uint32_t start = Fresh(), from = Fresh(0);
        const uint32_t name = NameText(start, 21);
        WriteWords(start + kCost, {10});
        Connect(from, start, 1000);
        OpenList(start, walk, 11);
        EXPECT_EQ(Backward(start, out, 0, 0x7F), 0u);
        if (walk == 500) {
            EXPECT_TRUE(Calls("log").empty());
            continue;
        }
        ASSERT_EQ(Calls("log").size(), 1u);
        EXPECT_EQ(Calls("log")[0].args, (std::vector<uint32_t>{ReadGuestU32(0x296190), 0x251898, name}));
        EXPECT_GT(Calls("log")[0].return_address, kBackward);
        EXPECT_LT(Calls("log")[0].return_address, kFileEnd);
    }
    // More than 1,000 nodes taken: the start and 1,000 more.
    for (uint32_t walk : {999u, 1000u}) {
        const uint32_t start = Fresh();
        const uint32_t name = NameText(start, 22);
        WriteWords(start + kCost, {10});
        OpenList(start, walk, 11);
        EXPECT_EQ(Backward(start, out, 0, 0x7F), 0u);
        if (walk == 999) {
            EXPECT_TRUE(Calls("log event").empty());
            continue;
        }
        ASSERT_EQ(Calls("log event").size(), 1u);
        EXPECT_EQ(Calls("log event")[0].args, (std::vector<uint32_t>{ReadGuestU32(0x296190), 773, 0x251848, name}));
    }
}

// ---- the reset of every node and the random pick ----

TEST_F(PathSearchTest, ResetAllResetsEveryNodeOfTheList) {
    std::vector<uint32_t> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(NewNode());
        WriteWords(nodes.back() + kCost, {5});
        WriteWords(nodes.back() + kBaseEntryCost, {0x100u + i});
    }
    const uint32_t outside = NewNode();
    WriteWords(outside + kCost, {5});
    SetNodeList(nodes);
    CallThiscall(kResetAll, actor);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Cost(nodes[i]), kUnreached);
        EXPECT_EQ(ReadGuestU32(nodes[i] + kEntryCost), 0x100u + i);
    }
    EXPECT_EQ(Cost(outside), 5u);
    EXPECT_EQ(Calls("world")[0].self, level);
    SetNodeList({});
    CallThiscall(kResetAll, actor);
}

class PickTest : public PathSearchTest {
protected:
    void SetUp() override {
        PathSearchTest::SetUp();
        WriteWords(level + 132, {0x00013200});
        for (int i = 0; i < 3; ++i) WriteFloat(actor + kLocation + 4 * i, 100.0f);
        WriteFloat(actor + kEyeHeight, 60.000004f);
        FakeSquareRoot();
        Fake(0x10c740, Recording("bsp", 6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return blocked_lines.count(a[0]) ? 0x7F7F7F00u : 0x7F7F7F01u;
             }));
        Fake(0xcba80, Recording("visible", 2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return hidden.count(a[0]) ? 0u : 0x200u;
             }));
        Fake(0x134f0, RecordingCdecl("frand", 0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 guest::FpuPush(c, draws.empty() ? 0.999 : draws.front());
                 if (!draws.empty()) draws.erase(draws.begin());
                 return c->eax;
             }));
    }
    uint32_t NodeAt(float x) {
        const uint32_t n = NewNode({x, 100.0f, 100.0f});
        Reset(n, 0);
        return n;
    }
    uint32_t Pick(uint32_t out) {
        calls.clear();
        GarbleStack();
        return CallThiscall(kPickRandom, actor, {out});
    }
    std::set<uint32_t> blocked_lines, hidden;
    std::vector<double> draws;
};

TEST_F(PickTest, NoNodesOrNoReachWordGivesNothing) {
    const uint32_t out = AllocData(4);
    WriteWords(out, {0x0F0F0F0F});
    SetNodeList({});
    EXPECT_EQ(Pick(out), 0u);
    SetNodeList({NodeAt(110)});
    WriteWords(level + 132, {0});
    EXPECT_EQ(Pick(out), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
    EXPECT_TRUE(Calls("bsp").empty());
}

TEST_F(PickTest, NearestVisibleNodesAreFloodedAndOneMarkedNodeDrawn) {
    // In range: |d|^2 < 250000.03 (d = 500 is just in); out of range at 501.
    const uint32_t far = NodeAt(601), a = NodeAt(130), b = NodeAt(110), c = NodeAt(600), d = NodeAt(150);
    const uint32_t e = NodeAt(120), unseen = NodeAt(105);
    SetNodeList({far, a, b, c, d, unseen, e});
    blocked_lines = {Bits(150)};
    hidden = {unseen};
    // a -> d: d is reached by the flood though its line is blocked.
    Connect(a, d, 1);
    const uint32_t out = AllocData(4);
    draws = {0.999, 0.999, 0.999, 0.999};
    EXPECT_EQ(Pick(out), 1u);
    // The list stopped at four (a, b, c, unseen; d's line blocked, e never looked at).
    EXPECT_EQ(Calls("sqrt").size(), 4u);
    EXPECT_EQ(Calls("visible").size(), 4u);
    // Flooded: a (and d), b, c; each draw of 0.999 goes on while the total is above one,
    // so the fourth marked node is taken.
    for (uint32_t n : {a, b, c, d}) EXPECT_EQ(ReadGuestU32(n + kNodeFlags) & 2, 2u);
    for (uint32_t n : {far, unseen, e}) EXPECT_EQ(ReadGuestU32(n + kNodeFlags) & 2, 0u);
    EXPECT_EQ(ReadGuestU32(out), d);
    EXPECT_EQ(Calls("frand").size(), 4u);
    // The eye point: the actor's location with its eye height on z, the node first.
    const Seen bsp = Calls("bsp")[0];
    EXPECT_EQ(bsp.self, model);
    EXPECT_EQ(std::vector<uint32_t>(bsp.args.begin() + 3, bsp.args.end()),
              (std::vector<uint32_t>{Bits(100), Bits(100), Bits(100.0f + 60.000004f)}));
    // A draw of r with r x total at most one stops at that node: total 4, 0.25 -> a.
    for (uint32_t n : {far, a, b, c, d, unseen, e}) Reset(n, 0);
    draws = {0.2500001, 0.25};
    EXPECT_EQ(Pick(out), 1u);
    EXPECT_EQ(ReadGuestU32(out), b);  // a: 0.2500001 x 4 > one; b: 0.25 x 3 <= one
    EXPECT_EQ(Calls("frand").size(), 2u);
    EXPECT_GT(Calls("world")[0].return_address, kPickRandom);
    for (const Seen& s : calls) {
        if (s.what == "world") continue;  // before the body's second entry
        EXPECT_GT(s.return_address, 0xea83bu) << s.what;
        EXPECT_LT(s.return_address, 0xea9ebu) << s.what;
    }
}

// The range test sums the squares of the differences in double: 500 + 2^-15 + 10^-6 squared
// is past the range, though its f32 difference (500 + 2^-15) squared is inside.
TEST_F(PickTest, RangeDifferencesAreNotRoundedToF32) {
    WriteFloat(actor + kLocation, 1e-6f);
    WriteFloat(actor + kLocation + 4, 0.0f);
    WriteFloat(actor + kLocation + 8, 0.0f);
    const uint32_t node = NewNode({-(500.0f + 1.0f / 32768.0f), 0.0f, 0.0f});
    Reset(node, 0);
    SetNodeList({node});
    const uint32_t out = AllocData(4);
    WriteWords(out, {0x0F0F0F0F});
    EXPECT_EQ(Pick(out), 0u);
    EXPECT_TRUE(Calls("bsp").empty());
    EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
}

// The distance is stored as f32 before it is rounded: sqrt(f32(10.5^2 + 0.00276^2)) is
// 10.50000036, 10.5 in f32, rounded to the even 10 like the node at 10 listed before it, so
// it goes in front of that node and is looked at first (unstored it would round to 11).
TEST_F(PickTest, TheDistanceIsStoredAsF32) {
    for (int i = 0; i < 3; ++i) WriteFloat(actor + kLocation + 4 * i, 0.0f);
    const uint32_t ten = NewNode({10.0f, 0.0f, 0.0f}), half = NewNode({10.5f, 0.00276f, 0.0f});
    Reset(ten, 0);
    Reset(half, 0);
    SetNodeList({ten, half});
    const uint32_t out = AllocData(4);
    EXPECT_EQ(Pick(out), 1u);
    const std::vector<Seen> visible = Calls("visible");
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].args[0], half);
    EXPECT_EQ(visible[1].args[0], ten);
}

TEST_F(PickTest, OneMarkedNodeIsAlwaysPicked) {
    const uint32_t only = NodeAt(120);
    SetNodeList({only});
    const uint32_t out = AllocData(4);
    for (double r : {0.0, 0.5, 0.999}) {
        Reset(only, 0);
        draws = {r};
        EXPECT_EQ(Pick(out), 1u);
        EXPECT_EQ(ReadGuestU32(out), only);
    }
    // Nothing visible: no total, no pick.
    Reset(only, 0);
    hidden = {only};
    WriteWords(out, {0x0F0F0F0F});
    EXPECT_EQ(Pick(out), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0F0F0F0Fu);
}

}  // namespace TW_TEST_FILE_ID
