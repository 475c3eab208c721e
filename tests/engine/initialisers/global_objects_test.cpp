// The global object initialisers: each builds its object and registers its exit
// routine with the runtime's exit table; at exit the routines run last to first and
// hand each destructor its object.
#include <vector>

#include "console/c_runtime/heap_fixture.h"
#include "runtime/dispatch.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kAtexit = 0x18df37, kExit = 0x190bef, kExitToLauncher = 0x18309d;
constexpr uint32_t kTableBegin = 0x498054, kTableEnd = 0x498050;

struct Row {
    uint32_t initialiser, object, constructor, exit_routine, destructor, destructor_this;
};
constexpr uint32_t kArrayConstruct = 0x11ff0;
// The objects as the description tables them (destructor_this differs from the object
// only for the array holder, whose array at +4 is destroyed).
const std::vector<Row> kRows = {
    {0x1a5f60, 0x2f521c, 0x11220, 0x1aeb20, 0x35e40, 0x2f521c},
    {0x1ac060, 0x381030, kArrayConstruct, 0x1aeb40, 0x1aeb40, 0},  // carries its destructor
    {0x1ac080, 0x381024, kArrayConstruct, 0x1aeb50, 0x1a5b0, 0x381024},
    {0x1ac0b0, 0x385100, kArrayConstruct, 0x1aeb60, 0x38430, 0x385100},
    {0x1ac0d0, 0x38511c, kArrayConstruct, 0x1aeb70, 0x38430, 0x38511c},
    {0x1ac0f0, 0x385128, kArrayConstruct, 0x1aeb80, 0x1a5b0, 0x385128},
    {0x1ac110, 0x3850e8, kArrayConstruct, 0x1aeb90, 0x38430, 0x3850e8},
    {0x1ac130, 0x38514c, kArrayConstruct, 0x1aeba0, 0x38430, 0x38514c},
    {0x1ac150, 0x38510c, kArrayConstruct, 0x1aebb0, 0x38430, 0x38510c},
    {0x1ac170, 0x385140, kArrayConstruct, 0x1aebc0, 0x1aebc0, 0},  // carries its destructor
    {0x1ac190, 0x3850f4, kArrayConstruct, 0x1aebd0, 0x3d960, 0x3850f4},
    {0x1ac1b0, 0x385134, kArrayConstruct, 0x1aebe0, 0x122a0, 0x385134},
    {0x1ac1f0, 0x395628, 0x109790, 0x1aebf0, 0x1097b0, 0x395628},
    {0x1ac280, 0x417f20, 0x637e0, 0x1aec00, 0x63450, 0x417f24},
    {0x1ae3c0, 0x448fd8, kArrayConstruct, 0x1aec40, 0x12000, 0x448fd8},
    {0x1ae3e0, 0x448fe4, kArrayConstruct, 0x1aec50, 0x12000, 0x448fe4},
    {0x1ae400, 0x448ff0, kArrayConstruct, 0x1aec60, 0x12000, 0x448ff0},
    {0x1ae420, 0x448ffc, kArrayConstruct, 0x1aec70, 0x12000, 0x448ffc},
    {0x1ae440, 0x449008, kArrayConstruct, 0x1aec80, 0x12000, 0x449008},
    {0x1ae460, 0x449014, kArrayConstruct, 0x1aec90, 0x12000, 0x449014},
    {0x1ae480, 0x449020, kArrayConstruct, 0x1aeca0, 0x12000, 0x449020},
    {0x1ae4a0, 0x44902c, kArrayConstruct, 0x1aecb0, 0x12000, 0x44902c},
    {0x1ae4c0, 0x449038, kArrayConstruct, 0x1aecc0, 0x12000, 0x449038},
    {0x1aea20, 0x44d2d8, kArrayConstruct, 0x1aecd0, 0x1a5b0, 0x44d2d8},
    {0x1aea40, 0x44d2e4, kArrayConstruct, 0x1aece0, 0x1a5b0, 0x44d2e4},
    {0x1aea60, 0x44dbe4, kArrayConstruct, 0x1aed00, 0x10a480, 0x44dbe4},
    {0x1aea80, 0x45fc10, 0x10a7c0, 0x1aed10, 0x64170, 0x45fc10},
    {0x1aeaa0, 0x45fc40, 0x10a7c0, 0x1aed20, 0x64170, 0x45fc40},
    {0x1aeac0, 0x46bbe4, kArrayConstruct, 0x1aed30, 0x58f60, 0x46bbe4},
    {0x1aeae0, 0, 0, 0x1aed40, 0x1aed40, 0},  // the log device: registration only
    {0x1aeb00, 0x477d90, 0x16fa90, 0x1aed90, 0x16fb50, 0x477d90},
};
// Exit routines of function-local statics, registered elsewhere.
const std::vector<Row> kLocalStatics = {
    {0, 0x448b44, 0, 0x1aec10, 0x9b750, 0x448b44},
    {0, 0x448b5c, 0, 0x1aec20, 0x9b750, 0x448b5c},
    {0, 0x448bd8, 0, 0x1aec30, 0x8fd50, 0x448bd8},
    {0, 0x44d6e0, 0, 0x1aecf0, 0x6dab0, 0x44d6e0},
};

struct Seen {
    uint32_t routine, self;
    bool operator==(const Seen&) const = default;
};

struct ExitReached {};

class GlobalObjectsTest : public HeapFixture {
protected:
    void SetUp() override {
        HeapFixture::SetUp();
        MakeProcessHeap();
        // No exit table yet, as the program starts: one an earlier test left here would
        // hold its routines and lie on that test's heap.
        WriteWords(kTableEnd, {0, 0});
        uint32_t tls_area = AllocData(16), thread_block = AllocData(64);
        WriteWords(tls_area, {thread_block});
        WriteWords(kpcr + 4, {tls_area});
        // Every routine other than the array constructor records whom it was handed.
        auto record = [this](uint32_t routine) {
            Fake(routine, [this, routine](GuestContext* c) {
                seen.push_back({routine, c->ecx});
                c->eax = c->ecx;
                c->esp += 4;
            });
        };
        for (const auto* rows : {&kRows, &kLocalStatics}) {
            for (const Row& r : *rows) {
                if (r.constructor != 0 && r.constructor != kArrayConstruct) record(r.constructor);
                record(r.destructor);
            }
        }
    }
    // Distinctive words in every object, so a constructor that did not run shows.
    void FillObjects() {
        for (const Row& r : kRows)
            if (r.object != 0) WriteWords(r.object, {0xA0000000 + r.object, 0xB0000000 + r.object, 0xC0000000 + r.object});
    }
    void RunInitialisers() {
        for (const Row& r : kRows) {
            CallCdecl(r.initialiser);
            // The argument of the registration is popped into ecx; edi is kept.
            ASSERT_EQ(ctx.ecx, r.exit_routine) << std::hex << r.initialiser;
            ASSERT_EQ(ctx.edi, kSentinelEdi) << std::hex << r.initialiser;
        }
    }
    std::vector<Seen> seen;
};

TEST_F(GlobalObjectsTest, StartUpBuildsEachObjectAndRegistersItsExitRoutine) {
    FillObjects();
    RunInitialisers();
    std::vector<Seen> constructed;
    for (const Row& r : kRows) {
        if (r.constructor == kArrayConstruct) {
            EXPECT_EQ(ReadWords(r.object, 3), (std::vector<uint32_t>{0, 0, 0})) << std::hex << r.object;
        } else if (r.constructor != 0) {
            constructed.push_back({r.constructor, r.object});
        }
    }
    EXPECT_EQ(seen, constructed);
    // The log device's words come with the image and stay.
    uint32_t begin = ReadGuestU32(kTableBegin);
    ASSERT_EQ(ReadGuestU32(kTableEnd), begin + 4 * kRows.size());
    for (size_t i = 0; i < kRows.size(); ++i) EXPECT_EQ(ReadGuestU32(begin + 4 * i), kRows[i].exit_routine) << i;
}

TEST_F(GlobalObjectsTest, AtExitRoutinesRunLastToFirstOnTheirObjects) {
    RunInitialisers();
    // A zero entry in the table is skipped.
    CallCdecl(kAtexit, {0});
    seen.clear();
    Fake(kExitToLauncher, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) -> uint32_t {
             throw ExitReached{};
         }));
    EXPECT_THROW(CallCdecl(kExit, {0}), ExitReached);
    std::vector<Seen> expected;
    for (auto r = kRows.rbegin(); r != kRows.rend(); ++r) expected.push_back({r->destructor, r->destructor_this});
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].routine, expected[i].routine) << i;
        // The routines that carry their own bodies are faked here: only the order counts.
        if (expected[i].self != 0) EXPECT_EQ(seen[i].self, expected[i].self) << std::hex << expected[i].routine;
    }
}

// The constructor's call returns 10 bytes into the initialiser (after mov ecx and the
// call), the registration's 20 (after the push and the call); the log device's
// registration, which has no constructor, 10. The registration's return address stays on
// the stack below its argument.
TEST_F(GlobalObjectsTest, CallsReturnInsideTheInitialiser) {
    std::vector<uint32_t> constructor_returns;
    for (const Row& r : kRows)
        if (r.constructor != 0 && r.constructor != kArrayConstruct)
            Fake(r.constructor, [&](GuestContext* c) {
                constructor_returns.push_back(ReadGuestU32(c->esp));
                c->esp += 4;
            });
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.initialiser);
        constructor_returns.clear();
        uint32_t entry_esp = kStackTop - 4;
        CallCdecl(r.initialiser);
        EXPECT_EQ(ReadGuestU32(entry_esp - 4), r.exit_routine);
        EXPECT_EQ(ReadGuestU32(entry_esp - 8), r.initialiser + (r.constructor != 0 ? 20 : 10));
        if (r.constructor != 0 && r.constructor != kArrayConstruct)
            EXPECT_EQ(constructor_returns, (std::vector<uint32_t>{r.initialiser + 10}));
    }
}

TEST_F(GlobalObjectsTest, LocalStaticExitRoutinesHandTheirObjectOn) {
    for (const Row& r : kLocalStatics) {
        seen.clear();
        CallCdecl(r.exit_routine);
        EXPECT_EQ(seen, (std::vector<Seen>{{r.destructor, r.destructor_this}})) << std::hex << r.exit_routine;
    }
}

}  // namespace
