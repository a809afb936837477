/*
** apiresults: Result and results classes of the scripting module. Included by dorvane.i.
*/

/* Wrappers of lent handles own nothing; a destructor that releases nothing lets Python free
** them (without one SWIG's builtin types never free the wrapper). */
DORVANE_CLASS(Results)
%extend Results { ~Results() { (void)self; } }
DORVANE_CLASS(Result)
%extend Result { ~Result() { (void)self; } }
