// The JPEG decoder's stages behind its front layer: the host's libjpeg decodes the whole
// file the source holds. The methods the library's records carry have dispatch entries on
// the XBE header page, which holds no code.
#pragma once
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include "runtime/kit/kit.h"

namespace guest {

// Memory manager methods.
constexpr uint32_t kJpegAllocSmallEntry = 0x10fdc, kJpegAllocLargeEntry = 0x10fd8;
constexpr uint32_t kJpegAllocSarrayEntry = 0x10fd4, kJpegFreePoolEntry = 0x10fd0, kJpegSelfDestructEntry = 0x10fcc;
// Input controller, master control and main controller methods.
constexpr uint32_t kJpegConsumeInputEntry = 0x10fc8, kJpegStartInputPassEntry = 0x10fc4;
constexpr uint32_t kJpegFinishInputPassEntry = 0x10fc0, kJpegPrepareOutputPassEntry = 0x10fbc;
constexpr uint32_t kJpegFinishOutputPassEntry = 0x10fb8, kJpegProcessDataEntry = 0x10fb4;

// The guest's number for a host libjpeg message.
uint32_t JpegGuestMessageCode(int host_code);
// Drops the host decoder of a decompression record, if it has one.
void JpegHostDecoderClose(uint32_t cinfo);

}  // namespace guest
