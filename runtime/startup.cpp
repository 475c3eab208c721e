#include "runtime/startup.h"

#include "runtime/log.h"

int ProgramMain(int argc, char** argv) {
    LogLine("%s %s", kProductTitle, kProductVersion);
    return 0;
}
