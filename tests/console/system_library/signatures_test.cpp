// HMAC-SHA-1 over the kernel's SHA-1 against OpenSSL, the signature context's keys, the
// second signing and the jump stubs.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>

#include "kernel/rtl.h"
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBegin = 0x180094, kFinish = 0x1800f6, kResign = 0x180168, kResignTail = 0x180190,
                   kCreate = 0x1801a3, kUpdateStub = 0x187e48;
constexpr uint32_t kTitle = 0x4D530017;

using Bytes = std::vector<uint8_t>;

Bytes Hmac(const Bytes& key, const Bytes& message) {
    unsigned char out[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), message.data(), message.size(), out, &length);
    return Bytes(out, out + length);
}

struct SignatureTest : LibraryFixture {
    uint32_t certificate = 0, title_key = 0, resign_key = 0, allocated = 0;
    bool allocation_fails = false;
    Bytes title_key_bytes, resign_key_bytes;

    void SetUp() override {
        LibraryFixture::SetUp();
        KernelFunction(79, XcSHAUpdate, 12);
        KernelFunction(80, XcSHAInit, 4);
        KernelFunction(81, XcSHAFinal, 8);
        certificate = AllocData(0x100);
        WriteWords(0x10118, {certificate});
        WriteWords(certificate + 8, {kTitle});
        for (uint8_t i = 0; i < 16; ++i) {
            title_key_bytes.push_back(uint8_t(0xA1 + 7 * i));
            resign_key_bytes.push_back(uint8_t(0x3C ^ (11 * i)));
        }
        title_key = Put(title_key_bytes);
        resign_key = Put(resign_key_bytes);
        WriteWords(kImportSlots + 4 * 82, {resign_key});
        WriteWords(kImportSlots + 4 * 83, {title_key});
        Fake(0x182b8f, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[1], 124u);
                 if (allocation_fails) return 0u;
                 allocated = AllocData(124);
                 return allocated;
             }));
    }
    uint32_t Put(const Bytes& b) {
        // Bytes past the end that are not zero, so that a key read too long (zero-padded
        // keys give the same HMAC) changes the result.
        uint32_t address = AllocData(uint32_t(b.size()) + 4);
        if (!b.empty()) WriteBytes(address, b.data(), b.size());
        WriteWords(address + uint32_t(b.size()), {0xA5C3E1F7});
        return address;
    }
    Bytes Get(uint32_t address, size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = ReadGuest<uint8_t>(address + uint32_t(i));
        return b;
    }
    // The guest HMAC: begin, one update through the jump stub, finish.
    Bytes GuestHmac(const Bytes& key, const Bytes& message) {
        const uint32_t sha = AllocData(116), k = Put(key), m = Put(message), out = AllocData(20);
        CallStdcall(kBegin, {k, uint32_t(key.size()), sha});
        CallStdcall(kUpdateStub, {sha, m, uint32_t(message.size())});
        CallStdcall(kFinish, {sha, k, uint32_t(key.size()), out});
        return Get(out, 20);
    }
};

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(SignatureTest, HmacMatchesOpenSslOnTheRfc2202VectorsAndRandomInputs) {
    struct Case {
        Bytes key, message;
    };
    Bytes key4 = Text("Jefe"), key25;
    for (uint8_t i = 1; i <= 25; ++i) key25.push_back(i);
    const std::vector<Case> cases = {
        {Repeat(0x0b, 20), Text("Hi There")},
        {key4, Text("what do ya want for nothing?")},
        {Repeat(0xaa, 20), Repeat(0xdd, 50)},
        {key25, Repeat(0xcd, 50)},
        {Repeat(0x0c, 20), Text("Test With Truncation")},
        {Repeat(0xaa, 64), Text("exactly one block of key")},
        {Repeat(0xaa, 16), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(GuestHmac(c.key, c.message), Hmac(c.key, c.message));
    std::mt19937 random(62);
    for (int i = 0; i < 40; ++i) {
        Bytes key(random() % 65), message(random() % 300);
        for (auto& b : key) b = uint8_t(random());
        for (auto& b : message) b = uint8_t(random());
        EXPECT_EQ(GuestHmac(key, message), Hmac(key, message)) << i;
    }
}

// Keys above 64 bytes are cut to their first 64 bytes, not hashed (RFC 2202's 80-byte
// vectors therefore differ from the RFC's digests).
TEST_F(SignatureTest, LongKeysAreCutToTheirFirst64Bytes) {
    Bytes key = Repeat(0xaa, 80);
    key[70] = 0x17;
    for (const std::string m : {"Test Using Larger Than Block-Size Key - Hash Key First",
                                "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"}) {
        Bytes first64(key.begin(), key.begin() + 64);
        EXPECT_EQ(GuestHmac(key, Text(m)), Hmac(first64, Text(m)));
        EXPECT_NE(GuestHmac(key, Text(m)), Hmac(key, Text(m)));
    }
}

TEST_F(SignatureTest, ContextSignsWithTheTitleKeyAndTheSecondSigningUsesSlot82sKey) {
    const uint32_t context = CallStdcall(kCreate, {0x0F0F0001, kTitle});
    ASSERT_EQ(context, allocated);
    EXPECT_EQ(ReadGuestU32(context), 0x0F0F0001u);
    EXPECT_EQ(ReadGuestU32(context + 4), title_key);
    const Bytes message = Text("a saved game's bytes");
    const uint32_t m = Put(message), digest = AllocData(20), out = AllocData(20);
    CallStdcall(kUpdateStub, {context + 8, m, uint32_t(message.size())});
    CallStdcall(kFinish, {context + 8, title_key, 16, digest});
    const Bytes plain = Hmac(title_key_bytes, message);
    EXPECT_EQ(Get(digest, 20), plain);

    EXPECT_EQ(CallStdcall(kResign, {context, digest, out}), 1u);
    EXPECT_EQ(Get(out, 20), Hmac(resign_key_bytes, plain));
    EXPECT_NE(Get(out, 20), plain);

    // The entry inside the second signing finishes what the context holds with slot 82's key.
    const uint32_t sha = context + 8;
    CallStdcall(kBegin, {resign_key, 16, sha});
    CallStdcall(kUpdateStub, {sha, digest, 20});
    PrepareCall({context, digest, out + 0});
    WriteWords(out, {0, 0, 0, 0, 0});
    LookupGuestFunction(kResignTail)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(Get(out, 20), Hmac(resign_key_bytes, plain));
}

// The save routines' begin, update and end over this unit: flags bit 0 signs twice.
TEST_F(SignatureTest, BeginUpdateEndSignTwiceOnlyWithFlagsBit0) {
    Fake(0x182bac, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    const Bytes message = Text("the bytes of a saved game, in two updates");
    const uint32_t m = Put(message), out = AllocData(20);
    for (uint32_t flags : {0x10u, 0x11u}) {
        const uint32_t context = CallStdcall(0x180295, {flags});
        CallCdecl(0x18021e, {context, m, 10});
        CallCdecl(0x18021e, {context, m + 10, uint32_t(message.size()) - 10});
        EXPECT_EQ(CallStdcall(0x180238, {context, out}), 0u);
        const Bytes plain = Hmac(title_key_bytes, message);
        EXPECT_EQ(Get(out, 20), (flags & 1) ? Hmac(resign_key_bytes, plain) : plain) << flags;
    }
}

TEST_F(SignatureTest, UnknownTitlesAndAllocationFailuresFailWithTheirErrors) {
    const uint32_t alternates = certificate + 0x5C;
    WriteWords(alternates, {0x11110001, 0x11110002, 0x11110003, 0});
    WriteWords(0x229510, {0xA0000001, 0xA0000002, 0xA0000003});
    EXPECT_EQ(CallStdcall(kCreate, {0, 0x22220000}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 5u);

    // An alternate title takes the word at its index after slot 84 as its key.
    const Bytes key = Repeat(0x5d, 16);
    const uint32_t k = Put(key);
    WriteWords(0x229510 + 8, {k});
    const uint32_t context = CallStdcall(kCreate, {0, 0x11110003});
    EXPECT_EQ(ReadGuestU32(context + 4), k);
    // The first alternate is searched too.
    const uint32_t first_key = Put(Repeat(0x4c, 16));
    WriteWords(0x229510, {first_key});
    EXPECT_EQ(ReadGuestU32(CallStdcall(kCreate, {0, 0x11110001}) + 4), first_key);

    // A zero entry ends the search: a title listed after it is not found.
    WriteWords(alternates, {0x11110001, 0, 0x11110003});
    SetLastError(0);
    EXPECT_EQ(CallStdcall(kCreate, {0, 0x11110003}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 5u);

    // All sixteen alternates set: the last one is still searched, and none matching fails,
    // even when the word after the list holds the title.
    for (uint32_t i = 0; i < 16; ++i) WriteWords(alternates + 4 * i, {0x33330000 + i});
    WriteWords(alternates + 4 * 16, {0x11110003});
    const uint32_t last_key = Put(Repeat(0x6e, 16));
    WriteWords(0x229510 + 4 * 15, {last_key});
    EXPECT_EQ(ReadGuestU32(CallStdcall(kCreate, {0, 0x3333000F}) + 4), last_key);
    SetLastError(0);
    EXPECT_EQ(CallStdcall(kCreate, {0, 0x11110003}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 5u);

    allocation_fails = true;
    EXPECT_EQ(CallStdcall(kCreate, {0, kTitle}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 8u);
}

TEST_F(SignatureTest, JumpStubsReachTheirSlotsWithTheCallersArguments) {
    for (uint32_t slot : {77u, 79u, 80u, 81u}) Recorder(slot, 2);
    const std::pair<uint32_t, uint32_t> stubs[] = {{0x187e42, 77}, {0x187e48, 79}, {0x187e4e, 80}, {0x187e54, 81}};
    for (auto [stub, slot] : stubs) {
        answers[slot] = {0x1000 + slot};
        EXPECT_EQ(CallStdcall(stub, {slot * 3, slot * 5}), 0x1000 + slot);
        EXPECT_EQ(calls[slot].back(), (std::vector<uint32_t>{slot * 3, slot * 5}));
    }
    // DbgPrint is cdecl: the caller removes the format and its values.
    std::vector<uint32_t> printed;
    Slot(113, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             printed = a;
             return 0u;
         }));
    CallCdecl(0x187e5a, {0x263000, 44});
    EXPECT_EQ(printed, (std::vector<uint32_t>{0x263000, 44}));
}

}  // namespace TW_TEST_FILE_ID
