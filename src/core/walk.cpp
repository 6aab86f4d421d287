// The walk of one dump: its tick-sync pre-scan, every entry handed to its decoder, the recovery
// from damage, and the summary.
#include "core/decoder.h"

#include "core/entry_kinds.h"
#include "core/ring.h"
#include "core/setup.h"
#include "html/html.h"
#include "image/outfile.h"
#include "jsonl/jsonl.h"
#include "summary/summary.h"
#include "timeline/timeline.h"

namespace {

// A decoder's step as the walk takes it: the words to move on, and whether they count from the
// word after the marker (an unknown entry's search starts there).
struct WalkStep {
    int64_t n;     // words consumed (< 0, or 0 but after an unknown entry: no usable next position)
    bool unknown;  // the count starts one word after the marker
    bool search;   // --resync: the decoder asked for the next entry, which the walk looks for
};

// The time of a printed entry for the outputs that carry it as fields: the one its prefix just
// derived, else derived now.
void takeTime(DumpContext& ctx, EntryRecord& r) {
    if (r.timeKnown) return;
    const EntryTime& stamp = ctx.time.lastStamp();
    if (r.stamped && stamp.ticksLow == r.e.ticksLow() && stamp.ticksHigh == r.e.ticksHigh())
        r.time = stamp;
    else
        ctx.time.entryTime(r.time, r.e);
    r.timeKnown = true;
}

// The outputs of a read entry: the text, and the JSON Lines when asked; true when it was printed.
bool printRecord(Dump& d, EntryRecord& r) {
    DumpContext& ctx = d.ctx;
    // The text alone, the common run, needs nothing more of the entry.
    if (!d.selecting && !ctx.run.json && !ctx.run.html && !ctx.run.summary) {
        r.kind->text(ctx, r);
        return true;
    }
    // A task entry names its task; every other entry belongs to the task known to run.
    const EntryRole role = r.kind->role;
    if (role == EntryRole::Task || role == EntryRole::TaskEnd) {
        const bool ends = role == EntryRole::TaskEnd;
        if (!ends) d.runningTask = r.task;
        d.taskKnown = !ends || (d.taskKnown && d.runningTask != r.task);
    } else if (d.taskKnown) {
        r.hasTask = true;
        r.task = d.runningTask;
    }
    Session& run = ctx.run;
    JsonLines* const json = run.json.get();
    Summary* const summary = run.summary.get();
    const Selection& sel = run.selection;
    const bool selecting = d.selecting;
    if (json) json->decoded(r);
    if (run.html) run.html->decoded(r);
    if (summary) summary->decoded();
    // The selection and the JSON know every entry's time, also of one whose text has no prefix.
    if (selecting) {
        ctx.time.entryTime(r.time, r.e);
        r.timeKnown = true;
        run.last = Session::Last{true, r.time, ctx.time.tickSync.tickFrequencyMHz};
        if (!sel.matches(toSelectionTime(r.time), r.e.entryId(), r.hasTask, r.task)) return false;
    }
    r.kind->text(ctx, r);
    if (json || summary) takeTime(ctx, r);
    if (json) json->entry(ctx, r);
    if (summary) summary->entry(ctx, r);
    return true;
}

WalkStep dispatch(Dump& d, const SEntry& e, const EntryKind& kind, bool& selected) {
    EntryRecord& r = d.record;
    r.begin(e, kind);
    r.resynced = d.resynced;
    const Step s = kind.extract(d.ctx, e, kind, r);
    // A decoder that skips its entry has the walk search for the next marker.
    d.resynced = s.kind == Step::Kind::Search;
    selected = printRecord(d, r);
    if (s.kind == Step::Kind::Words) return {s.words, false, false};
    // Under --resync the walk looks for the next entry it can trust itself.
    if (d.ctx.opt.resync) return {0, s.skip != 0, true};
    return {getNextValidEntry(d.img, e.pos + s.skip, d.nWords, d.si.wrapOffset), s.skip != 0, false};
}

// The same, feeding the timeline and the viewer page the record of a selected entry and the text
// its decoder wrote. The timeline captures the text throughout; without it the page captures each
// entry's alone.
WalkStep dispatchToViews(Dump& d, const SEntry& e, const EntryKind& kind, Timeline* tl, HtmlViewer* html) {
    Writer& out = d.ctx.out;
    if (tl)
        tl->beginEntry();
    else
        out.startCapture(&d.htmlSpill);
    bool selected = true;
    const WalkStep s = dispatch(d, e, kind, selected);
    if (selected) {
        EntryRecord& r = d.record;
        // Both place every entry, also one whose text has no prefix.
        takeTime(d.ctx, r);
        if (html) html->entry(d.ctx, r, out.captured());
        if (tl) tl->endEntry(d.ctx, r);
    }
    if (!tl) out.stopCapture();
    return s;
}

// Looks ahead from the first entry for a tick-sync entry, so that LTE timestamps are known from
// the first line on. Under --resync it goes on past damage as the walk does.
void preScan(Dump& d, uint32_t first) {
    Writer& out = d.ctx.out;
    const HbImage& img = d.img;
    const uint32_t wrap = d.si.wrapOffset;
    const bool resync = d.ctx.opt.resync;
    uint64_t p = first;
    uint32_t left = d.nWords;
    int64_t n = 0;
    bool cont = true;
    // Under --resync: on at the next entry to trust after the one at p, which had `leftAtP` words
    // from it on; false when there is none.
    auto resyncAfter = [&](uint32_t leftAtP) {
        if (leftAtP < 2) return false;
        const Found f = findTrustedEntry(d, p + 1, leftAtP - 1);
        if (f.kind != Found::Kind::Entry) return false;
        left = leftAtP - 1 - f.passed;
        p = f.at;
        n = 1;
        return true;
    };
    for (;;) {
        SEntry e{&img, static_cast<uint32_t>(p)};
        const uint32_t leftAtP = left;
        uint64_t step = 0;  // a tick-sync entry ends the pre-scan where it stands
        if (e.entryId() == EID_TICK_SYNC) {
            d.ctx.time.handleTickSyncEvent(1, e);
            cont = false;
        } else {
            // Only in a PHY dump, and with the table for log events, is every length known.
            const bool byMarker = !d.ctx.isPHY() || (e.entryId() == EID_LOG_EVENT && !d.ctx.run.csvOk);
            if (resync && byMarker) {
                // Marker to marker, but only to markers of entries that can be trusted.
                if (!resyncAfter(leftAtP)) return;
                continue;
            }
            if (byMarker)
                n = getNextValidEntry(img, e.pos, left, wrap);
            else
                n = calcLengthOfEntry(d.ctx, e);
            if (n == -1) {
                out.printf("HISTBUF_VALIDITY_FLAG detected. RestOfWordsToSearch: %d, no timeSync found\n\n",
                            static_cast<int>(left));
                return;
            }
            // A length beyond the words left has no next entry to look at.
            if (n > left) {
                if (resync && resyncAfter(leftAtP)) continue;
                return;
            }
            left -= static_cast<uint32_t>(n);
            step = static_cast<uint64_t>(n);
        }
        const RingPos to = ringStep(d, p, step, StepRule::PreScan);
        const uint64_t next = to.next;
        if (!to.within) {
            cont = false;
            if (img.at(next) != HISTBUF_VALIDITY_FLAG) out.text("No HISTBUF_VALIDITY_FLAG detected. ");
        }
        uint32_t w = img.at(next);
        if (w == HISTBUF_MARKER) {
            if (left == 0) return;
            if (n == 0) {
                if (resync && resyncAfter(leftAtP)) continue;
                out.line("Neither HISTBUF_VALIDITY_FLAG nor HISTBUF_MARKER found in remainingWordsToSearch in Hb, "
                          "no timeSync found\n");
                return;
            }
            if (!cont) return;
            p = next;
        } else if (w == HISTBUF_VALIDITY_FLAG) {
            return;
        } else if (resync && cont) {
            if (!resyncAfter(leftAtP)) return;
        } else {
            out.line("History Buffer corrupt, no HISTBUF_MARKER found where it was expected. NO LTE Timestamps "
                      "possible, only ticks\n");
            return;
        }
    }
}

void endOfSearch(Dump& d, int64_t r, uint64_t pos) {
    Writer& out = d.ctx.out;
    d.ended = r < 0 ? "validity flag met while searching for the next entry" : "no further entry marker";
    if (r < 0)
        out.printf("\nHISTBUF_VALIDITY_FLAG reached while searching for the entry after word %llu: end of the "
                    "History Buffer.\n",
                    static_cast<unsigned long long>(pos));
    else
        out.printf("\nNo further HISTBUF_MARKER found after word %llu: end of decoding.\n",
                    static_cast<unsigned long long>(pos));
}

// The walk ended at damage with words left: said on the error stream too, where a user who
// redirected the text sees it. The words left count from the damaged word `at` on.
void stoppedAtDamage(Dump& d, uint64_t at) {
    if (d.nWords > 1)
        d.ctx.run.err.printf("quarnel: warning: decoding stopped at damage at word %llu; %u words after it were not "
                             "decoded (--resync decodes past it)\n",
                             static_cast<unsigned long long>(at), d.nWords - 1);
}

// --resync: instead of ending at damage, goes on at the first entry to trust from word `from` on,
// `from` having `left` words to decode from it on; the design's reconstruction text and counts
// (`announce`: the text, when the decoder did not say already why it searches). The first
// `claimed` words searched belong to the entry decoded last and are not counted as lost. False,
// after the text that says why, when no entry is left.
// A reconstruction, with or without --resync: its announcement, its end when nothing is found,
// and its count once it found an entry.
void announceReconstruction(Dump& d) {
    if (Timeline* tl = d.ctx.run.timeline.get()) tl->reconstruction();
    if (HtmlViewer* html = d.ctx.run.html.get()) html->reconstruction();
    d.ctx.out.line("\nCorrupted HB, HISTBUF_MARKER not found where expected, trying to reconstruct the rest of the "
                   "HB\n");
}

void nothingToReconstruct(Dump& d) {
    Writer& out = d.ctx.out;
    d.ended = "nothing found to reconstruct from";
    out.line("Corrupted HB, nothing for reconstruction found");
    out.line("Potentionally the end of HB has been reached");
    out.printf("nWords left: %d  number of reconstructions: %d\n", static_cast<int>(d.nWords),
               d.ctx.corrInfo.reconstructions);
}

void countReconstruction(Dump& d) {
    SCorrInfo& corrInfo = d.ctx.corrInfo;
    corrInfo.reconstructions += 1;
    d.resynced = true;
    if (corrInfo.reconstructions == 1 && corrInfo.savedWrapOffset != 0)
        d.ctx.out.line("probably the following data belongs to the beginning of HB\n");
}

bool resyncFrom(Dump& d, uint64_t& pos, uint64_t from, uint32_t left, bool announce = true, uint32_t claimed = 0) {
    if (announce) announceReconstruction(d);
    const Found f = findTrustedEntry(d, from, left);
    d.nWords = left - f.passed;
    d.ctx.run.losses.damageWords += f.passed > claimed ? f.passed - claimed : 0;
    d.ctx.run.losses.damageStretches += 1;
    if (f.kind == Found::Kind::Flag) {
        endOfSearch(d, -1, from);
        return false;
    }
    if (f.kind == Found::Kind::Nothing) {
        nothingToReconstruct(d);
        return false;
    }
    pos = f.at;
    d.resynced = true;
    if (announce) countReconstruction(d);
    return d.nWords != 0;
}

// --resync: whether the entry at `pos`, which its decoder says takes `n` words, claims words it
// cannot have: more than are left, past the end of the ring (an entry never runs across the wrap
// point), or words that hold an entry that can be trusted (its length was changed into a later
// entry's: those entries would be printed as its data).
bool lengthIsDamaged(const Dump& d, uint64_t pos, int64_t n) {
    if (n > d.nWords || static_cast<uint64_t>(n) > regionEnd(d) - pos) return true;
    for (uint64_t q = pos + 1; q < pos + static_cast<uint64_t>(n); ++q)
        if (d.img.at(q) == HISTBUF_MARKER && trustedEntry(d, q)) return true;
    return false;
}

void walk(Dump& d) {
    Writer& out = d.ctx.out;
    STickSyncState& tickSync = d.ctx.time.tickSync;
    SCorrInfo& corrInfo = d.ctx.corrInfo;
    const HbImage& img = d.img;
    const bool resync = d.ctx.opt.resync;
    uint64_t pos = d.start;
    Timeline* const timeline = d.ctx.run.timeline.get();
    HtmlViewer* const html = d.ctx.run.html.get();
    if (resync && img.at(pos) != HISTBUF_MARKER && !resyncFrom(d, pos, pos, d.nWords)) return;
    SEntry first{&img, static_cast<uint32_t>(pos)};
    bool firstIsSync = first.entryId() == EID_TICK_SYNC;

    if (!tickSync.preScanDone && !firstIsSync && !tickSync.synced) {
        if (img.at(pos) != HISTBUF_MARKER) {
            out.line("History buffer corrupted, program terminated!");
            quit(-1);
        }
        preScan(d, static_cast<uint32_t>(pos));
    }
    if (!tickSync.preScanDone && !tickSync.synced && !firstIsSync) {
        if (d.si.tickSyncValid) {
            out.line("The only tick synchronisation entry found at buffer end.");
            d.ctx.time.handleTickSync(0, d.si.tickSyncTicks, 0, d.si.tickSyncTime);
        } else {
            out.line("No tickSync found in History Buffer, no LTE timestamps and UTC time can be displayed, ticks "
                      "only.\n");
        }
    }

    for (;;) {
        tickSync.preScanDone = 1;
        if (img.at(pos) != HISTBUF_MARKER) {
            if (resync) {
                if (!resyncFrom(d, pos, pos, d.nWords)) return;
                continue;
            }
            out.line("History buffer corrupted, no HISTBUF_MARKER detected at the beginning of History Buffer Entry, "
                      "EXITING!");
            quit(-1);
        }
        SEntry e{&img, static_cast<uint32_t>(pos)};
        e.end = entryExtent(d.ctx, e);
        const EntryKind& kind = entryKind(e.entryId());
        // Without --timeline and --html this is the one added branch per entry.
        bool selected = true;
        WalkStep s = timeline || html ? dispatchToViews(d, e, kind, timeline, html) : dispatch(d, e, kind, selected);
        if (s.search) {
            // The decoder skipped its entry (an unknown EntryId, a log event without its table): on at
            // the next entry to trust after the words it skipped.
            const uint32_t skip = s.unknown ? 1 : 0;
            if (d.nWords <= skip + 1 || !resyncFrom(d, pos, pos + skip + 1, d.nWords - skip - 1, !s.unknown))
                return;
            continue;
        }
        // An unknown entry whose search found nothing still steps over its marker word.
        if (s.n < 0 || (s.n == 0 && !s.unknown)) {
            endOfSearch(d, s.n, pos);
            return;
        }
        if (resync && lengthIsDamaged(d, pos, s.n)) {
            // What follows its marker is searched, the words it claimed included.
            if (d.nWords <= 1 || !resyncFrom(d, pos, pos + 1, d.nWords - 1)) return;
            continue;
        }
        if (s.n > d.nWords) {
            out.printf("\nThe entry at word %llu takes %lld words, more than the %u words left to decode: end of "
                        "decoding.\n",
                        static_cast<unsigned long long>(pos), static_cast<long long>(s.n), d.nWords);
            stoppedAtDamage(d, pos);
            d.ended = "an entry longer than the words left";
            return;
        }
        d.nWords -= static_cast<uint32_t>(s.n);
        // A stream file ends with its words.
        if (d.ctx.opt.streamMode && d.nWords == 0) return;
        const RingPos to = ringStep(d, pos + (s.unknown ? 1 : 0), static_cast<uint64_t>(s.n), StepRule::Walk);
        uint64_t next = to.next;
        const bool cont = to.within;
        // Nothing consumed and wrapped back onto the same entry: it would repeat forever.
        if (s.n == 0 && next == pos) {
            endOfSearch(d, 0, pos);
            return;
        }

        uint32_t w = img.at(next);
        bool reconstruct = false;
        if (w == HISTBUF_VALIDITY_FLAG) {
            if (!corrInfo.freezeBroken) {
                out.line("\nHistory Buffer end successfully detected, EXITING!");
                d.ended = "end of the buffer";
                return;
            }
            reconstruct = true;
        } else if (w == HISTBUF_MARKER) {
            if (resync) {
                d.decodedWhole = true;
                d.lastTicks = static_cast<uint64_t>(e.ticksHigh()) << 32 | e.ticksLow();
            }
            pos = next;
            if (d.nWords == 0 || !cont) return;
            continue;
        } else if (resync && cont) {
            // The entry's length may be what is damaged: the words it claimed are searched too.
            const uint32_t claimed = static_cast<uint32_t>(s.n) - 1;
            if (!resyncFrom(d, pos, pos + 1, d.nWords + claimed, true, claimed)) return;
            continue;
        } else if (corrInfo.freezeBroken || d.ctx.opt.streamMode) {
            reconstruct = true;
        } else {
            out.printf("\nHistory Buffer corruption detected, first u32 word 0x%08x not equal to HISTBUF_MARKER "
                        "0x%08x, EXITING!\n",
                        w, HISTBUF_MARKER);
            if (e.entryId() == EID_LOG_EVENT)
                out.line("...probably a result of .csv file not used during the application build of DL_PHY");
            stoppedAtDamage(d, next);
            d.ended = "damage: no entry marker where the next entry should start";
            return;
        }

        if (reconstruct && resync) {
            // The validity flag of a failed freeze: distrusted, as without --resync.
            if (!resyncFrom(d, pos, next, d.nWords)) return;
            continue;
        }
        if (reconstruct) {
            announceReconstruction(d);
            int r = next <= UINT32_MAX ? getNextValidEntry(img, static_cast<uint32_t>(next), d.nWords, d.si.wrapOffset)
                                       : 0;
            if (r == 0) {
                nothingToReconstruct(d);
                return;
            }
            if (r < 0) {
                endOfSearch(d, r, next);
                return;
            }
            next += static_cast<uint64_t>(r);
            d.nWords -= static_cast<uint32_t>(r);
            pos = next;
            countReconstruction(d);
            if (d.nWords == 0 || !cont) return;
        }
    }
}

}  // namespace

void decodeOneDump(Session& run, HbImage& img, const char* fileName) {
    Dump d(run, img);
    // The image is released however the dump ends.
    struct ImageRelease {
        Target& t;
        ~ImageRelease() {
            if (t.borrowedFormats)
                *t.borrowedFormats = t.formats;
            else if (t.image)
                releaseOutFile(t.image);
        }
    } release{d.ctx.target};
    const bool walked = setUp(d, fileName);
    d.selecting = run.selection.any();
    run.time.keepStamps(run.json || run.timeline || run.html);
    if (walked) walk(d);
    Writer& out = d.ctx.out;
    if (d.ctx.corrInfo.reconstructions != 0) {
        out.text("\nThis HB has some corrupted Entries that have been skipped.");
        out.printf("\nNumber of reconstruction(s):%d nWords left:%u\n", d.ctx.corrInfo.reconstructions, d.nWords);
    }
    out.line("Program finished");
    if (run.timeline) run.timeline->endDump(d.ctx);
    if (run.json || run.summary) {
        const char* ended = !walked ? "too short for its State Info" : d.ended ? d.ended : "the words to decode are used up";
        if (run.json) run.json->endDump(d.ctx, ended, d.nWords);
        if (run.summary) run.summary->endDump(d.ctx, ended, d.nWords);
    }
    if (run.html) {
        const char* ended = !walked ? "too short for its State Info" : d.ended ? d.ended : "the words to decode are used up";
        run.html->endDump(d.ctx, ended, d.nWords);
    }
    run.time.endDump();
}
