// Guest structured exceptions: raising through the registration chain, handler
// answers, nested raises, unwinding, and the unhandled-exception stop.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/guest_exceptions.h"
#include "services_harness.h"
#include "support/child_process.h"
#include "tests/kernel_services/exception_guest.h"

namespace {

// Kernel export ordinals handed to CallOrdinal; the unwind test's fatal text names 312 as
// RtlUnwind.
constexpr uint32_t kRaise = 302, kUnwind = 312;

// One entry of the guest-side log. The fields stand in the order of the four words in guest
// memory, so HandlerLog can fill them by position.
struct HandlerCall {
    uint32_t tag, registration, flags, code;
    bool operator==(const HandlerCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HandlerCall& c) {
    return os << std::hex << "{" << char(c.tag) << " reg " << c.registration << " flags " << c.flags << " code " << c.code
              << "}";
}

// The guest handlers append 16-byte entries at kShared + kLog and count them in kLogCount. The
// count bounds the loop, so stale bytes behind the last entry are not read.
std::vector<HandlerCall> HandlerLog() {
    std::vector<HandlerCall> log;
    for (uint32_t i = 0; i < Shared(kLogCount); ++i) {
        uint32_t e = kShared + kLog + 16 * i;
        log.push_back({ReadGuestU32(e), ReadGuestU32(e + 4), ReadGuestU32(e + 8), ReadGuestU32(e + 12)});
    }
    return log;
}

class ExceptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = SetUpServicesKernel();
        // This clears just the bytes ahead of the entries. Old entries may stay in memory, because
        // a count of zero already makes the log empty.
        std::memset(GuestPtr(kShared), 0, kLog);  // the handler log and the guest code's inputs start empty
    }

    // A chain of registrations in scratch memory, first = head; returns their addresses.
    std::vector<uint32_t> BuildChain(const std::vector<uint32_t>& handlers) {
        std::vector<uint32_t> registrations;
        // The addresses are taken in a pass of their own, since a registration stores the address
        // of the next one and that must exist before linking.
        for (size_t i = 0; i < handlers.size(); ++i) registrations.push_back(GuestScratch(8));
        for (size_t i = 0; i < handlers.size(); ++i) {
            // A registration is two words: the next registration at +0 and the handler at +4. For
            // two handlers, r[0] holds the address of r[1], and r[1] holds kChainEnd.
            WriteGuestU32(registrations[i], i + 1 < handlers.size() ? registrations[i + 1] : kChainEnd);
            WriteGuestU32(registrations[i] + 4, handlers[i]);
        }
        // The first word at fs_base is the chain head that raise and unwind start from, so an
        // empty list must store the end marker and not zero.
        WriteGuestU32(ctx->fs_base, registrations.empty() ? kChainEnd : registrations[0]);
        return registrations;
    }
    // Fills in the code at +0, the flags at +4 and the address at +12. That fixed address is the
    // "at 00011510" the fatal and trace texts are matched against, so changing it here breaks
    // those tests.
    uint32_t Record(uint32_t code, uint32_t flags) {
        uint32_t record = GuestScratch(80);
        WriteGuestU32(record, code);
        WriteGuestU32(record + 4, flags);
        WriteGuestU32(record + 12, 0x00011510);
        return record;
    }
    // A thrown object as the game's compiler runtime describes it: record parameters
    // {magic, object, throw description}; the type name at the end of the description chain.
    uint32_t CppRecord(const std::string& type_name, uint32_t object) {
        // The type name is reached by following record +0x1C to the throw description, its +12 to
        // the array, the array's +4 to the catchable type, and its +4 to the type descriptor.
        uint32_t record = Record(kCppExceptionCode, kExceptionNotContinuable);
        uint32_t type_descriptor = GuestScratch(64);
        // The name begins 8 bytes into the descriptor, which leaves 56 of the 64 bytes for the
        // text and its terminator. A longer name needs a larger block.
        std::memcpy(GuestPtr(type_descriptor + 8), type_name.c_str(), type_name.size() + 1);
        uint32_t catchable_type = GuestScratch(16), catchable_array = GuestScratch(8), throw_info = GuestScratch(16);
        WriteGuestU32(catchable_type + 4, type_descriptor);
        WriteGuestU32(catchable_array, 1);
        WriteGuestU32(catchable_array + 4, catchable_type);
        WriteGuestU32(throw_info + 12, catchable_array);
        // The parameter count. DescriptionsOfThrownObjects lowers it to 2 to show that the record
        // is then not described as a C++ exception.
        WriteGuestU32(record + 0x10, 3);
        WriteGuestU32(record + 0x14, 0x19930520);
        WriteGuestU32(record + 0x18, object);
        WriteGuestU32(record + 0x1C, throw_info);
        return record;
    }

    GuestContext* ctx = nullptr;
};

// The guest code builds its own frames here. The log must show the search asking the inner and
// then the outer handler, the unwind calling the inner one again, and at last the except block.
TEST_F(ExceptionTest, HandledTwoFramesOutAfterAnIntermediateFrameContinuesTheSearch) {
    SetShared(kRaisedCode, 0xE0001234);
    const uint32_t esp = ctx->esp;
    uint32_t result = CallGuestFunction(ctx, kOuterFunction, {}, false);
    EXPECT_EQ(result, 0x77u);  // the except block ran
    EXPECT_EQ(ctx->esp, esp);
    EXPECT_EQ(ReadGuestU32(ctx->fs_base), kChainEnd);
    EXPECT_EQ(Shared(kAfterRaise), 0u);  // the raise never returned

    std::vector<HandlerCall> log = HandlerLog();
    // An assertion that ends the test, because the lines below index four entries.
    ASSERT_EQ(log.size(), 4u);
    // The registrations lie on the guest stack, so their addresses are learned from the first two
    // entries. What the comparisons then prove is that the unwind and the except block name the
    // same two frames again.
    const uint32_t outer_registration = log[1].registration, middle_registration = log[0].registration;
    EXPECT_EQ(log[0], (HandlerCall{kTagPass, middle_registration, 0, 0xE0001234}));
    EXPECT_EQ(log[1], (HandlerCall{kTagCatch, outer_registration, 0, 0xE0001234}));
    EXPECT_EQ(log[2], (HandlerCall{kTagPass, middle_registration, kExceptionUnwinding, 0xE0001234}));
    EXPECT_EQ(log[3].tag, kTagExcept);
    EXPECT_EQ(log[3].registration, outer_registration);
    EXPECT_LT(middle_registration, outer_registration);  // inner frames lie lower on the stack
}

// TracingLogsEveryHandlerCall runs this test by name in a child process and expects its code 1234
// and two handler calls. Renaming it or changing the chain means changing that test too.
TEST_F(ExceptionTest, ContinueExecutionReturnsToTheRaiser) {
    std::vector<uint32_t> chain = BuildChain({kPassHandler, kAnswerHandler});
    SetShared(kAnswer, kContinueExecution);
    const uint32_t esp = ctx->esp;
    // Flags of zero leave the exception continuable. The first handler passes, the second answers
    // with kContinueExecution, and so the raise returns to its caller.
    EXPECT_EQ(CallOrdinal(ctx, kRaise, {Record(0x1234, 0)}), 0u);
    EXPECT_EQ(ctx->esp, esp);
    EXPECT_EQ(ReadGuestU32(ctx->fs_base), chain[0]);  // no marker left behind
    EXPECT_EQ(HandlerLog().size(), 2u);
}

// EXPECT_EXIT runs its block in a child process, so the chains and answers set inside a block do
// not reach the next one. The expected texts are regular expressions, hence the escaped
// parentheses and plus signs.
TEST_F(ExceptionTest, UnhandledExceptionsStopWithTheirDescription) {
    // Continuing a non-continuable exception.
    EXPECT_EXIT(
        {
            BuildChain({kAnswerHandler});
            SetShared(kAnswer, kContinueExecution);
            CallOrdinal(ctx, kRaise, {Record(0x1234, kExceptionNotContinuable)});
        },
        ::testing::ExitedWithCode(1),
        "FATAL: unhandled guest exception 00001234 at 00011510 \\(return address 00011FF0\\)");
    // A disposition the walk does not know.
    EXPECT_EXIT(
        {
            BuildChain({kAnswerHandler});
            SetShared(kAnswer, 7);
            CallOrdinal(ctx, kRaise, {Record(0x1234, 0)});
        },
        ::testing::ExitedWithCode(1), "unhandled guest exception 00001234");
    // An empty chain, a thrown integer.
    EXPECT_EXIT(
        {
            BuildChain({});
            uint32_t five = GuestScratch(4);
            WriteGuestU32(five, 5);
            CallOrdinal(ctx, kRaise, {CppRecord(".H", five)});
        },
        ::testing::ExitedWithCode(1),
        "unhandled guest exception E06D7363 at 00011510 C\\+\\+ exception of type .H value 5 \\(return address "
        "00011FF0\\)");
}

TEST_F(ExceptionTest, DescriptionsOfThrownObjects) {
    uint32_t minus_two = GuestScratch(4);
    // Read as a signed 32-bit number this is -2, which shows that thrown integers are printed with
    // their sign.
    WriteGuestU32(minus_two, 0xFFFFFFFE);
    uint32_t text_pointer = GuestScratch(4);
    // The thrown object is itself a pointer, so the record points to a word that holds the address
    // of the text. U+0141 is cut to its low byte 0x41, which prints as A.
    WriteGuestU32(text_pointer, GuestWideText(u"no disc\u0141"));
    uint32_t long_text_pointer = GuestScratch(4);
    // 300 characters, of which the description keeps the first 200.
    WriteGuestU32(long_text_pointer, GuestWideText(std::u16string(300, u'x')));
    // Stays unfilled: for a class type the description gives the name alone, without a value.
    uint32_t other = GuestScratch(4);

    uint32_t rethrow = CppRecord(".H", 0);
    // With both the object and the throw description zero, the record stands for a rethrow and has
    // no type to name.
    WriteGuestU32(rethrow + 0x1C, 0);
    uint32_t two_parameters = CppRecord(".H", minus_two);
    WriteGuestU32(two_parameters + 0x10, 2);

    EXPECT_EQ(DescribeGuestException(CppRecord(".H", minus_two)), " C++ exception of type .H value -2");
    EXPECT_EQ(DescribeGuestException(CppRecord(".PBG", text_pointer)), " C++ exception of type .PBG \"no discA\"");
    EXPECT_EQ(DescribeGuestException(CppRecord(".PAG", long_text_pointer)),
              " C++ exception of type .PAG \"" + std::string(200, 'x') + "\"");
    EXPECT_EQ(DescribeGuestException(CppRecord(".?AVError@@", other)), " C++ exception of type .?AVError@@");
    EXPECT_EQ(DescribeGuestException(rethrow), " C++ rethrow");
    EXPECT_EQ(DescribeGuestException(two_parameters), "");
    EXPECT_EQ(DescribeGuestException(Record(0xC0000005, 0)), "");
}

TEST_F(ExceptionTest, ARaiseInsideAHandlerIsMarkedNestedUntilItPassesThatHandlersFrame) {
    // The first raise reaches r[1], whose handler raises 0xBAD before it answers. That second
    // raise asks r[0] to r[3] and is continued by r[3]; then r[1] answers, and the first raise
    // goes on to r[2] and r[3].
    std::vector<uint32_t> r = BuildChain({kPassHandler, kRaisingHandler, kPassHandler, kAnswerHandler});
    SetShared(kAnswer, kContinueExecution);
    EXPECT_EQ(CallOrdinal(ctx, kRaise, {Record(0x1234, 0)}), 0u);
    // The order is part of the check. The nested flag is set for r[0] and r[1] and gone from r[2]
    // on, because r[1] is the frame whose handler was running.
    const std::vector<HandlerCall> expected = {
        {kTagPass, r[0], 0, 0x1234},
        {kTagRaising, r[1], 0, 0x1234},
        // The second raise meets the marker of the running handler and walks on from the chain head.
        {kTagPass, r[0], kExceptionNestedCall, 0xBAD},
        {kTagRaising, r[1], kExceptionNestedCall, 0xBAD},
        {kTagPass, r[2], 0, 0xBAD},
        {kTagAnswer, r[3], 0, 0xBAD},
        {kTagPass, r[2], 0, 0x1234},
        {kTagAnswer, r[3], 0, 0x1234},
    };
    EXPECT_EQ(HandlerLog(), expected);
    // The head is r[0] again, so the markers of both raises have been taken off the chain.
    EXPECT_EQ(ReadGuestU32(ctx->fs_base), r[0]);
}

TEST_F(ExceptionTest, UnwindCallsEachHandlerAboveTheTargetAndTakesItOffTheChain) {
    std::vector<uint32_t> r = BuildChain({kPassHandler, kPassHandler, kPassHandler});
    const uint32_t esp = ctx->esp;
    // To a target: only the registrations above it.
    uint32_t record = Record(0x1234, 0);
    // The arguments are the target registration, the target address, the record and the value to
    // return. The target r[1] stays on the chain and its handler is not called.
    EXPECT_EQ(CallOrdinal(ctx, kUnwind, {r[1], 0x00011380, record, 0x99}), 0x99u);
    EXPECT_EQ(ctx->esp, esp);
    EXPECT_EQ(ReadGuestU32(ctx->fs_base), r[1]);
    EXPECT_EQ(ReadGuestU32(record + 4), kExceptionUnwinding);  // the caller's record is changed in place
    // To the end, with no record: a local one with the unwind status.
    EXPECT_EQ(CallOrdinal(ctx, kUnwind, {0, 0, 0, 0x55}), 0x55u);
    EXPECT_EQ(ReadGuestU32(ctx->fs_base), kChainEnd);
    // The first unwind removed r[0], so the second starts at r[1] and no handler is called twice.
    // Without a target it also sets the exit flag.
    const std::vector<HandlerCall> expected = {
        {kTagPass, r[0], kExceptionUnwinding, 0x1234},
        {kTagPass, r[1], kExceptionUnwinding | kExceptionExitUnwind, 0xC0000027},
        {kTagPass, r[2], kExceptionUnwinding | kExceptionExitUnwind, 0xC0000027},
    };
    EXPECT_EQ(HandlerLog(), expected);
}

// During an unwind a handler may not ask to continue execution; the 0 in the message is that
// answer.
TEST_F(ExceptionTest, UnwindStopsOnAnAnswerOtherThanContinueSearch) {
    EXPECT_EXIT(
        {
            BuildChain({kAnswerHandler});
            SetShared(kAnswer, kContinueExecution);
            CallOrdinal(ctx, kUnwind, {0, 0, 0, 0});
        },
        ::testing::ExitedWithCode(1), "FATAL: RtlUnwind: handler returned 0");
}

// Run in a child with TW_TRACE_EH set: one line before and one after each handler call.
TEST_F(ExceptionTest, TracingLogsEveryHandlerCall) {
    // When tracing is already on for the whole run, this test is skipped and starts no child.
    if (std::getenv("TW_TRACE_EH")) GTEST_SKIP() << "the child run itself";
    ChildOptions options;
    options.env["TW_TRACE_EH"] = "1";
    ChildResult child =
        RunChild({"/proc/self/exe", "--gtest_filter=ExceptionTest.ContinueExecutionReturnsToTheRaiser"}, options);
    // The child re-reads /proc/self/exe as its own executable: the same test program.
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_NE(child.err.find("[eh] raise 00001234 at 00011510, return address 00011FF0"), std::string::npos) << child.err;
    size_t before = 0, after = 0;
    // The two kinds of line differ by " -> " before the line end. If the next arrow lies on a
    // later line, its position is past the newline and the line counts as before; with no arrow
    // left, npos gives the same result.
    for (size_t at = 0; (at = child.err.find("[eh] frame ", at)) != std::string::npos; ++at)
        (child.err.find(" -> ", at) < child.err.find('\n', at) ? after : before) += 1;
    EXPECT_EQ(before, 2u) << child.err;
    EXPECT_EQ(after, 2u) << child.err;
}

}  // namespace
