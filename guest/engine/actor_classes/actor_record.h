// The actor record: the 1,080 bytes of an actor_base instance that every actor class begins
// with, each subclass adding its own fields behind its parent's. Fields are named offsets
// with the width the code reads and writes them at; they are read and written through the
// guest memory accessors, so any alignment of the record is fine. Subclass fields and the
// fields that later code names are added here, to this one layout.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::actor_record {

enum class Width : uint8_t { kU8, kU32, kI32, kF32 };
// `count` elements of `width` from `offset` (3 for a vector, 4 for the touching slots ...).
struct Field {
    uint32_t offset;
    Width width;
    uint32_t count = 1;
};

constexpr uint32_t kSize = 1080;

// The game object header.
constexpr Field kVtable{0, Width::kU32}, kObjectIndex{4, Width::kU32}, kObjectFlags{28, Width::kU32},
    kNameIndex{32, Width::kU32}, kClass{36, Width::kU32};

// Flag words and bytes; bits named by the code that tests them.
constexpr Field kFlags40{40, Width::kU32};
constexpr Field kFlags392{392, Width::kU32};
constexpr Field kFlagByte394{394, Width::kU8};  // bit 0: the subclass fields may be read
constexpr Field kOwnTriangleSlot{408, Width::kU8};       // on its own mesh; 255 = none
constexpr Field kPlacedOnTriangleSlot{409, Width::kU8};  // of the actor it is placed on; 255 = none
constexpr Field kMovementMode{452, Width::kU8};
constexpr Field kByte453{453, Width::kU8};  // the changed-field lists run only at 4
constexpr Field kByte454{454, Width::kU8};
constexpr Field kOwner{460, Width::kU32};
constexpr Field kLevel{508, Width::kU32};
constexpr Field kReferences524{524, Width::kU32, 3};
constexpr Field kBase{536, Width::kU32};
constexpr Field kBasedCount{556, Width::kU8};  // actors that have this one as their base
constexpr Field kTouching{576, Width::kU32, 4};
constexpr Field kLocation{620, Width::kF32, 3};
constexpr Field kRotation{632, Width::kI32, 3};  // pitch, yaw, roll
constexpr Field kByte644{644, Width::kU8};
constexpr Field kVector684{684, Width::kU32, 3};
constexpr Field kVector708{708, Width::kU32, 3};
constexpr Field kKind{756, Width::kU8};
constexpr Field kByte757{757, Width::kU8};
constexpr Field kFlags760{760, Width::kU32};
constexpr Field kReferences764{764, Width::kU32, 2};
constexpr Field kMesh{772, Width::kU32};            // an object2004, or 0
constexpr Field kSecondGeometry{780, Width::kU32};  // or 0
constexpr Field kAnimation{784, Width::kU32};       // or 0
constexpr Field kBoneFrames{788, Width::kU32};      // owned, or 0; its +44 holds the address of the 48-byte frames
// Counted wide strings {data, count, max}.
constexpr Field kWideString796{796, Width::kU32, 3}, kWideString808{808, Width::kU32, 3};
constexpr Field kReference820{820, Width::kU32};
constexpr Field kScale{824, Width::kF32};
constexpr Field kAxisScale{828, Width::kF32, 3};
constexpr Field kMeshOffset{840, Width::kF32, 3};  // added to the location for the mesh
constexpr Field kWords852{852, Width::kU32, 3};
constexpr Field kBytes900{900, Width::kU8, 2};
constexpr Field kWord904{904, Width::kU32};
constexpr Field kFlags916{916, Width::kU32};
constexpr Field kElemRecord{924, Width::kU32};       // an Elem64Record whose entries may name this actor
constexpr Field kDynArray928{928, Width::kU32, 3};  // {data, count, max}
constexpr Field kByte940{940, Width::kU8};
constexpr Field kReferences944{944, Width::kU32, 8};
constexpr Field kBytes984{984, Width::kU8, 2};
constexpr Field kCollisionRadius{988, Width::kF32};
constexpr Field kCollisionHeight{992, Width::kF32};
constexpr Field kFlags996{996, Width::kU32};
constexpr Field kByte1000{1000, Width::kU8};
constexpr Field kBytes1001{1001, Width::kU8, 7};  // +1001 to +1007; +1008 is not compared
constexpr Field kBytes1009{1009, Width::kU8, 2};
constexpr Field kFlags1012{1012, Width::kU32};
constexpr Field kVector1028{1028, Width::kU32, 3}, kVector1040{1040, Width::kU32, 3};
constexpr Field kFlags1068{1068, Width::kU32};
constexpr Field kReference1072{1072, Width::kU32};
constexpr Field kOwnedObject{1076, Width::kU32};  // destroyed and deleted by the clean-up

constexpr uint32_t WidthBytes(Width w) { return w == Width::kU8 ? 1 : 4; }
// The guest address of element `element` of the field (element 0 for a single value).
constexpr uint32_t FieldAddress(uint32_t actor, Field f, uint32_t element = 0) {
    return actor + f.offset + element * WidthBytes(f.width);
}
// The field's bits at its width, zero-extended (an i32 or f32 as its 32-bit pattern).
inline uint32_t ReadField(uint32_t actor, Field f, uint32_t element = 0) {
    const uint32_t a = FieldAddress(actor, f, element);
    return f.width == Width::kU8 ? Read8(a) : Read32(a);
}
// Stores the low bits of `value` that the field's width holds.
inline void WriteField(uint32_t actor, Field f, uint32_t value, uint32_t element = 0) {
    const uint32_t a = FieldAddress(actor, f, element);
    if (f.width == Width::kU8) {
        Write8(a, value);
    } else {
        Write32(a, value);
    }
}
inline float ReadFloatField(uint32_t actor, Field f, uint32_t element = 0) {
    return ReadF32(FieldAddress(actor, f, element));
}
inline void WriteFloatField(uint32_t actor, Field f, float value, uint32_t element = 0) {
    WriteF32(FieldAddress(actor, f, element), value);
}

}  // namespace guest::actor_record
