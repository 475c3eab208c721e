/*
 * Produces scripted and random input from three independent sources. ParseAutopress only turns
 * text into a list, which the caller plays back against the clock. MonkeyInput keeps its own
 * random state and writes straight into a pad, seeding itself on first use. FakeMouseStep feeds
 * AddMouseMotion, so its counts reach the game by the same path as real motion and must be added
 * before the counters are drained.
 */
#include "input/synthetic_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "input/keyboard_mouse.h"

namespace {
// The times are in milliseconds on the caller's clock. They start at 0, so sticks and button are
// both drawn on the first call.
struct Monkey {
    bool seeded = false;
    uint32_t state = 0;
    int64_t next_stick = 0, next_button = 0, press_end = 0;
    int16_t left_x = 0, left_y = 0, right_x = 0;
    uint16_t button = 0;
} monkey;

uint32_t Xorshift(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

struct FakeMouse {
    bool configured = false;
    float start = 0, end = 0, dx = 0, dy = 0;
    bool started = false;
    int64_t first = 0, previous = 0;
    float residual_x = 0, residual_y = 0;
} fake;
std::once_flag fake_once;

void LoadFakeMouse() {
    std::call_once(fake_once, [] {
        if (const char* v = std::getenv("TW_FAKE_MOUSE")) ConfigureFakeMouse(v);
    });
}
}  // namespace

// Reads comma-separated "seconds:name" pieces: "2.5:a,4:start" gives entries at 2500 and 4000 ms.
// Names are matched exactly, including case and spaces, and a piece with no colon or an unknown
// name is dropped.
std::vector<AutopressEntry> ParseAutopress(const std::string& text) {
    struct Named {
        const char* name;
        uint16_t bits;
        int8_t analog;
    } const names[] = {{"up", 0x0001, -1},   {"down", 0x0002, -1}, {"left", 0x0004, -1}, {"right", 0x0008, -1},
                       {"start", 0x0010, -1}, {"back", 0x0020, -1}, {"a", 0, 0},         {"b", 0, 1},
                       {"x", 0, 2},           {"y", 0, 3}};
    std::vector<AutopressEntry> entries;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = text.substr(start, comma - start);
        size_t colon = piece.find(':');
        if (colon != std::string::npos) {
            std::string name = piece.substr(colon + 1);
            for (const Named& n : names) {
                if (name != n.name) continue;
                // atof stops at the colon, so the piece needs no cutting; text that is not a
                // number gives time 0.
                double seconds = std::atof(piece.c_str());
                entries.push_back({static_cast<int64_t>(seconds * 1000), n.bits, n.analog});
                break;
            }
        }
        start = comma + 1;
    }
    return entries;
}

void ResetMonkey(int32_t seed) {
    monkey = Monkey{};
    monkey.seeded = true;
    // The 1 gives seed 0 a nonzero state; xorshift maps 0 to 0 and would never leave it.
    monkey.state = static_cast<uint32_t>(seed) * 0x9E3779B1u + 1;
}

void MonkeyInput(HostGamepad& pad, int64_t now) {
    if (!monkey.seeded) {
        const char* v = std::getenv("TW_MONKEY");
        ResetMonkey(v ? std::atoi(v) : 0);
    }
    // Sticks are redrawn every 500 to 1999 ms and held in between. The draws form one chain shared
    // with the button below, so adding, removing or reordering one changes all later input for a
    // given seed.
    if (now >= monkey.next_stick) {
        uint32_t r1 = Xorshift(monkey.state);
        monkey.next_stick = now + (r1 % 1500) + 500;
        uint32_t r2 = Xorshift(r1);
        monkey.left_x = static_cast<int16_t>(static_cast<int32_t>(r2 % 65535) - 32767);
        uint32_t r3 = Xorshift(r2);
        // Unlike left_x, this runs from 0 to 32766 and so is never negative.
        monkey.left_y = static_cast<int16_t>(r3 % 32767);
        uint32_t r4 = Xorshift(r3);
        monkey.state = r4;
        if (r4 % 3 != 0) {
            monkey.right_x = 0;
        } else {
            uint32_t r5 = Xorshift(r4);
            monkey.state = r5;
            monkey.right_x = static_cast<int16_t>(static_cast<int32_t>(r5 % 65535) - 32767);
        }
    }
    if (now >= monkey.next_button) {
        uint32_t r6 = Xorshift(monkey.state);
        monkey.next_button = now + (r6 % 600) + 200;
        // The press lasts 100 ms and the next draw is at least 200 ms away, so there is always a
        // release between two presses.
        monkey.press_end = now + 100;
        uint32_t r7 = Xorshift(r6);
        monkey.state = r7;
        static const uint16_t buttons[6] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200};
        monkey.button = buttons[r7 % 6];
    }
    pad.left_x = monkey.left_x;
    pad.left_y = monkey.left_y;
    pad.right_x = monkey.right_x;
    if (now < monkey.press_end) pad.buttons |= monkey.button;
}

void ConfigureFakeMouse(const std::string& text) {
    fake = FakeMouse{};
    fake.configured = std::sscanf(text.c_str(), "%f,%f,%f,%f", &fake.start, &fake.end, &fake.dx, &fake.dy) == 4;
}

bool FakeMouseConfigured() {
    LoadFakeMouse();
    return fake.configured;
}

void FakeMouseStep(int64_t now) {
    if (!FakeMouseConfigured()) return;
    if (!fake.started) {
        fake.started = true;
        fake.first = now;
        fake.previous = now;
    }
    // Microseconds since the first step, as seconds; start and end are measured from that step,
    // not from program start.
    float s = static_cast<float>(now - fake.first) / 1e6f;
    if (s >= fake.start && s < fake.end) {
        float elapsed = static_cast<float>(now - fake.previous);
        float vx = fake.residual_x + elapsed * fake.dx / 1e6f;
        float vy = fake.residual_y + elapsed * fake.dy / 1e6f;
        // The rates come from the environment: keep the conversion defined whatever they are.
        auto whole = [](float v) { return v != v ? 0 : static_cast<int32_t>(v > 1e9f ? 1e9f : v < -1e9f ? -1e9f : v); };
        int32_t whole_x = whole(vx), whole_y = whole(vy);
        // The fraction is carried over so slow rates are not lost. At 100 counts per second and 16
        // ms steps, 1.6 sends 1 and keeps 0.6, then 2.2 sends 2 and keeps 0.2.
        fake.residual_x = vx - static_cast<float>(whole_x);
        fake.residual_y = vy - static_cast<float>(whole_y);
        AddMouseMotion(whole_x, whole_y);
    }
    // Updated outside the active window too, so the first active step covers one step and not the
    // whole wait before it.
    fake.previous = now;
}
