/*
** error: the engine's result codes and their texts.
**
** Every engine operation returns an RC: 0 for success, else one of the codes below. The
** codes fall into four blocks: engine codes 0-63, expression library codes 1000-1024,
** expression evaluator codes 2000-2008, and system error codes 4000-4103 (one per error
** name, converted from errno by TraceErrno). The texts are constant and owned here.
*/
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RC;

enum {
    RC_SUCCESS = 0,
    RC_OUT_OF_MEMORY = 1,
    RC_OUT_OF_RANGE = 2,
    RC_BUFFER_TOO_SMALL = 3,
    RC_NOT_FOUND = 4,
    RC_NOT_IMPLEMENTED = 5,
    RC_MMAP = 6,
    RC_STAT = 7,
    RC_BASE_NAME = 8,
    RC_DIR_NAME = 9,
    RC_MODULE_FILE_NAME = 10,
    RC_INVALID_PARAMETER = 11,
    RC_INVALID_CONTEXT = 12,
    RC_INVALID_FORMAT = 13,
    RC_INCONSISTENT_STATE = 14,
    RC_SET_ENV_VAR = 15,
    RC_WRONG_CONTEXT = 16,
    RC_FILE_OPEN = 17,
    RC_FILE_CLOSE = 18,
    RC_FILE_SEEK = 19,
    RC_FILE_TELL = 20,
    RC_FILE_READ = 21,
    RC_FILE_WRITE = 22,
    RC_FILE_FLUSH = 23,
    RC_FILE_SYSTEM_INFO = 24,
    RC_CREATE_DIRECTORY = 25,
    RC_CANCELED = 26,
    RC_COMMIT_SAVE_FILE = 27,
    RC_CREATE_SEMAPHORE = 28,
    RC_DESTROY_SEMAPHORE = 29,
    RC_WAIT_SEMAPHORE = 30,
    RC_SIGNAL_SEMAPHORE = 31,
    RC_PTHREAD = 32,
    RC_XML_WRITE = 33,
    RC_XML_READ = 34,
    RC_NO_XML_DOCTYPE = 35,
    RC_WRONG_XML_DOCTYPE = 36,
    RC_XML_SET_SCHEMA = 37,
    RC_INIT_ICU = 38,
    RC_OPEN_ICU_CONVERTER = 39,
    RC_CONVERT_STRING = 40,
    RC_GRAMMAR_STRUCTURE = 41,
    RC_CLASS_NOT_FOUND = 42,
    RC_CLASS_NOT_SET = 43,
    RC_INIT_LUA = 44,
    RC_LUA_NOT_INITIALIZED = 45,
    RC_EXECUTE_LUA = 46,
    RC_EXECUTE_PYTHON = 47,
    RC_SET_RUBY_VARIABLE = 48,
    RC_CREATE_RUBY_OBJECT = 49,
    RC_WRAP_RUBY_OBJECT = 50,
    RC_CREATE_PYTHON_OBJECT = 51,
    RC_SET_PYTHON_VARIABLE = 52,
    RC_GET_PYTHON_DICTIONARY = 53,
    RC_CALL_PYTHON_METHOD = 54,
    RC_COMPILE_PYTHON = 55,
    RC_RUN_PYTHON = 56,
    RC_ADD_PYTHON_MODULE = 57,
    RC_ADD_PYTHON_OBJECT = 58,
    RC_FILE_DATE_TIME = 59,
    RC_READ_SCHEMA = 60,
    RC_COPY_FILE = 61,
    RC_MOVE_FILE = 62,
    RC_FILE_OWNER = 63,
    RC_FILE_SHRUNK = 64, /* a file read from is shorter than when it was opened */

    RC_EXPR_FIRST = 1000, /* expression library: 1000-1024 */
    RC_EXPR_LAST = 1024,
    RC_EVAL_FIRST = 2000, /* expression evaluator: 2000-2008 */
    RC_EVAL_PARSE = 2007,
    RC_EVAL_EVALUATE = 2008,
    RC_EVAL_LAST = 2008,
    RC_ERRNO_FIRST = 4000, /* system errors, one per error name: 4000-4103 */
    RC_ERRNO_LAST = 4103
};

/* Stores the code's text in *text and returns 0; never fails. An unknown code (negative ones
** included) gives "Error code '<n>'" in a 256-byte buffer of the calling thread, overwritten
** by that thread's next query of an unknown code. */
RC ErrorQueryText(RC code, const char **text);

/* Stores in *code the code whose text carries the name of the system error number errnum
** (EAGAIN gives the EAGAIN code, 95 the ENOTSUP code). RC_NOT_FOUND, not traced, and *code
** unchanged when the number has no code; TraceErrno reports that case. */
RC ErrorQueryErrnoCode(int errnum, RC *code);

#ifdef __cplusplus
}
#endif
