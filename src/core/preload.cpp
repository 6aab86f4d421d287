/*
 * Serves target images and PhyTxLog.csv from the preloads lent to a session, or loads them
 * directly when none are lent. A first request captures the loader's text in memory; that request
 * and later ones replay it to the session's writers.
 */
#include "core/preload.h"

#include "entries/phytxlog.h"
#include "image/outfile.h"
#include "struct_dump/dumper.h"

Preloads::Preloads(Writer& err) : dumper(new DumpStruct::Dumper(err)) {}

Preloads::~Preloads() {
    for (auto& [path, im] : images)
        if (im.image) releaseOutFile(im.image);
}

void lendPreloads(Preloads& p, Session& run) {
    run.preloads = &p;
    std::swap(run.dumper, p.dumper);
}

void takeBackPreloads(Preloads& p, Session& run) {
    // Without this check a repeated call would swap the dumpers back the wrong way.
    if (run.preloads != &p) return;
    std::swap(run.dumper, p.dumper);
    run.preloads = nullptr;
}

OutFileData* openTargetImageFile(Session& run, Target& t, const char* path, Writer& out) {
    Preloads* p = run.preloads;
    if (!p) return openOutFile(path, t.isARM, out);
    auto it = p->images.find(path);
    if (it == p->images.end()) {
        it = p->images.emplace(path, Preloads::Image{}).first;
        Preloads::Image& im = it->second;
        Writer text;
        try {
            im.image = loadOutFile(it->first.c_str(), text);
        } catch (const FatalError& f) {
            im.failed = true;
            im.error = f;
        }
        im.text = text.str();
    }
    Preloads::Image& im = it->second;
    out.write(im.text.data(), im.text.size());
    // Thrown only after the replay, so each dump naming this path prints the same text and ends
    // with the same error, without a second load attempt.
    if (im.failed) throw im.error;
    tellOutFileLoaded(im.image, t.isARM, out);
    t.formats = im.formats;
    t.borrowedFormats = &im.formats;
    return im.image;
}

bool openPhyTxLog(Session& run) {
    Preloads* p = run.preloads;
    if (!p) return parsePhyTxLog(run);
    Preloads::Csv& c = p->csv;
    if (!c.loaded || c.path != run.opt.csvPath) {
        Writer out, err;
        // Cleared first: if the load throws, the next call loads again instead of replaying a
        // half-updated record.
        c.loaded = false;
        c.ok = loadPhyTxLog(out, err, run.opt.csvPath, c.table);
        c.out = out.str();
        c.err = err.str();
        c.path = run.opt.csvPath;
        c.loaded = true;
    }
    run.out.write(c.out.data(), c.out.size());
    run.err.write(c.err.data(), c.err.size());
    run.csv = c.table;
    return c.ok;
}
