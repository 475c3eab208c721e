// Shader modules from GLSL through shaderc, the SPIR-V kept across runs in
// "cache/spirv.bin", and Vulkan's pipeline cache kept in "cache/pipelines.bin".
// GPU thread only.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

constexpr const char* kSpirvCachePath = "cache/spirv.bin";
constexpr const char* kPipelineCachePath = "cache/pipelines.bin";
constexpr const char* kPipelineCacheTempPath = "cache/pipelines.bin.tmp";
constexpr char kSpirvCacheMagic[8] = {'T', 'W', 'S', 'P', 'V', '0', '0', '1'};
constexpr uint32_t kMaxSpirvWords = 0x1000000;
// No driver's pipeline cache comes near this; a larger file is not read.
constexpr uint64_t kMaxPipelineCacheBytes = 256ull << 20;

enum ShaderKind : uint32_t { kVertexShader = 0, kFragmentShader = 1 };

// The counters of the statistics line; the pipeline counters are kept by draw recording.
struct ShaderCacheStats {
    uint32_t shaders_compiled = 0;
    double compile_ms = 0;
    uint32_t shaders_from_disk = 0;
    uint32_t pipelines_created = 0;
    double pipeline_ms = 0;
    uint32_t pipelines_since_save = 0;
};
extern ShaderCacheStats g_shader_stats;
extern VkPipelineCache g_pcache;

using SpirvMap = std::unordered_map<uint64_t, std::vector<uint32_t>>;

uint64_t GlslCacheKey(std::string_view text, uint32_t kind);
VkShaderModule GetShaderModule(std::string_view text, uint32_t kind);
uint32_t GetShaderIndex(std::string_view text, uint32_t kind);
VkShaderModule CreateShaderModule(const void* bytes, size_t length);

// Creates the one shaderc compiler (InitVulkan).
void CreateShaderCompiler();
// Loads and rewrites the SPIR-V file and creates g_pcache (InitVulkan, after the device).
void LoadShaderCaches();
// Writes the pipeline cache when pipelines were made since the last save.
void SavePipelineCache();

// What reading a SPIR-V cache file found.
enum class SpirvFileState { kMissing, kNotRegular, kBadHeader, kComplete, kDamagedTail };
// Reads the records of a SPIR-V cache file into the map (later records replace
// earlier ones with the same key); stops at the first damaged record. A record
// is damaged when it does not fit the file or its words are not a valid module.
SpirvFileState ReadSpirvCacheFile(const char* path, SpirvMap& map, size_t* records_read);

// What a pipeline cache's own header must name to be handed to the driver.
struct PipelineCacheIdentity {
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint8_t uuid[VK_UUID_SIZE] = {};
};
// What reading a pipeline cache file found; only kRead leaves data.
enum class PipelineFileState { kMissing, kNotRegular, kTooLarge, kForeign, kUnreadable, kRead };
// Reads a pipeline cache file whose header fits the device, checking the header
// before the rest is read. *file_bytes is the file's size when it is a regular file.
PipelineFileState ReadPipelineCacheFile(const char* path, const PipelineCacheIdentity& device,
                                        std::vector<uint8_t>& data, uint64_t* file_bytes);
