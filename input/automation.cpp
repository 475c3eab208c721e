/*
 * Two independent drivers are called with the viewport on every frame: one runs timed console
 * commands, the other moves the player from stop to stop. Each reads its environment variables on
 * its first call, keeps its progress in file-level state and does nothing until the viewport has
 * an actor at +48. Both call guest functions on the current guest context and restore the
 * registers they disturb. The tour's order depends only on the level's actor array and the seed,
 * so a saved position still means the same stop in a new process.
 */
#include "input/automation.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "kernel/guest_threads.h"
#include "platform/log.h"
#include "platform/relaunch_env.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_text.h"

namespace {
constexpr uint32_t kPlatformExecCommand = 0x16E600;
constexpr uint32_t kLevelSetActorLocation = 0xA4690;
// A command is copied onto the guest stack below esp; keep it to a sane size.
constexpr size_t kMaxCommandLength = 1024;

// The steady clock does not jump when the system time is changed, so intervals stay correct.
int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Entries are consumed in list order through position and are never sorted; an entry with an early
// time still waits for those before it. The start time is set on the first frame that can run
// commands, not at process start.
struct ExecSchedule {
    bool parsed = false;
    std::vector<ExecEntry> entries;
    size_t position = 0;
    bool started = false;
    int64_t start = 0;
    int64_t (*clock)() = MonotonicNs;
} schedule;

bool exec_running = false;

// Stops, position, prefix and health offset belong to one level and are rebuilt when the level
// pointer changes; the other settings last for the whole process.
struct Tour {
    bool loaded = false;
    bool on = false;
    double seconds_per_stop = 0;
    std::vector<uint32_t> stops;
    uint32_t position = 0;
    int64_t next_stop = 0;
    uint32_t level = 0;
    std::string prefix;
    uint32_t health_offset = 0;
    std::string start_pos;  // TW_TOUR_POS as the process received it
    uint32_t seed = 1;
} tour;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Adapts the generator to the plain function pointer that UniformIndexBelow takes. The result type
// may be wider than 32 bits, but the values are not, so the cast loses nothing.
uint32_t NextMt(void* g) { return static_cast<uint32_t>((*static_cast<std::mt19937*>(g))()); }
}  // namespace

// Splits "seconds:command" entries at semicolons: "5:open x;7.5:quit" gives (5, "open x") and
// (7.5, "quit"). Only the first colon of an entry separates, so a command may contain colons but
// no semicolon. A time that is not a number becomes 0.
std::vector<ExecEntry> ParseExecSchedule(const std::string& text) {
    std::vector<ExecEntry> entries;
    size_t a = 0;
    while (a < text.size()) {
        size_t e = text.find(';', a);
        if (e == std::string::npos) e = text.size();
        size_t c = text.find(':', a);
        // The search can run on into a later entry; c < e rejects that, so an entry without a
        // colon is skipped.
        if (c != std::string::npos && c < e)
            entries.push_back({std::atof(text.substr(a, c - a).c_str()), text.substr(c + 1, e - c - 1)});
        a = e + 1;
    }
    return entries;
}

void SetExecScheduleForTest(const std::vector<ExecEntry>& entries, int64_t (*clock_ns)()) {
    // Starting from a fresh object also clears position and started. Setting parsed keeps
    // RunDueCommands from replacing the test entries with TW_EXEC.
    schedule = ExecSchedule{};
    schedule.parsed = true;
    schedule.entries = entries;
    schedule.clock = clock_ns;
}

void RunDueCommands(GuestContext* ctx, uint32_t viewport) {
    if (!schedule.parsed) {
        schedule.parsed = true;
        const char* exec = std::getenv("TW_EXEC");
        schedule.entries = ParseExecSchedule(exec ? exec : "");
    }
    if (schedule.position >= schedule.entries.size() || ReadGuestU32(viewport + 48) == 0) return;
    int64_t now = schedule.clock();
    if (!schedule.started) {
        schedule.started = true;
        schedule.start = now;
    }
    // One frame runs all the leading entries that are due, so a long frame delays commands but
    // loses none.
    while (schedule.position < schedule.entries.size() &&
           static_cast<double>(now - schedule.start) / 1e9 >= schedule.entries[schedule.position].seconds) {
        // The position moves on before the command runs, so a nested call cannot start the same
        // entry again.
        const ExecEntry& entry = schedule.entries[schedule.position++];
        ExecConsoleCommand(ctx, viewport, entry.command);
    }
}

bool ExecCommandRunning() { return exec_running; }

uint32_t ExecConsoleCommand(GuestContext* ctx, uint32_t viewport, const std::string& command) {
    std::string text = command.size() > kMaxCommandLength ? command.substr(0, kMaxCommandLength) : command;
    uint32_t saved_eax = ctx->eax, saved_ecx = ctx->ecx, saved_edx = ctx->edx, saved_esp = ctx->esp;
    // Room for the 16-bit text and its terminator below esp, rounded down to 4 bytes. With esp
    // 0x1000 and "quit", 0x1000 - 8 - 2 = 0xFF6 becomes 0xFF4.
    uint32_t b = (ctx->esp - 2 * static_cast<uint32_t>(text.size()) - 2) & ~3u;
    // The cast to uint8_t prevents sign extension: byte 0xE9 is written as 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < text.size(); ++i)
        WriteGuestU16(b + 2 * static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    WriteGuestU16(b + 2 * static_cast<uint32_t>(text.size()), 0);
    // With esp at the text, whatever the callee pushes lands below it and cannot overwrite it.
    ctx->esp = b;
    ctx->ecx = viewport + 44;
    exec_running = true;
    uint32_t result = CallGuestFunction(ctx, kPlatformExecCommand, {b, viewport + 40}, true);
    exec_running = false;
    LogLine("[vureza] exec \"%s\" -> %u", text.c_str(), result);
    ctx->eax = saved_eax;
    ctx->ecx = saved_ecx;
    ctx->edx = saved_edx;
    ctx->esp = saved_esp;
    return result;
}

// The walk starts at the object's own class (+36) and follows +40 until null; names must match
// exactly.
bool ClassChainHasName(uint32_t object, const std::string& name) {
    for (uint32_t c = ReadGuestU32(object + 36); c != 0; c = ReadGuestU32(c + 40))
        if (GuestObjectName(c) == name) return true;
    return false;
}

// Walks the same chain and, for each class, its field list (+56, linked by +44). The first match
// wins, starting from the actor's own class; 0 means no such field, and TourStep then logs health
// 0.
uint32_t FindHealthOffset(uint32_t actor) {
    for (uint32_t c = ReadGuestU32(actor + 36); c != 0; c = ReadGuestU32(c + 40))
        for (uint32_t f = ReadGuestU32(c + 56); f != 0; f = ReadGuestU32(f + 44))
            if (GuestObjectName(f) == "Health") return ReadGuestU32(f + 72);
    return 0;
}

// For k of 0 or 1 nothing is drawn, which also avoids a division by zero.
uint32_t UniformIndexBelow(uint32_t k, uint32_t (*next)(void*), void* generator) {
    if (k <= 1) return 0;
    for (;;) {
        uint32_t r = next(generator);
        // Rejects draws from the incomplete last block, which would favour low remainders. For k =
        // 3 only 0xFFFFFFFF is redrawn, leaving 1431655765 values per remainder; for a power of
        // two the second test accepts every draw.
        if (r / k < 0xFFFFFFFFu / k || 0xFFFFFFFFu % k == k - 1) return r % k;
    }
}

std::vector<uint32_t> CollectTourStops(uint32_t level, uint32_t seed) {
    std::vector<uint32_t> stops;
    uint32_t array = ReadGuestU32(level + 40);
    // The count is signed, so a negative one gives an empty list.
    int32_t count = static_cast<int32_t>(ReadGuestU32(level + 44));
    for (int32_t i = 0; i < count; ++i) {
        uint32_t actor = ReadGuestU32(array + 4 * static_cast<uint32_t>(i));
        if (actor == 0) continue;
        if (ClassChainHasName(actor, "NavigationPoint") || ClassChainHasName(actor, "Trigger")) stops.push_back(actor);
    }
    std::mt19937 generator(seed);
    // A Fisher-Yates shuffle written out by hand: std::shuffle leaves its use of the generator to
    // the library, while the output of mt19937 is fixed by the standard. Changing the number or
    // order of draws would give saved tour positions another meaning.
    for (size_t i = 1; i < stops.size(); ++i) {
        uint32_t j = UniformIndexBelow(static_cast<uint32_t>(i + 1), NextMt, &generator);
        if (j != i) std::swap(stops[i], stops[j]);
    }
    return stops;
}

void TourStep(GuestContext* ctx, uint32_t viewport) {
    if (!tour.loaded) {
        tour.loaded = true;
        const char* t = std::getenv("TW_TOUR");
        tour.on = t != nullptr;
        if (t) tour.seconds_per_stop = std::atof(t);
        if (const char* p = std::getenv("TW_TOUR_POS")) tour.start_pos = p;
        if (const char* s = std::getenv("TW_TOUR_SEED")) tour.seed = static_cast<uint32_t>(std::atoi(s));
    }
    if (!tour.on) return;
    uint32_t actor = ReadGuestU32(viewport + 48);
    if (actor == 0) return;
    uint32_t level = ReadGuestU32(actor + 508);
    int64_t now = MonotonicNs();
    int64_t interval = static_cast<int64_t>(tour.seconds_per_stop * 1e9);
    if (level != tour.level) {
        tour.level = level;
        tour.stops = CollectTourStops(level, tour.seed);
        std::string map = GuestObjectName(ReadGuestU32(level + 24));
        tour.prefix = map + ":";
        tour.position = 0;
        // The colon in the prefix keeps one map name from matching a longer one. On map "A",
        // "A:12" starts at stop 12, while "AB:12" is ignored and the tour starts at 0.
        if (tour.start_pos.compare(0, tour.prefix.size(), tour.prefix) == 0)
            tour.position = static_cast<uint32_t>(std::strtoul(tour.start_pos.c_str() + tour.prefix.size(), nullptr, 10));
        tour.next_stop = now + interval;
        tour.health_offset = FindHealthOffset(actor);
        LogLine("[tour] %s: %zu stops, player %s, health at +0x%X", map.c_str(), tour.stops.size(),
                GuestObjectName(actor).c_str(), tour.health_offset);
    }
    // Once the position reaches the end, the tour rests until the level changes.
    if (now < tour.next_stop || tour.position >= tour.stops.size()) return;
    // Counted from now and not from the missed due time, so a slow frame does not cause a burst of
    // moves.
    tour.next_stop = now + interval;
    // The position is advanced and stored before the move, so a relaunch during the move does not
    // repeat this stop.
    uint32_t stop = tour.stops[tour.position++];
    // A relaunched instance picks the tour up at the next stop.
    SetRelaunchVariable("TW_TOUR_POS", tour.prefix + std::to_string(tour.position));
    // The target is 32 units above the stop's own location.
    float x = ReadGuest<float>(stop + 620), y = ReadGuest<float>(stop + 624), z = ReadGuest<float>(stop + 628) + 32;
    uint32_t saved_eax = ctx->eax, saved_ecx = ctx->ecx, saved_edx = ctx->edx, saved_esp = ctx->esp;
    ctx->ecx = level;
    uint32_t moved = CallGuestFunction(ctx, kLevelSetActorLocation, {actor, Bits(x), Bits(y), Bits(z), 0, 1}, true);
    // Read after the move, so the log shows any health the move cost.
    int32_t health = tour.health_offset ? static_cast<int32_t>(ReadGuestU32(actor + tour.health_offset)) : 0;
    LogLine("[tour] %u/%zu %s (%.0f %.0f %.0f) moved %u health %d", tour.position, tour.stops.size(),
            GuestObjectName(stop).c_str(), x, y, z, moved, health);
    ctx->eax = saved_eax;
    ctx->ecx = saved_ecx;
    ctx->edx = saved_edx;
    ctx->esp = saved_esp;
}
