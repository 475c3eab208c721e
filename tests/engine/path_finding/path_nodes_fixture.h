// Path nodes for the list, link, flood and search tests: node actors of the path-node
// class (or its subclass that holds an object) with their link lists, the level's 28-byte
// links, a searching actor with its size and flags, the capability mask faked with its
// formula, and distinctive image data.
#pragma once
#include <array>
#include <map>

#include "engine/actor_script_natives/movement_fixture.h"

class PathNodesFixture : public MovementFixture {
protected:
    static constexpr uint32_t k1392Global = 0x447f94, k1396Global = 0x447fc0, k2044Global = 0x448ba4;
    // Node fields.
    static constexpr uint32_t kName = 32, kLocation = 620, kIncoming = 1088, kOutgoing = 1152, kSecondLinks = 1216,
                              kCost = 1344, kSurcharge = 1352, kNodeNext = 1356, kOpenNext = 1360, kOpenPrevious = 1364,
                              kFirstStep = 1368, kPathPrevious = 1372, kEntryCost = 1376, kBaseEntryCost = 1380,
                              kNodeFlags = 1384, kHeld = 1392;
    // The searching actor.
    static constexpr uint32_t kRadius = 988, kHeight = 992, kMoveFlags = 1092, kClassFlags = 1104, kEyeHeight = 1368,
                              kJitter = 1732;
    // Distinctive image data.
    static constexpr float kReference = 0.0078125f, kOne = 1.0000001192f, kHeightWindow = 40.000004f,
                           kCloseness = 0.5000001f, kFraction = 0.3183098733f, kReadyBelow = 2.5000002f,
                           kPickRange = 250000.03f;
    static constexpr double kJitterAbove = 0.0703125;

    void SetUp() override {
        MovementFixture::SetUp();
        WriteFloat(0x22a038, kReference);
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x251760, kHeightWindow);
        WriteFloat(0x25175c, kCloseness);
        WriteFloat(0x22f334, kFraction);
        WriteFloat(0x245000, kReadyBelow);
        WriteDouble(0x237e68, kJitterAbove);
        WriteFloat(0x24f560, kPickRange);
        WriteWords(0x4485a4, {0x000085A4});
        WriteWords(0x4486f4, {0x000086F4});
        WriteWords(0x296190, {0x00106D00});
        name_table = AllocData(4 * 64);
        WriteWords(0x381030, {name_table});
        FakeScriptEvents();
        class1392 = NewClass(0);
        WriteWords(k1392Global, {class1392});
        class1396 = NewClass(class1392);
        WriteWords(k1396Global, {class1396});
        node_class = NewClass(class1392);
        held_node_class = NewClass(class1396);
        class2044 = NewClass(0);
        WriteWords(k2044Global, {class2044});
        level = NewObject(256);
        model = AllocData(16);
        WriteWords(level + 140, {model});
        links = AllocData(28 * 128);  // a random graph of the searches: 23 nodes, five links each at most
        WriteWords(level + 128, {links});
        actor = NewObject(2048);
        WriteWords(actor + 508, {level});
        SetSize(30.0f, 20.0f);
        WriteWords(actor + kMoveFlags, {0});
        WriteWords(actor + kClassFlags, {0});
        Fake(0x5ade0,
             Recording("reach", 0, [](GuestContext* c, const std::vector<uint32_t>&) { return ReachFlags(c->ecx); }));
    }
    // math_sqrt of its f32 argument, in double.
    void FakeSquareRoot() {
        Fake(0x134a0, RecordingCdecl("sqrt", 1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 guest::FpuPush(c, std::sqrt(static_cast<double>(Float(a[0]))));
                 return c->eax;
             }));
    }
    // The capability mask's formula: bits 5, 7, 6, 4, 8, 9 of +1104 and bit 1 of +1092.
    static uint32_t ReachFlags(uint32_t actor) {
        const uint32_t f = ReadGuestU32(actor + kClassFlags), g = ReadGuestU32(actor + kMoveFlags);
        return (f >> 5 & 1) | (f >> 7 & 1) << 1 | (f >> 6 & 1) << 2 | (f >> 4 & 1) << 3 | (f >> 8 & 1) << 4 |
               (f >> 9 & 1) << 5 | (g >> 1 & 1) << 6;
    }
    void SetSize(float radius, float height) {
        WriteFloat(actor + kRadius, radius);
        WriteFloat(actor + kHeight, height);
    }
    uint32_t NameText(uint32_t object, uint32_t index) {
        const uint32_t entry = AllocData(32);
        WriteWideText(entry + 12, u"Node" + std::u16string(1, static_cast<char16_t>(u'A' + index % 26)));
        WriteWords(name_table + 4 * index, {entry});
        WriteWords(object + kName, {index});
        return entry + 12;
    }

    // A node of the path-node class (or of its subclass with `holds`), its link lists
    // ended by -1, at a location.
    uint32_t NewNode(std::array<float, 3> location = {0, 0, 0}, bool holds = false) {
        const uint32_t node = NewObject(1400);
        SetClass(node, holds ? held_node_class : node_class);
        for (uint32_t list : {kIncoming, kOutgoing, kSecondLinks})
            for (uint32_t i = 0; i < 16; ++i) WriteWords(node + list + 4 * i, {0xFFFFFFFF});
        for (uint32_t c = 0; c < 3; ++c) WriteFloat(node + kLocation + 4 * c, location[c]);
        WriteWords(node + kNodeFlags, {0xF0F0F0F0 & ~0xFu});
        WriteWords(node + kHeld, {0});
        return node;
    }
    struct Link {
        uint32_t distance, start, end, radius, height, flags;
    };
    // Link i of the level; returns its index.
    uint32_t SetLink(uint32_t i, const Link& l) {
        WriteWords(links + 28 * i, {l.distance, l.start, l.end, l.radius, l.height, l.flags, 0x24242424});
        return i;
    }
    // Appends a link index to one of a node's lists.
    void AddToList(uint32_t node, uint32_t list, uint32_t index) {
        for (uint32_t i = 0; i < 16; ++i)
            if (ReadGuestU32(node + list + 4 * i) == 0xFFFFFFFF) {
                WriteWords(node + list + 4 * i, {index});
                return;
            }
    }
    // A link from `from` to `to`, in from's outgoing list and to's incoming list.
    uint32_t Connect(uint32_t from, uint32_t to, uint32_t distance, uint32_t flags = 0) {
        const uint32_t i = link_count++;
        SetLink(i, {distance, from, to, 100, 100, flags});
        AddToList(from, kOutgoing, i);
        AddToList(to, kIncoming, i);
        return i;
    }
    // The level's node list (the world actor's +1728, next at +1356).
    void SetNodeList(const std::vector<uint32_t>& nodes) {
        if (world == 0) {
            world = NewObject(2048);
            Fake(0x5bb00, Recording("world", 0, [this](GuestContext*, const std::vector<uint32_t>&) { return world; }));
        }
        WriteWords(world + 1728, {nodes.empty() ? 0u : nodes[0]});
        for (size_t i = 0; i < nodes.size(); ++i)
            WriteWords(nodes[i] + kNodeNext, {i + 1 < nodes.size() ? nodes[i + 1] : 0u});
    }

    uint32_t name_table = 0, class1392 = 0, class1396 = 0, node_class = 0, held_node_class = 0, class2044 = 0,
             level = 0, model = 0, links = 0, actor = 0, world = 0;
    uint32_t link_count = 0;
};
