// Files made by ffmpeg, checked against ffprobe (format fields, tags) and against
// ffmpeg's own stream copy of the audio packets.
#include <cstring>
#include <sstream>

#include "decoder_fixture.h"
#include "runtime/guest_memory.h"
#include "support/child_process.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

// Encodes short WMA files with ffmpeg, hands them to the decoder under test through the fixture's
// in-memory file table, and compares what the decoder reports with what ffprobe and ffmpeg say
// about the same file. The fixture's helpers chain together: Encode writes a file and returns its
// path, Probe and BlockAlign query that path, and Open loads its bytes and creates the decoder
// object. The two constants are guest addresses, reached through CallStdcall. Both tools must be
// on the search path.
constexpr uint32_t kInput = 0x1f046d, kObjectDescription = 0x1efa00;

struct Encoding {
    const char* codec;
    uint32_t channels, rate;
    const char* bit_rate;
};
// The tag test uses entry 1 by index, so reordering the table changes the file it encodes.
const Encoding kEncodings[] = {
    {"wmav1", 1, 22050, "32k"}, {"wmav2", 2, 44100, "128k"}, {"wmav2", 1, 32000, "48k"},
    {"wmav1", 2, 48000, "96k"}, {"wmav2", 2, 16000, "32k"},
};

class FfmpegTest : public DecoderFixture {
protected:
    void SetUp() override {
        DecoderFixture::SetUp();
        UseAsfIdentifiers();
        folder = MakeTempFolder("adec");
    }
    // Runs a tool found on the search path.
    std::string Run(std::vector<std::string> argv) {
        // After this insert argv[1] is the tool's name, which the failure message prints. A
        // non-zero exit fails the test but still returns whatever output there was.
        argv.insert(argv.begin(), "/usr/bin/env");
        const ChildResult r = RunChild(argv);
        EXPECT_EQ(r.exit_code, 0) << argv[1] << ": " << r.err;
        return r.out;
    }
    // Encodes two seconds of two tones; returns the file's path.
    std::string Encode(const Encoding& e, const std::string& title = "Tones", const std::string& artist = "Tester") {
        // The name holds codec, channels and rate but not the tags or bit rate, so two encodings
        // differing only in those overwrite each other (-y).
        const std::string path = folder + "/" + e.codec + "_" + std::to_string(e.channels) + "_" +
                                 std::to_string(e.rate) + ".wma";
        Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=2:sample_rate=" + std::to_string(e.rate), "-f", "lavfi", "-i",
             "sine=frequency=660:duration=2:sample_rate=" + std::to_string(e.rate), "-filter_complex",
             e.channels == 2 ? "[0][1]amerge=inputs=2" : "[0][1]amix=inputs=2", "-ac", std::to_string(e.channels),
             "-c:a", e.codec, "-b:a", e.bit_rate, "-metadata", "title=" + title, "-metadata", "artist=" + artist,
             path});
        return path;
    }
    // ffprobe's key=value lines for the entries asked.
    std::map<std::string, std::string> Probe(const std::string& path, const std::string& entries) {
        std::istringstream lines(
            Run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", path}));
        std::map<std::string, std::string> fields;
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            // Splits at the first '=', so a value may itself contain one. emplace keeps the first
            // value when a key repeats.
            if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return fields;
    }
    uint32_t BlockAlign(const std::string& path) {
        const std::string out = Run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=size",
                                     "-of", "csv=p=0", path});
        // The output has one size per packet; stoul stops at the first line's end, so this is the
        // first packet's size.
        return static_cast<uint32_t>(std::stoul(out));
    }
    uint32_t Open(const std::string& path) {
        // The bytes must be in the table before Create asks for the name; each call replaces the
        // previous file.
        files["music.wma"] = ReadFileBytes(path);
        const uint32_t object = Create("music.wma");
        EXPECT_EQ(create_result, 0u) << path;
        return object;
    }
    std::string folder;
};

// Per file: the format fields against ffprobe, then the codec packets that the input
// routine delivers against ffmpeg's stream copy of the audio packets, one 3 per block
// alignment.
TEST_F(FfmpegTest, FormatFieldsAndCodecPacketsAgreeWithFfmpeg) {
    const uint32_t rates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(std::string(e.codec) + " " + std::to_string(e.channels) + " " + std::to_string(e.rate));
        const std::string path = Encode(e);
        auto probe = Probe(path, "stream=codec_tag,sample_rate,channels,bit_rate");
        // Without this, opens from earlier passes would remain and the count of 1 below would
        // fail.
        stream_opens.clear();
        const uint32_t object = Open(path);
        ASSERT_NE(object, 0u);
        ASSERT_EQ(stream_opens.size(), 1u);
        const auto& args = stream_opens[0];
        // A key ffprobe did not print yields an empty string here, and stoul then throws.
        const uint32_t tag = static_cast<uint32_t>(std::stoul(probe["codec_tag"], nullptr, 16));
        // Tag 0x160 gives 1 and 0x161 gives 2.
        EXPECT_EQ(args[3], tag - 0x15F);                                   // version 1 or 2
        EXPECT_EQ(args[5], std::stoul(probe["sample_rate"]));
        EXPECT_EQ(args[6], std::stoul(probe["channels"]));
        EXPECT_EQ(args[7] * 8, std::stoul(probe["bit_rate"]));             // average bytes per second
        EXPECT_EQ(args[8], BlockAlign(path));
        const auto info = ReadWords(object + 4, 10);
        EXPECT_EQ(info[0], tag - 0x15F);
        // The object stores an index into rates, not the rate: 22050 is index 3.
        EXPECT_EQ(rates[info[1]], e.rate);
        EXPECT_EQ(info[2], e.channels);
        EXPECT_EQ(info[9], std::stoul(probe["bit_rate"]));
        const auto format = ReadWords(format_out, 4);
        EXPECT_EQ(format[0] >> 16, e.channels);
        EXPECT_EQ(format[1], e.rate);
        // Packet offsets: the first after the header, the last a whole number of packets on.
        EXPECT_EQ((info[6] - info[5]) % info[4], 0u);
        // The last packet must end inside the file.
        EXPECT_EQ(info[6] + info[4] <= files["music.wma"].size(), true);

        const std::string copy = path + ".data";
        Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-map", "0:a", "-c", "copy", "-f",
             "data", copy});
        const std::string expected = ReadFileBytes(copy);
        // The routine writes a guest address to the first word and a byte count to the second.
        const uint32_t c = Container(object), words = AllocData(8), buffer = AllocData(128);
        std::string got;
        uint32_t starts = 0;
        for (int calls = 0; calls < 100000; ++calls) {
            const uint32_t r = CallStdcall(kInput, {words, words + 4, c, buffer});
            const auto w = ReadWords(words, 2);
            // A zero count ends the stream, and that call's result is not counted as a block
            // start.
            if (w[1] == 0) break;
            ASSERT_LE(w[1], 128u);
            if (r == 3) ++starts;
            // Copied at once, because the next call is given the same buffer.
            got.append(reinterpret_cast<const char*>(GuestPtr(w[0])), w[1]);
        }
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
        EXPECT_EQ(starts, expected.size() / args[8]);
    }
}

TEST_F(FfmpegTest, DescriptionCopyMatchesTheTags) {
    const std::string path = Encode(kEncodings[1], "Nineteen characters", "Someone Else");
    auto tags = Probe(path, "format_tags=title,artist");
    const uint32_t object = Open(path);
    ASSERT_NE(object, 0u);
    auto narrow = [](const std::u16string& w) {
        std::string s;
        // Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII tags used
        // here.
        for (char16_t ch : w) s.push_back(static_cast<char>(ch));
        return s;
    };
    const uint32_t d = AllocData(32), title = AllocData(64), author = AllocData(64);
    // The low half is the title's capacity in bytes, the high half the author's.
    WriteWords(d, {64 | 64u << 16, 0, 0});
    WriteWords(d + 8, {0});
    // The pointers sit at +10 and +14, off word alignment, hence memcpy. The first overlaps the
    // word at +8, so the zeroing has to come before it.
    std::memcpy(GuestPtr(d + 10), &title, 4);
    std::memcpy(GuestPtr(d + 14), &author, 4);
    EXPECT_EQ(CallStdcall(kObjectDescription, {object, d}), 0u);
    EXPECT_EQ(narrow(ReadWideText(title)), tags["TAG:title"]);
    EXPECT_EQ(narrow(ReadWideText(author)), tags["TAG:artist"]);
    // 19 characters and a terminator make 20 units, 40 bytes; the author's 12 make 13 units, 26
    // bytes.
    EXPECT_EQ(ReadWords(d, 1)[0], 40u | (2u * 13) << 16);  // the full lengths, terminators included
    // A buffer of 10 bytes for the 40-byte title.
    const uint32_t small = AllocData(16);
    std::memset(GuestPtr(small), 0x7E, 16);
    // The earlier call replaced the capacities with full lengths, so they are set again. These
    // three words also overwrite the low half of the title pointer, which the next line restores.
    WriteWords(d, {10, 0, 0});
    std::memcpy(GuestPtr(d + 10), &small, 4);
    EXPECT_EQ(CallStdcall(kObjectDescription, {object, d}), 0u);
    EXPECT_EQ(ReadWords(d, 1)[0] & 0xFFFF, 40u);
    // Ten bytes hold five units with no terminator, so the length is given explicitly.
    EXPECT_EQ(narrow(std::u16string(reinterpret_cast<const char16_t*>(GuestPtr(small)), 5)), "Ninet");
    // The upper half of this word is bytes 10 and 11, just past the capacity; the fill pattern
    // must survive there.
    EXPECT_EQ(ReadWords(small + 8, 1)[0] >> 16, 0x7E7Eu);
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
