// The key-pose move step against a model of its passes evaluated here at its rounding
// points (the progress, alpha, the key location, the new location and the delta stored
// as f32, the expressions between in double) on seeded random poses, progress, rates,
// times and move answers; and the edge rows: the end reached with time to spare,
// the key clamps, the eased alpha, failed moves, the end event restarting the move, times
// that move nothing, and the class test.
#include <array>
#include <deque>
#include <random>

#include "movement_fixture.h"

namespace TW_TEST_FILE_ID {

// The step's code runs from kStep up to kNextRoutine, so a return address between the two shows
// that a recorded call was made by the step itself.
constexpr uint32_t kStep = 0xebe50, kNextRoutine = 0xec194;
constexpr uint32_t kClassGlobal = 0x448ba4;
// Byte offsets from the actor's address. Bit 7 of the byte at kFlags is the move's running flag:
// the step makes passes only while it is set.
constexpr uint32_t kFlags = 1012, kProgress = 1052, kRate = 1056, kEased = 1173, kKeyIndex = 1192,
                   kLocationOffset = 1744, kStartLocation = 1756, kOrientationOffset = 1792, kStartOrientation = 1804,
                   kLocation = 620;

// Distinctive image data.
constexpr float kReference = 0.00048828125f, kOne = 1.0000001192f, kEase = 3.0000002384f;

using Vec3 = std::array<float, 3>;
using Rot3 = std::array<uint32_t, 3>;

// The actor's fields that SetPose writes before a run. The tests fill it by position, so the
// member order matters, and an empty {} gives zeros.
struct Pose {
    float progress, rate;
    uint8_t eased;
    Vec3 location, location_offset, start_location;
    Rot3 orientation_offset, start_orientation;
};
struct Move {
    Vec3 delta;
    Rot3 orientation;
};

// Builds an actor and a level whose virtual slots are fakes that record their arguments. A test
// sets a key and a pose, calls Run, then reads the recorded calls and the actor's memory.
class KeyPoseTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // kOne and kEase are the next floats above 1 and 3. A step that used plain 1.0 or 3.0 in
        // place of these words would therefore give different bits from the model.
        WriteFloat(0x22a038, kReference);
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x22f338, kEase);
        WriteWords(0x44862c, {0x0000E2D0});
        FakeScriptEvents();
        FakeRotatorsAndVectors();
        actor = NewObject(2048);
        level = NewObject(256);
        WriteWords(actor + 508, {level});
        class2044 = NewClass(0);
        WriteWords(kClassGlobal, {class2044});
        SetClass(actor, NewClass(class2044));  // a subclass
        for (uint32_t k = 0; k < 8; ++k) {
            keys_location[k] = AllocData(12);
            keys_orientation[k] = AllocData(12);
        }
        // The lambda reads key_count when the step calls it, so a test can change the count after
        // SetUp.
        SetSlot(actor, 53,
                RecordingAt("count", 0, [this](GuestContext*, const std::vector<uint32_t>&) { return key_count; }));
        // The mask keeps a clamped index of -1 inside the eight slots: 0xFFFFFFFF & 7 is 7. The
        // full index is still recorded for the checks.
        SetSlot(actor, 54, RecordingAt("key location", 1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                    return keys_location[a[0] & 7];
                }));
        SetSlot(actor, 55, RecordingAt("key orientation", 1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                    return keys_orientation[a[0] & 7];
                }));
        // The fake move takes 13 words; word 7 points to the collision record, which is copied
        // during the call, before the step can reuse that memory. It hands out the queued answers
        // in order and returns 1 once they run out. It never changes the actor's location, so
        // every pass of a run measures its delta from the same place.
        SetSlot(level, 35, FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                    calls.push_back({"move", c->ecx, ReadGuestU32(c->esp), a});
                    records.push_back(ReadWords(a[7], 11));
                    const uint32_t r = answers.empty() ? 1 : answers.front();
                    if (!answers.empty()) answers.pop_front();
                    return r;
                })));
        RecordEvents(actor);
        // Stands in for a script that starts the move again from its end event: it sets bit 7 and
        // puts the progress back to 0. The request is cleared first, so one run restarts at most
        // once.
        during_event = [this](GuestContext*) {
            if (restart) {
                restart = false;
                WriteGuestU8(actor + kFlags, ReadGuestU8(actor + kFlags) | 0x80);
                WriteFloat(actor + kProgress, 0.0f);
            }
        };
    }
    void SetPose(const Pose& p) {
        WriteFloat(actor + kProgress, p.progress);
        WriteFloat(actor + kRate, p.rate);
        WriteGuestU8(actor + kEased, p.eased);
        for (uint32_t c = 0; c < 3; ++c) {
            WriteFloat(actor + kLocation + 4 * c, p.location[c]);
            WriteFloat(actor + kLocationOffset + 4 * c, p.location_offset[c]);
            WriteFloat(actor + kStartLocation + 4 * c, p.start_location[c]);
            WriteGuestU32(actor + kOrientationOffset + 4 * c, p.orientation_offset[c]);
            WriteGuestU32(actor + kStartOrientation + 4 * c, p.start_orientation[c]);
        }
    }
    // k is the slot of a key after clamping. ExpectModel reads these vectors back from guest
    // memory, so SetKey has to come before it.
    void SetKey(uint32_t k, const Vec3& location, const Rot3& orientation) {
        for (uint32_t c = 0; c < 3; ++c) {
            WriteFloat(keys_location[k] + 4 * c, location[c]);
            WriteGuestU32(keys_orientation[k] + 4 * c, orientation[c]);
        }
    }
    // Clears the earlier calls and records, so that counts taken afterwards belong to this call
    // alone. The queued answers are left in place, and elapsed is passed as its raw float bits.
    void Run(float elapsed) {
        calls.clear();
        records.clear();
        GarbleStack();
        CallThiscall(kStep, actor, {Bits(elapsed)});
    }
    // Decodes the recorded moves and also checks what must be the same in each: the level as
    // receiver, the actor as first argument and five zero words at the end.
    std::vector<Move> Moves() {
        std::vector<Move> out;
        for (const Seen& s : Calls("move")) {
            EXPECT_EQ(s.self, level);
            EXPECT_EQ(s.args[0], actor);
            EXPECT_GT(s.return_address, kStep);
            EXPECT_LT(s.return_address, kNextRoutine);
            for (uint32_t i = 8; i < 13; ++i) EXPECT_EQ(s.args[i], 0u);
            out.push_back({{Float(s.args[1]), Float(s.args[2]), Float(s.args[3])}, {s.args[4], s.args[5], s.args[6]}});
        }
        // Each move's collision record: nothing hit, time 1.0, item -1.
        for (const auto& r : records)
            EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F800000, 0xFFFFFFFF}));
        return out;
    }
    uint32_t Events() { return static_cast<uint32_t>(Calls("event").size()); }

    // The passes as the step makes them, with the move answers given.
    struct Expected {
        std::vector<Move> moves;
        float progress;
        bool moving;
        uint32_t events;
    };
    // Takes the key already clamped and assumes the running flag is set on entry. Each turn of the
    // loop is one pass and one move; the time kept from a pass becomes the elapsed time of the
    // next.
    static Expected Model(Pose p, float elapsed, const Vec3& key_location, const Rot3& key_orientation,
                          std::deque<uint32_t> answer, bool restart_on_end) {
        Expected e{{}, p.progress, true, 0};
        while (e.moving) {
            // Written as a negated greater-than so that NaN also stops the loop.
            if (!(elapsed > kReference)) break;
            const float p0 = e.progress;
            // The end test uses x before it is rounded to float. A negative rate lowers x and
            // never reaches the first branch, and nothing clamps the progress at 0.
            const double x = p0 + static_cast<double>(p.rate) * elapsed;
            float kept, progress;
            if (x > kOne) {
                // The share of the time that lies past the end. From 0.75 at rate 1 with 0.5
                // elapsed, x is 1.25, half of the step is beyond the end, and about 0.25 is kept.
                kept = static_cast<float>(elapsed * ((x - kOne) / (x - p0)));
                progress = kOne;
            } else {
                kept = 0.0f;
                progress = static_cast<float>(x);
            }
            const double q = progress, cube = (q * q) * q;
            // The eased curve is kEase q² - 2q³, used only when the byte is exactly 1. At q = 0.25
            // it gives about 0.156 where the linear alpha is 0.25.
            const float alpha = p.eased == 1 ? static_cast<float>((kEase * q) * q - (cube + cube)) : progress;
            Move m;
            for (int c = 0; c < 3; ++c) {
                // The subtraction wraps in 32 bits and is then read as signed, which gives the
                // short way across zero. From start 0xFFFFF000 to key 0x1000 with no offset, d is
                // 0x2000; at alpha 0.5 the result is 0xFFFFF000 + 0x1000, which wraps to 0.
                const uint32_t d = key_orientation[c] + p.orientation_offset[c] - p.start_orientation[c];
                m.orientation[c] =
                    p.start_orientation[c] +
                    RoundToInt(static_cast<float>(static_cast<double>(static_cast<int32_t>(d)) * alpha));
                // The target, the new location and the delta are each rounded to float separately.
                // Folding them into one double expression could change the last bit, and the
                // comparison is bit for bit.
                const float target = static_cast<float>(static_cast<double>(key_location[c]) + p.location_offset[c]);
                const double start = p.start_location[c];
                const float location = static_cast<float>(start + static_cast<double>(alpha) * (target - start));
                m.delta[c] = static_cast<float>(static_cast<double>(location) - p.location[c]);
            }
            e.moves.push_back(m);
            const uint32_t moved = answer.empty() ? 1 : answer.front();
            if (!answer.empty()) answer.pop_front();
            if (moved != 0) {
                // Progress is stored only after a move that succeeded, so a failed pass leaves the
                // next one starting from the same point.
                e.progress = progress;
                if (progress == kOne) {
                    // The flag is cleared before the event is counted, because the event may set
                    // it again; in the other order a restart would be lost.
                    e.moving = false;
                    ++e.events;
                    if (restart_on_end) {
                        restart_on_end = false;
                        e.moving = true;
                        e.progress = 0.0f;
                    }
                }
            } else if (kept == elapsed) {
                // With the progress already at kOne, x - kOne equals x - p0 and the whole time is
                // kept. Without this break, failing moves would repeat that pass for as long as
                // they failed.
                break;
            }
            // A pass that stops short of the end keeps 0, so the test at the top of the loop ends
            // the call.
            elapsed = kept;
        }
        return e;
    }
    // Runs the model and the step on the same inputs and compares moves, progress, flags and
    // events. The caller must already have written the key index to the actor; key is the index
    // expected after clamping.
    void ExpectModel(const Pose& p, float elapsed, uint32_t key, std::deque<uint32_t> answer, bool restart_on_end) {
        const Vec3 key_location{Float(ReadGuestU32(keys_location[key])), Float(ReadGuestU32(keys_location[key] + 4)),
                                Float(ReadGuestU32(keys_location[key] + 8))};
        const Rot3 key_orientation{ReadGuestU32(keys_orientation[key]), ReadGuestU32(keys_orientation[key] + 4),
                                   ReadGuestU32(keys_orientation[key] + 8)};
        const Expected e = Model(p, elapsed, key_location, key_orientation, answer, restart_on_end);
        SetPose(p);
        WriteGuestU8(actor + kFlags, 0x80 | 0x35);
        answers = answer;
        restart = restart_on_end;
        Run(elapsed);
        const std::vector<Move> moves = Moves();
        ASSERT_EQ(moves.size(), e.moves.size());
        for (size_t i = 0; i < moves.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                // Comparing bits makes a last-place difference or a zero of the other sign count
                // as a failure.
                ASSERT_EQ(Bits(moves[i].delta[c]), Bits(e.moves[i].delta[c])) << "pass " << i << " component " << c;
                ASSERT_EQ(moves[i].orientation[c], e.moves[i].orientation[c]) << "pass " << i << " component " << c;
            }
        ASSERT_EQ(ReadGuestU32(actor + kProgress), Bits(e.progress));
        ASSERT_EQ(ReadGuestU8(actor + kFlags), e.moving ? 0xB5u : 0x35u);  // only bit 7 changes
        ASSERT_EQ(Events(), e.events);
        for (const Seen& s : Calls("event")) {
            // The low half is the word that SetUp wrote at 0x44862c.
            EXPECT_EQ(s.args, (std::vector<uint32_t>{0xF000E2D0, 0, 0}));
            EXPECT_GT(s.return_address, kStep);
            EXPECT_LT(s.return_address, kNextRoutine);
        }
        for (const Seen& s : Calls("key location")) ASSERT_EQ(s.args[0], key);
        for (const Seen& s : Calls("key orientation")) ASSERT_EQ(s.args[0], key);
        // The count is asked for once per call, however many passes follow.
        ASSERT_EQ(Calls("count").size(), 1u);
    }

    // key_count acts as the highest valid index, not as a number of keys: with 5, the indices 0 to
    // 5 pass unclamped.
    uint32_t actor = 0, level = 0, class2044 = 0, key_count = 5;
    uint32_t keys_location[8] = {}, keys_orientation[8] = {};
    std::vector<std::vector<uint32_t>> records;
    std::deque<uint32_t> answers;
    bool restart = false;
};

// Gives a magnitude between scale and twice scale with a random sign. The lowest mantissa bit is
// always set, so that products and sums need rounding and a misplaced rounding point shows.
float Full(std::mt19937& rng, float scale) {
    const uint32_t mantissa = (rng() & 0x7FFFFF) | 1;
    return scale * (1.0f + static_cast<float>(mantissa) / 8388608.0f) * ((rng() & 1) ? 1.0f : -1.0f);
}
Pose RandomPose(std::mt19937& rng) {
    Pose p;
    p.progress = static_cast<float>(rng() % 1000000) / 1000003.0f;
    p.rate = std::abs(Full(rng, 0.75f));  // before its sign: the operands of * have no order
    p.rate *= (rng() % 8) == 0 ? -1.0f : 1.0f;
    // About half the poses are eased; the others get a random byte, which should be linear unless
    // it happens to be 1.
    p.eased = (rng() & 1) ? 1 : static_cast<uint8_t>(rng());
    for (int c = 0; c < 3; ++c) {
        p.location[c] = Full(rng, 300.0f);
        p.location_offset[c] = Full(rng, 10.0f);
        p.start_location[c] = Full(rng, 200.0f);
        p.orientation_offset[c] = rng() & 0x3FFFF;
        p.start_orientation[c] = rng();
    }
    return p;
}

TEST_F(KeyPoseTest, PassesMatchTheModelOnRandomPoses) {
    std::mt19937 rng(0x6B657950);
    for (int n = 0; n < 2500; ++n) {
        SCOPED_TRACE(n);
        const Pose p = RandomPose(rng);
        const uint32_t key = rng() % 6;
        key_count = 5;
        WriteGuestU32(actor + kKeyIndex, key);
        // Function arguments have no fixed order of evaluation, but a braced list runs left to
        // right. Drawing the location in its own statement keeps the seeded sequence the same for
        // every compiler.
        const std::array<float, 3> where{Full(rng, 250.0f), Full(rng, 250.0f), Full(rng, 250.0f)};  // before the turn
        SetKey(key, where, {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())});
        std::deque<uint32_t> answer;
        // A quarter of the answers are failures. The successes are 0x100, 0x200 or 0x400, whose
        // low byte is 0, so a step that tested only that byte would take them for failures.
        for (int i = 0; i < 6; ++i) answer.push_back((rng() % 4) == 0 ? 0 : 0x100u << (rng() % 3));
        const float elapsed = std::abs(Full(rng, 0.25f));
        ExpectModel(p, elapsed, key, answer, (rng() % 5) == 0);
    }
}

TEST_F(KeyPoseTest, EndReachedWithTimeToSpareSendsTheEventOnce) {
    // Progress 0.9, rate 1.0, elapsed 0.5: one pass to the end; the 0.4 left is not used.
    SetKey(2, {10, 20, 30}, {0x1000, 0x2000, 0x3000});
    WriteGuestU32(actor + kKeyIndex, 2);
    const Pose p{0.9f, 1.0f, 0, {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    ExpectModel(p, 0.5f, 2, {}, false);
    // x comes to about 1.4, but the stored progress is the end value itself. The time left is well
    // above kReference; it is the cleared flag that prevents a second pass.
    EXPECT_EQ(ReadGuestU32(actor + kProgress), Bits(kOne));
    EXPECT_EQ(Events(), 1u);
    EXPECT_EQ(Calls("move").size(), 1u);
    // The pose at alpha one: the key itself.
    EXPECT_EQ(Moves()[0].orientation, (Rot3{0x1000, 0x2000, 0x3000}));
}

TEST_F(KeyPoseTest, KeyIndexIsClampedToZeroAndTheCount) {
    key_count = 4;
    struct Case {
        uint32_t index, key;
    };
    // 0xFFFFFFFD is -3 as a signed index and goes to 0, 9 comes down to 4, and 4 itself is allowed
    // because the count is inclusive.
    for (const Case& k : {Case{0xFFFFFFFD, 0}, Case{4, 4}, Case{9, 4}, Case{3, 3}, Case{0, 0}}) {
        SetKey(k.key, {1.5f, 2.5f, 3.5f}, {7, 8, 9});
        WriteGuestU32(actor + kKeyIndex, k.index);
        ExpectModel({0.25f, 1.0f, 0, {}, {}, {}, {}, {}}, 0.125f, k.key, {}, false);
        EXPECT_EQ(Calls("key location").size(), 1u) << k.index;
    }
    // The compare with the count is signed: a count of -1 (no keys, as a highest index)
    // takes every index from 0 up to the count itself.
    key_count = 0xFFFFFFFF;
    WriteGuestU32(actor + kKeyIndex, 2);
    // Set up by hand, since ExpectModel uses its key to index the eight host slots and 0xFFFFFFFF
    // would be out of range.
    SetPose({0.25f, 1.0f, 0, {}, {}, {}, {}, {}});
    WriteGuestU8(actor + kFlags, 0x80);
    Run(0.125f);
    ASSERT_EQ(Calls("key location").size(), 1u);
    EXPECT_EQ(Calls("key location")[0].args[0], 0xFFFFFFFFu);
    EXPECT_EQ(Calls("key orientation")[0].args[0], 0xFFFFFFFFu);
}

TEST_F(KeyPoseTest, EasedAlphaReadsOnlyItsByte) {
    // p = 0.5: alpha = c x 0.25 - 0.25, the key's x one unit from a start at 0.
    SetKey(1, {1, 0, 0}, {0, 0, 0});
    WriteGuestU32(actor + kKeyIndex, 1);
    const Pose p{0.25f, 1.0f, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // With 0xFF on both sides, a read wider than one byte would not equal 1 and the alpha would
    // come out linear.
    WriteGuestU8(actor + kEased - 1, 0xFF);
    WriteGuestU8(actor + kEased + 1, 0xFF);
    SetPose(p);
    WriteGuestU8(actor + kFlags, 0x80);
    Run(0.25f);
    ASSERT_EQ(Moves().size(), 1u);
    EXPECT_EQ(Bits(Moves()[0].delta[0]), Bits(static_cast<float>(kEase * 0.25 - 0.25)));
    // Any other value of the byte is linear.
    for (uint8_t eased : {0, 2, 0x81}) {
        // The run before stored a progress of 0.5, so the pose has to be written again for each
        // value.
        SetPose({0.25f, 1.0f, eased, {}, {}, {}, {}, {}});
        WriteGuestU8(actor + kFlags, 0x80);
        Run(0.25f);
        EXPECT_EQ(Moves()[0].delta[0], 0.5f) << int(eased);
    }
}

TEST_F(KeyPoseTest, FailedMovesKeepTheProgress) {
    SetKey(0, {5, 6, 7}, {1, 2, 3});
    WriteGuestU32(actor + kKeyIndex, 0);
    // Short of the end: one pass, the progress and the flag as they were.
    ExpectModel({0.25f, 1.0f, 0, {}, {}, {}, {}, {}}, 0.125f, 0, {0}, false);
    EXPECT_EQ(ReadGuestU32(actor + kProgress), Bits(0.25f));
    EXPECT_EQ(Calls("move").size(), 1u);
    // Past the end: the kept time is tried again while the moves fail.
    ExpectModel({0.5f, 1.0f, 0, {}, {}, {}, {}, {}}, 1.0f, 0, {0, 0, 0}, false);
    // The first pass has x = 1.5 and keeps just under 0.5. The second then reaches just under
    // kOne, which is not past the end, so it keeps 0 and the third answer is never used.
    EXPECT_EQ(Calls("move").size(), 2u);
    // At the end already: a failed pass that kept all its time ends the call.
    ExpectModel({kOne, 1.0f, 0, {}, {}, {}, {}, {}}, 0.5f, 0, {0, 0, 0, 0}, false);
    EXPECT_EQ(Calls("move").size(), 1u);
}

TEST_F(KeyPoseTest, EndEventThatRestartsTheMoveSpendsTheKeptTime) {
    SetKey(3, {50, 60, 70}, {100, 200, 300});
    WriteGuestU32(actor + kKeyIndex, 3);
    // The first pass reaches 1.25 and keeps about 0.25. The event puts the progress back to 0, and
    // the second pass spends the kept time to end near 0.25, too short for another event.
    ExpectModel({0.75f, 1.0f, 0, {}, {}, {}, {}, {}}, 0.5f, 3, {}, true);
    EXPECT_EQ(Calls("move").size(), 2u);
    EXPECT_EQ(Events(), 1u);
}

TEST_F(KeyPoseTest, TimesThatMoveNothing) {
    // The compare is strict, so a time equal to kReference does not move either.
    for (float elapsed : {0.0f, -0.5f, kReference, std::nanf("")}) {
        SetPose({0.25f, 1.0f, 0, {}, {}, {}, {}, {}});
        WriteGuestU8(actor + kFlags, 0x80);
        Run(elapsed);
        EXPECT_TRUE(Calls("move").empty()) << elapsed;
        EXPECT_EQ(ReadGuestU32(actor + kProgress), Bits(0.25f));
    }
    // Just above the reference constant moves.
    Run(std::nextafter(kReference, 1.0f));
    EXPECT_EQ(Calls("move").size(), 1u);
    // The flag clear: nothing at all past the key count.
    WriteGuestU8(actor + kFlags, 0x7F);
    Run(0.5f);
    EXPECT_TRUE(Calls("move").empty());
    EXPECT_EQ(Calls("count").size(), 1u);
}

TEST_F(KeyPoseTest, OtherClassesAreLeftAloneAndTheClassRegistersOnFirstUse) {
    // Two levels of classes, neither of them class2044, so the search up the parents has to reach
    // the root and fail. Not even the key count is asked for.
    SetClass(actor, NewClass(NewClass(0)));
    WriteGuestU8(actor + kFlags, 0x80);
    Run(0.5f);
    EXPECT_TRUE(calls.empty());
    // Registered and linked when the global is still 0.
    WriteWords(kClassGlobal, {0});
    const uint32_t fresh = NewClass(0);
    std::vector<uint32_t> order;
    Fake(0xb6a50, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             order.push_back(a[0]);
             return fresh;
         }));
    Fake(0xb68b0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             // Records the global's value at the moment of the second call. Finding fresh there
             // shows that the step stored the new class before making this call.
             order.push_back(ReadGuestU32(kClassGlobal));
             return 0u;
         }));
    // The actor now descends from fresh, so the move below happens only if the class test uses the
    // newly registered class. The running flag is still set from above.
    SetClass(actor, NewClass(fresh));
    SetPose({0.25f, 1.0f, 0, {}, {}, {}, {}, {}});
    Run(0.125f);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x230498, fresh}));
    EXPECT_EQ(Calls("move").size(), 1u);
}

// The text catch throws the caught text (ebp-0x18) again from ebp-0x14; the name funclet
// adds the step's name and rethrows.
TEST_F(KeyPoseTest, GuardFuncletsRethrowTheTextOrAddTheName) {
    const uint32_t ebp = kStackTop - 0x80;
    WriteWords(ebp - 0x18, {0x7E47C194});
    GuestThrowReachedHost t = EnterUntilThrow(0xec194, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, ebp - 0x14);
    EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E47C194u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    // The first funclet ends with its throw call, so the return address is also where the second
    // funclet begins.
    EXPECT_EQ(t.return_address, 0xec1a8u);
    // Drops what the first funclet recorded, so the count below covers the second alone.
    history.clear();
    t = EnterUntilThrow(0xec1a8, ebp, ebp - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x251b34u);
    EXPECT_EQ(t.return_address, 0xec1a8u + 0x1b);
}

}  // namespace TW_TEST_FILE_ID
