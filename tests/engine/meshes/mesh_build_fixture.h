// The mesh build tests' fixture: the image constants the build reads, a status device
// that records its reports, the buffer objects' allocation and base construction and the
// u16 array assignment faked, and meshes of source triangles.
#pragma once
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

#include "geometry_fixture.h"
#include "runtime/kit/kit.h"

namespace mesh_build_test {
using namespace geometry_test;

constexpr uint32_t kStatusGlobal = 0x2c2efc, kAllocate = 0x3e480, kBaseConstruct = 0x36b00, kAssign2 = 0xbf1c0,
                   kErrorDeviceGlobal = 0x296194, kFrameBuild = 0xfc970, kUnrotate = 0x1c7f0;
constexpr uint32_t kVertexClassRecord = 0x0C1A5500, kIndexClassRecord = 0x0C1A5600, kErrorDevice = 0x0E440D00;
// Image constants with full mantissas, each its own.
constexpr double kHalf = 0.49999983847141266, kFacing = 0.0123456789012345;

struct Status {
    uint32_t done, total, text, return_address;
};

class MeshBuildTest : public GeometryFixture {
protected:
    MeshBuildTest() {
        k.unit = 1.7318342f;
        k.sign = 0.00024712134f;
    }
    std::vector<Status> statuses;
    std::vector<std::vector<uint32_t>> allocations;
    int fail_allocation = -1;  // the allocation (0, 1, 2) that gives no object
    uint32_t device = 0;
    std::function<void(GuestContext*, uint32_t text)> on_status;  // run after each report
    uint32_t replaced_indices = 0;                 // the index buffer's storage before the assignment
    std::pair<uint32_t, uint32_t> assigned_storage;  // bytes and max of the assigned array

    void SetUp() override {
        GeometryFixture::SetUp();
        WriteDouble(0x2311c8, kHalf);
        WriteDouble(0x2311d0, kFacing);
        WriteGuestU32(0x448c48, kVertexClassRecord);
        WriteGuestU32(0x448c4c, kIndexClassRecord);
        WriteGuestU32(kErrorDeviceGlobal, kErrorDevice);
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(0x2c51a8 + 4 * i, Bits(0.25f + 0.0731f * i));
        device = AllocData(16);
        const uint32_t vtable = AllocData(32);
        WriteGuestU32(device, vtable);
        WriteGuestU32(vtable + 16, FakeAt(Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[0], device);
                          statuses.push_back({a[1], a[2], a[3], ReadGuestU32(c->esp)});
                          if (on_status) on_status(c, a[3]);
                          return 0u;
                      })));
        WriteGuestU32(kStatusGlobal, device);
        FakeMany({
            {kAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocations.push_back(a);
                 if (static_cast<int>(allocations.size()) - 1 == fail_allocation) return 0u;
                 const uint32_t object = AllocData(80);
                 for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(object + i, 0xA5A5A5A5);
                 return object;
             })},
            {kBaseConstruct, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             })},
            // The u16 array assignment: count 0, max = the other's count, its elements appended.
            // It notes the storage it replaces and the other's storage size and max.
            {kAssign2, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 replaced_indices = ReadGuestU32(c->ecx);
                 const uint32_t other = ReadGuestU32(a[0]);
                 assigned_storage = {heap_blocks.count(other) ? heap_blocks[other] : 0, ReadGuestU32(a[0] + 8)};
                 const uint32_t n = ReadGuestU32(a[0] + 4), data = AllocData(2 * n + 2);
                 std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(a[0])), 2 * n);
                 WriteWords(c->ecx, {data, n, n});
                 return c->ecx;
             })},
        });
    }

    // ---- a mesh ----
    struct Corner {
        V3 position, normal;
        float u, v;
    };
    struct Triangle {
        std::array<Corner, 3> corners;
        V3 face;
        uint32_t key, flags;
    };
    uint32_t MakeMesh(const std::vector<Triangle>& triangles) {
        const uint32_t mesh = Scratch(240);
        for (uint32_t i = 0; i < 236; i += 4) WriteGuestU32(mesh + i, 0x6E000000 + i);
        for (uint32_t array : {92u, 104u, 172u}) WriteWords(mesh + array, {0, 0, 0});
        // Room for two more than the count, two-sided copies of the first, so a loop bounded
        // by max instead shows.
        const uint32_t n = static_cast<uint32_t>(triangles.size()), data = Scratch(120 * n + 256);
        WriteWords(mesh + 184, {data, n, n + 2});
        for (uint32_t t = 0; t < n; ++t) {
            const uint32_t s = data + 120 * t;
            for (uint32_t c = 0; c < 3; ++c) {
                const Corner& k = triangles[t].corners[c];
                SetV3(s + 32 * c, k.position);
                SetV3(s + 32 * c + 12, k.normal);
                WriteFloat(s + 32 * c + 24, k.u);
                WriteFloat(s + 32 * c + 28, k.v);
            }
            SetV3(s + 96, triangles[t].face);
            WriteWords(s + 108, {triangles[t].key, triangles[t].flags, 0x77777777});
        }
        for (uint32_t slack = n; n != 0 && slack < n + 2; ++slack) {
            std::memcpy(GuestPtr(data + 120 * slack), GuestPtr(data), 120);
            WriteGuestU32(data + 120 * slack + 112, triangles[0].flags | 0x100);
        }
        return mesh;
    }
    // A key is a material object: its texture sizes at +60 and +64 set the weld's tolerances.
    uint32_t Material(uint32_t u_size, uint32_t v_size) {
        const uint32_t m = AllocData(80);
        WriteWords(m + 60, {u_size, v_size});
        return m;
    }
    static Triangle Tri(V3 a, V3 b, V3 c, uint32_t key, uint32_t flags, V3 face = {0, 0, 1.0009765625f}) {
        const V3 n{0.1f, 0.2f, 0.97467943f};
        auto corner = [&](const V3& p) { return Corner{p, n, R(p[0] * 0.0371), R(p[1] * 0.0529)}; };
        return {{{corner(a), corner(b), corner(c)}}, face, key, flags};
    }
    void Build(uint32_t mesh) {
        statuses.clear();
        calls.clear();
        CallThiscall(0x101650, mesh);  // object236_build
    }
    // Every heap block left after a build is the mesh's: its sections, mask entries, tree
    // nodes and their child lists, and its buffers' arrays (the index buffer's first one,
    // which the faked assignment replaces without freeing, aside).
    void ExpectOnlyTheMeshsBlocks(uint32_t mesh) {
        std::set<uint32_t> kept{ReadGuestU32(mesh + 92), ReadGuestU32(mesh + 104), ReadGuestU32(mesh + 172),
                                replaced_indices};
        for (uint32_t i = 0; i < ReadGuestU32(mesh + 176); ++i) kept.insert(ReadGuestU32(ReadGuestU32(mesh + 172) + 96 * i));
        for (uint32_t buffer : {ReadGuestU32(mesh + 84), ReadGuestU32(mesh + 88), ReadGuestU32(mesh + 116)})
            if (buffer != 0) kept.insert(ReadGuestU32(buffer + (buffer == ReadGuestU32(mesh + 84) ? 60 : 44)));
        for (const auto& [block, size] : heap_blocks)
            EXPECT_TRUE(kept.count(block)) << "a local array outlived the build: " << std::hex << block;
    }
    std::vector<uint16_t> U16s(uint32_t array) {
        std::vector<uint16_t> out(ReadGuestU32(array + 4));
        for (size_t i = 0; i < out.size(); ++i) out[i] = ReadGuestU16(ReadGuestU32(array) + 2 * static_cast<uint32_t>(i));
        return out;
    }
    // The vertex of the buffer at that position and normal.
    uint32_t VertexIndex(uint32_t mesh, const V3& position, const V3& normal) {
        const uint32_t vb = ReadGuestU32(mesh + 84), n = ReadGuestU32(vb + 64);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t v = ReadGuestU32(vb + 60) + 44 * i;
            if (SameBits(GetV3(v), position) && SameBits(GetV3(v + 12), normal)) return i;
        }
        ADD_FAILURE() << "no vertex";
        return 0;
    }
    static std::string Canonical(std::vector<std::array<uint32_t, 3>> triangles) {
        for (auto& t : triangles) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        std::sort(triangles.begin(), triangles.end());
        std::ostringstream out;
        for (size_t i = 0; i < triangles.size(); ++i)
            out << (i ? " " : "") << triangles[i][0] << "," << triangles[i][1] << "," << triangles[i][2];
        return out.str();
    }
#ifdef STRIP_EXPANDER
    // Each strip's triangles as the Python expander reads them.
    static std::vector<std::string> ExpandStrips(const std::vector<std::vector<uint16_t>>& strips) {
        char path[] = "/tmp/strips_XXXXXX";
        const int fd = mkstemp(path);
        std::string text;
        for (const auto& s : strips) {
            for (size_t i = 0; i < s.size(); ++i) text += (i ? " " : "") + std::to_string(s[i]);
            text += "\n";
        }
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        FILE* p = ::popen(("python3 '" STRIP_EXPANDER "' < " + std::string(path)).c_str(), "r");
        std::vector<std::string> lines;
        char line[65536];
        while (p && fgets(line, sizeof line, p)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            lines.push_back(l);
        }
        EXPECT_EQ(p ? ::pclose(p) : -1, 0);
        unlink(path);
        return lines;
    }
#endif
};

}  // namespace mesh_build_test
