// Placeholders for kernel parts that are not here yet. Until one lands, its
// exports have no host implementation, and a guest call to one ends the program
// with a fatal error naming the export. Delete each line when its part arrives.
#include "kernel/kernel_exports.h"

void RegisterHalFunctions() {}
void RegisterRtlFunctions() {}
void ReadLaunchData() {}
