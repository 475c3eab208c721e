// Host fakes of the wide-text routines of the engine foundation that the core start-up,
// localisation and package search call: length, copy, append, case-free comparison,
// substring search and a formatter that knows %s and %d.
#pragma once
#include <string>
#include <vector>

#include "engine/file_manager/file_manager_fake.h"

// Answers the guest's wide-text calls with host std::u16string code. InstallTextFakes registers a
// handler per guest address; a handler reads 16-bit units up to the zero with ReadWideText, works
// on the host copy and, where the routine has a destination, writes back with PutWide. The
// formatter takes its arguments straight from the guest stack and also keeps its results in
// formatted for tests to check. Besides %s and %d it handles %X.
class TextFakesFixture : public FileManagerFixture {
protected:
    static std::u16string Fold(std::u16string s) {
        for (auto& c : s)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return s;
    }
    // Skips the return address at esp, so index 0 is the first argument at esp + 4 and index 2
    // sits at esp + 12.
    static uint32_t Stack(GuestContext* c, uint32_t i) { return ReadGuestU32(c->esp + 4 + 4 * i); }
    static std::u16string Format(GuestContext* c, uint32_t format_index) {
        std::u16string f = ReadWideText(Stack(c, format_index)), out;
        uint32_t next = format_index + 1;
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u's') {
                out += ReadWideText(Stack(c, next++));
                ++i;
            } else if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u'd') {
                for (char ch : std::to_string(static_cast<int32_t>(Stack(c, next++)))) out.push_back(ch);
                ++i;
            } else if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u'X') {
                char buffer[16];
                // Eight digits with leading zeros whatever the value: 255 gives 000000FF.
                snprintf(buffer, sizeof buffer, "%08X", Stack(c, next++));
                for (char ch : std::string(buffer)) out.push_back(ch);
                ++i;
            } else {
                // An unknown specifier is copied as it stands and takes no argument, as is a lone
                // % at the end.
                out.push_back(f[i]);
            }
        }
        return out;
    }
    static std::u16string ReadWideText(uint32_t a) {
        std::u16string s;
        for (uint32_t i = 0; i < 8192; ++i) {
            char16_t c = ReadGuestU16(a + 2 * i);
            if (!c) break;
            s.push_back(c);
        }
        return s;
    }
    static void PutWide(uint32_t a, const std::u16string& s) {
        for (size_t i = 0; i < s.size(); ++i) WriteGuestU16(a + 2 * static_cast<uint32_t>(i), s[i]);
        WriteGuestU16(a + 2 * static_cast<uint32_t>(s.size()), 0);
    }

    void InstallTextFakes() {
        Fake(0x13610, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        }));
        Fake(0x13670, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
            PutWide(a[0], ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x13640, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
            // Both texts are read before the write, so appending a text to itself doubles it.
            PutWide(a[0], ReadWideText(a[0]) + ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x13660, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string x = Fold(ReadWideText(a[0])), y = Fold(ReadWideText(a[1]));
            return x == y ? 0u : x < y ? 0xFFFFFFFFu : 1u;
        }));
        Fake(0x13620, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string text = ReadWideText(a[0]), part = ReadWideText(a[1]);
            // An empty part is found at index 0; a hit at index 3 gives a[0] + 6, two bytes per
            // unit.
            size_t at = text.find(part);
            return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
        }));
        Fake(0x138d0, [this](GuestContext* c) {
            std::u16string out = Format(c, 1);
            // 1023 units and the closing zero fill 1024.
            if (out.size() > 1023) out.resize(1023);
            formatted.push_back(out);
            PutWide(Stack(c, 0), out);
            c->eax = static_cast<uint32_t>(out.size());
            c->esp += 4;
        });
    }
    std::vector<std::u16string> formatted;
};
