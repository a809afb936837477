/*
** apiresults: Result and results classes of the scripting module. Included by dorvane.i.
*/

DORVANE_LENT_CLASS(Results)
DORVANE_LENT_CLASS(Result)
