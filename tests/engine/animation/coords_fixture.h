// The game-image data the coordinate-frame and node-component routines read, with a
// distinctive value at every address, and the fakes of the routines they call that are
// not translated here; the frame maths' fixture gives the references and random inputs.
#pragma once
#include <vector>

#include "engine/maths/maths_fixture.h"

class CoordsFixture : public MathsFixture {
protected:
    // The shear-rate snap's constants, in the order of its tests.
    static constexpr float kOuterLow = -1.0371f;     // 0x23d0b8
    static constexpr float kOuterStep = 2.0113f;     // 0x23d0b4
    static constexpr float kOuterHigh = 1.0297f;     // 0x23d0b0
    static constexpr float kClampLow = -0.7731f;     // 0x23d0ac
    static constexpr float kClampLowValue = -0.5123f;  // 0x23d0a8
    static constexpr float kClampHigh = 0.7419f;     // 0x23d0a4
    static constexpr float kClampHighValue = 0.50137f;  // 0x22f334
    static constexpr float kInnerLow = -0.2563f;     // 0x23d0a0
    static constexpr float kInnerStep = 0.2489f;     // 0x23d09c
    static constexpr float kCentre = 1.5e-5f;        // 0x22a038
    static constexpr uint32_t kShearTable = 0x52084;
    // The shear table in an order of its own: entry k-1 names the store of axis k.
    static constexpr uint32_t kShearTargets[6] = {0x51ff2, 0x51fda, 0x51fec, 0x51fe0, 0x51ff8, 0x51fe6};

    // The classes, texts and words of the components.
    static constexpr uint32_t kObject72Global = 0x417f0c, kRegisterObject72 = 0x5f850, kLinkObject72 = 0x612d0;
    static constexpr uint32_t kLogDeviceGlobal = 0x2c2efc, kLogDevice = 0x01E70040;
    static constexpr uint32_t kMemStackReleaseTo = 0x2f560, kObjectBaseConstruct = 0x36b00,
                              kConditionalDestroy = 0x36cb0, kObject48ADestruct = 0x520e0, kLogf = 0x2f910;

    void SetUp() override {
        MathsFixture::SetUp();
        WriteFloat(0x23d0b8, kOuterLow);
        WriteFloat(0x23d0b4, kOuterStep);
        WriteFloat(0x23d0b0, kOuterHigh);
        WriteFloat(0x23d0ac, kClampLow);
        WriteFloat(0x23d0a8, kClampLowValue);
        WriteFloat(0x23d0a4, kClampHigh);
        WriteFloat(0x22f334, kClampHighValue);
        WriteFloat(0x23d0a0, kInnerLow);
        WriteFloat(0x23d09c, kInnerStep);
        WriteFloat(0x22a038, kCentre);
        // Not the identity: every word its own, so a frame compiled in shows.
        image_frame = {0.0123f, -0.0457f, 0.0311f, 1.0009f, 0.0021f, -0.0013f,
                       -0.0017f, 0.9993f, 0.0029f, 0.0007f, -0.0031f, 1.0013f};
        for (int i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, image_frame[i]);
        for (int i = 0; i < 6; ++i) WriteWords(kShearTable + 4 * i, {kShearTargets[i]});
        WriteText(0x230498, "Distinct package");
        WriteText(0x23d1b0, "no owner");
        WriteWords(kObject72Global, {0});
        WriteWords(kLogDeviceGlobal, {kLogDevice});
        Fake(kLogf, Recorder(2, &logs));
        Fake(kMemStackReleaseTo, [this](GuestContext* c) {
            releases.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp)});
            c->esp += 8;
        });
    }

    // The element of the local frame that table target t stores into.
    static int ShearElement(uint32_t target) {
        switch (target) {
            case 0x51fda: return 4;
            case 0x51fe0: return 5;
            case 0x51fe6: return 6;
            case 0x51fec: return 8;
            case 0x51ff2: return 9;
            default: return 10;
        }
    }
    // The snap as the routine's steps give it, in double.
    static double RefSnap(float xf) {
        double x = xf;
        if (x < kOuterLow) return x + double(kOuterStep);
        if (x > kOuterHigh) return x - double(kOuterStep);
        if (x < kClampLow) return kClampLowValue;
        if (x > kClampHigh) return kClampHighValue;
        if (x < kInnerLow) return x + double(kInnerStep);
        if (x > kInnerStep) return x - double(kInnerStep);
        return kCentre;
    }
    // The scale-and-shear applied in place: the image's frame with the snapped rate at the
    // table's element, f transformed by it, the axes scaled and the origin divided.
    Frame RefApplyAxis(Frame f, const float* scale, float rate, uint32_t axis) {
        Frame l = image_frame;
        double s = RefSnap(rate);
        if (axis >= 1 && axis <= 6) l[ShearElement(kShearTargets[axis - 1])] = Flt(s);
        RefTransformBy(f, l);
        for (int a = 1; a < 4; ++a)
            for (int c = 0; c < 3; ++c) f[3 * a + c] = Flt(double(f[3 * a + c]) * scale[c]);
        for (int c = 0; c < 3; ++c) f[c] = Flt(double(f[c]) / scale[c]);
        return f;
    }

    // A scale-and-shear record: scale, rate, axis byte (and a word of noise behind it).
    uint32_t MakeScaleShear(const float* scale, float rate, uint32_t axis) {
        uint32_t a = AllocData(24);
        WriteScaleShear(a, scale, rate, axis);
        return a;
    }
    void WriteScaleShear(uint32_t a, const float* scale, float rate, uint32_t axis) {
        WriteFloat(a, scale[0]);
        WriteFloat(a + 4, scale[1]);
        WriteFloat(a + 8, scale[2]);
        WriteFloat(a + 12, rate);
        WriteWords(a + 16, {0xA5A5A500 | axis, 0x5A5A5A5A});
    }
    // A scale component away from zero, of either sign.
    float RandomScale() {
        float s = Uniform(0.05f, 4.0f);
        return random() & 1 ? -s : s;
    }

    Frame image_frame;
    struct Release {
        uint32_t stack, chunk, return_address;
    };
    std::vector<Release> releases;
    std::vector<RecordedCall> logs;
};
