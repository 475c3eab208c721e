// Graphics library: the records the GPU writes its reports into, in pages of 256
// allocated on first use. The page table has 16 words, so indices run from 0 to 4095; a
// larger one would reach past the table into the rest of the device record, and stops the
// program instead.
#include "guest/console/direct3d/device.h"
#include "guest/console/system_library/kernel_calls.h"

namespace guest {
namespace {
constexpr uint32_t kDevReportPages = 0x514;
constexpr uint32_t kReportWaiting = 0xFFFFFFFF;
constexpr uint32_t kCountMode = 0x4;
constexpr uint32_t kReportIndices = 16 * 256;

uint32_t ReportPageWord(uint32_t device, uint32_t index) { return device + kDevReportPages + 4 * (index >> 8); }
uint32_t ReportRecord(uint32_t page, uint32_t index) { return page + 16 * (index & 0xFF); }
void CheckReportIndex(GuestContext* ctx, uint32_t routine, uint32_t index) {
    if (index >= kReportIndices) FailGuestState(ctx, routine, "report index beyond the 16 pages of records");
}
}  // namespace
}  // namespace guest

// (report index), ret 4: eax = the record, marked as waiting unless in count mode; 0
// when its page cannot be allocated.
GUEST_FUNCTION(0x1af150, d3d_get_report_record) {
    const uint32_t index = Arg(ctx, 0);
    CheckReportIndex(ctx, 0x1af150, index);
    const uint32_t device = D3dDevicePointer();
    const uint32_t page_word = ReportPageWord(device, index);
    if (Read32(page_word) == 0) {
        uint32_t page = kernel_calls::Kernel(ctx, 0x1af17f, 38, 0x1000u, 0u, 0xFFFFFFu, 0u, 4u);
        if (page == 0) {
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
        Write32(page_word, page);
    }
    const uint32_t record = ReportRecord(Read32(page_word), index);
    if ((Read32(device + kDevFlags) & kCountMode) == 0) Write32(record + 0xC, kReportWaiting);
    ctx->eax = record;
    return Ret(ctx, 4);
}

// (report index, result word, pair or 0), ret 12: eax = 0 with the result (and the pair)
// copied out, or 0x88760828 while the GPU has not written the record.
GUEST_FUNCTION(0x1af1c0, d3d_get_report_result) {
    const uint32_t index = Arg(ctx, 0), result = Arg(ctx, 1), pair = Arg(ctx, 2);
    CheckReportIndex(ctx, 0x1af1c0, index);
    const uint32_t record = ReportRecord(Read32(ReportPageWord(D3dDevicePointer(), index)), index);
    if (Read32(record + 0xC) == kReportWaiting) {
        ctx->eax = 0x88760828;
        return Ret(ctx, 12);
    }
    Write32(result, Read32(record + 8));
    if (pair != 0) {
        Write32(pair, Read32(record));
        Write32(pair + 4, Read32(record + 4));
    }
    ctx->eax = 0;
    return Ret(ctx, 12);
}
