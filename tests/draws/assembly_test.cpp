// Draw assembly without a renderer: vertex gathering in every array mode, index
// lists, pipeline state, texture stages and the uniform block, read from the
// 3D-class method shadow and guest memory.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>

#include "frame_test_support.h"
#include "render/draw_assembly.h"
#include "render/shader_gen/shader_gen.h"

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
using namespace draws_test;
constexpr uint32_t kArray = 0x02800000;

// Clears the sixteen vertex formats and the pending vertex lists before each test. g_kelvin is
// global, so formats or elements left by an earlier test would otherwise join the next gather.
class AssemblyTest : public RegisterFileTest {
protected:
    void SetUp() override {
        RegisterFileTest::SetUp();
        SetUpInstanceMemoryWithAllMemoryDma();
        for (uint32_t m : {0x184u, 0x188u, 0x194u, 0x198u, 0x19Cu, 0x1A0u}) SetMethod(m, kAllMemoryDmaHandle);
        for (uint32_t i = 0; i < 16; ++i) SetMethod(0x1760 + 4 * i, 0);
        g_kelvin.elements.clear();
        g_kelvin.inline_words.clear();
        g_kelvin.immediate.clear();
    }
    float GatheredFloat(const DrawRecord& r, uint32_t vertex, uint32_t offset) {
        float f;
        std::memcpy(&f, r.vertex_data + vertex * r.vertex_stride + offset, 4);
        return f;
    }
    DrawRecord record;
    uint32_t mask = 0;
};

// A float attribute 0 whose x is the vertex's own array index.
void WriteIndexedPositions(std::initializer_list<uint32_t> indices) {
    // The format word holds the type in its low bits, the size from bit 4 and the stride from bit
    // 8, here 0x412. This stride puts vertex i at kArray + 4 * i.
    SetMethod(0x1760, (4u << 8) | (1 << 4) | 2);  // one float, stride 4
    SetMethod(0x1720, kArray);
    for (uint32_t i : indices) WriteGuestU32(kPhysicalBase + kArray + 4 * i, F(static_cast<float>(i)));
}

// The sparse list spans 4001 vertices but names three, so these are packed and the second 1000
// points back to slot 0. The dense list spans 10 to 12, so the range is copied and each index has
// 10 taken off: 12 becomes 2.
TEST_F(AssemblyTest, ElementsGatherOnlyTheReferencedVertices) {
    struct Case {
        const char* name;
        std::vector<uint32_t> elements;
        std::vector<float> gathered;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"sparse: in order of first appearance", {1000, 1001, 5000, 1000}, {1000, 1001, 5000}, {0, 1, 2, 0}},
        {"dense: the range from min to max", {10, 12, 11}, {10, 11, 12}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIndexedPositions({1000, 1001, 5000, 10, 11, 12});
        g_kelvin.elements = c.elements;
        ASSERT_TRUE(GatherVertexAttributes(kArrayModeElements, record, &mask));
        EXPECT_EQ(record.indices, c.indices);
        ASSERT_EQ(record.vertex_data_size, c.gathered.size() * 4);
        for (size_t v = 0; v < c.gathered.size(); ++v) EXPECT_EQ(GatheredFloat(record, v, 0), c.gathered[v]);
        EXPECT_TRUE(g_kelvin.elements.empty());
    }
    // The gather empties the element list, so this further call finds nothing to draw.
    EXPECT_FALSE(GatherVertexAttributes(kArrayModeElements, record, &mask)) << "no elements: dropped";
}

// Three bytes or three shorts take a four-component format, while the byte count stays that of the
// guest's data. Type 6 packs its components into one 32-bit word, so sizes 1 and 3 both give 4
// bytes. Types 3 and 7 and a size of 0 give 0 bytes and no format.
TEST_F(AssemblyTest, AttributeTypesGiveSizesFormatsAndOffsets) {
    struct Case {
        uint32_t type, size, bytes, format;
    } cases[] = {
        {0, 4, 4, VK_FORMAT_B8G8R8A8_UNORM},  {0, 3, 3, VK_FORMAT_R8G8B8A8_UNORM},
        {4, 4, 4, VK_FORMAT_R8G8B8A8_UNORM},  {4, 1, 1, VK_FORMAT_R8_UNORM},
        {1, 2, 4, VK_FORMAT_R16G16_SNORM},    {1, 3, 6, VK_FORMAT_R16G16B16A16_SNORM},
        {5, 4, 8, VK_FORMAT_R16G16B16A16_SSCALED}, {2, 3, 12, VK_FORMAT_R32G32B32_SFLOAT},
        {6, 1, 4, VK_FORMAT_R32_UINT},        {6, 3, 4, VK_FORMAT_R32_UINT},
        {3, 4, 0, VK_FORMAT_UNDEFINED},       {7, 2, 0, VK_FORMAT_UNDEFINED},
        {2, 0, 0, VK_FORMAT_UNDEFINED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        EXPECT_EQ(VertexAttributeBytes(c.type, c.size), c.bytes);
        EXPECT_EQ(VertexAttributeFormat(c.type, c.size), c.format);
    }
    // Colour bytes (type 0, size 3), shorts (type 1, size 3) and a packed normal:
    // offsets run on in multiples of 4; the packed normal sets its high mask bit.
    SetMethod(0x1760 + 4 * 3, (3 << 4) | 0);
    SetMethod(0x1760 + 4 * 5, (3 << 4) | 1);
    SetMethod(0x1760 + 4 * 9, (1 << 4) | 6);
    g_kelvin.inline_words = {0x11223344, 0x55667788, 0x99AABBCC};  // 3 + 6 + 4 = 13 bytes: no whole vertex
    EXPECT_FALSE(GatherVertexAttributes(kArrayModeInline, record, &mask));
    // The gather fails for lack of one byte, yet the layout is already filled in: 3 bytes take up
    // 4, 6 take up 8, and the packed normal ends at 16.
    EXPECT_EQ(record.attributes[3].offset, 0u);
    EXPECT_EQ(record.attributes[5].offset, 4u);
    EXPECT_EQ(record.attributes[9].offset, 12u);
    EXPECT_EQ(record.vertex_stride, 16u);
    EXPECT_EQ(mask, (1u << 3) | (1u << 5) | (1u << 9) | (1u << 25));
}

TEST_F(AssemblyTest, ColourBytesKeepTheGuestOrderForTheBgraFormat) {
    // A D3D colour 0xAARRGGBB lies in memory as B, G, R, A: copied as-is and read
    // through B8G8R8A8 it reaches the shader as (R, G, B, A).
    SetMethod(0x1760 + 4 * 3, (4u << 8) | (4 << 4) | 0);
    SetMethod(0x1720 + 4 * 3, kArray);
    WriteGuestU32(kPhysicalBase + kArray, 0x80FF4020);
    g_kelvin.elements = {0};
    ASSERT_TRUE(GatherVertexAttributes(kArrayModeElements, record, &mask));
    EXPECT_EQ(record.attributes[3].format, static_cast<uint32_t>(VK_FORMAT_B8G8R8A8_UNORM));
    const uint8_t* v = record.vertex_data;
    EXPECT_EQ((std::vector<uint8_t>{v[0], v[1], v[2], v[3]}), (std::vector<uint8_t>{0x20, 0x40, 0xFF, 0x80}));
}

TEST_F(AssemblyTest, InlineAndImmediateVertices) {
    SetMethod(0x1760 + 4 * 0, (3 << 4) | 2);
    SetMethod(0x1760 + 4 * 2, (3 << 4) | 2);
    for (uint32_t i = 0; i < 10; ++i) g_kelvin.inline_words.push_back(F(static_cast<float>(i)));  // 40 bytes
    ASSERT_TRUE(GatherVertexAttributes(kArrayModeInline, record, &mask));
    EXPECT_EQ(record.vertex_stride, 24u);
    EXPECT_EQ(record.vertex_data_size, 24u) << "one vertex; 16 bytes are left over";
    EXPECT_EQ(GatheredFloat(record, 0, 12), 3.0f);
    EXPECT_EQ(record.indices, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(g_kelvin.inline_words.empty());

    // An immediate vertex carries all sixteen attributes as four floats each: 16 * 16 = 256 bytes,
    // 768 for three. The formats set above for attributes 0 and 2 do not narrow it, so the mask is
    // 0xFFFF.
    g_kelvin.immediate.assign(3 * kFloatsPerImmediateVertex, 0.5f);
    ASSERT_TRUE(GatherVertexAttributes(kArrayModeImmediate, record, &mask));
    EXPECT_EQ(record.vertex_data_size, 768u);
    EXPECT_EQ(record.vertex_stride, 256u);
    EXPECT_EQ(record.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(mask, 0xFFFFu);
    EXPECT_EQ(record.attributes[15].offset, 240u);
    EXPECT_TRUE(g_kelvin.immediate.empty());
}

TEST_F(AssemblyTest, VertexReadsStayInsidePhysicalMemory) {
    // An array near the top of RAM with a huge stride: every read wraps inside
    // the physical view instead of leaving guest memory.
    SetMethod(0x1760, (0xFFFFFFu << 8) | (4 << 4) | 2);
    SetMethod(0x1720, 0x03FFFFF8);
    // Vertex 0 starts 8 bytes below 0x04000000 and reads 16, so even it crosses the end. For
    // vertex 0xFFFF the stride of 0xFFFFFF gives an offset that no longer fits in 32 bits.
    g_kelvin.elements = {0, 0xFFFF};
    EXPECT_TRUE(GatherVertexAttributes(kArrayModeElements, record, &mask));
    EXPECT_EQ(record.vertex_data_size, 2u * 16);
}

// A quad a, b, c, d becomes a, b, c and a, c, d, and the incomplete quad 4, 5 is dropped. A line
// loop repeats its first index at the end, unless the list is empty; primitive 6 passes through.
TEST(IndexListTest, QuadsAndLineLoopsBecomeVulkanLists) {
    struct Case {
        uint32_t primitive;
        std::vector<uint32_t> in, out;
    } cases[] = {
        {8, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 2, 3}},
        {8, {4, 5, 6, 7, 8, 9, 10, 11}, {4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}},
        {3, {0, 1, 2}, {0, 1, 2, 0}},
        {3, {}, {}},
        {6, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    // Taken by value because BuildIndexList rewrites the list in place.
    for (Case c : cases) {
        BuildIndexList(c.primitive, c.in);
        EXPECT_EQ(c.in, c.out) << "primitive " << c.primitive;
    }
    EXPECT_EQ(TopologyFromPrimitive(8), static_cast<uint32_t>(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST));
    EXPECT_EQ(TopologyFromPrimitive(3), static_cast<uint32_t>(VK_PRIMITIVE_TOPOLOGY_LINE_STRIP));
    EXPECT_EQ(TopologyFromPrimitive(10), static_cast<uint32_t>(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN));
    EXPECT_EQ(TopologyFromPrimitive(42), static_cast<uint32_t>(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST));
}

TEST_F(AssemblyTest, PipelineStateFromTheMethodShadow) {
    PipelineState p;
    SetMethod(0x358, 0x01010101);
    SetMethod(0x308, 1);
    // The face, blend, compare and stencil values are numbered as in OpenGL, for example 0x302 for
    // source alpha, and each has to be translated to its Vulkan counterpart.
    SetMethod(0x39C, 0x405);
    SetMethod(0x3A0, 0x900);
    SetMethod(0x38C, 0x1B01);
    SetMethod(0x304, 1);
    SetMethod(0x344, 0x302);
    SetMethod(0x348, 0x8004);
    SetMethod(0x350, 0x800B);
    SetMethod(0x30C, 1);
    SetMethod(0x35C, 0);
    SetMethod(0x354, 0x203);
    SetMethod(0x370, 0x1E01);
    SetMethod(0x368, 0x1FF);
    BuildPipelineState(p, 5);
    EXPECT_EQ(p.color_write_mask, 15);
    EXPECT_EQ(p.cull_mode, VK_CULL_MODE_BACK_BIT);
    EXPECT_EQ(p.front_face, VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(p.polygon_mode, VK_POLYGON_MODE_LINE);
    EXPECT_EQ(p.blend_src_factor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(p.blend_dst_factor, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
    EXPECT_EQ(p.blend_op, VK_BLEND_OP_REVERSE_SUBTRACT);
    EXPECT_EQ(p.depth_test_enable, 1);
    EXPECT_EQ(p.depth_write_enable, 0) << "depth writes need the depth test and the write switch";
    EXPECT_EQ(p.depth_compare_op, VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(p.stencil_fail_op, VK_STENCIL_OP_REPLACE);
    EXPECT_EQ(p.stencil_reference, 0xFF);
    SetMethod(0x358, 0x00000001);
    // Values with no translation have fallbacks: face 0x999 culls both sides, and factor 0x1234
    // below becomes ONE.
    SetMethod(0x39C, 0x999);
    BuildPipelineState(p, 5);
    EXPECT_EQ(p.color_write_mask, VK_COLOR_COMPONENT_B_BIT);
    EXPECT_EQ(p.cull_mode, VK_CULL_MODE_FRONT_AND_BACK);
    EXPECT_EQ(BlendFactorToVk(0x1234), static_cast<uint32_t>(VK_BLEND_FACTOR_ONE));
    EXPECT_EQ(StencilOpToVk(0x8508), static_cast<uint32_t>(VK_STENCIL_OP_DECREMENT_AND_WRAP));
}

TEST_F(AssemblyTest, TextureStagesFromTheStageBlocks) {
    // Stage 0 sampled, swizzled DXT-like code 0x0C on DMA B, 256 x 64, 9 levels;
    // stage 1 enabled but pass-through; stage 2 a linear texture; stage 3 off.
    SetMethod(0x1E70, 1 | (4 << 5) | (1 << 10));
    SetMethod(0x1B0C, 1u << 30);
    SetMethod(0x1B4C, 1u << 30);
    SetMethod(0x1B8C, 1u << 30);
    EXPECT_EQ(SampledTextureMask(), 0b101u);

    SetMethod(0x1B00, 0x00123000);
    // Sizes are powers of two: 8 gives a width of 256 and 6 a height of 64. The level count sits
    // at bit 16.
    SetMethod(0x1B04, (6u << 24) | (8u << 20) | (9u << 16) | (0x0C << 8) | 2);
    SetMethod(0x1B10, 1024u << 16);
    TextureStageDesc t;
    GetTextureStage(0, t);
    EXPECT_EQ(t.address, 0x80123000u);
    EXPECT_EQ(t.format, 0x0Cu);
    EXPECT_EQ(t.width, 256u);
    EXPECT_EQ(t.height, 64u);
    EXPECT_EQ(t.levels, 9u);
    EXPECT_EQ(t.linear, 0);
    EXPECT_EQ(t.pitch, 1024u);

    // Stage blocks are 0x40 apart, so this is the format word of stage 2. Its code is linear, so
    // the size comes from the two halves of 0x1B9C, not from the exponent 3, and the empty level
    // field still gives one level.
    SetMethod(0x1B84, (3u << 20) | (0x12 << 8) | 1);
    SetMethod(0x1B9C, (640u << 16) | 480);
    SetMethod(0x1BA0, 0x00200000 | (1 << 2) | 2);  // palette word only counts for code 0x0B
    GetTextureStage(2, t);
    EXPECT_EQ(t.linear, 1);
    EXPECT_EQ(t.width, 640u);
    EXPECT_EQ(t.height, 480u);
    EXPECT_EQ(t.levels, 1u);
    EXPECT_EQ(t.palette_address, 0u);
    // With the palette code the same palette word now counts: its low bits are removed from the
    // address, and the 1 at bit 2 selects 128 entries.
    SetMethod(0x1B84, (0x0B << 8) | 1);
    GetTextureStage(2, t);
    EXPECT_EQ(t.palette_address, 0x80200000u);
    EXPECT_EQ(t.palette_entries, 128u);
}

TEST_F(AssemblyTest, UniformBlockMembers) {
    DrawRecord r;
    r.texture_mask = 1;
    // A linear texture gets the scale 1 / width, here 0.25. A height of 0 gives 1 instead of a
    // division by zero, and stage 1, which is not sampled, gets 1 as well.
    r.textures[0].linear = 1;
    r.textures[0].width = 4;
    r.textures[0].height = 0;
    // Without a size the block falls back to 640 x 480; depth format 1 gives the 16-bit step of 1
    // / 65535.
    SurfaceInfo surface;  // width and height 0
    surface.zeta_format = 1;
    SetMethod(0xA60 + 4 * 2, 0x80FF0033);
    SetMethod(0x2A8, 0x80FF0033);
    SetMethod(0x340, 0x17F);
    SetMethod(0x1080 + 0x5C, F(7));  // light 1 position x
    // The range has no vector of its own: it travels as the fourth component of the position.
    SetMethod(0x1080 + 0x24, F(9));  // light 1 range
    SetMethod(0x1080 + 0x58, F(5));  // light 1 spot direction w
    SetMethod(0x680 + 16 * 3 + 12, F(2));
    FillUniformBlock(r, surface);
    auto u = g_kelvin.uniforms;
    EXPECT_EQ(u[kUniformSurface][0], 640.0f);
    EXPECT_EQ(u[kUniformSurface][1], 480.0f);
    EXPECT_FLOAT_EQ(u[kUniformSurface][2], 1.0f / 65535.0f);
    EXPECT_FLOAT_EQ(u[kUniformFactor0 + 2][0], 1.0f);  // red from bits 16-23
    EXPECT_FLOAT_EQ(u[kUniformFactor0 + 2][2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(u[kUniformFactor0 + 2][3], 0x80 / 255.0f);
    EXPECT_FLOAT_EQ(u[kUniformFogColor][0], 0x33 / 255.0f);  // fog: red from bits 0-7
    EXPECT_EQ(u[kUniformMisc][0], 127.0f);
    EXPECT_EQ(u[kUniformTexScale][0], 0.25f);
    EXPECT_EQ(u[kUniformTexScale][1], 1.0f);
    EXPECT_EQ(u[kUniformTexScale + 1][0], 1.0f);
    EXPECT_EQ(u[kUniformComposite + 3][3], 2.0f);
    const float* light1 = u[kUniformLights + kLightVec4Count];
    EXPECT_EQ(light1[4 * kLightPosition], 7.0f);
    EXPECT_EQ(light1[4 * kLightPosition + 3], 9.0f);
    EXPECT_EQ(light1[4 * kLightSpotDirection + 3], 5.0f);
}

TEST_F(AssemblyTest, SpecularPowerFromTheGameTable) {
    // Two pages are committed from the page that holds the table's start, as its 128 bytes may
    // cross a page boundary.
    CommitGuestRange(kD3dSpecularTable & ~0xFFFu, 0x2000);
    // The table falls from -1 to -32. A parameter between T[k] and T[k + 1] gives 2 to the power
    // (k + fraction) / 3: -1.5 lies halfway between T[0] and T[1], so the exponent is 0.5 / 3.
    // Below the last entry k stays at 31, and 2 to the power 31 / 3 is about 1290.16.
    for (uint32_t k = 0; k < 32; ++k) WriteGuestU32(kD3dSpecularTable + 4 * k, F(-1.0f - k));
    EXPECT_EQ(SpecularPowerFromParam(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(SpecularPowerFromParam(-1.5f), std::pow(2.0f, 0.5f / 3.0f));
    EXPECT_FLOAT_EQ(SpecularPowerFromParam(-4.0f), 2.0f);  // exactly T[3]: k = 3
    EXPECT_FLOAT_EQ(SpecularPowerFromParam(-40.0f), 1290.1588f);
    EXPECT_EQ(SpecularPowerFromParam(-0.5f), 1.0f) << "above the table: no interval";
}

TEST(SkipTexTest, RangeNeedsBothNumbers) {
    uint32_t a = 0, b = 0;
    // Both ends are hexadecimal; a lone start or an empty text is refused, not taken as an open
    // range.
    EXPECT_TRUE(ParseSkipTexRange("80100000-801FFFFF", &a, &b));
    EXPECT_EQ(a, 0x80100000u);
    EXPECT_EQ(b, 0x801FFFFFu);
    EXPECT_FALSE(ParseSkipTexRange("80100000", &a, &b));
    EXPECT_FALSE(ParseSkipTexRange("", &a, &b));
}

}  // namespace TW_TEST_FILE_ID
