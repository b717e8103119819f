// Stand-in for the libFuzzer engine where the compiler has none: runs every
// file of the given corpus directories, then a bounded number of
// deterministic mutations of them (bit flips, byte and word overwrites,
// truncations, duplications). Usage: NAME [-runs=N] [-seed=S] DIR...

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Drives a fuzz target without a fuzzing engine: it loads the corpus into a pool, runs each seed
// unchanged, then runs mutations of randomly picked seeds. The two functions declared here come
// from the target; the first is called once before any input. A single generator state feeds every
// random choice, so the same seed and the same pool order repeat the same run. A failure shows as
// the target ending the process.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Must never be zero, since the generator would then return zero for ever.
uint64_t rng_state = 1;

// A xorshift step: from state 1 the three lines give 8193, 8257 and 1082269761.
uint64_t next()
{
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return rng_state;
}

// A result from 0 to n - 1; an n of 0 gives 0 and avoids a division by zero.
size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

void runOne(const std::string& s)
{
    // An exact copy on the heap, so a read past the end is caught.
    std::vector<uint8_t> buf(s.begin(), s.end());
    buf.shrink_to_fit();
    LLVMFuzzerTestOneInput(buf.empty() ? nullptr : buf.data(), buf.size());
}

// Works on its own copy, so the pool keeps the original seeds. One to four steps are drawn, and a
// step that needs more bytes than there are does nothing. The pool must not be empty.
std::string mutate(std::string s, const std::vector<std::string>& pool)
{
    static const uint32_t words[] = {0u, 1u, 2u, 3u, 16u, 42u, 0x7FFFFFFFu, 0x80000000u,
                                     0xFFFFFFFEu, 0xFFFFFFFFu};
    int steps = 1 + static_cast<int>(below(4));
    for (int i = 0; i < steps; ++i) {
        switch (below(6)) {
        case 0:
            if (!s.empty())
                s[below(s.size())] ^= static_cast<char>(1u << below(8));
            break;
        case 1:
            if (!s.empty())
                s[below(s.size())] = static_cast<char>(next());
            break;
        case 2:
            if (s.size() >= 4) {
                uint32_t w = words[below(sizeof(words) / sizeof(words[0]))];
                // The last start that leaves room for four bytes is size - 4; with four bytes only
                // 0 can be drawn.
                size_t at = below(s.size() - 3);
                // Lowest byte first: 0x80000000 is written as 00 00 00 80.
                for (int b = 0; b < 4; ++b)
                    s[at + b] = static_cast<char>((w >> (8 * b)) & 0xFF);
            }
            break;
        case 3:
            // The new length runs from 0 to the present size, so this never grows the input.
            s.resize(below(s.size() + 1));
            break;
        case 4: {
            const std::string& other = pool[below(pool.size())];
            size_t from = below(other.size() + 1);
            // A start at the very end is allowed and appends nothing.
            s.append(other, from, below(other.size() - from + 1));
            break;
        }
        default:
            s.insert(below(s.size() + 1), 1, static_cast<char>(next()));
            break;
        }
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 10000;
    std::vector<std::string> dirs;
    // Other options that begin with a dash are skipped, so engine flags on the command line do no
    // harm.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0)
            runs = std::strtol(argv[i] + 6, nullptr, 10);
        else if (std::strncmp(argv[i], "-seed=", 6) == 0)
            rng_state = std::strtoull(argv[i] + 6, nullptr, 10) | 1u;
        else if (argv[i][0] != '-')
            dirs.push_back(argv[i]);
    }
    LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::string> pool;
    for (const auto& d : dirs) {
        DIR* dir = opendir(d.c_str());
        if (dir == nullptr) {
            std::fprintf(stderr, "cannot open corpus %s\n", d.c_str());
            return 2;
        }
        while (dirent* e = readdir(dir)) {
            // Skips the directory's own entries "." and "..", and hidden files.
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(d + "/" + e->d_name, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            pool.push_back(ss.str());
        }
        closedir(dir);
    }
    // With no seeds, one empty input gives the mutations something to start from.
    if (pool.empty())
        pool.push_back(std::string());
    for (const auto& s : pool)
        runOne(s);
    for (long i = 0; i < runs; ++i)
        runOne(mutate(pool[below(pool.size())], pool));
    std::fprintf(stderr, "replayed %zu seeds and %ld mutations\n", pool.size(), runs);
    return 0;
}
