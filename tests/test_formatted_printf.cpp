// The formatter over target argument words and the format check of EIDFormatted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dump_builder.h"

#include "entries/format_check.h"
#include "entries/target_printf.h"

namespace {

std::string expand(const std::string& fmt, const std::vector<uint32_t>& args, size_t cap = 256) {
    std::vector<char> out(cap + 8, 'Z');
    size_t n = formatTargetArgs(out.data(), cap, fmt.c_str(), args.data(), args.size());
    EXPECT_EQ(out[n], '\0');
    return std::string(out.data(), n);
}


struct Case {
    const char* fmt;
    std::vector<uint32_t> args;
    const char* want;
};

TEST(FormattedPrintf, ConversionsMatchCPrintfOverWords) {
    const Case cases[] = {
        {"%d and %d", {5, 7}, "5 and 7"},
        {"%d", {0xFFFFFFFBu}, "-5"},
        {"%u %x %X %o", {0xFFFFFFFFu, 255, 255, 8}, "4294967295 ff FF 10"},
        {"[%5d|%-5d|%05d|%+d|% d]", {42, 42, 42, 42, 42}, "[   42|42   |00042|+42| 42]"},
        {"%#x %#o %.3d %8.3x", {255, 8, 7, 0xab}, "0xff 010 007      0ab"},
        {"%hhd %hhu %hd %hu", {0x1FF, 0x1FF, 0x18000, 0x18000}, "-1 255 -32768 32768"},
        {"%ld %lu %zu %lx", {0xFFFFFFFFu, 0xFFFFFFFFu, 3, 0xABCDu}, "-1 4294967295 3 abcd"},
        // 64-bit conversions take two words, the low word first.
        {"%lld", {0xFFFFFFFEu, 0xFFFFFFFFu}, "-2"},
        {"%llu|%llx|%d", {0x00000001u, 0x00000001u, 0xDEADBEEFu, 0x12345678u, 9}, "4294967297|12345678deadbeef|9"},
        {"%jd", {10, 0}, "10"},
        {"%c%c%-3c|", {'o', 0x14B, 'k'}, "oKk  |"},
        {"%.2f", {qt::loWord(3.14159), qt::hiWord(3.14159)}, "3.14"},
        {"%e|%g|%10.1f|%d",
         {qt::loWord(1500.0), qt::hiWord(1500.0), qt::loWord(2.5), qt::hiWord(2.5), qt::loWord(-0.25),
          qt::hiWord(-0.25), 4},
         "1.500000e+03|2.5|      -0.2|4"},
        {"%Lf", {qt::loWord(1.0), qt::hiWord(1.0)}, "1.000000"},
        {"%*d|%-*d|%.*d", {6, 1, 0xFFFFFFFDu, 2, 3, 5}, "     1|2  |005"},
        {"100%% done %d", {3}, "100% done 3"},
        // Unknown conversions are shown as written and use no word.
        {"%y%d %m %1$d", {8}, "%y8 %m %1$d"},
        {"trailing %", {}, "trailing %"},
        {"end %-08", {}, "end %-08"},
        // Words past the entry read as 0.
        {"%d %d %x", {1}, "1 0 0"},
        {"%p", {0x1000}, "0x1000"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.fmt, c.args), c.want) << c.fmt;
}

TEST(FormattedPrintf, StringAndWriteConversionsNeverTouchDecoderMemory) {
    // Words that would be wild pointers if they were ever dereferenced or written through.
    const std::vector<uint32_t> wild{0x00000010u, 0xDEADBEEFu, 0xFFFFFFF0u, 0x7, 0x9};
    const Case cases[] = {
        {"%s|%d", wild, "%s|-559038737"},
        {"%n%d", wild, "%n-559038737"},
        {"%-10.3s %ls %S %C|%u", wild, "%-10.3s %ls %S %C|9"},
        {"%*s|%d", wild, "%*s|-16"},
        {"%hhn%lln%d", wild, "%hhn%lln-16"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.fmt, c.args), c.want) << c.fmt;
}

TEST(FormattedPrintf, HugeFieldsAreCutAt255Characters) {
    std::string w = expand("%999999999d|%.2147483647d|%*d", {1, 2, 0x7FFFFFFF, 3});
    EXPECT_EQ(w, std::string(255, ' '));

    std::string z = expand("%.400d", {7});
    EXPECT_EQ(z, std::string(255, '0'));

    std::string text(300, 'a');
    EXPECT_EQ(expand(text, {}), std::string(255, 'a'));
    // The cut also holds for small buffers, and a 1-byte buffer still gets its terminator.
    EXPECT_EQ(expand("%d-%d", {12345, 6}, 4), "123");
    EXPECT_EQ(expand("%d", {1}, 1), "");
    // A huge double in %f is cut, not overrun.
    std::string big = expand("%.300f", {qt::loWord(1e308), qt::hiWord(1e308)});
    EXPECT_EQ(big.size(), 255u);
    EXPECT_EQ(big.substr(0, 2), "10");
}

TEST(FormattedPrintf, CheckFormatSequence) {
    struct Check {
        const char* fmt;
        int nArgs;
        int result;
        int count;
    };
    const Check cases[] = {
        {"%d and %d", 2, 0, 2},
        {"%d and %d", 1, 2, 2},
        {"%d items", 1, 0, 1},
        {"name %s", 1, 1, 1},
        {"name %12s", 1, 1, 1},
        {"%s", 1, 1, 1},
        {"\\%d", 0, 0, 0},           // a '%' right after a backslash is no element
        {"%d \\%d", 1, 0, 1},
        {"\\%s", 0, 1, 0},           // but a string conversion after it is still refused
        {"100%%", 2, 0, 2},          // each '%' of "%%" counts
        {"% s", 1, 0, 1},            // a blank ends the look
        {"%1 s", 1, 0, 1},           // also among the digits
        {"%-s %.3s %ls", 3, 0, 3},   // flags, precision and length letters are not looked at
        {"", 0, 0, 0},
        {"", 1, 2, 0},
        {"plain", 0, 0, 0},
        {"%d%", 2, 0, 2},
    };
    for (const Check& c : cases) {
        int count = 0;
        EXPECT_EQ(checkFormatSequence(c.fmt, c.nArgs, &count), c.result) << c.fmt;
        EXPECT_EQ(count, c.count) << c.fmt;
    }
}

// A conversion with a '*' width or precision, as the host's printf takes it.
template <typename T>
std::string hostPrintf(const std::string& conversion, bool widthArg, int width, bool precArg, int prec, T v) {
    char buf[1024];
    if (widthArg && precArg)
        std::snprintf(buf, sizeof buf, conversion.c_str(), width, prec, v);
    else if (widthArg)
        std::snprintf(buf, sizeof buf, conversion.c_str(), width, v);
    else if (precArg)
        std::snprintf(buf, sizeof buf, conversion.c_str(), prec, v);
    else
        std::snprintf(buf, sizeof buf, conversion.c_str(), v);
    return buf;
}

// Integer conversions are laid out by hand: every combination of flags, written or '*' widths and
// precisions (negative ones included), length letters and values gives what the host's printf
// gives the same conversion of the value as the target holds it.
TEST(FormattedPrintf, IntegerConversionsMatchTheHostPrintf) {
    std::mt19937 rng(20261214);
    const uint32_t edges[] = {0, 1, 7, 8, 9, 10, 15, 16, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                              0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
    auto word = [&] { return rng() % 3 ? edges[rng() % (sizeof edges / sizeof edges[0])] : static_cast<uint32_t>(rng()); };
    const char* const lengths[] = {"", "hh", "h", "l", "z", "t", "ll", "j", "q", "L"};
    const char convs[] = "diuoxX";
    for (int n = 0; n < 300000; ++n) {
        std::string flags;
        for (int k = static_cast<int>(rng() % 4); k > 0; --k) flags += "-+ #0"[rng() % 5];
        const int widthKind = static_cast<int>(rng() % 3), precKind = static_cast<int>(rng() % 4);
        const int width = static_cast<int>(rng() % 81) - 40, prec = static_cast<int>(rng() % 36) - 5;
        const std::string len = lengths[rng() % 10];
        const char conv = convs[rng() % 6];
        std::string target = "%" + flags, host = "%" + flags;
        std::vector<uint32_t> args;
        if (widthKind == 1) {
            target += std::to_string(std::abs(width));
            host += std::to_string(std::abs(width));
        } else if (widthKind == 2) {
            target += "*";
            host += "*";
            args.push_back(static_cast<uint32_t>(width));
        }
        if (precKind == 1) {
            target += ".";
            host += ".";
        } else if (precKind == 2) {
            target += "." + std::to_string(std::abs(prec));
            host += "." + std::to_string(std::abs(prec));
        } else if (precKind == 3) {
            target += ".*";
            host += ".*";
            args.push_back(static_cast<uint32_t>(prec));
        }
        const bool wide = len == "ll" || len == "j" || len == "q" || len == "L";
        const bool isSigned = conv == 'd' || conv == 'i';
        target += len + conv;
        const uint32_t lo = word(), hi = word();
        args.push_back(lo);
        if (wide) args.push_back(hi);
        const uint64_t v64 = static_cast<uint64_t>(hi) << 32 | lo;
        std::string want;
        const bool ws = widthKind == 2, ps = precKind == 3;
        if (wide) {
            host += std::string("ll") + conv;
            want = isSigned ? hostPrintf(host, ws, width, ps, prec, static_cast<long long>(v64))
                            : hostPrintf(host, ws, width, ps, prec, static_cast<unsigned long long>(v64));
        } else if (len == "hh" || len == "h") {
            host += len + conv;
            want = isSigned ? hostPrintf(host, ws, width, ps, prec, static_cast<int>(static_cast<int32_t>(lo)))
                            : hostPrintf(host, ws, width, ps, prec, static_cast<unsigned>(lo));
        } else {
            host += conv;
            want = isSigned ? hostPrintf(host, ws, width, ps, prec, static_cast<int32_t>(lo))
                            : hostPrintf(host, ws, width, ps, prec, lo);
        }
        ASSERT_EQ(expand(target, args), want) << target << " of " << lo << " " << hi;
    }
}

// A format taken apart once and expanded for many entries gives, for any format and arguments and
// any room, what expanding its text gives: literals, "%%", conversions of every kind, unknown and
// string conversions, '*' arguments and a text that ends inside a conversion.
TEST(FormattedPrintf, ParsedFormatExpandsLikeItsText) {
    std::mt19937 rng(1214);
    const char* const pieces[] = {"a",   "text ", "%%",   "%d",    "%-5u", "%08x", "%#o",  "%+.3i", "%*d",
                                  "%.*X", "%*.*d", "%lld", "%hhu",  "%c",   "%5c",  "%p",   "%.2f",  "%e",
                                  "%s",  "%5.2s", "%n",   "%y",    "%*k",  "%-%",  "% d",  "%Lg",   "%%d",
                                  "%0-8.3hx", "\\%d", "%.0u", "%#.0x", "%q"};
    const char* const endings[] = {"", "%", "%-08", "%*", "%.*", "%ll"};
    for (int n = 0; n < 20000; ++n) {
        std::string fmt;
        for (int k = static_cast<int>(rng() % 12); k > 0; --k) fmt += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        fmt += endings[rng() % 6];
        std::vector<uint32_t> args(rng() % 12);
        for (uint32_t& a : args) a = rng() % 4 ? rng() % 100 : static_cast<uint32_t>(rng());
        const size_t cap = rng() % 4 ? 256 : 1 + rng() % 40;
        std::vector<char> parsed(cap + 1, 'Z'), direct(cap + 1, 'Y');
        const TargetFormat format(fmt);
        const size_t np = format.expand(parsed.data(), cap, args.data(), args.size());
        const size_t nd = formatTargetArgs(direct.data(), cap, fmt.c_str(), args.data(), args.size());
        ASSERT_EQ(np, nd) << fmt;
        ASSERT_EQ(std::string(parsed.data(), np + 1), std::string(direct.data(), nd + 1)) << fmt;
    }
}

}  // namespace
