// String tokenizer: tokens as strsep cuts them, empty ones kept, and the contains search.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ownedstring.h"
#include "strtok.h"
#include "tracecapture.h"

namespace {

// separators is a set of single characters, not one separator string: with a blank and a comma,
// either one ends a token.
struct TokenCase {
    const char *name;
    const char *text;
    const char *separators;
    std::vector<std::string> tokens;
};

// Each separator character ends a token, so n of them give n + 1 tokens. "txt, bin" is cut at the
// comma and again at the blank, which leaves an empty token between them. With no separators the
// whole text is one token.
const TokenCase kTokenCases[] = {
    {"empty_token_between", "a,,b", ",", {"a", "", "b"}},
    {"empty_text", "", ",", {""}},
    {"leading_separator", " bin", " ,", {"", "bin"}},
    {"trailing_separator", "a,", ",", {"a", ""}},
    {"comma_and_blank", "txt, bin", " ,", {"txt", "", "bin"}},
    {"no_separators", "a,b c", "", {"a,b c"}},
    {"path", "/root/child", "/", {"", "root", "child"}},
    {"utf8_text", "caf\xc3\xa9,\xc3\xbc", ",", {"caf\xc3\xa9", "\xc3\xbc"}},
};

class Tokens : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokens, CutsLikeStrsepAndThenStaysEmpty)
{
    const TokenCase &c = GetParam();
    OwnedString text(c.text);
    STRINGTOKENIZER *tokenizer = nullptr;
    ASSERT_EQ(StringTokenizerCreate(&tokenizer, text.get(), c.separators), 0);
    std::vector<std::string> tokens;
    HSTRING first = nullptr;
    for (;;) {
        HSTRING token = nullptr;
        ASSERT_EQ(StringTokenizerQueryNext(tokenizer, &token), 0);
        if (!token)
            break;
        // The tokenizer reuses a single string for its tokens, so a caller must copy the text
        // before asking for the next one and must not destroy the handle.
        if (!first)
            first = token;
        EXPECT_EQ(token, first) << "one string serves every token";
        tokens.push_back(OwnedString::text(token));
        // This bound ends the loop if the tokenizer fails to reach its null token.
        ASSERT_LE(tokens.size(), c.tokens.size()) << "too many tokens";
    }
    EXPECT_EQ(tokens, c.tokens);
    for (int again = 0; again < 2; ++again) {
        // The handle starts out non-null, so the check proves that an exhausted tokenizer writes
        // null on repeated calls too.
        HSTRING token = text.get();
        EXPECT_EQ(StringTokenizerQueryNext(tokenizer, &token), 0);
        EXPECT_EQ(token, nullptr);
    }
    EXPECT_EQ(StringTokenizerDestroy(tokenizer), 0);
}

INSTANTIATE_TEST_SUITE_P(StringTokenizer, Tokens, testing::ValuesIn(kTokenCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The search moves the tokenizer forward: finding "bin" uses up "txt", the empty token and "bin".
// The later search for "txt" starts behind them and fails, although the list contains it.
TEST(StringTokenizer, ContainsUsesUpTheTokensItHandsOut)
{
    OwnedString list("txt, bin"), bin("bin"), txt("txt");
    STRINGTOKENIZER *tokenizer = nullptr;
    ASSERT_EQ(StringTokenizerCreate(&tokenizer, list.get(), " ,"), 0);
    bool found = false;
    EXPECT_EQ(StringTokenizerContains(tokenizer, bin.get(), &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(StringTokenizerContains(tokenizer, txt.get(), &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(StringTokenizerDestroy(tokenizer), 0);
}

TEST(StringTokenizer, TextIsCopiedAtCreation)
{
    OwnedString text("a b");
    STRINGTOKENIZER *tokenizer = nullptr;
    ASSERT_EQ(StringTokenizerCreate(&tokenizer, text.get(), " "), 0);
    // The source changes before the first token is read; getting "a" shows that the tokenizer
    // works on its own copy.
    ASSERT_EQ(StringSetUtf8StringWithLength(text.get(), "zzz", 3), 0);
    HSTRING token = nullptr;
    ASSERT_EQ(StringTokenizerQueryNext(tokenizer, &token), 0);
    EXPECT_EQ(OwnedString::text(token), "a");
    EXPECT_EQ(StringTokenizerDestroy(tokenizer), 0); // destroys the token string too
}

TEST(StringTokenizer, NullArgumentsAreRefused)
{
    TraceCapture trace;
    STRINGTOKENIZER *tokenizer = nullptr;
    EXPECT_EQ(StringTokenizerCreate(&tokenizer, nullptr, ","), RC_INVALID_PARAMETER);
    EXPECT_EQ(tokenizer, nullptr);
    HSTRING token = nullptr;
    EXPECT_EQ(StringTokenizerQueryNext(nullptr, &token), RC_INVALID_PARAMETER);
    bool found = true;
    OwnedString text("x");
    EXPECT_EQ(StringTokenizerContains(nullptr, text.get(), &found), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.contains("Encountered error 'Invalid Parameter' ('11')"));
    // Destroying null succeeds, so clean-up code needs no check after a refused creation.
    EXPECT_EQ(StringTokenizerDestroy(nullptr), 0);
}

} // namespace
