// Calling the sound overrides the way translated code does: arguments on a guest
// stack in guest memory, one GuestContext, then eax and esp checked.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"

constexpr uint32_t kTestStackTop = 0x00100000;
constexpr uint32_t kTestReturnAddress = 0x00012345;

// Reserves the guest address space once per test process.
void EnsureGuestMemory();
// A zeroed block of guest RAM for the test's records (never reused within a process).
uint32_t GuestScratch(uint32_t bytes);
uint32_t FloatBits(float f);
// Calls the override with the arguments on a fresh guest stack; expects the override
// to remove the return address and exactly these arguments. Returns eax.
uint32_t CallOverride(GuestFunction fn, std::initializer_list<uint32_t> args);

// Guest records the game passes.
uint32_t MakeWaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits);
uint32_t MakeMixBins(std::initializer_list<std::pair<uint32_t, int32_t>> pairs);
uint32_t MakeBufferDescriptor(uint32_t flags, uint32_t bytes, uint32_t format, uint32_t mixbins = 0);
// Creates a buffer through DSoundCreateBuffer and returns its handle.
uint32_t CreateBuffer(uint32_t flags, uint32_t bytes, uint32_t format, uint32_t mixbins = 0);
// A 16-bit PCM buffer voice holding the samples (mono), created through the overrides.
uint32_t CreatePcmBuffer(const std::vector<int16_t>& samples, uint32_t rate, uint32_t flags = 0);
uint32_t BufferDataAddress(uint32_t handle);

// The sound library's state as a fresh process has it at each case's start and end: no
// voices (each left one released with its sample memory), the listener at its defaults,
// no trace texts seen and the trace switch as the environment set it. The case's
// temporary folder is removed at its end.
class SoundStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Runs `body` in a fresh process of its own, through gtest's death-test mechanism (the
// program run again for this one case), and expects it to finish without a failure: for
// cases that start the audio thread, which lives as long as its process and cannot be
// started again once stopped.
void RunInFreshProcess(const std::function<void()>& body);

// Runs a program and returns its standard output; fails the test on a non-zero exit.
std::string RunTool(const std::string& command);
std::string TempPath(const std::string& name);
