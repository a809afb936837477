/*
** resultmodifier: reference-counted holder of an outside encode/decode implementation.
*/
#include "resultmodifier.h"

#include <new>

#include "trace.h"

// Wraps a caller's function table and the data its create operation makes in one counted object.
// Encode and decode pack their variable arguments into a va_list and share callCode, which passes
// the data along with them. The table is kept by pointer, so it must outlive the modifier. The
// count is a plain integer, so callers on several threads must serialise their use.
static const char kSource[] = "c/resultmodifier";

/* The count comes first: elements count their reference through it. */
struct _RESULT_MODIFIER {
    int32_t references;
    void *data;
    const RESULT_MODIFIER_FUNCTIONS *functions;
};

namespace {

RC callCode(RESULT_MODIFIER *modifier, FNRESULTMODIFIER_CODE code, va_list arguments)
{
    // An absent operation counts as success, so a table may supply only one direction.
    if (!code)
        return RC_SUCCESS;
    RC rc = code(modifier->data, arguments);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

} // namespace

RC ResultModifierCreate(RESULT_MODIFIER **modifier, const RESULT_MODIFIER_FUNCTIONS *functions,
                        void *argument)
{
    if (!modifier || !functions || !functions->create)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *made = new (std::nothrow) RESULT_MODIFIER{1, nullptr, functions};
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = functions->create(&made->data, argument);
    if (rc != RC_SUCCESS) {
        // Only the holder is freed: destroy is not called after a failed create, which must clean
        // up after itself.
        delete made;
        return TRACE_RC(rc);
    }
    *modifier = made;
    return RC_SUCCESS;
}

RC ResultModifierCreateReference(RESULT_MODIFIER **reference, RESULT_MODIFIER *modifier)
{
    if (!reference || !modifier)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ++modifier->references;
    *reference = modifier;
    return RC_SUCCESS;
}

RC ResultModifierDestroy(RESULT_MODIFIER *modifier)
{
    if (!modifier)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--modifier->references > 0)
        return RC_SUCCESS;
    if (modifier->functions->destroy) {
        // On failure the holder survives with its count at 0, so another call takes it to -1 and
        // tries destroy again.
        RC rc = modifier->functions->destroy(modifier->data);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    delete modifier;
    return RC_SUCCESS;
}

RC ResultModifierEncode(RESULT_MODIFIER *modifier, ...)
{
    if (!modifier)
        return TRACE_RC(RC_INVALID_PARAMETER);
    va_list arguments;
    va_start(arguments, modifier);
    RC rc = callCode(modifier, modifier->functions->encode, arguments);
    // va_end must run in the function that called va_start, so the result is kept until after it.
    va_end(arguments);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultModifierDecode(RESULT_MODIFIER *modifier, ...)
{
    if (!modifier)
        return TRACE_RC(RC_INVALID_PARAMETER);
    va_list arguments;
    va_start(arguments, modifier);
    RC rc = callCode(modifier, modifier->functions->decode, arguments);
    va_end(arguments);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}
