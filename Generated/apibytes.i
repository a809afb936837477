/*
** apibytes: Byte array, engine string and string factory classes of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(StringFactory)
DORVANE_CLASS(DorString)
DORVANE_CLASS(ByteArray)
