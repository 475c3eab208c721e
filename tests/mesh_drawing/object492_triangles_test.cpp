#include "object492_fixture.h"
namespace TW_TEST_FILE_ID {}
