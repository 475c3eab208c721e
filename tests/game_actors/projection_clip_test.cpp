#include "support/engine_fakes.h"
namespace TW_TEST_FILE_ID {
}
