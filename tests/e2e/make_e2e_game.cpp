// Writes the game folder of the end-to-end program at build time: default.xbe
// (code, texts, data with a TLS template, the kernel import table; entry point and
// table encoded with the retail keys), entry.lin, and the disc file the guest reads.
// The output is the same on every run, so the program can be built to expect its digest.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_layout.h"
#include "support/xbe_writer.h"

using namespace e2e;

namespace {
bool WriteAll(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void PutText(std::string& section, uint32_t section_base, uint32_t address, const std::string& text) {
    size_t at = address - section_base;
    if (section.size() < at + text.size() + 1) section.resize(at + text.size() + 1, '\0');
    std::memcpy(&section[at], text.c_str(), text.size() + 1);
}

// The texts, each of which must end before the next address.
const std::vector<std::pair<uint32_t, std::string>> kTexts = {
    {kTextDiscFile, "D:\\MEDIA\\HELLO.TXT"},
    {kTextSaveFolder, "E:\\save"},
    {kTextSaveFile, "E:\\save\\test.dat"},
    {kTextSavePrefix, "saved: "},
    {kFmtBoot, "e2e: boot routine created thread %u"},
    {kFmtMainUp, "e2e: thread %u up, TLS %08X %08X"},
    {kFmtRead, "e2e: read %u bytes from the disc: %s"},
    {kFmtSaved, "e2e: wrote %u bytes to %s"},
    {kFmtHandoff, "e2e: threads %u and %u handed off through an event and a semaphore, %u spins until the flag"},
    {kFmtCaught, "e2e: exception %08X caught by the guest handler (%u calls), resumed in the except block"},
    {kFmtFrames, "e2e: %u frames drawn, the first at %u ms"},
    {kFmtVblank, "e2e: %u vertical blanks reached the guest interrupt routine on thread %u, %u DPCs"},
    {kFmtFailed, "e2e: FAILED at %08X (status %08X)"},
    {kFmtDone, "e2e: done, returning to the firmware\r\n"},
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_e2e_game <folder> <entry point in hex>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (std::strtoul(argv[2], nullptr, 16) != kEntry) {
        std::fprintf(stderr, "make_e2e_game: the guest code's entry is %08X\n", kEntry);
        return 2;
    }

    TestXbe xbe;
    xbe.base = kImageBase;
    xbe.entry = kEntry;
    xbe.kernel_imports.assign(std::begin(kImportedOrdinals), std::end(kImportedOrdinals));

    TestXbeSection text;
    text.name = ".text";
    text.virtual_address = kTextBase;
    text.data.assign(kTextSize, '\xCC');  // the translated functions stand in for the code bytes

    TestXbeSection rdata;
    rdata.name = ".rdata";
    rdata.flags = 2;  // preload
    rdata.virtual_address = kRdataBase;
    for (size_t i = 0; i < kTexts.size(); ++i) {
        const auto& [address, value] = kTexts[i];
        const uint32_t end = i + 1 < kTexts.size() ? kTexts[i + 1].first : kScopeTable;
        if (address + value.size() + 1 > end) {
            std::fprintf(stderr, "make_e2e_game: the text at %08X runs into %08X\n", address, end);
            return 1;
        }
        PutText(rdata.data, kRdataBase, address, value);
    }
    // The try block's scope entry: enclosing level -1, no filter routine, the except block.
    rdata.data.resize(kScopeTable - kRdataBase + 12, '\0');
    PutU32(rdata.data, kScopeTable - kRdataBase, 0xFFFFFFFF);
    PutU32(rdata.data, kScopeTable - kRdataBase + 4, 0);
    PutU32(rdata.data, kScopeTable - kRdataBase + 8, kSehTestExcept);
    // The frames: a clear colour, then each vertex as x, y, z, w and its colour.
    for (uint32_t f = 0; f < kFrameCount; ++f) {
        uint32_t at = kFrameTable - kRdataBase + f * kFrameStride;
        PutU32(rdata.data, at, kFrames[f].clear);
        for (const FrameVertex& v : kFrames[f].v) {
            const float position[4] = {v.x, v.y, 0.0f, 1.0f};
            for (float p : position) {
                uint32_t bits;
                std::memcpy(&bits, &p, 4);
                PutU32(rdata.data, at += 4, bits);
            }
            PutU32(rdata.data, at += 4, v.color);
        }
    }

    TestXbeSection data;
    data.name = ".data";
    data.flags = 2;
    data.virtual_address = kDataBase;
    data.virtual_size = kDataSize;
    data.data.assign(kDataRawSize, '\0');
    PutU32(data.data, kTlsTemplate - kDataBase, kTlsWord0);
    PutU32(data.data, kTlsTemplate - kDataBase + 4, kTlsWord1);
    PutU32(data.data, kTlsIndex - kDataBase, 0xFFFFFFFF);  // thread creation stores 0 here

    xbe.sections = {text, rdata, data};
    xbe.with_tls = true;
    xbe.tls.data_start = kTlsTemplate;
    xbe.tls.data_end = kTlsTemplate + 8;
    xbe.tls.index_address = kTlsIndex;
    xbe.tls.zero_fill_size = kTlsZeroFill;

    const BuiltXbe built = BuildTestXbe(xbe);
    if (built.kernel_thunk_table != kThunkTable) {
        std::fprintf(stderr, "make_e2e_game: the import table lies at %08X, the guest code expects %08X\n",
                     built.kernel_thunk_table, kThunkTable);
        return 1;
    }

    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/Media").c_str(), 0755);
    if (!WriteAll(folder + "/default.xbe", built.bytes) || !WriteAll(folder + "/entry.lin", "e2e level") ||
        !WriteAll(folder + "/Media/Hello.txt", "hello from the disc")) {
        std::fprintf(stderr, "make_e2e_game: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
