// The maths fixture (image constants, sine table and identity frame filled by the
// constants initialiser, reference formulas) with what a script native needs around it:
// operand handlers in native-table slots that write a value and may name a variable,
// a frame over bytecode, the variable global and a recorder of the warning log.
#pragma once
#include <functional>
#include <vector>

#include "engine/maths/maths_fixture.h"

class NativeFixture : public MathsFixture {
protected:
    static constexpr uint32_t kNativeTable = 0x2f5b80, kVariable = 0x2c2ee8, kWarningDevice = 0x2c2efc;
    static constexpr uint32_t kLogfEvent = 0x2f8b0, kDevice = 0xDE71CE00;
    static constexpr uint8_t kEndByte = 0x16;
    // An operand's `variable` for an expression that names no variable and leaves the
    // variable global as it was, as the value handlers do (0 stores 0 there).
    static constexpr uint32_t kKeepsVariable = 0xFFFFFFFFu;
    static constexpr uint32_t kPastResult = 0x9A57E12D;

    void SetUp() override {
        MathsFixture::SetUp();
        Fake(kLogfEvent, Recorder(3, &warnings));
        WriteGuestU32(kWarningDevice, kDevice);
        object = AllocData(64);
    }

    // A slot whose handler writes `words` to its result, leaves `variable` in the
    // variable global and then runs `after` (for operands with side effects). Sixteen
    // slots are reused in turn, so one native's operands never share a slot.
    uint8_t Operand(std::vector<uint32_t> words, uint32_t variable = 0, std::function<void()> after = {}) {
        uint32_t index = next_operand_++ % kOperandSlots;
        operands_[index] = {words, variable, after};
        if (!handlers_[index]) {
            handlers_[index] = FakeAt([this, index](GuestContext* c) {
                const OperandSpec& spec = operands_[index];
                operand_contexts.push_back(c->ecx);
                operand_returns.push_back(ReadGuestU32(c->esp));
                StoreWords(ReadGuestU32(c->esp + 8), spec.words);
                if (spec.variable != kKeepsVariable) WriteGuestU32(kVariable, spec.variable);
                if (spec.after) spec.after();
                c->esp += 12;
            });
            WriteGuestU32(kNativeTable + 4 * (kFirstSlot + index), handlers_[index]);
        }
        return static_cast<uint8_t>(kFirstSlot + index);
    }
    uint8_t FloatOperand(float f, std::function<void()> after = {}) { return Operand({Bits(f)}, 0, after); }
    uint8_t VectorOperand(const std::vector<float>& v, uint32_t variable = 0) {
        return Operand({Bits(v[0]), Bits(v[1]), Bits(v[2])}, variable);
    }
    // A variable of three words in guest memory.
    uint32_t Variable(const std::vector<uint32_t>& words) {
        uint32_t a = AllocData(16);
        StoreWords(a, words);
        return a;
    }

    // The operand slots, the end byte and a stray byte as code; a frame over them; a
    // result buffer of marker words, and one more marker past its twelve bytes that no
    // native may write.
    struct CodeFrame {
        uint32_t bytes, frame, result;
    };
    CodeFrame CodeFrameResult(const std::vector<uint8_t>& slots) {
        std::vector<uint8_t> code = slots;
        code.push_back(kEndByte);
        code.push_back(0xEE);
        // One block for the three (a test of thousands of runs would exhaust the fixture's
        // data area with a block each): the code, then the frame, then the result.
        const uint32_t code_room = (static_cast<uint32_t>(code.size()) + 3) & ~3u;
        uint32_t bytes = AllocData(code_room + 20 + 16);
        WriteBytes(bytes, code.data(), code.size());
        uint32_t frame = bytes + code_room;
        WriteWords(frame, {0xFA0E0000u, 0x0DE00000u, object, bytes, 0x10CA1000u});
        uint32_t result = frame + 20;
        StoreWords(result, {0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD, kPastResult});
        return {bytes, frame, result};
    }

    // Runs the handler at `entry` over the operand slots (and the end-of-parameters byte
    // when `end_byte`), checks where the code pointer ends, and returns the result buffer.
    uint32_t RunNative(uint32_t entry, const std::vector<uint8_t>& slots, bool end_byte = true) {
        auto [bytes, frame, result] = CodeFrameResult(slots);
        CallThiscall(entry, object, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), bytes + slots.size() + (end_byte ? 1 : 0));
        EXPECT_EQ(ReadGuestU32(result + 12), kPastResult) << std::hex << entry;
        for (uint32_t c : operand_contexts) EXPECT_EQ(c, object);
        operand_contexts.clear();
        return result;
    }
    // Enters a native's body at `entry` past its start, with the frame built here as the
    // body holds it there: the caller's esi saved, `locals` bytes of operand buffers (the
    // first holding `first`, as after its step), esi the script frame, and `pushed` on top
    // (a call's arguments, the first lowest). `slots` are the operands still to fetch;
    // the end byte follows them when `end_byte`. Checks the frame is released as at the
    // start and returns the result buffer. `setup` gets the buffers' address last, for
    // registers and pushed words that hold addresses.
    uint32_t RunNativeFrom(uint32_t entry, uint32_t locals, const std::vector<uint32_t>& first,
                           const std::vector<uint8_t>& slots, bool end_byte = true,
                           const std::vector<uint32_t>& pushed = {},
                           const std::function<void(uint32_t)>& setup = {}) {
        auto [bytes, frame, result] = CodeFrameResult(slots);
        PrepareCall({frame, result});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.esi);
        ctx.esp -= locals;
        StoreWords(ctx.esp, first);
        uint32_t buffers = ctx.esp;
        ctx.esi = frame;
        ctx.esp -= 4 * static_cast<uint32_t>(pushed.size());
        StoreWords(ctx.esp, pushed);
        if (setup) setup(buffers);
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << entry;
        EXPECT_EQ(ctx.esi, kSentinelEsi) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(frame + 12), bytes + slots.size() + (end_byte ? 1 : 0)) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(result + 12), kPastResult) << std::hex << entry;
        operand_contexts.clear();
        return result;
    }
    // One entry past a body's start: its frame as RunNativeFrom builds it, the result's
    // expected words, and the variable left in the variable global (which then holds
    // the result too).
    struct EntryRow {
        uint32_t entry, locals;
        std::vector<uint32_t> first;
        std::vector<uint8_t> slots;
        std::vector<uint32_t> want;
        bool end_byte = true;
        std::vector<uint32_t> pushed = {};
        std::function<void(uint32_t)> setup = {};
        uint32_t variable_global = 0;
    };
    void CheckEntry(const EntryRow& r) {
        WriteGuestU32(kVariable, r.variable_global);
        uint32_t result = RunNativeFrom(r.entry, r.locals, r.first, r.slots, r.end_byte, r.pushed, r.setup);
        EXPECT_EQ(WordsAt(result, static_cast<int>(r.want.size())), r.want) << std::hex << r.entry;
        if (r.variable_global) {
            EXPECT_EQ(WordsAt(r.variable_global), r.want) << std::hex << r.entry;
        }
    }
    std::vector<uint32_t> WordsAt(uint32_t a, int n = 3) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(ReadGuestU32(a + 4 * i));
        return v;
    }
    static std::vector<uint32_t> FloatBits(const std::vector<float>& v) {
        std::vector<uint32_t> b;
        for (float f : v) b.push_back(Bits(f));
        return b;
    }
    std::vector<float> RandomVector(float range = 1000.0f) { return {Uniform(-range, range), Uniform(-range, range), Uniform(-range, range)}; }

    uint32_t object = 0;
    std::vector<RecordedCall> warnings;
    std::vector<uint32_t> operand_contexts;
    std::vector<uint32_t> operand_returns;  // each operand step's return address, in order

private:
    static constexpr uint32_t kOperandSlots = 16, kFirstSlot = 0x40;
    struct OperandSpec {
        std::vector<uint32_t> words;
        uint32_t variable = 0;
        std::function<void()> after;
    };
    OperandSpec operands_[kOperandSlots];
    uint32_t handlers_[kOperandSlots] = {};
    uint32_t next_operand_ = 0;
};
