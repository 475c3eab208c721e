// The 4-byte array assignment over a fake of the array storage: the growth inside its
// copy loop, which runs only when the source gains words while the copy is made (another
// thread appending at a yield point).
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAssign4 = 0x96430, kNextRoutine = 0x964b0, kRealloc = 0x30330;

using Assign4Test = EngineFixture;

TEST_F(Assign4Test, GrowsFromInsideItsLoop) {
    const uint32_t source = MakeArray(AllocData(32), 4, 8);
    WriteWords(ReadGuestU32(source), {0x5A1E0001, 0x5A1E0002, 0x5A1E0003, 0x5A1E0004, 0x5A1E0005});
    const uint32_t dest = MakeArray(0, 3, 3);
    std::vector<uint32_t> returns, maxes;
    // this-call (element size), ret 4: data = a block of max x size, the counted elements
    // kept; eax = the new data.
    Fake(kRealloc, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             returns.push_back(ReadGuestU32(c->esp));
             const uint32_t array = c->ecx, max = ReadGuestU32(array + 8), old = ReadGuestU32(array);
             maxes.push_back(max);
             const uint32_t block = AllocData(max * a[0] + 4);
             for (uint32_t i = 0; old != 0 && i < ReadGuestU32(array + 4) * a[0]; i += 4)
                 WriteGuestU32(block + i, ReadGuestU32(old + i));
             WriteGuestU32(array, block);
             if (returns.size() == 1) WriteGuestU32(source + 4, 5);  // the fifth word arrives
             return block;
         }));
    EXPECT_EQ(CallThiscall(kAssign4, dest, {source}), dest);
    // The reservation takes the four words counted then; the fifth grows the array by the
    // growth rule (5 + 15/8 + 32), from a return address inside the routine.
    EXPECT_EQ(maxes, (std::vector<uint32_t>{4, 38}));
    ASSERT_EQ(returns.size(), 2u);
    for (uint32_t r : returns) {
        EXPECT_GT(r, kAssign4);
        EXPECT_LT(r, kNextRoutine);
    }
    EXPECT_EQ(ReadWords(dest + 4, 2), (std::vector<uint32_t>{5, 38}));
    EXPECT_EQ(ReadWords(ReadGuestU32(dest), 5), ReadWords(ReadGuestU32(source), 5));
}

}  // namespace TW_TEST_FILE_ID
