// Printing from a compiled layout into the dumper's one text buffer, with number formatting of its
// own (values.h: the texts are those of "%llu", "%lld" and "%0*llX"; floating-point values keep
// the C library's "%Lg"). Each piece of text is written whole or not at all, so the output limit
// stops a dump at a piece's edge. What is printed and read comes from the walk (walk.h).

#include <cstdio>
#include <cstring>

#include "struct_dump/layout.h"
#include "struct_dump/walk.h"

namespace DumpStruct {

namespace {

// Copies of the few bytes of a piece without a call: two overlapping moves of a fixed width.
inline void copyShort(char* dst, const char* src, size_t n) {
    if (n >= 16) {
        if (n > 32) {
            std::memcpy(dst, src, n);
            return;
        }
        std::memcpy(dst, src, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

bool printable(long long v) { return v >= 0x20 && v <= 0x7E; }

constexpr char SPACES[] = "                                                                ";

// Renders the walk as the dump text: a line per value, "name = value", structures in braces,
// every array element on a line of its own behind the text in front of the array.
class TextSink {
public:
    TextSink(const Layout& l, PrintState& ps, Reader& r) : l_(l), ps_(ps), r_(r), out_(ps.text.get()), size_(ps.size) {}

    size_t size() const { return size_; }

    // A node that prints one line: its value is handed back, and an enumeration's name.
    __attribute__((always_inline)) void scalar(const Node& n, uint64_t data, Handed& out) {
        switch (n.op) {
        case Op::Unsigned:
        case Op::UnsignedChar: {
            const unsigned long long v = r_.value(n, data);
            putLine([&](char* p) {
                std::memcpy(p, " = 0x", 5);
                p = putHex(p + 5, v, n.hexDigits);
                std::memcpy(p, " = ", 3);
                p = putUnsigned(p + 3, v);
                if (n.op == Op::UnsignedChar && printable(static_cast<long long>(v))) {
                    std::memcpy(p, " = '", 4);
                    p[4] = static_cast<char>(v);
                    p[5] = '\'';
                    p += 6;
                }
                *p = '\n';
                return p + 1;
            });
            out.value = v;
            return;
        }
        case Op::Signed:
        case Op::SignedChar: {
            const long long v = static_cast<long long>(r_.value(n, data));
            putLine([&](char* p) {
                std::memcpy(p, " = ", 3);
                p = putSigned(p + 3, v);
                if (n.op == Op::SignedChar && printable(v)) {
                    std::memcpy(p, " = '", 4);
                    p[4] = static_cast<char>(v);
                    p[5] = '\'';
                    p += 6;
                }
                *p = '\n';
                return p + 1;
            });
            out.value = static_cast<unsigned long long>(v);
            return;
        }
        case Op::Pointer: {
            const unsigned long long v = r_.value(n, data);
            putLine([&](char* p) {
                std::memcpy(p, " = 0x", 5);
                p = putHex(p + 5, v, n.hexDigits);
                *p = '\n';
                return p + 1;
            });
            out.value = v;
            return;
        }
        case Op::Boolean:
            if (r_.value(n, data))
                put(" = true\n", 8);
            else
                put(" = false\n", 9);
            return;
        case Op::Float: {
            // Floating-point texts stay those of the C library.
            const long double f = r_.floating(n, data);
            char line[LINE_ROOM];
            const int k = snprintf(line, sizeof line, " = %Lg\n", f);
            put(line, k < 0 ? 0 : (static_cast<size_t>(k) < sizeof line ? k : sizeof line - 1));
            return;
        }
        case Op::Enumeration:
            enumeration(n, data, out);
            return;
        case Op::Fail:
            r_.fail(n.index, data);
        case Op::Structure:
        case Op::Array:
        case Op::Pending:
            return;
        }
    }

    __attribute__((always_inline)) void structBegin(const StructRec& s, uint32_t) {
        if (s.nameWritten) put(" = \n", 4);
        putIndent(s.level);
        put("{\n", 2);
    }

    __attribute__((always_inline)) void member(const Member& m) {
        if (m.shown) putHead(m);
    }

    __attribute__((always_inline)) void structEnd(const StructRec& s) {
        putIndent(s.level);
        put("}\n", 2);
    }

    // Every element repeats the text in front of the array's value: the current line.
    __attribute__((always_inline)) void arrayBegin(const ArrayRec&, uint32_t depth) {
        const void* nl = size_ ? memrchr(out_, '\n', size_) : nullptr;
        const size_t from = nl ? static_cast<size_t>(static_cast<const char*>(nl) - out_) + 1 : 0;
        ps_.prefix[depth].assign(out_ + from, size_ - from);
        size_ = from;
    }

    __attribute__((always_inline)) void arrayElement(const ArrayRec& a, uint32_t depth, const unsigned long long* idx) {
        const std::string& prefix = ps_.prefix[depth];
        put(prefix.data(), prefix.size());
        for (unsigned d = 0; d < a.dims; ++d) {
            putLine([&](char* p) {
                *p = '[';
                p = putUnsigned(p + 1, idx[d]);
                *p = ']';
                return p + 1;
            });
        }
    }

    void arrayEnd(const ArrayRec&) {}

private:
    // The longest value line is far shorter: " = 0x", 16 digits, " = ", 20 digits, " = 'c'\n".
    static constexpr size_t LINE_ROOM = 96;

    void put(const char* s, size_t n) {
        if (size_ > OUTPUT_RESERVE || n > OUTPUT_RESERVE - size_) DUMP_FAIL(OUTPUT_FULL, OUTPUT_RESERVE);
        copyShort(out_ + size_, s, n);
        size_ += n;
    }

    // One piece written by `format` (a char* to its end): in place when a line surely fits,
    // else through put(), which stops the dump when it does not.
    template <class Format>
    __attribute__((always_inline)) void putLine(Format format) {
        if (size_ <= OUTPUT_RESERVE - LINE_ROOM) {
            size_ = static_cast<size_t>(format(out_ + size_) - out_);
            return;
        }
        char line[LINE_ROOM];
        put(line, static_cast<size_t>(format(line) - line));
    }

    // Indentation comes in pieces of at most 64 spaces.
    __attribute__((always_inline)) void putIndent(unsigned level) {
        size_t n = 4ull * level;
        if (size_ <= OUTPUT_RESERVE && n <= OUTPUT_RESERVE - size_ && n < sizeof SPACES) {
            copyShort(out_ + size_, SPACES, n);
            size_ += n;
            return;
        }
        while (n > 0) {
            const size_t k = n < sizeof SPACES - 1 ? n : sizeof SPACES - 1;
            put(SPACES, k);
            n -= k;
        }
    }

    void putHead(const Member& m) {
        if (size_ <= OUTPUT_RESERVE && m.headLength <= OUTPUT_RESERVE - size_) {
            copyShort(out_ + size_, l_.text.data() + m.headAt, m.headLength);
            size_ += m.headLength;
            return;
        }
        putIndent(m.indent / 4);
        put(l_.text.data() + m.nameAt, m.nameLength);
    }

    // The value is printed before its name is looked up: a report of that lookup shows it.
    void enumeration(const Node& n, uint64_t data, Handed& out) {
        const long long v = static_cast<long long>(r_.value(n, data));
        putLine([&](char* p) {
            std::memcpy(p, " = ", 3);
            p = putSigned(p + 3, v);
            std::memcpy(p, " = ", 3);
            return p + 3;
        });
        out.value = static_cast<unsigned long long>(v);
        const std::string* name = r_.enumerator(n, v, data);
        if (!name) {
            put("?\n", 2);
            return;
        }
        put(name->data(), name->size());
        put("\n", 1);
        out.enumName = name;
    }

    const Layout& l_;
    PrintState& ps_;
    Reader& r_;
    char* out_;
    size_t size_;
};

}  // namespace

void printLayout(Layout& layout, const unsigned char* data, uint64_t length, PrintState& ps) {
    Reader r(layout, data, length);
    TextSink text(layout, ps, r);
    Walk<TextSink> walk(layout, ps, r, text);
    Handed none, ignored;
    try {
        walk.node(layout.root, 0, none, ignored);
    } catch (...) {
        ps.size = text.size();
        throw;
    }
    ps.size = text.size();
}

}  // namespace DumpStruct
