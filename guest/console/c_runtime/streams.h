// The guest C runtime's buffered file streams, as far as the game's platform layer reads
// files with them: open for reading, block read, 8-bit and 16-bit line reads, formatted
// read, end-of-file test and close. Their guest addresses are not known, so they are
// host routines without dispatch entries; callers call them directly and pass the return
// address of their own call site, which the routines push for the system calls they make.
#pragma once
#include <initializer_list>

#include "runtime/kit/kit.h"

namespace guest {
// (file name, mode text) -> stream or 0. Only reading modes ("r", with "b" for binary,
// "t" for text) exist here; another mode is a fatal error naming it.
uint32_t crt_fopen(GuestContext* ctx, uint32_t ret, uint32_t name, uint32_t mode);
// (buffer, item size, item count, stream) -> the number of whole items read.
uint32_t crt_fread(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t size, uint32_t count, uint32_t stream);
// (buffer, room in characters, stream) -> buffer, or 0 when nothing was read: up to room - 1
// characters, up to and including a line feed, then the terminator.
uint32_t crt_fgets(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t room, uint32_t stream);
uint32_t crt_fgetws(GuestContext* ctx, uint32_t ret, uint32_t buffer, uint32_t room, uint32_t stream);
// (stream, format, addresses of the values) -> values assigned, or -1 when the input ended
// before the first one. A conversion it does not know is a fatal error naming it.
uint32_t crt_fscanf(GuestContext* ctx, uint32_t ret, uint32_t stream, uint32_t format,
                    std::initializer_list<uint32_t> values);
// Non-zero once a read has met the end of the file, or has failed.
uint32_t crt_feof(uint32_t stream);
// (stream) -> 0, or -1 when the handle could not be closed. The stream is freed either way.
uint32_t crt_fclose(GuestContext* ctx, uint32_t ret, uint32_t stream);
}  // namespace guest
