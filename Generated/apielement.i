/*
** apielement: Element and mask classes of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(Mask)
/* Wrappers of lent handles own nothing; a destructor that releases nothing lets Python free
** them (without one SWIG's builtin types never free the wrapper). */
DORVANE_CLASS(Element)
%extend Element { ~Element() { (void)self; } }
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
