/*
** apimapper: The structure mapper class of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(StructureMapper)
