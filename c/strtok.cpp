/*
** strtok: the string tokenizer.
**
** Positions into the text copy stand for the cursor pointers of strsep: npos as next token
** means none is left, npos as rest means the next token is the last.
*/
#include "strtok.h"

#include <memory>
#include <new>
#include <string>

#include "trace.h"

static const char kSource[] = "c/strtok";

struct _STRINGTOKENIZER {
    int32_t references = 1;
    std::string separators;
    std::string text;
    size_t next = 0;                /* start of the token handed out next */
    size_t nextLength = 0;          /* its length */
    size_t rest = std::string::npos; /* where the search for the token after it starts */
    HSTRING token = nullptr;
};

namespace {

/* Cuts the token that starts at the rest off as the next token (none when the rest is). */
void cutNext(STRINGTOKENIZER *tokenizer)
{
    tokenizer->next = tokenizer->rest;
    if (tokenizer->next == std::string::npos)
        return;
    const size_t separator = tokenizer->text.find_first_of(tokenizer->separators, tokenizer->next);
    const size_t end = separator == std::string::npos ? tokenizer->text.size() : separator;
    tokenizer->nextLength = end - tokenizer->next;
    tokenizer->rest = separator == std::string::npos ? std::string::npos : separator + 1;
}

/* Puts the next token's text into the token string, making it the first time. */
RC setTokenText(STRINGTOKENIZER *tokenizer)
{
    const std::string text = tokenizer->text.substr(tokenizer->next, tokenizer->nextLength);
    RC rc = tokenizer->token
                ? StringSetUtf8StringWithLength(tokenizer->token, text.data(), text.size())
                : StringCreateFromUtf8String(&tokenizer->token, nullptr, text.c_str());
    if (rc != 0)
        return TRACE_RC(rc);
    return 0;
}

void destroyToken(STRINGTOKENIZER *tokenizer)
{
    if (tokenizer->token && StringDestroy(tokenizer->token) != 0)
        TRACE_DESTROY_FAILED(tokenizer->token, "StringDestroy");
    tokenizer->token = nullptr;
}

} // namespace

RC StringTokenizerCreate(STRINGTOKENIZER **tokenizer, HSTRING string, const char *separators)
{
    const char *text = nullptr;
    RC rc = StringQueryUTF8String(string, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    try {
        auto made = std::make_unique<STRINGTOKENIZER>();
        made->separators = separators;
        made->text = text;
        made->rest = 0;
        cutNext(made.get());
        *tokenizer = made.release();
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return 0;
}

RC StringTokenizerQueryNext(STRINGTOKENIZER *tokenizer, HSTRING *token)
{
    if (!tokenizer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (tokenizer->next == std::string::npos) {
        destroyToken(tokenizer);
        *token = nullptr;
        return 0;
    }
    RC rc = 0;
    try {
        rc = setTokenText(tokenizer);
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != 0)
        return TRACE_RC(rc);
    cutNext(tokenizer);
    *token = tokenizer->token;
    return 0;
}

RC StringTokenizerContains(STRINGTOKENIZER *tokenizer, HSTRING string, bool *found)
{
    if (!tokenizer)
        return TRACE_RC(RC_INVALID_PARAMETER);
    for (;;) {
        HSTRING token = nullptr;
        RC rc = StringTokenizerQueryNext(tokenizer, &token);
        if (rc != 0)
            return TRACE_RC(rc);
        if (!token || StringCompare(string, token) == 0) {
            *found = token != nullptr;
            return 0;
        }
    }
}

RC StringTokenizerDestroy(STRINGTOKENIZER *tokenizer)
{
    if (!tokenizer || --tokenizer->references > 0)
        return 0;
    destroyToken(tokenizer);
    delete tokenizer;
    return 0;
}
