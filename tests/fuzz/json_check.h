// A strict JSON check for the fuzz targets (RFC 8259, UTF-8 only): the timeline export must stay
// valid whatever the dump holds, so a target that writes one aborts on a file that is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qf {

class JsonCheck {
public:
    explicit JsonCheck(const std::string& s) : s_(s) {}

    // The whole text is one JSON value, with white space around it at most.
    bool valid() {
        space();
        if (!value(0)) return false;
        space();
        // Text left over after the value is refused here: "nullx" passes literal() but stops at
        // the x.
        return i_ == s_.size();
    }

private:
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void space() {
        while (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t') ++i_;
    }
    bool literal(const char* w) {
        for (; *w; ++w, ++i_)
            if (peek() != static_cast<unsigned char>(*w)) return false;
        return true;
    }
    bool digits() {
        const size_t from = i_;
        while (peek() >= '0' && peek() <= '9') ++i_;
        return i_ > from;
    }
    bool number() {
        if (peek() == '-') ++i_;
        if (peek() == '0') {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!digits()) return false;
        }
        return true;
    }
    // A UTF-8 sequence from its lead byte: the same ranges as the export's writer accepts.
    bool utf8() {
        const int c = peek();
        size_t len;
        int lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        ++i_;
        for (size_t k = 1; k < len; ++k, ++i_) {
            const int b = peek();
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        return true;
    }
    bool string() {
        if (peek() != '"') return false;
        ++i_;
        for (;;) {
            const int c = peek();
            if (c < 0x20) return false;  // the end, or a raw control byte
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                ++i_;
                const int e = peek();
                if (e == 'u') {
                    ++i_;
                    for (int k = 0; k < 4; ++k, ++i_) {
                        const int h = peek();
                        if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return false;
                    }
                    continue;
                }
                if (e < 0 || !std::strchr("\"\\/bfnrt", e)) return false;
                ++i_;
            } else if (c >= 0x80) {
                if (!utf8()) return false;
            } else {
                ++i_;
            }
        }
    }
    bool value(int depth) {
        // Deeper than any tree the program writes (the structure dumper stops at 100 nested types,
        // and jq reads 256 levels), shallow enough for the checker's own stack.
        if (depth > 256) return false;
        const int c = peek();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            space();
            if (peek() == close) {
                ++i_;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    if (!string()) return false;
                    space();
                    if (peek() != ':') return false;
                    ++i_;
                    space();
                }
                if (!value(depth + 1)) return false;
                space();
                if (peek() == close) {
                    ++i_;
                    return true;
                }
                if (peek() != ',') return false;
                ++i_;
                space();
            }
        }
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    // A reference, not a copy: the string must outlive the checker.
    const std::string& s_;
    size_t i_ = 0;
};

// JSON Lines: every line one valid JSON object (objects only, so each starts with '{'), the first
// of type header and the last of type end, and nothing after the last line feed.
inline bool jsonLinesValid(const std::string& s) {
    if (s.empty() || s.back() != '\n') return false;
    size_t from = 0, lines = 0;
    std::string last;
    while (from < s.size()) {
        const size_t nl = s.find('\n', from);
        std::string line = s.substr(from, nl - from);
        if (line.empty() || line[0] != '{' || !JsonCheck(line).valid()) return false;
        if (lines++ == 0 && line.rfind("{\"type\":\"header\"", 0) != 0) return false;
        last.swap(line);
        from = nl + 1;
    }
    return last.rfind("{\"type\":\"end\"", 0) == 0;
}

}  // namespace qf
