// Draw recording on lavapipe: records that draw nothing, pipelines shared across
// dynamic state, a depth-only pipeline, scissors past the edge, and the cached
// path of a whole draw (assembly and recording) allocating nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <unistd.h>

#include "frame_test_support.h"
#include "render/draw_assembly.h"
#include "render/draw_recording.h"
#include "render/render_targets.h"
#include "render/shader_cache.h"
#include "render_test_support.h"
#include "support/child_process.h"
#include "support/fresh_process.h"

// Every allocation of the drawing thread is counted; the Vulkan driver's own worker
// threads (shader compiles, rasterising) allocate on their own schedule, which under
// load can fall inside a measured draw. All the plain forms are replaced
// together, so that no allocation of the library's pairs with a replaced release
// (AddressSanitizer reports such a pair as a mismatch).
namespace {
thread_local uint64_t allocations = 0;
void* CountedAllocation(size_t size) noexcept {
    ++allocations;
    return std::malloc(size ? size : 1);
}
}  // namespace
void* operator new(size_t size) {
    if (void* p = CountedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace TW_TEST_FILE_ID {

using namespace gpu_test;
using namespace draws_test;

const char* kVertexText = R"(#version 450
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
)";
const char* kFragmentText = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(0.0, 1.0, 0.0, 1.0); }
)";

// A triangle over the top-left of the target in clip space.
DrawRecord TriangleRecord() {
    static const float vertices[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    static const float uniforms[kUniformBlockBytes / 4] = {};
    DrawRecord r;
    r.vertex_shader = kVertexText;
    r.fragment_shader = kFragmentText;
    r.pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    r.pipeline.color_write_mask = 0xF;
    r.attributes[0] = {VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    r.vertex_stride = 16;
    r.vertex_data = reinterpret_cast<const uint8_t*>(vertices);
    r.vertex_data_size = sizeof vertices;
    r.indices = {0, 1, 2};
    r.uniform_data = uniforms;
    return r;
}

// The renderer lives until the process ends, so the cases that bring it up run
// in a fresh process each.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GuestMemoryReserved()) ReserveGuestMemory();
        StartTestRenderer("recording");
    }
    void TearDown() override { EXPECT_EQ(VulkanValidationErrorCount(), 0u) << "see the validation errors in the log"; }
};

FRESH_PROCESS_TEST_F(RecordingTest, DrawsWithoutIndicesOrTargetsRecordNothing) {
    DrawRecord r = TriangleRecord();
    r.indices.clear();
    BindSurfaceTargets(true, 0x82000000, false, 0, 8, 8);
    RecordDraw(r);
    EXPECT_FALSE(RenderingActive()) << "not even a rendering pass";
    BindSurfaceTargets(false, 0, false, 0, 8, 8);
    RecordDraw(TriangleRecord());
    EXPECT_FALSE(RenderingActive());
    EXPECT_EQ(g_shader_stats.pipelines_created, 0u);
}

FRESH_PROCESS_TEST_F(RecordingTest, DynamicStateSharesOnePipelineAndScissorsClipToTheTarget) {
    BindSurfaceTargets(true, 0x82000000, false, 0, 8, 8);
    ClearAttachmentsRect(0xF0, 0xFF000000, 0, 0, 0, 0, 7, 7);
    DrawRecord r = TriangleRecord();
    RecordDraw(r);
    r.blend_color = 0x80FF0000;
    r.polygon_offset[0] = 1.0f;
    r.polygon_offset[1] = 2.0f;
    RecordDraw(r);
    EXPECT_EQ(g_shader_stats.pipelines_created, 1u);
    SetScissorRect(1000, 0, 50, 8);  // starts beyond the right edge: width 0
    RecordDraw(r);
    SetScissorRect(0, 0, 8, 8);
    std::vector<uint32_t> texels = ReadBackImage(*BoundColorTarget());
    EXPECT_EQ(texels[0], 0xFF00FF00u);
    EXPECT_EQ(texels[63], 0xFF000000u);

    // Depth target alone: a pipeline with no colour attachment.
    BindSurfaceTargets(false, 0, true, 0x82400000, 8, 8);
    RecordDraw(r);
    EXPECT_EQ(g_shader_stats.pipelines_created, 2u);
    SubmitFrameAndWait();

    PipelineKey key{};
    EXPECT_EQ(DescribePipeline(key).binding_stride, 4u) << "stride 0 stands for 4";
    EXPECT_EQ(DescribePipeline(key).color_attachment_count, 0u);
}

// A 64 x 48 colour surface and a vertex-program triangle over its top-left half,
// set straight into the method shadow; the renderer is brought up without the
// validation layer, whose own bookkeeping allocates per command.
void SetUpTriangleDraw(const char* tag) {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
    std::string folder = MakeTempFolder(tag);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    WriteFileBytes("tarnwick.ini", "[Display]\nWindowWidth=320\nWindowHeight=240\n");
    unsetenv("TW_VK_VALIDATION");
    InitVulkan();
    InitNv2aRegisterFile();
    SetUpInstanceMemoryWithAllMemoryDma();
    KelvinState& k = g_kelvin;
    for (uint32_t m : {0x184u, 0x194u, 0x198u, 0x19Cu}) k.methods[m / 4] = kAllMemoryDmaHandle;
    k.methods[0x200 / 4] = 64u << 16;
    k.methods[0x204 / 4] = 48u << 16;
    k.methods[0x208 / 4] = 0x28;
    k.methods[0x20C / 4] = (256u << 16) | 256;
    k.methods[0x210 / 4] = 0x02000000;
    k.methods[0x2C0 / 4] = 63u << 16;
    k.methods[0x2E0 / 4] = 47u << 16;
    k.methods[0x358 / 4] = 0x01010101;
    k.methods[0x1E94 / 4] = 2;
    k.methods[0xA60 / 4] = 0xFFFFFFFF;  // combiner factor: white
    k.methods[0x288 / 4] = 0x04;        // final combiner: the diffuse colour
    k.methods[0x28C / 4] = 0x0400;
    for (float& c : k.attributes[3]) c = 1.0f;  // diffuse: white
    std::array<uint32_t, 4> mov_position = ProgramMovWords(0, 0, false), mov_diffuse = ProgramMovWords(3, 3, true);
    std::memcpy(k.program[0], mov_position.data(), 16);
    std::memcpy(k.program[1], mov_diffuse.data(), 16);
    k.program_uploads += 8;
    k.methods[0x1760 / 4] = (16u << 8) | (4 << 4) | 2;
    k.methods[0x1720 / 4] = 0x02800000;
    const float vertices[] = {0, 0, 0, 1, 64, 0, 0, 1, 0, 48, 0, 1};
    std::memcpy(GuestPtr(kPhysicalBase + 0x02800000), vertices, sizeof vertices);
    k.gpu_ready.store(true);
    k.elements.reserve(16);
}

void DrawTriangle() {
    KelvinState& k = g_kelvin;
    k.primitive = 5;
    k.array_mode = kArrayModeElements;
    k.elements.assign({0, 1, 2});
    DrawKelvinPrimitives();
}

// Stage 0 samples a 4 x 4 linear texture at the physical offset.
void SampleTextureAt(uint32_t offset) {
    SetMethod(0x1B00, offset);
    SetMethod(0x1B04, (0x12 << 8) | 1);
    SetMethod(0x1B0C, 1u << 30);
    SetMethod(0x1B10, 16u << 16);
    SetMethod(0x1B1C, (4u << 16) | 4);
    SetMethod(0x1E70, 1);
}

FRESH_PROCESS_TEST(CachedDrawTest, CachedDrawsAllocateNothing) {
    SetUpTriangleDraw("cached");
    uint64_t per_draw[4];
    for (uint64_t& count : per_draw) {
        g_kelvin.methods[0x34C / 4] += 0x01010101;  // dynamic state only
        uint64_t before = allocations;
        DrawTriangle();
        count = allocations - before;
    }
    EXPECT_GT(per_draw[0], 0u) << "the first draw builds shaders and the pipeline";
    EXPECT_EQ(per_draw[2], 0u);
    EXPECT_EQ(per_draw[3], 0u);
    EXPECT_EQ(g_shader_stats.pipelines_created, 1u);
    std::vector<uint32_t> texels = ReadBackImage(*BoundColorTarget());
    EXPECT_NE(texels[64 * 2 + 2] & 0x00FFFFFF, 0u) << "the triangle was drawn";
}

FRESH_PROCESS_TEST(CachedDrawTest, SkipTexDropsDrawsWhoseFirstTextureIsInTheRange) {
    setenv("TW_SKIP_TEX", "80900000-809FFFFF", 1);
    SetUpTriangleDraw("skiptex");
    SampleTextureAt(0x00900000);
    DrawTriangle();
    EXPECT_FALSE(RenderingActive()) << "dropped before the render target is bound";
    EXPECT_EQ(g_shader_stats.pipelines_created, 0u);
    SampleTextureAt(0x00A00000);
    DrawTriangle();
    EXPECT_EQ(g_shader_stats.pipelines_created, 1u);
}

}  // namespace TW_TEST_FILE_ID
