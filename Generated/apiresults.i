/*
** apiresults: Result and results classes of the scripting module. Included by dorvane.i.
*/

DORVANE_CLASS(Results)
DORVANE_CLASS(Result)
