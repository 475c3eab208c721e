/*
 * Turns GLSL text into shader modules, looking first among modules made in this run, then in
 * SPIR-V loaded from disk, and compiling only when both miss. New SPIR-V is appended to the cache
 * file at once, so the next start can skip the compile. The driver's pipeline cache is kept in a
 * second file, read at load and replaced as a whole on save. CreateShaderCompiler has to run
 * before anything is compiled, and LoadShaderCaches needs the Vulkan device and should precede the
 * first shader request, or the disk copy goes unused.
 */
#include "render/shader_cache.h"

#include <shaderc/shaderc.h>
#include <spirv-tools/libspirv.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/regular_files.h"
#include "render/vulkan_device.h"

ShaderCacheStats g_shader_stats;
VkPipelineCache g_pcache = VK_NULL_HANDLE;

namespace {
constexpr uint32_t kSpirvMagicWord = 0x07230203;

shaderc_compiler_t compiler = nullptr;
std::unordered_map<std::string, VkShaderModule> text_modules[2];  // by kind
uint32_t module_count = 0;  // texts of both kinds, numbered in first-use order
std::unordered_map<VkShaderModule, uint32_t> module_index;
// One map serves both kinds, because the key already depends on the kind.
SpirvMap spirv_map;
// Stays open after loading so that new records can be appended; when null, shaders still compile
// but are not kept.
FILE* spirv_file = nullptr;
bool dump_shaders = false;

// A record is an 8-byte key, a 4-byte word count and the words, in native byte order: 250 words
// take 12 + 1000 = 1012 bytes. ReadSpirvCacheFile relies on this exact layout.
void WriteSpirvRecord(FILE* f, uint64_t key, const std::vector<uint32_t>& words) {
    uint32_t count = static_cast<uint32_t>(words.size());
    std::fwrite(&key, 8, 1, f);
    std::fwrite(&count, 4, 1, f);
    std::fwrite(words.data(), 4, words.size(), f);
}

// The index is the one GetShaderIndex returns, so a dump can be matched to it: fragment shader 7
// becomes shaders/0007.frag. If the file cannot be opened, the dump is skipped.
void DumpShaderText(std::string_view text, uint32_t kind, uint32_t index) {
    mkdir("shaders", 0777);
    char name[64];
    std::snprintf(name, sizeof name, "shaders/%04u.%s", index, kind == kVertexShader ? "vert" : "frag");
    if (FILE* f = std::fopen(name, "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

std::vector<uint32_t> CompileGlsl(std::string_view text, uint32_t kind) {
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
    // IsValidSpirv validates for the same Vulkan version. Change the two together, or modules
    // compiled here may be refused when read back.
    shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
    shaderc_compilation_result_t result = shaderc_compile_into_spv(
        compiler, text.data(), text.size(), kind == kVertexShader ? shaderc_vertex_shader : shaderc_fragment_shader,
        "nv2a", "main", options);
    shaderc_compile_options_release(options);
    if (shaderc_result_get_compilation_status(result) != shaderc_compilation_status_success) {
        // The text is a string_view without a guaranteed terminator, so it is printed with an
        // explicit length.
        LogLine("shader compile failed:\n%s\n----\n%.*s", shaderc_result_get_error_message(result),
                static_cast<int>(text.size()), text.data());
        FatalError("GLSL compilation failed");
    }
    size_t length = shaderc_result_get_length(result);
    // The length is in bytes. The words are copied out because the result owns them and is
    // released next.
    std::vector<uint32_t> words(length / 4);
    std::memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * 4);
    shaderc_result_release(result);
    return words;
}

void CreatePipelineCache(const std::vector<uint8_t>& data) {
    auto ci = VkStruct<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    ci.initialDataSize = data.size();
    ci.pInitialData = data.empty() ? nullptr : data.data();
    // The driver may still refuse data whose header looked right, so a failure here is retried
    // with no data; only a failure of the empty cache reaches VK_CHECK.
    if (vkCreatePipelineCache(g_dev, &ci, nullptr, &g_pcache) == VK_SUCCESS) return;
    LogLine("shader cache: %s was rejected; starting with an empty pipeline cache", kPipelineCachePath);
    ci.initialDataSize = 0;
    ci.pInitialData = nullptr;
    VK_CHECK(vkCreatePipelineCache(g_dev, &ci, nullptr, &g_pcache));
}

// Vulkan's own header of pipeline-cache data: length, version, vendor, device, UUID.
constexpr size_t kPipelineHeaderBytes = 16 + VK_UUID_SIZE;

// Data for another device or driver is left out rather than handed to the driver.
bool PipelineHeaderFitsDevice(const uint8_t* header_bytes, uint64_t file_size, const PipelineCacheIdentity& device) {
    // The stated header length must cover the 32 bytes compared here and cannot exceed the file.
    // Vendor, device and cache UUID must then all match, the UUID being what a driver changes when
    // its cached data is no longer compatible.
    uint32_t header[4];
    std::memcpy(header, header_bytes, 16);
    return header[0] >= kPipelineHeaderBytes && header[0] <= file_size &&
           header[1] == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && header[2] == device.vendor_id &&
           header[3] == device.device_id && std::memcmp(header_bytes + 16, device.uuid, VK_UUID_SIZE) == 0;
}

PipelineCacheIdentity ThisDevice() {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(g_pdev, &props);
    PipelineCacheIdentity device;
    device.vendor_id = props.vendorID;
    device.device_id = props.deviceID;
    std::memcpy(device.uuid, props.pipelineCacheUUID, VK_UUID_SIZE);
    return device;
}

// Cached words are the program's own file, which anything may have damaged: only
// a module that passes SPIR-V validation reaches the driver.
bool IsValidSpirv(const std::vector<uint32_t>& words) {
    // Created on the first call and reused, so loading many records does not build a context for
    // each.
    static const spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
    // Needs at least one word, which the reader ensures by refusing a zero count. Comparing the
    // magic in native order also turns away byte-swapped modules.
    return words[0] == kSpirvMagicWord &&
           spvValidateBinary(context, words.data(), words.size(), nullptr) == SPV_SUCCESS;
}
}  // namespace

// Folds in each byte by xor and multiply, from a seed chosen by kind, so the same text as vertex
// and fragment shader starts from different values. Keys are stored on disk: a change to the
// seeds, the multiplier or the steps makes existing records unfindable. The unsigned char keeps
// bytes from 0x80 up from being sign-extended.
uint64_t GlslCacheKey(std::string_view text, uint32_t kind) {
    uint64_t h = kind == kVertexShader ? 0x14650FB0739D0383ull : 0x8A5276090CD77F96ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    return h ^ text.size();
}

// The length is in bytes, as Vulkan expects for codeSize, and must be a multiple of 4; callers
// multiply their word count.
VkShaderModule CreateShaderModule(const void* bytes, size_t length) {
    auto ci = VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    ci.codeSize = length;
    ci.pCode = static_cast<const uint32_t*>(bytes);
    VkShaderModule m;
    VK_CHECK(vkCreateShaderModule(g_dev, &ci, nullptr, &m));
    return m;
}

void CreateShaderCompiler() {
    compiler = shaderc_compiler_initialize();
    if (!compiler) FatalError("shaderc_compiler_initialize failed");
    dump_shaders = std::getenv("TW_DUMP_SHADERS") != nullptr;
}

VkShaderModule GetShaderModule(std::string_view text, uint32_t kind) {
    auto& modules = text_modules[kind == kVertexShader ? 0 : 1];
    // The table is keyed by the full text and owns a copy of it, so the caller's buffer need not
    // outlive the call.
    auto hit = modules.find(std::string(text));
    if (hit != modules.end()) return hit->second;

    uint32_t index = module_count;
    uint64_t key = GlslCacheKey(text, kind);
    VkShaderModule module;
    auto cached = spirv_map.find(key);
    // Dumping bypasses the disk copy, so each text is compiled and written out on first use even
    // when its SPIR-V is already known.
    if (cached != spirv_map.end() && !dump_shaders) {
        module = CreateShaderModule(cached->second.data(), cached->second.size() * 4);
        g_shader_stats.shaders_from_disk++;
    } else {
        uint64_t start = PerfCounterNow();
        if (dump_shaders) DumpShaderText(text, kind, index);
        std::vector<uint32_t> words = CompileGlsl(text, kind);
        module = CreateShaderModule(words.data(), words.size() * 4);
        if (spirv_file) {
            WriteSpirvRecord(spirv_file, key, words);
            // Flushed per record so that a later crash does not lose it; a record cut short is
            // dropped by the next load.
            std::fflush(spirv_file);
        }
        // The move comes last because both the module and the file record were made from these
        // words.
        spirv_map[key] = std::move(words);
        g_shader_stats.shaders_compiled++;
        g_shader_stats.compile_ms += ElapsedMs(start);
    }
    module_count++;
    module_index[module] = index;
    modules.emplace(std::string(text), module);
    return module;
}

// Goes through GetShaderModule, so asking for the index of a new text compiles or loads it and
// assigns the next number.
uint32_t GetShaderIndex(std::string_view text, uint32_t kind) {
    auto it = module_index.find(GetShaderModule(text, kind));
    return it == module_index.end() ? 0xFFFFFFFF : it->second;
}

// Records read before any damage stay in the map and are counted, so a damaged tail costs only
// what follows it. When a key occurs twice, the later record wins.
SpirvFileState ReadSpirvCacheFile(const char* path, SpirvMap& map, size_t* records_read) {
    *records_read = 0;
    RegularFile opened = OpenRegularFileForReading(path);
    if (opened.state == RegularFileState::kNotRegular) return SpirvFileState::kNotRegular;
    if (!opened.file) return SpirvFileState::kMissing;
    FILE* f = opened.file;
    char magic[8];
    if (opened.size < 8 || std::fread(magic, 1, 8, f) != 8 || std::memcmp(magic, kSpirvCacheMagic, 8) != 0) {
        std::fclose(f);
        return SpirvFileState::kBadHeader;
    }
    uint64_t remaining = opened.size - 8;
    SpirvFileState state = SpirvFileState::kComplete;
    // A 420-byte file leaves 412 after the magic; a record of 100 words takes 12 + 400 and brings
    // this to 0, while a count of 101 would need 404 of the 400 bytes left and ends the read.
    // Testing for 12 bytes first keeps the subtraction from wrapping.
    while (remaining > 0) {
        uint64_t key;
        uint32_t count;
        // A record must fit in what is left of the file: a damaged count never
        // makes a large allocation.
        if (remaining < 12 || std::fread(&key, 8, 1, f) != 1 || std::fread(&count, 4, 1, f) != 1 || count == 0 ||
            count > kMaxSpirvWords || uint64_t{count} * 4 > remaining - 12) {
            state = SpirvFileState::kDamagedTail;
            break;
        }
        std::vector<uint32_t> words(count);
        if (std::fread(words.data(), 4, count, f) != count || !IsValidSpirv(words)) {
            state = SpirvFileState::kDamagedTail;
            break;
        }
        remaining -= 12 + uint64_t{count} * 4;
        map[key] = std::move(words);
        ++*records_read;
    }
    std::fclose(f);
    return state;
}

// Size and header are checked before the buffer is allocated, so an oversized or foreign file
// costs no large read. The data is left empty in every state except kRead.
PipelineFileState ReadPipelineCacheFile(const char* path, const PipelineCacheIdentity& device,
                                        std::vector<uint8_t>& data, uint64_t* file_bytes) {
    data.clear();
    *file_bytes = 0;
    RegularFile opened = OpenRegularFileForReading(path);
    if (opened.state == RegularFileState::kNotRegular) return PipelineFileState::kNotRegular;
    if (!opened.file) return PipelineFileState::kMissing;
    *file_bytes = opened.size;
    PipelineFileState state = PipelineFileState::kRead;
    uint8_t header[kPipelineHeaderBytes];
    if (opened.size == 0) {
        state = PipelineFileState::kUnreadable;
    } else if (opened.size > kMaxPipelineCacheBytes) {
        state = PipelineFileState::kTooLarge;
        *file_bytes = 0;
    } else if (opened.size < kPipelineHeaderBytes || std::fread(header, 1, sizeof header, opened.file) != sizeof header) {
        state = PipelineFileState::kForeign;
    } else if (!PipelineHeaderFitsDevice(header, opened.size, device)) {
        state = PipelineFileState::kForeign;
    } else {
        data.resize(opened.size);
        // The stream is already past the header, so those bytes come from the local copy and only
        // the rest is read.
        std::memcpy(data.data(), header, sizeof header);
        size_t rest = data.size() - sizeof header;
        if (std::fread(data.data() + sizeof header, 1, rest, opened.file) != rest) {
            data.clear();
            state = PipelineFileState::kUnreadable;
        }
    }
    std::fclose(opened.file);
    return state;
}

void LoadShaderCaches() {
    mkdir("cache", 0777);
    size_t records = 0;
    switch (ReadSpirvCacheFile(kSpirvCachePath, spirv_map, &records)) {
        case SpirvFileState::kNotRegular:
            LogLine("shader cache: %s is not a regular file; shaders are compiled and not kept", kSpirvCachePath);
            break;
        case SpirvFileState::kBadHeader:
            LogLine("shader cache: %s is not a shader cache; rebuilding it", kSpirvCachePath);
            std::remove(kSpirvCachePath);
            break;
        case SpirvFileState::kDamagedTail:
            LogLine("shader cache: %s is damaged after %zu records; dropping the rest", kSpirvCachePath, records);
            break;
        // A missing file is normal on a first start and, like a complete one, needs no message.
        default:
            break;
    }
    // Opened only after reading has finished. The magic and surviving records are written again
    // from the map, which leaves out a damaged tail and repeated keys.
    spirv_file = OpenRegularFileForWriting(kSpirvCachePath);
    if (spirv_file) {
        std::fwrite(kSpirvCacheMagic, 1, 8, spirv_file);
        for (const auto& [key, words] : spirv_map) WriteSpirvRecord(spirv_file, key, words);
        std::fflush(spirv_file);
    }

    std::vector<uint8_t> data;
    uint64_t file_bytes = 0;
    switch (ReadPipelineCacheFile(kPipelineCachePath, ThisDevice(), data, &file_bytes)) {
        case PipelineFileState::kNotRegular:
            LogLine("shader cache: %s is not a regular file; starting with an empty pipeline cache", kPipelineCachePath);
            break;
        case PipelineFileState::kTooLarge:
            LogLine("shader cache: %s is larger than %llu MB; starting with an empty pipeline cache", kPipelineCachePath,
                    static_cast<unsigned long long>(kMaxPipelineCacheBytes >> 20));
            break;
        case PipelineFileState::kForeign:
            LogLine("shader cache: %s does not fit this device; starting with an empty pipeline cache",
                    kPipelineCachePath);
            break;
        default:
            break;
    }
    // Runs whatever the read returned: empty data simply creates an empty cache, so g_pcache is
    // usable either way.
    CreatePipelineCache(data);
    LogLine("shader cache: %zu SPIR-V shaders, %llu KB of pipeline data", spirv_map.size(),
            static_cast<unsigned long long>(file_bytes / 1024));
}

void SavePipelineCache() {
    if (g_shader_stats.pipelines_since_save == 0) return;
    // Reset before the attempt, so a failed save is not repeated until another pipeline has been
    // counted.
    g_shader_stats.pipelines_since_save = 0;
    size_t size = 0;
    // The first call only asks for the size, and the second fills the buffer. If the cache grew in
    // between, the second returns VK_INCOMPLETE and the save is abandoned.
    if (vkGetPipelineCacheData(g_dev, g_pcache, &size, nullptr) != VK_SUCCESS || size == 0) return;
    std::vector<uint8_t> data(size);
    if (vkGetPipelineCacheData(g_dev, g_pcache, &size, data.data()) != VK_SUCCESS) return;
    // The second call may deliver fewer bytes than announced, so the buffer is trimmed to what was
    // written.
    data.resize(size);
    FILE* f = OpenRegularFileForWriting(kPipelineCacheTempPath);
    if (!f) return;
    bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered bytes may reach the disk only at close, so an error there also counts as a failed
    // write.
    if (std::fclose(f) != 0) written = false;
    // Replacing by rename keeps the old file whole until the new one is complete.
    if (written && std::rename(kPipelineCacheTempPath, kPipelineCachePath) == 0) return;
    // Reached when the write or the rename failed; the partial file goes and the previous cache
    // stays in place.
    std::remove(kPipelineCacheTempPath);
}
