// Recording fakes for the texture, cube, vertex-stream and class routines of the render
// device, over the render device fixture: the graphics helper's loaders and creators,
// the library's palette, surface, lock and buffer routines, the cache's insert and
// remove (over the fixture's cache map), the runtime's truncation, the diagnostic
// formatting and the debug output (its lines land in `debug_lines`).
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render_batches/render_device_fixture.h"

namespace render_test {

class TextureFixture : public RenderDeviceTest {
protected:
    static constexpr uint32_t kSprintf = 0x17cf54, kDebugOut = 0x17da94, kResultText = 0x1c20c8,
                              kCacheInsert = 0x11b020, kCacheRemove = 0x11b270, kLogf = 0x2f910;
    static constexpr uint32_t kDiagnosticBuffer = 0x449610;

    void SetUp() override {
        RenderDeviceTest::SetUp();
        struct Extra {
            uint32_t address;
            const char* name;
            int args;
            bool thiscall;
        };
        for (const Extra& c : std::vector<Extra>{
                 {0x1c14c4, "gfx_load_surface_from_memory", 10, false},
                 {0x1c192a, "gfx_filter_texture", 4, false},
                 {0x1c16ed, "gfx_create_texture", 8, false},
                 {0x1dfdd9, "gfx_set_texture_header", 9, false},
                 {0x1b0d10, "d3d_texture_get_surface_level", 3, false},
                 {0x1aeed0, "d3d_create_palette", 2, false},
                 {0x1aede0, "d3d_palette_lock", 3, false},
                 {0x1b0c60, "d3d_resource_register", 2, false},
                 {0x1aefa0, "d3d_create_cube_texture", 6, false},
                 {0x1b0d90, "d3d_cube_texture_get_cube_map_surface", 4, false},
                 {0x1b0ee0, "d3d_surface_lock_rect", 4, false},
                 {0x1aee70, "d3d_vertex_buffer_lock", 5, false},
                 {0x36cb0, "object_conditional_destroy", 0, true},
                 {0xbfe50, "object72_i_destroy", 0, true},
                 {0x12000, "wide_string_destroy", 0, true},
                 {0x4a700, "object_with_second_interface_destruct", 0, true},
                 {0x33280, "name_find_or_add", 2, true},
                 {0x82940, "object96_b_construct", 4, true},
                 {0x303e0, "dyn_array_remove", 3, true},
             })
            Record(c.address, c.name, c.args, c.thiscall);
        for (const auto& [address, name, args] : std::vector<std::tuple<uint32_t, const char*, int>>{
                 {0x3e480, "object_allocate", 7}}) {
            Fake(address, Cdecl(args, [this, name = std::string(name), address = address](
                                          GuestContext* g, const std::vector<uint32_t>& a) {
                     calls.push_back({name, a, 0});
                     auto r = results.find(address);
                     return r == results.end() ? 0u : r->second;
                 }));
        }
        Fake(kCacheInsert, Stdcall(3, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 calls.push_back({"render_resource_cache_insert", a, g->ecx});
                 cache[{g->ecx, (uint64_t{a[1]} << 32) | a[0]}] = a[2];
                 return 0u;
             }));
        Fake(kCacheRemove, Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 calls.push_back({"render_resource_cache_remove", a, g->ecx});
                 cache.erase({g->ecx, (uint64_t{a[1]} << 32) | a[0]});
                 return 0u;
             }));
        // "%s" of a wide text: the text is copied into the buffer behind a marker.
        Fake(kSprintf, [this](GuestContext* g) {
            const uint32_t buffer = ReadWords(g->esp + 4, 1)[0], format = ReadWords(g->esp + 8, 1)[0],
                           text = ReadWords(g->esp + 12, 1)[0];
            EXPECT_EQ(format, 0x255A8Cu);
            WriteWideText(buffer, u"D3D: " + ReadWideText(text));
            g->esp += 4;
        });
        Fake(kDebugOut, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 debug_lines.push_back(ReadWideText(a[0]));
                 return 0u;
             }));
        Fake(kResultText, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], 255u);
                 char hex[16];
                 snprintf(hex, sizeof hex, "%08X", a[0]);
                 std::u16string text = u"result ";
                 for (const char* p = hex; *p; ++p) text += static_cast<char16_t>(*p);
                 WriteWideText(a[1], text);
                 return 0u;
             }));
        Fake(kLogf, [this](GuestContext* g) {
            log_lines.push_back(ReadWords(g->esp + 4, 4));
            g->esp += 4;
        });
    }

    // A callee body that stores `value` through its argument `out` and succeeds.
    static FakeBody Stores(size_t out, uint32_t value) {
        return [out, value](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[out], value);
            return 0u;
        };
    }

    void Record(uint32_t address, const std::string& name, int args, bool thiscall) {
        RenderDeviceTest::Record({address, name.c_str(), args, thiscall});
    }

    // The text a diagnostic report of `text` and `code` sends, as two debug lines.
    static std::vector<std::u16string> Report(const std::u16string& text, uint32_t code) {
        char hex[16];
        snprintf(hex, sizeof hex, "%08X", code);
        std::u16string second = u"result ";
        for (const char* p = hex; *p; ++p) second += static_cast<char16_t>(*p);
        return {u"D3D: " + text, second + u"\n"};
    }

    std::vector<std::u16string> debug_lines;
    std::vector<std::vector<uint32_t>> log_lines;  // {device, format, two arguments}
};

}  // namespace render_test
