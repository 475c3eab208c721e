// Row span tables: for a band of screen rows, per row a sorted list of the covered half-open
// spans [start, end), all on one memory stack. The view passes use them as coverage masks:
// a table is built for a band, filled by clipped copies and moves out of other tables, joined
// with others, tested against rectangles, and given back whole by returning its stack to the
// mark taken when it was built. Nothing is freed one by one.
#include <algorithm>

#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);

namespace guest {
namespace {
using namespace view_render;

// The guarded routines' frame handlers and the bytes of their frames below the registration:
// the saved esp at ebp-16 and, down to the lowest of them, its guard's caught and thrown
// words (the funclets name them: caught at ebp-24, -24, -44, -36 and -52), all above the
// saved registers.
constexpr uint32_t kReleaseHandler = 0x1a5480, kConstructHandler = 0x1a5490, kMoveHandler = 0x1a54b0,
                   kCopyHandler = 0x1a54c0, kMergeHandler = 0x1a54d0;
constexpr uint32_t kReleaseLocals = 12, kConstructLocals = 12, kMoveLocals = 32, kCopyLocals = 24, kMergeLocals = 40;

// The band check of the move: event name 767 on the log device, with (this lo, this hi,
// first, end).
constexpr uint32_t kBandEvent = 767, kBandFormat = 0x25e1a8;

int32_t Lo(uint32_t table) { return S32(Read32(table + kTableLo)); }
int32_t Hi(uint32_t table) { return S32(Read32(table + kTableHi)); }
int32_t Start(uint32_t span) { return S32(Read32(span + kSpanStart)); }
int32_t End(uint32_t span) { return S32(Read32(span + kSpanEnd)); }
uint32_t Next(uint32_t span) { return Read32(span + kSpanNext); }
// The word of row y in the table's row-head array (addressed from the table's first row).
uint32_t RowSlot(uint32_t table, int32_t y) {
    return Read32(table + kTableRows) + 4 * (static_cast<uint32_t>(y) - Read32(table + kTableLo));
}
void CountBy(uint32_t table, int32_t delta) {
    Write32(table + kTableCount, Read32(table + kTableCount) + static_cast<uint32_t>(delta));
}
// The rows from..to-1 of the table emptied (none when to <= from).
void EmptyRows(GuestContext* ctx, uint32_t table, int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) {
        Write32(RowSlot(table, y), 0);
        YieldCheck(ctx);
    }
}
// A new node {start, end, next} on the stack, counted into `table`.
uint32_t NewSpan(GuestContext* ctx, uint32_t stack, uint32_t table, int32_t start, int32_t end, uint32_t next,
                 uint32_t chunk_return) {
    lighting::MemStackPush(ctx, stack, kSpanBytes, kSpanAlignment, chunk_return);
    const uint32_t node = ctx->eax;
    Write32(node + kSpanStart, static_cast<uint32_t>(start));
    Write32(node + kSpanEnd, static_cast<uint32_t>(end));
    Write32(node + kSpanNext, next);
    CountBy(table, 1);
    return node;
}

// A row being built at the end of its list: each new span is linked at the slot, which
// then moves to the span's next word.
struct RowBuilder {
    uint32_t table;
    uint32_t link;
    bool any;
    void Add(GuestContext* ctx, int32_t start, int32_t end, uint32_t chunk_return) {
        const uint32_t node = NewSpan(ctx, Read32(table + kTableStack), table, start, end, 0, chunk_return);
        Write32(link, node);
        link = node + kSpanNext;
        any = true;
    }
};

// The row bands of the two clipping routines: the rows both the source and [first, end) have.
struct Band {
    int32_t y0, y1;
};
Band ClipBand(uint32_t source, int32_t first, int32_t end) {
    return {std::max(first, Lo(source)), std::min(end, Hi(source))};
}
}  // namespace
}  // namespace guest

// this-call (left, top, right, bottom), ret 16: eax = 1 when a span of a row in [top, bottom)
// reaches into [left, right), else 0; both are half-open. The rows are looked at from the
// last one upward.
GUEST_FUNCTION(0x162510, row_span_table_overlaps_rect) {
    const int32_t left = S32(Arg(ctx, 0)), top = S32(Arg(ctx, 1)), right = S32(Arg(ctx, 2)),
                  bottom = S32(Arg(ctx, 3));
    const uint32_t table = ctx->ecx;
    ctx->eax = 0;
    if (top >= Hi(table) || bottom <= Lo(table)) return Ret(ctx, 16);
    const int32_t y0 = std::max(top, Lo(table)), y1 = std::min(bottom, Hi(table));
    const uint32_t rows = static_cast<uint32_t>(y1) - static_cast<uint32_t>(y0);
    if (S32(rows) < 1) return Ret(ctx, 16);
    for (uint32_t i = rows; i-- > 0;) {
        for (uint32_t span = Read32(RowSlot(table, S32(static_cast<uint32_t>(y0) + i))); span != 0;
             span = Next(span)) {
            if (Start(span) >= right) break;
            if (left < End(span)) {
                ctx->eax = 1;
                return Ret(ctx, 16);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 16);
}

// this-call, plain ret: the table's stack back to the table's mark; everything pushed on it
// since the table was built (its spans among it) is given back. esi = the table.
GUEST_FUNCTION(0x162590, row_span_table_release) {
    GuardFrameEnter(ctx, kReleaseHandler, kReleaseLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    MemStackReturnToMark(ctx, ctx->esi + kTableMark, 0x1625c9);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// this-call (first row, end row, MemoryStack), ret 12: no spans; the row-head array of
// end - first words pushed (not cleared) when first <= end, else none; then the mark.
// esi = the table.
GUEST_FUNCTION(0x162620, row_span_table_construct) {
    GuardFrameEnter(ctx, kConstructHandler, kConstructLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t first = Read32(ctx->ebp + 8), end = Read32(ctx->ebp + 12), stack = Read32(ctx->ebp + 16);
    Write32(ctx->esi + kTableLo, first);
    Write32(ctx->esi + kTableHi, end);
    Write32(ctx->esi + kTableCount, 0);
    Write32(ctx->esi + kTableStack, stack);
    ctx->eax = 0;
    if (S32(first) <= S32(end))
        lighting::MemStackPush(ctx, stack, 4 * (end - first), kRowArrayAlignment, 0x16266d);
    Write32(ctx->esi + kTableRows, ctx->eax);
    MemStackMarkTake(ctx->esi + kTableMark, stack);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}

// this-call (source table, first row, end row, RowInterval array), ret 16: moves the parts
// of the source's spans that lie inside each row's interval (element 0 for the first row)
// into this freshly built table, whose every row it sets; the source keeps the rest, a span
// covering an interval split in two. eax = 1 when a span went into this table, else 0. A
// table that does not cover [first, end) is logged and both are left as they are.
// esi = this, edi = the source.
GUEST_FUNCTION(0x162820, row_span_table_move_clipped) {
    GuardFrameEnter(ctx, kMoveHandler, kMoveLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    const int32_t first = S32(Read32(ctx->ebp + 12)), end = S32(Read32(ctx->ebp + 16));
    const uint32_t intervals = Read32(ctx->ebp + 20);
    const uint32_t target = ctx->esi, source = ctx->edi;
    bool any = false;
    if (Lo(target) > first || Hi(target) < end) {
        CallCdecl(ctx, 0x16287b, output_device_logf_event, Read32(kLogDeviceGlobal), kBandEvent, kBandFormat,
                  Read32(target + kTableLo), Read32(target + kTableHi), static_cast<uint32_t>(first),
                  static_cast<uint32_t>(end));
    } else if (const Band band = ClipBand(source, first, end); band.y0 >= band.y1) {
        EmptyRows(ctx, target, Lo(target), Hi(target));
    } else {
        EmptyRows(ctx, target, Lo(target), band.y0);
        for (int32_t y = band.y0; y < band.y1; ++y) {
            const uint32_t interval = intervals + kIntervalBytes * (static_cast<uint32_t>(y) - first);
            const int32_t left = S32(Read32(interval + kIntervalLeft)), right = S32(Read32(interval + kIntervalRight));
            RowBuilder row{target, RowSlot(target, y), false};
            uint32_t source_link = RowSlot(source, y);
            uint32_t span = Read32(source_link);
            if (span != 0 && right > left) {
                // Spans left of the interval stay.
                while (span != 0 && End(span) <= left) {
                    source_link = span + kSpanNext;
                    span = Next(span);
                    YieldCheck(ctx);
                }
                // A span reaching in from the left keeps its left part; one covering the
                // interval also keeps its right part, as a new node after it.
                if (span != 0 && Start(span) < left) {
                    row.Add(ctx, left, std::min(End(span), right), 0x162968);
                    if (End(span) > right) {
                        const uint32_t rest = NewSpan(ctx, Read32(source + kTableStack), source, right, End(span),
                                                      Next(span), 0x1629bb);
                        Write32(span + kSpanNext, rest);
                        Write32(span + kSpanEnd, static_cast<uint32_t>(left));
                        span = 0;
                    } else {
                        Write32(span + kSpanEnd, static_cast<uint32_t>(left));
                        source_link = span + kSpanNext;
                        span = Next(span);
                    }
                }
                // Spans inside move over whole; one reaching out on the right keeps its
                // right part and ends the row.
                while (span != 0) {
                    if (End(span) > right) {
                        if (Start(span) < right) {
                            row.Add(ctx, Start(span), right, 0x162a2c);
                            Write32(span + kSpanStart, static_cast<uint32_t>(right));
                        }
                        break;
                    }
                    row.Add(ctx, Start(span), End(span), 0x162a9a);
                    Write32(source_link, Next(span));
                    CountBy(source, -1);
                    span = Next(span);
                    YieldCheck(ctx);
                }
            }
            Write32(row.link, 0);
            any = any || row.any;
            YieldCheck(ctx);
        }
        EmptyRows(ctx, target, band.y1, Hi(target));
    }
    ctx->eax = any ? 1 : 0;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// this-call (source table, first row, end row, RowInterval array), ret 16: this freshly
// built table gets, in every row both have, the parts of the source's spans inside the row's
// interval (element 0 for the first row) as new spans; all its other rows are emptied. The
// source is only read. eax = 1 when a span was written, else 0. esi = this, edi = the source.
GUEST_FUNCTION(0x162b70, row_span_table_copy_clipped) {
    GuardFrameEnter(ctx, kCopyHandler, kCopyLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    const int32_t first = S32(Read32(ctx->ebp + 12)), end = S32(Read32(ctx->ebp + 16));
    const uint32_t intervals = Read32(ctx->ebp + 20);
    const uint32_t target = ctx->esi, source = ctx->edi;
    bool any = false;
    if (const Band band = ClipBand(source, first, end); band.y0 >= band.y1) {
        EmptyRows(ctx, target, Lo(target), Hi(target));
    } else {
        EmptyRows(ctx, target, Lo(target), band.y0);
        for (int32_t y = band.y0; y < band.y1; ++y) {
            const uint32_t interval = intervals + kIntervalBytes * (static_cast<uint32_t>(y) - first);
            const int32_t left = S32(Read32(interval + kIntervalLeft)), right = S32(Read32(interval + kIntervalRight));
            RowBuilder row{target, RowSlot(target, y), false};
            uint32_t span = Read32(RowSlot(source, y));
            if (span != 0 && right > left) {
                while (span != 0 && End(span) <= left) {
                    span = Next(span);
                    YieldCheck(ctx);
                }
                if (span != 0 && Start(span) < left) {
                    row.Add(ctx, left, std::min(End(span), right), 0x162c5b);
                    span = Next(span);
                }
                while (span != 0) {
                    if (End(span) > right) {
                        if (Start(span) < right) row.Add(ctx, Start(span), right, 0x162d2c);
                        break;
                    }
                    row.Add(ctx, Start(span), End(span), 0x162cd6);
                    span = Next(span);
                    YieldCheck(ctx);
                }
            }
            Write32(row.link, 0);
            any = any || row.any;
            YieldCheck(ctx);
        }
        EmptyRows(ctx, target, band.y1, Hi(target));
    }
    ctx->eax = any ? 1 : 0;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// this-call (other table), ret 4: joins the other table's spans into this one (the union,
// spans that overlap or touch made one). This table first widens to the other's rows when
// they reach past its own, on a new row-head array (the old one stays on the stack). New
// spans go on this table's stack; spans a joined span swallows leave their row and its
// count. esi = this, edi = the other.
GUEST_FUNCTION(0x162e00, row_span_table_merge) {
    GuardFrameEnter(ctx, kMergeHandler, kMergeLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    const uint32_t target = ctx->esi, other = ctx->edi;
    const uint32_t stack = Read32(target + kTableStack);
    if (Lo(other) < Lo(target) || Hi(other) > Hi(target)) {
        const int32_t old_lo = Lo(target), old_hi = Hi(target);
        const int32_t lo = std::min(old_lo, Lo(other)), hi = std::max(old_hi, Hi(other));
        // The old heads move to their rows; the rows new to the table are empty. A table whose
        // first row lies past its end has no rows: then only the new array's own words are
        // written, and a band that still ends before it begins gets an empty array.
        const uint32_t count = hi > lo ? static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) : 0;
        lighting::MemStackPush(ctx, stack, 4 * count, kRowArrayAlignment, 0x162e8e);
        const uint32_t rows = ctx->eax;
        const uint32_t old_rows = Read32(target + kTableRows);
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t y = S32(static_cast<uint32_t>(lo) + i);
            const bool old = y >= old_lo && y < old_hi;
            Write32(rows + 4 * i, old ? Read32(old_rows + 4 * (static_cast<uint32_t>(y) - old_lo)) : 0);
            YieldCheck(ctx);
        }
        Write32(target + kTableLo, static_cast<uint32_t>(lo));
        Write32(target + kTableHi, static_cast<uint32_t>(hi));
        Write32(target + kTableRows, rows);
    }
    for (int32_t y = Lo(other); y < Hi(other); ++y) {
        uint32_t link = RowSlot(target, y);  // the slot that holds a
        uint32_t a = Read32(link);
        uint32_t b = Read32(RowSlot(other, y));
        for (;;) {
            if (a == 0) {
                // Past this row's last span: the other's remaining spans are copied on.
                while (b != 0) {
                    const uint32_t node = NewSpan(ctx, stack, target, Start(b), End(b), 0, 0x162f2a);
                    Write32(link, node);
                    link = node + kSpanNext;
                    b = Next(b);
                    YieldCheck(ctx);
                }
                break;
            }
            if (b == 0) break;
            if (End(b) < Start(a)) {
                // Wholly before a, not touching it: a copy goes in front of a.
                const uint32_t node = NewSpan(ctx, stack, target, Start(b), End(b), a, 0x162f71);
                Write32(link, node);
                link = node + kSpanNext;
                b = Next(b);
            } else if (Start(b) > End(a)) {
                // a stays; the slot is written as it moves past a (see the join below).
                Write32(link, a);
                link = a + kSpanNext;
                a = Next(a);
            } else {
                // Overlapping or touching: a grows over b, then over every later span of
                // either table that it now reaches; the spans of this table it swallows drop
                // out of the row.
                Write32(a + kSpanStart, static_cast<uint32_t>(std::min(Start(a), Start(b))));
                Write32(a + kSpanEnd, static_cast<uint32_t>(std::max(End(a), End(b))));
                b = Next(b);
                uint32_t r = Next(a);
                for (;;) {
                    if (r != 0 && Start(r) <= End(a)) {
                        Write32(a + kSpanEnd, static_cast<uint32_t>(std::max(End(a), End(r))));
                        CountBy(target, -1);
                        r = Next(r);
                    } else if (b != 0 && Start(b) <= End(a)) {
                        Write32(a + kSpanEnd, static_cast<uint32_t>(std::max(End(a), End(b))));
                        b = Next(b);
                    } else {
                        break;
                    }
                    YieldCheck(ctx);
                }
                // Whenever the slot moves past a it is written with a first: that unlinks the
                // spans the span before a swallowed. Writing only the row's last slot would
                // leave them linked behind it when a kept or joined span follows.
                Write32(link, a);
                link = a + kSpanNext;
                a = r;
            }
            YieldCheck(ctx);
        }
        Write32(link, a);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
