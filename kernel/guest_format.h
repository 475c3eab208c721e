// The guest's printf-style formatting (for DbgPrint): format text and arguments
// both read from guest memory, laid out by the guest's cdecl convention.
#pragma once
#include <cstdint>
#include <string>

std::string FormatGuestString(uint32_t format, uint32_t arguments);
