// Program entry and start-up order.
#pragma once

// The entry function of the program. Returns only in the install mode and when
// the setup dialog is cancelled; the run path ends the calling thread instead.
int ProgramMain(int argc, char** argv);
