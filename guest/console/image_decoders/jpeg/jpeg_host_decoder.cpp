// The JPEG decoder's input controller, master control and main controller over the
// host's libjpeg. The front layer reads the markers up to the first scan through the
// input controller; master control then opens a host decoder with the library's default
// parameters over the whole file the source holds, and the main controller hands its rows
// over. A host error comes back through a host long jump to this unit's own frame, and
// only then is raised as the guest's error through the error manager.
#include "guest/console/image_decoders/jpeg/jpeg_host_decoder.h"

#include <csetjmp>
#include <map>
#include <memory>
#include <vector>

#include "guest/console/image_decoders/jpeg/jpeg_records.h"

namespace guest {
namespace {

// JpegInputController (24 bytes): methods, then its flags.
constexpr uint32_t kControllerBytes = 24;
constexpr uint32_t kInStartPass = 8, kInFinishPass = 12, kInHeaders = 20;
constexpr uint32_t kMasterBytes = 28, kMainBytes = 8;
constexpr uint32_t kSrcFileData = 28, kSrcFileSize = 32;
constexpr uint32_t kReachedSos = 1, kReachedEoi = 2;

struct HostDecoder {
    jpeg_decompress_struct d{};
    jpeg_error_mgr e{};
    std::jmp_buf jump{};
    std::vector<uint8_t> file, row;
};
std::map<uint32_t, std::unique_ptr<HostDecoder>> g_decoders;

void HostErrorExit(j_common_ptr c) { std::longjmp(static_cast<HostDecoder*>(c->client_data)->jump, 1); }
void HostQuiet(j_common_ptr) {}

enum class HostStep { Open, Row, Finish };

// No C++ object lives in this frame, so the host long jump skips no destructor.
bool RunHost(HostDecoder* h, HostStep step) {
    if (setjmp(h->jump) != 0) return false;
    switch (step) {
    case HostStep::Open:
        // An empty file is an error of the host's source, which must come back here too.
        jpeg_mem_src(&h->d, h->file.data(), static_cast<unsigned long>(h->file.size()));
        jpeg_read_header(&h->d, TRUE);
        jpeg_start_decompress(&h->d);
        break;
    case HostStep::Row: {
        JSAMPROW row = h->row.data();
        jpeg_read_scanlines(&h->d, &row, 1);
        break;
    }
    case HostStep::Finish: jpeg_finish_decompress(&h->d); break;
    }
    return true;
}

HostDecoder* Find(uint32_t cinfo) {
    const auto it = g_decoders.find(cinfo);
    return it == g_decoders.end() ? nullptr : it->second.get();
}

// The host's message and parameters into the guest's error manager; the host decoder is
// gone before the guest's error exit runs.
[[noreturn]] void RaiseHostError(GuestContext* ctx, uint32_t ret, uint32_t cinfo, HostDecoder* h) {
    const uint32_t code = JpegGuestMessageCode(h->e.msg_code);
    uint32_t params[8];
    for (int i = 0; i < 8; ++i) params[i] = static_cast<uint32_t>(h->e.msg_parm.i[i]);
    JpegHostDecoderClose(cinfo);
    const uint32_t err = Read32(cinfo + kJdError);
    Write32(err + kErrCode, code);
    for (uint32_t i = 0; i < 8; ++i) Write32(err + kErrParams + 4 * i, params[i]);
    CallCdecl(ctx, ret, Read32(err + kErrExit), cinfo);
    Unreachable(ctx, ret);
}

}  // namespace

uint32_t JpegGuestMessageCode(int host_code) {
    // The guest's table is the older library's: the host's inserts messages among it (two
    // between the component and length errors) and lacks one the guest has (between the
    // arithmetic conditioning value and the Huffman table slot errors). These pairs are
    // messages both tables hold; between them the nearest one below gives the shift.
    static constexpr std::pair<int, int> kAnchors[] = {
        {JERR_BAD_COMPONENT_ID, 5}, {JERR_BAD_LENGTH, 9},      {JERR_BAD_LIB_VERSION, 10},
        {JERR_BAD_STATE, 18},       {JERR_BAD_STRUCT_SIZE, 19}, {JERR_DHT_INDEX, 29},
        {JERR_NO_IMAGE, 50},        {JERR_OUT_OF_MEMORY, 53},  {JERR_TOO_LITTLE_DATA, 66},
        {JTRC_UNKNOWN_IDS, 107},    {JWRN_ADOBE_XFORM, 110},   {JWRN_TOO_MUCH_DATA, 119},
    };
    int shift = kAnchors[0].first - kAnchors[0].second;
    for (const auto& [host, guest_code] : kAnchors)
        if (host_code >= host) shift = host - guest_code;
    const int code = host_code - shift;
    return static_cast<uint32_t>(code < 1 ? 1 : code > 119 ? 119 : code);
}

void JpegHostDecoderClose(uint32_t cinfo) {
    const auto it = g_decoders.find(cinfo);
    if (it == g_decoders.end()) return;
    jpeg_destroy_decompress(&it->second->d);
    g_decoders.erase(it);
}

}  // namespace guest

// cdecl (record): the input controller at record +396, reading headers.
GUEST_FUNCTION(0x1ceca1, jpeg_input_controller_init) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t controller = JpegAllocSmall(ctx, 0x1cecb2, cinfo, kPoolPermanent, kControllerBytes);
    Write32(cinfo + kJdInputController, controller);
    Write32(controller + kInConsume, kJpegConsumeInputEntry);
    Write32(controller + kInReset, 0x1cec59);
    Write32(controller + kInStartPass, kJpegStartInputPassEntry);
    Write32(controller + kInFinishPass, kJpegFinishInputPassEntry);
    Write8(controller + kInMultiScan, 0);
    Write8(controller + kInEoiReached, 0);
    Write32(controller + kInHeaders, 1);
    return Ret(ctx);
}

// cdecl (record): back to reading headers; the error manager and marker reader reset too.
GUEST_FUNCTION(0x1cec59, jpeg_input_controller_reset) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegHostDecoderClose(cinfo);
    const uint32_t controller = Read32(cinfo + kJdInputController);
    Write8(controller + kInMultiScan, 0);
    Write8(controller + kInEoiReached, 0);
    Write32(controller + kInHeaders, 1);
    CallCdecl(ctx, 0x1cec86, Read32(Read32(cinfo + kJdError) + kErrReset), cinfo);
    CallCdecl(ctx, 0x1cec92, Read32(Read32(cinfo + kJdMarkerReader) + kMrReset), cinfo);
    return Ret(ctx);
}

// cdecl (record): eax = 0 suspended, 1 the first scan reached, 2 the end of the image.
// Before master control the marker reader reads on (the end of the image while still in
// the headers, after a frame header, is error 58); after it the host decoder has taken
// the whole file, so the image has ended for the front layer.
GUEST_FUNCTION(0x10fc8, jpeg_consume_markers) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t controller = Read32(cinfo + kJdInputController);
    if (Find(cinfo) != nullptr) Write8(controller + kInEoiReached, 1);
    if (Read8(controller + kInEoiReached) != 0) {
        ctx->eax = kReachedEoi;
        return Ret(ctx);
    }
    CallCdecl(ctx, 0x10fc8, Read32(Read32(cinfo + kJdMarkerReader) + kMrReadMarkers), cinfo);
    const uint32_t result = ctx->eax;
    if (result == kReachedSos) Write32(controller + kInHeaders, 0);
    if (result == kReachedEoi) {
        Write8(controller + kInEoiReached, 1);
        // The end of the image before any scan: a frame header without one is an error.
        if (Read32(controller + kInHeaders) != 0 && Read8(Read32(cinfo + kJdMarkerReader) + kMrSawSof) != 0)
            JpegError(ctx, 0x10fc8, cinfo, JpegGuestMessageCode(JERR_SOF_NO_SOS));
    }
    ctx->eax = result;
    return Ret(ctx);
}

// cdecl (record): the host decoder does each scan's work, so the passes need none here.
GUEST_FUNCTION(0x10fc4, jpeg_start_input_pass) { return Ret(ctx); }
GUEST_FUNCTION(0x10fc0, jpeg_finish_input_pass) { return Ret(ctx); }
GUEST_FUNCTION(0x10fbc, jpeg_prepare_output_pass) { return Ret(ctx); }

// cdecl (record): the host decoder reads on to the end of the image.
GUEST_FUNCTION(0x10fb8, jpeg_finish_output_pass) {
    const uint32_t cinfo = Arg(ctx, 0);
    if (HostDecoder* h = Find(cinfo); h != nullptr && !RunHost(h, HostStep::Finish))
        RaiseHostError(ctx, 0x10fb8, cinfo, h);
    return Ret(ctx);
}

// cdecl (record, row addresses, address of the row counter, rows available): rows from
// the host decoder until the counter reaches the rows available or the image ends.
GUEST_FUNCTION(0x10fb4, jpeg_process_data) {
    const uint32_t cinfo = Arg(ctx, 0), rows = Arg(ctx, 1), counter = Arg(ctx, 2), available = Arg(ctx, 3);
    HostDecoder* h = Find(cinfo);
    if (h == nullptr) return Ret(ctx);
    while (Read32(counter) < available && h->d.output_scanline < h->d.output_height) {
        if (!RunHost(h, HostStep::Row)) RaiseHostError(ctx, 0x10fb4, cinfo, h);
        const uint32_t row = Read32(rows + 4 * Read32(counter));
        for (size_t i = 0; i < h->row.size(); ++i) Write8(row + static_cast<uint32_t>(i), h->row[i]);
        Write32(counter, Read32(counter) + 1);
    }
    return Ret(ctx);
}

// cdecl (record): master control and the main controller from the image pool, then a
// host decoder with default parameters over the whole file; the output size at +92,
// +96 and +104.
GUEST_FUNCTION(0x1cfd4a, jpeg_master_init) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t master = JpegAllocSmall(ctx, 0x1cfd5b, cinfo, kPoolImage, kMasterBytes);
    Write32(cinfo + kJdMaster, master);
    Write32(master + kMasterPrepare, kJpegPrepareOutputPassEntry);
    Write32(master + kMasterFinish, kJpegFinishOutputPassEntry);
    Write8(master + kMasterDummyPass, 0);
    const uint32_t main = JpegAllocSmall(ctx, 0x1cfd7e, cinfo, kPoolImage, kMainBytes);
    Write32(cinfo + kJdMain, main);
    Write32(main + kMainProcessData, kJpegProcessDataEntry);

    JpegHostDecoderClose(cinfo);
    auto owned = std::make_unique<HostDecoder>();
    HostDecoder* h = owned.get();
    g_decoders[cinfo] = std::move(owned);
    const uint32_t source = Read32(cinfo + kJdSource);
    const uint32_t data = Read32(source + kSrcFileData), size = Read32(source + kSrcFileSize);
    h->file.resize(size);
    for (uint32_t i = 0; i < size; ++i) h->file[i] = Read8(data + i);
    h->d.err = jpeg_std_error(&h->e);
    h->e.error_exit = HostErrorExit;
    h->e.output_message = HostQuiet;
    h->d.client_data = h;
    jpeg_create_decompress(&h->d);
    if (!RunHost(h, HostStep::Open)) RaiseHostError(ctx, 0x1cfda0, cinfo, h);
    h->row.resize(size_t{h->d.output_width} * static_cast<size_t>(h->d.output_components));
    Write32(cinfo + kJdOutputWidth, h->d.output_width);
    Write32(cinfo + kJdOutputHeight, h->d.output_height);
    Write32(cinfo + kJdOutputComponents, static_cast<uint32_t>(h->d.output_components));
    return Ret(ctx);
}
