// Voice parameters: the pitch formula on random frequencies, volume and headroom, mixbin
// lists with the output voice, format-derived bins, 3D parameters and their commit, and
// the locked wrappers, over fakes of the internal voice routines.
#include <cmath>
#include <random>

#include "objects_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// The tests call guest routines by address on hand-built records and check two things: the words
// left in the settings record, and the internal calls captured in `seen`. One voice, with its
// settings, internal voice, device and listener, is built in SetUp and shared by the whole test
// body, so later steps in a test build on what earlier ones left behind.
class VoiceParametersTest : public DsoundObjectsFixture {
protected:
    // Guest addresses of the two floats the pitch formula reads; SetUp fills them before a test
    // runs.
    static constexpr uint32_t kBias = 0x2353f8, kScale = 0x2638dc;
    // With this scale the formula would give 48,000 Hz a pitch of 4096 * log2(48000 / 47000),
    // about 124, so a result of 0 shows that this rate bypasses the formula.
    static constexpr float kBiasValue = 4.0e9f,  // distinctive: the real one is 2^32
                            kScaleValue = 1.0f / 47000.0f;
    uint32_t voice = 0, settings = 0, ivoice = 0, device = 0, listener = 0, table = 0;
    std::vector<std::pair<int, uint32_t>> refs;  // (slot, object) of add-ref and release calls

    // Order matters here: NewVoice copies the values of `table` and `device` into the voice, so
    // both must exist before it runs, and `ivoice` is then read back from the finished voice.
    void SetUp() override {
        DsoundObjectsFixture::SetUp();
        WriteFloat(kBias, kBiasValue);
        WriteFloat(kScale, kScaleValue);
        device = PoolObject(40), listener = PoolObject(264);
        WriteGuestU32(device + 8, listener);
        table = AllocData(12);
        // Slots 1 and 2 are add-ref and release. The fakes log the object and leave its count word
        // alone, so tests check `refs` instead of the count. The slot is captured by value because
        // the fake outlives the loop variable.
        for (int slot : {1, 2})
            WriteGuestU32(table + 4 * slot, FakeAt(Stdcall(1, [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                              refs.push_back({slot, a[0]});
                              return 1u;
                          })));
        voice = NewVoice(&settings), ivoice = ReadGuestU32(voice + 12);
        for (auto [address, name] : std::initializer_list<std::pair<uint32_t, const char*>>{
                 {0x1e8214, "commit_pitch"}, {0x1e8174, "commit_volume"}, {0x1e80aa, "commit_mixbins"},
                 {0x1e8608, "commit_3d"}, {0x1e7d51, "detach_output"}, {0x1e83fc, "attach_output"}})
            Record(address, name, 0);
        // Unlike the commit, attach and detach routines above, this one takes a stack argument
        // besides the voice in ecx, so the fake has to pop one word.
        Record(0x1e7be2, "set_filter", 1);
    }
    // A buffer's voice part with its settings record (also at +28) and internal voice.
    uint32_t NewVoice(uint32_t* settings_out, uint32_t input_bin = 0) {
        // Layout: table at +0, reference count at +4, device at +8, internal voice at +12,
        // settings at +16. The copy of the settings pointer at +28 is what a buffer handle points
        // to, hence the `destination + 28` passed as an output voice below.
        const uint32_t v = PoolObject(36), s = PoolObject(352);
        WriteWords(v, {table, 1, device, PoolObject(480), s});
        WriteGuestU32(v + 28, s);
        WriteGuestU32(s + 340, input_bin);
        if (settings_out) *settings_out = s;
        return v;
    }
    // Builds the guest form of a list: a count and a pointer to 8-byte entries of bin and signed
    // volume. The 8 spare bytes keep the entry block from having size zero when the list is empty.
    uint32_t MixList(std::vector<std::pair<uint32_t, int32_t>> entries) {
        const uint32_t list = AllocData(8), e = AllocData(8 * entries.size() + 8);
        WriteWords(list, {static_cast<uint32_t>(entries.size()), e});
        for (size_t i = 0; i < entries.size(); ++i)
            WriteWords(e + 8 * i, {entries[i].first, static_cast<uint32_t>(entries[i].second)});
        return list;
    }
    // Gives a float's raw bits, since guest arguments and memory are handled as 32-bit words; an
    // ordinary conversion would turn 1.5 into 1.
    static uint32_t Bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
};

TEST_F(VoiceParametersTest, PitchIsTheScaledLogarithmOfTheUnsignedFrequency) {
    EXPECT_EQ(CallStdcall(0x1e2e20, {48000}), 0u);
    // The fixed seed makes a failing frequency reproducible.
    std::mt19937 rng(930);
    std::vector<uint32_t> frequencies{1, 24000, 96000, 0x80000000u, 0xFFFFFFFFu};
    // The random shift of 0 to 31 bits spreads the samples over the magnitudes; unshifted values
    // would nearly all be very large.
    for (int i = 0; i < 300; ++i) frequencies.push_back(rng() >> (rng() % 32));
    for (uint32_t f : frequencies) {
        // A shift can produce 0, which has no logarithm, and 48,000 has its own result, checked
        // above.
        if (f == 0 || f == 48000) continue;
        // The frequency is loaded as signed and the bias is added when the top bit is set:
        // 0x80000000 becomes -2147483648 + 4.0e9 = 1852516352 here.
        const double x = static_cast<int32_t>(f) + ((f >> 31) != 0 ? kBiasValue : 0.0);
        // The product is narrowed to float before the logarithm, and the expected value must round
        // at the same point to match exactly. For 24000 the scaled value is about 0.5106, its log2
        // about -0.9696, and the pitch -3972.
        const float scaled = static_cast<float>(x * kScaleValue);
        const auto expect = static_cast<int32_t>(std::nearbyint(4096.0 * std::log2(static_cast<double>(scaled))));
        EXPECT_EQ(static_cast<int32_t>(CallStdcall(0x1e2e20, {f})), expect) << f;
    }
    // Frequency 0 takes the format's rate; 48,000 Hz is pitch 0.
    WriteGuestU32(settings + 24, 48000);
    // A stale pitch, so that the 0 expected below has to be written by the call.
    WriteGuestU32(settings + 32, 0x5555);
    CallStdcall(0x1e3d04, {voice, 0});
    EXPECT_EQ(ReadGuestU32(settings + 32), 0u);
    EXPECT_EQ(seen, (std::vector<Seen>{{"commit_pitch", ivoice, {}}}));
}

TEST_F(VoiceParametersTest, HeadroomKeepsTheGamesVolume) {
    // The word at +36 holds the game's volume less the headroom at +40: -1000 - 600 = -1600.
    // Setting the headroom to 0 then brings back -1000 without the game giving its volume again.
    WriteGuestU32(settings + 40, 600);
    CallStdcall(0x1e3036, {voice, static_cast<uint32_t>(-1000)});
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(settings + 36)), -1600);
    CallStdcall(0x1e3065, {voice, 0});
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(settings + 36)), -1000);
    EXPECT_EQ(ReadGuestU32(settings + 40), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"commit_volume", "commit_volume"}));
}

TEST_F(VoiceParametersTest, MixbinListsAssignBinsAndTheOutputVoiceFollows) {
    // A distinctive result shows that the setter returns what the commit routine returned.
    results["commit_mixbins"] = 0x31;
    EXPECT_EQ(CallStdcall(0x1e3088, {voice, MixList({{0, -100}, {1, -200}})}), 0x31u);
    EXPECT_EQ(ReadWords(settings + 44, 3), (std::vector<uint32_t>{2, 0, 1}));
    // Assignments at +48 are in list order, but volumes at +80 are indexed by bin number; the two
    // agree here because the bins are 0 and 1. Below, bin 5 lands at 80 + 4 * 5.
    EXPECT_EQ(ReadWords(settings + 80, 2), (std::vector<uint32_t>{static_cast<uint32_t>(-100), static_cast<uint32_t>(-200)}));
    // Per-bin volumes leave the assignments alone.
    CallStdcall(0x1e30a5, {voice, MixList({{5, -7}, {0, -9}})});
    EXPECT_EQ(ReadWords(settings + 44, 3), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(ReadGuestU32(settings + 80 + 20), static_cast<uint32_t>(-7));
    EXPECT_EQ(ReadGuestU32(settings + 80), static_cast<uint32_t>(-9));
    // An output voice routes to its input bin, and a later list appends that bin.
    const uint32_t destination = NewVoice(nullptr, 27);
    seen.clear();
    EXPECT_EQ(CallStdcall(0x1e3d28, {voice, destination + 28}), 0u);
    EXPECT_EQ(Names(), std::vector<std::string>{"attach_output"});
    // Attaching replaces the two earlier assignments with the destination's input bin, read from
    // +340 of its settings.
    EXPECT_EQ(ReadWords(settings + 44, 2), (std::vector<uint32_t>{1, 27}));
    EXPECT_EQ(ReadGuestU32(settings + 208), destination);
    CallStdcall(0x1e3088, {voice, MixList({{3, 0}, {4, 0}})});
    // The first word is the count: bins 3 and 4 from the list, then 27 from the output voice.
    EXPECT_EQ(ReadWords(settings + 44, 4), (std::vector<uint32_t>{3, 3, 4, 27}));
    // The same destination again changes nothing; clearing drops it and its assignment.
    seen.clear(), refs.clear();
    EXPECT_EQ(CallStdcall(0x1e3d28, {voice, destination + 28}), 0u);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(CallStdcall(0x1e3d28, {voice, 0}), 0u);
    EXPECT_EQ(Names(), std::vector<std::string>{"detach_output"});
    // The count falls from 3 to 2, which cuts off the appended bin 27 and keeps 3 and 4.
    EXPECT_EQ(ReadGuestU32(settings + 44), 2u);
    EXPECT_EQ(ReadGuestU32(settings + 208), 0u);
    // `refs` was cleared after the attach, so this also shows that setting the same destination
    // again took no extra reference.
    EXPECT_EQ(refs, (std::vector<std::pair<int, uint32_t>>{{2, destination}}));
    // A failed detach stops before anything changes.
    CallStdcall(0x1e3d28, {voice, destination + 28});
    // The detach routine runs before the reference is dropped and the pointer cleared, so its
    // error leaves the output voice in place.
    results["detach_output"] = 0x80001111;
    EXPECT_EQ(CallStdcall(0x1e3d28, {voice, 0}), 0x80001111u);
    EXPECT_EQ(ReadGuestU32(settings + 208), destination);
}

// Past the eight assignments and the 32-entry volume table nothing is written: a ninth
// entry, an output voice's bin beyond the eighth and a bin number of 32 or more are dropped.
TEST_F(VoiceParametersTest, ListsPastTheAssignmentsAndVolumeTableAreCut) {
    const uint32_t destination = NewVoice(nullptr, 30);
    // Written straight into the record, so no attach call or reference is involved; list
    // assignment just reads the pointer to find bin 30.
    WriteGuestU32(settings + 208, destination);
    std::vector<std::pair<uint32_t, int32_t>> entries;
    // Nine entries for bins 0 to 6, 32 and 8, with volumes from -0x40 down to -0x48. Bin 32 is the
    // eighth entry and bin 8 the ninth.
    for (uint32_t b = 0; b < 9; ++b) entries.push_back({b == 7 ? 32u : b, -0x40 - int32_t(b)});
    // Marks bin 8's volume, which must survive because the ninth entry is cut before its volume is
    // stored.
    WriteGuestU32(settings + 80 + 4 * 8, 0x0BAD);
    CallThiscall(0x1e2fa6, settings, {MixList(entries)});
    // Bin 32 still takes the eighth assignment; it is its volume that is dropped, since 80 + 4 *
    // 32 = 208 would overwrite the output voice pointer. Bin 30 finds no room.
    EXPECT_EQ(ReadWords(settings + 44, 9), (std::vector<uint32_t>{8, 0, 1, 2, 3, 4, 5, 6, 32}));
    EXPECT_EQ(ReadGuestU32(settings + 80), static_cast<uint32_t>(-0x40));
    EXPECT_EQ(ReadGuestU32(settings + 80 + 4 * 6), static_cast<uint32_t>(-0x46));
    EXPECT_EQ(ReadGuestU32(settings + 80 + 4 * 8), 0x0BADu);
    EXPECT_EQ(ReadGuestU32(settings + 80 + 4 * 32), destination);  // bin 32's word is the output voice
    // Seven entries leave room for the output voice's bin as the eighth.
    entries.resize(7);
    CallThiscall(0x1e2fa6, settings, {MixList(entries)});
    EXPECT_EQ(ReadWords(settings + 44, 9), (std::vector<uint32_t>{8, 0, 1, 2, 3, 4, 5, 6, 30}));
}

TEST_F(VoiceParametersTest, DefaultListsComeFromGuestData) {
    const uint32_t list3d = MixList({{9, -1}}), stereo = MixList({{6, -2}, {7, -3}});
    // The 3D default is a list header stored in place, so count and entry pointer are copied; the
    // defaults by channel count are pointers to headers.
    WriteWords(0x1ed9e0, {ReadGuestU32(list3d), ReadGuestU32(list3d + 4)});
    WriteGuestU32(0x1ec904 + 4, stereo);
    WriteGuestU32(settings + 16, 3);  // three channels: the pairs' entry 1
    CallThiscall(0x1e2fa6, settings, {0});
    EXPECT_EQ(ReadWords(settings + 44, 3), (std::vector<uint32_t>{2, 6, 7}));
    // The 3D flag takes precedence: the channel count is still 3, yet the single 3D bin is chosen.
    WriteGuestU32(settings + 8, 0x10);
    CallThiscall(0x1e2fa6, settings, {0});
    EXPECT_EQ(ReadWords(settings + 44, 2), (std::vector<uint32_t>{1, 9}));
}

TEST_F(VoiceParametersTest, ChannelMaskGivesBinsUnlessThreeDimensional) {
    // Stands in for the format reader, which is handed the settings record at +12; its rate word
    // therefore lands at settings + 24. The mask 0x3F has bits 0 to 5 set, giving the six bins 0
    // to 5.
    Fake(0x1ea054, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], settings + 12);
             WriteGuestU32(a[0] + 12, 48000);  // the rate
             return 0x3Fu;
         }));
    WriteGuestU32(settings + 32, 0x77);
    EXPECT_EQ(CallThiscall(0x1e3bab, settings, {0x4000, 1}), 1u);
    EXPECT_EQ(ReadWords(settings + 44, 7), (std::vector<uint32_t>{6, 0, 1, 2, 3, 4, 5}));
    // The stale 0x77 is replaced by the pitch of the 48,000 Hz rate just read.
    EXPECT_EQ(ReadGuestU32(settings + 32), 0u);
    // Cleared so that the final check proves neither of the next two calls assigned bins.
    WriteGuestU32(settings + 44, 0);
    EXPECT_EQ(CallThiscall(0x1e3bab, settings, {0x4000, 0}), 0u);  // not asked for
    WriteGuestU32(settings + 8, 0x10);
    EXPECT_EQ(CallThiscall(0x1e3bab, settings, {0x4000, 1}), 0u);  // 3D voice
    EXPECT_EQ(ReadGuestU32(settings + 44), 0u);
}

TEST_F(VoiceParametersTest, ThreeDimensionalSettersDeferOrCommit) {
    // Distinct bits are preset in the voice's and the listener's change words, to show that
    // setters add to the voice's bits and that a commit merges in the listener's.
    WriteGuestU32(settings + 312, 0x100);
    WriteGuestU32(listener + 132, 0x1000);
    const uint32_t x = Bits(1.5f), y = Bits(-2.0f), z = Bits(3.25f);
    // The last argument defers: 1 stores the values and marks the change bits, 0 commits at once.
    EXPECT_EQ(CallStdcall(0x1e3e0c, {voice, x, y, z, 1}), 0u);
    EXPECT_EQ(ReadWords(settings + 216, 3), (std::vector<uint32_t>{x, y, z}));
    EXPECT_EQ(ReadGuestU32(settings + 312), 0x1FFu);
    EXPECT_TRUE(seen.empty());
    // Replaces the plain recorder to capture the change word during the commit, because it is back
    // to 0 once the setter returns.
    Fake(0x1e8608, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             seen.push_back({"commit_3d", c->ecx, {ReadGuestU32(settings + 312)}});
             return 0u;
         }));
    EXPECT_EQ(CallStdcall(0x1e3e53, {voice, z, y, x, 0}), 0u);
    EXPECT_EQ(ReadWords(settings + 228, 3), (std::vector<uint32_t>{z, y, x}));
    // 0x1FF from the voice with 0x1000 from the listener gives 0x11FF; 0x40 is already among those
    // bits.
    EXPECT_EQ(seen, (std::vector<Seen>{{"commit_3d", ivoice, {0x11FF | 0x40}}}));
    EXPECT_EQ(ReadGuestU32(settings + 312), 0u);
    CallStdcall(0x1e3db2, {voice, x, 1});
    CallStdcall(0x1e3ddf, {voice, y, 1});
    // The first of the two setters writes +268 and the second +264, so the words read back in
    // reverse call order.
    EXPECT_EQ(ReadWords(settings + 264, 2), (std::vector<uint32_t>{y, x}));
    EXPECT_EQ(ReadGuestU32(settings + 312), 0x04u);
    const uint32_t params = AllocData(64);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(params + 4 * i, 0xA0 + i);
    CallStdcall(0x1e3d7c, {voice, params, 1});
    // The parameter block is copied whole, 16 words from +212 to +272, covering the fields the
    // single setters write.
    EXPECT_EQ(ReadWords(settings + 212, 16), ReadWords(params, 16));
    EXPECT_EQ(ReadGuestU32(settings + 312), 0xFFu);
}

TEST_F(VoiceParametersTest, WrappersLockAndPassTheVoicePart) {
    const uint32_t stream = AllocData(40);
    // Copies the voice's first five words into the stream at +4, so both objects share one
    // settings record and one internal voice, and the same checks serve either.
    for (uint32_t i = 0; i < 5; ++i) WriteGuestU32(stream + 4 + 4 * i, ReadGuestU32(voice + 4 * i));
    CallStdcall(0x1e4438, {stream, 1, 2, 3, 1});  // stream: the voice part is stream + 4
    EXPECT_EQ(ReadWords(settings + 216, 3), (std::vector<uint32_t>{1, 2, 3}));
    CallStdcall(0x1e41c3, {voice, 4, 5, 6, 1});
    EXPECT_EQ(ReadWords(settings + 216, 3), (std::vector<uint32_t>{4, 5, 6}));
    results["set_filter"] = 0x42;
    EXPECT_EQ(CallStdcall(0x1e3665, {voice, 0x9900}), 0x42u);
    EXPECT_EQ(seen.back(), (Seen{"set_filter", ivoice, {0x9900}}));
    // Two position setters and the filter call, one lock apiece.
    EXPECT_EQ(CallsTo(kLockSlot).size(), 3u);
    ExpectLockBalanced();
    // With the failure flag set the wrappers return the error, and the lock must still balance.
    WriteGuestU32(kFailedFlag, 1);
    EXPECT_EQ(CallStdcall(0x1e3618, {voice, 5}), 0x80004005u);
    EXPECT_EQ(CallStdcall(0x1e4386, {stream, 5, 0}), 0x80004005u);
    ExpectLockBalanced();
}

TEST_F(VoiceParametersTest, EachWrapperReachesItsOwnSetter) {
    const uint32_t stream = AllocData(40), destination = NewVoice(nullptr, 29), params = AllocData(64);
    for (uint32_t i = 0; i < 5; ++i) WriteGuestU32(stream + 4 + 4 * i, ReadGuestU32(voice + 4 * i));
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(params + 4 * i, 0x5A00 + i);
    const uint32_t list = MixList({{13, -0x3A}}), volumes = MixList({{14, -0x3B}});
    struct Row {
        // An offset of 0 means no settings word is checked, as for the filter. `args` must hold
        // one, two or four values, because the dispatch below handles just those sizes.
        uint32_t entry;
        bool stream;
        std::vector<uint32_t> args;  // after the object
        const char* internal;        // the internal routine reached, or "" for none
        uint32_t offset, value;      // the settings word the setter leaves
    };
    // Values differ between rows so that a wrapper reaching a neighbour's setter shows up. Row
    // order matters: the volume row needs headroom still at 0, since after the headroom row the
    // stored volume would be 0x7101 - 0x7103. The 3D rows pass 1 last, so they defer and reach no
    // internal routine.
    const Row rows[] = {
        {0x1e3618, false, {0x7101}, "commit_volume", 36, 0x7101},
        {0x1e3665, false, {0x7102}, "set_filter", 0, 0},
        {0x1e36b2, false, {0x7103}, "commit_volume", 40, 0x7103},
        {0x1e36ff, false, {list}, "commit_mixbins", 48, 13},
        {0x1e374c, false, {volumes}, "commit_volume", 80 + 4 * 14, static_cast<uint32_t>(-0x3B)},
        {0x1e402e, false, {48000}, "commit_pitch", 32, 0},
        {0x1e407b, false, {destination + 28}, "attach_output", 208, destination},
        {0x1e40c8, false, {params, 1}, "", 212 + 60, 0x5A0F},
        {0x1e4119, false, {0x7104, 1}, "", 268, 0x7104},
        {0x1e416e, false, {0x7105, 1}, "", 264, 0x7105},
        {0x1e41c3, false, {0x7106, 0x7107, 0x7108, 1}, "", 224, 0x7108},
        {0x1e4229, false, {0x7109, 0x710A, 0x710B, 1}, "", 236, 0x710B},
        {0x1e4386, true, {0x710C, 1}, "", 268, 0x710C},
        {0x1e43df, true, {0x710D, 1}, "", 264, 0x710D},
        {0x1e4438, true, {0x710E, 0x710F, 0x7110, 1}, "", 216, 0x710E},
        {0x1e44a2, true, {0x7111, 0x7112, 0x7113, 1}, "", 232, 0x7112},
    };
    for (const Row& r : rows) {
        seen.clear();
        // Makes the pitch row's expected 0 meaningful, as it must overwrite this value.
        WriteGuestU32(settings + 32, 0x5555);
        std::vector<uint32_t> args{r.stream ? stream : voice};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The argument count has to be spelled out in a braced list, so the call is chosen by
        // size: object plus one, two or four arguments.
        const uint32_t result = args.size() == 2   ? CallStdcall(r.entry, {args[0], args[1]})
                                : args.size() == 3 ? CallStdcall(r.entry, {args[0], args[1], args[2]})
                                                   : CallStdcall(r.entry, {args[0], args[1], args[2], args[3], args[4]});
        EXPECT_EQ(result, 0u) << std::hex << r.entry;  // checks the pops too
        EXPECT_EQ(Names(), r.internal[0] ? std::vector<std::string>{r.internal} : std::vector<std::string>{})
            << std::hex << r.entry;
        if (r.offset != 0) EXPECT_EQ(ReadGuestU32(settings + r.offset), r.value) << std::hex << r.entry;
    }
    ExpectLockBalanced();
}

}  // namespace TW_TEST_FILE_ID
