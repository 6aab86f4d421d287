// Structure dumper entry point: the images read so far, the names found in them and the layouts
// compiled for them, kept for the dumper's life; each dump prints into one buffer that is written
// in one piece.
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/json.h"
#include "struct_dump/dumper.h"
#include "struct_dump/layout.h"
#include "struct_dump/reference.h"

namespace DumpStruct {

namespace {

// The end of a dump that was cut short, and its status: when the data ran out, the text so far
// and a STOP mark; after a failure only the structure's name and a question mark, the diagnostic
// having gone to the error writer.
int endedEarly(exceptionType e, Writer& out, const char* text, size_t size,
               const char* structName) {
    if (e == EXC_NOT_FOUND) return -2;
    if (e == EXC_STOP) {
        out.write(text, size);
        out.text(" = ...STOP\n");
        return -3;
    }
    out.printf("%s = ?\n", structName);
    return -1;
}

// The running program's own file: the image when the caller names none. Read by the first dump
// of each dumper.
std::string ownExecutable() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) DUMP_FAIL(OWN_EXECUTABLE_UNKNOWN);
    return std::string(path, static_cast<size_t>(n));
}

}  // namespace

struct Dumper::State {
    explicit State(Writer& e) : err(e) {}
    Writer& err;
    const ReferencePrinter* reference = nullptr;
    std::string moduleFileName;  // the running program's file, read once
    std::map<std::string, std::unique_ptr<ExecutableRelatedData>, std::less<>> executables;
    PrintState print;
    std::string referenceText;  // the dump text of the reference printer
    std::string json;           // the JSON tree of dumpJson

    // The image of that name (null: the running program's own file), read by its first dump.
    ExecutableRelatedData& image(const char* executableName) {
        if (moduleFileName.empty()) moduleFileName = ownExecutable();
        const char* imageName = executableName ? executableName : moduleFileName.c_str();
        auto it = executables.find(imageName);
        if (it != executables.end()) return *it->second;
        std::unique_ptr<ExecutableRelatedData> loaded = loadExecutable(imageName);
        ExecutableRelatedData& erd = *loaded;
        executables.emplace(imageName, std::move(loaded));
        return erd;
    }

    // What is known of the name in the image, searched for by its first dump; EXC_NOT_FOUND when
    // the image has no such name.
    StructInfo& type(ExecutableRelatedData& erd, const char* structName) {
        auto sit = erd.structs.find(structName);
        if (sit == erd.structs.end()) {
            StructInfo found;
            found.die = searchStruct(&erd, structName, &found.tag);
            sit = erd.structs.emplace(structName, std::move(found)).first;
        }
        if (!sit->second.die) throw EXC_NOT_FOUND;
        return sit->second;
    }
};

Dumper::Dumper(Writer& err, const ReferencePrinter* reference) : state_(new State(err)) {
    state_->reference = reference;
    initLibbfd();
}

Dumper::~Dumper() = default;

int Dumper::dump(Writer& out, const void* data, const char* structName, const char* executableName,
                 unsigned int dataLength) {
    if (!structName || !*structName) return -2;
    State& st = *state_;
    PrintState& ps = st.print;
    const size_t nameLength = strlen(structName);
    // One buffer for all dumps, made once (a name longer than the output may hold makes its own).
    const size_t room = nameLength > OUTPUT_RESERVE ? nameLength : OUTPUT_RESERVE;
    if (!ps.text || ps.room < room) {
        ps.text.reset(new char[room]);
        ps.room = room;
    }
    std::memcpy(ps.text.get(), structName, nameLength);
    ps.size = nameLength;
    std::string& referenceText = st.referenceText;
    if (st.reference) referenceText.assign(structName);
    // What the dump has printed so far.
    auto printed = [&] {
        return st.reference ? std::make_pair(referenceText.data(), referenceText.size())
                            : std::make_pair(static_cast<const char*>(ps.text.get()), ps.size);
    };

    try {
        ExecutableRelatedData* erd = &st.image(executableName);
        StructInfo& info = st.type(*erd, structName);

        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        const uint64_t length = data ? dataLength : 0u;
        ps.image = erd;
        if (st.reference) {
            st.reference->print(*erd, info.die, info.tag, bytes, length, referenceText);
            out.write(referenceText.data(), referenceText.size());
            return 0;
        }
        if (!info.layout) info.layout = newLayout(info.die, info.tag);
        printLayout(*info.layout, bytes, length, ps);
        out.write(ps.text.get(), ps.size);
        return 0;
    } catch (const Diagnostic& d) {
        if (d.flushOutFirst()) out.flush();
        // What the dump had printed when the site was reached: nothing is printed after a report.
        const auto text = printed();
        const std::string report = d.complete(std::string(text.first, text.second).c_str());
        st.err.write(report.data(), report.size());
        return endedEarly(d.kind(), out, text.first, text.second, structName);
    } catch (exceptionType e) {
        const auto text = printed();
        return endedEarly(e, out, text.first, text.second, structName);
    }
}

int Dumper::dumpJson(Writer& out, const void* data, const char* structName, const char* executableName,
                     unsigned int dataLength) {
    if (!structName || !*structName) return -2;
    State& st = *state_;
    std::string& tree = st.json;
    tree.clear();
    // {"type":NAME,"value":TREE} and how it ended; a tree that never began is null.
    auto write = [&](const char* ending, const std::string* error) {
        out.text("{\"type\":");
        json::string(out, structName);
        out.text(",\"value\":");
        if (tree.empty())
            out.text("null");
        else
            out.write(tree.data(), tree.size());
        if (ending) out.text(ending);
        if (error) {
            out.text(",\"error\":");
            json::string(out, error->data(), error->size());
        }
        out.put('}');
    };
    try {
        ExecutableRelatedData& erd = st.image(executableName);
        StructInfo& info = st.type(erd, structName);
        st.print.image = &erd;
        if (!info.layout) info.layout = newLayout(info.die, info.tag);
        printLayoutJson(*info.layout, static_cast<const unsigned char*>(data), data ? dataLength : 0u, st.print,
                        tree);
        write(nullptr, nullptr);
        return 0;
    } catch (const Diagnostic& d) {
        if (d.flushOutFirst()) out.flush();
        // A report that shows the dump text shows the tree written up to its site.
        const std::string report = d.complete(tree.c_str());
        st.err.write(report.data(), report.size());
        const bool stop = d.kind() == EXC_STOP;
        write(stop ? ",\"stop\":true" : nullptr, &d.text);
        return stop ? -3 : -1;
    } catch (exceptionType e) {
        if (e == EXC_NOT_FOUND) return -2;
        const std::string none;
        write(e == EXC_STOP ? ",\"stop\":true" : nullptr, e == EXC_STOP ? nullptr : &none);
        return e == EXC_STOP ? -3 : -1;
    }
}

int Dumper::dump(Writer& out, const void* data, const char* structName, unsigned int dataLength) {
    return dump(out, data, structName, nullptr, dataLength);
}

bool Dumper::printsFromLayout(const char* structName, const char* executableName) const {
    if (!structName) return false;
    auto it = state_->executables.find(executableName ? executableName : state_->moduleFileName.c_str());
    if (it == state_->executables.end()) return false;
    auto sit = it->second->structs.find(structName);
    return sit != it->second->structs.end() && sit->second.layout != nullptr;
}

bool Dumper::holdsImage(const char* executableName) const {
    return state_->executables.count(executableName ? executableName : state_->moduleFileName.c_str()) != 0;
}

void Dumper::forgetImages() {
    state_->print.image = nullptr;
    state_->executables.clear();
}

}  // namespace DumpStruct
