// Result modifier: creation through the implementation's table, reference counts shared with
// an element, pass-through of encode and decode arguments, and failing operations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "element.h"
#include "resultmodifier.h"
#include "tracecapture.h"

namespace {

// What the implementation saw; the data each modifier gets points at one of these.
struct Journal {
    // Kept in call order and compared as a whole list, so an extra, absent or misplaced callback
    // makes a test fail.
    std::vector<std::string> calls;
    // The callbacks read these codes when they run, so a test can change one between two calls on
    // the same modifier. Zero means success.
    RC createRc = 0;
    RC destroyRc = 0;
    RC codeRc = 0;
};

// The call is logged before the code is checked, so a refused creation also leaves "create" in the
// journal, while *data stays unset.
RC createJournal(void **data, void *argument)
{
    auto *journal = static_cast<Journal *>(argument);
    journal->calls.push_back("create");
    if (journal->createRc != 0)
        return journal->createRc;
    *data = journal;
    return 0;
}

RC destroyJournal(void *data)
{
    auto *journal = static_cast<Journal *>(data);
    journal->calls.push_back("destroy");
    return journal->destroyRc;
}

// Both take (const char *word, int number) after the data.
RC record(void *data, const char *what, va_list arguments)
{
    auto *journal = static_cast<Journal *>(data);
    // The word must be read before the number, with exactly these types, because va_arg can't
    // check what the caller passed.
    const char *word = va_arg(arguments, const char *);
    int number = va_arg(arguments, int);
    journal->calls.push_back(std::string(what) + " " + word + " " + std::to_string(number));
    return journal->codeRc;
}
RC encodeJournal(void *data, va_list arguments) { return record(data, "encode", arguments); }
RC decodeJournal(void *data, va_list arguments) { return record(data, "decode", arguments); }

const RESULT_MODIFIER_FUNCTIONS kFull = {createJournal, destroyJournal, encodeJournal,
                                         decodeJournal};
// The null entries stand for operations the implementation doesn't have; encode, decode and
// destroy are then expected to return 0 without a callback.
const RESULT_MODIFIER_FUNCTIONS kCreateOnly = {createJournal, nullptr, nullptr, nullptr};

using Strings = std::vector<std::string>;

TEST(ResultModifier, PassesArgumentsToTheImplementationAndDestroysWithTheLastReference)
{
    Journal journal;
    RESULT_MODIFIER *modifier = nullptr;
    ASSERT_EQ(ResultModifierCreate(&modifier, &kFull, &journal), 0);
    EXPECT_EQ(ResultModifierEncode(modifier, "up", 7), 0);
    EXPECT_EQ(ResultModifierDecode(modifier, "down", -3), 0);
    RESULT_MODIFIER *second = nullptr;
    EXPECT_EQ(ResultModifierCreateReference(&second, modifier), 0);
    EXPECT_EQ(second, modifier);
    // Two references exist here, so this drop must not log "destroy". The pointer in second equals
    // modifier and stays usable.
    EXPECT_EQ(ResultModifierDestroy(modifier), 0);
    EXPECT_EQ(journal.calls, (Strings{"create", "encode up 7", "decode down -3"}));
    EXPECT_EQ(ResultModifierDestroy(second), 0);
    EXPECT_EQ(journal.calls, (Strings{"create", "encode up 7", "decode down -3", "destroy"}));
}

TEST(ResultModifier, TableWithoutCodingOperationsDoesNothing)
{
    Journal journal;
    RESULT_MODIFIER *modifier = nullptr;
    ASSERT_EQ(ResultModifierCreate(&modifier, &kCreateOnly, &journal), 0);
    EXPECT_EQ(ResultModifierEncode(modifier, "up", 1), 0);
    EXPECT_EQ(ResultModifierDecode(modifier, "down", 2), 0);
    EXPECT_EQ(ResultModifierDestroy(modifier), 0);
    EXPECT_EQ(journal.calls, (Strings{"create"}));
}

TEST(ResultModifier, ElementHoldsItsOwnReference)
{
    Journal journal;
    RESULT_MODIFIER *modifier = nullptr;
    ASSERT_EQ(ResultModifierCreate(&modifier, &kFull, &journal), 0);
    STRUCTURE_ELEMENT *element = nullptr;
    ASSERT_EQ(StructureElementCreate(&element, ELEMENT_BINARY, nullptr, true), 0);
    ASSERT_EQ(StructureElementSetResultModifier(element, modifier), 0);
    // Drops the creator's reference; from here on the element's own reference alone keeps the
    // modifier alive.
    EXPECT_EQ(ResultModifierDestroy(modifier), 0);
    RESULT_MODIFIER *held = nullptr;
    EXPECT_EQ(StructureElementQueryResultModifier(element, &held), 0);
    EXPECT_EQ(held, modifier);
    // The queried pointer is borrowed: held is not destroyed here, and destroying the element is
    // enough to log "destroy".
    EXPECT_EQ(ResultModifierEncode(held, "kept", 1), 0);
    EXPECT_EQ(StructureElementDestroy(element), 0);
    EXPECT_EQ(journal.calls, (Strings{"create", "encode kept 1", "destroy"}));
}

TEST(ResultModifier, FailuresAreTracedAndReturned)
{
    TraceCapture trace;
    Journal journal;
    journal.createRc = RC_INVALID_FORMAT;
    RESULT_MODIFIER *modifier = nullptr;
    EXPECT_EQ(ResultModifierCreate(&modifier, &kFull, &journal), RC_INVALID_FORMAT);
    // A failed creation leaves the output null, so there is nothing to destroy before the variable
    // is used again.
    EXPECT_EQ(modifier, nullptr);

    journal.createRc = 0;
    ASSERT_EQ(ResultModifierCreate(&modifier, &kFull, &journal), 0);
    journal.codeRc = RC_NOT_FOUND;
    EXPECT_EQ(ResultModifierEncode(modifier, "a", 1), RC_NOT_FOUND);
    EXPECT_EQ(ResultModifierDecode(modifier, "b", 2), RC_NOT_FOUND);
    journal.destroyRc = RC_INCONSISTENT_STATE;
    // A refusing destroy callback keeps the modifier and its reference, so the same pointer is
    // still valid for the second attempt.
    EXPECT_EQ(ResultModifierDestroy(modifier), RC_INCONSISTENT_STATE);
    journal.destroyRc = 0; // kept after the failure: the next drop destroys it
    EXPECT_EQ(ResultModifierDestroy(modifier), 0);
    EXPECT_EQ(journal.calls.back(), "destroy");
    EXPECT_TRUE(trace.contains("Encountered error 'Not found' ('4')"));

    EXPECT_EQ(ResultModifierDestroy(nullptr), RC_INVALID_PARAMETER);
    // No word or number follows the null modifier, so the call has to be refused before record
    // would read its arguments.
    EXPECT_EQ(ResultModifierEncode(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ResultModifierCreate(&modifier, nullptr, &journal), RC_INVALID_PARAMETER);
}

} // namespace
