/*
 * Turns a tree of nodes into an XDVDFS image file. PlaceFolder walks the tree with children before
 * their folder, since a folder's table lists the sectors and sizes of what it holds; Layout hands
 * out sectors and collects the bytes by offset on the way. WriteXdvdfsImage adds the descriptor
 * and shifts everything by the base, and WritePieces puts the pieces into the file.
 * WriteRawXdvdfsImage skips the layout and takes the sector contents from the caller.
 */
#include "xdvdfs_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {
// 64 bits wide, so that a 32-bit sector number times kSector cannot overflow.
constexpr uint64_t kSector = 2048;

void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct Layout {
    uint32_t next_sector = 33;  // after the volume descriptor
    std::map<uint64_t, std::string> pieces;  // partition offset -> bytes
    // Counts the sectors of zero files too, which have no piece, so that the file is made long
    // enough to hold them.
    uint64_t end = 0;

    // Rounds up to whole sectors: 5000 bytes take (5000 + 2047) / 2048 = 3. Zero bytes take none,
    // so the returned sector is then also the next caller's.
    uint32_t Allocate(uint64_t bytes) {
        uint32_t first = next_sector;
        next_sector += static_cast<uint32_t>((bytes + kSector - 1) / kSector);
        end = std::max<uint64_t>(end, static_cast<uint64_t>(next_sector) * kSector);
        return first;
    }
};

struct Placed {
    const XdvdfsNode* node;
    uint32_t sector;
    uint32_t size;
};

// Entries sorted by name form a balanced tree: the middle one is the root, laid out
// first, then its left and right subtrees. Entries do not cross sector boundaries.
void LayTree(const std::vector<Placed>& sorted, size_t lo, size_t hi, std::vector<XdvdfsRawEntry>& out,
             uint32_t& cursor, uint16_t* link) {
    // An empty range leaves the link at 0, which means no child.
    if (lo >= hi) return;
    size_t mid = lo + (hi - lo) / 2;
    const Placed& p = sorted[mid];
    // 14 fixed bytes and the name, rounded up to 4 because links count in units of 4 bytes: an
    // 11-letter name takes 28.
    uint32_t bytes = (14 + static_cast<uint32_t>(p.node->name.size()) + 3) & ~3u;
    // At cursor 2040 an entry of 28 bytes would end in the next sector, so it starts at 2048
    // instead.
    if (cursor / kSector != (cursor + bytes - 1) / kSector) cursor = static_cast<uint32_t>((cursor / kSector + 1) * kSector);
    XdvdfsRawEntry e;
    e.offset = cursor;
    e.sector = p.sector;
    e.size = p.size;
    e.attributes = p.node->directory ? kXdvdfsDirectory : 0x20;
    e.name = p.node->name;
    cursor += bytes;
    if (link) *link = static_cast<uint16_t>(e.offset / 4);
    // An index and not a reference, because the calls below grow the vector and may move its
    // entries.
    size_t index = out.size();
    out.push_back(e);
    uint16_t left = 0, right = 0;
    LayTree(sorted, lo, mid, out, cursor, &left);
    LayTree(sorted, mid + 1, hi, out, cursor, &right);
    out[index].left = left;
    out[index].right = right;
}

// Places a folder's children, then its table; returns the table's sector and size.
std::pair<uint32_t, uint32_t> PlaceFolder(const XdvdfsNode& folder, Layout& layout) {
    std::vector<Placed> placed;
    for (const XdvdfsNode& child : folder.children) {
        if (child.directory) {
            auto [sector, size] = PlaceFolder(child, layout);
            placed.push_back({&child, sector, size});
        } else {
            uint64_t bytes = child.zero_bytes ? child.zero_bytes : child.data.size();
            uint32_t sector = layout.Allocate(bytes);
            // A zero file gets its sectors but no piece: they stay a hole in the image.
            if (!child.zero_bytes && !child.data.empty()) layout.pieces[sector * kSector] = child.data;
            // An empty file records sector 0, as Allocate reserved nothing for it.
            placed.push_back({&child, bytes ? sector : 0, static_cast<uint32_t>(bytes)});
        }
    }
    // An empty folder gets no table, just sector 0 and size 0.
    if (placed.empty()) return {0, 0};
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.node->name < b.node->name; });
    std::vector<XdvdfsRawEntry> entries;
    uint32_t cursor = 0;
    LayTree(placed, 0, placed.size(), entries, cursor, nullptr);
    uint32_t table_bytes = static_cast<uint32_t>((cursor + kSector - 1) / kSector * kSector);
    uint32_t sector = layout.Allocate(table_bytes);
    layout.pieces[sector * kSector] = XdvdfsTable(entries, table_bytes);
    return {sector, table_bytes};
}

void WritePieces(const std::string& path, const std::map<uint64_t, std::string>& pieces, uint64_t length) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    for (auto& [offset, bytes] : pieces) {
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write to " + path);
    }
    // Sets the length both ways: trailing holes are added, and a length before the end of the last
    // piece cuts the image short.
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) throw std::runtime_error("cannot size " + path);
    ::close(fd);
}

std::string Descriptor(uint32_t root_sector, uint32_t root_size) {
    std::string d(kSector, '\0');
    std::memcpy(d.data(), "MICROSOFT*XBOX*MEDIA", 20);
    Put32(d, 20, root_sector);
    Put32(d, 24, root_size);
    std::memcpy(d.data() + 0x7EC, "MICROSOFT*XBOX*MEDIA", 20);  // the trailing copy of the magic
    return d;
}
}  // namespace

XdvdfsNode XFile(const std::string& name, const std::string& data) {
    XdvdfsNode n;
    n.name = name;
    n.data = data;
    return n;
}

XdvdfsNode XDir(const std::string& name, std::vector<XdvdfsNode> children) {
    XdvdfsNode n;
    n.name = name;
    n.directory = true;
    n.children = std::move(children);
    return n;
}

std::string XdvdfsTable(const std::vector<XdvdfsRawEntry>& entries, uint32_t table_bytes) {
    std::string t(table_bytes, '\xff');
    for (const XdvdfsRawEntry& e : entries) {
        size_t need = e.offset + 14 + e.name.size();
        // An entry may lie past the table's stated size; the table then grows to hold it.
        if (need > t.size()) t.resize(need, '\xff');
        Put16(t, e.offset, e.left);
        Put16(t, e.offset + 2, e.right);
        Put32(t, e.offset + 4, e.sector);
        Put32(t, e.offset + 8, e.size);
        t[e.offset + 12] = static_cast<char>(e.attributes);
        t[e.offset + 13] = static_cast<char>(e.name.size());
        std::memcpy(t.data() + e.offset + 14, e.name.data(), e.name.size());
    }
    return t;
}

void WriteXdvdfsImage(const std::string& path, const XdvdfsNode& root, uint64_t base) {
    Layout layout;
    auto [sector, size] = PlaceFolder(root, layout);
    std::map<uint64_t, std::string> pieces;
    pieces[base + 32 * kSector] = Descriptor(sector, size);
    for (auto& [offset, bytes] : layout.pieces) pieces[base + offset] = bytes;
    // A root without children leaves `end` at 0, but the descriptor's sector still has to fit: 33
    // * 2048 = 67584 bytes.
    WritePieces(path, pieces, base + std::max<uint64_t>(layout.end, 33 * kSector));
}

void WriteRawXdvdfsImage(const std::string& path, uint32_t root_sector, uint32_t root_size,
                         const std::map<uint32_t, std::string>& sectors, uint64_t length, uint64_t base) {
    std::map<uint64_t, std::string> pieces;
    pieces[base + 32 * kSector] = Descriptor(root_sector, root_size);
    uint64_t end = base + 33 * kSector;
    for (auto& [sector, bytes] : sectors) {
        pieces[base + sector * kSector] = bytes;
        // The end is that of the last byte, not rounded up to a sector.
        end = std::max<uint64_t>(end, base + sector * kSector + bytes.size());
    }
    WritePieces(path, pieces, length ? length : end);
}
