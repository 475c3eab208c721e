// The subframe header as a resumable state machine (block sizes and channel flags, gain,
// noise side information, coefficient storage and the envelope flag, band scales or
// envelope parameters), the block-size lists, the block's layout and window edges, the
// escape level width and the second channel's code tables.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

// Reads the header of one subframe from the bit stream and lays out the block it describes. A loop
// over the stream's header state runs one group of fields per round, from 0 up to 6, and jumps
// from 0 to 6 when no channel is coded. The first group pushes the next block's length into the
// frame's lists, and the setup then derives bands, buffers and window edges from those lists.
// Later groups depend on these fields and on the cursors that the group before them left in the
// stream, so their order is fixed.
GUEST_EXTERN(0x1f4e44, adec_bits_ensure);
GUEST_EXTERN(0x1f4fcb, adec_bits_read);
GUEST_EXTERN(0x1f4eb3, adec_bits_skip);
GUEST_EXTERN(0x1fa7b3, adec_huff_decode);
GUEST_EXTERN(0x1f27da, adec_block_sizes_push);
GUEST_EXTERN(0x1f3ae2, adec_subframe_setup);
GUEST_EXTERN(0x1f3d4d, adec_level_bits_set);
GUEST_EXTERN(0x1f7c2b, adec_coef_tables_select);
GUEST_EXTERN(0x1f7cfa, adec_envelope_params_read);
GUEST_EXTERN(0x1f7e28, adec_noise_side_info_read);
GUEST_EXTERN(0x1f8048, adec_noise_ratios_envelope);
GUEST_EXTERN(0x187910, audio_decoder_select_overlap_tables);

namespace guest {
namespace {

// Both are guest addresses: the first is the code tree of the band scale steps, the second a float
// added to the noise start before it is cut to an integer.
constexpr uint32_t kScaleCodes = 0x1fad20, kNoiseStartRounding = 0x22f334;

// The coefficient code tables by set (1..3): mid/side, then the others; tree, run, level.
constexpr uint32_t kTables[3][2][3] = {
    {{0x1fec90, 0x207a40, 0x207e98}, {0x1fe2d8, 0x206fe0, 0x207510}},
    {{0x1fd330, 0x205f20, 0x206780}, {0x1fb650, 0x204a40, 0x2054b0}},
    {{0x1fcc90, 0x204370, 0x2046d8}, {0x1faf80, 0x203c00, 0x203fb8}},
};

uint32_t ListLength(uint32_t list, uint32_t i) { return Read32(list + kListLength + 4 * i); }

// n bits read into *value; the reader's result (negative on shortage).
uint32_t ReadBits(GuestContext* ctx, uint32_t ret, uint32_t stream, uint32_t n, uint32_t* value) {
    // The reader writes its result through a guest address, so the word is borrowed from guest
    // memory. *value is filled even when the read fails, so callers test the result before they
    // use it.
    const uint32_t word = TakeScratch(ctx);
    CallStdcall(ctx, ret, adec_bits_read, stream + kStReader, n, word);
    *value = Read32(word);
    ReleaseScratch(ctx);
    return ctx->eax;
}

// Asks the reader for n bits before a group starts, so that a shortage shows up before the group
// has read or stored anything.
uint32_t Ensure(GuestContext* ctx, uint32_t ret, uint32_t stream, uint32_t n) {
    CallStdcall(ctx, ret, adec_bits_ensure, stream + kStReader, n);
    return ctx->eax;
}

// A size code's block length N >> code, or 0 when it lies outside [+136, N].
uint32_t SizeFromCode(uint32_t cx, uint32_t code) {
    // With N = 2048, code 3 gives 256. The answer 0 must not reach adec_block_sizes_push as the
    // next length, because there it means a stream of fixed block size.
    const uint32_t n = Read32(cx + kCxFrame), length = Shr<uint32_t>(n, code);
    return S32(length) >= S32(Read32(cx + kCxMinBlock)) && S32(length) <= S32(n) ? length : 0;
}

// One symbol of a code tree, its code then skipped.
uint32_t DecodeSymbol(GuestContext* ctx, uint32_t ret, uint32_t tree, uint32_t stream, uint32_t* symbol) {
    // Two words on the guest stack take the code's length and its symbol. They are copied out
    // before esp goes back up, since the skip call below pushes over them.
    ctx->esp -= 8;
    const uint32_t length = ctx->esp, value = ctx->esp + 4;
    CallStdcall(ctx, ret, adec_huff_decode, tree, stream + kStReader, length, value, 0u);
    const uint32_t code_length = Read32(length);
    *symbol = Read32(value);
    ctx->esp += 8;
    // A failed decode returns before the skip, so no code length from a failed call is applied to
    // the reader.
    if (S32(ctx->eax) < 0) return ctx->eax;
    CallStdcall(ctx, ret + 0x10, adec_bits_skip, stream + kStReader, code_length);
    return ctx->eax;
}

}  // namespace
}  // namespace guest

// stdcall (stream, &bits) -> non-negative with the header state 6, or a failure with the
// state (stream +28) kept so the next call reads the same group again.
GUEST_FUNCTION(0x1f817b, adec_subframe_header_read) {
    const uint32_t stream = Arg(ctx, 0), bits = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream);
    const uint32_t channels = Read16(cx + kCxChannels);
    // A call that finds the state already at 6 goes straight to the default case and returns this
    // 0.
    uint32_t r = 0;
    for (;;) {
        switch (Read32(stream + kStHeaderState)) {
            case 0: {
                if (Read32(cx + kCxVariableBlocks) != 0) {
                    const uint32_t m = Read32(cx + kCxMaxBlocks);
                    // Width of one size code: 1 bit below 4 blocks per frame, otherwise 1 +
                    // log2(log2(m)). For m = 16 that is 1 + log2(4) = 3 bits, so three size codes
                    // and the three flags of a stereo pair fill the 12 bits asked for below.
                    const uint32_t w = S32(m) < 4 ? 1 : 1 + ShiftLog2(ShiftLog2(m));
                    r = Ensure(ctx, 0x1f81c0, stream, 12);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    uint32_t code, previous = 0, current = 0;
                    // The first frame has no earlier header to learn from, so it also carries the
                    // lengths of the previous and the current block. Later headers leave both at
                    // 0, which tells the push to keep the lists as they are.
                    if (Read32(cx + kCxFirstFrame) != 0) {
                        r = ReadBits(ctx, 0x1f81e0, stream, w, &code);
                        if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                        previous = SizeFromCode(cx, code);
                        r = ReadBits(ctx, 0x1f81f0, stream, w, &code);
                        if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                        current = SizeFromCode(cx, code);
                        Write32(cx + kCxFirstFrame, 0);
                        if (previous == 0 || current == 0) return CodecReturn(ctx, kCodecInconsistent, 8);
                    }
                    r = ReadBits(ctx, 0x1f8210, stream, w, &code);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    // The code gives the length of the block after the current one, because the
                    // setup needs it to place the falling edge of the current window.
                    const uint32_t next = SizeFromCode(cx, code);
                    if (next == 0) return CodecReturn(ctx, kCodecInconsistent, 8);
                    CallStdcall(ctx, 0x1f8240, adec_block_sizes_push, stream, next, previous, current);
                } else {
                    CallStdcall(ctx, 0x1f8250, adec_block_sizes_push, stream, 0u, 0u, 0u);
                }
                r = ctx->eax;
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                // Must follow the push: the setup takes the next block's length from the lists
                // just updated.
                CallStdcall(ctx, 0x1f8260, adec_subframe_setup, cx);
                r = ctx->eax;
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                uint32_t flag;
                if (channels == 2) {
                    r = ReadBits(ctx, 0x1f8280, stream, 1, &flag);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    // Stored before the table selection below, which picks the second channel's
                    // tables by this flag.
                    Write32(cx + kCxMidSide, flag);
                    for (uint32_t c = 0; c < 2; ++c) {
                        r = ReadBits(ctx, 0x1f82a0 + 0x10 * c, stream, 1, &flag);
                        if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                        Write32(ChannelRecord(cx, c) + kChPresent, flag);
                    }
                    CallStdcall(ctx, 0x1f82d0, adec_coef_tables_select, stream, ChannelRecord(cx, 1));
                } else {
                    r = ReadBits(ctx, 0x1f82e0, stream, 1, &flag);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    Write32(ChannelRecord(cx, 0) + kChPresent, flag);
                }
                // The gain index counts from 1. State 1 adds its pieces to this value, and it
                // stays 1 when no channel is coded.
                Write32(cx + kCxGainIndex, 1);
                bool any = false;
                for (uint32_t c = 0; c < channels; ++c) any = any || Read32(ChannelRecord(cx, c) + kChPresent) != 0;
                if (any) {
                    Write32(stream + kStHeaderState, 1);
                    break;
                }
                // Without a coded channel there is no gain, noise or scale data to read, but a
                // stream in envelope mode still has its envelope parameters here.
                if (Read32(cx + kCxBandScaleMode) == 0) {
                    CallStdcall(ctx, 0x1f8320, adec_envelope_params_read, stream, bits);
                    r = ctx->eax;
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                }
                Write32(stream + kStHeaderState, 6);
                break;
            }
            case 1: {
                // 21 bits cover three 7-bit pieces of the gain index.
                r = Ensure(ctx, 0x1f8350, stream, 21);
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                for (;;) {
                    uint32_t v;
                    r = ReadBits(ctx, 0x1f8370, stream, 7, &v);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    // The value 127 means that another piece follows. Pieces 127, 127 and 5 give 1
                    // + 127 + 127 + 5 = 260. The sum is kept in the context, so pieces already
                    // added survive a failure on a later one.
                    Write32(cx + kCxGainIndex, Read32(cx + kCxGainIndex) + v);
                    if (v != 127) break;
                    YieldCheck(ctx);
                }
                // Needs the complete gain index, so it waits until the last piece has been added.
                CallStdcall(ctx, 0x1f83a0, adec_level_bits_set, cx, Read32(cx + kCxGainIndex));
                Write16(stream + kStChannelIndex, 0);
                // The band cursor starts at the noise band that the setup stored for this block
                // size when noise is on. State 4 puts it back to 0 for the band scales.
                Write16(stream + kStBandIndex, Read32(cx + kCxNoiseBand));
                Write32(stream + kStHeaderState, 2);
                break;
            }
            // Both states enter the noise reader in the same way, and a failure keeps whichever
            // one is set. With noise off the group reads nothing.
            case 2:
            case 3:
                if (Read32(cx + kCxNoiseOn) == 1) {
                    CallStdcall(ctx, 0x1f83e0, adec_noise_side_info_read, stream, bits);
                    r = ctx->eax;
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                }
                Write32(stream + kStHeaderState, 4);
                break;
            case 4: {
                r = Ensure(ctx, 0x1f8410, stream, 1);
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                const uint32_t n = Read32(cx + kCxFrame);
                for (uint32_t c = 0; c < channels && c < 2; ++c) {
                    const uint32_t ch = ChannelRecord(cx, c), coded = Read32(ch + kChCoded);
                    // The 16-bit coefficients end where the channel's n floats end. For n = 2048,
                    // coded = 1000 and channel 0 they start at byte 2 * (4096 - 1000) = 6192 and
                    // end at 8192 = 4 * 2048. They share these bytes with the upper half of the
                    // float spectrum, so they last only until floats are written there.
                    const uint32_t coefs = Read32(cx + kCxTransform) + 2 * ((2 + 2 * c) * n - coded);
                    Write32(ch + kChCoefs, coefs);
                    for (uint32_t i = 0; i < coded; ++i) Write16(coefs + 2 * i, 0);
                }
                const uint32_t flag_at = cx + kCxCurList + kListNewEnvelope + 4 * Read32(cx + kCxBlockIndex);
                // A block that fills its frame brings a new envelope without a flag bit. A bit is
                // read only when the frame is split into several blocks, and 0 then keeps the
                // earlier scales.
                Write32(flag_at, 1);
                if (Read32(cx + kCxVariableBlocks) != 0 && S32(Read32(cx + kCxCurList + kListCount)) > 1) {
                    uint32_t flag;
                    r = ReadBits(ctx, 0x1f8480, stream, 1, &flag);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    Write32(flag_at, flag);
                    Write32(bits, Read32(bits) + 1);
                }
                // Band scales start at band 0 of channel 0, whatever the noise group left in the
                // cursors.
                Write16(stream + kStChannelIndex, 0);
                Write16(stream + kStBandIndex, 0);
                Write32(stream + kStHeaderState, 5);
                break;
            }
            case 5: {
                if (Read32(cx + kCxBandScaleMode) != 1) {
                    CallStdcall(ctx, 0x1f84c0, adec_envelope_params_read, stream, bits);
                    r = ctx->eax;
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    // Runs only after the envelope parameters were read in full, and its own
                    // result is not tested.
                    if (Read32(cx + kCxNoiseOn) != 0) CallStdcall(ctx, 0x1f84d8, adec_noise_ratios_envelope, stream);
                    Write32(stream + kStHeaderState, 6);
                    break;
                }
                // With flag 0 the loop below changes neither the scales nor the largest scale of
                // any channel; it just steps through the channels.
                const uint32_t flag = Read32(cx + kCxCurList + kListNewEnvelope + 4 * Read32(cx + kCxBlockIndex));
                const uint32_t nb = Read32(cx + kCxBands);
                while (I16(Read16(stream + kStChannelIndex)) < S32(channels)) {
                    const uint32_t ch = ChannelRecord(cx, Read16(stream + kStChannelIndex));
                    const uint32_t sf = Read32(ch + kChBandScales);
                    if (Read32(ch + kChPresent) == 0) {
                        // An uncoded channel has no scales in the stream, so a new envelope clears
                        // its list instead of leaving values from an earlier block.
                        if (flag == 1) {
                            for (uint32_t j = 0; j < nb; ++j) Write32(sf + 4 * j, 0);
                            Write32(ch + kChMaxScale, 0);
                        }
                    } else {
                        if (flag == 1) {
                            // Version 1 reads its 5-bit first scale on every entry, also
                            // when the call resumes inside the list: the first scale is then
                            // read again where the failed code began, and the list goes on
                            // one band further.
                            if (Read32(cx + kCxVersion) == 1) {
                                uint32_t v;
                                r = ReadBits(ctx, 0x1f8540, stream, 5, &v);
                                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                                // A value of 26 gives 36, the base that other versions start from.
                                // The band cursor then moves to 1, so the first step below builds
                                // on this scale.
                                Write32(sf, v + 10);
                                Write32(bits, Read32(bits) + 5);
                                Write16(stream + kStBandIndex, Read16(stream + kStBandIndex) + 1);
                            }
                            while (I16(Read16(stream + kStBandIndex)) < S32(nb)) {
                                const uint32_t j = Read16(stream + kStBandIndex);
                                uint32_t s;
                                r = DecodeSymbol(ctx, 0x1f8580, kScaleCodes, stream, &s);
                                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                                // Symbols are steps around 60: 60 repeats the previous scale, and
                                // 57 lowers it by 3. Without a separate first scale, symbols 62
                                // and 57 give 36 + 2 = 38 and then 35. The unsigned arithmetic
                                // wraps, so negative steps come out right when read as signed.
                                const uint32_t d = s - 60;
                                Write32(sf + 4 * j, j == 0 ? 36 + d : Read32(sf + 4 * (j - 1)) + d);
                                // Advanced only after the scale is stored, because the next step,
                                // also in a resumed call, adds to the scale of the band before it.
                                Write16(stream + kStBandIndex, j + 1);
                                YieldCheck(ctx);
                            }
                            // Records the block length these scales were read for. A later block
                            // that keeps them can have another length and does not change this
                            // value.
                            Write32(cx + kCxScaleLength, Read32(cx + kCxBlockLength));
                            // The next channel's list has to start at band 0 again.
                            Write16(stream + kStBandIndex, 0);
                        }
                        if (flag != 0) {
                            // Starts from the first scale and compares as signed, so a list of
                            // only negative scales still yields its true maximum.
                            int32_t largest = S32(Read32(sf));
                            for (uint32_t j = 1; j < nb; ++j)
                                if (S32(Read32(sf + 4 * j)) > largest) largest = S32(Read32(sf + 4 * j));
                            Write32(ch + kChMaxScale, static_cast<uint32_t>(largest));
                        }
                    }
                    // Moves on only when the channel is finished, so a resumed call comes back to
                    // the channel whose scales were interrupted.
                    Write16(stream + kStChannelIndex, Read16(stream + kStChannelIndex) + 1);
                    YieldCheck(ctx);
                }
                Write32(stream + kStHeaderState, 6);
                break;
            }
            default:
                return CodecReturn(ctx, r, 8);
        }
        YieldCheck(ctx);
    }
}

// stdcall (stream, next length or 0, first previous length or 0, first current length or
// 0) -> 0, or 0x80040002 when the next block would end past the frame.
GUEST_FUNCTION(0x1f27da, adec_block_sizes_push) {
    const uint32_t stream = Arg(ctx, 0), next = Arg(ctx, 1), previous = Arg(ctx, 2), current = Arg(ctx, 3);
    const uint32_t cx = StreamContext(stream);
    // With a fixed block size the block is the whole frame and therefore its last; the lists stay
    // untouched.
    if (next == 0) {
        Write32(stream + kStLastBlock, 1);
        return CodecReturn(ctx, 0, 16);
    }
    const uint32_t prev_list = cx + kCxPrevList, list = cx + kCxCurList, next_list = cx + kCxNextList;
    // Both lengths are non-zero only for the first frame. They seed one-entry lists, so that the
    // setup finds a previous block and the code below finds a current one.
    if (previous != 0) {
        Write32(prev_list + kListCount, 1);
        Write32(prev_list + kListLength, previous);
    }
    if (current != 0) {
        Write32(list + kListCount, 1);
        Write32(list + kListStart, 0);
        Write32(list + kListLength, current);
    }
    const uint32_t k = Read32(cx + kCxBlockIndex), n = Read32(cx + kCxFrame);
    // Where the current block ends in the frame. With n = 2048, a block at 0 of length 512 ends at
    // 512; a next length of 1024 then becomes an entry at 512, and since 1536 fits the frame the
    // count grows to 2.
    const uint32_t end = Read32(list + kListStart + 4 * k) + Read32(list + kListLength + 4 * k);
    if (S32(end) < S32(n)) {
        Write32(list + kListStart + 4 * (k + 1), end);
        Write32(list + kListLength + 4 * (k + 1), next);
        // Tested before the count is raised, so an entry that runs past the frame is never
        // counted.
        if (S32(end + next) > S32(n)) return CodecReturn(ctx, kCodecInconsistent, 16);
        Write32(list + kListCount, Read32(list + kListCount) + 1);
        return CodecReturn(ctx, 0, 16);
    }
    // The current block reaches the end of the frame, so the next length belongs to the following
    // frame and opens its list at 0.
    Write32(stream + kStLastBlock, 1);
    Write32(next_list + kListCount, 1);
    Write32(next_list + kListStart, 0);
    Write32(next_list + kListLength, next);
    return CodecReturn(ctx, 0, 16);
}

// stdcall (context) -> 0, or 0x80040002 when the block's size level has no band list.
GUEST_FUNCTION(0x1f3ae2, adec_subframe_setup) {
    const uint32_t cx = Arg(ctx, 0);
    const uint32_t list = cx + kCxCurList, k = Read32(cx + kCxBlockIndex), n = Read32(cx + kCxFrame);
    const uint32_t count = Read32(list + kListCount), cur = ListLength(list, k);
    Write32(cx + kCxCurLength, cur);
    // The level is log2 of how many such blocks fit the frame: n = 2048 and cur = 256 give 8 and
    // so level 3. A frame with one block is level 0.
    uint32_t level = 0;
    if (S32(count) > 1) level = ShiftLog2(UnsignedDiv(ctx, 0x1f3b20, n, cur));
    Write32(cx + kCxSizeLevel, level);
    // Checked before the level is used as an index into the band counts, the edge lists and the
    // noise bands.
    if (S32(level) >= S32(Read32(cx + kCxSizeLevels))) return CodecReturn(ctx, kCodecInconsistent, 4);
    Write32(cx + kCxBands, Read32(Read32(cx + kCxBandCounts) + 4 * level));
    // Each level has its own row of 104 bytes in the edge lists.
    Write32(cx + kCxBandEdges, Read32(cx + kCxEdgeLists) + 104 * level);
    // The frame's coded range is scaled to the block and rounded down. A frame end of 1500 with n
    // = 2048 and cur = 512 becomes 1500 * 512 / 2048 = 375.
    Write32(cx + kCxFirstCoded, UnsignedDiv(ctx, 0x1f3b80, Read32(cx + kCxFrameFirstCoded) * cur, n));
    Write32(cx + kCxEndCoded, UnsignedDiv(ctx, 0x1f3b98, Read32(cx + kCxFrameEndCoded) * cur, n));
    Write32(cx + kCxDoubleBlock, 2 * cur);
    Write32(cx + kCxHalfBlock, cur / 2);
    Write32(cx + kCxBlockLength, cur);
    Write32(cx + kCxBlock, cur);
    const uint32_t transform = Read32(cx + kCxTransform);
    const uint32_t ch0 = ChannelRecord(cx, 0), coded = Read32(cx + kCxEndCoded) - Read32(cx + kCxFirstCoded);
    Write32(ch0 + kChCoded, coded);
    // Each channel owns n floats of the transform buffer and the block sits at their end: with n =
    // 2048 and cur = 512 it takes floats 1536 to 2047. Spectrum and output are the same address,
    // so the transform works in place and clearing one clears the other.
    Write32(ch0 + kChSpectrum, transform + 4 * (n - cur));
    Write32(ch0 + kChOutput, transform + 4 * (n - cur));
    if (Read16(cx + kCxChannels) == 2) {
        const uint32_t ch1 = ChannelRecord(cx, 1);
        Write32(ch1 + kChCoded, coded);
        // The second channel uses the next n floats, aligned to the end in the same way.
        Write32(ch1 + kChSpectrum, transform + 4 * (2 * n - cur));
        Write32(ch1 + kChOutput, transform + 4 * (2 * n - cur));
    }
    if (Read32(cx + kCxNoiseOn) == 1) {
        // Turns the noise frequency into a coefficient index; cur coefficients span half the
        // sample rate. For cur = 1024, 11025 Hz at a rate of 44100 Hz gives 512 before the
        // rounding term is added.
        const double start = 2.0 * S32(cur) * ReadF32(cx + kCxNoiseFrequency) / S32(Read32(cx + kCxRate)) +
                             ReadF32(kNoiseStartRounding);
        // tree-check f32-rounding-unstored: the sum rounded to f32 and then converted to an integer toward zero
        const uint32_t coef = SseTruncToInt32(static_cast<float>(start));
        // A frequency at or above half the rate is held at the block length, so the noise range is
        // then empty.
        Write32(cx + kCxNoiseCoef, S32(coef) < S32(cur) ? coef : cur);
        Write32(cx + kCxNoiseBand, Read32(Read32(cx + kCxNoiseBands) + 4 * level));
    }
    // The first block of a frame follows the last block of the previous frame, and the last block
    // precedes the first of the next frame, so the neighbours at the frame's borders come from the
    // other two lists.
    const uint32_t prev = k >= 1 ? ListLength(list, k - 1)
                                 : ListLength(cx + kCxPrevList, Read32(cx + kCxPrevList + kListCount) - 1);
    const uint32_t next = S32(k) < S32(count - 1) ? ListLength(list, k + 1) : ListLength(cx + kCxNextList, 0);
    Write32(cx + kCxPrevLength, prev);
    Write32(cx + kCxNextLength, next);
    // A shorter previous block narrows the rising edge to that block's length, centred in the
    // current one: cur = 1024 and prev = 256 give 384 to 640. Otherwise the edge takes the whole
    // first half of the window.
    if (S32(prev) < S32(cur)) {
        Write32(cx + kCxRiseStart, static_cast<uint32_t>(S32(cur - prev) / 2));
        Write32(cx + kCxRiseEnd, static_cast<uint32_t>(S32(prev + cur) / 2));
    } else {
        Write32(cx + kCxRiseStart, 0);
        Write32(cx + kCxRiseEnd, cur);
    }
    // The same for the second half, shifted by cur: cur = 1024 and next = 256 give 1408 to 1664.
    if (S32(next) < S32(cur)) {
        Write32(cx + kCxFallStart, static_cast<uint32_t>(S32(cur - next) / 2) + cur);
        Write32(cx + kCxFallEnd, static_cast<uint32_t>(S32(cur + next) / 2) + cur);
    } else {
        Write32(cx + kCxFallStart, cur);
        Write32(cx + kCxFallEnd, 2 * cur);
    }
    // Receives nothing but the context, so it comes after every length and edge has been stored.
    CallStdcall(ctx, 0x1f3d40, audio_decoder_select_overlap_tables, cx);
    return CodecReturn(ctx, 0, 4);
}

// stdcall (context, gain index): the escape level's width (13 .. 9 bits) and mask.
GUEST_FUNCTION(0x1f3d4d, adec_level_bits_set) {
    const uint32_t cx = Arg(ctx, 0);
    const int32_t g = S32(Arg(ctx, 1));
    // Larger gain indexes get narrower escape levels: index 14 gives 13 bits with mask 8191, and
    // index 45 gives 9 bits with mask 511. The comparison is signed, so a negative index also gets
    // 13 bits.
    const uint32_t width = g < 15 ? 13 : g < 32 ? 12 : g < 40 ? 11 : g < 45 ? 10 : 9;
    Write32(cx + kCxLevelWidth, width);
    Write32(cx + kCxLevelMask, (1u << width) - 1);
    return Ret(ctx, 8);
}

// stdcall (stream, channel): the channel's code tables by table set and mid/side flag.
GUEST_FUNCTION(0x1f7c2b, adec_coef_tables_select) {
    const uint32_t cx = StreamContext(Arg(ctx, 0)), channel = Arg(ctx, 1);
    const uint32_t set = Read32(cx + kCxTableSet);
    // A table set outside 1 to 3 leaves the channel's current tables in place. The set counts from
    // 1 and the array from 0, hence the subtraction.
    if (set >= 1 && set <= 3) {
        const uint32_t* tables = kTables[set - 1][Read32(cx + kCxMidSide) == 1 ? 0 : 1];
        Write32(channel + kChCodeTree, tables[0]);
        Write32(channel + kChRunTable, tables[1]);
        Write32(channel + kChLevelTable, tables[2]);
    }
    return Ret(ctx, 8);
}
