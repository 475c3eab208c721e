// Reads the BMP files that the frame dump writes (frames/%05u.bmp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Pixels of a frame dump (32 bits, rows top-down), as 0xAARRGGBB; false when unreadable.
bool ReadBmp(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint32_t>& pixels);
