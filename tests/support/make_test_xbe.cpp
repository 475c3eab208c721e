// Writes a test game folder at build time: <folder>/default.xbe (DefaultTestXbe with
// the given entry point) and <folder>/entry.lin. The output is the same on every run,
// so a test program can be built to expect its digest.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/xbe_writer.h"

static bool WriteAll(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tw_make_test_xbe <folder> <entry point in hex>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const uint32_t entry = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    mkdir(folder.c_str(), 0755);
    TestXbe xbe = DefaultTestXbe(entry);
    xbe.with_tls = true;
    xbe.tls.zero_fill_size = 16;
    if (!WriteAll(folder + "/default.xbe", BuildTestXbe(xbe).bytes) || !WriteAll(folder + "/entry.lin", "test level")) {
        std::fprintf(stderr, "tw_make_test_xbe: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
