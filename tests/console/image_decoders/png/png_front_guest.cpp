// The decoder's routines that the front routines call and this program fakes: named here
// so that the program has a dispatch row, and a call by name reaches the fake, for each.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1cd878, png_read_bytes);
GUEST_EXTERN(0x1cd97f, png_crc_restart);
GUEST_EXTERN(0x1cb875, png_decode_row);
GUEST_EXTERN(0x1cc034, png_interlace_pass_count);
GUEST_EXTERN(0x1cbc69, png_read_record_clear);
