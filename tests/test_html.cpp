// The offline viewer page (--html): its data stays data whatever the dump holds, its entries are the
// JSON Lines objects of the same run with their texts, and the program refuses it where it would
// destroy a file. What the page shows is checked in a real browser (tests/viewer/html_view.mjs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/writer.h"
#include "html/html.h"
#include "html/viewer_assets.h"
#include "support/dump_builder.h"
#include "support/e2e.h"

namespace {

constexpr uint32_t T0 = 0x23450000;

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// The text between the opening tag `open` and the next "</script>".
std::string element(const std::string& page, const std::string& open) {
    const size_t a = page.find(open);
    if (a == std::string::npos) return "";
    const size_t from = a + open.size(), to = page.find("</script>", from);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

const std::string kEntriesTag = "<script type=\"application/json\" id=\"quarnel-entries\">";
const std::string kDataTag = "<script type=\"application/json\" id=\"quarnel-data\">";

std::string runPage(const qt::TempDir& dir, std::vector<std::string> args, qt::RunResult* r = nullptr) {
    args.insert(args.end(), {"--html", "page.html"});
    const qt::RunResult run = qt::runIn(dir, args);
    if (r) *r = run;
    return dir.exists("page.html") ? dir.read("page.html") : "";
}

}  // namespace

TEST(HtmlPage, ScriptTextCannotEndItsElement) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain \"json\"", "plain \"json\""},
        {"</script><script>alert(1)</script>", "\\u003c/script>\\u003cscript>alert(1)\\u003c/script>"},
        {"<!-- <SCRIPT", "\\u003c!-- \\u003cSCRIPT"},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9para", "line\\u2028sep\\u2029para"},
        // Other three-byte sequences and a cut one at the end pass as they are.
        {"\xe2\x80\x94 dash \xe2\x80", "\xe2\x80\x94 dash \xe2\x80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Writer w;
        writeScriptSafe(w, c.in);
        EXPECT_EQ(w.str(), c.out) << c.in;
    }
}

// The template holds each marker once, and nothing in the viewer's files can end the element it
// is inlined into or fetch anything.
TEST(HtmlPage, EmbeddedViewerIsWholeAndSelfContained) {
    const std::string page(viewerAsset(ViewerAsset::Page)), style(viewerAsset(ViewerAsset::Style)),
        script(viewerAsset(ViewerAsset::Script));
    for (const char* mark : {"/*QUARNEL_STYLE*/", "<!--QUARNEL_DATA-->", "/*QUARNEL_SCRIPT*/"})
        EXPECT_EQ(count(page, mark), 1u) << mark;
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
    EXPECT_EQ(count(script, "</"), 0u);
    EXPECT_EQ(count(style, "</"), 0u);
    for (const std::string* f : {&page, &style, &script})
        for (const char* outside : {"http:", "https:", "url(", "@import", "fetch(", "XMLHttpRequest", "WebSocket"})
            EXPECT_EQ(count(*f, outside), 0u) << outside;
}

// Texts from the dump that would end a script element or start markup stay inside the data.
TEST(HtmlProgram, HostileTextsStayData) {
    const std::string texts[] = {"</script><script>alert(1)</script>", "<!--<script>", "sep\xe2\x80\xa8", "</SCRIPT >"};
    qt::Dump d;
    d.si.targetSwVersion = "</script><b>";
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    for (uint32_t i = 0; i < 4; ++i) d.entryData(6, T0 + 1000 * (i + 1), 0, i, qt::textWords(texts[i]));
    d.validity();
    qt::TempDir dir;
    dir.write("hb.bin", d.binary());
    qt::RunResult r;
    const std::string page = runPage(dir, {"-b", "hb.bin"}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string entries = element(page, kEntriesTag), data = element(page, kDataTag);
    // The template's own elements only: two data elements and the script.
    EXPECT_EQ(count(page, "<script"), 3u);
    EXPECT_EQ(count(page, "</script>"), 3u);
    for (const std::string* part : {&entries, &data}) {
        EXPECT_EQ(count(*part, "<"), 0u);
        EXPECT_EQ(count(*part, "\xe2\x80\xa8"), 0u);
    }
    // Each text twice: the entry's field and its decoded text.
    EXPECT_EQ(count(entries, "\\u003c/script>\\u003cscript>alert(1)\\u003c/script>"), 2u);
    EXPECT_EQ(count(entries, "sep\\u2028"), 2u);
    EXPECT_EQ(count(data, "\\u003c/script>\\u003cb>"), 1u);
    EXPECT_EQ(count(entries, "\n{\"type\":\"entry\""), 5u);
}

// The page's entries are the JSON Lines objects of the same run, each with the text the text
// output holds for it, with and without a selection, in single and stream runs alike.
TEST(HtmlProgram, EntriesAreTheJsonLinesWithTheirTexts) {
    qt::Dump d;
    d.si.utcTicksLow = T0;
    d.tickSync(T0, 0, qt::tcplTime(0, 0, 0, 0));
    d.entry(1, T0 + 100, 0, 0xa000);
    for (uint32_t i = 0; i < 3; ++i) d.entryData(6, T0 + 1000 * (i + 1), 0, i, qt::textWords("text " + std::to_string(i)));
    d.entry(2, T0 + 5000, 0, 0xa000);
    d.validity();
    const struct {
        std::vector<std::string> args;
        size_t entries;
    } cases[] = {
        {{"-b", "hb.bin"}, 6},
        {{"-b", "hb.bin", "--kind", "EIDString"}, 3},
        {{"-b", "hb.bin", "--task", "0xa000"}, 5},
    };
    for (const auto& c : cases) {
        qt::TempDir dir;
        dir.write("hb.bin", d.binary());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "run.jsonl"});
        qt::RunResult r;
        const std::string page = runPage(dir, args, &r);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> json;
        for (const std::string& l : qt::lines(dir.read("run.jsonl")))
            if (l.rfind("{\"type\":\"entry\"", 0) == 0) json.push_back(l);
        const std::vector<std::string> lines = qt::lines(element(page, kEntriesTag));
        std::vector<std::string> entries;
        for (const std::string& l : lines)
            if (!l.empty()) entries.push_back(l);
        ASSERT_EQ(entries.size(), c.entries) << c.args.back();
        ASSERT_EQ(json.size(), c.entries) << c.args.back();
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t text = entries[i].rfind(",\"decoded_text\":\"");
            ASSERT_NE(text, std::string::npos) << entries[i];
            Writer safe;
            writeScriptSafe(safe, json[i].substr(0, json[i].size() - 1));
            EXPECT_EQ(entries[i].substr(0, text), safe.str()) << c.args.back();
        }
        // A string trace's line, as the text output prints it, is its entry's whole decoded text.
        for (const std::string& l : qt::lines(r.out)) {
            if (l.find("Value from Appl.") == std::string::npos) continue;
            Writer safe;
            writeScriptSafe(safe, ",\"decoded_text\":\"" + l + "\\n\"}\n");
            EXPECT_EQ(count(page, safe.str()), 1u) << l;
        }
    }
}

TEST(HtmlProgram, RefusedWhereItCannotWork) {
    qt::Dump d;
    d.entry(1, 100, 0, 0x1000).validity();
    const std::string dump = d.binary();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-MERGE", "src/", "-o", "out", "-f", "m.txt", "--html", "v.html"},
         "quarnel: option '--html' is not valid with -MERGE\n"},
        {{"-b", "hb.bin", "--html"}, "Invalid command line!\n\n"},
        {{"-b", "hb.bin", "--html", "no/such/folder/v.html"},
         "quarnel: cannot open the HTML file no/such/folder/v.html: No such file or directory\n"},
        {{"-b", "hb.bin", "--html", "./hb.bin"}, "quarnel: the HTML file ./hb.bin is an input of this run: hb.bin\n"},
        {{"-b", "hb.bin", "--json", "v.html", "--html", "v.html"},
         "quarnel: the HTML file v.html is another output of this run\n"},
        {{"-b", "hb.bin", "--timeline", "v.html", "--html", "./v.html"},
         "quarnel: the HTML file ./v.html is another output of this run\n"},
    };
    for (const auto& c : cases) {
        qt::TempDir dir;
        dir.write("hb.bin", dump);
        dir.write("src/a.txt", "line\n");
        const qt::RunResult r = qt::runIn(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_FALSE(dir.exists("out")) << c.args.back();
        EXPECT_EQ(dir.read("hb.bin"), dump) << c.args.back();
    }
}
