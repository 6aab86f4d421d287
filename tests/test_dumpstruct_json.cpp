// The structure dumper's JSON: every value it writes parses, every leaf equals what gdb reads of
// the same bytes (by path, for every producer of the matrix), and the JSON and the text dump of the
// same bytes agree leaf by leaf, at every length the bytes are cut to.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/writer.h"
#include "fuzz/json_check.h"
#include "struct_dump/dumper.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"

namespace {

// A JSON value read back into its leaves, for the comparisons.
struct Leaf {
    enum Kind { Number, String, Bool, Enum } kind;
    std::string text;  // a number's digits, a string's bytes, "true"/"false", an enumeration's value
    std::string name;  // an enumeration's enumerator; `named` when it has one
    bool named = false;
};

// Reads a JSON text made of objects, arrays, strings, numbers and booleans (what the dumper
// writes; json_check has decided it is valid) into leaves by path: ".name" for a member, "[i]"
// for an element, as gdb's values are addressed. An unnamed member ("", "#2"...) is addressed as
// gdb addresses one, by its place among the unnamed: "[0]", "[1]". An enumeration's
// {"value","name"} is one leaf; a character array's "values" are its elements and its "string"
// is kept by path.
class JsonLeaves {
public:
    explicit JsonLeaves(const std::string& s) : s_(s) {}
    std::map<std::string, Leaf> leaves;
    std::map<std::string, std::string> strings;  // of the character arrays
    std::map<std::string, std::string> top;       // the wrapper's members, as written

    void wrapper() {
        expect('{');
        while (peek() != '}') {
            const std::string key = string();
            expect(':');
            const size_t from = at_;
            if (key == "value")
                value("");
            else
                skip();
            top[key] = s_.substr(from, at_ - from);
            if (peek() == ',') ++at_;
        }
        ++at_;
    }

private:
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    void expect(char c) {
        if (peek() == c) ++at_;
        else ADD_FAILURE() << "expected " << c << " at " << at_ << " of " << s_;
    }
    std::string string() {
        std::string out;
        expect('"');
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c == '\\') {
                c = s_[at_++];
                switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    // The writer escapes single bytes only: \u00XX.
                    out += static_cast<char>(std::stoul(s_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                    break;
                }
                default: out += c;
                }
            } else {
                out += c;
            }
        }
        ++at_;
        return out;
    }
    std::string scalarText() {
        const size_t from = at_;
        while (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '}' && s_[at_] != ']') ++at_;
        return s_.substr(from, at_ - from);
    }
    void skip() {
        if (peek() == '"') {
            string();
        } else {
            scalarText();
        }
    }
    Leaf scalar() {
        if (peek() == '"') return {Leaf::String, string(), "", false};
        const std::string t = scalarText();
        return {t == "true" || t == "false" ? Leaf::Bool : Leaf::Number, t, "", false};
    }
    void value(const std::string& path) {
        if (peek() == '[') {
            ++at_;
            for (unsigned i = 0; peek() != ']'; ++i) {
                value(path + "[" + std::to_string(i) + "]");
                if (peek() == ',') ++at_;
            }
            ++at_;
            return;
        }
        if (peek() != '{') {
            leaves[path] = scalar();
            return;
        }
        ++at_;
        std::map<std::string, std::string> members;
        std::vector<std::string> order;
        unsigned unnamed = 0;
        Leaf e{Leaf::Enum, "", "", false};
        bool isEnum = false, isChars = false;
        while (peek() != '}') {
            const std::string key = string();
            expect(':');
            if (key == "value" && (peek() != '{' && peek() != '[')) {
                isEnum = true;
                e.text = scalar().text;
            } else if (key == "name" && isEnum) {
                e.name = string();
                e.named = true;
            } else if (key == "values" && peek() == '[') {
                isChars = true;
                value(path);
            } else if (key == "string" && isChars) {
                strings[path] = string();
            } else {
                const bool anonymous = key.empty() || key[0] == '#';
                const std::string step = anonymous ? "[" + std::to_string(unnamed++) + "]" : key;
                value(path.empty() || anonymous ? path + step : path + "." + step);
            }
            if (peek() == ',') ++at_;
        }
        ++at_;
        if (isEnum) leaves[path] = e;
    }

    std::string s_;
    size_t at_ = 0;
};

// gdb's text of a C character array: its bytes (escapes decoded; gdb leaves off trailing NULs).
std::string gdbString(const std::string& v) {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] != '\\') {
            out += v[i];
            continue;
        }
        const char c = v[++i];
        if (c >= '0' && c <= '7') {
            unsigned n = 0, k = 0;
            for (; k < 3 && v[i] >= '0' && v[i] <= '7'; ++k, ++i) n = 8 * n + static_cast<unsigned>(v[i] - '0');
            --i;
            out += static_cast<char>(n);
        } else {
            const std::map<char, char> named = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'}, {'b', '\b'},
                                                {'f', '\f'}, {'v', '\v'}, {'e', '\x1b'}};
            out += named.count(c) ? named.at(c) : c;
        }
    }
    return out;
}

// The same floating-point value: gdb and the JSON both write enough digits to give it back.
bool sameFloat(const std::string& a, const std::string& b) {
    const long double x = strtold(a.c_str(), nullptr), y = strtold(b.c_str(), nullptr);
    return static_cast<double>(x) == static_cast<double>(y) ||
           (static_cast<float>(x) == static_cast<float>(y) && std::fabs(static_cast<double>(x - y)) <= 1e-7 * std::fabs(static_cast<double>(x)));
}

bool isFloatText(const std::string& t) { return t.find_first_of(".en") != std::string::npos && t.compare(0, 2, "0x") != 0; }

// gdb's value of a scalar against the JSON leaf of the same path.
bool agreesWithGdb(const std::string& gdb, const Leaf& j) {
    switch (j.kind) {
    case Leaf::Bool:
        return gdb == j.text;
    case Leaf::Enum:
        if (j.named && gdb == j.name) return true;
        return gdb == j.text;
    case Leaf::String:
        if (j.text.compare(0, 2, "0x") == 0)
            return gdb.compare(0, 2, "0x") == 0 && std::stoull(gdb, nullptr, 16) == std::stoull(j.text, nullptr, 16);
        if (j.text == "nan" || j.text == "inf" || j.text == "-inf")
            return gdb.compare(0, j.text.size(), j.text) == 0 || gdb.compare(0, 4, "-" + j.text) == 0;
        return gdb == j.text;  // a number beyond 2^53
    case Leaf::Number:
        if (gdb.compare(0, 2, "0x") == 0) return j.text.find_first_of(".e") == std::string::npos &&
                                                  std::stoull(gdb, nullptr, 16) == std::stoull(j.text);
        if (isFloatText(j.text) || isFloatText(gdb)) return sameFloat(gdb, j.text);
        return gdb == j.text;
    }
    return false;
}

// The text dump's parts of a line (dumpedLeaves) against the JSON leaf of the same path.
bool agreesWithText(const std::vector<std::string>& parts, const Leaf& j) {
    if (parts.empty()) return false;
    switch (j.kind) {
    case Leaf::Bool:
        return parts.size() == 1 && parts[0] == j.text;
    case Leaf::Enum:
        return parts.size() == 2 && parts[0] == j.text && parts[1] == (j.named ? j.name : "?");
    case Leaf::String:
        if (j.text.compare(0, 2, "0x") == 0) return parts.size() == 1 && parts[0] == j.text;
        break;
    case Leaf::Number:
        break;
    }
    // A number (quoted beyond 2^53): the decimal part of an unsigned line ("0x07 = 7"), a signed
    // line's only part, or the C library's "%Lg" of a floating-point value.
    if (parts[0].compare(0, 2, "0x") == 0) return parts.size() >= 2 && parts[1] == j.text;
    if (isFloatText(j.text) || j.text == "nan" || j.text == "-inf" || j.text == "inf") {
        char text[64];
        snprintf(text, sizeof text, "%Lg", strtold(j.text.c_str(), nullptr));
        return parts[0] == text || (j.text == "nan" && parts[0] == "-nan");
    }
    return parts[0] == j.text;
}

struct Both {
    int rc, jsonRc;
    std::string text, json, err, jsonErr;
};

// The text and the JSON of exactly `bytes` by one dumper, each from a buffer of that size.
Both dumpBoth(DumpStruct::Dumper& d, Writer& err, const std::string& image, const char* type,
              const std::vector<uint8_t>& bytes) {
    Both b;
    std::vector<uint8_t> copy(bytes);
    const void* data = copy.empty() ? nullptr : copy.data();
    Writer out;
    err.clear();
    b.rc = d.dump(out, data, type, image.c_str(), static_cast<unsigned>(copy.size()));
    b.text = out.str();
    b.err = err.str();
    Writer json;
    err.clear();
    b.jsonRc = d.dumpJson(json, data, type, image.c_str(), static_cast<unsigned>(copy.size()));
    b.json = json.str();
    b.jsonErr = err.str();
    return b;
}

// The JSON of `b` is valid, says how the dump ended as the text does, and holds the values of
// the text's lines, each where the text has it, and nothing else.
JsonLeaves expectJsonMatchesText(const Both& b, const char* type) {
    JsonLeaves j(b.json);
    EXPECT_EQ(b.rc, b.jsonRc) << b.text << "\n" << b.json;
    EXPECT_EQ(b.err, b.jsonErr);
    if (b.jsonRc == -2) {
        EXPECT_EQ("", b.json);
        return j;
    }
    if (!qf::JsonCheck(b.json).valid()) {
        ADD_FAILURE() << "not valid JSON: " << b.json;
        return j;
    }
    j.wrapper();
    EXPECT_EQ(std::string("\"") + type + "\"", j.top["type"]);
    EXPECT_EQ(b.jsonRc == -3 ? 1u : 0u, j.top.count("stop")) << b.json;
    if (j.top.count("stop")) {
        EXPECT_EQ("true", j.top["stop"]);
    }
    EXPECT_EQ(b.jsonRc == -1 || !b.jsonErr.empty() ? 1u : 0u, j.top.count("error")) << b.json;
    if (b.rc != 0 && b.rc != -3) return j;
    auto text = qt::dumpedLeaves(b.text);
    for (auto it = text.begin(); it != text.end();)
        it = it->second.size() == 1 && it->second[0] == "...STOP" ? text.erase(it) : std::next(it);
    for (const auto& leaf : j.leaves) {
        auto it = text.find(leaf.first);
        if (it == text.end()) {
            ADD_FAILURE() << leaf.first << " = " << leaf.second.text << ": in the JSON, not in the text:\n" << b.text << b.json;
            continue;
        }
        EXPECT_TRUE(agreesWithText(it->second, leaf.second))
            << leaf.first << ": JSON " << leaf.second.text << ", text " << it->second[0] << "\n" << b.json;
        text.erase(it);
    }
    for (const auto& extra : text) ADD_FAILURE() << extra.first << ": in the text, not in the JSON:\n" << b.json;
    // A character array's text is its bytes up to the first NUL.
    for (const auto& s : j.strings) {
        std::string bytes;
        for (unsigned i = 0;; ++i) {
            auto it = j.leaves.find(s.first + "[" + std::to_string(i) + "]");
            if (it == j.leaves.end()) break;
            bytes += static_cast<char>(std::stoll(it->second.text));
        }
        EXPECT_EQ(bytes.substr(0, bytes.find('\0')), s.second) << s.first;
    }
    return j;
}

// Every leaf gdb prints of the variable is the JSON's at the same path, and the other way round,
// but gdb's leaves under `notShown`; gdb's text of a character array is the JSON's string and the
// start of its values.
void expectJsonAgreesWithGdb(const JsonLeaves& j, const qt::GdbVariable& var, const std::string& json,
                             const std::vector<std::string>& notShown) {
    std::map<std::string, Leaf> leaves = j.leaves;
    for (const auto& g : qt::gdbLeaves(var.value)) {
        bool skipped = false;
        for (const std::string& prefix : notShown) skipped = skipped || g.first.compare(0, prefix.size(), prefix) == 0;
        if (skipped) continue;
        if (g.second.compare(0, 1, "\"") == 0) {
            const std::string bytes = gdbString(g.second);
            auto s = j.strings.find(g.first);
            if (s == j.strings.end()) {
                ADD_FAILURE() << g.first << ": gdb " << g.second << ", no character array in " << json;
                continue;
            }
            EXPECT_EQ(bytes.substr(0, bytes.find('\0')), s->second) << g.first;
            for (unsigned i = 0;; ++i) {
                auto it = leaves.find(g.first + "[" + std::to_string(i) + "]");
                if (it == leaves.end()) break;
                const int expected = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
                const long long got = std::stoll(it->second.text);
                EXPECT_TRUE(got == expected || got == static_cast<signed char>(expected))
                    << g.first << "[" << i << "]: gdb " << expected << ", JSON " << got;
                leaves.erase(it);
            }
            continue;
        }
        auto it = leaves.find(g.first);
        if (it == leaves.end()) {
            ADD_FAILURE() << g.first << ": gdb " << g.second << ", not in " << json;
            continue;
        }
        EXPECT_TRUE(agreesWithGdb(g.second, it->second)) << g.first << ": gdb " << g.second << ", JSON " << it->second.text
                                                         << " " << it->second.name << "\n" << json;
        leaves.erase(it);
    }
    for (const auto& extra : leaves) ADD_FAILURE() << extra.first << ": in the JSON, gdb has no such value";
}

// Scalars of every kind, enumerations (negative, one byte, no enumerator), bit fields, nested
// structures and unions, anonymous members, two-dimensional and character arrays, pointers,
// floating-point values of three widths and special values, numbers past 2^53, a counted and a
// flexible array. Every variable of the table is one gdb prints.
const char* const JSON_SOURCE = R"(
typedef unsigned short TNumberOfItems;
typedef enum { RED, GREEN, BLUE = 5, NEG = -2 } EColor;
typedef enum __attribute__((packed)) { EByte_Minus = -2, EByte_Zero, EByte_Plus } EByte;
typedef enum __attribute__((packed)) { EUByte_Low = 1, EUByte_High = 200 } EUByte;
typedef struct { unsigned char u8; signed char s8; char c; _Bool b; unsigned short u16; short s16;
    unsigned int u32; int s32; unsigned long long u64; long long s64; unsigned long long small64;
    long long neg64; float f; double d; long double ld; EColor e; EColor unknown; EByte eb;
    EUByte eu; void *p; const char *cp; } SJsonScalars;
SJsonScalars g_jsonScalars = {200, -100, 'q', 1, 65535, -3, 4294967295u, -1, 0xFEDCBA9876543210ull,
    -9223372036854775807LL - 1, 9007199254740992ull, -9007199254740993LL, 0.1f, -2.5e-300, 1.5L,
    NEG, (EColor)7, EByte_Minus, EUByte_High, (void *)0xDEADBEEF, (const char *)0x1000};
typedef struct { unsigned int u3 : 3; int s5 : 5; _Bool b1 : 1; EColor e3 : 3; unsigned int rest : 20;
    signed char sc : 4; unsigned char uc : 3; long long swide : 40; } SJsonBits;
SJsonBits g_jsonBits = {5, -7, 1, NEG, 0xFEDCB, -8, 6, -123456789};
typedef struct { short x; unsigned char tag; } SJsonPoint;
typedef struct { SJsonPoint at; union { unsigned int w; unsigned short h[2]; } u;
    struct { int a; int b; }; union { short s; unsigned char raw[2]; }; short m[2][3];
    SJsonPoint pts[2]; } SJsonNested;
SJsonNested g_jsonNested = {{-1, 'Z'}, {0x00020001}, {11, -12}, {-2}, {{1, -2, 3}, {4, 5, -6}},
    {{7, 8}, {-9, 10}}};
typedef struct { char name[8]; signed char sname[4]; unsigned char raw[5]; char grid[2][4];
    char full[3]; } SJsonChars;
SJsonChars g_jsonChars = {"Hi\"q\\\t", {'a', 'b', 0, 'c'}, {0xFF, 0xC3, 0xA9, 0x01, 0}, {"ab", "xyz"},
    {'A', 'B', 'C'}};
typedef struct { float fnan; float finf; double dninf; double dzero; } SJsonFloats;
SJsonFloats g_jsonFloats = {__builtin_nanf(""), __builtin_inff(), -__builtin_inf(), -0.0};
typedef struct { unsigned char proto; TNumberOfItems n; SJsonPoint items[4]; } SJsonCounted;
SJsonCounted g_jsonCounted = {3, 2, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
typedef struct { unsigned char proto; unsigned short n; unsigned char payload[3]; } SJsonFlexView;
SJsonFlexView g_jsonFlexView = {7, 3, {0x41, 0x00, 0x43}};
typedef struct { unsigned char proto; unsigned short n; unsigned char payload[]; } SJsonFlex;
SJsonFlex *g_jsonFlex;
)";

// The variable gdb reads, the type the dumper prints its bytes as, and gdb's paths that the
// dumper does not show (a counted array's elements past its count).
const struct JsonCase {
    const char* var;
    const char* type;
    std::vector<std::string> notShown;
    bool anonymous;  // has members without a name: the text's paths do not tell them apart
} JSON_CASES[] = {
    {"g_jsonScalars", "SJsonScalars", {}, false},
    {"g_jsonBits", "SJsonBits", {}, false},
    {"g_jsonNested", "SJsonNested", {}, true},
    {"g_jsonChars", "SJsonChars", {}, false},
    {"g_jsonFloats", "SJsonFloats", {}, false},
    {"g_jsonCounted", "SJsonCounted", {"items[2]", "items[3]"}, false},
    {"g_jsonFlexView", "SJsonFlex", {}, false},  // the flexible array counted by n
};

class DumpStructJsonProducers : public testing::TestWithParam<size_t> {
protected:
    const qt::Producer& producer() const { return qt::producers()[GetParam()]; }
};

INSTANTIATE_TEST_SUITE_P(Matrix, DumpStructJsonProducers, testing::Range<size_t>(0, qt::producers().size()),
                         [](const testing::TestParamInfo<size_t>& i) { return qt::producers()[i.param].name; });

// For every DWARF version: the JSON of each variable's bytes holds what gdb prints of it, leaf
// by leaf, and what the text dump prints; cut to every shorter length, the two still agree, the
// JSON is valid and says it stopped.
TEST_P(DumpStructJsonProducers, LeavesAgreeWithGdbAndTheTextAtEveryCut) {
    std::vector<std::string> vars;
    for (const JsonCase& c : JSON_CASES) vars.push_back(c.var);
    Writer err;
    DumpStruct::Dumper dumper(err);
    qt::TempDir dir;
    for (int version : qt::dwarfVersions()) {
        SCOPED_TRACE("DWARF " + std::to_string(version));
        const std::string so = qt::compileBy(dir, "json" + std::to_string(version), JSON_SOURCE, producer(), version,
                                             {"-Wno-gnu-variable-sized-type-not-at-end"});
        ASSERT_FALSE(so.empty());
        const auto read = qt::gdbRead(producer().gdb, so, vars);
        ASSERT_EQ(vars.size(), read.size());
        for (size_t i = 0; i < vars.size(); ++i) {
            const JsonCase& c = JSON_CASES[i];
            SCOPED_TRACE(c.var);
            const Both whole = dumpBoth(dumper, err, so, c.type, read[i].bytes);
            ASSERT_EQ(0, whole.jsonRc) << whole.json << whole.jsonErr;
            const JsonLeaves j = c.anonymous ? JsonLeaves(whole.json) : expectJsonMatchesText(whole, c.type);
            if (c.anonymous) {
                ASSERT_TRUE(qf::JsonCheck(whole.json).valid()) << whole.json;
                const_cast<JsonLeaves&>(j).wrapper();
                EXPECT_EQ(0, whole.rc);
            }
            expectJsonAgreesWithGdb(j, read[i], whole.json, c.notShown);
            for (size_t cut = 0; cut < read[i].bytes.size(); ++cut) {
                SCOPED_TRACE("cut to " + std::to_string(cut));
                const std::vector<uint8_t> part(read[i].bytes.begin(), read[i].bytes.begin() + cut);
                const Both b = dumpBoth(dumper, err, so, c.type, part);
                if (c.anonymous) {
                    EXPECT_EQ(b.rc, b.jsonRc);
                    EXPECT_TRUE(qf::JsonCheck(b.json).valid()) << b.json;
                } else {
                    expectJsonMatchesText(b, c.type);
                }
            }
        }
    }
}

// A name the image does not hold writes nothing, as the text does; the dumper goes on with the
// next dump as before.
TEST(DumpStructJson, UnknownNamesWriteNothing) {
    Writer err;
    DumpStruct::Dumper dumper(err);
    qt::TempDir dir;
    const std::string so = qt::compileBy(dir, "json", JSON_SOURCE, qt::producers()[0], 5);
    ASSERT_FALSE(so.empty());
    const std::vector<uint8_t> bytes(16, 0);
    for (const char* name : {"SJsonNoSuchType", ""}) {
        SCOPED_TRACE(name);
        const Both b = dumpBoth(dumper, err, so, name, bytes);
        EXPECT_EQ(-2, b.jsonRc);
        EXPECT_EQ("", b.json);
        EXPECT_EQ(b.err, b.jsonErr);
    }
    const Both after = dumpBoth(dumper, err, so, "SJsonCounted", bytes);
    expectJsonMatchesText(after, "SJsonCounted");
}

}  // namespace
