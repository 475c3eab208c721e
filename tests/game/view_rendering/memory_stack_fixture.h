// Memory stacks for the renderer's tests: fakes of the chunk allocation and the release to a
// chunk as the memory stack's routines behave (first fit from a free list, else a new chunk
// of max(size, the stack's chunk size - 12) bytes; released chunks go back on the list), with
// the chunks in an arena of their own. New chunk data is filled with 0xCD, so a word that a
// routine reads without writing it first shows. Every call is recorded with its return
// address. Row span tables are read back and written as lists of spans.
#pragma once
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace view_render_test {
constexpr uint32_t kAllocChunk = 0x2f5b0, kReleaseTo = 0x2f560;
constexpr uint32_t kArena = 0x03000000, kArenaEnd = 0x03C00000;
constexpr uint32_t kChunkHeader = 12;

using Span = std::pair<int32_t, int32_t>;
using Row = std::vector<Span>;

struct ChunkCall {
    uint32_t stack, size, return_address;
    bool operator==(const ChunkCall&) const = default;
};
}  // namespace view_render_test

template <class Base>
class MemoryStackFixtureOver : public Base {
protected:
    using Span = view_render_test::Span;
    using Row = view_render_test::Row;
    using ChunkCall = view_render_test::ChunkCall;

    void SetUp() override {
        Base::SetUp();
        using namespace view_render_test;
        arena_cursor_ = kArena;
        this->Fake(kAllocChunk, [this](GuestContext* c) {
            const uint32_t stack = c->ecx, size = ReadGuestU32(c->esp + 4);
            chunk_calls.push_back({stack, size, ReadGuestU32(c->esp)});
            const uint32_t data_size = std::max(size, ReadGuestU32(stack + 8) - kChunkHeader);
            uint32_t chunk = 0;
            for (size_t i = 0; i < free_chunks_.size(); ++i) {
                if (ReadGuestU32(free_chunks_[i] + 4) >= size) {
                    chunk = free_chunks_[i];
                    free_chunks_.erase(free_chunks_.begin() + static_cast<long>(i));
                    break;
                }
            }
            if (chunk == 0) {
                // The header 4 bytes into a 16-byte block, so that the data is 16-aligned.
                chunk = arena_cursor_ + 4;
                arena_cursor_ += (data_size + 16 + 15) & ~15u;
                if (arena_cursor_ > kArenaEnd) ADD_FAILURE() << "chunk arena exhausted";
                WriteGuestU32(chunk + 4, data_size);
            }
            std::memset(GuestPtr(chunk + kChunkHeader), 0xCD, ReadGuestU32(chunk + 4));
            WriteGuestU32(chunk, ReadGuestU32(stack + 12));
            WriteGuestU32(stack + 12, chunk);
            WriteGuestU32(stack, chunk + kChunkHeader);
            WriteGuestU32(stack + 4, chunk + kChunkHeader + ReadGuestU32(chunk + 4));
            c->eax = chunk + kChunkHeader;
            c->esp += 8;
        });
        this->Fake(kReleaseTo, [this](GuestContext* c) {
            const uint32_t stack = c->ecx, chunk = ReadGuestU32(c->esp + 4);
            release_calls.push_back({stack, chunk, ReadGuestU32(c->esp)});
            ReleaseTo(stack, chunk);
            c->esp += 8;
        });
    }

    // An empty stack {top, end, chunk size, top chunk} with no chunk yet.
    uint32_t MakeStack(uint32_t chunk_size) {
        const uint32_t stack = this->AllocData(16);
        this->WriteWords(stack, {0, 0, chunk_size, 0});
        return stack;
    }
    // The stack back to (top, top chunk) as a caller's mark returns it.
    void ReturnStack(uint32_t stack, uint32_t top, uint32_t chunk) {
        if (ReadGuestU32(stack + 12) != chunk) ReleaseTo(stack, chunk);
        WriteGuestU32(stack, top);
    }

    // Room of the arena that no chunk uses (zeroed).
    uint32_t ArenaData(uint32_t size) {
        const uint32_t a = arena_cursor_;
        arena_cursor_ += (size + 15) & ~15u;
        std::memset(GuestPtr(a), 0, size);
        return a;
    }

    // The spans of row y of a table, in list order.
    static Row ReadRow(uint32_t table, int32_t y) {
        Row row;
        const uint32_t lo = ReadGuestU32(table);
        uint32_t span = ReadGuestU32(ReadGuestU32(table + 12) + 4 * (static_cast<uint32_t>(y) - lo));
        while (span != 0 && row.size() < 1000) {
            row.push_back({static_cast<int32_t>(ReadGuestU32(span)), static_cast<int32_t>(ReadGuestU32(span + 4))});
            span = ReadGuestU32(span + 8);
        }
        return row;
    }
    // Row y of a table made of new nodes at `nodes` (12 bytes each, in order); returns the
    // address after them.
    static uint32_t WriteRow(uint32_t table, int32_t y, const Row& row, uint32_t nodes) {
        const uint32_t lo = ReadGuestU32(table);
        uint32_t link = ReadGuestU32(table + 12) + 4 * (static_cast<uint32_t>(y) - lo);
        for (const Span& s : row) {
            WriteGuestU32(nodes, static_cast<uint32_t>(s.first));
            WriteGuestU32(nodes + 4, static_cast<uint32_t>(s.second));
            WriteGuestU32(link, nodes);
            link = nodes + 8;
            nodes += 12;
        }
        WriteGuestU32(link, 0);
        return nodes;
    }

    std::vector<ChunkCall> chunk_calls, release_calls;  // release: {stack, chunk, return address}

private:
    void ReleaseTo(uint32_t stack, uint32_t chunk) {
        while (ReadGuestU32(stack + 12) != chunk) {
            const uint32_t top = ReadGuestU32(stack + 12);
            if (top == 0) {
                ADD_FAILURE() << "release to a chunk the stack does not hold";
                return;
            }
            WriteGuestU32(stack + 12, ReadGuestU32(top));
            free_chunks_.push_back(top);
        }
        const uint32_t data = chunk ? chunk + view_render_test::kChunkHeader : 0;
        WriteGuestU32(stack, data);
        WriteGuestU32(stack + 4, chunk ? data + ReadGuestU32(chunk + 4) : 0);
    }
    uint32_t arena_cursor_ = 0;
    std::vector<uint32_t> free_chunks_;
};
