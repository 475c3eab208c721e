// A platform client in guest memory with fakes of the controller library, the engine's
// input operation and the log device, shared by the client and viewport tests.
#pragma once
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/startup/main_loop_fakes.h"

// The four stack arguments of the engine's input call. The last arrives as raw bits and is turned
// into a float, and comparison is exact.
struct InputEvent {
    uint32_t viewport, key, action;
    float delta;
    bool operator==(const InputEvent&) const = default;
};

// Guest calls pass floats as 32-bit words. Copying the bytes keeps the bit pattern, so 0x3F800000
// becomes 1.0, where a cast would convert the number.
inline float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One pad as the fake library sees it. Both motors are nonzero by default, which means rumble, so
// a test sets one to 0 for a pad without it.
struct FakePad {
    bool present = false;
    uint32_t open_handle = 0;
    uint16_t left_motor = 0xFFFF, right_motor = 0xFFFF;
    // Packet number at 0, buttons at 4, eight analog bytes from 6, four 16-bit stick values from
    // 14.
    uint8_t state[22] = {};
};

// Builds an engine, a client and one viewport in guest memory and puts fakes in place of the
// controller library. Tests steer the fakes through pads, the change masks and refuse_open, and
// read back what the guest code did from events, calls, state_reads and transfers. These lists
// grow until a test clears them.
class ClientFixture : public MainLoopFixture {
protected:
    static constexpr uint32_t kXInitDevices = 0x222ab8, kXGetDevices = 0x222abd, kXGetDeviceChanges = 0x222adf,
                              kXInputOpen = 0x222b4c, kXInputClose = 0x222bc1, kXInputGetCaps = 0x222bcd,
                              kXInputGetState = 0x222dbf, kXInputSetState = 0x222e30;
    static constexpr uint32_t kGamepadType = 0x221cc0, kSecondType = 0x221d30;
    static constexpr uint32_t kLogDevice = 0x10C0DE10;
    // A fake handle is this base plus the port, so port 0 also gets a nonzero handle; zero in a
    // record means closed.
    static constexpr uint32_t kHandleBase = 0xABC000;

    // The engine, the client and its viewports are engine objects: the object allocator hands
    // each one out zero-filled under its class's defaults, so the fields a test leaves unset
    // are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    void SetUp() override {
        MainLoopFixture::SetUp();
        InstallAllocator();
        WriteWords(0x296190, {kLogDevice});
        engine = NewObject(128);
        engine_vtable = AllocData(4 * 64);
        WriteWords(engine, {engine_vtable});
        // Slot 31 of the engine's method table, at byte offset 124, receives the input events.
        WriteWords(engine_vtable + 4 * 31, {FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       events.push_back({a[0], a[1], a[2], AsFloat(a[3])});
                       return engine_input_result;
                   }))});
        // Large enough for the last field used, the suppress word at +1600.
        client = NewObject(1604);
        client_vtable = AllocData(4 * 64);
        WriteWords(client, {client_vtable});
        WriteWords(client + 40, {engine});
        WriteWords(client + 232, {0xFFFFFFFFu});
        // As the new client has them: no pad in any port, no movie.
        for (uint32_t port = 0; port < 4; ++port) WriteWords(client + 236 + 268 * port, {0});
        WriteWords(client + 1340, {0});
        viewport_data = AllocData(16);
        viewport = NewObject(300);
        WriteWords(viewport_data, {viewport});
        // The viewport list: pointer to the entries, count at +48, and room for four, which
        // matches the 16 bytes allocated. A test adds a viewport by writing an entry and raising
        // the count.
        WriteWords(client + 44, {viewport_data, 1, 4});
        // The controller library over the fake pads.
        Fake(kXGetDevices, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("devices");
                 // Just the gamepad type lists pads; a query for another type gets an empty mask.
                 return a[0] == kGamepadType ? Listed() : 0u;
             }));
        Fake(kXGetDeviceChanges, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 bool pad = a[0] == kGamepadType;
                 WriteGuestU32(a[1], pad ? inserted : second_inserted);
                 WriteGuestU32(a[2], pad ? removed : second_removed);
                 // A report is handed out once, so a second poll sees no change unless a test sets
                 // the masks again. The two types are consumed separately.
                 if (pad) inserted = removed = 0;
                 else second_inserted = second_removed = 0;
                 return 0u;
             }));
        Fake(kXInputOpen, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Recorded before the checks below, so refused attempts count as calls too.
                 calls.push_back("open " + std::to_string(a[1]));
                 EXPECT_EQ(a[0], kGamepadType);
                 if (a[1] >= 4 || !pads[a[1]].present || refuse_open) return 0u;
                 pads[a[1]].open_handle = kHandleBase + a[1];
                 return kHandleBase + a[1];
             }));
        Fake(kXInputClose, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The port is recovered from the handle: 0xABC001 gives "close 1". The guest
                 // record is left alone, so a zero handle afterwards proves that the client
                 // cleared it.
                 calls.push_back("close " + std::to_string(a[0] - kHandleBase));
                 return 0u;
             }));
        Fake(kXInputGetCaps, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The handle has to be one given out by the open fake, because it is used
                 // directly as an index.
                 FakePad& p = pads[a[0] - kHandleBase];
                 WriteGuestU16(a[1] + 21, p.left_motor);
                 WriteGuestU16(a[1] + 23, p.right_motor);
                 return 0u;
             }));
        Fake(kXInputGetState, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t port = a[0] - kHandleBase;
                 // 1167 is the Win32 code for a device that is not connected. Such a read writes
                 // nothing and is not recorded.
                 if (port >= 4 || !pads[port].present) return 1167u;
                 WriteBytes(a[1], pads[port].state, 22);
                 // Keeps the destination address, which tells a test which of the two state
                 // buffers was filled.
                 state_reads.push_back(a[1]);
                 return 0u;
             }));
        Fake(kXInputSetState, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 transfers.push_back({a[0] - kHandleBase, ReadGuestU16(a[1] + 66), ReadGuestU16(a[1] + 68)});
                 WriteGuestU32(a[1], 0);
                 return 0u;
             }));
    }

    // Bit n stands for port n: pads 0 and 2 give 5.
    uint32_t Listed() const {
        uint32_t m = 0;
        for (int i = 0; i < 4; ++i)
            if (pads[i].present) m |= 1u << i;
        return m;
    }
    // Port 2 is at client + 236 + 536, that is +772.
    uint32_t Record(uint32_t port) const { return client + 236 + 268 * port; }
    uint32_t Handle(uint32_t port) { return ReadGuestU32(Record(port)); }
    uint32_t ActivePort() { return ReadGuestU32(client + 232); }
    void SetPadState(uint32_t port, uint32_t packet, uint16_t buttons, std::initializer_list<uint8_t> analog,
                     int16_t lx, int16_t ly, int16_t rx, int16_t ry) {
        uint8_t* s = pads[port].state;
        // Clears the whole state first, so analog values that are not given read as 0. At most
        // eight fit before the sticks at 14.
        std::memset(s, 0, 22);
        std::memcpy(s, &packet, 4);
        std::memcpy(s + 4, &buttons, 2);
        int i = 0;
        for (uint8_t v : analog) s[6 + i++] = v;
        int16_t sticks[4] = {lx, ly, rx, ry};
        std::memcpy(s + 14, sticks, 8);
    }
    std::vector<uint32_t> LoggedTexts() {
        std::vector<uint32_t> t;
        for (auto& l : lines) t.push_back(l.format);
        return t;
    }

    // A fake that logs "name arg0 arg1 ..." ("name@this ..." for this-calls) and returns `result`.
    FakeFunction MakeTrace(const std::string& name, int args, bool callee_pops, bool thiscall = false,
                           std::function<uint32_t(const std::vector<uint32_t>&)> result = nullptr) {
        // Name and result are captured by value because the fake runs long after this call has
        // returned; the log belongs to the fixture.
        auto body = [this, name, thiscall, result](GuestContext* c, const std::vector<uint32_t>& a) {
            std::ostringstream s;
            s << name;
            // The hex setting stays on for the rest of the stream, so arguments print in hex as
            // well: 16 appears as "10".
            if (thiscall) s << "@" << std::hex << c->ecx;
            for (uint32_t v : a) s << " " << std::hex << v;
            log.push_back(s.str());
            return result ? result(a) : 0u;
        };
        // The choice decides who removes the arguments. A mismatch with the real routine would
        // leave the guest's esp wrong after the call.
        return callee_pops ? Stdcall(args, body) : Cdecl(args, body);
    }
    void Trace(uint32_t address, const std::string& name, int args, bool callee_pops, bool thiscall = false,
               std::function<uint32_t(const std::vector<uint32_t>&)> result = nullptr) {
        Fake(address, MakeTrace(name, args, callee_pops, thiscall, result));
    }
    // Formats as the trace does, so a test can build the expected "name@this" text.
    static std::string Hex(uint32_t v) {
        std::ostringstream s;
        s << std::hex << v;
        return s.str();
    }

    struct Transfer {
        uint32_t port, left, right;
        bool operator==(const Transfer&) const = default;
    };

    uint32_t engine = 0, engine_vtable = 0, client = 0, client_vtable = 0, viewport = 0, viewport_data = 0;
    uint32_t engine_input_result = 0x5E5E;
    FakePad pads[4];
    // Pending changes of the gamepad type, one bit per port, cleared when reported.
    uint32_t inserted = 0, removed = 0;
    uint32_t second_inserted = 0, second_removed = 0;  // the second device type's changes
    bool refuse_open = false;
    std::vector<InputEvent> events;
    std::vector<std::string> calls;
    std::vector<uint32_t> state_reads;
    std::vector<Transfer> transfers;
    std::vector<std::string> log;
};
