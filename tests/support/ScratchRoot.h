#ifndef QORN_TEST_SCRATCH_ROOT_H
#define QORN_TEST_SCRATCH_ROOT_H

#include <map>
#include <string>

namespace qorntest {

// A scratch installation tree (var/ufra/qorn, var/ufra/log, opt/ufra/data/qorn,
// opt/ufra/bin) made with mkdtemp and installed as UFRA_ROOT for the scope.
// The previous UFRA_ROOT is restored afterwards. The tree is removed, unless
// the current test failed: then it is kept and its path printed.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::string& path() const { return root; }
    // root + rel, rel being an absolute system path such as "/var/ufra/qorn/x".
    std::string at(const std::string& rel) const;

private:
    std::string root;
    bool had_previous = false;
    std::string previous;
};

// Small file helpers for tests.
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
long fileSize(const std::string& path);
int countLines(const std::string& path);
// Every entry below dir (recursively, links not followed) with its
// modification time; empty when dir does not exist. Shows whether a run
// wrote anything there.
std::map<std::string, long> treeMtimes(const std::string& dir);

} // namespace qorntest

#endif
