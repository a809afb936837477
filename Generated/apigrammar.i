/*
** apigrammar: Grammar, grammar manager and structure classes of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(Structure)
DORVANE_CLASS(GrammarManager)
DORVANE_CLASS(Grammar)
