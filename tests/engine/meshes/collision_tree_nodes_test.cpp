// The collision tree node's copy and its serialiser: saved and loaded streams at versions
// around the two version rules against the stored form's table.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAssign = 0xff740, kSerialize = 0xffbf0, kAssign4 = 0x96430, kChildList = 0x64930,
                   kBox = 0x62a70;

// A node whose every word is its own: children (a heap block of `children`), box, plane,
// corners, the section byte with garbage beside it.
struct NodeTest : EngineFixture {
    std::vector<std::pair<uint32_t, uint32_t>> assigns;  // (this, source)
    std::vector<uint32_t> assign_returns;

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kAssign4, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 assigns.push_back({c->ecx, a[0]});
                 assign_returns.push_back(ReadGuestU32(c->esp));
                 return c->ecx;
             }));
    }
    uint32_t Node(uint32_t seed, std::vector<uint32_t> children) {
        const uint32_t node = AllocData(96);
        for (uint32_t w = 3; w < 24; ++w) WriteGuestU32(node + 4 * w, seed + 0x01010101 * w);
        const uint32_t data = children.empty() ? 0 : AllocData(4 * static_cast<uint32_t>(children.size()));
        for (size_t i = 0; i < children.size(); ++i) WriteGuestU32(data + 4 * static_cast<uint32_t>(i), children[i]);
        WriteWords(node, {data, static_cast<uint32_t>(children.size()), static_cast<uint32_t>(children.size()) + 3});
        return node;
    }
};

TEST_F(NodeTest, AssignCopiesTheChildListBoxPlaneCornersAndSectionByte) {
    const uint32_t source = Node(0x10203040, {4, 7}), target = Node(0x5A5A0000, {1});
    const std::vector<uint32_t> target_tail = ReadWords(target + 92, 1);
    PrepareCall({source});
    EXPECT_EQ(CallThiscall(kAssign, target, {source}), target);
    EXPECT_EQ(assigns, (std::vector<std::pair<uint32_t, uint32_t>>{{target, source}}));
    EXPECT_GT(assign_returns[0], kAssign);
    EXPECT_LT(assign_returns[0], 0xff7d0u);
    // The child list is the assignment's; the record's other words are copied, +93..+95 kept.
    EXPECT_EQ(ReadWords(target + 12, 20), ReadWords(source + 12, 20));
    EXPECT_EQ(ReadGuestU8(target + 92), ReadGuestU8(source + 92));
    EXPECT_EQ(ReadWords(target + 92, 1)[0] & 0xFFFFFF00, target_tail[0] & 0xFFFFFF00);

    const std::vector<uint32_t> before = ReadWords(source, 24);
    assigns.clear();
    EXPECT_EQ(CallThiscall(kAssign, source, {source}), source);
    EXPECT_EQ(assigns, (std::vector<std::pair<uint32_t, uint32_t>>{{source, source}}));
    EXPECT_EQ(ReadWords(source, 24), before);
}

// A byte stream behind an archive's slot 1; the child list's and the box's serialisers are
// fakes that move their items through the same stream, the list's handing on a second
// archive; the four-word records go through the real serialiser (which uses the archive it
// is given).
struct NodeStreamTest : NodeTest {
    std::vector<uint8_t> stream;
    size_t cursor = 0;
    struct Transfer {
        uint32_t archive, address, length;
        bool operator==(const Transfer&) const = default;
    };
    std::vector<Transfer> transfers;
    std::vector<uint32_t> transfer_returns;  // beside each transfer
    std::vector<uint32_t> box_archives;
    uint32_t a = 0, b = 0;

    void SetUp() override {
        NodeTest::SetUp();
        Fake(kChildList, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& args) {
                 const uint32_t array = args[1];
                 if (Loading(args[0])) {
                     const uint32_t n = stream[cursor++];  // counts below 64 take one byte
                     const uint32_t data = n ? AllocData(4 * n) : 0;
                     for (uint32_t i = 0; i < n; ++i) Move(c, args[0], data + 4 * i, 4);
                     WriteWords(array, {data, n, n});
                 } else {
                     stream.push_back(static_cast<uint8_t>(ReadGuestU32(array + 4)));
                     for (uint32_t i = 0; i < ReadGuestU32(array + 4); ++i) Move(c, args[0], ReadGuestU32(array) + 4 * i, 4);
                 }
                 return b;
             }));
        Fake(kBox, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& args) {
                 box_archives.push_back(args[0]);
                 for (uint32_t i = 0; i < 6; ++i) Move(c, args[0], args[1] + 4 * i, 4);
                 Move(c, args[0], args[1] + 24, 1);
                 return 0xB0C5u;  // not used
             }));
    }
    bool Loading(uint32_t archive) { return ReadGuestU32(archive + 16) != 0; }
    void Move(GuestContext*, uint32_t archive, uint32_t address, uint32_t length) {
        if (Loading(archive)) {
            ASSERT_LE(cursor + length, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, length);
            cursor += length;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
            stream.insert(stream.end(), p, p + length);
        }
    }
    // An archive at `version` whose slot 1 moves bytes through the stream.
    uint32_t StreamArchive(bool loading, int32_t version) {
        const uint32_t archive = AllocData(48), vtable = AllocData(48);
        WriteWords(archive, {vtable, 0x0A0A0A01, 0x0A0A0A02, static_cast<uint32_t>(version), loading ? 1u : 0u});
        for (uint32_t i = 0; i < 12; ++i)
            WriteWords(vtable + 4 * i, {FakeAt([i](GuestContext*) { FAIL() << "archive slot " << i; })});
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& args) {
                       transfers.push_back({c->ecx, args[0], args[1]});
                       transfer_returns.push_back(ReadGuestU32(c->esp));
                       Move(c, c->ecx, args[0], args[1]);
                       return 0xBAD0001u;
                   }))});
        return archive;
    }
    void Begin(bool loading, int32_t version) {
        stream.clear();
        cursor = 0;
        transfers.clear();
        transfer_returns.clear();
        box_archives.clear();
        a = StreamArchive(loading, version);
        b = StreamArchive(loading, version);
    }
};

// The stored form, from its table: the child count (a compact index of one byte here) and
// indices, the box (six floats and the valid byte); for a leaf the plane, the three legacy
// records below version 20, the nine corner floats and from version 23 on the section byte.
std::vector<uint8_t> StoredForm(const std::vector<uint32_t>& children, const std::vector<uint32_t>& box,
                                uint8_t valid, const std::vector<uint32_t>& plane, const std::vector<uint32_t>& legacy,
                                const std::vector<uint32_t>& corners, uint8_t section, int32_t version) {
    std::vector<uint8_t> out{static_cast<uint8_t>(children.size())};
    auto words = [&out](const std::vector<uint32_t>& w) {
        for (uint32_t v : w)
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    words(children);
    words(box);
    out.push_back(valid);
    if (!children.empty()) return out;
    words(plane);
    if (version < 20) words(legacy);
    words(corners);
    if (version >= 23) out.push_back(section);
    return out;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(first + 0x01010101 * i);
    return out;
}

TEST_F(NodeStreamTest, SavingWritesTheStoredFormOfItsVersion) {
    for (int32_t version : {-5, 19, 20, 22, 23, 25}) {
        for (bool leaf : {true, false}) {
            SCOPED_TRACE(testing::Message() << "version " << version << (leaf ? " leaf" : " inner"));
            Begin(false, version);
            const std::vector<uint32_t> children = leaf ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x0C1, 0x0C2};
            const uint32_t node = Node(0x31415900, children);
            // The legacy records are locals the routine never writes: they carry the fill the
            // call form left on the stack, and still hold it after the call.
            PrepareCall({a, node});
            const uint32_t legacy_at = ctx.esp - 8 - 48;
            EXPECT_EQ(CallCdecl(kSerialize, {a, node}), a);
            const std::vector<uint32_t> legacy = ReadWords(legacy_at, 12);
            for (uint32_t w : legacy) EXPECT_EQ(w & ~0x003F3F3Eu, 0x7D808081u) << std::hex << w;
            EXPECT_EQ(stream, StoredForm(children, ReadWords(node + 12, 6), ReadGuestU8(node + 36), ReadWords(node + 40, 4),
                                         legacy, ReadWords(node + 56, 9), ReadGuestU8(node + 92), version));
            EXPECT_EQ(box_archives, (std::vector<uint32_t>{b}));  // on the archive the list returned
            // The node's own transfers go to the archive passed in and return inside the
            // routine, before the array destructor behind it.
            for (size_t i = 0; i < transfers.size(); ++i) {
                const Transfer& t = transfers[i];
                if (t.address < node + 40 || t.address >= node + 96) continue;
                EXPECT_EQ(t.archive, a) << std::hex << t.address;
                EXPECT_GT(transfer_returns[i], kSerialize) << std::hex << t.address;
                EXPECT_LT(transfer_returns[i], 0xffd20u) << std::hex << t.address;
            }
        }
    }
}

TEST_F(NodeStreamTest, LoadingReadsTheStoredFormOfItsVersion) {
    for (int32_t version : {-5, 19, 20, 22, 23, 25}) {
        SCOPED_TRACE(version);
        Begin(true, version);
        const std::vector<uint32_t> box = Range(0x42000011, 6), plane = Range(0x3F000021, 4),
                                    legacy = Range(0x7E600031, 12), corners = Range(0x41000041, 9);
        stream = StoredForm({}, box, 0xB1, plane, legacy, corners, 0x5C, version);
        const uint32_t node = Node(0x66000000, {9});
        const std::vector<uint32_t> before = ReadWords(node, 24);
        EXPECT_EQ(CallCdecl(kSerialize, {a, node}), a);
        EXPECT_EQ(cursor, stream.size());  // the legacy records read and dropped
        EXPECT_EQ(ReadWords(node + 4, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadWords(node + 12, 6), box);
        EXPECT_EQ(ReadGuestU8(node + 36), 0xB1);
        EXPECT_EQ(ReadWords(node + 36, 1)[0] >> 8, before[9] >> 8);
        EXPECT_EQ(ReadWords(node + 40, 4), plane);
        EXPECT_EQ(ReadWords(node + 56, 9), corners);
        // The section byte only from version 23 on; the bytes beside it never.
        EXPECT_EQ(ReadGuestU8(node + 92), version >= 23 ? 0x5C : before[23] & 0xFF);
        EXPECT_EQ(ReadWords(node + 92, 1)[0] >> 8, before[23] >> 8);
    }
    // An inner node reads its list and box and nothing more, whatever follows.
    Begin(true, 25);
    stream = StoredForm({0x0C1}, Range(0x42000011, 6), 1, {}, {}, {}, 0, 25);
    stream.push_back(0xEE);
    const uint32_t node = Node(0x66000000, {});
    const std::vector<uint32_t> before = ReadWords(node + 40, 14);
    EXPECT_EQ(CallCdecl(kSerialize, {a, node}), a);
    EXPECT_EQ(cursor, stream.size() - 1);
    EXPECT_EQ(ReadWords(node + 40, 14), before);
}

}  // namespace TW_TEST_FILE_ID
