// Object graphs for the reference walks: objects in the object table whose serialise
// operation (slot 10) passes chosen reference words (kept in the object from +40) to the
// archive's slot 6 and then runs the base serialisation, a fake here that marks the object
// serialised and passes its name, outer and class as the real one does for a walk. The
// root class and the metaclass lie outside the table. Slot 3 (the deleting destructor)
// records the object and clears its table slot; slot 12 answers a chosen value.
#pragma once
#include <map>
#include <set>
#include <vector>

#include "object_fakes.h"
#include "runtime/kit/kit.h"

struct ObjectGraphFixture : ObjectSystemFixture {
    static constexpr uint32_t kRootClassGlobal = 0x3850bc, kMetaclassGlobal = 0x2f5a6c;
    static constexpr uint32_t kTableCount = 0x385120, kRootArray = 0x38514c, kBaseSerialize = 0x36fe0;
    static constexpr uint32_t kSerialized = 0x40000000;
    static constexpr uint32_t kFakeReturn = 0x8000;

    uint32_t table = 0, root_class = 0, metaclass = 0, vtable = 0;
    std::map<uint32_t, uint32_t> ref_counts;  // object -> number of reference words at +40
    std::set<uint32_t> skips_base;            // objects whose serialisation stops short of the base
    std::map<uint32_t, uint32_t> slot12;      // object -> answer of slot 12
    std::vector<uint32_t> serialized, deleted;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        table = AllocData(4 * 256);
        WriteWords(kTable, {table, 0, 256});
        metaclass = AllocData(48);
        root_class = AllocData(48);
        // Their headers as the static registration leaves them: out of the table, no outer, no flags.
        WriteWords(metaclass, {0, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, 0, 0, AddName(u"Class"), metaclass, root_class, 0});
        WriteWords(root_class, {0, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, 0, 0, AddName(u"Object"), metaclass, 0, 0});
        WriteWords(kRootClassGlobal, {root_class});
        WriteWords(kMetaclassGlobal, {metaclass});
        WriteWords(kRootArray, {AllocData(4 * 64), 0, 64});
        vtable = AllocData(4 * 24);
        uint32_t destroy = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            deleted.push_back(c->ecx);
            WriteGuestU32(table + 4 * ReadGuestU32(c->ecx + 4), 0);
            return 0u;
        }));
        uint32_t serialize = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t object = c->ecx, archive = a[0];
            serialized.push_back(object);
            for (uint32_t i = 0; i < ref_counts[object]; ++i)
                guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(archive, 6), archive, object + 40 + 4 * i);
            if (!skips_base.count(object)) guest::CallThiscall(c, kFakeReturn, kBaseSerialize, object, archive);
            return 0u;
        }));
        uint32_t query = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            return slot12.count(c->ecx) ? slot12[c->ecx] : 0u;
        }));
        WriteGuestU32(vtable + 4 * 3, destroy);
        WriteGuestU32(vtable + 4 * 10, serialize);
        WriteGuestU32(vtable + 4 * 12, query);
        Fake(kBaseSerialize, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t object = c->ecx, archive = a[0];
            WriteGuestU32(object + 28, ReadGuestU32(object + 28) | kSerialized);
            guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(archive, 7), archive, object + 32);
            guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(archive, 6), archive, object + 24);
            guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(archive, 6), archive, object + 36);
            return 0u;
        }));
    }

    // An object in the next table slot, with its reference words.
    uint32_t Object(std::u16string_view name, std::vector<uint32_t> refs = {}, uint32_t outer = 0, uint32_t cls = 0) {
        uint32_t o = AllocData(40 + 4 * static_cast<uint32_t>(refs.size()) + 4);
        uint32_t index = ReadGuestU32(kTableCount);
        WriteWords(o, {vtable, index, 0, 0, 0, 0, outer, 0, names.count(std::u16string(name)) ? names[std::u16string(name)]
                                                                                               : AddName(name),
                       cls ? cls : root_class});
        for (size_t i = 0; i < refs.size(); ++i) WriteGuestU32(o + 40 + 4 * static_cast<uint32_t>(i), refs[i]);
        ref_counts[o] = static_cast<uint32_t>(refs.size());
        WriteGuestU32(table + 4 * index, o);
        WriteGuestU32(kTableCount, index + 1);
        return o;
    }
    void SetRef(uint32_t object, uint32_t i, uint32_t target) { WriteGuestU32(object + 40 + 4 * i, target); }
    uint32_t Ref(uint32_t object, uint32_t i) { return ReadGuestU32(object + 40 + 4 * i); }
    void AddToRoot(uint32_t object) {
        uint32_t n = ReadGuestU32(kRootArray + 4);
        WriteGuestU32(ReadGuestU32(kRootArray) + 4 * n, object);
        WriteGuestU32(kRootArray + 4, n + 1);
    }
    uint32_t Flags(uint32_t object) { return ReadGuestU32(object + 28); }
    void SetFlags(uint32_t object, uint32_t flags) { WriteGuestU32(object + 28, flags); }
    bool InTable(uint32_t object) { return ReadGuestU32(table + 4 * ReadGuestU32(object + 4)) == object; }
};
