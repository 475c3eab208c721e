// The package linker's loading side: the constructor over packages written by a test
// writer of its own, the name and object-reference reads, export and import creation, the
// preload, import verification and resolution, creation by name, the destroy operation and
// the lazy loaders. The file manager hands out in-memory readers; the object system, the
// name table, the localised texts and the devices are fakes that record what reaches them.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "package_bytes.h"

namespace {

std::u16string U16(long long v) {
    std::string t = std::to_string(v);
    return std::u16string(t.begin(), t.end());
}

struct AssertStop {
    uint32_t line;
};
struct TextThrown {
    uint32_t format;
    std::vector<uint32_t> args;
};

// ---------------------------------------------------------------------------
// The test's package writer: names by their index in the file's name table.


struct Package {
    struct Import {
        int32_t class_package, class_name, package, name;  // names: file name indices
    };
    struct Export {
        int32_t class_index, super_index, package, name;
        uint32_t flags;
        int32_t size = 0, offset = 0;
    };
    uint32_t tag = 0x9E2A83C1, version = 68, flags = 0x00C0FFEE;
    std::vector<std::pair<std::string, uint32_t>> names;  // text, flags
    std::vector<Import> imports;
    std::vector<Export> exports;
    int32_t forced_counts[3] = {0, 0, 0};  // names, exports, imports: when nonzero, written instead
    std::vector<uint8_t> tail;             // object data after the tables

    std::vector<uint8_t> Build() const {
        const uint32_t v = version & 0xFFFF;
        Bytes names_b, imports_b, exports_b;
        for (const auto& [text, f] : names) {
            if (v >= 64) names_b.compact(static_cast<int32_t>(text.size() + 1));
            for (char c : text) names_b.b.push_back(static_cast<uint8_t>(c));
            names_b.b.push_back(0);
            names_b.u32(f);
        }
        for (const Import& i : imports)
            imports_b.compact(i.class_package).compact(i.class_name).u32(static_cast<uint32_t>(i.package)).compact(i.name);
        for (const Export& e : exports) {
            exports_b.compact(e.class_index).compact(e.super_index).u32(static_cast<uint32_t>(e.package));
            exports_b.compact(e.name).u32(e.flags).compact(e.size);
            if (e.size != 0) exports_b.compact(e.offset);
        }
        const uint32_t header = 36 + (v >= 68 ? 16 + 4 + 8 : 8);
        const uint32_t name_at = header, import_at = name_at + static_cast<uint32_t>(names_b.b.size());
        const uint32_t export_at = import_at + static_cast<uint32_t>(imports_b.b.size());
        Bytes out;
        auto count = [&](int k, size_t n) {
            return static_cast<uint32_t>(forced_counts[k] != 0 ? forced_counts[k] : static_cast<int32_t>(n));
        };
        out.u32(tag).u32(version).u32(flags);
        out.u32(count(0, names.size())).u32(name_at);
        out.u32(count(1, exports.size())).u32(export_at);
        out.u32(count(2, imports.size())).u32(import_at);
        if (v >= 68) {
            out.u32(0x1D1D0001).u32(0x1D1D0002).u32(0x1D1D0003).u32(0x1D1D0004).u32(1);
            out.u32(static_cast<uint32_t>(exports.size())).u32(static_cast<uint32_t>(names.size()));
        } else {
            out.u32(0).u32(0);
        }
        out.b.insert(out.b.end(), names_b.b.begin(), names_b.b.end());
        out.b.insert(out.b.end(), imports_b.b.begin(), imports_b.b.end());
        out.b.insert(out.b.end(), exports_b.b.begin(), exports_b.b.end());
        out.b.insert(out.b.end(), tail.begin(), tail.end());
        return out.b;
    }
};

// Engine name indices of the fixed names, and their texts.
constexpr uint32_t kCore = 20, kEngine = 23, kEditor = 24, kRefused = 162, kPackageName = 664, kClassName = 667;
constexpr uint32_t kKeep = 0x10000;  // a context flag the tests switch on (mode word 0x2c5130)

constexpr uint32_t kLoaderArray = 0x3850e8, kLoaded = 0x385100, kCounter = 0x385060;
constexpr uint32_t kLenient = 0x3850b8, kFallback = 0x2c5188;
constexpr uint32_t kErrorDevice = 0x296194, kLogDevice = 0x296190, kCreationDevice = 0x296198;
constexpr uint32_t kPackageClassGlobal = 0x3850dc, kMetaclassGlobal = 0x2f5a6c, kObject112Global = 0x2f5a64;

class LoadTest : public EngineFixture {
protected:
    struct Log {
        uint32_t device, format;
        std::vector<uint32_t> args;
    };
    struct Reader {
        std::vector<uint8_t> bytes;
        uint32_t pos = 0;
        std::vector<std::pair<int, uint32_t>> moves;  // (slot, argument) of seeks and precaches
    };

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kAssertFail, [this](GuestContext* c) {
            asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                       ReadGuestU32(c->esp + 12)}});
            throw AssertStop{ReadGuestU32(c->esp + 12)};
        });
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x2303fc, u".");
        WriteWideText(0x229fe4, u" ");
        WriteWideText(0x2300fc, u"OldCls");
        WriteWideText(0x2300ec, u"NewCls");
        WriteWideText(0x2305c8, u"Fallback23");
        WriteWideText(0x230498, u"SubPkg");
        WriteWideText(0x230484, u"SubObj");
        for (uint32_t w : {0x2c512cu, 0x2c5134u, 0x2c5180u, kLenient, kFallback}) WriteGuestU32(w, 0);
        WriteGuestU32(0x2c5130, 0x5EED);  // context flag 0x10000
        WriteGuestU32(0x2c5144, 1);

        // The name table: an array of entries at 0x381030, the fixed names first.
        name_array = AllocData(4 * 4096);
        WriteGuestU32(0x381030, name_array);
        for (auto [index, text] : std::initializer_list<std::pair<uint32_t, std::u16string>>{
                 {kCore, u"Core"}, {kEngine, u"Engine"}, {kEditor, u"Editor"}, {kRefused, u"Refused"},
                 {kPackageName, u"Package"}, {kClassName, u"Class"}})
            AddName(text, index);
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string text = ReadWideText(a[0]);
            auto it = name_index.find(Lower(text));
            uint32_t index = it != name_index.end() ? it->second : a[1] != 0 ? AddName(text, next_name++) : 0;
            WriteGuestU32(c->ecx, index);
            return c->ecx;
        }));
        // The name entry: a count and 8-bit characters (a zero-terminated text before version
        // 64), then the flags.
        Fake(0x35ac0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t archive = a[0], entry = a[1];
            std::string text;
            if (ReadGuestU32(archive + 4) >= 64) {
                int32_t n = static_cast<int32_t>(ReadCompact(c, archive));
                for (int32_t k = 0; k < n; ++k) text.push_back(static_cast<char>(ReadByte(c, archive)));
            } else {
                for (char ch; (ch = static_cast<char>(ReadByte(c, archive))) != 0;) text.push_back(ch);
                text.push_back(0);
            }
            std::u16string wide(text.begin(), text.end());
            WriteWideText(entry + 12, wide.substr(0, 63).c_str());
            uint32_t flags = 0;
            for (int k = 0; k < 4; ++k) flags |= ReadByte(c, archive) << (8 * k);
            WriteGuestU32(entry + 4, flags);
            return archive;
        }));
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return Lower(ReadWideText(a[0])) == Lower(ReadWideText(a[1])) ? 0u : 1u;
        }));
        Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            WriteGuestU32(a[1], ReadCompact(c, a[0]));
            return a[0];
        }));
        Fake(0x18000, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t n = ReadGuestU32(a[0] + 4), data = AllocData(8 * n + 8);
            heap_blocks[data] = 8 * n + 8;
            std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(a[0])), 8 * n);
            WriteWords(c->ecx, {data, n, n});
            return c->ecx;
        }));

        // Classes: the package class, the metaclass and object112_base, already registered.
        package_class = AllocData(1280);
        metaclass = AllocData(1280);
        object112 = AllocData(1280);
        WriteGuestU32(kPackageClassGlobal, package_class);
        WriteGuestU32(kMetaclassGlobal, metaclass);
        WriteGuestU32(kObject112Global, object112);
        // Their headers as static registration leaves them: no loader, no outer, no flags, no super.
        for (uint32_t k : {package_class, metaclass, object112})
            WriteWords(k + 4, {0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, metaclass, 0});
        Fake(0x11ac0, [this](GuestContext* c) {
            c->eax = metaclass;
            c->esp += 4;
        });
        Fake(0x198d0, [this](GuestContext* c) {
            c->eax = object112;
            c->esp += 4;
        });
        Fake(0x11c60, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                if (k == a[0]) return 1u;
            return 0u;
        }));

        // The object system.
        for (uint32_t a : {0x36b00u, 0x39020u, 0x36cb0u, 0x3b650u})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                steps.push_back({a, c->ecx});
                return c->ecx;
            }));
        Fake(0x18080, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        Fake(0x38c50, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            return Text(u"full " + U16(c->ecx));
        }));
        Fake(0x38f10, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            WriteWords(c->ecx + 16, {a[0], a[1]});
            return 0u;
        }));
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t object = MakeObject(a[0], a[1], a[2], a[3]);
            constructed.push_back({object, a});
            return object;
        }));
        Fake(0x3fd00, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return PackageObject(ReadWideText(a[1]));
        }));
        Fake(0x3b760, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            found_args = a;
            auto it = in_memory.find(Lower(ReadWideText(a[2])));
            return it != in_memory.end() ? it->second : 0u;
        }));
        Fake(0x43990, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
            linker_asks.push_back(a);
            auto it = linkers.find(a[0]);
            if (it == linkers.end()) throw TextThrown{0xBAD, {a[0]}};
            return it->second;
        }));
        Fake(0xe8990, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t n = ReadGuestU32(a[1] + 4) + 1, data = AllocData(28 * n);
            heap_blocks[data] = 28 * n;
            std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(a[1])), 28 * (n - 1));
            WriteWords(a[1], {data, n, n});
            return data + 28 * (n - 1);
        }));
        Fake(0x37b80, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            return ReadGuestU32(ReadGuestU32(kLoaderArray) + 4 * a[0]);
        }));

        // Texts, strings, devices and errors.
        for (auto [address, section] : {std::pair{0x318d0u, u'a'}, {0x31900u, u'b'}, {0x31930u, u'd'}})
            Fake(address, Cdecl(3, [this, section = section](GuestContext*, const std::vector<uint32_t>& a) {
                EXPECT_EQ(a[1], 0x29644cu);
                EXPECT_EQ(a[2], 0u);
                return Localized(section, a[0]);
            }));
        Fake(0x2f800, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            throw TextThrown{a[0], {a[1], a[2]}};
        }));
        Fake(0x2f910, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
            logs.push_back({a[0], a[1], {a[2], a[3], a[4], a[5]}});
            return 0u;
        }));
        Fake(0x2f8b0, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
            logs.push_back({a[0], a[2], {a[1], a[3], a[4], a[5]}});
            return 0u;
        }));
        for (uint32_t d : {kErrorDevice, kLogDevice, kCreationDevice}) WriteGuestU32(d, 0xDE0000 + (d & 0xFF));
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            MakeString(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        }));
        Fake(0x239f0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            MakeString(a[0], StringText(c->ecx) + ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x23a80, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            MakeString(a[0], StringText(c->ecx) + StringText(a[1]));
            return a[0];
        }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            MakeString(c->ecx, StringText(a[0]));
            return c->ecx;
        }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed_strings.push_back(c->ecx);
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        Fake(0x4b100, [](GuestContext* c) {
            guest::FpuPush(c, 2.5);
            c->esp += 4;
        });
        WriteDouble(0x22ff90, 1000.0);

        // The feedback device: slot 1 asks (answer), slot 4 shows a status line.
        feedback = AllocData(16);
        uint32_t fv = AllocData(32);
        WriteGuestU32(feedback, fv);
        WriteGuestU32(0x2c2efc, feedback);
        WriteGuestU32(fv + 4, FakeAt(Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          questions.push_back({a[1], a[2]});
                          return answer;
                      })));
        WriteGuestU32(fv + 16, FakeAt(Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          statuses.push_back({a[1], a[2], a[3], a[4]});
                          return 0u;
                      })));

        // The file manager hands out readers of the files.
        uint32_t manager = AllocData(16), mv = AllocData(16);
        WriteGuestU32(manager, mv);
        WriteGuestU32(0x2961a4, manager);
        WriteGuestU32(mv, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[1], 0u);
                          EXPECT_EQ(a[2], ReadGuestU32(kErrorDevice));
                          auto it = files.find(ReadWideText(a[0]));
                          return it == files.end() ? 0u : MakeReader(it->second);
                      })));
        reader_vtable = AllocData(4 * 20);
        auto slot = [&](uint32_t k, FakeFunction f) { WriteGuestU32(reader_vtable + 4 * k, FakeAt(f)); };
        slot(0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 deleted_readers.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        slot(1, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Reader& r = readers[c->ecx];
                 for (uint32_t k = 0; k < a[1]; ++k) {
                     bool in = r.pos < r.bytes.size();
                     WriteGuestU8(a[0] + k, in ? r.bytes[r.pos] : 0);
                     if (!in) WriteGuestU32(c->ecx + 44, 1);
                     ++r.pos;
                 }
                 return 0u;
             }));
        slot(10, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) { return readers[c->ecx].pos; }));
        slot(11, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return static_cast<uint32_t>(readers[c->ecx].bytes.size());
             }));
        slot(13, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 readers[c->ecx].pos = a[0];
                 readers[c->ecx].moves.push_back({13, a[0]});
                 return 0u;
             }));
        slot(16, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 readers[c->ecx].moves.push_back({16, a[0]});
                 return 0u;
             }));
        // The linker's own vtables: the archive part's operations that the loading reaches.
        uint32_t av = 0x230c40;
        WriteGuestU32(av + 4 * 1, 0x278e0);
        WriteGuestU32(av + 4 * 4, 0x283e0);
        WriteGuestU32(av + 4 * 6, 0x2c750);
        WriteGuestU32(av + 4 * 7, 0x2c5f0);
        WriteGuestU32(av + 4 * 10, 0x277e0);
        WriteGuestU32(av + 4 * 11, 0x27860);
        WriteGuestU32(av + 4 * 13, 0x27760);
        WriteWords(kLoaderArray, {0, 0, 0});
        WriteWords(kLoaded, {0, 0, 0});
        WriteGuestU32(kCounter, 0x100);
        answer = 1;
    }

    static std::u16string Lower(std::u16string t) {
        for (auto& ch : t) ch = static_cast<char16_t>(ch < 128 ? std::tolower(ch) : ch);
        return t;
    }
    uint32_t AddName(const std::u16string& text, uint32_t index) {
        uint32_t entry = AllocData(12 + 2 * static_cast<uint32_t>(text.size() + 1));
        WriteWideText(entry + 12, text);
        WriteGuestU32(name_array + 4 * index, entry);
        name_index[Lower(text)] = index;
        return index;
    }
    uint32_t Name(const std::u16string& text) { return name_index.at(Lower(text)); }
    std::u16string NameText(uint32_t index) { return ReadWideText(ReadGuestU32(name_array + 4 * index) + 12); }
    uint32_t Text(const std::u16string& t) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
        WriteWideText(a, t);
        return a;
    }
    uint32_t Localized(char16_t section, uint32_t key) {
        auto& slot = localized[{section, key}];
        if (slot == 0) slot = Text(std::u16string(1, section) + u":" + U16(key));
        return slot;
    }
    void MakeString(uint32_t slot, const std::u16string& t) {
        uint32_t n = t.empty() ? 0 : static_cast<uint32_t>(t.size() + 1), data = n ? Text(t) : 0;
        if (data) heap_blocks[data] = 2 * n;  // strings give their storage back through the allocator
        WriteWords(slot, {data, n, n});
    }
    std::u16string StringText(uint32_t slot) {
        return ReadGuestU32(slot + 4) ? ReadWideText(ReadGuestU32(slot)) : u"";
    }

    uint32_t ReadByte(GuestContext* c, uint32_t archive) {
        uint32_t cell = c->esp - 64;
        guest::CallThiscall(c, 0xFE00FFF4, guest::VirtualTarget(archive, 1), archive, cell, 1u);
        return ReadGuestU8(cell);
    }
    uint32_t ReadCompact(GuestContext* c, uint32_t archive) {
        uint32_t b0 = ReadByte(c, archive), v = b0 & 0x3F;
        if (b0 & 0x40)
            for (int shift = 6;; shift += 7) {
                uint32_t b = ReadByte(c, archive);
                v |= (b & 0x7F) << shift;
                if (!(b & 0x80) || shift > 27) break;
            }
        return b0 & 0x80 ? 0u - v : v;
    }

    uint32_t MakeReader(const std::vector<uint8_t>& bytes) {
        uint32_t r = AllocData(64);
        WriteGuestU32(r, reader_vtable);
        readers[r] = Reader{bytes};
        return r;
    }
    uint32_t MakeObject(uint32_t klass, uint32_t outer, uint32_t name, uint32_t flags) {
        uint32_t object = AllocData(64), vtable = AllocData(4 * 32);
        // As the construction leaves it: the header, then its values zeroed (no defaults).
        WriteWords(object, {vtable, 0, 0, 0, 0, 0xFFFFFFFF, outer, flags, name, klass, 0, 0, 0, 0, 0, 0});
        WriteGuestU32(vtable + 4 * 10, serialize_slot);
        WriteGuestU32(vtable + 4 * 24, class_slot);
        return object;
    }
    uint32_t PackageObject(const std::u16string& text) {
        auto it = packages.find(Lower(text));
        if (it != packages.end()) return it->second;
        uint32_t name = name_index.count(Lower(text)) ? Name(text) : AddName(text, next_name++);
        uint32_t p = AllocData(52);
        WriteWords(p + 16, {0, 0xFFFFFFFF, 0, 0, name, package_class});
        return packages[Lower(text)] = p;
    }

    // Runs the constructor on a fresh linker for the root package of `name`.
    uint32_t Construct(const std::u16string& name, const Package& p, uint32_t load_flags = 0x80) {
        files[name + u".pkg"] = p.Build();
        uint32_t linker = AllocData(1260 + 16);
        WriteGuestU32(linker + 1260, 0x5AFE5AFE);
        EXPECT_EQ(CallThiscall(0x2be40, linker, {PackageObject(name), Text(name + u".pkg"), load_flags}), linker);
        EXPECT_EQ(ReadGuestU32(linker + 1260), 0x5AFE5AFEu);
        linkers[PackageObject(name)] = linker;
        return linker;
    }
    // Runs `f`, expecting it to end in an exception of type E; puts the stack back.
    template <typename E, typename F>
    E Expect(F f) {
        uint32_t head = ReadGuestU32(kpcr);
        try {
            f();
        } catch (const E& e) {
            ctx.esp = kStackTop;
            WriteGuestU32(kpcr, head);
            return e;
        }
        ADD_FAILURE() << "no exception";
        return E{};
    }
    std::vector<uint32_t> LoaderArray() {
        return ReadWords(ReadGuestU32(kLoaderArray), ReadGuestU32(kLoaderArray + 4));
    }
    uint32_t ReaderOf(uint32_t linker) { return ReadGuestU32(linker + 1256); }
    uint32_t ImportAt(uint32_t linker, uint32_t i) { return ReadGuestU32(linker + 120) + 28 * i; }
    uint32_t ExportAt(uint32_t linker, uint32_t i) { return ReadGuestU32(linker + 132) + 36 * i; }
    std::vector<Log> LogsOf(uint32_t format) {
        std::vector<Log> out;
        for (const Log& l : logs)
            if (l.format == format) out.push_back(l);
        return out;
    }

    uint32_t name_array = 0, next_name = 1000;
    std::map<std::u16string, uint32_t> name_index, packages, in_memory;
    std::map<std::u16string, std::vector<uint8_t>> files;
    std::map<uint32_t, Reader> readers;
    std::map<uint32_t, uint32_t> linkers;
    std::map<std::pair<char16_t, uint32_t>, uint32_t> localized;
    uint32_t package_class = 0, metaclass = 0, object112 = 0, feedback = 0, reader_vtable = 0;
    uint32_t serialize_slot = 0, class_slot = 0, answer = 1;
    std::vector<Log> logs;
    std::vector<std::vector<uint32_t>> questions, statuses, linker_asks;
    std::vector<std::pair<uint32_t, uint32_t>> steps, deleted_readers;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructed;
    std::vector<uint32_t> found_args, destroyed_strings;
};

// The bucket of an export, from the description's formula over the engine names.
uint32_t Bucket(uint32_t object, uint32_t class_package, uint32_t class_name) {
    if (class_package == kEditor) class_package = kEngine;
    return (object + 31 * class_package + 7 * class_name) & 0xFF;
}

// ---------------------------------------------------------------------------
// Loading a package

// Names 0 Core 1 Package 2 Engine 3 Texture 4 Outer 5 Inner 6 Skipped 7 Wood 8 Mesh 9 Class.
Package Sample() {
    Package p;
    p.names = {{"Core", kKeep}, {"Package", kKeep}, {"Engine", kKeep}, {"Texture", kKeep | 0x7},
               {"Outer", kKeep}, {"Inner", kKeep},  {"Skipped", 0x20007}, {"Wood", kKeep},
               {"Mesh", kKeep}, {"Class", kKeep}};
    // Import 0: package Engine; 1: Engine.Outer (a package); 2: Engine.Outer.Inner, a Texture.
    p.imports = {{0, 1, 0, 2}, {0, 1, -1, 4}, {2, 3, -2, 5}};
    // Export 0: a class Mesh; 1 and 2: Wood of class Mesh (one bucket); 3: Wood, a Texture
    // of the import; 4: Skipped, without a class.
    p.exports = {{0, 0, 0, 8, 0x70005, 0},    {1, 0, 0, 7, 0x10004, 5, 300}, {1, 0, 0, 7, 0x10004, 0},
                 {-3, 0, 0, 7, 0x10004, 0}, {0, 0, 0, 6, 0x10000, 0}};
    return p;
}

TEST_F(LoadTest, ConstructorReadsTheTablesAndBuildsTheHash) {
    Package p = Sample();
    p.version = 0x00170044;  // licensee 0x17 on version 68
    uint32_t linker = Construct(u"Game", p);
    // The archive part: the version and licensee of the file, reading state.
    EXPECT_EQ(ReadWords(linker + 164, 12),
              (std::vector<uint32_t>{0x230c40, 68, 400, 0x17, 1, 0, 0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(ReadGuestU32(linker), 0x230c90u);
    EXPECT_EQ(ReadGuestU32(linker + 144), 1u);
    EXPECT_EQ(ReadGuestU32(linker + 212), 0x80u);
    EXPECT_EQ(ReadGuestU32(linker + 216), 0u);  // imports not verified under 0x80
    EXPECT_EQ(ReadWords(linker + 1244, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(PackageObject(u"Game") + 48), 0x00C0FFEEu);
    EXPECT_EQ(LoaderArray(), (std::vector<uint32_t>{linker}));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0][0], 0u);
    EXPECT_EQ(ReadWideText(statuses[0][2]), u"b:" + U16(0x230c1c));
    EXPECT_EQ(ReadWideText(statuses[0][3]), u"Game.pkg");
    EXPECT_TRUE(questions.empty());
    // Names: a name outside the context flags is 0 and never reaches the name table.
    std::vector<uint32_t> names = ReadWords(ReadGuestU32(linker + 108), ReadGuestU32(linker + 112));
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names[0], kCore);
    EXPECT_EQ(names[1], kPackageName);
    EXPECT_EQ(names[2], kEngine);
    EXPECT_EQ(names[6], 0u);
    EXPECT_EQ(name_index.count(u"skipped"), 0u);
    EXPECT_EQ(NameText(names[5]), u"Inner");
    // Imports with their outers; exports with their sizes and offsets.
    ASSERT_EQ(ReadGuestU32(linker + 124), 3u);
    EXPECT_EQ(ReadWords(ImportAt(linker, 2), 7),
              (std::vector<uint32_t>{kEngine, names[3], 0xFFFFFFFE, names[5], 0, ReadGuestU32(ImportAt(linker, 2) + 20),
                                     0xFFFFFFFF}));
    ASSERT_EQ(ReadGuestU32(linker + 136), 5u);
    EXPECT_EQ(ReadWords(ExportAt(linker, 1), 8),
              (std::vector<uint32_t>{1, 0, 0, names[7], 0x10004, 5, 300, 0}));
    // The hash, against the formula: every export in its bucket's chain, highest first.
    std::map<uint32_t, std::vector<uint32_t>> chains;
    auto class_of = [&](uint32_t i) -> std::pair<uint32_t, uint32_t> {
        int32_t c = p.exports[i].class_index;
        if (c == 0) return {kCore, kClassName};
        if (c > 0) return {Name(u"Game"), names[p.exports[c - 1].name]};
        const auto& imp = p.imports[-c - 1];
        return {names[p.imports[-imp.package - 1].name], names[imp.name]};
    };
    for (uint32_t i = 5; i-- > 0;) {
        auto [package, klass] = class_of(i);
        chains[Bucket(names[p.exports[i].name], package, klass)].push_back(i);
    }
    for (uint32_t b = 0; b < 256; ++b) {
        std::vector<uint32_t> chain;
        for (int32_t x = static_cast<int32_t>(ReadGuestU32(linker + 220 + 4 * b)); x != -1;
             x = static_cast<int32_t>(ReadGuestU32(ExportAt(linker, x) + 32)))
            chain.push_back(static_cast<uint32_t>(x));
        EXPECT_EQ(chain, chains[b]) << b;
    }
    EXPECT_EQ(chains[Bucket(names[7], Name(u"Game"), names[8])], (std::vector<uint32_t>{2, 1}));
    // The lazy loaders and the verified flag start empty whatever the memory held.
    files[u"Again.pkg"] = p.Build();
    uint32_t again = AllocData(1260);
    WriteGuestU32(again + 216, 0xCD0);
    WriteWords(again + 1244, {0xCD1, 0xCD2, 0xCD3});
    CallThiscall(0x2be40, again, {PackageObject(u"Again"), Text(u"Again.pkg"), 0x80});
    EXPECT_EQ(ReadGuestU32(again + 216), 0u);
    EXPECT_EQ(ReadWords(again + 1244, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(LoadTest, ZeroCountsSeekNothingAndAnOldSummaryReadsItsHistory) {
    Package p;
    p.version = 60;
    uint32_t linker = Construct(u"Empty", p);
    // No table seek: only the history's return to the end of the summary.
    EXPECT_EQ(readers[ReaderOf(linker)].moves, (std::vector<std::pair<int, uint32_t>>{{13, 44}}));
    for (uint32_t table : {108u, 120u, 132u}) EXPECT_EQ(ReadGuestU32(linker + table + 4), 0u);
    for (uint32_t b = 0; b < 256; ++b) ASSERT_EQ(ReadGuestU32(linker + 220 + 4 * b), 0xFFFFFFFFu);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(ReadWords(linker + 100, 2), (std::vector<uint32_t>{1, 1}));  // one generation, room for one
    EXPECT_EQ(ReadWords(ReadGuestU32(linker + 96), 2), (std::vector<uint32_t>{0, 0}));
    // One record each: every table is sought and read.
    Package one;
    one.names = {{"Solo", kKeep}};
    one.imports = {{0, 0, 0, 0}};
    one.exports = {{0, 0, 0, 0, kKeep}};
    uint32_t single = Construct(u"Single", one);
    for (uint32_t table : {108u, 120u, 132u}) EXPECT_EQ(ReadGuestU32(single + table + 4), 1u) << table;
    EXPECT_EQ(NameText(ReadGuestU32(ReadGuestU32(single + 108))), u"Solo");
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(single + 120) + 12), Name(u"Solo"));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(single + 132) + 12), Name(u"Solo"));
}

TEST_F(LoadTest, VersionFiftyNineAsksAndARefusalThrowsTheText) {
    Package p = Sample();
    p.version = 59;
    uint32_t linker = Construct(u"Old", p);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(ReadWideText(questions[0][0]), u"d:" + U16(0x230be4));
    EXPECT_EQ(ReadWideText(questions[0][1]), u"Old.pkg");
    EXPECT_EQ(ReadGuestU32(linker + 112), 10u);
    answer = 0;
    files[u"Old2.pkg"] = p.Build();
    uint32_t second = AllocData(1260);
    auto thrown = Expect<GuestThrowReachedHost>(
        [&] { CallThiscall(0x2be40, second, {PackageObject(u"Old2"), Text(u"Old2.pkg"), 0x80}); });
    EXPECT_EQ(thrown.throw_info, 0x269490u);
    const uint32_t message = ReadGuestU32(thrown.object);
    EXPECT_EQ(message, Localized(u'a', 0x230c04));
    EXPECT_EQ(LoaderArray(), (std::vector<uint32_t>{linker}));
    EXPECT_EQ(ReadGuestU32(second + 144), 123456u);
}

TEST_F(LoadTest, AWrongTagIsRefusedAfterTheWholeSummary) {
    Package p = Sample();
    p.tag = 0x9E2A83C2;
    p.version = 67;
    files[u"Bad.pkg"] = p.Build();
    uint32_t linker = AllocData(1260);
    auto thrown = Expect<GuestThrowReachedHost>(
        [&] { CallThiscall(0x2be40, linker, {PackageObject(u"Bad"), Text(u"Bad.pkg"), 0x80}); });
    EXPECT_EQ(thrown.throw_info, 0x269490u);
    const uint32_t message = ReadGuestU32(thrown.object);
    EXPECT_EQ(message, Localized(u'a', 0x230c04));
    EXPECT_EQ(ReadGuestU32(PackageObject(u"Bad") + 48), 0x00C0FFEEu);   // flags copied first
    EXPECT_EQ(readers[ReaderOf(linker)].pos, 44u);                         // the old tail read, and back
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, feedback);
    EXPECT_EQ(logs[0].format, Localized(u'a', 0x230c0c));
    EXPECT_EQ(ReadWideText(logs[0].args[0]), u"Bad.pkg");
    EXPECT_TRUE(LoaderArray().empty());
    EXPECT_TRUE(deleted_readers.empty());  // the reader stays with the half-built linker
}

TEST_F(LoadTest, NoFileOrASecondLinkerOfTheRootIsRefusedBeforeTheSummary) {
    uint32_t linker = AllocData(1260);
    auto missing = Expect<TextThrown>([&] {
        CallThiscall(0x2be40, linker, {PackageObject(u"Nowhere"), Text(u"Nowhere.pkg"), 0x80});
    });
    EXPECT_EQ(missing.format, Localized(u'a', 0x230c34));
    uint32_t first = Construct(u"Twice", Sample());
    uint32_t second = AllocData(1260);
    auto twice = Expect<TextThrown>([&] {
        CallThiscall(0x2be40, second, {PackageObject(u"Twice"), Text(u"Twice.pkg"), 0x80});
    });
    EXPECT_EQ(twice.format, Localized(u'a', 0x230c24));
    EXPECT_EQ(ReadWideText(twice.args[0]), u"Twice");
    EXPECT_EQ(readers[ReaderOf(second)].pos, 0u);
    EXPECT_EQ(LoaderArray(), (std::vector<uint32_t>{first}));
}

TEST_F(LoadTest, DamagedCountsAreRefusedWithoutWritingPastTheTables) {
    struct Row {
        int k;
        int32_t count;
    } rows[] = {{0, -1}, {1, -5}, {2, static_cast<int32_t>(0x80000000)}, {2, 0x7FFFFFFF / 28 + 1},
                {1, 0x7FFFFFFF / 36 + 1}, {0, 0x20000000}};
    for (const Row& r : rows) {
        Package p = Sample();
        p.forced_counts[r.k] = r.count;
        std::u16string name = u"Hostile" + U16(r.k) + u"_" + U16(r.count);
        files[name + u".pkg"] = p.Build();
        uint32_t linker = AllocData(1260 + 16);
        WriteGuestU32(linker + 1260, 0x5AFE5AFE);
        auto thrown = Expect<GuestThrowReachedHost>(
            [&] { CallThiscall(0x2be40, linker, {PackageObject(name), Text(name + u".pkg"), 0x80}); });
        const uint32_t message = ReadGuestU32(thrown.object);
        EXPECT_EQ(message, Localized(u'a', 0x230c04)) << r.count;
        EXPECT_EQ(ReadGuestU32(linker + 1260), 0x5AFE5AFEu);
        for (uint32_t table : {108u, 120u, 132u}) EXPECT_EQ(ReadGuestU32(linker + table), 0u);  // none sized
        EXPECT_TRUE(LoaderArray().empty());
    }
}

// ---------------------------------------------------------------------------
// Name and object references, destruction

class ReferenceTest : public LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        // An object's serialise reads its export's size, or `bytes_read` when set.
        serialize_slot = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            serialized.push_back({c->ecx, ReadGuestU32(c->ecx + 28)});
            EXPECT_EQ(a[0], linker + 164);
            readers[ReaderOf(linker)].pos +=
                bytes_read != 0 ? bytes_read : ReadGuestU32(ExportAt(linker, ReadGuestU32(c->ecx + 20)) + 20);
            return 0u;
        }));
        class_slot = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            class_calls.push_back(c->ecx);
            return 0u;
        }));
        linker = Construct(u"Refs", Sample());
    }
    uint32_t bytes_read = 0;
    std::vector<std::pair<uint32_t, uint32_t>> serialized;
    std::vector<uint32_t> class_calls;
    // Reads a reference from `bytes` through the archive part's operation at `entry`.
    uint32_t Read(uint32_t entry, int32_t index, uint32_t initial = 0x77777777) {
        Reader& r = readers[ReaderOf(linker)];
        r.bytes = Bytes{}.compact(index).b;
        r.pos = 0;
        uint32_t variable = AllocData(4);
        WriteGuestU32(variable, initial);
        EXPECT_EQ(CallThiscall(entry, linker + 164, {variable}), linker + 164);
        return ReadGuestU32(variable);
    }
    uint32_t linker = 0;
};

TEST_F(ReferenceTest, NameIndicesOutsideTheTableAreFatalOrWarnings) {
    EXPECT_EQ(Read(0x2c5f0, 9), kClassName);
    EXPECT_EQ(Read(0x2c5f0, 6), 0u);  // filtered out when loaded: no report
    EXPECT_TRUE(logs.empty());
    struct Row {
        int32_t index;
        uint32_t lenient, load_flags;
        bool fatal;
    } rows[] = {{10, 0, 0x80, true},     {-1, 0, 0x80, true},      {10, 1, 0x80, false},
                {-1, 0, 0x1080, false},  {10, 0x400, 0x1080, false}};
    for (const Row& r : rows) {
        WriteGuestU32(kLenient, r.lenient);
        WriteGuestU32(linker + 212, r.load_flags);
        logs.clear();
        EXPECT_EQ(Read(0x2c5f0, r.index), r.fatal ? 0x77777777u : 0u);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].device, ReadGuestU32(r.fatal ? kErrorDevice : kLogDevice));
        EXPECT_EQ(logs[0].format, r.fatal ? 0x230d94u : 0x230d28u);
        if (!r.fatal) EXPECT_EQ(logs[0].args[0], 760u);
        std::vector<uint32_t> values(logs[0].args.begin() + (r.fatal ? 0 : 1), logs[0].args.begin() + (r.fatal ? 2 : 3));
        EXPECT_EQ(values, (std::vector<uint32_t>{static_cast<uint32_t>(r.index), 10}));
    }
}

TEST_F(ReferenceTest, ObjectReferencesNameExportsAndImports) {
    EXPECT_EQ(Read(0x2c750, 0), 0u);
    EXPECT_TRUE(constructed.empty());
    // Export 4 (reference 5) has no class: it becomes a class under the root.
    uint32_t object = Read(0x2c750, 5);
    ASSERT_EQ(constructed.size(), 1u);
    EXPECT_EQ(object, constructed[0].first);
    EXPECT_EQ(ReadGuestU32(ExportAt(linker, 4) + 28), object);
    // Import 2 (reference -3) has no source yet: nothing.
    EXPECT_EQ(Read(0x2c750, -3), 0u);
}

// An error passing either archive operation names it, then the linker's full name and the
// file's position at that moment.
TEST_F(ReferenceTest, AnErrorInAReferenceReadNamesTheLinkerAndTheFilePosition) {
    Fake(0x37fc0, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        uint32_t value = ReadCompact(c, a[0]);
        readers[ReaderOf(linker)].pos = 0x51C3;
        PassHostGuards(c);
        WriteGuestU32(a[1], value);
        return a[0];
    }));
    for (auto [entry, name] : {std::pair{0x2c5f0u, 0x230cfcu}, {0x2c750u, 0x230dc0u}}) {
        history.clear();
        Read(entry, 0);
        ASSERT_EQ(history.size(), 2u) << std::hex << entry;
        ExpectLines(history, {{0x229994, name}, {0x230ce8, history[1].args[1], 0x51C3}});
        EXPECT_EQ(ReadWideText(history[1].args[1]), u"full " + U16(linker));
    }
}

TEST_F(ReferenceTest, DeleteDestroysThroughEitherPointer) {
    for (uint32_t flags : {0u, 1u}) {
        for (bool through_archive : {false, true}) {
            uint32_t l = AllocData(1260);
            heap_blocks[l] = 1260;
            // Its arrays and file name empty, as a linker whose file was never read holds them.
            WriteWords(l + 96, {0, 0, 0});
            WriteWords(l + 108, {0, 0, 0, 0, 0, 0, 0, 0, 0});
            WriteWords(l + 148, {0, 0, 0});
            uint32_t list = AllocData(8);
            WriteWords(l + 1244, {list, 0, 2});
            heap_blocks[list] = 8;
            steps.clear();
            size_t calls = allocator_calls.size();
            uint32_t self = through_archive ? l + 164 : l;
            EXPECT_EQ(CallThiscall(through_archive ? 0x2c5e0u : 0x2c840u, self, {flags}), l);
            EXPECT_EQ(ReadGuestU32(l), 0x230850u);            // the base's, last
            EXPECT_EQ(ReadGuestU32(l + 164), 0x2295c0u);
            EXPECT_EQ(ReadWords(l + 1244, 3), (std::vector<uint32_t>{0, 0, 0}));
            ASSERT_GE(steps.size(), 2u);
            EXPECT_EQ(steps[0], (std::pair<uint32_t, uint32_t>{0x36cb0, l}));
            bool freed = false;
            for (size_t k = calls; k < allocator_calls.size(); ++k)
                freed |= allocator_calls[k].slot == 2 && allocator_calls[k].block == l;
            EXPECT_EQ(freed, flags == 1);
            heap_blocks.erase(l);
        }
    }
}

// ---------------------------------------------------------------------------
// Objects on demand

class CreateTest : public ReferenceTest {
protected:
    void SetUp() override {
        ReferenceTest::SetUp();
        WriteGuestU32(0x477d70, 0);
        WriteGuestU32(0x477d74, 0);
    }
    uint32_t Create(uint32_t i) { return CallThiscall(0x29be0, linker, {i}); }
};

TEST_F(CreateTest, IndexToObjectChecksBothTables) {
    EXPECT_EQ(CallThiscall(0x29f10, linker, {0}), 0u);
    EXPECT_EQ(CallThiscall(0x29f10, linker, {6}), 0u);  // export count + 1
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, ReadGuestU32(kErrorDevice));
    EXPECT_EQ(logs[0].format, Localized(u'a', 0x230754));
    EXPECT_EQ((std::vector<uint32_t>{logs[0].args[0], logs[0].args[1]}), (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(CallThiscall(0x29f10, linker, {0xFFFFFFFC}), 0u);  // -(import count) - 1
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].format, Localized(u'a', 0x230748));
    EXPECT_EQ((std::vector<uint32_t>{logs[1].args[0], logs[1].args[1]}), (std::vector<uint32_t>{3, 3}));
    EXPECT_TRUE(constructed.empty());
    EXPECT_NE(CallThiscall(0x29f10, linker, {5}), 0u);  // the last export
}

TEST_F(CreateTest, AnExportIsMadeOnceWithItsClassPreloadedAndLogged) {
    // Export 1: Wood of class export 0 (Mesh, a class without a class of its own).
    uint32_t wood = Create(1);
    ASSERT_EQ(constructed.size(), 2u);
    uint32_t mesh = constructed[0].first;
    EXPECT_EQ(constructed[0].second,
              (std::vector<uint32_t>{metaclass, PackageObject(u"Refs"), Name(u"Mesh"), (0x70005u & 0x67F0025) | 0x1000200,
                                     0, ReadGuestU32(kErrorDevice)}));
    EXPECT_EQ(class_calls, (std::vector<uint32_t>{mesh}));  // a class: its slot 24
    EXPECT_EQ(constructed[1].second[0], mesh);
    EXPECT_EQ(constructed[1].second[3], 0x1010204u);
    EXPECT_EQ(ReadWords(wood + 16, 2), (std::vector<uint32_t>{linker, 1}));
    EXPECT_EQ(ReadWords(ReadGuestU32(kLoaded), ReadGuestU32(kLoaded + 4)), (std::vector<uint32_t>{mesh, wood}));
    // The class was preloaded through the archive part before Wood was made.
    EXPECT_EQ(serialized, (std::vector<std::pair<uint32_t, uint32_t>>{{mesh, 0x1078005}}));
    std::vector<Log> created = LogsOf(0x230664);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1].device, ReadGuestU32(kCreationDevice));
    EXPECT_EQ(created[1].args[0], 776u);
    EXPECT_EQ(Create(1), wood);
    EXPECT_EQ(constructed.size(), 2u);
}

// An error while an export's object is made names the routine, then the export's name text
// and the file's position at that moment.
TEST_F(CreateTest, AnErrorMakingAnExportNamesItAndTheFilePosition) {
    Fake(0x3e960, Cdecl(6, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        readers[ReaderOf(linker)].pos = 0x6E2F;
        PassHostGuards(c);
        return MakeObject(a[0], a[1], a[2], a[3]);
    }));
    EXPECT_NE(Create(0), 0u);  // Mesh: a class under the root, so no other guard is open
    ExpectLines(history, {{0x229994, 0x230630}, {0x230620, ReadGuestU32(name_array + 4 * Name(u"Mesh")) + 12, 0x6E2F}});
}

// A structure (an instance of object112_base) takes its super structure from its export's
// super reference; one whose reference is 0 keeps none.
TEST_F(CreateTest, AStructureGetsItsSuperFromTheExport) {
    uint32_t mesh = Create(0);
    WriteGuestU32(mesh + 40, object112);         // Mesh derives from object112_base
    WriteGuestU32(ExportAt(linker, 1) + 4, 3);   // Wood's super: export 2
    uint32_t wood = Create(1);
    const uint32_t super = ReadGuestU32(ExportAt(linker, 2) + 28);
    EXPECT_NE(super, 0u);
    EXPECT_EQ(ReadGuestU32(wood + 40), super);
    EXPECT_EQ(ReadGuestU32(super + 40), 0u);
    EXPECT_EQ(class_calls, (std::vector<uint32_t>{mesh}));  // structures are not classes
    // Preloading the structure reads its super first; the super, a structure without one
    // of its own, is read alone.
    serialized.clear();
    CallThiscall(0x283e0, linker + 164, {wood});
    ASSERT_EQ(serialized.size(), 2u);
    EXPECT_EQ(serialized[0].first, super);
    EXPECT_EQ(serialized[1].first, wood);
}

TEST_F(CreateTest, ContextFlagsAndTheRefusedClassGiveNothing) {
    WriteGuestU32(ExportAt(linker, 2) + 16, 0x20004);  // outside the context
    EXPECT_EQ(Create(2), 0u);
    EXPECT_EQ(ReadGuestU32(ExportAt(linker, 2) + 28), 0u);
    WriteGuestU32(linker + 160, 0x20000);  // other context flags: now it is made
    EXPECT_NE(Create(2), 0u);
    // A class named 162 is refused.
    WriteGuestU32(linker + 160, 0x10000);
    uint32_t refused = MakeObject(metaclass, 0, kRefused, 0);
    WriteGuestU32(ExportAt(linker, 0) + 28, refused);
    EXPECT_EQ(Create(1), 0u);
    // A class whose own class is not the metaclass fails line 765.
    WriteGuestU32(refused + 36, package_class);
    EXPECT_EQ(Expect<AssertStop>([&] { Create(1); }).line, 765u);
}

// Reading the class may make the very export being created: that object is returned
// and no second one is made.
TEST_F(CreateTest, AnExportMadeWhileItsClassIsReadIsNotMadeTwice) {
    uint32_t inner = 0;
    serialize_slot = FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        if (inner == 0) {
            guest::CallThiscall(c, 0xFE00FFF4, 0x29be0u, linker, 1u);
            inner = c->eax;
        }
        return 0u;
    }));
    uint32_t wood = Create(1);
    EXPECT_NE(inner, 0u);
    EXPECT_EQ(wood, inner);
    ASSERT_EQ(constructed.size(), 2u);  // the class Mesh, then Wood once
    EXPECT_EQ(ReadGuestU32(ExportAt(linker, 1) + 28), wood);
    EXPECT_EQ(ReadGuestU32(kLoaded + 4), 2u);
}

TEST_F(CreateTest, ImportsComeFromTheirSourceLinkerAndCountOnce) {
    uint32_t import = ImportAt(linker, 2);
    EXPECT_EQ(CallThiscall(0x29e50, linker, {2}), 0u);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x100u);
    uint32_t source = Construct(u"Source", Sample());
    WriteWords(import + 20, {source, 3});
    uint32_t object = CallThiscall(0x29e50, linker, {2});
    EXPECT_EQ(object, ReadGuestU32(ExportAt(source, 3) + 28));
    EXPECT_NE(object, 0u);
    EXPECT_EQ(CallThiscall(0x29e50, linker, {2}), object);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x101u);
}

// An import without a source linker, and a preload of no object: should the report return,
// the export would be made by a linker at address 0, or the object's flags written there,
// so the program stops right after it.
TEST_F(CreateTest, NoSourceLinkerOrNoObjectStopsAfterTheAssertion) {
    const auto reporting = [](GuestContext* c, const std::vector<uint32_t>& a) {
        std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
        return 0u;
    };
    WriteWords(ImportAt(linker, 2) + 20, {0, 3});
    EXPECT_DEATH(
        {
            Fake(kAssertFail, Cdecl(3, reporting));
            CallThiscall(0x29e50, linker, {2});
        },
        "assertion from 0x29e9a: 0x23059c 817\n.*cannot go on: linker_create_import: the import has no source linker");
    EXPECT_DEATH(
        {
            Fake(kAssertFail, Cdecl(3, reporting));
            CallThiscall(0x283e0, linker + 164, {0});
        },
        "assertion from 0x28440: 0x229ca4 683\n.*cannot go on: linker_preload_object: no object to preload");
}

TEST_F(CreateTest, PreloadReadsTheDataUnderFlag8000AndPutsThePositionBack) {
    uint32_t mesh = Create(0);
    uint32_t wood = Create(1);
    // Wood is a structure whose super is another pending object of this linker.
    uint32_t super = Create(2);
    WriteGuestU32(wood + 36, object112);
    WriteGuestU32(wood + 40, super);
    WriteGuestU32(ExportAt(linker, 2) + 20, 300);
    WriteGuestU32(ExportAt(linker, 2) + 24, 9);
    Reader& r = readers[ReaderOf(linker)];
    r.pos = 77;
    WriteGuestU32(ExportAt(linker, 1) + 20, 5);
    r.moves.clear();
    logs.clear();
    WriteGuestU8(ReaderOf(linker) + 11, 0);
    WriteGuestU32(ReaderOf(linker) + 48, 0);
    CallThiscall(0x283e0, linker + 164, {wood});
    serialized.erase(serialized.begin());  // Mesh, preloaded as the class
    EXPECT_EQ(serialized, (std::vector<std::pair<uint32_t, uint32_t>>{{super, 0x1018004}, {wood, 0x1018004}}));
    EXPECT_EQ(ReadGuestU32(wood + 28) & 0x8200, 0u);
    EXPECT_EQ(r.moves, (std::vector<std::pair<int, uint32_t>>{{13, 9}, {16, 300}, {13, 77}, {13, 300}, {16, 5},
                                                               {13, 77}}));
    EXPECT_EQ(r.pos, 77u);
    EXPECT_TRUE(LogsOf(Localized(u'a', 0x2301e4)).empty());
    EXPECT_TRUE(LogsOf(0x230138).empty());  // no trace with the reader's fields as they are
    // A size mismatch is reported; the position goes back all the same.
    WriteGuestU32(mesh + 28, ReadGuestU32(mesh + 28) | 0x200);
    WriteGuestU32(ExportAt(linker, 0) + 20, 40);
    WriteGuestU32(ExportAt(linker, 0) + 24, 1000);
    bytes_read = 41;
    CallThiscall(0x283e0, linker + 164, {mesh});
    std::vector<Log> mismatch = LogsOf(Localized(u'a', 0x2301e4));
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].device, ReadGuestU32(kErrorDevice));
    EXPECT_EQ(ReadWideText(mismatch[0].args[0]), u"full " + U16(mesh));
    EXPECT_EQ((std::vector<uint32_t>{mismatch[0].args[1], mismatch[0].args[2]}), (std::vector<uint32_t>{41, 40}));
    EXPECT_EQ(r.pos, 77u);
}

// An error while an object's data are read names the inner guard with the object, the
// reader's position (asked twice, after its total size) and the export's place in the
// file, then the outer guard.
TEST_F(CreateTest, AnErrorReadingAnObjectNamesItsPlaceInTheFile) {
    Fake(0x302a0, Recorder(7, &history));
    uint32_t mesh = Create(0);
    WriteGuestU32(mesh + 28, ReadGuestU32(mesh + 28) | 0x200);
    WriteGuestU32(ExportAt(linker, 0) + 20, 0x2C);
    WriteGuestU32(ExportAt(linker, 0) + 24, 0x3D);
    std::vector<uint32_t> asked, asked_by_guards;
    uint32_t position = 0;
    WriteGuestU32(reader_vtable + 40, FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                      asked.push_back(10);
                      return position++;
                  })));
    WriteGuestU32(reader_vtable + 44, FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                      asked.push_back(11);
                      return 0x7A11u;
                  })));
    WriteGuestU32(ReadGuestU32(mesh) + 40, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      asked.clear();
                      history.clear();
                      position = 0x5100;
                      PassHostGuards(c);
                      asked_by_guards = asked;
                      return 0u;
                  })));
    CallThiscall(0x283e0, linker + 164, {mesh});
    EXPECT_EQ(asked_by_guards, (std::vector<uint32_t>{11, 10, 10}));
    ASSERT_EQ(history.size(), 3u);
    ExpectLines(history, {{0x229994, 0x2301cc},
                          {0x2301a0, history[1].args[1], 0x5101, 0x5100, 0x7A11, 0x3D, 0x2C},
                          {0x229994, 0x230108}});
    EXPECT_EQ(ReadWideText(history[1].args[1]), u"full " + U16(mesh));
}

TEST_F(CreateTest, PreloadHandsOtherObjectsOnAndTracesAsTheReaderAsks) {
    uint32_t wood = Create(1);
    // Another linker's object goes to that linker's slot 4; one without loader is left alone.
    uint32_t other = AllocData(1260), ov = AllocData(64);
    WriteGuestU32(other + 164, ov);
    std::vector<uint32_t> handed;
    WriteGuestU32(ov + 16, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      handed = {c->ecx, a[0]};
                      return 0u;
                  })));
    uint32_t foreign = MakeObject(metaclass, 0, 1, 0x200);
    WriteGuestU32(foreign + 16, other);
    CallThiscall(0x283e0, linker + 164, {foreign});
    EXPECT_EQ(handed, (std::vector<uint32_t>{other + 164, foreign}));
    WriteGuestU32(foreign + 16, 0);
    size_t serialized_before = serialized.size();
    CallThiscall(0x283e0, linker + 164, {foreign});
    EXPECT_EQ(serialized.size(), serialized_before);
    // The trace: (running flag, 0x477d70, 0x477d74, reader +11 low bits, reader +48, its +48).
    struct Row {
        uint32_t running, startup70, startup74, mode;
        bool n, n_next;
        bool traced;
    } rows[] = {{1, 0, 1, 0x01, false, false, true}, {1, 0, 0, 0x03, true, false, false},
                {1, 0, 0, 0x08, true, false, false}, {1, 0, 0, 0, true, false, true},
                {1, 0, 0, 0, true, true, false},     {1, 0, 0, 0x10, false, false, false},
                {0, 0, 1, 1, false, false, false},   {0, 1, 0, 1, false, false, false},
                {0, 0, 0, 1, false, false, true}};
    uint32_t reader = ReaderOf(linker), n = AllocData(64);
    for (const Row& row : rows) {
        WriteGuestU32(0x2c5144, row.running);
        WriteGuestU32(0x477d70, row.startup70);
        WriteGuestU32(0x477d74, row.startup74);
        WriteGuestU8(reader + 11, row.mode);
        WriteGuestU32(reader + 48, row.n ? n : 0);
        WriteGuestU32(n + 48, row.n_next ? 1 : 0);
        logs.clear();
        CallThiscall(0x283e0, linker + 164, {wood});
        std::vector<Log> traces = LogsOf(0x230138);
        ASSERT_EQ(traces.size(), row.traced ? 1u : 0u) << row.mode;
        if (row.traced) {
            EXPECT_EQ(traces[0].device, ReadGuestU32(kLogDevice));
            EXPECT_EQ(ReadWideText(traces[0].args[0]), u"Refs.pkg");
        }
    }
}

// ---------------------------------------------------------------------------
// Verification, creation by name, destroy, lazy loaders

TEST_F(CreateTest, CreateByNameFindsCreatesOrComplains) {
    uint32_t mesh = Create(0);
    WriteGuestU32(mesh + 24, PackageObject(u"Refs"));
    uint32_t wood = Name(u"Wood");
    EXPECT_EQ(CallThiscall(0x2b1b0, linker, {mesh, wood, 0x10, 1}), 0xFFFFFFFFu);
    EXPECT_EQ(constructed.size(), 1u);
    uint32_t made = CallThiscall(0x2b1b0, linker, {mesh, wood, 0, 1});
    EXPECT_EQ(made, ReadGuestU32(ExportAt(linker, 2) + 28));  // the chain's first: the higher index
    uint32_t missing = Name(u"Texture");
    EXPECT_EQ(CallThiscall(0x2b1b0, linker, {mesh, missing, 0x10, 0}), 0u);
    auto thrown = Expect<TextThrown>([&] { CallThiscall(0x2b1b0, linker, {mesh, missing, 0, 1}); });
    EXPECT_EQ(thrown.format, Localized(u'a', 0x230918));
    EXPECT_EQ(ReadWideText(thrown.args[0]), u"Mesh");
    EXPECT_EQ(ReadWideText(thrown.args[1]), u"Texture");
}

TEST_F(CreateTest, DestroyDetachesLeavesTheArrayAndDeletesTheReader) {
    uint32_t mesh = Create(0);
    uint32_t reader = ReaderOf(linker);
    // Listed twice, with another linker between.
    uint32_t data = AllocData(16);
    WriteWords(data, {linker, 0xAB, linker});
    WriteWords(kLoaderArray, {data, 3, 4});
    heap_blocks[data] = 16;
    uint32_t record = AllocData(16);
    WriteWords(record, {0, 0x1111, 0x2222, 0x3333});
    CallThiscall(0x2b460, linker + 164, {record});
    EXPECT_EQ(ReadWords(record + 4, 3), (std::vector<uint32_t>{linker + 164, readers[reader].pos, 0}));
    steps.clear();
    CallThiscall(0x2b2c0, linker);
    EXPECT_EQ(LoaderArray(), (std::vector<uint32_t>{0xAB}));
    EXPECT_EQ(ReadWords(mesh + 16, 2), (std::vector<uint32_t>{0, 0xFFFFFFFF}));
    EXPECT_EQ(ReadWords(record + 4, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(deleted_readers, (std::vector<std::pair<uint32_t, uint32_t>>{{reader, 1}}));
    EXPECT_EQ(ReaderOf(linker), 0u);
    EXPECT_EQ(steps.back(), (std::pair<uint32_t, uint32_t>{0x3b650, linker}));
    std::vector<Log> line = LogsOf(0x22ff60);
    ASSERT_EQ(line.size(), 1u);
    double t;
    uint64_t bits = line[0].args[0] | static_cast<uint64_t>(line[0].args[1]) << 32;
    std::memcpy(&t, &bits, 8);
    EXPECT_EQ(t, 2500.0);
    // Again without a reader: no delete, the destroy step still runs.
    steps.clear();
    CallThiscall(0x2b2c0, linker);
    EXPECT_EQ(deleted_readers.size(), 1u);
    EXPECT_EQ(steps.back(), (std::pair<uint32_t, uint32_t>{0x3b650, linker}));
}

TEST_F(CreateTest, DetachingALazyLoaderReportsAnyCountButOne) {
    uint32_t a = AllocData(16), b = AllocData(16);
    CallThiscall(0x2b460, linker + 164, {a});
    CallThiscall(0x2b460, linker + 164, {b});
    CallThiscall(0x2b460, linker + 164, {a});
    CallThiscall(0x2b530, linker + 164, {b});
    EXPECT_TRUE(LogsOf(0x2309d0).empty());
    CallThiscall(0x2b530, linker + 164, {a});
    WriteWords(b + 4, {0xB4, 0xB8, 0xBC});  // a record that is not listed is cleared all the same
    CallThiscall(0x2b530, linker + 164, {b});
    std::vector<Log> reports = LogsOf(0x2309d0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].args[0], 2u);
    EXPECT_EQ(reports[1].args[0], 0u);
    EXPECT_EQ(ReadWideText(reports[1].args[1]), u"Refs.pkg");
    EXPECT_EQ(ReadWords(b + 4, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(linker + 1248), 0u);
}

// ---------------------------------------------------------------------------
// The guards' names: an error passing at a given moment names each guard it passes,
// innermost first.

class GuardNameTest : public CreateTest {
protected:
    std::vector<uint32_t> GuardNames(GuestContext* c) {
        history.clear();
        PassHostGuards(c);
        std::vector<uint32_t> names;
        for (const RecordedCall& h : history)
            if (h.args[0] == 0x229994) names.push_back(h.args[1]);
        return names;
    }
    // Notes the guards open whenever they differ from the last ones noted; the fake's
    // registers stay as they were.
    void Note(GuestContext* c) {
        const uint32_t eax = c->eax, ecx = c->ecx, edx = c->edx;
        std::vector<uint32_t> names = GuardNames(c);
        c->eax = eax;
        c->ecx = ecx;
        c->edx = edx;
        if (noted.empty() || noted.back() != names) noted.push_back(names);
    }
    bool Noted(const std::vector<uint32_t>& names) const {
        return std::find(noted.begin(), noted.end(), names) != noted.end();
    }
    std::vector<std::vector<uint32_t>> noted;
};

TEST_F(GuardNameTest, EachOperationNamesItselfAndTheGuardsAroundIt) {
    uint32_t mesh = Create(0);
    // Creation: an import through its source's export, a reference through its export.
    Fake(0x3e960, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c);
             return MakeObject(a[0], a[1], a[2], a[3]);
         }));
    uint32_t source = Construct(u"Source", Sample());
    WriteWords(ImportAt(linker, 2) + 20, {source, 0});
    CallThiscall(0x29e50, linker, {2});
    CallThiscall(0x29f10, linker, {5});  // export 4
    // The export search under the creation by name, a miss compared against the renamed class.
    Fake(0x13660, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             Note(c);
             return 1u;
         }));
    WriteGuestU32(mesh + 24, PackageObject(u"Refs"));
    CallThiscall(0x2b1b0, linker, {mesh, Name(u"Texture"), 0, 0});
    // The detach of an export.
    Fake(0x38c50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             Note(c);
             return 1u;
         }));
    CallThiscall(0x28760, linker, {0});
    // The path texts.
    Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c);
             MakeString(c->ecx, ReadWideText(a[0]));
             return c->ecx;
         }));
    CallThiscall(0x28e50, linker, {AllocData(12), 1});
    CallThiscall(0x290d0, linker, {AllocData(12), 1, Text(u"Root")});
    // The serialise routines, under the root class's.
    Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             Note(c);
             return 0u;
         }));
    uint32_t archive = AllocData(64), archive_vtable = AllocData(64);
    WriteGuestU32(archive, archive_vtable);
    for (uint32_t slot : {5u, 6u, 7u})
        WriteGuestU32(archive_vtable + 4 * slot, FakeAt(Stdcall(slot == 5 ? 2 : 1, [archive](GuestContext*, const std::vector<uint32_t>&) {
                          return archive;
                      })));
    Fake(0x16650, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
    CallThiscall(0x2a030, linker, {archive});
    CallThiscall(0x2a910, linker, {archive});
    // The lazy loaders: attach asks the position, detach reports a record never attached,
    // and the detach of them all loads each first.
    uint32_t record = AllocData(16), record_vtable = AllocData(4);
    WriteGuestU32(record, record_vtable);
    WriteGuestU32(record_vtable, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      Note(c);
                      return 0u;
                  })));
    WriteGuestU32(reader_vtable + 40, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      Note(c);
                      return readers[c->ecx].pos;
                  })));
    CallThiscall(0x2b460, linker + 164, {record});
    Fake(0x2f910, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>&) {
             Note(c);
             return 0u;
         }));
    CallThiscall(0x2b530, linker + 164, {AllocData(16)});
    CallThiscall(0x2a0d0, linker, {1});
    // The destroy operation, at the time of its log line.
    Fake(0x4b100, [this](GuestContext* c) {
        Note(c);
        guest::FpuPush(c, 2.5);
        c->esp += 4;
    });
    CallThiscall(0x2b2c0, linker);

    const std::vector<std::vector<uint32_t>> expected = {
        {0x230630, 0x2306f8},            // export creation inside the import's
        {0x230630, 0x23072c},            // export creation inside the reference's
        {0x2300b0, 0x2308f0},            // the export search inside the creation by name
        {0x23023c},                      // the detach
        {0x2303bc},                      // the import's path text
        {0x230400},                      // the export's path text
        {0x230394, 0x230760},            // the linker's serialise inside the package linker's
        {0x230394, 0x2307d4},            // and inside the derived one's
        {0x22fe48, 0x230954},            // the position forwarder inside the attach
        {0x230990},                      // the detach of one lazy loader
        {0x230790},                      // the detach of them all
        {0x230928},                      // the destroy operation
    };
    for (const auto& names : expected) {
        EXPECT_TRUE(Noted(names)) << std::hex << names[0] << " " << names.back();
    }
}

// The constructor's steps each run under their own guard inside its outer one: the file
// reader, the summary (and its serialisers), the names, the imports, the exports, the
// registration with the import verification.
TEST_F(GuardNameTest, TheConstructorsStepsNameTheirGuards) {
    Package p = Sample();
    p.names.push_back({"Selfish", kKeep});
    p.imports = {{0, 1, 0, 10}};  // the package itself
    files[u"Selfish.pkg"] = p.Build();
    uint32_t manager_vtable = ReadGuestU32(ReadGuestU32(0x2961a4));
    uint32_t open = ReadGuestU32(manager_vtable);
    WriteGuestU32(manager_vtable, FakeAt([this, open](GuestContext* c) {
                      Note(c);
                      CallGuestIndirect(c, open);
                  }));
    WriteGuestU32(reader_vtable + 4, FakeAt([this, read = ReadGuestU32(reader_vtable + 4)](GuestContext* c) {
                      Note(c);
                      CallGuestIndirect(c, read);
                  }));
    Fake(0x3fd00, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c);
             return PackageObject(ReadWideText(a[1]));
         }));
    uint32_t self = AllocData(1260);
    linkers[PackageObject(u"Selfish")] = self;
    // Imports are bound (flag 0x80 clear).
    EXPECT_EQ(CallThiscall(0x2be40, self, {PackageObject(u"Selfish"), Text(u"Selfish.pkg"), 0}), self);
    const std::vector<std::vector<uint32_t>> expected = {
        {0x230bf0, 0x230b30},                                // the file reader
        {0x22fe9c, 0x23080c, 0x230bc8, 0x230b30},            // the summary
        {0x22fe9c, 0x22fe00, 0x23080c, 0x230bc8, 0x230b30},  // its generations
        {0x22fe9c, 0x230bb4, 0x230b30},                      // the names
        {0x22fe9c, 0x22fde0, 0x230b98, 0x230b30},            // an import record
        {0x230cfc, 0x22fde0, 0x230b98, 0x230b30},            // its names, read from the reader itself
        {0x22fe9c, 0x22fdc0, 0x230b7c, 0x230b30},            // an export record
        {0x230440, 0x2308a8, 0x2308d0, 0x230b64, 0x230b30},  // the imports bound
    };
    for (const auto& names : expected) {
        EXPECT_TRUE(Noted(names)) << std::hex << names[0] << " " << names[1];
    }
}

// ---------------------------------------------------------------------------
// Import resolution

class ResolveTest : public LoadTest {
protected:
    // The source package Engine (name 23): a package Outer with a Texture Wood in it, a
    // Texture Wood at the top, a Texture Stone that may not be imported, a Leaf of class
    // Brush from package Editor (24), a Wood of class NewClass, a class Mesh of its own and
    // a Leaf of that class. Editor holds a Texture Wood.
    void SetUp() override {
        LoadTest::SetUp();
        Package engine;
        engine.names = {{"Core", kKeep},  {"Package", kKeep}, {"Outer", kKeep},    {"Texture", kKeep},
                        {"Wood", kKeep},  {"Mesh", kKeep},    {"Stone", kKeep},    {"Editor", kKeep},
                        {"Brush", kKeep}, {"NewCls", kKeep}, {"Leaf", kKeep}};
        engine.imports = {{0, 1, 0, 7},  {0, 1, -1, 8}, {0, 1, 0, 0},
                          {0, 1, -3, 3}, {0, 1, -3, 1}, {0, 1, -3, 9}};
        engine.exports = {{-5, 0, 0, 2, 0x10004}, {-4, 0, 1, 4, 0x10004}, {-4, 0, 0, 4, 0x10004},
                          {-4, 0, 0, 6, 0x10000}, {-2, 0, 0, 10, 0x10004}, {-6, 0, 0, 4, 0x10004},
                          {0, 0, 0, 5, 0x10004},  {7, 0, 0, 10, 0x10004}};
        engine_linker = Construct(u"Engine", engine);
        Package editor;
        editor.names = {{"Wood", kKeep}, {"Core", kKeep}, {"Texture", kKeep}, {"Package", kKeep}};
        editor.imports = {{1, 3, 0, 1}, {1, 3, -1, 2}};
        editor.exports = {{-2, 0, 0, 0, 0x10004}};
        editor_linker = Construct(u"Editor", editor);
    }
    // The importing package, its imports named by their texts.
    struct Imp {
        std::string class_package, class_name;
        int32_t package;
        std::string name;
    };
    uint32_t Importer(std::vector<Imp> imps, uint32_t flags = 0x80) {
        Package p;
        std::map<std::string, int32_t> index;
        auto name = [&](const std::string& t) {
            if (!index.count(t)) {
                index[t] = static_cast<int32_t>(p.names.size());
                p.names.push_back({t, kKeep});
            }
            return index[t];
        };
        for (const Imp& i : imps) p.imports.push_back({name(i.class_package), name(i.class_name), i.package, name(i.name)});
        return Construct(u"Importer" + U16(++importers), p, flags);
    }
    void Resolve(uint32_t linker, uint32_t i) { CallThiscall(0x29400, linker, {i}); }
    std::vector<uint32_t> Bound(uint32_t linker, uint32_t i) { return ReadWords(ImportAt(linker, i) + 16, 3); }
    uint32_t engine_linker = 0, editor_linker = 0;
    int importers = 0;
};

TEST_F(ResolveTest, PackagesAndNestedImportsBindThroughTheOuterRule) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"},
                           {"Core", "Package", -1, "Outer"},
                           {"Core", "Texture", -2, "Wood"},
                           {"Core", "Texture", -1, "Wood"}});
    // The top-level Wood comes first in the chain and passes the rule (outer 0) for both.
    Resolve(l, 2);
    EXPECT_EQ(Bound(l, 0), (std::vector<uint32_t>{0, engine_linker, 0xFFFFFFFF}));  // no export of its name
    EXPECT_EQ(Bound(l, 1), (std::vector<uint32_t>{0, engine_linker, 0}));
    EXPECT_EQ(Bound(l, 2), (std::vector<uint32_t>{0, engine_linker, 2}));
    EXPECT_EQ(linker_asks[0], (std::vector<uint32_t>{PackageObject(u"Engine"), 0, 8, 0, 0}));
    Resolve(l, 2);  // bound already: nothing more asked
    EXPECT_EQ(linker_asks.size(), 1u);
    // Without it, Wood inside Outer binds the nested import but not the top-level one.
    WriteGuestU32(ExportAt(engine_linker, 2) + 12, Name(u"Mesh"));
    uint32_t m = Importer({{"Core", "Package", 0, "Engine"},
                           {"Core", "Package", -1, "Outer"},
                           {"Core", "Texture", -2, "Wood"},
                           {"Core", "Texture", -1, "Wood"}});
    Resolve(m, 2);
    EXPECT_EQ(Bound(m, 2), (std::vector<uint32_t>{0, engine_linker, 1}));
    Resolve(m, 3);
    EXPECT_EQ(ReadGuestU32(m + 124), 5u);  // reparented into Editor, where Wood is
    EXPECT_EQ(Bound(m, 3), (std::vector<uint32_t>{0, editor_linker, 0}));
}

TEST_F(ResolveTest, AnImportNamingZeroAnywhereIsLeftAlone) {
    // Otherwise the missing Nothing would be moved into Editor and then thrown as not found.
    for (uint32_t field : {0u, 4u, 12u}) {
        uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
        WriteGuestU32(ImportAt(l, 1) + field, 0);
        const std::vector<uint32_t> before = ReadWords(ImportAt(l, 1), 7);
        linker_asks.clear();
        logs.clear();
        Resolve(l, 1);
        EXPECT_EQ(ReadWords(ImportAt(l, 1), 7), before) << field;
        EXPECT_EQ(ReadGuestU32(l + 124), 2u) << field;
        EXPECT_TRUE(linker_asks.empty()) << field;
        EXPECT_TRUE(logs.empty()) << field;
    }
}

TEST_F(ResolveTest, Package23AcceptsAClassFrom24ButNotTheReverse) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Engine", "Brush", -1, "Leaf"},
                           {"Editor", "Brush", -1, "Leaf"}, {"Engine", "Mesh", -1, "Leaf"},
                           {"Editor", "Mesh", -1, "Leaf"}});
    WriteGuestU32(kLenient, 1);
    Resolve(l, 1);
    EXPECT_EQ(Bound(l, 1)[2], 4u);
    Resolve(l, 2);
    EXPECT_EQ(Bound(l, 2)[2], 4u);
    Resolve(l, 3);
    EXPECT_EQ(Bound(l, 3)[2], 7u);
    Resolve(l, 4);  // Mesh's package is Engine (23): no match for 24, in the same bucket
    EXPECT_EQ(Bound(l, 4)[2], 0xFFFFFFFFu);
    EXPECT_EQ(LogsOf(0x2304ec).size(), 1u);
}

TEST_F(ResolveTest, TheOldClassNameIsRenamedAndSearchedAgain) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "OldCls", -1, "Wood"}});
    Resolve(l, 1);
    EXPECT_EQ(ReadGuestU32(ImportAt(l, 1) + 4), Name(u"NewCls"));
    EXPECT_EQ(Bound(l, 1)[2], 5u);
}

TEST_F(ResolveTest, MissingObjectsWarnSubstituteOrThrow) {
    // Lenient switch: after the move into Editor, two logs, the package marked, no throw.
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
    WriteGuestU32(kLenient, 1);
    WriteGuestU32(PackageObject(u"Importer1") + 48, 0x70);  // the flags the file gave, without 0x8
    Resolve(l, 1);
    EXPECT_EQ(LogsOf(0x2304ec).size(), 1u);
    EXPECT_EQ(LogsOf(0x23055c).size(), 1u);
    for (uint32_t format : {0x2304ecu, 0x23055cu}) {
        EXPECT_EQ(ReadWideText(LogsOf(format)[0].args[0]), u"Texture");
        EXPECT_EQ(ReadWideText(LogsOf(format)[0].args[1]), u"Texture Editor.Nothing");
        EXPECT_EQ(ReadWideText(LogsOf(format)[0].args[2]), u"Editor.pkg");
    }
    EXPECT_EQ(ReadGuestU32(PackageObject(u"Importer1") + 48), 0x78u);
    EXPECT_EQ(Bound(l, 1), (std::vector<uint32_t>{0, editor_linker, 0xFFFFFFFF}));
    // Neither switch: the not-found error with the class name and the path.
    WriteGuestU32(kLenient, 0);
    uint32_t m = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
    auto thrown = Expect<TextThrown>([&] { Resolve(m, 1); });
    EXPECT_EQ(thrown.format, Localized(u'a', 0x230474));
    EXPECT_EQ(ReadWideText(thrown.args[0]), u"Texture");
    EXPECT_EQ(ReadWideText(thrown.args[1]), u"Texture Editor.Nothing");
    EXPECT_FALSE(destroyed_strings.empty());  // the path text goes with the error
    // Fallback switch: one substitute object, from the substitute package's linker.
    WriteGuestU32(kFallback, 1);
    Package sub;
    sub.names = {{"SubObj", kKeep}, {"Core", kKeep}, {"Texture", kKeep}, {"Package", kKeep}};
    sub.imports = {{1, 3, 0, 1}, {1, 3, -1, 2}};
    sub.exports = {{-2, 0, 0, 0, 0x10004}};
    uint32_t substitute = Construct(u"SubPkg", sub);
    uint32_t n = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
    logs.clear();
    Resolve(n, 1);
    EXPECT_EQ(LogsOf(0x2304a8).size(), 1u);
    EXPECT_EQ(Bound(n, 1), (std::vector<uint32_t>{0, substitute, 0}));
    EXPECT_EQ(ReadGuestU32(ImportAt(n, 1) + 12), Name(u"SubObj"));
    // A substitute that is missing too: tried once, then the error.
    WriteGuestU32(ExportAt(substitute, 0) + 12, Name(u"Wood"));
    uint32_t o = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
    logs.clear();
    const uint32_t format = Expect<TextThrown>([&] { Resolve(o, 1); }).format;
    EXPECT_EQ(format, Localized(u'a', 0x230474));
    EXPECT_EQ(LogsOf(0x2304a8).size(), 1u);
}

TEST_F(ResolveTest, NotImportableExportsThrowOrWarn) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Stone"}});
    auto thrown = Expect<TextThrown>([&] { Resolve(l, 1); });
    EXPECT_EQ(thrown.format, Localized(u'a', 0x230548));
    uint32_t m = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Stone"}}, 0x1080);
    WriteGuestU32(PackageObject(u"Importer2") + 48, 0x70);
    Resolve(m, 1);
    EXPECT_EQ(LogsOf(0x23055c).size(), 1u);
    EXPECT_EQ(ReadGuestU32(PackageObject(u"Importer2") + 48), 0x78u);  // the importing package marked
    EXPECT_EQ(Bound(m, 1)[2], 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(m + 124), 2u);  // no reparenting after a refused match
}

TEST_F(ResolveTest, InMemoryObjectsAndReparentingInto24) {
    uint32_t texture_class = MakeObject(metaclass, 0, Name(u"Texture"), 0);
    in_memory[u"texture"] = texture_class;
    in_memory[u"core"] = PackageObject(u"Core");
    uint32_t wood2 = MakeObject(texture_class, PackageObject(u"Engine"), 0, 0x4004004);
    in_memory[u"wood2"] = wood2;
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Wood2"}});
    Resolve(l, 1);
    EXPECT_EQ(Bound(l, 1), (std::vector<uint32_t>{wood2, engine_linker, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(kCounter), 0x101u);
    EXPECT_EQ(found_args[1], PackageObject(u"Engine"));
    // One without all three flags is not taken.
    in_memory[u"wood3"] = MakeObject(texture_class, PackageObject(u"Engine"), 0, 0x4000004);
    WriteGuestU32(kLenient, 1);
    uint32_t partial = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Wood3"}});
    Resolve(partial, 1);
    EXPECT_EQ(Bound(partial, 1)[0], 0u);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x101u);
    WriteGuestU32(kLenient, 0);
    // Missing directly inside package 23: a new outer import of package 24 (Editor).
    WriteGuestU32(ExportAt(engine_linker, 2) + 12, Name(u"Mesh"));
    uint32_t m = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Wood"}});
    Resolve(m, 1);
    ASSERT_EQ(ReadGuestU32(m + 124), 3u);
    EXPECT_EQ(ReadWords(ImportAt(m, 2), 4), (std::vector<uint32_t>{kCore, kPackageName, 0, kEditor}));
    EXPECT_EQ(ReadGuestU32(ImportAt(m, 1) + 8), 0xFFFFFFFDu);
    EXPECT_EQ(Bound(m, 1), (std::vector<uint32_t>{0, editor_linker, 0}));
    // Two levels deep in package 23, a missing object is not moved.
    WriteGuestU32(kLenient, 1);
    uint32_t deep = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Package", -1, "Outer"},
                              {"Core", "Texture", -2, "Nothing"}});
    Resolve(deep, 2);
    EXPECT_EQ(ReadGuestU32(deep + 124), 3u);
    EXPECT_EQ(Bound(deep, 2), (std::vector<uint32_t>{0, engine_linker, 0xFFFFFFFF}));
    WriteGuestU32(kLenient, 0);
    // A class with flag 0x40 makes a missing object quiet: moved, then left without a word.
    WriteGuestU32(texture_class + 1160, 0x40);
    uint32_t q = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
    logs.clear();
    Resolve(q, 1);
    EXPECT_EQ(ReadGuestU32(q + 124), 3u);
    EXPECT_EQ(Bound(q, 1), (std::vector<uint32_t>{0, editor_linker, 0xFFFFFFFF}));
    EXPECT_TRUE(logs.empty());
    WriteGuestU32(kFallback, 1);  // with the fallback switch, the quiet miss is logged
    uint32_t r = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
    Resolve(r, 1);
    ASSERT_EQ(LogsOf(0x23052c).size(), 2u);
    EXPECT_EQ(ReadWideText(LogsOf(0x23052c)[1].args[0]), u"Texture");
    EXPECT_EQ(ReadWideText(LogsOf(0x23052c)[1].args[1]), u"Texture Editor.Nothing");
    EXPECT_TRUE(LogsOf(0x2304a8).empty());
}

TEST_F(ResolveTest, BrokenOuterChainsFailAsNotFound) {
    struct Row {
        int32_t outer0, outer1;
    } rows[] = {{0, -2}, {-2, -1}, {0, -3}, {0, -100}, {0, INT32_MIN}};  // itself, a loop of two, past the table
    for (const Row& r : rows) {
        uint32_t l = Importer({{"Core", "Package", r.outer0, "Engine"}, {"Core", "Texture", r.outer1, "Wood"}});
        logs.clear();
        auto thrown = Expect<TextThrown>([&] { Resolve(l, 1); });
        EXPECT_EQ(thrown.format, Localized(u'a', 0x230474)) << r.outer1;
        ASSERT_EQ(LogsOf(0x2304ec).size(), 1u);
        // The class name, and no source file: the chain never reached a linker.
        EXPECT_EQ(ReadWideText(LogsOf(0x2304ec)[0].args[0]), u"Texture") << r.outer1;
        EXPECT_EQ(LogsOf(0x2304ec)[0].args[2], 0x2298a8u) << r.outer1;
        WriteGuestU32(kLenient, 1);
        const uint32_t package = PackageObject(u"Importer" + U16(importers));
        WriteGuestU32(package + 48, 0x70);
        Resolve(l, 1);
        EXPECT_EQ(Bound(l, 1)[2], 0xFFFFFFFFu);
        EXPECT_EQ(ReadGuestU32(package + 48), 0x78u);  // a warning that marks the importing package
        WriteGuestU32(kLenient, 0);
    }
}

TEST_F(ResolveTest, ADamagedSourceChainEndsTheSearch) {
    // The bucket of Texture Nothing in Engine leads to Stone, whose link loops on itself or
    // leaves the table: the search ends with nothing, as for a missing object.
    WriteGuestU32(kLenient, 1);
    for (uint32_t next : {3u, 1000u}) {
        uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Nothing"}});
        const uint32_t bucket = (Name(u"Texture") * 7 + Name(u"Nothing") + Name(u"Core") * 31) & 0xFF;
        WriteGuestU32(engine_linker + 220 + 4 * bucket, 3);
        WriteGuestU32(ExportAt(engine_linker, 3) + 32, next);
        Resolve(l, 1);
        EXPECT_EQ(ReadGuestU32(ImportAt(l, 1) + 24), 0xFFFFFFFFu) << next;
    }
}

// A caller's index at or past the table's count binds nothing: the record there (the table
// is cut short to one record here) is not looked at.
TEST_F(ResolveTest, AnIndexPastTheTableBindsNothing) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Wood"}});
    WriteGuestU32(l + 124, 1);
    linker_asks.clear();
    Resolve(l, 1);
    Resolve(l, 0xFFFFFFFF);
    EXPECT_TRUE(linker_asks.empty());
    EXPECT_EQ(ReadGuestU32(ImportAt(l, 1) + 24), 0xFFFFFFFFu);
}

// An import that names none (a name the file's context flags left out) in its class
// package, class name or object name is left as it is: no outer is resolved, no linker
// is asked for.
TEST_F(ResolveTest, AnImportNamingNoneIsLeftAsItIs) {
    for (int field = 0; field < 3; ++field) {
        Package p;
        p.names = {{"Core", kKeep}, {"Package", kKeep}, {"Engine", kKeep},
                   {"Texture", kKeep}, {"Wood", kKeep}, {"Gone", 0x20007}};
        Package::Import wood{0, 3, -1, 4};
        (field == 0 ? wood.class_package : field == 1 ? wood.class_name : wood.name) = 5;
        p.imports = {{0, 1, 0, 2}, wood};
        uint32_t l = Construct(u"Unnamed" + U16(static_cast<uint32_t>(field)), p);
        const std::vector<uint32_t> before = ReadWords(ImportAt(l, 1), 7);
        linker_asks.clear();
        Resolve(l, 1);
        EXPECT_EQ(ReadWords(ImportAt(l, 1), 7), before) << field;
        EXPECT_TRUE(linker_asks.empty()) << field;
    }
}

TEST_F(ResolveTest, VerificationResolvesAllOnceAndClearsTheFlag) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Wood"}});
    uint32_t package = PackageObject(u"Importer1");
    WriteGuestU32(package + 48, 0xF);
    CallThiscall(0x2b0b0, l);
    EXPECT_EQ(ReadGuestU32(package + 48), 0x7u);
    EXPECT_EQ(ReadGuestU32(l + 216), 1u);
    EXPECT_EQ(Bound(l, 1)[2], 2u);
    WriteGuestU32(package + 48, 0xF);
    CallThiscall(0x2b0b0, l);
    EXPECT_EQ(ReadGuestU32(package + 48), 0xFu);  // the second call only stores 1
    // The constructor verifies unless told not to.
    uint32_t m = Importer({{"Core", "Package", 0, "Engine"}, {"Core", "Texture", -1, "Wood"}}, 0);
    EXPECT_EQ(ReadGuestU32(m + 216), 1u);
    EXPECT_EQ(Bound(m, 1)[2], 2u);
}

TEST_F(ResolveTest, AnErrorCaughtFurtherOutTakesTheLinkerOutOfTheArray) {
    uint32_t l = Importer({{"Core", "Package", 0, "Nowhere"}});
    Fake(0x43990, [](GuestContext* c) {
        c->esp = kStackTop - 4;  // the stack of the frame that catches, further out
        throw GuestResume{0x1234};
    });
    EXPECT_EQ(LoaderArray().back(), l);
    Expect<GuestResume>([&] { CallThiscall(0x2b0b0, l); });
    for (uint32_t x : LoaderArray()) EXPECT_NE(x, l);
    EXPECT_EQ(ReadGuestU32(l + 216), 0u);
}

TEST_F(ResolveTest, TheCatchTurnsPackage23ToItsReplacementAndRetries) {
    uint32_t l = Importer({{"Core", "Package", 0, "Engine"}});
    // The filter over a thrown text while package 23 or another one loads.
    uint32_t frame = kStackTop - 0x400, pointers = AllocData(8), record = AllocData(32);
    WriteGuestU32(pointers, record);
    struct Row {
        uint32_t code, info, package;
        uint32_t verdict;
    } rows[] = {{0xE06D7363, 0x26950c, PackageObject(u"Engine"), 0x294d1},
                {0xE06D7363, 0x269490, PackageObject(u"Engine"), 0x294d1},
                {0xE06D7363, 0x26950c, PackageObject(u"Editor"), 0},
                {0xE06D7363, 0x123456, PackageObject(u"Engine"), 0},
                {0xC0000005, 0x26950c, PackageObject(u"Engine"), 0}};
    for (const Row& r : rows) {
        WriteWords(record, {r.code, 1, 0, 0, 3, 0x19930520, 0x5000, r.info});
        PrepareCall({});  // fills the stack below it: the frame's words go in after it
        WriteGuestU32(frame - 0x14, pointers);
        WriteGuestU32(frame - 0x28, r.package);
        ctx.esp = frame - 0x100;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0xFE00FFF4);
        ctx.ebp = frame;
        LookupGuestFunction(0x294fb)(&ctx);
        EXPECT_EQ(ctx.eax, r.verdict);
        const uint32_t package = ReadGuestU32(frame - 0x28);
        EXPECT_EQ(package, r.verdict ? PackageObject(u"Fallback23") : r.package);
    }
    // The retry: the frame as the routine built it, resumed with the replacement package.
    uint32_t replacement = PackageObject(u"Fallback23");
    linkers[replacement] = engine_linker;
    PrepareCall({0});
    ctx.ecx = l;
    uint32_t top = ctx.esp;
    guest::HostGuardEnter(&ctx, 0x230440);
    guest::SehFrameEnterWithRow(&ctx, 0x294fb, 0x294d1, 0x28);
    WriteGuestU32(ctx.ebp - 0x3C, l);
    WriteGuestU32(ctx.ebp - 0x2C, 1);
    WriteGuestU32(ctx.ebp - 0x28, replacement);
    WriteWords(ctx.ebp - 0x4C, {0, 0, 0});
    WriteWords(ctx.ebp - 0x34, {0, 0});  // depth and top-level package
    ctx.esp = ReadGuestU32(ctx.ebp - 0x18);
    ctx.eax = ctx.ecx = ctx.ebx = ctx.esi = ctx.edi = 0xBADBAD;
    LookupGuestFunction(0x294d1)(&ctx);
    EXPECT_EQ(ctx.esp, top + 8);  // returned past the argument
    EXPECT_EQ(linker_asks.back(), (std::vector<uint32_t>{replacement, 0, 8, 0, 0}));
    EXPECT_EQ(Bound(l, 0), (std::vector<uint32_t>{0, engine_linker, 0xFFFFFFFF}));
}

}  // namespace
