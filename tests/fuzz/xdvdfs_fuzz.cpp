// Feeds arbitrary bytes to the disc-image reader as an image file: it must refuse or
// list them without crashing, looping or growing without bound. The bytes follow the
// volume descriptor's magic, so they are the root table's place and size and the
// sectors after it; the first 64 KiB of the image are zeros.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "setup/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char kMagic[] = "MICROSOFT*XBOX*MEDIA";
    std::vector<uint8_t> bytes(0x10000 + 20 + size, 0);
    std::memcpy(bytes.data() + 0x10000, kMagic, 20);
    if (size) std::memcpy(bytes.data() + 0x10000 + 20, data, size);
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file) return 0;
    DiscImage image;
    std::vector<SourceFile> list;
    std::string error;
    ReadDiscImage(image, file, list, error);
    CloseDiscImage(image);
    return 0;
}
