/*
** structuremapperint: the mapper record and the per-structure mapping level, shared by the
** driver (c/structuremapper.cpp) and the structure and element reading
** (c/structuremapperread.cpp). C++; not part of the engine's interface.
**
** A MAPPING_LEVEL lives on the stack of one StructureReadValues call; a list it fills borrows
** the room the mapper keeps for its depth of nesting, so that the records of a long run
** allocate none.
** The mapper's currentLevel points at the innermost one and every exit restores the previous
** pointer.
** All positions and sizes are bits.
*/
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "elementstringpriv.h"
#include "scriptrunner.h"
#include "structuremapper.h"

struct _STRUCTURE_MAPPER;

/* The value of one variable of a structure's length expression. */
struct LENGTH_VARIABLE {
    bool resolvedAtStart;       /* looked up when the structure began; kept for all iterations */
    bool found;                 /* value is present */
    VALUE *value;               /* not owned */
    STRUCTURE_ELEMENT *element; /* the number element of the structure that gives the value */
    bool numeric = false;       /* the value is kept as number, not as value */
    double number = 0;
};

/* A structure that an offset element of the current iteration points to. */
struct OFFSET_TARGET {
    HSTRUCTURE structure;
    STRUCTURE_ELEMENT *element;
    STRUCTURE_ELEMENT *sizeElement; /* may be null */
    int64_t offset;                 /* bytes */
    int64_t size;                   /* bytes */
};

/* A number as a value holds it: its type (VALUE_NONE: none) and number slot. */
struct PLAIN_NUMBER {
    VALUE_TYPE type = VALUE_NONE;
    uint64_t bits = 0;
    explicit operator bool() const { return type != VALUE_NONE; }
};

struct STRUCTURE_PLAN;

/* What a run reads once of an element: the properties every read of it needs. Borrowed
** pointers stay with the element, which a parse does not change. */
struct ELEMENT_PLAN {
    STRUCTURE_ELEMENT *element = nullptr;
    STRUCTURE_ELEMENT_TYPE type = ELEMENT_NONE;
    bool disabled = false, mustMatch = false;
    bool hasLength = false; /* a length above 0 or a length expression */
    int64_t repeatMin = 1, repeatMax = 1;
    EXPEVAL *repeatMinEvaluator = nullptr, *repeatMaxEvaluator = nullptr;
    SCRIPT *script = nullptr;
    EXPEVAL *valueExpression = nullptr;
    bool tested = false; /* a minimum, maximum or fixed values */
    /* A number of constant width read by the mapper itself: 1-64 bits, else 0 (the element
    ** kind reads it). */
    int64_t numberBits = 0;
    ENDIAN_TYPE order = ENDIAN_TYPE_BIG;
    SIGNED_TYPE signedness = SIGNED_NO;
    bool isFloat = false;
    bool masks = false;
    /* A number of whole bytes in a fixed byte order, read once, that nothing tests, changes or
    ** keeps: read straight into its result. */
    bool plain = false;
    /* Structure and structure-reference elements: the live structure (null for none or a
    ** zombie) and the element's name. */
    HSTRUCTURE structure = nullptr;
    HSTRING name = nullptr;
    /* Such an element, enabled, with constant repeat counts, and a structure: its plan, found
    ** when first needed. */
    bool alternative = false;
    mutable const STRUCTURE_PLAN *structurePlan = nullptr;
    /* The tests of a read value, borrowed from the element. */
    VALUE *minimum = nullptr, *maximum = nullptr;
    std::vector<VALUE *> fixedValues;
    /* The same tests as numbers, when each of them is a number (a null fixed value is none):
    ** a number read is then tested without a value. */
    bool numberTests = false;
    PLAIN_NUMBER minimumNumber, maximumNumber;
    std::vector<PLAIN_NUMBER> fixedNumbers;
    /* The element's length expression, and the name it consists of when it is one name alone
    ** (else empty). */
    EXPEVAL *lengthEvaluator = nullptr;
    std::string lengthName;
    /* Binary and string elements whose value is their own bytes, when nothing tests, changes or
    ** keeps it: read in place, making no value. Their length without an expression and its
    ** unit; strings: the fixed-length text of a single-byte code page that is read. */
    bool inPlace = false;
    int64_t length = 0;
    int64_t lengthUnitBits = 8;
    const STRING_READ_PLAN *text = nullptr;
    /* A string of constant length in a single-byte code page, read once, that its fixed values
    ** alone test and must match: its byte count, the text each byte value decodes to (UTF-8; empty
    ** where a byte decodes to none or to a zero) and the byte strings that decode to its string
    ** fixed values (at most a few), so that its bytes are tested without a value; else 0 and
    ** empty. */
    int64_t fixedTextBytes = 0;
    std::vector<std::string> byteTexts, fixedBytes;
    const STRING_READ_PLAN *fixedTextRead = nullptr;
};

/* The plain numbers that follow one another from an element of a structure. */
struct PLAIN_RUN {
    size_t count = 0; /* 0 when the element is not plain */
    int64_t bits = 0;
};

/* A name of a structure's length expression: the number element of the structure that gives
** it, else the name to look up in the results when the structure begins. */
struct LENGTH_NAME {
    std::string text;   /* as written */
    std::string lookup; /* without "prev." */
    STRUCTURE_ELEMENT *element = nullptr;
};

/* One term of a length that is a sum of names and whole constants ("Length + 12"): added or
** subtracted, a name (its index among the length names) or else constant. */
struct LENGTH_TERM {
    bool subtract = false;
    size_t name = SIZE_MAX;
    double constant = 0;
};

/* What a run reads once of a structure. */
struct STRUCTURE_PLAN {
    bool debug = false, disabled = false;
    HSTRING name = nullptr;
    int64_t repeatMin = 1, repeatMax = 1;
    EXPEVAL *repeatMinEvaluator = nullptr, *repeatMaxEvaluator = nullptr;
    STRUCTURE_ELEMENT *repeatCountElement = nullptr;
    ORDER_TYPE order = ORDER_FIXED;
    int32_t lengthOffset = 0;
    int64_t length = 0; /* bytes, or given by lengthText and lengthEvaluator */
    HSTRING lengthText = nullptr;
    EXPEVAL *lengthEvaluator = nullptr;
    int64_t alignment = 0;
    STRUCTURE_ELEMENT *alignmentElement = nullptr; /* the gap's result, may be null */
    bool start = false;                            /* the grammar's start structure */
    HSTRUCTURE buildingBlock = nullptr;
    std::vector<const ELEMENT_PLAN *> elements; /* in order */
    std::vector<PLAIN_RUN> plainRuns;           /* by element */
    std::vector<LENGTH_NAME> lengthNames;       /* of lengthEvaluator, in its order */
    std::vector<const char *> lengthNameTexts;  /* their texts */
    /* By element: the index of the earlier number element whose result, read in the same
    ** iteration, is the newest of the name the element's length consists of (nothing between
    ** them may add a result of that name), else SIZE_MAX; and whether an element is such a
    ** source. Fixed order only. */
    std::vector<size_t> lengthSources;
    std::vector<bool> isLengthSource;
    /* The terms of lengthEvaluator, left to right, when it is such a sum of names of the
    ** structure's number elements, each once; else empty. */
    std::vector<LENGTH_TERM> lengthSum;
    /* lengthEvaluator is its one name alone, no element of the structure ("Length"). */
    bool lengthIsOneName = false;
    /* The order is fixed and the first element a number of constant width with tests that
    ** must match, read once: what stands where an iteration begins may refuse it. */
    bool firstRefuses = false;
    /* The order is fixed, the first element a number of constant width read once, which the
    ** length only may name, and the second a string tested by its bytes (fixedTextBytes): the
    ** string after the number may refuse the first iteration. */
    bool secondRefuses = false;
    /* One of the two refuses, and nothing of the structure (its settings, its length) needs
    ** a level before its first element is read: an iteration may be refused before a level is
    ** set up for it. */
    bool refusesBeforeLevel = false;
};

/* Bytes of the view at hand: count bytes from byte position (none when bytes is null). The
** alternatives refused one after another at one place read them once. */
struct PEEK {
    int64_t position = 0, count = 0;
    const BYTE *bytes = nullptr;
};

struct MAPPING_LEVEL {
    HSTRUCTURE structure = nullptr;
    const STRUCTURE_PLAN *plan = nullptr;
    bool countOn = false; /* the mapper's countOn when the structure began */
    int32_t level = 0;
    int64_t start = 0, consumed = 0, available = 0;
    int64_t alignment = 0; /* bytes */
    int64_t alignmentTotal = 0;
    HSTRING name = nullptr;
    ORDER_TYPE order = ORDER_FIXED;
    EXPEVAL *lengthEvaluator = nullptr;
    bool lengthFromElements = false;
    std::vector<LENGTH_VARIABLE> lengthVariables;
    const char *const *lengthVariableNames =
        nullptr;                                /* the evaluator's names, lengthVariables.size() */
    STRUCTURE_ELEMENT *lengthElement = nullptr; /* a length given as a plain name */
    int32_t lengthOffset = 0;
    int64_t repeatMin = 1, repeatMax = 1, repeatCount = -1;
    int32_t elementCount = 0;
    unsigned debug = 0; /* log flags: LOG_MESSAGE_FORCED when the structure debugs */
    bool logDebug = false;
    bool failed = false, canceled = false, stop = false, structureError = false, noFill = false;
    int64_t iteration = 0;
    /* The first number of the first iteration passed its tests before the level was set up. */
    bool leadPassed = false;
    bool lengthHasVariables = false, lengthKnown = false, explicitSize = false;
    int64_t length = 0; /* bytes */
    int64_t sizeLimit = 0, iterationConsumed = 0, alignmentGap = 0;
    int64_t matchedCount = -1;
    RESULT *iterationResult = nullptr;
    std::vector<OFFSET_TARGET> offsetTargets;
    int64_t elementConsumed = 0;
    int64_t elementRepeatMin = 1, elementRepeatMax = 1, elementIteration = 0;
    size_t elementIndex = SIZE_MAX; /* of the element the pass reads in plan, SIZE_MAX: none */
    PEEK peek; /* kept while the pass's elements are refused before their levels */
    /* The number a length source (STRUCTURE_PLAN::isLengthSource) of the level read last: its
    ** index (SIZE_MAX: none), the iteration it was read in and the number its result keeps. */
    size_t sourceIndex = SIZE_MAX;
    int64_t sourceIteration = 0;
    PLAIN_NUMBER sourceNumber;
    size_t depth = 0;               /* of nesting: the room its lists borrow */
    MAPPING_LEVEL *previous = nullptr;
};

struct _STRUCTURE_MAPPER {
    STRUCTURE_MAPPER_ENVIRONMENT environment = 0;
    GRAMMAR *grammar = nullptr;
    BYTEARRAY *array = nullptr;
    BYTEVIEW *view = nullptr;
    VALUE *value = nullptr;
    VALUE *number = nullptr; /* the number a planned read hands to the results, which copy it */
    uint64_t fileLength = 0; /* bytes, copied at creation */
    STRINGFACTORY *factory = nullptr;
    RESULTS *results = nullptr;
    LOGSRC *logSource = nullptr;
    std::atomic<SCRIPTENGINE *> engines[5] = {}; /* by language; made on first demand */
    int32_t debugLevel = 0;
    std::atomic<bool> canceled = false;
    HSTRUCTURE currentStructure = nullptr;
    STRUCTURE_ELEMENT *currentElement = nullptr;
    int64_t currentOffset = 0, currentRemainingSize = 0;
    int32_t selfAddingDepth = 0; /* custom, grammar-reference and script elements being read */
    ENDIAN_TYPE dynamicEndianness = ENDIAN_TYPE_UNDEFINED;
    MAPPING_LEVEL *currentLevel = nullptr;
    bool mapWholeFile = true;
    FNPROCESS_RESULT processResult = nullptr;
    void *processResultContext = nullptr;
    SCRIPT_RUNNER *scriptRunner = nullptr;
    /* The engine of the results script, made by the mapper so that its cancel reaches it. */
    std::atomic<SCRIPTENGINE *> resultsEngine = nullptr;
    FNPROGRESS progress = nullptr;
    void *progressContext = nullptr;
    /* The offset targets being mapped, outermost first: a target already in the chain is not
    ** mapped again. */
    std::vector<std::pair<HSTRUCTURE, int64_t>> targetChain;
    /* Every offset target (structure, byte offset) mapped in the run: each is mapped once, so
    ** that offsets of siblings cannot multiply the work. */
    std::set<std::pair<HSTRUCTURE, int64_t>> mappedTargets;
    /* While it runs inside another mapper's run: that mapper, whose cancellation it shares. */
    STRUCTURE_MAPPER *outer = nullptr;
    /* The plans of the elements and structures met in the run; made anew by each run. */
    std::unordered_map<STRUCTURE_ELEMENT *, ELEMENT_PLAN> elementPlans;
    std::unordered_map<HSTRUCTURE, STRUCTURE_PLAN> structurePlans;
    std::unordered_map<STRUCTURE_ELEMENT *, STRING_READ_PLAN> stringPlans;
    /* The room of the levels' lists by depth of nesting, lent to the level at that depth;
    ** depth: the levels in use. */
    struct LEVEL_LISTS {
        std::vector<LENGTH_VARIABLE> lengthVariables;
        std::vector<OFFSET_TARGET> offsetTargets;
    };
    std::vector<LEVEL_LISTS> spareLists;
    size_t depth = 0;
    /* The structure an alternative's test did not refuse at position (bits) within size bits,
    ** and whether its first number passed: what its reading that follows would find again. */
    struct CLEARED {
        HSTRUCTURE structure = nullptr;
        int64_t position = 0, size = 0;
        bool passed = false;
    } cleared;
    /* The structure plan found last, looked up again first. */
    HSTRUCTURE lastPlanned = nullptr;
    const STRUCTURE_PLAN *lastPlan = nullptr;
    /* The run met a fault of the grammar itself, such as a structure naming an element that
    ** is in none of its structures: it fails whatever else matched. */
    bool grammarFault = false;
    /* The failure of the run furthest into the data, which a failed run names. */
    struct FAILURE {
        int64_t position = -1; /* bits; -1: none */
        std::string element, reason;
        /* A failed test, noted with its reason and element only: with failedValue they make the
        ** element and reason above when the run names the failure. */
        const char *test = nullptr;
        STRUCTURE_ELEMENT *testElement = nullptr;
        /* The value: this plain number, else failedValue. */
        bool plainNumber = false;
        VALUE_TYPE numberType = VALUE_NONE;
        uint64_t number = 0;
        uint32_t validBits = 0;
        /* Else when set: the text of these bytes at the position, as this plan reads it. */
        const STRING_READ_PLAN *text = nullptr;
        uint64_t textBytes = 0;
    } failure;
    VALUE *failedValue = nullptr; /* the value of the failed test */
    /* The error messages of the run by text, with how often each came: each is logged once. */
    std::unordered_map<std::string, int64_t> errorCounts;
    /* A script maps the next structure: its iterations count on from the earlier ones of its
    ** kind beside it, so that the records a script maps one by one are told apart. */
    bool countOn = false;
};

/* The element kinds see the mapper under this name: the same record. */
struct _MAPPING_RUNTIME_DATA : _STRUCTURE_MAPPER {
};

inline _MAPPING_RUNTIME_DATA *RunOf(STRUCTURE_MAPPER *mapper)
{
    return static_cast<_MAPPING_RUNTIME_DATA *>(mapper);
}

/* Levels 0 to 50 are mapped. */
constexpr int32_t kMaxStructureLevel = 51;

/* The outcome of StructureReadValues. */
struct STRUCTURE_READ {
    int64_t consumed = 0; /* bits, alignment gaps included */
    bool matched = false;
    bool canceled = false;
};

/* Maps structure at position (bits) within size bits at nesting level into the mapper's
** results. name (may be null) is shown before the structure's name in its results; linked
** makes iterations part of the enclosing result. A returned code is an engine failure. */
RC StructureReadValues(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure, HSTRING name,
                       bool mapWholeFile, bool linked, int64_t position, int64_t size,
                       int32_t level, STRUCTURE_READ *read);

/* Reads element with its repeats at level's current position within limit bits; the outcome
** is left in level (failed, structureError, elementConsumed, iterationConsumed). */
RC StructureReadElement(STRUCTURE_MAPPER *mapper, MAPPING_LEVEL *level, STRUCTURE_ELEMENT *element,
                        int64_t limit);

/* The run's plan of element, made when the run first meets it. */
RC PlanOfElement(STRUCTURE_MAPPER *mapper, STRUCTURE_ELEMENT *element, const ELEMENT_PLAN **plan);
RC PlanOfStructure(STRUCTURE_MAPPER *mapper, HSTRUCTURE structure, const STRUCTURE_PLAN **plan);

/* Drops the plans of the last run. */
void ForgetPlans(STRUCTURE_MAPPER *mapper);

/* Evaluates evaluator as a signed number with the mapper's resolver; count names (may be
** null) and variables stand for values known to the caller. */
RC EvaluateSigned(STRUCTURE_MAPPER *mapper, EXPEVAL *evaluator, const char *const *names,
                  const LENGTH_VARIABLE *variables, size_t count, int64_t *number);

/* Logs a "MAP" 1 message at position (unit bits or bytes); the codes of LogSrcMessage. */
RC MapperMessage(STRUCTURE_MAPPER *mapper, unsigned flags, int64_t position, int32_t unit,
                 LOG_SEVERITY severity, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

/* MapperMessage at where, with its flags: an error message that the run logged before is
** counted, not logged again. */
RC MapperMessageV(STRUCTURE_MAPPER *mapper, unsigned flags, const LOG_POS *where,
                  LOG_SEVERITY severity, const char *format, va_list arguments);

/* Notes that element (its name) failed at position (bits) for the reason the format gives,
** when it lies as far into the data as any failure of the run so far. */
void MapperNoteFailure(STRUCTURE_MAPPER *mapper, int64_t position, const char *element,
                       const char *format, ...) __attribute__((format(printf, 4, 5)));

/* Makes the element and reason of a failed test noted last, if that is the run's failure. */
RC MapperSettleFailure(STRUCTURE_MAPPER *mapper);

/* Calls the progress callback (when set) with the bit position reached; a cancel request sets
** *canceled and the mapper's flag. */
RC MapperReportProgress(STRUCTURE_MAPPER *mapper, int64_t position, bool *canceled);

/* True once the run is canceled. */
inline bool MapperCanceled(STRUCTURE_MAPPER *mapper)
{
    for (; mapper; mapper = mapper->outer)
        if (mapper->canceled.load(std::memory_order_relaxed))
            return true;
    return false;
}

/* Sets the canceled flag and asks the engines to stop their scripts. */
void MapperCancel(STRUCTURE_MAPPER *mapper);

/* A missing argument is RC_INVALID_PARAMETER, traced from the module that expands this. */
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                 \
    } while (0)

/* A failing call is traced from the module that expands this and returned. */
#define CHECK(call)                                                                                \
    do {                                                                                           \
        RC check_rc = (call);                                                                      \
        if (check_rc != RC_SUCCESS)                                                                \
            return TRACE_RC(check_rc);                                                             \
    } while (0)
