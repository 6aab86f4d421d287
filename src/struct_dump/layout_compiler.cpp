// Compiling a node of a layout: the decisions of printing a type taken once, in the order printing
// meets them. A read that fails, or a type that cannot be printed, becomes a Fail node (or a fail
// of a member, a structure or an enumeration) at the place where printing meets it, so that a dump
// prints everything before it and then reports it.

#include <dwarf.h>

#include <algorithm>

#include "struct_dump/die_reads.h"
#include "struct_dump/layout.h"

namespace DumpStruct {

void LayoutDelete::operator()(Layout* layout) const { delete layout; }

namespace {

// A report that printing meets only after reading the value's bytes: where those run past the
// data, the dump stops there instead.
struct ReadThenFail {
    Diagnostic report;
    uint64_t readAt, readLength;
};

// The bytes of its storage unit that a value is read from: a bit field inside its unit reads only
// the bytes that hold it (a field near the end of a structure may have its unit reach past the
// data although the field does not).
void readGeometry(unsigned nofBytes, unsigned bitOffset, unsigned bitSize, unsigned* at, unsigned* length) {
    const unsigned unitBits = 8 * nofBytes;
    if (bitSize == 0 || bitSize >= unitBits || bitOffset > unitBits - bitSize) {
        *at = 0;
        *length = nofBytes;
        return;
    }
    const unsigned low = unitBits - bitSize - bitOffset;
    *at = low / 8;
    *length = (low + bitSize - 1) / 8 - *at + 1;
}

uint32_t pendingNode(Layout& l, const PendingRec& p) {
    auto found = l.byContext.find(p.key());
    if (found != l.byContext.end()) return found->second;
    const uint32_t id = static_cast<uint32_t>(l.nodes.size());
    Node n;
    n.op = Op::Pending;
    n.index = static_cast<uint32_t>(l.pending.size());
    l.nodes.push_back(n);
    l.pending.push_back(p);
    l.byContext.emplace(p.key(), id);
    return id;
}

uint32_t addFail(Layout& l, const Diagnostic& report, bool readsFirst = false, uint64_t at = 0, uint64_t length = 0) {
    l.fails.push_back({report, readsFirst, at, length});
    return static_cast<uint32_t>(l.fails.size() - 1);
}

// A member that raises `report` where a structure's printing reaches it, before any printing call
// of its own is counted.
Member failingMember(Layout& l, const Diagnostic& report) {
    Node n;
    n.op = Op::Fail;
    n.index = addFail(l, report);
    l.nodes.push_back(n);
    Member m;
    m.node = static_cast<uint32_t>(l.nodes.size() - 1);
    return m;
}

class Compiler {
public:
    Compiler(Layout& l, ExecutableRelatedData& image) : l_(l), reads_(image) {}

    void compile(uint32_t id) {
        const PendingRec p = l_.pending[l_.nodes[id].index];
        Node n;
        Dwarf_Die die = p.die;
        Dwarf_Half tag = p.tag;
        unsigned depth = p.depth;
        try {
            for (;;) {
                // Checked before the call is counted.
                if (depth >= MAX_TYPE_DEPTH) DUMP_FAIL(TYPE_NESTING_TOO_DEEP, MAX_TYPE_DEPTH);
                ++n.calls;
                n.depth = ++depth;
                if (tag == DW_TAG_typedef || DieReads::isQualifier(tag)) {
                    Dwarf_Die target = nullptr;
                    Dwarf_Half targetTag = 0;
                    if (reads_.typeOf(die, &target, &targetTag)) {
                        die = target;
                        tag = targetTag;
                        continue;
                    }
                    if (tag == DW_TAG_typedef) DUMP_FAIL(TYPEDEF_TARGET_MISSING);
                    // a qualified void keeps the structure form
                }
                break;
            }
            const unsigned long long byteSize = reads_.byteSize(die, tag);
            unsigned bitSize = p.bitSize;
            if (bitSize == 0 || bitSize > 8 * byteSize) bitSize = static_cast<unsigned>(8 * byteSize);
            const unsigned nofBytes = byteSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(byteSize);
            n.size = byteSize;
            switch (tag) {
            case DW_TAG_array_type:
                n.op = Op::Array;
                compileArray(n, die, p);
                break;
            case DW_TAG_enumeration_type:
                n.op = Op::Enumeration;
                compileEnumeration(n, die, nofBytes, p.bitOffset, bitSize);
                break;
            case DW_TAG_pointer_type:
                n.op = Op::Pointer;
                unit(n, nofBytes, p.bitOffset, bitSize, Ext::Unsigned);
                break;
            case DW_TAG_base_type:
                compileBaseType(n, die, nofBytes, p.bitOffset, bitSize);
                break;
            default:
                n.op = Op::Structure;
                compileStructure(n, die, tag, p);
                break;
            }
        } catch (const Diagnostic& report) {
            n.op = Op::Fail;
            n.index = addFail(l_, report);
        } catch (const ReadThenFail& f) {
            n.op = Op::Fail;
            n.index = addFail(l_, f.report, true, f.readAt, f.readLength);
        }
        l_.nodes[id] = n;
    }

private:
    // The storage unit read and the extraction of the value.
    void unit(Node& n, unsigned nofBytes, unsigned bitOffset, unsigned bitSize, Ext ext) {
        if (nofBytes < 1 || nofBytes > 8)
            DUMP_FAIL(INTEGER_SIZE_UNEXPECTED, nofBytes, static_cast<unsigned>(sizeof(uint64_t)));
        const unsigned unitBits = 8 * nofBytes;
        // bitSize is 1..unitBits here: 0 and oversized ones became the unit's width.
        n.ext = ext;
        n.unitBits = static_cast<uint8_t>(unitBits);
        n.bitSize = static_cast<uint8_t>(bitSize);
        n.hexDigits = static_cast<uint8_t>(2 * nofBytes);
        n.bitField = bitSize < unitBits;
        unsigned at = 0, length = 0;
        readGeometry(nofBytes, bitOffset, bitSize, &at, &length);
        if (n.bitField && bitOffset > unitBits - bitSize)
            throw ReadThenFail{DUMP_REPORT(BIT_FIELD_OUTSIDE_UNIT, bitOffset, bitSize, nofBytes), at, length};
        n.readAt = static_cast<uint8_t>(at);
        n.readLen = static_cast<uint8_t>(length);
        if (n.bitField) {
            n.shift = static_cast<uint8_t>(unitBits - bitSize - bitOffset);
            n.mask = (1ull << bitSize) - 1;
        }
    }

    void compileBaseType(Node& n, Dwarf_Die die, unsigned nofBytes, unsigned bitOffset, unsigned bitSize) {
        unsigned long long encoding = 0;
        if (!reads_.constant(die, DW_AT_encoding, &encoding)) DUMP_FAIL(ENCODING_MISSING);
        switch (encoding) {
        case DW_ATE_float:
            if (nofBytes != 4 && nofBytes != 8 && nofBytes != 12)
                throw ReadThenFail{DUMP_REPORT(FLOAT_SIZE_UNEXPECTED, nofBytes), 0, nofBytes};
            n.op = Op::Float;
            n.floatBytes = static_cast<uint8_t>(nofBytes);
            return;
        case DW_ATE_boolean:
            n.op = Op::Boolean;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Bool);
            return;
        case DW_ATE_signed:
            n.op = Op::Signed;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Signed);
            return;
        case DW_ATE_signed_char:
            n.op = Op::SignedChar;
            unit(n, nofBytes, bitOffset, bitSize, Ext::SChar);
            return;
        case DW_ATE_unsigned:
            n.op = Op::Unsigned;
            unit(n, nofBytes, bitOffset, bitSize, Ext::Unsigned);
            return;
        case DW_ATE_unsigned_char:
            n.op = Op::UnsignedChar;
            unit(n, nofBytes, bitOffset, bitSize, Ext::UChar);
            return;
        default:
            DUMP_FAIL(UNEXPECTED_ENCODING, static_cast<unsigned long>(encoding));
        }
    }

    // The value is read before its sign is known; the enumerators are read one by one as a value
    // is matched against them, and an enumerator's name only when it matches.
    void compileEnumeration(Node& n, Dwarf_Die die, unsigned nofBytes, unsigned bitOffset, unsigned bitSize) {
        if (nofBytes < 1 || nofBytes > 8)
            DUMP_FAIL(INTEGER_SIZE_UNEXPECTED, nofBytes, static_cast<unsigned>(sizeof(uint64_t)));
        // One-, two- and four-byte enumerations carry their own sign (a short enumeration holding
        // -2 stores 0xFE; one whose largest enumerator is 200 stores 200 the same way); other
        // sizes keep the low 32 bits as a signed number.
        Ext ext = Ext::Enum;
        if (nofBytes == 1 || nofBytes == 2 || nofBytes == 4) {
            try {
                ext = reads_.isSignedEnumeration(die) ? Ext::Signed : Ext::Unsigned;
            } catch (const Diagnostic& report) {
                unsigned at = 0, length = 0;
                readGeometry(nofBytes, bitOffset, bitSize, &at, &length);
                throw ReadThenFail{report, at, length};
            }
        }
        unit(n, nofBytes, bitOffset, bitSize, ext);

        EnumRec e;
        try {
            const auto& children = reads_.children(die);
            for (size_t j = 0; j < children.size(); ++j) {
                const DieReads::Enumerator& en = reads_.enumerator(children[j].die);
                if (!en.present) DUMP_FAIL(ENUMERATOR_VALUE_MISSING);
                const uint32_t at = static_cast<uint32_t>(e.names.size());
                uint32_t nameFail = NONE;
                const std::string* name = nullptr;
                try {
                    name = reads_.name(children[j].die);
                    if (!name) DUMP_FAIL(ENUMERATOR_NAME_MISSING);
                } catch (const Diagnostic& report) {
                    nameFail = addFail(l_, report);
                }
                e.names.push_back(name ? *name : std::string());
                e.nameFails.push_back(nameFail);
                // A dataN pattern matches both as the signed and as the unsigned number it may
                // stand for.
                const unsigned long long zext = en.bits < 64
                                                    ? static_cast<unsigned long long>(en.value) & ((1ull << en.bits) - 1)
                                                    : static_cast<unsigned long long>(en.value);
                e.keys.push_back({en.value, at});
                e.keys.push_back({static_cast<long long>(zext), at});
            }
        } catch (const Diagnostic& report) {
            e.fail = addFail(l_, report);
        }
        // The first enumerator in order that matches a value wins.
        std::sort(e.keys.begin(), e.keys.end());
        e.keys.erase(std::unique(e.keys.begin(), e.keys.end(),
                                 [](const std::pair<long long, uint32_t>& a, const std::pair<long long, uint32_t>& b) {
                                     return a.first == b.first;
                                 }),
                     e.keys.end());
        n.index = static_cast<uint32_t>(l_.enums.size());
        l_.enums.push_back(std::move(e));
    }

    void compileStructure(Node& n, Dwarf_Die die, Dwarf_Half tag, const PendingRec& p) {
        StructRec s;
        s.level = p.level;
        s.nameWritten = p.nameWritten;
        s.discriminable = tag == DW_TAG_union_type && p.handedEnumName;
        std::vector<Member> list;
        try {
            const auto& children = reads_.children(die);
            for (size_t i = 0; i < children.size(); ++i) {
                const DieReads::Child child = children[i];
                Member m;
                if (child.tag != DW_TAG_member && child.tag != DW_TAG_inheritance) {
                    list.push_back(m);
                    continue;
                }
                Dwarf_Die type = nullptr;
                Dwarf_Half typeTag = 0;
                DieReads::Placement at{0, 0, 0};
                const std::string* name = nullptr;
                try {
                    if (!reads_.typeOf(child.die, &type, &typeTag)) DUMP_FAIL(MEMBER_TYPE_MISSING);
                    at = reads_.placement(child.die, type, typeTag);
                    name = reads_.name(child.die);
                } catch (const Diagnostic& report) {
                    list.push_back(failingMember(l_, report));
                    break;  // printing ends there
                }
                if (name && name->compare(0, 2, "__") == 0) {
                    list.push_back(m);
                    continue;
                }
                m.offset = at.offset;
                m.named = name != nullptr;
                m.shown = name && name->find('$') == std::string::npos;
                if (m.shown) {
                    m.indent = 4 * (p.level + 1);
                    m.headAt = static_cast<uint32_t>(l_.text.size());
                    m.nameAt = m.headAt + m.indent;
                    m.nameLength = static_cast<uint32_t>(name->size());
                    m.headLength = m.indent + m.nameLength;
                    l_.text.append(m.indent, ' ');
                    l_.text += *name;
                } else if (name) {
                    m.nameAt = static_cast<uint32_t>(l_.text.size());
                    m.nameLength = static_cast<uint32_t>(name->size());
                    l_.text += *name;
                }
                const bool isLast = i + 1 == children.size() || children[i + 1].tag != DW_TAG_member;
                m.node = pendingNode(l_, {type, typeTag, at.bitOffset, at.bitSize, true, isLast, m.shown,
                                          p.level + 1, n.depth});
                if (typeTag == DW_TAG_typedef) {
                    try {
                        const std::string* typeName = reads_.name(type);
                        m.countsItems = typeName && *typeName == "TNumberOfItems";
                    } catch (const Diagnostic& report) {
                        // Read after the member has printed: a member of its own behind it.
                        list.push_back(m);
                        list.push_back(failingMember(l_, report));
                        break;
                    }
                }
                list.push_back(m);
            }
        } catch (const Diagnostic& report) {
            list.push_back(failingMember(l_, report));  // raised after the opening brace
        }
        s.first = static_cast<uint32_t>(l_.members.size());
        s.count = static_cast<uint32_t>(list.size());
        l_.members.insert(l_.members.end(), list.begin(), list.end());
        n.index = static_cast<uint32_t>(l_.structs.size());
        l_.structs.push_back(s);
    }

    void compileArray(Node& n, Dwarf_Die die, const PendingRec& p) {
        Dwarf_Die elem = nullptr;
        Dwarf_Half elemTag = 0;
        if (!reads_.typeOf(die, &elem, &elemTag)) DUMP_FAIL(ELEMENT_TYPE_MISSING);
        const auto& subranges = reads_.children(die);
        if (subranges.empty()) DUMP_FAIL(SUBRANGE_MISSING);
        ArrayRec a;
        for (const DieReads::Child& dim : subranges) {
            if (a.dims == MAX_DIMENSIONS) DUMP_FAIL(TOO_MANY_DIMENSIONS);
            unsigned long long count = 0;
            if (!reads_.constant(dim.die, DW_AT_upper_bound, &a.ub[a.dims])) {
                if (!reads_.constant(dim.die, DW_AT_count, &count)) {
                    // A flexible array member: C99 leaves its first dimension without a bound.
                    if (a.dims != 0) DUMP_FAIL(BOUND_MISSING);
                    a.flexible = true;
                    ++a.dims;
                    continue;
                }
                if (count == 0) a.empty = true;
                a.ub[a.dims] = count - 1;
            }
            ++a.dims;
        }
        // gcc gives array types no byte size; the laid-out size steps arrays of arrays correctly.
        n.size = reads_.laidOutSize(die, DW_TAG_array_type);
        a.lastRule = a.dims == 1 && (a.flexible || a.ub[0] == 0) && p.level == 1 && p.isLastMember;
        a.element = pendingNode(l_, {elem, elemTag, 0, 0, false, p.isLastMember, true, p.level, n.depth});
        n.index = static_cast<uint32_t>(l_.arrays.size());
        l_.arrays.push_back(a);
    }

    Layout& l_;
    DieReads reads_;
};

}  // namespace

std::unique_ptr<Layout, LayoutDelete> newLayout(Dwarf_Die die, Dwarf_Half tag) {
    std::unique_ptr<Layout, LayoutDelete> layout(new Layout());
    layout->root = pendingNode(*layout, {die, tag, 0, 0, false, false, true, 0, 0});
    return layout;
}

void compileNode(Layout& layout, uint32_t id, ExecutableRelatedData& image) {
    Compiler(layout, image).compile(id);
}

}  // namespace DumpStruct
