// The natives' fixture with host fakes of the wide-text leaves the engine's counted strings
// stand on (length, copy, bounded copy, search; the byte copy is the programs' own
// translation) and the wide-text helpers of the tests.
#pragma once
#include <cstring>
#include <string>

#include "record_natives_fixture.h"

class WideTextFixture : public RecordNativesFixture {
protected:
    static std::u16string Wide(uint32_t a) {
        std::u16string s;
        for (; ReadGuestU16(a) != 0; a += 2) s.push_back(ReadGuestU16(a));
        return s;
    }
    static void PutWide(uint32_t a, const std::u16string& s) {
        for (uint32_t i = 0; i <= s.size(); ++i) WriteGuestU16(a + 2 * i, i < s.size() ? s[i] : 0);
    }
    void InstallWideTextLeaves() {
        using Words = std::vector<uint32_t>;
        Fake(0x13610, Cdecl(1, [](GuestContext*, const Words& a) { return static_cast<uint32_t>(Wide(a[0]).size()); }));
        Fake(0x13670, Cdecl(2, [](GuestContext*, const Words& a) {
                 PutWide(a[0], Wide(a[1]));
                 return a[0];
             }));
        Fake(0x135c0, Cdecl(3, [](GuestContext*, const Words& a) {
                 const std::u16string s = Wide(a[1]);
                 for (uint32_t i = 0; i < a[2]; ++i) WriteGuestU16(a[0] + 2 * i, i < s.size() ? s[i] : 0);
                 WriteGuestU16(a[0] + 2 * a[2] - 2, 0);
                 return a[0];
             }));
        Fake(0x13620, Cdecl(2, [](GuestContext*, const Words& a) {
                 const size_t at = Wide(a[0]).find(Wide(a[1]));
                 return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
             }));
    }
};
