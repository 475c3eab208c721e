// Sound resources: preparation and sample creation, the samples' bookkeeping, release and
// collection, and the play length of WAVE files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "runtime/kit/kit.h"
#include "support/child_process.h"
#include "support/engine_fakes.h"

namespace {

// Guest entry addresses of the routines under test. The wave length routine is called as stdcall
// and the callback as cdecl; the other six are thiscall, with the manager or the sample as the
// object.
constexpr uint32_t kPrepare = 0x12f5d0, kCreate = 0x12f020, kKeepUntil = 0x12ed30, kQuotient = 0x12ed60,
                   kRelease = 0x130e20, kCollect = 0x131ac0, kWaveLength = 0x130500, kCallback = 0x131320;
constexpr uint32_t kNameFind = 0x33280, kTime = 0x27420, kPathName = 0x36b10, kFullName = 0x36be0,
                   kIterNext = 0x11e10, kAssignText = 0x15770, kStringDestroy = 0x12000, kParse = 0x7f660,
                   kBlockRead = 0x7fe10, kBlockRewind = 0x7f500, kCreateSample = 0x12d0e0,
                   kDestroySample = 0x12c2d0, kTableFirst = 0x12c860, kTableNext = 0x12cc80, kStopVoice = 0x12f980,
                   kLogEvent = 0x2f8b0;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kFileManagerGlobal = 0x2961a4, kResourceClass = 0x448394;
constexpr uint32_t kObjectArray = 0x38511c, kObjectCount = 0x385120;
// Addresses of format name texts. The faked name lookup works from the address alone, so a
// resource has one of these formats when its word at +76 equals NameOf of the address.
constexpr uint32_t kStream28 = 0x244f8c, kStream32 = 0x244f6c, kExtended = 0x244fec;
// Float constants in the guest image that the routines read at run time. SetUp overwrites all
// five, so the expected results in the tests follow from the fixture's values and not from the
// image's.
constexpr uint32_t kZeroLength = 0x22a038, kKeepScale = 0x22f338, kExpiry = 0x257ab4, kEnough = 0x22f1d4,
                   kSecondsScale = 0x23fc60;

// Gives the raw word of a float, for passing one as a guest argument or comparing stored memory
// bit for bit. It also carries a NaN, which no equality test on floats could match.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Builds the manager, device, resources and samples by hand in guest memory, at the offsets the
// routines use, and replaces the engine calls around them with recorders. A test sets up the words
// it cares about, runs one routine by address, then checks the recorded calls and the words left
// in memory.
class SoundResourcesTest : public EngineFixture {
protected:
    uint32_t manager = 0, device = 0, resource_class = 0x01F00000;
    // The clock that the faked time routine returns. It is read at each call, so a test may change
    // it at any point before running the routine.
    double now = 100.0;
    std::vector<RecordedCall> logs, releases, stops, destroyed, created;
    std::vector<uint32_t> objects;
    // Name index of each text: distinct and not the text's address.
    static uint32_t NameOf(uint32_t text) { return (text & 0xFFFF) ^ 0x5A00; }

    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kLogDeviceGlobal, 0x01E0D000);
        // These values are all exact in binary, so most results can be compared with plain
        // equality and no tolerance.
        WriteFloat(kZeroLength, 0.25f);
        WriteFloat(kKeepScale, 3.5f);
        WriteFloat(kExpiry, 1.5f);
        WriteFloat(kEnough, 2.5f);
        WriteFloat(kSecondsScale, 6.0f);  // not 8: a compiled-in bits-to-bytes factor fails
        Fake(kLogEvent, Recorder(8, &logs));
        // Writes the index through the object pointer and returns that pointer. Only the address
        // of the text is used: 0x2400AA gives 0x00AA ^ 0x5A00 = 0x5AAA.
        Fake(kNameFind, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(c->ecx, NameOf(a[0]));
                 return c->ecx;
             }));
        // The time comes back on the x87 stack, not in a register. This fake is not wrapped in
        // Stdcall, so it has to drop the return address from the guest stack itself; without that
        // the caller's stack would be off by four.
        Fake(kTime, [this](GuestContext* c) {
            guest::FpuPush(c, now);
            c->esp += 4;
        });
        // The two name routines return the object's address plus 1 and plus 2. A logged argument
        // such as r + 2 therefore shows both which resource was named and which of the two
        // routines named it.
        Fake(kPathName, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 1; }));
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 2; }));
        Fake(kDestroySample, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 destroyed.push_back({c->ecx, a});
                 return 0u;
             }));
        Fake(kStopVoice, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 stops.push_back({c->ecx, a});
                 return 0u;
             }));
        WriteGuestU32(kResourceClass, resource_class);
        // Stepping only adds one to the index at +4. Nothing is filtered by class here, so each
        // entry given to SetObjects counts as a sound resource.
        Fake(kIterNext, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 const uint32_t it = c->ecx;
                 WriteGuestU32(it + 4, ReadGuestU32(it + 4) + 1);
                 return it;
             }));
        manager = AllocData(7324);
        device = AllocData(304);
        // The manager reaches the device through +100. The device's voice table starts at +76, so
        // the word cleared at +80 lies inside it.
        WriteGuestU32(manager + 100, device);
        WriteGuestU32(device + 80, 0);   // no voice in the table
        WriteGuestU32(device + 284, 0);  // no sample in the list
    }
    // A resource with a block whose slots 0/1 load and unload (recorded) the given bytes.
    std::vector<int> block_events;
    // The data block is embedded in the resource at +40, with its own table of routines. Loading
    // fills the three words at +60 with pointer, size and size, and unloading clears them, so a
    // word of 0 at +60 after a call shows that the block was let go. The default format text
    // matches none of the named formats.
    uint32_t Resource(const std::vector<uint8_t>& bytes, uint32_t format_text = 0x2400AA) {
        const uint32_t r = AllocData(104);
        const uint32_t vtable = AllocData(8);
        // The four spare bytes keep the allocation from being empty when the resource has no data.
        // The load then still yields a pointer, with a size of 0.
        const uint32_t data = AllocData(static_cast<uint32_t>(bytes.size()) + 4);
        if (!bytes.empty()) WriteBytes(data, bytes.data(), bytes.size());
        // The size is captured by value, because the byte vector belongs to the caller and may be
        // gone when the guest loads the block. Event 0 stands for a load and event 1 for an
        // unload.
        WriteGuestU32(vtable, FakeAt(Stdcall(0, [this, r, data, n = uint32_t(bytes.size())](
                                                    GuestContext* c, const std::vector<uint32_t>&) {
                          block_events.push_back(0);
                          WriteWords(r + 60, {data, n, n});
                          return c->ecx;
                      })));
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(0, [this, r](GuestContext* c, const std::vector<uint32_t>&) {
                          block_events.push_back(1);
                          WriteWords(r + 60, {0, 0, 0});
                          return c->ecx;
                      })));
        WriteGuestU32(r + 40, vtable);
        WriteGuestU32(r + 76, NameOf(format_text));
        // Its data not loaded, no sample, no file name; the block's read position at 0.
        WriteGuestU32(r + 52, 0);
        WriteWords(r + 60, {0, 0, 0});
        // The word at +88 has three states: 0 for no sample, 0xFFFFFFFF for a creation cut short,
        // and otherwise the sample's address.
        WriteGuestU32(r + 88, 0);
        WriteWords(r + 92, {0, 0, 0});
        return r;
    }
    // Lays out a sample with its byte count at +8, its format record at +12, its use count at +20
    // and the next sample at +28. The keep-until time at +24 is not written here, so a test that
    // depends on it must set it.
    uint32_t Sample(uint32_t bytes, uint16_t channels, uint16_t bits, uint32_t rate) {
        const uint32_t s = AllocData(32), format = AllocData(20);
        WriteGuestU16(format + 2, channels);
        WriteGuestU16(format + 14, bits);
        WriteGuestU32(format + 4, rate);
        WriteGuestU32(s + 8, bytes);
        WriteGuestU32(s + 12, format);
        WriteGuestU32(s + 20, 0);  // no user
        WriteGuestU32(s + 28, 0);  // no next sample
        return s;
    }
    // The routine leaves its result on the guest's x87 stack. It has to be popped after each call,
    // or the values would pile up there.
    double Quotient(uint32_t sample) {
        CallThiscall(kQuotient, sample);
        return guest::FpuPop(&ctx);
    }
    // Publishes the array and its count through the two globals that hold the engine's object
    // list. The extra word keeps the allocation from being empty for an empty list.
    void SetObjects(const std::vector<uint32_t>& list) {
        objects = list;
        const uint32_t array = AllocData(4 * static_cast<uint32_t>(list.size()) + 4);
        for (size_t i = 0; i < list.size(); ++i) WriteGuestU32(array + 4 * i, list[i]);
        WriteGuestU32(kObjectArray, array);
        WriteGuestU32(kObjectCount, static_cast<uint32_t>(list.size()));
    }
};

// A RIFF WAVE image with the given chunks.
std::vector<uint8_t> Wave(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    // The size field starts as four zero bytes and is filled in at the end, once the chunks are in
    // place. Bodies are written without a pad byte, so callers keep their lengths even.
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (auto& [id, body] : chunks) {
        out.insert(out.end(), id.begin(), id.end());
        const uint32_t n = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
    }
    // The RIFF size leaves out the eight bytes of the id and the size itself. A 16-byte format
    // chunk with 2 bytes of data makes 12 + 24 + 10 = 46 bytes in all, so the field holds 38.
    const uint32_t n = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return out;
}
// Makes a 16-byte PCM format body with consistent derived fields: 2 channels at 11025 Hz and 16
// bits give 44100 bytes a second and blocks of 4 bytes. The fields are copied in host byte order,
// which must be little-endian for the file to be valid.
std::vector<uint8_t> Fmt(uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> f(16, 0);
    f[0] = 1;
    std::memcpy(&f[2], &channels, 2);
    std::memcpy(&f[4], &rate, 4);
    const uint32_t avg = rate * channels * bits / 8;
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::memcpy(&f[8], &avg, 4);
    std::memcpy(&f[12], &align, 2);
    std::memcpy(&f[14], &bits, 2);
    return f;
}

// Covers the cases in which the device must not be asked for a sample. Empty data makes the
// preparation fail, while a streamed format or a resource with a file name is playable although
// its sample word stays 0. The check that no creation was recorded spans all the cases, so it has
// to come last.
TEST_F(SoundResourcesTest, EmptyDataAndStreamedResourcesNeverGetASample) {
    Fake(kCreateSample, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             created.push_back({c->ecx, a});
             return 0u;
         }));
    const uint32_t empty = Resource({});
    EXPECT_EQ(CallThiscall(kPrepare, manager, {empty}), 0u);
    EXPECT_EQ(ReadGuestU32(empty + 88), 0u);
    // The block must be loaded before its size is known, and it is unloaded again even though
    // there was nothing in it.
    EXPECT_EQ(block_events, (std::vector<int>{0, 1}));
    for (uint32_t text : {kStream28, kStream32}) {
        const uint32_t r = Resource({1, 2, 3, 4}, text);
        EXPECT_NE(CallThiscall(kPrepare, manager, {r}), 0u);
        EXPECT_EQ(CallThiscall(kCreate, manager, {r}), 0u);
        EXPECT_EQ(ReadGuestU32(r + 88), 0u);
    }
    const uint32_t named = Resource({1, 2, 3, 4});
    const uint32_t name = AllocData(8);
    // Three non-zero words at +92 give the resource a file name, which is what sets this case
    // apart from an ordinary one with the same bytes and format.
    WriteWords(named + 92, {name, 2, 2});
    EXPECT_NE(CallThiscall(kPrepare, manager, {named}), 0u);
    EXPECT_EQ(ReadGuestU32(named + 88), 0u);
    // A creation cut short (-1) counts as playable and is not retried.
    const uint32_t busy = Resource({1});
    WriteGuestU32(busy + 88, 0xFFFFFFFFu);
    EXPECT_NE(CallThiscall(kPrepare, manager, {busy}), 0u);
    EXPECT_EQ(CallThiscall(kCreate, manager, {busy}), 0u);
    EXPECT_TRUE(created.empty());
}

// Prepares two resources that differ only in their format text and get the same sample. The format
// record must end with an extra word for the extended format and have none for the other, and the
// sample's use count must rise once for each resource.
TEST_F(SoundResourcesTest, PreparationBuildsTheFormatRecordAndKeepsTheSample) {
    const uint32_t sample = Sample(1411200, 2, 16, 22050);
    // The creation leaves the keep-until time as the heap had it: here a time long past.
    WriteFloat(sample + 24, -1.0f);
    std::vector<std::vector<uint8_t>> records;
    // Stands in for the parser. The first five words of its result are pointers into the file's
    // header: rate, bytes a second, block size, bits and channels. The extra word is at +20, the
    // format tag at +22, the data pointer at +36 and the data size at +44. The size of 1234
    // differs from the block's 64 bytes, so the test can tell which one reaches the device.
    Fake(kParse, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             const uint32_t info = c->ecx, words = AllocData(16);
             WriteGuestU32(words + 0, 22050);
             WriteGuestU32(words + 4, 88200);
             WriteGuestU16(words + 8, 4);
             WriteGuestU16(words + 10, 16);
             WriteGuestU16(words + 12, 2);
             WriteWords(info, {words, words + 4, words + 8, words + 10, words + 12});
             WriteGuestU16(info + 20, 0x7A7A);
             WriteGuestU16(info + 22, 0x69);
             WriteGuestU32(info + 36, ReadGuestU32(a[0]) + 44);
             WriteGuestU32(info + 44, 1234);
             return 1u;
         }));
    // The device goes first in the recorded arguments, which shifts the call's own arguments up by
    // one: the data size, a[1], is found at args[2]. The format record is copied out during the
    // call, so the checks do not depend on that guest memory afterwards.
    Fake(kCreateSample, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             std::vector<uint32_t> args{c->ecx};
             args.insert(args.end(), a.begin(), a.end());
             created.push_back({0, args});
             records.emplace_back(GuestPtr(a[2]), GuestPtr(a[2]) + a[3]);
             return sample;
         }));
    for (uint32_t text : {kExtended, 0x2400AAu}) {
        const uint32_t r = Resource(std::vector<uint8_t>(64, 7), text);
        EXPECT_EQ(CallThiscall(kPrepare, manager, {r}), 1u);
        EXPECT_EQ(ReadGuestU32(r + 88), sample);
        EXPECT_EQ(ReadGuestU32(r + 60), 0u);  // unloaded again
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(created[0].args[0], device);
    EXPECT_EQ(created[0].args[2], 1234u);  // data bytes from the parsed file
    // The record in little-endian order: tag 0x69, 2 channels, rate 0x5622 = 22050, 0x15888 =
    // 88200 bytes a second, blocks of 4 bytes, 16 bits and an extra size of 0. The extended form
    // sets that size to 2 and appends the word 0x7A7A.
    const std::vector<uint8_t> plain = {0x69, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 0, 0};
    std::vector<uint8_t> extended = plain;
    extended[16] = 2;
    extended.insert(extended.end(), {0x7A, 0x7A});
    EXPECT_EQ(records[0], extended);
    EXPECT_EQ(records[1], plain);
    EXPECT_EQ(ReadGuestU32(sample + 20), 2u);
    // now + 2 x 3.5, stored as a float.
    EXPECT_EQ(ReadGuestU32(sample + 24), Bits(static_cast<float>(now + 2 * 3.5)));
}

// Runs creation through its two failures, a file that does not parse and a device that gives no
// sample. Each must return 0, leave the sample word at 0, log its own text with the resource's
// path name and still unload the block.
TEST_F(SoundResourcesTest, CreationFailuresLogAndLeaveNoSample) {
    Fake(kParse, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t bad = Resource({1, 2, 3});
    EXPECT_EQ(CallThiscall(kCreate, manager, {bad}), 0u);
    EXPECT_EQ(ReadGuestU32(bad + 88), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 775u);
    EXPECT_EQ(logs[0].args[2], 0x257cb8u);
    EXPECT_EQ(logs[0].args[3], bad + 1);
    EXPECT_EQ(block_events, (std::vector<int>{0, 1}));
    // A null resource gives 0 as well. The log count checked below covers this call together with
    // the next one.
    EXPECT_EQ(CallThiscall(kCreate, manager, {0}), 0u);
    // One byte of data is worth parsing.
    EXPECT_EQ(CallThiscall(kCreate, manager, {Resource({9})}), 0u);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].args[2], 0x257cb8u);
    // Dropping this line keeps the first failure at index 0 and lets the device's refusal land at
    // index 1, where the checks below look for it.
    logs.erase(logs.begin() + 1);

    // The device refuses the sample: the second log line, the block unloaded all the same.
    Fake(kParse, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             // The five format pointers must lead to readable memory, since the record is built
             // through them before the device is asked. What they point to does not matter here,
             // as the record is not checked.
             WriteWords(c->ecx, {0x01F10000, 0x01F10000, 0x01F10000, 0x01F10000, 0x01F10000});
             return 1u;
         }));
    Fake(kCreateSample, Stdcall(4, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t refused = Resource({1, 2, 3});
    block_events.clear();
    EXPECT_EQ(CallThiscall(kCreate, manager, {refused}), 0u);
    EXPECT_EQ(ReadGuestU32(refused + 88), 0u);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].args[2], 0x257c10u);
    EXPECT_EQ(logs[1].args[3], refused + 1);
    EXPECT_EQ(block_events, (std::vector<int>{0, 1}));
}

TEST_F(SoundResourcesTest, LengthQuotientAndKeepUntil) {
    // The division is done on whole numbers: 88200 / 705600 gives 0 and not 0.125. This 0 is a
    // real result, unlike the 0.25 constant returned further down for a sample with no bytes or no
    // format.
    EXPECT_EQ(Quotient(Sample(88200, 2, 16, 22050)), 0.0);
    EXPECT_EQ(Quotient(Sample(1411200, 2, 16, 22050)), 2.0);
    EXPECT_EQ(Quotient(Sample(0xFFFFFFFFu, 1, 1, 1)), 4294967295.0);  // unsigned
    EXPECT_EQ(Quotient(Sample(0, 2, 16, 22050)), 0.25);
    const uint32_t unformatted = Sample(88200, 2, 16, 22050);
    WriteGuestU32(unformatted + 12, 0);  // no format record: the constant, nothing read at 0
    EXPECT_EQ(Quotient(unformatted), 0.25);
    const uint32_t s = Sample(10, 1, 8, 8000);
    WriteFloat(s + 24, 5.0f);
    // The stored time only moves forward. The rows share one sample and build on each other: 3
    // leaves 5 in place, 7 replaces it, and a NaN, for which any ordered comparison is false,
    // leaves 7. Each call also returns the time now stored.
    for (auto [t, stored] : std::vector<std::pair<float, float>>{{3.0f, 5.0f}, {7.0f, 7.0f}, {NAN, 7.0f}}) {
        CallThiscall(kKeepUntil, s, {Bits(t)});
        EXPECT_EQ(guest::FpuPop(&ctx), stored);
        EXPECT_EQ(ReadGuestU32(s + 24), Bits(stored));
    }
}

// A format with no channels divides by zero: the guest's exception, as on the console.
TEST_F(SoundResourcesTest, ZeroFormatProductRaisesTheDivideException) {
    EXPECT_DEATH(Quotient(Sample(100, 0, 16, 22050)), "division by zero at 0012ED8E");
}

// Release has to stop the voices that play the resource before its sample goes, take one off the
// use count, delete the sample and clear the word at +88. The sample is deleted even though two
// uses remain on its count.
TEST_F(SoundResourcesTest, ReleaseStopsTheResourcesVoicesAndDeletesTheSample) {
    const uint32_t r = Resource({1}), other = Resource({1});
    const uint32_t sample = Sample(10, 1, 8, 8000);
    WriteGuestU32(sample + 20, 3);
    WriteGuestU32(r + 88, sample);
    const uint32_t mine = AllocData(28), theirs = AllocData(28);
    WriteGuestU32(mine + 16, r);
    WriteGuestU32(theirs + 16, other);
    std::vector<uint32_t> voices;
    // A voice leads to its resource through the channel at +96 and the channel's word at +16. The
    // voice with no channel must be passed over without reading through 0, and the one after it
    // belongs to another resource, so just the first and the last are stopped.
    for (uint32_t channel : {mine, 0u, theirs, mine}) {
        const uint32_t v = AllocData(100);
        WriteGuestU32(v + 96, channel);
        voices.push_back(v);
    }
    // The device's voice table (at +76) walked from its first voice, each next one asked for
    // with the voice before it.
    Fake(kTableFirst, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(c->ecx, device + 76);
             return voices.empty() ? 0u : voices[0];
         }));
    Fake(kTableNext, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, device + 76);
             // A voice that is not in the list gives the list's size as its position, which ends
             // the walk with 0, as the last voice does.
             const size_t at = std::find(voices.begin(), voices.end(), a[0]) - voices.begin();
             return at + 1 < voices.size() ? voices[at + 1] : 0u;
         }));
    CallThiscall(kRelease, manager, {r});
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].args[0], voices[0]);
    EXPECT_EQ(stops[1].args[0], voices[3]);
    EXPECT_EQ(ReadGuestU32(sample + 20), 2u);
    EXPECT_EQ(ReadGuestU32(r + 88), 0u);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].args[0], sample);
    EXPECT_EQ(logs[0].args[2], 0x2585f0u);
    EXPECT_EQ(logs[0].args[3], r + 2);
    // A use count of 0 stays 0 and the sample goes all the same; a creation cut short (-1)
    // has no sample to delete.
    voices.clear();
    const uint32_t unused = Sample(10, 1, 8, 8000);
    WriteGuestU32(r + 88, unused);
    CallThiscall(kRelease, manager, {r});
    EXPECT_EQ(ReadGuestU32(unused + 20), 0u);
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[1].args[0], unused);
    WriteGuestU32(r + 88, 0xFFFFFFFFu);
    CallThiscall(kRelease, manager, {r});
    EXPECT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(ReadGuestU32(r + 88), 0xFFFFFFFFu);
    // No resource: should the report return, the sample word would be cleared at address 0
    // + its offset, so the program stops right after it.
    stops.clear();
    // The assertion fake is installed inside the statement, so it exists only in the child process
    // of the death test. It prints to stderr because that is the text the pattern is matched
    // against; the first number is the return address on the guest stack, which shows where the
    // report was made.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            CallThiscall(kRelease, manager, {0});
        },
        "assertion from 0x130e45: 0x25861c 1062\n.*cannot go on: sound_manager_release_resource: no resource to "
        "release");
    EXPECT_TRUE(stops.empty());
}

// The iterator over sound resources registers their class on first use with the actor
// package text, publishes it and filters by it.
TEST_F(SoundResourcesTest, TheIteratorRegistersTheResourceClassWithTheActorPackage) {
    // A class word of 0 is what makes the iterator register the class. The fixture normally fills
    // it in, so it has to be cleared here.
    WriteGuestU32(kResourceClass, 0);
    std::vector<uint32_t> packages;
    Fake(0x823b0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             packages.push_back(a[0]);
             return resource_class;
         }));
    Fake(0x7f5d0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t iterator = AllocData(8);
    EXPECT_EQ(CallThiscall(0x131390, iterator), iterator);
    EXPECT_EQ(packages, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(ReadGuestU32(kResourceClass), resource_class);
    EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{resource_class, 0}));  // stepped once from -1
    EXPECT_TRUE(asserts.empty());
    // A class that registration leaves at 0 is reported, and the walk still starts.
    WriteGuestU32(kResourceClass, 0);
    // The registration fake reads this member when it is called, so from here on it returns 0. The
    // iterator's index must again end at 0, which shows that it was reset and stepped afresh.
    resource_class = 0;
    EXPECT_EQ(CallThiscall(0x131390, iterator), iterator);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229c98, 0x229c6c, 1067}));
    EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{0, 0}));
}

// Collection calls the manager's own release routine through its table at +112. Here that routine
// only records the call, so the resources keep their samples and the test sees which ones were
// chosen, and in what order.
TEST_F(SoundResourcesTest, CollectionReleasesAtMostFiveExpiredUnusedSamples) {
    const uint32_t vtable = AllocData(160);
    WriteGuestU32(manager, vtable);
    WriteGuestU32(vtable + 112, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                      releases.push_back({c->ecx, a});
                      return 0u;
                  })));
    now = 50.0;
    std::vector<uint32_t> list;
    // Six resources qualify, one more than a single pass may release. Their age is 50 - 48.5 =
    // 1.5, equal to the expiry interval, so an age that just reaches the interval counts as
    // expired. A use count of 1 still counts as unused.
    for (int i = 0; i < 6; ++i) {
        const uint32_t r = Resource({1}), s = Sample(10, 1, 8, 8000);
        WriteFloat(s + 24, 48.5f);  // exactly the expiry interval ago
        WriteGuestU32(s + 20, 1);
        WriteGuestU32(r + 88, s);
        list.push_back(r);
    }
    const uint32_t busy = Resource({1}), fresh = Resource({1});
    const uint32_t busy_sample = Sample(10, 1, 8, 8000), fresh_sample = Sample(10, 1, 8, 8000);
    WriteGuestU32(busy_sample + 20, 2);
    WriteGuestU32(busy + 88, busy_sample);
    // An age of about 1.4 falls short of the 1.5 interval, so this one stays although its use
    // count is 0.
    WriteFloat(fresh_sample + 24, 48.6f);
    WriteGuestU32(fresh + 88, fresh_sample);
    // The two that must be kept go in front. The walk has to pass them without stopping and
    // without counting them towards the five.
    list.insert(list.begin(), {busy, fresh});
    SetObjects(list);
    // Two samples in the device's list.
    const uint32_t a = AllocData(32), b = AllocData(32);
    // The device's samples form a list from +284, linked through +28 and ended by 0. The log line
    // reports its length, here 2, between the words from device + 80 and manager + 7296.
    WriteGuestU32(device + 284, a);
    WriteGuestU32(a + 28, b);
    WriteGuestU32(b + 28, 0);
    WriteGuestU32(device + 80, 0x31);
    WriteGuestU32(manager + 7296, 0x77);
    CallThiscall(kCollect, manager);
    ASSERT_EQ(releases.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(releases[i].args[0], list[2 + i]);
    // The time of the pass is kept at +116 as a 64-bit double, low word first, so the two halves
    // are joined and compared with the bits of 50.0.
    EXPECT_EQ(ReadGuestU32(manager + 116) | uint64_t{ReadGuestU32(manager + 120)} << 32, [] {
        double d = 50.0;
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return u;
    }());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x258ac8u);
    EXPECT_EQ(std::vector<uint32_t>(logs[0].args.begin() + 3, logs[0].args.begin() + 7),
              (std::vector<uint32_t>{5, 0x31, 2, 0x77}));
}

// A reader over `bytes` through the file manager: slots 1 read, 10 position, 11 size,
// 12 at end, 13 seek, 0 delete.
class WaveLengthTest : public SoundResourcesTest {
protected:
    // The bytes the reader hands out. Left empty, the open returns no reader at all.
    std::vector<uint8_t> file;
    // Opening a file does not reset this, so a test that measures more than once must set it back
    // to 0 before each further call.
    size_t position = 0;
    bool deleted = false;
    std::u16string opened;
    std::vector<std::vector<uint32_t>> assigned_to;  // the string's words before each assignment
    void SetUp() override {
        SoundResourcesTest::SetUp();
        const uint32_t files = AllocData(8), files_vt = AllocData(80), reader = AllocData(8), vt = AllocData(64);
        WriteGuestU32(kFileManagerGlobal, files);
        WriteGuestU32(files, files_vt);
        WriteGuestU32(reader, vt);
        const uint32_t resolved = AllocData(64);
        const std::u16string text = u"C:\\sounds\\x.wav";
        WriteBytes(resolved, text.c_str(), 2 * (text.size() + 1));
        WriteGuestU32(files_vt + 76, FakeAt(Stdcall(3, [resolved](GuestContext*, const std::vector<uint32_t>&) {
                          return resolved;
                      })));
        WriteGuestU32(files_vt, FakeAt(Stdcall(3, [this, reader](GuestContext*, const std::vector<uint32_t>& a) {
                          opened = ReadWideText(a[0]);
                          return file.empty() ? 0u : reader;
                      })));
        // Keeps the target's three words as they were before the assignment, which shows whether
        // the local string was initialised. It then gives the string a fresh copy whose count
        // includes the terminator, so "x.wav" counts 6.
        Fake(kAssignText, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 assigned_to.push_back(ReadWords(c->ecx, 3));
                 const uint32_t copy = AllocData(1024);
                 const std::u16string t = ReadWideText(a[0]);
                 WriteBytes(copy, t.c_str(), 2 * (t.size() + 1));
                 WriteWords(c->ecx, {copy, static_cast<uint32_t>(t.size() + 1), static_cast<uint32_t>(t.size() + 1)});
                 return c->ecx;
             }));
        Fake(kStringDestroy, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        WriteGuestU32(vt + 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          // A read is cut to what is left in the file. The position may lie beyond
                          // the end after a seek, and capping it at the size first keeps the
                          // subtraction from wrapping.
                          const size_t n = std::min<size_t>(a[1], file.size() - std::min(position, file.size()));
                          if (n) WriteBytes(a[0], file.data() + position, n);
                          position += n;
                          return static_cast<uint32_t>(n);
                      })));
        WriteGuestU32(vt + 40, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          return static_cast<uint32_t>(position);
                      })));
        WriteGuestU32(vt + 44, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          return static_cast<uint32_t>(file.size());
                      })));
        // The at-end slot answers 0 at every position, so the end of the file shows only in the
        // position, the size and short reads.
        WriteGuestU32(vt + 48, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
        WriteGuestU32(vt + 52, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          position = a[0];
                          return 0u;
                      })));
        WriteGuestU32(vt, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          deleted = a[0] == 1;
                          return 0u;
                      })));
    }
    double Length() {
        const uint32_t name = AllocData(32);
        const std::u16string n = u"x.wav";
        WriteBytes(name, n.c_str(), 2 * (n.size() + 1));
        // Filling the stack with 0xCD makes a local that the routine forgets to set hold garbage
        // and not a convenient 0. The top 16 bytes are left alone.
        std::memset(GuestPtr(kStackTop - 0x400), 0xCD, 0x400 - 16);  // stale stack below the call
        CallStdcall(kWaveLength, {name});
        return guest::FpuPop(&ctx);
    }
};

TEST_F(WaveLengthTest, FindsChunksInEitherOrder) {
    const std::vector<uint8_t> data(44100, 0x11);
    // seconds = data x 6.0 (the guest's scale) / (channels x bits x rate)
    const double expected = 44100.0 * 6.0 / (2 * 16 * 11025);
    file = Wave({{"fmt ", Fmt(2, 11025, 16)}, {"data", data}});
    EXPECT_DOUBLE_EQ(Length(), expected);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(opened, u"C:\\sounds\\x.wav");
    ASSERT_EQ(assigned_to.size(), 2u);  // the name into an empty local string, then the resolved path
    EXPECT_EQ(assigned_to[0], (std::vector<uint32_t>{0, 0, 0}));
    position = 0;
    // Here the data comes before its format and behind a chunk of another kind. The routine must
    // skip the LIST chunk by its size and cannot work out the length until it has seen both of the
    // others.
    file = Wave({{"LIST", {1, 2, 3, 4}}, {"data", data}, {"fmt ", Fmt(2, 11025, 16)}});
    EXPECT_DOUBLE_EQ(Length(), expected);
}

// Files written by sox, measured by soxi (samples / rate): with the guest's scale at 8 the
// length would be the file's duration; the fixture's 6 gives three quarters of it.
TEST_F(WaveLengthTest, MatchesSoxOnItsOwnFiles) {
    // Needs the sox and soxi programs on the path. Where they are missing, the exit code checks
    // fail the test; it is not skipped.
    const std::string folder = MakeTempFolder("wave_length");
    struct Case {
        const char *rate, *channels, *bits, *seconds;
    };
    for (const Case& c : {Case{"11025", "2", "16", "0.5"}, Case{"8000", "1", "8", "1.25"}, Case{"44100", "2", "24", "0.2"}}) {
        const std::string path = folder + "/tone.wav";
        const ChildResult made = RunChild({"/usr/bin/env", "sox", "-n", "-r", c.rate, "-c", c.channels, "-b", c.bits,
                                           path, "synth", c.seconds, "sine", "440"});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        // The expected value uses the sample count that was really written, not the seconds asked
        // for: half a second at 11025 Hz would be 5512.5 samples, which no file can hold.
        const ChildResult samples = RunChild({"/usr/bin/env", "soxi", "-s", path});
        const ChildResult rate = RunChild({"/usr/bin/env", "soxi", "-r", path});
        ASSERT_EQ(samples.exit_code | rate.exit_code, 0) << samples.err << rate.err;
        const std::string bytes = ReadFileBytes(path);
        file.assign(bytes.begin(), bytes.end());
        position = 0;
        const double length = Length();
        // The factor 0.75 is 6/8. All three lengths are below 1, where rounding to a float is off
        // by at most about 3e-8, well within the tolerance.
        EXPECT_NEAR(length, 0.75 * std::stod(samples.out) / std::stod(rate.out), 1e-7) << c.rate << " " << c.bits;
        EXPECT_EQ(length, static_cast<float>(length)) << "returned as an f32";
    }
}

// Once a data chunk is held the read stops when the format's product is not below the
// image's threshold: a product of 2 (below it) reads on to the second data chunk, 3 stops.
TEST_F(WaveLengthTest, TheReadStopsOnceTheProductReachesTheThreshold) {
    // With one channel of one bit the product equals the rate, and the fixture's threshold is 2.5.
    // Rate 2 goes on to the second chunk and gives 8 x 6 / 2 = 24; rate 3 stops at the first and
    // gives 4 x 6 / 3 = 8.
    for (const uint32_t rate : {2u, 3u}) {
        file = Wave({{"fmt ", Fmt(1, rate, 1)}, {"data", std::vector<uint8_t>(4, 0x33)},
                     {"data", std::vector<uint8_t>(8, 0x44)}});
        position = 0;
        const double bytes = rate < ReadGuest<float>(kEnough) ? 8.0 : 4.0;
        EXPECT_EQ(Length(), bytes * 6.0 / rate) << rate;
    }
}

TEST_F(WaveLengthTest, ZeroWithoutFmtOrData) {
    // No format, no data, and a format with 0 channels. The last would make the divisor 0, yet
    // this routine returns 0, unlike the quotient, which raises the divide exception.
    for (const auto& f : {Wave({{"data", {1, 2, 3, 4}}}), Wave({{"fmt ", Fmt(1, 8000, 8)}}),
                          Wave({{"fmt ", Fmt(0, 8000, 8)}, {"data", {1, 2}}})}) {
        file = f;
        position = 0;
        EXPECT_EQ(Length(), 0.0);
    }
    // Either word of the header wrong: 0, however good the chunks behind it.
    for (auto [at, bad] : {std::pair{3, 'X'}, {11, 'X'}}) {
        file = Wave({{"fmt ", Fmt(1, 8000, 8)}, {"data", {1, 2, 3, 4}}});
        // Index 3 is the last letter of RIFF and index 11 the last letter of WAVE, so one changed
        // letter in either word must be enough to reject the file.
        file[at] = static_cast<uint8_t>(bad);
        position = 0;
        EXPECT_EQ(Length(), 0.0) << at;
    }
    file.clear();  // no reader
    EXPECT_EQ(Length(), 0.0);
}

// Channels x bits x rate wraps at 32 bits, unsigned, in both products: 0xFFFF channels of
// 0xFFFF bits overflow a signed product before the rate is taken in.
TEST_F(SoundResourcesTest, FormatProductsWrapAtThirtyTwoBits) {
    const uint32_t product = 0xFFFFu * 0xFFFFu * 3u;  // 0xFFFA0003, unsigned
    // The wrapped product goes into 0xFFFFFFF0 once, so the quotient is 1. Had the product kept
    // its full width, 0x2FFFA0003, the quotient would be 0.
    EXPECT_EQ(Quotient(Sample(0xFFFFFFF0u, 0xFFFF, 0xFFFF, 3)), static_cast<double>(0xFFFFFFF0u / product));
}
TEST_F(WaveLengthTest, FormatProductWrapsAtThirtyTwoBits) {
    const std::vector<uint8_t> data(96, 0x22);
    std::vector<uint8_t> fmt = Fmt(1, 3, 8);
    // Both bytes of each field are set, so channels and bits read 0xFFFF. The derived fields in
    // the body keep the values for 1 channel and 8 bits, and the expected length does not use
    // them.
    for (size_t at : {2, 14}) fmt[at] = fmt[at + 1] = 0xFF;  // channels and bits
    file = Wave({{"fmt ", fmt}, {"data", data}});
    EXPECT_EQ(Length(), static_cast<float>(96.0 * 6.0 / static_cast<double>(0xFFFFu * 0xFFFFu * 3u)));
}

// The length is returned as the f32 the routine keeps it in: 6/7 second, not its double.
TEST_F(WaveLengthTest, TheLengthIsAnF32) {
    file = Wave({{"fmt ", Fmt(1, 7000, 8)}, {"data", std::vector<uint8_t>(8000, 0x80)}});
    const double length = Length(), exact = 8000.0 * 6.0 / 56000.0;
    EXPECT_EQ(length, static_cast<float>(exact));
    EXPECT_NE(length, exact);
}

// The age is the clock rounded to f32 less the keep-until time, unrounded: near 2^24 an age
// rounded to f32 (or a clock left unrounded) reaches the interval where the real one does not.
TEST_F(SoundResourcesTest, CollectionComparesTheAgeUnroundedAfterRoundingTheClock) {
    const uint32_t vtable = AllocData(160);
    WriteGuestU32(manager, vtable);
    WriteGuestU32(vtable + 112, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                      releases.push_back({c->ecx, a});
                      return 0u;
                  })));
    // An interval of 2^24 puts the ages where neighbouring floats are 1 apart just below it and 2
    // apart above it, so a rounding at the wrong step changes the outcome.
    WriteFloat(kExpiry, 16777216.0f);
    now = 16777216.25;  // 2^24 as an f32
    struct Row {
        float keep_until;
        bool collected;
    } rows[] = {{0.0f, true}, {0.25f, false}, {0.5f, false}, {-0.75f, true}};
    // The clock rounds to 16777216. A keep-until of 0.25 gives an age of 16777215.75, too young,
    // but rounding that age, or leaving the clock at 16777216.25, would reach the interval. With
    // 0.5 the age is 16777215.5, which a float would round up to 16777216. The samples have a use
    // count of 0, so the age alone decides.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keep_until);
        releases.clear();
        const uint32_t r = Resource({1}), s = Sample(10, 1, 8, 8000);
        WriteFloat(s + 24, row.keep_until);
        WriteGuestU32(r + 88, s);
        SetObjects({r});
        CallThiscall(kCollect, manager);
        EXPECT_EQ(releases.size(), row.collected ? 1u : 0u);
    }
}

// The callback's first argument picks the action: 0 reads, 1 returns the resource's word at +52,
// and 2 rewinds and then reads 28 bytes. For 2, and for the unknown code 9, it returns the length
// it was given. It finds the resource through the voice's channel.
TEST_F(SoundResourcesTest, StreamCallbackReadsTellsAndRewindsPastTheHeader) {
    const uint32_t r = Resource({1}), channel = AllocData(28), voice = AllocData(100);
    WriteGuestU32(channel + 16, r);
    WriteGuestU32(voice + 96, channel);
    WriteGuestU32(r + 52, 0x1357);
    std::vector<std::string> events;
    Fake(kBlockRead, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             events.push_back("read " + std::to_string(a[0]) + (c->ecx == r + 40 ? "" : " wrong block"));
             // Returning half the request separates the count really read from the count asked
             // for: code 0 must pass on 20, while code 2 must answer 40 whatever its inner read
             // returned.
             return a[0] / 2;
         }));
    Fake(kBlockRewind, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             events.push_back("rewind");
             return 0u;
         }));
    const uint32_t buffer = AllocData(64);
    EXPECT_EQ(CallCdecl(kCallback, {0, voice, buffer, 40}), 20u);
    EXPECT_EQ(CallCdecl(kCallback, {1, voice, buffer, 40}), 0x1357u);
    EXPECT_EQ(CallCdecl(kCallback, {2, voice, buffer, 40}), 40u);
    EXPECT_EQ(CallCdecl(kCallback, {9, voice, buffer, 41}), 41u);
    EXPECT_EQ(events, (std::vector<std::string>{"read 40", "rewind", "read 28"}));
    // A channel with no resource and a missing voice must both end in 0, without reading on
    // through the null pointer.
    WriteGuestU32(channel + 16, 0);
    EXPECT_EQ(CallCdecl(kCallback, {1, voice, buffer, 40}), 0u);
    EXPECT_EQ(CallCdecl(kCallback, {1, 0, buffer, 40}), 0u);
}

// Each guarded routine: an exception that passes it while it runs gains the routine's name
// text once, a thrown text passes without any line, and the guard is gone once it returns.
// The exception passes from a stand-in that the routine calls itself, not through another
// guarded routine.
TEST_F(WaveLengthTest, EachGuardedRoutineNamesItselfOnceForAllButThrownTexts) {
    // Slot 0 has no fixed routine address, so this value serves as its label. It only has to match
    // the one in the "wave file length" row below.
    constexpr uint32_t kFileOpen = 0xF11E0000;  // the file manager's open, slot 0
    Fake(kParse, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kParse);
             return 0u;
         }));
    Fake(kNameFind, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             PassHostGuardsAt(c, kNameFind);
             WriteGuestU32(c->ecx, NameOf(a[0]));
             return c->ecx;
         }));
    Fake(kFullName, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kFullName);
             return c->ecx + 2;
         }));
    Fake(kTime, [&](GuestContext* c) {
        PassHostGuardsAt(c, kTime);
        guest::FpuPush(c, now);
        c->esp += 4;
    });
    // Two reads lead from the global to the file manager and on to its table, whose slot 0 is
    // replaced here. It returns no reader, hence the length of 0 expected below.
    WriteGuestU32(ReadGuestU32(ReadGuestU32(kFileManagerGlobal)),
                  FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuardsAt(c, kFileOpen);
                      return 0u;
                  })));
    Fake(kTableFirst, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // With no objects and no voices, collection and release have nothing to walk and come down to
    // the calls being tested.
    SetObjects({});
    ExpectGuardedRoutinesNameThemselves({
        {"create sample", 0x257bd0, kParse, [&] { EXPECT_EQ(CallThiscall(kCreate, manager, {Resource({1, 2})}), 0u); }},
        {"prepare sound", 0x257ee0, kNameFind,
         [&] { EXPECT_EQ(CallThiscall(kPrepare, manager, {Resource({1, 2})}), 0u); }},
        {"release resource", 0x2585a8, kFullName, [&] { CallThiscall(kRelease, manager, {Resource({1})}); }},
        {"wave file length", 0x2582e8, kFileOpen, [&] { EXPECT_EQ(Length(), 0.0); }},
        {"collect samples", 0x258a80, kTime, [&] { CallThiscall(kCollect, manager); }},
    });
}

}  // namespace
