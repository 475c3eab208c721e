/*
 * Calls the guest routines that build vertex shader objects and compares the memory they leave
 * with expected words. Create runs the constructor, strips the tag from the handle it stores and
 * returns the object's address, which Commands and Record then read. A declaration turns into
 * sixteen attribute records, flags and a size mask, while program code and constants become push
 * buffer commands at the object's end. The allocator is a fake steered by fail_alloc and logged in
 * alloc_sizes; the fixed-function test instead rebuilds an object at a fixed address.
 */
#include <vector>

#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCreate = 0x1B3EE0, kFromFvf = 0x1B39E0, kProgramUpload = 0x1B3BD0, kLocalAlloc = 0x182B8F;
constexpr uint32_t kCounts = 0x1BC508, kBytes = 0x1BC510, kFvfComponents = 0x1BC778, kStatic = 0x1C05A8;

class D3dVertexShaderObjectTest : public D3dFixture {
protected:
    std::vector<uint32_t> alloc_sizes;
    // Read by the allocator fake on each call, so a test can set it after SetUp has installed the
    // fake.
    bool fail_alloc = false;
    uint32_t handle = 0;

    void SetUp() override {
        D3dFixture::SetUp();
        // Distinctive tables: size code -> components, type code -> bytes.
        WriteBytes(kCounts, "\x00\x01\x02\x03\x04\x05\x06\x04", 8);
        // A format's high nibble indexes the table above and its low nibble this one: 0x32 gives 3
        // components of 4 bytes, 12 bytes in all.
        WriteBytes(kBytes, "\x01\x01\x04\x02\x01\x02\x03\x07", 8);
        // Indexed by the two-bit size code of a texture set in a vertex format: code 2 gives 4
        // components and code 1 gives 1.
        WriteWords(kFvfComponents, {2, 1, 4, 3});
        Fake(kLocalAlloc, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 alloc_sizes.push_back(a[1]);
                 if (fail_alloc || a[0] != 0) return 0u;
                 uint32_t b = AllocData(a[1] + 64);
                 // The block and 64 bytes past its requested size get a nonzero pattern, so a
                 // field that the constructor leaves unset does not read as zero.
                 for (uint32_t i = 0; i < a[1] + 64; i += 4) WriteWords(b + i, {0xCDCDCDCD});
                 return b;
             }));
        handle = AllocData(4);
    }
    uint32_t Word(uint32_t a) { return ReadWords(a, 1)[0]; }
    uint32_t Data(const std::vector<uint32_t>& words) {
        uint32_t a = AllocData(4 * static_cast<uint32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i) WriteWords(a + 4 * static_cast<uint32_t>(i), {words[i]});
        return a;
    }
    // The handle is the object's address plus 1. Removing that bit here lets the tests use plain
    // offsets from the object.
    uint32_t Create(uint32_t declaration, uint32_t program, uint32_t usage = 0) {
        EXPECT_EQ(CallStdcall(kCreate, {declaration, program, handle, usage}), 0u);
        uint32_t h = Word(handle);
        EXPECT_EQ(h & 1, 1u);
        return h - 1;
    }
    // Sixteen records of 16 bytes from byte 20 end at byte 276, where the commands start. The
    // count at byte 12 leaves out the closing zero word, hence the extra one.
    std::vector<uint32_t> Commands(uint32_t object) { return ReadWords(object + 276, Word(object + 12) + 1); }
    std::vector<uint32_t> Record(uint32_t object, uint32_t r) { return ReadWords(object + 20 + 16 * r, 4); }
};

// One group is one register of four words, so Constants(20, 10) has to be followed by 40 data
// words.
uint32_t Constants(uint32_t reg, uint32_t groups) { return 0x80000000u | groups << 25 | reg; }

TEST_F(D3dVertexShaderObjectTest, ProgramOfNineInstructionsLoadsInTwoRuns) {
    // The upper half of the header word is the instruction count; at four words each, nine
    // instructions need the 36 words pushed below.
    std::vector<uint32_t> program = {9u << 16 | 0x7378};
    for (uint32_t i = 0; i < 36; ++i) program.push_back(0x900 + i);
    uint32_t object = Create(0, Data(program), 0x40000);
    // The 280 bytes cover everything before the commands (276) and the closing zero word. The
    // other 152 are 38 words: 36 of program and 2 run headers.
    EXPECT_EQ(alloc_sizes, (std::vector<uint32_t>{280 + 152}));
    // A run header has its word count from bit 18 up and the method below. A run carries at most
    // 32 words, so 36 are split into 32 and 4.
    std::vector<uint32_t> expected = {32u << 18 | 0xB00};
    for (uint32_t i = 0; i < 32; ++i) expected.push_back(0x900 + i);
    expected.push_back(4u << 18 | 0xB00);
    for (uint32_t i = 32; i < 36; ++i) expected.push_back(0x900 + i);
    expected.push_back(0);
    EXPECT_EQ(Commands(object), expected);
    EXPECT_EQ(ReadWords(object, 4), (std::vector<uint32_t>{1, 0x40000 | 0x19, 9, 38}));
    // Format 2 marks a register with no stream data, which is the state of all sixteen when there
    // is no declaration.
    for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(Record(object, r), (std::vector<uint32_t>{0, 0, 2, 0})) << r;

    // A count of 0 still writes one header.
    uint32_t out = AllocData(8);
    EXPECT_EQ(CallStdcall(kProgramUpload, {out, 0x1000, 0}), out + 4);
    EXPECT_EQ(Word(out), 0x00000B00u);
}

TEST_F(D3dVertexShaderObjectTest, ConstantTokensShareALoadAddressOnlyAfterTheFirstRegister) {
    // The second address is left out when the second register is the first plus 1, whatever the
    // first token's group count. After two groups from register 5, register 6 therefore gets no
    // address of its own, while register 7 does.
    struct Case {
        uint32_t reg1, groups1, reg2, groups2;
        bool second_address;
    } cases[] = {{5, 1, 6, 1, false}, {5, 2, 6, 1, false}, {5, 2, 7, 1, true}};
    for (const Case& c : cases) {
        std::vector<uint32_t> d = {Constants(c.reg1, c.groups1)};
        for (uint32_t i = 0; i < 4 * c.groups1; ++i) d.push_back(0x100 + i);
        d.push_back(Constants(c.reg2, c.groups2));
        for (uint32_t i = 0; i < 4 * c.groups2; ++i) d.push_back(0x200 + i);
        d.push_back(0xFFFFFFFF);
        alloc_sizes.clear();
        uint32_t object = Create(Data(d), 0);
        std::vector<uint32_t> expected = {0x00041EA4, c.reg1, (4 * c.groups1) << 18 | 0xB80};
        for (uint32_t i = 0; i < 4 * c.groups1; ++i) expected.push_back(0x100 + i);
        if (c.second_address) expected.insert(expected.end(), {0x00041EA4, c.reg2});
        expected.push_back((4 * c.groups2) << 18 | 0xB80);
        for (uint32_t i = 0; i < 4 * c.groups2; ++i) expected.push_back(0x200 + i);
        expected.push_back(0);
        EXPECT_EQ(Commands(object), expected) << c.reg2;
        // The closing zero is part of both the 280 and the expected list, so it is subtracted
        // once.
        EXPECT_EQ(alloc_sizes, (std::vector<uint32_t>{280 + 4 * (static_cast<uint32_t>(expected.size()) - 1)}));
    }
    // Ten groups: headers of 32 and 8 words.
    std::vector<uint32_t> d = {Constants(20, 10)};
    for (uint32_t i = 0; i < 40; ++i) d.push_back(0x300 + i);
    d.push_back(0xFFFFFFFF);
    std::vector<uint32_t> commands = Commands(Create(Data(d), 0));
    ASSERT_EQ(commands.size(), 2u + 1 + 32 + 1 + 8 + 1);
    EXPECT_EQ(commands[2], 32u << 18 | 0xB80);
    // Two address words and a header put the data at index 3, so the first run ends at index 34
    // and the second header follows it.
    EXPECT_EQ(commands[34], 0x300u + 31);
    EXPECT_EQ(commands[35], 8u << 18 | 0xB80);
    EXPECT_EQ(commands[36], 0x300u + 32);
}

TEST_F(D3dVertexShaderObjectTest, DeclarationFillsTheAttributeRecords) {
    const std::vector<uint32_t> d = {
        0x20000001,                          // stream 1
        0x40000000 | 0x32u << 16 | 0,        // register 0, format 0x32: 3 x 4 bytes
        0x50000000 | 3u << 16,               // skip 3 dwords
        0x40000000 | 0x16u << 16 | 10,       // register 10, format 0x16: 1 x 3 bytes
        0x58000000 | 5u << 16,               // skip 5 bytes
        0x40000000 | 0x44u << 16 | 3,        // register 3, format 0x44
        0x80000000 | 1u << 25 | 60,          // constants: their data words are stepped over,
        0xFFFFFFFF, 0x40000000 | 0x32u << 16 | 13, 3, 4,  // even where they read as tokens
        0x20000002,                          // stream 2
        0x40000000 | 0x72u << 16 | 12,       // register 12, size code 7: counted as 4
        0x70000000 | 0x5u << 20 | 6,         // register 6 generated from 5, kind 2
        0x60000000 | 0x3u << 20 | 5,         // register 5 generated from 3, kind 1
        0x00000000,                          // no operation
        0xFFFFFFFF,
        0x40000000 | 0x32u << 16 | 1,        // after the end: ignored
    };
    uint32_t object = Create(Data(d), 0);
    // Offsets are running sums within a stream: 12 bytes of register 0 plus 3 skipped dwords give
    // 24, and 3 more bytes plus 5 skipped give 32 without rounding. Selecting stream 2 starts
    // again at 0.
    EXPECT_EQ(Record(object, 0), (std::vector<uint32_t>{1, 0, 0x32, 0}));
    EXPECT_EQ(Record(object, 10), (std::vector<uint32_t>{1, 24, 0x16, 0}));
    EXPECT_EQ(Record(object, 3), (std::vector<uint32_t>{1, 32, 0x44, 0}));
    EXPECT_EQ(Record(object, 12), (std::vector<uint32_t>{2, 0, 0x72, 0}));
    EXPECT_EQ(Record(object, 6), (std::vector<uint32_t>{0, 0, 2, 0x0502}));
    EXPECT_EQ(Record(object, 13), (std::vector<uint32_t>{0, 0, 2, 0}));
    EXPECT_EQ(Record(object, 5), (std::vector<uint32_t>{0, 0, 2, 0x0301}));
    EXPECT_EQ(Record(object, 1), (std::vector<uint32_t>{0, 0, 2, 0}));
    // Registers 9 to 12 each own one byte of the mask. Register 10 contributes 3 although its size
    // code is 1, and register 12 contributes the 4 that the table holds for code 7.
    EXPECT_EQ(Word(object + 16), 3u << 8 | 4u << 24) << "size mask";
    EXPECT_EQ(Word(object + 4), 0x400u);

    // With a program the size mask and register flags are left alone.
    const std::vector<uint32_t> program = {1u << 16 | 0x2078, 1, 2, 3, 4};
    const uint32_t declaration = Data(d);
    uint32_t with_program = Create(declaration, Data(program));
    EXPECT_EQ(Word(with_program + 16), 0u);
    EXPECT_EQ(Word(with_program + 4), 0x10u);
    EXPECT_EQ(Record(with_program, 10), (std::vector<uint32_t>{1, 24, 0x16, 0}));

    // Each fetched register of 4, 7 and 8 has its own flag; registers 9 and 11 put their
    // component counts into bits 0-7 and 16-23.
    const std::vector<uint32_t> more = {
        0x40000000 | 0x42u << 16 | 4, 0x40000000 | 0x22u << 16 | 7, 0x40000000 | 0x12u << 16 | 8,
        0x40000000 | 0x22u << 16 | 9, 0x40000000 | 0x32u << 16 | 11, 0xFFFFFFFF};
    uint32_t flagged = Create(Data(more), 0);
    EXPECT_EQ(Word(flagged + 4), 0x3800u);
    EXPECT_EQ(Word(flagged + 16), 2u | 3u << 16);
    // No stream token was given, so the stream stays 0; registers 4 and 7 take 16 and 8 bytes
    // ahead of this one.
    EXPECT_EQ(Record(flagged, 8), (std::vector<uint32_t>{0, 16 + 8, 0x12, 0}));
}

TEST_F(D3dVertexShaderObjectTest, AllocationFailureLeavesTheHandle) {
    fail_alloc = true;
    WriteWords(handle, {0x1234});
    EXPECT_EQ(CallStdcall(kCreate, {0, 0, handle, 0}), 0x8007000Eu);
    EXPECT_EQ(Word(handle), 0x1234u);
}

TEST_F(D3dVertexShaderObjectTest, FixedFunctionFormatsLayOutOneStream) {
    // Bits 1 to 3 of the format choose the position kind. Kinds 3 to 6 add kind minus 2 weights in
    // register 1, so 0x8 is kind 4 with 2 weights, and the normal follows at 12 + 8 = 20.
    struct Case {
        uint32_t fvf;
        std::vector<std::vector<uint32_t>> records;  // register, offset, format
        uint32_t flags, size_mask;
    } cases[] = {
        {0x8 | 0x10, {{0, 0, 0x32}, {1, 12, 0x22}, {2, 20, 0x32}}, 0, 0},
        {0x6, {{0, 0, 0x32}, {1, 12, 0x12}}, 0, 0},                        // first kind with weights
        {0xC | 0x10, {{0, 0, 0x32}, {1, 12, 0x42}, {2, 28, 0x32}}, 0, 0},  // last kind with weights
        {0x3 | 0x10, {{0, 0, 0x32}, {2, 12, 0x32}}, 0, 0},                 // bit 0 is not part of the kind
        {0x4 | 0x40 | 0x80, {{0, 0, 0x42}, {3, 16, 0x40}, {4, 20, 0x40}}, 0xC02, 0},
        // Two texture sets with size codes 2 and 1: 4 and 1 components from the table.
        {0x2 | 0x200 | 2u << 16 | 1u << 18, {{0, 0, 0x32}, {9, 12, 0x42}, {10, 28, 0x12}}, 0, 4 | 1 << 8},
    };
    for (const Case& c : cases) {
        // Nonzero flags and size mask beforehand prove that both are replaced rather than merged
        // with the old values.
        WriteWords(kStatic + 4, {0xFFFF, 0, 0, 0xFFFF});
        CallStdcall(kFromFvf, {kStatic, c.fvf});
        std::vector<uint32_t> formats(16, 2), offsets(16, 0);
        for (const auto& r : c.records) {
            formats[r[0]] = r[2];
            offsets[r[0]] = r[1];
        }
        for (uint32_t r = 0; r < 16; ++r) {
            EXPECT_EQ(Word(kStatic + 20 + 16 * r + 8), formats[r]) << c.fvf << " register " << r;
            // The offset of an unused register is left unchecked.
            if (formats[r] != 2) EXPECT_EQ(Word(kStatic + 20 + 16 * r + 4), offsets[r]) << c.fvf << " register " << r;
        }
        EXPECT_EQ(Word(kStatic + 4), c.flags) << c.fvf;
        EXPECT_EQ(Word(kStatic + 16), c.size_mask) << c.fvf;
    }
}

}  // namespace TW_TEST_FILE_ID
