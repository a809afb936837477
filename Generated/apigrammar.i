/*
** apigrammar: Grammar, grammar manager and structure classes of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(Structure)
DORVANE_CLASS(GrammarManager)
/* Wrappers of lent handles own nothing; a destructor that releases nothing lets Python free
** them (without one SWIG's builtin types never free the wrapper). */
DORVANE_CLASS(Grammar)
%extend Grammar { ~Grammar() { (void)self; } }
