// What a routine changes in guest memory, as a model written from its description says,
// and the check that a call changed that and nothing else.
//
// A test takes a snapshot of the memory it set up (the records, arrays and image words the
// routine reads or writes, each with room either side where a store one word too far would
// land) before the call; the model, evaluated before the call on the same memory, lists each
// byte the routine leaves with its value (or says the value is not given, for scratch the
// description leaves open). After the call, every byte of the snapshot must equal the
// model's value where the model writes it and the snapshot's value elsewhere. A store one
// word past its field, a dropped store, a loop one element too far or a field at the wrong
// offset then fails the case, and the failure lists each word that differs.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A range of guest bytes: [address, address + size).
struct GuestRange {
    uint32_t address = 0;
    uint32_t size = 0;
};

// The bytes of some ranges of guest memory as they stood when it was taken.
struct GuestSnapshot {
    struct Piece {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    // Whether the snapshot holds the byte, and its value then.
    std::optional<uint8_t> Byte(uint32_t address) const;
    uint32_t Word(uint32_t address) const;  // a word wholly inside the snapshot
};

GuestSnapshot SnapshotGuest(std::initializer_list<GuestRange> ranges);
GuestSnapshot SnapshotGuest(const std::vector<GuestRange>& ranges);
// More ranges into a snapshot (a record the test makes after the first ones).
void AddToSnapshot(GuestSnapshot& snapshot, GuestRange range);

// What a model says a routine writes. Later writes to a byte replace earlier ones, as the
// routine's own stores do. A value is the bits the guest stores: F32 takes a float as it is
// (round in the model, where the description stores an f32), F64 a double.
struct ModelledWrites {
    void U8(uint32_t address, uint8_t value);
    void U16(uint32_t address, uint16_t value);
    void U32(uint32_t address, uint32_t value);
    void U64(uint32_t address, uint64_t value);
    void F32(uint32_t address, float value);
    void F64(uint32_t address, double value);
    // Bytes the routine may write with values the model does not give (scratch its
    // description leaves open): any value passes there, and so does the old one.
    void Unknown(GuestRange range);
    // Whether the model writes the byte: its value, or nullopt for an unknown byte.
    bool Writes(uint32_t address) const { return bytes.count(address) != 0; }
    std::map<uint32_t, std::optional<uint8_t>> bytes;
};

// What a model gives for one call: its writes and the results it leaves in registers.
struct ModelledCall {
    ModelledWrites writes;
    std::optional<uint32_t> eax;   // the result in eax, where the description gives one
    std::optional<double> st0;     // a float result left on the x87 stack (as the x87 holds it)
};

// After the call: every byte of `before` holds what the model writes there, or its old
// value where the model writes nothing; a byte the model writes outside the snapshot holds
// the model's value too. The message lists each differing word (address, before, after,
// the model's) with the range it lies in, up to `max_lines` of them.
::testing::AssertionResult ChangedOnlyAsModelled(const GuestSnapshot& before, const ModelledWrites& model,
                                                 size_t max_lines = 24);
