/*
** apivalue: Value and byte view classes of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(ByteView)
DORVANE_CLASS(Value)
