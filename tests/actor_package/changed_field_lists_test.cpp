#include "changed_fields_fixture.h"
