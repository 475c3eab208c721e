// Builds Xbox disc images (XDVDFS) for tests, straight from the format: the volume
// descriptor at sector 32 of the partition, and one directory table per folder holding
// a binary tree of entries {left, right, sector, size, attributes, name length, name}.
// Written apart from the reader, so that the two check each other.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct XdvdfsNode {
    std::string name;
    bool directory = false;
    std::string data;          // a file's bytes
    uint64_t zero_bytes = 0;   // or: a file of this many zero bytes (left as a hole)
    std::vector<XdvdfsNode> children;
};

XdvdfsNode XFile(const std::string& name, const std::string& data);
XdvdfsNode XDir(const std::string& name, std::vector<XdvdfsNode> children);

// Writes the tree as an image; base 0 (partition image) or 0x18300000 (whole disc).
void WriteXdvdfsImage(const std::string& path, const XdvdfsNode& root, uint64_t base = 0);

// Raw pieces for damaged and crafted images.
struct XdvdfsRawEntry {
    uint32_t offset;  // within the table, a multiple of 4
    uint16_t left = 0, right = 0;
    uint32_t sector = 0, size = 0;
    uint8_t attributes = 0;
    std::string name;
};
constexpr uint8_t kXdvdfsDirectory = 0x10;
std::string XdvdfsTable(const std::vector<XdvdfsRawEntry>& entries, uint32_t table_bytes);
// An image with the descriptor pointing at the root table and the given bytes placed at
// partition sectors; the file is `length` bytes long (0: just past the last piece).
void WriteRawXdvdfsImage(const std::string& path, uint32_t root_sector, uint32_t root_size,
                         const std::map<uint32_t, std::string>& sectors, uint64_t length = 0, uint64_t base = 0);
