// Host fakes of the array, name and text routines that the object system's units call,
// shared by their tests: growth and removal on DynArrays of 4-byte values, a name table
// whose entry texts live in guest memory, and the full name as the object's address.
#pragma once
#include <cstring>
#include <map>
#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

struct ObjectSystemFixture : EngineFixture {
    static constexpr uint32_t kNameArray = 0x381030, kHash = 0x381050, kTable = 0x38511c, kFreeList = 0x385128;
    std::map<std::u16string, uint32_t> names;  // text -> name index
    uint32_t name_entries = 0, next_name = 1;

    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t b = 0; b < 4096; ++b) WriteGuestU32(kHash + 4 * b, 0);
        WriteWords(kTable, {0, 0, 0});
        WriteWords(kFreeList, {0, 0, 0});
        name_entries = AllocData(4 * 256);
        for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(name_entries + 4 * i, 0);  // a slot without a name is null
        WriteWords(kNameArray, {name_entries, 256, 256});
        AddName(u"None", 0);
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_realloc
            uint32_t old = ReadGuestU32(c->ecx), max = ReadGuestU32(c->ecx + 8);
            uint32_t block = max ? AllocData(max * a[0] + 16) : 0;
            if (old && block) std::memcpy(GuestPtr(block), GuestPtr(old), ReadGuestU32(c->ecx + 4) * a[0]);
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        Fake(0x28c60, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_remove_4
            uint32_t count = ReadGuestU32(c->ecx + 4), data = ReadGuestU32(c->ecx);
            for (uint32_t i = a[0]; i + a[1] < count; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(data + 4 * (i + a[1])));
            WriteGuestU32(c->ecx + 4, count - a[1]);
            return 0u;
        }));
        Fake(0x28c10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_add_item_4
            uint32_t n = ReadGuestU32(c->ecx + 4);
            if (n + 1 > ReadGuestU32(c->ecx + 8)) {
                uint32_t block = AllocData(4 * (n + 33)), old = ReadGuestU32(c->ecx);
                if (old) std::memcpy(GuestPtr(block), GuestPtr(old), 4 * n);
                WriteWords(c->ecx, {block, n, n + 33});
            }
            WriteGuestU32(ReadGuestU32(c->ecx) + 4 * n, ReadGuestU32(a[0]));  // the item by its address
            WriteGuestU32(c->ecx + 4, n + 1);
            return n;
        }));
        // name_find_or_add: this-call (text, mode) on a slot; mode 0 finds only.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string text = ReadWideText(a[0]);
            auto it = names.find(text);
            uint32_t index = text.empty() ? 0 : it != names.end() ? it->second : a[1] ? AddName(text) : 0;
            WriteGuestU32(c->ecx, index);
            return c->ecx;
        }));
        // object_full_name: the object's address in decimal.
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t b = AllocData(64);
            WriteWideText(b, Digits(c->ecx));
            return b;
        }));
    }

    uint32_t AddName(std::u16string_view text, uint32_t index = 0) {
        if (index == 0 && text != u"None") index = next_name++;
        uint32_t e = AllocData(12 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWords(e, {index, 0, 0});  // index, flags and hash link as the table's registration leaves them
        WriteWideText(e + 12, text);
        WriteGuestU32(name_entries + 4 * index, e);
        names[std::u16string(text)] = index;
        return index;
    }
    std::u16string NameOf(uint32_t index) { return ReadWideText(ReadGuestU32(name_entries + 4 * index) + 12); }
    static std::u16string Digits(uint32_t v) {
        std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    }
};
