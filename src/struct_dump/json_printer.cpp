// Printing from a compiled layout as one compact JSON value: the walk of walk.h with the values
// and rules of the text, rendered as a tree. A structure is an object of its members by name (a
// name that repeats gets "#2", "#3"...; a member whose name the text does not show gets ""), an
// array an array by dimension, a character array {"values":[...],"string":"..."}.
//
// A value is written only once it has been read whole, so a stop or a report leaves out the value
// in progress; the objects and arrays open at that moment are closed, and the text stays valid.
// The output limit is looked at before each value: the text may pass it by that one value.

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "struct_dump/layout.h"
#include "struct_dump/walk.h"

namespace DumpStruct {

namespace {

// Above 2^53 a JSON number may not survive a reader that keeps doubles.
constexpr unsigned long long EXACT_LIMIT = 1ull << 53;

// The tree's text: a string grown by doubling, with the bytes written counted apart, so that the
// many short pieces of a tree cost a copy each and no call. The string holds exactly the tree when
// the writer goes, however the dump ends.
class TreeText {
public:
    explicit TreeText(std::string& s) : s_(s), n_(s.size()) {}
    ~TreeText() { s_.resize(n_); }
    TreeText(const TreeText&) = delete;
    TreeText& operator=(const TreeText&) = delete;

    // Room for `k` bytes at the end; commit() takes what was written.
    char* room(size_t k) {
        if (s_.size() - n_ < k) s_.resize(std::max(2 * s_.size(), n_ + k + 256));
        return &s_[n_];
    }
    void commit(const char* end) { n_ = static_cast<size_t>(end - s_.data()); }
    void append(const char* p, size_t k) {
        std::memcpy(room(k), p, k);
        n_ += k;
    }
    TreeText& operator+=(char c) {
        *room(1) = c;
        ++n_;
        return *this;
    }
    template <size_t N>
    TreeText& operator+=(const char (&lit)[N]) {
        append(lit, N - 1);
        return *this;
    }
    TreeText& operator+=(const std::string& t) {
        append(t.data(), t.size());
        return *this;
    }
    size_t size() const { return n_; }
    const char* data() const { return s_.data(); }

private:
    std::string& s_;
    size_t n_;
};

class JsonSink {
public:
    JsonSink(Layout& l, PrintState& ps, Reader& r, std::string& out) : l_(l), ps_(ps), r_(r), out_(out) {
        frames_.emplace_back();
    }

    void scalar(const Node& n, uint64_t data, Handed& out) {
        switch (n.op) {
        case Op::Unsigned:
        case Op::UnsignedChar: {
            const unsigned long long v = r_.value(n, data);
            begin();
            putUnsignedNumber(v);
            if (frames_.back().chars) frames_.back().bytes += static_cast<char>(v);
            out.value = v;
            return;
        }
        case Op::Signed:
        case Op::SignedChar: {
            const long long v = static_cast<long long>(r_.value(n, data));
            begin();
            putSignedNumber(v);
            if (frames_.back().chars) frames_.back().bytes += static_cast<char>(v);
            out.value = static_cast<unsigned long long>(v);
            return;
        }
        case Op::Pointer: {
            const unsigned long long v = r_.value(n, data);
            begin();
            char text[24];
            text[0] = '0';
            text[1] = 'x';
            char* const end = putHex(text + 2, v, n.hexDigits);
            putString(text, static_cast<size_t>(end - text));
            out.value = v;
            return;
        }
        case Op::Boolean: {
            const bool v = r_.value(n, data) != 0;
            begin();
            if (v)
                out_ += "true";
            else
                out_ += "false";
            return;
        }
        case Op::Float: {
            const long double f = r_.floating(n, data);
            begin();
            putFloat(f, n.floatBytes);
            return;
        }
        case Op::Enumeration: {
            const long long v = static_cast<long long>(r_.value(n, data));
            const std::string* name = r_.enumerator(n, v, data);
            begin();
            out_ += "{\"value\":";
            putSignedNumber(v);
            if (name) {
                out_ += ",\"name\":";
                putString(name->data(), name->size());
            }
            out_ += '}';
            out.value = static_cast<unsigned long long>(v);
            out.enumName = name;
            return;
        }
        case Op::Fail:
            r_.fail(n.index, data);
        case Op::Structure:
        case Op::Array:
        case Op::Pending:
            return;
        }
    }

    void structBegin(const StructRec& s, uint32_t index) {
        begin();
        out_ += '{';
        Frame f;
        f.kind = Kind::Object;
        f.repeats = namesRepeat(s, l_.structs[index].jsonKeysRepeat);
        frames_.push_back(std::move(f));
    }

    void member(const Member& m) {
        Frame& f = frames_.back();
        f.keyAt = m.nameAt;
        f.keyLength = m.shown ? m.nameLength : 0;
        f.member = static_cast<uint32_t>(&m - l_.members.data());
    }

    void structEnd(const StructRec&) {
        out_ += '}';
        frames_.pop_back();
    }

    void arrayBegin(const ArrayRec& a, uint32_t) {
        begin();
        // Whether the elements are characters decides the array's form before any is read.
        if (a.element != NONE && l_.nodes[a.element].op == Op::Pending) compileNode(l_, a.element, *ps_.image);
        const Op element = a.element == NONE ? Op::Fail : l_.nodes[a.element].op;
        Frame f;
        f.kind = Kind::Array;
        f.dims = a.dims == 0 ? 1 : a.dims;
        f.chars = element == Op::UnsignedChar || element == Op::SignedChar;
        frames_.push_back(std::move(f));
        open(frames_.back(), 0);
        frames_.back().opened = 1;
    }

    void arrayElement(const ArrayRec&, uint32_t, const unsigned long long* idx) {
        Frame& f = frames_.back();
        for (unsigned d = 0; d < f.dims; ++d) f.idx[d] = idx[d];
    }

    void arrayEnd(const ArrayRec&) {
        close(frames_.back());
        frames_.pop_back();
    }

    // After a stop or a report: what is open is closed, the value in progress left out.
    void closeAll() {
        while (frames_.size() > 1) {
            Frame& f = frames_.back();
            if (f.kind == Kind::Object)
                out_ += '}';
            else
                close(f);
            frames_.pop_back();
        }
    }

private:
    enum class Kind : uint8_t { Root, Object, Array };

    // An object or array being written.
    struct Frame {
        Kind kind = Kind::Root;
        bool first = true;    // nothing written in it yet
        // Object: the key of the member being printed, and the names had so far where they repeat.
        bool repeats = false;
        uint32_t keyAt = 0, keyLength = 0, member = NONE;
        std::map<std::string, unsigned> seen;
        // Array: its dimensions, how many of their brackets are open, the index of the element
        // being printed, and the bytes of a character array's current row.
        unsigned dims = 1, opened = 0;
        bool chars = false;
        unsigned long long idx[MAX_DIMENSIONS] = {};
        std::string bytes;
    };

    // A value starts in the innermost frame: the separator, key or brackets in front of it.
    void begin() {
        if (out_.size() > OUTPUT_RESERVE) DUMP_FAIL(OUTPUT_FULL, OUTPUT_RESERVE);
        Frame& f = frames_.back();
        switch (f.kind) {
        case Kind::Root:
            break;
        case Kind::Object:
            if (!f.first) out_ += ',';
            putKey(f);
            break;
        case Kind::Array:
            if (f.first) {
                for (unsigned level = 1; level < f.dims; ++level) open(f, level);
                f.opened = f.dims;
            } else {
                // The odometer turned the last dimension that is not back at 0: the rows inside
                // it end and new ones begin.
                unsigned d = f.dims - 1;
                while (d > 0 && f.idx[d] == 0) --d;
                for (unsigned level = f.dims - 1; level > d; --level) closeLevel(f, level);
                out_ += ',';
                for (unsigned level = d + 1; level < f.dims; ++level) open(f, level);
            }
            break;
        }
        f.first = false;
    }

    void putKey(Frame& f) {
        if (!f.repeats && f.member < l_.members.size()) {
            // A member's key is the same in every dump of the layout: escaped once.
            std::vector<std::string>& keys = l_.jsonKeys;
            if (f.member >= keys.size()) keys.resize(l_.members.size());
            std::string& key = keys[f.member];
            if (key.empty()) {
                const size_t at = out_.size();
                putString(l_.text.data() + f.keyAt, f.keyLength);
                out_ += ':';
                key.assign(out_.data() + at, out_.size() - at);
                return;
            }
            out_ += key;
            return;
        }
        if (!f.repeats) {
            putString(l_.text.data() + f.keyAt, f.keyLength);
            out_ += ':';
            return;
        }
        std::string key(l_.text, f.keyAt, f.keyLength);
        const unsigned n = ++f.seen[key];
        if (n > 1) key += "#" + std::to_string(n);
        putString(key.data(), key.size());
        out_ += ':';
    }

    // Whether two members of the structure that may print have the same key; kept with the
    // structure's record, which every later dump of the layout prints from.
    bool namesRepeat(const StructRec& s, uint8_t& known) {
        if (known == 0) known = keysRepeat(s) ? 2 : 1;
        return known == 2;
    }

    bool keysRepeat(const StructRec& s) {
        std::vector<std::string> keys;
        for (uint32_t i = s.first; i < s.first + s.count; ++i) {
            const Member& m = l_.members[i];
            if (m.node != NONE) keys.emplace_back(l_.text, m.nameAt, m.shown ? m.nameLength : 0);
        }
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    // The innermost dimension of a character array is a row: its values and its text.
    void open(Frame& f, unsigned level) {
        if (f.chars && level == f.dims - 1) {
            out_ += "{\"values\":[";
            f.bytes.clear();
        } else {
            out_ += '[';
        }
    }

    void closeLevel(Frame& f, unsigned level) {
        if (f.chars && level == f.dims - 1) {
            out_ += "],\"string\":";
            const size_t nul = f.bytes.find('\0');
            putString(f.bytes.data(), nul == std::string::npos ? f.bytes.size() : nul);
            out_ += '}';
        } else {
            out_ += ']';
        }
    }

    void close(Frame& f) {
        for (unsigned level = f.opened; level-- > 0;) closeLevel(f, level);
    }

    void putString(const char* s, size_t n) {
        // Names and short texts, the most of them, are escaped on the stack: growing the string
        // for the worst case would clear the room first.
        if (n <= 64) {
            char text[6 * 64 + 2];
            out_.append(text, static_cast<size_t>(json::putString(text, s, n) - text));
            return;
        }
        out_.commit(json::putString(out_.room(6 * n + 2), s, n));
    }

    void putUnsignedNumber(unsigned long long v) {
        char text[24];
        char* p = text;
        const bool quoted = v > EXACT_LIMIT;
        if (quoted) *p++ = '"';
        p = putUnsigned(p, v);
        if (quoted) *p++ = '"';
        out_.append(text, static_cast<size_t>(p - text));
    }

    void putSignedNumber(long long v) {
        char text[24];
        char* p = text;
        const unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        const bool quoted = magnitude > EXACT_LIMIT;
        if (quoted) *p++ = '"';
        p = putSigned(p, v);
        if (quoted) *p++ = '"';
        out_.append(text, static_cast<size_t>(p - text));
    }

    // As many digits as give the same value back in its own width.
    void putFloat(long double f, unsigned bytes) {
        if (std::isnan(f)) {
            out_ += "\"nan\"";
            return;
        }
        if (std::isinf(f)) {
            if (f < 0)
                out_ += "\"-inf\"";
            else
                out_ += "\"inf\"";
            return;
        }
        char text[64];
        int k;
        if (bytes == 4)
            k = snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
        else if (bytes == 8)
            k = snprintf(text, sizeof text, "%.17g", static_cast<double>(f));
        else
            k = snprintf(text, sizeof text, "%.21Lg", f);
        out_.append(text, k < 0 ? 0 : (static_cast<size_t>(k) < sizeof text ? static_cast<size_t>(k) : sizeof text - 1));
    }

    Layout& l_;
    PrintState& ps_;
    Reader& r_;
    TreeText out_;
    std::vector<Frame> frames_;  // the root first
};

}  // namespace

void printLayoutJson(Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps, std::string& out) {
    Reader r(layout, data, length);
    JsonSink json(layout, ps, r, out);
    Walk<JsonSink> walk(layout, ps, r, json);
    Handed none, ignored;
    try {
        walk.node(layout.root, 0, none, ignored);
    } catch (...) {
        json.closeAll();
        throw;
    }
}

}  // namespace DumpStruct
