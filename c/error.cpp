/*
** error: the texts of the result codes, and the conversion of a system error number into
** the code of its error name.
*/
#include "error.h"

#include <cerrno>
#include <cstdio>
#include <iterator>

namespace {

// Turns result codes into readable texts and system error numbers into result codes. The texts lie
// in four tables, one for each block of consecutive codes, and a text's place in its table is the
// code's distance from the start of the block. ErrorQueryText tries the blocks in turn and makes
// up a text when none fits; ErrorQueryErrnoCode searches a separate table of rows, and the code it
// gives can then be passed to ErrorQueryText. Inserting, removing or moving an entry in a text
// table shifts the meaning of the codes after it.
const char *const kEngineTexts[] = {
    "SUCCESS",
    "Out of Memory",
    "Out of Range",
    "Buffer too small",
    "Not found",
    "Not Implemented",
    "MMAP error",
    "Stat error",
    "Error getting base name from path",
    "Error getting dir name from path",
    "Error getting module file name",
    "Invalid Parameter",
    "Invalid Context",
    "Invalid Format",
    "Inconsistent state",
    "Set env var",
    "Wrong Context",
    "File open",
    "File close",
    "File seek",
    "File tell",
    "File read",
    "File write",
    "File flush",
    "Get file system info",
    "Create directory",
    "Canceled",
    "Commit save file",
    "Create Semaphore",
    "Destroy Semaphore",
    "Wait for Semaphore",
    "Signal Semaphore",
    "PThread",
    "XML write",
    "XML read",
    "No XML document type",
    "Wrong XML document type",
    "XML set Schema",
    "Init ICU",
    "Open ICU converter",
    "Convert String",
    "Grammar Structure",
    "Class not found",
    "Class not set",
    "Init Lua interpreter",
    "Lua engine not initialized",
    "Execute Lua script",
    "Execute Python script",
    "Set Ruby variable",
    "Create Ruby object",
    "Wrap Ruby object",
    "Create Python object",
    "Set Python variable",
    "Get Python dictionary",
    "Call Python method",
    "Compile Python script",
    "Run Python script",
    "Add Python module",
    "Add Python object",
    "Get file date/time",
    "Read schema",
    "Copy file",
    "Move file",
    "Get file owner",
    "File shorter than when it was opened",
};

// The first entry belongs to RC_EXPR_FIRST and the last to RC_EXPR_LAST, without gaps.
const char *const kExpressionTexts[] = {
    "Unknown error",
    "Memory allocation failed",
    "Null pointer passed to function",
    "Item not found in a list",
    "Unmatched comment tags",
    "Invalid characters in expression",
    "An item already called create",
    "Expression parsed already, but unsuccessfully. call free or clear",
    "Expression parsed already, successfully, call free or clear",
    "Empty expression string passed to parse",
    "Unmatched parenthesis",
    "Syntax error in expression",
    "Missing semicolon at end of expression",
    "Identifier was to big or not formed right",
    "Function does not exist in function list",
    "Bad number of arguments in a function call",
    "This is a bad expression to evaluate. It has not been parsed or has unsuccessfully",
    "Unable to do an assignment, maybe no variable list",
    "Attempted a division by zero",
    "No variable list found but one is needed",
    "Expression was broken by break function",
    "Assignment to a constant",
    "Constant used as a reference parameter",
    "A bad value was passed to a function",
    "Expression nested too deeply",
};

// Entry 0 belongs to RC_EVAL_FIRST; a new text goes at the end, together with a higher
// RC_EVAL_LAST.
const char *const kEvaluatorTexts[] = {
    "Error creating function list",
    "Error initializing function list",
    "Error creating value list",
    "Error initializing value list",
    "Error clearing value list",
    "Error creating expression evaluator",
    "Error clearing expression evaluator",
    "Error parsing expression",
    "Error evaluating expression",
};

// Ordered by result code and not by the platform's errno values. Names that Linux lacks, such as
// EPROCLIM and EBADRPC, keep their places here, because without them the later texts would answer
// for the wrong codes.
const char *const kErrnoTexts[] = {
    "EPERM: Operation not permitted",
    "ENOENT: No such file or directory",
    "ESRCH: No such process",
    "EINTR: Interrupted system call",
    "EIO: Input/output error",
    "ENXIO: Device not configured",
    "E2BIG: Argument list too long",
    "ENOEXEC: Exec format error",
    "EBADF: Bad file descriptor",
    "ECHILD: No child processes",
    "EDEADLK: Resource deadlock avoided",
    "ENOMEM: Cannot allocate memory",
    "EACCES: Permission denied",
    "EFAULT: Bad address",
    "ENOTBLK: Block device required",
    "EBUSY: Device / Resource busy",
    "EEXIST: File exists",
    "EXDEV: Cross-device link",
    "ENODEV: Operation not supported by device",
    "ENOTDIR: Not a directory",
    "EISDIR: Is a directory",
    "EINVAL: Invalid argument",
    "ENFILE: Too many open files in system",
    "EMFILE: Too many open files",
    "ENOTTY: Inappropriate ioctl for device",
    "ETXTBSY: Text file busy",
    "EFBIG: File too large",
    "ENOSPC: No space left on device",
    "ESPIPE: Illegal seek",
    "EROFS: Read-only file system",
    "EMLINK: Too many links",
    "EPIPE: Broken pipe",
    "EDOM: Numerical argument out of domain",
    "ERANGE: Result too large",
    "EAGAIN: Resource temporarily unavailable",
    "EWOULDBLOCK: Operation would block",
    "EINPROGRESS: Operation now in progress",
    "EALREADY: Operation already in progress",
    "ENOTSOCK: Socket operation on non-socket",
    "EDESTADDRREQ: Destination address required",
    "EMSGSIZE: Message too long",
    "EPROTOTYPE: Protocol wrong type for socket",
    "ENOPROTOOPT: Protocol not available",
    "EPROTONOSUPPORT: Protocol not supported",
    "ESOCKTNOSUPPORT: Socket type not supported",
    "ENOTSUP: Operation not supported",
    "EOPNOTSUPP: Operation not supported on socket",
    "EPFNOSUPPORT: Protocol family not supported",
    "EAFNOSUPPORT: Address family not supported by protocol family",
    "EADDRINUSE: Address already in use",
    "EADDRNOTAVAIL: Can't assign requested address",
    "ENETDOWN: Network is down",
    "ENETUNREACH: Network is unreachable",
    "ENETRESET: Network dropped connection on reset",
    "ECONNABORTED: Software caused connection abort",
    "ECONNRESET: Connection reset by peer",
    "ENOBUFS: No buffer space available",
    "EISCONN: Socket is already connected",
    "ENOTCONN: Socket is not connected",
    "ESHUTDOWN: Can't send after socket shutdown",
    "ETOOMANYREFS: Too many references: can't splice",
    "ETIMEDOUT: Operation timed out",
    "ECONNREFUSED: Connection refused",
    "ELOOP: Too many levels of symbolic links",
    "ENAMETOOLONG: File name too long",
    "EHOSTDOWN: Host is down",
    "EHOSTUNREACH: No route to host",
    "ENOTEMPTY: Directory not empty",
    "EPROCLIM: Too many processes",
    "EUSERS: Too many users",
    "EDQUOT: Disc quota exceeded",
    "ESTALE: Stale NFS file handle",
    "EREMOTE: Too many levels of remote in path",
    "EBADRPC: RPC struct is bad",
    "ERPCMISMATCH: RPC version wrong",
    "EPROGUNAVAIL: RPC prog. not avail",
    "EPROGMISMATCH: Program version wrong",
    "EPROCUNAVAIL: Bad procedure for program",
    "ENOLCK: No locks available",
    "ENOSYS: Function not implemented",
    "EFTYPE: Inappropriate file type or format",
    "EAUTH: Authentication error",
    "ENEEDAUTH: Need authenticator",
    "EPWROFF: Device power is off",
    "EDEVERR: Device error, e.g. paper out",
    "EOVERFLOW: Value too large to be stored in data type",
    "EBADEXEC: Bad executable",
    "EBADARCH: Bad CPU type in executable",
    "ESHLIBVERS: Shared library version mismatch",
    "EBADMACHO: Malformed Macho file",
    "ECANCELED: Operation canceled",
    "EIDRM: Identifier removed",
    "ENOMSG: No message of desired type",
    "EILSEQ: Illegal byte sequence",
    "ENOATTR: Attribute not found",
    "EBADMSG: Bad message",
    "EMULTIHOP: Reserved",
    "ENODATA: No message available on STREAM",
    "ENOLINK: Reserved",
    "ENOSR: No STREAM resources",
    "ENOSTR: Not a STREAM",
    "EPROTO: Protocol error",
    "ETIME: STREAM ioctl timeout",
    "ENOPOLICY: No such policy registered",
};

// This block is checked against a literal count, so adding an engine text means changing the 65 as
// well.
static_assert(std::size(kEngineTexts) == 65);
// The + 1 counts both ends of the block: 25 expression texts need a last code 24 above the first.
// These checks stop the build on a missing or surplus text, but two swapped texts of the same
// block pass unnoticed.
static_assert(std::size(kExpressionTexts) == RC_EXPR_LAST - RC_EXPR_FIRST + 1);
static_assert(std::size(kEvaluatorTexts) == RC_EVAL_LAST - RC_EVAL_FIRST + 1);
static_assert(std::size(kErrnoTexts) == RC_ERRNO_LAST - RC_ERRNO_FIRST + 1);

/* The text of code in a block starting at first, or null when the code lies outside. */
template <size_t N>
const char *blockText(RC code, RC first, const char *const (&texts)[N])
{
    // Unsigned subtraction lets the single comparison below test both ends of the block. With
    // first 4000 and 104 texts, code 4011 gives offset 11, the ENOMEM text, while code 3999 wraps
    // round to 4294967295 and is refused like one beyond the end.
    uint32_t offset = uint32_t(code) - uint32_t(first);
    return offset < N ? texts[offset] : nullptr;
}

/* Linux error numbers by name. Where Linux gives two names one number (EAGAIN and
** EWOULDBLOCK, ENOTSUP and EOPNOTSUPP), the first row wins. Names Linux lacks have no row. */
struct ErrnoRow {
    // The number the build platform's errno header gives the name, so it may differ between
    // systems while code stays the same. EAGAIN is 11 on Linux, yet its code is 4034.
    int errnum;
    RC code;
};
// A row's code less 4000 is the index of the same name in kErrnoTexts: ENOLCK has 4078 and stands
// at index 78. The numbers therefore jump where a name has no row, as from 4067 to 4069 round
// EPROCLIM, and closing such a gap would pair names with the wrong texts.
const ErrnoRow kErrnoRows[] = {
    {EPERM, 4000}, {ENOENT, 4001}, {ESRCH, 4002}, {EINTR, 4003}, {EIO, 4004}, {ENXIO, 4005},
    {E2BIG, 4006}, {ENOEXEC, 4007}, {EBADF, 4008}, {ECHILD, 4009}, {EDEADLK, 4010},
    {ENOMEM, 4011}, {EACCES, 4012}, {EFAULT, 4013}, {ENOTBLK, 4014}, {EBUSY, 4015},
    {EEXIST, 4016}, {EXDEV, 4017}, {ENODEV, 4018}, {ENOTDIR, 4019}, {EISDIR, 4020},
    {EINVAL, 4021}, {ENFILE, 4022}, {EMFILE, 4023}, {ENOTTY, 4024}, {ETXTBSY, 4025},
    {EFBIG, 4026}, {ENOSPC, 4027}, {ESPIPE, 4028}, {EROFS, 4029}, {EMLINK, 4030}, {EPIPE, 4031},
    {EDOM, 4032}, {ERANGE, 4033}, {EAGAIN, 4034}, {EWOULDBLOCK, 4035}, {EINPROGRESS, 4036},
    {EALREADY, 4037}, {ENOTSOCK, 4038}, {EDESTADDRREQ, 4039}, {EMSGSIZE, 4040},
    {EPROTOTYPE, 4041}, {ENOPROTOOPT, 4042}, {EPROTONOSUPPORT, 4043}, {ESOCKTNOSUPPORT, 4044},
    {ENOTSUP, 4045}, {EOPNOTSUPP, 4046}, {EPFNOSUPPORT, 4047}, {EAFNOSUPPORT, 4048},
    {EADDRINUSE, 4049}, {EADDRNOTAVAIL, 4050}, {ENETDOWN, 4051}, {ENETUNREACH, 4052},
    {ENETRESET, 4053}, {ECONNABORTED, 4054}, {ECONNRESET, 4055}, {ENOBUFS, 4056},
    {EISCONN, 4057}, {ENOTCONN, 4058}, {ESHUTDOWN, 4059}, {ETOOMANYREFS, 4060},
    {ETIMEDOUT, 4061}, {ECONNREFUSED, 4062}, {ELOOP, 4063}, {ENAMETOOLONG, 4064},
    {EHOSTDOWN, 4065}, {EHOSTUNREACH, 4066}, {ENOTEMPTY, 4067}, {EUSERS, 4069}, {EDQUOT, 4070},
    {ESTALE, 4071}, {EREMOTE, 4072}, {ENOLCK, 4078}, {ENOSYS, 4079}, {EOVERFLOW, 4085},
    {ECANCELED, 4090}, {EIDRM, 4091}, {ENOMSG, 4092}, {EILSEQ, 4093}, {EBADMSG, 4095},
    {EMULTIHOP, 4096}, {ENODATA, 4097}, {ENOLINK, 4098}, {ENOSR, 4099}, {ENOSTR, 4100},
    {EPROTO, 4101}, {ETIME, 4102},
};

// One buffer per thread, so threads asking about unknown codes at the same time don't overwrite
// each other's text. The next unknown code on the same thread does overwrite it, and the buffer
// ends with its thread, so a caller that keeps the text longer must copy it.
thread_local char unknownText[256];

} // namespace

// Gives a text for any code and always returns 0. The pointer is borrowed and must not be freed: a
// text from the tables lasts as long as the program, a made-up one only as unknownText allows. The
// out-parameter is written without a test, so it must not be null.
RC ErrorQueryText(RC code, const char **text)
{
    const char *known = blockText(code, RC_SUCCESS, kEngineTexts);
    if (!known)
        known = blockText(code, RC_EXPR_FIRST, kExpressionTexts);
    if (!known)
        known = blockText(code, RC_EVAL_FIRST, kEvaluatorTexts);
    if (!known)
        known = blockText(code, RC_ERRNO_FIRST, kErrnoTexts);
    if (!known) {
        // The longest case, a negative number of ten digits, takes 24 characters and the ending
        // zero, far below the 256 available.
        snprintf(unknownText, sizeof unknownText, "Error code '%d'", code);
        known = unknownText;
    }
    *text = known;
    return 0;
}

// Searches the rows from the top and stops at the first match, so their order decides between
// names sharing a number. On Linux, 11 matches the EAGAIN row and gives 4034; the EWOULDBLOCK row
// with 4035 is not reached.
RC ErrorQueryErrnoCode(int errnum, RC *code)
{
    for (const ErrnoRow &row : kErrnoRows) {
        if (row.errnum == errnum) {
            *code = row.code;
            return 0;
        }
    }
    // An errnum without a row, 0 among them, leaves *code unwritten, so the caller must look at
    // the result before using it.
    return RC_NOT_FOUND;
}
