#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GuestCall {
    std::string name;
    uint32_t ecx;
    std::vector<uint32_t> args;
    uint32_t esp;
    std::string text;  // the wide text of the first argument, where the callee takes one
};
extern std::vector<GuestCall> g_guest_calls;
