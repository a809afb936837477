/*
** dorvanepython: the Python side of the scripting module "_dorvane" (see dorvanepython.h).
** Included by dorvane.i for the Python bindings only.
*/

%{
/* Run once in __main__: the names of _dorvane, the binding's support functions and the
** value classes that scripts have always seen. */
const char *szSwigPythonWrapperScript =
    "from sys import version_info as _swig_python_version_info\n"
    "if _swig_python_version_info < (2, 7, 0):\n"
    "    raise RuntimeError(\"Python 2.7 or later required\")\n"
    "\n"
    "if __package__ or \".\" in __name__:\n"
    "    from ._dorvane import *\n"
    "else:\n"
    "    from _dorvane import *\n"
    "\n"
    "try:\n"
    "    import builtins as __builtin__\n"
    "except ImportError:\n"
    "    import __builtin__\n"
    "\n"
    "def _swig_repr(self):\n"
    "    try:\n"
    "        strthis = \"proxy of \" + self.this.__repr__()\n"
    "    except __builtin__.Exception:\n"
    "        strthis = \"\"\n"
    "    return \"<%s.%s; %s >\" % (self.__class__.__module__, self.__class__.__name__, strthis,)\n"
    "\n"
    "\n"
    "def _swig_setattr_nondynamic_instance_variable(set):\n"
    "    def set_instance_attr(self, name, value):\n"
    "        if name == \"this\":\n"
    "            set(self, name, value)\n"
    "        elif name == \"thisown\":\n"
    "            self.this.own(value)\n"
    "        elif hasattr(self, name) and isinstance(getattr(type(self), name), property):\n"
    "            set(self, name, value)\n"
    "        else:\n"
    "            raise AttributeError(\"You cannot add instance attributes to %s\" % self)\n"
    "    return set_instance_attr\n"
    "\n"
    "\n"
    "def _swig_setattr_nondynamic_class_variable(set):\n"
    "    def set_class_attr(cls, name, value):\n"
    "        if hasattr(cls, name) and not isinstance(getattr(cls, name), property):\n"
    "            set(cls, name, value)\n"
    "        else:\n"
    "            raise AttributeError(\"You cannot add class attributes to %s\" % cls)\n"
    "    return set_class_attr\n"
    "\n"
    "\n"
    "def _swig_add_metaclass(metaclass):\n"
    "    def wrapper(cls):\n"
    "        return metaclass(cls.__name__, cls.__bases__, cls.__dict__.copy())\n"
    "    return wrapper\n"
    "\n"
    "\n"
    "class _SwigNonDynamicMeta(type):\n"
    "    __setattr__ = _swig_setattr_nondynamic_class_variable(type.__setattr__)\n"
    "\n"
    "\n"
    "class NumberValue(Value):\n"
    "    \"\"\"A fake number value class\"\"\"\n"
    "    pass\n"
    "\n"
    "\n"
    "class StringValue(Value):\n"
    "    \"\"\"A fake string value class\"\"\"\n"
    "    pass\n"
    "\n"
    "\n"
    "import sys\n"
    "sys.argv = [\".\"]\n";

RC CreatePythonObject(PyObject **object, const SCRIPT_CLASS *scriptClass, void *pointer)
{
    PyObject *self = NULL; /* SWIG_NewPointerObj reads it under -builtin */
    (void)self;
    *object = NULL;
    if (scriptClass == NULL)
        return TRACE_RC(RC_INVALID_PARAMETER);
    PyObject *made = SWIG_NewPointerObj(pointer, *scriptClass->ppBindingType, 0);
    if (made == NULL)
        return TRACE_RC(RC_CREATE_PYTHON_OBJECT);
    *object = made;
    return 0;
}

RC SetPythonObject(PyObject *module, const SCRIPT_CLASS *scriptClass, HSTRING name,
                   void *object)
{
    const char *text = NULL;
    RC rc = StringQueryUTF8String(name, &text);
    if (rc != 0)
        return TRACE_RC(rc);
    PyObject *wrapper = NULL;
    if ((rc = CreatePythonObject(&wrapper, scriptClass, object)) != 0)
        return TRACE_RC(rc);
    const int failed = PyObject_SetAttrString(module, text, wrapper);
    Py_DECREF(wrapper);
    if (failed != 0) {
        TraceFatal(NULL, kSource, __LINE__, "Error setting object variable in Python interpreter");
        PyErr_Clear();
        return TRACE_RC(RC_SET_PYTHON_VARIABLE);
    }
    return 0;
}

RC QueryPythonSwigClassByName(const char *name, const SCRIPT_CLASS **scriptClass)
{
    *scriptClass = findScriptClass(name);
    return 0;
}

RC SetSwigThis(PyObject *object)
{
    Swig_This_global = object;
    return 0;
}

RC QuerySwigThis(PyObject **object)
{
    *object = Swig_This_global;
    return 0;
}

RC DumpPythonObject(PyObject *object)
{
    PyObject *text = PyObject_ASCII(object);
    const char *utf8 = text != NULL ? PyUnicode_AsUTF8(text) : NULL;
    if (utf8 != NULL) {
        printf("REPR: %s\n", utf8);
    } else {
        TraceFatal(NULL, kSource, __LINE__, "No Unicode representation of Python object");
        PyErr_Print();
    }
    Py_XDECREF(text);
    return 0;
}

RC InitPythonClasses(PyObject *mainModule, PyObject *mainDict)
{
    PyObject *module = PyImport_ImportModule("_dorvane");
    if (module == NULL) {
        TraceFatal(NULL, kSource, __LINE__, "Error adding Python module '%s'", "_dorvane");
        PyErr_Print();
        return TRACE_RC(RC_ADD_PYTHON_MODULE);
    }
    Py_DECREF(module);
    PyObject *file = PyUnicode_FromString(".");
    if (file == NULL || PyObject_SetAttrString(mainModule, "__file__", file) != 0) {
        TraceFatal(NULL, kSource, __LINE__, "Error defining __file__");
        PyErr_Print();
    }
    Py_XDECREF(file);
    PyObject *result = PyRun_String(szSwigPythonWrapperScript, Py_file_input, mainDict, mainDict);
    if (result == NULL) {
        TraceFatal(NULL, kSource, __LINE__, "Error running Python SWIG init script");
        PyErr_Print();
        return TRACE_RC(RC_ADD_PYTHON_OBJECT);
    }
    Py_DECREF(result); /* None; not printed, so that the program starts quietly */
    return 0;
}
%}

/* Appends the text to the running engine's debug channel (one message per call); None
** passes no text. The engine's code is not handed on: the function returns None. */
%{
static void apiDebugLog(char *logMessage)
{
    ScriptEngineDebugLog(logMessage);
}
%}
%rename(debugLog) apiDebugLog;
%feature("docstring") apiDebugLog "debugLog(char * logMessage)";
void apiDebugLog(char *logMessage);
