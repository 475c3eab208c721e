// The open's surroundings: the reader, texts, statics with distinctive values, and fakes
// of the services and of the first frame's fetch, recording what the open asks of them.
#pragma once
#include "video_fixture.h"

namespace video_test {

// SetUp puts recording fakes on kSeekRead, kServiceCreate, kServiceStart and kServiceAdd, while
// Open calls kOpen itself, so what the open asks of its surroundings can be read back from the
// fixture's vectors.
constexpr uint32_t kOpen = 0x20a550, kGetError = 0x208a90, kSeekRead = 0x20a490, kServiceCreate = 0x20b970,
                   kServiceStart = 0x20bb30, kServiceAdd = 0x20ba00, kNodeTryLock = 0x20bbd0, kNodeLock = 0x20bc00,
                   kNodeUnlock = 0x20bc90, kSoundSystemDefault = 0x2177C0;
constexpr uint32_t kTextOpenFailed = 0x263C28, kTextBadMagic = 0x263C14, kTextNoFrames = 0x263BE0,
                   kTextNoMemory = 0x263BD0, kErrorBuffer = 0x485DF0;
// The words from kPlanTotal to the first of kNextTrackIds lie four bytes apart, which lets SetUp
// fill them in runs. kNextRateDen sits elsewhere, at 0x485DE8, and needs a write of its own.
constexpr uint32_t kPlanTotal = 0x49EE00, kPlanCount = 0x49EE04, kSoundSystem = 0x49EE08, kTrackOpenFn = 0x49EE0C,
                   kRingsMade = 0x49EE10, kReadAheadService = 0x49EE14, kSoundService = 0x49EE18,
                   kNextRateNum = 0x49EE1C, kNextRateDen = 0x485DE8, kNextReadAhead = 0x49EE20,
                   kNextRateLimit = 0x49EE24, kNextTrackCount = 0x49EE28, kNextTrackIds = 0x49EE2C,
                   kNextOpener = 0x49EE4C;
constexpr uint32_t kBandTable = 0x4A2D00, kScaleConstant = 0x23D298;

struct OpenFixture : VideoFixture {
    void SetUp() override {
        VideoFixture::SetUp();
        InstallReader();
        WriteText(kTextOpenFailed, "reader refused C28");
        WriteText(kTextBadMagic, "not a movie C14");
        WriteText(kTextNoFrames, "no frames BE0");
        WriteText(kTextNoMemory, "no memory BD0");
        WriteWords(kPlanTotal, {0, 0});
        // These five words reach from kSoundSystem to kSoundService, so the open starts with both
        // service handles at zero.
        WriteWords(kSoundSystem, {0, 0, 0, 0, 0});
        WriteWords(kNextRateNum, {0xFFFFFFFF, 0x00BEEF01, 0xFFFFFFFF, 0x7123, 0x4321});
        WriteWords(kNextRateDen, {0x00DE0001});
        WriteWords(kNextOpener, {0});
        name = AllocData(32);
        WriteText(name, "d:\\intro.vid");
        // The frame number and the record arrive in eax and esi, not on the stack, so there is no
        // Stdcall wrapper and the fake pops the return address itself.
        Fake(kSeekRead, [this](GuestContext* c) {
            seeks.push_back({c->eax, c->esi});
            events.push_back("seek");
            c->esp += 4;
        });
        // With service_answer left at 1 the handle is built from the argument, so creations with
        // different arguments get different handles. Another value, 0 included, is handed back
        // unchanged.
        Fake(kServiceCreate, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 created.push_back(a[0]);
                 return service_answer == 1 ? 0x0A550000u + a[0] : service_answer;
             }));
        Fake(kServiceStart, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 started.push_back(a[0]);
                 return 0u;
             }));
        // The add also goes into `events`, next to the seeks, so a test can check which came
        // first; creations and starts are kept only in their own vectors.
        Fake(kServiceAdd, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 added.push_back(a);
                 events.push_back("add");
                 return 0u;
             }));
        WriteFloat(kScaleConstant, 1.7320508f);
        const uint32_t bands[25] = {110,  220,  330,  450,  570,  690,  810,   940,   1080,  1240,  1400,  1600, 1850,
                                    2120, 2450, 2800, 3250, 3800, 4500, 5350, 6450, 7800, 9650, 12600, 15700};
        for (uint32_t i = 0; i < 25; ++i) WriteWords(kBandTable + 4 * i, {bands[i]});
    }
    // Opens `movie` by name (or, with the memory-image flag, from an image in guest memory).
    uint32_t Open(const Movie& movie, uint32_t flags) {
        file = movie.Bytes();
        uint32_t source = name;
        if (flags & 0x4000000) {
            image = AllocData(uint32_t(file.size()));
            WriteBytes(image, file.data(), file.size());
            source = image;
        }
        return CallStdcall(kOpen, {source, flags});
    }
    std::string Error() { return ReadText(kErrorBuffer); }
    uint32_t W(uint32_t record, uint32_t offset) { return ReadGuestU32(record + offset); }
    // A movie of `frames` frames of distinct sizes, every third a key frame.
    static Movie Plain(uint32_t frames) {
        Movie m;
        for (uint32_t i = 0; i < frames; ++i) {
            // Four frames get sizes 300, 337, 374 and 411 with keys at positions 0 and 3, so a
            // size taken from a neighbouring frame shows up.
            m.frame_sizes.push_back(300 + 37 * i);
            m.keys.push_back(i % 3 == 0);
        }
        return m;
    }

    uint32_t name = 0, image = 0, service_answer = 1;
    std::vector<std::pair<uint32_t, uint32_t>> seeks;
    std::vector<uint32_t> created, started;
    std::vector<std::vector<uint32_t>> added;
};

}  // namespace video_test
