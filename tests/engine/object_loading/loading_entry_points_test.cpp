// Loading entry points: linkers found or created for a package or a file, objects by
// class, outer and dotted name under the load flags, the alias retry, classes checked
// against their base, and the reset of a package's linkers. A thrown text is caught as
// the guest runtime does: by the nearest try frame on the fs:[0] chain in its try state.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "../object_system/object_fakes.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/kit.h"

namespace {

// Guest addresses of the four entry points the tests call through CallCdecl. The routines that
// these call out to are replaced by fakes in SetUp.
constexpr uint32_t kGetLinker = 0x43990, kStaticLoad = 0x43e40, kClassLoad = 0x44190, kReset = 0x421f0;
// Guest addresses of globals. kLinkers is an array header of three words (data, count, capacity),
// the form Append writes; kDepth is a plain counter.
constexpr uint32_t kLinkers = 0x3850e8, kDepth = 0x385058, kAliasMap = 0x38104c, kMetaclassGlobal = 0x2f5a6c,
                   kPackageGlobal = 0x3850dc, kLinkerGlobal = 0x3850cc, kTransient = 0x385068;
// Each slot holds a device value, not the device itself. SetUp stores 0x1f10001 and 0x1f10002 in
// them, so an expectation can tell which of the two a call was given.
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;

// One call of the fake at 0x36370: flags, error text and format are its first three arguments, and
// args holds the texts after them, as many as the format is known to take.
struct Report {
    uint32_t flags;
    std::u16string error, format;
    std::vector<std::u16string> args;
};

// Runs the loading routines against host fakes. The maps are what the fakes answer from, the
// vectors record what the routines asked for, logged and threw. A test fills the maps, calls
// through Load or GetLinker or an entry address, then checks the vectors and that kDepth is back
// at 0. gtest builds a new fixture for each test, so nothing carries over between tests.
struct LoadingTest : ObjectSystemFixture {
    // Exception handler address of a try frame to the entry of its catch funclet. Throw passes
    // over a frame whose handler is not listed here, so a further routine with a catch needs its
    // pair added.
    std::map<uint32_t, uint32_t> catch_of{{0x19b4e0, 0x43dbf}, {0x19b4ec, 0x43fea}, {0x19b4f8, 0x4427b}};
    // Throw passes over these frames, so an error raised while a catch runs goes to a frame
    // further out instead of entering the same catch again.
    std::set<uint32_t> catching;  // frames whose catch runs
    std::vector<Report> reports;
    std::vector<std::u16string> thrown;  // formatted error texts
    // In detached, lazy, deleted and freed the return_address field holds ecx, the object the call
    // was made on, and not a return address; the tests compare it with linker addresses.
    std::vector<RecordedCall> log_events, logs, resets, detached, lazy, deleted, freed;
    std::vector<std::u16string> files_asked, linker_files;
    std::map<std::u16string, std::u16string> files;              // package or file name -> found path
    std::map<std::pair<uint32_t, std::u16string>, uint32_t> packages;  // (outer, name) -> package
    std::map<std::tuple<uint32_t, uint32_t, std::u16string>, uint32_t> memory;  // (class, outer, name)
    // The package half of the key is read from the linker's word at +40, so a linker offers the
    // exports of whichever package it was built for.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> exports;   // (package, name index) -> object
    // The order inside the vector is the order in which a failed load tries the aliases.
    std::map<uint32_t, std::vector<uint32_t>> aliases;            // name index -> alias name indices
    uint32_t package_class = 0, linker_vtable = 0, object_class = 0;
    bool allocate_fails = false;
    int created_objects = 0;

    // A null guest pointer becomes a visible text, so a missing argument fails a comparison
    // instead of being read through address 0.
    std::u16string Text(uint32_t a) { return a ? ReadWideText(a) : u"<null>"; }
    // Two bytes for each UTF-16 unit plus two for the terminator: "Core" takes 10 bytes.
    uint32_t Wide(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    // Valid on entry to a fake, while esp still points at the return address: argument 0 is at esp
    // + 4, argument 2 at esp + 12. Read the arguments before esp is moved.
    uint32_t Arg(GuestContext* c, int i) { return ReadGuestU32(c->esp + 4 + 4 * i); }

    // The runtime's catch: the first try frame out from `from` (exclusive when thrown out
    // of a catch) in its try state takes the text; unwind actions on the way run.
    [[noreturn]] void Throw(GuestContext* c, uint32_t text, bool from_handler) {
        // The fakes build no frame of their own, so ebp is still that of the guest routine that
        // threw. Frames below it are not candidates.
        const uint32_t from = c->ebp;
        // The first word of a record links to the next one out; 0 or 0xFFFFFFFF ends the chain.
        for (uint32_t r = ReadGuestU32(c->fs_base); r != 0 && r != 0xFFFFFFFFu; r = ReadGuestU32(r)) {
            // A record lies just below its routine's frame pointer: next at r, handler at r + 4,
            // try state at r + 8, frame at r + 12. For r = 0x1000 the frame is 0x100C and its
            // state is read at frame - 4 = 0x1008.
            const uint32_t handler = ReadGuestU32(r + 4), frame = r + 0xc;
            if (handler == 0x10fe0) {  // a host unwind action: its this-call routine
                // In a record of this kind the word at r + 8 is the routine and the one at r + 12
                // its object. The pushed word serves as the return address the routine pops. The
                // action runs as the walk passes it, before it is known whether any frame will
                // catch.
                c->ecx = ReadGuestU32(r + 12);
                c->esp -= 4;
                WriteGuestU32(c->esp, 0x1f7f000);
                LookupGuestFunction(ReadGuestU32(r + 8))(c);
                continue;
            }
            auto it = catch_of.find(handler);
            // Skips handlers without a known catch, frames inside the throwing one, the frame
            // whose own catch is throwing, and frames already in their catch. A throw from
            // ordinary code may still be caught by the throwing routine itself, where frame equals
            // from.
            if (it == catch_of.end() || frame < from || (from_handler && frame == from) || catching.count(frame))
                continue;
            // Try state 1 is the one whose catch takes the text; a routine that has not entered
            // its try block, or has left it, is passed over.
            if (ReadGuestU32(frame - 4) != 1) continue;
            // The funclet works on the guarded routine's frame, so ebp must be that frame and the
            // text must lie in the catch slot at frame - 0x1c before it is entered. Setting the
            // chain head to r drops the records of the routines being left.
            c->ebp = frame;
            WriteGuestU32(frame - 0x1c, text);
            WriteGuestU32(c->fs_base, r);
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x1f7f000);
            // Marked before the funclet runs, because the funclet itself can load again and throw.
            catching.insert(frame);
            try {
                LookupGuestFunction(it->second)(c);
            } catch (...) {
                // The mark must go on this way out too: a later routine may get the same frame
                // address, and its catch would then be passed over.
                catching.erase(frame);
                throw;
            }
            catching.erase(frame);
            // The funclet answers in eax the guest address to go on at. The stack pointer comes
            // back from frame - 0x10, and GuestResume carries the address up through the host
            // calls in between.
            const uint32_t continuation = c->eax;
            c->esp = ReadGuestU32(frame - 0x10);
            throw GuestResume{continuation};
        }
        // No frame takes the text, so it becomes a host exception that a test can expect with
        // EXPECT_THROW or that fails the test with the text shown. Narrowing to char suits the
        // ASCII texts used here.
        const std::u16string t = Text(text);
        throw std::runtime_error("uncaught: " + std::string(t.begin(), t.end()));
    }

    // Sets the three words the fakes read: outer at +24, name index at +32, class at +36. The size
    // must be at least 40, and the rest of the object up to that size is cleared.
    uint32_t MakeObject(uint32_t klass, uint32_t outer, std::u16string_view name, uint32_t size = 64) {
        uint32_t o = AllocData(size);
        // A known name keeps its index, so two objects called Rock share one. exports and aliases
        // are keyed by index and would miss if the same name were added twice.
        uint32_t index = names.count(std::u16string(name)) ? names[std::u16string(name)] : AddName(name);
        WriteWords(o, {0, 0, 0, 0, 0, 0, outer, 0, index, klass});
        for (uint32_t k = 40; k < size; k += 4) WriteGuestU32(o + k, 0);  // its fields zeroed, as made
        return o;
    }
    // The same outer and name give the same address each time, whether asked by a test or by a
    // fake. That lets a test compare a package the guest code had created with Package(0,
    // u"Town").
    uint32_t Package(uint32_t outer, std::u16string_view name) {
        auto key = std::make_pair(outer, std::u16string(name));
        if (!packages.count(key)) packages[key] = MakeObject(package_class, outer, name);
        return packages[key];
    }
    // 1200 bytes, so that the class word at +1160 which the reset test writes lies inside the
    // object. The super class is at +40.
    uint32_t Class(std::u16string_view name, uint32_t super) {
        uint32_t k = MakeObject(0, 0, name, 1200);
        WriteGuestU32(k + 40, super);
        return k;
    }
    // Appends to a DynArray of 4-byte values in fresh storage.
    void Append(uint32_t array, uint32_t value) {
        // With a count of 0 the loop does not touch the data pointer, so an all-zero header is a
        // valid empty array. The old block is left in place and only the header changes, with
        // capacity equal to count.
        uint32_t n = ReadGuestU32(array + 4), data = AllocData(4 * (n + 1));
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(ReadGuestU32(array) + 4 * i));
        WriteGuestU32(data + 4 * n, value);
        WriteWords(array, {data, n + 1, n + 1});
    }
    // Linkers go to the end of kLinkers, so the order of the calls is the list order that the
    // reset test relies on.
    uint32_t AddLinker(uint32_t package) {
        uint32_t l = AllocData(1260);
        WriteGuestU32(l, linker_vtable);
        WriteGuestU32(l + 40, package);
        // Nine words from +108 to +143 make three empty arrays of three words each, at +108, +120
        // and +132. The last is the export array that the reset test fills.
        WriteWords(l + 108, {0, 0, 0, 0, 0, 0, 0, 0, 0});  // no names, imports or exports yet
        Append(kLinkers, l);
        return l;
    }

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        WriteWords(kLinkers, {0, 0, 0});
        WriteWords(kDepth, {0});
        WriteWords(kLogDevice, {0x1f10001});
        WriteWords(kErrorDevice, {0x1f10002});
        // An arbitrary recognisable value; the allocation fake checks that it arrives as the
        // second argument.
        WriteWords(kTransient, {0x7a7a0});
        package_class = Class(u"Package", 0);
        WriteWords(kPackageGlobal, {package_class});
        WriteWords(kLinkerGlobal, {Class(u"Linker", 0)});
        WriteWords(kMetaclassGlobal, {Class(u"Class", 0)});
        object_class = Class(u"Texture", 0);
        // Guest texts: keys, formats, separators and the none word, each distinct.
        const std::pair<uint32_t, const char*> keys[] = {
            {0x236034, "NoFile"}, {0x236020, "NoPackage"}, {0x236054, "NoOuterNoFile"}, {0x236044, "NoOuterFile"},
            {0x235fcc, "Filtered"}, {0x235fbc, "WrongId"}, {0x235fb0, "Linker"}, {0x23463c, "Missing"},
            {0x2360d0, "LoadFailed"}, {0x236178, "NotDerived"}};
        // The lookup fake at 0x318d0 answers the key's own text widened, so a key such as Missing
        // comes back as the format, and the fakes below recognise the error by it.
        for (auto [a, t] : keys) WriteText(a, t);
        WriteWideText(0x2316e4, u"::");
        WriteWideText(0x22fafc, u"/");
        WriteWideText(0x231368, u"\\");
        WriteWideText(0x2303fc, u".");
        WriteWideText(0x22f750, u"Nobody");
        WriteWideText(0x22aab8, u"NoSubject");
        WriteWideText(0x2360e8, u"plain %s of %s");
        WriteWideText(0x229994, u"%s!");
        // A fake given as a bare lambda ends its call itself: esp += 4 drops the return address
        // and leaves the arguments to the caller. Cdecl and Stdcall wrap this up for the fakes
        // that take an argument vector.
        Fake(0x318d0, [this](GuestContext* c) {  // localize_in_section_a: the key's text, widened
            std::string k = ReadText(Arg(c, 0));
            EXPECT_EQ(Arg(c, 1), 0x29644cu);
            c->eax = Wide(std::u16string(k.begin(), k.end()));
            c->esp += 4;
        });
        Fake(0x2f800, [this](GuestContext* c) {  // throw_formatted_text: "format(arg,arg)"
            std::u16string s = Text(Arg(c, 0)) + u"(";
            const std::u16string f = Text(Arg(c, 0));
            // The argument count has to follow the format, as one word too many would read an
            // unrelated stack word as a text pointer. Missing takes three and yields
            // "Missing(Texture,path:Core,Gone)".
            int n = f == u"NoOuterNoFile" ? 0 : f == u"Missing" ? 3 : f == u"NotDerived" ? 2 : 1;
            for (int i = 0; i < n; ++i) s += (i ? u"," : u"") + Text(Arg(c, 1 + i));
            s += u")";
            // Recorded before the throw, since Throw does not return here; caught errors show up
            // in the list as well.
            thrown.push_back(s);
            Throw(c, Wide(s), false);
        });
        Fake(0x36370, [this](GuestContext* c) {  // load_error_report
            Report r{Arg(c, 0), Text(Arg(c, 1)), Text(Arg(c, 2)), {}};
            int n = r.format == u"Linker" ? 2 : r.format == u"LoadFailed" ? 4 : 1;
            for (int i = 0; i < n; ++i) r.args.push_back(Text(Arg(c, 3 + i)));
            reports.push_back(r);
            // Flag 8 throws the error text on unchanged, without the format around it. The report
            // is made from a running catch, hence true: the reporting routine's own frame must not
            // catch it again.
            if (r.flags & 8) Throw(c, Arg(c, 1), true);
            c->esp += 4;
        });
        // The begin and end fakes do nothing but count, which lets the tests see whether each
        // path, failing ones included, ends as many loads as it began.
        Fake(0x3a2b0, [](GuestContext* c) {
            WriteGuestU32(kDepth, ReadGuestU32(kDepth) + 1);
            c->esp += 4;
        });
        Fake(0x3a3b0, [](GuestContext* c) {
            WriteGuestU32(kDepth, ReadGuestU32(kDepth) - 1);
            c->esp += 4;
        });
        // Rewrites both slots in place. "A.B.C" with outer 0 makes A and moves the name on by 2 *
        // (1 + 1) = 4 bytes, then makes B in A and moves again, leaving outer B and the name "C".
        Fake(0x3fe30, [this](GuestContext* c) {  // object_resolve_name: dotted parts become packages
            uint32_t outer_slot = Arg(c, 0), name_slot = Arg(c, 1);
            for (;;) {
                std::u16string n = Text(ReadGuestU32(name_slot));
                size_t dot = n.find(u'.');
                if (dot == std::u16string::npos) break;
                WriteGuestU32(outer_slot, Package(ReadGuestU32(outer_slot), n.substr(0, dot)));
                WriteGuestU32(name_slot, ReadGuestU32(name_slot) + 2 * static_cast<uint32_t>(dot + 1));
            }
            c->eax = 1;
            c->esp += 4;
        });
        Fake(0x3fd00, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // package_find_or_create
            return Package(a[0], Text(a[1]));
        }));
        // An exact match of class, outer and name, without a walk up the super classes or outers;
        // the fourth argument is ignored.
        Fake(0x3b760, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {  // object_find
            auto it = memory.find({a[0], a[1], Text(a[2])});
            return it == memory.end() ? 0u : it->second;
        }));
        Fake(0x32850, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {  // package_file_find
            // Recorded before the lookup, so requests that find nothing count too. An empty
            // files_asked therefore means the routine never looked for a file.
            files_asked.push_back(Text(a[0]));
            auto it = files.find(Text(a[0]));
            if (it == files.end()) return 0u;
            WriteWideText(a[2], it->second);
            return 1u;
        }));
        Fake(0x3e480, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {  // object_allocate
            EXPECT_EQ(a[0], ReadGuestU32(kLinkerGlobal));
            EXPECT_EQ(a[1], 0x7a7a0u);
            EXPECT_EQ(a[5], 0x1f10002u);
            return allocate_fails ? 0u : AllocData(1260);
        }));
        // The deletion at vtable + 12 is recorded and nothing more: the linker stays in kLinkers,
        // and a later reset in the same test meets it again.
        linker_vtable = AllocData(64);
        WriteGuestU32(linker_vtable + 12, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            deleted.push_back({c->ecx, a});
            return 0u;
        })));
        Fake(0x2be40, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // package_linker_construct
            linker_files.push_back(Text(a[1]));
            WriteGuestU32(c->ecx, linker_vtable);
            WriteGuestU32(c->ecx + 40, a[0]);
            // Joining the list here is what lets the next lookup for the same package find this
            // linker instead of building another.
            Append(kLinkers, c->ecx);
            return c->ecx;
        }));
        // Answers 0 for a name that is not exported, even under 0x10. With 0x10 an existing export
        // yields the marker 0xFFFFFFFF, and created_objects is left alone.
        Fake(0x2b1b0, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // linker_create_by_name
            auto it = exports.find({ReadGuestU32(c->ecx + 40), a[1]});
            if (it == exports.end()) return 0u;
            if (a[2] & 0x10) return 0xFFFFFFFFu;
            ++created_objects;
            return it->second;
        }));
        Fake(0x38700, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // name_multimap_find_all
            EXPECT_EQ(c->ecx, 0x5a5a0u);
            // a[0] points at the name index and a[1] at the result array. A name without aliases
            // appends nothing.
            for (uint32_t v : aliases[ReadGuestU32(a[0])]) Append(a[1], v);
            return 0u;
        }));
        WriteWords(kAliasMap, {0x5a5a0});
        Fake(0x18080, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // dyn_array_free_4
            freed.push_back({c->ecx, {}});
            // The header is cleared as well, so the array reads as empty after its release.
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        // The recorded words are the device, the event number, the format and its two texts. The
        // call at 0x2f910 has no event number and so takes four.
        Fake(0x2f8b0, Recorder(5, &log_events));
        Fake(0x2f910, Recorder(4, &logs));
        // The prefixes path: and full: show in an expected text which of the two naming routines
        // supplied it, as opposed to the bare name.
        Fake(0x36b10, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {  // object_path_name
            return Wide(u"path:" + NameOf(ReadGuestU32(c->ecx + 32)));
        }));
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {  // object_full_name
            return Wide(u"full:" + NameOf(ReadGuestU32(c->ecx + 32)));
        }));
        Fake(0x11c60, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {  // class_is_a
            // Compares the object's own class word only, so an instance of a derived class would
            // answer 0 here.
            return ReadGuestU32(c->ecx + 36) == a[0] ? 1u : 0u;
        }));
        Fake(0x40c70, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
        Fake(0x28760, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            detached.push_back({c->ecx, a});
            return 0u;
        }));
        Fake(0x2a0d0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            lazy.push_back({c->ecx, a});
            return 0u;
        }));
    }

    // file is the guest address of a wide text, or 0 for no file name; the name is given as host
    // text and copied into guest memory.
    uint32_t Load(uint32_t klass, uint32_t outer, std::u16string_view name, uint32_t file, uint32_t flags) {
        return CallCdecl(kStaticLoad, {klass, outer, Wide(name), file, flags, 0});
    }
    // The lookup is called directly here, without the load around it that would raise the depth,
    // so the depth is set to 1 for the call and back to 0 after it.
    uint32_t GetLinker(uint32_t outer, uint32_t file, uint32_t flags, uint32_t filter = 0, uint32_t id = 0) {
        WriteGuestU32(kDepth, 1);
        uint32_t r = CallCdecl(kGetLinker, {outer, file, flags, filter, id});
        WriteGuestU32(kDepth, 0);
        return r;
    }
};

TEST_F(LoadingTest, ObjectsComeFromTheFileElseFromMemoryByTheLoadFlags) {
    uint32_t core = Package(0, u"Core"), bound = Package(0, u"Bound");
    // A nonzero word at +40 of a package counts as its bound module; MakeObject leaves it 0.
    WriteGuestU32(bound + 40, 0xb0);
    files[u"Core"] = u"Pkg/Core.u";
    uint32_t in_file = MakeObject(object_class, core, u"Stone");
    exports[{core, names[u"Stone"]}] = in_file;
    uint32_t in_memory = MakeObject(object_class, core, u"Moss");
    memory[{object_class, core, u"Moss"}] = in_memory;
    memory[{object_class, bound, u"Moss"}] = in_memory;

    // The first load finds the file, builds the linker and gets Stone from its exports. It is the
    // one call in this test that raises created_objects.
    EXPECT_EQ(Load(object_class, core, u"Stone", 0, 0), in_file);
    EXPECT_EQ(linker_files, std::vector<std::u16string>{u"Pkg/Core.u"});
    EXPECT_EQ(Load(object_class, core, u"Moss", 0, 0), in_memory);  // the file has no such export
    // Under 0x10 the load only probes: the marker comes back in place of the object, and nothing
    // is created.
    EXPECT_EQ(Load(object_class, core, u"Stone", 0, 0x10), 0xFFFFFFFFu);
    EXPECT_EQ(created_objects, 1);
    files_asked.clear();
    // Under 0x40 only memory is searched, which the empty files_asked below proves. The added
    // 0x8000 makes a miss answer 0 without a report.
    EXPECT_EQ(Load(object_class, core, u"Moss", 0, 0x40), in_memory);
    EXPECT_EQ(Load(object_class, core, u"Gone", 0, 0x40 | 0x8000), 0u);
    EXPECT_TRUE(files_asked.empty());
    EXPECT_TRUE(reports.empty());
    // A package that has no file but a bound module is searched in memory, unreported.
    EXPECT_EQ(Load(object_class, bound, u"Moss", 0, 0), in_memory);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);
}

TEST_F(LoadingTest, AMissingObjectIsThrownThenReportedWithTheLoadFailedFormat) {
    uint32_t core = Package(0, u"Core");
    EXPECT_EQ(Load(object_class, core, u"Gone", 0, 0x40 | 0x2), 0u);
    // The thrown text names the outer by its path, path:Core, while the report below carries the
    // bare name Core and the whole thrown text as its last argument.
    EXPECT_EQ(thrown, std::vector<std::u16string>{u"Missing(Texture,path:Core,Gone)"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, 0x42u);
    EXPECT_EQ(reports[0].format, u"LoadFailed");
    EXPECT_EQ(reports[0].args,
              (std::vector<std::u16string>{u"Texture", u"Core", u"Gone", u"Missing(Texture,path:Core,Gone)"}));
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);
}

TEST_F(LoadingTest, ADottedNameLoadsThroughTheOutermostPackage) {
    files[u"A"] = u"Pkg/A.u";
    uint32_t a = Package(0, u"A");
    uint32_t c = MakeObject(object_class, a, u"C");
    // C is stored directly under A and not under B, so the hit shows that the search was made in
    // the outermost package although the name resolves to C in B.
    memory[{object_class, a, u"C"}] = c;
    EXPECT_EQ(Load(object_class, 0, u"A.B.C", 0, 0), c);
    EXPECT_NE(packages.count({a, u"B"}), 0u);
    EXPECT_EQ(linker_files, std::vector<std::u16string>{u"Pkg/A.u"});
    EXPECT_EQ(files_asked, std::vector<std::u16string>{u"A"});
}

TEST_F(LoadingTest, APlainNameWithNeitherOuterNorFileIsOnlyLogged) {
    // No outer, no dot in the name and no file leave nothing to search in. The load answers 0
    // after one log event, without asking for a file or throwing.
    EXPECT_EQ(Load(object_class, 0, u"Lone", 0, 0), 0u);
    ASSERT_EQ(log_events.size(), 1u);
    EXPECT_EQ(log_events[0].args[0], 0x1f10001u);
    EXPECT_EQ(log_events[0].args[1], 760u);
    EXPECT_EQ(log_events[0].args[2], 0x2360e8u);
    EXPECT_EQ(Text(log_events[0].args[3]), u"Lone");
    EXPECT_EQ(Text(log_events[0].args[4]), u"Texture");
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(files_asked.empty());
}

TEST_F(LoadingTest, AFailedLoadRetriesTheAliasesInTheMapsOrder) {
    uint32_t old_pkg = Package(0, u"Old"), first = Package(0, u"First"), second = Package(0, u"Second");
    uint32_t found = MakeObject(object_class, second, u"Rock");
    memory[{object_class, second, u"Rock"}] = found;
    // Third would also hit, but with a different object, so getting found back proves that the
    // aliases are tried in order and that the first hit ends the search.
    memory[{object_class, Package(0, u"Third"), u"Rock"}] = MakeObject(object_class, 0, u"Other");
    aliases[names[u"Old"]] = {names[u"First"], names[u"Second"], names[u"Third"]};
    (void)first;
    EXPECT_EQ(Load(object_class, old_pkg, u"Rock", 0, 0x40), found);
    // The Old load failed, First failed (reported by its own catch), Second hit.
    ASSERT_EQ(reports.size(), 1u);
    // 0x4040 is the caller's 0x40 with 0x4000 added for the retry. The failure under Old is not
    // reported, because an alias succeeded.
    EXPECT_EQ(reports[0].flags, 0x4040u);
    EXPECT_EQ(reports[0].args[1], u"First");
    // The array the alias names were collected in is released once, also when the search stops
    // before its end.
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);

    // No alias hits: each attempt is reported, then the outer report names the last one.
    reports.clear();
    aliases[names[u"Old"]] = {names[u"First"]};
    EXPECT_EQ(Load(object_class, old_pkg, u"Nowhere", 0, 0x40), 0u);
    // The first report is the retry's own; the second has the caller's flags but names First,
    // since the retry has replaced the package by then.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].flags, 0x40u);
    EXPECT_EQ(reports[1].args[1], u"First");
    // With a file name given no alias is tried.
    reports.clear();
    EXPECT_EQ(Load(object_class, old_pkg, u"Nowhere", Wide(u"Old.u"), 0x40), 0u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].args[1], u"Old");
}

TEST_F(LoadingTest, ARethrowingRetryFreesTheAliasArrayAsItLeaves) {
    uint32_t old_pkg = Package(0, u"Old");
    Package(0, u"First");
    aliases[names[u"Old"]] = {names[u"First"]};
    // With 8 set a report throws its text again from inside a catch. Frames whose catch is running
    // are passed over, so no frame takes it and Throw ends in runtime_error. The alias array must
    // still be released, and exactly once.
    EXPECT_THROW(Load(object_class, old_pkg, u"Rock", 0, 0x40 | 0x8), std::runtime_error);
    EXPECT_EQ(freed.size(), 1u);
}

TEST_F(LoadingTest, AClassMustDeriveFromItsBase) {
    // A class is itself an object whose class is the metaclass, so the memory entries below are
    // keyed by meta and not by the base.
    uint32_t meta = ReadGuestU32(kMetaclassGlobal), core = Package(0, u"Core");
    uint32_t base = Class(u"Actor", 0), derived = Class(u"Pawn", base), stranger = Class(u"Sound", 0);
    WriteGuestU32(derived + 24, core);
    memory[{meta, core, u"Pawn"}] = derived;
    memory[{meta, core, u"Sound"}] = stranger;
    EXPECT_EQ(CallCdecl(kClassLoad, {base, core, Wide(u"Pawn"), 0, 0x40, 0}), derived);
    // Sound is found, but its super chain does not reach Actor. The error is thrown and caught in
    // the class load, which reports it under "%s!" and answers 0.
    EXPECT_EQ(CallCdecl(kClassLoad, {base, core, Wide(u"Sound"), 0, 0x40, 0}), 0u);
    EXPECT_EQ(thrown, std::vector<std::u16string>{u"NotDerived(full:Sound,full:Actor)"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, 0x40u);
    EXPECT_EQ(reports[0].format, u"%s!");
    EXPECT_EQ(reports[0].args, std::vector<std::u16string>{u"NotDerived(full:Sound,full:Actor)"});
    // A class missing from memory: the load's own report (rethrown), then the caller's.
    reports.clear();
    EXPECT_EQ(CallCdecl(kClassLoad, {base, core, Wide(u"Gone"), 0, 0x40, 0}), 0u);
    ASSERT_EQ(reports.size(), 2u);
    // The class load passes 0x40 | 0x8 = 0x48 to the load inside it. The 8 makes that load throw
    // on after its report, and the class load's catch then reports again with the caller's 0x40.
    EXPECT_EQ(reports[0].flags, 0x48u);
    EXPECT_EQ(reports[0].format, u"LoadFailed");
    EXPECT_EQ(reports[1].flags, 0x40u);
    EXPECT_EQ(reports[1].format, u"%s!");
    // A probe's marker passes unchanged.
    files[u"Core"] = u"Pkg/Core.u";
    exports[{core, names[u"Sound"]}] = stranger;
    // Sound does not derive from Actor, yet the marker comes back: 0xFFFFFFFF is no class pointer
    // and must not go through the base check.
    EXPECT_EQ(CallCdecl(kClassLoad, {base, core, Wide(u"Sound"), 0, 0x10, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);
}

TEST_F(LoadingTest, AFileNameNamesItsPackageAndAnotherOuterIsResetForIt) {
    // The path mixes all three separators. What follows the last one is Town.unr, and without its
    // extension that names the package Town.
    files[u"Maps\\Town::Old/Town.unr"] = u"Found/Town.unr";
    uint32_t l = GetLinker(0, Wide(u"Maps\\Town::Old/Town.unr"), 0);
    ASSERT_NE(l, 0u);
    const uint32_t outer = ReadGuestU32(l + 40);
    EXPECT_EQ(outer, Package(0, u"Town"));
    EXPECT_EQ(linker_files, std::vector<std::u16string>{u"Found/Town.unr"});
    // Asked again for the same file, the linker is found.
    EXPECT_EQ(GetLinker(0, Wide(u"Maps\\Town::Old/Town.unr"), 0), l);
    // Another outer over that file: logged, its linkers reset, a linker of its own.
    uint32_t other = Package(0, u"Other");
    // The linker recorded for this file belongs to Town, so the lookup logs both packages, resets
    // and builds a linker for Other. The empty deleted list below shows that this reset does not
    // delete.
    uint32_t m = GetLinker(other, Wide(u"Maps\\Town::Old/Town.unr"), 0);
    EXPECT_EQ(ReadGuestU32(m + 40), other);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x235fd8u);
    EXPECT_EQ(Text(logs[0].args[2]), u"full:Other");
    EXPECT_EQ(Text(logs[0].args[3]), u"full:Town");
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(LoadingTest, LinkerLookupFailuresAreReportedAndAnswerTheLinkerAsItStood) {
    uint32_t core = Package(0, u"Core");
    uint32_t existing = AddLinker(core);
    // The linker's 16-byte identifier is at +80; the lookup compares it with the one the caller
    // passes.
    WriteWords(existing + 80, {1, 2, 3, 4});
    // A filter refusing the package of an existing linker: reported, the linker answered.
    uint32_t filter = AllocData(16), filter_vtable = AllocData(128);
    WriteGuestU32(filter, filter_vtable);
    // The filter is asked through vtable + 124, and the answer 0 refuses the package.
    WriteGuestU32(filter_vtable + 124, FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    // The failure comes after the linker was found, so the call reports it and still answers that
    // linker. A nonzero result does not mean that no error occurred.
    EXPECT_EQ(GetLinker(core, 0, 0x20, filter), existing);
    uint32_t id = AllocData(16);
    WriteWords(id, {1, 2, 3, 4});
    EXPECT_EQ(GetLinker(core, 0, 0x20, 0, id), existing);  // the same identifier: no report
    // Only the last of the four words differs, 5 against 4, so a comparison that stopped early
    // would let this pass.
    WriteWords(id, {1, 2, 3, 5});
    EXPECT_EQ(GetLinker(core, 0, 0x20, 0, id), existing);
    // No package file: 0, reported about the outer; neither outer nor file.
    EXPECT_EQ(GetLinker(Package(0, u"Absent"), 0, 0x20), 0u);
    EXPECT_EQ(GetLinker(0, 0, 0x20), 0u);
    // A file name too long for the buffers: refused as a missing file, nothing asked.
    std::u16string long_name(300, u'x');
    // The file is registered on purpose: had the lookup asked for the 300-character name it would
    // have been found, so the failure must come from the length alone.
    files[long_name] = u"Found/x.u";
    uint32_t long_text = Wide(long_name);
    EXPECT_EQ(GetLinker(0, long_text, 0x20), 0u);
    EXPECT_TRUE(files_asked.empty() || files_asked.back() != long_name);
    // The allocation yielding nothing: no linker, no error.
    files[u"Empty"] = u"Found/Empty.u";
    allocate_fails = true;
    EXPECT_EQ(GetLinker(Package(0, u"Empty"), 0, 0x20), 0u);

    // The matching identifier and the failed allocation add no report, which leaves five from
    // seven calls.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0].args, (std::vector<std::u16string>{u"Core", u"Filtered(Core)"}));
    EXPECT_EQ(reports[1].args, (std::vector<std::u16string>{u"Core", u"WrongId(Core)"}));
    EXPECT_EQ(reports[2].args, (std::vector<std::u16string>{u"Absent", u"NoOuterFile(Absent)"}));
    EXPECT_EQ(reports[3].args, (std::vector<std::u16string>{u"NoSubject", u"NoOuterNoFile()"}));
    EXPECT_EQ(reports[4].args[0], long_name);
    EXPECT_EQ(reports[4].args[1], u"NoFile(" + long_name + u")");
    for (const Report& r : reports) EXPECT_EQ(r.format, u"Linker");
    EXPECT_EQ(reports[0].flags, 0x20u);
}

// A package with no file is accepted only under the flag, only when it is of the package
// class and only with a bound module: otherwise it is reported as having no file.
TEST_F(LoadingTest, ABoundPackageWithoutAFileIsAcceptedOnlyUnderTheFlag) {
    const uint32_t bound = Package(0, u"Bound"), unbound = Package(0, u"Unbound");
    const uint32_t not_a_package = MakeObject(object_class, 0, u"Lookalike");
    WriteGuestU32(bound + 40, 0xb0);
    // The word at +40 is set as for a bound package, but the class is Texture, so this row fails
    // on the class check alone.
    WriteGuestU32(not_a_package + 40, 0xb1);
    struct Row {
        uint32_t outer, flags;
        bool reported;
    };
    // The first row meets all three conditions; each of the others breaks exactly one: the flag,
    // the module, the class.
    for (Row r : {Row{bound, 0x20, false}, Row{bound, 0, true}, Row{unbound, 0x20, true}, Row{not_a_package, 0x20, true}}) {
        reports.clear();
        EXPECT_EQ(GetLinker(r.outer, 0, r.flags), 0u);
        ASSERT_EQ(reports.size(), r.reported ? 1u : 0u) << std::hex << r.outer << " " << r.flags;
        if (r.reported) EXPECT_EQ(reports[0].args[1], u"NoOuterFile(" + NameOf(ReadGuestU32(r.outer + 32)) + u")");
    }
    EXPECT_TRUE(linker_files.empty());
}

// Entries inside the bodies, entered with the frame their routine has built by then and
// registers that would show if they were read: the last store of the linker lookup's
// buffer clearing (the lookup then goes on with the linker it found), and the class
// load's epilogue (eax answered as it is).
TEST_F(LoadingTest, SecondaryEntriesContinueTheirRoutines) {
    const uint32_t core = Package(0, u"Core"), existing = AddLinker(core);
    // The head of the exception chain before any frame is built. Both routines have to put it back
    // when they return.
    const uint32_t head = ReadGuestU32(kpcr);
    WriteGuestU32(kDepth, 1);
    PrepareCall({core, 0, 0x20, 0, 0});
    // esp points at the return address here. A cdecl routine pops just that, so the expected value
    // afterwards is entry_esp + 4.
    const uint32_t entry_esp = ctx.esp;
    guest::GuardFrameEnter(&ctx, 0x19b4e0, 0x420 - 0xc);
    guest::SetTryState(&ctx, 0);
    const uint32_t frame = ctx.ebp;
    // The slot where the routine keeps the linker it found; the call must answer this value.
    WriteGuestU32(frame - 0x20, existing);
    // The buffer at frame - 0x220 is cleared up to its last word at +508. Filling that word first
    // shows that the entry makes the store itself.
    WriteGuestU32(frame - 0x220 + 508, 0xEEEEEEEE);
    ctx.eax = ctx.ecx = ctx.edx = 0xBAD0BAD0;
    LookupGuestFunction(0x43a21)(&ctx);
    EXPECT_EQ(ctx.eax, existing);
    EXPECT_EQ(ReadGuestU32(frame - 0x220 + 508), 0u);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
    EXPECT_TRUE(files_asked.empty());
    EXPECT_TRUE(reports.empty());

    PrepareCall({Class(u"Base", 0), core, Wide(u"Pawn"), 0, 0, 0});
    const uint32_t class_esp = ctx.esp;
    guest::GuardFrameEnter(&ctx, 0x19b4f8, 16);
    // A value no path would compute, so finding it in eax afterwards shows that the epilogue
    // leaves the result alone.
    ctx.eax = 0x5EED0001;
    ctx.ecx = ctx.edx = 0xBAD0BAD0;
    LookupGuestFunction(0x4426a)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5EED0001u);
    EXPECT_EQ(ctx.esp, class_esp + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
}

TEST_F(LoadingTest, ResetDetachesDynamicExportsOrDeletesTheLinkersFromTheLast) {
    uint32_t a = Package(0, u"A"), b = Package(0, u"B");
    // List order is la, lb, la2, so a walk from the end meets la2, lb, la.
    uint32_t la = AddLinker(a), lb = AddLinker(b), la2 = AddLinker(a);
    uint32_t kept_class = Class(u"Kept", 0), dynamic_class = Class(u"Dyn", 0);
    // Bit 0x80 in the word at +1160 marks a class whose objects are not to be detached.
    WriteGuestU32(kept_class + 1160, 0x80);
    // Export records are 36 bytes with the object at +28. Record 0 holds an object of the dynamic
    // class, record 1 one of the kept class, and record 2 none.
    uint32_t ex = AllocData(36 * 3);
    WriteGuestU32(ex + 28, MakeObject(dynamic_class, a, u"d1"));
    WriteGuestU32(ex + 36 + 28, MakeObject(kept_class, a, u"k1"));
    WriteGuestU32(ex + 72 + 28, 0);
    WriteWords(lb + 132, {ex, 3});
    WriteWords(la + 132, {ex, 2});
    std::vector<uint32_t> handlers;  // the handler of the innermost frame at each cast
    // Replaces the plain fake from SetUp to look at the chain while the routine runs: the record
    // at its head must be the routine's own guard frame.
    Fake(0x40c70, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
        return a[0];
    }));
    // Package 0 takes in the linkers of all packages, and the second argument asks for detaching
    // instead of deleting.
    CallCdecl(kReset, {0, 1, 0});
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0x19b4c8, 0x19b4c8, 0x19b4c8}));
    // lb and la each give up record 0: record 1 is kept by its class bit and the empty record 2 is
    // skipped. la2 has no exports and adds nothing.
    ASSERT_EQ(detached.size(), 2u);
    EXPECT_EQ(detached[0].return_address, lb);
    EXPECT_EQ(detached[1].return_address, la);
    EXPECT_EQ(detached[1].args, std::vector<uint32_t>{0});
    EXPECT_EQ(deleted.size(), 0u);
    // Now only A's linkers are taken, last one first, and the third argument adds the call at
    // 0x2a0d0 for each. lb belongs to B and is left alone.
    CallCdecl(kReset, {a, 0, 1});
    ASSERT_EQ(lazy.size(), 2u);
    EXPECT_EQ(lazy[0].return_address, la2);
    EXPECT_EQ(lazy[1].return_address, la);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].return_address, la2);
    EXPECT_EQ(deleted[0].args, std::vector<uint32_t>{1});
    // Deleted without the lazy loaders' detach when not asked.
    CallCdecl(kReset, {b, 0, 0});
    // Still the two calls from the reset before.
    EXPECT_EQ(lazy.size(), 2u);
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(deleted[2].return_address, lb);
}

}  // namespace

namespace {
TEST_F(LoadingTest, TheLoadsNameFuncletAddsTheDetailLineAndRethrows) {
    Fake(kHistoryAppend, Recorder(5, &history));  // the detail line has four arguments
    const uint32_t core = Package(0, u"Core");
    // The funclet is entered by itself, so the test supplies the frame of the load it belongs to,
    // well inside the guest stack.
    const uint32_t frame = kStackTop - 0x400;
    struct Row {
        uint32_t outer;
        const char16_t* file;
        std::u16string outer_text, file_text;
    };
    // Each row leaves out one of the two optional arguments, so both replacement texts are
    // covered: NoSubject for a missing file name and Nobody for a missing outer.
    for (const Row& r : {Row{core, nullptr, u"path:Core", u"NoSubject"}, Row{0, u"Maps/Rock.u", u"Nobody", u"Maps/Rock.u"}}) {
        history.clear();
        // The load's six arguments start at frame + 8, above the saved ebp and the return address:
        // class, outer, name, file, flags and a last word.
        WriteWords(frame + 8, {object_class, r.outer, Wide(u"Rock"), r.file ? Wide(r.file) : 0u, 0, 0});
        EnterUntilThrow(0x44125, frame, frame - 0x100);
        // The first line names the routine and the second gives the details; both must be appended
        // before the funclet throws on.
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], 0x23609cu);
        EXPECT_EQ(history[1].args[0], 0x236080u);
        EXPECT_EQ(Text(history[1].args[1]), u"path:Texture");
        EXPECT_EQ(Text(history[1].args[2]), r.outer_text);
        EXPECT_EQ(Text(history[1].args[3]), u"Rock");
        EXPECT_EQ(Text(history[1].args[4]), r.file_text);
    }
}
}  // namespace
