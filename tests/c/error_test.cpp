// Result codes: every code's text, unknown codes, and errno names.
#include <cerrno>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "error.h"

namespace {

// One expected result: a numeric code and the exact text it must give. Codes are written as plain
// numbers, so renumbering a constant in the library shows up here as a failure.
struct CodeText {
    RC code;
    const char *text;
};

// Every code of the four blocks with its text, as users and scripts see them.
const CodeText kCodeTexts[] = {
    {0, "SUCCESS"},
    {1, "Out of Memory"},
    {2, "Out of Range"},
    {3, "Buffer too small"},
    {4, "Not found"},
    {5, "Not Implemented"},
    {6, "MMAP error"},
    {7, "Stat error"},
    {8, "Error getting base name from path"},
    {9, "Error getting dir name from path"},
    {10, "Error getting module file name"},
    {11, "Invalid Parameter"},
    {12, "Invalid Context"},
    {13, "Invalid Format"},
    {14, "Inconsistent state"},
    {15, "Set env var"},
    {16, "Wrong Context"},
    {17, "File open"},
    {18, "File close"},
    {19, "File seek"},
    {20, "File tell"},
    {21, "File read"},
    {22, "File write"},
    {23, "File flush"},
    {24, "Get file system info"},
    {25, "Create directory"},
    {26, "Canceled"},
    {27, "Commit save file"},
    {28, "Create Semaphore"},
    {29, "Destroy Semaphore"},
    {30, "Wait for Semaphore"},
    {31, "Signal Semaphore"},
    {32, "PThread"},
    {33, "XML write"},
    {34, "XML read"},
    {35, "No XML document type"},
    {36, "Wrong XML document type"},
    {37, "XML set Schema"},
    {38, "Init ICU"},
    {39, "Open ICU converter"},
    {40, "Convert String"},
    {41, "Grammar Structure"},
    {42, "Class not found"},
    {43, "Class not set"},
    {44, "Init Lua interpreter"},
    {45, "Lua engine not initialized"},
    {46, "Execute Lua script"},
    {47, "Execute Python script"},
    {48, "Set Ruby variable"},
    {49, "Create Ruby object"},
    {50, "Wrap Ruby object"},
    {51, "Create Python object"},
    {52, "Set Python variable"},
    {53, "Get Python dictionary"},
    {54, "Call Python method"},
    {55, "Compile Python script"},
    {56, "Run Python script"},
    {57, "Add Python module"},
    {58, "Add Python object"},
    {59, "Get file date/time"},
    {60, "Read schema"},
    {61, "Copy file"},
    {62, "Move file"},
    {63, "Get file owner"},
    {64, "File shorter than when it was opened"},
    {1000, "Unknown error"},
    {1001, "Memory allocation failed"},
    {1002, "Null pointer passed to function"},
    {1003, "Item not found in a list"},
    {1004, "Unmatched comment tags"},
    {1005, "Invalid characters in expression"},
    {1006, "An item already called create"},
    {1007, "Expression parsed already, but unsuccessfully. call free or clear"},
    {1008, "Expression parsed already, successfully, call free or clear"},
    {1009, "Empty expression string passed to parse"},
    {1010, "Unmatched parenthesis"},
    {1011, "Syntax error in expression"},
    {1012, "Missing semicolon at end of expression"},
    {1013, "Identifier was to big or not formed right"},
    {1014, "Function does not exist in function list"},
    {1015, "Bad number of arguments in a function call"},
    {1016, "This is a bad expression to evaluate. It has not been parsed or has unsuccessfully"},
    {1017, "Unable to do an assignment, maybe no variable list"},
    {1018, "Attempted a division by zero"},
    {1019, "No variable list found but one is needed"},
    {1020, "Expression was broken by break function"},
    {1021, "Assignment to a constant"},
    {1022, "Constant used as a reference parameter"},
    {1023, "A bad value was passed to a function"},
    {1024, "Expression nested too deeply"},
    {2000, "Error creating function list"},
    {2001, "Error initializing function list"},
    {2002, "Error creating value list"},
    {2003, "Error initializing value list"},
    {2004, "Error clearing value list"},
    {2005, "Error creating expression evaluator"},
    {2006, "Error clearing expression evaluator"},
    {2007, "Error parsing expression"},
    {2008, "Error evaluating expression"},
    {4000, "EPERM: Operation not permitted"},
    {4001, "ENOENT: No such file or directory"},
    {4002, "ESRCH: No such process"},
    {4003, "EINTR: Interrupted system call"},
    {4004, "EIO: Input/output error"},
    {4005, "ENXIO: Device not configured"},
    {4006, "E2BIG: Argument list too long"},
    {4007, "ENOEXEC: Exec format error"},
    {4008, "EBADF: Bad file descriptor"},
    {4009, "ECHILD: No child processes"},
    {4010, "EDEADLK: Resource deadlock avoided"},
    {4011, "ENOMEM: Cannot allocate memory"},
    {4012, "EACCES: Permission denied"},
    {4013, "EFAULT: Bad address"},
    {4014, "ENOTBLK: Block device required"},
    {4015, "EBUSY: Device / Resource busy"},
    {4016, "EEXIST: File exists"},
    {4017, "EXDEV: Cross-device link"},
    {4018, "ENODEV: Operation not supported by device"},
    {4019, "ENOTDIR: Not a directory"},
    {4020, "EISDIR: Is a directory"},
    {4021, "EINVAL: Invalid argument"},
    {4022, "ENFILE: Too many open files in system"},
    {4023, "EMFILE: Too many open files"},
    {4024, "ENOTTY: Inappropriate ioctl for device"},
    {4025, "ETXTBSY: Text file busy"},
    {4026, "EFBIG: File too large"},
    {4027, "ENOSPC: No space left on device"},
    {4028, "ESPIPE: Illegal seek"},
    {4029, "EROFS: Read-only file system"},
    {4030, "EMLINK: Too many links"},
    {4031, "EPIPE: Broken pipe"},
    {4032, "EDOM: Numerical argument out of domain"},
    {4033, "ERANGE: Result too large"},
    {4034, "EAGAIN: Resource temporarily unavailable"},
    {4035, "EWOULDBLOCK: Operation would block"},
    {4036, "EINPROGRESS: Operation now in progress"},
    {4037, "EALREADY: Operation already in progress"},
    {4038, "ENOTSOCK: Socket operation on non-socket"},
    {4039, "EDESTADDRREQ: Destination address required"},
    {4040, "EMSGSIZE: Message too long"},
    {4041, "EPROTOTYPE: Protocol wrong type for socket"},
    {4042, "ENOPROTOOPT: Protocol not available"},
    {4043, "EPROTONOSUPPORT: Protocol not supported"},
    {4044, "ESOCKTNOSUPPORT: Socket type not supported"},
    {4045, "ENOTSUP: Operation not supported"},
    {4046, "EOPNOTSUPP: Operation not supported on socket"},
    {4047, "EPFNOSUPPORT: Protocol family not supported"},
    {4048, "EAFNOSUPPORT: Address family not supported by protocol family"},
    {4049, "EADDRINUSE: Address already in use"},
    {4050, "EADDRNOTAVAIL: Can't assign requested address"},
    {4051, "ENETDOWN: Network is down"},
    {4052, "ENETUNREACH: Network is unreachable"},
    {4053, "ENETRESET: Network dropped connection on reset"},
    {4054, "ECONNABORTED: Software caused connection abort"},
    {4055, "ECONNRESET: Connection reset by peer"},
    {4056, "ENOBUFS: No buffer space available"},
    {4057, "EISCONN: Socket is already connected"},
    {4058, "ENOTCONN: Socket is not connected"},
    {4059, "ESHUTDOWN: Can't send after socket shutdown"},
    {4060, "ETOOMANYREFS: Too many references: can't splice"},
    {4061, "ETIMEDOUT: Operation timed out"},
    {4062, "ECONNREFUSED: Connection refused"},
    {4063, "ELOOP: Too many levels of symbolic links"},
    {4064, "ENAMETOOLONG: File name too long"},
    {4065, "EHOSTDOWN: Host is down"},
    {4066, "EHOSTUNREACH: No route to host"},
    {4067, "ENOTEMPTY: Directory not empty"},
    {4068, "EPROCLIM: Too many processes"},
    {4069, "EUSERS: Too many users"},
    {4070, "EDQUOT: Disc quota exceeded"},
    {4071, "ESTALE: Stale NFS file handle"},
    {4072, "EREMOTE: Too many levels of remote in path"},
    {4073, "EBADRPC: RPC struct is bad"},
    {4074, "ERPCMISMATCH: RPC version wrong"},
    {4075, "EPROGUNAVAIL: RPC prog. not avail"},
    {4076, "EPROGMISMATCH: Program version wrong"},
    {4077, "EPROCUNAVAIL: Bad procedure for program"},
    {4078, "ENOLCK: No locks available"},
    {4079, "ENOSYS: Function not implemented"},
    {4080, "EFTYPE: Inappropriate file type or format"},
    {4081, "EAUTH: Authentication error"},
    {4082, "ENEEDAUTH: Need authenticator"},
    {4083, "EPWROFF: Device power is off"},
    {4084, "EDEVERR: Device error, e.g. paper out"},
    {4085, "EOVERFLOW: Value too large to be stored in data type"},
    {4086, "EBADEXEC: Bad executable"},
    {4087, "EBADARCH: Bad CPU type in executable"},
    {4088, "ESHLIBVERS: Shared library version mismatch"},
    {4089, "EBADMACHO: Malformed Macho file"},
    {4090, "ECANCELED: Operation canceled"},
    {4091, "EIDRM: Identifier removed"},
    {4092, "ENOMSG: No message of desired type"},
    {4093, "EILSEQ: Illegal byte sequence"},
    {4094, "ENOATTR: Attribute not found"},
    {4095, "EBADMSG: Bad message"},
    {4096, "EMULTIHOP: Reserved"},
    {4097, "ENODATA: No message available on STREAM"},
    {4098, "ENOLINK: Reserved"},
    {4099, "ENOSR: No STREAM resources"},
    {4100, "ENOSTR: Not a STREAM"},
    {4101, "EPROTO: Protocol error"},
    {4102, "ETIME: STREAM ioctl timeout"},
    {4103, "ENOPOLICY: No such policy registered"},
};

// Walks the whole table with non-fatal checks, so one wrong text does not hide the others, and the
// message names the code of each failing row.
TEST(ErrorQueryText, GivesEveryKnownCodeItsText)
{
    for (const CodeText &row : kCodeTexts) {
        // Starts as null for each row. If a call wrote nothing, the string comparison would report
        // a null text instead of passing on the previous row's pointer.
        const char *text = nullptr;
        EXPECT_EQ(ErrorQueryText(row.code, &text), 0);
        // Compares characters, not addresses, so it does not matter where the library keeps its
        // texts.
        EXPECT_STREQ(text, row.text) << "code " << row.code;
    }
}

// An unknown code is not an error for the caller: the query still returns 0 and builds a text
// around the number. That text lives in a buffer which the next unknown code on the same thread
// overwrites, so a caller has to copy it to keep it.
TEST(ErrorQueryText, FormatsUnknownCodesIntoAThreadBuffer)
{
    // The positive numbers lie right at the gaps between the table's blocks, which cover 0 to 64,
    // 1000 to 1024, 2000 to 2008 and 4000 to 4103. So 65 is the first code after a block and 999
    // the last before the next one. The negative ones check the sign, and INT32_MIN is the longest
    // number to format, with eleven characters.
    for (RC code : {65, 999, 1025, 1999, 2009, 3999, 4104, -1, INT32_MIN}) {
        const char *text = nullptr;
        EXPECT_EQ(ErrorQueryText(code, &text), 0);
        // Code 65, for example, must give the text Error code '65', and -1 must keep its sign
        // inside the quotes.
        EXPECT_EQ(std::string(text), "Error code '" + std::to_string(code) + "'");
    }
    // Two unknown codes in a row show the reuse of the buffer. Both pointers are the same, and the
    // first one now reads as the text for -1, although it was obtained for 65.
    const char *first = nullptr, *second = nullptr;
    ErrorQueryText(65, &first);
    ErrorQueryText(-1, &second);
    // Compares the two addresses, since both operands are plain character pointers.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Error code '-1'");

    const char *other = nullptr;
    // The join comes before any check, so the write to other is finished and visible here. The
    // thread's buffer may be gone by then, which is why only the address in other is compared and
    // its text is not read.
    std::thread([&] { ErrorQueryText(999, &other); }).join();
    EXPECT_NE(other, first);
    // The other thread formatted 999 in the meantime. The text for -1 must still stand, which
    // shows that its call did not write into this thread's buffer.
    EXPECT_STREQ(first, "Error code '-1'");
}

// Checks a sample of errno values against their fixed codes. The codes do not follow Linux
// numbering: EPERM is 1 and gives 4000, but EAGAIN is 11 and gives 4034, while 4010 belongs to
// EDEADLK. The mapping therefore has to go by name, and an offset added to the number would be
// wrong.
TEST(ErrorQueryErrnoCode, MapsLinuxNumbersByName)
{
    struct Row {
        int errnum;
        RC code;
    };
    // Inputs are written as macros and results as numbers, because the errno value belongs to the
    // platform and the code does not. On Linux EAGAIN and EWOULDBLOCK are one number, as are
    // ENOTSUP and EOPNOTSUPP, so each pair must share one code.
    const Row rows[] = {
        {EPERM, 4000},      {ENOENT, 4001},    {EAGAIN, 4034},     {EWOULDBLOCK, 4034},
        {EINPROGRESS, 4036}, {ENOTSUP, 4045},  {EOPNOTSUPP, 4045}, {ELOOP, 4063},
        {ENOTEMPTY, 4067},  {EUSERS, 4069},    {ENOLCK, 4078},     {EOVERFLOW, 4085},
        {ECANCELED, 4090},  {EILSEQ, 4093},    {EBADMSG, 4095},    {ETIME, 4102},
    };
    for (const Row &row : rows) {
        // Set to -1, which is in no row, so that a call which returns 0 without writing a code
        // fails the comparison.
        RC code = -1;
        EXPECT_EQ(ErrorQueryErrnoCode(row.errnum, &code), 0) << row.errnum;
        EXPECT_EQ(code, row.code) << row.errnum;
    }
}

// A number with no counterpart in the table is refused with RC_NOT_FOUND, unlike an unknown code
// in ErrorQueryText, which gets a text built for it.
TEST(ErrorQueryErrnoCode, RefusesNumbersWithoutAName)
{
    // Zero and -1 are no errno values, ECHRNG and EHWPOISON exist on Linux but have no row in the
    // table, and 4000 is a result code passed where an errno number belongs.
    for (int errnum : {0, -1, ECHRNG, EHWPOISON, 4000}) {
        // A marker value that no block contains. Finding it unchanged after the call shows that a
        // refused number leaves the caller's variable alone.
        RC code = 77;
        EXPECT_EQ(ErrorQueryErrnoCode(errnum, &code), RC_NOT_FOUND) << errnum;
        EXPECT_EQ(code, 77);
    }
}

// Runs through the errno range and collects the codes it gets, to show that the mapping never
// sends two different numbers to the same code.
TEST(ErrorQueryErrnoCode, NoTwoLinuxNumbersShareACodeExceptAliases)
{
    std::set<RC> seen;
    // The upper bound lies above the highest errno number Linux defines, so the loop reaches them
    // all; numbers without a name are simply skipped.
    for (int errnum = 1; errnum < 200; ++errnum) {
        RC code = 0;
        if (ErrorQueryErrnoCode(errnum, &code) == 0) {
            // Inserting into the set reports false when the code is already there, so a repeated
            // code fails at the second number that yields it, and the message prints that number.
            EXPECT_TRUE(seen.insert(code).second) << errnum;
        }
    }
    // Codes 4035 and 4046 keep their texts in the table above, but no Linux number leads to them:
    // an alias is the same number as its partner, and a number can map to one code only.
    EXPECT_EQ(seen.count(4035), 0u); // EWOULDBLOCK is EAGAIN here
    EXPECT_EQ(seen.count(4046), 0u); // EOPNOTSUPP is ENOTSUP here
}

} // namespace
