// The XBE loader: copies the game's executable into guest memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LoadedXbe {
    uint32_t image_base;
    uint32_t entry_point;         // decoded
    uint32_t kernel_thunk_table;  // decoded
    uint32_t tls_directory;       // 0 when there is none
};

// The published XOR keys of the XBE format.
constexpr uint32_t kXbeEntryKeyRetail = 0xA8FC57AB;
constexpr uint32_t kXbeEntryKeyDebug = 0x94859D4B;
constexpr uint32_t kXbeThunkKeyRetail = 0x5B6D40B6;
constexpr uint32_t kXbeThunkKeyDebug = 0xEFB1F152;

constexpr size_t kXbeMinimumFileSize = 384;
constexpr uint32_t kXbeSectionHeaderSize = 56;
constexpr uint32_t kXbeSectionPreload = 2;

// What the loader reads of one section header.
struct XbeSectionPlacement {
    uint32_t header_address;  // guest address of the header (inside the copied headers)
    uint32_t flags;
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_address;
    uint32_t raw_size;
};

// The checked layout of an XBE file: where its headers and sections go.
struct XbeLayout {
    LoadedXbe loaded;
    uint32_t size_of_headers;
    uint32_t size_of_image;
    std::vector<XbeSectionPlacement> sections;
};

// The problem of a file that is no XBE at all; the others follow "<file> is damaged: ".
constexpr const char* kXbeNotAnXbe = "is not an XBE";

// Reads and checks the header and section table of the file's bytes. Returns the
// empty text when the file can be placed, otherwise what is wrong: kXbeNotAnXbe, or a
// clause that follows "<file> is damaged: ". Checks that everything copied lies inside the file and inside
// guest RAM, so PlaceXbe cannot read or write out of bounds. Never ends the program.
std::string ParseXbe(const uint8_t* data, size_t size, XbeLayout& layout);
// Copies the headers and sections of a checked file into guest memory.
void PlaceXbe(const uint8_t* data, const XbeLayout& layout);

// Reads, checks and places the XBE and keeps its bytes; every failure is fatal.
LoadedXbe LoadXbe(const std::string& path);
// Copies a section's data again from the kept file image (header read from guest memory).
void LoadXbeSection(uint32_t section_header_address);
