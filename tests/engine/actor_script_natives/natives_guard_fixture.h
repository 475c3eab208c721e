// What the guard tests of the record classes' natives share over the exception glue: the
// object full names as marked words and a script frame over one parameter byte.
#pragma once
#include <vector>

#include "support/glue_catcher_fixture.h"

class NativesGuardFixture : public GlueCatcherFixture {
protected:
    void SetUp() override {
        GlueCatcherFixture::SetUp();
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0xF0000000 | c->ecx; }));
    }
    // A script frame over one parameter byte and the end byte; the node's bytecode starts
    // 0x40 bytes before the code.
    uint32_t Frame(uint32_t object, uint32_t node, uint8_t op) {
        const uint32_t bytecode = AllocData(0x50), frame = AllocData(16);
        WriteWords(node + 72, {bytecode});
        const uint8_t code[2] = {op, 0x16};
        WriteBytes(bytecode + 0x40, code, 2);
        WriteWords(frame, {0, node, object, bytecode + 0x40});
        return frame;
    }
};
