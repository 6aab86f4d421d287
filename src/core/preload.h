// What the dumps of a batch share instead of loading it each (quarnel::Shared in quarnel.h): the
// target images and PhyTxLog.csv, each loaded at its first use, and the structure dumper with the
// layouts it compiled. Each load keeps the texts it printed, which every later dump prints again
// where its own load would have printed them, so that a dump's outputs stay those of a run of its
// own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "dump/context.h"

namespace DumpStruct {
class Dumper;
}

struct Preloads {
    explicit Preloads(Writer& err);
    ~Preloads();
    Preloads(const Preloads&) = delete;
    Preloads& operator=(const Preloads&) = delete;

    struct Image {
        OutFileData* image = nullptr;  // null: recognised but not read completely
        std::string text;              // what loading it printed on the decoded text
        bool failed = false;           // it ended the run: `error`
        FatalError error{1, ""};
        std::shared_ptr<FormatCache> formats;
    };
    std::map<std::string, Image> images;  // by the path given (the key outlives the loaded image)
    struct Csv {
        bool loaded = false;
        bool ok = false;
        std::string path;      // the -csv path it was looked up with
        std::string out, err;  // what looking it up printed
        std::shared_ptr<PhyTxLogTable> table;
    } csv;
    std::unique_ptr<DumpStruct::Dumper> dumper;
};

// The session borrows the shared dumper for its run, and gives it back.
void lendPreloads(Preloads& p, Session& run);
void takeBackPreloads(Preloads& p, Session& run);

// The image at `path` for the dump: the session's borrowed one, or (without preloads) loaded now.
// `t` learns whether it is borrowed.
OutFileData* openTargetImageFile(Session& run, Target& t, const char* path, Writer& out);
// PhyTxLog.csv for the session: borrowed, or loaded now; whether it was found.
bool openPhyTxLog(Session& run);
