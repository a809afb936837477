/*
** apilog: Log classes and byte-order functions of the scripting module. Included by dorvane.i.
*/

DORVANE_LENT_CLASS(Log)
DORVANE_LENT_CLASS(LogSrc)
DORVANE_LENT_CLASS(LogDest)
