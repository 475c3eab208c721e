// A file manager for the core-services tests: files held in memory by name, readers and
// writers as archive objects with the slots that the core routines use (0 delete, 1
// serialise, 11 total size, 18 close), the existence query (slot 2), folder listings
// (slot 10) and the two start-up slots (11, 22) recorded.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

// Keeps files in a host map and lets guest code reach them through method tables written into
// guest memory. InstallFileManager builds one table for the manager and one shared by its
// archives. A create call allocates a guest record, enters its address in `open` and returns it,
// and the archive slots find their state again through the object pointer in ecx. The delete slot
// drops that entry, so an archive's other slots cannot be used after it. Tests fill the failure
// sets before a call and read the recorded calls afterwards. The closures hold `this`, so the
// fixture must outlive the guest's use of the tables.
class FileManagerFixture : public EngineFixture {
protected:
    // `position` moves with reads alone: a writer appends to the file's vector and leaves it 0.
    // `flags` is the second argument of the create call.
    struct OpenArchive {
        std::u16string name;
        bool writer = false;
        size_t position = 0;
        uint32_t flags = 0;
    };
    struct Created {
        std::u16string name;
        uint32_t flags, device;
        bool writer;
    };

    // Builds the manager; its address is stored at `global` (0: not stored).
    uint32_t InstallFileManager(uint32_t global = 0x2961a4) {
        // A slot's byte offset is four times its number, so slot 18 lies at +72 and the 24 words
        // end with slot 23.
        uint32_t archive_vtable = AllocData(4 * 24);
        WriteGuestU32(archive_vtable + 0, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          deleted.push_back(c->ecx);
                          open.erase(c->ecx);
                          return 0u;
                      })));
        WriteGuestU32(archive_vtable + 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          OpenArchive& o = open.at(c->ecx);
                          std::vector<uint8_t>& bytes = files[o.name];
                          if (o.writer) {
                              for (uint32_t i = 0; i < a[1]; ++i) bytes.push_back(ReadGuestU8(a[0] + i));
                          } else {
                              // A read is cut to what is left: at position 8 of a 10-byte file, a
                              // request for 5 moves 2 bytes and raises no error here. The unsigned
                              // subtraction needs position to stay at or below the file's size.
                              size_t n = std::min<size_t>(a[1], bytes.size() - o.position);
                              // A file listed in short_reads gives half the bytes, 5 for 10, and
                              // sets the archive's word at +44 to 1 so that the caller can see the
                              // failure.
                              if (short_reads.count(o.name)) n = n / 2, WriteGuestU32(c->ecx + 44, 1);
                              for (size_t i = 0; i < n; ++i) WriteGuestU8(a[0] + i, bytes[o.position + i]);
                              o.position += n;
                          }
                          return 0u;
                      })));
        WriteGuestU32(archive_vtable + 44, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          return static_cast<uint32_t>(files[open.at(c->ecx).name].size());
                      })));
        WriteGuestU32(archive_vtable + 72, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          ++closes;
                          const OpenArchive& o = open.at(c->ecx);
                          // Close answers 0 for a writer named in failing_closes or a reader named
                          // in short_reads, and 1 otherwise. The archive stays in `open` until its
                          // delete slot runs.
                          return (o.writer ? failing_closes.count(o.name) : short_reads.count(o.name)) ? 0u : 1u;
                      })));

        uint32_t vtable = AllocData(4 * 24);
        auto create = [this, archive_vtable](bool writer) {
            return Stdcall(3, [this, archive_vtable, writer](GuestContext*, const std::vector<uint32_t>& a) {
                std::u16string name = ReadWideText(a[0]);
                created.push_back({name, a[1], a[2], writer});
                // The call was recorded just above, so `created` lists refused attempts too. A
                // writer is refused by the unwritable set, a reader by a missing file.
                if (writer ? unwritable.count(name) != 0 : files.count(name) == 0) return 0u;
                // Flag 0x10 means append: with it the old bytes stay and new ones follow them,
                // without it the file starts empty.
                if (writer && !(a[1] & 0x10)) files[name].clear();
                if (writer) files[name];  // append mode creates a missing file
                uint32_t archive = AllocData(64);
                WriteGuestU32(archive, archive_vtable);
                open[archive] = {name, writer, 0, a[1]};
                return archive;
            });
        };
        WriteGuestU32(vtable + 0, FakeAt(create(false)));
        WriteGuestU32(vtable + 4, FakeAt(create(true)));
        WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          std::u16string name = ReadWideText(a[0]);
                          probes.push_back(name);
                          return files.count(name) ? 0x10u : 0xFFFFFFFEu;
                      })));
        WriteGuestU32(vtable + 40, FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          std::u16string pattern = ReadWideText(a[1]);
                          listings.push_back(pattern);
                          EXPECT_EQ(a[2], 1u);
                          EXPECT_EQ(a[3], 0u);
                          std::vector<std::u16string> names = Listing(pattern);
                          // An empty listing gives a null data pointer with zero counts. Otherwise
                          // there are 12 bytes per name, holding the text's address and its length
                          // twice, terminator included: "abc" takes 8 bytes and counts 4.
                          uint32_t data = names.empty() ? 0 : AllocHeap(c, 12 * static_cast<uint32_t>(names.size()));
                          for (size_t i = 0; i < names.size(); ++i) {
                              uint32_t text = AllocHeap(c, 2 * static_cast<uint32_t>(names[i].size() + 1));
                              WriteWideText(text, names[i]);
                              uint32_t n = static_cast<uint32_t>(names[i].size() + 1);
                              WriteWords(data + 12 * static_cast<uint32_t>(i), {text, n, n});
                          }
                          uint32_t n = static_cast<uint32_t>(names.size());
                          WriteWords(a[0], {data, n, n});
                          return a[0];
                      })));
        WriteGuestU32(vtable + 44, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          slot11.push_back(ReadWideText(a[0]));
                          return 0u;
                      })));
        WriteGuestU32(vtable + 88, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          slot22.push_back(a[0]);
                          return 0u;
                      })));
        uint32_t manager = AllocData(16);
        WriteGuestU32(manager, vtable);
        if (global) WriteGuestU32(global, manager);
        return manager;
    }

    // dyn_array_add_elem2 (not in this tree yet): this-call (n, exact), ret 8.
    void FakeAddElem2() {
        Fake(0x23800, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t array = c->ecx, old = ReadGuestU32(array + 4), count = old + a[0];
            WriteGuestU32(array + 4, count);
            if (static_cast<int32_t>(count) > static_cast<int32_t>(ReadGuestU32(array + 8))) {
                // Without `exact` the new capacity has slack: growing from 5 to 8 elements gives 8
                // + 3 * 8 / 8 + 32 = 43, with `exact` it is 8. Elements are 2 bytes wide, and the
                // old count is returned as the first new index.
                uint32_t max = a[1] ? count : count + static_cast<uint32_t>(static_cast<int32_t>(3 * count) / 8) + 32;
                uint32_t data = AllocHeap(c, 2 * max);
                for (uint32_t i = 0; i < 2 * old; ++i) WriteGuestU8(data + i, ReadGuestU8(ReadGuestU32(array) + i));
                WriteGuestU32(array, data);
                WriteGuestU32(array + 8, max);
            }
            return old;
        }));
    }

    // Names (without folder) of the files in the pattern's folder that fit folder*tail.
    std::vector<std::u16string> Listing(const std::u16string& pattern) {
        if (listing_override.count(pattern)) return listing_override[pattern];
        // The pattern needs a '*': "save\*.sav" splits into the folder "save\" and the tail
        // ".sav".
        size_t star = pattern.find(u'*');
        std::u16string folder = pattern.substr(0, star), tail = pattern.substr(star + 1);
        std::vector<std::u16string> out;
        for (auto& [name, bytes] : files) {
            // The length test keeps folder and tail from sharing characters, so a file "ab" does
            // not fit "ab*b".
            if (name.size() < folder.size() + tail.size() || name.compare(0, folder.size(), folder) != 0) continue;
            std::u16string rest = name.substr(folder.size());
            if (rest.find(u'\\') != std::u16string::npos) continue;
            if (rest.size() >= tail.size() && rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0)
                out.push_back(listing_case.count(name) ? listing_case[name] : rest);
        }
        return out;
    }

    // A block from the fixture's allocator, as the guest's own storage would be.
    // Called from inside a fake, on the running guest stack.
    static uint32_t AllocHeap(GuestContext* c, uint32_t size) {
        // The call borrows the running guest stack: tag, size and return marker are pushed so that
        // the callee finds the size at +4 and the tag at +8. Both registers are put back because
        // the calling fake is still using them.
        const uint32_t esp = c->esp, ecx = c->ecx, allocator = ReadGuestU32(0x2961a0);
        for (uint32_t w : {0x2295b8u, size, kHostCallReturnMarker}) {
            c->esp -= 4;
            WriteGuestU32(c->esp, w);
        }
        c->ecx = allocator;
        LookupGuestFunction(ReadGuestU32(ReadGuestU32(allocator)))(c);
        c->esp = esp;
        c->ecx = ecx;
        return c->eax;
    }

    std::map<std::u16string, std::vector<uint8_t>> files;
    std::set<std::u16string> unwritable, short_reads, failing_closes;
    std::map<std::u16string, std::u16string> listing_case;  // file -> the name a listing gives
    std::map<std::u16string, std::vector<std::u16string>> listing_override;  // pattern -> its names
    std::map<uint32_t, OpenArchive> open;
    std::vector<Created> created;
    std::vector<uint32_t> deleted;
    std::vector<std::u16string> probes, listings, slot11;
    std::vector<uint32_t> slot22;
    int closes = 0;
};
