import unittest

from helpers import check_errors, check_outputs


class BuiltinTest(unittest.TestCase):
    def test_string_functions(self):
        cases = [
            ("Strlen", 'Printf("%d", Strlen("abc"));', "3"),
            ("Strcmp orders", 'Printf("%d %d %d", Strcmp("a", "b"), Strcmp("b", "a"), '
             'Strcmp("a", "a"));', "-1 1 0"),
            ("Stricmp", 'Printf("%d", Stricmp("ABC", "abc"));', "0"),
            ("Strncmp", 'Printf("%d", Strncmp("abcX", "abcY", 3));', "0"),
            ("Strstr", 'Printf("%d %d", Strstr("hello", "ll"), Strstr("hello", "z"));', "2 -1"),
            ("Strchr", "Printf(\"%d\", Strchr(\"hello\", 'o'));", "4"),
            ("SubStr", 'Printf("%s|%s", SubStr("template", 4), SubStr("template", 1, 3));',
             "late|emp"),
            ("ToUpper char", "Printf(\"%c\", ToUpper('q'));", "Q"),
            ("ToLower string", 'Printf(ToLower("MiXed"));', "mixed"),
            ("SPrintf fills", 'local string s; SPrintf(s, "%03d-%s", 7, "x"); Printf(s);',
             "007-x"),
            ("string index", 'local string s = "AZ"; Printf("%d", s[1]);', "90"),
            ("Strcpy and Strcat", 'local string s; Strcpy(s, "ab"); Strcat(s, "cd"); '
             'Strcat(s, \'!\'); Printf(s);', "abcd!"),
            ("Atoi", 'Printf("%d %d %d", Atoi(" -42x"), Atoi("7"), Atoi("x"));', "-42 7 0"),
            ("Memcmp of char arrays and strings", 'char a[3]; char z[2]; Printf("%d %d %d %d",'
             ' Memcmp(a, "ABC", 3), Memcmp(a, "ABD", 3), Memcmp("ABZ", a, 2),'
             ' Memcmp(z, "\\0\\1", 2));', "0 -1 0 0"),
            ("Memcmp of a local array", "local uchar m[2]; m[0] = 'A'; m[1] = 'B'; "
             'Printf("%d", Memcmp(m, "AB", 2));', "0"),
        ]
        check_outputs(self, cases, b"ABC\0\1")

    def test_maths_and_printf_formats(self):
        cases = [
            ("Abs", 'Printf("%d %g", Abs(-5), Abs(-2.5));', "5 2.5"),
            ("Min Max", 'Printf("%d %d", Min(3, -4), Max(3, -4));', "-4 3"),
            ("Ceil Floor", 'Printf("%g %g", Ceil(1.2), Floor(-1.2));', "2 -2"),
            ("Pow Sqrt", 'Printf("%g %g", Pow(2, 10), Sqrt(2.25));', "1024 1.5"),
            ("hex of negative", 'Printf("%x %X", -1, 255);', "ffffffff FF"),
            ("width and flags", 'Printf("[%-4d][%4s][%08.3f]", 7, "ab", 3.14159);',
             "[7   ][  ab][0003.142]"),
            ("64-bit", 'Printf("%Lu %lld", 0xFFFFFFFFFFFFFFFF, (int64)-2);',
             "18446744073709551615 -2"),
            ("octal char percent", "Printf(\"%o %c %%\", 8, 'A');", "10 A %"),
            ("star width", 'Printf("[%*d]", 3, 1);', "[  1]"),
        ]
        check_outputs(self, cases)

    def test_positions_peeks_and_byte_order(self):
        data = b"\x01\x02\x03\x04hi\x00\xff"
        cases = [
            ("FileSize and FEof", 'FSeek(FileSize()); Printf("%d %d", FileSize(), FEof());',
             "8 1"),
            ("FSeek refuses past the end", 'Printf("%d %d", FSeek(9), FTell());', "-1 0"),
            ("FSkip", 'FSkip(3); Printf("%d", FTell());', "3"),
            ("peeks do not move", 'Printf("%x %d", ReadUInt(), FTell());', "4030201 0"),
            ("peek at a position", 'Printf("%d %d", ReadUByte(7), ReadByte(7));', "255 -1"),
            ("peek big-endian", 'BigEndian(); Printf("%x %d", ReadUShort(0), IsBigEndian());',
             "102 1"),
            ("endian switches back", 'BigEndian(); LittleEndian(); Printf("%d %d", '
             'IsLittleEndian(), ReadShort(0));', "1 513"),
            ("ReadString", 'Printf("%s %s", ReadString(4), ReadString(4, 1));', "hi h"),
            ("ReadBytes", 'local uchar b[3]; ReadBytes(b, 1, 3); Printf("%d%d%d", b[0], b[1], '
             'b[2]);', "234"),
            ("interface calls do nothing", 'SetBackColor(cLtGray); SetForeColor(cNone); '
             'RequiresVersion(10, 0); Printf("ok");', "ok"),
        ]
        check_outputs(self, cases, data)

    def test_warning_goes_to_standard_error(self):
        import io
        import pfp.bitwrap
        import pfp.interp
        interp = pfp.interp.PfpInterp(False)
        interp.err = io.StringIO()
        interp.parse(pfp.bitwrap.BitwrappedStream(io.BytesIO(b"")), 'Warning("n=%d", 4);')
        self.assertEqual(interp.err.getvalue(), "Warning: n=4\n")

    def test_builtin_errors(self):
        check_errors(self, [
            ("arity", "\nStrlen();", 2, "Strlen takes 1 arguments"),
            ("type", "Strlen(3.5);", 1, "expects a string"),
            ("format short of arguments", 'Printf("%d %d", 1);', 1, "too few arguments"),
            ("ReadBytes overflows the buffer", "local uchar b[1];\nReadBytes(b, 0, 2);", 2,
             "holds only 1"),
            ("Memcmp past the bytes", 'Memcmp("ab", "abc", 3);', 1, "fewer than 3 bytes"),
            ("no file functions", 'FileOpen("/etc/passwd");', 1, "unknown function 'FileOpen'"),
            ("no process functions", 'Exec("sh", "");', 1, "unknown function 'Exec'"),
        ], b"\x01\x02")


if __name__ == "__main__":
    unittest.main()
