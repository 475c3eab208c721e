// Test automation driven from the per-frame hook: console commands at fixed
// times (TW_EXEC) and the level tour (TW_TOUR, TW_TOUR_POS, TW_TOUR_SEED).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/guest_context.h"

struct ExecEntry {
    double seconds;
    std::string command;
};

std::vector<ExecEntry> ParseExecSchedule(const std::string& text);
// Runs the scheduled commands that are due (the schedule is read from TW_EXEC on first use).
void RunDueCommands(GuestContext* ctx, uint32_t viewport);
// Tests: replace the schedule and the clock.
void SetExecScheduleForTest(const std::vector<ExecEntry>& entries, int64_t (*clock_ns)());
// Runs one console command in the game and logs the game's answer; returns it.
uint32_t ExecConsoleCommand(GuestContext* ctx, uint32_t viewport, const std::string& command);
// True while ExecConsoleCommand runs a command, so that the game's console output reaches the log.
bool ExecCommandRunning();

void TourStep(GuestContext* ctx, uint32_t viewport);
std::vector<uint32_t> CollectTourStops(uint32_t level, uint32_t seed);
bool ClassChainHasName(uint32_t object, const std::string& name);
uint32_t FindHealthOffset(uint32_t actor);
// The uniform index below k that the stop shuffle draws from the generator.
uint32_t UniformIndexBelow(uint32_t k, uint32_t (*next)(void*), void* generator);
