// The video library's fixture with its real allocation pair and clock, the clock driven by
// the test: every reading gives `clock_ms` and then moves it on by `step_ms`.
#pragma once
#include "video_fixture.h"

namespace video_test {

struct ClockFixture : VideoFixture {
    uint64_t clock_ms = 0;
    uint32_t step_ms = 0;
    std::vector<uint32_t> readings;

    void SetUp() override {
        VideoFixture::SetUp();
        counter = 0;
        Fake(kQueryCounter, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], clock_ms * frequency / 1000);
                 tick = uint32_t(clock_ms);  // read right after: no drift
                 readings.push_back(uint32_t(clock_ms));
                 clock_ms += step_ms;
                 return 1u;
             }));
        CallStdcall(kTimeNow);  // the first reading starts the clock at 0
        readings.clear();
    }
    // The clock as the next reading will give it.
    uint32_t Now() const { return uint32_t(clock_ms); }
};

}  // namespace video_test
