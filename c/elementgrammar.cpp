/*
** elementgrammar: the grammar-reference kind's operations and its three texts.
*/
#include "elementgrammar.h"

#include "elementint.h"
#include "trace.h"

static const char kSource[] = "c/elementgrammar";

using TEXT_FIELD = HSTRING GRAMMARREF_DATA::*;
static const TEXT_FIELD kTexts[] = {&GRAMMARREF_DATA::fileName, &GRAMMARREF_DATA::uti,
                                    &GRAMMARREF_DATA::extension};

static RC InitGrammar(DATADESC *dataDesc, STRUCTURE_ELEMENT *, bool)
{
    dataDesc->data.emplace<GRAMMARREF_DATA>();
    return RC_SUCCESS;
}

static RC CleanGrammar(DATADESC *dataDesc)
{
    if (GRAMMARREF_DATA *reference = KindData<GRAMMARREF_DATA>(dataDesc))
        for (TEXT_FIELD field : kTexts)
            ReleaseString(&(reference->*field), kSource);
    return RC_SUCCESS;
}

static RC CopyGrammar(DATADESC *destination, DATADESC *source)
{
    GRAMMARREF_DATA *from = KindData<GRAMMARREF_DATA>(source);
    if (!from)
        return TRACE_RC(RC_INVALID_CONTEXT);
    GRAMMARREF_DATA &to = destination->data.emplace<GRAMMARREF_DATA>();
    for (TEXT_FIELD field : kTexts) {
        RC rc = from->*field ? StringCreateCopy(&(to.*field), from->*field) : RC_SUCCESS;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

/* Compares the file names, then the type identifiers, then the extensions, each where a sets
** it (an element that inherits a text equals its base in it). */
static int CompareGrammar(DATADESC *a, DATADESC *b, STRUCTURE_ELEMENT *)
{
    GRAMMARREF_DATA *first = KindData<GRAMMARREF_DATA>(a);
    GRAMMARREF_DATA *second = KindData<GRAMMARREF_DATA>(b);
    if (!first || !second)
        return 0;
    for (TEXT_FIELD field : kTexts) {
        if (!(first->*field))
            continue;
        if (int result = second->*field ? StringCompare(first->*field, second->*field) : 1)
            return result;
    }
    return 0;
}

static RC ConvertToGrammar(DATADESC *dataDesc)
{
    if (dataDesc->type == ELEMENT_GRAMMAR_REF)
        return RC_SUCCESS;
    RC rc = CleanDataDesc(dataDesc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    dataDesc->data.emplace<GRAMMARREF_DATA>();
    dataDesc->type = ELEMENT_GRAMMAR_REF;
    return RC_SUCCESS;
}

const DATADESC_CALLBACKS DataDescCallbacksGrammar = {
    ELEMENT_GRAMMAR_REF, InitGrammar, CleanGrammar, CopyGrammar, CompareGrammar, ConvertToGrammar,
    DataDescAlwaysEditable, nullptr};

static RC SetText(STRUCTURE_ELEMENT *element, TEXT_FIELD field, STRUCTURE_ELEMENT_CHANGE code, HSTRING text)
{
    GRAMMARREF_DATA *reference = element ? KindData<GRAMMARREF_DATA>(&element->dataDesc) : nullptr;
    if (!reference)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StructureElementWillChange(element, code);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRING copy = nullptr;
    if (text && (rc = StringCreateCopy(&copy, text)) != RC_SUCCESS)
        return TRACE_RC(rc);
    ReleaseString(&(reference->*field), kSource);
    reference->*field = copy;
    rc = StructureElementDidChange(element, code);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

static RC QueryText(STRUCTURE_ELEMENT *element, TEXT_FIELD field, HSTRING *text)
{
    if (!element || !text)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *text = nullptr;
    for (STRUCTURE_ELEMENT *e = element; e && !*text; e = e->base)
        if (GRAMMARREF_DATA *reference = KindData<GRAMMARREF_DATA>(&e->dataDesc))
            *text = reference->*field;
    return RC_SUCCESS;
}

RC StructureElementGrammarRefSetFileName(STRUCTURE_ELEMENT *element, HSTRING fileName)
{
    return SetText(element, &GRAMMARREF_DATA::fileName, ELEMENT_CHANGE_GRAMMAR_REF_FILE_NAME, fileName);
}

RC StructureElementGrammarRefSetUTI(STRUCTURE_ELEMENT *element, HSTRING uti)
{
    return SetText(element, &GRAMMARREF_DATA::uti, ELEMENT_CHANGE_GRAMMAR_REF_UTI, uti);
}

RC StructureElementGrammarRefSetFileExtension(STRUCTURE_ELEMENT *element, HSTRING extension)
{
    return SetText(element, &GRAMMARREF_DATA::extension, ELEMENT_CHANGE_GRAMMAR_REF_FILE_EXTENSION, extension);
}

RC StructureElementGrammarRefQueryFileName(STRUCTURE_ELEMENT *element, HSTRING *fileName)
{
    return QueryText(element, &GRAMMARREF_DATA::fileName, fileName);
}

RC StructureElementGrammarRefQueryUTI(STRUCTURE_ELEMENT *element, HSTRING *uti)
{
    return QueryText(element, &GRAMMARREF_DATA::uti, uti);
}

RC StructureElementGrammarRefQueryFileExtension(STRUCTURE_ELEMENT *element, HSTRING *extension)
{
    return QueryText(element, &GRAMMARREF_DATA::extension, extension);
}
