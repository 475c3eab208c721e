// The library's own entry routines behind the host replacements: handle conversion to
// the object routines, the releases through slot 2, the stream bodies and reference
// entries, and the creation entries' device reference.
#include "objects_fixture.h"
#include "runtime/kit/kit.h"

// Calls the library's entry routines by guest address and checks what they pass on to the object
// routines beneath them. Each ENTRY line binds a symbol to an address; the tests call the symbol
// and put a recorder or a fake at the routine it should reach. Recorded calls collect in seen, and
// results, keyed by the routine's address as text, sets what a recorder returns. The later tests
// use small objects in guest memory to follow reference counts and table calls.
#define ENTRY(address, name) GUEST_REPLACED_EXTERN(address, name);
ENTRY(0x1e2dd1, DSoundDeviceAddRef)
ENTRY(0x1e2dec, DSoundRelease)
ENTRY(0x1e3923, DSoundVoiceSetMixBins_1e3923)
ENTRY(0x1e393f, DSoundBufferPlay)
ENTRY(0x1e39d3, DSoundBufferLock)
ENTRY(0x1e4ede, DSoundBufferSetBufferData)
ENTRY(0x1e4e30, DSoundSetListenerPosition)
ENTRY(0x1e5210, DSoundDeviceCreateBuffer)
ENTRY(0x1e388c, DSoundStubZeroOut)
ENTRY(0x1e3a03, DSoundVoiceSetVolume_1e3a03)
ENTRY(0x1e4638, DSoundVoiceSetAllParameters_1e4638)
ENTRY(0x1e466d, DSoundVoiceSetPosition_1e466d)
ENTRY(0x1e3f73, DSoundVoiceAddRef)
ENTRY(0x1e3fb7, DSoundVoiceRelease)
ENTRY(0x1e53d2, DSoundCreate)
ENTRY(0x1e5418, DSoundCreateBuffer)
ENTRY(0x1e546a, DSoundCreateStream)
ENTRY(0x1e3a12, DSoundStubNoArgs)
#undef ENTRY

namespace {

using namespace guest::replaced;

class LibraryEntriesTest : public DsoundObjectsFixture {
protected:
    // The recorder's name is the address in lower-case hex with 0x in front; a key in results has
    // to be spelt the same way to match.
    void Track(uint32_t address, int arg_count) { Record(address, "0x" + Hex(address), arg_count); }
    static std::string Hex(uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }
};

TEST_F(LibraryEntriesTest, HandlesBecomeObjects) {
    // A row holds the entry, the routine it should reach, the distance from object to handle, and
    // the arguments after the handle, which must arrive unchanged.
    struct Case {
        GuestFunction entry;
        uint32_t routine, offset;
        std::vector<uint32_t> rest;
    } cases[] = {
        {DSoundBufferPlay, 0x1e31bf, 28, {0, 0, 1}},
        {DSoundVoiceSetMixBins_1e3923, 0x1e374c, 28, {0x5150}},  // per-bin volumes
        {DSoundBufferLock, 0x1e32ff, 28, {1, 2, 3, 4, 5, 6, 7}},
        {DSoundBufferSetBufferData, 0x1e4bba, 28, {0x600000, 64}},
        {DSoundSetListenerPosition, 0x1e4907, 8, {1, 2, 3, 0}},
        {DSoundDeviceCreateBuffer, 0x1e514d, 8, {0x7000, 0x7004, 9}},
        {DSoundStubZeroOut, 0x1e2eee, 8, {0xA000, 0x800, 0, 0x4444}},
    };
    for (const Case& c : cases) {
        // One more than the row's values, for the converted handle that goes first.
        Track(c.routine, static_cast<int>(c.rest.size()) + 1);
        for (uint32_t handle : {0x340000u, 0u}) {
            seen.clear();
            // The value differs for each handle (0x340077 and 0x77), so a result left over from
            // the previous call would be noticed.
            results["0x" + Hex(c.routine)] = 0x77 + handle;
            std::vector<uint32_t> args{handle};
            args.insert(args.end(), c.rest.begin(), c.rest.end());
            uint32_t r = 0;
            // Each argument count needs its own braced list. The rows give 2, 3, 4, 5 or 8
            // arguments and default reads eight, so a row with another count needs a case of its
            // own.
            switch (args.size()) {
                case 2: r = CallStdcall(c.entry, {args[0], args[1]}); break;
                case 3: r = CallStdcall(c.entry, {args[0], args[1], args[2]}); break;
                case 4: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3]}); break;
                case 5: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3], args[4]}); break;
                default: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]});
            }
            EXPECT_EQ(r, 0x77 + handle);
            ASSERT_EQ(seen.size(), 1u) << std::hex << c.routine;
            // Handle 0x340000 becomes 0x33FFE4 with offset 28 and 0x33FFF8 with offset 8. A null
            // handle stays null; subtracting from it would give a wild address.
            args[0] = handle != 0 ? handle - c.offset : 0;
            EXPECT_EQ(seen[0].args, args) << std::hex << c.routine;
        }
    }
}

TEST_F(LibraryEntriesTest, ReleasesGoThroughSlotTwo) {
    const uint32_t table = AllocData(12), object = 0x350000;
    std::vector<uint32_t> released;
    // Slot 2 is at byte 8 of the table. The 3 it returns must come back from the entry as the
    // result.
    WriteGuestU32(table + 8, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      released.push_back(a[0]);
                      return 3u;
                  })));
    WriteGuestU32(object, table);
    // Both entries end in the same slot and differ in the distance they take off the handle: 8
    // here, 28 for the next.
    EXPECT_EQ(CallStdcall(DSoundDeviceAddRef, {object + 8}), 3u);
    EXPECT_EQ(CallStdcall(DSoundRelease, {object + 28}), 3u);
    EXPECT_EQ(released, (std::vector<uint32_t>{object, object}));
    // A null handle returns 0 with no table call, so the list of released objects does not grow.
    EXPECT_EQ(CallStdcall(DSoundRelease, {0}), 0u);
    EXPECT_EQ(CallStdcall(DSoundDeviceAddRef, {0}), 0u);
    EXPECT_EQ(released.size(), 2u);
}

TEST_F(LibraryEntriesTest, StreamEntriesUseTheVoicePart) {
    const uint32_t stream = AllocData(40);
    // The voice part starts at byte 4, so its reference count is its second word, at byte 8 of the
    // stream, here 5.
    WriteWords(stream, {0x263928, 0, 5});
    Track(0x1e3036, 2);
    Track(0x1e3d7c, 3);
    Track(0x1e4438, 5);  // the stream wrapper adds 4 itself
    CallStdcall(DSoundVoiceSetVolume_1e3a03, {stream, static_cast<uint32_t>(-300)});
    CallStdcall(DSoundVoiceSetAllParameters_1e4638, {stream, 0x9000, 1});
    CallStdcall(DSoundVoiceSetPosition_1e466d, {stream, 1, 2, 3, 0});
    // Comparing self with the recorded value itself takes it out of the check; the name and the
    // arguments are what is tested.
    EXPECT_EQ(seen, (std::vector<Seen>{{"0x1e3036", seen[0].self, {stream + 4, static_cast<uint32_t>(-300)}},
                                       {"0x1e3d7c", seen[1].self, {stream + 4, 0x9000, 1}},
                                       {"0x1e4438", seen[2].self, {stream, 1, 2, 3, 0}}}));
    EXPECT_EQ(CallStdcall(DSoundVoiceAddRef, {stream}), 6u);
    std::vector<uint32_t> deleted;
    const uint32_t table = AllocData(4);
    // Slot 0 of the voice part's own table deletes it: the object comes in ecx and one argument on
    // the stack.
    WriteGuestU32(table, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      deleted.push_back(c->ecx);
                      return c->ecx;
                  })));
    WriteGuestU32(stream + 4, table);
    // With a count of 1 the release reaches zero, which must trigger the delete call on stream +
    // 4, not on the stream.
    WriteGuestU32(stream + 8, 1);
    EXPECT_EQ(CallStdcall(DSoundVoiceRelease, {stream}), 0u);
    EXPECT_EQ(deleted, std::vector<uint32_t>{stream + 4});
    ExpectLockBalanced();
}

TEST_F(LibraryEntriesTest, CreationKeepsOnlyTheNewObjectsDeviceReference) {
    const uint32_t device = AllocData(40), table = AllocData(12);
    // Slots 1 and 2 hold the addresses of library routines, not fakes, so the device's count at
    // byte 4 is changed by real code.
    WriteWords(table, {0, 0x1e2ce4, 0x1e2cf1});
    WriteWords(device, {table, 2});
    WriteGuestU32(0x1ee770, device);
    // Stands in for getting the device: it adds the temporary reference that the creation entries
    // must give back.
    Fake(0x1e535f, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuestU32(device + 4, ReadGuestU32(device + 4) + 1);
             WriteGuestU32(a[0], device);
             return 0u;
         }));
    uint32_t create_result = 0;
    for (uint32_t create : {0x1e514du, 0x1e4efeu})
        Fake(create, Stdcall(4, [&, create](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], device);
                 EXPECT_EQ(a[3], 0u);
                 // Failure returns before the new object's reference is added and before the
                 // output is written.
                 if (static_cast<int32_t>(create_result) < 0) return create_result;
                 WriteGuestU32(device + 4, ReadGuestU32(device + 4) + 1);  // the new object's reference
                 // Each fake writes its own address as the new object, which shows which of the
                 // two routines ran.
                 WriteGuestU32(a[2], create);
                 return 0u;
             }));
    const uint32_t out = AllocData(4);
    EXPECT_EQ(CallStdcall(DSoundCreateBuffer, {0x7000, out}), 0u);
    // The count goes from 2 to 3 for the temporary reference, to 4 for the new object, and back to
    // 3 when the temporary one is dropped.
    EXPECT_EQ(ReadGuestU32(device + 4), 3u);
    EXPECT_EQ(ReadGuestU32(out), 0x1e514du);
    EXPECT_EQ(CallStdcall(DSoundCreateStream, {0x7000, out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x1e4efeu);
    EXPECT_EQ(ReadGuestU32(device + 4), 4u);
    create_result = 0x8007000E;
    EXPECT_EQ(CallStdcall(DSoundCreateBuffer, {0x7000, out}), 0x8007000Eu);
    // On failure the temporary reference is still dropped: 4 to 5 and back to 4.
    EXPECT_EQ(ReadGuestU32(device + 4), 4u);
    EXPECT_EQ(CallStdcall(DSoundCreate, {0, out, 0}), 0u);
    // The caller gets a handle 8 bytes into the device, the same distance the device entries
    // subtract.
    EXPECT_EQ(ReadGuestU32(out), device + 8);
    // The periodic entry reaches the singleton's work, failure flag or not.
    Track(0x1e2f51, 1);
    WriteGuestU32(kFailedFlag, 1);
    CallStdcall(DSoundStubNoArgs);
    EXPECT_EQ(seen.back().args, std::vector<uint32_t>{device});
    ExpectLockBalanced();
}

}  // namespace
