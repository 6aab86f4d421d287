// The walk of a compiled layout over a payload, shared by the text and the JSON printers: which
// members are printed (skipped ones, the union picked by an "EDiscU" enumerator), how many
// elements an array has (its bounds, a TNumberOfItems or last-member count, a flexible array),
// the odometer over its dimensions, the values counted against the dump's limit, and every read
// of the payload. A printer (the Sink) only renders what the walk hands it, so both show the same
// values from the same rules.
//
// Payload bytes are little-endian. A position in the payload is a byte offset that never exceeds
// the payload's length; every read first checks that its bytes lie wholly inside the payload.
//
// A Sink has:
//   void scalar(const Node&, uint64_t data, Handed& out)  a node of op below Structure
//   void structBegin(const StructRec&, uint32_t index) / void structEnd(const StructRec&)
//   void member(const Member&)                            before each member that is printed
//   void arrayBegin(const ArrayRec&, uint32_t depth)      before its elements are counted
//   void arrayElement(const ArrayRec&, uint32_t depth, const unsigned long long* idx)
//                                                         before each element
//   void arrayEnd(const ArrayRec&)                        after the last one, or none
// A report or a stop is thrown through it; nothing after the throw is called.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "struct_dump/layout.h"
#include "struct_dump/values.h"

namespace DumpStruct {

// What a member hands on to the member after it: its value (the count of an array after it),
// whether its type is the typedef TNumberOfItems, and the name of the enumerator it printed (which
// picks the member of a union after it).
struct Handed {
    unsigned long long value = NO_VALUE;
    bool countsItems = false;
    const std::string* enumName = nullptr;
};

// The caller's bytes and the values left to the dump. Positions inside the bytes are offsets,
// never pointers past the end, so a hostile member offset cannot form an out-of-range pointer; a
// position is never above `length`.
class Reader {
public:
    Reader(const Layout& l, const unsigned char* base, uint64_t length) : l_(l), base_(base), length_(length) {}

    // The printing calls a node stands for, each counted against the dump's limit.
    __attribute__((always_inline)) void count(const Node& n) {
        if (valuesLeft_ < n.calls) DUMP_FAIL(VALUES_SPENT, MAX_VALUES_PER_DUMP);
        valuesLeft_ -= n.calls;
    }

    [[noreturn]] void fail(uint32_t index, uint64_t data) const {
        const FailRec& f = l_.fails[index];
        if (f.readsFirst) {
            const uint64_t at = data + f.readAt;
            if (at > length_ || f.readLength > length_ - at) throw EXC_STOP;
        }
        throw f.report;
    }

    // Little-endian bytes of the unit (of a bit field, only those that hold it); a read reaching
    // past the payload stops before it. Where eight bytes of the payload are there, one load takes
    // them and the bytes beyond the read are masked off.
    __attribute__((always_inline)) unsigned long long readUnit(const Node& n, uint64_t data) const {
        const uint64_t at = data + n.readAt;
        if (at > length_ || n.readLen > length_ - at) throw EXC_STOP;
        const unsigned char* b = base_ + at;
        unsigned long long v = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (length_ - at >= 8) {
            std::memcpy(&v, b, 8);
            if (n.readLen < 8) v &= (1ull << (8 * n.readLen)) - 1;
            return v << (8 * n.readAt);
        }
#endif
        for (unsigned i = 0; i < n.readLen; ++i) v |= static_cast<unsigned long long>(b[i]) << (8 * i);
        return v << (8 * n.readAt);
    }

    // The value of an integer-like node (signed kinds sign-extended to 64 bits).
    __attribute__((always_inline)) unsigned long long value(const Node& n, uint64_t data) const {
        return extract(n, readUnit(n, data));
    }

    // The value of a Float node.
    long double floating(const Node& n, uint64_t data) const {
        if (data > length_ || n.floatBytes > length_ - data) throw EXC_STOP;
        return floatingPoint(base_ + data, n.floatBytes);
    }

    // The enumerator an Enumeration node's value `v` matches, nullptr when none does; raises the
    // report of an enumerator that could not be read where it decides.
    const std::string* enumerator(const Node& n, long long v, uint64_t data) const {
        const EnumRec& e = l_.enums[n.index];
        auto it = std::lower_bound(e.keys.begin(), e.keys.end(), v,
                                   [](const std::pair<long long, uint32_t>& k, long long x) { return k.first < x; });
        if (it == e.keys.end() || it->first != v) {
            if (e.fail != NONE) fail(e.fail, data);
            return nullptr;
        }
        if (e.nameFails[it->second] != NONE) fail(e.nameFails[it->second], data);
        return &e.names[it->second];
    }

    uint64_t advance(uint64_t pos, unsigned long long by) const {
        return by > length_ - pos ? length_ : pos + by;
    }

private:
    const Layout& l_;
    const unsigned char* base_;
    uint64_t length_;
    unsigned valuesLeft_ = MAX_VALUES_PER_DUMP;
};

template <class Sink>
class Walk {
public:
    Walk(Layout& l, PrintState& ps, Reader& r, Sink& sink) : l_(l), ps_(ps), r_(r), sink_(sink) {}

    void node(uint32_t id, uint64_t data, const Handed& before, Handed& out) {
        if (l_.nodes[id].op == Op::Pending) compileNode(l_, id, *ps_.image);
        const Node& n = l_.nodes[id];
        r_.count(n);
        switch (n.op) {
        case Op::Structure:
            structure(n.index, data, before.enumName);
            return;
        case Op::Array:
            array(n.index, n.depth, data, before);
            return;
        default:
            sink_.scalar(n, data, out);
            return;
        }
    }

private:
    // Compiling a member may grow every table: what is needed of a member after it has printed is
    // taken before.
    __attribute__((always_inline)) void structure(uint32_t index, uint64_t data, const std::string* prevEnum) {
        const StructRec s = l_.structs[index];
        sink_.structBegin(s, index);
        const bool discriminated = s.discriminable && prevEnum && prevEnum->compare(0, 6, "EDiscU") == 0;
        Handed handed;  // by the member before
        for (uint32_t i = s.first; i < s.first + s.count; ++i) {
            const Member& m = l_.members[i];
            if (m.node == NONE ||
                (discriminated && m.named &&
                 prevEnum->find(l_.text.data() + m.nameAt, 0, m.nameLength) == std::string::npos)) {
                handed = Handed();
                continue;
            }
            sink_.member(m);
            const bool countsItems = m.countsItems;
            const uint64_t at = r_.advance(data, m.offset);
            Handed got;
            const Node& mn = l_.nodes[m.node];
            if (mn.op < Op::Fail) {
                r_.count(mn);
                sink_.scalar(mn, at, got);
            } else {
                node(m.node, at, handed, got);
            }
            got.countsItems = countsItems;
            handed = got;
        }
        sink_.structEnd(s);
    }

    __attribute__((always_inline)) void array(uint32_t index, uint32_t depth, uint64_t data, const Handed& before) {
        const ArrayRec a = l_.arrays[index];
        sink_.arrayBegin(a, depth);

        unsigned long long ub[MAX_DIMENSIONS];
        std::memcpy(ub, a.ub, sizeof ub);
        if (a.flexible) {
            // Elements only as counted by the member before it, else none.
            if (!a.lastRule || before.value == NO_VALUE || before.value == 0) return sink_.arrayEnd(a);
            ub[0] = before.value - 1;
        } else if (a.dims == 1 && before.value != NO_VALUE) {
            const unsigned long long count = before.value;
            if (a.lastRule) {
                if (count == 0) return sink_.arrayEnd(a);
                ub[0] = count - 1;
            } else if (before.countsItems) {
                if (count == 0) return sink_.arrayEnd(a);
                if (count <= ub[0] || ub[0] == 0) ub[0] = count - 1;
            }
        }
        if (a.empty) return sink_.arrayEnd(a);

        if (l_.nodes[a.element].op == Op::Pending) compileNode(l_, a.element, *ps_.image);
        const Node& e = l_.nodes[a.element];
        const unsigned long long step = e.size;
        const bool scalarElement = e.op < Op::Fail;
        // Every element is handed what the array was handed, but an enumerator's name.
        const Handed elementBefore{before.value, before.countsItems, nullptr};
        unsigned long long idx[MAX_DIMENSIONS] = {};
        for (;;) {
            sink_.arrayElement(a, depth, idx);
            Handed ignored;
            if (scalarElement) {
                const Node& se = l_.nodes[a.element];
                r_.count(se);
                sink_.scalar(se, data, ignored);
            } else {
                node(a.element, data, elementBefore, ignored);
            }
            data = r_.advance(data, step);
            int d = static_cast<int>(a.dims) - 1;
            for (; d >= 0; --d) {
                if (idx[d] < ub[d]) {
                    ++idx[d];
                    break;
                }
                idx[d] = 0;
            }
            if (d < 0) break;
        }
        sink_.arrayEnd(a);
    }

    Layout& l_;
    PrintState& ps_;
    Reader& r_;
    Sink& sink_;
};

}  // namespace DumpStruct
