// What the movement tests share: the innermost guard registration seen from inside a
// fake, and the check of a guarded routine's two funclets (a thrown text rethrown from the
// catch slot ebp-0x18 through the throw slot ebp-0x14, and the routine's name appended to
// the error history before the rethrow).
#pragma once
#include <initializer_list>

#include "../support/engine_fakes.h"

struct Registration {
    uint32_t handler = 0, try_state = 0, frame = 0, return_address = 0;
};

class MovementFixture : public EngineFixture {
protected:
    // The registration at fs:[0]: its handler, try state, the frame it belongs to (ebp)
    // and the frame's return address.
    static Registration Guard(GuestContext* c) {
        const uint32_t r = ReadGuestU32(c->fs_base);
        if (r == 0xFFFFFFFF) return {};
        return {ReadGuestU32(r + 4), ReadGuestU32(r + 8), r + 0xc, ReadGuestU32(r + 0x10)};
    }

    struct FuncletRow {
        uint32_t rethrow, unwind, name;
    };
    void ExpectGuardFunclets(std::initializer_list<FuncletRow> rows) {
        for (const FuncletRow& row : rows) {
            SCOPED_TRACE(row.rethrow);
            const uint32_t ebp = kStackTop - 0x100;
            WriteWords(ebp - 0x18, {0x7E47});
            GuestThrowReachedHost t = EnterUntilThrow(row.rethrow, ebp, ebp - 0x80);
            EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E47u);
            EXPECT_EQ(t.object, ebp - 0x14);
            EXPECT_EQ(t.throw_info, 0x26950cu);
            EXPECT_EQ(t.return_address, row.rethrow + 0x14);
            history.clear();
            EnterUntilThrow(row.unwind, ebp, ebp - 0x80);
            ExpectLines(history, {{0x229994, row.name}});
        }
    }
};
