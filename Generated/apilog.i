/*
** apilog: Log classes and byte-order functions of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(Log)
DORVANE_CLASS(LogSrc)
DORVANE_CLASS(LogDest)
