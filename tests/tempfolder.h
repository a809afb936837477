// A fresh folder for one test, removed with everything in it afterwards.
#pragma once
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quilvar-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = std::filesystem::canonical(pattern).string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return m_path; }

    // The path of name inside the folder.
    std::string at(const std::string &name) const { return m_path + "/" + name; }

    // Writes bytes to name inside the folder and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream out(at(name), std::ios::binary);
        out << bytes;
        return at(name);
    }

    // The bytes of the file at path.
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_path;
};
