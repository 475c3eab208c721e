// The counted wide string copies over fakes of the array storage and the string copy
// constructor: the growth inside the copy loops of the 4-byte assignment and the array
// copy, which runs only when the source gains elements while the copy is made (another
// thread appending at a yield point), and the string assignment's byte-exact copy.
#include <functional>
#include <string>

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

// A fake of the array storage that fills each new block with 0xEE bytes, so that bytes a
// copy leaves out or writes past show; it records (return address, max, element size) and
// runs `after_first` once, after the first reallocation.
struct CopiesTest : EngineFixture {
    struct StorageCall {
        uint32_t return_address, max, element_size;
    };
    void FakeFillingStorage(std::function<void()> after_first = {}) {
        Fake(kRealloc, Stdcall(1, [this, after_first](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, max = ReadGuestU32(array + 8), old = ReadGuestU32(array);
                 storage_calls.push_back({ReadGuestU32(c->esp), max, a[0]});
                 const uint32_t bytes = max * a[0], block = AllocData(bytes + 16);
                 for (uint32_t i = 0; i < bytes + 16; ++i) WriteGuestU8(block + i, 0xEE);
                 for (uint32_t i = 0; old != 0 && i < ReadGuestU32(array + 4) * a[0] && i < bytes; ++i)
                     WriteGuestU8(block + i, ReadGuestU8(old + i));
                 WriteGuestU32(array, block);
                 if (storage_calls.size() == 1 && after_first) after_first();
                 return block;
             }));
    }
    std::vector<StorageCall> storage_calls;
};

using WideAssignTest = CopiesTest;

// Exact capacity and every byte of the count: a whole number of words, and two bytes past
// the last word (the terminator), and nothing written past the count.
TEST_F(WideAssignTest, CopiesEveryByteOfTheCountAndNoMore) {
    constexpr uint32_t kWideAssign = 0x948f0, kNext = 0x94980;
    struct Row {
        std::u16string text;
        uint32_t dest_count, dest_max;
    };
    for (const Row& r : {Row{u"ab", 9, 20}, Row{u"abc", 0, 0}, Row{u"x", 2, 2}}) {
        storage_calls.clear();
        FakeFillingStorage();
        const uint32_t count = static_cast<uint32_t>(r.text.size()) + 1;
        const uint32_t source = MakeArray(AllocData(2 * count), count, count + 5);
        WriteWideText(ReadGuestU32(source), r.text);
        // The old text's bytes are 0xDD: the storage keeps them where the copy writes none.
        const uint32_t old_text = AllocData(2 * r.dest_max + 8);
        for (uint32_t i = 0; i < 2 * r.dest_max + 8; ++i) WriteGuestU8(old_text + i, 0xDD);
        const uint32_t dest = MakeArray(old_text, r.dest_count, r.dest_max);
        EXPECT_EQ(CallThiscall(kWideAssign, dest, {source}), dest);
        ASSERT_EQ(storage_calls.size(), 1u);
        EXPECT_EQ(storage_calls[0].max, count);
        EXPECT_EQ(storage_calls[0].element_size, 2u);
        EXPECT_GT(storage_calls[0].return_address, kWideAssign);
        EXPECT_LT(storage_calls[0].return_address, kNext);
        EXPECT_EQ(ReadWords(dest + 4, 2), (std::vector<uint32_t>{count, count}));
        const uint32_t data = ReadGuestU32(dest);
        for (uint32_t i = 0; i < 2 * count; ++i)
            EXPECT_EQ(ReadGuestU8(data + i), ReadGuestU8(ReadGuestU32(source) + i)) << i;
        for (uint32_t i = 2 * count; i < 2 * count + 4; ++i) EXPECT_EQ(ReadGuestU8(data + i), 0xEEu) << i;
    }
}

using ArrayCopyTest = CopiesTest;

// The array copy grows from inside its loop, as the 4-byte assignment does, with 12-byte
// elements: each string is built in the slot counted for it, from the source's element
// of the same index, after the storage has moved.
TEST_F(ArrayCopyTest, GrowsFromInsideItsLoopWithTwelveByteElements) {
    constexpr uint32_t kArrayCopy = 0x96330, kNext = 0x96430;
    const uint32_t source = MakeArray(AllocData(12 * 4), 2, 4);
    FakeFillingStorage([&] { WriteGuestU32(source + 4, 3); });  // the third string arrives
    std::vector<std::pair<uint32_t, uint32_t>> built;  // (element, source element)
    std::vector<uint32_t> build_returns;
    Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             built.push_back({c->ecx, a[0]});
             build_returns.push_back(ReadGuestU32(c->esp));
             return c->ecx;
         }));
    // Raw memory for the new array, between two words that must stay as they are.
    const uint32_t room = AllocData(20), copy = room + 4;
    WriteWords(room, {0xAAAA0000, 0xAAAA0004, 0xAAAA0008, 0xAAAA000C, 0xAAAA0010});
    EXPECT_EQ(CallThiscall(kArrayCopy, copy, {source}), copy);
    EXPECT_EQ(ReadGuestU32(room), 0xAAAA0000u);
    EXPECT_EQ(ReadGuestU32(room + 16), 0xAAAA0010u);
    // Reserved for the two strings counted at the start; the third grows by the rule
    // (3 + 9/8 + 32).
    ASSERT_EQ(storage_calls.size(), 2u);
    for (const StorageCall& call : storage_calls) {
        EXPECT_EQ(call.element_size, 12u);
        EXPECT_GT(call.return_address, kArrayCopy);
        EXPECT_LT(call.return_address, kNext);
    }
    EXPECT_EQ(storage_calls[0].max, 2u);
    EXPECT_EQ(storage_calls[1].max, 36u);
    EXPECT_EQ(ReadWords(copy + 4, 2), (std::vector<uint32_t>{3, 36}));
    const uint32_t data = ReadGuestU32(copy), from = ReadGuestU32(source);
    ASSERT_EQ(built.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(built[i].second, from + 12 * i) << i;
        EXPECT_GT(build_returns[i], kArrayCopy);
        EXPECT_LT(build_returns[i], kNext);
    }
    // The first two in the reserved block, the third in the grown one.
    EXPECT_EQ(built[2].first, data + 24);
    EXPECT_NE(built[0].first, data);
    EXPECT_EQ(built[1].first, built[0].first + 12);
}

}  // namespace TW_TEST_FILE_ID
