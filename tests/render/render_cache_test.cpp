// The shader and pipeline cache files: damaged files read without harm, and the
// caches written by one run and used by the next (in child processes, since the
// device comes up once per process).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "render/shader_cache.h"
#include "support/child_process.h"

namespace {

std::string Record(uint64_t key, std::vector<uint32_t> words, uint32_t count_override = 0xFFFFFFFF) {
    uint32_t count = count_override != 0xFFFFFFFF ? count_override : static_cast<uint32_t>(words.size());
    std::string out(reinterpret_cast<const char*>(&key), 8);
    out.append(reinterpret_cast<const char*>(&count), 4);
    out.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    return out;
}

const std::string kMagic(kSpirvCacheMagic, 8);
constexpr uint32_t kSpv = 0x07230203;

TEST(SpirvCacheFile, DamagedFilesKeepOnlyTheirWholeRecords) {
    std::string folder = MakeTempFolder("spirv");
    std::string good1 = Record(1, {kSpv, 11}), good2 = Record(2, {kSpv, 22, 23});
    struct Case {
        const char* name;
        std::string bytes;
        SpirvFileState state;
        size_t records;
    } cases[] = {
        {"magic only", kMagic, SpirvFileState::kComplete, 0},
        {"two records", kMagic + good1 + good2, SpirvFileState::kComplete, 2},
        {"last record cut in its words", kMagic + good1 + good2.substr(0, good2.size() - 2),
         SpirvFileState::kDamagedTail, 1},
        {"last record cut in its key", kMagic + good1 + good2.substr(0, 5), SpirvFileState::kDamagedTail, 1},
        {"word count 0", kMagic + good1 + Record(3, {}) + good2, SpirvFileState::kDamagedTail, 1},
        {"count beyond the file", kMagic + Record(3, {kSpv}, 0x0FFFFFFF), SpirvFileState::kDamagedTail, 0},
        {"count above the limit", kMagic + Record(3, {kSpv}, 0x1000001), SpirvFileState::kDamagedTail, 0},
        {"not SPIR-V", kMagic + Record(3, {0xDEADBEEF, 1}) + good1, SpirvFileState::kDamagedTail, 0},
        {"wrong magic", "TWSPV000" + good1, SpirvFileState::kBadHeader, 0},
        {"shorter than the magic", "TWSP", SpirvFileState::kBadHeader, 0},
        {"empty", "", SpirvFileState::kBadHeader, 0},
    };
    for (const Case& k : cases) {
        std::string path = folder + "/spirv.bin";
        WriteFileBytes(path, k.bytes);
        SpirvMap map;
        size_t records = 99;
        EXPECT_EQ(ReadSpirvCacheFile(path.c_str(), map, &records), k.state) << k.name;
        EXPECT_EQ(records, k.records) << k.name;
        EXPECT_EQ(map.size(), k.records) << k.name;
    }

    // The same key twice: the later record wins.
    std::string path = folder + "/spirv.bin";
    WriteFileBytes(path, kMagic + Record(7, {kSpv, 1}) + Record(7, {kSpv, 2, 3}));
    SpirvMap map;
    size_t records;
    EXPECT_EQ(ReadSpirvCacheFile(path.c_str(), map, &records), SpirvFileState::kComplete);
    EXPECT_EQ(map[7], (std::vector<uint32_t>{kSpv, 2, 3}));
    SpirvMap none;
    EXPECT_EQ(ReadSpirvCacheFile((folder + "/absent.bin").c_str(), none, &records), SpirvFileState::kMissing);
}

TEST(ShaderCacheKey, DependsOnKindTextAndLength) {
    EXPECT_NE(GlslCacheKey("void main(){}", kVertexShader), GlslCacheKey("void main(){}", kFragmentShader));
    EXPECT_NE(GlslCacheKey("a", kVertexShader), GlslCacheKey("b", kVertexShader));
    // The empty text is the seed XOR length 0.
    EXPECT_EQ(GlslCacheKey("", kVertexShader), 0x14650FB0739D0383ull);
    EXPECT_EQ(GlslCacheKey("", kFragmentShader), 0x8A5276090CD77F96ull);
}

struct CacheRun {
    ChildResult result;
    unsigned compiled = 99, from_disk = 99, errors = 99;
};

CacheRun RunCaches(const std::string& folder, std::map<std::string, std::string> env = {}) {
    ChildOptions options;
    options.working_folder = folder;
    options.env = std::move(env);
    options.env["TW_VK_VALIDATION"] = "1";
    CacheRun run;
    run.result = RunChild({RENDER_CHILD, "caches"}, options);
    std::sscanf(run.result.out.c_str(), "compiled=%u from_disk=%u validation_errors=%u", &run.compiled,
                &run.from_disk, &run.errors);
    return run;
}

std::string NewRunFolder(const char* tag) {
    std::string folder = MakeTempFolder(tag);
    WriteFileBytes(folder + "/tarnwick.ini", "[Display]\nWindowWidth=320\nWindowHeight=240\n");
    return folder;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(RendererCaches, SecondRunTakesShadersAndPipelinesFromDisk) {
    std::string folder = NewRunFolder("caches");
    CacheRun first = RunCaches(folder);
    ASSERT_EQ(first.result.exit_code, 0) << first.result.err;
    EXPECT_EQ(first.compiled, 2u);
    EXPECT_EQ(first.from_disk, 0u);
    EXPECT_EQ(first.errors, 0u) << first.result.err;
    EXPECT_NE(first.result.err.find("vulkan: "), std::string::npos);
    EXPECT_NE(first.result.err.find("shader cache: 0 SPIR-V shaders, 0 KB of pipeline data"), std::string::npos);
    std::string pipelines = ReadFileBytes(folder + "/cache/pipelines.bin");
    EXPECT_GE(pipelines.size(), 32u);  // at least Vulkan's own header
    EXPECT_FALSE(Exists(folder + "/cache/pipelines.bin.tmp"));

    CacheRun second = RunCaches(folder);
    ASSERT_EQ(second.result.exit_code, 0) << second.result.err;
    EXPECT_EQ(second.compiled, 0u);
    EXPECT_EQ(second.from_disk, 2u);
    EXPECT_EQ(second.errors, 0u) << second.result.err;
    EXPECT_NE(second.result.err.find("shader cache: 2 SPIR-V shaders"), std::string::npos);
    EXPECT_EQ(second.result.err.find("pipeline cache"), std::string::npos) << "the saved pipeline data was refused";

    // Dumping shaders compiles every text again, writes it out, and still caches it.
    CacheRun dumping = RunCaches(folder, {{"TW_DUMP_SHADERS", ""}});
    ASSERT_EQ(dumping.result.exit_code, 0) << dumping.result.err;
    EXPECT_EQ(dumping.compiled, 2u);
    EXPECT_EQ(dumping.from_disk, 0u);
    EXPECT_NE(ReadFileBytes(folder + "/shaders/0000.vert").find("gl_VertexIndex"), std::string::npos);
    EXPECT_NE(ReadFileBytes(folder + "/shaders/0001.frag").find("sampler2D"), std::string::npos);
}

TEST(RendererCaches, DamagedCacheFilesAreIgnoredAndRebuilt) {
    std::string folder = NewRunFolder("badcache");
    ASSERT_EQ(RunCaches(folder).result.exit_code, 0);
    std::string spirv = ReadFileBytes(folder + "/cache/spirv.bin");
    SpirvMap map;
    size_t records;
    ASSERT_EQ(ReadSpirvCacheFile((folder + "/cache/spirv.bin").c_str(), map, &records), SpirvFileState::kComplete);
    ASSERT_EQ(records, 2u);

    // Cut inside the second record's words: the first shader still comes from disk,
    // and the rewritten file holds only whole records again.
    WriteFileBytes(folder + "/cache/spirv.bin", spirv.substr(0, spirv.size() - 6));
    CacheRun cut = RunCaches(folder);
    ASSERT_EQ(cut.result.exit_code, 0) << cut.result.err;
    EXPECT_EQ(cut.from_disk, 1u);
    EXPECT_EQ(cut.compiled, 1u);
    EXPECT_NE(cut.result.err.find("is damaged after 1 records"), std::string::npos) << cut.result.err;
    map.clear();
    EXPECT_EQ(ReadSpirvCacheFile((folder + "/cache/spirv.bin").c_str(), map, &records), SpirvFileState::kComplete);
    EXPECT_EQ(records, 2u);

    // A foreign file under the name and garbage pipeline data: both rebuilt.
    WriteFileBytes(folder + "/cache/spirv.bin", "not a shader cache at all");
    WriteFileBytes(folder + "/cache/pipelines.bin", std::string(200, '\x5A'));
    CacheRun foreign = RunCaches(folder);
    ASSERT_EQ(foreign.result.exit_code, 0) << foreign.result.err;
    EXPECT_EQ(foreign.compiled, 2u);
    EXPECT_EQ(foreign.errors, 0u) << foreign.result.err;
    EXPECT_NE(foreign.result.err.find("is not a shader cache; rebuilding it"), std::string::npos);
    EXPECT_NE(foreign.result.err.find("does not fit this device"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(folder + "/cache/spirv.bin").substr(0, 8), kMagic);
    EXPECT_NE(ReadFileBytes(folder + "/cache/pipelines.bin"), std::string(200, '\x5A'));
}

TEST(GameWindow, ClosingTheWindowEndsTheProcessWithExitCodeZero) {
    ChildOptions options;
    options.working_folder = NewRunFolder("close");
    options.env["TW_VK_VALIDATION"] = "1";
    ChildResult r = RunChild({RENDER_CHILD, "close"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("validation_errors=0"), std::string::npos) << r.out << r.err;
}

}  // namespace
