// The class world of the folder's class forms: every class global unregistered, the
// game-image texts and words they name with values of their own, and fakes of the record
// constructor, the base constructor and destructors, the conditional destroy (which
// records the vtable, frame handler and try level it runs under) and the free.
#pragma once
#include <vector>

#include "engine/engine_object/class_fixture.h"

// Installs recording fakes and fixed guest memory around the routines under test, so that they run
// for real while the calls they make outside are logged. SetUp clears the class globals first,
// then writes the texts and the log device word, then installs the fakes. Each recording fake
// appends to one of the vectors at the end, and the tests clear those between cases, because
// nothing here resets them during a test. Several fakes follow kpcr to the innermost exception
// frame, which shows the handler and try level in force at the moment of the call.
struct ClassFormsFixture : ClassFixture {
    static constexpr uint32_t kRecordConstruct = 0x18980, kConditionalDestroy = 0x36cb0,
                              kObjectBaseDestruct = 0x39020, kActorBaseDestruct = 0x4ddd0, kFreeGuarded = 0x11a40,
                              kObject64DConstruct = 0x52330, kLogf = 0x2f910, kPathName = 0x36b10,
                              kFullName = 0x36be0;
    static constexpr uint32_t kGamePackage = 0x230498, kLogDeviceGlobal = 0x2c2efc, kLogDevice = 0x01E7C0DE;
    static constexpr uint32_t kActorBaseGlobal = 0x447f68;

    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t g : {0x448bb0u, 0x447f68u, 0x448ba4u, 0x448040u, 0x447f88u, 0x447f7cu, 0x447f94u, 0x448bb8u,
                           0x448bc0u, 0x3855b4u, 0x3956a8u, 0x395698u, 0x39569cu, 0x3956a0u, 0x3956a4u, 0x447ff0u})
            WriteWords(g, {0});
        const std::pair<uint32_t, const char*> texts[] = {
            {0x230498, "Game package"}, {0x229908, "Core package"},  {0x2295b8, "ClassTag"},
            {0x229914, "ConfigName"},   {0x229bf0, "record != 0"},   {0x2389f8, "actor1104.cpp"},
            {0x23d254, "nodes.cpp"},    {0x23d838, "object48.cpp"},  {0x238ffe, "Actor1104Name"},
            {0x23d562, "Object64Name"}, {0x23d6ae, "Object100Name"}, {0x23d6c6, "Object92Name"},
            {0x23d6de, "Object104Name"}, {0x23d872, "Object48Name"}, {0x23d7f8, "no owner for %s"},
            {0x23d7d0, "DestroyAndLink"}, {0x23d788, "DestroyAndLinkInner"}, {0x23d898, "execDestroyAndLink"},
            {0x22a69c, "object %s"},    {0x22f488, "%s %s %d"}};
        for (const auto& [address, text] : texts) WriteText(address, text);
        WriteWords(kLogDeviceGlobal, {kLogDevice});
        // The record's memory arrives in ecx and is also the result, so a registration sees a
        // nonzero record. The 13 stack arguments are taken off by the callee, as stdcall requires.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a});
                 // The word at kpcr points to the innermost exception frame: its handler is at +4
                 // and its try level at +8.
                 construct_handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 WriteWords(c->ecx, {record_vtable});
                 return c->ecx;
             }));
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 uint32_t frame = ReadGuestU32(kpcr);
                 // The vtable is read from the object at the time of the call, so the log shows
                 // which class level of a destructor chain was running.
                 destroys.push_back({c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
                 return 1u;
             }));
        // One log serves both destructors. The address d is captured by value, so each entry still
        // tells which of them ran.
        for (uint32_t d : {kObjectBaseDestruct, kActorBaseDestruct})
            Fake(d, Stdcall(0, [this, d](GuestContext* c, const std::vector<uint32_t>&) {
                     base_destructs.push_back({d, c->ecx});
                     return 0u;
                 }));
        Fake(kFreeGuarded, Recorder(2, &frees));
        Fake(kObjectBaseConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // On entry esp points at the return address, which identifies the constructor
                 // that made the call.
                 base_constructs.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 return c->ecx;
             }));
        Fake(kLogf, Recorder(3, &logs));
        Fake(kPathName, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));
                 return PathText(c->ecx);
             }));
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return FullName(c->ecx); }));
    }
    // The top byte marks the kind of text and the low 24 bits keep the object: 0x01234567 gives
    // 0x0D234567 here and 0x0E234567 from FullName.
    static uint32_t PathText(uint32_t object) { return 0x0D000000 | (object & 0xFFFFFF); }
    static uint32_t FullName(uint32_t object) { return 0x0E000000 | (object & 0xFFFFFF); }

    struct Destroy {
        uint32_t object, vtable, handler, try_level;
        // Lets whole vectors of destroys be compared in one expectation, order included.
        bool operator==(const Destroy&) const = default;
    };
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;  // (memory, the 13 arguments)
    std::vector<uint32_t> construct_handlers;
    std::vector<Destroy> destroys;
    std::vector<std::pair<uint32_t, uint32_t>> base_destructs;  // (destructor, object)
    std::vector<RecordedCall> frees, base_constructs, logs;
};
