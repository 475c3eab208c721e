// The two light-map builders over the fixture's level: the static build's base colour with its
// kind-0 lights published into the caller's record; the layer of the kind-1 and kind-2 lights
// in the memory cache, its view time, its cached visibility and intensity buffers, and the
// global stack in its place; the owner path (the plane test, the group bit, a leaf of -1 or no
// leaf records) and the model path; sizes of 0; the record handed out; the surfaces skipped;
// no colour actor; the dynamic build (no base, zero texels, the marked sources, no texels
// without a changing light); and the four entries inside the two routines.
#include "light_map_build_fixture.h"

namespace TW_TEST_FILE_ID {

class LightMapBuildTest : public LightMapBuildFixture {
protected:
    static constexpr uint32_t kW = 13, kH = 6, kRowLength = 16, kRowCount = 8, kS = 2;
    static constexpr uint32_t kBaseTexel = 0x7F324A6Bu;  // the colour actor's colour, its fourth byte 0x7F
    // The level model's entry 2 with the given run, and the map's id low word of a kind.
    static uint32_t MapIdLow(uint32_t kind, uint32_t byte = 0x5B) { return ((2 * 256 + byte) * 256 + kind); }
    uint32_t masks() const { return level_m.masks + 40; }
    // The base colour block the static build pushes on the second stack.
    uint32_t Base() const { return (second_region + 4 + 7) & ~7u; }
    std::vector<uint32_t> RecordWords(uint32_t a) { return ReadWords(a, 38); }
    void ExpectZero(uint32_t a, uint32_t bytes, const char* what) {
        for (uint32_t o = 0; o < bytes; o += 4) EXPECT_EQ(ReadGuestU32(a + o), 0u) << what << " +" << o;
    }
};

// Kinds 1 and 2 absent: the base colour with the kind-0 lights blended in, published into the
// caller's record with its own buffer; the global record and buffer cleared after.
TEST_F(LightMapBuildTest, TheBaseColourWithItsStaticLightsIsPublished) {
    const uint32_t l1 = MakeLight(0, 0, 5, 0, 3), refused_light = MakeLight(0, 0, 1, 0, 1);
    const uint32_t l2 = MakeLight(0, 3, 13, 2, 6, 1, 1), l3 = MakeLight(0, 1, 2, 5, 6), l4 = MakeLight(3, 0, 13, 0, 6);
    refused.insert(refused_light);
    SetRun(level_m, 10, {l1, refused_light, l2});
    WriteGuestU32(request + 72, List({l3, l4}));
    WriteGuestU32(kFrameReady, 1);
    // Both records as an earlier build may leave them.
    for (uint32_t r : {kRecordA, kRecordB}) WriteWords(r + 88, {0x88888888u, 0xFFFFFFFFu, 0x96969696u});
    WriteWords(kRecordB + 32, {0x32323232u, 0x36363636u});
    WriteGuestU32(kRecordB + 64, 0x64646464u);
    WriteGuestU32(kBufferB, 0xB0B0B0B0u);
    // Counts of an earlier pass: a kind-1 or kind-2 count left over would build a layer.
    WriteWords(kKind2Count, {0x24, 0x28, 0x2C});
    const std::vector<uint32_t> owner_place = ReadWords(Base(), 7);
    RunAsModelled(kBuild);
    EXPECT_EQ(ReadWords(kKind2Count, 3), (std::vector<uint32_t>{0, 0, 3}));
    EXPECT_EQ(ReadWords(kRecordB + 88, 3), (std::vector<uint32_t>{0, 0xFFFFFFEFu, kBufferB}));
    EXPECT_EQ(ReadWords(kRecordB + 32, 2), (std::vector<uint32_t>{0x32323232u, 1}));
    EXPECT_EQ(ReadGuestU32(kRecordB + 64), 1u);
    EXPECT_EQ(ReadGuestU32(kBufferB), 0u);

    ASSERT_EQ(adds.size(), 5u);
    const uint32_t actors[5] = {l1, refused_light, l2, l3, l4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(adds[i].ecx, this_object) << i;
        EXPECT_EQ(adds[i].exclude, 0u) << i;
        EXPECT_EQ(adds[i].actor, actors[i]) << i;
    }
    // A light's mask follows the entry's masks in run order, a refused light's included.
    EXPECT_EQ(ReadGuestU32(kMaskBytes), kS * kH);
    EXPECT_EQ(ReadGuestU32(Record(0) + 44), masks());
    EXPECT_EQ(ReadGuestU32(Record(1) + 44), masks() + 2 * kS * kH);
    EXPECT_EQ(ReadGuestU32(Record(2) + 44), 0u);
    EXPECT_EQ(ReadGuestU32(kCursor), Record(4));
    // The kind-0 lights, each prepared, expanded, filled and blended; the kind-3 one not.
    ASSERT_EQ(prepares.size(), 3u);
    ASSERT_EQ(fills.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(prepares[i].record, Record(i));
        EXPECT_EQ(prepares[i].map, kRecordA);
        EXPECT_EQ(prepares[i].scene, scene);
        EXPECT_EQ(fills[i].record, Record(i));
        EXPECT_EQ(fills[i].intensity, ReadGuestU32(Record(i) + 40));
        EXPECT_EQ(fills[i].visibility, ReadGuestU32(Record(i) + 48));
        EXPECT_EQ(fills[i].flags, args.flags);
        EXPECT_EQ(fills[i].model, level_model);
        EXPECT_EQ(fills[i].scene, scene);
        EXPECT_EQ(fills[i].word, args.word);
        for (uint32_t w = 0; w < 27; ++w) EXPECT_EQ(fills[i].block[w], args.block_seed + 0x101 * w) << w;
    }
    EXPECT_EQ(fills[0].visibility_bytes, Expanded(masks(), kH));
    EXPECT_EQ(fills[1].visibility_bytes, Expanded(masks() + 2 * kS * kH, kH));
    EXPECT_EQ(fills[2].visibility_bytes, std::vector<uint8_t>(8 * kS * kH, 0x7F));
    // Each light's buffers on the global stack above its top, which goes back after each.
    EXPECT_GE(fills[0].visibility, global_region + 4);
    EXPECT_EQ(fills[1].visibility, fills[0].visibility);
    EXPECT_EQ(ReadGuestU32(kGlobalStack), global_region + 4);
    EXPECT_TRUE(release_calls.empty());

    // The base colour block: the header, the texels in rows of 16, published.
    const uint32_t base = Base(), data = base + 32;
    EXPECT_EQ(ReadGuestU32(kSecondStack), base + (4 * kRowLength * kH + 32) * 4);
    EXPECT_EQ(ReadGuestU32(base + 28), 0xFFFFFFFFu);
    EXPECT_EQ(Texels(data, kW, kH, kRowLength),
              Blended(kRowLength, Filled(kW, kH, kRowLength, kBaseTexel), {l1, l2, l3}));
    EXPECT_EQ(ReadWords(base, 7), owner_place);  // no owner: its place left as it was
    const float k = F32At(kColourScale);
    EXPECT_EQ(F32At(kBaseColour), static_cast<float>(0x32 * double{k}));
    EXPECT_EQ(F32At(kBaseColour + 4), static_cast<float>(0x4A * double{k}));
    EXPECT_EQ(F32At(kBaseColour + 8), static_cast<float>(0x6B * double{k}));
    EXPECT_EQ(F32At(kBaseColour + 12), static_cast<float>(0x91 * double{k}));
    EXPECT_EQ(ReadGuestU32(kRebuildAdded), 1u);

    // The caller's record: the global record's words with its own buffer, which gets the data.
    const std::vector<uint32_t> q = RecordWords(caller_record);
    EXPECT_EQ(q[1], MapIdLow(0x18));
    EXPECT_EQ(q[2], 0x00C0FFEEu);
    const uint32_t entry = level_m.entries + 40 * 2;
    for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(q[5 + w], ReadGuestU32(entry + 8 + 4 * w)) << w;
    for (uint32_t w = 0; w < 2; ++w) EXPECT_EQ(q[10 + w], ReadGuestU32(entry + 20 + 4 * w)) << w;
    EXPECT_EQ(q[8], base + 28);
    EXPECT_EQ(q[9], 1u);
    EXPECT_EQ(q[12], kRowLength);
    EXPECT_EQ(q[13], kRowCount);
    EXPECT_EQ(q[14], kW);
    EXPECT_EQ(q[15], kH);
    EXPECT_EQ(q[16], 1u);
    EXPECT_EQ(q[22], 0u);
    EXPECT_EQ(q[23], 0xFFFFFFEFu);
    EXPECT_EQ(q[24], caller_buffer);
    EXPECT_EQ(q[36] & 0xFFFF, 0u);
    EXPECT_EQ(ReadWords(caller_buffer, 4), (std::vector<uint32_t>{data, kRowLength, kRowCount, 0x0304}));
    ExpectZero(kRecordA, 152, "record");
    ExpectZero(kBufferA, 48, "buffer");
    ASSERT_GE(mem_sets.size(), 2u);
    EXPECT_EQ(mem_sets[mem_sets.size() - 2], (std::vector<uint32_t>{kRecordA, 0, 152}));
    EXPECT_EQ(mem_sets.back(), (std::vector<uint32_t>{kBufferA, 0, 48}));

    // The pass's globals.
    EXPECT_EQ(ReadGuestU32(kStride), kS);
    EXPECT_EQ(ReadGuestU32(kRowSkip), 8 * kS - kW);
    EXPECT_EQ(ReadWords(kMapFrame, 12), ReadWords(frame, 12));
    EXPECT_EQ(ReadGuestU32(kFrameReady), 0u);
    EXPECT_EQ(ReadGuestU32(kWorldActorGlobal), world_actor);
    EXPECT_EQ(ReadGuestU32(kColourActorGlobal), colour_actor);
    EXPECT_EQ(ReadGuestU32(kPassScene), scene);
    EXPECT_EQ(ReadGuestU32(kPassLevel), level);
    EXPECT_EQ(cast_calls, std::vector<uint32_t>{level});
    EXPECT_EQ(ceil_calls, (std::vector<uint32_t>{kW, kH}));
    EXPECT_EQ(ReadGuestU32(cleared_word), 0u);
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);
    EXPECT_TRUE(cache_calls.empty());
}


// The layer's lights: a kind-0 light into the base, then the kind-1 light of cached visibility,
// the kind-1 light of cached intensity and the kind-2 light into a cached copy of the base,
// stamped with the view time; each cache item found or made under its id in a pinned slot.
class LightMapLayerTest : public LightMapBuildTest {
protected:
    uint32_t k0 = 0, d1 = 0, d2 = 0, a2 = 0;
    void SetUp() override {
        LightMapBuildTest::SetUp();
        k0 = MakeLight(0, 2, 9, 1, 4);
        d1 = MakeLight(1, 0, 6, 0, 6, 0x7E11);
        d2 = MakeLight(1, 4, 13, 3, 6, 0);
        a2 = MakeLight(2, 1, 12, 2, 5, 1, 1);
        SetRun(level_m, 10, {k0, d1, d2, a2});
    }
    uint32_t LayerId() const { return MapIdLow(0x31); }
    const CacheItem& Item(uint32_t high, uint32_t low) { return cache.at(uint64_t{high} << 32 | low); }
    std::vector<uint32_t> BaseTexels() const {
        return Blended(kRowLength, Filled(kW, kH, kRowLength, kBaseTexel), {k0});
    }
    std::vector<uint32_t> LayerTexels() const { return Blended(kRowLength, BaseTexels(), {d1, d2, a2}); }
    uint32_t Published() { return ReadGuestU32(caller_buffer); }
};

TEST_F(LightMapLayerTest, TheChangingLightsAreBuiltIntoACachedLayer) {
    RunAsModelled(kBuild);
    const uint32_t d1_index = ReadGuestU32(d1 + 4), d2_index = ReadGuestU32(d2 + 4);
    ASSERT_EQ(cache_calls.size(), 6u);
    const uint32_t slot = kPinnedItems;
    const CacheCall want[6] = {
        {kCacheGet, kMemCache, LayerId(), 0x00C0FFEE, slot, 0, 8, 0, 0},
        {kCacheCreate, kMemCache, LayerId(), 0x00C0FFEE, slot, kRowLength * kH * 4 + 12, 8, kRowLength * (kRowCount - kH), 0},
        {kCacheGet, kMemCache, 3 * 65536 + 0x15, d1_index, slot + 4, 0, 8, 0, 0},
        {kCacheCreate, kMemCache, 3 * 65536 + 0x15, d1_index, slot + 4, 8 * kS * kH, 8, 0, 0},
        {kCacheGet, kMemCache, 3 * 65536 + 0x16, d2_index, slot + 8, 0, 8, 0, 0},
        {kCacheCreate, kMemCache, 3 * 65536 + 0x16, d2_index, slot + 8, (kH + 1) * kW + 1, 8, 0, 0},
    };
    for (int i = 0; i < 6; ++i) {
        const CacheCall& c = cache_calls[i];
        EXPECT_EQ(std::vector<uint32_t>({c.routine, c.cache, c.id_low, c.id_high, c.slot, c.size, c.alignment, c.extra}),
                  std::vector<uint32_t>({want[i].routine, want[i].cache, want[i].id_low, want[i].id_high, want[i].slot,
                                         want[i].size, want[i].alignment, want[i].extra}))
            << i;
    }
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), slot + 12);

    // The layer: the view time, the header, the base copied and the three lights blended in;
    // the base keeps its kind-0 light alone.
    const uint32_t layer = Item(0x00C0FFEE, LayerId()).data;
    EXPECT_EQ(ReadGuest<uint64_t>(layer), std::bit_cast<uint64_t>(77.015625));
    EXPECT_EQ(ReadGuestU32(layer + 8), 0xFFFFFFFFu);
    EXPECT_EQ(Published(), layer + 12);
    EXPECT_EQ(ReadGuestU32(caller_record + 32), layer + 8);
    EXPECT_EQ(ReadGuestU32(caller_record + 4), LayerId());
    EXPECT_EQ(ReadGuestU32(caller_record + 8), 0x00C0FFEEu);
    EXPECT_EQ(ReadGuestU32(caller_record + 92) & 0x10, 0x10u);
    EXPECT_EQ(Texels(layer + 12, kW, kH, kRowLength), LayerTexels());
    EXPECT_EQ(Texels(Base() + 32, kW, kH, kRowLength), BaseTexels());
    // Past each row's width the cache item keeps what it held.
    EXPECT_EQ(ReadGuestU32(layer + 12 + 4 * kW), 0xE5E5E5E5u);

    // The lights: prepared in record order; the first kind-1 light filled over its cached
    // visibility (made from its mask), the second into its cached intensity, the kind-2 one
    // over visibility set to 0x7F.
    ASSERT_EQ(prepares.size(), 4u);
    ASSERT_EQ(fills.size(), 4u);
    const uint32_t visibility = Item(d1_index, 3 * 65536 + 0x15).data, intensity = Item(d2_index, 3 * 65536 + 0x16).data;
    EXPECT_EQ(fills[1].visibility, visibility);
    EXPECT_EQ(fills[1].visibility_bytes, Expanded(masks() + kS * kH, kH));
    EXPECT_EQ(fills[2].intensity, intensity);
    EXPECT_EQ(fills[2].visibility_bytes, Expanded(masks() + 2 * kS * kH, kH));
    EXPECT_EQ(fills[3].visibility_bytes, std::vector<uint8_t>(8 * kS * kH, 0x7F));
    // The other buffers on the global stack.
    for (uint32_t i : {0u, 1u, 3u}) {
        EXPECT_GE(fills[i].intensity, global_region) << i;
        EXPECT_LT(fills[i].intensity, global_region + kRegionBytes) << i;
    }
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(fills[i].record, Record(i));
        EXPECT_EQ(ReadGuestU32(Record(i) + 48), fills[i].visibility) << i;
        EXPECT_EQ(ReadGuestU32(Record(i) + 40), fills[i].intensity) << i;
    }
    EXPECT_EQ(ReadGuestU32(kGlobalStack), global_region + 4);
}

// An item of the same view time is published as it is (a stored +0.0 found at -0.0 too,
// stamped again): no layer light prepared and the rebuilt flag clear. Another time rebuilds
// it in place: the cached visibility is used as it is, and the cached intensity too unless
// its light asks for a rebuild (bit 3 of its +392). A NaN time is never the same.
TEST_F(LightMapLayerTest, TheLayerIsReusedWhileTheViewTimeIsTheSame) {
    RunAsModelled(kBuild);
    const uint32_t layer = Item(0x00C0FFEE, LayerId()).data;
    const std::vector<uint32_t> first = Texels(layer + 12, kW, kH, kRowLength);
    WriteGuestU32(kPinnedCursor, kPinnedItems);
    ResetStacks();
    RunAsModelled(kBuild);
    EXPECT_EQ(prepares.size(), 1u);  // the kind-0 light alone
    EXPECT_EQ(cache_calls.size(), 1u);
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems + 4);
    EXPECT_EQ(Published(), layer + 12);
    EXPECT_EQ(ReadGuestU32(caller_record + 32), layer + 8);
    EXPECT_EQ(ReadGuestU32(caller_record + 92) & 0x10, 0u);
    EXPECT_EQ(Texels(layer + 12, kW, kH, kRowLength), first);

    WriteDouble(layer, 0.0);
    WriteDouble(view + 200, -0.0);
    RunAsModelled(kBuild);
    EXPECT_EQ(prepares.size(), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(layer), std::bit_cast<uint64_t>(-0.0));

    // A new time: the layer rebuilt in its item, the first kind-1 light's visibility not made
    // again, the second's intensity not filled again.
    WriteDouble(view + 200, 78.5);
    WriteFloat(frame + 8, 0.5f);
    RunAsModelled(kBuild);
    EXPECT_EQ(prepares.size(), 4u);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[1].record, Record(1));
    EXPECT_EQ(fills[2].record, Record(3));
    EXPECT_EQ(ReadGuestU32(Record(2) + 40), Item(ReadGuestU32(d2 + 4), 3 * 65536 + 0x16).data);
    EXPECT_EQ(Published(), layer + 12);
    EXPECT_EQ(ReadGuest<uint64_t>(layer), std::bit_cast<uint64_t>(78.5));
    EXPECT_EQ(ReadGuestU32(caller_record + 92) & 0x10, 0x10u);
    EXPECT_EQ(Texels(layer + 12, kW, kH, kRowLength), LayerTexels());
    for (const CacheCall& c : cache_calls) EXPECT_EQ(c.routine, kCacheGet);
    // Asked for: the intensity filled again into its item, over a visibility made anew.
    WriteGuestU8(d2 + 392, 0x08);
    WriteDouble(view + 200, 79.5);
    RunAsModelled(kBuild);
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_EQ(fills[2].intensity, Item(ReadGuestU32(d2 + 4), 3 * 65536 + 0x16).data);
    EXPECT_EQ(fills[2].visibility_bytes, Expanded(masks() + 2 * kS * kH, kH));

    // NaN: rebuilt on every call; without a view record the image's time is taken.
    WriteDouble(view + 200, std::numeric_limits<double>::quiet_NaN());
    RunAsModelled(kBuild);
    RunAsModelled(kBuild);
    EXPECT_EQ(prepares.size(), 4u);
    WriteGuestU32(scene, 0);
    RunAsModelled(kBuild);
    EXPECT_EQ(ReadGuest<uint64_t>(layer), std::bit_cast<uint64_t>(1234.56789012345));
    RunAsModelled(kBuild);
    EXPECT_EQ(prepares.size(), 1u);
}

// Argument 10 non-zero: the layer on the global stack with room for every row of the buffer,
// left there; no cache item and no pinned slot for it.
TEST_F(LightMapLayerTest, TheLayerCanBeBuiltOnTheGlobalStack) {
    args.on_stack = 0x100;
    RunAsModelled(kBuild);
    const uint32_t header = (global_region + 4 + 7) & ~7u;
    EXPECT_EQ(ReadGuestU32(kGlobalStack), header + (kRowLength * kRowCount + 1) * 4);
    EXPECT_EQ(ReadGuestU32(header), 0xFFFFFFFFu);
    EXPECT_EQ(Published(), header + 4);
    EXPECT_EQ(ReadGuestU32(caller_record + 32), header);
    EXPECT_EQ(Texels(header + 4, kW, kH, kRowLength), LayerTexels());
    EXPECT_EQ(cache.count(uint64_t{0x00C0FFEE} << 32 | LayerId()), 0u);
    EXPECT_EQ(cache_calls.size(), 4u);  // the two kind-1 lights' buffers
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems + 8);
    // The lights' own buffers lay above the layer and went back after each.
    EXPECT_GT(fills[3].visibility, header);
}

// The global stack's refill inside a light: its chunk call with the size and alignment, and the
// release to the mark's chunk afterwards, the top put back.
TEST_F(LightMapLayerTest, AStackRefillIsReleasedAfterTheLight) {
    WriteGuestU32(kGlobalStack + 4, global_region + 4 + 8 * kS * kH + 4);  // room for one visibility buffer
    RunAsModelled(kBuild);
    ASSERT_FALSE(chunk_calls.empty());
    EXPECT_EQ(chunk_calls[0].stack, kGlobalStack);
    EXPECT_EQ(chunk_calls[0].value, kW * kH + 8);
    ASSERT_EQ(release_calls.size(), chunk_calls.size());
    for (const StackCall& r : release_calls) {
        EXPECT_EQ(r.stack, kGlobalStack);
        EXPECT_EQ(r.value, kGlobalChunk);
    }
    EXPECT_EQ(ReadGuestU32(kGlobalStack), global_region + 4);
    EXPECT_EQ(Texels(Published(), kW, kH, kRowLength), LayerTexels());
}


// The owner path: the level's filter gives surface 3 to its owner, whose model holds the light
// map (9 x 5). The owner's leaf gives the actors strictly above the surface's plane (a NaN
// place is not), of the owner's group bit; the extra sources of that group are added with the
// owner excluded. The base block starts with the owner's leaf, place and rotation.
class LightMapOwnerTest : public LightMapBuildTest {
protected:
    static constexpr uint32_t kOwnerW = 9, kOwnerH = 5;
    void SetUp() override {
        LightMapBuildTest::SetUp();
        WriteGuestU32(level + 240, filter);
        filter_result = 0x100;
        // Every word of the frame its own: the plane through O with the normal Z.
        const float words[12] = {0.125f, -0.25f, 0.5625f, 0.8125f, 0.0625f, -0.1875f,
                                 -0.3125f, 0.9375f, 0.4375f, 0.75f, 0.5f, 2.0f};
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(frame + 4 * i, words[i]);
    }
    float O(uint32_t c) const { return F32At(frame + 4 * c); }
    float Z(uint32_t c) const { return F32At(frame + 36 + 4 * c); }
    // At the origin moved by `t` along axis c.
    uint32_t Along(uint32_t c, float t, uint32_t group = 0) {
        float p[3] = {O(0), O(1), O(2)};
        p[c] += t;
        return Light(p[0], p[1], p[2], group);
    }
    uint32_t Light(float x, float y, float z, uint32_t group) {
        const uint32_t a = MakeLight(0, 1, 4, 1, 3);
        SetLocation(a, x, y, z);
        WriteGuestU32(a + 1012, group);
        return a;
    }
};

TEST_F(LightMapOwnerTest, TheOwnersLeafGivesTheLightsAboveThePlane) {
    const float tolerance = F32At(kTolerance);
    // Along each axis of the normal: at the tolerance (left out) and just above it.
    std::vector<uint32_t> run, want;
    for (uint32_t c = 0; c < 3; ++c) {
        run.push_back(Along(c, tolerance / Z(c)));
        run.push_back(Along(c, tolerance / Z(c) * 1.0625f, 0x7FFFFFF0));
        want.push_back(run.back());
    }
    run.push_back(Along(2, -0.25f));                  // below
    run.push_back(Light(kNan, O(1), O(2) + 1, 0));  // no place
    // Its terms cancel only when added as the routine adds them: y + (z + x).
    const uint32_t far = Light(0x1p62f, O(1) + 0.0625f, -0x1.8p60f, 0);
    run.push_back(far);
    want.push_back(far);
    run.push_back(Along(2, 1.0f, 1));  // the other group
    const uint32_t extra_same = Light(0.0f, 0.0f, -5.0f, 2), extra_other = Light(0.0f, 0.0f, 5.0f, 3);
    SetRun(level_m, 30, run);
    WriteGuestU32(request + 72, List({extra_same, extra_other}));
    RunAsModelled(kBuild);
    EXPECT_EQ(filter_calls, std::vector<uint32_t>{3});
    std::vector<uint32_t> got;
    for (const AddCall& a : adds) {
        EXPECT_EQ(a.ecx, this_object);
        EXPECT_EQ(a.exclude, a.actor == extra_same ? owner : 0u);
        got.push_back(a.actor);
    }
    want.push_back(extra_same);
    EXPECT_EQ(got, want);
    // The owner's model: its light map's size and id, the fill's model.
    EXPECT_EQ(ceil_calls, (std::vector<uint32_t>{kOwnerW, kOwnerH}));
    EXPECT_EQ(ReadGuestU32(caller_record + 8), 0x0000A1B2u);
    ASSERT_EQ(fills.size(), want.size());
    EXPECT_EQ(fills[0].model, owner_model);
    EXPECT_EQ(fills[0].visibility_bytes, std::vector<uint8_t>(8 * 2 * kOwnerH, 0x7F));  // no masks on this path
    const uint32_t base = Base();
    EXPECT_EQ(ReadWords(base, 7), (std::vector<uint32_t>{2, 0x41100000u, 0x41200000u, 0x41300000u, 0x1111u, 0x2222u,
                                                        0x3333u}));
    EXPECT_EQ(Texels(base + 32, kOwnerW, kOwnerH, 16), Blended(16, Filled(kOwnerW, kOwnerH, 16, kBaseTexel), want));
}

// A leaf of -1, or a level model without leaf records: no light at all, not even the extra
// ones; the base is still built with the owner's place.
TEST_F(LightMapOwnerTest, NoLeafCollectsNoLight) {
    WriteGuestU32(request + 72, List({Light(0, 0, 1, 0)}));
    SetRun(level_m, 30, {Light(0, 0, 1, 0)});
    for (int leafless = 0; leafless < 2; ++leafless) {
        WriteGuestU32(owner + 544, leafless ? 2 : 0xFFFFFFFFu);
        WriteGuestU32(level_model + 292, leafless ? 0 : 8);
        ResetStacks();
        RunAsModelled(kBuild);
        EXPECT_TRUE(adds.empty()) << leafless;
        EXPECT_EQ(ReadGuestU32(Base()), ReadGuestU32(owner + 544)) << leafless;
        EXPECT_EQ(ReadGuestU32(caller_buffer), Base() + 32) << leafless;
    }
}

// The owner's flag bit clear: the model path on the owner's model (its entry's masks and run),
// the extra sources added without a group test, the owner taken as none (no place in the base).
// The filter saying no: the level model.
TEST_F(LightMapOwnerTest, WithoutTheFlagTheOwnersModelGivesTheLights) {
    WriteGuestU8(owner + 1228, 0xEF);
    const uint32_t run_light = Light(0, 0, -1, 1), extra = Light(0, 0, -1, 1);
    SetRun(owner_m, 20, {run_light});
    WriteGuestU32(request + 72, List({extra}));
    const std::vector<uint32_t> owner_place = ReadWords(Base(), 7);
    RunAsModelled(kBuild);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].actor, run_light);
    EXPECT_EQ(adds[1].exclude, 0u);
    EXPECT_EQ(adds[1].actor, extra);
    EXPECT_EQ(ReadGuestU32(Record(0) + 44), owner_m.masks + 100);
    EXPECT_EQ(ReadWords(Base(), 7), owner_place);  // no owner: its place left as it was
    EXPECT_EQ(fills[0].model, owner_model);

    filter_result = 0;
    ResetStacks();
    RunAsModelled(kBuild);
    EXPECT_EQ(ceil_calls, (std::vector<uint32_t>{kW, kH}));
    EXPECT_EQ(adds.size(), 1u);  // the extra light alone: the level's run is empty
}

// A run index of -1, the owner leaf record's on the owner path and the light-map entry's on
// the model path, reads no actor run (the word that index -1 would reach holds a light); the
// extra sources are still added.
TEST_F(LightMapOwnerTest, ARunIndexOfMinusOneReadsNoRun) {
    for (int owner_path = 0; owner_path < 2; ++owner_path) {
        const Model& m = owner_path ? level_m : owner_m;
        const uint32_t before = Light(0, 0, 1, 0), extra = Light(0, 0, 1, 0);
        WriteGuestU8(owner + 1228, owner_path ? 0x10 : 0);
        WriteGuestU32(m.object + 300, m.runs + 4);
        WriteGuestU32(m.runs, before);
        if (owner_path)
            WriteGuestU32(level_m.leaves + 20 * 2 + 4, 0xFFFFFFFFu);
        else
            SetEntry(owner_m, 2, 100, 0xFFFFFFFFu, kOwnerW, kOwnerH);
        WriteGuestU32(request + 72, List({extra}));
        ResetStacks();
        RunAsModelled(kBuild);
        ASSERT_EQ(adds.size(), 1u) << owner_path;
        EXPECT_EQ(adds[0].actor, extra) << owner_path;
        EXPECT_EQ(ReadGuestU32(kCursor), Record(1)) << owner_path;
    }
}

// A surface without a light map, or whose owner has no model: nothing built or published.
// (The behaviour the description leaves to the implementer, which the model does not give:
// run without the model's comparison.)
TEST_F(LightMapOwnerTest, SurfacesWithoutALightMapOrModelAreSkipped) {
    SetRun(owner_m, 20, {Light(0, 0, 1, 0)});
    const uint32_t kept = ReadGuestU32(caller_record + 56);
    for (int no_model = 0; no_model < 2; ++no_model) {
        SetSurface(level_m, 3, no_model ? 2 : 0xFFFFFFFFu, owner);
        WriteGuestU32(owner + 820, no_model ? 0 : owner_model);
        Run(kBuild);
        EXPECT_TRUE(adds.empty());
        EXPECT_TRUE(ceil_calls.empty());
        EXPECT_EQ(ReadGuestU32(record_word), caller_record);
        EXPECT_EQ(ReadGuestU32(caller_record + 56), kept);
        EXPECT_EQ(ReadGuestU32(cleared_word), 0xC1EA12EDu);
        EXPECT_EQ(ReadGuestU32(kSecondStack), second_region + 4);
    }
}

// No colour actor: the colour of the id byte 0xFF, texels 0x7FFFFFFF and base values 255 K.
// (The colour without a colour actor is the implementer's choice, which the model does not
// give: run without the model's comparison.)
TEST_F(LightMapBuildTest, WithoutAColourActorTheBaseIsFull) {
    WriteGuestU32(request + 52, 0);
    Run(kBuild);
    EXPECT_EQ(ReadGuestU32(caller_record + 4), MapIdLow(0x18, 0xFF));
    EXPECT_EQ(ReadGuestU32(kColourActorGlobal), 0u);
    EXPECT_EQ(Texels(Base() + 32, kW, kH, kRowLength), Filled(kW, kH, kRowLength, 0x7FFFFFFFu));
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(F32At(kBaseColour + 4 * c), static_cast<float>(255.0 * F32At(kColourScale)));
}

// A width or a height of 0: a row length or count of 1, no texel written by the fills and
// copies, the buffers sized from them.
TEST_F(LightMapBuildTest, ALightMapOfNoTexels) {
    for (auto [w, h] : {std::pair{0u, 6u}, std::pair{13u, 0u}}) {
        SetEntry(level_m, 2, 40, 10, w, h);
        SetRun(level_m, 10, {MakeLight(0, 0, 0, 0, 0), MakeLight(1, 0, 0, 0, 0)});
        cache.clear();
        ResetStacks();
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        const std::vector<uint32_t> texels = ReadWords(Base() + 32, 4 * 16 * 6);
        RunAsModelled(kBuild);
        const uint32_t row_length = w == 0 ? 1 : 16, rows = h == 0 ? 1 : 8;
        EXPECT_EQ(ReadWords(caller_buffer + 4, 2), (std::vector<uint32_t>{row_length, rows})) << w;
        EXPECT_EQ(ReadGuestU32(kSecondStack), Base() + (4 * row_length * h + 32) * 4) << w;
        EXPECT_EQ(ReadWords(Base() + 32, 4 * 16 * 6), texels) << w;  // no texel written
        ASSERT_EQ(cache_calls.size(), 4u) << w;
        EXPECT_EQ(cache_calls[1].size, row_length * h * 4 + 12) << w;
        EXPECT_EQ(cache_calls[1].extra, row_length * (rows - h)) << w;
        EXPECT_EQ(ReadGuestU32(kStride), (w + 7) >> 3) << w;
        EXPECT_EQ(ReadGuestU32(caller_buffer), ReadGuestU32(caller_record + 32) + 4) << w;
    }
}

// The word of argument 7 holding 0: it gets the global record, which keeps the build.
TEST_F(LightMapBuildTest, TheGlobalRecordIsHandedOutWhenTheCallerHasNone) {
    WriteGuestU32(record_word, 0);
    RunAsModelled(kBuild);
    EXPECT_EQ(ReadGuestU32(record_word), kRecordA);
    EXPECT_EQ(ReadGuestU32(kRecordA + 56), kW);
    EXPECT_EQ(ReadGuestU32(kRecordA + 96), kBufferA);
    EXPECT_EQ(ReadGuestU32(kBufferA), Base() + 32);
    EXPECT_EQ(ReadWords(kBufferA + 4, 2), (std::vector<uint32_t>{kRowLength, kRowCount}));
    EXPECT_EQ(ReadGuestU32(kRecordB + 96), kBufferB);
    EXPECT_EQ(ReadGuestU32(kRecordB + 64), 1u);
    for (const auto& m : mem_sets) EXPECT_NE(m[0], kRecordA);
}

// ---- the dynamic build ----

// No kind-1 or kind-2 light: no texels (data 0), the record's header word not written, no pinned
// slot, the kind-0 light never processed and nothing on the second stack.
TEST_F(LightMapBuildTest, TheDynamicBuildPublishesNoTexelsWithoutChangingLights) {
    SetRun(level_m, 10, {MakeLight(0, 0, 4, 0, 4)});
    WriteGuestU32(kRecordA + 32, 0x5E47);
    WriteFloat(kBaseColour, 6.5f);
    WriteGuestU32(kRebuildAdded, 0x20);  // an earlier pass's flag, cleared
    RunAsModelled(kBuildDynamic);
    EXPECT_EQ(ReadGuestU32(caller_buffer), 0u);
    EXPECT_EQ(ReadGuestU32(caller_record + 32), 0x5E47u);
    EXPECT_EQ(ReadGuestU32(caller_record + 4), MapIdLow(0x18));
    EXPECT_TRUE(prepares.empty());
    EXPECT_TRUE(cache_calls.empty());
    EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);
    EXPECT_EQ(ReadGuestU32(kSecondStack), second_region + 4);
    EXPECT_EQ(ReadGuestU32(kRebuildAdded), 0u);
    EXPECT_EQ(F32At(kBaseColour), 6.5f);
    EXPECT_EQ(ReadGuestU32(cleared_word), 0xC1EA12EDu);
    // A kind-2 light alone is enough for a layer.
    SetRun(level_m, 10, {MakeLight(0, 0, 4, 0, 4), MakeLight(2, 1, 3, 1, 3)});
    RunAsModelled(kBuildDynamic);
    EXPECT_EQ(prepares.size(), 1u);
    EXPECT_EQ(ReadGuestU32(caller_buffer), cache.at(uint64_t{0x00C0FFEE} << 32 | MapIdLow(0x31)).data + 12);
}

// The changing lights over zero texels; the kind-0 light left out.
TEST_F(LightMapLayerTest, TheDynamicLayerStartsFromZero) {
    RunAsModelled(kBuildDynamic);
    const uint32_t layer = Item(0x00C0FFEE, LayerId()).data;
    EXPECT_EQ(Published(), layer + 12);
    EXPECT_EQ(ReadGuestU32(layer + 8), 0xFFFFFFFFu);
    EXPECT_EQ(Texels(layer + 12, kW, kH, kRowLength),
              Blended(kRowLength, Filled(kW, kH, kRowLength, 0), {d1, d2, a2}));
    ASSERT_EQ(prepares.size(), 3u);
    EXPECT_EQ(prepares[0].record, Record(1));
    EXPECT_EQ(ReadGuestU32(kSecondStack), second_region + 4);
    EXPECT_EQ(ReadGuestU32(caller_record + 92) & 0x10, 0x10u);
    EXPECT_EQ(ReadGuestU32(cleared_word), 0xC1EA12EDu);
}

// The owner's marked sources (owner path only): a source already listed is flagged, its kind
// kept; another becomes a flagged kind-3 record, the rest of its record as it was, processed by
// no step. A full array stops the list at once; a leaf of -1 skips it too; the static build and
// the model path do not read it.
TEST_F(LightMapOwnerTest, TheDynamicBuildFlagsAndAddsTheMarkedSources) {
    const uint32_t source = Light(0, 0, 1, 0), marked = Light(0, 0, -1, 0);
    lights[source].kind = 1;
    SetRun(level_m, 30, {source});
    WriteGuestU32(request + 64, List({marked, source}));
    WriteGuestU32(Record(1) + 8, 0x0DDBA11);
    RunAsModelled(kBuildDynamic);
    EXPECT_EQ(ReadGuestU32(kCursor), Record(2));
    EXPECT_EQ(ReadWords(Record(0), 2), (std::vector<uint32_t>{source, 1}));
    EXPECT_EQ(ReadGuestU32(Record(0) + 52), 1u);
    EXPECT_EQ(ReadWords(Record(1), 3), (std::vector<uint32_t>{marked, 3, 0x0DDBA11}));
    EXPECT_EQ(ReadGuestU32(Record(1) + 52), 1u);
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_EQ(prepares[0].record, Record(0));

    SetRun(owner_m, 20, {source});
    for (int c = 0; c < 3; ++c) {
        WriteGuestU32(Record(0) + 52, 0);
        WriteGuestU32(owner + 544, c == 1 ? 0xFFFFFFFFu : 2);
        WriteGuestU8(owner + 1228, c == 2 ? 0 : 0x10);
        Run(c == 0 ? kBuild : kBuildDynamic);
        EXPECT_EQ(ReadGuestU32(kCursor), c == 1 ? Record(0) : Record(1)) << c;
        EXPECT_EQ(ReadGuestU32(Record(0) + 52), 0u) << c;
    }
    // 256 sources (one light 256 times): the array is full before the first marked one.
    WriteGuestU8(owner + 1228, 0x10);
    WriteGuestU32(owner + 544, 2);
    lights[source].kind = 0;
    SetRun(level_m, 30, std::vector<uint32_t>(256, source));
    WriteGuestU32(request + 64, List({source, marked}));
    RunAsModelled(kBuildDynamic);
    EXPECT_EQ(ReadGuestU32(kCursor), kRecordsEnd);
    EXPECT_EQ(ReadGuestU32(Record(0) + 52), 0u);
}


// ---- the entries inside the two routines ----

// The frame that a builder's start leaves at an entry: the arguments, the guard frame and the
// slots (this, the surface index, the light-map index, the owner, the model, the entry, the
// width, the height and the id byte), the level model's entry 2 of 13 x 6 texels.
class LightMapEntryTest : public LightMapBuildTest {
protected:
    uint32_t OpenFrame(uint32_t handler, uint32_t owner_slot) {
        PrepareBuildCall();
        chain_head = ReadGuestU32(ctx.fs_base);
        guest::GuardFrameEnter(&ctx, handler, 0x58);
        guest::SetTryState(&ctx, 0);
        const uint32_t f = ctx.ebp;
        const std::pair<uint32_t, uint32_t> slots[] = {
            {0x14, this_object}, {0x18, 3}, {0x1c, 2}, {0x20, owner_slot}, {0x24, level_model},
            {0x28, level_m.entries + 80}, {0x2c, kW}, {0x4c, kH}, {0x50, 0x5B}};
        for (auto [slot, value] : slots) WriteGuestU32(f - slot, value);
        // What the start did before the entry: the pass, the colour actor, an empty list.
        WriteGuestU32(kPassScene, scene);
        WriteGuestU32(kPassLevel, level);
        WriteGuestU32(kColourActorGlobal, colour_actor);
        WriteGuestU32(kCursor, kRecords);
        for (uint32_t g : {kKind0Count, kKind1Count, kKind2Count}) WriteGuestU32(g, 0);
        return f;
    }
    void Enter(uint32_t entry) {
        GuestFunction f = LookupGuestFunction(entry);
        ASSERT_NE(f, nullptr);
        f(&ctx);
    }
    // The state after the routine's return: the stack past the arguments, the chain head back.
    void ExpectReturned() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain_head);
    }
    uint32_t chain_head = 0;
};

// 0x14bd62: cl added to the byte at ebp + 0x1c8d9b04, then a return popping 0x858b bytes.
TEST_F(LightMapEntryTest, TheStrayByteAddReturns) {
    const uint32_t target = AllocData(4);
    WriteGuestU8(target, 0x20);
    PrepareCall({});
    const uint32_t esp = ctx.esp;
    ctx.ebp = target - 0x1c8d9b04u;
    ctx.ecx = 0x123456C3;
    Enter(kBuildStrayAdd);
    EXPECT_EQ(ReadGuestU8(target), 0xE3);
    EXPECT_EQ(ctx.esp, esp + 4 + 0x858b);
}

// 0x14bda5: stosb, inc ebp and the three byte additions, then the frame copied from esi with
// ecx's count and the build from there on the frame's slots (the entry in memory changed to
// show that its size is not read again).
TEST_F(LightMapEntryTest, TheStaticBuildEntersAtTheFrameCopy) {
    CommitGuestRange(0x45aa2000, 0x1000);
    const uint32_t light = MakeLight(0, 2, 11, 1, 5);
    SetRun(level_m, 10, {light});
    const uint32_t f = OpenFrame(0x1a5110, 0);
    SetEntry(level_m, 2, 40, 10, 11, 4);
    const uint32_t other_frame = AllocData(48), stored = AllocData(4);
    for (uint32_t i = 0; i < 12; ++i) WriteFloat(other_frame + 4 * i, 1.5f + static_cast<float>(i));
    WriteGuestU8(0x45aa2421, 0x11);
    WriteGuestU8(0x45aa2021, 0x22);
    WriteGuestU8(24, 0x33);
    ctx.eax = 0x765432A7;
    ctx.edi = stored;
    ctx.ebx = 0x55663C77;
    ctx.ecx = 12;
    ctx.esi = other_frame;
    ctx.edx = 0xEDEDEDED;
    ctx.ebp = f - 1;
    Enter(kBuildAtFrameCopy);
    ExpectReturned();
    EXPECT_EQ(ReadGuestU8(stored), 0xA7);
    EXPECT_EQ(ReadGuestU8(0x45aa2421), 0x11 + 12);
    EXPECT_EQ(ReadGuestU8(0x45aa2021), 0x22 + 12);
    EXPECT_EQ(ReadGuestU8(24), 0x33 + 0x3C);
    EXPECT_EQ(ReadWords(kMapFrame, 12), ReadWords(other_frame, 12));
    EXPECT_EQ(ceil_calls, (std::vector<uint32_t>{kW, kH}));
    EXPECT_EQ(ReadGuestU32(kStride), kS);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(ReadGuestU32(caller_buffer), Base() + 32);
    EXPECT_EQ(Texels(Base() + 32, kW, kH, kRowLength),
              Blended(kRowLength, Filled(kW, kH, kRowLength, kBaseTexel), {light}));
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

// 0x14ce3c: al added twice to the byte at eax, then the search for edx's actor up to ecx, the
// list going on from ebx's node, and the rest of the dynamic build.
TEST_F(LightMapEntryTest, TheDynamicBuildEntersAtTheMarkedSearch) {
    const uint32_t source = MakeLight(1, 0, 7, 0, 6), searched = MakeLight(0, 0, 1, 0, 1),
                   listed = MakeLight(0, 0, 1, 0, 1);
    const uint32_t f = OpenFrame(0x1a5120, owner);
    (void)f;
    WriteWords(Record(0), {source, 1});
    WriteGuestU32(Record(0) + 52, 0);
    WriteGuestU32(kCursor, Record(1));
    WriteGuestU32(kKind1Count, 1);
    const uint32_t head = List({listed, source}), byte = AllocData(4);
    WriteGuestU8(byte, 0x05);
    ctx.eax = byte;
    ctx.ebx = head;
    ctx.ecx = Record(1);
    ctx.edx = searched;
    ctx.esi = 0x51515151;
    ctx.edi = 0xD1D1D1D1;
    Enter(kDynamicAtSearch);
    ExpectReturned();
    EXPECT_EQ(ReadGuestU8(byte), static_cast<uint8_t>(0x05 + 2 * (byte & 0xFF)));
    EXPECT_EQ(ReadWords(Record(1), 2), (std::vector<uint32_t>{searched, 3}));
    EXPECT_EQ(ReadGuestU32(Record(1) + 52), 1u);
    EXPECT_EQ(ReadGuestU32(Record(0) + 52), 1u);
    EXPECT_EQ(ReadGuestU32(kCursor), Record(2));
    ASSERT_EQ(prepares.size(), 1u);
    const uint32_t layer = cache.at(uint64_t{0x00C0FFEE} << 32 | MapIdLow(0x31)).data;
    EXPECT_EQ(ReadGuestU32(caller_buffer), layer + 12);
    EXPECT_EQ(Texels(layer + 12, kW, kH, kRowLength), Blended(kRowLength, Filled(kW, kH, kRowLength, 0), {source}));
}

// 0x14d607: a zero byte at ebx + 2 edi - 0x75 and a pushad, then ecx stored as the record's
// buffer, the record copied to eax's and the buffer filled, the globals cleared; the pushed
// words come back as edi, esi and ebx.
TEST_F(LightMapEntryTest, TheDynamicBuildEntersAtThePublication) {
    const uint32_t f = OpenFrame(0x1a5120, 0);
    WriteGuestU32(f - 0x58, 0xDA7A0000);
    for (uint32_t i = 0; i < 38; ++i) WriteGuestU32(kRecordA + 4 * i, 0x01010101u * i);
    WriteWords(kBufferA + 4, {0x40, 0x20, 0x0506});
    const uint32_t buffer = AllocData(48), target = AllocData(4);
    WriteGuestU8(target, 0xFF);
    ctx.eax = caller_record;
    ctx.ecx = buffer;
    ctx.edi = 0x100;
    ctx.ebx = target + 0x75 - 0x200;
    ctx.esi = 0x5E5E5E5E;
    Enter(kDynamicAtPublish);
    ExpectReturned();
    EXPECT_EQ(ReadGuestU8(target), 0);
    for (uint32_t i = 0; i < 38; ++i)
        EXPECT_EQ(ReadGuestU32(caller_record + 4 * i), i == 24 ? buffer : 0x01010101u * i) << i;
    EXPECT_EQ(ReadWords(buffer, 4), (std::vector<uint32_t>{0xDA7A0000u, 0x40, 0x20, 0x0506}));
    ExpectZero(kRecordA, 152, "record");
    ExpectZero(kBufferA, 48, "buffer");
    EXPECT_EQ(ctx.edi, 0x100u);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ctx.ebx, f);
}

}  // namespace TW_TEST_FILE_ID
