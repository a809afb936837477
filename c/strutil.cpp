/*
** strutil: engine strings.
**
** Each form lives in a standard string, which keeps a zero unit after its text and keeps its
** memory when it is cleared; the valid-form bits tell which of them hold the current text. The
** UTF-8 and UTF-32 forms are built from the UTF-16 form with ICU's own UTF converters (the same
** substitution of U+FFFD as the factory's "UTF-8" converter), the UTF-16 form from code-page
** bytes with the factory's converter for the string's code page.
*/
#include <unicode/ustring.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "strutilint.h"

// Creates, fills, reads, appends to, compares and frees reference-counted strings that can hold
// one text in several encodings. A setter or append writes one form, then calls StringKeepForm,
// which makes it primary and marks the others stale. A query locks the string and has prepareForm
// build a missing form, with UTF-16 as the hub between encodings; this adds a valid bit and leaves
// the primary form alone. Two-string operations hold both locks through PairLock and usually
// settle on a form with StringChooseCommonForm. During a StringParseScope, its thread exchanges
// records of the pooling factory through a private spare list.
static const char kSource[] = "c/strutil";

namespace {

enum { kFormatRoom = 1024 }; /* StringAppendFormatString: at most 1023 bytes of text */

// The text of the last code-page query is derived from the current text, so it must go whenever
// that text changes or another encoding is about to fill the same buffer.
void dropQueried(HSTRING string)
{
    string->hasQueried = false;
    string->queriedEncoding.clear();
    string->queried.clear();
}

/* The primary form's count in its own units. */
size_t primaryCount(HSTRING string)
{
    // The result depends on how the text was stored: "é" counts 2 as UTF-8 but 1 as UTF-16 or
    // Latin-1. Building further forms does not alter it, because they leave primary unchanged. A
    // string without text has no primary form and falls to the default.
    switch (string->primary) {
    case STRING_FORM_CODEPAGE:
        return string->bytes.size();
    case STRING_FORM_UTF8:
        return string->utf8.size();
    case STRING_FORM_UTF16:
        return string->utf16.size();
    default:
        return 0;
    }
}

size_t unitCount(const UCCHAR *text, int32_t length)
{
    // A negative length asks for a scan to the first zero unit, so text must then be terminated;
    // u"abc" with -1 gives 3.
    return length < 0 ? size_t(UnicodeStringLength(text)) : size_t(length);
}

/* Converts between UTF forms with one of ICU's u_strTo/From...WithSub functions into room for
** perUnit output units per input unit, substituting U+FFFD. */
template <typename Out, typename In, typename Convert>
RC convertUtf(const In &in, size_t perUnit, Out &out, Convert convert)
{
    // ICU takes counts as int32_t, so the room computed below must fit one. With perUnit 3 the
    // largest accepted input is 715827880 units, which needs 2147483641 units of room, just under
    // INT32_MAX.
    if (in.size() >= INT32_MAX / perUnit - 1)
        return TRACE_RC(RC_CONVERT_STRING);
    // The worst case is reserved up front, so one ICU call is enough. From UTF-8, 4 bytes give at
    // most 2 UTF-16 units, hence 1 per byte. To UTF-8, one unit gives at most 3 bytes and a
    // surrogate pair gives 4 for its two units, hence 3 per unit.
    out.resize(perUnit * in.size() + 1);
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    convert(out.data(), int32_t(out.size()), &written, in.data(), int32_t(in.size()), 0xFFFD,
            nullptr, &status);
    if (U_FAILURE(status))
        return TRACE_RC(RC_CONVERT_STRING);
    // Cuts the unused room off again, so that size() is the true count and the string's own zero
    // unit stands right behind the text.
    out.resize(size_t(written));
    return 0;
}

/* Builds the UTF-16 form from the primary form. Caller holds the lock. */
RC updateUtf16(HSTRING string)
{
    RC rc = 0;
    // A string whose primary form is UTF-16 already has that valid bit, so prepareForm does not
    // come here for it. What remains is UTF-8, code-page bytes or no text at all.
    if (string->primary == STRING_FORM_UTF8) {
        rc = convertUtf(string->utf8, 1, string->utf16, u_strFromUTF8WithSub);
    } else if (string->primary == STRING_FORM_CODEPAGE) {
        rc = decodeWithNamedEntry(string->factory, string->codepage, string->bytes.data(),
                                  string->bytes.size(), string->utf16);
    } else {
        // A string without text gets an empty UTF-16 form. Its primary form stays
        // STRING_FORM_NONE, so it still counts as empty.
        string->utf16.clear();
    }
    if (rc)
        return TRACE_RC(rc);
    // The bit is set only after success. A failed conversion may leave odd content in the buffer,
    // but without the bit no reader takes it for the text.
    string->valid |= STRING_FORM_UTF16;
    return 0;
}

/* Builds the UTF-8 form from the UTF-16 form. Caller holds the lock. */
RC updateUtf8(HSTRING string)
{
    // Code-page text reaches UTF-8 in two steps, bytes to UTF-16 and then UTF-16 to UTF-8, so this
    // call can leave a second new form behind, valid for later queries.
    RC rc = StringPrepareUtf16(string);
    if (!rc)
        rc = convertUtf(string->utf16, 3, string->utf8, u_strToUTF8WithSub);
    if (rc)
        return TRACE_RC(rc);
    string->valid |= STRING_FORM_UTF8;
    return 0;
}

/* Builds the UTF-32 form from the UTF-16 form. Caller holds the lock. */
RC updateUtf32(HSTRING string)
{
    // The UTF-32 form is made of char32_t while ICU writes UChar32, a signed type of the same
    // width. The wrapper casts the pointer so that convertUtf can treat this function like the
    // others.
    auto toUtf32 = [](char32_t *points, int32_t room, int32_t *written, const UChar *units,
                      int32_t count, UChar32 substitute, int32_t *substitutions,
                      UErrorCode *status) {
        u_strToUTF32WithSub(reinterpret_cast<UChar32 *>(points), room, written, units, count,
                            substitute, substitutions, status);
    };
    RC rc = StringPrepareUtf16(string);
    if (!rc)
        rc = convertUtf(string->utf16, 1, string->utf32, toUtf32);
    if (rc)
        return TRACE_RC(rc);
    string->valid |= STRING_FORM_UTF32;
    return 0;
}

RC setUtf8(HSTRING string, const char *text, uint64_t length)
{
    // The new text is assigned before StringKeepForm changes the bits, so running out of memory in
    // assign leaves the old text in force. A null text is replaced by an empty one, which is why
    // callers must let null through only with length 0.
    return GUARD_MEMORY({
        OptionalLock lock(lockOf(string));
        string->utf8.assign(text ? text : "", size_t(length));
        StringKeepForm(string, STRING_FORM_UTF8);
        return RC(0);
    });
}

RC setUtf16(HSTRING string, const UCCHAR *text, size_t count)
{
    return GUARD_MEMORY({
        OptionalLock lock(lockOf(string));
        string->utf16.assign(text ? asUChars(text) : u"", count);
        StringKeepForm(string, STRING_FORM_UTF16);
        return RC(0);
    });
}

/* Sets destination from the form of source that StringCopy takes (source locked). */
RC copyText(HSTRING destination, HSTRING source)
{
    // Copies a form that source already holds and builds nothing in it. The setters lock
    // destination a second time, which works because the locks are recursive.
    if (source->valid & STRING_FORM_UTF16)
        return setUtf16(destination, reinterpret_cast<const UCCHAR *>(source->utf16.data()),
                        source->utf16.size());
    if (source->valid & STRING_FORM_UTF8)
        return setUtf8(destination, source->utf8.data(), source->utf8.size());
    // The name belongs to source's factory, so it goes through the public setter, which resolves
    // it again in destination's own factory.
    if (source->valid & STRING_FORM_CODEPAGE)
        return StringSetCodepageStringWithLength(destination, source->codepage,
                                                 source->bytes.data(), source->bytes.size());
    return StringSetEmpty(destination);
}

/* Orders two strings in their common form (both locked): b compared with a. */
RC compareLocked(HSTRING a, HSTRING b, int32_t *order)
{
    uint32_t form;
    RC rc = StringChooseCommonForm(a, b, &form);
    if (rc)
        return TRACE_RC(rc);
    // Compares the shared length first and lets the count decide a tie. With a "ab" and b "abc"
    // the two shared bytes match and 3 - 2 gives 1, so a sorts first.
    auto compareBytes = [](const void *first, size_t firstCount, const void *second,
                           size_t secondCount) {
        int byBytes = memcmp(first, second, std::min(firstCount, secondCount));
        if (byBytes != 0)
            return int32_t(byBytes);
        return int32_t(int64_t(firstCount) - int64_t(secondCount));
    };
    // Byte order is not numeric order here. On a little-endian machine U+0100 is stored as 00 01
    // and U+0001 as 01 00, so U+0100 sorts before U+0001. Collections sorted this way rely on
    // exactly this order, so comparing whole units instead would break their lookups.
    if (form == STRING_FORM_UTF16) /* by bytes in memory order, i.e. little-endian */
        *order = compareBytes(b->utf16.data(), 2 * b->utf16.size(), a->utf16.data(),
                              2 * a->utf16.size());
    else if (form == STRING_FORM_UTF8)
        *order = compareBytes(b->utf8.data(), b->utf8.size(), a->utf8.data(), a->utf8.size());
    else if (a->bytes.size() != b->bytes.size()) /* code page: the shorter text first */
        *order = int32_t(int64_t(b->bytes.size()) - int64_t(a->bytes.size()));
    else
        *order = strncmp(b->bytes.data(), a->bytes.data(), a->bytes.size());
    return 0;
}

/* Builds a form with update unless it is valid. Caller holds the lock. */
RC prepareForm(HSTRING string, uint32_t form, RC (*update)(HSTRING))
{
    // A valid form is not rebuilt, which keeps pointers from earlier queries of the same form
    // usable while the text stays the same.
    if (string->valid & form)
        return 0;
    RC rc = GUARD_MEMORY({ return update(string); });
    return rc ? TRACE_RC(rc) : 0;
}

RC prepareUtf32(HSTRING string)
{
    return prepareForm(string, STRING_FORM_UTF32, updateUtf32);
}

/* Builds a form with prepare, under the string's lock, and hands out its units and count. */
template <typename Unit, typename Form>
RC queryForm(HSTRING string, RC (*prepare)(HSTRING), Form _STRING::*form, const Unit **text,
             int32_t *count)
{
    if (!string)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The lock covers building the form and reading its address, and ends with this method. While
    // using the pointer, the caller must see to it that no other thread changes the string.
    OptionalLock lock(lockOf(string));
    RC rc = prepare(string);
    if (rc)
        return TRACE_RC(rc);
    const Form &units = string->*form;
    *text = reinterpret_cast<const Unit *>(units.c_str());
    if (count)
        *count = int32_t(units.size());
    return 0;
}

/* The text a query hands out, or null after tracing its failure: the Get operations. */
template <typename Text, typename Query> Text *textOrNull(Query query)
{
    // Null means failure alone: an empty text comes back as a pointer to its zero unit.
    Text *text = nullptr;
    RC rc = query(&text);
    if (rc) {
        TRACE_RC(rc);
        return nullptr;
    }
    return text;
}

/* The C locale, so that formatting ignores the process locale. */
locale_t cLocale()
{
    // Made once, on first use, and kept for the life of the process, so formatting calls on all
    // threads share it.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

/* ---- shared with the other files of the module ---- */

PairLock::PairLock(std::recursive_mutex *first, std::recursive_mutex *second)
    : m_first(first), m_second(second == first ? nullptr : second)
{
    // std::lock takes both without deadlock whatever the argument order, so one thread may compare
    // a with b while another compares b with a. When both arguments are the same lock, m_second is
    // null and the lock is taken and released once.
    if (m_first && m_second)
        std::lock(*m_first, *m_second);
    else if (m_first)
        m_first->lock();
    else if (m_second)
        m_second->lock();
}

PairLock::~PairLock()
{
    if (m_second)
        m_second->unlock();
    if (m_first)
        m_first->unlock();
}

// Must follow every change of the text, after the changed buffer is complete. The other buffers
// keep their old content but lose their valid bits, so they are rebuilt before anyone reads them
// again.
void StringKeepForm(HSTRING string, uint32_t form)
{
    string->primary = form;
    string->valid = form;
    dropQueried(string);
}

RC StringPrepareUtf16(HSTRING string)
{
    return prepareForm(string, STRING_FORM_UTF16, updateUtf16);
}

RC StringPrepareUtf8(HSTRING string)
{
    return prepareForm(string, STRING_FORM_UTF8, updateUtf8);
}

// Callers hold the locks of both strings, since this may build forms in either. The cheapest
// choice wins: a form both hold, then one that a single string holds, then UTF-16 built in both.
// For UTF-8 text against code-page text, the second gains a UTF-8 form and the next call finds it
// ready.
RC StringChooseCommonForm(HSTRING a, HSTRING b, uint32_t *form)
{
    // Code-page bytes count as common only when the name pointers match. Strings of two factories
    // carry pointers into different entries, so even with the same code page they meet in UTF-16.
    const uint32_t both = a->valid & b->valid;
    RC rc = 0;
    if (both & STRING_FORM_UTF16)
        *form = STRING_FORM_UTF16;
    else if (both & STRING_FORM_UTF8)
        *form = STRING_FORM_UTF8;
    else if ((both & STRING_FORM_CODEPAGE) && a->codepage == b->codepage)
        *form = STRING_FORM_CODEPAGE;
    else if (a->valid & STRING_FORM_UTF16 || b->valid & STRING_FORM_UTF16) {
        *form = STRING_FORM_UTF16;
        rc = StringPrepareUtf16(a->valid & STRING_FORM_UTF16 ? b : a);
    } else if (a->valid & STRING_FORM_UTF8 || b->valid & STRING_FORM_UTF8) {
        *form = STRING_FORM_UTF8;
        rc = StringPrepareUtf8(a->valid & STRING_FORM_UTF8 ? b : a);
    } else {
        *form = STRING_FORM_UTF16;
        // Reached by two different code pages and also when a string without text meets code-page
        // bytes or another such string, because an empty string has no valid bit at all.
        rc = StringPrepareUtf16(a);
        if (!rc)
            rc = StringPrepareUtf16(b);
    }
    return rc ? TRACE_RC(rc) : 0;
}

/* ---- creating and destroying ---- */

thread_local STRING_PARSE *t_stringParse = nullptr;

namespace {

std::atomic<uint64_t> g_lastParseSerial{0};

/* Records a parse takes from its factory's pool at once. */
const size_t kSpareBatch = 64;

/* The running parse when it reads on factory and factory keeps a pool, else null. */
STRING_PARSE *parseOfPool(STRINGFACTORY *factory)
{
    // The running parse is thread-local, so its spare list needs no lock. Strings of any other
    // factory created meanwhile take the ordinary path.
    STRING_PARSE *parse = t_stringParse;
    return parse && parse->factory == factory && factory->pool ? parse : nullptr;
}

/* A record for a new string of factory: from the running parse's spare list, else made under the
** factory's lock when it keeps a pool. Throws std::bad_alloc. */
HSTRING newRecord(STRINGFACTORY *factory)
{
    STRING_PARSE *parse = parseOfPool(factory);
    if (!parse) {
        OptionalLock lock(factory->pool ? lockOf(factory) : nullptr);
        return StringFactoryNewString(factory);
    }
    if (parse->spare.empty()) {
        // Reserving first means push_back cannot fail in the loop, so no fresh record is lost
        // between being made and being stored. If making one throws midway, those already listed
        // serve later calls. The factory's lock is thus taken once for up to 64 strings.
        parse->spare.reserve(kSpareBatch);
        OptionalLock lock(lockOf(factory));
        while (parse->spare.size() < kSpareBatch)
            parse->spare.push_back(StringFactoryNewString(factory));
    }
    HSTRING made = parse->spare.back();
    parse->spare.pop_back();
    return made;
}

/* Puts an emptied record of a pooling factory back: into the running parse's spare list, else
** the factory's pool under its lock. False when there is no room. */
bool poolRecord(STRINGFACTORY *factory, HSTRING string)
{
    // The string must already be empty and unreferenced. On false it still belongs to the caller,
    // who has to free it.
    STRING_PARSE *parse = parseOfPool(factory);
    std::vector<HSTRING> &into = parse ? parse->spare : factory->pooled;
    OptionalLock lock(parse ? nullptr : lockOf(factory));
    try {
        into.push_back(string);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

StringParseScope::StringParseScope(STRINGFACTORY *factory)
{
    // Inside another scope on the same thread this one holds no parse and its destructor does
    // nothing; the outer parse carries on. A constructor cannot return a code, so failures end the
    // same way and strings are simply made through the factory.
    if (t_stringParse || StringFactoryResolve(factory, &factory))
        return;
    m_parse = new (std::nothrow) STRING_PARSE;
    if (!m_parse)
        return;
    // fetch_add returns the old value, so serials start at 1 and differ from the 0 that
    // StringCreate puts in a new string. Relaxed order is enough because only uniqueness matters.
    m_parse->serial = g_lastParseSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    m_parse->factory = factory;
    // Keeps the factory alive until the destructor has handed back the spare records, even if
    // every other holder lets go earlier.
    StringFactoryAddReference(factory);
    t_stringParse = m_parse;
}

StringParseScope::~StringParseScope()
{
    if (!m_parse)
        return;
    // Cleared first, so that nothing on this thread can reach the parse while it is taken apart.
    t_stringParse = nullptr;
    STRINGFACTORY *factory = m_parse->factory;
    std::vector<HSTRING> &spare = m_parse->spare;
    {
        OptionalLock lock(lockOf(factory));
        try {
            if (factory->pool) {
                // Inserting pointers at the end either succeeds or leaves both lists as they were.
                // After a failure spare is therefore still complete and the loop below frees its
                // records; after success it is empty and the loop does nothing.
                factory->pooled.insert(factory->pooled.end(), spare.begin(), spare.end());
                spare.clear();
            }
        } catch (const std::bad_alloc &) {
            /* no room in the pool: the records are freed instead */
        }
    }
    for (HSTRING string : spare)
        StringFactoryFreeString(string);
    for (const STRING_PARSE::CONVERTER &kept : m_parse->converters)
        ucnv_close(kept.own);
    delete m_parse;
    // Must come last: this may be the final reference, which frees the factory along with the pool
    // just filled.
    StringFactoryDestroy(factory);
}

RC StringCreate(HSTRING *string, STRINGFACTORY *factory)
{
    RC rc = StringFactoryResolve(factory, &factory);
    if (rc)
        return TRACE_RC(rc);
    // Every string holds a reference to its factory, given back at the end of StringDestroy. The
    // fields are set anew because the record may have served an earlier string, and the handle is
    // written last, when nothing can fail any more.
    return GUARD_MEMORY({
        HSTRING made = newRecord(factory);
        made->locking = factory->threadSafe;
        made->parse = 0;
        made->factory = factory;
        StringFactoryAddReference(factory);
        *string = made;
        return RC(0);
    });
}

RC StringCreateFromUtf8String(HSTRING *string, STRINGFACTORY *factory, const char *text)
{
    if (!text)
        return RC_INVALID_PARAMETER;
    // The string is built in a local handle and handed out only when its text is set. If setting
    // fails it is destroyed here, so the caller's handle stays untouched and nothing leaks; the
    // UTF-16 and copy variants work the same way.
    HSTRING made;
    RC rc = StringCreate(&made, factory);
    if (rc)
        return TRACE_RC(rc);
    rc = StringSetUtf8StringWithLength(made, text, strlen(text));
    if (rc) {
        StringDestroy(made);
        return TRACE_RC(rc);
    }
    *string = made;
    return 0;
}

RC StringCreateFromUtf16String(HSTRING *string, STRINGFACTORY *factory, const UCCHAR *text,
                               int32_t length)
{
    if (!text)
        return RC_INVALID_PARAMETER;
    HSTRING made;
    RC rc = StringCreate(&made, factory);
    if (rc)
        return TRACE_RC(rc);
    rc = StringSetUnicodeStringWithLength(made, text, length);
    if (rc) {
        StringDestroy(made);
        return TRACE_RC(rc);
    }
    *string = made;
    return 0;
}

RC StringCreateFromCodepageStringWithLength(HSTRING *string, STRINGFACTORY *factory,
                                            const char *encoding, const char *bytes,
                                            uint64_t length)
{
    if (encoding == ENCODING_INVALID || !bytes)
        return RC_INVALID_PARAMETER;
    STRING_CODEPAGE codepage;
    // The encoding is resolved before any string exists, so an unknown name fails without creating
    // one.
    RC rc = StringFactoryResolveCodepage(factory, encoding, &codepage);
    if (!rc)
        rc = StringCreateFromResolvedCodepage(string, &codepage, bytes, length);
    return rc ? TRACE_RC(rc) : 0;
}

RC StringCreateFromCodepageString(HSTRING *string, STRINGFACTORY *factory, const char *encoding,
                                  const char *bytes)
{
    if (!bytes)
        return RC_INVALID_PARAMETER;
    RC rc =
        StringCreateFromCodepageStringWithLength(string, factory, encoding, bytes, strlen(bytes));
    // A bad argument is passed up untraced, while other codes are traced at this level too.
    return rc && rc != RC_INVALID_PARAMETER ? TRACE_RC(rc) : rc;
}

RC StringCreateFromNativeString(HSTRING *string, STRINGFACTORY *factory, const char *bytes)
{
    RC rc = StringCreateFromCodepageString(string, factory, ENCODING_NATIVE, bytes);
    return rc && rc != RC_INVALID_PARAMETER ? TRACE_RC(rc) : rc;
}

RC StringCreateCopy(HSTRING *string, HSTRING source)
{
    if (!source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING made;
    RC rc = StringCreate(&made, source->factory);
    if (rc)
        return TRACE_RC(rc);
    rc = StringCopy(made, source);
    if (rc) {
        StringDestroy(made);
        return TRACE_RC(rc);
    }
    *string = made;
    return 0;
}

RC StringCreateReference(HSTRING *reference, HSTRING string)
{
    if (!string)
        return TRACE_RC(RC_INVALID_PARAMETER);
    OptionalLock lock(lockOf(string));
    // Relaxed order suffices because the caller already holds a reference, so the count cannot
    // reach zero at the same time.
    string->references.fetch_add(1, std::memory_order_relaxed);
    *reference = string;
    return 0;
}

RC StringDestroy(HSTRING string)
{
    if (!string)
        return TRACE_RC(RC_INVALID_PARAMETER);
    {
        // The inner block releases the lock before the record is pooled or freed, since the lock
        // belongs to the string itself. fetch_sub returns the count before the drop: 2 means
        // another holder remains, 1 means this was the last.
        OptionalLock lock(lockOf(string));
        if (string->references.fetch_sub(1, std::memory_order_acq_rel) > 1)
            return 0;
    }
    /* The last reference is gone: no other thread knows the string any more. */
    STRINGFACTORY *factory = string->factory;
    // A pooled record goes out again without further counting, so it must already carry the one
    // reference of its next owner.
    string->references = 1;
    bool pooled = false;
    if (factory->pool) {
        StringSetEmpty(string);
        pooled = poolRecord(factory, string); /* else the string is freed */
    }
    if (!pooled)
        StringFactoryFreeString(string);
    // The factory pointer was read earlier because the record may be gone by now. This reference
    // goes last, as pooling and freeing both still need the factory.
    return StringFactoryDestroy(factory); /* the string's reference; may free the pool */
}

RC StringDestroyCallback(void *string)
{
    RC rc = StringDestroy(static_cast<HSTRING>(string));
    return rc ? TRACE_RC(rc) : 0;
}

/* ---- setting the text ---- */

RC StringSetEmpty(HSTRING string)
{
    if (!string)
        return RC_INVALID_PARAMETER;
    OptionalLock lock(lockOf(string));
    string->bytes.clear();
    string->utf8.clear();
    string->utf16.clear();
    string->utf32.clear();
    StringKeepForm(string, STRING_FORM_NONE);
    return 0;
}

RC StringSetUtf8StringWithLength(HSTRING string, const char *text, uint64_t length)
{
    // A null text is accepted with length 0 and sets an empty text, whose primary form is
    // nevertheless UTF-8.
    if (!string || (!text && length))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = setUtf8(string, text, length);
    return rc ? TRACE_RC(rc) : 0;
}

RC StringSetUnicodeStringWithLength(HSTRING string, const UCCHAR *text, int32_t length)
{
    if (!string || (!text && length))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Null text with a negative length was refused above, so the scan for a zero unit does not
    // meet a null pointer.
    RC rc = setUtf16(string, text, text ? unitCount(text, length) : 0);
    return rc ? TRACE_RC(rc) : 0;
}

RC StringSetCodepageStringWithLength(HSTRING string, const char *encoding, const char *bytes,
                                     uint64_t length)
{
    if (!string || encoding == ENCODING_INVALID || (!bytes && length))
        return TRACE_RC(RC_INVALID_PARAMETER);
    STRING_CODEPAGE codepage;
    RC rc = StringFactoryResolveCodepage(string->factory, encoding, &codepage);
    if (!rc)
        rc = StringSetResolvedCodepageString(string, &codepage, bytes, length);
    return rc ? TRACE_RC(rc) : 0;
}

RC StringCopy(HSTRING destination, HSTRING source)
{
    if (!destination || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (destination == source)
        return 0;
    // The locks are held over both reading and writing, so source cannot change between choosing
    // its form and copying it. Equal handles returned earlier, as there is nothing to copy.
    PairLock lock(lockOf(source), lockOf(destination));
    RC rc = copyText(destination, source);
    return rc ? TRACE_RC(rc) : 0;
}

/* ---- reading the text ---- */

RC StringQueryUTF8String(HSTRING string, const char **text)
{
    return queryForm(string, StringPrepareUtf8, &_STRING::utf8, text, nullptr);
}

const char *StringGetUtf8String(HSTRING string)
{
    return textOrNull<const char>(
        [string](const char **text) { return StringQueryUTF8String(string, text); });
}

RC StringQueryUnicodeString(HSTRING string, const UCCHAR **text, int32_t *length)
{
    return queryForm(string, StringPrepareUtf16, &_STRING::utf16, text, length);
}

const UCCHAR *StringGetUnicodeString(HSTRING string)
{
    return textOrNull<const UCCHAR>(
        [string](const UCCHAR **text) { return StringQueryUnicodeString(string, text, nullptr); });
}

RC StringQueryUTF32String(HSTRING string, const UC32CHAR **text, int32_t *count)
{
    return queryForm(string, prepareUtf32, &_STRING::utf32, text, count);
}

const UC32CHAR *StringGetUtf32String(HSTRING string)
{
    return textOrNull<const UC32CHAR>(
        [string](const UC32CHAR **text) { return StringQueryUTF32String(string, text, nullptr); });
}

RC StringQueryCodepageString(HSTRING string, const char *encoding, const char **bytes,
                             uint64_t *count)
{
    if (!string || !encoding)
        return TRACE_RC(RC_INVALID_PARAMETER);
    OptionalLock lock(lockOf(string));
    const std::string *text = nullptr;
    // Names are compared by their text here, so an equal name at another address also finds the
    // earlier result. The code-page bytes match only under the name stored with them; an alias of
    // that code page goes through conversion.
    if (string->hasQueried && string->queriedEncoding == encoding)
        text = &string->queried;
    else if (string->valid & STRING_FORM_CODEPAGE && strcmp(string->codepage, encoding) == 0)
        text = &string->bytes;
    else {
        // The text is encoded from its UTF-16 form. The old result is dropped before its buffer is
        // refilled and marked present only after success, so a failed query is never served later.
        // An ICU converter carries state and is shared through the factory, hence the entry's lock
        // around its use.
        RC rc = GUARD_MEMORY({
            RC rc = StringPrepareUtf16(string);
            if (rc)
                return TRACE_RC(rc);
            STRINGFACTORY *factory = string->factory;
            CODEPAGE_CONVERTER *entry;
            rc = StringFactoryQueryConverter(factory, encoding, &entry);
            if (rc)
                return TRACE_RC(rc);
            dropQueried(string);
            {
                OptionalLock entryLock(lockOf(factory, entry));
                rc = encodeUnits(entry->converter, string->utf16.data(), string->utf16.size(),
                                 string->queried);
            }
            if (rc)
                return TRACE_RC(rc);
            string->queriedEncoding = encoding;
            string->hasQueried = true;
            return RC(0);
        });
        if (rc)
            return TRACE_RC(rc);
        text = &string->queried;
    }
    *bytes = text->c_str();
    if (count)
        *count = text->size();
    return 0;
}

const char *StringGetNativeString(HSTRING string)
{
    return textOrNull<const char>([string](const char **text) {
        return StringQueryCodepageString(string, ENCODING_NATIVE, text, nullptr);
    });
}

RC StringQueryEncoding(HSTRING string, const char **encoding)
{
    // A null string is treated like one without text: the call succeeds and *encoding keeps its
    // value, so callers should set it beforehand.
    if (!string)
        return 0;
    OptionalLock lock(lockOf(string));
    if (string->primary == STRING_FORM_CODEPAGE)
        *encoding = string->codepage;
    else if (string->primary == STRING_FORM_UTF8)
        *encoding = ENCODING_UTF_8;
    else if (string->primary == STRING_FORM_UTF16)
        *encoding = ENCODING_UTF_16;
    return 0;
}

RC StringQueryCharCount(HSTRING string, int32_t *count)
{
    if (!string) {
        *count = 0;
        return 0;
    }
    OptionalLock lock(lockOf(string));
    // Counts beyond INT32_MAX are reported as INT32_MAX instead of wrapping to a negative number.
    size_t units = primaryCount(string);
    *count = units > INT32_MAX ? INT32_MAX : int32_t(units);
    return 0;
}

RC StringQueryLastChar(HSTRING string, UCCHAR *character)
{
    if (!string)
        return TRACE_RC(RC_INVALID_PARAMETER);
    OptionalLock lock(lockOf(string));
    *character = 0;
    // In the byte forms this is the last byte, not the last character, so the result can be relied
    // on for tests against ASCII characters only: "a/" gives 0x002F.
    if (string->primary == STRING_FORM_UTF16 && !string->utf16.empty())
        *character = string->utf16.back();
    else if (string->primary == STRING_FORM_UTF8 && !string->utf8.empty())
        *character = UCCHAR(int16_t(int8_t(string->utf8.back())));
    else if (string->primary == STRING_FORM_CODEPAGE && !string->bytes.empty())
        *character = UCCHAR(int16_t(int8_t(string->bytes.back())));
    return 0;
}

RC StringQueryEmpty(HSTRING string, bool *empty)
{
    *empty = StringIsEmpty(string);
    return 0;
}

bool StringIsEmpty(HSTRING string)
{
    if (!string)
        return true;
    OptionalLock lock(lockOf(string));
    return primaryCount(string) == 0;
}

int32_t UnicodeStringLength(const UCCHAR *text)
{
    // The text must not be null and must contain a zero unit, or the scan runs on past its end.
    int32_t length = 0;
    while (text[length])
        length++;
    return length;
}

/* ---- appending and comparing ---- */

RC StringAppendString(HSTRING destination, HSTRING source)
{
    if (!destination || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Appending a string to itself is allowed: the lock is taken once and "ab" becomes "abab".
    PairLock lock(lockOf(destination), lockOf(source));
    // The destination may change its encoding for good: code-page text that receives UTF-8 text
    // becomes UTF-8. Its other forms lose their valid bits only after the append has worked.
    RC rc = GUARD_MEMORY({
        uint32_t form;
        RC rc = StringChooseCommonForm(destination, source, &form);
        if (rc)
            return TRACE_RC(rc);
        if (form == STRING_FORM_UTF16)
            destination->utf16.append(source->utf16);
        else if (form == STRING_FORM_UTF8)
            destination->utf8.append(source->utf8);
        else
            destination->bytes.append(source->bytes);
        StringKeepForm(destination, form);
        return RC(0);
    });
    return rc ? TRACE_RC(rc) : 0;
}

RC StringAppendCodepageString(HSTRING string, const char *encoding, const char *bytes,
                              uint64_t length)
{
    if (!string || encoding == ENCODING_INVALID || (!bytes && length))
        return TRACE_RC(RC_INVALID_PARAMETER);
    OptionalLock lock(lockOf(string));
    // The pointer comparison is enough because both names come from the string's own factory. In
    // every other case, including an empty string or UTF-8 added to UTF-8, the bytes are decoded
    // behind the existing UTF-16 units and UTF-16 becomes the primary form. The entry's lock
    // covers just the decoding.
    RC rc = GUARD_MEMORY({
        const char *universal;
        RC rc = StringFactoryQueryUniversalEncodingString(string->factory, &universal, encoding);
        if (rc)
            return TRACE_RC(rc);
        if (string->primary == STRING_FORM_CODEPAGE && string->codepage == universal) {
            string->bytes.append(bytes ? bytes : "", size_t(length));
            StringKeepForm(string, STRING_FORM_CODEPAGE);
            return RC(0);
        }
        rc = StringPrepareUtf16(string);
        if (rc)
            return TRACE_RC(rc);
        CODEPAGE_CONVERTER *entry;
        rc = StringFactoryQueryConverter(string->factory, encoding, &entry);
        if (rc)
            return TRACE_RC(rc);
        std::u16string &units = string->utf16;
        size_t before = units.size();
        {
            OptionalLock entryLock(lockOf(string->factory, entry));
            rc = decodeBytes(entry->converter, bytes, length, units, before);
        }
        if (rc) /* the units before stay as they were */
            return TRACE_RC(rc);
        StringKeepForm(string, STRING_FORM_UTF16);
        return RC(0);
    });
    return rc ? TRACE_RC(rc) : 0;
}

RC StringAppendFormatString(HSTRING string, const char *format, ...)
{
    if (!string || !format)
        return TRACE_RC(RC_INVALID_PARAMETER);
    char text[kFormatRoom];
    va_list arguments;
    va_start(arguments, format);
    // uselocale switches the calling thread alone, and the previous locale is restored before
    // anything else runs. Decimal points therefore stay "." whatever the process has set.
    locale_t previous = uselocale(cLocale());
    int length = vsnprintf(text, sizeof text, format, arguments);
    uselocale(previous);
    va_end(arguments);
    if (length < 0)
        length = 0;
    // vsnprintf returns the length the full text would have had. For 1500 bytes the buffer holds
    // 1023 and a zero byte, so 1023 are appended. They are read as ISO 8859-1, so a UTF-8 "é"
    // passed through %s arrives as two characters.
    size_t count = std::min(size_t(length), sizeof text - 1);
    RC rc = StringAppendCodepageString(string, ENCODING_NATIVE, text, count);
    return rc ? TRACE_RC(rc) : 0;
}

/* The order of a and b under both locks, after prepare (when given) built a form of each; never
** "equal" after a failure. */
static int32_t compareStrings(HSTRING a, HSTRING b, RC (*prepare)(HSTRING))
{
    // Identity and null are settled before any lock is taken, so the code below can rely on two
    // different, existing strings.
    if (a == b)
        return 0;
    if (!a)
        return 1;
    if (!b)
        return -1;
    PairLock lock(lockOf(a), lockOf(b));
    int32_t order = 0;
    RC rc = GUARD_MEMORY({
        RC prepared = prepare ? prepare(a) : 0;
        if (!prepared && prepare)
            prepared = prepare(b);
        return prepared ? prepared : compareLocked(a, b, &order);
    });
    if (rc) {
        TRACE_RC(rc);
        // Swapping the arguments flips the sign, so a sorted collection still sees a consistent
        // order for the pair.
        return a < b ? 1 : -1;
    }
    return order;
}

int32_t StringCompare(HSTRING a, HSTRING b)
{
    return compareStrings(a, b, nullptr);
}

int CompareStringHandles(const void *a, const void *b)
{
    // The const is cast away because comparing locks the strings and may build missing forms in
    // them; their text does not change.
    return StringCompare(static_cast<HSTRING>(const_cast<void *>(a)),
                         static_cast<HSTRING>(const_cast<void *>(b)));
}

int CompareStringHandlesUtf16(const void *a, const void *b)
{
    // With both UTF-16 forms present, StringChooseCommonForm takes its first branch. The order
    // then does not depend on which forms the strings happened to hold, unlike in StringCompare.
    return compareStrings(static_cast<HSTRING>(const_cast<void *>(a)),
                          static_cast<HSTRING>(const_cast<void *>(b)), StringPrepareUtf16);
}
