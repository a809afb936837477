/*
** apigrammar: Grammar, grammar manager and structure classes of the scripting module. Included by dorvane.i.
*/

DORVANE_LENT_CLASS(Structure)
DORVANE_LENT_CLASS(GrammarManager)
DORVANE_LENT_CLASS(Grammar)
