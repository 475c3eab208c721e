#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GuestCall {
    std::string name;
    uint32_t ecx;
    std::vector<uint32_t> args;
    uint32_t esp;
};
extern std::vector<GuestCall> g_guest_calls;
