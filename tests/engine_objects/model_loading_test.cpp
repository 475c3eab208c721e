/*
 * Passes once ArchiveFixture compiles, sets up and tears down; nothing else is checked.
 */
#include "record_serialisation/recording_archive.h"
#include "runtime/kit/kit.h"
namespace TW_TEST_FILE_ID {
struct ModelLoadingTest : ArchiveFixture {};
TEST_F(ModelLoadingTest, Builds) {}
}  // namespace TW_TEST_FILE_ID
