/*
** elementkinddata: the data of the number, offset, string, script, structure and
** structure-reference kinds, for the element modules only (C++; not part of the interface).
**
** Each record owns what it holds: expressions and texts, one reference per mask, the string
** factory reference and the delimiter bytes, the script reference, the structure reference.
** A structure reference keeps the offset kind's record under its own type code.
*/
#pragma once
#include <vector>

#include "element.h"
#include "elementnumber.h"
#include "elementstring.h"
#include "mask.h"

struct NUMBER_DATA {
    LENGTH_DATA length;
    SIGNED_TYPE signedType;
    bool signedSet;
    ENDIAN_TYPE endian;
    bool endianSet;
    NUMBER_DISPLAY_TYPE display;
    bool displaySet;
    NUMBER_TYPE numberType;
    bool numberTypeSet;
    BYTE_ALIGNMENT alignment;
    bool alignmentSet;
    EXPEVAL *value;           /* own; present means set */
    std::vector<MASK *> masks; /* one reference each */
};

/* An element an offset refers to: one strong reference, except when it is the offset itself
** (a counted reference to itself would keep the element alive forever). */
struct RELATED_ELEMENT {
    STRUCTURE_ELEMENT *element;
    bool counted;
};

struct OFFSET_DATA { /* the flags last, which keeps every element record small */
    LENGTH_DATA length;
    LENGTH_DATA additional; /* the numeric field is the signed additional offset */
    NUMBER_DISPLAY_TYPE display;
    ENDIAN_TYPE endian;
    HSTRING referencedName; /* own copy, kept while the element is in no structure */
    EXPEVAL *value;         /* own */
    HSTRUCTURE referenced;          /* one internal reference */
    RELATED_ELEMENT relativeTo;
    RELATED_ELEMENT sizeElement;
    bool displaySet;
    bool follow;
    bool followSet;
    bool endianSet;
    bool valueSet;
};

struct STRING_DATA {
    LENGTH_DATA length; /* -1 remaining, -2 actual */
    STRING_LENGTH_TYPE type;
    bool typeSet;
    uint64_t bytesPerChar;
    bool bytesPerCharSet;
    const char *encoding; /* the factory's canonical name, not owned */
    bool encodingSet;
    STRINGFACTORY *factory; /* one reference, or null */
    BYTEBUFFER delimiter;
    bool delimiterSet;
};

struct SCRIPT_DATA {
    SCRIPT *script; /* one reference, or null */
};

struct STRUCTURE_DATA {
    HSTRUCTURE structure; /* one reference, or null */
};
