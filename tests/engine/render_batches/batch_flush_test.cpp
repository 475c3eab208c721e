// Batch flush alone: item counting, cached stream and index binding and the pass drawing
// are recording fakes; the layout behaviours come from the jump table written here.
#include "render_device_fixture.h"

using namespace render_test;

namespace {

// Checks how the flush routine turns queued batch items into device calls, and how the layout
// routine it relies on binds one entry's streams and indices before drawing a pass. SetUp builds a
// context with two entries whose fields hold distinct values, so each recorded call shows which
// entry and field it came from. The tests compare the shared call log with lists built by Stream,
// Indices and Pass, and clear it between runs. The flush tests also check the cached shader words
// at +616 and +620, which decide whether a shader is set again.
constexpr uint32_t kFlush = 0x121440, kBindLayout = 0x121120;

// The game image's layout table (fixture data: not the identity, and two layouts share
// each of the two "layout number itself" behaviours).
constexpr uint32_t kTable[13] = {0x121359, 0x121398, 0x121401, 0x121139, 0x121187, 0x12130c, 0x1211d5,
                                 0x1212b0, 0x121271, 0x121232, 0x12130c, 0x1212b0, 0x1213d7};

class FlushTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        // The names must match those used by Stream, Indices and Pass, because recorded calls are
        // compared by name as well as by arguments.
        for (const Callee& c : std::vector<Callee>{{0x11d940, "render_batch_entry_count_items", 2, true},
                                                   {0x120080, "render_set_stream_source", 3, true},
                                                   {0x1200c0, "render_set_indices", 2, true},
                                                   {0x11e400, "render_draw_batch_pass", 2, true}})
            Record(c);
        // The entry arrives in ecx and the layout as the second argument. Pairs not listed in
        // counts have no items, so a test names only the layouts it wants drawn.
        hooks[0x11d940] = [this](GuestContext* g, const std::vector<uint32_t>& a) {
            auto it = counts.find({g->ecx, a[1]});
            return it == counts.end() ? 0u : it->second;
        };
        for (uint32_t k = 0; k < 13; ++k) WriteWords(0x121408 + 4 * k, {kTable[k]});
        c = MakeContext();
        // The four bytes in front leave room for a word before the first entry; the entries
        // themselves are 88 bytes apart.
        entries = AllocData(4 + 88 * 2) + 4;
        WriteWords(c + 28, {entries});
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t field = 32; field <= 84; field += 4) WriteWords(Entry(e) + field, {0xE000 + 0x100 * e + field});
        for (uint32_t k = 0; k < 13; ++k) WriteWords(c + 528 + 4 * k, {0x5000 + k});
        // Byte 16 of the shader list is index 4, so this replaces the shaders of layouts 4 and 5
        // with that of layout 3.
        WriteWords(c + 528 + 16, {0x5003, 0x5003});  // layouts 3, 4 and 5 share a shader
        for (uint32_t i = 0; i < 16; ++i) WriteFloat(c + 632 + 4 * i, 0.5f + i);
    }
    uint32_t Entry(uint32_t e) const { return entries + 88 * e; }
    LibraryCall Stream(uint32_t e, uint32_t n, uint32_t field, uint32_t stride) const {
        return {"render_set_stream_source", {n, 0xE000 + 0x100 * e + field, stride}, c};
    }
    LibraryCall Indices(uint32_t e, uint32_t field) const {
        return {"render_set_indices", {0xE000 + 0x100 * e + field, 0}, c};
    }
    // Unlike the binding calls, the pass is called on the entry, and the context is its first
    // argument.
    LibraryCall Pass(uint32_t e, uint32_t kind) const { return {"render_draw_batch_pass", {c, kind}, Entry(e)}; }

    std::map<std::pair<uint32_t, uint32_t>, uint32_t> counts;  // (entry, kind) -> items
    uint32_t c = 0, entries = 0;
};

TEST_F(FlushTest, EachLayoutBindsItsStreamsAndDrawsItsPass) {
    using Streams = std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>;
    struct Row {
        Streams streams;
        uint32_t indices, kind;
    };
    // Each triple is stream number, entry field and stride. The second group reads another set of
    // buffers in the same entry, at 60, 76 and 68 instead of 32, 52 and 44, and is paired with the
    // index field at 64.
    const Streams base3 = {{0, 32, 20}, {1, 52, 12}, {2, 44, 4}};
    const Streams second3 = {{0, 60, 20}, {1, 76, 12}, {2, 68, 4}};
    const Streams second4 = {{0, 60, 20}, {1, 76, 12}, {2, 68, 4}, {4, 84, 36}};
    // Row numbers are layout numbers. Layouts 3 and 4, like 8 and 9, differ only in index field
    // and pass kind. Layouts 5 and 10 share one jump target, as do 7 and 11, so their kind must
    // come from the layout number itself.
    const Row rows[13] = {
        {{{0, 32, 20}, {1, 52, 12}}, 36, 0},
        {{{0, 32, 20}, {4, 56, 36}}, 36, 1},
        {{}, 0, 0},  // nothing
        {base3, 36, 3},
        {base3, 40, 4},
        {second3, 64, 5},
        {{{0, 32, 20}, {1, 52, 12}, {2, 44, 4}, {4, 56, 36}}, 36, 6},
        {second4, 64, 7},
        {{{0, 32, 20}, {2, 44, 4}}, 36, 8},
        {{{0, 32, 20}, {2, 44, 4}}, 40, 9},
        {second3, 64, 10},
        {second4, 64, 11},
        {{{0, 32, 20}}, 36, 12},
    };
    for (uint32_t layout = 0; layout < 13; ++layout) {
        SCOPED_TRACE(layout);
        calls.clear();
        // Entry 1 is used so that a binding taken from entry 0 by mistake would be off by 0x100.
        CallThiscall(kBindLayout, c, {Entry(1), layout});
        std::vector<LibraryCall> expected;
        // Layout 2 makes no call at all, so the zeros in its row are never compared. For the
        // others the pass comes last, because it draws with the streams and indices bound before
        // it.
        if (layout != 2) {
            for (auto [n, field, stride] : rows[layout].streams) expected.push_back(Stream(1, n, field, stride));
            expected.push_back(Indices(1, rows[layout].indices));
            expected.push_back(Pass(1, rows[layout].kind));
        }
        EXPECT_EQ(calls, expected);
    }
    calls.clear();
    // 13 is the first number past the table. 0x80000000 would pass a signed comparison as a
    // negative number and read far outside the table, so the range check has to be unsigned.
    for (uint32_t layout : {13u, 0x80000000u}) CallThiscall(kBindLayout, c, {Entry(0), layout});
    EXPECT_TRUE(calls.empty());
}

TEST_F(FlushTest, AClosedFrameOrNoEntriesSendNothing) {
    WriteGuest<uint8_t>(c + 4, 0);  // the frame is closed
    // Two entries are present, so the failure can only come from the closed frame and not from an
    // empty list.
    WriteWords(c + 20, {2});
    EXPECT_EQ(CallThiscall(kFlush, c), kEFail);
    EXPECT_TRUE(calls.empty());
    WriteGuest<uint8_t>(c + 4, 1);
    WriteWords(c + 20, {0});
    EXPECT_EQ(CallThiscall(kFlush, c), 0u);
    EXPECT_TRUE(calls.empty());
}

// No layout with items: only the constants are sent; a pixel shader of 0 is not cleared
// again, and the vertex shader and streams stay untouched.
TEST_F(FlushTest, NoItemsSendOnlyTheConstants) {
    WriteGuest<uint8_t>(c + 4, 1);
    WriteWords(c + 20, {2});
    WriteWords(c + 616, {0x5000, 0});
    EXPECT_EQ(CallThiscall(kFlush, c), 0u);
    // The constants are sent between switching the mode to 1 and back to 0. As a signed number the
    // start register 0xFFFFFFC0 is -64, and the count of 4 covers the sixteen floats at +632.
    std::vector<LibraryCall> expected = {{"d3d_set_shader_constant_mode", {1}},
                                         {"d3d_set_vertex_shader_constant", {0xFFFFFFC0, c + 632, 4}}};
    // Every layout is counted over both entries before the next one starts, which makes 26
    // counting calls even when nothing is drawn.
    for (uint32_t layout = 0; layout < 13; ++layout)
        for (uint32_t e = 0; e < 2; ++e) expected.push_back({"render_batch_entry_count_items", {c, layout}, Entry(e)});
    expected.push_back({"d3d_set_shader_constant_mode", {0}});
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ReadWords(c + 616, 2), (std::vector<uint32_t>{0x5000, 0}));
}

// Layouts with items select their shader (once for a shared one) and run every entry;
// the others are only counted.
TEST_F(FlushTest, LayoutsWithItemsDrawOverEveryEntry) {
    WriteGuest<uint8_t>(c + 4, 1);
    WriteWords(c + 20, {2});
    // The cached vertex shader already equals that of layout 0, while the nonzero pixel shader
    // forces one call that sets it to 0.
    WriteWords(c + 616, {0x5000, 0x777});
    counts[{Entry(0), 0}] = 1;  // layout 0: the cached shader, not set again
    // Only entry 1 has items here, yet both entries are bound and drawn: the decision is made on
    // the layout's total.
    counts[{Entry(1), 3}] = 2;
    counts[{Entry(0), 4}] = 1;
    counts[{Entry(1), 4}] = 0xFFFFFFFE;  // the total is signed: 1 - 2 draws nothing
    // Layout 5 uses the shader that layout 3 has just set, so it draws without setting it again.
    counts[{Entry(1), 5}] = 3;
    counts[{Entry(0), 12}] = 1;
    EXPECT_EQ(CallThiscall(kFlush, c), 0u);

    std::vector<LibraryCall> expected = {{"d3d_set_shader_constant_mode", {1}},
                                         {"d3d_set_vertex_shader_constant", {0xFFFFFFC0, c + 632, 4}},
                                         {"d3d_set_pixel_shader", {0}}};
    // Takes the expected calls from the layout routine itself, run once per entry, since its exact
    // output is checked in the layout test. It clears the log each time.
    auto bind = [&](uint32_t layout) {
        for (uint32_t e = 0; e < 2; ++e) {
            calls.clear();
            CallThiscall(kBindLayout, c, {Entry(e), layout});
            for (const auto& call : calls) expected.push_back(call);
        }
    };
    // The flush's calls must be copied out before the first bind call, which would otherwise wipe
    // them.
    std::vector<LibraryCall> got = calls;
    for (uint32_t layout = 0; layout < 13; ++layout) {
        // All counts of a layout come before its shader and draws, because the total must be known
        // first.
        for (uint32_t e = 0; e < 2; ++e) expected.push_back({"render_batch_entry_count_items", {c, layout}, Entry(e)});
        if (layout == 0) bind(0);
        if (layout == 3) expected.push_back({"d3d_set_vertex_shader", {0x5003}}), bind(3);
        if (layout == 5) bind(5);
        if (layout == 12) expected.push_back({"d3d_set_vertex_shader", {0x500C}}), bind(12);
    }
    expected.push_back({"d3d_set_shader_constant_mode", {0}});
    EXPECT_EQ(got, expected);
    // The cache ends with the shader of the last layout drawn, 0x5000 + 12 = 0x500C, and with the
    // pixel shader cleared.
    EXPECT_EQ(ReadWords(c + 616, 2), (std::vector<uint32_t>{0x500C, 0}));
}

}  // namespace
