/*
** diffrun: compares two files from the command line.
**
**   diffrun [--algorithm advanced|bytebybyte|ID] [--bpl N] REF CAND
**
** Reads both files on demand through byte arrays over file storages, prints one line per
** run in bytes ("equal 131072", "changed 0 4096") and the statistics; with --bpl also the
** line map's rows and each row's cell states in both panes. Exit status 0, 1 on a failure,
** 2 on a usage error. Failures are traced to the standard error stream.
*/
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "dvdiff.h"
#include "dvdiffline.h"
#include "fileutil.h"
#include "lineproducerdiff.h"
#include "trace.h"

namespace {

// A bytesPerLine of 0 means no line map and no rows. The two paths point into argv and are not
// owned.
struct Options {
    int32_t algorithm = DIFF_ALGORITHM_ADVANCED;
    int32_t bytesPerLine = 0;
    const char *reference = nullptr;
    const char *candidate = nullptr;
};

int usage()
{
    fprintf(stderr, "usage: diffrun [--algorithm advanced|bytebybyte|ID] [--bpl N] REF CAND\n");
    return 2;
}

bool parseNumber(const char *text, int32_t low, int32_t high, int32_t *value)
{
    char *end = nullptr;
    const long number = strtol(text, &end, 10);
    // Rejects empty text and anything behind the digits, such as "12x". The value is written only
    // on success, so a default survives a failed parse.
    if (!*text || *end || number < low || number > high)
        return false;
    *value = int32_t(number);
    return true;
}

bool parseAlgorithm(const char *text, int32_t *id)
{
    for (const DIFF_ALGORITHM_CHOICE &choice : DIFF_ALGORITHM_CHOICES) {
        // Names are compared in lower case without spaces, so a choice called "Byte by byte" would
        // be given as bytebybyte. The argument itself is not converted and must already have that
        // form.
        std::string plain;
        for (const char *c = choice.name; *c; ++c)
            if (*c != ' ')
                plain += char(tolower(*c));
        if (plain == text) {
            *id = choice.id;
            return true;
        }
    }
    return parseNumber(text, 1, 7, id);
}

bool parseOptions(int argc, char **argv, Options *options)
{
    int at = 1;
    // Each option takes a value, hence the step of 2. The first argument without leading dashes
    // ends the options, so they must come before the files.
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; at += 2) {
        if (at + 1 >= argc)
            return false;
        if (strcmp(argv[at], "--algorithm") == 0) {
            if (!parseAlgorithm(argv[at + 1], &options->algorithm))
                return false;
        } else if (strcmp(argv[at], "--bpl") == 0) {
            if (!parseNumber(argv[at + 1], 1, 4096, &options->bytesPerLine))
                return false;
        } else {
            return false;
        }
    }
    // Exactly two paths must be left. For "diffrun --bpl 16 a b" argc is 5 and at has reached 3.
    if (argc - at != 2)
        return false;
    options->reference = argv[at];
    options->candidate = argv[at + 1];
    return true;
}

// Returns the exit status for a failure, so that callers can pass it straight on.
int fail(const char *what, RC rc)
{
    const char *text = "<unknown>";
    ErrorQueryText(rc, &text);
    fprintf(stderr, "diffrun: %s: %s (%d)\n", what, text, int(rc));
    return 1;
}

/* Says why path could not be opened: another kind of file by its kind, else the code. */
int openFailed(const char *path, RC rc)
{
    struct stat status;
    // If stat fails too, as for a path that does not exist, the original code is the better
    // explanation and is reported below.
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        fprintf(stderr, "diffrun: %s is a %s, not a file\n", path, FileTypeName(status.st_mode));
        return 1;
    }
    return fail(path, rc);
}

/* An array over the whole file, read on demand. */
RC openArray(const char *path, BYTEARRAY **array)
{
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    // The array is created first, so the caller can own one even when a later step fails and must
    // destroy it in either case. Each step runs only if those before it succeeded.
    RC rc = ByteArrayCreate(array);
    if (rc == 0)
        rc = GioCreateFile(&stream);
    if (rc == 0)
        rc = GioOpenFile(stream, GIO_OPEN_READ, path);
    if (rc == 0)
        rc = ByteStorageCreateFromFile(&storage, stream);
    BYTEARRAYLENGTH length = 0;
    if (rc == 0)
        rc = ByteStorageQueryLength(storage, &length);
    // An empty file adds no piece and is compared as an empty array.
    if (rc == 0 && length > 0)
        rc = ByteArrayAppend(*array, storage);
    // Runs after success and failure alike and gives up only this function's hold: the array still
    // reads from the file during the comparison.
    if (storage)
        ByteStorageDestroy(storage);
    if (stream)
        GioDestroy(stream);
    return rc;
}

void printRuns(DIFF *diff)
{
    int64_t count = 0;
    DiffQueryEntryCount(diff, &count);
    for (int64_t i = 0; i < count; ++i) {
        DIFF_ENTRY *entry = nullptr;
        int32_t type = 0;
        uint64_t r = 0, c = 0;
        DiffQueryEntryByIndex(diff, i, &entry);
        DiffEntryQueryType(entry, &type);
        DiffEntryQueryLengths(entry, &r, &c);
        // Entry lengths are in bits, so 1048576 is printed as 131072 bytes. An equal run has the
        // same length on both sides and needs only one number.
        if (type == DIFF_ENTRY_EQUAL)
            printf("equal %" PRIu64 "\n", r / 8);
        else
            printf("changed %" PRIu64 " %" PRIu64 "\n", r / 8, c / 8);
    }
}

void printStatistics(DIFF *diff)
{
    uint64_t insertions = 0, deletions = 0, changes = 0, matched = 0, unmatched = 0;
    int32_t ms = 0;
    DiffQueryStatistics(diff, &insertions, &deletions, &changes, &matched, &unmatched, &ms);
    // Milliseconds are split into seconds and three padded digits: 1005 becomes 1.005.
    printf("Insertions: %" PRIu64 "   |   Deletions: %" PRIu64 "   |   Changes: %" PRIu64
           "   |   Matched: %" PRIu64 "   |   Unmatched: %" PRIu64 "   |   Time: %d.%03d s\n",
           insertions, deletions, changes, matched, unmatched, int(ms / 1000), int(ms % 1000));
}

// Gives one character per byte state, '0' plus its value, so states up to 9 show as digits. A
// failure is reported through rc and leaves the string empty.
std::string statesOf(LINE_PRODUCER *pane, uint64_t row, RC *rc)
{
    LINE *line = nullptr;
    std::string states;
    if ((*rc = LineProducerQueryLine(pane, row, &line, nullptr)) != 0)
        return states;
    for (int32_t c = 0; c < line->ByteStates.cUsedEntries; ++c)
        states += char('0' + static_cast<const int32_t *>(line->ByteStates.pEntries)[c]);
    return states;
}

/* Rows as "row R ref OFFSET cand OFFSET entry K+O STATES STATES". */
RC printRows(DIFF_LINE_MAP *map, LINE_PRODUCER *panes[2])
{
    int64_t rows = 0;
    if (RC rc = DiffLineMapQueryRowCount(map, &rows))
        return rc;
    for (int64_t r = 0; r < rows; ++r) {
        uint64_t ref = 0, cand = 0, inEntry = 0;
        int64_t entry = 0;
        // The entry and the offset in it are taken from the reference side only; the second call
        // adds just the candidate's offset.
        RC rc = DiffLineMapQueryRow(map, r, 0, &ref, &entry, &inEntry);
        if (rc == 0)
            rc = DiffLineMapQueryRow(map, r, 1, &cand, nullptr, nullptr);
        // Both state queries can set rc, and each is skipped once something has failed, so a row
        // is printed complete or not at all.
        const std::string refStates = rc ? "" : statesOf(panes[0], uint64_t(r), &rc);
        const std::string candStates = rc ? "" : statesOf(panes[1], uint64_t(r), &rc);
        if (rc)
            return rc;
        printf("row %" PRId64 " ref %" PRIu64 " cand %" PRIu64 " entry %" PRId64 "+%" PRIu64
               " %s %s\n",
               r, ref, cand, entry, inEntry, refStates.c_str(), candStates.c_str());
    }
    return 0;
}

// Builds what the options ask for, compares, prints and releases everything on one path. Pointers
// start as null so that the cleanup can tell how far the setup got.
int run(const Options &options, BYTEARRAY *reference, BYTEARRAY *candidate)
{
    DIFF *diff = nullptr;
    DIFF_LINE_MAP *map = nullptr;
    STRINGFACTORY *factory = nullptr;
    LINE_PRODUCER *panes[2] = {};
    int status = 0;
    RC rc = DiffCreate(&diff, nullptr);
    if (rc == 0 && options.bytesPerLine > 0) {
        rc = StringFactoryCreate(&factory, nullptr, 0);
        if (rc == 0)
            rc = DiffLineMapCreate(&map, diff);
        if (rc == 0)
            rc = LineProducerDiffCreate(&panes[0], reference, factory, map, 0);
        if (rc == 0)
            rc = LineProducerDiffCreate(&panes[1], candidate, factory, map, 1);
        // Given through the first pane only; both panes were created on the same map.
        if (rc == 0)
            rc = LineProducerSetBytesPerLine(panes[0], options.bytesPerLine);
    }
    // The map and the panes are attached to the diff before it is reset and run, and their rows
    // are read only after the run has succeeded.
    if (rc == 0)
        rc = DiffReset(diff);
    if (rc == 0)
        rc = DiffRun(diff, options.algorithm, reference, candidate);
    if (rc == 0) {
        printRuns(diff);
        printStatistics(diff);
        if (map)
            rc = printRows(map, panes);
    }
    // Also reached when printing rows fails, so the exit status can be 1 although runs and
    // statistics have been printed.
    if (rc)
        status = fail("compare", rc);
    // Users go before what they were built on: panes before the map and the factory, the map
    // before the diff.
    for (LINE_PRODUCER *pane : panes)
        if (pane)
            LineProducerDestroy(pane);
    if (map)
        DiffLineMapDestroy(map);
    if (factory)
        StringFactoryDestroy(factory);
    if (diff)
        DiffDestroy(diff);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options))
        return usage();
    // Tracing starts only after the arguments are accepted, so a usage error has nothing to end.
    // From here on there is no early return, and TraceTerminate is reached whatever happens.
    TRACE_PARAMS params = {nullptr, TRACE_LEVEL_FATAL, nullptr, nullptr};
    TraceInit(nullptr, &params);
    BYTEARRAY *reference = nullptr, *candidate = nullptr;
    int status = 0;
    // The candidate is opened only if the reference could be, so at most one file is reported as
    // failing to open.
    if (RC rc = openArray(options.reference, &reference))
        status = openFailed(options.reference, rc);
    else if (RC rc = openArray(options.candidate, &candidate))
        status = openFailed(options.candidate, rc);
    else
        status = run(options, reference, candidate);
    // Decided by the pointer and not by the status, because openArray may leave an array behind
    // when it fails.
    if (reference)
        ByteArrayDestroy(reference);
    if (candidate)
        ByteArrayDestroy(candidate);
    TraceTerminate(nullptr);
    return status;
}
