/*
** strutil: code pages resolved once for decoding, the string converter (decoding through one
** converter entry of a factory, a buffer or a character at a time) and the encoding detector
** over ICU's charset detection.
*/
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <map>
#include <string>

#include "strutilint.h"

// Decodes bytes in a named encoding into strings or UTF-16 units, and guesses the encoding of raw
// bytes with ICU. For whole strings, a code page is resolved once to a converter entry of a
// factory, and its type then decides whether text is kept as bytes, UTF-8 or UTF-16. A string
// converter borrows such an entry too: an encoding must be set before converting, and a start and
// end call bracket a pass over single characters. Entries are shared through the factory, so their
// ICU converters are used under the entry's lock. The detector stands apart, and its queries read
// what the last EncodingDetectorSetData stored.
static const char kSource[] = "c/strutil";

// The entry is null until StringConverterSetEncoding succeeds, and conversions answer
// RC_INVALID_CONTEXT until then. The factory reference keeps the borrowed entry alive. The passes
// here belong to this converter, while entry->passes counts those of every converter using the
// same entry.
struct _STRINGCONVERTER {
    int32_t references = 1;
    STRINGFACTORY *factory = nullptr;    /* one reference */
    CODEPAGE_CONVERTER *entry = nullptr; /* the current encoding's entry; owned by the factory */
    int32_t passes = 0;                  /* passes started and not yet ended */
};

namespace {

struct EncodingMatch {
    std::string language; /* ICU's language code; empty when it gives none */
    float confidence = 0;
};

} // namespace

struct _ENCODING_DETECTOR {
    int32_t references = 1;
    /* Keyed by universal name (strcmp order); the first, most confident match of a name. */
    std::map<std::string, EncodingMatch, std::less<>> matches;
    // Points into a node of matches. Map nodes do not move when others are inserted, so it stays
    // good until the map is cleared. It is null before data is set and when no match has a
    // confidence above 0.
    const EncodingMatch *probable = nullptr;
};

namespace {

/* The entry's lock for a pass, which outlives one call: taken and left by hand. */
void lockEntry(const STRINGCONVERTER *converter)
{
    // When lockOf gives null, no locking is done. The mutex is recursive, so a thread inside a
    // pass can still call the conversion functions, which lock the same entry again.
    if (std::recursive_mutex *lock = lockOf(converter->factory, converter->entry))
        lock->lock();
}

void unlockEntry(const STRINGCONVERTER *converter)
{
    if (std::recursive_mutex *lock = lockOf(converter->factory, converter->entry))
        lock->unlock();
}

/* Installs a decoding callback, handing out the one it replaces. */
RC setToUnicodeCallback(UConverter *converter, UConverterToUCallback callback, const void *context,
                        UConverterToUCallback *previous, const void **previousContext)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, callback, context, previous, previousContext, &status);
    return U_FAILURE(status) ? TRACE_RC(RC_CONVERT_STRING) : 0;
}

} // namespace

/* ---- resolved code pages ---- */

RC StringFactoryResolveCodepage(STRINGFACTORY *factory, const char *encoding,
                                STRING_CODEPAGE *codepage)
{
    *codepage = {};
    if (encoding == ENCODING_INVALID)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The result is gathered in a local and copied out at the end, so a failure leaves the caller
    // with the cleared code page and not a half-filled one.
    STRING_CODEPAGE made;
    RC rc = StringFactoryResolve(factory, &made.factory);
    if (!rc)
        rc = StringFactoryQueryConverter(made.factory, encoding, &made.entry);
    if (rc)
        return TRACE_RC(rc);
    {
        // The ICU converter and the cached universal name belong to a shared entry, so both are
        // read under its lock.
        OptionalLock lock(lockOf(made.factory, made.entry));
        made.type = EncodingTypeOf(made.entry->converter);
        made.minBytesPerChar = ucnv_getMinCharSize(made.entry->converter);
        made.universal = made.entry->universal;
    }
    // Only byte code pages need the universal name, because strings that keep their raw bytes
    // record it to be decoded later. The lookup runs without the lock, and the name is then stored
    // in the entry so that the next resolve of it skips this step.
    if (made.type == ENCODING_TYPE_BYTE && !made.universal) {
        rc = StringFactoryQueryUniversalEncodingString(made.factory, &made.universal, encoding);
        if (rc)
            return TRACE_RC(rc);
        OptionalLock lock(lockOf(made.factory, made.entry));
        made.entry->universal = made.universal;
    }
    *codepage = made;
    return 0;
}

/* Whether bytes are well-formed UTF-8. */
static bool isUtf8(const char *bytes, uint64_t length)
{
    const auto *units = reinterpret_cast<const uint8_t *>(bytes);
    for (uint64_t i = 0; i < length;) {
        UChar32 c = 0;
        // U8_NEXT moves i past one sequence and gives a negative c for an ill-formed or cut-off
        // one. The bytes C3 A9 give c = E9 and i = 2, so the text passes; C3 alone gives a
        // negative c and fails. Empty input counts as well-formed.
        U8_NEXT(units, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

RC StringSetResolvedCodepageString(HSTRING string, const STRING_CODEPAGE *codepage,
                                   const char *bytes, uint64_t length)
{
    // The entry belongs to the code page's factory, so the string must come from the same one.
    // Null bytes are accepted only with length 0 and are then treated as empty text.
    if (!string || !codepage || codepage->factory != string->factory || (!bytes && length))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!bytes)
        bytes = "";
    if (codepage->type == ENCODING_TYPE_UTF8 && isUtf8(bytes, length)) {
        RC rc = StringSetUtf8StringWithLength(string, bytes, length);
        return rc ? TRACE_RC(rc) : 0;
    }
    if (codepage->type == ENCODING_TYPE_UTF8) { /* what does not decode becomes U+FFFD */
        // UTF-16 never needs more units than UTF-8 has bytes, even with replacements, so length +
        // 1 units always hold the result and its terminator. The bytes 61 FF 62 give a buffer of 4
        // units, written = 3, and the text a, U+FFFD, b. The length limit keeps the casts to
        // int32_t in range. The string's lock is taken only for the swap, after decoding has
        // succeeded.
        RC rc = GUARD_MEMORY({
            if (length >= INT32_MAX / 2)
                return TRACE_RC(RC_CONVERT_STRING);
            std::u16string units(size_t(length) + 1, u'\0');
            int32_t written = 0;
            UErrorCode status = U_ZERO_ERROR;
            u_strFromUTF8WithSub(units.data(), int32_t(units.size()), &written, bytes,
                                 int32_t(length), 0xFFFD, nullptr, &status);
            if (U_FAILURE(status))
                return TRACE_RC(RC_CONVERT_STRING);
            units.resize(size_t(written));
            OptionalLock lock(lockOf(string));
            string->utf16.swap(units);
            StringKeepForm(string, STRING_FORM_UTF16);
            return RC(0);
        });
        return rc ? TRACE_RC(rc) : 0;
    }
    // Byte code pages keep their bytes undecoded, while the rest are decoded to UTF-16 at once.
    // For the latter, trailing zeros are removed after decoding, because a zero byte may be half
    // of a character: in little-endian UTF-16 the letter A is 41 00. The decoded units are swapped
    // in last, so a failed decode leaves the old text in place.
    RC rc = GUARD_MEMORY({
        OptionalLock lock(lockOf(string));
        if (codepage->type == ENCODING_TYPE_BYTE) {
            // Drops trailing zero bytes, so 61 62 00 00 with length 4 is stored as two bytes.
            // Zeros inside the text stay, and text made of zeros alone becomes empty.
            while (length > 0 && bytes[length - 1] == 0)
                length--;
            string->bytes.assign(bytes, size_t(length));
            string->codepage = codepage->universal;
            StringKeepForm(string, STRING_FORM_CODEPAGE);
            return RC(0);
        }
        std::u16string units;
        RC rc = decodeWithEntry(string->factory, codepage->entry, bytes, length, units);
        if (rc)
            return TRACE_RC(rc);
        while (!units.empty() && units.back() == 0)
            units.pop_back();
        string->utf16.swap(units);
        StringKeepForm(string, STRING_FORM_UTF16);
        return RC(0);
    });
    return rc ? TRACE_RC(rc) : 0;
}

RC StringCreateFromResolvedCodepage(HSTRING *string, const STRING_CODEPAGE *codepage,
                                    const char *bytes, uint64_t length)
{
    // Stricter than StringSetResolvedCodepageString: null bytes are refused here even when length
    // is 0.
    if (!codepage || !bytes)
        return RC_INVALID_PARAMETER;
    HSTRING made;
    RC rc = StringCreate(&made, codepage->factory);
    if (rc)
        return TRACE_RC(rc);
    if (t_stringParse)
        made->parse = t_stringParse->serial; /* a text the parse reads */
    rc = StringSetResolvedCodepageString(made, codepage, bytes, length);
    // The caller's handle is written only on success, so the half-made string has to be destroyed
    // here.
    if (rc) {
        StringDestroy(made);
        return TRACE_RC(rc);
    }
    *string = made;
    return 0;
}

/* ---- string converter ---- */

RC StringConverterCreate(STRINGCONVERTER **converter, STRINGFACTORY *factory)
{
    if (!factory)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The unique pointer frees the record if a later step throws; release hands it to the caller
    // once nothing more can fail.
    return GUARD_MEMORY({
        auto made = std::make_unique<_STRINGCONVERTER>();
        made->factory = factory;
        StringFactoryAddReference(factory);
        *converter = made.release();
        return RC(0);
    });
}

RC StringConverterDestroy(STRINGCONVERTER *converter)
{
    // Null is accepted and ignored. Passes must be ended before the last reference goes, since
    // nothing here leaves the entry's lock. The entry is not freed, as it belongs to the factory.
    if (!converter || --converter->references > 0)
        return 0;
    StringFactoryDestroy(converter->factory);
    delete converter;
    return 0;
}

RC StringConverterSetEncoding(STRINGCONVERTER *converter, const char *encoding, bool *changed)
{
    if (!converter || !encoding)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Tested before the open-pass check, so naming the current encoding again succeeds even during
    // a pass.
    if (converter->entry && converter->entry->name == encoding) {
        if (changed)
            *changed = false;
        return 0;
    }
    // StringConverterEndCharConversion unlocks whatever entry is current. Switching entries during
    // a pass would leave the old one locked and unlock one that was never taken.
    if (converter->passes > 0) /* the open pass holds the current entry */
        return TRACE_RC(RC_INVALID_CONTEXT);
    CODEPAGE_CONVERTER *entry;
    RC rc = StringFactoryQueryConverter(converter->factory, encoding, &entry);
    if (rc)
        return TRACE_RC(rc);
    // Reached only after a successful lookup, so an unknown encoding leaves the previous one in
    // use and changed unwritten.
    converter->entry = entry;
    if (changed)
        *changed = true;
    return 0;
}

RC StringConverterStartCharConversion(STRINGCONVERTER *converter)
{
    if (!converter || !converter->entry)
        return TRACE_RC(converter ? RC_INVALID_CONTEXT : RC_INVALID_PARAMETER);
    CODEPAGE_CONVERTER *entry = converter->entry;
    // The lock stays held after this call returns, until the matching
    // StringConverterEndCharConversion. Both calls must come from the same thread, because a mutex
    // may be unlocked only by its owner.
    lockEntry(converter);
    // Clears shift state and partial characters left in the shared converter by earlier use.
    ucnv_reset(entry->converter);
    /* Passes may nest on one thread: the outermost one saves and restores the callback. */
    if (entry->passes == 0) {
        // With the stop callback, malformed input is reported as an error instead of being
        // replaced. Two converters on one entry in one thread take entry->passes from 0 to 1 to 2;
        // only the first start saves the callback, as the second would save the stop callback over
        // it.
        RC rc = setToUnicodeCallback(entry->converter, UCNV_TO_U_CALLBACK_STOP, "i",
                                     &entry->savedCallback, &entry->savedContext);
        // No pass has been counted yet, so the lock must be left here; the caller will not make an
        // end call for a failed start.
        if (rc) {
            unlockEntry(converter);
            return TRACE_RC(rc);
        }
    }
    entry->passes++;
    converter->passes++;
    return 0;
}

RC StringConverterEndCharConversion(STRINGCONVERTER *converter)
{
    if (!converter || !converter->entry)
        return TRACE_RC(converter ? RC_INVALID_CONTEXT : RC_INVALID_PARAMETER);
    if (converter->passes == 0) /* the entry's lock is not ours to leave */
        return TRACE_RC(RC_SIGNAL_SEMAPHORE);
    CODEPAGE_CONVERTER *entry = converter->entry;
    RC rc = 0;
    // The outermost pass puts the saved callback back while the lock is still held, so other
    // threads do not see the stop callback. If that fails, the pass is still closed and the lock
    // left, and the error is returned afterwards.
    if (--entry->passes == 0) {
        UConverterToUCallback stop;
        const void *stopContext;
        rc = setToUnicodeCallback(entry->converter, entry->savedCallback, entry->savedContext,
                                  &stop, &stopContext);
    }
    converter->passes--;
    unlockEntry(converter);
    return rc ? TRACE_RC(rc) : 0;
}

RC StringConverterConvertToUnicodeChar(STRINGCONVERTER *converter, const char **source,
                                       const char *sourceEnd, UCCHAR substitute,
                                       bool replaceUnprintable, UCCHAR *character,
                                       int32_t *consumed)
{
    if (!converter || !source || !*source || !sourceEnd)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!converter->entry)
        return TRACE_RC(RC_INVALID_CONTEXT);
    const char *before = *source;
    UErrorCode status = U_ZERO_ERROR;
    UChar32 point;
    {
        OptionalLock lock(lockOf(converter->factory, converter->entry));
        // Moves *source past the bytes it reads, also when they are malformed. Called outside a
        // pass, it locks for this one character only, so another user of the entry may change the
        // converter's state between calls.
        point = ucnv_getNextUChar(converter->entry->converter, source, sourceEnd, &status);
    }
    /* One UTF-16 unit cannot carry a character above U+FFFF. */
    UCCHAR unit = point > 0xFFFF || point < 0 ? UCCHAR(0xFFFD) : UCCHAR(point);
    // Applied after the reduction to one unit. For the UTF-8 bytes F0 9F 98 80, point is 1F600, so
    // unit is already FFFD at this step, and consumed becomes 4.
    if (replaceUnprintable)
        UnicodeReplaceUnprintable(&unit, 1, substitute);
    if (character)
        *character = unit;
    if (consumed)
        *consumed = int32_t(*source - before);
    // Character and consumed are filled in even on failure, so the caller can step over bad bytes
    // and go on. The error is returned without a trace. Empty input fails too, with consumed 0.
    return U_FAILURE(status) ? RC_CONVERT_STRING : 0;
}

RC StringConverterConvertCharBufferToUnicodeBuffer(STRINGCONVERTER *converter,
                                                   const BYTEBUFFER *source, UCCHAR substitute,
                                                   bool replaceUnprintable, DYNAMIC_ARRAY *target)
{
    if (!converter || !source || !target)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!converter->entry)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Empty input only resets the used count of target, without touching the converter.
    if (source->cUsedEntries == 0) {
        target->cUsedEntries = 0;
        return 0;
    }
    // Decodes into a local under the entry's lock, then replaces and stores outside it. Target is
    // written last, so a failed decode leaves its old content.
    return GUARD_MEMORY({
        std::u16string units;
        RC rc;
        {
            OptionalLock lock(lockOf(converter->factory, converter->entry));
            rc = decodeBytes(converter->entry->converter,
                             reinterpret_cast<const char *>(source->pEntries), source->cUsedEntries,
                             units, 0);
        }
        if (rc)
            return rc;
        if (replaceUnprintable)
            UnicodeReplaceUnprintable(reinterpret_cast<UCCHAR *>(units.data()),
                                      int32_t(units.size()), substitute);
        rc = storeUnits(target, units);
        return rc ? TRACE_RC(rc) : 0;
    });
}

/* ---- encoding detector ---- */

RC EncodingDetectorCreate(ENCODING_DETECTOR **detector)
{
    return GUARD_MEMORY({
        *detector = new _ENCODING_DETECTOR();
        return RC(0);
    });
}

RC EncodingDetectorDestroy(ENCODING_DETECTOR *detector)
{
    if (detector && --detector->references == 0)
        delete detector;
    return 0;
}

RC EncodingDetectorSetData(ENCODING_DETECTOR *detector, const char *bytes, int32_t length)
{
    // Length is signed because ICU takes it so; a negative value, which ICU would read as
    // zero-terminated text, is refused. Null bytes are fine for length 0.
    if (!detector || length < 0 || (!bytes && length > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Old results go first, so a failure does not leave matches of earlier data. The probable
    // pointer must be reset with them, since it points into the map.
    detector->matches.clear();
    detector->probable = nullptr;
    // One status runs through all the ICU calls, which do nothing once it holds a failure. If
    // opening or detection fails, count stays 0 and the detector ends up without matches.
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector *icu = ucsdet_open(&status);
    ucsdet_setText(icu, bytes ? bytes : "", length, &status);
    int32_t count = 0;
    const UCharsetMatch **found = ucsdet_detectAll(icu, &count, &status);
    // A return inside the guarded block ends only the block, so ucsdet_close below runs on the
    // error path as well.
    RC rc = GUARD_MEMORY({
        float highest = 0;
        for (int32_t i = 0; i < count && U_SUCCESS(status); i++) {
            const char *universal;
            RC rc = StringFactoryQueryUniversalEncodingString(nullptr, &universal,
                                                              ucsdet_getName(found[i], &status));
            if (rc)
                return TRACE_RC(rc);
            // Several ICU names can map to one universal name, which then keeps a single entry.
            auto [at, added] = detector->matches.try_emplace(universal);
            if (!added)
                continue; /* matches come by falling confidence: the first one stays */
            EncodingMatch &match = at->second;
            match.confidence = float(ucsdet_getConfidence(found[i], &status));
            const char *language = ucsdet_getLanguage(found[i], &status);
            // Copied into a string, because the matches belong to the ICU detector that is closed
            // below. No language, or a failed status, gives an empty string.
            match.language = U_SUCCESS(status) && language ? language : "";
            // The strict comparison lets the earlier match win a tie: confidences 60, 60 and 25
            // make the first one probable. A match with confidence 0 is never chosen.
            if (match.confidence > highest) {
                highest = match.confidence;
                detector->probable = &match;
            }
        }
        return RC(0);
    });
    ucsdet_close(icu);
    return rc ? TRACE_RC(rc) : 0;
}

RC EncodingDetectorQueryConfidenceForEncoding(ENCODING_DETECTOR *detector, const char *encoding,
                                              float *confidence)
{
    if (!detector || !encoding)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Needs the universal name exactly as stored, case included; other spellings are not resolved.
    // An encoding that was not detected gives 0 and success.
    auto at = detector->matches.find(encoding);
    *confidence = at == detector->matches.end() ? 0 : at->second.confidence;
    return 0;
}

// The text belongs to the detector and is good until its data is set again or it is destroyed.
// Null means no probable match or no detector, while an empty string means a match without a
// language.
RC EncodingDetectorQueryProbableLanguage(ENCODING_DETECTOR *detector, const char **language)
{
    *language = detector && detector->probable ? detector->probable->language.c_str() : nullptr;
    return 0;
}
