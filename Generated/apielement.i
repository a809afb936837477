/*
** apielement: Element and mask classes of the scripting module. Included by dorvane.i.
*/

DORVANE_LENT_CLASS(Mask)
DORVANE_LENT_CLASS(Element)
/* Number types and string length kinds of elements, members of Element and (Lua only; Python
** types are built in) module constants Element_<name>. */
%extend Element {
    %constant int NUMBER_INTEGER = 1;
    %constant int NUMBER_FLOAT = 2;
    %constant int STRING_LENGTH_FIXED = 1;
    %constant int STRING_LENGTH_ZERO_TERMINATED = 2;
    %constant int STRING_LENGTH_PASCAL = 3;
    %constant int STRING_LENGTH_DELIMITER_TERMINATED = 4;
}
