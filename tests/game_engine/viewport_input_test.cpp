// The viewport input object over fakes of the engine's services.
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {
}  // namespace TW_TEST_FILE_ID
