// The library's own entry routines behind the host replacements: handle conversion to
// the object routines, the releases through slot 2, the stream bodies and reference
// entries, and the creation entries' device reference.
#include "objects_fixture.h"
#include "runtime/kit/kit.h"

// Each line ties a guest address to the name the tests call. Where buffers and streams have
// separate entries for the same operation, the address suffix keeps them apart:
// DSoundVoiceSetVolume_1e38b3 takes a buffer handle and DSoundVoiceSetVolume_1e3a03 takes a
// stream.
#define ENTRY(address, name) GUEST_REPLACED_EXTERN(address, name);
ENTRY(0x1e2dd1, DSoundDeviceRelease)
ENTRY(0x1e2dec, DSoundRelease)
ENTRY(0x1e2e02, DSoundDeviceStubNoArgs)
ENTRY(0x1e388c, DSoundStubZeroOut)
ENTRY(0x1e450c, DSoundStubThisOnly)
ENTRY(0x1e4d9e, DSoundSetDistanceFactor)
ENTRY(0x1e4dc2, DSoundSetDopplerFactor)
ENTRY(0x1e4de6, DSoundSetListenerOrientation)
ENTRY(0x1e4e30, DSoundSetListenerPosition)
ENTRY(0x1e4e65, DSoundSetRolloffFactor)
ENTRY(0x1e4e89, DSoundSetListenerVelocity)
ENTRY(0x1e4ebe, DSoundSetI3dl2Listener)
ENTRY(0x1e5210, DSoundDeviceCreateBuffer)
ENTRY(0x1e38b3, DSoundVoiceSetVolume_1e38b3)
ENTRY(0x1e38cf, DSoundVoiceSetFilter_1e38cf)
ENTRY(0x1e38eb, DSoundVoiceSetHeadroom)
ENTRY(0x1e3907, DSoundVoiceSetMixBins_1e3907)
ENTRY(0x1e3923, DSoundVoiceSetMixBins_1e3923)
ENTRY(0x1e393f, DSoundBufferPlay)
ENTRY(0x1e3963, DSoundBufferStop)
ENTRY(0x1e397b, DSoundBufferGetStatus)
ENTRY(0x1e3997, DSoundBufferGetCurrentPosition)
ENTRY(0x1e39b7, DSoundBufferSetCurrentPosition)
ENTRY(0x1e39d3, DSoundBufferLock)
ENTRY(0x1e4524, DSoundVoiceSetFrequency_1e4524)
ENTRY(0x1e4540, DSoundVoiceStubOneArg_1e4540)
ENTRY(0x1e455c, DSoundVoiceSetAllParameters_1e455c)
ENTRY(0x1e457c, DSoundVoiceSetMaxDistance_1e457c)
ENTRY(0x1e45a0, DSoundVoiceSetMinDistance_1e45a0)
ENTRY(0x1e45c4, DSoundVoiceSetPosition_1e45c4)
ENTRY(0x1e45f9, DSoundVoiceSetVelocity_1e45f9)
ENTRY(0x1e4ede, DSoundBufferSetBufferData)
ENTRY(0x1e3a03, DSoundVoiceSetVolume_1e3a03)
ENTRY(0x1e3a08, DSoundVoiceSetFilter_1e3a08)
ENTRY(0x1e3a0d, DSoundVoiceSetMixBins_1e3a0d)
ENTRY(0x1e462e, DSoundVoiceSetFrequency_1e462e)
ENTRY(0x1e4633, DSoundVoiceStubOneArg_1e4633)
ENTRY(0x1e4638, DSoundVoiceSetAllParameters_1e4638)
ENTRY(0x1e463d, DSoundVoiceSetMaxDistance_1e463d)
ENTRY(0x1e4655, DSoundVoiceSetMinDistance_1e4655)
ENTRY(0x1e466d, DSoundVoiceSetPosition_1e466d)
ENTRY(0x1e4696, DSoundVoiceSetVelocity_1e4696)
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
    // Records a routine under its address in hex, such as "0x1e2eee". The same text is the key for
    // setting its result in results and the name that Names() gives back, so all three must be
    // formatted alike.
    void Track(uint32_t address, int arg_count) { Record(address, "0x" + Hex(address), arg_count); }
    static std::string Hex(uint32_t v) {
        // A 32-bit value has at most eight hex digits, so the text and its terminator fit.
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }
};

TEST_F(LibraryEntriesTest, HandlesBecomeObjects) {
    // One row per entry: the routine it must reach, the distance from handle to object, and the
    // arguments after the handle, which must arrive unchanged and in order. The values within a
    // row mostly differ, so that swapped arguments show up.
    struct Case {
        GuestFunction entry;
        uint32_t routine, offset;
        std::vector<uint32_t> rest;
    } cases[] = {
        // Device entries: the device is the handle - 8.
        {DSoundStubZeroOut, 0x1e2eee, 8, {0xA000, 0x800, 0, 0x4444}},
        {DSoundStubThisOnly, 0x1e3afa, 8, {}},
        {DSoundSetDistanceFactor, 0x1e4755, 8, {0x3F000001, 1}},
        {DSoundSetDopplerFactor, 0x1e47b6, 8, {0x3F000002, 0}},
        {DSoundSetListenerOrientation, 0x1e4878, 8, {11, 12, 13, 14, 15, 16, 1}},
        {DSoundSetListenerPosition, 0x1e4907, 8, {1, 2, 3, 0}},
        {DSoundSetRolloffFactor, 0x1e4817, 8, {0x3F000003, 1}},
        {DSoundSetListenerVelocity, 0x1e497c, 8, {4, 5, 6, 1}},
        {DSoundSetI3dl2Listener, 0x1e49f1, 8, {0x7100, 0}},
        {DSoundDeviceCreateBuffer, 0x1e514d, 8, {0x7000, 0x7004, 9}},
        // Buffer entries: the voice part is the handle - 28.
        {DSoundVoiceSetVolume_1e38b3, 0x1e3618, 28, {0xFFFFFED4}},
        {DSoundVoiceSetFilter_1e38cf, 0x1e3665, 28, {0x5110}},
        {DSoundVoiceSetHeadroom, 0x1e36b2, 28, {600}},
        {DSoundVoiceSetMixBins_1e3907, 0x1e36ff, 28, {0x5140}},
        {DSoundVoiceSetMixBins_1e3923, 0x1e374c, 28, {0x5150}},  // per-bin volumes
        {DSoundBufferPlay, 0x1e31bf, 28, {0, 0, 1}},
        {DSoundBufferStop, 0x1e320f, 28, {}},
        {DSoundBufferGetStatus, 0x1e325b, 28, {0x5160}},
        {DSoundBufferGetCurrentPosition, 0x1e32ab, 28, {0x5170, 0x5174}},
        {DSoundBufferSetCurrentPosition, 0x1e33d2, 28, {0x180}},
        {DSoundBufferLock, 0x1e32ff, 28, {1, 2, 3, 4, 5, 6, 7}},
        {DSoundVoiceSetFrequency_1e4524, 0x1e402e, 28, {22050}},
        {DSoundVoiceStubOneArg_1e4540, 0x1e407b, 28, {0x5180}},
        {DSoundVoiceSetAllParameters_1e455c, 0x1e40c8, 28, {0x5190, 1}},
        {DSoundVoiceSetMaxDistance_1e457c, 0x1e4119, 28, {0x3F000004, 0}},
        {DSoundVoiceSetMinDistance_1e45a0, 0x1e416e, 28, {0x3F000005, 1}},
        {DSoundVoiceSetPosition_1e45c4, 0x1e41c3, 28, {7, 8, 9, 0}},
        {DSoundVoiceSetVelocity_1e45f9, 0x1e4229, 28, {10, 11, 12, 1}},
        {DSoundBufferSetBufferData, 0x1e4bba, 28, {0x600000, 64}},
    };
    for (const Case& c : cases) {
        // The extra argument is the object pointer that stands in front of the rest.
        Track(c.routine, static_cast<int>(c.rest.size()) + 1);
        // A handle of 0 must arrive as 0 and not as 0 - 8 = 0xFFFFFFF8. The entry does not stop at
        // it: the routine is still called, and its result still comes back.
        for (uint32_t handle : {0x340000u, 0u}) {
            seen.clear();
            // The result depends on the handle, so a value left over from the other pass would not
            // match.
            results["0x" + Hex(c.routine)] = 0x77 + handle;
            std::vector<uint32_t> args{handle};
            args.insert(args.end(), c.rest.begin(), c.rest.end());
            uint32_t r = 0;
            // The argument count is fixed at each call, hence one label per count. The default
            // reads args[7], so it suits just the rows with eight arguments, the listener
            // orientation and the buffer lock. A new row with six or seven would need its own
            // label.
            switch (args.size()) {
                case 1: r = CallStdcall(c.entry, {args[0]}); break;
                case 2: r = CallStdcall(c.entry, {args[0], args[1]}); break;
                case 3: r = CallStdcall(c.entry, {args[0], args[1], args[2]}); break;
                case 4: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3]}); break;
                case 5: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3], args[4]}); break;
                default: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]});
            }
            EXPECT_EQ(r, 0x77 + handle);
            // This has to stop the test when nothing was recorded, since seen[0] is read next.
            ASSERT_EQ(seen.size(), 1u) << std::hex << c.routine;
            // For handle 0x340000 a device entry must pass 0x33FFF8 and a buffer entry 0x33FFE4.
            args[0] = handle != 0 ? handle - c.offset : 0;
            EXPECT_EQ(seen[0].args, args) << std::hex << c.routine;
        }
    }
}

TEST_F(LibraryEntriesTest, ReleasesGoThroughSlotTwo) {
    const uint32_t table = AllocData(12), object = 0x350000;
    std::vector<uint32_t> released;
    // Slot 2 lies at byte 8 of the table. The other slots are not filled in, as a release has no
    // business with them.
    WriteGuestU32(table + 8, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      released.push_back(a[0]);
                      return 3u;
                  })));
    WriteGuestU32(object, table);
    // The two handles differ, object + 8 for the device and object + 28 for the buffer, yet both
    // must lead back to the same object. The 3 shows that the result of the slot is handed on.
    EXPECT_EQ(CallStdcall(DSoundDeviceRelease, {object + 8}), 3u);
    EXPECT_EQ(CallStdcall(DSoundRelease, {object + 28}), 3u);
    EXPECT_EQ(released, (std::vector<uint32_t>{object, object}));
    // With a handle of 0 there is no object to take a table from, so both entries return 0 and the
    // log keeps its two items.
    EXPECT_EQ(CallStdcall(DSoundRelease, {0}), 0u);
    EXPECT_EQ(CallStdcall(DSoundDeviceRelease, {0}), 0u);
    EXPECT_EQ(released.size(), 2u);
}

TEST_F(LibraryEntriesTest, StreamEntriesUseTheVoicePart) {
    const uint32_t stream = AllocData(40);
    // The voice part begins at stream + 4 with its own table pointer, and its reference count
    // follows at stream + 8, here 5.
    WriteWords(stream, {0x263928, 0, 5});
    // The bodies pass the voice part (stream + 4); the wrappers take the stream and add 4
    // themselves.
    struct Case {
        GuestFunction entry;
        // The object argument the routine must receive: stream + 4 from a body, the unchanged
        // stream from an entry that goes through a wrapper.
        uint32_t routine, passed;
        std::vector<uint32_t> rest;
    } cases[] = {
        {DSoundVoiceSetVolume_1e3a03, 0x1e3036, stream + 4, {0xFFFFFED4}},
        {DSoundVoiceSetFilter_1e3a08, 0x1e3052, stream + 4, {0x5210}},
        {DSoundVoiceSetMixBins_1e3a0d, 0x1e3088, stream + 4, {0x5220}},
        {DSoundVoiceSetFrequency_1e462e, 0x1e3d04, stream + 4, {44100}},
        {DSoundVoiceStubOneArg_1e4633, 0x1e3d28, stream + 4, {0x5230}},
        {DSoundVoiceSetAllParameters_1e4638, 0x1e3d7c, stream + 4, {0x9000, 1}},
        {DSoundVoiceSetMaxDistance_1e463d, 0x1e4386, stream, {0x3F000006, 0}},
        {DSoundVoiceSetMinDistance_1e4655, 0x1e43df, stream, {0x3F000007, 1}},
        {DSoundVoiceSetPosition_1e466d, 0x1e4438, stream, {1, 2, 3, 0}},
        {DSoundVoiceSetVelocity_1e4696, 0x1e44a2, stream, {4, 5, 6, 1}},
    };
    for (const Case& c : cases) {
        seen.clear();
        Track(c.routine, static_cast<int>(c.rest.size()) + 1);
        // Derived from the address, so every routine returns a different value and a call to the
        // wrong one cannot pass.
        results["0x" + Hex(c.routine)] = c.routine ^ 0x5A;
        std::vector<uint32_t> args{stream};
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        uint32_t r = 0;
        // The rows have two, three or five arguments. The default reads args[4], so a row with
        // four would need a label of its own.
        switch (args.size()) {
            case 2: r = CallStdcall(c.entry, {args[0], args[1]}); break;
            case 3: r = CallStdcall(c.entry, {args[0], args[1], args[2]}); break;
            default: r = CallStdcall(c.entry, {args[0], args[1], args[2], args[3], args[4]});
        }
        EXPECT_EQ(r, c.routine ^ 0x5A) << std::hex << c.routine;
        // The call above needed the stream itself. From here on args holds what the routine should
        // have seen.
        args[0] = c.passed;
        ASSERT_EQ(seen.size(), 1u) << std::hex << c.routine;
        EXPECT_EQ(seen[0].args, args) << std::hex << c.routine;
    }
    // The bodies are locked entries: E_FAIL while the library has failed, nothing called.
    seen.clear();
    WriteGuestU32(kFailedFlag, 1);
    EXPECT_EQ(CallStdcall(DSoundVoiceSetAllParameters_1e4638, {stream, 0x9000, 1}), 0x80004005u);
    EXPECT_EQ(CallStdcall(DSoundVoiceAddRef, {stream}), 0x80004005u);
    // The refused AddRef must not have touched the count.
    EXPECT_EQ(ReadGuestU32(stream + 8), 5u);
    EXPECT_TRUE(seen.empty());
    WriteGuestU32(kFailedFlag, 0);
    // With the flag cleared the same call goes through and returns the new count, 5 + 1.
    EXPECT_EQ(CallStdcall(DSoundVoiceAddRef, {stream}), 6u);
    std::vector<uint32_t> deleted;
    const uint32_t table = AllocData(4);
    // The delete routine is slot 0 of the voice part's table and takes its object in ecx. The
    // expected object is therefore stream + 4, not the stream.
    WriteGuestU32(table, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      deleted.push_back(c->ecx);
                      return c->ecx;
                  })));
    WriteGuestU32(stream + 4, table);
    // A count of 1 makes the next release the last one, which has to call the delete.
    WriteGuestU32(stream + 8, 1);
    EXPECT_EQ(CallStdcall(DSoundVoiceRelease, {stream}), 0u);
    EXPECT_EQ(deleted, std::vector<uint32_t>{stream + 4});
    // Covers the refused calls too: an entry that gives up early must still leave the lock it
    // took.
    ExpectLockBalanced();
}

TEST_F(LibraryEntriesTest, CreationKeepsOnlyTheNewObjectsDeviceReference) {
    const uint32_t device = AllocData(40), table = AllocData(12);
    // Slots 1 and 2 hold the library's real add and release routines, which count in the word at
    // device + 4. Slot 0 is empty, so the count must never reach zero here. Starting at 2 ensures
    // that.
    WriteWords(table, {0, 0x1e2ce4, 0x1e2cf1});
    WriteWords(device, {table, 2});
    WriteGuestU32(0x1ee770, device);
    uint32_t get_result = 0, got = device;
    // Stands in for the routine that hands out the device. On success it adds a reference for the
    // caller, and on failure it writes nothing.
    Fake(0x1e535f, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // A result with the top bit set is a failure, hence the signed comparison.
             if (static_cast<int32_t>(get_result) < 0) return get_result;
             if (got != 0) WriteGuestU32(got + 4, ReadGuestU32(got + 4) + 1);
             WriteGuestU32(a[0], got);
             return get_result;
         }));
    uint32_t create_result = 0, creations = 0;
    // The first address creates buffers and the second streams. Each fake stores its own address
    // as the new object, so the out word tells which one ran.
    for (uint32_t create : {0x1e514du, 0x1e4efeu})
        Fake(create, Stdcall(4, [&, create](GuestContext*, const std::vector<uint32_t>& a) {
                 ++creations;
                 // The creation routine gets the device itself, not the handle at device + 8.
                 EXPECT_EQ(a[0], device);
                 EXPECT_EQ(a[3], 0u);
                 if (static_cast<int32_t>(create_result) < 0) return create_result;
                 WriteGuestU32(device + 4, ReadGuestU32(device + 4) + 1);  // the new object's reference
                 WriteGuestU32(a[2], create);
                 return 0u;
             }));
    const uint32_t out = AllocData(4);
    EXPECT_EQ(CallStdcall(DSoundCreateBuffer, {0x7000, out}), 0u);
    // The count goes from 2 to 3 when the entry gets the device, to 4 for the new buffer, and back
    // to 3 when the entry drops its own reference.
    EXPECT_EQ(ReadGuestU32(device + 4), 3u);
    EXPECT_EQ(ReadGuestU32(out), 0x1e514du);
    EXPECT_EQ(CallStdcall(DSoundCreateStream, {0x7000, out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x1e4efeu);
    EXPECT_EQ(ReadGuestU32(device + 4), 4u);
    create_result = 0x8007000E;
    EXPECT_EQ(CallStdcall(DSoundCreateBuffer, {0x7000, out}), 0x8007000Eu);
    // The failed creation added no reference, and the entry still gave back the one it took: 4, 5,
    // 4.
    EXPECT_EQ(ReadGuestU32(device + 4), 4u);
    EXPECT_EQ(CallStdcall(DSoundCreate, {0, out, 0}), 0u);
    // The caller receives the handle, 8 bytes past the device. The device entries subtract the
    // same 8 again.
    EXPECT_EQ(ReadGuestU32(out), device + 8);
    // The creation entries leave the failure flag to the routines they call.
    WriteGuestU32(kFailedFlag, 1);
    creations = 0;
    WriteGuestU32(out, 0);
    EXPECT_EQ(CallStdcall(DSoundCreate, {0, out, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(out), device + 8);
    // create_result is still the earlier failure. Getting that code instead of 0x80004005, with
    // one creation counted, proves that the entry went on to the routine despite the flag.
    EXPECT_EQ(CallStdcall(DSoundCreateStream, {0x7000, out}), 0x8007000Eu);
    EXPECT_EQ(creations, 1u);
    WriteGuestU32(kFailedFlag, 0);
    got = 0;  // a device pointer of 0 gives a handle of 0, not 8
    EXPECT_EQ(CallStdcall(DSoundCreate, {0, out, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    // When the device cannot be had, its failure is the result and nothing else happens.
    get_result = 0x8007000E;
    // A marker that must survive the three calls, since a failed entry may not write its out word.
    WriteGuestU32(out, 0x5EED);
    creations = 0;
    EXPECT_EQ(CallStdcall(DSoundCreate, {0, out, 0}), 0x8007000Eu);
    EXPECT_EQ(CallStdcall(DSoundCreateBuffer, {0x7000, out}), 0x8007000Eu);
    EXPECT_EQ(CallStdcall(DSoundCreateStream, {0x7000, out}), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(out), 0x5EEDu);
    EXPECT_EQ(creations, 0u);
    // The periodic entry reaches the singleton's work, failure flag or not.
    Track(0x1e2f51, 1);
    WriteGuestU32(kFailedFlag, 1);
    // This entry takes no handle. It reads the device from the pointer stored at 0x1ee770 and
    // passes it on.
    CallStdcall(DSoundStubNoArgs);
    EXPECT_EQ(seen.back().args, std::vector<uint32_t>{device});
    ExpectLockBalanced();
}

TEST_F(LibraryEntriesTest, DeviceWideEntriesIgnoreTheFailureFlag) {
    Track(0x1e2d14, 0);
    Track(0x1e2f51, 1);
    WriteGuestU32(kFailedFlag, 1);
    // Clears the stored device pointer, so any work that still happens cannot depend on a device.
    WriteGuestU32(0x1ee770, 0);
    CallStdcall(DSoundDeviceStubNoArgs);
    CallStdcall(DSoundStubNoArgs);  // no device: no work
    // The first entry calls its routine without a device. The second finds the pointer 0 and
    // leaves 0x1e2f51 alone.
    EXPECT_EQ(Names(), std::vector<std::string>{"0x1e2d14"});
    // Both entries take the lock, even the one that then finds nothing to do.
    EXPECT_EQ(CallsTo(kLockSlot).size(), 2u);
    ExpectLockBalanced();
}

}  // namespace
