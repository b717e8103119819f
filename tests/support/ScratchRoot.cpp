/*
 * Builds a throwaway directory tree, points UFRA_ROOT at it while the object lives, and offers
 * helpers to inspect files. The constructor saves the earlier UFRA_ROOT before overwriting it, and
 * the destructor restores that before deciding whether to delete the tree. The free functions use
 * paths as given, so a path inside the tree goes through at() first.
 */
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qorntest {

ScratchRoot::ScratchRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorn-root-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = buf.data();
    for (const char* d : {"/var/ufra/qorn", "/var/ufra/log", "/opt/ufra/data/qorn", "/opt/ufra/bin"})
        std::filesystem::create_directories(root + d);
    const char* prev = std::getenv("UFRA_ROOT");
    if (prev != nullptr) {
        had_previous = true;
        previous = prev;
    }
    setenv("UFRA_ROOT", root.c_str(), 1);
}

ScratchRoot::~ScratchRoot()
{
    if (had_previous)
        setenv("UFRA_ROOT", previous.c_str(), 1);
    else
        unsetenv("UFRA_ROOT");
    // The environment is already restored here, so the early return skips only the removal.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "ScratchRoot: kept %s\n", root.c_str());
        return;
    }
    // The error_code overload reports a failed removal through ec instead of throwing
    // filesystem_error out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string ScratchRoot::at(const std::string& rel) const
{
    if (rel.empty() || rel.front() != '/')
        return root + "/" + rel;
    return root + rel;
}

// A file that cannot be opened reads as an empty string, so countLines gives 0 for it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

long fileSize(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

int countLines(const std::string& path)
{
    std::string s = readFile(path);
    int n = 0;
    // A last line without a newline is not counted: "a", newline, "b" gives 1.
    for (char c : s)
        if (c == '\n')
            ++n;
    return n;
}

namespace {

void listTree(const std::string& dir, std::map<std::string, long>& out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat describes a link itself, so a link to a directory is listed but not entered, and
        // link cycles cannot trap the recursion.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        out[path] = static_cast<long>(st.st_mtime);
        if (S_ISDIR(st.st_mode))
            listTree(path, out);
    }
    closedir(d);
}

} // namespace

std::map<std::string, long> treeMtimes(const std::string& dir)
{
    std::map<std::string, long> out;
    listTree(dir, out);
    return out;
}

} // namespace qorntest
