// The fixture of the ribbon actor's file: the game data the routines read (each constant its
// own value, the texts, the devices, the event name), recording fakes of the mesh's callees
// (the name table, the three classes' registrations, links and constructors, the
// allocation), of the event lookup and the actor's event virtual, the log, the actor base
// clean-up and the vector construction (which runs the element constructor it is given);
// actors with their level; models of the edge spline and of the update evaluated at the
// rounding points their rules give; a script frame for the natives; and the numpy
// references (ribbon_reference.py).
#pragma once
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

class RibbonFixture : public EngineFixture {
protected:
    static constexpr uint32_t kEnsure = 0x13c7f0;  // ribbon_mesh_ensure, which the tests of each routine run
    static constexpr uint32_t kNameFind = 0x33280, kAllocate = 0x3e480, kReleaseOwned = 0x741c0,
                              kFindFunction = 0x37290, kLogf = 0x2f910, kVectorCtor = 0x11120, kFullName = 0x36be0;
    // The mesh's three classes: global, registration, link, constructor, size, the vtable
    // the constructor stores, the name text, the array {data, count, max} it leaves empty.
    struct MeshClass {
        uint32_t global, registration, link, construct, size, vtable, name_text, array;
    };
    static constexpr MeshClass kMeshClasses[3] = {{0x448fa4, 0x102100, 0xfcad0, 0x1014b0, 236, 0x253390, 0x25a910, 92},
                                                  {0x448c48, 0xe91f0, 0xe6740, 0xbfa90, 72, 0x24e7d8, 0x25a8f4, 60},
                                                  {0x448c4c, 0xe8da0, 0xe5dd0, 0xbf180, 56, 0x24e728, 0x25a8d8, 44}};
    static constexpr uint32_t kPackage = 0x230498, kAllocateFlags = 0x04000000;
    static constexpr uint32_t kErrorDevice = 0x0E770194, kLogDevice = 0x0D060190;
    static constexpr uint32_t kEventNameGlobal = 0x449b00, kEventName = 0x4E0B00;
    static constexpr uint32_t kFile = 0x25a858, kOuterExpression = 0x25a838;
    static constexpr uint32_t kCleanupName = 0x25a80c, kUpdateName = 0x25a928, kAlphaNativeName = 0x25a998;
    static constexpr uint32_t kTooManyFormat = 0x25a898, kUnknownModeFormat = 0x25a958;
    static constexpr uint32_t kSectionWord = 0x5EC70768;
    static constexpr uint32_t kVertexWords = 11, kSampleFloats = 6, kEntries = 38, kRing = 35;
    static constexpr uint32_t kNativeTable = 0x2f5b80;
    static constexpr uint8_t kFirstOpcode = 0x40, kEndByte = 0x16;

    // The constants of the spline, the update and the alpha. K2 and the edge mean share
    // 0x22f334; KR and KS share 0x2311c8.
    struct Constants {
        float three, sixth, half, four;
        double rounding;
        float cut_one, alpha_scale;
        double limit;
        float far;
    };
    static constexpr Constants kDistinct{2.8125f, 0.171875f, 0.4375f, 4.3125f, 0.53125,
                                         0.96875f, 251.5f, 2.6875, 0.3359375f};
    // The values that make the coefficients those of the uniform cubic B-spline.
    static constexpr Constants kBSpline{3.0f, 1.0f / 6.0f, 0.5f, 4.0f, 0.5, 0.96875f, 251.5f, 2.6875, 0.3359375f};

    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    static float Float(uint32_t w) { return std::bit_cast<float>(w); }
    static float F32At(uint32_t a) { return ReadGuest<float>(a); }
    static uint32_t NameOf(uint32_t text) { return 0x00A10000 | (text & 0xFFFF); }
    static uint32_t FunctionFor(uint32_t name) { return 0xF0000000 | name; }
    static uint32_t FullName(uint32_t object) { return object ^ 0x0F000000; }

    // A call a fake recorded: the routine (or the slot's byte offset), its this, its
    // arguments and what it saw.
    struct Step {
        uint32_t routine, self;
        std::vector<uint32_t> args;
        bool operator==(const Step&) const = default;
    };

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kHistoryAppend, Recorder(4, &history));
        WriteConstants(kDistinct);
        WriteText(kFile, "Ribbon.cpp");
        WriteText(kOuterExpression, "Mesh->Outer==this");
        for (uint32_t text : {kMeshClasses[0].name_text, kMeshClasses[1].name_text, kMeshClasses[2].name_text})
            WriteWideText(text, u"Rib");
        WriteWideText(kCleanupName, u"Destroy");
        WriteWideText(kUpdateName, u"Update");
        WriteWideText(kAlphaNativeName, u"SetAlpha");
        WriteWideText(kTooManyFormat, u"n!");
        WriteWideText(kUnknownModeFormat, u"mode?");
        WriteWideText(0x229994, u"%s");
        WriteText(0x22f488, "%s %s %d");
        WriteText(kPackage, "Engine");
        WriteWords(0x296194, {kErrorDevice});
        WriteWords(0x296190, {kLogDevice});
        WriteWords(kEventNameGlobal, {kEventName});

        Fake(kNameFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 names.push_back({kNameFind, c->ecx, {a[0], a[1]}});
                 WriteGuestU32(c->ecx, NameOf(a[0]));
                 return c->ecx;
             }));
        for (uint32_t k = 0; k < 3; ++k) {
            const MeshClass& m = kMeshClasses[k];
            class_records[k] = AllocData(64);
            Fake(m.registration, Cdecl(1, [this, k, m](GuestContext*, const std::vector<uint32_t>& a) {
                     steps.push_back({m.registration, 0, {a[0]}});
                     return class_records[k];
                 }));
            Fake(m.link, Cdecl(0, [this, m](GuestContext*, const std::vector<uint32_t>&) {
                     steps.push_back({m.link, 0, {ReadGuestU32(m.global)}});
                     return 0u;
                 }));
            Fake(m.construct, Stdcall(0, [this, m](GuestContext* c, const std::vector<uint32_t>&) {
                     steps.push_back({m.construct, c->ecx, {}});
                     WriteGuestU32(c->ecx, m.vtable);
                     WriteWords(c->ecx + m.array, {0, 0, 0});
                     return c->ecx;
                 }));
        }
        Fake(kAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 steps.push_back({kAllocate, 0, a});
                 for (uint32_t k = 0; k < 3; ++k) {
                     if (a[0] != class_records[k]) continue;
                     if (static_cast<int>(k) == failing_class) return 0u;
                     const uint32_t object = AllocData(kMeshClasses[k].size);
                     WriteGuestU32(object + 24, a[1]);
                     return object;
                 }
                 ADD_FAILURE() << "an allocation of another class " << std::hex << a[0];
                 return 0u;
             }));
        Fake(kReleaseOwned, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back({kReleaseOwned, c->ecx, {ReadGuestU32(c->ecx + 776)}});
                 PassHostGuardsAt(c, kReleaseOwned);
                 return 0u;
             }));
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back({kFindFunction, c->ecx, {a[0], a[1]}});
                 return FunctionFor(a[0]);
             }));
        Fake(kLogf, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 if (on_log) on_log();
                 PassHostGuardsAt(c, kLogf);
                 return 0u;
             }));
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return FullName(c->ecx); }));
        // The vector construction runs the constructor it is given on each element.
        Fake(kVectorCtor, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 vector_ctors.push_back(a);
                 const GuestFunction construct = LookupGuestFunction(a[3]);
                 if (construct == nullptr) {
                     ADD_FAILURE() << "no element constructor at " << std::hex << a[3];
                     return 0u;
                 }
                 for (uint32_t e = 0; e < a[2]; ++e) {
                     const uint32_t element = a[0] + a[1] * e, esp = c->esp, edx = c->edx;
                     c->ecx = element;
                     c->esp -= 4;
                     WriteGuestU32(c->esp, 0x11144);
                     construct(c);
                     EXPECT_EQ(c->esp, esp);
                     EXPECT_EQ(c->eax, element);
                     EXPECT_EQ(c->edx, edx);
                 }
                 return c->eax;
             }));

        actor_vtable = AllocData(64 * 4);
        for (uint32_t i = 0; i < 64; ++i) WriteGuestU32(actor_vtable + 4 * i, 0xDEAD0000 + i);
        WriteWords(actor_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({16, c->ecx, {a[0], a[1] != 0 ? ReadGuestU32(a[1]) : 0xBADu, a[2]}});
                       if (on_event) on_event();
                       PassHostGuardsAt(c, 16);
                       return 0u;
                   }))});
    }

    void WriteConstants(const Constants& k) {
        WriteFloat(0x22f338, k.three);
        WriteFloat(0x25a890, k.sixth);
        WriteFloat(0x22f334, k.half);
        WriteFloat(0x23e1a0, k.four);
        WriteDouble(0x2311c8, k.rounding);
        WriteFloat(0x22f1d4, k.cut_one);
        WriteFloat(0x23db40, k.alpha_scale);
        WriteDouble(0x2311d0, k.limit);
        WriteFloat(0x22a038, k.far);
        constants = k;
    }

    // An actor of W columns and H rows at a location of its own, with a level whose
    // engine's +76 is `render` (0: none); the words the mesh's ensure clears hold values of
    // their own.
    uint32_t NewActor(uint32_t columns, uint32_t rows, uint32_t render = 0) {
        const uint32_t a = AllocData(2048), level = AllocData(64), engine = AllocData(128);
        WriteWords(a, {actor_vtable});
        WriteGuestU32(a + 508, level);
        WriteGuestU32(level + 56, engine);
        WriteGuestU32(engine + 76, render);
        WriteGuestU32(a + 40, 0x00F000F6);
        WriteGuestU32(a + 100, 0x100100);
        WriteWords(a + 620, {Bits(130.25f), Bits(-47.5f), Bits(12.125f), 0x632632, 0x636636, 0x640640});
        WriteWords(a + 768, {kSectionWord, 0x772772, 0});  // no mesh yet
        WriteGuestU32(a + 916, 0x00F0000F);
        WriteGuestU32(a + 1080, columns);
        WriteGuestU32(a + 1084, rows);
        WriteGuestU8(a + 1944, 0xF0);
        return a;
    }
    static uint32_t Mesh(uint32_t actor) { return ReadGuestU32(actor + 776); }
    static uint32_t VertexContainer(uint32_t actor) { return ReadGuestU32(Mesh(actor) + 84); }
    static uint32_t VertexData(uint32_t actor) { return ReadGuestU32(VertexContainer(actor) + 60); }
    static uint32_t Revision(uint32_t actor) { return ReadGuestU32(VertexContainer(actor) + 40); }
    // The W H vertices' words, and each word its own value.
    std::vector<uint32_t> Vertices(uint32_t actor) {
        return ReadWords(VertexData(actor), kVertexWords * Columns(actor) * Rows(actor));
    }
    void FillVertices(uint32_t actor, uint32_t seed) {
        const uint32_t data = VertexData(actor), n = kVertexWords * Columns(actor) * Rows(actor);
        for (uint32_t w = 0; w < n; ++w) WriteGuestU32(data + 4 * w, 0x5E000000 | seed << 16 | w);
    }
    static uint32_t Columns(uint32_t actor) { return ReadGuestU32(actor + 1080); }
    static uint32_t Rows(uint32_t actor) { return ReadGuestU32(actor + 1084); }

    // ---- the models ----

    // A FIST conversion under the control word's rounding field.
    static uint32_t RoundToInteger(double v, uint16_t control) {
        double r = v;
        switch ((control >> 10) & 3) {
            case 0: r = std::nearbyint(v); break;
            case 1: r = std::floor(v); break;
            case 2: r = std::ceil(v); break;
            default: r = std::trunc(v); break;
        }
        if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
        return static_cast<uint32_t>(static_cast<int32_t>(r));
    }
    // The point of segment i of one edge (control points b[i-1..i+2] at the float offset
    // `point` of each six-float sample) at j / count: the coefficients rounded to f32, the
    // cubic in double, stored as f32.
    void SegmentPoint(const std::vector<float>& b, uint32_t i, uint32_t point, uint32_t j, uint32_t count,
                      float out[3]) const {
        const double k3 = constants.three, k6 = constants.sixth, k2 = constants.half, k4 = constants.four;
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const double p0 = b[6 * (i - 1) + point + axis], p1 = b[6 * i + point + axis],
                         p2 = b[6 * (i + 1) + point + axis], p3 = b[6 * (i + 2) + point + axis];
            const float c3 = static_cast<float>(k6 * (p3 + (k3 * (p1 - p2) - p0)));
            const float c2 = static_cast<float>(k2 * ((p0 - (p1 + p1)) + p2));
            const float c1 = static_cast<float>(k2 * (p2 - p0));
            const float c0 = static_cast<float>(k6 * ((k4 * p1 + p2) + p0));
            const double t = static_cast<double>(static_cast<int32_t>(j)) / static_cast<int32_t>(count);
            out[axis] = static_cast<float>(((c3 * t + c2) * t + c1) * t + c0);
        }
    }
    // The two edges written into the vertex words: A[1..n], B[0..n+1] (six floats each).
    // Rows outside 0..H-1 and grids of no column are left alone, and the last four rows
    // copy row H - 5 only from H = 5 on; r and the row sums wrap at 32 bits.
    void SplineModel(std::vector<uint32_t>& v, int32_t columns, int32_t rows, const std::vector<float>& a,
                     const std::vector<float>& b, int32_t n, uint16_t control = 0x027F) const {
        if (columns < 1) return;
        auto word = [&](int32_t row, int32_t column) { return kVertexWords * (row * columns + column); };
        for (const bool last : {true, false}) {
            const int32_t column = last ? columns - 1 : 0;
            const uint32_t point = last ? 3 : 0;
            uint32_t r = 0;
            for (int32_t i = 1; i < n; ++i) {
                const double share = static_cast<float>(constants.rounding +
                                                        (rows - 1) * (static_cast<double>(a[i + 1]) - a[i]));
                uint32_t count = RoundToInteger(share, control);
                if (last && static_cast<int32_t>(r + count) > rows) count = static_cast<uint32_t>(rows) - r + 1;
                for (uint32_t j = 0; static_cast<int32_t>(j) < static_cast<int32_t>(count); ++j) {
                    const int32_t row = static_cast<int32_t>(r + j);
                    if (row >= rows) break;
                    if (row < 0) continue;
                    float p[3];
                    SegmentPoint(b, i, point, j, count, p);
                    for (uint32_t axis = 0; axis < 3; ++axis) v[word(row, column) + axis] = Bits(p[axis]);
                }
                r += count;
            }
            if (rows >= 5)
                for (int32_t row = rows - 4; row < rows; ++row)
                    for (uint32_t axis = 0; axis < 3; ++axis)
                        v[word(row, column) + axis] = v[word(rows - 5, column) + axis];
        }
    }

    // The update's rebuild from the ring (35 samples of six floats), the head, the count,
    // the ribbon flags, the location and the maximum length: S and T as the update leaves
    // them in its frame, the count, the length, and the ring after the cut.
    struct Rebuild {
        std::vector<float> s, t;
        uint32_t count = 0;
        bool cut = false;
        float length = 0;
        std::vector<float> ring;
    };
    static double Distance(const float* u, const float* v) {
        double sum = 0;
        for (uint32_t axis = 0; axis < 3; ++axis) sum += (static_cast<double>(u[axis]) - v[axis]) * (static_cast<double>(u[axis]) - v[axis]);
        return std::sqrt(static_cast<double>(static_cast<float>(sum)));
    }
    Rebuild RebuildModel(std::vector<float> ring, int32_t head, int32_t count, uint8_t flags, const float location[3],
                         float most) const {
        Rebuild m;
        m.s.assign(6 * kEntries, 0.0f);
        m.t.assign(kEntries, 0.0f);
        if (count > 35) count = 35;
        const bool relative = (flags & 2) == 0;
        auto sample = [&](int32_t k) { return &m.s[6 * k]; };
        for (int32_t k = 0; k < count; ++k) {
            const int32_t index = (head - k + 35) % 35;
            for (uint32_t i = 0; i < 6; ++i)
                sample(k + 1)[i] = relative ? static_cast<float>(static_cast<double>(ring[6 * index + i]) - location[i % 3])
                                            : ring[6 * index + i];
        }
        double length = 0;
        for (int32_t k = 0; k + 2 <= count; ++k) {
            float *near = sample(k + 1), *far = sample(k + 2);
            const double q = Distance(far + 3, near + 3), p = Distance(far, near);
            const double d = static_cast<double>(constants.half) * (q + p);
            length += d;
            if (length >= most) {
                count = k + 2;
                m.cut = true;
                const double f = constants.cut_one - (length - most) / d;
                for (uint32_t i = 0; i < 6; ++i)
                    far[i] = static_cast<float>(near[i] + (static_cast<double>(far[i]) - near[i]) * f);
                const int32_t index = (head - (k + 1) + 35) % 35;
                for (uint32_t i = 0; i < 6; ++i)
                    ring[6 * index + i] = relative ? static_cast<float>(static_cast<double>(far[i]) + location[i % 3]) : far[i];
                break;
            }
        }
        m.count = static_cast<uint32_t>(count);
        m.length = static_cast<float>(length);
        for (int32_t i = 2; i < count; ++i)
            m.t[i] = static_cast<float>(m.t[i - 1] + Distance(sample(i) + 3, sample(i - 1) + 3) / length);
        for (int32_t i = count; i < static_cast<int32_t>(kEntries); ++i) m.t[i] = 1.0f;
        for (uint32_t i = 0; i < 6; ++i)
            sample(0)[i] = static_cast<float>(sample(1)[i] + (static_cast<double>(sample(1)[i]) - sample(2)[i]));
        for (uint32_t i = 0; i < 6; ++i) sample(count + 1)[i] = sample(count + 2)[i] = sample(count)[i];
        m.ring = ring;
        return m;
    }

    // ---- the natives ----

    // Runs a native on `self` through a frame whose object is `self`: one opcode per
    // parameter (its handler writes the given word into the buffer after recording what the
    // buffer held), then the end byte. Returns the frame.
    uint32_t RunNative(uint32_t entry, uint32_t self, const std::vector<uint32_t>& params) {
        if (bytecode == 0) {
            bytecode = AllocData(0x100);
            frame = AllocData(32);
            node = AllocData(128);
            result = AllocData(16);
        }
        code = bytecode + 0x30;
        WriteWords(node + 72, {bytecode});
        WriteWords(frame, {0xF0F0F0F0, node, self, code});
        WriteWords(result, {0xFEEDFACE});
        for (uint32_t i = 0; i < params.size(); ++i) {
            WriteGuestU8(code + i, kFirstOpcode + i);
            while (handlers.size() <= i) {
                const uint32_t k = static_cast<uint32_t>(handlers.size());
                handlers.push_back(FakeAt(Stdcall(2, [this, k](GuestContext* c, const std::vector<uint32_t>& a) {
                    parameter_steps.push_back({k, c->ecx, {a[0], ReadGuestU32(a[1])}});
                    WriteGuestU32(a[1], current_params[k]);
                    PassHostGuardsAt(c, 0x100 + k);
                    return 0u;
                })));
            }
            WriteWords(kNativeTable + 4 * (kFirstOpcode + i), {handlers[i]});
        }
        WriteGuestU8(code + static_cast<uint32_t>(params.size()), kEndByte);
        current_params = params;
        parameter_steps.clear();
        CallThiscall(entry, self, {frame, result});
        return frame;
    }

    // ---- the references ----

    // Runs ribbon_reference.py over the queries; its output lines.
    static std::vector<std::string> Reference(const std::string& queries) {
        char path[] = "/tmp/ribbon_reference_XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, queries.data(), queries.size()), static_cast<ssize_t>(queries.size()));
        ::close(fd);
        FILE* p = ::popen(("python3 " RIBBON_REFERENCE " < " + std::string(path)).c_str(), "r");
        std::vector<std::string> lines;
        char buffer[512];
        while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) lines.emplace_back(buffer);
        EXPECT_EQ(p != nullptr ? ::pclose(p) : -1, 0);
        ::unlink(path);
        return lines;
    }
    static std::string Hex(float f) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", Bits(f));
        return text;
    }

    Constants constants = kDistinct;
    uint32_t class_records[3] = {};
    int failing_class = -1;
    uint32_t actor_vtable = 0;
    uint32_t bytecode = 0, frame = 0, node = 0, result = 0, code = 0;
    std::vector<uint32_t> handlers, current_params;
    std::vector<Step> names, steps, lookups, events, parameter_steps;
    std::vector<std::vector<uint32_t>> logs, vector_ctors;
    std::function<void()> on_log, on_event;
};
