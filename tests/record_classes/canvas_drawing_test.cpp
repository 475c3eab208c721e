/*
 * Runs only the shared fixture's set-up and tear-down, through one empty test.
 */
#include "record_classes/record_natives_fixture.h"
namespace TW_TEST_FILE_ID {
using CanvasDrawingTest = RecordNativesFixture;
TEST_F(CanvasDrawingTest, Builds) {}
}
