// Interrupt-level scopes: only the outermost scope below level 2 raises and lowers.
#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

using IrqlScopeTest = DsoundInternalsFixture;
constexpr uint32_t kRaise = 0x1e6662, kRestore = 0x1e6694;
using Calls = std::vector<std::pair<char, uint32_t>>;

TEST_F(IrqlScopeTest, RaisesBelowTwoAndRestoresTheLevelItFound) {
    for (uint32_t level : {0u, 1u}) {
        irql_calls.clear();
        SetIrql(level);
        const uint32_t scope = AllocData(8);
        WriteWords(scope, {0x77777777, 0x66666666});
        CallThiscall(kRaise, scope);
        EXPECT_EQ(ReadWords(scope, 2), (std::vector<uint32_t>{1, 0x66666600 | level}));  // one byte stored
        EXPECT_EQ(Irql(), 2u);
        CallThiscall(kRestore, scope);
        EXPECT_EQ(ReadGuestU32(scope), 0u);
        EXPECT_EQ(Irql(), level);
        EXPECT_EQ(irql_calls, (Calls{{'R', 2}, {'L', level}}));
    }
}

TEST_F(IrqlScopeTest, AtTwoOrAboveNothingIsCalled) {
    for (uint32_t level : {2u, 5u}) {
        irql_calls.clear();
        SetIrql(level);
        const uint32_t scope = AllocData(8);
        WriteWords(scope, {0x77777777, 0x66666666});
        CallThiscall(kRaise, scope);
        EXPECT_EQ(ReadWords(scope, 2), (std::vector<uint32_t>{0, 0x66666666}));
        CallThiscall(kRestore, scope);
        EXPECT_EQ(Irql(), level);
        EXPECT_TRUE(irql_calls.empty());
    }
}

TEST_F(IrqlScopeTest, NestedScopesLowerOnlyAtTheOuterRestore) {
    const uint32_t outer = AllocData(8), inner = AllocData(8);
    CallThiscall(kRaise, outer);
    CallThiscall(kRaise, inner);
    EXPECT_EQ(ReadGuestU32(inner), 0u);
    CallThiscall(kRestore, inner);
    EXPECT_EQ(Irql(), 2u);
    CallThiscall(kRestore, outer);
    EXPECT_EQ(Irql(), 0u);
    EXPECT_EQ(irql_calls, (Calls{{'R', 2}, {'L', 0}}));
    for (int i = 0; i < 3; ++i) CallThiscall(kRestore, outer);  // disarmed: nothing more
    EXPECT_EQ(irql_calls.size(), 2u);
}

}  // namespace TW_TEST_FILE_ID
