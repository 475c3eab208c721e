// The records of compiled script, as the interpreter and the record routines reach them:
// the script frame, structure, function, state and text-field records, property records,
// and the virtual slots of structures and properties. Every record starts with the field
// record (the 40-byte object header, then +40 super or outer, +44 next child field, +48
// next in the owner's name hash).
#pragma once
#include <cstdint>

namespace guest::script {

// Object header words used beside the records.
constexpr uint32_t kObjectFlags = 28;       // u32
constexpr uint32_t kObjectName = 32;        // name index
constexpr uint32_t kObjectClass = 36;

// ScriptFrame: 20 bytes on the guest stack; an output device (slot 0 logs).
constexpr uint32_t kScriptFrameSize = 20;
constexpr uint32_t kScriptFrameVtable = 0x22f434;
constexpr uint32_t kFrameVtable = 0, kFrameNode = 4, kFrameObject = 8, kFrameCode = 12, kFrameLocals = 16;

// Field record.
constexpr uint32_t kFieldSuper = 40;        // super structure, or outer
constexpr uint32_t kFieldNext = 44;         // next field of the owner's child list
constexpr uint32_t kFieldHashNext = 48;     // next field of the owner's name-hash chain

// StructRecord (112 bytes, vtable 0x22aac8).
constexpr uint32_t kStructRecordSize = 112, kStructVtable = 0x22aac8;
constexpr uint32_t kStructCarriedObject = 52;
constexpr uint32_t kStructChildren = 56;      // first child; a function's parameters first
constexpr uint32_t kStructDataSize = 60;      // i32; a function's locals size
constexpr uint32_t kStructNameIndex = 68;
constexpr uint32_t kStructCode = 72;          // DynArray of bytes: data, count (+76), max (+80)
constexpr uint32_t kStructCodeCount = 76, kStructCodeMax = 80;
constexpr uint32_t kStructCarried84 = 84, kStructCarried88 = 88;
constexpr uint32_t kStructObjectRefChain = 92;     // linked through property +96
constexpr uint32_t kStructStructValueChain = 96;   // linked through property +96
constexpr uint32_t kStructTaggedChain = 100;       // linked through property +76
constexpr uint32_t kStructZeroed104 = 104;
constexpr uint32_t kStructDestroyChain = 108;      // linked through property +84

// FunctionRecord (132 bytes, vtable 0x22ab58).
constexpr uint32_t kFunctionRecordSize = 132, kFunctionVtable = 0x22ab58;
constexpr uint32_t kFunctionFlags = 112;
constexpr uint32_t kFunctionOneActivation = 0x20;  // at most one activation per object
constexpr uint32_t kFunctionHas118 = 0x40;
constexpr uint32_t kFunctionNative = 0x400;
constexpr uint32_t kFunctionNativeNumber = 116;    // u16, 0 for none
constexpr uint32_t kFunction118 = 118;             // u16
constexpr uint32_t kFunction120 = 120;             // byte
constexpr uint32_t kFunctionParameterCount = 121;  // byte
constexpr uint32_t kFunctionParameterSize = 122;   // u16: end of the last parameter
constexpr uint32_t kFunctionReturnOffset = 124;    // u16, 0xFFFF for none
constexpr uint32_t kFunctionHandler = 128;         // handler-form code address
constexpr uint32_t kScriptProcessFunction = 0x21c50;

// StateRecord (1,160 bytes, vtable 0x22abe0); the first part of every class record.
constexpr uint32_t kStateRecordSize = 1160, kStateVtable = 0x22abe0;
constexpr uint32_t kStateProbeMask = 112;          // u64: bit i is event name 300 + i
constexpr uint32_t kStateProbeAllowMask = 120;     // u64
constexpr uint32_t kStateFlags = 128;              // 0x2: selected by the request name 675
constexpr uint32_t kStateLabelTable = 132;         // u16 offset in the bytecode, 0xFFFF for none
constexpr uint32_t kStateFieldHash = 136;          // 256 buckets by name index & 0xFF
constexpr uint32_t kStateFieldHashBuckets = 256;

// TextFieldRecord (64 bytes, vtable 0x22ac68): a counted wide string at +52.
constexpr uint32_t kTextFieldRecordSize = 64, kTextFieldVtable = 0x22ac68;
constexpr uint32_t kTextFieldText = 52;

// PropertyRecord.
constexpr uint32_t kPropertyObjectFlags = 28;      // 0x4: text reachable by name
constexpr uint32_t kPropertyName = 32;
constexpr uint32_t kPropertyDimension = 52;        // i32 element count
constexpr uint32_t kPropertyElementSize = 56;      // i32
constexpr uint32_t kPropertyFlags = 60;
constexpr uint32_t kPropertyNotTextWritable = 0x2, kPropertyParameter = 0x80, kPropertyOut = 0x100;
constexpr uint32_t kPropertyReturn = 0x400, kPropertyTransient = 0x1000, kPropertySkipped = 0x2000;
constexpr uint32_t kPropertyOffset = 72;           // i32: element 0 inside the owner's data
constexpr uint32_t kPropertyTaggedNext = 76;
constexpr uint32_t kPropertyDestroyNext = 84;
constexpr uint32_t kPropertyInner = 92;            // inner structure, inner property or bit mask
constexpr uint32_t kPropertyRefNext = 96;

// Virtual slots of structure records (byte offset = 4 * slot).
constexpr uint32_t kStructSlotDataSize = 26, kStructSlotIterationNext = 27, kStructSlotLink = 28;
constexpr uint32_t kStructSlotSerializeData = 29, kStructSlotSerializeTagged = 30;
constexpr uint32_t kStructSlotPurge = 31, kStructSlotSerializeExpression = 32;

// Virtual slots of property records.
constexpr uint32_t kPropertySlotIdentical = 28, kPropertySlotSerializeElement = 31;
constexpr uint32_t kPropertySlotImportText = 34, kPropertySlotExportText = 35;
constexpr uint32_t kPropertySlotCopyElement = 36, kPropertySlotCopyValue = 37;
constexpr uint32_t kPropertySlotDestroyValue = 38, kPropertySlotTypeCode = 40;
constexpr uint32_t kTypeCodeText8 = 7, kTypeCodeStruct = 10, kTypeCodeWideString = 13;

// Object virtual slots that run script.
constexpr uint32_t kObjectSlotEvent = 4;           // (function, parameters, unused)
constexpr uint32_t kObjectSlotCallHook = 6;        // (function, parameter area, frame or 0)
constexpr uint32_t kObjectSlotEventsSuspended = 12;

// Bytecode markers.
constexpr uint8_t kOpReturn = 4;
constexpr uint8_t kOpEndOfParameters = 22;

}  // namespace guest::script
