// The actor's frames, their product against numpy's on seeded random actors, over the real
// frame routines; and the actor's render passes over recording stand-ins of the mesh, the
// device object and the render device: the device query, the scene's frames at the identity
// only around the sphere, and which passes run with which words.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include "actor_lighting_model.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

// Base for both test groups: it writes the fields the frame routines read straight into guest
// memory at fixed byte offsets, and compares results as raw words, where F32At and Bits convert
// without changing a bit.
class ActorFramesFixture : public EngineFixture {
protected:
    static constexpr uint32_t kWorldToLocal = 0x14f630, kLocalToWorld = 0x14f760, kRenderPasses = 0x14fc70;
    static constexpr uint32_t kIdentity = 0x2c51a8, kSineTable = 0x2c521c;
    static float F32At(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    void SetUp() override {
        EngineFixture::SetUp();
        // One full turn in 16384 steps: entry 4096 is sin(pi/2) = 1.0 and entry 12288 is -1.0. The
        // table has to be in place before a frame routine is called, because the real code runs
        // here and guest memory has no sine values of its own.
        for (uint32_t i = 0; i < 16384; ++i) WriteFloat(kSineTable + 4 * i, static_cast<float>(std::sin(i * (2 * M_PI / 16384))));
        // The shear snap's image constants are left 0: the real snap then hands a scale
        // record's shear rate on as it is.
    }
    // Twelve floats: the origin in words 0 to 2, then three axes of three words. The byte offsets
    // 12, 28 and 44 are words 3, 7 and 11, the diagonal of the axes; the other words are cleared
    // first, so a pattern written earlier does not survive.
    void WriteIdentity() {
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.0f);
        for (uint32_t axis = 0; axis < 3; ++axis) WriteFloat(kIdentity + 12 + 16 * axis, 1.0f);
    }
    uint32_t MakeActor() { return AllocData(1100); }
    // Rotation is stored as three integer words, unlike the other fields, which are floats.
    // Callers may pass any 32-bit value, as the random tests do.
    void Place(uint32_t actor, std::array<float, 3> location, std::array<uint32_t, 3> rotation, float scale,
               std::array<float, 3> offset) {
        for (uint32_t c = 0; c < 3; ++c) {
            WriteFloat(actor + 620 + 4 * c, location[c]);
            WriteGuestU32(actor + 632 + 4 * c, rotation[c]);
            WriteFloat(actor + 840 + 4 * c, offset[c]);
        }
        WriteFloat(actor + 824, scale);
    }
};

// F from world to the actor's space and G back: G F is the identity (the product by numpy).
TEST_F(ActorFramesFixture, TheTwoFramesUndoEachOther) {
    WriteIdentity();
    // A fixed seed, so each run draws the same actors and a failing index i names the same actor
    // again. Changing the order of the draws below changes every actor after the first.
    std::mt19937 rng(0x14f630);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const uint32_t actor = MakeActor(), f = AllocData(48), g = AllocData(48);
    char path[] = "/tmp/actor_frames_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* out = ::fdopen(fd, "w");
    const int kActors = 200;
    std::vector<double> reach;  // the largest coordinate a frame carries
    for (int i = 0; i < kActors; ++i) {
        const std::array<float, 3> location{uniform(-2000, 2000), uniform(-2000, 2000), uniform(-2000, 2000)};
        // The added 200 is the largest offset component times the largest scale, 50 * 4, so the
        // bound also allows for what the offset adds to the location.
        reach.push_back(std::max({std::fabs(location[0]), std::fabs(location[1]), std::fabs(location[2])}) + 200.0);
        // Drawn in order: the arguments of one call have none.
        const std::array<uint32_t, 3> rotation{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                                               static_cast<uint32_t>(rng())};
        const float scale = uniform(0.25f, 4.0f);
        const std::array<float, 3> offset{uniform(-50, 50), uniform(-50, 50), uniform(-50, 50)};
        Place(actor, location, rotation, scale, offset);
        // The routine hands back the address of its output frame, so the return value must equal
        // the first argument.
        EXPECT_EQ(CallStdcall(kWorldToLocal, {f, actor}), f);
        EXPECT_EQ(CallStdcall(kLocalToWorld, {g, actor}), g);
        // Nine significant digits bring a 32-bit float back exactly, so the text file adds no
        // rounding error of its own. Each line carries 24 numbers, F's twelve and then G's.
        for (uint32_t w = 0; w < 12; ++w) std::fprintf(out, "%.9g ", F32At(f + 4 * w));
        for (uint32_t w = 0; w < 12; ++w) std::fprintf(out, "%.9g ", F32At(g + 4 * w));
        std::fprintf(out, "\n");
    }
    // The file must be closed before the script starts: the last lines may still be in stdio's
    // buffer, and the script would read a short file.
    std::fclose(out);
    FILE* p = ::popen(("python3 " ACTOR_FRAMES_REFERENCE " < " + std::string(path)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < kActors; ++i) {
        // Both start at 1, far above the tolerances, so a value that was not read could not pass
        // as a small error.
        double axes = 1, origin = 1;
        ASSERT_EQ(std::fscanf(p, "%lf %lf", &axes, &origin), 2) << i;
        EXPECT_LT(axes, 4e-6) << i;
        // The origin's error grows with the coordinates, since floats near 2000 lie about 0.00012
        // apart. With a largest coordinate of 2000 the limit is 4e-6 * 2200 = 0.0088, while the
        // axes, which carry no location, keep a fixed limit.
        EXPECT_LT(origin, 4e-6 * reach[i]) << i;
    }
    // pclose gives the command's exit status, so a script that prints all its rows and then fails
    // is still caught.
    EXPECT_EQ(::pclose(p), 0);
    ::unlink(path);
    // The identity actor (location, rotation and offset 0, scale 1) has the identity frames,
    // whatever lies on the stack where the scale record goes (here a shear of 0.5 on axis 2).
    Place(actor, {0, 0, 0}, {0, 0, 0}, 1.0f, {0, 0, 0});
    // Every word in the 4 KB below the stack top gets the same value, which read as a float is
    // about 0.50000012. A record field the routine forgot to write would then disturb the frame
    // instead of happening to be zero.
    for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0x3F000002);
    CallStdcall(kWorldToLocal, {f, actor});
    CallStdcall(kLocalToWorld, {g, actor});
    // Compared as words, not as floats: a -0.0 where the identity frame has 0.0 counts as a
    // difference.
    EXPECT_EQ(ReadWords(f, 12), ReadWords(kIdentity, 12));
    EXPECT_EQ(ReadWords(g, 12), ReadWords(kIdentity, 12));
}

// Both frames against their models written from the descriptions alone (the turns by the
// real frame routines, run on a scratch frame), on random actors and an identity frame with
// full mantissas: the output with a word either side, the actor and the identity frame.
TEST_F(ActorFramesFixture, TheFramesMatchTheirModels) {
    SeparatingInputs inputs(0x14f760);
    SCOPED_TRACE(inputs.seed);
    // The output starts 4 bytes into a 56-byte block, which leaves one spare word before the
    // 48-byte frame and one after it. The snapshot below takes in both, so a write just past
    // either end shows up.
    const uint32_t actor = MakeActor(), out = AllocData(48 + 8) + 4, scratch = AllocData(48);
    // A frame routine of the real translations run on a scratch copy of the frame.
    auto on_scratch = [this, scratch](uint32_t routine, const models::Frame48& f, uint32_t argument) {
        // The routines change a frame in place through ecx, so the model's host-side frame is
        // copied into guest memory, changed there and read back. The scratch block is separate
        // from the output and the actor, which keeps the model from touching what the test
        // compares.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(scratch + 4 * i, f[i]);
        CallThiscall(routine, scratch, {argument});
        models::Frame48 r;
        for (uint32_t i = 0; i < 12; ++i) r[i] = F32At(scratch + 4 * i);
        return r;
    };
    // Binds a guest routine's address into the callable form the models take. The captures are by
    // value, so the result stays usable after this lambda returns.
    auto turn = [on_scratch](uint32_t routine) {
        return [on_scratch, routine](const models::Frame48& f, uint32_t rotation) { return on_scratch(routine, f, rotation); };
    };
    const models::FrameTurn rotate = turn(0x1c4a0), unrotate = turn(0x1c7f0);
    // The scale steps by the real translations too, on a scale record {s, s, s, 0.0, 0}.
    const uint32_t scale_record = AllocData(20);
    auto scale = [this, on_scratch, scale_record](uint32_t routine) {
        return [this, on_scratch, scale_record, routine](const models::Frame48& f, float s) {
            // The record is written anew before each run, so neither the previous scale nor
            // anything a routine left in it carries over.
            WriteWords(scale_record, {Bits(s), Bits(s), Bits(s), 0, 0});
            return on_scratch(routine, f, scale_record);
        };
    };
    const models::FrameScale apply_axis = scale(0x51fa0), axis_switch = scale(0x6e090);
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        // Together with to_local below, i runs through four cases: 0 is the plain identity to
        // local, 1 a random frame to local, 2 the identity to world and 3 a random frame to world,
        // 100 rounds of each. The random frame shows whether the routine really starts from the
        // twelve words at kIdentity or assumes ones and zeros.
        if (i % 2 == 0) WriteIdentity();
        else
            for (uint32_t w = 0; w < 12; ++w) WriteFloat(kIdentity + 4 * w, inputs.Ordinary(-3, 2));
        std::array<float, 3> location{}, offset{};
        std::array<uint32_t, 3> rotation{};
        for (float& c : location) c = inputs.Ordinary(-2, 11);
        for (uint32_t& r : rotation) r = static_cast<uint32_t>(inputs.rng());
        const float uniform_scale = inputs.Between(0.25f, 4.0f);
        for (float& c : offset) c = inputs.Ordinary(-3, 6);
        Place(actor, location, rotation, uniform_scale, offset);
        const bool to_local = i % 4 < 2;
        // The model has to run before the real call, so that it reads the actor and the identity
        // frame as that call will find them, and before the snapshot, which then holds the state
        // just ahead of the call.
        const ModelledCall model = to_local ? models::ModelActorWorldToLocalFrame(out, actor, rotate, apply_axis)
                                            : models::ModelActorLocalToWorldFrame(out, actor, unrotate, axis_switch);
        const GuestSnapshot before = SnapshotGuest({{out - 4, 56}, {actor, 1100}, {kIdentity, 48}});
        EXPECT_EQ(CallStdcall(to_local ? kWorldToLocal : kLocalToWorld, {out, actor}), *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
}

// ---- the render passes ----

class RenderPassesTest : public ActorFramesFixture {
protected:
    static constexpr uint32_t kDeviceGlobal = 0x29b060, kQLimit = 0x24ea84, kZeroValue = 0x22a038;
    static constexpr uint32_t kMesh = 0x62eb0, kBox = 0x60f10, kSphere = 0x2f2d0, kDispatch = 0x61db0, kPlane = 0x1c070;
    // query_result shares bit 0x02000000 with kA9 and adds 0x400. The tests can therefore tell the
    // shared bit being cleared from the device's answer being dropped.
    uint32_t scene = 0, view = 0, q = 0, device = 0, render_device = 0, actor = 0, object = 0, holder = 0, kind_word = 0,
             object788 = 0, record_r = 0, query_result = 0x02000400;
    // One call to the render device, with all that must be read at that moment: the 14 argument
    // words, the return address that tells the call sites apart, and the scene's two frames.
    // e_slot is the stack address of argument word 4, where the four words of E begin.
    struct RenderCall {
        uint32_t self, ret;
        std::vector<uint32_t> args;
        std::vector<uint32_t> frame52, frame100;
        uint32_t e_slot;
    };
    std::vector<RenderCall> renders;
    // Runs inside the render fake after the call has been recorded, so renders.size() seen from
    // here is the number of the current call, counted from 1.
    std::function<void()> during_render;
    struct Recorded {
        uint32_t self, ret;
        std::vector<uint32_t> args;
    };
    std::vector<Recorded> mesh_calls, box_calls, sphere_calls, query_calls, entry_calls, finish_calls, dispatch_calls,
        plane_calls;
    std::vector<uint32_t> frames_at_box, frames_at_query, frame_words52, frame_words100;
    uint32_t open_handler = 0, open_state = 0xFFFFFFFF;
    static constexpr uint32_t kA3 = 0xA3A30003, kA7 = 0xA7A70007, kA8 = 0xA8A80008, kA9 = 0x02000011, kA10 = 0xA10A0010;

    void SetUp() override {
        ActorFramesFixture::SetUp();
        // Replaces the true identity with 0.5, 0.75 and so on up to 3.25. Twelve different words
        // show that the routine copies this frame in order, and none of them can be mistaken for
        // the scene's own words.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.5f + 0.25f * static_cast<float>(i));
        WriteFloat(kQLimit, 512.5f);
        // A small nonzero number, so a routine that compared +496 with a built-in 0 instead of
        // this memory word would run the wrong passes.
        WriteFloat(kZeroValue, 0.0234375f);
        scene = AllocData(160);
        view = AllocData(128);
        q = AllocData(1420);
        WriteGuestU32(scene, view);
        // The 24 words are two frames of 48 bytes back to back, at +52 and at +100. That is why
        // reading 24 words from +52 elsewhere takes in both.
        for (uint32_t i = 0; i < 24; ++i) WriteGuestU32(scene + 52 + 4 * i, 0x5CE00000u + i);
        frame_words52 = ReadWords(scene + 52, 12);
        frame_words100 = ReadWords(scene + 100, 12);
        WriteGuestU32(view + 48, q);
        // 900 lies above the limit of 512.5, so by default the distance does not let pass 3 in.
        WriteFloat(q + 1400, 900.0f);
        render_device = AllocData(16);
        const uint32_t render_vtable = AllocData(4 * 30);
        WriteGuestU32(render_device, render_vtable);
        WriteGuestU32(view + 92, render_device);
        // On entry esp points at the return address and the arguments start 4 bytes above it; the
        // fake pops both, 4 + 56 bytes. It leaves junk in eax, ecx and edx, which a call may
        // destroy, so a routine that kept a value there across a render call would pass wrong
        // words in the next one.
        WriteGuestU32(render_vtable + 4 * 23, FakeAt([this](GuestContext* c) {
                          RenderCall r{c->ecx, ReadGuestU32(c->esp), ReadWords(c->esp + 4, 14), ReadWords(scene + 52, 12),
                                       ReadWords(scene + 100, 12), c->esp + 4 + 16};
                          renders.push_back(r);
                          if (during_render) during_render();
                          c->eax = 0x2E7D0EAA;
                          c->ecx = 0x2E7D0ECC;
                          c->edx = 0x2E7D0EDD;
                          c->esp += 4 + 56;
                      }));
        device = AllocData(16);
        const uint32_t device_vtable = AllocData(4 * 20);
        WriteGuestU32(device, device_vtable);
        WriteGuestU32(kDeviceGlobal, device);
        WriteGuestU32(device_vtable + 4 * 2, FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          query_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                          frames_at_query = ReadWords(scene + 52, 24);
                          c->ecx = 0xDE02ECC0;
                          return query_result;
                      })));
        // Fills four entries of 52 bytes and the four words of E, then returns 3. The count
        // differs from the 4 the routine asks for, so the render calls show that the returned
        // count is the one passed on.
        WriteGuestU32(device_vtable + 4 * 11, FakeAt(Stdcall(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          entry_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                          for (uint32_t o = 0; o < 4 * 52; o += 4) WriteGuestU32(a[0] + o, 0xE0000000u + o);
                          WriteWords(a[2], {0xEEEE0001, 0xEEEE0002, 0xEEEE0003, 0xEEEE0004});
                          return 3u;
                      })));
        WriteGuestU32(device_vtable + 4 * 8, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          finish_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                          return 0x0F1A1500u;
                      })));
        actor = MakeActor();
        object = AllocData(100);
        holder = AllocData(48);
        kind_word = AllocData(4);
        WriteGuestU32(actor + 780, object);
        WriteGuestU32(object + 88, holder);
        WriteGuestU32(holder + 40, kind_word);
        // The kind is reached through four steps: actor +780 to the object, +88 to the holder, +40
        // to this word. Kind 2 keeps pass 3 out until a test writes 3.
        WriteGuestU32(kind_word, 2);
        object788 = AllocData(48);
        WriteGuestU32(actor + 788, object788);
        // Equal values, so +492 is not below +496, and neither is the zero value: passes 3 and 4
        // stay out until a test changes one of them.
        WriteFloat(actor + 492, 1.0f);
        WriteFloat(actor + 496, 1.0f);
        Place(actor, {3.5f, -7.25f, 40.0f}, {0x1234, 0x5678, 0x9ABC}, 1.25f, {0.5f, 0.25f, -0.75f});
        record_r = AllocData(104);
        WriteGuestU32(record_r + 44, 0x44444444);
        WriteGuestU32(record_r + 92, 0xFFFFFFFF);
        // The plain actor of the pass table: not attached, no owner, no +784 and no words.
        WriteGuestU32(actor + 448, 0);
        WriteGuestU32(actor + 460, 0);
        WriteGuestU32(actor + 784, 0);
        WriteGuestU32(object788 + 44, 0);
        WriteGuestU32(record_r + 100, 0);
        FakeMany({
            {kMesh, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 mesh_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 // The word at fs:0 is the head of the Windows exception chain. The record it
                 // points to holds the handler at +4 and, as Microsoft's C++ code lays it out, the
                 // current try state at +8. Both are read during the call because the routine
                 // unlinks the record on exit.
                 const uint32_t reg = ReadGuestU32(c->fs_base);
                 open_handler = ReadGuestU32(reg + 4);
                 open_state = ReadGuestU32(reg + 8);
                 return 0x3E5A0000u;
             })},
            {kBox, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 box_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 box_calls.back().args.push_back(c->ecx);
                 frames_at_box = ReadWords(scene + 52, 24);
                 // The frame's words are copied during the call, since the buffer belongs to the
                 // routine and may be overwritten by the time the test looks.
                 local_frame = ReadWords(a[1], 12);
                 for (uint32_t i = 0; i < 7; ++i) WriteFloat(a[0] + 4 * i, 1.5f + static_cast<float>(i));
                 return a[0];
             })},
            {kSphere, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sphere_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 // Four marked words, which the test then looks for as the last four arguments of
                 // the device query.
                 WriteWords(c->ecx, {0x5F000001, 0x5F000002, 0x5F000003, 0x5F000004});
                 return c->ecx;
             })},
            {kDispatch, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 dispatch_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 c->edx = 0xD15AEDD0;
                 return record_r;
             })},
            {kPlane, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 plane_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 for (uint32_t o = 0; o < 16; o += 4) WriteGuestU32(c->ecx + o, ReadGuestU32(a[0] + o));
                 return c->ecx;
             })},
        });
    }
    std::vector<uint32_t> local_frame;
    // The records are cleared first, because several tests call this in a loop and count the calls
    // of one run. The three 0x0BAD words are arguments 4 to 6; they appear in none of the expected
    // argument lists, so passing one on would fail a comparison.
    void Run() {
        renders.clear(), mesh_calls.clear(), box_calls.clear(), sphere_calls.clear(), query_calls.clear();
        entry_calls.clear(), finish_calls.clear(), dispatch_calls.clear(), plane_calls.clear();
        CallStdcall(kRenderPasses, {scene, actor, kA3, 0x0BAD0A40, 0x0BAD0A50, 0x0BAD0A60, kA7, kA8, kA9, kA10});
    }
    // The pass a render call is, by its last five words.
    static int PassOf(const RenderCall& r, uint32_t mesh_record) {
        // Words 9 to 13 are the last five. The mesh record is tested first, because pass 3 also
        // has word 10 at 0 and word 12 at 1 and would otherwise count as pass 2. A tail of {0, 1,
        // 0, 1, 0} has both words at 1 and gives pass 5.
        const uint32_t p7 = r.args[9], p8 = r.args[10], p10 = r.args[12];
        if (p7 == mesh_record) return 3;
        if (p8 == 1) return p10 == 1 ? 5 : 4;
        return p10 == 1 ? 2 : 1;
    }
    std::vector<int> Passes() const {
        std::vector<int> out;
        for (const RenderCall& r : renders) out.push_back(PassOf(r, mesh_calls.at(0).args[1]));
        return out;
    }
};

TEST_F(RenderPassesTest, TheActorIsHandedToTheRenderDevice) {
    // These four writes open every pass at once: kind 3 for pass 3, flag 0x200 for 4 and 5, +492
    // at 0.5 below +496 at 1.0 for 3 to 5, and a layer other than 0xFFFFFFFF for 2 and 5.
    WriteGuestU32(kind_word, 3);
    WriteGuestU32(actor + 916, 0x200);
    WriteFloat(actor + 492, 0.5f);
    WriteGuestU32(record_r + 92, 7);
    Run();
    EXPECT_EQ(open_handler, 0x1a5150u);
    EXPECT_EQ(open_state, 0u);
    ASSERT_EQ(mesh_calls.size(), 1u);
    EXPECT_EQ(mesh_calls[0].self, object);
    EXPECT_EQ(mesh_calls[0].args[0], actor);
    EXPECT_EQ(mesh_calls[0].args[2], 0u);
    const uint32_t mesh_record = mesh_calls[0].args[1];
    // The local frame, the box of the object's points and the sphere, with the scene's two
    // frames at the identity; the query for that sphere.
    const uint32_t frame = AllocData(48);
    CallStdcall(kWorldToLocal, {frame, actor});
    EXPECT_EQ(local_frame, ReadWords(frame, 12));
    ASSERT_EQ(box_calls.size(), 1u);
    EXPECT_EQ(box_calls[0].self, object + 40);
    const std::vector<uint32_t> identity = ReadWords(kIdentity, 12);
    std::vector<uint32_t> identities = identity;
    identities.insert(identities.end(), identity.begin(), identity.end());
    EXPECT_EQ(frames_at_box, identities);
    EXPECT_EQ(frames_at_query, identities);
    ASSERT_EQ(sphere_calls.size(), 1u);
    EXPECT_EQ(sphere_calls[0].args, (std::vector<uint32_t>{box_calls[0].args[0], 2}));
    ASSERT_EQ(query_calls.size(), 1u);
    EXPECT_EQ(query_calls[0].self, device);
    EXPECT_EQ(query_calls[0].args, (std::vector<uint32_t>{scene, kA3, kA7, kA8, 0x5F000001, 0x5F000002, 0x5F000003,
                                                          0x5F000004}));
    // The device's entries and E, its finish, the mesh's record.
    ASSERT_EQ(entry_calls.size(), 1u);
    // The routine chooses these two addresses, so they are taken from the call itself. The
    // comparison below thus checks the other five arguments, and the render calls are later held
    // to the same entries address.
    const uint32_t entries = entry_calls[0].args[0], e = entry_calls[0].args[2];
    EXPECT_EQ(entry_calls[0].args, (std::vector<uint32_t>{entries, 4, e, 1, 0, 0, 0}));
    ASSERT_EQ(finish_calls.size(), 1u);
    EXPECT_EQ(finish_calls[0].args, std::vector<uint32_t>{0});
    ASSERT_EQ(dispatch_calls.size(), 1u);
    EXPECT_EQ(dispatch_calls[0].self, object);
    // Five passes, each with the scene's own frames back.
    ASSERT_EQ(renders.size(), 5u);
    // Worked out: 0x02000011 | 0x02000400 is 0x02000411, and clearing 0x02000000 leaves 0x411.
    const uint32_t flags = (kA9 | query_result) & ~0x02000000u;
    const std::vector<std::vector<uint32_t>> tails = {
        {0, 0, 0, 0, kA10}, {0, 0, 0, 1, 0x44444444}, {mesh_record, 0, 1, 1, 0x44444444}, {0, 1, 0, 0, 0}, {0, 1, 0, 1, 0}};
    for (size_t i = 0; i < renders.size(); ++i) {
        const RenderCall& r = renders[i];
        EXPECT_EQ(r.self, render_device) << i;
        std::vector<uint32_t> want{scene, actor, 3, entries, 0xEEEE0001, 0xEEEE0002, 0xEEEE0003, 0xEEEE0004, flags};
        want.insert(want.end(), tails[i].begin(), tails[i].end());
        EXPECT_EQ(r.args, want) << i;
        EXPECT_EQ(r.frame52, frame_words52) << i;
        EXPECT_EQ(r.frame100, frame_words100) << i;
    }
    // Pass 5's E through plane_construct_vector_w into its argument slot.
    ASSERT_EQ(plane_calls.size(), 1u);
    EXPECT_EQ(plane_calls[0].self, renders[4].e_slot);
    EXPECT_EQ(plane_calls[0].args, std::vector<uint32_t>{e});
    // Five different return addresses mean five separate call sites, so each pass has its own
    // call.
    std::set<uint32_t> returns;
    for (const RenderCall& r : renders) returns.insert(r.ret);
    EXPECT_EQ(returns.size(), 5u);
    EXPECT_EQ(ReadWords(scene + 52, 12), frame_words52);
    EXPECT_EQ(ReadWords(scene + 100, 12), frame_words100);
}

TEST_F(RenderPassesTest, WhichPassesRun) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    const float zero = 0.0234375f;
    struct Row {
        const char* what;
        // The first six decide the query and pass 1. The query is left out when attached is 1 and
        // there is an owner. Pass 1 needs an object at +788; with +784 set, that object's word at
        // +44 must be nonzero, and with +784 zero a nonzero word at R +100 keeps every pass out.
        uint32_t attached, owner, word784, has788, word788, word100, layer, kind, flags916;
        // Pass 3 needs kind 3 and one of three: Q's value below 512.5 (512 runs, 512.5 does not),
        // +496 at the zero value, or +492 below +496. Pass 4 needs flag 0x200 and one of the last
        // two, and pass 5 also a layer. NaN fails all of these comparisons.
        float q1400, v492, v496;
        bool queries;
        std::vector<int> passes;
    } rows[] = {
        {"plain", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {1}},
        {"attached with an owner", 1, 0xABC, 0, 1, 0, 0, 0xFFFFFFFF, 2, 0, 900, 1, 1, false, {1}},
        {"attached without an owner", 1, 0, 0, 1, 0, 0, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {1}},
        {"an owner, not attached", 0xFFFFFFFE, 0xABC, 0, 1, 0, 0, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {1}},
        {"no object at +788", 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {}},
        {"+784 with its object's word 0", 0, 0, 1, 1, 0, 0, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {}},
        {"+784 with its object's word", 0, 0, 1, 1, 9, 7, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {1}},
        {"no +784, R's word", 0, 0, 0, 1, 9, 7, 0xFFFFFFFF, 2, 0, 900, 1, 1, true, {}},
        {"a second layer", 0, 0, 0, 1, 0, 0, 0, 2, 0, 900, 1, 1, true, {1, 2}},
        {"kind 3 close", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 3, 0, 512, 1, 1, true, {1, 3}},
        {"kind 3 at the limit", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 3, 0, 512.5f, 1, 1, true, {1}},
        {"kind 3, +496 the zero value", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 3, 0, 900, 1, zero, true, {1, 3}},
        {"kind 3, +492 below +496", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 3, 0, 900, 0.5f, 1, true, {1, 3}},
        {"kind 3, NaNs", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 3, 0, kNan, kNan, kNan, true, {1}},
        {"kind 2 with every pass-3 test", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 2, 0, 1, 0.5f, zero, true, {1}},
        {"flag 0x200, +496 the zero value", 0, 0, 0, 1, 0, 0, 0xFFFFFFFF, 2, 0x200, 900, 1, zero, true, {1, 4}},
        {"flag 0x200, +492 below", 0, 0, 0, 1, 0, 0, 5, 2, 0x200, 900, 0.5f, 1, true, {1, 2, 4, 5}},
        {"flag 0x200, equal values", 0, 0, 0, 1, 0, 0, 5, 2, 0x200, 900, 1, 1, true, {1, 2}},
        {"other flags", 0, 0, 0, 1, 0, 0, 5, 2, 0xFFFFFDFF, 900, 0.5f, zero, true, {1, 2}},
    };
    // Every field the table varies is written for each row, so no row depends on the one before it
    // and rows can be added or moved freely.
    for (const Row& r : rows) {
        WriteGuestU32(actor + 448, r.attached);
        WriteGuestU32(actor + 460, r.owner);
        WriteGuestU32(actor + 784, r.word784);
        WriteGuestU32(actor + 788, r.has788 ? object788 : 0);
        WriteGuestU32(object788 + 44, r.word788);
        WriteGuestU32(record_r + 100, r.word100);
        WriteGuestU32(record_r + 92, r.layer);
        WriteGuestU32(kind_word, r.kind);
        WriteGuestU32(actor + 916, r.flags916);
        WriteFloat(q + 1400, r.q1400);
        WriteFloat(actor + 492, r.v492);
        WriteFloat(actor + 496, r.v496);
        Run();
        EXPECT_EQ(query_calls.size(), r.queries ? 1u : 0u) << r.what;
        EXPECT_EQ(Passes(), r.passes) << r.what;
        // Steps 1 to 7 run whatever is drawn.
        EXPECT_EQ(entry_calls.size(), 1u) << r.what;
        EXPECT_EQ(finish_calls.size(), 1u) << r.what;
        EXPECT_EQ(dispatch_calls.size(), 1u) << r.what;
        // Without the query only the caller's word counts, so kA9 gives 0x11; with it the result
        // is 0x411.
        const uint32_t flags = r.queries ? (kA9 | query_result) & ~0x02000000u : kA9 & ~0x02000000u;
        for (const RenderCall& c : renders) EXPECT_EQ(c.args[8], flags) << r.what;
    }
}

// Each pass's tests read the actor as the calls before them left it: a render call that
// raises +492 to +496 during pass 3 leaves pass 4 out; one that lowers it during pass 1 lets
// passes 3 and 4 in.
TEST_F(RenderPassesTest, EachPassReadsTheActorAfterTheCallsBeforeIt) {
    WriteGuestU32(kind_word, 3);
    WriteGuestU32(actor + 916, 0x200);
    struct Row {
        float q1400, v492;
        // Counted from 1, like renders.size() inside the hook. In the first row call 2 is pass 3,
        // and raising +492 to 1.0 there makes it equal to +496, so pass 4 no longer runs. Call 99
        // is never reached.
        size_t at_call;
        float set_to;
        std::vector<int> passes;
    } rows[] = {
        {1.0f, 0.5f, 2, 1.0f, {1, 3}},          // pass 3 by Q's distance, pass 4 then left out
        {900.0f, 1.0f, 1, 0.5f, {1, 3, 4}},     // both let in by the first call
        {900.0f, 1.0f, 99, 0.5f, {1}},          // unchanged: neither
    };
    for (const Row& r : rows) {
        WriteFloat(q + 1400, r.q1400);
        WriteFloat(actor + 492, r.v492);
        during_render = [this, &r] {
            if (renders.size() == r.at_call) WriteFloat(actor + 492, r.set_to);
        };
        Run();
        EXPECT_EQ(Passes(), r.passes) << r.q1400 << " " << r.at_call;
    }
    // The hook holds a reference to the loop's row, so it must not outlive the loop.
    during_render = nullptr;
}

// 0x150014 rejoins the last block at pass 5's first push, on the routine's frame as pass 4
// left it: pass 5 with its E through plane_construct_vector_w, then the routine's exit.
TEST_F(RenderPassesTest, TheEntryAtPassFiveRunsThatPassAndTheExit) {
    WriteGuestU32(actor + 916, 0x200);
    WriteFloat(actor + 492, 0.5f);
    WriteGuestU32(record_r + 92, 7);
    struct {
        uint32_t esp, ebp, chain;
        std::vector<uint32_t> stack;
    } snap{};
    during_render = [this, &snap] {
        if (renders.size() != 3) return;   // pass 4 (passes 1, 2, 4, 5 run)
        // Taken while the fake still has the return address on top, so the copy runs from there to
        // the stack top and includes the routine's locals, its saved registers and its exception
        // record.
        snap = {ctx.esp, ctx.ebp, ReadGuestU32(ctx.fs_base), ReadWords(ctx.esp, (kStackTop - ctx.esp) / 4)};
    };
    Run();
    during_render = nullptr;
    ASSERT_EQ(Passes(), (std::vector<int>{1, 2, 4, 5}));
    // A copy, because renders is cleared before the second entry.
    const RenderCall pass5 = renders[3];
    ASSERT_NE(snap.esp, 0u);
    renders.clear(), plane_calls.clear();
    // The first run went on through pass 5 and the exit and may have overwritten this stretch of
    // stack, so all of it is put back. The chain head is restored too, as the exit had unlinked
    // the routine's record.
    for (size_t i = 0; i < snap.stack.size(); ++i) WriteGuestU32(snap.esp + 4 * static_cast<uint32_t>(i), snap.stack[i]);
    WriteGuestU32(kpcr, snap.chain);
    ctx.esp = snap.esp + 4 + 56;   // the fake's return and its 14 words
    ctx.ebp = snap.ebp;
    // Junk in all six registers: the code from 0x150014 on has to take what it needs from the
    // frame at ebp, and the sentinels checked at the end can come only from the restored stack.
    ctx.eax = 0x0BAD00A0, ctx.ecx = 0x0BAD00C0, ctx.edx = 0x0BAD00D0;
    ctx.ebx = 0x0BAD00B0, ctx.esi = 0x0BAD0050, ctx.edi = 0x0BAD00D1;
    LookupGuestFunction(0x150014)(&ctx);
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].args, pass5.args);
    EXPECT_EQ(renders[0].ret, pass5.ret);
    ASSERT_EQ(plane_calls.size(), 1u);
    EXPECT_EQ(plane_calls[0].self, renders[0].e_slot);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // 0xFFFFFFFF marks the end of the exception chain, so the exit has removed the routine's
    // record.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The guard's funclets: the caught text (ebp-0x18) thrown again from ebp-0x14; the routine's
// name appended and the exception passed on.
TEST_F(RenderPassesTest, TheGuardFunclets) {
    const uint32_t frame = kStackTop - 0x1000;
    WriteGuestU32(frame - 0x18, 0x7E570064);
    GuestThrowReachedHost t = EnterUntilThrow(0x150064, frame, frame - 0x300);
    EXPECT_EQ(t.object, frame - 0x14);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    // 0x150078 is also where the second funclet starts, entered below: the throw call is the last
    // instruction of the first one.
    EXPECT_EQ(t.return_address, 0x150078u);
    EXPECT_EQ(ReadGuestU32(frame - 0x14), 0x7E570064u);
    // Cleared so that the name-appending call is entry 0 of the second funclet's own history.
    history.clear();
    t = EnterUntilThrow(0x150078, frame, frame - 0x300);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x25c2e0u);
    EXPECT_EQ(history[0].return_address, 0x150087u);
    // A null object is how Microsoft's C++ runtime is told to rethrow the exception being handled,
    // as a bare throw does.
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x150093u);
}

}  // namespace TW_TEST_FILE_ID
