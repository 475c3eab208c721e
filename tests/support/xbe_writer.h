// Builds small XBE files for tests: headers, a certificate, sections, the entry
// point and kernel import table encoded with the retail (or debug) keys, and an
// optional TLS directory. The layout follows the XBE format; tests patch the
// bytes afterwards (PutU32) to make bad files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestXbeSection {
    std::string name = ".text";
    uint32_t flags = 2 | 4;        // preload | executable
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;     // 0: the size of data
    std::string data;              // raw bytes in the file
    uint32_t reference_count = 0;  // as the file holds it
};

struct TestXbeTls {
    uint32_t data_start = 0;
    uint32_t data_end = 0;
    uint32_t index_address = 0;
    uint32_t callbacks_address = 0;
    uint32_t zero_fill_size = 0;
    uint32_t characteristics = 0;
};

struct TestXbe {
    uint32_t base = 0x00010000;
    uint32_t entry = 0x00011000;           // decoded
    bool debug_keys = false;
    uint32_t title_id = 0;
    std::vector<uint32_t> kernel_imports;  // ordinals; the table lies in the headers, zero-terminated
    bool with_tls = false;
    TestXbeTls tls;
    std::vector<TestXbeSection> sections;
};

// One section at the entry point holding `ret`, two kernel imports, no TLS.
TestXbe DefaultTestXbe(uint32_t entry = 0x00011000);

struct BuiltXbe {
    std::string bytes;
    uint32_t size_of_headers = 0;
    uint32_t section_headers_offset = 0;  // file offset of the first section header
    uint32_t kernel_thunk_table = 0;      // guest address (decoded), 0 without imports
    uint32_t tls_directory = 0;           // guest address, 0 without TLS
    uint32_t size_of_image = 0;
};

BuiltXbe BuildTestXbe(const TestXbe& xbe);

// Header field offsets that tests patch.
constexpr size_t kXbeFieldBase = 0x104;
constexpr size_t kXbeFieldSizeOfHeaders = 0x108;
constexpr size_t kXbeFieldSizeOfImage = 0x10C;
constexpr size_t kXbeFieldSectionCount = 0x11C;
constexpr size_t kXbeFieldSectionHeaders = 0x120;
constexpr size_t kXbeFieldEntry = 0x128;
constexpr size_t kXbeFieldTls = 0x12C;
constexpr size_t kXbeFieldKernelThunk = 0x158;
// Offsets within a 56-byte section header.
constexpr size_t kSectionFieldFlags = 0, kSectionFieldVirtualAddress = 4, kSectionFieldVirtualSize = 8,
                 kSectionFieldRawAddress = 12, kSectionFieldRawSize = 16, kSectionFieldReferenceCount = 24;

void PutU32(std::string& bytes, size_t offset, uint32_t value);
uint32_t GetU32(const std::string& bytes, size_t offset);
