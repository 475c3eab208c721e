/*
 * Copies ranges of guest memory into host buffers, keeps a model's predicted stores in a map from
 * guest address to byte, and compares both with live guest memory. Everything is held byte by
 * byte, so stores of different widths and overlapping stores need no special case. The snapshot
 * has to be taken before the call, because the comparison reads guest memory as it stands when it
 * runs. Differences are found per byte but gathered and printed per aligned word.
 */
#include "support/guest_effects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "runtime/guest_memory.h"

std::optional<uint8_t> GuestSnapshot::Byte(uint32_t address) const {
    // The subtraction is unsigned and wraps, so one comparison rejects addresses on both sides:
    // for a piece at 0x1000, address 0x0FFF gives 0xFFFFFFFF, which is past any size. Where pieces
    // overlap, the one added first answers.
    for (const Piece& p : pieces)
        if (address - p.address < p.bytes.size()) return p.bytes[address - p.address];
    return std::nullopt;
}

uint32_t GuestSnapshot::Word(uint32_t address) const {
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const std::optional<uint8_t> b = Byte(address + i);
        // A byte outside the snapshot is recorded as a test failure and then counts as zero, so
        // the caller still gets a word back.
        if (!b) ADD_FAILURE() << "the snapshot does not hold the byte at 0x" << std::hex << address + i;
        w |= static_cast<uint32_t>(b.value_or(0)) << (8 * i);
    }
    return w;
}

void AddToSnapshot(GuestSnapshot& snapshot, GuestRange range) {
    GuestSnapshot::Piece p{range.address, std::vector<uint8_t>(range.size)};
    if (range.size != 0) std::memcpy(p.bytes.data(), GuestPtr(range.address), range.size);
    snapshot.pieces.push_back(std::move(p));
}

GuestSnapshot SnapshotGuest(const std::vector<GuestRange>& ranges) {
    GuestSnapshot s;
    for (const GuestRange& r : ranges) AddToSnapshot(s, r);
    return s;
}

GuestSnapshot SnapshotGuest(std::initializer_list<GuestRange> ranges) {
    return SnapshotGuest(std::vector<GuestRange>(ranges));
}

void ModelledWrites::U8(uint32_t address, uint8_t value) { bytes[address] = value; }
void ModelledWrites::U16(uint32_t address, uint16_t value) {
    // Low byte first, as the guest stores it: 0x1234 at 0x100 leaves 0x34 at 0x100 and 0x12 at
    // 0x101.
    for (uint32_t i = 0; i < 2; ++i) U8(address + i, static_cast<uint8_t>(value >> (8 * i)));
}
void ModelledWrites::U32(uint32_t address, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) U8(address + i, static_cast<uint8_t>(value >> (8 * i)));
}
void ModelledWrites::U64(uint32_t address, uint64_t value) {
    for (uint32_t i = 0; i < 8; ++i) U8(address + i, static_cast<uint8_t>(value >> (8 * i)));
}
void ModelledWrites::F32(uint32_t address, float value) {
    uint32_t w;
    // The bits are copied, not converted, so negative zero and the payload of a NaN are compared
    // exactly.
    std::memcpy(&w, &value, 4);
    U32(address, w);
}
void ModelledWrites::F64(uint32_t address, double value) {
    uint64_t w;
    std::memcpy(&w, &value, 8);
    U64(address, w);
}
void ModelledWrites::Unknown(GuestRange range) {
    // An entry without a value is not the same as no entry: it accepts any byte, while a missing
    // entry demands the old one. It also replaces a value modelled earlier, and a later store
    // makes the byte definite again.
    for (uint32_t i = 0; i < range.size; ++i) bytes[range.address + i] = std::nullopt;
}

namespace {

// The word-aligned addresses whose bytes differ, each once, lowest first.
struct Difference {
    uint32_t word;
    bool outside;  // a modelled write the snapshot does not hold
};

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The word at a word-aligned address as `byte` gives each of its bytes (blank where it has none).
std::string WordText(uint32_t word, const std::function<std::optional<uint8_t>(uint32_t)>& byte) {
    std::string t;
    // Highest byte first, so the text reads as the little-endian word's number.
    for (int i = 3; i >= 0; --i) {
        const std::optional<uint8_t> b = byte(word + static_cast<uint32_t>(i));
        char c[4];
        if (b)
            std::snprintf(c, sizeof c, "%02X", *b);
        else
            std::snprintf(c, sizeof c, "..");
        t += c;
    }
    return t;
}

float AsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

}  // namespace

::testing::AssertionResult ChangedOnlyAsModelled(const GuestSnapshot& before, const ModelledWrites& model,
                                                 size_t max_lines) {
    std::set<uint32_t> words;
    std::set<uint32_t> outside;
    for (const GuestSnapshot::Piece& p : before.pieces) {
        for (uint32_t i = 0; i < p.bytes.size(); ++i) {
            const uint32_t a = p.address + i;
            const uint8_t now = ReadGuestU8(a);
            auto it = model.bytes.find(a);
            // A byte the model leaves out must be unchanged, an unknown byte passes, and a byte
            // with a value must hold that value.
            const bool ok = it == model.bytes.end() ? now == p.bytes[i] : !it->second || *it->second == now;
            if (!ok) words.insert(a & ~3u);
        }
    }
    // The second pass takes the modelled bytes no piece holds. There is no old value for them, so
    // only definite ones can be checked.
    for (const auto& [a, v] : model.bytes) {
        if (before.Byte(a) || !v) continue;
        if (ReadGuestU8(a) != *v) {
            words.insert(a & ~3u);
            outside.insert(a & ~3u);
        }
    }
    if (words.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    r << words.size() << " guest words differ from the model (bytes: before / after / model; .. = not held, ?? = "
         "any):";
    size_t n = 0;
    for (uint32_t w : words) {
        // The count in the heading is the full one even when the list is cut: 30 differing words
        // with a limit of 24 print 24 lines and "6 more".
        if (n++ == max_lines) {
            r << "\n  ... and " << words.size() - max_lines << " more";
            break;
        }
        uint32_t after = 0;
        for (uint32_t i = 0; i < 4; ++i) after |= static_cast<uint32_t>(ReadGuestU8(w + i)) << (8 * i);
        const std::string was = WordText(w, [&](uint32_t a) { return before.Byte(a); });
        std::string want;
        for (int i = 3; i >= 0; --i) {
            const uint32_t a = w + static_cast<uint32_t>(i);
            auto it = model.bytes.find(a);
            char c[4];
            if (it == model.bytes.end()) {
                // Bytes the model does not write are shown with their old value, since that is
                // what they should still hold.
                const std::optional<uint8_t> b = before.Byte(a);
                if (b)
                    std::snprintf(c, sizeof c, "%02X", *b);
                else
                    std::snprintf(c, sizeof c, "..");
            } else if (!it->second) {
                std::snprintf(c, sizeof c, "??");
            } else {
                std::snprintf(c, sizeof c, "%02X", *it->second);
            }
            want += c;
        }
        r << "\n  " << Hex(w) << ": " << was << " / " << Hex(after).substr(2) << " / " << want
          << "   (after as f32 " << AsFloat(after) << ")";
        bool written = false;
        // One modelled byte, even an unknown one, is enough for the word to count as written by
        // the model.
        for (uint32_t i = 0; i < 4; ++i) written = written || model.Writes(w + i);
        r << (outside.count(w) ? "  modelled write outside the snapshot"
                               : written ? "  the model writes it" : "  the model leaves it alone");
    }
    return r;
}
