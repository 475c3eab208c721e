#include <gtest/gtest.h>
#include "memory_stack_fixture.h"
