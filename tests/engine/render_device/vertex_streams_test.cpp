// Render vertex streams: the update from 44- to 32-byte vertices with its buffer creation
// and logs, the byte size, the destructors and the class link.
#include <random>

#include "texture_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Drives the vertex stream's guest routines over faked device calls and checks what they leave in
// guest memory. The update reads a source list of 44-byte vertices, creates a buffer when the
// stream has none or has one for no vertices, locks it and writes 32-byte vertices through the
// lock. The lock is faked to give a plain guest block, so the converted vertices can be read back
// word by word. Creation also adds page-rounded bytes to two counters in the context the stream
// points to. The remaining cases cover the byte size, both destructor entries and the linking of
// the class record to its parent, root and metaclass.
constexpr uint32_t kClassLink = 0x125060, kByteSize = 0x125680, kUpdate = 0x125690, kDelete = 0x1257e0,
                   kDestruct = 0x125800;
// These two are keys into `hooks`. The recorded call runs the body found there, which lets a test
// choose what creation and locking store and return.
constexpr uint32_t kCreateBuffer = 0x1aee10, kLockBuffer = 0x1aee70;
// An arbitrary handle: the tests compare it but do not read through it, because vertex data goes
// to `buffer_memory` instead.
constexpr uint32_t kBuffer = 0xB0FF0;

// The stream words used here are +44 the vertex stride, +48 and +52 two words taken over from the
// source, +72 the buffer, +76 the vertex count the buffer was made for, and +80 the context
// holding the byte counters.
class StreamTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        // This word is the first argument of the update's log calls, so the log checks expect
        // 0xE770 in front.
        WriteWords(0x296194, {0xE770});
        c = MakeContext();
        // The two counters start at different nonzero values, so an overwrite in place of an
        // addition, or a mix-up of the two, shows in the checks.
        WriteWords(c + 468, {0x4680000});
        WriteWords(c + 500, {0x5000000});
        stream = AllocData(84);
        WriteWords(stream, {0x5EA});
        // The stride starts at the source's 44 bytes, so the 32 expected after an update must have
        // been written by it.
        WriteWords(stream + 44, {44});
        WriteWords(stream + 72, {0, 0, c});   // no buffer yet, for no vertices
        buffer_memory = AllocData(8192);  // what a lock gives: the largest buffer here, two pages
        // Argument 4 of the creation is its out pointer, which the update aims at stream + 72; the
        // fake thus fills in the stream's buffer word itself.
        hooks[kCreateBuffer] = Stores(4, kBuffer);
        hooks[kLockBuffer] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[3], buffer_memory);
            return 0u;
        };
    }
    // A vertex list of n random 44-byte vertices.
    uint32_t MakeSource(uint32_t n) {
        // One spare vertex is allocated, so the data block is not empty even for n = 0.
        const uint32_t source = AllocData(72), data = AllocData(44 * (n + 1));
        for (uint32_t i = 0; i < 11 * n; ++i) WriteWords(data + 4 * i, {static_cast<uint32_t>(rng())});
        WriteWords(source + 48, {0x48A, 0x52B});
        // The count the update reads is the word at +64; a test can overwrite it alone and leave
        // the data as it is.
        WriteWords(source + 60, {data, n, n});
        return source;
    }
    // Words 3 to 5 of the 11 are dropped and the other eight keep their order, giving 8 * 4 = 32
    // bytes. Vertex 1, for example, is read at byte 44 and expected at byte 32. `n` is the number
    // of vertices to compare, which can be lower than the source's own count.
    void ExpectConverted(uint32_t source, uint32_t n) {
        const uint32_t data = ReadWords(source + 60, 1)[0];
        for (uint32_t i = 0; i < n; ++i) {
            const auto v = ReadWords(data + 44 * i, 11);
            EXPECT_EQ(ReadWords(buffer_memory + 32 * i, 8),
                      (std::vector<uint32_t>{v[0], v[1], v[2], v[6], v[7], v[8], v[9], v[10]}))
                << i;
        }
    }
    // The fixed seed makes the random vertices repeat from run to run.
    std::mt19937 rng{125};
    uint32_t c = 0, stream = 0, buffer_memory = 0;
};

TEST_F(StreamTest, FirstUpdateCreatesTheBufferAndCountsItsPages) {
    const uint32_t source = MakeSource(10);
    EXPECT_EQ(CallThiscall(kUpdate, stream, {source}), stream);
    // 10 vertices of 32 bytes make the 320 bytes asked for; the source's 440 bytes play no part.
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args, (std::vector<uint32_t>{320, 0, 0x242, 0, stream + 72}));
    EXPECT_EQ(ReadWords(stream + 44, 3), (std::vector<uint32_t>{32, 0x48A, 0x52B}));
    EXPECT_EQ(ReadWords(stream + 72, 2), (std::vector<uint32_t>{kBuffer, 10}));
    // 320 bytes round up to one page of 4096, and both counters take the rounded size.
    EXPECT_EQ(ReadWords(c + 468, 1)[0], 0x4680000u + 4096);
    EXPECT_EQ(ReadWords(c + 500, 1)[0], 0x5000000u + 4096);
    const std::vector<uint32_t> lock = CallsOf("d3d_vertex_buffer_lock")[0].args;
    EXPECT_EQ(lock, (std::vector<uint32_t>{kBuffer, 0, 320, lock[3], 0}));
    EXPECT_TRUE(lock[3] < kStackTop && lock[3] >= kStackTop - kStackSize) << "a local of the frame";
    ExpectConverted(source, 10);
    EXPECT_TRUE(log_lines.empty());
    // The second update reuses the buffer and rewrites every vertex.
    calls.clear();
    // The old result is wiped first, since otherwise a second update that wrote nothing would
    // still pass the comparison.
    for (uint32_t i = 0; i < 80; ++i) WriteWords(buffer_memory + 4 * i, {0});
    EXPECT_EQ(CallThiscall(kUpdate, stream, {source}), stream);
    EXPECT_TRUE(CallsOf("d3d_create_vertex_buffer").empty());
    EXPECT_EQ(ReadWords(c + 468, 1)[0], 0x4680000u + 4096);
    ExpectConverted(source, 10);
    EXPECT_TRUE(log_lines.empty());
    // Sizes are page-rounded: 128 vertices are exactly one page, 129 take two.
    for (const auto& [n, pages] : std::vector<std::pair<uint32_t, uint32_t>>{{128, 4096}, {129, 8192}}) {
        // Each size needs a fresh stream, as one that already has a buffer for some vertices would
        // skip the creation and add nothing. 128 * 32 is 4096 exactly, while 129 * 32 = 4128
        // spills into a second page.
        const uint32_t s = AllocData(84);
        WriteWords(s + 72, {0, 0, c});
        const uint32_t before = ReadWords(c + 500, 1)[0];
        CallThiscall(kUpdate, s, {MakeSource(n)});
        EXPECT_EQ(ReadWords(c + 500, 1)[0] - before, pages);
    }
}

TEST_F(StreamTest, ACountMismatchIsLoggedAndTheCopyStaysInTheBuffer) {
    const uint32_t source = MakeSource(12);
    // The stream is given a buffer for 10 vertices directly, so the update meets a list of 12
    // without creating anything.
    WriteWords(stream + 72, {kBuffer, 10});
    for (uint32_t i = 0; i < 96; ++i) WriteWords(buffer_memory + 4 * i, {0x5A5A5A5A});
    EXPECT_EQ(CallThiscall(kUpdate, stream, {source}), stream);
    // The log carries the source's count first and the buffer's second.
    EXPECT_EQ(log_lines, (std::vector<std::vector<uint32_t>>{{0xE770, 0x255F18, 12, 10}}));
    // The locked size follows the source, 12 * 32 = 384 bytes, although the copy is limited to the
    // 10 vertices the buffer was made for.
    EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args[2], 384u);
    ExpectConverted(source, 10);
    // Bytes 320 to 383 are where vertices 10 and 11 would have gone; the fill pattern must survive
    // there.
    EXPECT_EQ(ReadWords(buffer_memory + 320, 16), std::vector<uint32_t>(16, 0x5A5A5A5Au));
    // Fewer vertices than the buffer holds: only those are written.
    const uint32_t fewer = MakeSource(3);
    log_lines.clear();
    CallThiscall(kUpdate, stream, {fewer});
    EXPECT_EQ(log_lines, (std::vector<std::vector<uint32_t>>{{0xE770, 0x255F18, 3, 10}}));
    ExpectConverted(fewer, 3);
}

TEST_F(StreamTest, AFailedCreationIsLoggedCountedAndWritesNothing) {
    // 0x8007000E is the out-of-memory HRESULT. This body also stores nothing through the out
    // pointer, so the buffer word stays 0.
    hooks[kCreateBuffer] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x8007000Eu; };
    const uint32_t source = MakeSource(10);
    EXPECT_EQ(CallThiscall(kUpdate, stream, {source}), stream);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0][0], 0xE770u);
    EXPECT_EQ(log_lines[0][1], 0x255F8Cu);
    // The count is stored even though there is no buffer. The null at +72 is therefore what makes
    // the next update create again.
    EXPECT_EQ(ReadWords(stream + 72, 2), (std::vector<uint32_t>{0, 10}));
    // The failed attempt has already added its page, and the retry adds another, which is why the
    // counter ends 8192 above its start.
    EXPECT_EQ(ReadWords(c + 468, 1)[0], 0x4680000u + 4096);
    EXPECT_TRUE(CallsOf("d3d_vertex_buffer_lock").empty());
    // The next update tries again.
    hooks[kCreateBuffer] = Stores(4, kBuffer);
    CallThiscall(kUpdate, stream, {source});
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer").size(), 2u);
    EXPECT_EQ(ReadWords(c + 468, 1)[0], 0x4680000u + 8192);
    ExpectConverted(source, 10);
}

// A source count of 0 or below converts nothing, whatever the buffer holds.
TEST_F(StreamTest, NoVerticesAreWrittenForACountOfZeroOrBelow) {
    // The last two are -1 and the lowest value when taken as signed. A limit computed on unsigned
    // counts would pick the buffer's 10 and copy ten vertices.
    for (const uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        const uint32_t source = MakeSource(4);
        WriteWords(source + 64, {n});
        WriteWords(stream + 72, {kBuffer, 10});
        for (uint32_t i = 0; i < 80; ++i) WriteWords(buffer_memory + 4 * i, {0x5A5A5A5A});
        calls.clear();
        log_lines.clear();
        EXPECT_EQ(CallThiscall(kUpdate, stream, {source}), stream);
        EXPECT_EQ(log_lines, (std::vector<std::vector<uint32_t>>{{0xE770, 0x255F18, n, 10}})) << n;
        // The lock still takes place, with the size wrapped to 32 bits: 0xFFFFFFFF * 32 gives
        // 0xFFFFFFE0, and 0x80000000 * 32 gives 0.
        EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args[2], n * 32) << n;
        EXPECT_EQ(ReadWords(buffer_memory, 80), std::vector<uint32_t>(80, 0x5A5A5A5Au)) << n;
    }
}

// A buffer made for no vertices (+76 = 0) is made again at the next update, even though
// +72 holds one.
TEST_F(StreamTest, ABufferForNoVerticesIsMadeAgain) {
    EXPECT_EQ(CallThiscall(kUpdate, stream, {MakeSource(0)}), stream);
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args, (std::vector<uint32_t>{0, 0, 0x242, 0, stream + 72}));
    EXPECT_EQ(ReadWords(stream + 72, 2), (std::vector<uint32_t>{kBuffer, 0}));
    EXPECT_EQ(ReadWords(c + 468, 1)[0], 0x4680000u);  // no page for no bytes
    calls.clear();
    const uint32_t source = MakeSource(5);
    CallThiscall(kUpdate, stream, {source});
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer").size(), 1u);
    EXPECT_EQ(ReadWords(stream + 76, 1)[0], 5u);
    EXPECT_EQ(ReadWords(c + 500, 1)[0], 0x5000000u + 4096);
    // No mismatch is reported, because the new creation replaced the stored count of 0 with 5
    // before the counts were compared.
    EXPECT_TRUE(log_lines.empty());
    ExpectConverted(source, 5);
}

TEST_F(StreamTest, ByteSizeAndDestructors) {
    WriteWords(stream + 76, {0x0ABCDEF});
    // The size is the count times 32, whatever the stride word says: SetUp left 44 at +44.
    EXPECT_EQ(CallThiscall(kByteSize, stream), 0x0ABCDEFu << 5);
    CallThiscall(kDestruct, stream);
    EXPECT_EQ(ReadWords(stream, 1)[0], 0x255EB0u);
    // Both destroy routines run on the stream itself, in this order. They are recording fakes, so
    // the word the destructor stored at +0 is still there to check.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"object_conditional_destroy", {}, stream}, {"object72_i_destroy", {}, stream}}));
    // Bit 0 frees the object through the allocator (mem_free_guarded is the built one).
    for (uint32_t flags : {0u, 2u, 1u, 3u}) {
        calls.clear();
        allocator_calls.clear();
        // The object comes from the guest allocator, so the freeing path gets a block that
        // allocator knows. Its allocation is then cleared from the record, leaving just what the
        // delete does.
        const uint32_t object = CallCdecl(0x11000, {84});
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(kDelete, object, {flags}), object);
        EXPECT_EQ(calls, (std::vector<LibraryCall>{{"object_conditional_destroy", {}, object},
                                                   {"object72_i_destroy", {}, object}}));
        // Only bit 0 counts: flags 2 frees nothing, and flags 3 frees once. The object's address
        // is returned in either case.
        EXPECT_EQ(allocator_calls.size(), flags & 1);
        if (flags & 1) EXPECT_EQ(allocator_calls[0].block, object);
    }
}

// The image gives no frame handler for the destructor's frame: it registers the host one.
TEST_F(StreamTest, DestructorFrameNamesTheHostFrameHandler) {
    // 0x36cb0 is the routine recorded as object_conditional_destroy, the first one the destructor
    // calls.
    ExpectGuardFrames({{"render_vertex_stream_destruct", 0, 0x36cb0, [&] { CallThiscall(kDestruct, stream); }}});
}

TEST_F(StreamTest, ClassLinkStoresParentWithinClassAndMetaclass) {
    const uint32_t record = AllocData(1200), parent = AllocData(1200), root = AllocData(1200), meta = AllocData(64);
    WriteWords(0x449A60, {record});
    WriteWords(0x448C48, {parent});
    WriteWords(0x3850BC, {root});
    WriteWords(0x2F5A6C, {meta});
    // The answer 0 ends the link before the registration step. The step is called through the
    // record's vtable, which this test does not set up.
    Fake(0x365e0, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    CallCdecl(kClassLink);
    EXPECT_EQ(ReadWords(record + 40, 1)[0], parent);
    EXPECT_EQ(ReadWords(record + 1184, 1)[0], root);
    EXPECT_EQ(ReadWords(record + 36, 1)[0], meta);
}

// The vertex-list parent and the root class registered and linked on demand by their own
// routines, then the record's registration step once objects are initialised.
TEST_F(StreamTest, ClassLinkRegistersMissingClassesAndEndsInTheRegistrationStep) {
    const uint32_t record = AllocData(1200), parent = AllocData(1200), root = AllocData(1200), meta = AllocData(64);
    const uint32_t vtable = AllocData(128);
    constexpr uint32_t kStep = 0x3F0F0;
    WriteWords(record, {vtable});
    // The step is reached through the vtable entry at byte 80, which is slot 20.
    WriteWords(vtable + 80, {kStep});
    WriteWords(0x449A60, {record});
    // Zeros in the parent's and the root's globals mean they are not registered yet, and this
    // sends the link through the routines faked below.
    WriteWords(0x448C48, {0});
    WriteWords(0x3850BC, {0});
    WriteWords(0x2F5A6C, {meta});
    std::vector<std::string> order;
    // Registrations take the package text and return the record; links take nothing.
    std::vector<uint32_t> packages;
    auto routine = [&](const char* name, uint32_t result) {
        // A nonzero `result` marks a registration, which has an argument to read and a record to
        // return. Each body pops just the return address, leaving a registration's argument to the
        // caller.
        return [&order, &packages, name, result](GuestContext* g) {
            order.push_back(name);
            if (result) packages.push_back(ReadGuestU32(g->esp + 4));
            if (result) g->eax = result;
            g->esp += 4;
        };
    };
    Fake(0xE91F0, routine("register vertex list", parent));
    Fake(0xE6740, routine("link vertex list", 0));
    Fake(0x39C20, routine("register root", root));
    Fake(0x37340, routine("link root", 0));
    Fake(0x365e0, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    uint32_t step_this = 0;
    Fake(kStep, [&](GuestContext* g) {
        order.push_back("registration step");
        step_this = g->ecx;
        g->esp += 4;
    });
    CallCdecl(kClassLink);
    EXPECT_EQ(order, (std::vector<std::string>{"register vertex list", "link vertex list", "register root", "link root",
                                               "registration step"}));
    // The vertex list is an engine class; the root class is the core's.
    EXPECT_EQ(packages, (std::vector<uint32_t>{0x230498, 0x229908}));
    EXPECT_EQ(ReadWords(0x448C48, 1)[0], parent);
    EXPECT_EQ(ReadWords(0x3850BC, 1)[0], root);
    EXPECT_EQ(ReadWords(record + 40, 1)[0], parent);
    EXPECT_EQ(ReadWords(record + 1184, 1)[0], root);
    // The step must run on the stream class's own record, not on the parent or root registered
    // just before it.
    EXPECT_EQ(step_this, record);
}

}  // namespace TW_TEST_FILE_ID
