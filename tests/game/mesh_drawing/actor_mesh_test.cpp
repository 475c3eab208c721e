// The actor mesh drawer over fake meshes and recording fakes of its callees (the class
// routines, the two other drawers, the drawing object's slot 172, the mesh's vertex and
// texture slots, the memory-stack pushes, the outcode, the projection, the sorts, the
// textures, the lighting object, the sprite draw and the triangle stage; the runtime's real
// rounding of the frame index): the dispatch, the plain set-up, the wireframe's batches,
// the sprite colour, the sprites and their animation frames, the sprite and triangle paths
// against the model of the routine's description (face normals, drops, keys, textures,
// smooth vertex normals, push, lighting, projection, corner data, mirror) with every word of
// the records, the mesh, the globals and the memory stack checked, the entry at the mirror
// test, the assertions and the guard.
#include <algorithm>
#include <deque>
#include <random>
#include <set>

#include "actor_mesh_model.h"
#include "mesh_drawers_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace mesh_drawers_fixture;

// Run enters at kDraw with a full argument list. kMirrorEntry lies inside the same routine's
// corner loop, so it can only be entered with a stack frame already in place; the entry test near
// the end builds that frame by hand.
constexpr uint32_t kDraw = 0x154500, kMirrorEntry = 0x155555;
// SetUp puts a fake at each of these callee addresses. A test that replaces one again, as the
// set-up test does with kPush120, changes it for the rest of that test only.
constexpr uint32_t kRegister2004 = 0xbb3b0, kLink2004 = 0xb8360, kClassIsA = 0x11c60, kGet492 = 0xf8780,
                   kDraw2004 = 0x153570, kDraw492 = 0x150f30, kWireMode = 0x82a30, kSelect = 0x884f0,
                   kPlane = 0x94590, kScaleFour = 0x146f00, kRatio = 0x14ae80, kDistance = 0x2eed0;
// The number in each name is the element size in bytes. The routine passes only a count and an
// alignment, so the size is known from which of the four addresses was called.
constexpr uint32_t kPush120 = 0x14f330, kPush4 = 0x14f380, kPush8 = 0x14f3d0, kPush12 = 0x14f420;
constexpr uint32_t kNameText = 0x25c5b4;
// Apart from the flags, the values are arbitrary and all different, so a swapped or dropped
// argument shows in the recorded vectors. kFlags matters by its bits: 0x1 is set and 0x10, 0x100
// and 0x4000 are clear. With bit 0x1 set, the facing test stays off even when 0x4000 is added,
// because (kFlags | 0x4000) & 0x4101 is 0x4001, not 0x4000.
constexpr uint32_t kBase = 0xB0000003, kTag = 0xA4000004, kWord5 = 0xA5000005, kLightA = 0xA7000007,
                   kLightB = 0xA8000008, kFlags = 0x00200A09, kWord10 = 0xAA00000A;
// The bits of -1.0f. The value goes into word 17 of a record and means that the vertex has not
// been lit and projected yet; lighting replaces it, which keeps a shared vertex from being
// processed twice.
constexpr uint32_t kUnlit = 0xBF800000;

// Host-side picture of one 36-byte mesh triangle. Build writes the corners at +0, the texel bytes
// at +6, the flags at +12, the texture index at +16, the cull byte at +21 and the three values at
// +24.
struct MeshTri {
    std::array<uint16_t, 3> c;
    // Bit 0x1 keeps the triangle in the list, with its vertices lit, but stops it being drawn. Bit
    // 0x10 takes the default texture instead of the indexed one, and bit 0x100 exempts the
    // triangle from the facing test.
    uint32_t flags = 0;
    int32_t texture = 0;
    // Only bit 0x80 counts. With it set, a triangle whose three corners share an outside bit is
    // dropped; with it clear, the same triangle goes on to the list.
    uint8_t cull = 0;
    // Three (u, v) byte pairs in corner order: corner k takes bytes 2k and 2k + 1.
    std::array<uint8_t, 6> texels = {9, 18, 200, 36, 255, 1};
    // One value for each corner, copied to byte 100 of the corner's record. Style 5 multiplies it
    // by the actor's +852 first, unless that equals the limit.
    std::array<float, 3> values = {0.5f, -2.5f, 1.25f};
};

// Holds both sides of each comparison. SetUp builds the guest objects and the recording fakes;
// Callees gives the model the same behaviour; RunAndCompare runs both on one state. The fakes
// capture this and read the members when they are called, so a test can change the mesh after
// SetUp as long as it calls Build again.
struct ActorMeshTest : MeshDrawersFixture {
    uint32_t renderer = 0, renderer_vtable = 0, actor = 0, mesh = 0, mesh_vtable = 0, frame = 0;
    uint32_t class_2004 = 0, class_492 = 0, class_492_child = 0, class_plain = 0, setting_holder = 0;
    // The vertex routine's fake writes as many records as this holds, while the drawing routine
    // allocates by the count at mesh +272. Build makes the two agree, so call it after each change
    // of size.
    std::vector<std::array<float, 3>> positions;
    std::vector<MeshTri> triangles;
    // Texture objects by index, 0 meaning none. The slot 128 fakes also answer 0 for an index past
    // the end.
    std::vector<uint32_t> mesh_textures;
    std::vector<RecordedCall> class_calls, drawer_calls, second_drawable_calls, fill_calls, push_calls,
        distance_calls, select_calls, plane_calls, scale_calls, ratio_calls, wire_mode_calls;
    // One entry for each entry of drawer_calls: the guard frames open at the moment that drawer
    // was called.
    std::vector<std::vector<uint32_t>> drawer_frames;
    uint32_t actor_class = 0, class_defaults = 0;
    // Guest address of the record block, learned from the first argument of the vertex routine. It
    // means nothing until a run has reached that call; the mirror entry test, which skips the
    // call, sets it itself.
    uint32_t records = 0;

    void SetUp() override {
        MeshDrawersFixture::SetUp();
        // A stack word that is read before being written then gives 0xA5A5A5A5 instead of a
        // believable zero.
        std::memset(GuestPtr(stack_area), 0xA5, 0x20000);
        // In the x87 control word, 0x0B7F has rounding bits 10, towards plus infinity, so 1.2
        // rounds to 2. The std::ceil in the frame ring test depends on this setting.
        WriteGuestU16(0x2C210C, 0x0B7F);   // the runtime's control word of its rounding up
        renderer = AllocData(524);
        renderer_vtable = AllocData(256);
        WriteWords(renderer, {renderer_vtable});
        WriteWords(renderer_vtable + 172, {FakeAt(Stdcall(10, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       RecordedCall r{ReadGuestU32(c->esp), a};
                       // The object in ecx is appended after the ten stack arguments, so the
                       // expected vector ends with the renderer.
                       r.args.push_back(c->ecx);
                       second_drawable_calls.push_back(r);
                       return 0u;
                   }))});
        // The setting behind renderer +44 -> +64 -> +64.
        const uint32_t holder = AllocData(128);
        setting_holder = AllocData(128);
        WriteWords(renderer + 44, {holder});
        WriteWords(holder + 64, {setting_holder});
        // With 1 here the routine leaves flag 0x4000 as the caller gave it; with 0 it adds 0x4000.
        // Tests that want the flag under their own control rely on the 1.
        WriteWords(setting_holder + 64, {1});
        class_2004 = AllocData(64);
        class_492 = AllocData(64);
        class_492_child = AllocData(64);
        class_plain = AllocData(64);
        // The class chains through +40: the three classes have no parent.
        for (uint32_t c : {class_2004, class_492, class_plain}) WriteWords(c + 40, {0});
        // The child reaches class_492 through its parent link, so the class test succeeds on the
        // second step of the walk instead of the first.
        WriteWords(class_492_child + 40, {class_492});
        actor = AllocData(1024);
        // The actor's class with its default values (their +480 the progress's divisor).
        actor_class = AllocData(1280);
        class_defaults = AllocData(512);
        WriteWords(actor_class + 1240, {class_defaults, 1});
        WriteFloat(class_defaults + 480, 2.5f);
        WriteWords(actor + 36, {actor_class});
        // 1.25 over the class's 2.5 gives 0.5, so the default progress lies between its two clamps
        // and not on one of them.
        WriteFloat(actor + 480, 1.25f);
        mesh = AllocData(400);
        mesh_vtable = AllocData(256);
        WriteWords(mesh, {mesh_vtable});
        WriteWords(mesh + 36, {class_plain});
        WriteWords(actor + 772, {mesh});
        // The three floats at +620, +624 and +628 come back as raw bits in the lighting object's
        // start call, hence three values that cannot be mistaken for each other.
        WriteFloat(actor + 620, 4.5f);
        WriteFloat(actor + 624, -6.25f);
        WriteFloat(actor + 628, 77.5f);
        // 128 is the neutral value of the push byte: records keep their positions along the vertex
        // normal and their clip codes are not computed a second time.
        WriteGuestU8(actor + 901, 128);
        // A plain actor: no second object, sprite texture, fall-back holders, sprite slots or
        // drawing flags; style 0, the wire byte clear; its brightness and scales its own.
        WriteWords(actor + 780, {0});
        WriteWords(actor + 764, {0});
        WriteWords(actor + 504, {0});
        WriteWords(actor + 540, {0});
        WriteWords(actor + 916, {0});
        for (uint32_t k = 0; k < 8; ++k) WriteWords(actor + 944 + 4 * k, {0});
        WriteGuestU8(actor + 748, 0);
        WriteGuestU8(actor + 757, 0);
        WriteGuestU8(actor + 900, 37);
        WriteFloat(actor + 824, 1.1875f);
        // One float with several uses: part of the sprite brightness, factor of the sprite colour,
        // and factor of the corner values in style 5. Set to the limit, it turns the two scalings
        // off.
        WriteFloat(actor + 852, 0.8125f);
        // Ownership also chooses the sort key. With the viewer as owner the key is a product of
        // squared distances; with anything else here it is the sum of the corners' z.
        WriteWords(actor + 460, {viewer});   // the viewer owns the actor
        // The frame lies inside the view block. The routine gets its address but hands the vertex
        // routine its twelve words by value.
        frame = view + 52;
        WriteWords(mesh_vtable + 124, {FakeAt(Stdcall(15, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, mesh);
                       RecordedCall r{ReadGuestU32(c->esp), a};
                       // ebp is kept as a sixteenth entry behind the fifteen stack arguments, so
                       // checks of the arguments by position must stop at index 14.
                       r.args.push_back(c->ebp);
                       fill_calls.push_back(r);
                       records = a[0];
                       // Each record is 120 bytes, thirty words, and all thirty are written.
                       // Whatever the stack memory held before is gone when the routine starts
                       // marking and clipping.
                       for (uint32_t i = 0; i < positions.size(); ++i) WriteVertex(a[0] + 120 * i, Generated(i));
                       // Runs after the records are complete, so a hook may inspect or change
                       // them, or leave through the guard as the exception test does.
                       if (fill_hook) fill_hook(c);
                       return 0u;
                   }))});
        WriteWords(mesh_vtable + 128, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, mesh);
                       EXPECT_EQ(a[1], actor);
                       // An index without a texture gives 0, which is how tests reach the
                       // assertion about a missing texture and the case without any default
                       // texture.
                       return a[0] < mesh_textures.size() ? mesh_textures[a[0]] : 0u;
                   }))});
        const auto drawer = [this](uint32_t which) {
            return Stdcall(9, [this, which](GuestContext* c, const std::vector<uint32_t>& a) {
                // Only nine arguments are taken: the tenth word of the draw call is not passed on
                // to these two drawers. The entries after them are the object in ecx and the
                // number telling which drawer ran.
                RecordedCall r{ReadGuestU32(c->esp), a};
                r.args.push_back(c->ecx);
                r.args.push_back(which);
                drawer_calls.push_back(r);
                drawer_frames.push_back(OpenFrames(c));
                return 0u;
            });
        };
        const auto push = [this](uint32_t element) {
            return Cdecl(3, [this, element](GuestContext* c, const std::vector<uint32_t>& a) {
                push_calls.push_back({ReadGuestU32(c->esp), {element, a[0], a[1], a[2]}});
                // Rounds the top up to the alignment, then moves the top past the block. With top
                // 0x1003, alignment 8 and three 120-byte records, the start is 0x100A & ~7 =
                // 0x1008 and the new top 0x1008 + 0x168 = 0x1170. There is no test for room in the
                // chunk; a test that needs a chunk change supplies its own push.
                const uint32_t start = (ReadGuestU32(a[0]) + a[2] - 1) & (0u - a[2]);
                WriteGuestU32(a[0], start + element * a[1]);
                return start;
            });
        };
        FakeMany({
            {kRegister2004, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 class_calls.push_back({ReadGuestU32(c->esp), {kRegister2004, a[0]}});
                 return class_2004;
             })},
            {kLink2004, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Reads the class pointer global at the moment of the link. The dispatch test
                 // expects class_2004 there, which proves that the registered class is stored
                 // before the link runs.
                 class_calls.push_back({ReadGuestU32(c->esp), {kLink2004, ReadGuestU32(0x448bac)}});
                 return 0u;
             })},
            // The class test walks the class chain through +40.
            {kClassIsA, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 class_calls.push_back({ReadGuestU32(c->esp), {kClassIsA, c->ecx, a[0]}});
                 // Starts at the object's own class and follows parents until 0, so a class counts
                 // as its own descendant.
                 for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                     if (k == a[0]) return 1u;
                 return 0u;
             })},
            {kGet492, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 class_calls.push_back({ReadGuestU32(c->esp), {kGet492}});
                 return class_492;
             })},
            {kDraw2004, drawer(2004)},
            {kDraw492, drawer(492)},
            {kWireMode, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 wire_mode_calls.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 // Unsigned subtraction turns this into a range test: 13, 14 and 15 answer 1,
                 // while 1 wraps round to 0xFFFFFFF4 and answers 0.
                 return ReadGuestU32(ReadGuestU32(c->ecx + 48) + 2524) - 13 <= 2 ? 1u : 0u;
             })},
            {kPush120, push(120)},
            {kPush4, push(4)},
            {kPush8, push(8)},
            {kPush12, push(12)},
            {kSelect, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 select_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                 // A texture with something at +156 is represented by that object; otherwise it
                 // stands for itself.
                 return ReadGuestU32(c->ecx + 156) != 0 ? ReadGuestU32(c->ecx + 156) : c->ecx;
             })},
            {kPlane, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 plane_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 // Copies three words and clears the fourth. The destination address is returned
                 // as well, so the routine may go on with either.
                 WriteWords(c->ecx, {ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4), ReadGuestU32(a[0] + 8), 0});
                 return c->ecx;
             })},
            {kScaleFour, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 scale_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                 for (uint32_t k = 0; k < 16; k += 4) {
                     // Scales in place and copies the result out, four floats in all. The product
                     // is formed in double and rounded once for each channel, as the sprite test's
                     // expected colour is.
                     WriteFloat(c->ecx + k, F32(double(FromBits(a[1])) * GetF(c->ecx + k)));
                     WriteGuestU32(a[0] + k, ReadGuestU32(c->ecx + k));
                 }
                 return a[0];
             })},
            // The actor's progress as its routine's description gives it (its model).
            {kRatio, [this](GuestContext* c) {
                 ratio_calls.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 const std::optional<double> progress = models::ObjectFloatUpdate480(models::ModelMemory{}, c->ecx);
                 // The model gives no value when it cannot read the actor's chain of pointers, so
                 // a broken set-up is reported here instead of passing quietly as progress 0.
                 EXPECT_TRUE(progress.has_value());
                 guest::FpuPush(c, progress.value_or(0.0));
                 // This fake has no Stdcall or Cdecl wrapper, so it must drop the return address
                 // itself. The result travels on the x87 stack, not in eax.
                 c->esp += 4;
             }},
            // |b - a|^2 as the tree's routine sums it.
            {kDistance, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 distance_calls.push_back({ReadGuestU32(c->esp), a});
                 // The distance goes back on the x87 stack at full double precision; the 0
                 // returned afterwards only fills eax. Rounding to float here would change the
                 // keys.
                 guest::FpuPush(c, Distance(a[0], a[1]));
                 return 0u;
             })},
        });
        Build();   // a mesh without vertices, triangles or textures until a test gives it some
    }
    static double Distance(uint32_t a, uint32_t b) {
        const double dx = double(GetF(b)) - GetF(a), dy = double(GetF(b + 4)) - GetF(a + 4),
                     dz = double(GetF(b + 8)) - GetF(a + 8);
        // The grouping is part of the result: y and z are added first, then x. Another order can
        // differ in the last bit and so alter a rounded key.
        return dx * dx + (dy * dy + dz * dz);
    }

    // A record as the mesh's vertex routine writes it: the position, distinctive words elsewhere.
    Vertex Generated(uint32_t i) {
        Vertex g;
        // Every word of every record gets a small value of its own: record 0 word 4 holds 0.0017 +
        // 0.00076 = 0.00246. A word the routine should leave alone, or one copied from the wrong
        // offset, is then visible.
        for (uint32_t k = 0; k < 30; ++k) g.w[k] = Bits(F32(0.0017 * (i + 1) + 0.00019 * k));
        g.w[3] = 0x6E6E6E00;
        // Overwrites words 0 to 2 last, so the position wins over the filler.
        for (uint32_t k = 0; k < 3; ++k) g.Set(4 * k, positions[i][k]);
        return g;
    }
    // Writes the mesh: vertex count, triangles, adjacency (every triangle of each vertex, in
    // order), texture count, the lighting word.
    void Build() {
        // Call this after changing positions, triangles or mesh_textures. Each call allocates new
        // blocks and repoints the mesh, so a triangle address kept from before a Build refers to
        // the old table.
        const uint32_t count = uint32_t(positions.size()), n = uint32_t(triangles.size());
        WriteWords(mesh + 272, {count});
        WriteWords(mesh + 140, {n});
        WriteWords(mesh + 252, {uint32_t(mesh_textures.size())});
        // The word is returned to the lighting object in its closing call, where the tests look
        // for exactly this value.
        WriteWords(mesh + 340, {0x3400BEEF});
        // The extra 4 bytes keep the allocation from being empty when the mesh has no triangles,
        // as in SetUp's first Build.
        const uint32_t t = AllocData(36 * n + 4);
        for (uint32_t i = 0; i < n; ++i) {
            const MeshTri& r = triangles[i];
            const uint32_t a = t + 36 * i;
            for (uint32_t k = 0; k < 3; ++k) WriteGuestU16(a + 2 * k, r.c[k]);
            WriteBytes(a + 6, r.texels.data(), 6);
            WriteWords(a + 12, {r.flags, uint32_t(r.texture)});
            WriteGuestU8(a + 21, r.cull);
            for (uint32_t k = 0; k < 3; ++k) WriteFloat(a + 24 + 4 * k, r.values[k]);
        }
        WriteWords(mesh + 136, {t});
        // A triangle is entered once for each vertex even if it names the vertex twice: {1, 1, 1}
        // gives vertex 1 a single entry. Comparing with the last entry is enough because triangles
        // are visited in rising order. Corners past the vertex count are left out so the table is
        // not indexed outside.
        adjacency.assign(count, {});
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < 3; ++k)
                if (triangles[i].c[k] < count &&
                    (adjacency[triangles[i].c[k]].empty() || adjacency[triangles[i].c[k]].back() != i))
                    adjacency[triangles[i].c[k]].push_back(i);
        const uint32_t table = AllocData(8 * count + 8), list = AllocData(4 * 3 * n + 4);
        uint32_t first = 0;
        for (uint32_t v = 0; v < count; ++v) {
            // Each table entry is {number of triangles, index of the first in the shared list}.
            // For triangles {0, 1, 2} and {3, 1, 0} the entries are {2, 0}, {2, 2}, {1, 4}, {1, 5}
            // and the list is 0, 1, 0, 1, 0, 1.
            WriteWords(table + 8 * v, {uint32_t(adjacency[v].size()), first});
            for (uint32_t tri : adjacency[v]) WriteGuestU32(list + 4 * first++, tri);
        }
        WriteWords(mesh + 180, {table});
        WriteWords(mesh + 236, {list});
    }
    // Kept on the host as well because ModelTriangles sums normals through it. It is only as fresh
    // as the last Build.
    std::vector<std::vector<uint32_t>> adjacency;
    // Goes through the mesh's pointer each time, since Build moves the table.
    uint32_t TriangleAddress(uint32_t i) { return ReadGuestU32(mesh + 136) + 36 * i; }
    uint32_t RecordAddress(uint32_t i) { return records + 120 * i; }

    void Run(uint32_t flags = kFlags) {
        CallThiscall(kDraw, renderer, {view, actor, kBase, kTag, kWord5, frame, kLightA, kLightB, flags, kWord10});
    }

    // ---- the model of the description ----
    std::vector<ObjectCall> model_sprites;
    // The callees as the model sees them, each writing what the test's fake writes.
    models::ActorMeshDrawCallees Callees() {
        models::ActorMeshDrawCallees c;
        c.virtual_call = [this](models::ModelMemory& m, uint32_t object, uint32_t slot,
                                const std::vector<uint32_t>& args) -> uint32_t {
            uint32_t eax = 0;
            // Lighting and texture objects are answered first by the fixture's shared model; only
            // calls it does not recognise reach the mesh and canvas cases below.
            if (ModelLightingOrTexture(m, object, slot, args, &eax)) return eax;
            if (object == mesh && slot == 124) {   // the vertex routine
                for (uint32_t i = 0; i < positions.size(); ++i) {
                    const Vertex g = Generated(i);
                    // The records go through the model's memory, not straight into guest memory,
                    // so they count among the model's writes and are compared with what the real
                    // run leaves behind.
                    for (uint32_t k = 0; k < 30; ++k) m.W32(args[0] + 120 * i + 4 * k, g.w[k]);
                }
                return 0;
            }
            if (object == mesh && slot == 128) return args[0] < mesh_textures.size() ? mesh_textures[args[0]] : 0u;
            if (object == canvas && slot == 100) {
                // Sprites are collected with a return address of 0, so the comparison in
                // RunAndCompare covers their arguments only; return addresses are checked by the
                // individual tests.
                model_sprites.push_back({object, slot, 0, args});
                return 0;
            }
            return 0;
        };
        c.class_register_object2004 = [this](models::ModelMemory&) { return class_2004; };
        c.class_link_object2004 = [](models::ModelMemory&) {};
        c.class_get_object492 = [this](models::ModelMemory&) { return class_492; };
        // The two other drawers do nothing in the model. RunAndCompare is therefore of use for
        // plain meshes; the hand-over to those drawers is checked from the recorded calls in the
        // dispatch test.
        c.object2004_mesh_draw = [](models::ModelMemory&, uint32_t, const std::array<uint32_t, 10>&) {};
        c.object492_mesh_draw = [](models::ModelMemory&, uint32_t, const std::array<uint32_t, 10>&) {};
        c.sort_by_float8 = ModelSortByFloat8;
        c.sort_by_key4 = [](models::ModelMemory& m, uint32_t base, int32_t count) {
            ModelSortEntries(m, base, static_cast<uint32_t>(count));
        };
        // The runtime's own rounding (its translation is linked), called as the routine calls it.
        c.round_to_int_runtime = [this](models::ModelMemory&, float value) {
            // The model takes its rounding from the runtime routine itself, under the control word
            // written in SetUp, so the two sides cannot disagree over the rounding mode.
            return CallKeepingArguments(0x13540, {Bits(value)});
        };
        c.tessellate = ModelStageRecorder();
        return c;
    }
    // One drawing against the model: every word of the renderer, the actor, the mesh, its
    // triangles and adjacency, the globals and the memory stack; the triangle stage's calls
    // and the sprites.
    void RunAndCompare(uint32_t flags = kFlags) {
        // Only the lists compared here are emptied. A test that counts other calls, such as
        // projections, sorts or pushes, has to clear those itself before each run.
        model_stages.clear();
        model_sprites.clear();
        stage_calls.clear();
        sprites.clear();
        const std::array<uint32_t, 10> args = {view, actor, kBase, kTag, kWord5, frame, kLightA, kLightB, flags, kWord10};
        // The ten arguments occupy the 40 bytes below kStackTop, so the flags, argument index 8,
        // lie at kStackTop - 40 + 32 = kStackTop - 8. They are written before the snapshot, which
        // leaves the routine's own change of the flags slot as the difference to explain.
        const uint32_t slots = kStackTop - 40;
        for (uint32_t k = 0; k < 10; ++k) WriteGuestU32(slots + 4 * k, args[k]);
        const uint32_t n = static_cast<uint32_t>(triangles.size()), count = static_cast<uint32_t>(positions.size());
        const GuestSnapshot before = SnapshotGuest(
            {{renderer, 524}, {actor, 1024}, {mesh, 400}, {ReadGuestU32(mesh + 136), 36 * n + 4},
             {ReadGuestU32(mesh + 180), 8 * count + 8}, {ReadGuestU32(mesh + 236), 12 * n + 4},
             {0x46b170, 0x46bc00 - 0x46b170}, {kGlobalTop, 16}, {stack_area, 0x20000}, {view, 256}, {lit_area, 16},
             {lit_second_area, 16}});
        // The model has to run before the routine, while guest memory still holds the state that
        // both start from.
        const ModelledCall want = models::ModelActorMeshDraw({renderer, args, slots}, Callees());
        Run(flags);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        ExpectModelStages();
        // A failed ASSERT leaves only this function, not the test, so callers that loop test
        // HasFailure before going on.
        ASSERT_EQ(sprites.size(), model_sprites.size());
        for (size_t q = 0; q < sprites.size(); ++q) EXPECT_EQ(sprites[q].args, model_sprites[q].args) << "sprite " << q;
    }
    std::function<void(GuestContext*)> fill_hook;

    void RandomMesh(std::mt19937& rng, uint32_t count, uint32_t tris) {
        auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        positions.clear();
        triangles.clear();
        for (uint32_t i = 0; i < count; ++i) {
            // x and y are chosen as multiples of the depth, up to 1.3 z sideways and 1.0 z
            // vertically, so points spread over the view in proportion at near and far distances
            // alike.
            const float z = uni(20, 200);
            positions.push_back({uni(-1.3f, 1.3f) * z, uni(-1.0f, 1.0f) * z, z});
        }
        for (uint32_t i = 0; i < tris; ++i) {
            MeshTri t;
            // Corners are drawn independently and may repeat, so triangles without area occur and
            // pass through the normal computation too.
            for (uint32_t k = 0; k < 3; ++k) t.c[k] = uint16_t(rng() % count);
            // Roughly one triangle in nine is listed but not drawn, one in five skips the facing
            // test and one in four uses the default texture. The draws are separate, so the bits
            // also occur together.
            t.flags = rng() % 9 == 0 ? 1u : 0u;
            t.flags |= rng() % 5 == 0 ? 0x100u : 0u;
            t.flags |= rng() % 4 == 0 ? 0x10u : 0u;
            t.texture = int32_t(rng() % 2);
            t.cull = rng() % 2 ? 0x80 : 0x7F;
            for (uint32_t k = 0; k < 6; ++k) t.texels[k] = uint8_t(rng());
            for (uint32_t k = 0; k < 3; ++k) t.values[k] = uni(-4, 4);
            triangles.push_back(t);
        }
    }

    // ---- the triangle path's model ----
    struct Options {
        // Tests fill this with designated initialisers, which C++ requires in declaration order;
        // moving a member breaks those rows.
        bool mirror = false, sort = false, owner_differs = false;
        uint8_t push = 128, style = 0;
        // Has an effect only in style 5, and not even there when it equals the limit.
        float corner_scale = 0.5f;
    };
    using Expected = ExpectedDraw;
    // The records after the call and the triangle stage's calls; `flags` is the flags word
    // as the triangle path finds it; `infos` the draw information of the mesh's textures by
    // index and of the default.
    std::vector<Expected> ModelTriangles(std::vector<Vertex>& R, uint32_t flags, const Options& o,
                                         const std::vector<TextureInfoValues>& infos, const TextureInfoValues& fallback,
                                         std::vector<std::pair<uint32_t, int32_t>>* listed) {
        std::vector<Expected> out;
        // Starts with the four side bits and keeps those that every record has. Codes 0x04 and
        // 0x0C leave 0x04: all lie beyond one side, so nothing is drawn. Codes 0x04 and 0x08 leave
        // 0, since the mesh may cross the view. A mesh without vertices keeps 0x3c and also draws
        // nothing.
        uint8_t common = 0x3c;
        for (Vertex& r : R) {
            // Marks and clip codes are written for all records before the early return below, so a
            // mesh that is wholly outside still has changed records.
            r.w[17] = kUnlit;
            r.SetOutcode(Outcode(r));
            common &= r.Outcode();
        }
        if (common != 0) return out;
        const double mirror = o.mirror ? -1.0 : 1.0;
        // Holds a normal for every triangle, dropped ones included, because the index must match
        // the triangle number and the vertex normals later add up dropped neighbours as well.
        std::vector<std::array<float, 3>> normals;
        for (uint32_t i = 0; i < triangles.size(); ++i) {
            const MeshTri& t = triangles[i];
            const Vertex &a = R[t.c[0]], &b = R[t.c[1]], &c = R[t.c[2]];
            const double abx = double(a.F(0)) - b.F(0), aby = double(a.F(4)) - b.F(4), abz = double(a.F(8)) - b.F(8);
            const double cax = double(c.F(0)) - a.F(0), cay = double(c.F(4)) - a.F(4), caz = double(c.F(8)) - a.F(8);
            // The normal is (a - b) x (c - a). For a = (0, 0, 50), b = (0, 10, 50), c = (10, 0,
            // 50) the differences are (0, -10, 0) and (10, 0, 0), giving (0, 0, 100). Exchanging b
            // and c turns the sign round.
            const double nx = aby * caz - abz * cay, ny = abz * cax - abx * caz, nz = abx * cay - aby * cax;
            // For a triangle with a repeated corner the cross product is zero and the bias is all
            // that remains under the root.
            const double r = Rsqrt(F32((nx * nx + ny * ny) + nz * nz + kNormalBias));
            normals.push_back({F32(nx * r), F32(ny * r), F32(nz * r)});
            const auto& n = normals.back();
            // Comes after the normal is stored; skipping earlier would shift the later normals by
            // one.
            if ((a.Outcode() & b.Outcode() & c.Outcode()) && (t.cull & 0x80)) continue;
            // The facing test needs 0x4000 set and both 0x100 and 0x1 clear, looking at the call's
            // flags and the triangle's together. 0x4000 qualifies; 0x4100 does not, nor does
            // 0x4001.
            if (((flags | t.flags) & 0x4101) == 0x4000) {
                // Uses the normal as rounded to float, and one corner is enough because the viewer
                // is at the origin. The mirror factor turns the sign, since a mirrored view
                // reverses which winding faces it. Written as a negated less-than, the condition
                // also drops a NaN.
                const double d = (double(n[0]) * a.F(0) + double(n[1]) * a.F(4) + double(n[2]) * a.F(8)) * mirror;
                if (!(d < kZero)) continue;
            }
            double key;
            if (o.owner_differs) {
                // Plain sum of the three depths in double, without the distance callee; the
                // triangle test counts zero distance calls for this form.
                key = (double(a.F(8)) + b.F(8)) + c.F(8);
            } else {
                Vertex p;
                p.Set(0, 0.0f);
                p.Set(4, -8.0f);
                p.Set(8, 0.0f);
                const auto dist = [](const Vertex& x, const Vertex& y) {
                    const double dx = double(y.F(0)) - x.F(0), dy = double(y.F(4)) - x.F(4), dz = double(y.F(8)) - x.F(8);
                    return dx * dx + (dy * dy + dz * dz);
                };
                // Squared distances to the point (0, -8, 0), multiplied in the order of corners 2,
                // 1, 0 in which the routine asks for them. A corner at (0, 0, 6) gives 64 + 36 =
                // 100, so three such corners give a key of 1,000,000.
                key = dist(c, p) * dist(b, p) * dist(a, p);
            }
            const double rounded = std::nearbyint(key);
            // A key outside the 32-bit range, or NaN, becomes INT32_MIN as in the x87 integer
            // store. This is easily reached: three corners at (0, 0, 50) give 2564 cubed, about
            // 1.69e10, against a top of 2147483647.
            listed->push_back({i, rounded >= -2147483648.0 && rounded < 2147483648.0 ? int32_t(rounded) : INT32_MIN});
        }
        // Leaves before any texture or lighting work, so the flags stay without the lighting's
        // bits as well.
        if (listed->empty()) return out;
        // Larger keys come first. Stability matters because overflowed keys are all INT32_MIN;
        // those triangles keep their mesh order at the end of the list.
        if (o.sort)
            std::stable_sort(listed->begin(), listed->end(), [](auto& x, auto& y) { return x.second > y.second; });
        const double distance = o.push * double(kPushScale) - kPushOffset;   // no width given: unrounded
        const uint32_t lit_flags = flags | lighting_flags;
        for (const auto& [index, key] : *listed) {
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t vi = triangles[index].c[k];
                Vertex& p = R[vi];
                // A vertex shared by several listed triangles is prepared by the first of them.
                // Without this test it would be pushed along its normal again for each further
                // triangle.
                if (p.w[17] != kUnlit) continue;
                double sx = 0, sy = 0, sz = 0;
                // Sums over all triangles that touch the vertex, not just the listed ones, so
                // dropping a triangle does not change the shading of its neighbours.
                for (uint32_t tri : adjacency[vi]) {
                    sx += normals[tri][0];
                    sy += normals[tri][1];
                    sz += normals[tri][2];
                }
                const double r = Rsqrt(F32((sx * sx + sy * sy) + sz * sz));
                // u is stored, and taken unrounded for u . position and the push.
                const double ux = sx * r, uy = sy * r, uz = sz * r;
                p.Set(kNormal, F32(ux));
                p.Set(kNormal + 4, F32(uy));
                p.Set(kNormal + 8, F32(uz));
                // The dot product uses the position before the push. Computed after the three
                // stores below, it would include the push distance.
                p.Set(kNormal + 12, F32(ux * p.F(0) + uy * p.F(4) + uz * p.F(8)));
                // At 128 the whole step is left out, not performed with a distance of zero, so
                // positions and clip codes keep their exact bits.
                if (o.push != 128) {
                    p.Set(0, F32(double(p.F(0)) + ux * distance));
                    p.Set(4, F32(double(p.F(4)) + uy * distance));
                    p.Set(8, F32(double(p.F(8)) + uz * distance));
                    // The position has moved, so the earlier clip code no longer holds, and
                    // projection comes next.
                    p.SetOutcode(Outcode(p));
                }
                LightAndProject(p, lit_flags);
            }
        }
        // A second pass, begun only when every listed vertex is lit and projected. It writes each
        // triangle's texture coordinates into the shared records just before that triangle is
        // handed on.
        for (const auto& [index, key] : *listed) {
            const MeshTri& t = triangles[index];
            // Tests the triangle's own flags only. kFlags contains bit 0x1 too, and testing the
            // combined word would suppress every triangle of the default runs.
            if (t.flags & 1) continue;
            const uint32_t fl = t.flags | lit_flags;
            const bool by_default = (fl & 0x10) != 0;
            const TextureInfoValues& info = by_default ? fallback : infos[t.texture];
            // Entries of the texture information table are 152 bytes apart, so texture 1 uses
            // kInfos + 152. Bit 0x10 from the call or the lighting is enough to choose the
            // default, not only the triangle's own.
            Expected e{by_default ? kDefaultInfo : kInfos + 152 * uint32_t(t.texture), fl, {t.c[0], t.c[1], t.c[2]}, {}};
            // The scale is rounded to float before it multiplies the texel byte. Carrying it on in
            // double would give other last bits in u and v.
            const float us = F32(info.u_size * double(info.u_factor) * kBrightnessScale);
            const float vs = F32(info.v_size * double(info.v_factor) * kBrightnessScale);
            for (uint32_t k = 0; k < 3; ++k) {
                Vertex& p = R[t.c[k]];
                p.Set(kU, F32(t.texels[2 * k] * double(us)));
                p.Set(kV, F32(t.texels[2 * k + 1] * double(vs)));
                p.Set(100, o.style == 5 && double(o.corner_scale) != kLimit ? F32(double(t.values[k]) * o.corner_scale)
                                                                            : t.values[k]);
            }
            // Exchanging the outer corners reverses the winding for a mirrored view. It follows
            // the loop that fills u, v and the value, so each vertex still has the data of its own
            // corner.
            if (o.mirror) std::swap(e.corner[0], e.corner[2]);
            // Copies the records now, because the next triangle that shares a vertex overwrites
            // its texture coordinates.
            for (uint32_t k = 0; k < 3; ++k) e.state[k] = R[e.corner[k]];
            out.push_back(e);
        }
        return out;
    }
    void ExpectDraws(const std::vector<Expected>& want) { ExpectStageDraws(want, kTag, 0x155583, records); }
    // A lit mesh's usual textures: two of the mesh's and the actor's own default.
    std::vector<TextureInfoValues> infos = {{1, 0.8125f, 0.4375f, 128, 64}, {1, 0.3125f, 0.5625f, 32, 256}};
    TextureInfoValues fallback_info = {1, 0.25f, 0.125f, 8, 4};
    uint32_t fallback = 0;
    void TexturedMesh() {
        // Creates new texture objects on every call and makes the last one the actor's own default
        // at +764. A test that wants another default must write +764 after calling this.
        texture_infos.clear();
        mesh_textures = {MakeTexture(4, 4, 0, infos[0]), MakeTexture(4, 4, 0, infos[1])};
        fallback = MakeTexture(4, 4, 0, fallback_info);
        WriteWords(actor + 764, {fallback});
        WriteWords(mesh + 252, {2});
    }
};

// ---- the dispatch ----

TEST_F(ActorMeshTest, TheDispatchHandsEachMeshToItsDrawer) {
    const uint32_t second = AllocData(16);
    struct Row {
        const char* what;
        bool mesh, second, no_meshes;
        uint32_t mesh_class, show_mode;
        int drawer;            // 2004, 492, 1 the second drawable object, 0 none, -1 the plain path
    };
    // The rows show that a second object is drawn only while meshes are switched off, and that
    // having no mesh otherwise draws nothing. The class rows in show modes 1 and 14 show that the
    // class decides before the wireframe does.
    const std::vector<Row> rows = {
        {"neither object", false, false, false, 0, 0, 0},
        {"neither object, no meshes drawn", false, false, true, 0, 0, 0},
        {"only the second object, no meshes drawn", false, true, true, 0, 0, 1},
        {"only the second object", false, true, false, 0, 0, 0},
        {"a mesh while no meshes are drawn", true, false, true, class_plain, 0, 0},
        {"both while no meshes are drawn", true, true, true, class_2004, 0, 1},
        {"an Object2004 mesh in show mode 1", true, false, false, class_2004, 1, 2004},
        {"an Object2004 mesh", true, true, false, class_2004, 0, 2004},
        {"an Object492 mesh", true, false, false, class_492, 0, 492},
        {"a subclass of Object492", true, false, false, class_492_child, 14, 492},
        {"a plain mesh", true, false, false, class_plain, 0, -1},
    };
    // The registered class stays in its global from row to row, so registration and link are
    // expected once. The plain row leaves the loop before this bookkeeping, so it belongs after a
    // row that goes through one of the two drawers.
    bool registered = false;
    for (const Row& r : rows) {
        WriteWords(actor + 772, {r.mesh ? mesh : 0});
        WriteWords(actor + 780, {r.second ? second : 0});
        WriteWords(render + 44, {r.no_meshes ? 1u : 0u});
        WriteWords(mesh + 36, {r.mesh_class});
        SetShowMode(r.show_mode);
        // Every list is emptied for each row; otherwise the counts below would add up over the
        // table.
        class_calls.clear();
        drawer_calls.clear();
        drawer_frames.clear();
        second_drawable_calls.clear();
        fill_calls.clear();
        const auto mark = StackMark();
        Run();
        EXPECT_EQ(StackMark(), mark) << r.what;
        EXPECT_EQ(ReadGuestU32(kStackTop - 8), kFlags) << r.what << ": the flags argument as it was";
        EXPECT_EQ(second_drawable_calls.size(), r.drawer == 1 ? 1u : 0u) << r.what;
        if (r.drawer == 1) {
            const RecordedCall& c = second_drawable_calls[0];
            EXPECT_EQ(c.return_address, 0x154546u);
            EXPECT_EQ(c.args, (std::vector<uint32_t>{view, actor, kBase, kTag, kWord5, frame, kLightA, kLightB, kFlags,
                                                     kWord10, renderer}));
        }
        // One call of the vertex routine is the sign that the plain path was taken, as the other
        // outcomes end before it.
        EXPECT_EQ(fill_calls.size(), r.drawer == -1 ? 1u : 0u) << r.what;
        if (r.drawer != 2004 && r.drawer != 492) {
            EXPECT_TRUE(drawer_calls.empty()) << r.what;
            if (r.drawer != -1) EXPECT_TRUE(class_calls.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(drawer_calls.size(), 1u) << r.what;
        const RecordedCall& c = drawer_calls[0];
        EXPECT_EQ(c.args, (std::vector<uint32_t>{view, actor, kBase, kTag, kWord5, frame, kLightA, kLightB, kFlags,
                                                 renderer, uint32_t(r.drawer)}))
            << r.what;
        EXPECT_EQ(c.return_address, r.drawer == 2004 ? 0x1545c3u : 0x15460bu);
        EXPECT_TRUE(std::find(drawer_frames[0].begin(), drawer_frames[0].end(), kHostGuardHandler) ==
                    drawer_frames[0].end())
            << "the dispatch runs outside the guard";
        // The Object2004 class is registered and linked once, then tested.
        std::vector<RecordedCall> want;
        if (!registered) {
            want.push_back({0x154575, {kRegister2004, 0x230498}});
            want.push_back({0x154581, {kLink2004, class_2004}});
            registered = true;
        }
        // The test against Object2004 comes first, and the Object492 class is fetched only after
        // it fails. That fetch is expected on each such row, unlike the registration, which is
        // done once.
        want.push_back({0x154590, {kClassIsA, mesh, class_2004}});
        if (r.drawer == 492) {
            want.push_back({0x1545cf, {kGet492}});
            want.push_back({0x1545d8, {kClassIsA, mesh, class_492}});
        }
        ASSERT_EQ(class_calls.size(), want.size()) << r.what;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(class_calls[k].return_address, want[k].return_address) << r.what << " " << k;
            EXPECT_EQ(class_calls[k].args, want[k].args) << r.what << " " << k;
        }
    }
}

// ---- the plain set-up and the wireframe ----

TEST_F(ActorMeshTest, ThePlainSetUpFillsMarksAndClipsTheRecords) {
    // The second vertex lies far out on the left while the others are inside, so the mesh survives
    // the common clip test. Flag 0x100 and the clear cull byte keep the only triangle in the list.
    positions = {{1, 2, 50}, {-900, 0, 50}, {3, -4, 60}};
    triangles = {MeshTri{{0, 1, 2}, 0x100}};
    Build();
    TexturedMesh();
    FullStack();
    const auto mark = StackMark();
    Run();
    ASSERT_EQ(push_calls.size(), 3u);   // the records, then the triangle path's two arrays
    EXPECT_EQ(push_calls[0].return_address, 0x15466eu);
    // Arguments are element size, address of the stack top, count and alignment: three records of
    // 120 bytes here, then for the one triangle an 8-byte list entry and a 12-byte normal.
    EXPECT_EQ(push_calls[0].args, (std::vector<uint32_t>{120, kGlobalTop, 3, 8}));
    EXPECT_EQ(push_calls[1].return_address, 0x154caeu);
    EXPECT_EQ(push_calls[1].args, (std::vector<uint32_t>{8, kGlobalTop, 1, 8}));
    EXPECT_EQ(push_calls[2].return_address, 0x154cc0u);
    EXPECT_EQ(push_calls[2].args, (std::vector<uint32_t>{12, kGlobalTop, 1, 8}));
    ASSERT_EQ(wire_mode_calls.size(), 1u);
    EXPECT_EQ(wire_mode_calls[0].return_address, 0x15467du);
    EXPECT_EQ(wire_mode_calls[0].args, (std::vector<uint32_t>{viewport}));
    ASSERT_EQ(fill_calls.size(), 1u);
    const RecordedCall& f = fill_calls[0];
    EXPECT_EQ(f.return_address, 0x1546c2u);
    EXPECT_EQ(f.args[0], records);
    EXPECT_EQ(f.args[1], 120u);
    // The twelve frame words follow the record address and the stride of 120, copied by value from
    // view +52.
    EXPECT_EQ(std::vector<uint32_t>(f.args.begin() + 2, f.args.begin() + 14), ReadWords(frame, 12));
    EXPECT_EQ(f.args[14], actor);
    ASSERT_EQ(outcode_calls.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcode_calls[i].vertex, RecordAddress(i));
        EXPECT_EQ(outcode_calls[i].argument, view);
        EXPECT_EQ(outcode_calls[i].return_address, 0x1546f1u);
        EXPECT_EQ(outcode_calls[i].state.w[17], kUnlit) << "marked unlit before its clip code";
    }
    // The never-subdivide flag follows the setting: clear here (the setting is 1 in the
    // fixture). The routine works in its flags argument's slot, which the caller finds with
    // the lighting's flags (and the never-subdivide flag) added.
    const uint32_t flags_slot = kStackTop - 8;   // argument 9 of 10
    ASSERT_EQ(stage_calls.size(), 1u);
    EXPECT_EQ(stage_calls[0].flags & 0x4000, 0u);
    EXPECT_EQ(ReadGuestU32(flags_slot), kFlags | lighting_flags);
    // A setting of 0 makes the routine add 0x4000. kFlags carries bit 0x1, so the facing test
    // remains off and the triangle is still handed over, which the next count needs.
    WriteWords(setting_holder + 64, {0});
    stage_calls.clear();
    Run();
    ASSERT_EQ(stage_calls.size(), 1u);
    EXPECT_EQ(stage_calls[0].flags & 0x4000, 0x4000u);
    EXPECT_EQ(ReadGuestU32(flags_slot), kFlags | 0x4000 | lighting_flags);
    // The wireframe path adds only the never-subdivide flag.
    SetShowMode(1);
    Run();
    EXPECT_EQ(ReadGuestU32(flags_slot), kFlags | 0x4000);
    SetShowMode(0);
    // The memory stack as it was, its chunks above the mark given back at the common exit.
    EXPECT_EQ(StackMark(), mark);
    ASSERT_EQ(release_calls.size(), 0u);
    // This push behaves as if the records had needed a new chunk: it changes both the chunk and
    // the top. The common exit must then release back to the marked chunk, which an unchanged
    // chunk does not require.
    Fake(kPush120, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>&) {
             WriteGuestU32(kGlobalChunk, 0x01E00000);
             WriteGuestU32(kGlobalTop, 0x01E00100);
             return 0x01E00010u;
         }));
    Run();
    ASSERT_EQ(release_calls.size(), 1u);
    EXPECT_EQ(release_calls[0].return_address, 0x1555e9u);
    EXPECT_EQ(release_calls[0].args, (std::vector<uint32_t>{kGlobalTop, mark.second}));
    EXPECT_EQ(StackMark(), mark);
}

TEST_F(ActorMeshTest, TheWireframeDrawsEveryTriangleInBatchesOf500) {
    struct Row {
        uint32_t triangles, count, max;
        std::vector<uint32_t> batches;
        uint32_t show_mode;
        bool marked;
    };
    // Each triangle gives three lines, six points. The reserved count is the points capped at
    // 1000, and the maximum is count + 3 x count / 8 + 32: for 10 triangles, 60 + 22 + 32. 167
    // triangles want 1002 points, so the count stops at 1000 and their 501 lines go out as 500 and
    // 1.
    const std::vector<Row> rows = {
        {10, 60, 60 + 22 + 32, {30}, 1, false},
        {200, 1000, 1000 + 375 + 32, {500, 100}, 13, true},
        {167, 1000, 1000 + 375 + 32, {500, 1}, 15, false},
        {166, 996, 996 + 373 + 32, {498}, 14, true},
    };
    std::mt19937 rng(0x154500);
    for (const Row& row : rows) {
        positions.clear();
        for (uint32_t i = 0; i < 40; ++i) positions.push_back({-900.0f - i, F32(0.75 * i), F32(20 + i)});  // all left
        triangles.clear();
        for (uint32_t t = 0; t < row.triangles; ++t)
            triangles.push_back(MeshTri{{uint16_t(rng() % 40), uint16_t(rng() % 40), uint16_t(rng() % 40)}});
        Build();
        // Bit 0x08 of +748 marks the lines; 0xF7 sets every other bit, so a test of the wrong bit
        // would show.
        WriteGuestU8(actor + 748, row.marked ? 0x08 : 0xF7);
        // Asks for sprites as well, so the empty sprite list at the end of the row shows that the
        // wireframe takes precedence.
        WriteWords(actor + 916, {0x10});
        SetShowMode(row.show_mode);
        EmptyWirePoints();
        fill_calls.clear();
        sprites.clear();
        Run();
        ExpectWireStart(fill_calls, 0x15474d, row.count, row.max);
        std::vector<std::array<float, 6>> lines;
        // The edges of a triangle go out as 2-0, 0-1, 1-2, with both ends in the positions the
        // vertex routine wrote. All points lie outside the view here, so the wireframe does no
        // clipping of its own.
        for (const MeshTri& t : triangles)
            for (auto [a, b] : {std::pair{2, 0}, {0, 1}, {1, 2}})
                lines.push_back({positions[t.c[a]][0], positions[t.c[a]][1], positions[t.c[a]][2],
                                 positions[t.c[b]][0], positions[t.c[b]][1], positions[t.c[b]][2]});
        ExpectWireBatches(row.batches, lines, row.marked, 0x154838, 0x1548d6);
        EXPECT_TRUE(sprites.empty());
    }
    // A mesh without triangles: nothing handed over, and no line pending.
    triangles.clear();
    Build();
    ExpectNoWires([this] { Run(); });
}

// ---- the sprite colour and the sprites ----

TEST_F(ActorMeshTest, TheSpriteColourIsTheClampedBrightness) {
    positions = {{1, 2, 50}};
    Build();
    WriteWords(actor + 916, {0x10});   // the sprite path, without a texture: nothing drawn
    struct Row {
        uint8_t brightness;
        float scale;
        uint32_t mask, flags;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows cover a value between the limits, one below, one above, a NaN scale, and the tint
    // with its mask and its flag given singly and together.
    for (const Row& r : {Row{100, 0.25f, 0, kFlags}, Row{0, -0.5f, 0, kFlags}, Row{255, 4.0f, 0, kFlags},
                         Row{10, nan, 0, kFlags}, Row{100, 0.25f, 1, kFlags}, Row{100, 0.25f, 1, kFlags | 0x02000000},
                         Row{100, 0.25f, 0, kFlags | 0x02000000}, Row{0, 0.014543f, 0, kFlags}}) {
        WriteGuestU8(actor + 900, r.brightness);
        WriteFloat(actor + 852, r.scale);
        WriteWords(kMask, {r.mask});
        Run(r.flags);
        double v = r.brightness * double(kBrightnessScale) + double(r.scale) * kCentring;
        if (v < kZeroF32) {
            v = kZeroF32;
        } else if (!(v < kUnit)) {
            // Written as a negated less-than so that NaN, for which both comparisons are false,
            // ends up at the upper limit instead of passing through.
            v = kUnit;
        }
        std::vector<uint32_t> want = {FBits(v), FBits(v), FBits(v)};
        // The tint needs both the global mask and flag 0x02000000. All channels are scaled, and
        // green then gets an extra amount before the single rounding to float.
        if (r.mask && (r.flags & 0x02000000))
            want = {FBits(v * kTintScale), FBits(v * kTintScale + kTintGreen), FBits(v * kTintScale)};
        EXPECT_EQ(ReadWords(kSpriteColour, 3), want) << int(r.brightness) << " " << r.scale;
    }
}

TEST_F(ActorMeshTest, SpritesAtVisibleRecordsBeyondTheDepthLimit) {
    // nextafter gives the closest float above the limit, so records 2 and 4 differ by one step and
    // show that the depth comparison is strict.
    const float limit = F32(kLimit), above = std::nextafter(limit, 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0 drawn; 1 outside; 2 at the limit; 3 NaN; 4 just above; 5 drawn.
    positions = {{1, 2, 50}, {900, 0, 40}, {0, 0, limit}, {0, 0, nan}, {0.001f, 0, above}, {-3, 1, 20}};
    triangles = {MeshTri{{1, 1, 1}}};   // its corners all outside: the triangles would draw nothing
    Build();
    const uint32_t texture = MakeTexture(16, 9, 0x40000), stand_in = MakeTexture(12, 10, 0x80000);
    WriteWords(texture + 156, {stand_in});
    WriteWords(actor + 764, {texture});
    WriteWords(actor + 916, {0x10});
    WriteFloat(actor + 824, 1.375f);
    WriteGuestU8(actor + 900, 100);
    // Passes 1 and 3 sort; passes 2 and 3 use a scale of 1.5. The four passes cover each pairing
    // of order and scale.
    for (int pass = 0; pass < 4; ++pass) {
        const bool sorted = pass % 2 != 0;
        const float colour_scale = pass < 2 ? 0.9f : 1.5f;   // the colour scaled by it; above the limit, the unit
        WriteFloat(actor + 852, colour_scale);
        WriteWords(render + 80, {sorted ? 1u : 0u});
        sprites.clear();
        project_calls.clear();
        select_calls.clear();
        plane_calls.clear();
        scale_calls.clear();
        push_calls.clear();
        const auto mark = StackMark();
        RunAndCompare();
        EXPECT_EQ(StackMark(), mark);
        ASSERT_EQ(select_calls.size(), 1u);
        EXPECT_EQ(select_calls[0].return_address, 0x1549c5u);
        EXPECT_EQ(select_calls[0].args, (std::vector<uint32_t>{texture, 0x0C8200AA, 0x0C8204BB}));
        ASSERT_EQ(push_calls.size(), 2u);
        EXPECT_EQ(push_calls[1].return_address, 0x1549dcu);
        // The list has room for all six records, one 4-byte address each, although only three of
        // them pass the depth and clip tests.
        EXPECT_EQ(push_calls[1].args, (std::vector<uint32_t>{4, kGlobalTop, 6, 8}));
        ASSERT_EQ(plane_calls.size(), 1u);
        EXPECT_EQ(plane_calls[0].return_address, 0x1549f2u);
        EXPECT_EQ(plane_calls[0].args[1], kSpriteColour);
        ASSERT_EQ(scale_calls.size(), 1u);
        EXPECT_EQ(scale_calls[0].return_address, 0x154a1cu);
        // The scaling works on the copy made just before it, so the global sprite colour keeps its
        // unscaled value.
        EXPECT_EQ(scale_calls[0].args[0], plane_calls[0].args[0]);
        EXPECT_EQ(scale_calls[0].args[2], Bits(colour_scale));
        ASSERT_EQ(project_calls.size(), 3u);
        for (const VertexCall& p : project_calls) EXPECT_EQ(p.return_address, 0x154a8fu);
        // The colour: the brightness times 1.5, channels above the limit made the unit.
        double v = 100 * double(kBrightnessScale) + double(colour_scale) * kCentring;
        v = v < kZeroF32 ? kZeroF32 : v < kUnit ? v : kUnit;
        // The clamped brightness is rounded to float when it is stored as the colour, then rounded
        // again after scaling; both steps are needed to reach the same bits.
        const float scaled = F32(double(colour_scale) * F32(v));
        const uint32_t channel = double(scaled) > kLimit ? Bits(kUnit) : Bits(scaled);
        // Sorting puts the farthest first: depths 50, 20 and just above the limit. Unsorted
        // sprites follow the record order.
        const std::vector<uint32_t> order = sorted ? std::vector<uint32_t>{0, 5, 4} : std::vector<uint32_t>{0, 4, 5};
        ASSERT_EQ(sprites.size(), 3u);
        for (size_t q = 0; q < 3; ++q) {
            Vertex p = Generated(order[q]);
            Project(p);
            // w is rounded only where it is pushed; the offsets take it unrounded.
            const double w = 12 * double(p.F(28)) * 1.375f;
            const float h = F32(10 * double(p.F(28)) * 1.375f);
            const double offset = double(kCentring) * w;
            // The sprite is centred by taking kCentring times its size off the projected position.
            // The depth passed on is the record's word 2, and the last argument joins the
            // texture's flags, the call's flags and 0x100.
            const std::vector<uint32_t> want = {stand_in, FBits(p.F(kScreenX) - offset), FBits(p.F(kScreenY) - offset),
                                                Bits(F32(w)), Bits(h), kTag, p.w[2], channel, channel, channel, 0, 0, 0, 0,
                                                0, 0x80000 | kFlags | 0x100};
            EXPECT_EQ(sprites[q].args, want) << q;
            EXPECT_EQ(sprites[q].return_address, 0x154c4au);
        }
    }
    // No record in front of the view: no sprite, yet the texture's update once; a +852 equal
    // to the limit leaves the colour unscaled.
    WriteFloat(actor + 852, limit);
    // Depths alternate between exactly the limit and -5, so each record fails the strict
    // comparison from one side or the other.
    for (uint32_t i = 0; i < positions.size(); ++i) positions[i][2] = i % 2 ? -5.0f : limit;
    Build();
    sprites.clear();
    select_calls.clear();
    scale_calls.clear();
    Run();
    EXPECT_TRUE(sprites.empty());
    EXPECT_EQ(select_calls.size(), 1u);
    EXPECT_TRUE(scale_calls.empty());
}

TEST_F(ActorMeshTest, AFramePerVertexComesFromItsSlotsRing) {
    // Eighty records in front, in order; each one's slot is the runtime's rounding (up) of
    // (index x 120 / 52) x factor, AND 7.
    constexpr uint32_t kRecords = 80;
    for (uint32_t i = 0; i < kRecords; ++i) positions.push_back({F32(0.05 * i), 1, F32(30 + i)});
    Build();
    const uint32_t texture = MakeTexture(8, 8, 0x1000);
    WriteWords(actor + 764, {texture});
    // Bit 0x10 asks for sprites and bit 0x20 for a frame per vertex from the eight slots at +944.
    WriteWords(actor + 916, {0x30});
    WriteFloat(actor + 824, 0.5f);
    WriteFloat(actor + 852, F32(kLimit));
    // Rings: slot 0 one frame (+152 = 0), slot 1 one frame linked to itself, slot 2 a ring of
    // three, slot 3 a chain of four ending in 0, slot 4 empty, slots 5-7 one frame each.
    std::array<std::vector<uint32_t>, 8> ring;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t frames = k == 2 ? 3 : k == 3 ? 4 : k == 4 ? 0 : 1;
        for (uint32_t f = 0; f < frames; ++f) {
            ring[k].push_back(MakeTexture(int32_t(10 + 4 * k + f), int32_t(20 + f), 0x100000u * (k + 1) + f));
            WriteWords(ring[k].back() + 156, {0x5100 + k});
        }
        for (uint32_t f = 0; f + 1 < frames; ++f) WriteWords(ring[k][f] + 152, {ring[k][f + 1]});
        if (k == 1) WriteWords(ring[k][0] + 152, {ring[k][0]});
        if (k == 2) WriteWords(ring[k][2] + 152, {ring[k][0]});
        WriteWords(actor + 944 + 4 * k, {frames ? ring[k][0] : 0});
    }
    // Remembers both link words of each frame. The routine clears them for the time of a draw, and
    // the end of the test compares them all to prove they were put back.
    std::vector<uint32_t> links;
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t f : ring[k]) {
            links.push_back(ReadGuestU32(f + 152));
            links.push_back(ReadGuestU32(f + 156));
        }
    // Each drawn frame is drawn as itself: its link and stand-in are 0 during its draw.
    sprite_hook = [](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(ReadGuestU32(a[0] + 152), 0u);
        EXPECT_EQ(ReadGuestU32(a[0] + 156), 0u);
    };
    // The progress K1 - actor +480 / 2.5, clamped to [K0, K1]: below, at and above both ends,
    // and between them; each value gives every sprite the same frame of its slot's ring.
    for (float at480 : {10.0f, 2.5f, 2.4f, 1.25f, 0.5f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(at480);
        WriteFloat(actor + 480, at480);
        sprites.clear();
        ratio_calls.clear();
        RunAndCompare();
        const double progress = *models::ObjectFloatUpdate480(models::ModelMemory{}, actor);
        std::vector<uint32_t> want_frames;
        std::set<uint32_t> slots_seen;
        for (uint32_t i = 0; i < kRecords; ++i) {
            // Whole-number division comes before the factor is applied: record 1 gives 120 / 52 =
            // 2 and record 79 gives 9480 / 52 = 182. Dividing in floating point would choose other
            // slots.
            const int32_t q = int32_t(120 * i) / 52;
            const uint32_t k = uint32_t(std::ceil(double(F32(q * double(kFrameFactor))))) & 7;
            slots_seen.insert(k);
            // An empty slot gives no sprite and does not ask for the progress either, so the two
            // counts below agree.
            if (ring[k].empty()) continue;
            const uint32_t m = uint32_t(ring[k].size());
            // The number of links to follow is the frame count times the progress, less the bias,
            // rounded to nearest. This rounding differs from the upward one that chose the slot.
            const double r = std::nearbyint(m * progress - kRowBias);
            const int32_t steps = r >= -2147483648.0 && r < 2147483648.0 ? int32_t(r) : INT32_MIN;
            // Negative step counts stay at the slot's first frame, and counts past the end stop at
            // the last one. For the ring of three, a result of 3 gives index 2, not a return to
            // the start.
            want_frames.push_back(steps < 0 ? ring[k][0] : ring[k][std::min<uint32_t>(uint32_t(steps), m - 1)]);
        }
        EXPECT_EQ(slots_seen.size(), 8u);
        ASSERT_EQ(sprites.size(), want_frames.size());
        for (size_t s = 0; s < sprites.size(); ++s) {
            EXPECT_EQ(sprites[s].args[0], want_frames[s]) << s;
            EXPECT_EQ(sprites[s].args[15], ReadGuestU32(want_frames[s] + 140) | kFlags | 0x100) << s;
        }
        EXPECT_EQ(ratio_calls.size(), want_frames.size());
        for (const RecordedCall& c : ratio_calls) {
            EXPECT_EQ(c.return_address, 0x154b4fu);
            EXPECT_EQ(c.args, (std::vector<uint32_t>{actor}));
        }
    }
    std::vector<uint32_t> after;
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t f : ring[k]) {
            after.push_back(ReadGuestU32(f + 152));
            after.push_back(ReadGuestU32(f + 156));
        }
    EXPECT_EQ(after, links);
}

TEST_F(ActorMeshTest, ARingThatNeverClosesIsCutAfter65536Links) {
    positions = {{0, 0, 50}};
    Build();
    WriteWords(actor + 764, {MakeTexture(8, 8, 0)});
    WriteWords(actor + 916, {0x30});
    WriteFloat(actor + 852, F32(kLimit));
    // The slot's frame leads into a loop of two frames that never comes back to it.
    const uint32_t first = MakeTexture(5, 5, 0), a = MakeTexture(6, 6, 0), b = MakeTexture(7, 7, 0);
    // The chain runs first, a, b, a, b and so on. It neither ends in 0 nor returns to first, so
    // only the limit on links can stop the count.
    WriteWords(first + 152, {a});
    WriteWords(a + 152, {b});
    WriteWords(b + 152, {a});
    WriteWords(actor + 944, {first});
    WriteFloat(actor + 480, 0.0f);   // progress K1: m steps asked, the last frame of the walk
    testing::internal::CaptureStderr();
    Run();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(sprites.size(), 1u);
    // m = 65,537: 65,536 steps from the slot's frame, a, b, a, ...: the last is b.
    EXPECT_EQ(sprites[0].args[0], b);
    EXPECT_NE(log.find("does not close within 65536 links"), std::string::npos) << log;
    // Exactly one line: the cut is reported once, not for each link.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// ---- the triangle path ----

TEST_F(ActorMeshTest, TheTrianglePathMatchesTheModel) {
    struct Row {
        Options o;
        uint32_t flags;
    };
    // Only the rows with 0x4000 alone and with 0x00204A08 reach the facing test, as the others
    // carry 0x1 or 0x100 or lack 0x4000. The rows also cover style 5 with a scale at the limit,
    // and a scale in style 4, which must have no effect.
    const std::vector<Row> rows = {
        {{}, kFlags},
        {{.owner_differs = true}, kFlags},
        {{.mirror = true, .sort = true}, kFlags | 0x4000},
        {{.sort = true, .owner_differs = true, .push = 200, .style = 5, .corner_scale = 1.75f}, kFlags | 0x4000},
        {{.mirror = true, .push = 3, .style = 5, .corner_scale = F32(kLimit)}, 0x4000},
        {{.style = 4, .corner_scale = 2.5f}, 0x4100},
        {{.mirror = true, .owner_differs = true, .push = 50}, 0x00204A08},
    };
    std::mt19937 rng(0x154cae);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int round = 0; round < 6; ++round) {
            const Options& o = rows[r].o;
            RandomMesh(rng, 20, 36);
            Build();
            TexturedMesh();
            // Clears the sixteen 152-byte entries, so that information filled in an earlier round
            // cannot stand in for a fill that did not happen.
            std::memset(GuestPtr(kInfos), 0, 16 * 152);
            // A negative float at view +32 is what selects mirrored drawing.
            WriteFloat(view + 32, o.mirror ? -1.0f : 1.0f);
            WriteWords(render + 80, {o.sort ? 1u : 0u});
            // Any value other than the viewer will do here; it selects the depth sum as the key.
            WriteWords(actor + 460, {o.owner_differs ? 0x0DEAD000u : viewer});
            WriteGuestU8(actor + 901, o.push);
            WriteGuestU8(actor + 757, o.style);
            WriteFloat(actor + 852, o.corner_scale);
            stage_calls.clear();
            texture_calls.clear();
            lighting_calls.clear();
            sort_calls.clear();
            distance_calls.clear();
            const auto mark = StackMark();
            SCOPED_TRACE(testing::Message() << "row " << r << " round " << round);
            RunAndCompare(rows[r].flags);
            EXPECT_EQ(StackMark(), mark);
            if (HasFailure()) return;

            std::vector<Vertex> model;
            for (uint32_t i = 0; i < positions.size(); ++i) model.push_back(Generated(i));
            std::vector<std::pair<uint32_t, int32_t>> listed;
            ModelTriangles(model, rows[r].flags, o, infos, fallback_info, &listed);
            // Three distances for each listed triangle. Dropped triangles must not ask for any, so
            // this also shows that the drops happen before the key is computed.
            EXPECT_EQ(distance_calls.size(), o.owner_differs ? 0u : 3 * listed.size());
            constexpr std::array<uint32_t, 3> kDistanceReturns = {0x154e71, 0x154e82, 0x154e93};
            for (size_t k = 0; k < distance_calls.size(); ++k) {
                EXPECT_EQ(distance_calls[k].return_address, kDistanceReturns[k % 3]);
                EXPECT_EQ(ReadWords(distance_calls[k].args[1], 3), (std::vector<uint32_t>{0, Bits(-8.0f), 0}));
            }
            // The distances of corners 2, 1, 0 of each listed triangle, in the triangles' order.
            if (!o.owner_differs && !o.sort)
                for (size_t e = 0; e < listed.size(); ++e)
                    for (uint32_t k = 0; k < 3; ++k)
                        EXPECT_EQ(distance_calls[3 * e + k].args[0], RecordAddress(triangles[listed[e].first].c[2 - k]));
            // Without a candidate the routine ends before sorting, textures and lighting, so the
            // checks below have nothing to examine.
            if (listed.empty()) continue;
            // The list (sorted on request) and the keys.
            ASSERT_EQ(sort_calls.size(), o.sort ? 1u : 0u);
            if (o.sort) {
                EXPECT_EQ(sort_calls[0].return_address, 0x154f0cu);
                EXPECT_EQ(sort_calls[0].args[1], listed.size());
                for (uint32_t e = 0; e < listed.size(); ++e)
                    EXPECT_EQ(ReadWords(sort_calls[0].args[0] + 8 * e, 2),
                              (std::vector<uint32_t>{TriangleAddress(listed[e].first), uint32_t(listed[e].second)}));
            }
            // Textures: each updated, its stand-in taken (none here), filled with -1; the default filled.
            const std::vector<ObjectCall> updates = TextureCalls(124), fills = TextureCalls(88),
                                          releases = TextureCalls(92);
            // Only the mesh's two textures are updated; the default is filled and released without
            // an update, hence two calls against three.
            ASSERT_EQ(updates.size(), 2u);
            ASSERT_EQ(fills.size(), 3u);
            ASSERT_EQ(releases.size(), 3u);
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t object = k < 2 ? mesh_textures[k] : fallback, info = k < 2 ? kInfos + 152 * k : kDefaultInfo;
                if (k < 2) {
                    EXPECT_EQ(updates[k].object, object);
                    EXPECT_EQ(updates[k].return_address, 0x154f6bu);
                    EXPECT_EQ(updates[k].args, (std::vector<uint32_t>{0x0C8200AA, 0x0C8204BB}));
                }
                EXPECT_EQ(fills[k].object, object);
                EXPECT_EQ(fills[k].return_address, k < 2 ? 0x154f99u : 0x15500au);
                EXPECT_EQ(fills[k].args, (std::vector<uint32_t>{info, 0x0C8200AA, 0x0C8204BB, 0xFFFFFFFF, render}));
                EXPECT_EQ(releases[k].object, object);
                EXPECT_EQ(releases[k].return_address, k < 2 ? 0x1555c6u : 0x1555d9u);
                EXPECT_EQ(releases[k].args, (std::vector<uint32_t>{info}));
            }
            ExpectLightingCalls(0x155049,
                                {view, actor, kLightA, kLightB, Bits(4.5f), Bits(-6.25f), Bits(77.5f), 0}, 0x1555a4,
                                0x3400BEEF, 0x1551b6, 0x1551e3);
        }
    }
}

// The separating inputs on the triangle path: positions near 2^53 beside small ones (the face
// normals' products cancel), neighbouring positions whose differences lie half an f32 unit
// from a boundary, every push byte, both key forms.
TEST_F(ActorMeshTest, TheTrianglePathMatchesTheModelOnSeparatingInputs) {
    SeparatingInputs in(0x154caf);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    std::mt19937 rng(0x154cb0);
    size_t drawn = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        RandomMesh(rng, 12, 20);
        for (uint32_t i = 0; i < positions.size(); ++i) {
            if (in.Index(3) == 0) {
                positions[i] = in.LargeBesideSmall();
            } else if (in.Coin() && i > 0) {
                const uint32_t k = static_cast<uint32_t>(in.Index(3));
                const float boundary = positions[i - 1][k];
                const bool below = in.Coin();
                const auto [a, b] = in.SumNear(boundary, below);
                // The boundary is a coordinate of the previous vertex, and both vertices are then
                // changed on the same axis. Their difference, which the normal takes, falls close
                // to the point where rounding changes.
                positions[i][k] = a;
                positions[i - 1][k] = b;
            }
        }
        Build();
        TexturedMesh();
        // Covers the whole byte range, so 128, which leaves out the push, can also come up.
        WriteGuestU8(actor + 901, static_cast<uint8_t>(in.Index(256)));
        WriteWords(actor + 460, {round % 2 ? 0x0DEAD000u : viewer});
        WriteWords(render + 80, {round % 3 == 0 ? 1u : 0u});
        RunAndCompare(round % 2 ? kFlags | 0x4000 : kFlags);
        // RunAndCompare empties stage_calls at its start, so this adds the calls of the current
        // round only.
        drawn += stage_calls.size();
        if (HasFailure()) break;
    }
    EXPECT_GT(drawn, 40u);   // the rounds reach the triangle stage
}

TEST_F(ActorMeshTest, TheTrianglePathsDropsAndItsDefaultTexture) {
    // A mesh whose records all lie beyond the left side draws no triangle.
    positions = {{-900, 0, 50}, {-900, 10, 50}, {-950, 0, 60}};
    triangles = {MeshTri{{0, 1, 2}, 0x100}};
    Build();
    TexturedMesh();
    Run();
    EXPECT_TRUE(stage_calls.empty());
    EXPECT_TRUE(texture_calls.empty());
    // One inside: the triangle outside one side is kept (its byte without 0x80) or dropped.
    positions.push_back({0, 0, 50});
    // All three corners lie beyond the left side. This triangle has 0x80 and is dropped, while the
    // first has the same corners without the bit and stays. The added vertex belongs to neither;
    // it only stops the whole mesh from being rejected.
    triangles.push_back(MeshTri{{0, 2, 1}, 0x100, 0, 0x80});
    Build();
    Run();
    ASSERT_EQ(stage_calls.size(), 1u);
    EXPECT_EQ(stage_calls[0].corner[0], RecordAddress(0));
    EXPECT_EQ(stage_calls[0].corner[1], RecordAddress(1));

    // The default texture: +764, else +540's +1228 when +540 is there, else +504's, else
    // the mesh's last texture; none draws nothing.
    const uint32_t own = MakeTexture(1, 1, 0), first = MakeTexture(1, 1, 0), second = MakeTexture(1, 1, 0);
    const uint32_t a = AllocData(1232), b = AllocData(1232);
    struct Row {
        uint32_t own, holder540, texture540, holder504, texture504;
        bool mesh_textures;
        uint32_t want;   // 1: the mesh's last texture
    };
    // It is the holder that decides, not its texture: with a holder at +540 whose +1228 is 0, the
    // search stops without a texture even though +504 could supply one. The mesh's last texture is
    // reached only when both holders are absent.
    for (const Row& r : {Row{own, a, first, b, second, true, own}, Row{0, a, first, b, second, true, first},
                         Row{0, a, 0, b, second, true, 0}, Row{0, 0, first, b, second, true, second},
                         Row{0, 0, 0, b, 0, true, 0}, Row{0, 0, 0, 0, 0, true, 1}, Row{0, 0, 0, 0, 0, false, 0}}) {
        TexturedMesh();
        if (!r.mesh_textures) mesh_textures = {0, 0};
        Build();
        // Written after TexturedMesh, which puts its own default at +764.
        WriteWords(actor + 764, {r.own});
        WriteWords(actor + 540, {r.holder540});
        WriteWords(a + 1228, {r.texture540});
        WriteWords(actor + 504, {r.holder504});
        WriteWords(b + 1228, {r.texture504});
        texture_calls.clear();
        lighting_calls.clear();
        stage_calls.clear();
        const auto mark = StackMark();
        Run();
        EXPECT_EQ(StackMark(), mark);
        const uint32_t want = r.want == 1 ? mesh_textures[1] : r.want;
        std::vector<ObjectCall> fills = TextureCalls(88);
        if (want == 0) {
            EXPECT_TRUE(stage_calls.empty());
            EXPECT_TRUE(lighting_calls.empty());
            EXPECT_TRUE(TextureCalls(92).empty());
            // The mesh's own textures may already have been filled when the default turns out to
            // be missing, so only a fill of the default entry is ruled out.
            for (const ObjectCall& f : fills) EXPECT_NE(f.args[0], kDefaultInfo);
            continue;
        }
        ASSERT_FALSE(fills.empty());
        EXPECT_EQ(fills.back().object, want);
        EXPECT_EQ(fills.back().args[0], kDefaultInfo);
        EXPECT_EQ(stage_calls.size(), 1u);
    }
}

// A vertex that only a dropped triangle uses keeps its -1.0: it is neither lit nor
// projected, even where a drawn triangle's texture bytes, read as an index, name it.
TEST_F(ActorMeshTest, AVertexOfDroppedTrianglesOnlyIsNeitherLitNorProjected) {
    positions = {{0, 0, 50}, {0, 10, 50}, {10, 0, 50}, {-900, 0, 50}};
    MeshTri drawn{{0, 1, 2}, 0x100};
    // The texel bytes follow the corner indices directly. Read as three little-endian 16-bit
    // numbers, they are 3, 3, 3 and name the vertex that must stay untouched.
    drawn.texels = {3, 0, 3, 0, 3, 0};
    triangles = {drawn, MeshTri{{3, 3, 3}, 0x100, 0, 0x80}};   // beyond the left side, droppable
    Build();
    TexturedMesh();
    Run();
    ASSERT_EQ(stage_calls.size(), 1u);
    const Vertex kept = ReadVertex(RecordAddress(3));
    Vertex generated = Generated(3);
    // The marker and the clip code are the only changes this record may have, because both are
    // written for every record before triangles are looked at.
    generated.w[17] = kUnlit;
    generated.SetOutcode(Outcode(generated));
    EXPECT_EQ(kept.w, generated.w);
    for (const ObjectCall& c : lighting_calls)
        if (c.slot == 36 || c.slot == 40) EXPECT_NE(c.args[1], RecordAddress(3));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(ReadVertex(RecordAddress(i)).w[17], kUnlit) << i;
}

TEST_F(ActorMeshTest, NoCandidateTriangleOrNoSpriteTextureDrawsAndPreparesNothing) {
    // One triangle under the facing test (0x4000 set, 0x100 and 0x1 clear), wound away from
    // the viewer.
    constexpr uint32_t kFacingFlags = 0x00204A08;
    positions = {{0, 0, 50}, {0, 10, 50}, {10, 0, 50}};
    triangles = {MeshTri{{0, 1, 2}}};
    const auto candidates = [&] {
        std::vector<Vertex> model;
        for (uint32_t i = 0; i < positions.size(); ++i) model.push_back(Generated(i));
        std::vector<std::pair<uint32_t, int32_t>> listed;
        ModelTriangles(model, kFacingFlags, {}, infos, fallback_info, &listed);
        return listed.size();
    };
    Build();   // the model reads the adjacency
    // The swap is there in case the first winding faces the viewer. By the model's formula the
    // normal here points along +z and its dot product with corner (0, 0, 50) is about 50, so the
    // triangle is already dropped.
    if (candidates() != 0) std::swap(triangles[0].c[1], triangles[0].c[2]);
    ASSERT_EQ(candidates(), 0u);
    Build();
    TexturedMesh();
    struct Row {
        uint32_t flags916, pushes;
    };
    // The triangle path ends after its pass (the records, the list and the normals pushed);
    // the sprite path without a texture before its list.
    for (const Row& r : {Row{0, 3}, Row{0x10, 1}}) {
        WriteWords(actor + 916, {r.flags916});
        // The sprite row has no texture at all, while the triangle row has a usable default, so
        // the latter ends for want of a triangle and not of a texture.
        WriteWords(actor + 764, {r.flags916 ? 0u : fallback});
        push_calls.clear();
        texture_calls.clear();
        lighting_calls.clear();
        sort_calls.clear();
        select_calls.clear();
        const auto mark = StackMark();
        Run(kFacingFlags);
        EXPECT_EQ(push_calls.size(), r.pushes) << r.flags916;
        EXPECT_TRUE(stage_calls.empty());
        EXPECT_TRUE(sprites.empty());
        EXPECT_TRUE(texture_calls.empty());
        EXPECT_TRUE(lighting_calls.empty());
        EXPECT_TRUE(sort_calls.empty());
        EXPECT_TRUE(select_calls.empty());
        EXPECT_EQ(ReadGuestU32(kStackTop - 8), kFacingFlags);   // no lighting flags added
        EXPECT_EQ(StackMark(), mark);
    }
    // Wound toward the viewer, the same triangle is drawn.
    WriteWords(actor + 916, {0});
    WriteWords(actor + 764, {fallback});
    std::swap(triangles[0].c[1], triangles[0].c[2]);
    Build();
    TexturedMesh();
    Run(kFacingFlags);
    EXPECT_EQ(stage_calls.size(), 1u);
}

TEST_F(ActorMeshTest, ATexturesStandInIsStoredAndDrawn) {
    positions = {{0, 0, 50}, {0, 10, 50}, {10, 0, 50}};
    triangles = {MeshTri{{0, 1, 2}, 0x100, 1}};
    Build();
    TexturedMesh();
    const uint32_t stand_in = MakeTexture(1, 1, 0, {1, 0.5f, 0.5f, 2, 2});
    WriteWords(mesh_textures[1] + 156, {stand_in});
    Run();
    EXPECT_EQ(ReadWords(kTextureObjects, 2), (std::vector<uint32_t>{mesh_textures[0], stand_in}));
    const std::vector<ObjectCall> fills = TextureCalls(88);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[1].object, stand_in);
    EXPECT_EQ(TextureCalls(124)[1].object, mesh_textures[1]);
    ASSERT_EQ(stage_calls.size(), 1u);
    EXPECT_EQ(stage_calls[0].info, kInfos + 152);
    EXPECT_EQ(ReadGuestU32(kUScale), FBits(2 * 0.5 * double(kBrightnessScale)));
}

TEST_F(ActorMeshTest, AssertionsThatReturnStopTheGame) {
    // This assertion handler returns to its caller, unlike one that ends the program. It prints
    // its arguments and the return address, so the pattern identifies the call site, and the
    // routine must then stop by itself.
    Fake(kAssertFail, [](GuestContext* c) {
        std::fprintf(stderr, "assert %u %x %x %x\n", ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp + 4),
                     ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp));
        c->esp += 4;
    });
    positions = {{0, 0, 50}, {0, 10, 50}, {10, 0, 50}};
    triangles = {MeshTri{{0, 1, 2}, 0x100, 1}};
    Build();
    TexturedMesh();
    mesh_textures = {mesh_textures[0], 0};   // the triangle's texture index has no texture
    // Each death test runs in a child process, so the parent's state is unchanged and the same run
    // can be repeated to look for the second message.
    EXPECT_DEATH(Run(), "assert 820 25c5d8 25c33c 1552c4");
    EXPECT_DEATH(Run(), "cannot go on: actor_mesh_draw: a triangle's texture index has no texture");
    // Seventeen entries, one more than the limit of 16. That they are all 0 does not matter, since
    // the assertion on the count is the one reported.
    mesh_textures.assign(17, 0);
    Build();
    EXPECT_DEATH(Run(), "assert 723 25c4c8 25c33c 154f2f");
    EXPECT_DEATH(Run(), "cannot go on: actor_mesh_draw: a mesh of more than 16 textures");
}

// ---- the entry at the mirror test and the guard ----

TEST_F(ActorMeshTest, TheEntryAtTheMirrorTestDrawsOnFromTheFrame) {
    positions = {{0, 0, 50}, {0, 10, 50}, {10, 0, 50}, {5, 5, 60}};
    triangles = {MeshTri{{0, 1, 2}, 0x100, 0}, MeshTri{{3, 1, 0}, 0x100, 1}};
    Build();
    TexturedMesh();
    WriteFloat(view + 32, -1.0f);
    // The frame as the loop leaves it at its mirror test: entry 0 set up with its corners,
    // info and flags; entry 1 still to come.
    PrepareCall({view, actor, kBase, kTag, kWord5, frame, kLightA, kLightB, kFlags, kWord10});
    // The final stack pointer must be this plus 4 for the return address and 40 for the ten
    // arguments.
    const uint32_t entry_esp = ctx.esp;
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    const uint32_t ebp = ctx.ebp;
    // Room for the routine's locals, followed by ebx, esi and edi in the order in which its exit
    // takes them off.
    ctx.esp -= 188;
    guest::Push(&ctx, ctx.ebx);
    // Stored in place of the real esi. Finding this value in esi at the end proves that the
    // register was restored from the frame.
    guest::Push(&ctx, 0x5E5E5E5E);
    guest::Push(&ctx, ctx.edi);
    const uint32_t chain = ReadGuestU32(kpcr);
    // The shared exit closes a guard, so one has to be open; otherwise the chain compared at the
    // end would not return to its earlier head.
    guest::HostGuardEnter(&ctx, kNameText, kFullNameFormat, mesh);
    const uint32_t list = AllocData(16), records_block = AllocData(4 * 120);
    records = records_block;
    for (uint32_t i = 0; i < 4; ++i) WriteVertex(records + 120 * i, Generated(i));
    WriteWords(list, {TriangleAddress(0), 5, TriangleAddress(1), 3});
    const auto word = [&](uint32_t n, uint32_t v) { WriteGuestU32(ebp - n, v); };
    word(8, mesh);
    // The marked chunk differs from the current one, so the exit has to release the chunks above
    // it; an equal chunk would leave the release untested.
    word(12, 0x01000800);   // the mark: top, and a chunk other than the top chunk
    word(16, 0x01E00000);
    word(20, records);
    word(36, list);
    word(40, 2);
    word(56, fallback);
    // Values that the loop would not compute for this triangle. Seeing them in the first stage
    // call shows that entry 0 continues from the frame and is not set up again.
    word(60, 0x0CAFE000);   // the info and flags of entry 0
    word(64, 0x4F4F0000);
    // The corners are stored as 2, 1, 0. The view is mirrored, so the swap after the entry hands
    // them over as 0, 1, 2.
    WriteWords(ebp - 88, {RecordAddress(2), RecordAddress(1), RecordAddress(0), 0, 0, 0});
    WriteWords(kTextureObjects, {mesh_textures[0], mesh_textures[1]});
    // esi carries the current list entry. The other registers get arbitrary values because the
    // code from here on must not depend on them.
    ctx.esi = list;
    ctx.eax = 0xEAEAEAEA;
    ctx.ecx = 0xC1C1C1C1;
    ctx.edx = 0xD2D2D2D2;
    ctx.ebx = 0xB5B5B5B5;
    LookupGuestFunction(kMirrorEntry)(&ctx);

    ASSERT_EQ(stage_calls.size(), 2u);
    EXPECT_EQ(stage_calls[0].info, 0x0CAFE000u);
    EXPECT_EQ(stage_calls[0].flags, 0x4F4F0000u);
    EXPECT_EQ(stage_calls[0].corner, (std::array<uint32_t, 3>{RecordAddress(0), RecordAddress(1), RecordAddress(2)}));
    EXPECT_EQ(stage_calls[0].return_address, 0x155583u);
    EXPECT_EQ(stage_calls[1].info, kInfos + 152);
    // Entry 1 is prepared by the loop itself: its own 0x100 with the flags argument. No lighting
    // bits appear, because the entry lies after the point where they are added to that slot.
    EXPECT_EQ(stage_calls[1].flags, 0x100 | kFlags);
    EXPECT_EQ(stage_calls[1].corner, (std::array<uint32_t, 3>{RecordAddress(0), RecordAddress(1), RecordAddress(3)}));
    const std::vector<ObjectCall> ends = LightingCalls(32), releases = TextureCalls(92);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].args, (std::vector<uint32_t>{0x3400BEEF}));
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[2].object, fallback);
    ASSERT_EQ(release_calls.size(), 1u);
    EXPECT_EQ(release_calls[0].args, (std::vector<uint32_t>{kGlobalTop, 0x01E00000}));
    EXPECT_EQ(ReadGuestU32(kGlobalTop), 0x01000800u);
    EXPECT_EQ(ctx.esp, entry_esp + 4 + 40);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

TEST_F(ActorMeshTest, AnExceptionInThePlainPathNamesTheRoutineAndTheMesh) {
    positions = {{0, 0, 50}};
    Build();
    std::vector<uint32_t> open;
    fill_hook = [&](GuestContext* c) {
        // The frames are read first, since passing the guards closes them.
        open = OpenFrames(c);
        PassHostGuards(c);
    };
    Run();
    EXPECT_EQ(open, (std::vector<uint32_t>{kHostGuardHandler, kNameText}));
    // The outer text comes from the guard with the routine's name, and the mesh's own entry is
    // built from the low 16 bits of its address.
    ExpectLines(history, {{0x229994, kNameText}, {kFullNameFormat, 0x00FA0000 + (mesh & 0xFFFF)}});
    // A thrown text passes unnamed.
    history.clear();
    // With true the exception counts as a thrown text, and the guard then adds nothing to the
    // history.
    fill_hook = [&](GuestContext* c) { PassHostGuards(c, true); };
    Run();
    EXPECT_TRUE(history.empty());
}
}  // namespace TW_TEST_FILE_ID
