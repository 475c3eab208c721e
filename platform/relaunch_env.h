// Environment values handed to a relaunched instance of the program. The
// process environment is never changed while threads run (setenv is not
// thread-safe); the values wait here, under a lock, until the relaunch builds
// the child's environment.
#pragma once
#include <string>
#include <vector>

void SetRelaunchVariable(const std::string& name, const std::string& value);
// The current environment with the stored values added or replaced, as "NAME=value" texts.
std::vector<std::string> BuildRelaunchEnvironment();
