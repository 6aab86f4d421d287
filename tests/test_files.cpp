// File helpers of base/: whole-file reading (regular files, a pipe that outgrows the first
// mapping, files that do not read), folder listings, inputs that must be regular files, outputs
// created afresh or atomically, the checked writer, and lines as the host's text mode reads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/writer.h"
#include "support/e2e.h"

namespace {

std::string textOf(const FileText& t) { return std::string(t.data(), t.size()); }

TEST(FileText, ReadsRegularFilesWhole) {
    qt::TempDir dir;
    std::string big(3u << 20, 'x');  // more than one huge page
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
    for (const std::string& content : {std::string(), std::string("one line\n"), big}) {
        dir.write("f", content);
        FileText t;
        ASSERT_EQ(t.read(dir.file("f")), FileText::Status::Read);
        EXPECT_TRUE(t.loaded());
        EXPECT_EQ(textOf(t), content);
        EXPECT_EQ(t.end(), t.data() + content.size());
    }
}

TEST(FileText, ReadsAPipeLargerThanItsFirstMapping) {
    qt::TempDir dir;
    std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string content;
    for (int i = 0; content.size() < (5u << 20); ++i) content += "line " + std::to_string(i) + "\n";
    // As a named input a FIFO is refused at once, without waiting for a writer (and before one is
    // there: the look at it opens its reading end for a moment, which a writer would take for a
    // reader that then goes away).
    FileText t;
    EXPECT_EQ(t.read(path), FileText::Status::CannotRead);
    EXPECT_EQ(t.reason(), NOT_REGULAR);
    // Read from its descriptor, it is read to its end however much it holds.
    std::thread writer([&] {
        int fd = ::open(path.c_str(), O_WRONLY);
        for (size_t done = 0; fd >= 0 && done < content.size();) {
            ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileText::Status status = t.readFrom(fd);
    writer.join();
    ASSERT_EQ(status, FileText::Status::Read);
    EXPECT_TRUE(textOf(t) == content) << t.size() << " bytes read of " << content.size();
}

TEST(FileText, MissingFileOrFolderDoesNotReadAndMovesCarryTheText) {
    qt::TempDir dir;
    dir.write("sub/f", "abc");
    for (const char* name : {"missing", "sub"}) {
        FileText t;
        EXPECT_EQ(t.read(dir.file(name)), FileText::Status::CannotRead) << name;
        EXPECT_FALSE(t.loaded());
        EXPECT_EQ(t.size(), 0u);
    }
    FileText a;
    ASSERT_EQ(a.read(dir.file("sub/f")), FileText::Status::Read);
    FileText b(std::move(a));
    EXPECT_FALSE(a.loaded());
    EXPECT_EQ(textOf(b), "abc");
    b.release();
    EXPECT_FALSE(b.loaded());
}

TEST(Folders, ListingKeepsAcceptedNamesAndLeavesOutFolders) {
    qt::TempDir dir;
    dir.write("d/a.txt", "");
    dir.write("d/b.log", "");
    dir.write("d/inner.txt/x.txt", "");
    ASSERT_EQ(symlink("nowhere.txt", dir.file("d/broken.txt").c_str()), 0);
    ASSERT_EQ(symlink("inner.txt", dir.file("d/linked.txt").c_str()), 0);  // a link to a folder
    std::vector<std::string> names = {"stale"};
    auto txt = [](const std::string& n) { return n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0; };
    ASSERT_EQ(listFolder(dir.file("d"), txt, names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "broken.txt"}));

    ASSERT_EQ(listFolder(dir.file("d"), [](const std::string&) { return true; }, names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.log", "broken.txt"}));  // no "." or ".."

    EXPECT_EQ(listFolder(dir.file("missing"), txt, names), ENOENT);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(listFolder(dir.file("d/a.txt"), txt, names), ENOTDIR);
}

// Only a regular file opens as an input; everything else is refused at once with its reason.
TEST(Inputs, OnlyRegularFilesOpenAndTheRestSayWhy) {
    qt::TempDir dir;
    dir.write("d/f", "x");
    ASSERT_EQ(symlink("d", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("d/f", dir.file("filelink").c_str()), 0);
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: opening it for reading would wait
    struct Case {
        std::string name;
        bool directory;
        std::string reason;  // empty: it opens
    } cases[] = {{dir.file("d"), true, "Is a directory"},
                 {dir.file("link"), true, "Is a directory"},
                 {dir.file("d/f"), false, ""},
                 {dir.file("filelink"), false, ""},
                 {dir.file("missing"), false, "No such file or directory"},
                 {dir.file("d/f/under"), false, "Not a directory"},
                 {dir.file("loop"), false, "Too many levels of symbolic links"},
                 {dir.file("fifo"), false, NOT_REGULAR},
                 {"/dev/null", false, NOT_REGULAR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDirectory(c.name), c.directory);
        std::string reason;
        FILE* f = fopenRegular(c.name, reason);
        EXPECT_EQ(f != nullptr, c.reason.empty());
        if (f) {
            EXPECT_EQ(std::fgetc(f), 'x');  // blocking again, and reading
            std::fclose(f);
        } else {
            EXPECT_EQ(reason, c.reason);
        }
    }
}

// A work file is created afresh: what was there, a link included, is replaced and never written
// through. A result appears under its name whole or not at all.
TEST(Outputs, FreshAndAtomicFilesNeverWriteThroughLinks) {
    qt::TempDir dir;
    dir.write("target", "keep");
    ASSERT_EQ(symlink("target", dir.file("work").c_str()), 0);
    int fd = createFresh(dir.file("work"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("work").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("work"), "new");
    EXPECT_EQ(dir.read("target"), "keep");
    EXPECT_LT(createFresh(dir.file("no/folder/work")), 0);

    ASSERT_EQ(symlink("target", dir.file("result").c_str()), 0);
    {
        AtomicFile a;
        fd = a.open(dir.file("result"));
        ASSERT_GE(fd, 0);
        EXPECT_EQ(a.tempPath().find(dir.file(".result.tmp")), 0u) << a.tempPath();
        ASSERT_EQ(::write(fd, "half", 4), 4);
        ::close(fd);
        // Abandoned: the name keeps what it had, the temporary file goes.
    }
    EXPECT_EQ(dir.read("result"), "keep");
    std::vector<std::string> names;
    ASSERT_EQ(listFolder(dir.path(), [](const std::string&) { return true; }, names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"result", "target", "work"}));

    AtomicFile a;
    fd = a.open(dir.file("result"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "whole", 5), 5);
    ::close(fd);
    ASSERT_TRUE(a.commit());
    ASSERT_EQ(lstat(dir.file("result").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("result"), "whole");
    EXPECT_EQ(dir.read("target"), "keep");
    EXPECT_LT(a.open(dir.file("no/folder/result")), 0);
}

// The first failed write is kept with its reason and thrown once from the write path; flushing
// and closing only report; a memory writer never fails.
TEST(Outputs, WriterKeepsItsFirstFailure) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    Writer w(fd, 16, "full");
    w.text("fits");
    EXPECT_TRUE(w.error() == 0);
    int thrown = 0;
    for (int i = 0; i < 10; ++i) {
        try {
            w.text("more than sixteen bytes");
        } catch (const WriteFailed& f) {
            EXPECT_EQ(f.writer, &w);
            ++thrown;
        }
    }
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(w.error(), ENOSPC);
    EXPECT_FALSE(w.flush());
    EXPECT_FALSE(w.close());
    EXPECT_EQ(w.takeError(), ENOSPC);
    EXPECT_EQ(w.takeError(), 0);
    EXPECT_EQ(w.name(), "full");

    // Buffered bytes that fail only when flushed: remembered, not thrown.
    const int fd2 = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd2, 0);
    Writer small(fd2, 1 << 10);
    small.text("short");
    EXPECT_FALSE(small.close());
    EXPECT_EQ(small.error(), ENOSPC);

    Writer memory;
    memory.text(std::string(100000, 'x').c_str());
    EXPECT_TRUE(memory.flush());
    EXPECT_EQ(memory.error(), 0);
    EXPECT_EQ(memory.str().size(), 100000u);
}

TEST(TextLines, LinesAsTextModeReadsThemAndTheMarkBeforeTheFeed) {
    // Lines longer than the 16 bytes looked at together, marks on either side of such a boundary
    // and right after a line feed.
    std::string longLine = std::string(37, 'a') + "<" + std::string(20, 'b');
    std::string text = "plain\r\n" + longLine + "\n" + std::string(17, 'c') + "\n<next\r\rx\nlast<";
    struct Line {
        std::string text;
        size_t counted;
        bool marked;
    } expected[] = {{"plain", 6, false},
                    {longLine, longLine.size() + 1, true},
                    {std::string(17, 'c'), 18, false},
                    {"<next\r\rx", 9, true},
                    {"last<", 5, true}};
    const char* pos = text.data();
    const char* end = text.data() + text.size();
    TextLine l;
    for (const Line& e : expected) {
        ASSERT_TRUE(nextTextLine(pos, end, '<', l)) << e.text;
        EXPECT_EQ(std::string(l.text, l.len), e.text);
        EXPECT_EQ(l.counted, e.counted) << e.text;
        EXPECT_EQ(l.marked, e.marked) << e.text;
    }
    EXPECT_FALSE(nextTextLine(pos, end, '<', l));
    EXPECT_EQ(pos, end);
}

}  // namespace
