// A fixture for the scalar script natives: operand expressions are one-byte opcodes whose
// leaf handlers write a given value (or name a variable, as the variable handlers do),
// the native runs on a frame over them, and the test sees the result, the code pointer
// and the calls it made.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/script_interpreter/script_fixture.h"

class ScalarFixture : public ScriptFixture {
protected:
    static constexpr uint32_t kZeroConstant = 0x22a038;
    static constexpr uint8_t kEndByte = 0x5E;  // never read: any value would do
    static constexpr uint32_t kUnwritten = 0xCDCDCDCD;

    void SetUp() override {
        ScriptFixture::SetUp();
        // Distinctive image data: the natives compare with this "zero".
        WriteFloat(kZeroConstant, 0.0f);
        for (uint32_t op = kFirstValue; op < kFirstValue + kValues; ++op) {
            SetSlot(op, FakeAt([this, op](GuestContext* c) {
                uint32_t result = ReadGuestU32(c->esp + 8);
                ++evaluations[op];
                if (result) WriteGuestU32(result, values_[op]);
                c->esp += 12;
            }));
        }
    }

    // An operand expression: a fresh opcode whose handler writes the 4 bytes of `bits`.
    uint8_t Value(uint32_t bits) {
        uint8_t op = static_cast<uint8_t>(kFirstValue + next_value_++ % kValues);
        values_[op] = bits;
        evaluations[op] = 0;
        return op;
    }
    uint8_t ValueF(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return Value(bits);
    }
    // An operand expression naming the variable at `address` (4 bytes, or 1 for a byte):
    // it publishes the address and writes the value, as the variable handlers do.
    uint8_t Variable(uint32_t address, uint32_t width = 4) {
        auto known = variables_.find({address, width});
        if (known != variables_.end()) return known->second;
        uint8_t op = next_slot_++;
        variables_[{address, width}] = op;
        SetSlot(op, FakeAt([address, width](GuestContext* c) {
            uint32_t result = ReadGuestU32(c->esp + 8);
            WriteGuestU32(kPropertyAddress, address);
            if (result) std::memcpy(GuestPtr(result), GuestPtr(address), width);
            c->esp += 12;
        }));
        return op;
    }

    struct Outcome {
        uint32_t result;        // the result buffer's word (unwritten bytes 0xCD)
        uint32_t consumed;      // bytes of code the native advanced over
    };
    // Runs the native at `entry` over the given operand opcodes (and an end byte when
    // `end_byte`), and checks nothing stays behind in the code.
    Outcome Run(uint32_t entry, std::vector<uint8_t> code, bool end_byte = true) {
        if (end_byte) code.push_back(kEndByte);
        code.push_back(0xAB);  // the next expression, never reached
        if (!frame_) {
            code_ = AllocData(64);
            frame_ = AllocData(20);
            object_ = MakeObject();
            result_ = AllocData(4);
        }
        WriteBytes(code_, code.data(), code.size());
        WriteWords(frame_, {0xFA0E0000u, 0x0DE00000u, object_, code_, 0});
        uint32_t frame = frame_, result = result_;
        WriteGuestU32(result, kUnwritten);
        CallThiscall(entry, 0x0B1E0000, {frame, result});
        return {ReadGuestU32(result), Code(frame) - code_};
    }
    float RunF(uint32_t entry, std::vector<uint8_t> code) {
        uint32_t r = Run(entry, std::move(code)).result;
        float f;
        std::memcpy(&f, &r, 4);
        return f;
    }

    uint32_t evaluations[256] = {};
    // A fresh opcode for a handler of the test's own.
    uint8_t next_bump_slot() { return next_slot_++; }
    void Write32Code(uint32_t frame, uint32_t advance) { WriteGuestU32(frame + 12, ReadGuestU32(frame + 12) + advance); }  // runs of each value opcode

    static uint32_t Bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }

private:
    static constexpr uint32_t kFirstValue = 0x10, kValues = 0x40;
    uint32_t values_[256] = {};
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> variables_;
    uint32_t code_ = 0, frame_ = 0, object_ = 0, result_ = 0;
    uint32_t next_value_ = 0;
    uint8_t next_slot_ = kFirstValue + kValues;
};
