// Structure dumper on gcc-built fixtures (DWARF 2, 4 and 5): the printing rules, the search and
// cache, the image readers and the diagnostics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SS_DumpStruct/DumpStruct.h"
#include "support/dwarf_fixture.h"
#include "support/e2e.h"

namespace {

struct Dumped {
    int rc;
    std::string out;
};

// Dumps exactly `bytes` (a buffer of that size, so that a read past it is a sanitizer error).
Dumped dump(const std::string& image, const char* name, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    int rc = DumpStruct::dumpStruct(out, copy.empty() ? nullptr : copy.data(), name, image.c_str(),
                                    static_cast<unsigned>(copy.size()));
    fclose(out);
    Dumped d{rc, std::string(text, size)};
    free(text);
    return d;
}

std::vector<uint8_t> le(std::initializer_list<std::pair<uint64_t, unsigned>> fields) {
    std::vector<uint8_t> b;
    for (auto f : fields)
        for (unsigned i = 0; i < f.second; ++i) b.push_back(static_cast<uint8_t>(f.first >> (8 * i)));
    return b;
}

const char* const EXAMPLE_SOURCE = R"(
typedef unsigned int U32;
typedef unsigned short TNumberOfItems;
typedef enum { STATE_IDLE, STATE_ACTIVE } EState;
typedef struct { short delta; unsigned char code; } SItem;
typedef struct {
    U32 transactionId;
    EState state;
    _Bool enabled;
    TNumberOfItems numOfItems;
    SItem items[4];
    float ratio;
    void* next;
} SExampleMsg;
SExampleMsg g_example = {42, STATE_ACTIVE, 1, 2, {{-3, 'A'}, {7, 10}}, 0.5f, 0};
)";

// transactionId 42, state 1, enabled, numOfItems 2, items {-3,'A'} {7,10}, ratio 0.5, next 0
std::vector<uint8_t> exampleBytes() {
    return le({{42, 4}, {1, 4}, {1, 1}, {0, 1}, {2, 2},
               {0xFFFD, 2}, {'A', 1}, {0, 1}, {7, 2}, {10, 1}, {0, 1}, {0, 8},
               {0x3F000000, 4}, {0, 4}});
}

const char* const EXAMPLE_TEXT =
    "SExampleMsg = \n"
    "{\n"
    "    transactionId = 0x0000002A = 42\n"
    "    state = 1 = STATE_ACTIVE\n"
    "    enabled = true\n"
    "    numOfItems = 0x0002 = 2\n"
    "    items[0] = \n"
    "    {\n"
    "        delta = -3\n"
    "        code = 0x41 = 65 = 'A'\n"
    "    }\n"
    "    items[1] = \n"
    "    {\n"
    "        delta = 7\n"
    "        code = 0x0A = 10\n"
    "    }\n"
    "    ratio = 0.5\n"
    "    next = 0x00000000\n"
    "}\n";

TEST(DumpStructExample, PrintsTheDocumentedExampleInEveryDwarfVersion) {
    qt::TempDir dir;
    for (const auto& flags : qt::dwarfVariants()) {
        SCOPED_TRACE(qt::variantName(flags));
        std::string so = qt::compileFixture(dir, "example" + std::to_string(flags.size()) +
                                                     (flags.empty() ? "" : flags[0]), EXAMPLE_SOURCE, flags);
        ASSERT_FALSE(so.empty());
        Dumped d = dump(so, "SExampleMsg", exampleBytes());
        EXPECT_EQ(0, d.rc);
        EXPECT_EQ(EXAMPLE_TEXT, d.out);
    }
}

}  // namespace
