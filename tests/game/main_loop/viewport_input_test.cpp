// Gamepad state to input events: the packet table, the choice of the port by START, movie
// stops, the thresholds of the analog buttons, the dead zone against the formula with the
// runtime's truncation, and the keys the engine sees.
#include <bit>
#include <cmath>
#include <random>

#include "client_fakes.h"
#include "support/runtime_ftol.h"

namespace {

// Guest addresses of the routines under test. kPadEventsNextAnalog lies inside kPadEvents: it is a
// second entry into the analog loop, reached with a hand-built frame in the last test.
constexpr uint32_t kTick = 0x16ed00, kPadEvents = 0x16e070, kPadEventsNextAnalog = 0x16e2db, kAxis = 0x16dfd0,
                   kDeadZone = 0x16dbd0, kEvent = 0x16def0;
constexpr uint32_t kMovieStop = 0x16be10, kFtol = 0x18e9bc;
constexpr uint32_t kReadFailedText = 0x25f390, kPortChosenText = 0x25f3f8;
// Distinctive image constants.
constexpr uint32_t kZero = 0x22a038, kFull = 0x22f1d4, kToInteger = 0x253600, kEventScale = 0x2311e8,
                   kFactorOn = 0x23cb80, kFactorOff = 0x22f438;
// kZeroValue is deliberately not zero, so a result that comes from the image constant can be told
// from a plain 0: the dead zone then yields trunc(0.0625 * 30001.5) = 1875.
constexpr float kZeroValue = 0.0625f, kFullValue = 1.125f, kToIntegerValue = 30001.5f, kEventScaleValue = 0.0078125f;
constexpr double kFactorOnValue = -1.5, kFactorOffValue = 1.75;
constexpr float kLeftScale = 2.5f, kRightScale = 3.25f;

// Digital table: three buttons; analog table: three buttons whose indices are not in order.
struct Digital {
    uint32_t mask, key;
};
constexpr Digital kDigital[] = {{0x0001, 0x30}, {0x0010, 0x31}, {0x0200, 0x32}};
struct Analog {
    uint32_t index, key, threshold;
};
// Events follow the order of the table, not of the indices: entry 0 reads analog byte 2, so key
// 0x40 comes before key 0x41.
constexpr Analog kAnalogTable[] = {{2, 0x40, 30}, {0, 0x41, 100}, {5, 0x42, 200}};

// Puts the constants and both button tables into guest memory, links viewport, client and
// activity, and gives the four port records neutral axis settings. Tests then only change what
// they examine.
class ViewportInputTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        WriteFloat(kZero, kZeroValue);
        WriteFloat(kFull, kFullValue);
        WriteFloat(kToInteger, kToIntegerValue);
        WriteFloat(kEventScale, kEventScaleValue);
        WriteDouble(kFactorOn, kFactorOnValue);
        WriteDouble(kFactorOff, kFactorOffValue);
        uint32_t a = 0x29b4c0;
        for (auto d : kDigital) {
            WriteWords(a, {d.mask, d.key | 0xAB000000});  // the three bytes after the key are not read
            a += 8;
        }
        // The closing entry of the digital table; the loop over buttons ends here.
        WriteWords(a, {0xFFFF, 0});
        a = 0x29b508;
        for (auto d : kAnalogTable) {
            // The second word packs the key in its low byte and the threshold in the next, with
            // 0xCD above them as filler: the first entry becomes 0xCD1E40 (key 0x40, threshold
            // 30).
            WriteWords(a, {d.index, d.key | d.threshold << 8 | 0xCD0000});
            a += 8;
        }
        // The closing entry carries index 1, which no real entry uses. The packet test drives
        // analog byte 1 to 255 to show that this entry sends nothing.
        WriteWords(a, {1, 0});
        WriteWords(viewport + 24, {client});
        // Just large enough for the word at +2064 that the event routine clears.
        activity = AllocData(2068);
        WriteWords(viewport + 52, {activity});
        WriteFloat(client + 224, kLeftScale);
        WriteFloat(client + 228, kRightScale);
        // Each port record holds four 16-byte axis blocks from +204: dead zone, centre, low, high.
        // Their order is right X, right Y, left X, left Y, although the left stick's events are
        // sent first.
        for (uint32_t p = 0; p < 4; ++p)
            for (uint32_t s = 204; s < 268; s += 16) {
                WriteFloat(Record(p) + s, 0.0f);
                WriteWords(Record(p) + s + 4, {0, static_cast<uint32_t>(-28000), 28000});
            }
        // Checks that the movie stop is called on the client and counts the calls. It takes no
        // stack arguments, so only the return address is popped.
        Fake(kMovieStop, [this](GuestContext* c) {
            EXPECT_EQ(c->ecx, client);
            ++movie_stops;
            c->esp += 4;
        });
        // As the runtime's conversion: truncated to 64 bits in edx:eax, the integer indefinite
        // for a NaN or a value past the range.
        Fake(kFtol, RuntimeFtol);
    }

    // The dead zone as described, evaluated here in double with the f32 constants.
    static int32_t Expected(float dz, int32_t c, int32_t& low, int32_t& high, int32_t v) {
        // The range widens before it is used, and low and high are references, so the caller's
        // range stays widened for the next value just as the guest's state does.
        if (v < low) low = v;
        if (v > high) high = v;
        // Keeps both divisors below at 1 or more. With c = 0, low = 5 and v = 0, low first drops
        // to 0 and then to -1, so c - low is 1.
        if (low >= c) low = c - 1;
        if (high <= c) high = c + 1;
        // The deflection is scaled so that either end of the range gives kFullValue in size. The
        // part beyond the dead zone is then stretched to reach 1 at the end. For v = -12345, c =
        // -100, low = -28000 and dz = 0.125, n is -0.49375, then -0.36875, and the result is
        // -11063.
        double n = v < c ? (double{kFullValue} / (c - low)) * (v - c) : (double{kFullValue} / (high - c)) * (v - c);
        if (n > dz)
            n = (n - dz) / (double{kFullValue} - dz);
        else if (n < -dz)
            n = (n + dz) / (double{kFullValue} - dz);
        else
            n = kZeroValue;
        return static_cast<int32_t>(std::trunc(n * double{kToIntegerValue}));
    }
    // The products are formed in double and rounded to f32 once. For instance 30001 * 3.25 *
    // 0.0078125 gives 761.744140625.
    float AxisValue(int32_t r, float scale) { return static_cast<float>(double(r) * scale * kEventScaleValue); }

    void OpenPort(uint32_t port) {
        // A port needs both a pad that answers and a handle in the first word of its record; with
        // the handle alone the read fails, as ClosedPortsAndFailedReads shows.
        pads[port].present = true;
        WriteWords(Record(port), {kHandleBase + port});
    }
    // Packet 1 of a port, consumed, so that the next state read is a change.
    void Prime(uint32_t port, uint16_t buttons, std::initializer_list<uint8_t> analog) {
        // Uses packet number 1, so the state that follows must carry another number to count as a
        // change. Events and log lines of this call are dropped; state_reads is kept.
        SetPadState(port, 1, buttons, analog, 0, 0, 0, 0);
        CallThiscall(kPadEvents, viewport, {client, port});
        events.clear();
        lines.clear();
    }
    std::vector<InputEvent> NonAxis() {
        std::vector<InputEvent> r;
        // Action 4 marks an axis event; 1, 2 and 3 are press, analog change while held, and
        // release.
        for (auto& e : events)
            if (e.action != 4) r.push_back(e);
        return r;
    }

    uint32_t activity = 0;
    int movie_stops = 0;
};

TEST_F(ViewportInputTest, PacketsToEvents) {
    struct Row {
        const char* what;
        uint16_t old_buttons, new_buttons;
        std::vector<uint8_t> old_analog, new_analog;
        std::vector<InputEvent> expected;
    };
    const uint32_t v = viewport;
    // In the first row 0x0001 stays down and is silent, 0x0010 goes down (key 0x31, action 1) and
    // 0x0200 goes up (key 0x32, action 3). An analog button is down only above its threshold, and
    // while held it sends action 2 only when its value moved: 150 to 150 sends nothing.
    std::vector<Row> rows = {
        {"press and release", 0x0201, 0x0011, {}, {}, {{v, 0x31, 1, 0.f}, {v, 0x32, 3, 0.f}}},
        {"held button", 0x0001, 0x0001, {}, {}, {}},
        {"button not in the table", 0x0000, 0x0004, {}, {}, {}},
        {"analog across the threshold", 0, 0, {100, 0, 30}, {101, 0, 31}, {{v, 0x40, 1, 31.f}, {v, 0x41, 1, 101.f}}},
        {"analog at the threshold counts as released", 0, 0, {101, 0, 31}, {100, 0, 30},
         {{v, 0x40, 3, 0.f}, {v, 0x41, 3, 0.f}}},
        {"analog from the threshold down is no release", 0, 0, {100, 0, 30}, {99, 0, 0}, {}},
        {"analog up to the threshold is no press", 0, 0, {0, 0, 29}, {100, 0, 30}, {}},
        {"analog held and moved", 0, 0, {150, 0, 40, 0, 0, 201}, {150, 0, 41, 0, 0, 255},
         {{v, 0x40, 2, 41.f}, {v, 0x42, 2, 255.f}}},
        {"index 1 is in no entry", 0, 0, {0, 0}, {0, 255}, {}},
    };
    OpenPort(1);
    WriteWords(client + 232, {1});
    // Runs on across the rows, because a repeated packet number would skip the button comparison.
    uint32_t packet = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetPadState(1, ++packet, r.old_buttons, {}, 0, 0, 0, 0);
        // The analog bytes lie from offset 6 of the pad state.
        for (size_t i = 0; i < r.old_analog.size(); ++i) pads[1].state[6 + i] = r.old_analog[i];
        CallThiscall(kPadEvents, viewport, {client, 1});
        events.clear();
        SetPadState(1, ++packet, r.new_buttons, {}, 0, 0, 0, 0);
        for (size_t i = 0; i < r.new_analog.size(); ++i) pads[1].state[6 + i] = r.new_analog[i];
        CallThiscall(kPadEvents, viewport, {client, 1});
        EXPECT_EQ(NonAxis(), r.expected);
        // The four axis events accompany the packet even when the sticks rest.
        EXPECT_EQ(events.size(), r.expected.size() + 4);
    }
}

TEST_F(ViewportInputTest, StartChoosesThePortWhilePollingEveryPort) {
    // Port 1 stays closed, so the poll has to pass over a gap.
    for (uint32_t p : {0u, 2u, 3u}) OpenPort(p);
    for (uint32_t p : {0u, 2u, 3u}) Prime(p, 0, {});
    SetPadState(0, 5, 0x0001, {255, 255}, 0, 0, 0, 0);  // not START: nothing
    SetPadState(2, 5, 0x0010, {}, 0, 0, 0, 0);          // START
    SetPadState(3, 5, 0x0010, {}, 0, 0, 0, 0);          // later in the same frame: not the port
    // Set beforehand so that the check below can see the choice of a port clear it.
    WriteWords(client + 204, {1});
    CallThiscall(kTick, viewport, {0xDEAD});
    EXPECT_EQ(ActivePort(), 2u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
    EXPECT_EQ(movie_stops, 0);  // no movie: the presses of port 0 stop nothing
    ASSERT_EQ(events.size(), 1u);
    // The event for the choice has key 0xFE and the port number as its delta. It is the frame's
    // only event: the chosen port sends no axes until the next tick.
    EXPECT_EQ(events[0], (InputEvent{viewport, 0xFE, 1, 2.0f}));
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kPortChosenText}));
    EXPECT_EQ(lines[0].device, kLogDevice);
    EXPECT_EQ(lines[0].event, 760u);
    EXPECT_EQ(lines[0].args[0], 2u);
    // The next frame polls only port 2; an unchanged packet gives its four axis events.
    CallThiscall(kTick, viewport, {0});
    EXPECT_EQ(events.size(), 5u);
}

// A configured active port outside the four is none once the client's settings check has
// run after its load: the tick then polls every port, and START chooses one.
TEST_F(ViewportInputTest, AConfiguredPortOutsideTheFourIsNoneAndEveryPortIsPolled) {
    // Stands in for a call made by the settings check: no stack arguments, and it returns its own
    // object.
    Fake(0x86ae0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    OpenPort(2);
    for (uint32_t port : {4u, 5u, 6u, 0xFFFFFFFEu, 32u}) {
        SCOPED_TRACE(testing::Message() << std::hex << port);
        // Also returns the pad to packet 1 with START up after the previous round, so packet 7 is
        // again a fresh press.
        Prime(2, 0, {});
        WriteWords(client + 232, {port});
        // Runs the client's settings check on the port just written; without it the tick would see
        // the value as configured.
        CallThiscall(0x16bd10, client);
        SetPadState(2, 7, 0x0010, {}, 0, 0, 0, 0);  // START
        CallThiscall(kTick, viewport, {0});
        EXPECT_EQ(ActivePort(), 2u);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (InputEvent{viewport, 0xFE, 1, 2.0f}));
    }
}

TEST_F(ViewportInputTest, AnUnchangedPacketSendsOnlyItsAxesOnAnyPort) {
    OpenPort(3);
    Prime(3, 0, {});
    // The pad state is as Prime left it, so the packet number repeats and no buttons are compared.
    CallThiscall(kPadEvents, viewport, {client, 3});
    ASSERT_EQ(events.size(), 4u);
    std::vector<uint32_t> keys;
    for (auto& e : events) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0xE0, 0xE1, 0xE8, 0xE9}));
}

TEST_F(ViewportInputTest, MovieStops) {
    struct Row {
        int32_t active;
        uint16_t buttons;
        std::vector<uint8_t> analog;
        int stops;
        size_t events;
    };
    // With port 1 active, a stop ends the handling with no events, while 144 on A0 is above that
    // button's own threshold of 100 and gives a press plus four axes, 5 events. With no active
    // port, button 0x01 and analog byte 2 stop the movie too, but byte 3 does not. The analog
    // limit is strict: 145 stops, 144 does not.
    const std::vector<Row> rows = {
        {1, 0, {145}, 1, 0},         {1, 0, {144}, 0, 5},          {1, 0x10, {}, 1, 0},  {1, 0x01, {}, 0, 5},
        {-1, 0x01, {}, 1, 0},        {-1, 0, {0, 0, 145}, 1, 0},   {-1, 0, {0, 0, 0, 145}, 0, 0},
        {-1, 0, {}, 0, 0},           {-1, 0, {144, 144, 144}, 0, 0},
        // Another port chosen: START and A0 still stop the movie before the port test.
        {2, 0x10, {}, 1, 0},         {2, 0, {145}, 1, 0},          {2, 0x01, {}, 0, 0},
    };
    OpenPort(1);
    // A nonzero word here means that a movie is playing; its value is arbitrary.
    WriteWords(client + 1340, {0x3E3E0000});
    uint32_t packet = 10;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.active << " " << r.buttons);
        WriteWords(client + 232, {static_cast<uint32_t>(r.active)});
        // A released state first, so that the row's buttons arrive as new presses. Whatever this
        // call sent or stopped is reset before the measured one.
        SetPadState(1, ++packet, 0, {}, 0, 0, 0, 0);
        CallThiscall(kPadEvents, viewport, {client, 1});
        events.clear();
        movie_stops = 0;
        SetPadState(1, ++packet, r.buttons, {}, 0, 0, 0, 0);
        for (size_t i = 0; i < r.analog.size(); ++i) pads[1].state[6 + i] = r.analog[i];
        CallThiscall(kPadEvents, viewport, {client, 1});
        EXPECT_EQ(movie_stops, r.stops);
        EXPECT_EQ(events.size(), r.events);
    }
}

TEST_F(ViewportInputTest, ClosedPortsAndFailedReads) {
    CallThiscall(kPadEvents, viewport, {client, 0});
    // Without a handle the port is not even read.
    EXPECT_TRUE(state_reads.empty());
    WriteWords(Record(0), {kHandleBase});  // open, but the pad does not answer
    CallThiscall(kPadEvents, viewport, {client, 0});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{kReadFailedText}));
    EXPECT_EQ(lines[0].device, kLogDevice);
    EXPECT_EQ(lines[0].event, 760u);
    EXPECT_EQ(lines[0].args[0], 1167u);
    // A failed read leaves the buffer selector alone, so the last good state is not displaced.
    EXPECT_EQ(ReadGuestU8(Record(0) + 48), 0u);
}

TEST_F(ViewportInputTest, TheStateBuffersAlternate) {
    OpenPort(0);
    WriteWords(client + 232, {0});
    for (uint32_t packet = 1; packet <= 3; ++packet) {
        SetPadState(0, packet, 0, {}, 0, 0, 0, 0);
        CallThiscall(kPadEvents, viewport, {client, 0});
    }
    // Two 22-byte buffers lie at +4 and +26, and the byte at +48 selects the one to fill next. It
    // flips after each successful read, 0, 1, 0, 1, so the other buffer still holds the previous
    // state for comparison.
    EXPECT_EQ(state_reads, (std::vector<uint32_t>{Record(0) + 4, Record(0) + 26, Record(0) + 4}));
    EXPECT_EQ(ReadGuestU8(Record(0) + 48), 1u);
}

TEST_F(ViewportInputTest, AxesGoThroughTheDeadZoneAndTheirScales) {
    OpenPort(0);
    WriteWords(client + 232, {0});
    // The right stick's values lie outside -28000..28000, so they exercise the widening of the
    // range; the left stick's stay within it.
    const int16_t lx = -12345, ly = 23456, rx = 32767, ry = -32768;
    const float dz_left = 0.125f, dz_right = 0.3125f;
    for (uint32_t s : {236u, 252u}) WriteFloat(Record(0) + s, dz_left);
    for (uint32_t s : {204u, 220u}) WriteFloat(Record(0) + s, dz_right);
    WriteWords(Record(0) + 240, {static_cast<uint32_t>(-100)});  // left X centre
    for (uint32_t selector : {0u, 1u}) {
        SCOPED_TRACE(selector);
        events.clear();
        // The previous round widened the ranges in guest memory; both rounds must start from the
        // same ones.
        for (uint32_t s = 204; s < 268; s += 16) WriteWords(Record(0) + s + 8, {static_cast<uint32_t>(-28000), 28000});
        WriteWords(client + 220, {selector});
        SetPadState(0, 40 + selector, 0, {}, lx, ly, rx, ry);
        CallThiscall(kPadEvents, viewport, {client, 0});
        ASSERT_EQ(events.size(), 4u);
        int32_t lo = -28000, hi = 28000;
        // The selector at client +220 picks the factor of left Y alone: 2.5 * 1.75 = 4.375 for 0,
        // 2.5 * -1.5 = -3.75 for 1. The product is rounded to f32 before it scales the axis.
        const float left_y_scale =
            static_cast<float>(double{kLeftScale} * (selector ? kFactorOnValue : kFactorOffValue));
        // Fresh copies for each axis, since Expected widens them and each axis keeps its own
        // range.
        int32_t l0 = lo, h0 = hi;
        EXPECT_EQ(events[0], (InputEvent{viewport, 0xE0, 4, AxisValue(Expected(dz_left, -100, l0, h0, lx), kLeftScale)}));
        l0 = lo, h0 = hi;
        EXPECT_EQ(events[1], (InputEvent{viewport, 0xE1, 4, AxisValue(Expected(dz_left, 0, l0, h0, ly), left_y_scale)}));
        l0 = lo, h0 = hi;
        EXPECT_EQ(events[2], (InputEvent{viewport, 0xE8, 4, AxisValue(Expected(dz_right, 0, l0, h0, rx), kRightScale)}));
        l0 = lo, h0 = hi;
        EXPECT_EQ(events[3], (InputEvent{viewport, 0xE9, 4, AxisValue(Expected(dz_right, 0, l0, h0, ry), kRightScale)}));
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(Record(0) + 220 + 8)), -32768);  // the range widened
    }
}

// The left Y scale takes its factor and the left scale as they are after the left X event
// (the engine's answer to it may change the client's settings).
TEST_F(ViewportInputTest, TheLeftYScaleIsReadAfterTheLeftXEvent) {
    OpenPort(0);
    WriteWords(client + 232, {0});
    WriteWords(client + 220, {0});
    const int16_t ly = 20000;
    std::vector<std::pair<uint32_t, float>> seen;
    // Replaces the engine's input operation, slot 31. At entry the key is at esp+8 and the delta
    // at esp+16; the callee pops the return address and four argument words, 20 bytes.
    WriteWords(engine_vtable + 4 * 31, {FakeAt([&](GuestContext* c) {
                   const uint32_t key = ReadGuestU32(c->esp + 8);
                   seen.push_back({key, std::bit_cast<float>(ReadGuestU32(c->esp + 16))});
                   // Changes the selector and the left scale while the left X event is being
                   // handled, before left Y is computed.
                   if (key == 0xE0) {
                       WriteWords(client + 220, {1});
                       WriteFloat(client + 224, 4.5f);
                   }
                   c->esp += 20;
               })});
    SetPadState(0, 9, 0, {}, 0, ly, 0, 0);
    CallThiscall(kPadEvents, viewport, {client, 0});
    ASSERT_EQ(seen.size(), 4u);
    int32_t lo = -28000, hi = 28000;
    // 4.5 * -1.5 = -6.75; settings read before the left X event would give 2.5 * 1.75 = 4.375
    // instead.
    const float scale = static_cast<float>(double{4.5f} * kFactorOnValue);
    EXPECT_EQ(seen[1], (std::pair<uint32_t, float>{0xE1, AxisValue(Expected(0.0f, 0, lo, hi, ly), scale)}));
}

TEST_F(ViewportInputTest, DeadZoneMatchesTheFormulaOnRandomInputs) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int32_t> value(-40000, 40000), centre(-3000, 3000);
    // Stays below kFullValue (1.125), so the divisor kFullValue - dz remains positive.
    std::uniform_real_distribution<float> dz(0.0f, 0.9f);
    const uint32_t state = AllocData(16);
    for (int round = 0; round < 40; ++round) {
        const float d = dz(rng);
        const int32_t c = round == 0 ? 0 : centre(rng);
        // Round 0 has both ends on the wrong side of the centre: low = 5 and high = -5 around 0.
        // The first value, the centre itself, turns them into -1 and 1.
        int32_t low = round % 3 == 0 ? c + 5 : -28000, high = round % 5 == 0 ? c - 5 : 28000;  // also degenerate ranges
        WriteFloat(state, d);
        WriteWords(state + 4, {static_cast<uint32_t>(c), static_cast<uint32_t>(low), static_cast<uint32_t>(high)});
        for (int i = 0; i < 100; ++i) {
            const int32_t v = i == 0 ? c : value(rng);
            // low and high carry over through the 100 values, so a wrong widening in one step also
            // shows in later ones.
            const int32_t want = Expected(d, c, low, high, v);
            ASSERT_EQ(static_cast<int32_t>(CallThiscall(kDeadZone, state, {static_cast<uint32_t>(v)})), want)
                << "round " << round << " v " << v;
            ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(state + 8)), low);
            ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(state + 12)), high);
        }
    }
    // The centre itself gives K0 after the dead zone.
    WriteFloat(state, 0.0f);
    WriteWords(state + 4, {7, static_cast<uint32_t>(-28000), 28000});
    EXPECT_EQ(CallThiscall(kDeadZone, state, {7}), static_cast<uint32_t>(std::trunc(kZeroValue * double{kToIntegerValue})));
}

TEST_F(ViewportInputTest, TheEngineSeesKeysZeroTo254AndTheActivityWordIsCleared) {
    struct Row {
        uint32_t key, action;
        float delta;
        bool delivered, clears;
    };
    // Keys above 254 never reach the engine but still clear the activity word. The word survives
    // an action 4 event with the neutral delta kZeroValue on 0xE0, and one on 0xE8 whatever its
    // size here; a NaN counts as movement, and 0xE9 with action 2 is no axis event.
    const std::vector<Row> rows = {
        {254, 1, 0.f, true, true},         {255, 1, 0.f, false, true},        {0xFFFFFFFF, 3, 0.f, false, true},
        {0, 1, 0.f, true, true},           {0xE0, 4, kZeroValue, true, false}, {0xE1, 4, 0.5f, true, true},
        {0xE1, 4, NAN, true, true},        {0xE8, 4, 7.0f, true, false},       {0xE9, 2, 7.0f, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        events.clear();
        // Restored for each row, since an earlier row may have cleared it.
        WriteWords(activity + 2064, {0xA11CE});
        uint32_t result = CallThiscall(kEvent, viewport, {r.key, r.action, Bits(r.delta)});
        EXPECT_EQ(result, r.delivered ? engine_input_result : 0u);
        EXPECT_EQ(events.size(), r.delivered ? 1u : 0u);
        EXPECT_EQ(ReadGuestU32(activity + 2064), r.clears ? 0u : 0xA11CEu);
    }
    // With this client word nonzero even a key in range is dropped and the result is 0.
    WriteWords(client + 1600, {1});
    events.clear();
    EXPECT_EQ(CallThiscall(kEvent, viewport, {5, 1, 0}), 0u);
    EXPECT_TRUE(events.empty());
}

// An exception passing from the engine's input operation adds the name of each guarded
// routine it leaves, innermost first; normal returns close every guard.
TEST_F(ViewportInputTest, AnExceptionPassingAddsTheGuardedRoutinesNames) {
    using Lines = std::vector<std::pair<uint32_t, uint32_t>>;
    // The head of the guest's exception chain; each guard links itself in and must put this value
    // back.
    const uint32_t chain = ReadGuestU32(ctx.fs_base);
    OpenPort(1);
    WriteWords(client + 232, {1});
    Prime(1, 0, {});
    CallThiscall(kTick, viewport, {0});
    CallThiscall(kEvent, viewport, {300, 1, 0});  // dropped
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    EXPECT_TRUE(guard_lines.empty());
    bool pass = true;
    WriteWords(engine_vtable + 4 * 31, {FakeAt([&](GuestContext* c) {
                   // Unwinds only on the first call after arming, so the remaining axis events of
                   // the tick pass normally.
                   if (pass) PassHostGuards(c);
                   pass = false;
                   c->esp += 20;
               })});
    CallThiscall(kTick, viewport, {0});  // the first axis event
    // The tick calls the pad routine, which calls the event routine, so three names appear, the
    // event routine's 0x25f304 first. The direct call below leaves just that one.
    EXPECT_EQ(guard_lines, (Lines{{0x229994, 0x25f304}, {0x229994, 0x25f348}, {0x229994, 0x25f7a8}}));
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    guard_lines.clear();
    pass = true;
    CallThiscall(kEvent, viewport, {7, 1, 0});
    EXPECT_EQ(guard_lines, (Lines{{0x229994, 0x25f304}}));
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
}

TEST_F(ViewportInputTest, TheSecondaryEntryStepsToTheNextAnalogEntry) {
    OpenPort(0);
    const uint32_t old_state = Record(0) + 4, new_state = Record(0) + 26;
    WriteGuestU8(old_state + 6 + 5, 0);
    WriteGuestU8(new_state + 6 + 5, 250);  // the third entry (index 5) goes down
    WriteGuestU8(new_state + 6 + 0, 250);  // the second entry's would too, but the entry starts after it
    PrepareCall({client, 0});
    // The stack pointer expected after the return: the return address and two argument words
    // popped.
    const uint32_t top = ctx.esp + 4 + 8;
    // Rebuilds the frame as it stands inside the loop: two locals, the old and new state pointers,
    // below four saved registers.
    ctx.esp -= 16 + 8;
    WriteWords(ctx.esp, {old_state, new_state, kSentinelEdi, kSentinelEsi, kSentinelEbx, kSentinelEbp});
    // The registers the loop relies on: viewport in esi, client in ebp, port record in edi,
    // current analog entry in ebx.
    ctx.esi = viewport;
    ctx.ebp = client;
    ctx.edi = Record(0);
    // The entry advances ebx by 8 before it reads, so handling starts at the third entry.
    ctx.ebx = 0x29b508 + 8;  // the second entry
    LookupGuestFunction(kPadEventsNextAnalog)(&ctx);
    EXPECT_EQ(ctx.esp, top);
    // The saved value came back from the frame, which shows that the offsets above match the
    // routine's epilogue.
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    // One press, 250 being above the threshold of 200, and then the four axes: the routine runs on
    // to its normal end.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], (InputEvent{viewport, 0x42, 1, 250.f}));
}

}  // namespace
