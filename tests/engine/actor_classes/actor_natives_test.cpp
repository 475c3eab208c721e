// The log-file, digest and service natives of the base actor's source file over a fake
// file manager, fake string routines and the real MD5 routines, whose digests are checked
// against OpenSSL's over the same bytes.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5_CTX: the only way to start OpenSSL from a cleared state
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/log_keys.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {
// The keys come from the settings at start-up; these differ from the settings' defaults,
// so a key built into the code fails.
constexpr uint8_t kLogDigestTail[16] = {0x11, 0xd2, 0x83, 0x04, 0xf5, 0x66, 0x27, 0x98,
                                        0x49, 0xba, 0x0b, 0x7c, 0xed, 0x3e, 0xaf, 0x60};
// The byte is applied to both halves of a code unit, so even the zero high byte of an ASCII letter
// comes out as 0x5c. The encoded-log test computes its expected numbers from this constant.
constexpr uint8_t kLogLineScramble = 0x5c;

constexpr uint32_t kOpen = 0x4cc90, kClose = 0x4cdb0, kFlush = 0x4c6f0, kWriteLine = 0x4db80,
                   kDigestAdd = 0x4d890, kDigestChecksum = 0x4d9b0, kObjectChecksum = 0x4d610,
                   kLinkedTextNotify = 0x4c810, kDefaultTextsNotify = 0x4c900, kServiceCheck = 0x4ca40,
                   kFormattedNotify = 0x4d1e0, kDirectoryNotify = 0x4d310, kTimeOffsetGet = 0x4d470,
                   kLinkedObjectTextGet = 0x4d550, kCastTo1288 = 0x4c7b0, kPathJoin = 0x4d030;
// The table holds one 4-byte handler address per parameter byte, so byte 0x41 leads to 0x2f5b80 +
// 0x104 = 0x2f5c84. kOutParam is the global where a variable parameter leaves the address of the
// variable itself, next to the value it hands over.
constexpr uint32_t kNativeTable = 0x2f5b80, kOutParam = 0x2c2ee8, kEmptyText = 0x2298a8, kLineEnd = 0x233f28;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Units are read low byte first, and an odd last byte is dropped. The bound i + 1 < size also
// keeps empty input from wrapping around, which size - 1 would do.
std::u16string Utf16(const std::vector<uint8_t>& bytes) {
    std::u16string s;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return s;
}
// Low byte first and without a terminator: "abc" becomes the six bytes 61 00 62 00 63 00. The
// expected file contents and the input for the reference MD5 both rest on this order.
std::vector<uint8_t> Bytes(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) b.push_back(static_cast<uint8_t>(c)), b.push_back(static_cast<uint8_t>(c >> 8));
    return b;
}
// The digest as the natives format it with the format text written below ("%02x:").
std::string DigestText(const uint8_t (&d)[16]) {
    std::string s;
    char part[8];
    // The comma expression prints first and then yields the buffer. Each byte gives three
    // characters, so a digest is 48 characters long and ends in a colon, which the comparisons
    // count on.
    for (uint8_t b : d) s += (std::snprintf(part, sizeof part, "%02x:", b), part);
    return s;
}

// The natives run against guest memory in which strings, the file manager, archives and services
// are fakes that record their calls. SetUp builds one object and one script frame; a test queues
// parameter values, calls Run with matching parameter bytes and then inspects the records. Records
// pile up across the Runs of one test unless the test clears them.
class NativesTest : public EngineFixture {
protected:
    struct Archive {
        std::vector<std::vector<uint8_t>> writes;
        int flushes = 0, deletes = 0;
    };
    // Keyed by the archive's guest address. A call on an unknown address creates its entry, which
    // is why an empty map proves that no archive call happened.
    std::map<uint32_t, Archive> archives;
    std::vector<RecordedCall> opens, moves, prepares, services, noops, logs, saves, destroys;
    // next_archive_fails is not reset by an open: once it is nonzero, each later open in the test
    // returns 0 too.
    uint32_t object = 0, frame = 0, code = 0, files = 0, next_archive_fails = 0;
    // Each entry receives the address to fill and stands for one parameter. The table's fakes take
    // them from the front, so queue them in the order of the parameter bytes; Run expects none to
    // be left over.
    std::vector<std::function<void(uint32_t)>> params;
    std::vector<std::pair<uint32_t, std::optional<uint32_t>>> answers;   // the values of the coming parameters
    // The innermost guard registration's words after its chain link (handler, name text,
    // second format, frame) at each call of the fakes that note it.
    std::vector<std::vector<uint32_t>> guards;
    // The word at kpcr is the head of the chain of exception registrations, and adding 4 skips the
    // link to the next one. The words must be read during the call, since a native's registration
    // lasts only while it runs.
    void NoteGuard() { guards.push_back(ReadWords(ReadGuestU32(kpcr) + 4, 4)); }

    void SetUp() override {
        EngineFixture::SetUp();
        std::memcpy(LogKeys.digest_tail, kLogDigestTail, 16);
        LogKeys.line_scramble = kLogLineScramble;
        // The initialiser zeroes the remaining 63 bytes, giving MD5's padding of a single 1 bit
        // followed by zeros. The MD5 routines under test read it from guest memory, so a wrong
        // block would spoil the finished digests.
        uint8_t padding[64] = {0x80};
        WriteBytes(0x2970a8, padding, sizeof padding);   // the MD5 padding, game data
        WriteWideText(kEmptyText, u"");
        WriteWideText(kLineEnd, u"\r\n");
        WriteWideText(0x238c00, u"%02x:");
        WriteWideText(0x238ccc, u"<%u>");
        WriteWideText(0x238c0c, u"no text");
        WriteWideText(0x238aec, u"[%s]");
        InstallStrings();
        InstallFileManager();
        WriteGuestU32(0x296198, 0xDE0198);
        WriteGuestU32(0x296190, 0xDE0190);
        Fake(0x4b150, [this](GuestContext* c) {   // core_return_zero: the stub service
            NoteGuard();
            services.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            c->eax = 0;
            if (!answers.empty()) {   // a service that answers: (result, status written)
                c->eax = answers.front().first;
                // The second argument is taken as an address to write to only when the queued
                // answer has a status. Without that test, a call whose second argument is a text
                // would have the text overwritten.
                if (answers.front().second) WriteGuestU32(ReadGuestU32(c->esp + 8), *answers.front().second);
                answers.erase(answers.begin());
            }
            c->esp += 4;
        });
        Fake(0x4b140, Recorder(3, &noops));
        Fake(0x2f910, [this, record = Recorder(3, &logs)](GuestContext* c) {
            NoteGuard();
            record(c);
        });
        Fake(0x3f700, [this](GuestContext* c) {
            saves.push_back({c->ecx, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            c->esp += 12;
        });
        // The native table: slot 0x41 takes the next parameter's value; slot 0x42 names a
        // variable (the out-parameter global) before it does.
        auto param = [this](bool variable) {
            return [this, variable](GuestContext* c) {
                EXPECT_EQ(ReadGuestU32(c->esp + 4), frame);
                EXPECT_EQ(c->ecx, ReadGuestU32(frame + 8));
                const uint32_t into = ReadGuestU32(c->esp + 8);
                NoteGuard();
                ASSERT_FALSE(params.empty());
                // Clearing the global first means that a native finds an address there only if
                // this parameter supplied one, not one left by an earlier Run.
                if (variable) WriteGuestU32(kOutParam, 0);
                params.front()(into);
                params.erase(params.begin());
                c->esp += 12;
            };
        };
        WriteGuestU32(kNativeTable + 4 * 0x41, FakeAt(param(false)));
        WriteGuestU32(kNativeTable + 4 * 0x42, FakeAt(param(true)));
        object = AllocData(3400);
        // The log's fields as the class's defaults leave them: no digest context, plain, no
        // writer, both file names empty.
        WriteWords(object + 1080, {0, 0});
        WriteWords(object + 1292, {0, 0, 0, 0, 0, 0, 0});
        frame = AllocData(16);
        code = AllocData(16);
        WriteWords(frame, {0, AllocData(80), object, code});
    }

    // ---- strings: {data, count, max}, data in the fixture's area ----
    uint32_t String(std::u16string_view text) {
        const uint32_t s = AllocData(12);
        SetString(s, text);
        return s;
    }
    void SetString(uint32_t s, std::u16string_view text) {
        // An empty string has a null data pointer and count 0, not a lone terminator. A native
        // that passes the data on must therefore substitute the empty text, which several tests
        // check by its address.
        if (text.empty()) return WriteWords(s, {0, 0, 0});
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        // The count includes the terminator, so "abc" gets count 4 and max 4. Each call allocates
        // a fresh block, so a string copied through this helper does not share its source's data.
        WriteWords(s, {data, static_cast<uint32_t>(text.size()) + 1, static_cast<uint32_t>(text.size()) + 1});
    }
    std::u16string Text(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    void InstallStrings() {
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroys.push_back({c->ecx, {}});
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        Fake(0x12080, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            SetString(c->ecx, Text(c->ecx) + ReadWideText(a[0]));
            return c->ecx;
        }));
        Fake(0x239f0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            SetString(a[0], Text(c->ecx) + ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            SetString(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            NoteGuard();
            SetString(c->ecx, Text(a[0]));
            return c->ecx;
        }));
        // wide_string_printf (result, format, one integer or text argument).
        Fake(0x31d70, [this](GuestContext* c) {
            NoteGuard();
            const uint32_t result = ReadGuestU32(c->esp + 4);
            std::string format = Narrow(ReadWideText(ReadGuestU32(c->esp + 8)));
            const uint32_t arg = ReadGuestU32(c->esp + 12);
            char out[256];
            // The argument is the guest address of a wide text, which the host's printf could not
            // follow as %s, so the text is spliced into the format first. The outcome is then
            // printed through "%s", so a percent sign in it is not taken as a conversion.
            if (format.find("%s") != std::string::npos) {
                const size_t at = format.find("%s");
                format.replace(at, 2, Narrow(ReadWideText(arg)));
                std::snprintf(out, sizeof out, "%s", format.c_str());
            } else {
                std::snprintf(out, sizeof out, format.c_str(), arg);
            }
            SetString(result, Wide(out));
            c->eax = result;
            c->esp += 4;
        });
        Fake(0x138f0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            SetString(a[0], u"+2.0");
            return a[0];
        }));
        Fake(0x4b3b0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            joined_texts.push_back(a[1]);
            SetString(a[0], Text(c->ecx) + u"\\" + ReadWideText(a[1]));
            return a[0];
        }));
    }
    std::vector<uint32_t> joined_texts;

    // ---- the file manager and its archives ----
    void InstallFileManager() {
        files = AllocData(8);
        const uint32_t vtable = AllocData(64);
        WriteGuestU32(files, vtable);
        WriteGuestU32(0x2961a4, files);
        // Byte offsets into the table are four times the slot: 4, 20, 32 and 48 are slots 1, 5, 8
        // and 12, for open, move, prepare and the log directory. Each fake pops as many arguments
        // as its Stdcall count, so the count must match what the natives push.
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            opens.push_back({0, a});
            if (next_archive_fails) return 0u;
            return MakeArchive();
        })));
        WriteGuestU32(vtable + 20, FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
            NoteGuard();
            moves.push_back({0, a});
            return 1u;
        })));
        WriteGuestU32(vtable + 32, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            NoteGuard();
            prepares.push_back({0, a});
            return 0u;
        })));
        WriteGuestU32(vtable + 48, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            SetString(a[0], u"T:\\logs");
            return a[0];
        })));
    }
    uint32_t archive_vtable = 0;
    uint32_t MakeArchive() {
        if (archive_vtable == 0) {
            archive_vtable = AllocData(80);
            WriteGuestU32(archive_vtable, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                EXPECT_EQ(a[0], 1u);
                archives[c->ecx].deletes++;
                return 0u;
            })));
            WriteGuestU32(archive_vtable + 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint8_t> bytes(a[1]);
                if (a[1]) std::memcpy(bytes.data(), GuestPtr(a[0]), a[1]);
                archives[c->ecx].writes.push_back(bytes);
                return 0u;
            })));
            WriteGuestU32(archive_vtable + 68, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                NoteGuard();
                archives[c->ecx].flushes++;
                return 0u;
            })));
        }
        const uint32_t a = AllocData(8);
        WriteGuestU32(a, archive_vtable);
        archives[a];
        return a;
    }

    // ---- running a native ----
    // The code: one parameter byte per value (variable ones 0x42), then the end byte.
    uint32_t Run(uint32_t native, std::vector<uint8_t> param_bytes = {}, uint32_t result = 0) {
        uint32_t at = code;
        for (uint8_t b : param_bytes) WriteBytes(at++, &b, 1);
        const uint8_t end = 0x16;
        WriteBytes(at, &end, 1);
        // An earlier Run left the pointer past its own end byte, so it is put back to the start
        // each time. With bytes 0x41 and 0x42 the native must leave it at code + 3: two parameters
        // and the end byte.
        WriteGuestU32(frame + 12, code);
        if (result == 0) result = AllocData(12);
        const uint32_t eax = CallThiscall(native, object, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), at + 1) << "parameters and the end byte consumed";
        EXPECT_TRUE(params.empty());
        return eax;
    }
    void ParamText(std::u16string text) {
        params.push_back([this, text](uint32_t into) { SetString(into, text); });
    }
    // The native gets both the variable's address, through the global, and a copy of its three
    // words. The copy shares the variable's data block, so a native that replaces the text must do
    // so through the address for the test to see it.
    void ParamVariable(uint32_t variable) {
        params.push_back([this, variable](uint32_t into) {
            WriteGuestU32(kOutParam, variable);
            WriteWords(into, {ReadGuestU32(variable), ReadGuestU32(variable + 4), ReadGuestU32(variable + 8)});
        });
    }
    void ParamWord(uint32_t w) {
        params.push_back([this, w](uint32_t into) { WriteGuestU32(into, w); });
    }

    std::vector<uint8_t> Written(uint32_t archive) {
        std::vector<uint8_t> all;
        for (auto& w : archives[archive].writes) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
};

TEST_F(NativesTest, PlainLogWritesUtf16LinesAndMovesTheFileOnClose) {
    SetString(object + 1296, u"log.tmp");
    SetString(object + 1308, u"log.txt");
    Run(kOpen);
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_EQ(prepares[0].args, (std::vector<uint32_t>{0x238a58, 0}));
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(ReadWideText(opens[0].args[0]), u"log.tmp");
    EXPECT_EQ(opens[0].args[1], 4u);
    EXPECT_EQ(opens[0].args[2], 0xDE0198u);
    const uint32_t writer = ReadGuestU32(object + 1292);
    ASSERT_NE(writer, 0u);
    EXPECT_EQ(ReadGuestU32(object + 1080), 0u) << "no digest context in a plain log";
    ParamText(u"abc");
    Run(kWriteLine, {0x41});
    ASSERT_EQ(archives[writer].writes.size(), 1u);
    EXPECT_EQ(archives[writer].writes[0], Bytes(u"abc\r\n")) << "six bytes of abc, the line end, no terminator";
    Run(kFlush);
    EXPECT_EQ(archives[writer].flushes, 1);
    Run(kClose);
    EXPECT_EQ(archives[writer].deletes, 1);
    EXPECT_EQ(ReadGuestU32(object + 1292), 0u);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(ReadWideText(moves[0].args[0]), u"log.txt");
    EXPECT_EQ(ReadWideText(moves[0].args[1]), u"log.tmp");
    EXPECT_EQ((std::vector<uint32_t>{moves[0].args[2], moves[0].args[3], moves[0].args[4]}),
              (std::vector<uint32_t>{1, 1, 1}));
}

// A writer of 0 is skipped, not called: an archive placed at guest address 0 records
// every call that would go through the missing writer.
TEST_F(NativesTest, WithoutAWriterNothingIsWrittenAndCloseStillMoves) {
    for (const uint8_t flags : {0, 1}) {   // plain and encoded
        SCOPED_TRACE(flags);
        // The archive is made only to get the shared table of fakes. Clearing the map then removes
        // its entry, so that an entry found later comes from a call; a call through writer 0 would
        // show up as archives[0].
        const uint32_t vtable = ReadGuestU32(MakeArchive());
        archives.clear();
        WriteGuestU32(0, vtable);
        WriteBytes(object + 1084, &flags, 1);
        next_archive_fails = 1;
        moves.clear();
        Run(kOpen);
        EXPECT_EQ(ReadGuestU32(object + 1292), 0u);
        ParamText(u"lost");
        Run(kWriteLine, {0x41});
        Run(kFlush);
        Run(kClose);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].args[0], kEmptyText) << "empty names pass as the empty text";
        EXPECT_EQ(moves[0].args[1], kEmptyText);
        EXPECT_TRUE(archives.empty()) << "no write, flush or delete reached an archive";
    }
}

// In an encoded log each code unit's two bytes are scrambled and the unit is written as
// a formatted number; the digest runs over the lines fed to it and then the program's
// 16-byte tail.
TEST_F(NativesTest, EncodedLogAndItsDigest) {
    // The flag byte is 3 here and 1 in other tests, so a native that compared the whole byte with
    // 1 would fail here.
    WriteBytes(object + 1084, "\x03", 1);
    Run(kOpen);
    const uint32_t writer = ReadGuestU32(object + 1292), context = ReadGuestU32(object + 1080);
    ASSERT_NE(context, 0u);
    // Eighty-eight bytes are MD5's working state: 16 for the four chaining words, 8 for the bit
    // count and 64 for the input block.
    ASSERT_EQ(allocator_calls.back().size, 88u);
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    const std::u16string line = u"h\u00e9\u4e2d!";
    ParamText(line);
    Run(kWriteLine, {0x41});
    ASSERT_EQ(archives[writer].writes.size(), 1u) << "one write per line";
    std::string expected;
    for (char16_t c : line + u"\r\n") {
        // & binds tighter than ^, so the low byte is isolated before it is scrambled. For U+4E2D
        // the low byte is 0x2d ^ 0x5c = 0x71 and the high byte 0x4e ^ 0x5c = 0x12, so 0x1271 is
        // written as "<4721>".
        const unsigned v = (c & 0xFF ^ kLogLineScramble) | ((c >> 8 ^ kLogLineScramble) << 8);
        expected += "<" + std::to_string(v) + ">";
    }
    EXPECT_EQ(Narrow(Utf16(archives[writer].writes[0])), expected);
    // Two lines into the digest, nothing into the file.
    ParamText(u"first");
    Run(kDigestAdd, {0x41});
    ParamText(u"zweite Zeile \u00fc");
    Run(kDigestAdd, {0x41});
    EXPECT_EQ(archives[writer].writes.size(), 1u);
    const uint32_t checksum = String(u"old:");
    ParamVariable(checksum);
    Run(kDigestChecksum, {0x42});
    // The digested lines carry their line ends, though the native was given the lines without
    // them. The tail follows directly, without a line end of its own.
    std::vector<uint8_t> fed = Bytes(u"first\r\nzweite Zeile \u00fc\r\n");
    fed.insert(fed.end(), std::begin(kLogDigestTail), std::end(kLogDigestTail));
    uint8_t digest[16];
    MD5(fed.data(), fed.size(), digest);
    EXPECT_EQ(Narrow(Text(checksum)), "old:" + DigestText(digest)) << "appended to the old text";
    // A second checksum works on the context that the first left cleared.
    for (uint32_t w = 0; w < 88; w += 4) ASSERT_EQ(ReadGuestU32(context + w), 0u);
    SetString(checksum, u"");
    ParamVariable(checksum);
    Run(kDigestChecksum, {0x42});
    MD5_CTX cleared;
    // MD5_Init is not called, as it would load MD5's nonzero starting values. The guest's second
    // checksum starts from an all-zero state and count, so its result is not the ordinary MD5 of
    // the tail.
    std::memset(&cleared, 0, sizeof cleared);
    MD5_Update(&cleared, kLogDigestTail, 16);
    MD5_Final(digest, &cleared);
    EXPECT_EQ(Narrow(Text(checksum)), DigestText(digest));
    Run(kClose);
    EXPECT_EQ(ReadGuestU32(object + 1080), 0u);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, context);
}

// Out of memory for the digest context, the guest would initialise a context at address
// 0: the program stops instead.
TEST_F(NativesTest, EncodedOpenWithoutMemoryForTheDigestStops) {
    WriteBytes(object + 1084, "\x01", 1);
    // The global holds the allocator's address, and the allocator's first word is its table, hence
    // the two reads. Replacing slot 0, the allocation, makes the request for the context return 0.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(allocator_vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(Run(kOpen), "no memory for the digest context");
}

// The digest natives do not test the context: without an open encoded log the guest
// would write the digest's counts at address 0, and the program stops instead.
TEST_F(NativesTest, DigestNativesWithoutAContextStop) {
    WriteGuestU32(object + 1080, 0);
    ParamText(u"line");
    EXPECT_DEATH(Run(kDigestAdd, {0x41}), "log digest add line: no digest context");
    params.clear();   // the parameter was taken in the stopped child only
    ParamVariable(String(u""));
    EXPECT_DEATH(Run(kDigestChecksum, {0x42}), "log digest checksum: no digest context");
    params.clear();
}

TEST_F(NativesTest, ObjectTextChecksum) {
    const uint32_t p = AllocData(3400), linked = AllocData(1200);
    WriteGuestU32(p + 1720, linked);
    SetString(linked + 1080, u"Linked text");
    const uint32_t checksum = String(u"stale");
    // An empty own text (count 0 or 1) gives the fixed text, whatever the first holds.
    for (uint32_t count : {0u, 1u}) {
        // Count 1 is a text of just its terminator, so both counts mean empty. The data pointer is
        // set in both cases, so a native that tested only the pointer would take the wrong path.
        WriteWords(p + 3300, {AllocData(4), count, count});
        ParamWord(p);
        ParamVariable(checksum);
        Run(kObjectChecksum, {0x41, 0x42});
        EXPECT_EQ(Text(checksum), u"no text");
    }
    SetString(p + 3300, u"Own \u0142 text");
    ParamWord(p);
    ParamVariable(checksum);
    Run(kObjectChecksum, {0x41, 0x42});
    // The two texts run on without terminator or separator, linked text first. Nothing else goes
    // in: neither line ends nor the 16-byte tail of the log digest.
    std::vector<uint8_t> fed = Bytes(u"Linked text"), own = Bytes(u"Own \u0142 text");
    fed.insert(fed.end(), own.begin(), own.end());
    uint8_t digest[16];
    MD5(fed.data(), fed.size(), digest);
    EXPECT_EQ(Narrow(Text(checksum)), DigestText(digest)) << "emptied first";
    // An empty linked text (count 0) feeds no bytes: the digest is the own text's alone.
    WriteWords(linked + 1080, {AllocData(4), 0, 0});
    ParamWord(p);
    ParamVariable(checksum);
    Run(kObjectChecksum, {0x41, 0x42});
    MD5(own.data(), own.size(), digest);
    EXPECT_EQ(Narrow(Text(checksum)), DigestText(digest));
}

// Adds the pointer chain from the object to its linked text, and a class record with a default
// instance whose service name differs from the object's. A notifier that reads the wrong instance
// therefore shows in the recorded texts.
class ServiceTest : public NativesTest {
protected:
    uint32_t cls = 0, defaults = 0, b = 0;
    void SetUp() override {
        NativesTest::SetUp();
        const uint32_t a = AllocData(1800);
        b = AllocData(1600);
        WriteGuestU32(object + 504, a);
        WriteGuestU32(a + 1724, b);
        SetString(b + 1512, u"B text");
        SetString(object + 1188, u"service");
        SetString(object + 1224, u"first");
        SetString(object + 1236, u"second");
        // actor1288: its class record, default instance and size check.
        cls = AllocData(1280);
        defaults = AllocData(1320);
        const uint32_t vtable = AllocData(128);
        WriteGuestU32(cls, vtable);
        WriteGuestU32(cls + 40, 0);  // the test's class chain ends here
        // The table entry at 104, slot 26, reports the size of an instance. It must equal the size
        // stored at cls + 1244, or the look-up of the defaults raises an assertion, as the
        // notifier test shows with 1300 against 1320.
        WriteGuestU32(vtable + 104, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1320u; })));
        WriteGuestU32(cls + 1240, defaults);
        WriteGuestU32(cls + 1244, 1320);
        WriteGuestU32(defaults + 36, cls);
        WriteGuestU32(object + 36, cls);
        WriteGuestU32(0x448000, cls);
        SetString(defaults + 1188, u"default service");
        SetString(defaults + 1260, u"default text");
    }
};

TEST_F(ServiceTest, HandleCheckWithoutAHandleSetsTheFailureBitEverywhere) {
    WriteGuestU32(0x3855b8, 0);
    WriteGuestU32(object + 1284, 0xF0);
    WriteGuestU32(defaults + 1284, 0xA0);
    Run(kServiceCheck);
    EXPECT_EQ(ReadGuestU32(object + 1284), 0xF1u);
    EXPECT_EQ(ReadGuestU32(defaults + 1284), 0xA1u) << "bit 0 copied, the other bits kept";
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].args[1], 0x2389a0u);
    EXPECT_EQ(logs[1].args[1], 0x238850u);
    EXPECT_EQ(logs[2].args[1], 0x23881cu);
    EXPECT_EQ(logs[2].args[2], 1u);
    for (auto& l : logs) EXPECT_EQ(l.args[0], 0xDE0190u);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(ReadWideText(services[0].args[0]), u"first");
    EXPECT_EQ(ReadWideText(services[0].args[1]), u"second");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].return_address, object);
    EXPECT_EQ(saves[0].args, (std::vector<uint32_t>{0x4000, 0}));
    EXPECT_TRUE(asserts.empty());
    // A stored handle is asked for its status first; the stub answers 0.
    WriteGuestU32(0x3855b8, 0x77);
    logs.clear();
    Run(kServiceCheck);
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[1].args[1], 0x238918u);
    // The services list was not cleared, so index 1 is the first call of the second Run, the
    // status query that carries the handle.
    EXPECT_EQ(services[1].args[0], 0x77u);
}

// A service that answers (not this platform's stubs): the status decides the bit, a new
// handle leaves it, and the last line logs it.
TEST_F(ServiceTest, HandleCheckFollowsTheAnswers) {
    struct Case {
        uint32_t status, new_handle, bit, lines;
    };
    // The second case fails by its negative status although a new handle came back; the third has
    // the largest positive status but gets no handle. Either one sets the bit and adds a third log
    // line.
    for (const Case& k : {Case{0, 0x99, 0, 2}, Case{0xFFFFFFFF, 0x99, 1, 3}, Case{0x7FFFFFFF, 0, 1, 3}}) {
        logs.clear();
        WriteGuestU32(0x3855b8, 0x77);
        // Bit 0 starts as the opposite of what is expected, so a native that leaves it alone
        // fails; 0x10 must survive.
        WriteGuestU32(object + 1284, 0x10 | (k.bit ^ 1));
        // The order matters: the first answer serves the status query on the old handle, the
        // second the request for a new one, whose result replaces the stored handle.
        answers = {{1, k.status}, {k.new_handle, std::nullopt}};
        Run(kServiceCheck);
        EXPECT_EQ(ReadGuestU32(0x3855b8), k.new_handle);
        EXPECT_EQ(ReadGuestU32(object + 1284), 0x10 | k.bit);
        ASSERT_EQ(logs.size(), k.lines);
        EXPECT_EQ(logs.back().args[2], k.bit);
        if (static_cast<int32_t>(k.status) < 0) {
            EXPECT_EQ(logs[1].args[1], 0x2388a0u);
            EXPECT_EQ(logs[1].args[2], k.status);
        }
    }
}

TEST_F(ServiceTest, NotifiersHandTheirTextsToTheService) {
    Run(kLinkedTextNotify);
    Run(kDefaultTextsNotify);
    Run(kFormattedNotify);
    ASSERT_EQ(services.size(), 3u);
    auto texts = [&](int i) { return std::pair{ReadWideText(services[i].args[0]), ReadWideText(services[i].args[1])}; };
    EXPECT_EQ(texts(0), (std::pair<std::u16string, std::u16string>{u"service", u"B text"}));
    EXPECT_EQ(texts(1), (std::pair<std::u16string, std::u16string>{u"default service", u"default text"}));
    EXPECT_EQ(texts(2), (std::pair<std::u16string, std::u16string>{u"service", u"[B text]"}));
    // A defaults block of the wrong size is reported (line 491), once per look-up.
    WriteGuestU32(cls + 1244, 1300);
    Run(kDefaultTextsNotify);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229c20, 0x229bfc, 491}));
}

// The natives' guard: an exception passing one adds its name and its script location
// (object, node, code offset) to the error history; a thrown text passes unchanged.
TEST_F(ServiceTest, GuardNamesTheNativeAndItsScriptLocation) {
    const uint32_t node = ReadGuestU32(frame + 4);
    // The offset in the location line is counted from the script start stored at node + 72. The
    // code pointer ends at code + 1, and code + 1 - (code - 0x30) = 0x31.
    WriteGuestU32(node + 72, code - 0x30);
    Fake(0x36be0, Stdcall(1, [this, node](GuestContext* c, const std::vector<uint32_t>&) {
        return c->ecx == node ? 0xA0DEu : c->ecx == object ? 0x0B1Eu : 0u;
    }));
    Fake(0x302a0, Recorder(4, &history));
    std::vector<uint32_t> registration;
    // The registration is copied while the service runs, as the native has removed it by the time
    // Run returns. The five words include the chain link.
    Fake(0x4b150, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>&) {
        registration = ReadWords(ReadGuestU32(kpcr), 5);
        return 0u;
    }));
    Run(kLinkedTextNotify);
    ASSERT_EQ(registration.size(), 5u);
    EXPECT_EQ(registration[1], 0x10fe8u);
    // The handler on that registration, for an access violation.
    const uint32_t guard = AllocData(20), record = AllocData(80);
    // The link is replaced by 0xFFFFFFFF, the end-of-chain mark, since the block stands alone
    // here. The other words are the native's own, so the handler finds its name text and frame.
    WriteWords(guard, {0xFFFFFFFF, registration[1], registration[2], registration[3], registration[4]});
    WriteWords(record, {0xC0000005, 0});
    // A result of 1 is the platform's "continue search": the handler adds its entries and lets the
    // exception pass on to the next one.
    EXPECT_EQ(CallCdecl(0x10fe8, {record, guard, 0, 0}), 1u);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>{history[0].args[0], history[0].args[1]}),
              (std::vector<uint32_t>{0x229994, 0x238750}));
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, 0x0B1E, 0xA0DE, 0x31}))
        << "the code pointer is one past the end byte";
}

// Every native runs under its own name text, with its script frame for the location line.
TEST_F(ServiceTest, EachNativeGuardsWithItsOwnName) {
    const uint32_t holder = AllocData(100), target = AllocData(3400), checksum = String(u"");
    SetString(target + 3300, u"");  // no text of its own
    SetString(holder + 88, u"");
    WriteGuestU32(object + 508, holder);
    const auto context = [&] { WriteGuestU32(object + 1080, AllocData(88)); };
    struct Row {
        uint32_t native, name_text;
        std::vector<uint8_t> params;
        std::function<void()> prepare;
    };
    // The flush row needs a writer: without one the native would not reach the archive's flush
    // fake, which notes the guard.
    const Row rows[] = {
        {kOpen, 0x238a24, {}, [] {}},
        {kClose, 0x238a68, {}, [&] { WriteGuestU32(object + 1292, MakeArchive()); }},
        {kFlush, 0x238714, {}, [&] { WriteGuestU32(object + 1292, MakeArchive()); }},
        {kWriteLine, 0x238c98, {0x41}, [&] { ParamText(u"line"); }},
        {kDigestAdd, 0x238c24, {0x41}, [&] { context(); ParamText(u"line"); }},
        {kDigestChecksum, 0x238c5c, {0x42}, [&] { context(); ParamVariable(checksum); }},
        {kObjectChecksum, 0x238bc0, {0x41, 0x42}, [&] { ParamWord(target); ParamVariable(checksum); }},
        {kLinkedTextNotify, 0x238750, {}, [] {}},
        {kDefaultTextsNotify, 0x23879c, {}, [] {}},
        {kServiceCheck, 0x2387d0, {}, [] {}},
        {kFormattedNotify, 0x238aa0, {}, [] {}},
        {kDirectoryNotify, 0x238b08, {0x41}, [&] { ParamText(u"file"); }},
        {kTimeOffsetGet, 0x238b54, {}, [] {}},
        {kLinkedObjectTextGet, 0x238b84, {}, [] {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.native);
        // Each row starts without a digest context, so a native that needs one gets it from its
        // own prepare step. The guards are cleared after preparing, so the first entry comes from
        // the native itself.
        WriteGuestU32(object + 1080, 0);
        r.prepare();
        guards.clear();
        Run(r.native, r.params);
        ASSERT_FALSE(guards.empty());
        EXPECT_EQ(guards.front(), (std::vector<uint32_t>{0x10fe8, r.name_text, 0x22f488, frame}));
    }
}

TEST_F(ServiceTest, DirectoryPathAndTextGetters) {
    ParamText(u"");
    Run(kDirectoryNotify, {0x41});
    ASSERT_EQ(joined_texts.size(), 1u);
    EXPECT_EQ(joined_texts[0], kEmptyText);
    ASSERT_EQ(noops.size(), 1u);
    EXPECT_EQ(ReadWideText(noops[0].args[0]), u"T:\\logs\\");
    EXPECT_EQ((std::vector<uint32_t>{noops[0].args[1], noops[0].args[2]}), (std::vector<uint32_t>{0, 0}));
    const uint32_t result = String(u"before");
    Run(kTimeOffsetGet, {}, result);
    EXPECT_EQ(Text(result), u"+2.0");
    const uint32_t holder = AllocData(100);
    SetString(holder + 88, u"held");
    WriteGuestU32(object + 508, holder);
    Run(kLinkedObjectTextGet, {}, result);
    EXPECT_EQ(Text(result), u"held");
    EXPECT_NE(ReadGuestU32(result), ReadGuestU32(holder + 88)) << "a copy";
}

TEST_F(ServiceTest, CastAndPathJoin) {
    EXPECT_EQ(CallCdecl(kCastTo1288, {0}), 0u);
    EXPECT_EQ(CallCdecl(kCastTo1288, {defaults}), defaults);
    const uint32_t stranger = AllocData(40), stranger_class = AllocData(1280);
    // The class is not the wanted one and has no parent at +40, so the search ends there and the
    // cast gives 0 instead of the stranger.
    WriteGuestU32(stranger_class + 40, 0);
    WriteGuestU32(stranger + 36, stranger_class);
    EXPECT_EQ(CallCdecl(kCastTo1288, {stranger}), 0u);
    const uint32_t left = String(u"dir"), right = String(u"name"), empty = String(u""), result = AllocData(12);
    EXPECT_EQ(CallThiscall(kPathJoin, left, {result, right}), result);
    EXPECT_EQ(Text(result), u"dir\\name");
    // The empty string's data pointer is 0, yet the join receives the empty text's address, so the
    // native must test for an empty string before it calls.
    CallThiscall(kPathJoin, left, {result, empty});
    EXPECT_EQ(joined_texts.back(), kEmptyText);
}

}  // namespace TW_TEST_FILE_ID
