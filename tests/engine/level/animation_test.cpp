// The animation step of the actor tick against a model of its rules on random slots and
// deltas (the channel pass, then the main slot: tween-in, the rate rule, notifies, wraps,
// one-shot ends, the queued follow-up, the four-advance cap), then the worked
// cases one by one, the end-event thunks, and the idle channels that follow the main
// frame.
#include <cstring>
#include <random>
#include <sstream>

#include "actor_tick_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace actor_tick;

// AnimationCalls tells the two end events from the notify events by these values, found in the low
// 28 bits of the event's function number.
constexpr uint32_t kChannelEndName = 0x1307, kMainEndName = 0x1308;

// The model of the animation step over a copy of the actor's first 800 bytes; notify
// lists are read from guest memory. Calls are written as the test's log is turned into
// text below.
struct Model {
    // Indexed by the actor's own byte offsets, so m[o] stands for the guest byte at actor + o and
    // the two can be compared directly after a tick.
    std::vector<uint8_t> m;
    // The state word is the one at +36 of the actor's state frame; only 385 and 569 change the
    // model's path. A main sequence of 0 means the lookup finds nothing, so the main slot runs
    // without notifies.
    uint32_t state_word = 0, main_sequence = 0;
    // Drops the end events alone. Notifies, channel starts, log lines and the done marks go on as
    // before.
    bool suppress = false;
    std::map<uint32_t, uint32_t> functions;
    std::vector<std::string> calls;

    uint32_t w(uint32_t o) const {
        uint32_t v;
        std::memcpy(&v, &m[o], 4);
        return v;
    }
    float f(uint32_t o) const { return Float(w(o)); }
    void setw(uint32_t o, uint32_t v) { std::memcpy(&m[o], &v, 4); }
    void setf(uint32_t o, float v) { setw(o, Bits(v)); }

    double speed = 0;  // the velocity's length, as the square root gives it

    // The lookup is recorded for each notify that is passed, the call only when a function is
    // registered under its name, so a name without one leaves a single entry in the log.
    void Notify(uint32_t name) {
        calls.push_back("find notify " + std::to_string(name));
        if (functions.count(name)) calls.push_back("notify " + std::to_string(name));
    }
    // The nearest crossed notify of a list: index, or -1.
    static int Nearest(uint32_t data, uint32_t count, double o, double n) {
        int pick = -1;
        double best = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const double at = Float(ReadGuestU32(data + 8 * i));
            // The old frame is excluded and the new one included, so a slot placed exactly on a
            // notify does not fire it again in its next pass. The strict comparison of distances
            // keeps the earlier list entry on a tie: from 0.1 to 1.1 over {0.5, 0.3, 0.3} the pick
            // is index 1.
            if (o < at && n >= at && (pick < 0 || at - o < best)) {
                pick = static_cast<int>(i);
                best = at - o;
            }
        }
        return pick;
    }
    // A negative frame means the slot is still tweening in, so the tween rate at +196 decides,
    // otherwise the play rate at +104. Channels compare with the f64 zero and the main slot with
    // the f32 one; the two constants are set separately in guest memory and must not be exchanged.
    bool ChannelMoves(uint32_t c) const {
        const float v = f((f(76 + 4 * c) < 0 ? 196 : 104) + 4 * c);
        return double(v) != kZeroDouble;
    }
    bool MainMoves() const { return w(132) != 0 && f(f(72) < 0 ? 192 : 100) != kZero; }
    // The caller has already cleared flag 0x100, so a request without a name is used up with no
    // trace. Bit 0 of the byte at +244 alone selects the timed form, and only that form adds the
    // actor's line at state 385.
    void Queued() {
        if (w(248) == 0) return;
        if (m[244] & 1) {
            calls.push_back("log timed");
            if (state_word == 385) calls.push_back("log actor");
            calls.push_back("queued 1");
        } else {
            calls.push_back("log");
            calls.push_back("queued 0");
        }
    }

    void Channels(float delta) {
        const double zero = kZeroDouble;
        for (uint32_t c = 0; c < 6; ++c) {
            double t = delta;  // the time left: no f32 store of it is described
            const uint32_t fr = 76 + 4 * c, rate = 104 + 4 * c, name = 136 + 4 * c, rec = 168 + 4 * c,
                           end = 308 + 4 * c, rt = 220 + 4 * c;
            for (int count = 0;;) {
                // The count rises only when the first two tests pass, so four advances run and the
                // fifth is refused. The time test is a negation so that a NaN stops the slot too:
                // a pass that leaves the frame unmoved exactly at its end divides 0 by 0.
                if (!ChannelMoves(c) || !(t > zero) || ++count > 4) break;
                const double o = f(fr);
                if (o < zero) {
                    setf(fr, R(o + f(196 + 4 * c) * double(t)));
                    if (f(fr) < zero) break;
                    // The share of the step that lies beyond 0 is the share of time still to
                    // spend. From -0.1 at tween rate 2 over 0.1 s the frame reaches 0.1, half of
                    // the 0.2 covered, so 0.05 s remain. This must be worked out before the frame
                    // is put to 0.
                    t = t * double(f(fr)) / (f(fr) - o);
                    setw(fr, 0);
                    // A tween that leads to nothing, with no rate and no name, finishes the
                    // channel here. With either one present the loop goes on at frame 0 with the
                    // time left.
                    if (double(f(rate)) == zero && w(name) == 0) {
                        m[51 + c] = 1;
                        setw(rate, 0), setw(name, 0), setw(rec, 0);
                        m[45 + c] = 0;
                        if (!suppress) calls.push_back("end " + std::to_string(c));
                    }
                    continue;
                }
                double step = f(rate);
                // A negative rate is a factor on the actor's speed, with the value at +336 as a
                // floor. Rate -0.01 at speed 50 gives 0.5; a floor of 0.8 would raise that to 0.8.
                if (step < zero) {
                    step = -step * speed;
                    if (step < f(336 + 4 * c)) step = f(336 + 4 * c);
                }
                setf(fr, R(o + step * t));
                const double n = f(fr);
                if (m[63 + c] && (w(772) || w(780)) && w(rec) + 40 != 0) {
                    const uint32_t r = w(rec);
                    const int pick = Nearest(ReadGuestU32(r + 60), ReadGuestU32(r + 64), o, n);
                    if (pick >= 0) {
                        const uint32_t e = ReadGuestU32(r + 60) + 8 * pick;
                        // The frame is put exactly on the notify and the time behind it is kept,
                        // so the next pass starts there. A second channel notify at the same frame
                        // is therefore skipped, since Nearest excludes the starting frame. The
                        // pass still counts towards the four.
                        t = t * (n - Float(ReadGuestU32(e))) / (n - o);
                        setw(fr, ReadGuestU32(e));
                        Notify(ReadGuestU32(e + 4));
                        continue;
                    }
                }
                if (f(fr) < f(end)) break;
                if (m[57 + c]) {
                    // Reaching the end does not restart a looping channel; only the wrap value
                    // does. Between the two the frame stays where it is and the rest of the delta
                    // is given up.
                    if (f(fr) < kChannelWrap) {
                        t = 0;
                    } else {
                        t = t * (f(fr) - kChannelWrap) / (f(fr) - o);
                        setw(fr, 0);
                    }
                    // Only the pass that crosses the end reports it. A frame that began at or past
                    // the end wraps without an event. The done mark at state 569 does not depend
                    // on whether events are suppressed.
                    if (o < f(end)) {
                        if (state_word == 569) m[51 + c] = 1;
                        if (!suppress) calls.push_back("end " + std::to_string(c));
                    }
                    continue;
                }
                t = t * (double(f(fr)) - f(end)) / (f(fr) - o);
                setw(fr, w(end));
                m[51 + c] = 1;
                setw(rate, 0);
                // A return tween other than the f32 zero replaces the end event by a channel start
                // that carries its bits. That start is not held back for a mirrored actor.
                if (f(rt) == kZero && !suppress) calls.push_back("end " + std::to_string(c));
                // The model's calls run no handler, so the rate is still the 0 stored above and
                // this holds only if the f64 zero constant is 0 itself. In the tick a handler of
                // the end event may have given the channel a new rate, and then its name and
                // record must survive.
                if (double(f(rate)) == zero) {
                    setw(name, 0), setw(rec, 0);
                    m[45 + c] = 0;
                }
                if (f(rt) != kZero) calls.push_back("start " + std::to_string(c) + " " + std::to_string(w(rt)));
            }
        }
    }

    // Gives the main slot's step per second. A rate not below zero is used as it stands; a
    // negative one is scaled by the speed and then limited by the value at +332.
    double MainRate() {
        const double r = f(100);
        if (!(r < kZero)) return r;
        const double s = -r * speed;
        if (!(f(332) < kZero)) return s < f(332) ? f(332) : s;
        // A negative limit asks for a range instead of a floor. When its size is above kUnit it is
        // replaced by its reciprocal form, -2 becoming kUnit / -2, and the new value is stored in
        // the actor, so later ticks and the byte comparison see it. Both bounds below use the
        // stored value.
        if (-f(332) > kUnit) setf(332, R(double(kUnit) / f(332)));
        const double lo = -f(332), hi = double(kRateNumerator) / f(332);
        return s < lo ? lo : s < hi ? s : hi;
    }

    void Main(float delta) {
        double t = delta;  // the time left: no f32 store of it is described
        auto flags = [&] { return w(40); };
        auto set = [&](uint32_t bits) { setw(40, flags() | bits); };
        auto clear = [&](uint32_t bits) { setw(40, flags() & ~bits); };
        for (int count = 0;;) {
            if (!MainMoves() || !(t > kZero) || ++count > 4) break;
            const double o = f(72);
            if (o < kZero) {
                setf(72, R(o + f(192) * double(t)));
                if (f(72) < kZero) break;
                t = t * double(f(72)) / (f(72) - o);
                // The start offset is added once and then zeroed, and only after the time left has
                // been taken from the frame reached. With 0.1 reached from -0.1 in 0.1 s and an
                // offset of 0.25, the slot goes on from 0.35 with 0.05 s; adding the offset first
                // would change that time.
                setf(72, R(double(f(72)) + f(128)));
                setw(128, 0);
                if (f(100) == kZero) {
                    // After a tween-in with no rate the follow-up starts before the end event is
                    // sent. The one-shot end further down has the opposite order, and the log
                    // comparison depends on both.
                    if (flags() & 0x100) {
                        clear(0x100);
                        Queued();
                    }
                    set(0x8);
                    if (!suppress) calls.push_back("main end");
                }
                continue;
            }
            setf(72, R(o + MainRate() * t));
            const double n = f(72);
            if ((flags() & 0x20) && (w(772) || w(780))) {
                // The lookup is recorded in each pass that gets this far, even when it yields no
                // sequence, so one tick can log it several times.
                calls.push_back("sequence");
                if (main_sequence != 0) {
                    const uint32_t data = ReadGuestU32(main_sequence + 20), count_n = ReadGuestU32(main_sequence + 24);
                    const int pick = Nearest(data, count_n, o, n);
                    if (pick >= 0) {
                        const uint32_t at = ReadGuestU32(data + 8 * pick);
                        t = t * (n - Float(at)) / (n - o);
                        setw(72, at);
                        // Unlike a channel, the main slot fires each entry that shares the picked
                        // frame, in list order. The next pass starts on that frame and would skip
                        // whatever was left out here.
                        for (uint32_t i = 0; i < count_n; ++i)
                            if (Float(ReadGuestU32(data + 8 * i)) == Float(at)) Notify(ReadGuestU32(data + 8 * i + 4));
                        continue;
                    }
                }
            }
            if (f(72) < f(304)) break;
            if (flags() & 0x10) {
                if (f(72) < kUnit) {
                    t = 0;
                } else {
                    t = t * (double(f(72)) - kUnit) / (f(72) - o);
                    setw(72, 0);
                }
                // The same crossing rule as for channels, but here state 385 is the one that sets
                // the done flag 0x8.
                if (o < f(304)) {
                    if (state_word == 385) set(0x8);
                    if (!suppress) calls.push_back("main end");
                }
                continue;
            }
            t = t * (double(f(72)) - f(304)) / (f(72) - o);
            setw(72, w(304));
            set(0x8);
            setw(100, 0);
            if (!suppress) calls.push_back("main end");
            // The event has gone out by now and the frame and rate are final. Flag 0x8 is set
            // again after the follow-up; the model's Queued changes no flags, so here the second
            // setting has no effect.
            if (flags() & 0x100) {
                clear(0x100);
                Queued();
                set(0x8);
            }
        }
    }
    // Has to run after Main, because the channels copy the main slot's frame as it stands at the
    // end of the step. A channel with a name, or with a return tween above the f64 zero, keeps its
    // own frame.
    void IdleFollow() {
        for (uint32_t c = 0; c < 6; ++c)
            if (w(136 + 4 * c) == 0 && !(double(f(220 + 4 * c)) > kZeroDouble)) setw(76 + 4 * c, w(72));
    }
};

// Builds actors, notify lists and queued starts in guest memory for the tests, and turns both the
// fixture's log and the guest actor into the form that Model uses, so that the two sides can be
// compared as text and bytes.
class AnimationTest : public ActorTickFixture {
protected:
    void SetUp() override {
        ActorTickFixture::SetUp();
        animate = true;
        block_words = 1;
        // The worked cases with the zero constants as the game has them; the
        // random rounds put the distinctive values back.
        guest::WriteF64(0x2311d0, 0.0);
        WriteFloat(0x22a038, 0.0f);
        // Each animated actor points to this one frame at +12, so a test changes the state of all
        // its actors by writing the word at +36.
        state_frame = AllocData(64);
        Name(0x77, u"Walk");
        Name(0x2b, u"Hero");
    }
    // A notify list of {frame, name} entries in guest memory; returns its data address.
    uint32_t List(const std::vector<std::pair<float, uint32_t>>& entries) {
        // The 8 spare bytes keep the request above zero for an empty list, which still gets an
        // address of its own.
        const uint32_t data = AllocData(8 * static_cast<uint32_t>(entries.size()) + 8);
        for (size_t i = 0; i < entries.size(); ++i)
            WriteWords(data + 8 * static_cast<uint32_t>(i), {Bits(entries[i].first), entries[i].second});
        return data;
    }
    // Places the list address at +60 and its count at +64, where the channel pass reads them.
    // Sequence does the same for the main slot at +20 and +24.
    uint32_t ChannelRecord(const std::vector<std::pair<float, uint32_t>>& entries) {
        const uint32_t r = AllocData(72);
        WriteWords(r + 60, {List(entries), static_cast<uint32_t>(entries.size())});
        return r;
    }
    uint32_t Sequence(const std::vector<std::pair<float, uint32_t>>& entries) {
        const uint32_t s = AllocData(32);
        WriteWords(s + 20, {List(entries), static_cast<uint32_t>(entries.size())});
        return s;
    }
    // An actor whose animation is idle: every slot's rate, tween rate and return tween
    // at the zero constants, frames at 0, names 0.
    uint32_t Animated(bool mirrored) {
        // The mirrored kind differs by its constructor and the byte 2 at +453; ModelOf must be
        // told the same choice, since it sets the suppression from its argument and not from the
        // actor.
        const uint32_t a = mirrored ? Controlled(actor2148) : NewActor(other_class);
        if (mirrored) WriteGuestU8(a + 453, 2);
        WriteWords(a + 12, {state_frame});
        WriteWords(a + 32, {0x2b});
        // Channel rates take the zero that the f64 test uses and return tweens the f32 one,
        // matching the comparison made on each field. With the wrong one an idle slot would count
        // as moving in the random rounds.
        for (uint32_t c = 0; c < 6; ++c) {
            SetF(a + 104 + 4 * c, Off());
            SetF(a + 196 + 4 * c, Off());
            SetF(a + 220 + 4 * c, ZeroF32());
        }
        SetF(a + 100, ZeroF32());
        SetF(a + 192, ZeroF32());
        return a;
    }
    // A queued follow-up of the main slot: "Walk", its values, a widened byte and a time.
    void Queue(uint32_t a, uint8_t bits) {
        // Overwrites the whole flag word, so flags that a test needs besides 0x100 have to be
        // written after this call.
        WriteWords(a + 40, {0x100});
        WriteWords(a + 248, {0x77, Bits(1.5f), 0x3456, 0x4567, 0x5678});
        WriteGuestU8(a + 268, 0xE7);
        SetF(a + 272, 0.625f);
        SetF(a + 332, 0.375f);
        WriteGuestU8(a + 244, bits);
    }
    // The model's view of the log: the animation's own calls, in order.
    std::vector<std::string> AnimationCalls() const {
        // Calls that are not part of the animation's own sequence, such as the square root, are
        // passed over. The order of the remaining ones is kept, because the tests compare it.
        std::vector<std::string> t;
        for (const LoggedCall& c : log) {
            if (c.what == "event") {
                // Function numbers here are the name with 0xC0000000 on top. The mask brings back
                // the name for the two end events, and the subtraction does so for notifies.
                const uint32_t name = c.args[0] & 0xFFFFFFF;
                if (name == kChannelEndName) t.push_back("end " + std::to_string(c.args[2]));
                else if (name == kMainEndName) t.push_back("main end");
                else t.push_back("notify " + std::to_string(c.args[0] - 0xC0000000u));
            } else if (c.what == "find notify") {
                t.push_back("find notify " + std::to_string(c.args[0]));
            } else if (c.what == "channel start") {
                EXPECT_EQ(c.args[0], 0u);
                EXPECT_EQ(c.args[3], 1u);
                t.push_back("start " + std::to_string(c.args[2]) + " " + std::to_string(c.args[1]));
            } else if (c.what == "queued start") {
                t.push_back("queued " + std::to_string(c.args[7]));
            } else if (c.what == "logf") {
                // The address of the format text tells the timed line and the actor line apart; a
                // different address counts as the plain line.
                t.push_back(c.args[1] == 0x24cff0 ? "log timed" : c.args[1] == 0x24d06c ? "log actor" : "log");
            } else if (c.what == "sequence") {
                t.push_back("sequence");
            }
        }
        return t;
    }
    // Must be called after the test's last write to the actor and before the tick, as the bytes
    // are copied at this moment.
    Model ModelOf(uint32_t a, bool mirrored) {
        Model m;
        m.m.resize(800);
        std::memcpy(m.m.data(), GuestPtr(a), 800);
        m.state_word = ReadGuestU32(state_frame + 36);
        m.main_sequence = sequence;
        m.suppress = mirrored;
        for (const auto& [name, fn] : notify_functions) m.functions[name] = fn;
        const double x = F(a + 684), y = F(a + 688), z = F(a + 692);
        // The sum of squares is narrowed to f32 before the root is taken, while the root itself
        // stays a double. Leaving out the narrowing could shift a speed-driven frame by a last bit
        // and fail the exact comparison.
        m.speed = std::sqrt(static_cast<double>(R(x * x + y * y + z * z)));
        return m;
    }
    uint32_t state_frame = 0;
};

// Each round resets one actor, fills it at random, runs the model on a copy and then the tick on
// the original, and compares bytes and calls exactly. The fixed seed makes a failing round number
// repeatable.
TEST_F(AnimationTest, RandomSlotsFollowTheModel) {
    guest::WriteF64(0x2311d0, kZeroDouble);
    WriteFloat(0x22a038, kZero);
    std::mt19937 rng(0x5107A);
    auto uni = [&](double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(rng)); };
    auto coin = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    // Two of the four names that the lists can hold have a function, so both outcomes of the
    // lookup occur.
    notify_functions = {{0x501, 0xC0000501}, {0x503, 0xC0000503}};
    int events = 0, capped = 0;
    // One actor of each kind and one set of records and notify lists, rewritten each round.
    const uint32_t actors[2] = {Animated(false), Animated(true)};
    std::vector<uint8_t> idle(360);
    std::memcpy(idle.data(), GuestPtr(actors[0]), 360);
    uint32_t records[6], lists[7];
    for (uint32_t& l : lists) l = AllocData(8 * 4);
    for (uint32_t c = 0; c < 6; ++c) {
        records[c] = AllocData(72);
        WriteWords(records[c] + 60, {lists[c]});
    }
    const uint32_t main_sequence = AllocData(32);
    WriteWords(main_sequence + 20, {lists[6]});
    // Writes zero to three entries into a list with room for four, and the count to the given
    // address, which lies in a channel record or in the main sequence.
    auto notes = [&](uint32_t list, uint32_t count_at) {
        const uint32_t n = rng() % 4;
        for (uint32_t i = 0; i < n; ++i) WriteWords(list + 8 * i, {Bits(uni(0, 1.2)), 0x500u + static_cast<uint32_t>(rng() % 4)});
        if (n >= 2 && coin(30)) WriteWords(list + 8, {ReadGuestU32(list)});  // two at one frame
        WriteWords(count_at, {n});
    };
    for (int round = 0; round < 3000; ++round) {
        const bool mirrored = coin(30);
        const uint32_t a = actors[mirrored ? 1 : 0];
        // Takes back whatever the last round left in +40 to +359. The velocity and the words at
        // +772 and +780 lie outside that range and are written anew below.
        std::memcpy(GuestPtr(a) + 40, idle.data() + 40, 320);
        WriteWords(state_frame + 36, {coin(50) ? (coin(50) ? 385u : 569u) : 400u});
        WriteWords(a + 684, {Bits(uni(-300, 300)), Bits(uni(-300, 300)), Bits(uni(-30, 30))});
        WriteWords(a + 772, {coin(70) ? 0x11u : 0u});
        WriteWords(a + 780, {coin(20) ? 0x22u : 0u});
        for (uint32_t c = 0; c < 6; ++c) {
            // A return tween at the f64 zero or below lets an idle channel follow the main frame.
            SetF(a + 220 + 4 * c, coin(50) ? Off() : kZero);
            // A quarter of the channels stay idle but for the return tween set above, which gives
            // IdleFollow channels to act on.
            if (coin(25)) continue;
            SetF(a + 76 + 4 * c, coin(30) ? uni(-0.6, -0.01) : uni(0, 1.1));
            SetF(a + 104 + 4 * c, coin(15) ? Off() : coin(30) ? uni(-0.02, -0.001) : uni(0.1, 6));
            SetF(a + 196 + 4 * c, uni(0.5, 8));
            SetF(a + 308 + 4 * c, uni(0.05, 1.0));
            SetF(a + 336 + 4 * c, uni(0.05, 2));
            SetF(a + 220 + 4 * c, coin(40) ? kZero : coin(30) ? Off() : uni(0.1, 0.9));
            WriteWords(a + 136 + 4 * c, {coin(80) ? 0x600u + c : 0u});
            notes(lists[c], records[c] + 64);
            WriteWords(a + 168 + 4 * c, {records[c]});
            // A filler other than 0 makes the clearing of this byte visible. The loop byte below
            // uses 0x80 to show that any nonzero value counts, not just bit 0.
            WriteGuestU8(a + 45 + c, 0x5A);
            WriteGuestU8(a + 51 + c, 0);
            WriteGuestU8(a + 57 + c, coin(40) ? 0x80 : 0);
            WriteGuestU8(a + 63 + c, coin(60) ? 0x01 : 0);
        }
        if (coin(85)) {
            WriteWords(a + 132, {0x700});
            SetF(a + 72, coin(30) ? uni(-0.5, -0.01) : uni(0, 1.3));
            SetF(a + 100, coin(15) ? kZero : coin(35) ? uni(-0.03, -0.001) : uni(0.1, 7));
            SetF(a + 192, uni(0.5, 9));
            SetF(a + 128, uni(0, 0.4));
            SetF(a + 304, uni(0.1, 1.5));
            SetF(a + 332, coin(40) ? uni(-2.5, -0.2) : uni(0.05, 3));
            // The mask lets through the flags that the main slot reads or sets: 0x100, 0x20, 0x10
            // and 0x8.
            WriteWords(a + 40, {static_cast<uint32_t>(rng()) & 0x138});
            WriteGuestU8(a + 244, static_cast<uint8_t>(rng()));
            WriteWords(a + 248, {coin(70) ? 0x77u : 0u, Bits(uni(0, 2)), 0x3456, 0x4567, 0x5678});
            WriteGuestU8(a + 268, 0xE7);
            SetF(a + 272, uni(0, 1));
            notes(lists[6], main_sequence + 24);
            sequence = coin(85) ? main_sequence : 0;
        } else {
            sequence = 0;
        }
        // One round in ten gets a delta of 2 s or more, long enough to bring many slots to the
        // limit on advances.
        const float delta = coin(10) ? uni(2, 20) : uni(0.001, 0.3);
        Model model = ModelOf(a, mirrored);
        // The order matters: channels, then the main slot, then the idle channels that copy its
        // frame. The calls are compared in this order as well.
        model.Channels(delta);
        model.Main(delta);
        model.IdleFollow();
        Tick(a, delta, 1);
        std::vector<uint8_t> now(400);
        std::memcpy(now.data(), GuestPtr(a), 400);
        // +359 is the last byte of the sixth channel's minimum rate, the highest field that the
        // step uses in this block. Only the first differing byte is reported.
        for (uint32_t o = 40; o < 360; ++o)
            if (now[o] != model.m[o]) {
                ADD_FAILURE() << "round " << round << " byte +" << o << " is " << int(now[o]) << ", model "
                              << int(model.m[o]);
                break;
            }
        ASSERT_EQ(AnimationCalls(), model.calls) << "round " << round;
        events += static_cast<int>(model.calls.size());
        // Counts the rounds with a long delta, about 300 of 3000, and not the slots that really
        // reached the limit. The checks after the loop guard against rounds that exercise too
        // little.
        capped += delta > 2 ? 1 : 0;
        if (HasFailure()) break;
    }
    EXPECT_GT(events, 3000);
    EXPECT_GT(capped, 100);
}

// A one-shot channel: end 0.9, frame 0.8, rate 2.0, delta 0.1: the end with 0.05 s left.
TEST_F(AnimationTest, AOneShotChannelEndsAndIsCleared) {
    const uint32_t a = Animated(false);
    const uint32_t c = 3, record = ChannelRecord({});
    SetF(a + 76 + 4 * c, 0.8f);
    SetF(a + 104 + 4 * c, 2.0f);
    SetF(a + 308 + 4 * c, 0.9f);
    WriteWords(a + 136 + 4 * c, {0x603});
    WriteWords(a + 168 + 4 * c, {record});
    WriteGuestU8(a + 45 + c, 0x33);
    WriteGuestU8(a + 50 + c, 0x44);  // the neighbour byte
    SetF(a + 72, 0.3125f);
    float at_event = -1;
    // Reads the frame while the event is being sent. After the tick the channel has already taken
    // over the main frame, so the clamp to 0.9 could not be seen any more.
    on_event = [&](uint32_t, uint32_t, uint32_t) { at_event = F(a + 76 + 4 * c); };
    Tick(a, 0.1f, 1);
    EXPECT_EQ(at_event, 0.9f);
    EXPECT_EQ(F(a + 76 + 4 * c), 0.3125f) << "idle now, it follows the main frame";
    EXPECT_EQ(ReadGuestU8(a + 51 + c), 1u);
    EXPECT_EQ(ReadGuestU8(a + 50 + c), 0x44u);
    EXPECT_EQ(F(a + 104 + 4 * c), 0.0f);
    EXPECT_EQ(ReadWords(a + 136 + 4 * c, 1)[0], 0u);
    EXPECT_EQ(ReadWords(a + 168 + 4 * c, 1)[0], 0u);
    EXPECT_EQ(ReadGuestU8(a + 45 + c), 0u);
    EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{"end 3"}));
    // The time left, 0.1 x (1.0 - 0.9) / (1.0 - 0.8), goes into one more advance when a
    // handler restarts the channel.
    const double t = 0.1f * (double(R(0.8 + 2.0 * double(0.1f))) - 0.9f) / (R(0.8 + 2.0 * double(0.1f)) - 0.8f);
    EXPECT_NEAR(t, 0.05f, 1e-6f);
    SetF(a + 76 + 4 * c, 0.8f);
    SetF(a + 104 + 4 * c, 2.0f);
    WriteWords(a + 136 + 4 * c, {0x603});
    // The handler writes to the actor in the middle of the tick, so the step has to read rate and
    // end again after the event. The frame goes from 0.9 by 4.0 x 0.05 to about 1.1, short of the
    // new end.
    on_event = [&](uint32_t, uint32_t, uint32_t) { SetF(a + 104 + 4 * c, 4.0f); SetF(a + 308 + 4 * c, 5.0f); };
    Tick(a, 0.1f, 1);
    EXPECT_EQ(F(a + 76 + 4 * c), R(0.9f + 4.0 * t)) << "the new rate runs on with the time left";
    EXPECT_EQ(ReadWords(a + 136 + 4 * c, 1)[0], 0x603u) << "a restarted channel keeps its name";
}

TEST_F(AnimationTest, ALoopingChannelWrapsOnlyAtTheWrapValue) {
    const uint32_t a = Animated(false);
    WriteWords(state_frame + 36, {569});
    // Both starts pass the end at 0.85, reaching 0.87 and 1.07, but only the first began below it
    // and so reports an end.
    for (const float start : {0.82f, 1.02f}) {
        SCOPED_TRACE(start);
        SetF(a + 76, start);
        SetF(a + 104, 0.5f);
        SetF(a + 308, 0.85f);
        WriteWords(a + 136, {0x600});
        WriteGuestU8(a + 51, 0);
        WriteGuestU8(a + 57, 1);
        Tick(a, 0.1f, 1);
        const float n = R(start + 0.5 * double(0.1f));
        if (n < kChannelWrap) {
            EXPECT_EQ(F(a + 76), n) << "below the wrap: kept, no more time";
            EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{"end 0"}));
            EXPECT_EQ(ReadGuestU8(a + 51), 1u);
        } else {
            const double t = 0.1f * (n - kChannelWrap) / (double(n) - start);
            EXPECT_EQ(F(a + 76), R(0.0 + 0.5 * double(t))) << "restarted at 0 with the time left";
            EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{}))
                << "the old frame was past the end: no event";
        }
    }
}

TEST_F(AnimationTest, NotifiesFireNearerFirstAndTogetherOnTheMainSlot) {
    const uint32_t a = Animated(false);
    notify_functions = {{0x510, 0xC0000510}, {0x511, 0xC0000511}, {0x512, 0xC0000512}};
    WriteWords(a + 772, {1});
    // The list is out of order on purpose of the test: the nearest frame has to win over the first
    // entry. 0x512 shares 0.3 with 0x510 and does not fire on a channel.
    WriteWords(a + 168, {ChannelRecord({{0.5f, 0x511}, {0.3f, 0x510}, {0.3f, 0x512}})});
    WriteWords(a + 136, {0x600});
    WriteGuestU8(a + 63, 1);
    SetF(a + 76, 0.1f);
    SetF(a + 104, 5.0f);
    SetF(a + 308, 3.0f);
    Tick(a, 0.2f, 1);
    EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{"find notify 1296", "notify 1296", "find notify 1297",
                                                          "notify 1297"}))
        << "0.3 first (the earlier of the two at 0.3), then 0.5";
    // On the main slot the two at 0.3 fire together, in list order.
    const uint32_t b = Animated(false);
    WriteWords(b + 772, {0});
    // The word at +780 alone is enough to turn notifies on; the channel case above used +772
    // alone.
    WriteWords(b + 780, {1});
    WriteWords(b + 132, {0x700});
    WriteWords(b + 40, {0x20});
    SetF(b + 72, 0.1f);
    SetF(b + 100, 5.0f);
    SetF(b + 304, 3.0f);
    sequence = Sequence({{0.3f, 0x510}, {0.5f, 0x511}, {0.3f, 0x512}});
    Tick(b, 0.2f, 1);
    // Three passes make three lookups: one stops at 0.3, one at 0.5, and the last finds nothing
    // ahead and runs out the time.
    EXPECT_EQ(AnimationCalls(),
              (std::vector<std::string>{"sequence", "find notify 1296", "notify 1296", "find notify 1298",
                                        "notify 1298", "sequence", "find notify 1297", "notify 1297", "sequence"}));
    EXPECT_EQ(Logged("sequence")[0].args, (std::vector<uint32_t>{0x700, 0}));
    // The 0.2 s shrink to 0.16 at the first stop and to 0.12 at the second, and 0.5 + 5 x 0.12
    // gives about 1.1. The expected values repeat the narrowing at each stop, since the comparison
    // is exact.
    const double t1 = 0.2f * (double(R(0.1 + 5.0 * double(0.2f))) - 0.3f) / (double(R(0.1 + 5.0 * double(0.2f))) - 0.1f);
    const float n2 = R(0.3f + 5.0 * double(t1));
    const double t2 = t1 * (double(n2) - 0.5f) / (double(n2) - 0.3f);
    EXPECT_EQ(F(b + 72), R(0.5f + 5.0 * double(t2)));
}

TEST_F(AnimationTest, ASlotAdvancesAtMostFourTimesAFrame) {
    const uint32_t a = Animated(false);
    WriteWords(a + 132, {0x700});
    WriteWords(a + 40, {0x10});
    SetF(a + 72, 0.0f);
    SetF(a + 100, 1.0f);
    SetF(a + 304, 0.5f);
    // At rate 1 each pass uses the time from 0 to kUnit and wraps to 0 with the rest. The fifth
    // pass is refused, so the remaining time is dropped and the frame stays at 0.
    Tick(a, 10.0f, 1);
    EXPECT_EQ(AnimationCalls(), (std::vector<std::string>(4, "main end")));
    EXPECT_EQ(F(a + 72), 0.0f);
    EXPECT_EQ(Logged("sqrt").size(), 0u) << "a positive rate needs no speed";
}

TEST_F(AnimationTest, TweenInEnds) {
    // The main slot keeps the frame reached and adds the start offset.
    const uint32_t a = Animated(false);
    WriteWords(a + 132, {0x700});
    SetF(a + 72, -0.1f);
    SetF(a + 192, 2.0f);
    SetF(a + 128, 0.25f);
    SetF(a + 100, 1.0f);
    SetF(a + 304, 2.0f);
    Tick(a, 0.1f, 1);
    // In numbers: 0.1 reached, 0.05 s left, 0.35 after the offset, and about 0.4 at the end of the
    // tick.
    const float reached = R(-0.1f + 2.0 * double(0.1f));
    const double t = 0.1f * double(reached) / (double(reached) + 0.1f);
    const float shifted = R(double(reached) + 0.25f);
    EXPECT_EQ(F(a + 72), R(shifted + 1.0 * double(t)));
    EXPECT_EQ(ReadGuestU32(a + 128), 0u);
    // A channel's ends at exactly 0.
    const uint32_t b = Animated(false);
    WriteWords(b + 140, {0x601});
    SetF(b + 80, -0.1f);
    SetF(b + 200, 2.0f);
    SetF(b + 108, 1.0f);
    SetF(b + 312, 2.0f);
    Tick(b, 0.1f, 1);
    EXPECT_EQ(F(b + 80), R(0.0 + 1.0 * double(t)));
    // With rate 0 and no name the channel is over; with rate 0 the main slot ends.
    const uint32_t c = Animated(false);
    SetF(c + 80, -0.1f);
    SetF(c + 200, 2.0f);
    WriteGuestU8(c + 46, 9);
    WriteWords(c + 132, {0x700});
    SetF(c + 72, -0.1f);
    SetF(c + 192, 2.0f);
    // All bits but bit 0 are set, which shows that the others do not select the timed form. The
    // time and the last argument of the start are then 0, although +272 holds 0.625.
    Queue(c, 0xFE);
    Tick(c, 0.1f, 1);
    EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{"end 1", "log", "queued 0", "main end"}));
    EXPECT_EQ(ReadGuestU8(c + 52), 1u);
    EXPECT_EQ(ReadGuestU8(c + 46), 0u);
    EXPECT_EQ(ReadGuestU32(c + 40), 0x8u);
    EXPECT_EQ(Logged("queued start")[0].args,
              (std::vector<uint32_t>{0x77, Bits(1.5f), 0x3456, 0x4567, 0x5678, 0xE7, 0, 0}));
    const LoggedCall line = Logged("logf")[0];
    EXPECT_EQ(line.args[0], log_device);
    EXPECT_EQ(ReadWideText(line.args[2]), u"Walk");
    // The value is passed to the log as a double, so it takes two argument words, low word first.
    EXPECT_EQ(std::bit_cast<double>(uint64_t(line.args[3]) | uint64_t(line.args[4]) << 32),
              double(1.5f));
}

TEST_F(AnimationTest, TheTimedQueuedStartLogsTheActorAtState385) {
    const uint32_t a = Animated(false);
    WriteWords(state_frame + 36, {385});
    WriteWords(a + 132, {0x700});
    SetF(a + 72, 0.75f);
    SetF(a + 100, 1.0f);
    SetF(a + 304, 0.8f);
    Queue(a, 0x01);
    Tick(a, 0.1f, 1);
    // The frame goes from 0.75 to 0.85, past the end at 0.8, so this is the one-shot end: the
    // event comes before the follow-up, the reverse of the tween-in case.
    EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{"main end", "log timed", "log actor", "queued 1"}));
    EXPECT_EQ(Logged("queued start")[0].args,
              (std::vector<uint32_t>{0x77, Bits(1.5f), 0x3456, 0x4567, 0x5678, 0xE7, Bits(0.625f), 1}));
    const std::vector<LoggedCall> lines = Logged("logf");
    EXPECT_EQ(ReadWideText(lines[0].args[2]), u"Walk");
    EXPECT_EQ(std::bit_cast<double>(uint64_t(lines[0].args[3]) | uint64_t(lines[0].args[4]) << 32), double(1.5f));
    EXPECT_EQ(std::bit_cast<double>(uint64_t(lines[0].args[5]) | uint64_t(lines[0].args[6]) << 32), double(0.375f))
        << "the minimum rate after the value";
    EXPECT_EQ(lines[1].args[0], log_device);
    EXPECT_EQ(ReadWideText(lines[1].args[2]), u"Hero");
    EXPECT_EQ(ReadGuestU32(a + 40) & 0x108, 0x8u);
}

// Ends both a channel and the main slot in one tick. The done byte, the done flag and the clamped
// frame must appear although no event is sent.
TEST_F(AnimationTest, AMirroredActorSendsNoEndEvents) {
    const uint32_t a = Animated(true);
    SetF(a + 76, 0.8f);
    SetF(a + 104, 2.0f);
    SetF(a + 308, 0.9f);
    WriteWords(a + 136, {0x603});
    WriteWords(a + 132, {0x700});
    SetF(a + 72, 0.75f);
    SetF(a + 100, 1.0f);
    SetF(a + 304, 0.8f);
    Tick(a, 0.1f, 1);
    EXPECT_EQ(AnimationCalls(), (std::vector<std::string>{}));
    EXPECT_EQ(ReadGuestU8(a + 51), 1u);
    EXPECT_EQ(ReadGuestU32(a + 40) & 0x8, 0x8u);
    EXPECT_EQ(F(a + 72), 0.8f);
}

TEST_F(AnimationTest, TheEndEventThunks) {
    const uint32_t a = Animated(false);
    block_words = 1;
    // Called directly, without a tick. The channel number is handed on as the event's parameter,
    // after a zero word; the main slot's thunk has no such parameter.
    CallThiscall(kChannelThunk, a, {0x5});
    ASSERT_EQ(Calls(), (std::vector<std::string>{"find", "event"}));
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{kChannelEndName, 0}));
    EXPECT_EQ(log[1].args, (std::vector<uint32_t>{FunctionOf(kChannelEndName), 0, 5}));
    log.clear();
    CallThiscall(kMainThunk, a);
    ASSERT_EQ(Calls(), (std::vector<std::string>{"find", "event"}));
    EXPECT_EQ(log[1].args, (std::vector<uint32_t>{FunctionOf(kMainEndName), 0}));
}

}  // namespace TW_TEST_FILE_ID
