// The shader and pipeline cache files: damaged files read without harm, and the
// caches written by one run and used by the next (in child processes, since the
// device comes up once per process).
#include <gtest/gtest.h>
#include <shaderc/shaderc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "render/shader_cache.h"
#include "support/child_process.h"

namespace TW_TEST_FILE_ID {

// Builds one cache record: an 8-byte key, a 4-byte word count, then the words, all in the host's
// byte order, so a record is 12 bytes plus 4 per word. The default count_override of 0xFFFFFFFF
// means "use the real count"; another value lets the stated count disagree with the data.
// Record(3, {kSpv}, 0x0FFFFFFF) is 16 bytes long but claims 0x0FFFFFFF words.
std::string Record(uint64_t key, std::vector<uint32_t> words, uint32_t count_override = 0xFFFFFFFF) {
    uint32_t count = count_override != 0xFFFFFFFF ? count_override : static_cast<uint32_t>(words.size());
    std::string out(reinterpret_cast<const char*>(&key), 8);
    out.append(reinterpret_cast<const char*>(&count), 4);
    out.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    return out;
}

// The length is given, so exactly eight characters are taken and no terminator is looked for.
const std::string kMagic(kSpirvCacheMagic, 8);
constexpr uint32_t kSpv = 0x07230203;

// A real module: the reader keeps only records that pass SPIR-V validation.
std::vector<uint32_t> CompiledModule(const char* glsl, shaderc_shader_kind kind) {
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compilation_result_t result =
        shaderc_compile_into_spv(compiler, glsl, std::strlen(glsl), kind, "test", "main", nullptr);
    // shaderc gives the length in bytes, hence the division by 4 to get SPIR-V words.
    std::vector<uint32_t> words(shaderc_result_get_length(result) / 4);
    // The bytes belong to the result object, so they must be copied out before it is released.
    std::memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * 4);
    shaderc_result_release(result);
    shaderc_compiler_release(compiler);
    return words;
}
// Both modules are compiled while the program's globals are initialised, before a test body runs.
// They stand below CompiledModule's other inputs and above their users, since globals of one
// source file are initialised from top to bottom.
const std::vector<uint32_t> kVertexModule =
    CompiledModule("#version 450\nvoid main() { gl_Position = vec4(1.0); }\n", shaderc_vertex_shader);
const std::vector<uint32_t> kFragmentModule = CompiledModule(
    "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(0.5); }\n", shaderc_fragment_shader);

// The module with words damaged after its header: the key, the count and the first
// word stay right.
std::vector<uint32_t> DamagedModule(std::vector<uint32_t> words) {
    // A SPIR-V header is five words, so index 5 is the first word behind it; after that every
    // third word changes (5, 8, 11 and so on). XOR with a nonzero mask always alters the word. The
    // length stays the same, so a record built from the result still has a matching count.
    for (size_t i = 5; i < words.size(); i += 3) words[i] ^= 0x5A5A0F0Fu;
    return words;
}

// Reading stops at the first bad record and does not look for a good one behind it: "word count 0"
// has good2 after the bad record and still expects 1, and "not SPIR-V" has good1 after it and
// expects 0. What came before the bad record is kept.
TEST(SpirvCacheFile, DamagedFilesKeepOnlyTheirWholeRecords) {
    std::string folder = MakeTempFolder("spirv");
    std::string good1 = Record(1, kVertexModule), good2 = Record(2, kFragmentModule);
    // The records field is checked against both the reported count and the map's size. The two
    // agree because no case repeats a key. The cuts fall at different depths: two bytes short
    // leaves half of the last word, and substr(0, 5) leaves five of the key's eight bytes.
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
        {"SPIR-V magic over damaged words", kMagic + good1 + Record(3, DamagedModule(kFragmentModule)) + good2,
         SpirvFileState::kDamagedTail, 1},
        {"SPIR-V magic and nothing else", kMagic + Record(3, {kSpv}), SpirvFileState::kDamagedTail, 0},
        {"wrong magic", "TWSPV000" + good1, SpirvFileState::kBadHeader, 0},
        {"shorter than the magic", "TWSP", SpirvFileState::kBadHeader, 0},
        {"empty", "", SpirvFileState::kBadHeader, 0},
    };
    for (const Case& k : cases) {
        std::string path = folder + "/spirv.bin";
        WriteFileBytes(path, k.bytes);
        SpirvMap map;
        // A start value that no case expects, so a reader that returns without setting the count
        // fails the check, even where 0 is expected.
        size_t records = 99;
        EXPECT_EQ(ReadSpirvCacheFile(path.c_str(), map, &records), k.state) << k.name;
        EXPECT_EQ(records, k.records) << k.name;
        EXPECT_EQ(map.size(), k.records) << k.name;
    }

    // The same key twice: the later record wins.
    std::string path = folder + "/spirv.bin";
    // Both records are valid, so the state is kComplete and the repeated key is no damage. The
    // record count is not checked here, only which module the key ends up with.
    WriteFileBytes(path, kMagic + Record(7, kVertexModule) + Record(7, kFragmentModule));
    SpirvMap map;
    size_t records;
    EXPECT_EQ(ReadSpirvCacheFile(path.c_str(), map, &records), SpirvFileState::kComplete);
    EXPECT_EQ(map[7], kFragmentModule);
    SpirvMap none;
    // A missing file has a state of its own, apart from the kBadHeader of an empty or foreign
    // file.
    EXPECT_EQ(ReadSpirvCacheFile((folder + "/absent.bin").c_str(), none, &records), SpirvFileState::kMissing);
}

// Vulkan's header of pipeline-cache data, then the driver's own bytes.
std::string PipelineFile(const PipelineCacheIdentity& device, uint32_t header_length, uint32_t version,
                         size_t body_bytes) {
    // Four 32-bit words make 16 bytes, and the 16-byte UUID brings the header to 32. With 100 body
    // bytes the file is 132 bytes long, whatever header_length claims.
    uint32_t header[4] = {header_length, version, device.vendor_id, device.device_id};
    std::string out(reinterpret_cast<const char*>(header), 16);
    out.append(reinterpret_cast<const char*>(device.uuid), VK_UUID_SIZE);
    // A repeatable pattern instead of zeros; the cast keeps the low byte, so i = 37 gives 259,
    // stored as 3.
    for (size_t i = 0; i < body_bytes; ++i) out.push_back(static_cast<char>(i * 7));
    return out;
}

TEST(PipelineCacheFile, OnlyARegularFileWithThisDevicesHeaderIsRead) {
    std::string folder = MakeTempFolder("pcache");
    PipelineCacheIdentity device;
    device.vendor_id = 0x10005;
    device.device_id = 0x1234;
    std::memcpy(device.uuid, "0123456789abcdef", VK_UUID_SIZE);
    PipelineCacheIdentity other = device;
    // One flipped bit in the UUID, with vendor and device ids left equal, so a reader that
    // compared just the ids would wrongly accept this file.
    other.uuid[3] ^= 1;
    const std::string good = PipelineFile(device, 32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, 100);
    // The lengths sit around the limits: 500 is more than the file's 132 bytes, 16 leaves out the
    // UUID, and substr(0, 31) is one byte short of a header. An empty file is kUnreadable, not
    // kForeign.
    struct Case {
        const char* name;
        std::string bytes;
        PipelineFileState state;
    } cases[] = {
        {"this device's data", good, PipelineFileState::kRead},
        {"another device's data", PipelineFile(other, 32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, 100),
         PipelineFileState::kForeign},
        {"another header version", PipelineFile(device, 32, 2, 100), PipelineFileState::kForeign},
        {"header longer than the file", PipelineFile(device, 500, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, 100),
         PipelineFileState::kForeign},
        {"header length too short", PipelineFile(device, 16, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, 100),
         PipelineFileState::kForeign},
        {"shorter than a header", good.substr(0, 31), PipelineFileState::kForeign},
        {"empty", "", PipelineFileState::kUnreadable},
    };
    const std::string path = folder + "/pipelines.bin";
    for (const Case& k : cases) {
        WriteFileBytes(path, k.bytes);
        // Filled beforehand so that a refused file must leave the vector empty; stale bytes would
        // show up in the comparison below.
        std::vector<uint8_t> data{1, 2, 3};
        uint64_t file_bytes = 0;
        EXPECT_EQ(ReadPipelineCacheFile(path.c_str(), device, data, &file_bytes), k.state) << k.name;
        // The file's size is reported even when its contents are refused, for instance 132 for
        // another device's data.
        EXPECT_EQ(file_bytes, k.bytes.size()) << k.name;
        // An accepted file comes back whole, with its header, since Vulkan expects the header as
        // part of the initial cache data.
        EXPECT_EQ(std::string(data.begin(), data.end()), k.state == PipelineFileState::kRead ? k.bytes : "")
            << k.name;
    }

    // Over the cap, even with a good header: refused without reading (a sparse file).
    WriteFileBytes(path, good);
    // Here truncate makes the file longer, to one byte over the cap. The added range reads as
    // zeros and the good header stays in front, so size alone decides the result.
    ASSERT_EQ(truncate(path.c_str(), kMaxPipelineCacheBytes + 1), 0);
    std::vector<uint8_t> data;
    uint64_t file_bytes = 1;
    EXPECT_EQ(ReadPipelineCacheFile(path.c_str(), device, data, &file_bytes), PipelineFileState::kTooLarge);
    EXPECT_TRUE(data.empty());
    // Unlike the kForeign cases, a file over the cap reports a size of 0; the start value of 1
    // proves that it was set.
    EXPECT_EQ(file_bytes, 0u);
    // Removing the file sets up the kMissing check and also frees the name for the mkdir below,
    // which would fail on an existing path.
    unlink(path.c_str());
    EXPECT_EQ(ReadPipelineCacheFile(path.c_str(), device, data, &file_bytes), PipelineFileState::kMissing);
    // Not regular files: a folder, and a named pipe that no one writes (opening it must not wait).
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    EXPECT_EQ(ReadPipelineCacheFile(path.c_str(), device, data, &file_bytes), PipelineFileState::kNotRegular);
    // A plain blocking open of a pipe for reading waits until a writer appears. These calls run in
    // the test process itself, without the child's timeout, so such an open would hang the suite.
    const std::string fifo = folder + "/fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(ReadPipelineCacheFile(fifo.c_str(), device, data, &file_bytes), PipelineFileState::kNotRegular);
    SpirvMap map;
    size_t records;
    EXPECT_EQ(ReadSpirvCacheFile(fifo.c_str(), map, &records), SpirvFileState::kNotRegular);
    // At this point path is still the folder made above.
    EXPECT_EQ(ReadSpirvCacheFile(path.c_str(), map, &records), SpirvFileState::kNotRegular);
}

TEST(ShaderCacheKey, DependsOnKindTextAndLength) {
    // The same text can be compiled as either stage, with different SPIR-V, so the kind must be
    // part of the key.
    EXPECT_NE(GlslCacheKey("void main(){}", kVertexShader), GlslCacheKey("void main(){}", kFragmentShader));
    EXPECT_NE(GlslCacheKey("a", kVertexShader), GlslCacheKey("b", kVertexShader));
    // The empty text is the seed XOR length 0.
    EXPECT_EQ(GlslCacheKey("", kVertexShader), 0x14650FB0739D0383ull);
    // The two fixed values pin the seeds of both kinds. A change to them would give shaders new
    // keys, and records in existing cache files would no longer be found.
    EXPECT_EQ(GlslCacheKey("", kFragmentShader), 0x8A5276090CD77F96ull);
}

// The folder in which the program keeps cache/ and tarnwick.ini, for a run whose
// files all lie below `root`, and the child's options that make it use that folder.
// Today that is the program's working folder.
ChildOptions DataFolderOptions(const std::string& root, std::string* data_folder) {
    ChildOptions options;
    options.working_folder = root;
    *data_folder = root;
    return options;
}

// Tests build the paths of cache/ and tarnwick.ini from data, not root, so a change of the data
// folder needs an edit in DataFolderOptions alone.
struct RunFolder {
    std::string root;
    std::string data;  // where cache/ and tarnwick.ini are
    ChildOptions options;
};

// The counts start at 99, which no test expects. If the child dies before printing its line, the
// values stay 99 and the checks fail instead of passing on zeros.
struct CacheRun {
    ChildResult result;
    unsigned compiled = 99, from_disk = 99, errors = 99;
};

CacheRun RunCaches(const RunFolder& folder, std::map<std::string, std::string> env = {}) {
    // A copy, so variables given for one run, such as TW_DUMP_SHADERS, do not carry over to the
    // next run in the same folder.
    ChildOptions options = folder.options;
    for (auto& [name, value] : env) options.env[name] = value;
    // Set after the caller's variables, so validation is on whatever env holds.
    options.env["TW_VK_VALIDATION"] = "1";
    options.timeout_seconds = 30;  // a file that blocks start-up fails the run, not the suite
    CacheRun run;
    run.result = RunChild({RENDER_CHILD, "caches"}, options);
    // sscanf stops at the first mismatch, so this text must match the start of the child's
    // standard output in wording and order. Fields after a mismatch keep their 99. The log
    // messages that tests search for come from standard error instead.
    std::sscanf(run.result.out.c_str(), "compiled=%u from_disk=%u validation_errors=%u", &run.compiled,
                &run.from_disk, &run.errors);
    return run;
}

// A fresh run folder; with settings, a small window.
RunFolder NewRunFolder(const char* tag, bool with_settings = true) {
    RunFolder folder;
    folder.root = MakeTempFolder(tag);
    folder.options = DataFolderOptions(folder.root, &folder.data);
    // The result is not checked because the folder already exists while data equals root; the call
    // matters once data is a folder below it.
    mkdir(folder.data.c_str(), 0777);
    if (with_settings) WriteFileBytes(folder.data + "/tarnwick.ini", "[Display]\nWindowWidth=320\nWindowHeight=240\n");
    return folder;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(RendererCaches, SecondRunTakesShadersAndPipelinesFromDisk) {
    RunFolder folder = NewRunFolder("caches");
    CacheRun first = RunCaches(folder);
    ASSERT_EQ(first.result.exit_code, 0) << first.result.err;
    // One vertex and one fragment shader, so compiled and from_disk add up to 2 in a good run.
    EXPECT_EQ(first.compiled, 2u);
    EXPECT_EQ(first.from_disk, 0u);
    EXPECT_EQ(first.errors, 0u) << first.result.err;
    EXPECT_NE(first.result.err.find("vulkan: "), std::string::npos);
    EXPECT_NE(first.result.err.find("shader cache: 0 SPIR-V shaders, 0 KB of pipeline data"), std::string::npos);
    std::string pipelines = ReadFileBytes(folder.data + "/cache/pipelines.bin");
    EXPECT_GE(pipelines.size(), 32u);  // at least Vulkan's own header
    EXPECT_FALSE(Exists(folder.data + "/cache/pipelines.bin.tmp"));

    // Same folder, new process: what the first run left on disk is all that can make from_disk 2.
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
    // The cache is full at this point, yet nothing is taken from it, because a dump needs each
    // shader's GLSL text to pass through the compiler.
    EXPECT_EQ(dumping.compiled, 2u);
    EXPECT_EQ(dumping.from_disk, 0u);
    EXPECT_NE(ReadFileBytes(folder.data + "/shaders/0000.vert").find("gl_VertexIndex"), std::string::npos);
    EXPECT_NE(ReadFileBytes(folder.data + "/shaders/0001.frag").find("sampler2D"), std::string::npos);
}

TEST(RendererCaches, DamagedCacheFilesAreIgnoredAndRebuilt) {
    RunFolder folder = NewRunFolder("badcache");
    ASSERT_EQ(RunCaches(folder).result.exit_code, 0);
    std::string spirv = ReadFileBytes(folder.data + "/cache/spirv.bin");
    SpirvMap map;
    size_t records;
    ASSERT_EQ(ReadSpirvCacheFile((folder.data + "/cache/spirv.bin").c_str(), map, &records), SpirvFileState::kComplete);
    ASSERT_EQ(records, 2u);

    // Cut inside the second record's words: the first shader still comes from disk,
    // and the rewritten file holds only whole records again.
    WriteFileBytes(folder.data + "/cache/spirv.bin", spirv.substr(0, spirv.size() - 6));
    CacheRun cut = RunCaches(folder);
    ASSERT_EQ(cut.result.exit_code, 0) << cut.result.err;
    EXPECT_EQ(cut.from_disk, 1u);
    EXPECT_EQ(cut.compiled, 1u);
    EXPECT_NE(cut.result.err.find("is damaged after 1 records"), std::string::npos) << cut.result.err;
    map.clear();
    EXPECT_EQ(ReadSpirvCacheFile((folder.data + "/cache/spirv.bin").c_str(), map, &records), SpirvFileState::kComplete);
    EXPECT_EQ(records, 2u);

    // A foreign file under the name and garbage pipeline data: both rebuilt.
    WriteFileBytes(folder.data + "/cache/spirv.bin", "not a shader cache at all");
    // 200 bytes are more than the 32-byte header, so the file is refused for what the header says
    // and not for being short.
    WriteFileBytes(folder.data + "/cache/pipelines.bin", std::string(200, '\x5A'));
    CacheRun foreign = RunCaches(folder);
    ASSERT_EQ(foreign.result.exit_code, 0) << foreign.result.err;
    EXPECT_EQ(foreign.compiled, 2u);
    EXPECT_EQ(foreign.errors, 0u) << foreign.result.err;
    EXPECT_NE(foreign.result.err.find("is not a shader cache; rebuilding it"), std::string::npos);
    EXPECT_NE(foreign.result.err.find("does not fit this device"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(folder.data + "/cache/spirv.bin").substr(0, 8), kMagic);
    EXPECT_NE(ReadFileBytes(folder.data + "/cache/pipelines.bin"), std::string(200, '\x5A'));
}

// One damaged form of a file at start-up.
struct FileForm {
    // The bytes field is used by kBytes alone; the other kinds ignore it.
    enum Kind { kBytes, kFolder, kFifo, kSparse } kind = kBytes;
    std::string bytes;
};
// 64 GiB, far over the 256 MB cap on pipeline data. The ull suffix matters: in a 32-bit int the
// shift would overflow.
constexpr uint64_t kSparseBytes = 64ull << 30;

// gtest's ASSERT macros return from the function they stand in, so it must return void. A failure
// here ends PlaceFile but not the calling test. The path must be unused for kFolder and kFifo, as
// mkdir and mkfifo fail on an existing name.
void PlaceFile(const std::string& path, const FileForm& form) {
    switch (form.kind) {
        case FileForm::kBytes: WriteFileBytes(path, form.bytes); break;
        case FileForm::kFolder: ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path; break;
        case FileForm::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path; break;
        case FileForm::kSparse:
            // truncate needs an existing file, so an empty one is created first.
            WriteFileBytes(path, "");
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kSparseBytes)), 0) << path;
            break;
    }
}

bool IsRegular(const std::string& path) {
    struct stat st;
    // Also false when nothing lies at the path.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every start with damaged caches and settings ends in a running program: the
// caches rebuilt where they are files, set aside (and left alone) where they are
// not, and the settings' defaults used where the file cannot be read.
TEST(RendererCaches, StartsWithWhateverLiesInPlaceOfItsFiles) {
    RunFolder seed = NewRunFolder("seed");
    ASSERT_EQ(RunCaches(seed).result.exit_code, 0);
    const std::string spirv = ReadFileBytes(seed.data + "/cache/spirv.bin");
    const std::string pipelines = ReadFileBytes(seed.data + "/cache/pipelines.bin");
    // The cases below write to byte 4 and cut at byte 20, so a header's worth of data must be
    // there.
    ASSERT_GE(pipelines.size(), 32u);
    // The first record's words damaged behind a right key, count and SPIR-V magic.
    std::string damaged_spirv = spirv;
    // The start is 8 bytes of file magic, 12 of key and count, and 20 of SPIR-V header, so the
    // first damaged byte is 40, then 47, 54 and on to below 420. The step of 7 is no multiple of
    // 4, so the damage falls on different bytes within the words.
    for (size_t at = 8 + 12 + 20; at < 8 + 12 + 400 && at < damaged_spirv.size(); at += 7) damaged_spirv[at] ^= 0x5A;
    // This device's header over bytes that no driver wrote.
    std::string damaged_pipelines = pipelines;
    // The bytes go behind the saved data, whose header is unchanged, so the header check still
    // passes and the contents reach the driver.
    for (int i = 0; i < 4000; ++i) damaged_pipelines.push_back(static_cast<char>(i * 37 + 11));
    std::string other_version = pipelines;
    // Byte 4 is the low byte of the header's version word on a little-endian machine, so version 1
    // becomes 2.
    other_version[4] = 2;

    const FileForm folder{FileForm::kFolder, ""}, fifo{FileForm::kFifo, ""}, sparse{FileForm::kSparse, ""};
    // Each row damages all three files at once. The settings of "wrong magic" hold zero bytes, so
    // the string is built with its length of 12; its literal is split after \x7F because the E
    // that follows would be read as another hex digit.
    struct Case {
        const char* name;
        FileForm spirv, pipelines, settings;
    } cases[] = {
        {"truncated", {FileForm::kBytes, spirv.substr(0, spirv.size() - 6)},
         {FileForm::kBytes, pipelines.substr(0, 20)},
         {FileForm::kBytes, "[Display]\nWindowWidth=320\nWindowHei"}},
        {"wrong magic", {FileForm::kBytes, "TWSPV000" + spirv.substr(8)}, {FileForm::kBytes, other_version},
         {FileForm::kBytes, std::string("\x7F" "ELF\x02\x01\x01\0\0\0\xff\xfe", 12)}},
        {"damaged body", {FileForm::kBytes, damaged_spirv}, {FileForm::kBytes, damaged_pipelines},
         {FileForm::kBytes, "[Display]\nWindowWidth=\x01\x02x\nAspect=\xff\xfe\n[Mouse]\nSensitivity=nan\n"}},
        {"folder", folder, folder, folder},
        {"named pipe", fifo, fifo, fifo},
        {"huge sparse file", sparse, sparse, sparse},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RunFolder run = NewRunFolder("damaged", false);
        const std::string spirv_path = run.data + "/cache/spirv.bin";
        const std::string pipelines_path = run.data + "/cache/pipelines.bin";
        const std::string settings_path = run.data + "/tarnwick.ini";
        // The program has not run in this folder yet, so cache/ must be made here before files are
        // placed in it.
        mkdir((run.data + "/cache").c_str(), 0777);
        PlaceFile(spirv_path, k.spirv);
        PlaceFile(pipelines_path, k.pipelines);
        PlaceFile(settings_path, k.settings);

        CacheRun started = RunCaches(run);
        const std::string& log = started.result.err;
        ASSERT_EQ(started.result.exit_code, 0) << log;
        EXPECT_EQ(started.errors, 0u) << log;
        // Only the sum is fixed, because the split depends on the damage: the truncated file can
        // still supply its first shader, while a folder or a pipe supplies none.
        EXPECT_EQ(started.compiled + started.from_disk, 2u) << log;

        if (k.spirv.kind == FileForm::kFolder || k.spirv.kind == FileForm::kFifo) {
            EXPECT_NE(log.find("cache/spirv.bin is not a regular file"), std::string::npos) << log;
            EXPECT_FALSE(IsRegular(spirv_path));
        } else {
            SpirvMap map;
            size_t records = 0;
            EXPECT_EQ(ReadSpirvCacheFile(spirv_path.c_str(), map, &records), SpirvFileState::kComplete);
            EXPECT_EQ(records, 2u) << "the cache holds every shader again";
        }
        // The comparison picks out the "damaged body" row. Its first record is the bad one, hence
        // "after 0 records".
        if (k.spirv.kind == FileForm::kBytes && k.spirv.bytes == damaged_spirv) {
            EXPECT_NE(log.find("cache/spirv.bin is damaged after 0 records"), std::string::npos) << log;
        }

        if (k.pipelines.kind == FileForm::kFolder || k.pipelines.kind == FileForm::kFifo) {
            EXPECT_NE(log.find("cache/pipelines.bin is not a regular file"), std::string::npos) << log;
        }
        // The save replaces anything but a folder.
        if (k.pipelines.kind == FileForm::kFolder) {
            EXPECT_FALSE(IsRegular(pipelines_path));
        } else {
            std::string rebuilt = ReadFileBytes(pipelines_path);
            EXPECT_GE(rebuilt.size(), 32u);
            // 16 MiB: the 64 GiB sparse file would fail this if it were still in place.
            EXPECT_LT(rebuilt.size(), 16u << 20) << "saved anew";
        }
        if (k.pipelines.kind == FileForm::kSparse) {
            EXPECT_NE(log.find("cache/pipelines.bin is larger than 256 MB"), std::string::npos) << log;
        }

        if (k.settings.kind == FileForm::kFolder || k.settings.kind == FileForm::kFifo) {
            EXPECT_NE(log.find("settings: tarnwick.ini is not a regular file; using the defaults"), std::string::npos)
                << log;
        }
        // Clears the placed files before the next case. unlink fails on a folder, which then stays
        // behind; that does no harm, as the next case gets a new run folder.
        unlink(spirv_path.c_str());
        unlink(pipelines_path.c_str());
        unlink(settings_path.c_str());
    }
}

TEST(GameWindow, ClosingTheWindowEndsTheProcessWithExitCodeZero) {
    RunFolder folder = NewRunFolder("close");
    ChildOptions options = folder.options;
    options.env["TW_VK_VALIDATION"] = "1";
    ChildResult r = RunChild({RENDER_CHILD, "close"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The exit code alone would not show Vulkan errors made during shutdown, so the child's
    // printed count is checked too.
    EXPECT_NE(r.out.find("validation_errors=0"), std::string::npos) << r.out << r.err;
}

}  // namespace TW_TEST_FILE_ID
