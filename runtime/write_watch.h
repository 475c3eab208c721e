// The write watch: arms the watched guest address when memory covering it is
// handed out, so that later writes to it are reported.
#pragma once
#include <cstdint>

void ArmWriteWatch(uint32_t address, uint32_t length);
