// The output routing and the bin, volume and pitch commits of an internal voice over fakes
// of the register-image routines. The fakes record where they are called from and hand
// out distinctive words (a bin word, nine volume words, a pitch word, a format word per
// processor voice); the format word's fake also keeps the command registers as they are
// at that moment, which shows what the processor voice before it was given.
#include <functional>
#include <map>
#include <string>

#include "internals_fixture.h"

namespace {

constexpr uint32_t kDetach = 0x1e7d51, kAttach = 0x1e83fc, kCommitMixbins = 0x1e80aa, kCommitVolume = 0x1e8174,
                   kCommitPitch = 0x1e8214;
constexpr uint32_t kReg = 0xFE820000, kSentinel = 0x5EE5EE5E;
constexpr uint32_t kBinWord = 0xB1B2B3B4, kPitchWord = 0x9C8D0000;
constexpr uint32_t kRegisters[] = {0x2F8, 0x2FC, 0x300, 0x304, 0x360, 0x364, 0x368, 0x37C};

uint32_t VolumeWord(uint32_t k) { return 0x7A000000u | (k + 1) * 0x10101u; }
uint32_t FormatWord(uint32_t i) { return 0xF00D0000u | (i + 1) * 0x11u; }

class VoiceRoutingTest : public DsoundInternalsFixture {
protected:
    struct Seen {
        std::string routine;
        uint32_t return_address, self;
        std::vector<uint32_t> args;
    };
    std::vector<Seen> seen;
    std::vector<std::map<uint32_t, uint32_t>> snapshots;  // the registers at each format-word call
    uint32_t voice = 0, settings = 0, output = 0, other = 0;

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        WriteGuestU32(kReg + 0x10, 0x1000);
        Record(0x1e7296, "output_internal", 0, [this](GuestContext*, const std::vector<uint32_t>&) { return output; });
        Record(0x1e2c60, "list_unlink", 1);
        Record(0x1e82b7, "stop", 2);
        Record(0x1e74a0, "pack_mixbins", 2, [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuestU32(a[0], kBinWord);
            return 0u;
        });
        Record(0x1e7546, "volume_image", 1, [](GuestContext*, const std::vector<uint32_t>& a) {
            for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(a[0] + 4 * k, VolumeWord(k));
            return 0u;
        });
        Record(0x1e7716, "pitch_image", 1, [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuestU32(a[0], kPitchWord);
            return 0u;
        });
        Record(0x1e7281, "format_word", 1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::map<uint32_t, uint32_t> regs;
            for (uint32_t r : kRegisters) regs[r] = ReadGuestU32(kReg + r);
            snapshots.push_back(regs);
            return FormatWord(a[0]);
        });
        Reset();
    }
    // A fresh voice and output voice, the registers at their sentinel and nothing seen.
    void Reset() {
        seen.clear();
        snapshots.clear();
        for (uint32_t r : kRegisters) WriteGuestU32(kReg + r, kSentinel);
        voice = AllocData(256);
        settings = AllocData(320);
        WriteGuestU32(voice + 244, settings);
        WriteGuestU32(settings + 8, 0);  // a plain voice's settings: no flags (not a mixing voice)
        WriteGuestU32(voice + 148, 0x00C0FFEE);
        for (uint32_t e : {196u, 204u, 212u, 220u}) WriteWords(voice + e, {voice + e, voice + e});
        // The output voice already mixes one other voice.
        output = AllocData(256);
        other = AllocData(256);
        WriteWords(output + 196, {other + 220, other + 220});
        WriteWords(other + 220, {output + 196, output + 196});
    }
    void Record(uint32_t address, std::string name, int args,
                std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> body = nullptr) {
        Fake(address, [this, name, args, body](GuestContext* c) {
            seen.push_back({name, ReadGuestU32(c->esp), c->ecx, {}});
            for (int i = 0; i < args; ++i) seen.back().args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            Stdcall(args, [&](GuestContext* cc, const std::vector<uint32_t>& a) {
                return body ? body(cc, a) : 0u;
            })(c);
        });
    }
    void Slots(std::vector<uint32_t> slots, uint32_t state) {
        for (size_t i = 0; i < slots.size(); ++i) WriteGuestU32(voice + 132 + 4 * i, slots[i]);
        WriteGuestU32(voice + 228, static_cast<uint32_t>(slots.size()));
        WriteGuestU32(voice + 144, state);
    }
    std::vector<std::pair<std::string, uint32_t>> Trail() const {
        std::vector<std::pair<std::string, uint32_t>> t;
        for (const Seen& s : seen) t.push_back({s.routine, s.return_address});
        return t;
    }
    uint32_t Reg(uint32_t r) { return ReadGuestU32(kReg + r); }
    // Processor voice i's slot, bins and format word, its volumes and (when sent) its pitch as
    // the next format-word call or the end saw them.
    void ExpectVoiceGot(uint32_t i, uint32_t count, bool pitch) {
        SCOPED_TRACE(i);
        const std::map<uint32_t, uint32_t>& at = snapshots.at(i);
        EXPECT_EQ(at.at(0x2F8), ReadGuestU32(voice + 132 + 4 * i));
        EXPECT_EQ(at.at(0x2FC), 1u);
        EXPECT_EQ(at.at(0x300), kBinWord);
        std::map<uint32_t, uint32_t> after;
        if (i + 1 < count) {
            after = snapshots.at(i + 1);
        } else {
            for (uint32_t r : kRegisters) after[r] = Reg(r);
            EXPECT_EQ(after.at(0x2FC), 0u);
        }
        for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(after.at(0x360 + 4 * w), VolumeWord(3 * w + i)) << w;
        EXPECT_EQ(after.at(0x304), FormatWord(i));
        EXPECT_EQ(after.at(0x37C), pitch ? kPitchWord : kSentinel);
    }
};

// Detach and attach write the same group, each calling from its own code; attach stops a
// playing voice first and puts it at the tail of the output voice's members.
TEST_F(VoiceRoutingTest, DetachAndAttachProgramEveryProcessorVoiceFromTheirOwnCode) {
    struct Row {
        uint32_t routine, state;
        std::vector<uint32_t> slots;
        std::vector<std::pair<std::string, uint32_t>> trail;
    };
    const std::vector<std::pair<std::string, uint32_t>> attach_group = {
        {"pack_mixbins", 0x1e8452}, {"volume_image", 0x1e845d}, {"pitch_image", 0x1e8468},
        {"format_word", 0x1e84a3},  {"format_word", 0x1e84a3},  {"format_word", 0x1e84a3}};
    const std::vector<std::pair<std::string, uint32_t>> detach_group = {
        {"pack_mixbins", 0x1e7d88}, {"volume_image", 0x1e7d93}, {"pitch_image", 0x1e7d9e},
        {"format_word", 0x1e7dd9},  {"format_word", 0x1e7dd9},  {"format_word", 0x1e7dd9}};
    auto join = [](std::vector<std::pair<std::string, uint32_t>> a,
                   const std::vector<std::pair<std::string, uint32_t>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Row rows[] = {
        {kAttach, 3, {21, 22, 23}, join({{"stop", 0x1e8420}, {"output_internal", 0x1e8427}}, attach_group)},
        {kAttach, 1, {21, 22, 23}, join({{"output_internal", 0x1e8427}}, attach_group)},
        {kAttach, 2, {}, {{"output_internal", 0x1e8427}}},
        {kDetach, 3, {21, 22, 23}, join({{"output_internal", 0x1e7d66}, {"list_unlink", 0x1e7d74}}, detach_group)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.routine << " state " << r.state);
        Reset();
        Slots(r.slots, r.state);
        WriteGuestU32(kReg + 0x10, 4 * 9 * 3);  // just the room for nine words per processor voice
        EXPECT_EQ(CallThiscall(r.routine, voice), 0u);
        EXPECT_EQ(Trail(), r.trail);
        for (const Seen& s : seen) EXPECT_EQ(s.self, voice) << s.routine;
        EXPECT_EQ(Irql(), 0u);
        if (r.state == 3 && r.routine == kAttach) {
            EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{0, 0}));
        }
        if (r.routine == kDetach) {
            EXPECT_EQ(seen[1].args, (std::vector<uint32_t>{voice + 220}));
        }
        if (r.routine == kAttach) {  // head -> the other member -> this voice -> head
            EXPECT_EQ(ReadWords(output + 196, 2), (std::vector<uint32_t>{other + 220, voice + 220}));
            EXPECT_EQ(ReadWords(voice + 220, 2), (std::vector<uint32_t>{output + 196, other + 220}));
            EXPECT_EQ(ReadGuestU32(other + 220), voice + 220);
        }
        if (r.slots.empty()) {
            for (uint32_t reg : kRegisters) EXPECT_EQ(Reg(reg), kSentinel) << std::hex << reg;
            continue;
        }
        const uint32_t pack = r.routine == kAttach ? (r.state == 3 ? 2 : 1) : 2;
        EXPECT_EQ(seen[pack].args[1], voice + 148);  // bins 6 and 7 go into the format image
        EXPECT_EQ(seen[pack + 1].args[0], seen[pack].args[0] + 4);
        EXPECT_EQ(seen[pack + 2].args[0], seen[pack].args[0] + 40);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(seen[pack + 3 + i].args[0], i);
            ExpectVoiceGot(i, 3, true);
        }
        EXPECT_EQ(snapshots[0].at(0x360), kSentinel);  // the format word comes before the volumes
    }
}

// The commits of bins, volumes and pitch on a voice with slots; without slots they compute
// the images and write nothing.
TEST_F(VoiceRoutingTest, CommitsWriteTheirGroupToEveryProcessorVoice) {
    struct Row {
        uint32_t routine;
        std::vector<std::pair<std::string, uint32_t>> images, writes;  // the calls without and with slots
        bool pitch;
        uint32_t words;  // per processor voice, waited for
    };
    const Row rows[] = {
        {kCommitMixbins,
         {{"pack_mixbins", 0x1e80cb}, {"volume_image", 0x1e80d6}},
         {{"format_word", 0x1e8125}, {"format_word", 0x1e8125}},
         false,
         8},
        {kCommitVolume, {{"volume_image", 0x1e8195}}, {}, false, 6},
        {kCommitPitch, {}, {{"pitch_image", 0x1e8268}}, true, 2},
    };
    for (const Row& r : rows) {
        for (bool slots : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << r.routine << (slots ? " with slots" : " without slots"));
            Reset();
            Slots({0x31, 0x32}, slots ? 1 : 0);
            WriteGuestU32(kReg + 0x10, 4 * r.words * 2);  // just the room the two processor voices need
            EXPECT_EQ(CallThiscall(r.routine, voice), 0u);
            EXPECT_EQ(Irql(), 0u);
            std::vector<std::pair<std::string, uint32_t>> trail = r.images;
            if (slots) trail.insert(trail.end(), r.writes.begin(), r.writes.end());
            EXPECT_EQ(Trail(), trail);
            if (!slots) {
                for (uint32_t reg : kRegisters) EXPECT_EQ(Reg(reg), kSentinel) << std::hex << reg;
                continue;
            }
            if (r.routine == kCommitMixbins) {
                ExpectVoiceGot(0, 2, false);
                ExpectVoiceGot(1, 2, false);
            } else {
                EXPECT_EQ(Reg(0x2F8), 0x32u);  // the last processor voice's words
                for (uint32_t w = 0; w < 3; ++w)
                    EXPECT_EQ(Reg(0x360 + 4 * w), r.routine == kCommitVolume ? VolumeWord(3 * w + 1) : kSentinel) << w;
                EXPECT_EQ(Reg(0x37C), r.pitch ? kPitchWord : kSentinel);
                EXPECT_EQ(Reg(0x2FC), r.routine == kCommitVolume ? 0u : kSentinel);
                EXPECT_EQ(Reg(0x300), kSentinel);
            }
        }
    }
}

}  // namespace
