// Errors and warnings: chunk names in the message, the callbacks, the silent warning.
#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks the text that reaches the warning and error callbacks. The chunk's name is taken from the
// record at 268, and bytes that need brackets are spelled with the digit table the fixture plants.
// The text is read while the callback runs, because a formatted message lives in the routine's
// stack frame.
class PngErrorsTest : public PngFixture {
protected:
    std::vector<std::string> warnings;
    uint32_t warning_record = 0;
    uint32_t WarningCallback() {
        return FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
            warning_record = a[0];
            warnings.push_back(a[1] == 0 ? "<null>" : ReadText(a[1]));
            return 0u;
        }));
    }
};

TEST_F(PngErrorsTest, ChunkWarningPutsTheNameInFront) {
    const uint32_t r = NewRecord(), callback = WarningCallback(), message = AllocData(128);
    CallCdecl(kSetErrors, {r, 0x5151, 0, callback});
    EXPECT_EQ(U(r + 72), 0x5151u);
    EXPECT_EQ(U(r + 68), callback);
    WriteText(message, "bad CRC");
    // The planted digits run from 0 to 9 and then K to P, so 0x5F is spelled 5P and 0x7B is 7L.
    // The rows sit on the edges of what is printed plain: 0x28 is bracketed and 0x29 is not, 0x60
    // is bracketed and 0x61 is the letter a.
    const struct {
        uint8_t name[4];
        const char* text;
    } rows[] = {
        {{'I', 'H', 'D', 'R'}, "IHDR: bad CRC"},
        {{0x00, 0x20, 0x28, 0x29}, "[00][20][28]): bad CRC"},
        {{0x5F, 'a', 'z', '0'}, "[5P]az0: bad CRC"},
        {{0x7B, 0x5B, 0x60, 0x61}, "[7L][5L][60]a: bad CRC"},
    };
    for (const auto& row : rows) {
        WriteBytes(r + 268, row.name, 4);
        CallCdecl(kChunkWarn, {r, message});
        EXPECT_EQ(warnings.back(), row.text);
    }
    EXPECT_EQ(warning_record, r);
}

TEST_F(PngErrorsTest, LongMessageIsCutTo63AndAZeroMessageGivesTheNameAlone) {
    const uint32_t r = NewRecord(), message = AllocData(128);
    CallCdecl(kSetErrors, {r, 0, 0, WarningCallback()});
    const uint8_t name[4] = {1, 2, 0xFE, 0xFF};
    WriteBytes(r + 268, name, 4);
    WriteText(message, std::string(100, 'm'));
    CallCdecl(kChunkWarn, {r, message});
    EXPECT_EQ(warnings.back(), "[01][02][PO][PP]: " + std::string(63, 'm'));
    // With no message even the colon and space are left out.
    CallCdecl(kChunkWarn, {r, 0});
    EXPECT_EQ(warnings.back(), "[01][02][PO][PP]");
    // A plain warning passes the message itself.
    CallCdecl(kWarn, {r, message});
    EXPECT_EQ(warnings.back(), std::string(100, 'm'));
}

TEST_F(PngErrorsTest, ChunkErrorFormatsOnItsOwnFrameAndRaises) {
    const uint32_t r = NewRecord(), message = AllocData(16);
    WriteText(message, "too short");
    WriteText(r + 268, "sBIT");
    CallCdecl(kSetErrors, {r, 0, ThrowingErrorCallback(), 0});
    // The call is set up by hand to learn the stack pointer at entry, against which the address of
    // the text is compared below.
    PrepareCall({r, message});
    const uint32_t entry_esp = ctx.esp;
    uint32_t raised = 0;
    try {
        CallGuestIndirect(&ctx, kRaiseChunk);
    } catch (const Raised& e) {
        raised = e.message;
    }
    ASSERT_NE(raised, 0u) << "the error callback was reached";
    // The exception left the guest stack as it was at the callback, so the text can still be read
    // here.
    EXPECT_EQ(ReadText(raised), "sBIT: too short");
    EXPECT_LT(raised, entry_esp) << "the text lies in the routine's frame";
    EXPECT_GE(raised, entry_esp - 0x100);
}

TEST_F(PngErrorsTest, WarningsWithoutACallbackChangeNothing) {
    const uint32_t r = NewRecord(), message = AllocData(16);
    WriteText(message, "m");
    WriteText(r + 268, "tEXt");
    // 412 bytes are the whole record, so a write to any field would show.
    const auto before = Bytes(r, 412);
    CallCdecl(kChunkWarn, {r, message});
    CallCdecl(kWarn, {r, message});
    EXPECT_EQ(Bytes(r, 412), before);
}

}  // namespace TW_TEST_FILE_ID
