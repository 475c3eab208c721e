// actor1096_b's record file: the file name from the level's name, the narrow writing, the
// left chop, the save and load natives over an in-memory file manager, and the class's
// constructor and destructors. The engine's own strings, token reader and array storage
// run; the wide-text leaves, the formatter and the whole-file load are host fakes.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/actor_script_natives/wide_text_fixture.h"

namespace {
// Save and load are run as natives through RunNative, while the other three are entered directly.
// kFileOpen and kNarrow take one input in esi, so their tests set ctx.esi by hand before the call.
constexpr uint32_t kSave = 0xe47f0, kLoad = 0xe4af0, kFileOpen = 0xe4660, kNarrow = 0xe4440, kChop = 0xe4530;
constexpr uint32_t kFileManager = 0x2961a4, kLogDevice = 0x296190, kClassGlobal = 0x448c24;
constexpr uint32_t kLogf = 0x2f910;

// The step through unsigned char stops sign extension: byte 0xFF becomes U+00FF and not U+FFFF. A
// loaded name such as "Ann" followed by 0xFF depends on it.
std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (char c : s) out.push_back(static_cast<unsigned char>(c));
    return out;
}
// Only the low byte of each character is kept, so text above U+00FF is not preserved. It serves
// for parsing numbers and for failure messages, not for comparing names.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(static_cast<char>(c));
    return out;
}

// The save and load natives meet in the files map: writers append raw bytes to it, and the
// whole-file fake turns the same bytes back into guest text. A test can thus seed a file, inspect
// what was saved, or load what an earlier call wrote. Opens, closes, created actors and log calls
// are recorded beside it in call order.
struct RecordFileTest : WideTextFixture {
    void SetUp() override {
        WideTextFixture::SetUp();
        step_return_span = 0x200;
        // Image texts, one per address.
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x250874, u"Rec\\");
        WriteWideText(0x250894, u".dat");
        WriteWideText(0x2508a0, u".map");
        WriteWideText(0x2313a8, u"\"");
        WriteWideText(0x2313a0, u"\t");
        WriteWideText(0x25092c, u"%f %f %f ");
        WriteWideText(0x250918, u"%d %d %d\n");  // 20 bytes: the next text follows
        WriteWideText(0x2508f0, u"no save file");
        WriteWideText(0x2509c8, u"no load file");
        WriteWords(kClassGlobal, {0x0C1A5510});
        // The buffer must hold the longest text any test constructs. The long-token file has 5,012
        // characters, which take 10,026 bytes as wide text with the terminator, well within
        // 0x6000.
        scratch = AllocData(0x6000);
        // Only the address matters: the tests check that this same pointer arrives both as the
        // device of a writer's open and as the first argument of a log call.
        log_device = AllocData(16);
        WriteWords(kLogDevice, {log_device});
        InstallLeaves();
        InstallFileManager();
        Fake(kLogf, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back({a[0], a[1]});
                 return 0u;
             }));
    }

    // ---- the wide-text leaves, the formatter, the byte-array release, the whole-file load ----
    // The string made from `s` by the engine's own construction (from inside a fake).
    void Construct(GuestContext* c, uint32_t string, const std::u16string& s, uint32_t ret) {
        // All constructions share this one buffer, and the next one overwrites it, so a string
        // must not go on pointing into it.
        WriteWideText(scratch, s);
        guest::CallThiscall(c, ret, 0x114a0u, string, scratch);
    }
    void InstallLeaves() {
        InstallWideTextLeaves();
        // The result tells equal from unequal and carries no ordering, so code that needs
        // less-than or greater-than cannot run over this fake.
        Fake(0x13660, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return Wide(a[0]) == Wide(a[1]) ? 0u : 1u;
             }));
        // Negative text wraps to the unsigned word, so "-1" gives 0xFFFFFFFF. This lets a rotation
        // word saved with "%d" come back with all its bits.
        Fake(0x13690, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(std::strtol(Narrow(Wide(a[0])).c_str(), nullptr, 10));
             }));
        // This fake handles the context itself because its result goes on the FPU stack, not in
        // eax. Adding 4 to esp drops the return address alone and leaves the argument to the
        // caller.
        Fake(0x136a0, [](GuestContext* c) {
            guest::FpuPush(c, std::strtod(Narrow(Wide(ReadGuestU32(c->esp + 4))).c_str(), nullptr));
            c->esp += 4;
        });
        // The formatter over the fixture's two formats: three doubles or three integers.
        Fake(0x31d70, [this](GuestContext* c) {
            const uint32_t result = ReadGuestU32(c->esp + 4);
            Construct(c, result, Widen(Format(Wide(ReadGuestU32(c->esp + 8)), c->esp + 12)), 0x31d90);
            c->eax = result;
            c->esp += 4;
        });
        Fake(0x31d00, [](GuestContext* c) {
            guest::CallThiscall(c, 0x31d10, 0x11f40u, c->ecx);
            c->esp += 4;
        });
        // A missing file returns 0 and leaves the result string unconstructed; a file that exists
        // returns 1 even when it is empty. The answer depends on the files map alone, so
        // refuse_open has no effect here.
        Fake(0x31dc0, [this](GuestContext* c) {
            const uint32_t result = ReadGuestU32(c->esp + 4);
            const auto file = files.find(Wide(ReadGuestU32(c->esp + 8)));
            EXPECT_EQ(ReadGuestU32(c->esp + 12), ReadGuestU32(kFileManager));
            c->eax = 0;
            if (file != files.end()) {
                Construct(c, result, Widen(file->second), 0x31de0);
                c->eax = 1;
            }
            c->esp += 4;
        });
    }
    // The reference formatter: "%f" takes a double, "%d" an integer.
    static std::string Format(const std::u16string& format, uint32_t args) {
        std::string out;
        for (size_t i = 0; i < format.size(); ++i) {
            char piece[64];
            // On the last character, format[i + 1] reads the string's terminating null, which is
            // defined, so a trailing percent sign is copied as plain text.
            if (format[i] == u'%' && format[i + 1] == u'f') {
                double v;
                std::memcpy(&v, GuestPtr(args), 8);
                std::snprintf(piece, sizeof piece, "%f", v);
                args += 8;
            } else if (format[i] == u'%' && format[i + 1] == u'd') {
                std::snprintf(piece, sizeof piece, "%d", static_cast<int32_t>(ReadGuestU32(args)));
                args += 4;
            } else {
                out.push_back(static_cast<char>(format[i]));
                continue;
            }
            out += piece;
            // Skips the conversion letter; the loop's own increment skips the percent sign.
            ++i;
        }
        return out;
    }

    // ---- the in-memory file manager: readers and writers on named byte files ----
    struct Opened {
        std::u16string name;
        uint32_t flags, device;
        bool writer;
    };
    std::vector<Opened> opened;
    std::map<std::u16string, std::string> files;
    // The guest sees an archive only as an address. The write slot uses this map to find which
    // file the archive in ecx belongs to, and entries stay after a close.
    std::map<uint32_t, std::u16string> archives;  // archive -> file
    std::vector<uint32_t> closed;
    bool refuse_open = false;
    void InstallFileManager() {
        const uint32_t manager = AllocData(16), vtable = AllocData(32), archive_vtable = AllocData(80);
        // Builds one slot function for readers or writers. The manager's table holds the reader
        // first and the writer second, and both hand out archives that share a single table.
        const auto open = [this, archive_vtable](bool writer) {
            return FakeAt(Stdcall(3, [this, archive_vtable, writer](GuestContext*, const std::vector<uint32_t>& a) {
                const std::u16string name = Wide(a[0]);
                // Recorded before the refusal check, so a failed open still leaves its trace.
                opened.push_back({name, a[1], a[2], writer});
                // A reader needs an existing file, while a writer may name a new one. A return of
                // 0 is the failure that the natives are expected to notice.
                if (refuse_open || (!writer && files.count(name) == 0)) return 0u;
                // Without bit 0x10 the old content is dropped; with it, writes go after what is
                // there. So flags 0 turn "stale" into an empty file, and flags 0x10 let the second
                // record follow the first.
                if (writer && (a[1] & 0x10) == 0) files[name].clear();
                // Makes sure the file exists even if nothing is ever written to it, so an opened
                // but empty file can be told from one never opened.
                if (writer) files[name];
                const uint32_t archive = AllocData(16);
                WriteWords(archive, {archive_vtable});
                archives[archive] = name;
                return archive;
            }));
        };
        WriteWords(vtable, {open(false), open(true)});
        // The write slot takes an address and a byte count and appends the bytes unchanged, nulls
        // included, which allows a byte-for-byte comparison.
        WriteWords(archive_vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       files[archives[c->ecx]].append(reinterpret_cast<const char*>(GuestPtr(a[0])), a[1]);
                       return 0u;
                   }))});
        // The close slot notes the archive's address, so the tests can count closes against
        // successful opens.
        WriteWords(archive_vtable + 72, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       closed.push_back(c->ecx);
                       return 1u;
                   }))});
        WriteWords(manager, {vtable});
        WriteWords(kFileManager, {manager});
    }

    // ---- actors ----
    // A counted wide string in the fixture's data holding `s`.
    uint32_t DataString(uint32_t at, const std::u16string& s) {
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(data, s);
        WriteWords(at, {s.empty() ? 0u : data, s.empty() ? 0u : static_cast<uint32_t>(s.size()) + 1,
                        s.empty() ? 0u : static_cast<uint32_t>(s.size()) + 1});
        return at;
    }
    // Holds the 13 stack words of a create call and the actor returned, which is 0 when creation
    // was refused.
    struct Created {
        std::vector<uint32_t> args;
        uint32_t actor;
    };
    std::vector<Created> created;
    bool refuse_create = false;
    // Gives the actor a level whose name sits at +88 and whose slot 40 creates actors. The level,
    // not the actor, supplies the file name for both save and load.
    uint32_t NewLevelNamed(uint32_t actor, const std::u16string& name) {
        const uint32_t level = NewLevel(actor);
        DataString(level + 88, name);
        SetSlot(level, 40, RecordingAt("create", 13, [this](GuestContext*, const std::vector<uint32_t>& a) {
                    const uint32_t made = refuse_create ? 0 : AllocData(1100);
                    // The name header has to be a valid empty string before load assigns to it;
                    // leftover words would be taken for an existing buffer.
                    if (made != 0) WriteWords(made + 1084, {0, 0, 0});  // the new actor's empty name
                    created.push_back({a, made});
                    return made;
                }));
        return level;
    }
    uint32_t NewNamedActor(const std::u16string& name, uint32_t level_of) {
        const uint32_t actor = NewActor();
        // Copying the word at +508 puts the new actor in the same level, so both save to the same
        // file.
        WriteWords(actor + 508, {ReadGuestU32(level_of + 508)});
        DataString(actor + 1084, name);
        return actor;
    }
    // The rotation words go to +632, +636 and +640 in the order given. The file lists them in
    // another order, as RecordBytes shows.
    void Place(uint32_t actor, float x, float y, float z, uint32_t p, uint32_t yw, uint32_t r) {
        WriteFloat(actor + 620, x);
        WriteFloat(actor + 624, y);
        WriteFloat(actor + 628, z);
        WriteWords(actor + 632, {p, yw, r});
    }
    // The count is tested first because an empty string may have a null data pointer.
    std::u16string StringAt(uint32_t string) {
        return ReadGuestU32(string + 4) == 0 ? u"" : Wide(ReadGuestU32(string));
    }

    // The bytes of one record by the file's format (quoted name, tab, location, rotation),
    // written here.
    static std::string RecordBytes(const std::u16string& name, float x, float y, float z, uint32_t p, uint32_t yw,
                                   uint32_t r) {
        std::string out = "\"";
        for (char16_t c : name) out.push_back(c < 256 ? static_cast<char>(c) : '\x7f');
        char piece[256];
        std::snprintf(piece, sizeof piece, "\"\t%f %f %f %d %d %d\n", static_cast<double>(x),
                      static_cast<double>(y), static_cast<double>(z), static_cast<int32_t>(yw),
                      static_cast<int32_t>(p), static_cast<int32_t>(r));
        return out + piece;
    }

    uint32_t scratch = 0, log_device = 0;
    std::vector<std::pair<uint32_t, uint32_t>> logs;
};

TEST_F(RecordFileTest, SavingZeroThenTwoActorsWritesTheirRecordsByteForByte) {
    const uint32_t first = NewActor();
    NewLevelNamed(first, u"Harbour.map");
    DataString(first + 1084, u"Ann\u00ff\u0100\u4e2d");  // 255 stays a byte, 256 and above become 0x7f
    // The small second coordinate prints as "-0.000123", so the file cannot return it exactly. The
    // large values and the rotation with its top bit set exercise long numbers and the sign.
    Place(first, 1234.56787109375f, -0.000123456789f, 98765.4296875f, 0x11223344, 0xFFFF8001, 7);
    const uint32_t second = NewNamedActor(u"Bo", first);
    Place(second, -3.14159274101257f, 2.71828174591064f, 1.41421353816986f, 0xFFFFFFFF, 65535, 0x80000000);
    // Old content shows whether the first save really empties the file.
    files[u"Rec\\Harbour.dat"] = "stale";

    RunNative(kSave, first, {{{0}}});
    ASSERT_EQ(files.count(u"Rec\\Harbour.dat"), 1u);
    EXPECT_EQ(files[u"Rec\\Harbour.dat"], "");  // parameter 0 starts the file empty
    RunNative(kSave, first, {{{1}}});
    // 0x200 is nonzero but its low byte is zero, so the native has to test the whole parameter and
    // not just one byte.
    RunNative(kSave, second, {{{0x200}}});

    const std::string want = RecordBytes(u"Ann\u00ff\u0100\u4e2d", 1234.56787109375f, -0.000123456789f,
                                         98765.4296875f, 0x11223344, 0xFFFF8001, 7) +
                             RecordBytes(u"Bo", -3.14159274101257f, 2.71828174591064f, 1.41421353816986f,
                                         0xFFFFFFFF, 65535, 0x80000000);
    EXPECT_EQ(files[u"Rec\\Harbour.dat"], want);
    // Each save opens the file once and closes it once; the file is not held open from one call to
    // the next.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].flags, 0u);
    EXPECT_EQ(opened[1].flags, 0x10u);
    for (const Opened& o : opened) {
        EXPECT_TRUE(o.writer);
        EXPECT_EQ(o.device, log_device);
    }
    EXPECT_EQ(closed.size(), 3u);
    EXPECT_TRUE(logs.empty());
    // The level's own name is left as it was; every string the natives made is released.
    EXPECT_EQ(StringAt(ReadGuestU32(first + 508) + 88), u"Harbour.map");
    EXPECT_TRUE(heap_blocks.empty());

    // Loading it back makes two actor1096_b with the saved names, locations and rotations.
    const uint32_t loader = NewActor(), level = NewLevelNamed(loader, u"Harbour.map");
    // The object the native runs on is an unusable address, so load must take everything from its
    // actor parameter.
    RunNative(kLoad, 0x0BADF00D, {{{loader}}});
    ASSERT_EQ(created.size(), 2u);
    // Sends a value through the same six-decimal text as the file, giving the bits load should
    // produce and not the bits that were saved.
    const auto parsed = [](float v) {
        char piece[64];
        std::snprintf(piece, sizeof piece, "%f", static_cast<double>(v));
        return Bits(static_cast<float>(std::strtod(piece, nullptr)));
    };
    // After the class and three zeros come the location, the rotation in memory order and three
    // more zeros. The first two rotation words are thus back in their places although the file
    // holds them swapped.
    const std::vector<uint32_t> want_first{0x0C1A5510,
                                           0,
                                           0,
                                           0,
                                           parsed(1234.56787109375f),
                                           parsed(-0.000123456789f),
                                           parsed(98765.4296875f),
                                           0x11223344,
                                           0xFFFF8001,
                                           7,
                                           0,
                                           0,
                                           0};
    EXPECT_EQ(created[0].args, want_first);
    EXPECT_EQ(created[1].args[7], 0xFFFFFFFFu);
    EXPECT_EQ(created[1].args[8], 65535u);
    EXPECT_EQ(created[1].args[9], 0x80000000u);
    // The loss is permanent: 255 survives, but both characters above it come back as 0x7f.
    EXPECT_EQ(StringAt(created[0].actor + 1084), u"Ann\u00ff\x7f\x7f");
    EXPECT_EQ(StringAt(created[1].actor + 1084), u"Bo");
    // The new actors belong to the loader's level, not to the level they were saved from.
    for (const Seen& s : Calls("create")) EXPECT_EQ(s.self, level);
    EXPECT_EQ(opened.back().flags, 0u);
    EXPECT_FALSE(opened.back().writer);
    EXPECT_EQ(closed.size(), 4u);
}

TEST_F(RecordFileTest, TheFileNameDropsTheEndingOnlyWhereItsFirstOccurrenceEndsTheName) {
    const struct {
        std::u16string level, file;
    } rows[] = {
        {u"Harbour.map", u"Rec\\Harbour.dat"},   {u"A.mapB", u"Rec\\A.mapB.dat"},
        {u"x.map.map", u"Rec\\x.map.map.dat"},   {u".map", u"Rec\\.dat"},
        {u"", u"Rec\\.dat"},                      {u"map", u"Rec\\map.dat"},
    };
    for (const auto& row : rows) {
        const uint32_t name = AllocData(12);
        for (uint32_t mode : {0u, 1u}) {
            opened.clear();
            WriteWideText(scratch, row.level);
            // The name is built by the engine's construction because the routine replaces it in
            // place: the same string holds the full file name afterwards.
            CallThiscall(0x114a0, name, {scratch});
            // The upper bytes of the mode are filled with noise. Mode 0 arrives as 0xABCD00 and
            // must still open a reader, so only the low byte may decide.
            PrepareCall({mode | 0xABCD00, 0x7e57});
            ctx.esi = name;
            LookupGuestFunction(kFileOpen)(&ctx);
            EXPECT_EQ(ctx.esi, name);
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].name, row.file) << Narrow(row.level);
            EXPECT_EQ(opened[0].writer, mode != 0);
            EXPECT_EQ(opened[0].flags, 0x7e57u);
            EXPECT_EQ(StringAt(name), row.file);
        }
    }
}

TEST_F(RecordFileTest, LeftChopCutsWithinTheLength) {
    // The count is taken off the right end: 4 from "abcdef" leaves 2 characters. A count equal to
    // or above the length gives empty text, and a negative one changes nothing.
    const struct {
        std::u16string text;
        int32_t n;
        std::u16string want;
    } rows[] = {{u"abcdef", 4, u"ab"}, {u"abcdef", 0, u"abcdef"}, {u"abcdef", 6, u""}, {u"abcdef", 7, u""},
                {u"abcdef", -3, u"abcdef"}, {u"", 2, u""}, {u"", -1, u""}, {u"a", 1, u""}};
    for (const auto& row : rows) {
        const uint32_t string = DataString(AllocData(12), row.text), result = AllocData(12);
        EXPECT_EQ(CallThiscall(kChop, string, {result, static_cast<uint32_t>(row.n)}), result);
        EXPECT_EQ(StringAt(result), row.want) << Narrow(row.text) << " " << row.n;
        // The source must be untouched, since the chop writes to a separate result string.
        EXPECT_EQ(StringAt(string), row.text);
    }
}

TEST_F(RecordFileTest, NarrowTextWritesEveryCharacterAsOneByteAndReleasesTheString) {
    const uint32_t archive = AllocData(16), vtable = AllocData(16);
    std::string written;
    std::vector<uint32_t> lengths;
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   lengths.push_back(a[1]);
                   // A zero-length write may come with an address that cannot be read, so the
                   // pointer is used only when there are bytes.
                   if (a[1]) written.append(reinterpret_cast<const char*>(GuestPtr(a[0])), a[1]);
                   return 0u;
               }))});
    WriteWords(archive, {vtable});
    // The text covers both sides of the limit: 255 stays a byte, 256 and 0xFFFF become 0x7f, and a
    // real 0x7f passes through. The empty text covers the case with no buffer to convert.
    for (const std::u16string& text : {std::u16string(u"A\u00ff\u0100\uffff\x7f" "z"), std::u16string()}) {
        written.clear();
        lengths.clear();
        const uint32_t string = AllocData(12);
        // A heap string, as the callers pass.
        WriteWideText(scratch, text);
        CallThiscall(0x114a0, string, {scratch});
        const std::vector<uint32_t> words = ReadWords(string, 3);
        // The string is passed by value, its three header words placed directly as stack
        // arguments. The routine then owns it and must release it, which the empty heap at the end
        // confirms.
        PrepareCall({words[0], words[1], words[2]});
        ctx.esi = archive;
        LookupGuestFunction(kNarrow)(&ctx);
        // The whole text goes out in a single write, without its terminator. Empty text still
        // makes one write, of length 0.
        ASSERT_EQ(lengths.size(), 1u);
        EXPECT_EQ(lengths[0], text.size());
        std::string want;
        for (char16_t c : text) want.push_back(c < 256 ? static_cast<char>(c) : '\x7f');
        EXPECT_EQ(written, want);
    }
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(RecordFileTest, FilesThatCannotBeOpenedAreLoggedAndEmptyFilesMakeNothing) {
    const uint32_t actor = NewActor();
    NewLevelNamed(actor, u"Bay.map");
    DataString(actor + 1084, u"n");
    refuse_open = true;
    RunNative(kSave, actor, {{{1}}});
    // With parameter 0 a refused open is silent: the two log entries expected below come from the
    // save with 1 and from the load.
    RunNative(kSave, actor, {{{0}}});  // nothing to close
    RunNative(kLoad, actor, {{{actor}}});
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], std::make_pair(log_device, 0x2508f0u));
    EXPECT_EQ(logs[1], std::make_pair(log_device, 0x2509c8u));
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(created.empty());

    refuse_open = false;
    logs.clear();
    // A file with no token, whether empty or only blanks and line ends, ends the load quietly; no
    // actor is made and nothing is logged.
    for (const std::string& file : {std::string(), std::string(" \r\n\t ")}) {
        files[u"Rec\\Bay.dat"] = file;
        RunNative(kLoad, actor, {{{actor}}});
    }
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(logs.empty());
    // A null actor reads no file at all.
    opened.clear();
    RunNative(kLoad, actor, {{{0}}});
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(RecordFileTest, LoadTakesTheRotationWordsInTheFileOrderAndGoesOnPastActorsNotMade) {
    const uint32_t actor = NewActor();
    NewLevelNamed(actor, u"Cove");
    // Spaces replace the tab here, so any blank separates the fields. The second name contains an
    // escaped quote, and the final empty quoted name ends the load, which is why two actors are
    // expected and not three.
    files[u"Rec\\Cove.dat"] = "\"One Two\" 1.5 -2.25 3e2 10 -20 30\n\"\\\"q\" 0 0 0 1 2 3\n\"\"";
    refuse_create = true;
    RunNative(kLoad, actor, {{{actor}}});
    // A refused actor does not stop the load: the second record is still read and tried.
    ASSERT_EQ(created.size(), 2u);
    refuse_create = false;
    created.clear();
    RunNative(kLoad, actor, {{{actor}}});
    ASSERT_EQ(created.size(), 2u);
    const std::vector<uint32_t> rotation(created[0].args.begin() + 4, created[0].args.begin() + 10);
    // The file's 10 -20 30 arrives as -20, 10, 30, because the first number in the file belongs to
    // the second rotation word.
    EXPECT_EQ(rotation, (std::vector<uint32_t>{Bits(1.5f), Bits(-2.25f), Bits(300.0f), 0xFFFFFFECu, 10, 30}));
    EXPECT_EQ(StringAt(created[0].actor + 1084), u"One Two");
    EXPECT_EQ(StringAt(created[1].actor + 1084), u"\"q");
    EXPECT_EQ(heap_blocks.size(), 2u);  // the two names stored, nothing else left
}

// The token buffer holds 4,096 characters inside the frame: a longer token is cut there and
// nothing outside the frame changes (the call's checks of the stack, the saved registers
// and the chain head hold, and the stack above the return marker keeps its words).
TEST_F(RecordFileTest, ALongTokenStaysInsideTheFrame) {
    const uint32_t actor = NewActor();
    NewLevelNamed(actor, u"Deep");
    files[u"Rec\\Deep.dat"] = std::string(5000, 'k') + " 1 2 3 4 5 6";
    RunNative(kLoad, actor, {{{actor}}});
    ASSERT_FALSE(created.empty());
    // 4,095 characters and the terminator fill the buffer. Only the first actor is checked, so the
    // handling of the remaining letters is left open.
    EXPECT_EQ(StringAt(created[0].actor + 1084), std::u16string(4095, u'k'));
}

TEST_F(RecordFileTest, DestructorsAndConstructorKeepTheirOrder) {
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    // The block comes from the engine's allocator, through the first slot of its table, so it is
    // tracked in heap_blocks and the deleting destructor can be seen to free it.
    const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {1100, 0});
    // Nonzero words prove that the zeros read after construction were written by the constructor.
    WriteWords(block + 928, {1, 2, 3});
    WriteWords(block + 1084, {0, 0, 0});  // an empty name
    Fake(0x36b00, Recording("base construct", 0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    EXPECT_EQ(CallCdecl(0xe4a20, {block}), block);
    EXPECT_EQ(ReadWords(block, 1)[0], 0x2507b0u);
    EXPECT_EQ(ReadWords(block + 928, 3), (std::vector<uint32_t>{0, 0, 0}));
    // A null block must skip construction altogether; the base constructor's count stays at 1.
    CallCdecl(0xe4a20, {0});
    EXPECT_EQ(Calls("base construct").size(), 1u);

    Fake(0x36cb0, Recording("conditional destroy", 0));
    Fake(0x4ddd0, Recording("base destruct", 0));
    calls.clear();
    WriteWords(block, {0xDEAD});
    // Flag 0 destroys but keeps the block, and flag 1 also frees it. The two destruction steps run
    // in the same order either way.
    EXPECT_EQ(CallThiscall(0xe45d0, block, {0}), block);
    EXPECT_EQ(heap_blocks.count(block), 1u);
    EXPECT_EQ(CallThiscall(0xe45d0, block, {1}), block);
    std::vector<std::string> order;
    for (const Seen& s : calls) order.push_back(s.what);
    EXPECT_EQ(order, (std::vector<std::string>{"conditional destroy", "base destruct", "conditional destroy",
                                               "base destruct"}));
    EXPECT_EQ(heap_blocks.count(block), 0u);  // freed by the second delete alone
    EXPECT_EQ(ReadWords(block, 1)[0], 0x2507b0u);
}
}  // namespace
