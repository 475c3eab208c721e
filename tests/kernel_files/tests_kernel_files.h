// Shared fixture of the file tests: a temporary working folder holding the disc
// ("disc", with default.xbe) and the hard disk ("hdd"), the run lock held.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel/files.h"
#include "kernel/handles.h"
#include "kernel/rtl.h"
#include "kernel/run_lock.h"
#include "support/child_process.h"
#include "support/kernel_call.h"

// Uses lstat rather than stat, so a symbolic link counts as existing even when its target does
// not.
inline bool HostExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuestMemory();
        root = MakeTempFolder("files");
        disc = root + "/disc";
        mkdir(disc.c_str(), 0755);
        WriteFileBytes(disc + "/default.xbe", "XBEH-contents");
        // Must come before InitFileSystem, which is given only the disc path: p1 expects the hard
        // disk under root, so root has to be the working directory by then.
        ASSERT_EQ(chdir(root.c_str()), 0);
        InitFileSystem(disc.c_str());
        p1 = root + "/hdd/Partition1";
        AcquireGuestRunLock();
    }
    void TearDown() override { ReleaseGuestRunLock(); }

    struct OpenResult {
        uint32_t status, handle, io_status, information;
    };
    // The handle and block are read back whatever the status, so a test has to check status before
    // it relies on the handle.
    OpenResult Create(const std::string& path, uint32_t disposition, uint32_t options = 0, uint32_t attributes = 0,
                      uint32_t root_handle = 0) {
        uint32_t handle_pointer = GuestScratch(4);
        uint32_t block = GuestScratch(8);
        // A fill pattern tells a status block the call never wrote from one it set to zero.
        WriteGuestU32(block, 0xAAAAAAAA);
        WriteGuestU32(block + 4, 0xAAAAAAAA);
        uint32_t status = CallKernel(NtCreateFile, {handle_pointer, 0xC0100080, GuestObjectAttributes(path, root_handle),
                                                    block, 0, attributes, 7, disposition, options});
        return {status, ReadGuestU32(handle_pointer), ReadGuestU32(block), ReadGuestU32(block + 4)};
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed
    // open the test goes on with whatever the handle cell holds.
    uint32_t OpenHandle(const std::string& path, uint32_t disposition = 1, uint32_t options = 0) {
        OpenResult r = Create(path, disposition, options);
        EXPECT_EQ(r.status, 0u) << path;
        return r.handle;
    }

    std::string root, disc, p1;
};
