// Switches the process's number formatting to German (decimal comma) while the object lives,
// so that a test shows its texts do not depend on the locale. Where the machine has no German
// locale, a minimal one (numbers only) is compiled with localedef into a temporary folder.
#pragma once
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class GermanNumbers {
public:
    GermanNumbers() : m_active(activate()) {}
    ~GermanNumbers() { setlocale(LC_NUMERIC, "C"); }
    GermanNumbers(const GermanNumbers &) = delete;
    GermanNumbers &operator=(const GermanNumbers &) = delete;

    // True when printf now writes 1.5 as "1,5".
    bool active() const { return m_active; }

private:
    static bool commaInUse()
    {
        char text[16];
        snprintf(text, sizeof text, "%.1f", 1.5);
        return std::string(text) == "1,5";
    }

    static bool activate()
    {
        if (setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            return commaInUse();
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/germanlocale-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        const fs::path folder = pattern;
        std::ofstream(folder / "numbers.src") << "LC_NUMERIC\ndecimal_point \",\"\n"
                                                 "thousands_sep \".\"\ngrouping 3;3\n"
                                                 "END LC_NUMERIC\n";
        const std::string command = "localedef -c -f UTF-8 -i '" +
                                    (folder / "numbers.src").string() + "' '" +
                                    (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        bool made = std::system(command.c_str()) != -1;
        setenv("LOCPATH", folder.c_str(), 1);
        made = made && setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        unsetenv("LOCPATH");
        std::error_code ignored;
        fs::remove_all(folder, ignored); // the loaded locale stays mapped
        return made && commaInUse();
    }

    bool m_active;
};
