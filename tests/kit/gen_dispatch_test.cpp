// The dispatch-table generator: its checks and what it emits.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"

namespace {

// Runs the dispatch-table generator as a child Python process over small sources written to a
// temporary folder, then checks its exit code, its messages and the C++ table it writes. Generate
// does the set-up and the run for each test and hands back both results. The table stays empty
// unless the generator exits with 0, so the tests look at the exit code before they search the
// table. Checks are exact substring searches, so wording, digit case and padding in the output all
// count.
struct Generated {
    ChildResult run;
    std::string table;
};

Generated Generate(const std::string& tag, const std::vector<std::string>& sources) {
    std::string folder = MakeTempFolder(tag);
    std::string list = "[sources]\n";
    // Units are numbered from 0 in the order given, so the second source is unit1.cpp, the name
    // the duplicate case looks for.
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string path = folder + "/unit" + std::to_string(i) + ".cpp";
        WriteFileBytes(path, sources[i]);
        list += path + "\n";
    }
    list += "[overrides]\n";
    WriteFileBytes(folder + "/list.txt", list);
    std::string out = folder + "/table.cpp";
    Generated g;
    g.run = RunChild({TW_PYTHON, std::string(TW_SOURCE_DIR) + "/tools/gen_dispatch.py", "--list", folder + "/list.txt",
                      "--out", out, "--entry", "0x11000", "--name", "test"});
    if (g.run.exit_code == 0) g.table = ReadFileBytes(out);
    return g;
}

TEST(GenDispatch, RejectsADuplicateAddress) {
    Generated g = Generate("dup", {"GUEST_FUNCTION(0x11000, first) {}\n",
                                   "GUEST_FUNCTION(0x11000, second) {}\n"});
    EXPECT_EQ(g.run.exit_code, 1);
    EXPECT_NE(g.run.err.find("0x11000 is named second here but first"), std::string::npos) << g.run.err;
    EXPECT_NE(g.run.err.find("unit1.cpp:1"), std::string::npos) << g.run.err;
}

TEST(GenDispatch, RejectsANameWithTwoAddresses) {
    Generated g = Generate("twice", {"GUEST_FUNCTION(0x11000, same) {}\n",
                                     "GUEST_EXTERN(0x12000, same);\n"});
    EXPECT_EQ(g.run.exit_code, 1);
    EXPECT_NE(g.run.err.find("same is 0x12000 here but 0x11000"), std::string::npos) << g.run.err;
}

TEST(GenDispatch, EmitsSortedRowsStubsAndCounts) {
    // The sources start with the highest address, so ascending rows prove a sort. The function and
    // the funclet are the 2 translated entries, and the extern with no body becomes the 1 stub.
    Generated g = Generate("ok", {"GUEST_EXTERN(0x30330, dyn_array_realloc);\n"
                                  "GUEST_FUNCTION(0x11560, dyn_array_add) {}\n"
                                  "GUEST_UNWIND_FUNCLET(0x11a9c, f_unwind, 0x22999c);\n"
                                  "GUEST_UNTRANSLATED_ENTRY(0x11eb8, odd_entry);\n"});
    ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
    EXPECT_NE(g.run.out.find("4 entries: 2 translated, 0 host overrides, 1 stubs, 1 untranslated entries"),
              std::string::npos)
        << g.run.out;
    // Rows print addresses as eight upper-case digits, so 0x11a9c is searched for as 0x00011A9C.
    size_t a = g.table.find("{0x00011560"), b = g.table.find("{0x00011A9C"), c = g.table.find("{0x00030330");
    EXPECT_TRUE(a < b && b < c) << g.table;
    EXPECT_NE(g.table.find("CallMissingTranslation(ctx, 0x00030330, \"dyn_array_realloc\""), std::string::npos);
}

TEST(GenDispatch, ATranslationBehindAnOverrideKeepsItsOwnName) {
    Generated g = Generate("own", {"GUEST_EXTERN(0x222ab8, XInitDevices);\n",
                                   "GUEST_REPLACED(0x222ab8, usb_api_init_devices) {}\n"});
    ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
    EXPECT_NE(g.table.find("{0x00222AB8, guest::replaced::usb_api_init_devices}"), std::string::npos) << g.table;
    // The extern name becomes a forwarder to the replacement, so a call by either name runs the
    // same body and no missing-translation stub is needed.
    EXPECT_NE(g.table.find("void guest::XInitDevices(GuestContext* ctx) { guest::replaced::usb_api_init_devices(ctx); }"),
              std::string::npos)
        << g.table;
    EXPECT_EQ(g.table.find("CallMissingTranslation"), std::string::npos) << g.table;

    // Names given by GUEST_REPLACED take part in the one-address-per-name check as well.
    Generated twice = Generate("own_twice", {"GUEST_REPLACED(0x222ab8, usb_api_init_devices) {}\n",
                                             "GUEST_EXTERN(0x222abd, usb_api_init_devices);\n"});
    EXPECT_EQ(twice.run.exit_code, 1);
    EXPECT_NE(twice.run.err.find("usb_api_init_devices is 0x222abd here but 0x222ab8"), std::string::npos)
        << twice.run.err;
}

}  // namespace
