/*
 * Turns a guest format text into a host string in one pass, handing numeric conversions to the
 * host's snprintf one at a time. Each conversion is rebuilt as a small spec of flags, limited
 * field sizes and a length prefix that suits the host type. A moving guest address supplies the
 * arguments, advancing 4 bytes, or 8 for doubles and 64-bit integers, so a wrong step would shift
 * each later argument.
 */
#include "kernel/guest_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/rtl.h"
#include "runtime/guest_memory.h"

namespace {

constexpr size_t kScratchBytes = 512;
constexpr uint32_t kMaxWideUnits = 4096;

// The value's type must match the conversion in the spec, because the compiler cannot check a spec
// built at run time. snprintf returns the full length even when it cuts the text: "%600d" gives
// 600, and 511 characters are appended. A negative result adds nothing.
template <class T>
void AppendFormatted(std::string* out, const std::string& spec, T value) {
    char scratch[kScratchBytes];
    int n = std::snprintf(scratch, sizeof scratch, spec.c_str(), value);
    if (n > 0) out->append(scratch, std::min<size_t>(static_cast<size_t>(n), sizeof scratch - 1));
}

// Only the first 511 characters of a conversion are kept, and those are the same for
// any width or precision from 4096 up; the host's printf would spend seconds and
// gigabytes on a guest's "%.999999999f".
constexpr uint64_t kLargestFieldSize = 4096;

// Works on the runs between dots and keeps the dots: "10.99999" becomes "10.4096", while "00005"
// has one significant digit and stays. Counting digits first means std::stoull sees at most four,
// so it cannot overflow.
std::string LimitFieldSizes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '.') {
            out += text[i++];
            continue;
        }
        size_t run_end = text.find('.', i);
        if (run_end == std::string::npos) run_end = text.size();
        std::string digits = text.substr(i, run_end - i);
        size_t significant = digits.find_first_not_of('0');
        bool large = significant != std::string::npos &&
                     (digits.size() - significant > 4 || std::stoull(digits.substr(significant)) > kLargestFieldSize);
        out += large ? std::to_string(kLargestFieldSize) : digits;
        i = run_end;
    }
    return out;
}

bool IsIntegerConversion(char c) { return std::strchr("diouxXc", c) != nullptr; }

}  // namespace

std::string FormatGuestString(uint32_t format_address, uint32_t arguments) {
    const std::string format = ReadGuestCString(format_address);
    std::string out;
    uint32_t arg = arguments;
    size_t i = 0;
    const size_t end = format.size();
    while (i < end) {
        char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        std::string spec = "%";
        while (i < end && std::strchr(" #+-0", format[i])) spec += format[i++];
        std::string width_and_precision;
        while (i < end && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.'))
            width_and_precision += format[i++];
        spec += LimitFieldSizes(width_and_precision);
        bool wide = false, sixty_four = false;
        // The length letters are not copied into the spec. The guest's long has 32 bits and the
        // host's may have 64, so "%ld" must reach snprintf as "%d"; 64-bit values get "ll" back
        // below. For strings, l and w select 16-bit text.
        while (i < end && std::strchr("hlLwI64", format[i])) {
            char m = format[i++];
            if (m == 'w') {
                wide = true;
            } else if (m == 'l') {
                wide = true;
                if (i < end && format[i] == 'l') sixty_four = true;
            } else if (m == 'I' && format.compare(i, 2, "64") == 0) {
                sixty_four = true;
                i += 2;
            }
        }
        if (i >= end) break;  // the format ended inside a conversion: drop it
        char conversion = format[i++];
        if (conversion == '%') {
            out += '%';
        } else if (std::strchr("efgEG", conversion)) {
            // A float passed through variable arguments arrives as a double, so 8 bytes are taken.
            double value = ReadGuest<double>(arg);
            arg += 8;
            AppendFormatted(&out, spec + conversion, value);
        } else if (IsIntegerConversion(conversion) && sixty_four) {
            uint64_t value = ReadGuest<uint64_t>(arg);
            arg += 8;
            if (conversion == 'c')  // "%llc": the character of the low byte
                AppendFormatted(&out, spec + 'c', static_cast<int>(value & 0xFF));
            else if (conversion == 'd' || conversion == 'i')
                AppendFormatted(&out, spec + "ll" + conversion, static_cast<long long>(value));
            else
                AppendFormatted(&out, spec + "ll" + conversion, static_cast<unsigned long long>(value));
        } else if (IsIntegerConversion(conversion)) {
            uint32_t value = ReadGuestU32(arg);
            arg += 4;
            if (conversion == 'd' || conversion == 'i')
                AppendFormatted(&out, spec + conversion, static_cast<int>(static_cast<int32_t>(value)));
            else if (conversion == 'c')
                AppendFormatted(&out, spec + conversion, static_cast<int>(value));
            else
                AppendFormatted(&out, spec + conversion, static_cast<unsigned>(value));
        } else if (conversion == 'p') {
            // Pointers are printed as eight upper-case hex digits, whatever flags or width the
            // guest gave.
            AppendFormatted(&out, "%08X", static_cast<unsigned>(ReadGuestU32(arg)));
            arg += 4;
        } else if (conversion == 's' || conversion == 'S') {
            uint32_t text = ReadGuestU32(arg);
            arg += 4;
            if (text == 0) {
                out += "(null)";
            } else if ((conversion == 's') != wide) {
                out += ReadGuestCString(text);
            } else {
                // Reached by "%ls", "%ws" and "%S"; "%s" and "%lS" are byte strings. Each unit
                // keeps its low byte, so 0x0141 comes out as 0x41, and the unit limit ends a text
                // that lacks its terminator.
                for (uint32_t u = 0; u < kMaxWideUnits; ++u) {
                    uint16_t unit = ReadGuestU16(text + 2 * u);
                    if (unit == 0) break;
                    out += static_cast<char>(unit & 0xFF);
                }
            }
        } else {
            // An unknown conversion is copied out without its length letters and takes no
            // argument.
            out += spec;
            out += conversion;
        }
    }
    return out;
}
