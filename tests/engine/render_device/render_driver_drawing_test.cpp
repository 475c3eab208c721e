// The render driver's drawing methods: texture binding and upload, lines and point
// batches, textured primitives, lights and ambient colour, frame start with effect
// accumulation, against recording fakes of everything they call.
#include <bit>
#include <cmath>
#include <random>
#include <set>

#include <squish.h>

#include "engine/render_batches/render_device_fixture.h"
#include "runtime/kit/kit.h"

using namespace render_test;

namespace guest {
// Declared by hand because the section and queue tests pass these two functions to CallThiscall
// directly, while the other routines are reached by their address in the image.
void render_draw_mesh_section(GuestContext* ctx);
void render_queue_mesh_draw(GuestContext* ctx);
}  // namespace guest

namespace {

// Guest arguments and memory are 32-bit words, so a float travels as its bit pattern. Comparing
// through B is therefore exact to the last bit: 0.0f and -0.0f count as different values.
uint32_t B(float v) { return std::bit_cast<uint32_t>(v); }

// Game-image constants, each with a value of its own.
constexpr uint32_t kOneAt = 0x22f1d4, kHalfPixelAt = 0x22f334, kColourScaleAt = 0x23db40, kIntervalAt = 0x23d09c,
                   kBytesScaleAt = 0x23e8a4, kBytesBiasAt = 0x297a4c;
// Close to 1, 0.5, 255 and so on but never equal to them, so a routine that uses a literal where
// it should read the image gives a visibly different result. For example, a texel factor for scale
// 1 and size 64 comes out as 1.0625/64, not 1/64.
constexpr float kOne = 1.0625f, kHalfPixel = 0.4375f, kColourScale = 254.5f, kInterval = 0.3125f,
                kBytesScale = 255.25f, kBytesBias = 0.375f;
// A word of state bits that setters OR into. The tests preset some bits and expect them back
// beside the new ones, which tells an OR from a plain store.
constexpr uint32_t kDirty = 0x1bd430;
// Values for the two global log-device pointers that SetUp plants. They are only compared, to tell
// which device a log line went to.
constexpr uint32_t kErrorDeviceObject = 0xE770, kLogDeviceObject = 0xE660;

// Base fixture for the driver tests. It replaces the routines the driver calls with fakes that
// append to one ordered list, and builds a driver, its vtable and its render context as raw guest
// blocks. A test sets fields by offset, calls a routine by address and then compares the call list
// and the written words.
class DrawingTest : public RenderDeviceTest {
protected:
    // Order matters here: the callees are recorded first, then the fakes with behaviour and the
    // hooks are put in place, and only then are the guest blocks laid out. Derived fixtures call
    // this first and add their own fakes on top.
    void SetUp() override {
        RenderDeviceTest::SetUp();
        // A row gives the address, the name used in the expectations, the number of stack words
        // and whether ecx belongs to the call. Expectations give 0 as ecx for rows marked false,
        // and the object, such as the context, for rows marked true.
        for (const Callee& c : std::vector<Callee>{
                 {0x1b2530, "d3d_draw_vertices", 3, false},
                 {0x1afe90, "d3d_set_light", 2, false},
                 {0x1b0070, "d3d_light_enable", 2, false},
                 {0x1b1aa0, "d3d_set_border_color", 2, false},
                 {0x1200f0, "render_set_blend_flags", 2, true},
                 {0x120050, "render_set_pixel_shader", 1, true},
                 {0x120080, "render_set_stream_source", 3, true},
                 {0x120020, "render_set_vertex_shader", 1, true},
                 {0x121540, "render_draw_tile", 10, true},
                 {0x121680, "render_draw_quad", 3, true},
                 {0x11ef90, "render_frame_begin", 0, true},
                 {0x11f080, "render_batch_array_clear_items", 0, true},
                 {0x1210a0, "render_forget_bindings", 0, true},
                 {0x123fd0, "render_glow_construct", 1, true},
                 {0x124730, "render_glow_apply", 3, true},
                 {0x124980, "render_glow_create", 0, true},
                 {0x115a0, "dyn_array_empty", 2, true},
                 {0x1c7f0, "coords48_unrotate_roll_pitch_yaw", 1, true},
                 {0x11fc60, "render_cache_lookup", 2, true},
                 {0x11fc80, "render_bind_texture_by_key", 4, true},
                 {0x11fd00, "render_set_texture_by_key", 4, true},
                 {0x11fd90, "render_release_by_key", 2, true},
                 {0x11f7b0, "render_texture_get_or_create", 12, true},
                 {0x11f180, "render_texture_upload_level", 9, true},
                 {0x11fde0, "render_create_cube_texture", 4, true},
                 {0x11fe80, "render_upload_cube_face", 9, true},
                 {0x36b10, "object_path_name", 2, true},
                 {0xbf180, "actor1976_subobject_construct", 0, true},
             })
            Record(c);
        // The log routine takes a variable argument list, so the caller removes the arguments and
        // the fake pops just the return address. It keeps the device, the format's address and the
        // first word after it; further arguments are not recorded.
        Fake(0x2f910, [this](GuestContext* g) {
            logs.push_back({ReadGuest<uint32_t>(g->esp + 4), ReadGuest<uint32_t>(g->esp + 8),
                            ReadGuest<uint32_t>(g->esp + 12)});
            g->esp += 4;
        });
        // Object allocation gives 0 unless a test puts a result under this address, so the failure
        // path is the default.
        Fake(0x3e480, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"object_allocate", a, 0});
                 return results.count(0x3e480) ? results[0x3e480] : 0u;
             }));
        // The clock returns a double, which x87 code expects on top of the floating-point stack
        // and not in eax. Tests move time by setting `now`.
        Fake(0x27420, [this](GuestContext* g) {
            guest::FpuPush(g, now);
            g->esp += 4;
        });
        // The colour routine as its description gives it.
        Fake(0x5d5b0, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 // The packed colour is written through ecx and that same address is returned, so
                 // a caller may use either the return value or its own buffer.
                 calls.push_back({"float_color_to_bytes", a, g->ecx});
                 WriteGuest<uint32_t>(g->ecx, ColourBytes(a[0]));
                 return g->ecx;
             }));
        // The array is three words at ecx: data, count and capacity. The argument is the element
        // size. The capacity has already been raised by the caller, so the new block is sized from
        // it, while an empty array has data 0 and nothing to copy.
        Fake(0x30330, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 calls.push_back({"dyn_array_realloc", a, g->ecx});
                 const uint32_t old = ReadGuest<uint32_t>(g->ecx), max = ReadGuest<uint32_t>(g->ecx + 8);
                 const uint32_t fresh = AllocData(max * a[0] + 16);
                 // The count is already the new one, so the copy can run past the old block into
                 // the fresh one that follows it: the ranges may overlap.
                 if (old != 0) std::memmove(GuestPtr(fresh), GuestPtr(old), ReadGuest<uint32_t>(g->ecx + 4) * a[0]);
                 WriteGuest<uint32_t>(g->ecx, fresh);
                 return 0u;
             }));
        // Locks hand out the buffer's data plus the offset.
        hooks[0x1aee70] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The third argument's successor, a[3], is where the lock stores its pointer. With a
            // ring at next vertex 7 the offset a[1] is 224, so the routine writes straight into
            // the bytes that the test reads back.
            WriteGuest<uint32_t>(a[3], BufferData(a[0]) + a[1]);
            return 0u;
        };
        // Handles are numbered from the size of the map. SetUp registers the two rings, so the
        // first buffer a test creates is 0xB0200 and the next 0xB0300. Entries are not removed on
        // release, which keeps a handle from being given out twice.
        hooks[0x1aee10] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            const uint32_t vb = 0xB0000 + 0x100 * static_cast<uint32_t>(buffers.size());
            buffers[vb] = AllocData(a[0] + 64);
            WriteGuest<uint32_t>(a[4], vb);
            return 0u;
        };
        // The driver finds its log devices through these two globals, so they hold known values
        // before any routine runs.
        WriteWords(0x296194, {kErrorDeviceObject});
        WriteWords(0x296190, {kLogDeviceObject});
        WriteFloat(kOneAt, kOne);
        WriteFloat(kHalfPixelAt, kHalfPixel);
        WriteFloat(kColourScaleAt, kColourScale);
        WriteFloat(kIntervalAt, kInterval);
        WriteFloat(kBytesScaleAt, kBytesScale);
        WriteFloat(kBytesBiasAt, kBytesBias);
        context = MakeContext();
        // The block ends exactly behind the last of the three arrays: 916 + 12 = 928.
        driver = AllocData(928);
        vtable = AllocData(512);
        WriteWords(driver, {vtable});
        WriteWords(driver + 416, {context});
        // The driver's three engine arrays (+840 effects, +852, +916) as constructed: empty.
        for (uint32_t at : {840u, 852u, 916u}) WriteWords(driver + at, {0, 0, 0});
        // Virtual methods that the driver calls on itself. They are recorded as "slotN" and do
        // nothing else, so a test sees that a call was made without running the method.
        for (uint32_t slot : {53u, 74u, 85u, 86u, 100u, 112u}) {
            // The callee pops its own arguments, so these counts must equal what the driver
            // pushes. A wrong count would leave the guest stack shifted after the call.
            const int args = slot == 85 ? 2 : slot == 86 || slot == 112 ? 4 : slot == 100 ? 2 : 0;
            // Slot 100 answers 1 and the others 0. The 0 from slot 112 is what the
            // compiled-section test later expects to see handed to d3d_run_push_buffer.
            const uint32_t code = FakeAt(Stdcall(args, [this, slot](GuestContext* g, const std::vector<uint32_t>& a) {
                calls.push_back({"slot" + std::to_string(slot), a, g->ecx});
                return slot == 100 ? 1u : 0u;
            }));
            WriteWords(vtable + 4 * slot, {code});
        }
        // Ring A and B with buffers of their own.
        for (uint32_t ring : {724u, 740u}) {
            // A ring is four words: buffer handle, one word the tests leave at 0, next free vertex
            // at +8 and lock flag at +12. The store holds 512 vertices of 32 bytes, so a test that
            // starts at vertex 510 can force a restart at 0.
            const uint32_t vb = 0xA0000 + ring;
            buffers[vb] = AllocData(512 * 32);
            WriteWords(driver + ring, {vb, 0, 0, 0});
        }
    }

    // Looks before indexing, because `buffers[vb]` on an unknown handle would add an entry, and
    // the next created buffer's handle is derived from the size of the map. Unknown handles give
    // 0.
    uint32_t BufferData(uint32_t vb) { return buffers.count(vb) ? buffers[vb] : 0u; }

    // float_color_to_bytes: x scale, to f32, minus the bias, rounded to nearest, clamped.
    uint32_t ColourBytes(uint32_t floats) {
        // The product is rounded to float before the bias is taken off in double, and a different
        // order can change the last step of the rounding. With the planted 255.25 and 0.375, 0.5
        // gives 127.625 - 0.375 = 127.25, so 127; 1.2 gives more than 255 and is clamped.
        auto byte = [&](int i) {
            const float scaled = static_cast<float>(double{ReadGuest<float>(floats + 4 * i)} * kBytesScale);
            const double r = std::nearbyint(double{scaled} - kBytesBias);
            return static_cast<uint32_t>(std::clamp(r, 0.0, 255.0));
        };
        // The floats are in red, green, blue, alpha order while the word is alpha, red, green,
        // blue from the top byte down. So {1, 0, 0, 1} becomes 0xFFFF0000: 1 gives 254.875,
        // rounded to 255, and 0 gives -0.375, which ends at 0.
        return byte(2) | byte(1) << 8 | byte(0) << 16 | byte(3) << 24;
    }

    // A class record with no parent class (+40).
    uint32_t ClassRecord() {
        // The zero parent is written out so that a walk up the class chain ends here and does not
        // follow whatever the block held.
        const uint32_t r = AllocData(1280);
        WriteWords(r + 40, {0});
        return r;
    }
    // An object whose class chain holds the class record `klass` (kept in `global`).
    uint32_t ObjectOfClass(uint32_t global, uint32_t size) {
        // The class record is made once and kept in the global, so two objects made for the same
        // global share a class. A test that wants the routine to register the class itself has to
        // zero the global first.
        if (ReadWords(global, 1)[0] == 0) WriteWords(global, {ClassRecord()});
        const uint32_t object = AllocData(size);
        const uint32_t own = AllocData(1280);
        // The object gets a class of its own whose parent is the wanted one. A routine that
        // compares just the object's own class and does not follow +40 therefore fails to
        // recognise it.
        WriteWords(own + 40, {ReadWords(global, 1)[0]});
        WriteWords(object + 36, {own});
        return object;
    }
    // A fresh class without a parent is unequal to whatever the class globals hold, so the object
    // fails the class tests while still having a valid chain to walk.
    uint32_t ObjectOfNoClass(uint32_t size) {
        const uint32_t object = AllocData(size);
        WriteWords(object + 36, {ClassRecord()});
        return object;
    }

    // For tests where the order of the calls matters but some arguments are stack addresses or are
    // checked separately.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.name);
        return out;
    }

    // One captured log line. Where a test cannot predict the argument it compares the value with
    // itself, as in `logs[0].arg`, so just the device and format are checked.
    struct Log {
        uint32_t device, format, arg;
        bool operator==(const Log&) const = default;
    };
    std::vector<Log> logs;
    std::map<uint32_t, uint32_t> buffers;  // vertex buffer handle -> data
    // Seconds returned by the clock fake. CaptureTest replaces that fake with one that moves this
    // forward on each reading.
    double now = 0;
    uint32_t context = 0, driver = 0, vtable = 0;
};

// ---------------------------------------------------------------------------
// Lines and point batches

TEST_F(DrawingTest, LinesKeepOrDropTheDepthTestAndScreenLinesShift) {
    // Alpha is given as 0.125 but the vertices must carry 0xFF, which shows that the line's own
    // alpha is dropped.
    const uint32_t colour[4] = {B(0.25f), B(0.5f), B(0.75f), B(0.125f)};
    // Bit 1 of the flags decides about the depth test. 0xFFFFFFFD sets all the other bits, so it
    // must behave like 0 and not like 2.
    for (uint32_t flags : {0u, 2u, 0xFFFFFFFDu}) {
        calls.clear();
        // Starting at 7 and not at 0 makes the offset visible: the lock must ask for 7 * 32 = 224
        // and 2 * 32 = 64 bytes, and the draw must start at vertex 7.
        WriteWords(driver + 724 + 8, {7});  // next free vertex
        CallThiscall(0x1278e0, driver, {0xF0, colour[0], colour[1], colour[2], colour[3], flags, B(1.5f), B(-2.5f),
                                        B(3.5f), B(4.5f), B(5.5f), B(-6.5f)});
        const uint32_t v = BufferData(0xA0000 + 724) + 32 * 7;
        // The fourth word is compared with itself here; it is the colour, which the checks below
        // look at on its own.
        EXPECT_EQ(ReadWords(v, 4), (std::vector<uint32_t>{B(1.5f), B(-2.5f), B(3.5f), ReadWords(v + 12, 1)[0]}));
        EXPECT_EQ(ReadWords(v + 32, 3), (std::vector<uint32_t>{B(4.5f), B(5.5f), B(-6.5f)}));
        EXPECT_EQ(ReadWords(v + 12, 1)[0], ReadWords(v + 44, 1)[0]);
        EXPECT_EQ(ReadWords(v + 12, 1)[0] >> 24, 0xFFu);
        const bool off = (flags & 2) == 0;
        // With the depth test off the call list has two more entries, one before the stream source
        // is set and one after the draw that turns the test on again. Leaving out the second would
        // change the state of the following draws.
        std::vector<LibraryCall> expect{{"d3d_vertex_buffer_lock", {0xA0000 + 724, 224, 64, 0, 0x20}, 0},
                                        {"render_set_blend_flags", {0x40002000, 0}, context},
                                        {"float_color_to_bytes", {0, 0}, 0}};
        if (off) expect.push_back({"d3d_set_z_enable", {0}, 0});
        expect.push_back({"render_set_stream_source", {0, 0xA0000 + 724, 32}, context});
        expect.push_back({"render_set_vertex_shader", {0x242}, context});
        expect.push_back({"d3d_draw_vertices", {2, 7, 2}, 0});
        if (off) expect.push_back({"d3d_set_z_enable", {1}, 0});
        ASSERT_EQ(calls.size(), expect.size()) << flags;
        // Entries 0 and 2 are the lock and the colour conversion. Their arguments include
        // addresses of the routine's own temporaries, which the test cannot know, so just the
        // names are compared for them.
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].name, expect[i].name);
            if (i != 0 && i != 2) {
                EXPECT_EQ(calls[i], expect[i]) << i;
            }
        }
        EXPECT_EQ(ReadWords(driver + 724 + 12, 1)[0], 0u);  // lock flag cleared
    }
}

TEST_F(DrawingTest, LineColourIsTheColourRoutinesWithFullAlpha) {
    std::mt19937 rng(1203);
    // The range goes past both ends of 0 to 1, so the clamping to 0 and to 255 is reached as well
    // as the rounding in between.
    std::uniform_real_distribution<float> d(-0.2f, 1.2f);
    for (int trial = 0; trial < 200; ++trial) {
        const float c[4] = {d(rng), d(rng), d(rng), d(rng)};
        // ColourBytes reads its floats from guest memory, so the same four values are written
        // there to compute the expected colour independently of the routine.
        const uint32_t probe = AllocData(16);
        for (int i = 0; i < 4; ++i) WriteFloat(probe + 4 * i, c[i]);
        // The ring is rewound for each line, so the vertices stand at offsets 0 and 32 of the
        // buffer in all 200 trials. Otherwise they would move on by two per line.
        WriteWords(driver + 740 + 8, {0});
        // The depths 99 and 98 are passed but must not turn up: the screen vertices get the fixed
        // 0.5 and 10 in their third and fourth words.
        CallThiscall(0x1279c0, driver, {0, B(c[0]), B(c[1]), B(c[2]), B(c[3]), 0, B(10.0f + trial), B(20.0f),
                                        B(99.0f), B(30.0f), B(-40.0f + trial), B(98.0f)});
        const uint32_t v = BufferData(0xA0000 + 740);
        const uint32_t packed = ColourBytes(probe) | 0xFF000000u;
        ASSERT_EQ(ReadWords(v + 16, 1)[0], packed);
        ASSERT_EQ(ReadWords(v + 48, 1)[0], packed);
        // Both coordinates are moved by the half pixel read from the image: for the first trial x
        // is 10 - 0.4375 = 9.5625. A routine that shifts by a literal 0.5 would give 9.5.
        ASSERT_EQ(ReadWords(v, 4), (std::vector<uint32_t>{B(10.0f + trial - kHalfPixel), B(20.0f - kHalfPixel),
                                                          B(0.5f), B(10.0f)}));
        ASSERT_EQ(ReadWords(v + 32, 4), (std::vector<uint32_t>{B(30.0f - kHalfPixel), B(-40.0f + trial - kHalfPixel),
                                                               B(0.5f), B(10.0f)}));
    }
    EXPECT_EQ(CallsOf("render_set_vertex_shader").back().args, (std::vector<uint32_t>{0xC0244}));
    EXPECT_EQ(CallsOf("render_set_blend_flags").back().args, (std::vector<uint32_t>{0x40000000, 0}));
    EXPECT_EQ(CallsOf("d3d_draw_vertices").back().args, (std::vector<uint32_t>{2, 0, 2}));
    // Unlike the world line above, a screen line leaves the depth state alone although its flags
    // are 0.
    EXPECT_TRUE(CallsOf("d3d_set_z_enable").empty());
}

// Walks a point batch through its whole life: begin creates and locks a buffer, points are
// appended to it, and end draws and releases it. The state between the calls is at driver +760 to
// +772: buffer, mapped pointer, point count and material.
TEST_F(DrawingTest, PointBatchDrawsWithItsMaterialAndReleasesTheBuffer) {
    EXPECT_EQ(CallThiscall(0x1266a0, driver, {3}), 0u);
    EXPECT_EQ(logs[0], (Log{kErrorDeviceObject, 0x256958, logs[0].arg}));
    const uint32_t vb = ReadWords(driver + 760, 1)[0];
    ASSERT_NE(vb, 0u);
    // Three points at 16 bytes each make 48. The last argument shows that the new handle is
    // written straight into driver +760.
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args, (std::vector<uint32_t>{48, 8, 2, 0, driver + 760}));
    EXPECT_EQ(ReadWords(driver + 764, 1)[0], BufferData(vb));
    // A material whose replacement draws; its texture is cached, so it binds on stage 3.
    const uint32_t material = AllocData(200), replacement = AllocData(200), mvt = AllocData(128);
    // Three methods of the material are used, by vtable offset: +124 advances its time, +88 fills
    // in a description and +92 is told when the description is no longer needed. The object at
    // +156 takes the material's place when it is set.
    WriteWords(material, {mvt});
    WriteWords(material + 156, {replacement});
    WriteWords(replacement, {mvt});
    uint32_t desc_seen = 0;
    WriteWords(mvt + 124, {FakeAt(Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                   calls.push_back({"material_time", a, g->ecx});
                   return 0u;
               }))});
    // Writes the least that a description needs for the cached path: no texture object, the two id
    // words, no rebuild flag and address modes that leave the stage state alone. Its address is
    // kept because it is a temporary of the routine.
    WriteWords(mvt + 88, {FakeAt(Stdcall(5, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   calls.push_back({"material_desc", a, g->ecx});
                   desc_seen = a[0];
                   WriteWords(a[0], {0, 0x7E01, 0x7E02});
                   WriteWords(a[0] + 92, {0});
                   WriteWords(a[0] + 144, {0x0303});  // address modes beyond 2: no stage state
                   return 0u;
               }))});
    WriteWords(mvt + 92, {FakeAt(Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                   calls.push_back({"material_done", a, g->ecx});
                   return 0u;
               }))});
    // Point i is {1+i, 2+i, 3+i, 4+i}, so the third one stands at byte 32 as 3, 4, 5, 6.
    for (int i = 0; i < 3; ++i)
        CallThiscall(0x126700, driver, {B(1.0f + i), B(2.0f + i), B(3.0f + i), B(4.0f + i), material});
    EXPECT_EQ(ReadWords(driver + 768, 1)[0], 3u);
    EXPECT_EQ(ReadWords(BufferData(vb) + 32, 4), (std::vector<uint32_t>{B(3), B(4), B(5), B(6)}));
    CacheValue(context, 0x7E01, 0x7E02, 0x7E7E);
    hooks[0x11fc60] = [this](GuestContext*, const std::vector<uint32_t>& a) {
        return a[0] == 0x7E01 ? 0x7E7Eu : 0u;
    };
    const uint32_t scene = AllocData(256), frame = AllocData(16);
    WriteWords(frame, {scene});
    // The time is read as a double from the scene at +200 and passed on to the material as two
    // words. 12.75 has a low word of 0, so swapped halves would show.
    WriteDouble(scene + 200, 12.75);
    WriteWords(scene + 92, {0x5CE9});
    WriteWords(0x2C512C, {0});   // the switch off: the material steps and is replaced
    calls.clear();
    logs.clear();
    CallThiscall(0x1282e0, driver, {frame, 0x1234});
    EXPECT_EQ(logs, (std::vector<Log>{{kLogDeviceObject, 0x257088, 3}}));
    // A double argument takes two stack words, low half first, which is how the recorded argument
    // lists show it.
    const uint64_t t = std::bit_cast<uint64_t>(12.75);
    const uint32_t tl = static_cast<uint32_t>(t), th = static_cast<uint32_t>(t >> 32);
    // The order carries the rules: the time goes to the material while the description is asked of
    // its replacement, the description is released after the draw that uses the texture, and the
    // buffer is released last. Four of the entries are calls on the context.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{
                         {"material_time", {tl, th}, material},
                         {"material_desc", {desc_seen, tl, th, 0xFFFFFFFF, 0x5CE9}, replacement},
                         {"render_cache_lookup", {0x7E01, 0x7E02}, context},
                         {"render_set_texture_by_key", {3, 0x7E01, 0x7E02, 0x7E7E}, context},
                         {"render_set_blend_flags", {0x1234, 1}, context},
                         {"render_set_stream_source", {0, vb, 16}, context},
                         {"render_set_vertex_shader", {2}, context},
                         {"d3d_draw_vertices", {1, 0, 3}, 0},
                         {"material_done", {desc_seen}, replacement},
                         {"d3d_resource_release", {vb}, 0}}));
    // Buffer, pointer and count are back to 0, which is the state of having no open batch, while
    // the material word at +772 keeps the object that was drawn with.
    EXPECT_EQ(ReadWords(driver + 760, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(driver + 772, 1)[0], replacement);
    // Points without an open batch are dropped; ending without a batch does nothing.
    calls.clear();
    // Both calls must be harmless without an open batch: the point is not counted and the end
    // neither draws, logs nor releases anything.
    logs.clear();
    CallThiscall(0x126700, driver, {B(9), B(9), B(9), B(9), material});
    EXPECT_EQ(ReadWords(driver + 768, 1)[0], 0u);
    CallThiscall(0x1282e0, driver, {frame, 0});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(logs.empty());
    // With the word at 0x2c512c set the material's time is not advanced and the material
    // itself describes the texture.
    CallThiscall(0x1266a0, driver, {1});
    CallThiscall(0x126700, driver, {B(1), B(2), B(3), B(4), material});
    // Set after the points are added and before the batch is ended, since the end is where the
    // word is consulted.
    WriteWords(0x2c512c, {1});
    calls.clear();
    CallThiscall(0x1282e0, driver, {frame, 0});
    EXPECT_TRUE(CallsOf("material_time").empty());
    ASSERT_EQ(CallsOf("material_desc").size(), 1u);
    EXPECT_EQ(CallsOf("material_desc")[0].ecx, material);
    EXPECT_EQ(CallsOf("material_done")[0].ecx, material);
}

// With no points there is no material to ask, so the one remaining duty is to log the count 0 and
// release the buffer. The frame block is left unfilled for that reason.
TEST_F(DrawingTest, EmptyBatchLogsZeroAndStillReleases) {
    CallThiscall(0x1266a0, driver, {4});
    const uint32_t vb = ReadWords(driver + 760, 1)[0];
    WriteWords(0x2c512c, {1});
    calls.clear();
    logs.clear();
    CallThiscall(0x1282e0, driver, {AllocData(4), 0});
    EXPECT_EQ(logs, (std::vector<Log>{{kLogDeviceObject, 0x257088, 0}}));
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_resource_release", {vb}, 0}}));
    // A failed buffer creation opens no batch.
    hooks[0x1aee10] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x8007000Eu; };
    // The hook now returns an error and writes no handle, so driver +760 stays 0 and the lock must
    // not be attempted.
    calls.clear();
    CallThiscall(0x1266a0, driver, {4});
    EXPECT_TRUE(CallsOf("d3d_vertex_buffer_lock").empty());
    EXPECT_EQ(ReadWords(driver + 760, 1)[0], 0u);
}

// ---------------------------------------------------------------------------
// Textured primitive, polygon, rectangle and quad draws

class PrimitiveTest : public DrawingTest {
protected:
    // A description whose texture has flag 8 at +144, which the binding routine passes over. The
    // primitive tests then see the draw's own calls and no lookups or uploads between them.
    uint32_t QuietDesc(float uscale, float vscale, uint32_t w, uint32_t h) {
        const uint32_t desc = AllocData(152), texture = AllocData(256);
        WriteWords(desc, {texture});
        WriteWords(texture + 144, {8});
        WriteFloat(desc + 40, uscale);
        WriteFloat(desc + 44, vscale);
        WriteWords(desc + 48, {w, h});
        return desc;
    }
    // Turns texels into texture coordinates. The division is done in double and rounded once,
    // since the results are compared exactly. For scale 0.625 and size 128 it is 1.0625 / 80 =
    // 0.01328125.
    static float Factor(float scale, uint32_t size) {
        return static_cast<float>(double{kOne} / (double{scale} * static_cast<double>(static_cast<int32_t>(size))));
    }
};

// A draw is {primitive type, first vertex, vertex count}. From 7 primitives kind 0 needs 3 * 7 =
// 21 vertices, kinds 1 and 2 need 7 + 2 = 9, kind 3 needs 2 * 7 = 14 and kind 4 needs 7. Unknown
// kinds draw nothing.
TEST_F(PrimitiveTest, PrimitivesByKindAndTheirCount) {
    const uint32_t desc = QuietDesc(1, 1, 1, 1);
    struct Row {
        uint32_t kind;
        std::vector<uint32_t> draw;
    } rows[] = {{0, {5, 9, 21}}, {1, {6, 9, 9}}, {2, {7, 9, 9}}, {3, {2, 9, 14}}, {4, {1, 9, 7}}, {5, {}}, {77, {}}};
    uint32_t counted = ReadWords(context + 404, 1)[0];   // the count goes on from what it held
    for (const Row& r : rows) {
        calls.clear();
        CallThiscall(0x1298d0, driver, {r.kind, desc, 0x1000040, 9, 7});
        // The 7 primitives are added to the context's counter even for kinds 5 and 77, which draw
        // nothing.
        counted += 7;
        // The flags arrive here unchanged, including 0x1000000. The polygon and tile routines
        // tested below take that bit out first.
        EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{0x1000040, 0}));
        EXPECT_EQ(CallsOf("render_set_pixel_shader")[0].args, (std::vector<uint32_t>{0}));
        const auto d = CallsOf("d3d_draw_vertices");
        EXPECT_EQ(d.empty() ? std::vector<uint32_t>{} : d[0].args, r.draw) << r.kind;
        EXPECT_EQ(ReadWords(context + 404, 1)[0], counted);
    }
}

TEST_F(PrimitiveTest, PolygonVerticesInTheViewFrameOnRandomInputs) {
    std::mt19937 rng(1213);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f), c(0.0f, 1.0f);
    const uint32_t desc = QuietDesc(1.75f, 0.625f, 64, 128);
    const float fu = Factor(1.75f, 64), fv = Factor(0.625f, 128);
    const uint32_t frame = AllocData(200);
    for (int trial = 0; trial < 40; ++trial) {
        // Twelve floats at frame +100: the origin in the first three, then three axes of three
        // floats each.
        float fr[12];
        for (float& v : fr) v = d(rng);
        for (int i = 0; i < 12; ++i) WriteFloat(frame + 100 + 4 * i, fr[i]);
        // Three to eight vertices.
        const uint32_t n = 3 + rng() % 6;
        const uint32_t list = AllocData(4 * n);
        std::vector<uint32_t> verts;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v = AllocData(112), p = AllocData(12);
            WriteWords(list + 4 * k, {v});
            // A vertex starts with a pointer to its position, kept in a block of its own. The
            // colour channels are at +68, +72 and +76 with alpha at +100, and the texture
            // coordinates, in texels, are at +104 and +108.
            WriteWords(v, {p});
            for (int i = 0; i < 3; ++i) WriteFloat(p + 4 * i, d(rng));
            for (uint32_t o : {68u, 72u, 76u, 100u}) WriteFloat(v + o, c(rng));
            WriteFloat(v + 104, d(rng));
            WriteFloat(v + 108, d(rng));
            verts.push_back(v);
        }
        // Even trials take the colour from the vertices; odd trials set 0x40, which makes the
        // vertices plain white whatever their channels hold.
        const uint32_t flags = trial % 2 == 0 ? 0x1000000u : 0x1000040u;
        // 510 plus at least 3 vertices goes past the 512 that the ring holds, so the data is
        // expected at the start of the buffer and the draw at vertex 0.
        WriteWords(driver + 724 + 8, {510});  // the lock restarts at vertex 0
        calls.clear();
        CallThiscall(0x12ab10, driver, {frame, desc, list, n, flags, 0xDEAD});
        EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{flags & ~0x1000000u, 0}));
        const uint32_t out = BufferData(0xA0000 + 724);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v = verts[k], p = ReadWords(v, 1)[0], o = out + 32 * k;
            // p - origin is stored nowhere: each dot product takes it unrounded
            double diff[3];
            for (int i = 0; i < 3; ++i) diff[i] = double{ReadGuest<float>(p + 4 * i)} - fr[i];
            for (int axis = 0; axis < 3; ++axis) {
                const float* a = fr + 3 + 3 * axis;
                // The three products are summed in double and rounded to float once. The
                // comparison is exact, so rounding after each step could fail it.
                const float e = static_cast<float>(diff[0] * a[0] + diff[1] * a[1] + diff[2] * a[2]);
                ASSERT_EQ(ReadGuest<float>(o + 4 * axis), e) << trial << " " << k;
            }
            uint32_t colour = 0xFFFFFFFF;
            if ((flags & 0x40) == 0) {
                colour = 0;
                // Alpha goes in first and is shifted to the top byte, followed by red, green and
                // blue. A channel of 0.5 gives 0.5 * 254.5 = 127.25, so 127.
                for (uint32_t f : {100u, 68u, 72u, 76u})
                    colour = colour << 8 |
                             static_cast<uint32_t>(std::nearbyint(double{ReadGuest<float>(v + f)} * kColourScale));
            }
            ASSERT_EQ(ReadWords(o + 12, 1)[0], colour);
            ASSERT_EQ(ReadGuest<float>(o + 16), ReadGuest<float>(v + 104) * fu);
            ASSERT_EQ(ReadGuest<float>(o + 20), ReadGuest<float>(v + 108) * fv);
        }
        EXPECT_EQ(CallsOf("render_set_vertex_shader")[0].args, (std::vector<uint32_t>{578}));
        EXPECT_EQ(CallsOf("d3d_draw_vertices")[0].args, (std::vector<uint32_t>{7, 0, n}));
        EXPECT_EQ(ReadWords(driver + 724 + 12, 1)[0], 0u);
    }
}

TEST_F(PrimitiveTest, RectangleAndQuadTilesNormaliseAndConvert) {
    std::mt19937 rng(2213);
    std::uniform_real_distribution<float> d(-300.0f, 300.0f), c(0.0f, 1.0f);
    const uint32_t desc = QuietDesc(0.75f, 1.375f, 256, 32);
    const float fu = Factor(0.75f, 256), fv = Factor(1.375f, 32);
    const uint32_t frame = AllocData(200);
    for (int trial = 0; trial < 100; ++trial) {
        // The frame's origin is a pair of signed integers at +176, and x can be negative, from
        // -500 to 499. Reading it as unsigned would put the tile billions of units away.
        const int32_t ox = static_cast<int32_t>(rng() % 1000) - 500, oy = static_cast<int32_t>(rng() % 700);
        WriteWords(frame + 176, {static_cast<uint32_t>(ox), static_cast<uint32_t>(oy)});
        float a[21];
        for (float& v : a) v = d(rng);
        for (int i = 12; i < 16; ++i) a[i] = c(rng);
        // All 21 stack words start as random floats, then the ones that are pointers, flags or
        // unused are overwritten. Words 12 to 15 are redrawn from 0 to 1 because they are the
        // colour.
        std::vector<uint32_t> args;
        for (float v : a) args.push_back(B(v));
        args[0] = frame;
        args[1] = desc;
        args[10] = 0xDEAD;
        args[20] = 0x1000303;
        const uint32_t probe = AllocData(16);
        for (int i = 0; i < 4; ++i) WriteFloat(probe + 4 * i, a[12 + i]);
        calls.clear();
        CallThiscall(0x12ad40, driver, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8],
                                        args[9], args[10], args[11], args[12], args[13], args[14], args[15], args[16],
                                        args[17], args[18], args[19], args[20]});
        EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{0x303, 0}));
        const auto tile = CallsOf("render_draw_tile");
        ASSERT_EQ(tile.size(), 1u);
        EXPECT_EQ(tile[0].ecx, context);
        // The position is moved by the frame's origin and rounded once, width and height go
        // through bit for bit, and the four texture values are scaled by the horizontal or the
        // vertical factor in turn. Word 10 does not appear in the tile call.
        EXPECT_EQ(tile[0].args,
                  (std::vector<uint32_t>{B(static_cast<float>(a[2] + static_cast<double>(ox))),
                                         B(static_cast<float>(a[3] + static_cast<double>(oy))), args[4], args[5],
                                         args[11], B(a[6] * fu), B(a[7] * fv), B(a[8] * fu), B(a[9] * fv),
                                         ColourBytes(probe)}))
            << trial;

        // The quad: texel pairs normalised per axis, red and blue exchanged.
        const uint32_t points = AllocData(32), texels = AllocData(32);
        // Four texel pairs, so even indices are scaled by the horizontal factor and odd ones by
        // the vertical factor. The points themselves are passed on by address.
        for (int i = 0; i < 8; ++i) WriteFloat(texels + 4 * i, d(rng));
        calls.clear();
        CallThiscall(0x12ae80, driver, {0xDEAD, desc, points, texels, 1, 2, args[12], args[13], args[14], args[15], 3,
                                        4, 5, 6, 0x1000404});
        EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{0x404, 0}));
        const auto quad = CallsOf("render_draw_quad");
        ASSERT_EQ(quad.size(), 1u);
        EXPECT_EQ(quad[0].args[0], points);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(ReadGuest<float>(quad[0].args[1] + 4 * i), ReadGuest<float>(texels + 4 * i) * (i % 2 ? fv : fu));
        const uint32_t cb = ColourBytes(probe);
        // The quad takes its colour with red and blue the other way round from the tile. Green and
        // alpha keep their places: 0x80402010 becomes 0x80102040.
        EXPECT_EQ(quad[0].args[2], (cb & 0xFF00FF00u) | (cb & 0xFF) << 16 | (cb >> 16 & 0xFF));
    }
}

// ---------------------------------------------------------------------------
// Hardware lights, material and ambient colour

class LightTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // The rotation fake: the frame's X axis becomes the rotation's three words as floats.
        hooks[0x1c7f0] = [](GuestContext* g, const std::vector<uint32_t>& a) {
            // Adds to the axis already in the frame and does not overwrite it, so the result shows
            // both the rotation words and the starting frame that was copied from 0x2c51a8. A
            // rotation word of 3 on the first component gives 3 + 0.5 = 3.5.
            for (int i = 0; i < 3; ++i)
                WriteGuest<float>(g->ecx + 12 + 4 * i, static_cast<float>(static_cast<int32_t>(ReadGuest<uint32_t>(a[0] + 4 * i))) + ReadGuest<float>(g->ecx + 12 + 4 * i));
            return g->ecx;
        };
        for (int i = 0; i < 12; ++i) WriteFloat(0x2c51a8 + 4 * i, 0.125f * (i + 1));
        // The brightness factors at +908, for directional lights, and +912, for point lights,
        // differ so that using the wrong one is seen.
        WriteFloat(driver + 908, 1.8125f);
        WriteFloat(driver + 912, 0.9375f);
    }
    // A light record: the actor's pointer, then the floats from +4 on. The name hides the
    // fixture's own Record for callees, which the using-declaration at the end of the class brings
    // back as an overload.
    uint32_t Record(uint32_t actor, const std::vector<float>& v) {
        const uint32_t r = AllocData(48);
        WriteWords(r, {actor});
        for (size_t i = 0; i < v.size(); ++i) WriteFloat(r + 4 + 4 * static_cast<uint32_t>(i), v[i]);
        return r;
    }
    // Reads the 26 words of the D3DLIGHT8 passed by the last d3d_set_light: type, diffuse,
    // specular, ambient, position, direction, range, falloff, three attenuations and two cone
    // angles.
    std::vector<float> Light() {
        const auto l = CallsOf("d3d_set_light");
        std::vector<float> out;
        for (int i = 0; i < 26; ++i) out.push_back(ReadGuest<float>(l.back().args[1] + 4 * i));
        return out;
    }
    using RenderDeviceTest::Record;
};

TEST_F(LightTest, NoRecordDisablesAndANegativeIndexSetsTheMaterial) {
    // A light without a record is switched off, and no light data is sent for it.
    CallThiscall(0x129c20, driver, {5, 0});
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_light_enable", {5, 0}, 0}}));
    calls.clear();
    const uint32_t r = Record(ObjectOfNoClass(1100), {1, 2, 3, 0.25f, 0.5f, 0.75f, 0.875f, 7, 8, 9});
    uint32_t seen = 0;
    // `seen` proves that the hook ran; without it the expectations inside would pass silently if
    // no material were sent. The 17 words are a D3DMATERIAL8, in which the record's colour fills
    // both diffuse and ambient.
    hooks[0x1af0e0] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(ReadWords(a[0], 17),
                  (std::vector<uint32_t>{B(0.25f), B(0.5f), B(0.75f), B(0.875f), B(0.25f), B(0.5f), B(0.75f),
                                         B(0.875f), 0, 0, 0, B(1), 0, 0, 0, B(1), 0}));
        ++seen;
        return 0u;
    };
    CallThiscall(0x129c20, driver, {0xFFFFFFFF, r});
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"d3d_set_material"}));
}

TEST_F(LightTest, DirectionalAndPointLightsOnRandomColours) {
    std::mt19937 rng(1214);
    std::uniform_real_distribution<float> d(0.0f, 2.0f);
    // Three actors separate the two conditions. Kind 19 at +1001 makes a light directional, with
    // or without the class; the class is needed for the blend factor at +1084 to count. The third
    // has the class but kind 18 and is a point light.
    const uint32_t directional = ObjectOfClass(0x447f74, 1100), plain19 = ObjectOfNoClass(1100),
                   point = ObjectOfClass(0x447f74, 1100);
    guest::Write8(directional + 1001, 19);
    guest::Write8(plain19 + 1001, 19);
    guest::Write8(point + 1001, 18);
    WriteWords(directional + 632, {3, static_cast<uint32_t>(-5), 11});
    WriteWords(plain19 + 632, {1, 2, 3});
    for (int trial = 0; trial < 300; ++trial) {
        // The first two trials pin the ends of the blend, 0 for plain white and 1 for the scaled
        // colour alone; the others lie in between.
        const float f = trial == 0 ? 0.0f : trial == 1 ? 1.0f : d(rng) / 2;
        WriteFloat(directional + 1084, f);
        const std::vector<float> rec{d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng)};
        for (uint32_t actor : {directional, plain19, point}) {
            calls.clear();
            CallThiscall(0x129c20, driver, {2, Record(actor, rec)});
            // Directional lights turn their direction through the rotation routine first. The
            // light is set before it is enabled, so it does not come on with old data.
            ASSERT_EQ(Names(), actor == point ? (std::vector<std::string>{"d3d_set_light", "d3d_light_enable"})
                                              : (std::vector<std::string>{"coords48_unrotate_roll_pitch_yaw",
                                                                          "d3d_set_light", "d3d_light_enable"}));
            EXPECT_EQ(CallsOf("d3d_light_enable")[0].args, (std::vector<uint32_t>{2, 1}));
            const auto l = Light();
            std::vector<float> e(26, 0.0f);
            if (actor == point) {
                // The type is an integer in the first word, so it is written as a bit pattern: 1
                // for a point light, 3 for a directional one.
                e[0] = std::bit_cast<float>(1u);
                for (int k = 0; k < 3; ++k) e[1 + k] = static_cast<float>(double{rec[3 + k]} * 0.9375f);
                for (int k = 0; k < 3; ++k) e[13 + k] = rec[k];
                e[19] = rec[6];
                for (int k = 0; k < 3; ++k) e[21 + k] = rec[7 + k];
            } else {
                e[0] = std::bit_cast<float>(3u);
                // The colour is blended with white by the factor. At 1 it is the record's colour
                // times 1.8125, at 0 it is white. An actor outside the class counts as factor 0
                // and so gives 1.0 in all three channels.
                const double ff = actor == directional ? f : 0.0;
                for (int k = 0; k < 3; ++k)
                    e[1 + k] = static_cast<float>(double{rec[3 + k]} * 1.8125f * ff + (1.0 - ff));
                const int32_t rot[2][3] = {{3, -5, 11}, {1, 2, 3}};
                for (int k = 0; k < 3; ++k)
                    e[16 + k] = static_cast<float>(rot[actor == directional ? 0 : 1][k]) + 0.125f * (4 + k);
            }
            e[4] = 1.0f;
            // Compared as words and not as floats, so that the integer type field, signed zeros
            // and the last bit of each colour all have to match.
            ASSERT_EQ(std::vector<uint32_t>(reinterpret_cast<const uint32_t*>(l.data()),
                                            reinterpret_cast<const uint32_t*>(l.data()) + 26),
                      std::vector<uint32_t>(reinterpret_cast<const uint32_t*>(e.data()),
                                            reinterpret_cast<const uint32_t*>(e.data()) + 26))
                << trial << " " << (actor == point ? "point" : actor == directional ? "directional" : "plain");
        }
    }
}

TEST_F(LightTest, AmbientColourHasFullAlphaAndMarksTheLightingState) {
    // 0x21 stands for changes noted earlier. The result 0x1021 shows that 0x1000 is added and the
    // other bits survive.
    WriteWords(kDirty, {0x21});
    const float c[4] = {0.2f, 0.4f, 0.6f, 0.1f};
    const uint32_t probe = AllocData(16);
    for (int i = 0; i < 4; ++i) WriteFloat(probe + 4 * i, c[i]);
    // The alpha passed is 0.1, but the stored word must have 0xFF in its top byte.
    CallThiscall(0x129be0, driver, {B(c[0]), B(c[1]), B(c[2]), B(c[3])});
    EXPECT_EQ(ReadWords(0x1bd7dc, 1)[0], ColourBytes(probe) | 0xFF000000u);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x1021u);
}

// ---------------------------------------------------------------------------
// Frame start, effect accumulation and small array routines

class EffectTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        WriteWords(0x417f30, {ClassRecord()});  // object244's class
        // Gives back the object itself, as a constructor does, so that the pointer kept in the
        // driver's effect array is the allocated block.
        hooks[0x123fd0] = [](GuestContext* g, const std::vector<uint32_t>&) { return g->ecx; };
    }
    // The tag is spread over +216, +224 and +228, the three words that a later render_glow_apply
    // is expected to receive. The word between them at +220 is 0 and must not be among them.
    uint32_t Material(uint32_t tag) {
        const uint32_t m = ObjectOfClass(0x417f30, 244);
        WriteWords(m + 216, {tag, 0, tag + 1, tag + 2});
        return m;
    }
    // The amount is a double split into two stack words, low half first.
    void Accumulate(uint32_t object, double amount) {
        const uint64_t bits = std::bit_cast<uint64_t>(amount);
        CallThiscall(0x12b020, driver, {object, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
    }
    // The accumulation array at +852 holds 12-byte records: the object's pointer and a double at
    // +4, which is therefore not aligned to 8 bytes.
    std::vector<std::pair<uint32_t, double>> Records() {
        std::vector<std::pair<uint32_t, double>> out;
        const auto a = ReadWords(driver + 852, 3);
        for (uint32_t i = 0; i < a[1]; ++i)
            out.push_back({ReadWords(a[0] + 12 * i, 1)[0], ReadGuest<double>(a[0] + 12 * i + 4)});
        return out;
    }
};

TEST_F(EffectTest, AccumulationKeepsOneSumPerMaterialInFirstSeenOrder) {
    const uint32_t a = Material(0xA00), b = Material(0xB00);
    Accumulate(a, 0.5);
    // The first call creates the effect state between the two set-up calls.
    EXPECT_EQ(Names(), (std::vector<std::string>{"slot100", "render_glow_construct", "dyn_array_realloc",
                                                 "render_glow_create", "slot100", "dyn_array_realloc"}));
    EXPECT_EQ(CallsOf("slot100")[0].args, (std::vector<uint32_t>{0x1545, 2}));
    EXPECT_EQ(CallsOf("slot100")[1].args, (std::vector<uint32_t>{0x1545, 0}));
    const uint32_t state = allocator_calls.back().result;
    EXPECT_EQ(allocator_calls.back().size, 352u);
    EXPECT_EQ(CallsOf("render_glow_construct")[0], (LibraryCall{"render_glow_construct", {context}, state}));
    EXPECT_EQ(CallsOf("render_glow_create")[0].ecx, state);
    EXPECT_EQ(ReadWords(ReadWords(driver + 840, 1)[0], 1)[0], state);
    // One element in use and room for 33: the growth rule adds 32 spare places to a new count of
    // 1.
    EXPECT_EQ(ReadWords(driver + 844, 2), (std::vector<uint32_t>{1, 33}));
    calls.clear();
    // The two materials are added to in turn, so a routine that looks only at the last record
    // would append a third one. The sums are kept in double, and negative amounts are added like
    // the others.
    Accumulate(b, 1.25);
    Accumulate(a, 0.1);
    Accumulate(b, -3.0);
    EXPECT_TRUE(CallsOf("slot100").empty());
    EXPECT_EQ(Records(), (std::vector<std::pair<uint32_t, double>>{{a, 0.5 + 0.1}, {b, 1.25 + -3.0}}));
    // An object of another class is the engine's assertion and adds nothing.
    Accumulate(ObjectOfNoClass(244), 7.0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25736c, 0x256198, 4681}));
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(EffectTest, AFailedEffectStateAllocationSkipsTheAccumulation) {
    // The allocator hands out nothing for the 352 bytes.
    const uint32_t allocator = ReadWords(0x2961a0, 1)[0], avt = ReadWords(allocator, 1)[0];
    // The allocator's first method is swapped for one that returns 0 and put back afterwards, so
    // that later allocations work again.
    const uint32_t real = ReadWords(avt, 1)[0];
    WriteWords(avt, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    Accumulate(Material(0xC00), 2.0);
    WriteWords(avt, {real});
    // The second slot 100 call is still made, so the state set before the creation is undone even
    // when the creation fails. No record is added, since there is no effect to apply it with.
    EXPECT_EQ(Names(), (std::vector<std::string>{"slot100", "slot100"}));
    EXPECT_EQ(ReadWords(driver + 844, 1)[0], 0u);
    EXPECT_TRUE(Records().empty());
}

TEST_F(EffectTest, BeginFrameResetsAndUpdatesTheEffectOncePerInterval) {
    const uint32_t m = Material(0xD00);
    // The last update's time is read from its global, never assumed.
    constexpr float kLast = 10.75f;
    WriteFloat(0x29ace4, kLast);
    // Fills 14 words from +396, and +456 gets a mark of its own. After the frame start the 14
    // words from +400 to +452 must be 0 while +396 and +456 are unchanged, which pins both ends of
    // the cleared range.
    for (uint32_t i = 0; i < 14; ++i) WriteWords(context + 396 + 4 * i, {0x77});
    WriteWords(context + 456, {0x99});
    // A frame counter: one call takes it from 41 to 42.
    WriteWords(0x449a5c, {41});
    // Nothing accumulated: no update, however long ago the last one was.
    now = 100.0;
    CallThiscall(0x129f30, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_frame_begin", {}, context},
                                               {"render_batch_array_clear_items", {}, context},
                                               {"render_forget_bindings", {}, context},
                                               {"render_set_pixel_shader", {0}, context}}));
    EXPECT_EQ(ReadWords(0x449a5c, 1)[0], 42u);
    EXPECT_EQ(ReadWords(context + 396, 1)[0], 0x77u);
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(ReadWords(context + 400 + 4 * i, 1)[0], 0u);
    EXPECT_EQ(ReadWords(context + 456, 1)[0], 0x99u);
    EXPECT_EQ(ReadGuest<float>(0x29ace4), kLast);
    Accumulate(m, 1.0);
    const uint32_t state = ReadWords(ReadWords(driver + 840, 1)[0], 1)[0];
    // Within the interval (last + interval exactly is not passed): no update.
    now = double{kLast} + double{kInterval};
    calls.clear();
    CallThiscall(0x129f30, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_TRUE(CallsOf("render_glow_apply").empty());
    now = double{kLast} + double{kInterval} + 0.0001;
    calls.clear();
    CallThiscall(0x129f30, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // The update sits between the forgetting of the bindings and the final pixel shader reset. It
    // sets a plain transform, unbinds the four stages, applies the material's sum, restores the
    // blend flags and empties the array of 12-byte records.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_frame_begin", {}, context},
                                               {"render_batch_array_clear_items", {}, context},
                                               {"render_forget_bindings", {}, context},
                                               {"render_set_blend_flags", {0, 0x800}, context},
                                               {"slot85", {0, 0x2c51a8}, driver},
                                               {"slot86", {0, 0, 0, 0xFFFFFFFF}, driver},
                                               {"slot86", {1, 0, 0, 0xFFFFFFFF}, driver},
                                               {"slot86", {2, 0, 0, 0xFFFFFFFF}, driver},
                                               {"slot86", {3, 0, 0, 0xFFFFFFFF}, driver},
                                               {"render_glow_apply", {0xD00, 0xD01, 0xD02}, state},
                                               {"render_set_blend_flags", {0, 0}, context},
                                               {"dyn_array_empty", {12, 1}, driver + 852},
                                               {"render_set_pixel_shader", {0}, context}}));
    // The time of the update is stored as a float, so the double clock reading is rounded once
    // before it is compared.
    EXPECT_EQ(ReadGuest<float>(0x29ace4), static_cast<float>(double{kLast} + double{kInterval} + 0.0001));
}

TEST_F(EffectTest, ArrayGrowthAndAppend) {
    // `exact` sizes the array to the new count. Otherwise a growth leaves 3/8 of the new count,
    // rounded down, plus 32 as spare: for 34 elements 34 + 12 + 32 = 78, for 104 it is 104 + 39 +
    // 32 = 175. Going from 32 to 33 in a capacity of 33 does not reallocate.
    struct Row {
        uint32_t routine, size, count, max, n, exact, grown;
        bool realloc;
    } rows[] = {{0x12b1c0, 4, 0, 0, 1, 0, 33, true},   {0x12b1c0, 4, 32, 33, 1, 0, 33, false},
                {0x12b1c0, 4, 33, 33, 1, 0, 34 + 12 + 32, true}, {0x12b1c0, 4, 8, 8, 5, 1, 13, true},
                {0x12b160, 12, 0, 0, 1, 0, 33, true},  {0x12b160, 12, 100, 100, 4, 0, 104 + 39 + 32, true},
                {0x12b160, 12, 3, 3, 2, 1, 5, true}};
    for (const Row& r : rows) {
        calls.clear();
        const uint32_t array = MakeArray(r.count ? AllocData(r.size * r.max) : 0, r.count, r.max);
        // The return value is the old count, which is the index of the first added element.
        EXPECT_EQ(CallThiscall(r.routine, array, {r.n, r.exact}), r.count);
        EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{r.count + r.n, r.grown}));
        const auto re = CallsOf("dyn_array_realloc");
        EXPECT_EQ(re.size(), r.realloc ? 1u : 0u);
        if (r.realloc) {
            EXPECT_EQ(re[0], (LibraryCall{"dyn_array_realloc", {r.size}, array}));
        }
    }
    // Starts from an empty array with no data, so the first append has to allocate before it can
    // copy the value in. The value is passed by address and its index is returned.
    const uint32_t array = MakeArray(0, 0, 0), value = AllocData(4);
    for (uint32_t i = 0; i < 3; ++i) {
        WriteWords(value, {0x5EED0 + i});
        EXPECT_EQ(CallThiscall(0x12b1a0, array, {value}), i);
    }
    EXPECT_EQ(ReadWords(ReadWords(array, 1)[0], 3), (std::vector<uint32_t>{0x5EED0, 0x5EED1, 0x5EED2}));
}

// The engine classes the driver reaches on first use are registered in the engine's package.
TEST_F(DrawingTest, EngineClassesMetFirstHereAreRegisteredInTheEnginePackage) {
    // The rows give the routine, the class global it fills, and the two functions that register
    // the class and link it. The last column tells who removes the arguments from the stack.
    const struct {
        const char* routine;
        uint32_t entry, global, registration, link;
        bool stdcall;
    } rows[] = {
        {"light_is_directional", 0x12aa80, 0x447f74, 0x71b80, 0x78940, false},
        {"cast_to_actor1088_a", 0x129ed0, 0x447f74, 0x71b80, 0x78940, false},
        {"cast_to_object244", 0x129870, 0x417f30, 0x64400, 0x63d60, false},
        {"cast_to_object240_b", 0x128bc0, 0x448fc8, 0x10c1a0, 0x10c260, false},
        {"render_new_object56_d", 0x12afc0, 0x448c4c, 0xe8da0, 0xe5dd0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.routine);
        // A zero global is what makes the routine register the class; the other tests plant a
        // record there to keep this path out.
        WriteWords(r.global, {0});
        const uint32_t record = ClassRecord();
        std::vector<std::string> steps;
        Fake(r.registration, Cdecl(1, [&steps, record](GuestContext*, const std::vector<uint32_t>& a) {
                 steps.push_back("register " + std::to_string(a[0]));
                 return record;
             }));
        Fake(r.link, Cdecl(0, [&steps](GuestContext*, const std::vector<uint32_t>&) {
                 steps.push_back("link");
                 return 0u;
             }));
        const uint32_t object = ObjectOfNoClass(1100);
        // Kind 19 makes light_is_directional depend on the class. With another kind the answer is
        // no whatever the class is.
        guest::Write8(object + 1001, 19);
        if (r.stdcall) {
            CallStdcall(r.entry, {0x0A7E, 0});
        } else {
            CallCdecl(r.entry, {object});
        }
        // Registration comes before linking, both happen once, and the package is passed by its
        // address in the image. The returned record must end up in the global.
        EXPECT_EQ(steps, (std::vector<std::string>{"register " + std::to_string(0x230498), "link"}));
        EXPECT_EQ(ReadWords(r.global, 1)[0], record);
    }
}

TEST_F(EffectTest, NewObject56dAllocatesAndConstructs) {
    // A nonzero class global keeps the registration out, so the list shows the allocation and the
    // constructor alone. The second argument, 0xDEAD, must not turn up in the allocation.
    WriteWords(0x448c4c, {0xC1A55});
    results[0x3e480] = 0x0B1EC7;
    EXPECT_EQ(CallStdcall(0x12afc0, {0x0A7E, 0xDEAD}), 0x0B1EC7u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"object_allocate", {0xC1A55, 0x0A7E, 0, 0, 0, kErrorDeviceObject, 0}, 0},
                                               {"actor1976_subobject_construct", {}, 0x0B1EC7}}));
    // An allocation that gives 0 must not be constructed: the constructor would write through a
    // null object.
    results[0x3e480] = 0;
    calls.clear();
    EXPECT_EQ(CallStdcall(0x12afc0, {0x0A7E, 0}), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"object_allocate"}));
}

// ---------------------------------------------------------------------------
// Texture binding and upload

class TextureBindTest : public DrawingTest {
protected:
    static constexpr uint32_t kLo = 0x1D10, kHi = 0x1D11, kPalLo = 0x9A10, kPalHi = 0x9A11, kMade = 0x7E47;
    // Shadow words of the horizontal and vertical address mode for stage 0. The stages are 128
    // bytes apart, so stage 1 is read at +128 and stage 2 at +256.
    static constexpr uint32_t kShadowU = 0x1bd438, kShadowV = 0x1bd43c;

    void SetUp() override {
        DrawingTest::SetUp();
        // Answers by the low id word, from a map that a test can change between calls. Texture and
        // palette share the map under different ids.
        hooks[0x11fc60] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            auto it = cached.find(a[0]);
            return it == cached.end() ? 0u : it->second;
        };
        // The palette's first entry is read while the texture is being created, because the
        // binding routine puts it back before it returns and a later look would miss the change.
        hooks[0x11f7b0] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            palette_entry_at_create = ReadWords(a[6], 1)[0];
            return made;
        };
        // The returned name is a number with the object's low 16 bits in it, so a log line shows
        // which object it was asked for.
        hooks[0x36b10] = [](GuestContext* g, const std::vector<uint32_t>&) { return 0x9A7E0000u | (g->ecx & 0xFFFF); };
        WriteWords(0x448fc8, {ClassRecord()});  // object240_b's class
        loader_vtable = AllocData(8);
        // The loader stands at +16 of a mip record and has two methods: the first loads the
        // level's data, the second lets it go. The call lists check that the two are paired.
        for (uint32_t slot = 0; slot < 2; ++slot)
            WriteWords(loader_vtable + 4 * slot, {FakeAt(Stdcall(0, [this, slot](GuestContext* g, const std::vector<uint32_t>&) {
                           calls.push_back({slot == 0 ? "load" : "unload", {}, g->ecx});
                           return 0u;
                       }))});
    }

    // The defaults describe a 64 x 32 texture of three levels with an object, no palette and no
    // rebuild flag. A row of a table then names just the fields it is about.
    struct Spec {
        bool texture = true;
        uint32_t tflags = 0, tdraw = 0, alt_code = 0, format = 5, w = 64, h = 32, levels = 3, first = 0;
        bool palette = false;
        uint32_t dflags = 0, modes = 0x0100, border = 0xB0DE, level0 = 0xDA7A0;
    };
    // A description and its texture object, the mip records in the object's array (or the
    // alternative one) and the description's level pointers at them.
    uint32_t MakeDesc(const Spec& sp) {
        const uint32_t desc = AllocData(152);
        WriteWords(desc + 4, {kLo, kHi, kPalLo, kPalHi});
        WriteWords(desc + 36, {sp.format});
        WriteWords(desc + 48, {sp.w, sp.h});
        WriteWords(desc + 64, {sp.levels, sp.first});
        // Zeros are written because a fresh block need not be clear, and a stray pointer here
        // would be followed.
        WriteWords(desc, {0});        // no texture object or palette unless asked for
        WriteWords(desc + 88, {0});
        if (sp.palette) {
            palette = AllocData(1024);
            WriteWords(palette, {0xFF112233});
            WriteWords(desc + 88, {palette});
        }
        WriteWords(desc + 92, {sp.dflags});
        WriteWords(desc + 144, {sp.modes, sp.border});
        const uint32_t mips = AllocData(48 * sp.levels);
        // Record i carries its source pointer at +36 and the loaded one at +0. The test leaves +0
        // unset for levels the routine has to load, and looks there afterwards for the value from
        // +36.
        for (uint32_t i = 0; i < sp.levels; ++i) {
            WriteWords(mips + 48 * i + 16, {loader_vtable});
            WriteWords(mips + 48 * i + 36, {i == 0 ? sp.level0 : 0xDA7A0 + i});
            // Levels the call does not load already hold their data.
            if (!sp.texture || i < sp.first) WriteWords(mips + 48 * i, {i == 0 ? sp.level0 : 0xDA7A0 + i});
            // The pointers start at +96 and the address modes stand at +144, so there is room for
            // 12 levels. A larger count would overwrite the modes written above.
            WriteWords(desc + 96 + 4 * i, {mips + 48 * i});
        }
        mip_records = mips;
        if (sp.texture) {
            texture = ObjectOfNoClass(256);
            WriteWords(texture + 140, {sp.tdraw, sp.tflags});
            guest::Write8(texture + 200, sp.alt_code);
            const uint32_t other = AllocData(48);
            // Flag 0x20 with code 3, 7 or 8 selects the alternative array at +188. The other array
            // gets a count of 0, so a routine that picks the wrong one loads nothing and fails the
            // expected call list.
            const bool alt = (sp.tflags & 0x20) && (sp.alt_code == 3 || sp.alt_code == 7 || sp.alt_code == 8);
            WriteWords(texture + (alt ? 188 : 176), {mips, sp.levels, sp.levels});
            WriteWords(texture + (alt ? 176 : 188), {other, 0, 1});
            WriteWords(desc, {texture});
        }
        return desc;
    }
    // Runs one binding with clean call and log lists. The fifth word, 0xDEAD, is not used by an
    // expectation; the last one asks for a single level.
    void Set(uint32_t stage, uint32_t desc, uint32_t flags, uint32_t cache_only, uint32_t single) {
        calls.clear();
        logs.clear();
        CallThiscall(0x128430, driver, {stage, desc, flags, cache_only, 0xDEAD, single});
    }
    std::vector<LibraryCall> Uploads() { return CallsOf("render_texture_upload_level"); }

    std::map<uint32_t, uint32_t> cached;  // id low -> cached resource
    uint32_t made = kMade, palette = 0, palette_entry_at_create = 0, loader_vtable = 0, texture = 0,
             mip_records = 0;
};

TEST_F(TextureBindTest, GuardFrameOfTheBinding) {
    cached[kLo] = 0xCA5E;
    const uint32_t desc = MakeDesc({});
    // For a cached texture with cache only the lookup is the one call made, so it is the callee
    // that the guard row can name.
    ExpectGuardFrames({{"render_set_texture", 0, 0x11fc60, [&] { Set(0, desc, 0, 1, 0); }}});
}

// Each row gives the full call list for one combination. Level 0 travels with the creation, so
// three levels make two uploads, and what was loaded is unloaded at the very end, after the
// binding. With first level 2 one level is loaded but levels 1 and 2 are both uploaded.
TEST_F(TextureBindTest, TableOfBindingCases) {
    struct Row {
        const char* name;
        Spec sp;
        bool is_cached;
        uint32_t cache_only, single;
        std::vector<std::string> names;
    } rows[] = {
        {"never bound", {.tflags = 8}, true, 0, 1, {}},
        {"cached, cache only", {}, true, 1, 1, {"render_cache_lookup"}},
        {"cached", {}, true, 0, 1, {"render_cache_lookup", "render_set_texture_by_key"}},
        {"missing, cache only", {}, false, 1, 1,
         {"render_cache_lookup", "load", "load", "load", "render_texture_get_or_create",
          "render_texture_upload_level", "render_texture_upload_level", "unload", "unload", "unload"}},
        {"missing, one level", {.levels = 1}, false, 0, 1,
         {"render_cache_lookup", "load", "render_texture_get_or_create", "render_set_texture_by_key", "unload"}},
        {"no level-0 data", {.level0 = 0}, false, 0, 1,
         {"render_cache_lookup", "load", "load", "load", "unload", "unload", "unload"}},
        {"rebuild", {.dflags = 0x10}, true, 0, 1,
         {"render_cache_lookup", "load", "load", "load", "object_path_name", "render_release_by_key",
          "render_texture_get_or_create", "render_texture_upload_level", "render_texture_upload_level",
          "render_set_texture_by_key", "unload", "unload", "unload"}},
        {"rebuild, no object", {.texture = false, .dflags = 0x10}, true, 0, 1,
         {"render_cache_lookup", "render_release_by_key", "render_texture_get_or_create", "render_set_texture_by_key"}},
        {"no object, single level", {.texture = false}, false, 0, 1,
         {"render_cache_lookup", "render_texture_get_or_create", "render_set_texture_by_key"}},
        {"no object, format 0x80", {.texture = false, .format = 0x85}, false, 0, 1,
         {"render_cache_lookup", "render_texture_get_or_create", "render_set_texture_by_key"}},
        {"no object, all levels", {.texture = false}, false, 0, 0,
         {"render_cache_lookup", "render_texture_get_or_create", "render_texture_upload_level",
          "render_texture_upload_level", "render_set_texture_by_key"}},
        {"first level 2", {.first = 2}, false, 0, 1,
         {"render_cache_lookup", "load", "render_texture_get_or_create", "render_texture_upload_level",
          "render_texture_upload_level", "render_set_texture_by_key", "unload"}},
    };
    for (const Row& r : rows) {
        const uint32_t desc = MakeDesc(r.sp);
        cached.clear();
        if (r.is_cached) cached[kLo] = 0xCAC4E;
        // Marks in stage 1's shadow words show whether the address modes were written at all;
        // 0x100 does the same for the bits already set in the dirty word.
        WriteWords(kShadowU + 128, {0x55, 0x66});
        WriteWords(kDirty, {0x100});
        Set(1, desc, 0x400, r.cache_only, r.single);
        EXPECT_EQ(Names(), r.names) << r.name;
        // The stage state is left alone in three cases: cache only, a texture flagged as never
        // bound, and missing level-0 data. Otherwise the modes 0x0100 become 1 and 3, and bit 1 <<
        // stage, here 2, is added to the dirty word.
        const bool states = r.cache_only == 0 && r.sp.tflags != 8 && r.sp.level0 != 0;
        EXPECT_EQ(ReadWords(kShadowU + 128, 2), states ? (std::vector<uint32_t>{1, 3}) : (std::vector<uint32_t>{0x55, 0x66}))
            << r.name;
        EXPECT_EQ(ReadWords(kDirty, 1)[0], states ? 0x102u : 0x100u) << r.name;
        const auto bind = CallsOf("render_set_texture_by_key");
        if (!bind.empty()) {
            // The rebuild flag wins over the cache: even with a cached resource the newly made one
            // has to be bound.
            EXPECT_EQ(bind[0], (LibraryCall{"render_set_texture_by_key", {1, kLo, kHi, r.is_cached && r.sp.dflags == 0 ? 0xCAC4Eu : kMade}, context}))
                << r.name;
        }
        const auto made_calls = CallsOf("render_texture_get_or_create");
        if (!made_calls.empty()) {
            // The single-level flag is handed on just for descriptions without a texture object
            // and without format bit 0x80; in the other cases it is passed as 0.
            EXPECT_EQ(made_calls[0].args,
                      (std::vector<uint32_t>{kLo, kHi, r.sp.format, r.sp.w, r.sp.h, r.sp.level0, 0, kPalLo, kPalHi,
                                             0x400, r.sp.texture || (r.sp.format & 0x80) ? 0u : r.single,
                                             r.sp.levels}))
                << r.name;
        }
        // The rebuild flag must be cleared after one use, or the texture would be built again at
        // each binding.
        if (r.sp.dflags == 0x10) {
            EXPECT_EQ(ReadWords(desc + 92, 1)[0], 0u);
            // The object's path, or the text for a description without one.
            const uint32_t named = r.sp.texture ? 0x9A7E0000u | (texture & 0xFFFF) : 0x257178u;
            EXPECT_EQ(logs, (std::vector<Log>{{kLogDeviceObject, 0x257130, named}})) << r.name;
        }
        if (r.sp.level0 != 0 && r.sp.texture && !CallsOf("load").empty()) {
            // The loaded data pointers stand in the records.
            EXPECT_EQ(ReadWords(mip_records + 48 * r.sp.first, 1)[0], r.sp.first == 0 ? r.sp.level0 : 0xDA7A0 + r.sp.first);
        }
    }
}

// In the main loop a build logs the texture's path on the log device before loading.
TEST_F(TextureBindTest, BuildInTheMainLoopLogsThePath) {
    const uint32_t desc = MakeDesc({.levels = 1});
    // Set for this one call and cleared right after, so the other tests run without the extra log
    // line.
    WriteWords(0x2c5144, {1});
    Set(2, desc, 0, 0, 1);
    WriteWords(0x2c5144, {0});
    const auto names = Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{names[0], names[1], names[2]}),
              (std::vector<std::string>{"render_cache_lookup", "object_path_name", "load"}));
    EXPECT_EQ(CallsOf("object_path_name")[0], (LibraryCall{"object_path_name", {0, 0}, texture}));
    EXPECT_EQ(logs, (std::vector<Log>{{kLogDeviceObject, 0x257190, 0x9A7E0000u | (texture & 0xFFFF)}}));
}

TEST_F(TextureBindTest, LevelSizesShrinkToOneNeverZero) {
    // Sizes are halved per level and held at 1. For 5 x 3, level 1 is 2 x 1 and the rest are 1 x
    // 1; for 64 x 1, level 7 would shift to 0 and stays 1.
    for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{64, 1}, {32, 1}, {1, 256}, {5, 3}}) {
        const uint32_t desc = MakeDesc({.w = w, .h = h, .levels = 9});
        Set(0, desc, 0, 0, 0);
        const auto up = Uploads();
        // Nine levels make eight uploads, because level 0 is passed to the creation.
        ASSERT_EQ(up.size(), 8u);
        for (uint32_t i = 1; i < 9; ++i) {
            EXPECT_EQ(up[i - 1].args, (std::vector<uint32_t>{kMade, 5, std::max(1u, w >> i), std::max(1u, h >> i),
                                                             0xDA7A0 + i, 0, 0, i, 0}))
                << w << "x" << h << " level " << i;
        }
    }
    // Past 31 the shift wraps as the processor's does: level 33 shifts by 1.
    const uint32_t desc = MakeDesc({.w = 64, .h = 16, .levels = 12});
    WriteWords(desc + 96 + 4 * 11, {ReadWords(desc + 96, 1)[0]});
    Set(0, desc, 0, 0, 0);
    EXPECT_EQ(Uploads().size(), 11u);
    // A creation that gives 0 is logged as an error and skips the uploads. The binding still takes
    // place with resource 0, so the stage does not keep the previous texture.
    made = 0;
    Set(0, MakeDesc({.levels = 4}), 0, 0, 0);
    EXPECT_TRUE(Uploads().empty());
    EXPECT_EQ(logs[0], (Log{kErrorDeviceObject, 0x255ba4, logs[0].arg}));
    EXPECT_EQ(CallsOf("render_set_texture_by_key")[0].args[3], 0u);
}

TEST_F(TextureBindTest, AddressModesAndTheBorderColour) {
    // The low byte is the horizontal mode and the high byte the vertical one: 0, 1 and 2 become 1,
    // 3 and 4, and larger values leave the shadow word alone. One valid mode is enough to mark
    // stage 2 as dirty (bit 4), and mode 2 on either axis sends the border colour.
    struct Row {
        uint32_t modes;
        std::vector<uint32_t> shadow;
        uint32_t dirty;
        bool border;
    } rows[] = {{0x0000, {1, 1}, 0x4, false},    {0x0201, {3, 4}, 0x4, true}, {0x0002, {4, 1}, 0x4, true},
                {0x0202, {4, 4}, 0x4, true},      {0x0003, {0x55, 1}, 0x4, false},
                {0x0300, {1, 0x66}, 0x4, false},  {0xFFFF, {0x55, 0x66}, 0, false}};
    cached[kLo] = 0xCAC4E;
    for (const Row& r : rows) {
        WriteWords(kShadowU + 256, {0x55, 0x66});
        WriteWords(kDirty, {0});
        // The border colour includes the row's modes, so a colour left over from an earlier row is
        // not taken for the right one.
        Set(2, MakeDesc({.modes = r.modes, .border = 0xB0DE00 + r.modes}), 0, 0, 1);
        EXPECT_EQ(ReadWords(kShadowU + 256, 2), r.shadow) << std::hex << r.modes;
        EXPECT_EQ(ReadWords(kDirty, 1)[0], r.dirty);
        const auto b = CallsOf("d3d_set_border_color");
        EXPECT_EQ(b.size(), r.border ? 1u : 0u);
        if (r.border) {
            EXPECT_EQ(b[0].args, (std::vector<uint32_t>{2, 0xB0DE00 + r.modes}));
        }
    }
}

TEST_F(TextureBindTest, PalettesMaskedBoundAndLogged) {
    // Upload with draw flag 2: the first entry is 0 while the texture is built, then restored.
    Spec sp{.tflags = 0x100, .format = 0, .palette = true};
    uint32_t desc = MakeDesc(sp);
    Set(0, desc, 0x2, 0, 1);
    EXPECT_EQ(palette_entry_at_create, 0u);
    EXPECT_EQ(ReadWords(palette, 1)[0], 0xFF112233u);
    // Flag 0x100 on the object adds 0x40 to the description's format, so format 0 is created as
    // 0x40.
    EXPECT_EQ(CallsOf("render_texture_get_or_create")[0].args[3], 0x40u);
    // On the build path the palette is bound by its key with resource 0, as the palette has just
    // gone in with the texture and no lookup is needed.
    EXPECT_EQ(CallsOf("render_bind_texture_by_key")[0].args, (std::vector<uint32_t>{0, kPalLo, kPalHi, 0}));
    EXPECT_TRUE(CallsOf("render_cache_lookup").size() == 1);  // no palette lookup on this path
    // Without flag 2 the entry stays.
    desc = MakeDesc(sp);
    Set(0, desc, 0, 0, 1);
    EXPECT_EQ(palette_entry_at_create, 0xFF112233u);
    // Cached path: the palette is looked up; a missing one and a failed bind are logged.
    cached[kLo] = 0xCAC4E;
    // An error from the bind and a palette missing from the cache are two separate log lines.
    // Neither stops the texture itself from being bound.
    results[0x11fc80] = 0x80004005;
    Set(3, desc, 0, 0, 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"render_cache_lookup", "render_cache_lookup",
                                                 "render_bind_texture_by_key", "render_set_texture_by_key"}));
    EXPECT_EQ(CallsOf("render_cache_lookup")[1].args, (std::vector<uint32_t>{kPalLo, kPalHi}));
    EXPECT_EQ(logs, (std::vector<Log>{{kErrorDeviceObject, 0x257208, logs[0].arg}, {kErrorDeviceObject, 0x2571dc, logs[1].arg}}));
    // The palette is now cached and the bind succeeds, so the same description goes through
    // without a log line and with the cached resource.
    cached[kPalLo] = 0x9A1;
    results.erase(0x11fc80);
    Set(3, desc, 0, 0, 1);
    EXPECT_EQ(CallsOf("render_bind_texture_by_key")[0].args, (std::vector<uint32_t>{3, kPalLo, kPalHi, 0x9A1}));
    EXPECT_TRUE(logs.empty());
    // A format with flag bits set, or no 0x40 and no 0x100, binds no palette.
    for (auto [tflags, format] : std::vector<std::pair<uint32_t, uint32_t>>{{0x100, 0x21}, {0, 0}, {0x100, 1}}) {
        Set(3, MakeDesc({.tflags = tflags, .format = format, .palette = true}), 0, 0, 1);
        EXPECT_TRUE(CallsOf("render_bind_texture_by_key").empty()) << tflags << " " << format;
    }
    for (auto [tflags, format] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x40}, {0x100, 0xE0}}) {
        Set(3, MakeDesc({.tflags = tflags, .format = format, .palette = true}), 0, 0, 1);
        EXPECT_EQ(CallsOf("render_bind_texture_by_key").size(), 1u) << tflags << " " << format;
    }
}

TEST_F(TextureBindTest, FormatWordFromTheObjectsFlagsAndAlternativeCode) {
    // The base comes from the alternative code when flag 0x20 is set and the code is 3, 7 or 8,
    // else from the description, here 5. Flag 0x80 adds 0x80 and 0x100 adds 0x40. So 0x1A0 with
    // code 8 gives 8 + 0x80 + 0x40 = 0xC8.
    struct Row {
        uint32_t tflags, code, expect;
    } rows[] = {{0x20, 7, 7}, {0x20, 3, 3}, {0x20, 8, 8}, {0x20, 4, 5}, {0x1A0, 8, 0xC8}, {0x80, 0, 0x85},
                {0x100, 9, 0x45}, {0x0, 7, 5}, {0xFFFFFE57, 9, 5}};  // no carry bits: the description's format
    for (const Row& r : rows) {
        Set(0, MakeDesc({.tflags = r.tflags, .tdraw = 0x3000, .alt_code = r.code}), 0x5, 0, 1);
        const auto c = CallsOf("render_texture_get_or_create");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].args[2], r.expect) << std::hex << r.tflags << " " << r.code;
        // The object's draw flags are merged with the caller's: 0x3000 | 5 = 0x3005.
        EXPECT_EQ(c[0].args[9], 0x3005u);
        // The levels come from the array the code chooses (the test put them there).
        EXPECT_EQ(CallsOf("load").size(), 3u);
        // A format with bit 0x80 uploads no further levels, although all three were loaded.
        EXPECT_EQ(Uploads().size(), (r.expect & 0x80) ? 0u : 2u);
    }
}

TEST_F(TextureBindTest, CubeTexturesUploadSixFacesAndBind) {
    // A cube object has six face pointers from +204 to +224 and, at +228, an array of six
    // descriptions of 152 bytes each.
    const uint32_t cube = ObjectOfClass(0x448fc8, 240);
    WriteWords(cube + 140, {0, 0});   // no draw or texture flags
    const uint32_t faces = AllocData(152 * 6);
    for (uint32_t f = 0; f < 6; ++f) {
        WriteWords(cube + 204 + 4 * f, {0xFACE0 + f});
        const uint32_t mip = AllocData(48);
        WriteWords(mip + 16, {loader_vtable});
        WriteWords(mip + 36, {0xFDA7A0 + f});
        WriteWords(faces + 152 * f + 96, {mip});
        WriteWords(faces + 152 * f + 88, {0xF9A1 + f});
    }
    // Format and size are set for the first face alone. All six uploads are expected to use them,
    // so they are read once and not per face.
    WriteWords(faces + 36, {0x12});
    WriteWords(faces + 48, {128, 128});
    WriteWords(cube + 228, {faces});
    const uint32_t desc = AllocData(152);
    WriteWords(desc, {cube, kLo, kHi});
    results[0x11fde0] = 0xC0BE;
    Set(2, desc, 0x77, 1, 1);  // the cache-only flag is not consulted on this path
    // Load, upload and unload follow each other face by face, so the data of one face is let go
    // before the next is loaded.
    std::vector<std::string> names{"render_cache_lookup", "render_create_cube_texture"};
    for (int f = 0; f < 6; ++f)
        for (const char* n : {"load", "render_upload_cube_face", "unload"}) names.push_back(n);
    names.push_back("render_set_texture_by_key");
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(CallsOf("render_create_cube_texture")[0].args, (std::vector<uint32_t>{kLo, kHi, 128, 128}));
    for (uint32_t f = 0; f < 6; ++f)
        EXPECT_EQ(CallsOf("render_upload_cube_face")[f].args,
                  (std::vector<uint32_t>{kLo, kHi, f, 0x12, 128, 128, 0xFDA7A0 + f, 0xF9A1 + f, 0x77}));
    EXPECT_EQ(CallsOf("render_set_texture_by_key")[0].args, (std::vector<uint32_t>{2, kLo, kHi, 0xC0BE}));
    // A missing face or a failed creation gives 0, and that is bound.
    WriteWords(cube + 216, {0});
    Set(2, desc, 0, 0, 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"render_cache_lookup", "render_set_texture_by_key"}));
    EXPECT_EQ(CallsOf("render_set_texture_by_key")[0].args[3], 0u);
    WriteWords(cube + 216, {1});
    results[0x11fde0] = 0;
    Set(2, desc, 0, 0, 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"render_cache_lookup", "render_create_cube_texture",
                                                 "render_set_texture_by_key"}));
}

TEST_F(TextureBindTest, PrecachePaths) {
    // Skipped for objects flagged 0x40 and for format 10.
    for (auto [tflags, format] : std::vector<std::pair<uint32_t, uint32_t>>{{0x40, 5}, {0, 10}}) {
        calls.clear();
        CallThiscall(0x12af60, driver, {MakeDesc({.tflags = tflags, .format = format}), 0});
        EXPECT_TRUE(calls.empty());
    }
    // Otherwise cache only: built, never bound.
    calls.clear();
    CallThiscall(0x12af60, driver, {MakeDesc({.tflags = 0x80}), 0x9});
    EXPECT_EQ(CallsOf("render_texture_get_or_create")[0].args[9], 0x9u);
    EXPECT_TRUE(CallsOf("render_set_texture_by_key").empty());
    // Without an object: single level.
    calls.clear();
    // Compared with the second precache below, this one asks for a single level by itself when
    // there is no object.
    CallThiscall(0x12af60, driver, {MakeDesc({.texture = false}), 0});
    EXPECT_EQ(CallsOf("render_texture_get_or_create")[0].args[10], 1u);
    EXPECT_TRUE(CallsOf("render_set_texture_by_key").empty());
    // The second precache passes its fourth word as the single-level flag.
    for (uint32_t single : {0u, 1u}) {
        calls.clear();
        CallThiscall(0x12aaf0, driver, {MakeDesc({.texture = false}), 0x21, 0xDEAD, single, 0xBEEF});
        const auto c = CallsOf("render_texture_get_or_create");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].args[9], 0x21u);
        EXPECT_EQ(c[0].args[10], single);
        EXPECT_EQ(Uploads().size(), single ? 0u : 2u);
        EXPECT_TRUE(CallsOf("render_set_texture_by_key").empty());
    }
}

// ---------------------------------------------------------------------------
// Back-buffer capture, saved images and packed-resource images

TEST_F(DrawingTest, PowerOfTwoCeiling) {
    for (auto [n, p] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {64, 64}, {65, 128}, {32769, 65536}, {65536, 65536},
             {65537, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}})
        EXPECT_EQ(CallCdecl(0x127ee0, {n}), p) << n;
    std::mt19937 rng(1206);
    for (int i = 0; i < 2000; ++i) {
        // The range runs to 69999, so some of the 2000 values lie above the cap.
        const uint32_t n = rng() % 70000;
        ASSERT_EQ(CallCdecl(0x127ee0, {n}), n <= 2 ? n : n > 65536 ? 0u : std::bit_ceil(n)) << n;
    }
}

// Adds fakes for textures, surfaces and their locks. Handles are plain numbers, and each one has a
// block of texels on demand, so a test can fill the surface before a call or look into it
// afterwards.
class CaptureTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        for (const Callee& c : std::vector<Callee>{
                 {0x17d0ae, "sys_call_kslot4", 4, false},
                 {0x17d0dc, "sys_call_kslot5", 3, false},
                 {0x1aef70, "d3d_create_texture", 7, false},
                 {0x1af9f0, "d3d_get_back_buffer", 3, false},
                 {0x1b0d00, "d3d_texture_get_level_desc", 3, false},
                 {0x1b0d60, "d3d_texture_lock_rect", 5, false},
                 {0x1b0ee0, "d3d_surface_lock_rect", 4, false},
                 {0x1b0d10, "d3d_texture_get_surface_level", 3, false},
                 {0x1c1807, "gfx_load_surface_from_surface", 8, false},
                 {0x1dff67, "gfx_compress_rect", 10, false},
                 {0x183854, "gfx_write_resource_xpr", 3, false},
                 {0x315a0, "wide_to_ansi_temp", 1, false},
             })
            Record(c);
        // Replaces the recorder from the list above with one that returns a recognisable pointer,
        // so the file call can be checked for the converted path.
        Fake(0x315a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"wide_to_ansi_temp", a, 0});
                 return 0xA115Eu;
             }));
        // The other log routine. Five words are kept: device, event number, format and the first
        // two arguments. The caller cleans the stack here too.
        Fake(0x2f8b0, [this](GuestContext* g) {
            events.push_back(ReadWords(g->esp + 4, 5));
            g->esp += 4;
        });
        // Time moves on with each reading, and by more once lines have been logged, so two
        // readings are not equal.
        Fake(0x27420, [this](GuestContext* g) {
            guest::FpuPush(g, now);
            now += 0.25 + 0.0625 * static_cast<double>(events.size() + logs.size());
            g->esp += 4;
        });
        // Textures are handles 0x7E0001.., surfaces 0x5F0001..; the created texture's id
        // names its surface, and surfaces lock onto texel stores of their own.
        hooks[0x1aef70] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The error leaves the output word unwritten, as a failed creation would, so the
            // caller has just the return value to go by.
            if (create_fails) return 0x8007000Eu;
            WriteGuest<uint32_t>(a[6], 0x7E0000 + ++textures);
            return 0u;
        };
        // The surface's number is derived from the texture's: texture 0x7E0001 has surface
        // 0x5F0001. The tests use the same arithmetic in both directions.
        hooks[0x1b0d10] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[2], a[0] - 0x7E0000 + 0x5F0000);
            return 0u;
        };
        hooks[0x1af9f0] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[2], 0xBBBB);
            return 0u;
        };
        // Fills in a locked rectangle, pitch first and then the pointer. The pitch 0xABC fits none
        // of the tested widths; the expected texels are laid out by the texture's width, so a copy
        // that used this pitch would fail.
        hooks[0x1b0ee0] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[1], 0xABC);
            WriteGuest<uint32_t>(a[1] + 4, Store(a[0]));
            return 0u;
        };
        hooks[0x1b0d60] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[2], 0x1234);
            WriteGuest<uint32_t>(a[2] + 4, Store(a[0]));
            return 0u;
        };
    }
    uint32_t Store(uint32_t handle) {
        // The block is made on first use and the same one is given afterwards. 0x8000 bytes hold
        // 128 x 64 texels of four bytes, the largest picture used here.
        if (!stores.count(handle)) stores[handle] = AllocData(0x8000 + 64);
        return stores[handle];
    }
    // An engine image of w x h whose alpha bytes are (x + 7 y) & 0xFF.
    uint32_t AlphaImage(uint32_t w, uint32_t h) {
        const uint32_t image = AllocData(180), level = AllocData(40), data = AllocData(w * h + 16),
                       vt = AllocData(8);
        WriteWords(image + 52, {w, h});
        WriteWords(image + 176, {level});
        WriteWords(level + 16, {vt});
        WriteWords(level + 36, {data});
        // The value depends on x and y differently, so swapped axes or a wrong row length change
        // it: at (2, 3) it is 2 + 21 = 23.
        for (uint32_t i = 0; i < w * h; ++i) guest::Write8(data + i, static_cast<uint8_t>(i % w + 7 * (i / w)));
        // The alpha level must be loaded before its bytes are read and released afterwards; both
        // are recorded.
        for (uint32_t slot = 0; slot < 2; ++slot)
            WriteWords(vt + 4 * slot, {FakeAt(Stdcall(0, [this, slot](GuestContext* g, const std::vector<uint32_t>&) {
                           calls.push_back({slot == 0 ? "alpha_load" : "alpha_release", {}, g->ecx});
                           return 0u;
                       }))});
        return image;
    }
    std::vector<std::vector<uint32_t>> events;
    std::map<uint32_t, uint32_t> stores;
    uint32_t textures = 0;
    bool create_fails = false;
};

TEST_F(CaptureTest, CaptureCopiesTheRegionAndTimesEveryStep) {
    WriteWords(0x29adf8, {0xF117E5});
    // A width or height of 0 takes the viewport's value. W and H are the sizes rounded up to
    // powers of two: 50 x 20 gives 64 x 32. The filter is the one from the image when nothing has
    // to be rounded, and 1 otherwise.
    struct Row {
        uint32_t w, h, vw, vh, W, H, filter;
        bool alpha, alpha_fits;
    } rows[] = {{64, 32, 0, 0, 64, 32, 0xF117E5, false, false}, {50, 20, 0, 0, 64, 32, 1, true, true},
                {0, 0, 33, 16, 64, 16, 1, true, false},          {0, 7, 128, 0, 128, 8, 1, false, false},
                {12, 6, 0, 0, 16, 8, 1, true, false}};
    const uint32_t viewport = AllocData(128);
    for (const Row& r : rows) {
        WriteWords(viewport + 120, {r.vw, r.vh});
        const uint32_t w = r.w ? r.w : r.vw, h = r.h ? r.h : r.vh;
        // Besides a fitting image there are two that do not fit, one a row too high and one a
        // column too wide, so both dimensions have to be compared.
        const uint32_t pixels = AllocData(4 * w * h + 16), alpha = r.alpha ? (r.alpha_fits ? AlphaImage(w, h) : r.w == 12 ? AlphaImage(w, h + 1) : AlphaImage(w + 1, h)) : 0;
        // The word behind the region is read before the call and compared after it, to catch a
        // copy that writes the rounded size and not the requested one.
        const uint32_t past_region = ReadWords(pixels + 4 * w * h, 1)[0];
        WriteWords(driver + 824, {0});
        textures = 0;
        stores.clear();
        const uint32_t source = Store(0x5F0001);
        // The top byte varies with i % 7, so the texel's own alpha can be told from the alpha
        // image's.
        for (uint32_t i = 0; i < r.W * r.H; ++i) WriteWords(source + 4 * i, {0x10000000u * (i % 7) + i});
        calls.clear();
        logs.clear();
        events.clear();
        now = 3.0;
        CallThiscall(0x127b70, driver, {viewport, pixels, alpha, r.w, r.h});
        // The temporary block is sized for the rounded texture, four bytes a texel. The matching
        // release further down takes address 0 because that is what the fake handed out.
        EXPECT_EQ(CallsOf("sys_call_kslot4")[0].args, (std::vector<uint32_t>{0, 4 * r.W * r.H, 0x1000, 4}));
        EXPECT_EQ(CallsOf("d3d_get_back_buffer")[0].args[0], 0xFFFFFFFFu);
        EXPECT_EQ(CallsOf("d3d_create_texture")[0].args,
                  (std::vector<uint32_t>{r.W, r.H, 1, 0, 0x12, 0, driver + 824}));
        EXPECT_EQ(CallsOf("gfx_load_surface_from_surface")[0].args,
                  (std::vector<uint32_t>{0x5F0001, 0, 0, 0xBBBB, 0, 0, r.filter, 0}));
        EXPECT_EQ(CallsOf("d3d_surface_lock_rect")[0].args[3], 0x80u);
        EXPECT_EQ(CallsOf("sys_call_kslot5")[0].args, (std::vector<uint32_t>{0, 0, 0x8000}));
        EXPECT_EQ(CallsOf("d3d_resource_release").size(), 2u);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Source rows are W texels apart but output rows are w apart. For 50 x 20, row 1
                // is read from texel 64 and written to pixel 50.
                uint32_t t = ReadWords(source + 4 * (r.W * y + x), 1)[0];
                if (r.alpha && r.alpha_fits) t = (t & 0xFFFFFF) | ((x + 7 * y) & 0xFF) << 24;
                ASSERT_EQ(ReadWords(pixels + 4 * (w * y + x), 1)[0], t) << x << "," << y;
            }
        EXPECT_EQ(ReadWords(pixels + 4 * w * h, 1)[0], past_region);  // nothing past the region
        EXPECT_EQ(CallsOf("alpha_load").size(), r.alpha && r.alpha_fits ? 1u : 0u);
        // An alpha image of the wrong size is reported with the wanted size and then ignored: it
        // is not loaded, and the pixels keep the alpha of the texture.
        if (r.alpha && !r.alpha_fits) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], (std::vector<uint32_t>{kLogDeviceObject, 760, 0x256de0, w, h}));
        }
        // Five timed stretches, each with its own format and the seconds between its two readings.
        const uint32_t formats[] = {0x256f4c, 0x256f28, 0x256ec0, 0x256e98, 0x256dbc};
        ASSERT_EQ(logs.size(), 5u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(logs[i].format, formats[i]);
    }
}

TEST_F(CaptureTest, AFailedCaptureTextureEndsAfterItsLogLine) {
    // An earlier capture is still held, so the routine has to drop it through slot 53 before it
    // makes a new one.
    WriteWords(driver + 824, {0x7E0999});
    create_fails = true;
    CallThiscall(0x127b70, driver, {AllocData(128), AllocData(64), 0, 4, 4});
    EXPECT_EQ(CallsOf("slot53").size(), 1u);  // the old capture dropped first
    EXPECT_EQ(logs.back(), (Log{kErrorDeviceObject, 0x256ee8, 0x8007000E}));
    // Even on this early exit the temporary block and the back buffer, both taken before the
    // creation, must be given back. The copy and the lock are not reached.
    EXPECT_EQ(CallsOf("sys_call_kslot5").size(), 1u);
    EXPECT_EQ(CallsOf("d3d_resource_release")[0].args[0], 0xBBBBu);
    EXPECT_TRUE(CallsOf("gfx_load_surface_from_surface").empty());
    EXPECT_TRUE(CallsOf("d3d_surface_lock_rect").empty());
}

TEST_F(CaptureTest, SaveCompressesAndWritesThePackedFile) {
    WriteWords(driver + 824, {0});   // no capture yet: nothing to save
    EXPECT_EQ(CallThiscall(0x126140, driver, {0x2A3E}), 1u);
    EXPECT_TRUE(calls.empty());
    WriteWords(driver + 824, {0x7E0777});
    hooks[0x1b0d00] = [this](GuestContext*, const std::vector<uint32_t>& a) {
        // The level description in the order format, type, usage, pool, size, multisample type,
        // width, height needs care: the fake fills seven words, with width and height in the last
        // two, and the new texture must take its size from them.
        WriteWords(a[2], {0x12, 4, 0, 0, 0, 128, 64});
        return 0u;
    };
    // The method returns 1 whether the file was written or not; the difference shows in the log
    // line alone.
    for (uint32_t outcome : {0u, 0x80004005u}) {
        calls.clear();
        events.clear();
        results[0x183854] = outcome;
        EXPECT_EQ(CallThiscall(0x126140, driver, {0x2A3E}), 1u);
        EXPECT_EQ(CallsOf("d3d_create_texture")[0].args[0], 128u);
        EXPECT_EQ(CallsOf("d3d_create_texture")[0].args[1], 64u);
        EXPECT_EQ(CallsOf("d3d_create_texture")[0].args[4], 0xCu);
        const uint32_t compressed = 0x7E0000 + textures;
        EXPECT_EQ(CallsOf("d3d_texture_lock_rect")[0].args[0], 0x7E0777u);
        EXPECT_EQ(CallsOf("d3d_texture_lock_rect")[0].args[4], 0x80u);
        EXPECT_EQ(CallsOf("d3d_texture_lock_rect")[1].args[0], compressed);
        EXPECT_EQ(CallsOf("d3d_texture_lock_rect")[1].args[4], 0u);
        // The target pitch is computed and not taken from the lock: DXT1 stores a 4 x 4 block in 8
        // bytes, so 128 texels make 32 blocks or 256 bytes. The source pitch 0x1234 does come from
        // the lock.
        EXPECT_EQ(CallsOf("gfx_compress_rect")[0].args,
                  (std::vector<uint32_t>{Store(compressed), 0xC, 256, 128, 64, Store(0x7E0777), 0x12, 0x1234,
                                         B(0.5f), 0}));
        EXPECT_EQ(CallsOf("gfx_write_resource_xpr")[0].args,
                  (std::vector<uint32_t>{compressed - 0x7E0000 + 0x5F0000, 0xA115E, 1}));
        EXPECT_EQ(CallsOf("wide_to_ansi_temp")[0].args[0], 0x2A3Eu);
        ASSERT_EQ(events.size(), 1u);
        // Success logs the path, failure logs the error code, each with its own format.
        EXPECT_EQ(events[0][2], outcome == 0 ? 0x2567f0u : 0x256840u);
        EXPECT_EQ(events[0][3], outcome == 0 ? 0x2A3Eu : outcome);
        EXPECT_EQ(CallsOf("d3d_resource_release").size(), 2u);
    }
    calls.clear();
    events.clear();
    // A failed compression still releases the new texture but has taken no surface yet, so there
    // is one release where the full run has two.
    results[0x1dff67] = 0x80004005;
    EXPECT_EQ(CallThiscall(0x126140, driver, {0x2A3E}), 1u);
    EXPECT_EQ(events[0], (std::vector<uint32_t>{kLogDeviceObject, 760, 0x256788, 0x80004005, events[0][4]}));
    EXPECT_EQ(CallsOf("d3d_resource_release").size(), 1u);
    EXPECT_TRUE(CallsOf("gfx_write_resource_xpr").empty());
    calls.clear();
    create_fails = true;
    EXPECT_EQ(CallThiscall(0x126140, driver, {0x2A3E}), 1u);
    EXPECT_TRUE(CallsOf("d3d_texture_lock_rect").empty());
    EXPECT_EQ(logs.back().format, 0x256ee8u);
    // The release method clears the driver's field, whatever the release leaves in ecx.
    calls.clear();
    const uint32_t elsewhere = AllocData(1024);
    WriteWords(elsewhere + 824, {0x5EE5});
    // ecx is a register that a callee may change. The hook points it at another block with a
    // marked +824, so a method that goes on using ecx after the release would clear the wrong
    // field.
    hooks[0x1b0b80] = [elsewhere](GuestContext* g, const std::vector<uint32_t>&) {
        g->ecx = elsewhere;
        return 0u;
    };
    CallThiscall(0x1262d0, driver);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_resource_release", {0x7E0777}, 0}}));
    EXPECT_EQ(ReadWords(driver + 824, 1)[0], 0u);
    EXPECT_EQ(ReadWords(elsewhere + 824, 1)[0], 0x5EE5u);
}

// The saved payload decodes with libsquish to the captured picture: blocks of one colour
// each, exact in 5:6:5, compressed by libsquish in place of the image library.
TEST_F(CaptureTest, SavedCaptureDecodesAsDxt1) {
    constexpr uint32_t w = 16, h = 8;
    WriteWords(driver + 824, {0x7E0777});
    hooks[0x1b0d00] = [this](GuestContext*, const std::vector<uint32_t>& a) {
        WriteWords(a[2], {0x12, 4, 0, 0, 0, w, h});
        return 0u;
    };
    hooks[0x1b0d60] = [this](GuestContext*, const std::vector<uint32_t>& a) {
        // The two textures get different pitches. The capture's rows are 4 * 16 + 32 = 96 bytes,
        // so a reader that assumes packed rows takes padding for texels; the compressed pitch is 2
        // * 16 = 32.
        WriteGuest<uint32_t>(a[2], a[0] == 0x7E0777 ? 4 * w + 32 : 2 * w);  // the capture's rows padded
        WriteGuest<uint32_t>(a[2] + 4, Store(a[0]));
        return 0u;
    };
    // Widens a 5- or 6-bit channel to 8 bits by repeating its top bits below, as a DXT1 decoder
    // does. For 5 bits, 10 becomes 80 | 2 = 82; for 6 bits the shifts are 2 and 4.
    auto expand = [](uint32_t v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); };
    std::vector<uint8_t> expect(4 * w * h);
    const uint32_t capture = Store(0x7E0777);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Blocks are numbered row by row, 0 to 7 for 16 x 8, and the colour depends on that
            // number alone. A block with one colour that 5:6:5 can hold loses nothing, so the
            // decoded picture can be compared exactly.
            const uint32_t block = (y / 4) * (w / 4) + x / 4;
            const uint32_t r = expand((block * 7 + 3) & 31, 5), g = expand((block * 13 + 5) & 63, 6),
                           b = expand((block * 11 + 1) & 31, 5);
            // The capture holds alpha, red, green and blue from the top byte down, while libsquish
            // works with bytes in red, green, blue, alpha order. `expect` is kept in the latter.
            WriteWords(capture + (4 * w + 32) * y + 4 * x, {0xFF000000u | r << 16 | g << 8 | b});
            const uint8_t rgba[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
            std::memcpy(&expect[4 * (w * y + x)], rgba, 4);
        }
    hooks[0x1dff67] = [](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[1], 0xCu);
        std::vector<uint8_t> rgba(4 * a[3] * a[4]);
        for (uint32_t y = 0; y < a[4]; ++y)
            for (uint32_t x = 0; x < a[3]; ++x) {
                // Walks the rows by the pitch that the driver passed in, so the padding of the
                // capture is honoured or the picture comes out wrong.
                const uint32_t argb = ReadGuest<uint32_t>(a[5] + a[7] * y + 4 * x);
                const uint8_t px[4] = {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                                       static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)};
                std::memcpy(&rgba[4 * (a[3] * y + x)], px, 4);
            }
        std::vector<uint8_t> blocks(static_cast<size_t>(squish::GetStorageRequirements(a[3], a[4], squish::kDxt1)));
        squish::CompressImage(rgba.data(), a[3], a[4], blocks.data(), squish::kDxt1);
        // The destination must be large enough for what is copied into it: 8 blocks of 8 bytes are
        // 64, and the pitch times the rows of blocks is 32 * 8 / 4 = 64.
        EXPECT_EQ(blocks.size(), a[2] * a[4] / 4);
        std::memcpy(GuestPtr(a[0]), blocks.data(), blocks.size());
        return 0u;
    };
    std::vector<uint8_t> payload;
    hooks[0x183854] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        // Goes back from the surface's number to its texture, whose store received the compressed
        // blocks. The bytes are taken during the write call, at half a byte per texel.
        const uint32_t texture = a[0] - 0x5F0000 + 0x7E0000;
        const auto* bytes = static_cast<const uint8_t*>(GuestPtr(Store(texture)));
        payload.assign(bytes, bytes + w * h / 2);
        return 0u;
    };
    EXPECT_EQ(CallThiscall(0x126140, driver, {0x2A3E}), 1u);
    ASSERT_EQ(payload.size(), w * h / 2);
    std::vector<uint8_t> decoded(4 * w * h);
    squish::DecompressImage(decoded.data(), w, h, payload.data(), squish::kDxt1);
    EXPECT_EQ(decoded, expect);
}

// Adds a file service and a reader over a byte vector. A test edits the bytes to break the header
// or to shorten the file, and the reader fakes keep a position and an error flag as a real archive
// would.
class PackedImageTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        reader = AllocData(16);
        const uint32_t vt = AllocData(128);
        WriteWords(reader, {vt});
        // Pairs of vtable slot and argument count: 0 lets the reader go, 1 reads, 13 moves the
        // position and 19 reports the error flag.
        const std::vector<std::pair<uint32_t, int>> slots{{0, 1}, {1, 2}, {13, 1}, {19, 0}};
        for (auto [slot, n] : slots)
            WriteWords(vt + 4 * slot, {FakeAt(Stdcall(n, [this, slot = slot](GuestContext*, const std::vector<uint32_t>& a) {
                           calls.push_back({"reader" + std::to_string(slot), a, 0});
                           if (slot == 1) {
                               // Reading past the end delivers zeros and sets the error flag,
                               // which stays set. The caller has to ask through slot 19, since the
                               // read itself returns nothing useful.
                               for (uint32_t i = 0; i < a[1]; ++i)
                                   guest::Write8(a[0] + i, position + i < file.size() ? file[position + i] : 0);
                               if (position + a[1] > file.size()) error = 1;
                               position += a[1];
                           }
                           if (slot == 13) position = a[0];
                           return slot == 19 ? error : 0u;
                       }))});
        files = AllocData(8);
        WriteWords(0x2961a4, {files});
        WriteWords(0x296198, {0xF11E});
        const uint32_t fvt = AllocData(8);
        WriteWords(files, {fvt});
        WriteWords(fvt, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       // Opening can be made to fail, in which case 0 is returned and there is no
                       // reader to let go.
                       calls.push_back({"open", a, 0});
                       return open_fails ? 0u : reader;
                   }))});
        // 0x1000 bytes with the payload at 0x800, so 2048 bytes of data: 64 x 64 texels at half a
        // byte each. The pattern i * 13 + 5 makes a shifted read visible.
        file.assign(0x1000, 0);
        const uint32_t head[9] = {0x30525058, 0x1000, 0x800, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFFFFFFFF};
        std::memcpy(file.data(), head, sizeof head);
        for (uint32_t i = 0; i < 2048; ++i) file[0x800 + i] = static_cast<uint8_t>(i * 13 + 5);
    }
    uint32_t Load(uint32_t pixels, uint32_t alpha, uint32_t w, uint32_t h) {
        calls.clear();
        events.clear();
        // The reader fake is shared by all calls, so position and error are rewound here;
        // otherwise the second load would start at the end of the file.
        position = 0;
        error = 0;
        return CallThiscall(0x127fc0, driver, {0x2A3E, 0xDEAD, pixels, alpha, w, h});
    }
    std::vector<uint8_t> file;
    uint32_t reader = 0, files = 0, position = 0, error = 0;
    bool open_fails = false;
};

TEST_F(PackedImageTest, LoadsConvertsAndCopiesTheRegion) {
    // The first case takes the whole picture without alpha, the second a corner with a fitting
    // alpha image, the third one with an alpha image that is 4 and not 5 wide.
    for (auto [w, h, fits] : std::vector<std::tuple<uint32_t, uint32_t, bool>>{{64, 64, false}, {13, 9, true}, {5, 2, false}}) {
        stores.clear();
        textures = 0;
        // The compressed texture is created first and the plain one second, so the converted
        // picture is expected in surface 0x5F0002. Its contents are planted before the load
        // because the conversion is a fake that copies nothing.
        const uint32_t plain_store = Store(0x5F0002);  // the plain texture's surface
        for (uint32_t i = 0; i < 64 * 64; ++i) WriteWords(plain_store + 4 * i, {0x01000000u * (i % 5) + i});
        const uint32_t pixels = AllocData(4 * w * h + 16), alpha = fits ? AlphaImage(w, h) : (w == 5 ? AlphaImage(4, 2) : 0);
        EXPECT_EQ(Load(pixels, alpha, w, h), 1u);
        EXPECT_EQ(CallsOf("open")[0].args, (std::vector<uint32_t>{0x2A3E, 0, 0xF11E}));
        // The first read is the header, the second the payload, which goes straight into the
        // locked compressed texture.
        EXPECT_EQ(CallsOf("reader1")[1].args, (std::vector<uint32_t>{Store(0x7E0001), 2048}));
        EXPECT_EQ(CallsOf("reader13")[0].args, (std::vector<uint32_t>{0x800}));
        EXPECT_EQ(CallsOf("reader0")[0].args, (std::vector<uint32_t>{1}));
        for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(ReadGuest<uint8_t>(Store(0x7E0001) + i), static_cast<uint8_t>(i * 13 + 5));
        EXPECT_EQ(CallsOf("d3d_create_texture")[1].args, (std::vector<uint32_t>{64, 64, 1, 0, 0x12, 0, CallsOf("d3d_create_texture")[1].args[6]}));
        EXPECT_EQ(CallsOf("gfx_load_surface_from_surface")[0].args,
                  (std::vector<uint32_t>{0x5F0002, 0, 0, 0x5F0001, 0, 0, 0xFFFFFFFF, 0}));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The plain texture is 64 wide, so its rows are 256 bytes apart whatever region is
                // asked for.
                uint32_t t = ReadWords(plain_store + 256 * y + 4 * x, 1)[0];
                if (fits) t = (t & 0xFFFFFF) | ((x + 7 * y) & 0xFF) << 24;
                ASSERT_EQ(ReadWords(pixels + 4 * (w * y + x), 1)[0], t);
            }
        const auto rel = CallsOf("d3d_resource_release");
        ASSERT_EQ(rel.size(), 4u);
        // The two surfaces are released before the textures they belong to.
        EXPECT_EQ((std::vector<uint32_t>{rel[0].args[0], rel[1].args[0], rel[2].args[0], rel[3].args[0]}),
                  (std::vector<uint32_t>{0x5F0002, 0x5F0001, 0x7E0001, 0x7E0002}));
        if (w == 5) {
            EXPECT_EQ(events[0], (std::vector<uint32_t>{kLogDeviceObject, 760, 0x256fc8, 5, 2}));
        }
    }
}

TEST_F(PackedImageTest, RefusedFilesAndFailures) {
    const uint32_t pixels = AllocData(64);
    open_fails = true;
    EXPECT_EQ(Load(pixels, 0, 4, 4), 0u);
    EXPECT_EQ(events[0], (std::vector<uint32_t>{kLogDeviceObject, 760, 0x256f70, 0x2A3E, events[0][4]}));
    open_fails = false;
    // Each header field refuses the file without creating anything.
    for (uint32_t field : {0u, 4u, 8u, 32u}) {
        const auto saved = file;
        file[field] ^= 1;
        EXPECT_EQ(Load(pixels, 0, 4, 4), 0u) << field;
        EXPECT_EQ(Names(), (std::vector<std::string>{"open", "reader1", "reader19", "reader0"})) << field;
        file = saved;
    }
    // A short file: the read reports an error, the texture made so far is released.
    file.resize(0x900);
    textures = 0;
    EXPECT_EQ(Load(pixels, 0, 4, 4), 0u);
    EXPECT_EQ(CallsOf("d3d_resource_release").size(), 1u);
    EXPECT_EQ(CallsOf("d3d_resource_release")[0].args[0], 0x7E0001u);
    // A failed conversion copies nothing.
    file.resize(0x1000);
    results[0x1c1807] = 0x80004005;
    // The mark must survive: the caller's pixels are written only after the conversion has
    // succeeded. All four resources exist by then and have to be released.
    WriteWords(pixels, {0x5A5A});
    EXPECT_EQ(Load(pixels, 0, 4, 4), 0u);
    EXPECT_EQ(ReadWords(pixels, 1)[0], 0x5A5Au);
    EXPECT_EQ(CallsOf("d3d_resource_release").size(), 4u);
}

// ---------------------------------------------------------------------------
// Material set-up and indexed mesh draw

class SectionTest : public DrawingTest {
protected:
    static constexpr uint32_t kSource = 0x1297cc, kDest = 0x1297f8, kOp = 0x129824;
    void SetUp() override {
        DrawingTest::SetUp();
        Record({0x1b4a90, "d3d_run_push_buffer", 2, false});
        Record({0x1c0998, "gfx_matrix_transpose", 2, false});
        Record({0x123690, "render_glow_bind_texture", 1, true});
        Record({0x1236d0, "render_glow_setup_mesh_pass", 4, true});
        // Transposes through a temporary, so the routine may pass the same matrix as input and
        // output.
        hooks[0x1c0998] = [](GuestContext*, const std::vector<uint32_t>& a) {
            float t[16];
            for (int i = 0; i < 16; ++i) t[i] = ReadGuest<float>(a[1] + 4 * ((i % 4) * 4 + i / 4));
            for (int i = 0; i < 16; ++i) WriteGuest<float>(a[0] + 4 * i, t[i]);
            return a[0];
        };
        // Tables in code order: the value lists in order.
        Tables({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        std::vector<uint32_t> op(17);
        for (uint32_t i = 0; i < 17; ++i) op[i] = i;
        OpTable(op);
        source = AllocData(64);
        indices = AllocData(4096);
        WriteWords(source + 44, {indices});
        // The current index source hangs at driver +812, with its index data at +44. Indices are
        // 16 bits wide, so first index 21 is read at byte 42.
        WriteWords(driver + 812, {source});
        // Three handles at +580, +584 and +588: the first is used as a vertex shader, the other
        // two as pixel shaders.
        WriteWords(context + 580, {0x5A580, 0x5A584, 0x5A588});
        slots = AllocData(16);
        WriteWords(slots, {0, 0, 0, 0});   // no texture on any stage unless given
        WriteWords(context + 400, {0});    // the frame's index count from 0
        device = AllocData(0x2C60);
        push = AllocData(512);
        // Some states are written straight into the command buffer of the device behind this
        // global. Its first word is the write position and the second the limit, placed 32 bytes
        // before the end of the block.
        WriteWords(0x1c04e0, {device});
        WriteWords(device, {push, push + 480});
        // Every id counts as cached and gives 0xC000 plus its low word, so a binding shows which
        // description it came from: id 0xB1 is bound as 0xC0B1.
        hooks[0x11fc60] = [](GuestContext*, const std::vector<uint32_t>& a) { return 0xC000u + a[0]; };
        WriteWords(0x417f30, {ClassRecord()});  // object244's class
    }
    // A table entry is a code address, 16 bytes apart by rank. The rank of a selector decides its
    // value, so writing the tables in another order must change what the selectors do.
    void Tables(std::vector<uint32_t> s_rank, std::vector<uint32_t> d_rank) {
        for (uint32_t i = 0; i < 11; ++i) {
            WriteWords(kSource + 4 * i, {0x129000 + 0x10 * s_rank[i]});
            WriteWords(kDest + 4 * i, {0x129100 + 0x10 * d_rank[i]});
        }
    }
    void OpTable(std::vector<uint32_t> rank) {
        for (uint32_t i = 0; i < 17; ++i) WriteWords(kOp + 4 * i, {0x129200 + 0x10 * rank[i]});
    }
    // A cached description with its id low word.
    uint32_t Desc(uint32_t id, uint32_t texture_byte40 = 5) {
        const uint32_t desc = AllocData(152), texture = ObjectOfNoClass(256);
        guest::Write8(texture + 40, static_cast<uint8_t>(texture_byte40));
        WriteWords(texture + 140, {0, 0});   // no draw or texture flags
        WriteWords(desc, {texture, id, 0});
        WriteWords(desc + 88, {0, 0});       // no palette, no flags (no rebuild)
        WriteWords(desc + 144, {0x0303});
        return desc;
    }
    void Draw(uint32_t mode, uint32_t flags, uint32_t first, uint32_t count, uint32_t src, uint32_t dst, uint32_t op) {
        calls.clear();
        // Puts the write position back to the start, so Pushed returns the words of this draw
        // alone.
        WriteWords(device, {push});
        CallThiscall(guest::render_draw_mesh_section, driver, {mode, slots, flags, 0xDEAD, 0xBEEF, first, count, src, dst, op});
    }
    std::vector<uint32_t> Pushed() {
        std::vector<uint32_t> out;
        for (uint32_t p = push; p < ReadWords(device, 1)[0]; p += 4) out.push_back(ReadWords(p, 1)[0]);
        return out;
    }
    uint32_t source = 0, indices = 0, slots = 0, device = 0, push = 0;
};

TEST_F(SectionTest, DrawsDirectlyOrThroughCompiledPushBuffers) {
    // Mode 0 has 3 indices a primitive, modes 1 and 2 have 2 more than primitives, mode 3 has 2
    // each and mode 4 one. With driver +816 set, mode 0 is compiled from 101 primitives on and
    // mode 1 from 301; the other modes are not compiled.
    struct Row {
        uint32_t mode, count, compiled;
        std::vector<uint32_t> direct;   // primitive, index count
        std::vector<uint32_t> compile;  // kind, index count
    } rows[] = {{0, 100, 1, {5, 300}, {}},  {0, 101, 1, {}, {0, 303}}, {1, 300, 1, {6, 302}, {}},
                {1, 301, 1, {}, {1, 303}},  {0, 101, 0, {5, 303}, {}}, {1, 301, 0, {6, 303}, {}},
                {2, 500, 1, {7, 502}, {}},  {3, 9, 1, {2, 18}, {}},    {4, 9, 1, {1, 9}, {}},
                {5, 9, 1, {}, {}},          {9, 400, 1, {}, {}}};
    // The context counts the primitives asked for and not the indices, including those of modes 5
    // and 9, which draw nothing.
    uint32_t total = 0;
    for (const Row& r : rows) {
        WriteWords(driver + 816, {r.compiled});
        // A mark in the stage-0 operation word. Operation 17 must neither set it nor put the
        // default back after the draw.
        WriteWords(0x1bd468, {0x77});
        Draw(r.mode, 0, 21, r.count, 11, 11, 17);
        total += r.count;
        EXPECT_EQ(ReadWords(context + 400, 1)[0], total);
        const auto direct = CallsOf("d3d_draw_indexed_vertices");
        const auto compiled = CallsOf("slot112");
        if (r.direct.empty()) {
            EXPECT_TRUE(direct.empty()) << r.mode << " " << r.count;
        } else {
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(direct[0].args, (std::vector<uint32_t>{r.direct[0], r.direct[1], indices + 42}));
        }
        if (r.compile.empty()) {
            EXPECT_TRUE(compiled.empty());
        } else {
            ASSERT_EQ(compiled.size(), 1u);
            // The compiled path is given the index source, the kind, the first index and the index
            // count. What slot 112 returns, 0 from the fake, is then run.
            EXPECT_EQ(compiled[0].args, (std::vector<uint32_t>{source, r.compile[0], 21, r.compile[1]}));
            EXPECT_EQ(CallsOf("d3d_run_push_buffer")[0].args, (std::vector<uint32_t>{0, 0}));
        }
        // Blend 11 and operation 17 leave the state and its restore alone.
        EXPECT_TRUE(Pushed().empty());
        EXPECT_EQ(ReadWords(0x1bd468, 1)[0], 0x77u);
    }
}

TEST_F(SectionTest, BlendAndTextureOperationThroughTheImageTables) {
    uint32_t during = 0;
    // Looks at the state from inside the draw call, because the routine puts the defaults back
    // before it returns.
    hooks[0x1b25d0] = [&](GuestContext*, const std::vector<uint32_t>&) {
        during = ReadWords(0x1bd468, 1)[0];
        return 0u;
    };
    // Selectors run past the ends of the tables, which have 11 and 17 entries. The formula for dst
    // gives 11 when src is 12, so the value that leaves the blend alone is met once as source and
    // once as destination.
    for (uint32_t src = 0; src <= 18; ++src) {
        const uint32_t dst = (src * 5 + 3) % 13, op = src;
        WriteWords(slots, {Desc(0xA1), Desc(0xB1), 0, 0});
        WriteWords(kDirty, {0});
        Draw(0, 0, 0, 1, src, dst, op);
        // Table values by rank. A blend selector above 10 gives 0, except 11, which changes
        // nothing at all; an operation above 16 gives 4, except 17.
        const uint32_t values[] = {1, 0x300, 0x301, 0x302, 0x303, 0x304, 0x305, 0x306, 0x307, 0x308, 0};
        const uint32_t ops[] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 13, 17, 18, 20, 21, 4};
        std::vector<uint32_t> pushed;
        if (src != 11 && dst != 11) {
            // Two pairs set the factors for the draw and two more put 0x306 and 0x300 back after
            // it.
            pushed = {0x40344, src > 10 ? 0 : values[src], 0x40348, dst > 10 ? 0 : values[dst], 0x40344, 0x306, 0x40348, 0x300};
            EXPECT_EQ(ReadWords(0x1bd730, 2), (std::vector<uint32_t>{0x306, 0x300}));
        }
        EXPECT_EQ(Pushed(), pushed) << src << " " << dst;
        if (op != 17) {
            EXPECT_EQ(ReadWords(0x1bd468, 1)[0], 4u);
            EXPECT_EQ(ReadWords(0x1bd478, 1)[0], 4u);
            EXPECT_EQ(ReadWords(0x1bd4e8, 1)[0], 1u);
            EXPECT_EQ(ReadWords(0x1bd4f0, 5), (std::vector<uint32_t>{2, 1, 1, 0, 2}));
            EXPECT_EQ(ReadWords(0x1bd504, 1)[0], 1u);
            EXPECT_EQ(ReadWords(kDirty, 1)[0] & 0x800, 0x800u);
        }
        // The operation in force while drawing, seen from the draw call.
        if (op != 17) {
            EXPECT_EQ(during, op > 16 ? 4u : ops[op]) << op;
        }
    }
    // The image's order wins: a table whose first case comes last.
    Tables({10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10});
    std::vector<uint32_t> op(17);
    for (uint32_t i = 0; i < 17; ++i) op[i] = (i + 1) % 17;
    OpTable(op);
    uint32_t seen_op = 0;
    hooks[0x1b25d0] = [this, &seen_op](GuestContext*, const std::vector<uint32_t>&) {
        seen_op = ReadWords(0x1bd468, 1)[0];
        EXPECT_EQ(ReadWords(0x1bd478, 1)[0], seen_op);
        return 0u;
    };
    WriteWords(slots, {0, 0, 0, 0});
    Draw(0, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x40344, 0, 0x40348, 0x302, 0x40344, 0x306, 0x40348, 0x300}));
    EXPECT_EQ(seen_op, 6u);
    // The other end of the changed tables: source selector 1 has the first rank and gives 1, and
    // operation 16 wraps round to rank 0 and gives 5.
    Draw(0, 0, 0, 1, 1, 1, 16);
    EXPECT_EQ(Pushed()[1], 1u);
    EXPECT_EQ(seen_op, 5u);
    // A target outside the routine is the jump-table failure (not exercised: it stops the program).
}

TEST_F(SectionTest, TexturesAndPixelShaderChoice) {
    // b, c and d say which of the stages 1 to 3 have a description. Stage 2 is not bound when
    // stage 1 is empty, as the last row shows. The columns after byte40 are the expected pixel
    // shader, the flags passed on and the stages bound.
    struct Row {
        bool b, c, d;
        uint32_t fog, src, dst, flags, op, byte40;
        uint32_t shader, drawn_flags;
        std::vector<uint32_t> stages;
    } rows[] = {
        {false, false, false, 0, 1, 3, 0, 0, 5, 0, 0, {0}},
        {false, false, false, 1, 1, 3, 0, 0, 5, 0x5A588, 0, {0}},
        {false, false, false, 1, 1, 2, 0, 0, 5, 0, 0, {0}},
        {false, false, false, 1, 0, 0, 4, 0, 5, 0x5A588, 4, {0}},
        {true, false, false, 0, 11, 11, 0, 17, 5, 0, 0x2000000, {0, 1}},
        {true, false, false, 0, 11, 11, 0, 17, 9, 0, 0xA000000, {0, 1}},
        {true, false, false, 0, 11, 11, 0, 17, 0, 0, 0xA000000, {0, 1}},
        {true, false, false, 0, 11, 11, 0, 3, 0, 0, 0, {0, 1}},
        {true, true, true, 1, 1, 3, 0, 3, 5, 0x5A584, 0, {0, 1, 2, 3}},
        {false, true, false, 1, 1, 3, 0, 3, 5, 0x5A588, 0, {0}},
    };
    // The binding routine's six arguments, read from its frame at its first lookup.
    std::vector<std::vector<uint32_t>> bound;
    // The binding routine is not a fake here, so its arguments are read from its stack frame: the
    // first one is at ebp + 8, behind the saved ebp and the return address.
    hooks[0x11fc60] = [this, &bound](GuestContext* g, const std::vector<uint32_t>& a) {
        bound.push_back(ReadWords(g->ebp + 8, 6));
        return 0xC000u + a[0];
    };
    for (const Row& r : rows) {
        const std::vector<uint32_t> descs{Desc(0xA1), r.b ? Desc(0xB1, r.byte40) : 0, r.c ? Desc(0xC1) : 0,
                                          r.d ? Desc(0xD1) : 0};
        WriteWords(slots, {descs[0], descs[1], descs[2], descs[3]});
        WriteWords(driver + 756, {r.fog});
        bound.clear();
        Draw(0, r.flags, 0, 1, r.src, r.dst, r.op);
        ASSERT_EQ(bound.size(), r.stages.size());
        for (size_t i = 0; i < bound.size(); ++i) {
            const uint32_t stage = r.stages[i];
            // The section's flags reach stage 0 only; the other stages get 0. Cache only is off
            // and the single-level flag is on.
            EXPECT_EQ(bound[i], (std::vector<uint32_t>{stage, descs[stage], stage == 0 ? r.flags : 0u, 0, 1, 1}))
                << "stage " << stage;
        }
        EXPECT_EQ(CallsOf("render_set_pixel_shader")[0].args[0], r.shader);
        EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{r.drawn_flags, 0}));
        std::vector<uint32_t> stages;
        for (const auto& c : CallsOf("render_set_texture_by_key")) stages.push_back(c.args[0]);
        EXPECT_EQ(stages, r.stages);
        EXPECT_EQ(CallsOf("render_set_texture_by_key")[0].args[1], 0xA1u);
    }
}

TEST_F(SectionTest, GuardFrameOfTheSectionDraw) {
    WriteWords(slots, {Desc(0xA1), 0, 0, 0});
    // Mode 4 with flag 0x8000000 takes the vertex shader pass, without which the named callee,
    // 0x120020, would not be called on this draw.
    ExpectGuardFrames({{"render_draw_mesh_section", 0, 0x120020, [&] { Draw(4, 0x8000020, 0, 6, 11, 11, 2); }}});
}

TEST_F(SectionTest, VertexShaderPassLoadsTheCombinedTransform) {
    std::mt19937 rng(1211);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    float w[16], v[16], p[16];
    // Three matrices in the driver: world at +612, view at +420 and projection at +548. Random
    // values make a swapped or transposed factor show.
    for (int i = 0; i < 16; ++i) {
        w[i] = d(rng);
        v[i] = d(rng);
        p[i] = d(rng);
        WriteFloat(driver + 612 + 4 * i, w[i]);
        WriteFloat(driver + 420 + 4 * i, v[i]);
        WriteFloat(driver + 548 + 4 * i, p[i]);
    }
    // Sums in single precision because the constants are compared bit for bit. The temporary lets
    // `out` be one of the inputs.
    auto mul = [](const float* a, const float* b, float* out) {
        float t[16];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
                t[4 * i + j] = s;
            }
        std::copy(t, t + 16, out);
    };
    float wv[16], wvp[16];
    mul(w, v, wv);
    mul(wv, p, wvp);
    std::vector<std::vector<uint32_t>> constants;
    // Keeps the first register, the register count and four words per register, copied during the
    // call since the source may be a temporary.
    hooks[0x1b4540] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        constants.push_back({a[0], a[2]});
        for (uint32_t i = 0; i < 4 * a[2]; ++i) constants.back().push_back(ReadWords(a[1] + 4 * i, 1)[0]);
        return 0u;
    };
    WriteWords(slots, {Desc(0xA1), 0, 0, 0});
    WriteWords(kDirty, {0});
    uint32_t stage3_op = 0;
    // During the draw, stage 3 must have the requested operation and the word at 0x1bd7e8 must be
    // 1. Both are back to their defaults, 4 and 0, after the return.
    hooks[0x1b25d0] = [&](GuestContext*, const std::vector<uint32_t>&) {
        stage3_op = ReadWords(0x1bd468 + 3 * 128, 1)[0];
        EXPECT_EQ(ReadWords(0x1bd7e8, 1)[0], 1u);
        return 0u;
    };
    Draw(4, 0x8000020, 0, 6, 11, 11, 2);
    EXPECT_EQ(CallsOf("render_set_vertex_shader")[0].args[0], 0x5A580u);
    ASSERT_EQ(constants.size(), 4u);
    std::vector<uint32_t> c0{0, 4};
    // The combined matrix goes into registers 0 to 3 transposed: element i is taken from row i % 4
    // and column i / 4.
    for (int i = 0; i < 16; ++i) c0.push_back(B(wvp[(i % 4) * 4 + i / 4]));
    EXPECT_EQ(constants[0], c0);
    EXPECT_EQ(constants[1], (std::vector<uint32_t>{4, 1, B(1), 0, 0, B(1)}));
    EXPECT_EQ(constants[2], (std::vector<uint32_t>{5, 1, B(10), B(64), B(-64), B(60)}));
    EXPECT_EQ(constants[3], (std::vector<uint32_t>{6, 1, B(1), B(1), 0, B(480)}));
    // The flag is cleared before the draw flags; the second word is 1; stage 3 takes the operation.
    EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{0x20, 1}));
    EXPECT_EQ(stage3_op, 7u);
    EXPECT_EQ(ReadWords(0x1bd468 + 3 * 128, 1)[0], 4u);
    EXPECT_EQ(ReadWords(0x1bd7e8, 1)[0], 0u);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x900u);
    // Without the flag, mode 4 has no shader pass but still marks the state.
    hooks.erase(0x1b25d0);
    WriteWords(kDirty, {0});
    Draw(4, 0, 0, 6, 11, 11, 17);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x900u);
    EXPECT_TRUE(CallsOf("render_set_vertex_shader").empty());
    EXPECT_EQ(CallsOf("render_set_blend_flags")[0].args, (std::vector<uint32_t>{0, 0}));
}

TEST_F(SectionTest, FlatShadingAndTheEffectPass) {
    WriteWords(slots, {Desc(0xA1), Desc(0xB1), 0, 0});
    uint32_t shade_during = 0;
    hooks[0x1b25d0] = [&](GuestContext*, const std::vector<uint32_t>&) {
        shade_during = ReadWords(0x1bd740, 1)[0];
        return 0u;
    };
    WriteWords(kDirty, {0});
    // Flat shading comes with flag 0x40000000 on top of 0x10. The shade mode is 0x1D00 for the
    // draw and back to 0x1D01 after it, both in the shadow word and in the command buffer.
    Draw(0, 0x40000010, 0, 1, 11, 11, 17);
    EXPECT_EQ(shade_during, 0x1D00u);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x800u);  // the stage states, not the lighting state
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x4037c, 0x1D00, 0x4037c, 0x1D01}));
    EXPECT_EQ(ReadWords(0x1bd740, 1)[0], 0x1D01u);
    EXPECT_TRUE(CallsOf("render_set_texture_by_key").empty());  // flat shading binds nothing
    EXPECT_TRUE(CallsOf("render_glow_bind_texture").empty());
    // The effect pass with an effect material: colours from its bytes.
    WriteFloat(0x246a80, 0.00390625f);
    const uint32_t material = ObjectOfClass(0x417f30, 244);
    // The material's value at +232 is turned round for the alpha of both colours: 1 - 0.25 = 0.75.
    // The top bytes of the two colour words, 0x40 and 0x80, are not used.
    WriteFloat(material + 232, 0.25f);
    WriteWords(material + 220, {0x3A7E});
    WriteWords(material + 236, {0x40302010, 0x80706050});
    const uint32_t desc_a = Desc(0xA1);
    WriteWords(desc_a, {material});
    WriteWords(slots, {desc_a, Desc(0xB1), 0, 0});
    const uint32_t state = AllocData(352), states = AllocData(4);
    WriteWords(states, {state});
    // An effect state is already in the driver's array, so the pass uses it and does not create
    // one.
    WriteWords(driver + 840, {states, 1, 1});
    WriteWords(0x449a44, {0x1E7E1});
    for (int i = 0; i < 3; ++i) WriteFloat(driver + 676 + 4 * i, 1.5f + i);
    std::vector<std::vector<uint32_t>> constants;
    hooks[0x1b4540] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        constants.push_back({a[0], a[2]});
        for (uint32_t i = 0; i < 4 * a[2]; ++i) constants.back().push_back(ReadWords(a[1] + 4 * i, 1)[0]);
        return 0u;
    };
    std::vector<uint32_t> colours;
    // The colours are passed by address, so they are copied while the call is running.
    hooks[0x1236d0] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        colours = ReadWords(a[1], 4);
        auto second = ReadWords(a[2], 4);
        colours.insert(colours.end(), second.begin(), second.end());
        return 0u;
    };
    // Eight words, a key of two words for each of four stages. The effect pass changes the stages
    // behind the cache's back, so these must be all ones afterwards or a later bind could be
    // skipped as already done.
    WriteWords(context + 312, {1, 2, 3, 4, 5, 6, 7, 8});
    Draw(0, 0x10, 0, 1, 11, 11, 17);
    EXPECT_EQ(ReadWords(context + 312, 8), std::vector<uint32_t>(8, 0xFFFFFFFF));
    EXPECT_EQ(CallsOf("slot86").size(), 4u);
    EXPECT_EQ(CallsOf("render_glow_bind_texture")[0], (LibraryCall{"render_glow_bind_texture", {0x1E7E1}, state}));
    const float s = 0.00390625f;
    EXPECT_EQ(colours, (std::vector<uint32_t>{B(0x30 * s), B(0x20 * s), B(0x10 * s), B(0.75f), B(0x70 * s),
                                              B(0x60 * s), B(0x50 * s), B(0.75f)}));
    EXPECT_EQ(CallsOf("render_glow_setup_mesh_pass")[0].args[0], 0x1E7E1u);
    EXPECT_EQ(CallsOf("render_glow_setup_mesh_pass")[0].args[3], 0x3A7Eu);
    // The section's second texture is bound on stage 3 in this pass, not on stage 1.
    EXPECT_EQ(CallsOf("render_set_texture_by_key")[0].args, (std::vector<uint32_t>{3, 0xB1, 0, 0xC0B1}));
    ASSERT_EQ(constants.size(), 5u);
    EXPECT_EQ(constants[0][0], 2u);
    EXPECT_EQ(constants[0][1], 4u);
    EXPECT_EQ(constants[1], (std::vector<uint32_t>{6, 1, B(1.5f), B(2.5f), B(3.5f), 0}));
    EXPECT_EQ((std::vector<uint32_t>{constants[2][0], constants[3][0], constants[4][0]}), (std::vector<uint32_t>{32, 33, 34}));
    EXPECT_EQ(CallsOf("render_set_pixel_shader").back().args[0], 0u);
    // Without an effect material: the default colours.
    WriteWords(desc_a, {ObjectOfNoClass(256)});
    Draw(0, 0x10, 0, 1, 11, 11, 17);
    EXPECT_EQ(colours, (std::vector<uint32_t>{B(0.3f), B(0.3f), B(0.7f), B(1), 0, 0, B(0.3f), B(1)}));
    EXPECT_EQ(CallsOf("render_glow_setup_mesh_pass")[0].args[3], 0u);
}

// ---------------------------------------------------------------------------
// Lit mesh draw records

class QueueTest : public DrawingTest {
protected:
    static constexpr uint32_t kTolerance = 0x22a038, kNear = 0x245728, kLowered = 0x24eaf0, kNothing = 0x22f438;
    void SetUp() override {
        DrawingTest::SetUp();
        Record({0x121740, "render_batch_set_take_item", 2, true});
        Record({0x11f0b0, "render_bucket_pop_item", 2, false});
        Record({0x1209e0, "render_select_section_variant", 2, true});
        Record({0x120a30, "render_select_pass_kind", 9, true});
        Record({0x57150, "check_result_init", 2, true});
        Record({0x61db0, "object72_c_dispatch", 0, true});
        // Unpacks a colour word into red, green, blue and alpha floats at 1/256 per step, the
        // opposite direction of float_color_to_bytes.
        Fake(0x88490, Stdcall(1, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 const int order[4] = {2, 1, 0, 3};
                 for (int i = 0; i < 4; ++i)
                     WriteGuest<float>(a[0] + 4 * i, static_cast<float>(ReadGuest<uint8_t>(g->ecx + order[i]) * 0.00390625));
                 return a[0];
             }));
        WriteFloat(kTolerance, 0.0078125f);
        WriteFloat(kNear, 900.0f);
        WriteFloat(kLowered, 2048.5f);
        WriteDouble(kNothing, 0.828125);  // the nothing-hit fraction, not the obvious 1: read from the image
        // The fixture's 1.0625 is replaced here, because the rectangle test compares its fractions
        // with this constant and the rows use exactly 1.0.
        WriteFloat(kOneAt, 1.0f);  // the rectangle's upper bound
        WriteWords(0x447f74, {ClassRecord()});  // actor1088_a's class
        for (int i = 0; i < 12; ++i) WriteFloat(0x2c51a8 + 4 * i, 0.125f * (i + 1));
        // Overwrites the axis, unlike the fake of the light tests, so the expected direction is
        // just the rotation words as floats.
        hooks[0x1c7f0] = [](GuestContext* g, const std::vector<uint32_t>& a) {
            for (int i = 0; i < 3; ++i)
                WriteGuest<float>(g->ecx + 12 + 4 * i, static_cast<float>(static_cast<int32_t>(ReadGuest<uint32_t>(a[0] + 4 * i))));
            return g->ecx;
        };
        instance = AllocData(128);
        hooks[0x61db0] = [this](GuestContext*, const std::vector<uint32_t>&) { return instance; };
        record = AllocData(256);
        WriteWords(record + 4, {AllocData(64 * 4), AllocData(64)});
        // An old value in the record shows whether +228 is really written and not left as it was
        // found.
        WriteWords(record + 228, {0x228DEAD});  // a record taken from the list holds old words
        hooks[0x121740] = [this](GuestContext*, const std::vector<uint32_t>&) { return record; };
        results[0x120a30] = 0x7EC4;
        results[0x1209e0] = 0xDE7A;
        actor = ObjectOfNoClass(1100);
        // No mesh flag, no frame source, draw kind 0; an instance of no frames (cases give
        // them). The technique chosen by the instance (+396 = 0), the frame's mesh counters
        // from 0.
        WriteWords(actor + 784, {0, 0});
        guest::Write8(actor + 757, 0);
        WriteWords(instance + 96, {0, 0});
        WriteWords(instance + 24, {0});   // no flags
        WriteWords(context + 396, {0});
        WriteWords(context + 420, {0});
        WriteWords(context + 428, {0});
        mesh = AllocData(96);
        material = AllocData(64);
        cache = AllocData(64);
        // The chain the routine follows: actor +780 to the mesh, mesh +88 to the material,
        // material +40 to its render cache, whose id pairs at +8 and +16 are nonzero when the
        // textures are already cached.
        WriteWords(actor + 780, {mesh});
        WriteWords(mesh + 84, {5, material});
        WriteWords(material + 40, {cache});
        WriteWords(cache + 8, {1, 1, 1, 1});  // both textures cached already
        WriteWords(cache, {2});
        // The distance at +492 is 1000 against a near limit of 900 from the image, so an actor
        // counts as far unless a test lowers it.
        WriteFloat(actor + 492, 1000.0f);
        WriteFloat(actor + 496, 10.0f);
        level = AllocData(8);
        const uint32_t lvt = AllocData(256);
        WriteWords(level, {lvt});
        WriteWords(actor + 508, {level});
        // The level's line check: result, source actor, end, start, flags, the extent by
        // value and one more word; it pops all nine.
        WriteWords(lvt + 4 * 48, {FakeAt(Stdcall(9, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       calls.push_back({"line_check", a, g->ecx});
                       // End and start are passed by address and copied at once. The end comes
                       // before the start in the argument list.
                       trace_end = ReadWords(a[2], 3);
                       trace_start = ReadWords(a[3], 3);
                       // The fraction at result +36 equal to the constant from the image means
                       // that nothing was hit. The height of the hit is at +16 and is written in
                       // both cases, so a caller that skips the check would use it.
                       WriteGuest<float>(a[0] + 36, hit ? 0.5f : static_cast<float>(ReadGuest<double>(kNothing)));
                       WriteGuest<float>(a[0] + 16, 77.25f);
                       return 0u;
                   }))});
        scene = AllocData(4);
        WriteWords(scene, {AllocData(256)});
        rect = AllocData(64);
        lights = AllocData(52 * 8);
    }
    // Arguments with an expectation of their own have marked values, 0xA5 to 0xA9 and 0xA13. The
    // four parameters are the ones the tests vary: light count, floor wanted, clipping wanted, and
    // a fixed choice of detail.
    void Queue(uint32_t count, uint32_t floor, uint32_t clip, uint32_t fixed) {
        calls.clear();
        logs.clear();
        CallThiscall(guest::render_queue_mesh_draw, driver,
                     {scene, actor, count, lights, 0xA5, 0xA6, 0xA7, 0xDEAD, 0xA9, rect, floor, clip, 0xA13, fixed});
    }
    uint32_t instance = 0, record = 0, actor = 0, mesh = 0, material = 0, cache = 0, level = 0, scene = 0, rect = 0,
             lights = 0;
    bool hit = true;
    std::vector<uint32_t> trace_end, trace_start;
};

TEST_F(QueueTest, GuardFrameOfTheQueuedDraw) {
    ExpectGuardFrames({{"render_queue_mesh_draw", 0, 0x61db0, [&] { Queue(0, 0, 0, 0); }}});
}

TEST_F(QueueTest, LightSlotsForCountsZeroFourAndMore) {
    const uint32_t directional = ObjectOfClass(0x447f74, 1100), plain = ObjectOfNoClass(1100);
    guest::Write8(directional + 1001, 19);
    guest::Write8(plain + 1001, 19);
    WriteWords(directional + 632, {4, 5, static_cast<uint32_t>(-6)});
    // Directional and plain lights alternate, both of kind 19, so the class alone decides which of
    // the two forms a slot gets.
    for (uint32_t i = 0; i < 8; ++i) {
        WriteWords(lights + 52 * i, {i % 2 == 0 ? directional : plain, 0x100 + i, 0x200 + i, 0x300 + i, 0x400 + i,
                                     0x500 + i, 0x600 + i});
    }
    // Four slots of 28 bytes from +40. With no lights just the first three words of a slot are
    // cleared; the marks in the other four must remain.
    for (uint32_t i = 0; i < 4 * 7; ++i) WriteWords(record + 40 + 4 * i, {0xEEEE});
    Queue(0, 0, 0, 0);
    EXPECT_EQ(ReadWords(record + 36, 1)[0], 0u);
    for (uint32_t s = 0; s < 4; ++s)
        EXPECT_EQ(ReadWords(record + 40 + 28 * s, 7), (std::vector<uint32_t>{0, 0, 0, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(ReadWords(record + 152, 3), (std::vector<uint32_t>{0xA5, 0xA6, 0xA7}));
    // With 6 lights the count word says 6, but there are four slots, so lights 4 and 5 must not be
    // written over the words at +152.
    for (uint32_t count : {4u, 6u}) {
        Queue(count, 0, 0, 0);
        EXPECT_EQ(ReadWords(record + 36, 1)[0], count);
        EXPECT_EQ(CallsOf("coords48_unrotate_roll_pitch_yaw").size(), 2u);  // lights 0 and 2
        for (uint32_t s = 0; s < 4; ++s) {
            const auto w = ReadWords(record + 40 + 28 * s, 7);
            if (s % 2 == 0) {
                // Type 1 stores the direction from the actor's rotation, type 2 the position from
                // the light's record. The colour words are copied in both.
                EXPECT_EQ(w, (std::vector<uint32_t>{B(4), B(5), B(-6), 1, 0x400 + s, 0x500 + s, 0x600 + s}));
            } else {
                EXPECT_EQ(w, (std::vector<uint32_t>{0x100 + s, 0x200 + s, 0x300 + s, 2, 0x400 + s, 0x500 + s, 0x600 + s}));
            }
        }
        EXPECT_EQ(ReadWords(record + 152, 3), (std::vector<uint32_t>{0xA5, 0xA6, 0xA7}));
    }
}

TEST_F(QueueTest, FloorHeightByMovementMode) {
    const uint32_t base = ObjectOfNoClass(1100);
    WriteFloat(actor + 628, 50.5f);
    WriteFloat(actor + 992, 20.25f);
    WriteFloat(base + 628, 300.75f);
    WriteFloat(base + 992, 0.5f);
    WriteFloat(base + 620, 11.0f);
    // Without a trace the floor is the height at +628 minus the value at +992: 50.5 - 20.25 =
    // 30.25. Flag and link together make the linked actor the one that is measured. Mode 0 with
    // the flag but no link, and the modes 2 and 7, need a trace.
    struct Row {
        uint32_t mode, flag, linked;
        bool traces;
        float height;  // without a trace
    } rows[] = {{1, 0, 0, false, 50.5f - 20.25f},   {1, 1, 1, false, 300.75f - 0.5f}, {0, 0, 0, false, 30.25f},
                {0, 0, 1, false, 30.25f},           {0, 1, 1, false, 300.25f},        {0, 1, 0, true, 0},
                {2, 0, 0, true, 0},                 {2, 1, 1, true, 0},               {7, 0, 1, true, 0}};
    for (const Row& r : rows) {
        guest::Write8(actor + 452, static_cast<uint8_t>(r.mode));
        guest::Write8(base + 452, static_cast<uint8_t>(r.mode));
        WriteWords(actor + 448, {r.flag});
        WriteWords(actor + 460, {r.linked ? base : 0});
        WriteWords(record + 32, {0xF100});
        hit = true;
        Queue(0, 1, 0, 0);
        EXPECT_EQ(CallsOf("line_check").size(), r.traces ? 1u : 0u) << r.mode << r.flag << r.linked;
        EXPECT_EQ(CallsOf("check_result_init")[0].args, (std::vector<uint32_t>{B(1.0f), 0}));
        // The base is used only when both the flag and the link are there; a link without the flag
        // leaves the actor itself.
        const uint32_t floor = r.flag && r.linked ? base : actor;
        if (r.traces) {
            const auto start = ReadWords(floor + 620, 3);
            EXPECT_EQ(trace_start, start);
            // The trace goes straight down: x and y are kept and z is lowered by the distance from
            // the image, 2048.5.
            EXPECT_EQ(trace_end, (std::vector<uint32_t>{start[0], start[1], B(ReadGuest<float>(floor + 628) - 2048.5f)}));
            EXPECT_EQ(CallsOf("line_check")[0].args[1], floor);
            EXPECT_EQ(CallsOf("line_check")[0].args[4], 6u);
            const std::vector<uint32_t> trace = CallsOf("line_check")[0].args;
            EXPECT_EQ(std::vector<uint32_t>(trace.begin() + 5, trace.end()), (std::vector<uint32_t>{0, 0, 0, 0}));
            EXPECT_EQ(ReadGuest<float>(record + 32), 77.25f);
            // Nothing hit: the record is withdrawn and nothing more is written.
            hit = false;
            WriteWords(record + 236, {0xD0});
            Queue(0, 1, 0, 0);
            ASSERT_EQ(CallsOf("render_bucket_pop_item").size(), 1u) << r.mode << r.flag << r.linked;
            EXPECT_EQ(CallsOf("render_bucket_pop_item")[0].args, (std::vector<uint32_t>{cache, 5}));
            EXPECT_EQ(ReadWords(record + 236, 1)[0], 0xD0u);
        } else {
            EXPECT_EQ(ReadGuest<float>(record + 32), r.height);
        }
    }
    // No floor wanted: +32 untouched, and the detail level comes from the selection.
    WriteWords(record + 32, {0xF100});
    Queue(0, 0, 0, 0);
    EXPECT_EQ(ReadWords(record + 32, 1)[0], 0xF100u);
    EXPECT_EQ(ReadWords(record + 236, 1)[0], 0xDE7Au);
    EXPECT_EQ(CallsOf("render_select_section_variant")[0].args, (std::vector<uint32_t>{B(1000.0f), 0}));
    // With the fixed choice the selection routine's 0xDE7A is not used, and the value 2 appears in
    // its place.
    Queue(0, 0, 0, 1);
    EXPECT_EQ(ReadWords(record + 236, 1)[0], 2u);
}

TEST_F(QueueTest, ScreenRectangleClipping) {
    WriteWords(instance + 56, {480, 640});  // right/bottom limit, left/top limit
    // An edge counts when it lies on the screen and its fraction still leaves something to clip.
    // Left and top are tested below 640 and right and bottom below 480. Left needs f20 above the
    // tolerance, top needs it below 1; right and bottom do the same with f16. One edge is enough.
    struct Row {
        int32_t l, t, r, b;
        float f16, f20;
        bool marked;
    } rows[] = {
        {-1, -1, -1, -1, 0.5f, 0.5f, false},   // all outside
        {0, -1, -1, -1, 0.5f, 0.5f, true},     // left at 0 with +20 above the tolerance
        {639, -1, -1, -1, 0.5f, 0.5f, true},   {640, -1, -1, -1, 0.5f, 0.5f, false},
        {0, -1, -1, -1, 0.5f, 0.0078125f, false},
        {-1, 5, -1, -1, 0.5f, 0.5f, true},     {-1, 5, -1, -1, 0.5f, 1.0f, false},
        {-1, -1, 479, -1, 0.5f, 0.5f, true},   {-1, -1, 480, -1, 0.5f, 0.5f, false},
        {-1, -1, 10, -1, 0.0078125f, 0.5f, false}, {-1, -1, -1, 0, 0.5f, 0.5f, true},
        {-1, -1, -1, 0, 1.0f, 0.5f, false},
    };
    for (const Row& r : rows) {
        WriteWords(rect, {static_cast<uint32_t>(r.l), static_cast<uint32_t>(r.t), static_cast<uint32_t>(r.r),
                          static_cast<uint32_t>(r.b), B(r.f16), B(r.f20)});
        for (uint32_t k = 24; k < 60; k += 4) WriteWords(rect + k, {0xAC00 + k});
        // Marks over the 15 words that the rectangle would fill, to show that an unmarked record
        // is left untouched there.
        for (uint32_t k = 164; k <= 220; k += 4) WriteWords(record + k, {0x5E7});
        Queue(0, 0, 1, 1);
        EXPECT_EQ(ReadWords(record + 20, 2), (std::vector<uint32_t>{1, r.marked ? 1u : 0u})) << r.l << r.t << r.r << r.b;
        if (r.marked) {
            // The edges are stored in another order than they arrive: right, left, bottom, top.
            // The 11 words after them are copied as they are.
            EXPECT_EQ(ReadWords(record + 164, 4), (std::vector<uint32_t>{static_cast<uint32_t>(r.r), static_cast<uint32_t>(r.l),
                                                                         static_cast<uint32_t>(r.b), static_cast<uint32_t>(r.t)}));
            EXPECT_EQ(ReadWords(record + 180, 11), ReadWords(rect + 16, 11));
        } else {
            EXPECT_EQ(ReadWords(record + 164, 15), std::vector<uint32_t>(15, 0x5E7));
        }
        EXPECT_EQ(CallsOf("render_select_pass_kind")[0].args[6], r.marked ? 1u : 0u);
    }
    // The rectangle is only tested when fixed, near, or in detail mode 2.
    WriteWords(rect, {0, 0, 0, 0, B(0.5f), B(0.5f)});
    // Clipping is wanted but the actor is far, the choice is not fixed and the detail mode is 0,
    // so a rectangle that would count is not tested.
    Queue(0, 0, 1, 0);
    EXPECT_EQ(ReadWords(record + 24, 1)[0], 0u);
    WriteWords(context + 392, {2});
    Queue(0, 0, 1, 0);
    EXPECT_EQ(ReadWords(record + 24, 1)[0], 1u);
    WriteWords(context + 392, {0});
    // 899 is just below the near limit of 900, which alone is enough for the test to be made.
    WriteFloat(actor + 492, 899.0f);
    Queue(0, 0, 1, 0);
    EXPECT_EQ(ReadWords(record + 24, 1)[0], 1u);
    Queue(0, 0, 0, 1);
    EXPECT_EQ(ReadWords(record + 20, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(QueueTest, MatricesAmbientTechniqueAndTheImmediateDraw) {
    // A frame is 48 bytes: the origin and then three axes. Counting the floats up from 0.5 gives
    // each one a value that tells where it came from.
    const uint32_t frames_source = AllocData(100), frames = AllocData(48 * 3);
    WriteWords(actor + 788, {frames_source});
    WriteWords(frames_source + 44, {frames});
    for (uint32_t i = 0; i < 36; ++i) WriteFloat(frames + 4 * i, 0.5f + i);
    for (uint32_t i = 0; i < 12; ++i) WriteFloat(frames_source + 52 + 4 * i, 100.5f + i);
    // Three frames for the instance, so three of the record's four matrices are filled.
    WriteWords(instance + 100, {3});
    WriteWords(instance + 96, {0x96});
    WriteWords(actor + 908, {0x80402010});
    WriteFloat(actor + 852, 1.5f);
    WriteWords(actor + 912, {0x912});
    WriteWords(actor + 784, {0x55});
    Queue(0, 0, 0, 0);
    const uint32_t bones = ReadWords(record + 4, 1)[0], object = ReadWords(record + 8, 1)[0];
    for (uint32_t k = 0; k < 3; ++k) {
        const float* f = nullptr;
        (void)f;
        for (uint32_t r = 0; r < 3; ++r) {
            // The frame is stored transposed with respect to the object matrix: the axes form the
            // rows and the origin's components stand in the fourth column, with 0, 0, 0, 1 as the
            // last row.
            EXPECT_EQ(ReadGuest<float>(bones + 64 * k + 16 * r + 12), 0.5f + 12 * k + r);
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(ReadGuest<float>(bones + 64 * k + 16 * r + 4 * c), 0.5f + 12 * k + 3 + 3 * r + c);
        }
        EXPECT_EQ(ReadWords(bones + 64 * k + 48, 4), (std::vector<uint32_t>{0, 0, 0, B(1)}));
    }
    // Here the axes are the columns and the origin is the last row. The first row is negated,
    // which mirrors the x component of the three axes: 103.5, 106.5 and 109.5 appear with a minus
    // sign, the origin does not.
    const std::vector<float> om{-103.5f, -106.5f, -109.5f, 0, 104.5f, 107.5f, 110.5f, 0,
                                105.5f,  108.5f,  111.5f,  0, 100.5f, 101.5f, 102.5f, 1};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ReadGuest<float>(object + 4 * i), om[i]) << i;
    // Ambient: bytes to floats, times the scale, back to bytes.
    const uint32_t probe = AllocData(16);
    const int order[4] = {2, 1, 0, 3};
    // The same steps as the routine: a byte to a float, times 1.5, rounded to float, then packed.
    // The green byte 0x20 gives 0.125 and then 0.1875 before it is turned back into a byte.
    for (int i = 0; i < 4; ++i)
        WriteFloat(probe + 4 * i, static_cast<float>(double{static_cast<float>(((0x80402010u >> (8 * order[i])) & 0xFF) * 0.00390625)} * 1.5f));
    EXPECT_EQ(ReadWords(record + 232, 1)[0], ColourBytes(probe));
    EXPECT_EQ(ReadWords(record + 224, 2), (std::vector<uint32_t>{0xA9, 0}));
    EXPECT_EQ(CallsOf("render_select_pass_kind")[0].args,
              (std::vector<uint32_t>{B(1000.0f), 0x912, 1, 0, 1, 0, 0, 0xA13, 0x96}));
    EXPECT_EQ(ReadWords(record + 16, 1)[0], 0x7EC4u);
    EXPECT_EQ(ReadWords(context + 420, 1)[0], 1u);
    EXPECT_TRUE(CallsOf("slot74").empty());
    // Kinds 3, 4, 5, 7 and 8 draw at once; +28 tells whether the distance is below the limit.
    for (uint32_t kind = 0; kind < 10; ++kind) {
        guest::Write8(actor + 757, static_cast<uint8_t>(kind));
        // The limit at +496 is 2000 for kind 7 and 10 for the others, against a distance of 1000,
        // so just kind 7 sets the word at +28.
        WriteFloat(actor + 496, kind == 7 ? 2000.0f : 10.0f);
        Queue(0, 0, 0, 0);
        const bool urgent = kind == 3 || kind == 4 || kind == 5 || kind == 7 || kind == 8;
        EXPECT_EQ(CallsOf("slot74").size(), urgent ? 1u : 0u) << kind;
        EXPECT_EQ(ReadWords(record + 28, 1)[0], kind == 7 ? 1u : 0u) << kind;
    }
    guest::Write8(actor + 757, 0);
    // Flag 0x40 of the instance also makes the draw immediate, whatever the kind, and is counted
    // at context +428.
    WriteWords(instance + 24, {0x40});
    const uint32_t before = ReadWords(context + 428, 1)[0];
    Queue(0, 0, 0, 0);
    EXPECT_EQ(CallsOf("slot74").size(), 1u);
    EXPECT_EQ(ReadWords(context + 428, 1)[0], before + 1);
}

TEST_F(QueueTest, TexturesAreCachedAndMissingPartsLogged) {
    // Uncached textures: the first always, the second when the device allows it.
    WriteWords(cache + 8, {0, 0, 0, 0});
    const uint32_t tvt = AllocData(256);
    // Builds a texture whose id is at +196, so the description fake can report which object was
    // asked. The replacement pointer at +156 must be 0 or it would be followed.
    auto texture = [&](uint32_t id) {
        const uint32_t t = AllocData(200);
        WriteWords(t, {tvt});
        WriteWords(t + 156, {0});   // no replacement unless given
        WriteWords(t + 196, {id});
        return t;
    };
    WriteWords(tvt + 124, {FakeAt(Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                   calls.push_back({"texture_time", a, g->ecx});
                   return 0u;
               }))});
    // The described texture object has flag 8, so the precaching ends without building anything
    // and the test sees the ids being stored and nothing more.
    WriteWords(tvt + 88, {FakeAt(Stdcall(5, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                   calls.push_back({"texture_desc", a, g->ecx});
                   const uint32_t never = AllocData(256);
                   WriteWords(never + 144, {8});
                   WriteWords(a[0], {never, ReadWords(g->ecx + 196, 1)[0], 0x1D});
                   return 0u;
               }))});
    const uint32_t t1 = texture(0x71), t2 = texture(0x72), t2b = texture(0x73);
    WriteWords(t2 + 156, {t2b});
    WriteWords(material + 44, {t1, t2});
    WriteWords(instance + 4, {1});
    WriteDouble(ReadWords(scene, 1)[0] + 200, 4.5);
    WriteWords(context + 396, {0});
    Queue(0, 0, 0, 0);
    // The low word names the described texture and the high word, 0x1D, is the fake's constant.
    // The first texture is cached on this first call, so in the next one the calls with index 0
    // belong to the second.
    EXPECT_EQ(ReadWords(cache + 8, 2), (std::vector<uint32_t>{0x71, 0x1D}));
    EXPECT_EQ(ReadWords(cache + 16, 2), (std::vector<uint32_t>{0, 0}));  // override 0 and instance +96 = 0
    WriteWords(instance + 96, {1});
    Queue(0, 0, 0, 0);
    // The second texture has a replacement: the time is advanced on 0x72 itself, but the ids
    // stored are those of 0x73.
    EXPECT_EQ(ReadWords(cache + 16, 2), (std::vector<uint32_t>{0x73, 0x1D}));
    EXPECT_EQ(CallsOf("texture_time")[0].ecx, t2);
    EXPECT_EQ(CallsOf("texture_desc")[0].ecx, t2b);
    EXPECT_EQ(CallsOf("render_select_pass_kind")[0].args[4], 1u);
    EXPECT_TRUE(logs.empty());
    // A negative override keeps the second texture out.
    WriteWords(cache + 16, {0, 0});
    // The override wins over the instance's own setting, which is still 1 here.
    WriteWords(context + 396, {0xFFFFFFFF});
    Queue(0, 0, 0, 0);
    EXPECT_EQ(CallsOf("render_select_pass_kind")[0].args[4], 0u);
    // A mesh without a render cache is logged and the walk goes on.
    WriteWords(material + 40, {0});
    Queue(0, 0, 0, 0);
    EXPECT_EQ(logs, (std::vector<Log>{{kErrorDeviceObject, 0x257314, logs[0].arg}}));
    // The record is asked for even without a render cache, with 0 in its place.
    EXPECT_EQ(CallsOf("render_batch_set_take_item")[0].args[0], 0u);
    // No record: nothing more.
    hooks[0x121740] = [](GuestContext*, const std::vector<uint32_t>&) { return 0u; };
    WriteWords(material + 40, {cache});
    Queue(0, 1, 1, 1);
    EXPECT_TRUE(CallsOf("check_result_init").empty());
    EXPECT_TRUE(CallsOf("render_select_pass_kind").empty());
}

// Both conditions are needed: the class and kind 19. Each of the two refused cases is missing one
// of them.
TEST_F(QueueTest, DirectionalLightClassifier) {
    const uint32_t yes = ObjectOfClass(0x447f74, 1100), other = ObjectOfNoClass(1100);
    guest::Write8(yes + 1001, 19);
    guest::Write8(other + 1001, 19);
    EXPECT_EQ(CallCdecl(0x12aa80, {yes}), 1u);
    EXPECT_EQ(CallCdecl(0x12aa80, {other}), 0u);
    guest::Write8(yes + 1001, 18);
    EXPECT_EQ(CallCdecl(0x12aa80, {yes}), 0u);
}

// ---------------------------------------------------------------------------
// Guard funclets

// The guard frames of the line, tile and light methods.
TEST_F(DrawingTest, GuardFramesOfTheLineTileAndLightMethods) {
    const uint32_t desc = AllocData(152), texture = AllocData(256), frame = AllocData(200);
    WriteWords(desc, {texture});
    // The texture's flag 8 keeps the binding from adding calls in front of the one where the guard
    // is entered.
    WriteWords(texture + 144, {8});  // never bound
    WriteFloat(desc + 40, 1.0f);
    WriteFloat(desc + 44, 1.0f);
    // Scale and size are nonzero because the tile routine divides by their product for its texture
    // coordinates.
    WriteWords(desc + 48, {64, 64});
    ExpectGuardFrames({
        {"render_draw_screen_line", 0x256d60, 0x1200f0,
         [&] { CallThiscall(0x1279c0, driver, {0, 0, 0, 0, 0, 0, B(10.0f), B(20.0f), 0, B(30.0f), B(40.0f), 0}); }},
        {"render_draw_rect_tile", 0x257338, 0x1200f0, [&] {
             CallThiscall(0x12ad40, driver, {frame, desc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         }},
        {"render_set_light", 0x2572e0, 0x1b0070, [&] { CallThiscall(0x129c20, driver, {5, 0}); }},
    });
}

TEST_F(DrawingTest, NameFuncletsAppendTheirRoutinesNames) {
    // A pair is the address of the guard's handler and that of the routine's name. The handler is
    // entered directly with a frame made by hand, and it is expected to report the name and throw
    // on.
    for (auto [entry, name] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x127ae1, 0x256d60}, {0x12ae57, 0x257338}, {0x129e06, 0x2572e0}}) {
        history.clear();
        // The frame pointer lies 48 bytes into the block, which leaves room below it for the
        // locals that a handler reads at negative offsets.
        const uint32_t frame = AllocData(64) + 48;
        EnterUntilThrow(entry, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], name);
        // The call is identified by its return address, 15 bytes behind the entry.
        EXPECT_EQ(history[0].return_address, entry + 0xF);
    }
    // The handlers that run first: each must copy the word at frame - 24 to frame - 20. The word
    // is planted here and looked for after the throw.
    for (uint32_t entry : {0x127acdu, 0x12ae43u, 0x129df2u}) {
        const uint32_t frame = AllocData(64) + 48;
        WriteWords(frame - 24, {0x7E47});
        const auto thrown = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(ReadWords(frame - 20, 1)[0], 0x7E47u);
        (void)thrown;
    }
}

}  // namespace
