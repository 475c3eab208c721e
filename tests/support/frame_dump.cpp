/*
 * Reads the whole file, then checks its signature, dimensions and exact length before copying out
 * the pixels.
 */
#include "support/frame_dump.h"

#include <cstring>

#include "support/child_process.h"

bool ReadBmp(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint32_t>& pixels) {
    std::string bytes = ReadFileBytes(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    int32_t w, h;
    std::memcpy(&w, &bytes[18], 4);
    std::memcpy(&h, &bytes[22], 4);
    if (w <= 0 || h >= 0) return false;  // the dumps run top-down
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(-h);
    // A 2 by 2 picture needs 54 + 2 * 2 * 4 = 70 bytes; on a mismatch width and height are already
    // set.
    if (bytes.size() != 54 + size_t{*width} * *height * 4) return false;
    pixels.resize(size_t{*width} * *height);
    std::memcpy(pixels.data(), &bytes[54], pixels.size() * 4);
    return true;
}
