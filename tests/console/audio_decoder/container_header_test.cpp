// The container header walk and the stream set-up over headers built from the layouts,
// with identifiers the test invents (so an identifier compiled in fails).
#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <random>

#include "decoder_fixture.h"
#include "runtime/guest_memory.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kHeaderParse = 0x1f1545, kStreamSetup = 0x1f079f, kTicksToMs = 0x1f0873,
                   kContainerFree = 0x1efdbd, kContainerInfo = 0x1efef0;

class HeaderTest : public DecoderFixture {
protected:
    std::string Audio(uint32_t tag = 0x161, uint32_t channels = 2, uint32_t rate = 32000) {
        return StreamProperties(kIdAudio, WaveFormat(tag, channels, rate, 4000, kBlockAlign, 1536, 0x0d));
    }
    std::string Unknown(uint64_t size) {
        Bytes b;
        b.raw(std::string(16, '\x5e')).u64(size).raw(std::string(size >= 24 && size < 4096 ? size - 24 : 8, 'u'));
        return b.s;
    }
    // Parses `objects` (a header holding them) and returns the result; c is the container.
    uint32_t Parse(const std::vector<std::string>& objects, uint32_t flag = 1, uint32_t window = 0) {
        const std::string file = File(objects, {});
        c = NewContainer(WindowOver(file, window));
        return CallStdcall(kHeaderParse, {c, flag});
    }
    uint32_t Word(uint32_t offset) { return ReadWords(c + offset, 1)[0]; }
    uint32_t Half(uint32_t offset) { return Word(offset) & 0xFFFF; }
    uint32_t c = 0;
};

TEST_F(HeaderTest, AWellFormedHeaderFillsTheContainer) {
    const std::string props = FileProperties(1500, 77, 123456789, 0x1234567800000BB8ull);
    ASSERT_EQ(Parse({props, Unknown(40), Audio(0x161, 2, 32000)}), 0u);
    const uint32_t header_size = static_cast<uint32_t>(Header({props, Unknown(40), Audio()}).size());
    EXPECT_EQ(Word(8), header_size + 50);
    EXPECT_EQ(Word(32), header_size + 50);
    EXPECT_EQ(Word(0), header_size + 50);  // the data object's header is walked over as unknown
    EXPECT_EQ(Word(12), 1500u);
    EXPECT_EQ(Word(20), 77u);
    EXPECT_EQ(Word(24), 12345u);     // 123456789 x 100 ns
    EXPECT_EQ(Word(28), 0xBB8u);     // low word of the preroll
    EXPECT_EQ(Half(40), 2u);
    EXPECT_EQ(Word(44), 32000u);
    EXPECT_EQ(Word(48), 4000u);
    EXPECT_EQ(Word(52), kBlockAlign);
    EXPECT_EQ(Half(56), 2u);
    EXPECT_EQ(Word(60), 1536u);
    EXPECT_EQ(Half(64), 0x0du);
    EXPECT_EQ(Half(188), 1u);

    // Version 1: a 16-bit samples-per-block field and the options at +20.
    ASSERT_EQ(Parse({props, Audio(0x160, 1, 22050)}), 0u);
    EXPECT_EQ(Half(40), 1u);
    EXPECT_EQ(Half(56), 1u);
    EXPECT_EQ(Word(60), 1536u);
    EXPECT_EQ(Half(64), 0x0du);
    // The second stream-properties identifier reaches the same reader.
    std::string second = Audio(0x161, 1, 16000);
    std::memcpy(second.data(), Id(kIdStreamProps2).data(), 16);
    ASSERT_EQ(Parse({props, second}), 0u);
    EXPECT_EQ(Word(44), 16000u);
}

TEST_F(HeaderTest, ResultsOfTheHeaderWalk) {
    const std::string props = FileProperties(1500, 5);
    std::string bad_reserved = Header({props});
    bad_reserved[29] = 3;
    std::string ec_unknown = StreamProperties(kIdAudio, WaveFormat(0x161, 2, 32000, 4000, 64), 1, kIdFileProps);
    std::string span2 = StreamProperties(kIdAudio, WaveFormat(0x161, 2, 32000, 4000, 64), 1, kIdEc8,
                                         std::string("\x02\x40\x00\x40\x00\x01\x00\x00", 8));
    std::string ec9_short = StreamProperties(kIdAudio, WaveFormat(0x161, 2, 32000, 4000, 64), 1, kIdEc9,
                                             std::string(8, '\0'));
    std::string short_v1 = StreamProperties(kIdAudio, WaveFormat(0x160, 2, 32000, 4000, 64).substr(0, 21));
    std::string short_v2 = StreamProperties(kIdAudio, WaveFormat(0x161, 2, 32000, 4000, 64).substr(0, 27));
    std::string short_props = props.substr(0, 24 + 79);
    short_props[16] = static_cast<char>(24 + 79);
    // Without error-correction data; the format length field set to fit or to pass the
    // object's end by one byte.
    const std::string format = WaveFormat(0x161, 2, 32000, 4000, 64);
    std::string fits = StreamProperties(kIdAudio, format, 1, kIdFileProps, "");
    std::string overlong_format = fits;
    overlong_format[24 + 40] = static_cast<char>(format.size() + 1);
    std::string ec9 =
        StreamProperties(kIdAudio, format, 1, kIdEc9, std::string("\x03\x01\x00\x01\x00\x01\x00\x00\x00", 9));
    struct Case {
        const char* what;
        std::vector<std::string> objects;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"object below 24 bytes", {props, Unknown(23)}, 4},
        {"object of its header alone", {props, Unknown(24), Audio()}, 0},
        {"object end wraps", {props, Unknown(0xFFFFFFF0ull)}, 4},
        {"object size high word only", {props, Unknown(0x100000000ull)}, 4},
        {"unknown object skipped", {Unknown(100), props, Audio()}, 0},
        {"packet count 0", {FileProperties(1500, 0), Audio()}, 1},
        {"packet count in the high word", {FileProperties(1500, 1ull << 32), Audio()}, 0},
        {"unequal packet sizes", {FileProperties(1500, 5, 1, 1, 1501), Audio()}, 1},
        {"short file properties", {short_props}, 3},
        {"unknown format tag", {props, Audio(0x162)}, 1},
        {"short version 1 format", {props, short_v1}, 1},
        {"short version 2 format", {props, short_v2}, 1},
        {"unknown error correction", {props, ec_unknown}, 1},
        {"span 2", {props, span2}, 1},
        {"error correction outside the object", {props, ec9_short}, 3},
        {"9 bytes of error correction", {props, ec9}, 0},
        {"no error correction, whatever its type", {props, fits}, 0},
        {"format past the object's end", {props, overlong_format}, 3},
        {"short stream properties", {props, Object(kIdStreamProps, std::string(53, 'x'))}, 3},
        {"short content description", {props, Object(kIdContentDesc, "123456789")}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Parse(k.objects), k.expected);
    }
    // A header object that is not one.
    c = NewContainer(WindowOver(bad_reserved + DataObjectHeader(0)));
    EXPECT_EQ(CallStdcall(kHeaderParse, {c, 1}), 4u);
    bad_reserved[28] = 0;
    bad_reserved[29] = 2;
    c = NewContainer(WindowOver(bad_reserved + DataObjectHeader(0)));
    EXPECT_EQ(CallStdcall(kHeaderParse, {c, 1}), 4u);
    c = NewContainer(WindowOver(Header({props}).substr(0, 29), 29));
    EXPECT_EQ(CallStdcall(kHeaderParse, {c, 1}), 3u);
    std::string wrong_id = Header({props});
    wrong_id[5] ^= 1;
    c = NewContainer(WindowOver(wrong_id + DataObjectHeader(0)));
    EXPECT_EQ(CallStdcall(kHeaderParse, {c, 1}), 4u);
    // Objects past the end of the input window cannot be read.
    EXPECT_EQ(Parse({props, Audio()}, 1, 30 + 24 + 80 + 10), 3u);
    EXPECT_EQ(CallStdcall(kHeaderParse, {0, 1}), 2u);
}

TEST_F(HeaderTest, OtherStreamsAreSkippedAndTheLastAudioStreamHolds) {
    const std::string props = FileProperties(1500, 5);
    const std::string other = StreamProperties(kIdEc9, WaveFormat(0x161, 1, 8000, 1, 1), 3);
    ASSERT_EQ(Parse({props, other, Audio(0x161, 2, 32000), other}), 0u);
    EXPECT_EQ(Half(188), 1u);
    EXPECT_EQ(Word(44), 32000u);
    const std::string later = StreamProperties(kIdAudio, WaveFormat(0x160, 1, 11025, 2000, 32), 2);
    ASSERT_EQ(Parse({props, Audio(), later}), 0u);
    EXPECT_EQ(Half(188), 2u);
    EXPECT_EQ(Word(44), 11025u);
    EXPECT_EQ(Word(52), 32u);
    // The stream number is the field's low 7 bits.
    ASSERT_EQ(Parse({props, StreamProperties(kIdAudio, WaveFormat(0x160, 1, 11025, 2000, 32), 0xFF85)}), 0u);
    EXPECT_EQ(Half(188), 5u);
}

TEST_F(HeaderTest, StreamSetupPositionsTheDataWalk) {
    struct Case {
        const char* what;
        std::vector<std::string> objects;
        uint32_t open_result, expected;
    };
    const std::string props = FileProperties(1500, 5);
    const std::vector<Case> cases = {
        {"ordinary", {props, Audio()}, 0, 0},
        {"no format: zero channels", {props, StreamProperties(kIdAudio, "")}, 0, 7},
        {"codec refuses", {props, Audio()}, 0x80040000u, 7},
        {"codec fails", {props, Audio()}, 0x80004005u, 1},
        {"header fails", {FileProperties(1500, 0), Audio()}, 0, 3},
        {"count in the high word", {FileProperties(1500, 1ull << 32), Audio()}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c = NewContainer(WindowOver(File(k.objects, {})));
        stream_open_result = k.open_result;
        stream_opens.clear();
        EXPECT_EQ(CallStdcall(kStreamSetup, {c}), k.expected);
        if (k.expected != 0) continue;
        ASSERT_EQ(stream_opens.size(), 1u);
        EXPECT_EQ(stream_opens[0], (std::vector<uint32_t>{c + 344, c, 0x1f046d, 2, 1536, 32000, 2, 4000, kBlockAlign,
                                                          0x0d, 0}));
        const uint32_t first = Word(8), count = Word(20);
        EXPECT_EQ(Word(36), count ? first + (count - 1) * 1500 : first);
        EXPECT_EQ(Word(0), first);
        EXPECT_EQ(Word(4), first);
        EXPECT_EQ(Word(200), 3u);
    }
}

TEST_F(HeaderTest, ContentInformationAndTheRateTest) {
    const std::string props = FileProperties(1500, 5, 45000000);
    const uint32_t rates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
    for (uint32_t i = 0; i < 7; ++i) {
        c = NewContainer(WindowOver(File({props, Audio(0x161, 2, rates[i])}, {})));
        ASSERT_EQ(CallStdcall(kStreamSetup, {c}), 0u);
        WriteWords(c + 180, {0x77});
        const uint32_t info = AllocData(40);
        std::memset(GuestPtr(info), 0x99, 40);
        EXPECT_EQ(CallStdcall(kContainerInfo, {c, info}), 0u);
        EXPECT_EQ(ReadWords(info, 10),
                  (std::vector<uint32_t>{2, i, 2, 4500, 1500, Word(32), Word(36), 0, 0x77, 32000}));
    }
    c = NewContainer(WindowOver(File({props, Audio(0x161, 2, 12000)}, {})));
    ASSERT_EQ(CallStdcall(kStreamSetup, {c}), 0u);
    const uint32_t info = AllocData(40);
    std::memset(GuestPtr(info), 0x99, 40);
    EXPECT_EQ(CallStdcall(kContainerInfo, {c, info}), 7u);
    EXPECT_EQ(ReadWords(info, 3), (std::vector<uint32_t>{2, 0x99999999, 2}));  // no index written
    EXPECT_EQ(CallStdcall(kContainerInfo, {0, info}), 2u);
    EXPECT_EQ(CallStdcall(kContainerInfo, {c, 0}), 2u);
}

TEST_F(HeaderTest, DataBlockObject) {
    const std::string props = FileProperties(1500, 5);
    Bytes block;
    block.u32(0xAAAA).u32(300);
    for (int i = 0; i < 300; ++i) block.u8(i * 13 + 1);
    ASSERT_EQ(Parse({props, Object(kIdDataBlock, block.s), Audio()}), 0u);
    EXPECT_EQ(Word(180), 300u);
    EXPECT_EQ(std::memcmp(GuestPtr(Word(184)), block.s.data() + 8, 300), 0);
    Bytes too_long;
    too_long.u32(0).u32(301).raw(std::string(300, 'z'));
    EXPECT_EQ(Parse({props, Object(kIdDataBlock, too_long.s)}), 7u);
    Bytes unallocatable;
    unallocatable.u32(0).u32(0xFFFFFFF8u).raw(std::string(8, 'z'));
    EXPECT_EQ(Parse({props, Object(kIdDataBlock, unallocatable.s)}), 5u);
    EXPECT_EQ(Parse({props, Object(kIdDataBlock, "1234567")}), 3u);
}

// Through the object's own read routine, which hands out at most 100 bytes a call: the
// data block comes in pieces one after the other; a descriptor's pieces must be whole.
TEST_F(HeaderTest, AReaderThatGivesPartOfARead) {
    const std::string props = FileProperties(1500, 5);
    Bytes block;
    block.u32(0xBBBB).u32(250);
    for (int i = 0; i < 250; ++i) block.u8(i * 29 + 5);
    std::string file;
    std::vector<uint32_t> asked;
    const uint32_t reader = FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
        asked.push_back(a[1]);
        EXPECT_EQ(a[0], 0x6060u);  // the object's read context
        const uint32_t n = a[1] + a[2] <= file.size() ? std::min(a[2], 100u) : 0;
        const uint32_t at = Heap(128);
        WriteBytes(at, file.data() + a[1], n);
        WriteWords(a[3], {at});
        return n;
    }));
    auto parse = [&](const std::vector<std::string>& objects) {
        file = File(objects, {});
        c = NewContainer(WindowOver(file));
        WriteWords(ReadWords(c + 192, 1)[0] + 64, {reader, 0x6060});
        asked.clear();
        return CallStdcall(kHeaderParse, {c, 1});
    };
    ASSERT_EQ(parse({props, Object(kIdDataBlock, block.s)}), 0u);
    EXPECT_EQ(Word(180), 250u);
    EXPECT_EQ(std::memcmp(GuestPtr(Word(184)), block.s.data() + 8, 250), 0);
    const uint32_t data_at = static_cast<uint32_t>(Header({props}).size()) + 24 + 8;
    EXPECT_EQ(std::vector<uint32_t>(asked.end() - 4, asked.end() - 1),
              (std::vector<uint32_t>{data_at, data_at + 100, data_at + 200}));
    Bytes ext;
    ext.u16(1).u16(4).raw("Key1").u16(0).u16(2).raw("ab");
    EXPECT_EQ(parse({props, Object(kIdExtDesc, ext.s)}), 0u);
    Bytes long_ext;
    long_ext.u16(1).u16(4).raw("Key1").u16(0).u16(101).raw(std::string(101, 'w'));
    EXPECT_EQ(parse({props, Object(kIdExtDesc, long_ext.s)}), 3u);
    // A data block whose bytes lie past the end of the file: its first read gives nothing.
    file = Header({props, Object(kIdDataBlock, block.s)});
    file.resize(data_at + 99);
    c = NewContainer(WindowOver(file));
    WriteWords(ReadWords(c + 192, 1)[0] + 64, {reader, 0x6060});
    EXPECT_EQ(CallStdcall(kHeaderParse, {c, 1}), 1u);
}

// A descriptor's name with its value type and length, and its value, are read in pieces of
// 128 bytes, through a reader that serves at most 128: names of 124 to 128 bytes put the
// four bytes after the name in the first piece, split across both, or in the second.
TEST_F(HeaderTest, DescriptorsAreReadInPiecesOf128Bytes) {
    const std::string props = FileProperties(1500, 5);
    std::string file;
    std::vector<std::pair<uint32_t, uint32_t>> asked;  // position, count
    const uint32_t reader = FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
        asked.push_back({a[1], a[2]});
        const uint32_t n = a[1] + a[2] <= file.size() ? std::min(a[2], 128u) : 0;
        const uint32_t at = Heap(132);
        WriteBytes(at, file.data() + a[1], n);
        WriteWords(a[3], {at});
        return n;
    }));
    const uint32_t ext_at = static_cast<uint32_t>(Header({props}).size()) + 24;
    for (uint32_t name_length : {124u, 125u, 126u, 127u, 128u}) {
        SCOPED_TRACE(name_length);
        std::string name(name_length, 'n'), value(129, 'v');
        for (uint32_t i = 0; i < name_length; ++i) name[i] = static_cast<char>('A' + i % 23);
        value[128] = 'Z';
        Bytes ext;
        ext.u16(1).u16(name_length).raw(name).u16(0x0A03).u16(129).raw(value);
        file = File({props, Object(kIdExtDesc, ext.s)}, {});
        c = NewContainer(WindowOver(file));
        WriteWords(ReadWords(c + 192, 1)[0] + 64, {reader, 0x6060});
        asked.clear();
        ASSERT_EQ(CallStdcall(kHeaderParse, {c, 1}), 0u);
        const uint32_t name_at = ext_at + 4, value_at = name_at + name_length + 4;
        std::vector<std::pair<uint32_t, uint32_t>> want = {{ext_at, 2}, {ext_at + 2, 2}, {name_at, 128}};
        if (name_length > 124) want.push_back({name_at + 128, name_length + 4 - 128});
        want.insert(want.end(), {{value_at, 128}, {value_at + 128, 1}});
        using Reads = std::vector<std::pair<uint32_t, uint32_t>>;
        const auto first = std::find(asked.begin(), asked.end(), want[0]);
        const Reads got(first, first + std::min<ptrdiff_t>(static_cast<ptrdiff_t>(want.size()), asked.end() - first));
        EXPECT_EQ(got, want);
        const uint32_t entries = ReadWords(Word(168) + 2, 1)[0];
        EXPECT_EQ(ReadWords(entries, 1)[0] & 0xFFFF, name_length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(GuestPtr(ReadWords(entries + 2, 1)[0])), name_length), name);
        EXPECT_EQ(ReadWords(entries + 6, 1)[0], 0x00810A03u);  // type, then length
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(GuestPtr(ReadWords(entries + 10, 1)[0])), 129), value);
    }
}

TEST_F(HeaderTest, ExtendedContentDescriptorsAndTheirFreeing) {
    const std::string props = FileProperties(1500, 5);
    const std::string long_name(200, 'N'), long_value(300, 'V');
    Bytes ext;
    ext.u16(2).u16(4).raw("Key1").u16(3).u16(2).raw("ab");
    ext.u16(200).raw(long_name).u16(0).u16(300).raw(long_value);
    Bytes other;
    other.u16(1).u16(1).raw("x").u16(0).u16(1).raw("y");
    ASSERT_EQ(Parse({props, Object(kIdExtDesc, ext.s), Object(kIdExtDesc, other.s)}), 0u);
    const uint32_t table = Word(168), entries = ReadWords(table + 2, 1)[0];
    EXPECT_EQ(ReadWords(table, 1)[0] & 0xFFFF, 2u);
    auto text = [](uint32_t at, size_t n) { return std::string(reinterpret_cast<const char*>(GuestPtr(at)), n); };
    auto half = [&](uint32_t at) { return ReadWords(at, 1)[0] & 0xFFFF; };
    EXPECT_EQ(half(entries), 4u);
    EXPECT_EQ(text(ReadWords(entries + 2, 1)[0], 4), "Key1");
    EXPECT_EQ(half(entries + 6), 3u);
    EXPECT_EQ(half(entries + 8), 2u);
    EXPECT_EQ(text(ReadWords(entries + 10, 1)[0], 2), "ab");
    EXPECT_EQ(half(entries + 14), 200u);
    EXPECT_EQ(text(ReadWords(entries + 16, 1)[0], 200), long_name);
    EXPECT_EQ(half(entries + 20), 0u);
    EXPECT_EQ(half(entries + 22), 300u);
    EXPECT_EQ(text(ReadWords(entries + 24, 1)[0], 300), long_value);
    // Freeing the container frees every descriptor, the table and the record.
    const uint32_t holder = AllocData(4);
    const uint32_t record = Heap(352);
    std::memcpy(GuestPtr(record), GuestPtr(c), 352);
    live_malloc.insert(record);
    WriteWords(holder, {record});
    EXPECT_EQ(CallStdcall(kContainerFree, {holder}), 0u);
    EXPECT_TRUE(live_malloc.empty());
    EXPECT_EQ(ReadWords(holder, 1)[0], 0u);
    // Flag 0 skips the object; an overlong name and an unallocatable value fail.
    ASSERT_EQ(Parse({props, Object(kIdExtDesc, ext.s)}, 0), 0u);
    EXPECT_EQ(Word(168), 0u);
    Bytes overlong;
    overlong.u16(1).u16(40).raw("short");
    EXPECT_EQ(Parse({props, Object(kIdExtDesc, overlong.s)}), 3u);
    Bytes huge_value;
    huge_value.u16(1).u16(1).raw("k").u16(0).u16(0x8000).raw(std::string(0x8000, 'h'));
    EXPECT_EQ(Parse({props, Object(kIdExtDesc, huge_value.s)}), 5u);
    // A last descriptor with an empty value fills the object exactly.
    Bytes exact;
    exact.u16(1).u16(3).raw("key").u16(7).u16(0);
    ASSERT_EQ(Parse({props, Object(kIdExtDesc, exact.s)}), 0u);
    EXPECT_EQ(ReadWords(ReadWords(Word(168) + 2, 1)[0] + 6, 1)[0], 7u);
    // A value longer than the rest of the object, and a count read as negative.
    Bytes long_value_field;
    long_value_field.u16(1).u16(1).raw("k").u16(0).u16(3).raw("vv");
    EXPECT_EQ(Parse({props, Object(kIdExtDesc, long_value_field.s)}), 3u);
    Bytes negative_count;
    negative_count.u16(0x8001).u16(1).raw("k").u16(0).u16(1).raw("v");
    EXPECT_EQ(Parse({props, Object(kIdExtDesc, negative_count.s)}), 5u);
}

// A description read that fails part-way leaves a table the container's freeing can walk:
// a count that could not be read leaves it empty, an entry array that could not be
// allocated leaves no entries (the freeing reads nothing at address 0).
TEST_F(HeaderTest, AFailedDescriptionReadLeavesNothingStaleToFree) {
    const std::string props = FileProperties(1500, 5);
    auto free_container = [&] {
        const uint32_t holder = AllocData(4), record = Malloc(352);
        std::memcpy(GuestPtr(record), GuestPtr(c), 352);
        WriteWords(record + 344, {0});
        WriteWords(holder, {record});
        EXPECT_EQ(CallStdcall(kContainerFree, {holder}), 0u);
        EXPECT_EQ(ReadWords(holder, 1)[0], 0u);
    };
    // The window ends after the object's header: the count cannot be read.
    Bytes ext;
    ext.u16(1).u16(1).raw("k").u16(0).u16(1).raw("v");
    const uint32_t ext_at = static_cast<uint32_t>(Header({props}).size());
    EXPECT_EQ(Parse({props, Object(kIdExtDesc, ext.s)}, 1, ext_at + 24 + 1), 3u);
    ASSERT_NE(Word(168), 0u);
    free_container();
    EXPECT_TRUE(live_malloc.empty());
    // 3 entries of 42 bytes that cannot be had: the table keeps the count, no array.
    const uint32_t low = Malloc(8);
    WriteWords(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteWords(8, {low << 16, low >> 16});  // a word at address 10, where entry 0's value would be
    Bytes three;
    three.u16(3).u16(1).raw("k").u16(0).u16(1).raw("v");
    malloc_limit = 41;
    EXPECT_EQ(Parse({props, Object(kIdExtDesc, three.s)}), 5u);
    malloc_limit = 0xFFFFFFFFu;
    EXPECT_EQ(ReadWords(Word(168), 1)[0] & 0xFFFF, 3u);
    free_container();
    EXPECT_EQ(live_malloc, (std::set<uint32_t>{low}));
    EXPECT_EQ(ReadWords(8, 2), (std::vector<uint32_t>{low << 16, low >> 16}));
}

// Creation frees the holder's container first, then makes a zeroed one for the decoder
// (its data-packet state 1); without memory the holder stays empty and the result is 1.
TEST_F(HeaderTest, ContainerCreation) {
    constexpr uint32_t kContainerCreate = 0x1efea4;
    const uint32_t holder = AllocData(4), old = Malloc(352);
    std::memset(GuestPtr(old), 0, 352);
    WriteWords(holder, {old});
    EXPECT_EQ(CallStdcall(kContainerCreate, {holder, 0xDEC0}), 0u);
    const uint32_t record = ReadWords(holder, 1)[0];
    EXPECT_EQ(live_malloc, (std::set<uint32_t>{record}));
    std::vector<uint32_t> expected(88, 0);
    expected[48] = expected[49] = 0xDEC0;
    expected[50] = 1;
    EXPECT_EQ(ReadWords(record, 88), expected);
    malloc_limit = 351;
    EXPECT_EQ(CallStdcall(kContainerCreate, {holder, 0xDEC0}), 1u);
    EXPECT_EQ(ReadWords(holder, 1)[0], 0u);
    EXPECT_TRUE(live_malloc.empty());
}

// The stream holder's freeing: the stream (when the holder has one) and the holder go,
// and the field that held it is cleared; an empty field is left alone. A stream goes
// with its context, and its word and the holder's are cleared before each block is freed.
TEST_F(HeaderTest, TheStreamHolderFreeing) {
    constexpr uint32_t kHolderFree = 0x1f1e2a;
    const uint32_t field = AllocData(4), holder = Malloc(4);
    WriteWords(holder, {0});
    WriteWords(field, {holder});
    EXPECT_EQ(CallStdcall(kHolderFree, {field}), 0u);
    EXPECT_EQ(ReadWords(field, 1)[0], 0u);
    EXPECT_TRUE(live_malloc.empty());
    EXPECT_EQ(CallStdcall(kHolderFree, {field}), 0u);

    std::vector<std::pair<uint32_t, uint32_t>> freed;  // block, its first word when it went back
    Fake(0x18fffc, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             freed.push_back({a[0], ReadWords(a[0], 1)[0]});
             EXPECT_EQ(live_malloc.erase(a[0]), 1u) << a[0];
             return 0u;
         }));
    const uint32_t with_stream = Malloc(4), stream = Malloc(4), codec_context = Malloc(1072);
    std::memset(GuestPtr(codec_context), 0, 1072);
    WriteWords(codec_context, {0x6C6C});
    WriteWords(stream, {codec_context});
    WriteWords(with_stream, {stream});
    WriteWords(field, {with_stream});
    EXPECT_EQ(CallStdcall(kHolderFree, {field}), 0u);
    EXPECT_EQ(freed,
              (std::vector<std::pair<uint32_t, uint32_t>>{{codec_context, 0x6C6C}, {stream, 0}, {with_stream, 0}}));
    EXPECT_EQ(ReadWords(field, 1)[0], 0u);
    EXPECT_TRUE(live_malloc.empty());
}

// The freeing walks the table's signed count of entries and no further; the data block
// and the record go too.
TEST_F(HeaderTest, TheContainerFreeingWalksTheSignedCountOfEntries) {
    for (const uint32_t count : {2u, 0x8002u}) {
        SCOPED_TRACE(count);
        live_malloc.clear();
        const uint32_t record = Malloc(352), table = Malloc(6), entries = Malloc(3 * 14);
        std::memset(GuestPtr(record), 0, 352);
        std::set<uint32_t> first_two, third;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t name = Malloc(5 + i), value = Malloc(9 + i);
            WriteBytes(entries + 14 * i + 2, &name, 4);
            WriteBytes(entries + 14 * i + 10, &value, 4);
            (i < 2 ? first_two : third).insert({name, value});
        }
        const uint16_t count16 = static_cast<uint16_t>(count);
        WriteBytes(table, &count16, 2);
        WriteBytes(table + 2, &entries, 4);
        WriteWords(record + 168, {table});
        WriteWords(record + 184, {Malloc(33)});
        const uint32_t holder = AllocData(4);
        WriteWords(holder, {record});
        EXPECT_EQ(CallStdcall(kContainerFree, {holder}), 0u);
        EXPECT_EQ(ReadWords(holder, 1)[0], 0u);
        if (count == 2) {
            // The third entry lies past the count: only its blocks stay.
            EXPECT_EQ(live_malloc, third);
            EXPECT_EQ(ReadWords(entries + 2, 1)[0], 0u);
            EXPECT_EQ(ReadWords(entries + 24, 1)[0], 0u);
        } else {
            // A negative count frees no entry, but still the array, the table and the rest.
            first_two.insert(third.begin(), third.end());
            EXPECT_EQ(live_malloc, first_two);
        }
    }
    // An empty holder is left alone.
    const uint32_t holder = AllocData(4);
    WriteWords(holder, {0});
    EXPECT_EQ(CallStdcall(kContainerFree, {holder}), 0u);
}

// The walk starts from a clean position and clears what a content description would set.
TEST_F(HeaderTest, TheWalkClearsThePositionAndTheDescription) {
    const std::string props = FileProperties(1500, 5);
    c = NewContainer(WindowOver(File({props, Audio()}, {})));
    WriteWords(c + 0, {0x41});
    WriteWords(c + 152, {0x1234, 0x22221111, 0x44443333, 0x5555});
    ASSERT_EQ(CallStdcall(kHeaderParse, {c, 1}), 0u);
    EXPECT_EQ(ReadWords(c + 152, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(Word(12), 1500u);
    EXPECT_EQ(Word(0), Word(32));
}

// The codec context's buffers go back in their order, each call returning into the
// freeing routine itself (the aligned transform buffer through its own release).
TEST_F(HeaderTest, TheContextFreeReleasesEveryBufferInOrderFromInsideItself) {
    constexpr uint32_t kFreeContext = 0x1f3123, kNextRoutine = 0x1f3239, kAlignedFreeReturn = 0x1f2e5e;
    std::vector<std::pair<uint32_t, uint32_t>> freed;  // block, return address into the caller of the free
    Fake(0x18fffc, Cdecl(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
             // [esp] returns into adec_mem_free, whose own return address is above its argument.
             freed.push_back({a[0], ReadWords(g->esp + 8, 1)[0]});
             EXPECT_EQ(live_malloc.erase(a[0]), 1u) << a[0];
             return 0u;
         }));
    const uint32_t context = Malloc(1072);
    std::memset(GuestPtr(context), 0, 1072);
    const uint32_t fields[] = {928, 948, 996, 940, 944, 936, 972, 976, 980, 984, 988, 924};
    std::map<uint32_t, uint32_t> block_of;
    for (uint32_t f : fields) WriteWords(context + f, {block_of[f] = Malloc(16 + f)});
    const uint32_t aligned_block = Malloc(96), aligned = aligned_block + 29;
    GuestPtr(aligned)[-1] = 29;  // the distance back to the block start
    WriteWords(context + 932, {aligned});
    WriteWords(context + 992, {0x5151});
    CallStdcall(kFreeContext, {context});
    const std::vector<uint32_t> order = {block_of[928], block_of[948], aligned_block, block_of[996],
                                         block_of[940], block_of[944], block_of[936], block_of[972],
                                         block_of[976], block_of[980], block_of[984], block_of[988],
                                         block_of[924], context};
    ASSERT_EQ(freed.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(freed[i].first, order[i]) << i;
        if (freed[i].first == aligned_block) {
            EXPECT_EQ(freed[i].second, kAlignedFreeReturn);
        } else {
            EXPECT_GT(freed[i].second, kFreeContext) << i;
            EXPECT_LT(freed[i].second, kNextRoutine) << std::hex << freed[i].second;
        }
    }
}

TEST_F(HeaderTest, TicksToMillisecondsFollowsTheImageConstants) {
    // Distinctive constants in place of the image's, so that the formula's own are used.
    const float kHigh = 4.0e9f, kScale = 400000.5f;
    WriteFloat(kUnsignedHighWord, kHigh);
    WriteFloat(kMsPerHighWordUnit, kScale);
    std::mt19937 rng(94);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t low = rng(), high = i < 1000 ? rng() % 5000 : i < 2000 ? rng() : 0xFFFFFFFFu - rng() % 100;
        double x = static_cast<double>(static_cast<int32_t>(high));
        if (static_cast<int32_t>(high) < 0) x += kHigh;
        x *= kScale;
        const double t = std::trunc(static_cast<double>(static_cast<float>(x)));
        const uint32_t whole = (t >= -2147483648.0 && t < 2147483648.0)
                                   ? static_cast<uint32_t>(static_cast<int32_t>(t))
                                   : 0x80000000u;
        ASSERT_EQ(CallStdcall(kTicksToMs, {low, high}), whole + low / 10000) << low << " " << high;
    }
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
