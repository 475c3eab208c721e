// Running a controlled actor's script native in a test: a script frame whose code holds
// one byte per parameter and the end byte, each byte's handler in the native table writing
// its parameter's words into the native's local (none: the preset stays) or naming a
// variable through 0x2c2ee8; the stack under the native's locals holds garbage first.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/guest_memory.h"

template <class Base>
struct NativeRunner : Base {
    static constexpr uint32_t kNativeTable = 0x2f5b80, kOutParam = 0x2c2ee8;
    struct Param {
        std::vector<uint32_t> words;
        uint32_t variable = 0;
    };
    // The native's u32 result; the frame's code pointer must end past the end byte.
    uint32_t RunNative(uint32_t entry, uint32_t actor, std::vector<Param> params, uint32_t* frame_out = nullptr) {
        const uint32_t frame = this->AllocData(32), code = this->AllocData(16), result = this->AllocData(4);
        this->WriteWords(frame + 8, {0x5C0B0000});
        this->WriteWords(frame + 12, {code});
        this->WriteWords(result, {0xFEEDFACE});
        native_params = params;
        native_frame = frame;
        for (uint32_t i = 0; i < params.size(); ++i) {
            this->WriteBytes(code + i, &i, 1);
            if (param_handlers.size() <= i)
                param_handlers.push_back(
                    this->FakeAt(Base::Stdcall(2, [this, i](GuestContext* c, const std::vector<uint32_t>& a) {
                        EXPECT_EQ(c->ecx, 0x5C0B0000u);
                        EXPECT_EQ(a[0], native_frame);
                        const Param& p = native_params[i];
                        for (uint32_t w = 0; w < p.words.size(); ++w) WriteGuestU32(a[1] + 4 * w, p.words[w]);
                        if (p.variable) WriteGuestU32(kOutParam, p.variable);
                        return 0u;
                    })));
            this->WriteWords(kNativeTable + 4 * i, {param_handlers[i]});
        }
        this->WriteWords(kOutParam, {0x0BAD0BAD});
        GarbleStack();
        this->CallThiscall(entry, actor, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1);
        if (frame_out) *frame_out = frame;
        return ReadGuestU32(result);
    }

    // Garbage under the stack, where routines keep their locals.
    static void GarbleStack() {
        for (uint32_t a = Base::kStackTop - 0x2000; a < Base::kStackTop; a += 4)
            WriteGuestU32(a, 0xCDCD0000u | (a & 0xFFFF));
    }

    std::vector<Param> native_params;
    std::vector<uint32_t> param_handlers;
    uint32_t native_frame = 0;
};
