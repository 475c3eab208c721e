// The two cache-file readers on arbitrary files: neither may crash, read past the
// file or allocate beyond it, and what they keep must be what they promise: whole
// valid SPIR-V records, and pipeline data only under a header that fits the device.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/shader_cache.h"

namespace {
int input_fd = -1;
std::string input_path;
// The device the seed pipeline files were written for.
const PipelineCacheIdentity kDevice = [] {
    PipelineCacheIdentity d;
    d.vendor_id = 0x10005;
    d.device_id = 0x0000C0DE;
    std::memcpy(d.uuid, "tarnwick-fuzz-ID", VK_UUID_SIZE);
    return d;
}();
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    input_fd = memfd_create("shader-cache-input", MFD_CLOEXEC);
    if (input_fd < 0) std::abort();
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(input_fd, 0) != 0 || pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    SpirvMap map;
    size_t records = 0;
    SpirvFileState spirv = ReadSpirvCacheFile(input_path.c_str(), map, &records);
    if (spirv == SpirvFileState::kBadHeader && size >= 8 && std::memcmp(data, kSpirvCacheMagic, 8) == 0) std::abort();
    if (map.size() > records || records * 16 > size) std::abort();
    for (const auto& [key, words] : map)
        if (words.empty() || words[0] != 0x07230203 || words.size() * 4 + 20 > size) std::abort();

    std::vector<uint8_t> pipeline;
    uint64_t file_bytes = 0;
    PipelineFileState state = ReadPipelineCacheFile(input_path.c_str(), kDevice, pipeline, &file_bytes);
    if (file_bytes != size) std::abort();
    if (state == PipelineFileState::kRead) {
        if (pipeline.size() != size || std::memcmp(pipeline.data(), data, size) != 0) std::abort();
        uint32_t header_bytes;
        std::memcpy(&header_bytes, data, 4);
        if (header_bytes < 32 || header_bytes > size || std::memcmp(data + 16, kDevice.uuid, VK_UUID_SIZE) != 0)
            std::abort();
    } else if (!pipeline.empty()) {
        std::abort();
    }
    return 0;
}
