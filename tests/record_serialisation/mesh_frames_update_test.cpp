#include "class_records/class_fixture.h"
