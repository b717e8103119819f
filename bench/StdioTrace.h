/*
 * Appends stamped trace lines and hex dumps to one named file, which is opened by the first call
 * that writes, not by the constructor. trace() and dumpBytes() take the mutex and shorten the
 * method and file names; the private members then run with it held and share the file handle, the
 * line count and the time stamp. A text line goes through writeLine(), while a dump writes its
 * header and rows itself once open() has succeeded. Both add to the count and call rotate() when
 * it reaches the limit, which leads back to open() for a fresh file.
 */
#ifndef QORN_BENCH_STDIO_TRACE_H
#define QORN_BENCH_STDIO_TRACE_H

// The trace writer as it stood before its write path was rebuilt, kept for
// trace_bench to measure the present one against in the same run: stdio,
// fprintf of each prefix and text, a flush after every line and dump, a
// dump built row by row with snprintf, rotation by renames over the older
// files. Its output is the same as the present writer's (the golden test of
// the writer pins it); only the lines and dumps the bench runs are here.

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace qornbench {

class StdioTrace {
public:
    explicit StdioTrace(const std::string& name) : file_name(name) {}
    ~StdioTrace()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    // The object owns the FILE and closes it on destruction, so a copy would close the same one
    // twice.
    StdioTrace(const StdioTrace&) = delete;
    StdioTrace& operator=(const StdioTrace&) = delete;

    void setMaxDumpBytes(int n)
    {
        std::lock_guard<std::mutex> g(m);
        dump_max_print = n;
    }

    // The format attribute counts the implicit this as argument 1, which makes fmt the seventh.
    __attribute__((format(printf, 7, 8))) void trace(const char* appl, const char* func,
                                                     const char* file_path, int line,
                                                     const char* rev, const char* fmt, ...)
    {
        std::lock_guard<std::mutex> g(m);
        const std::string method = shortMethodName(func);
        va_list ap;
        va_start(ap, fmt);
        writeLine(appl, method, shortFileName(file_path), line, rev, fmt, ap);
        va_end(ap);
    }

    void dumpBytes(const char* appl, const char* func, const char* file_path, int line,
                   const char* rev, const char* eye, const void* addr, int length)
    {
        std::lock_guard<std::mutex> g(m);
        const std::string method = shortMethodName(func);
        const char* f = shortFileName(file_path);
        if (length < 0 || length > 100000) {
            // writeLinef() and not trace(): the mutex is already held here and is not recursive.
            writeLinef(appl, method, f, line, rev, "%s Invalid number of bytes, %i. %i < length <= %i",
                       eye, length, 0, 100000);
            return;
        }
        // A negative maximum counts as 0, which leaves only the header line of a dump. With the
        // default of 1000, a length of 2500 gives the truncation line, the header and 50 rows.
        const int cut = std::max(0, dump_max_print);
        if (length > cut) {
            writeLinef(appl, method, f, line, rev, "%s Truncating requested length (%i) to %i.", eye,
                       length, cut);
            length = cut;
        }
        if (addr == nullptr)
            length = 0;
        if (!open(false))
            return;
        stampNow();
        writePrefix(appl, method, f, line, rev);
        std::fprintf(file, "%s Dumping %u bytes, starting at addr 0x%08" PRIXPTR "\n", eye,
                     static_cast<unsigned>(length), reinterpret_cast<uintptr_t>(addr));
        ++count;
        static const char HEX[] = "0123456789ABCDEF";
        const unsigned char* bytes = static_cast<const unsigned char*>(addr);
        std::string row;
        // One row for 20 bytes, the last one possibly shorter: 45 bytes give the ranges
        // 00000-00019, 00020-00039 and 00040-00044.
        for (int first = 0; first < length; first += 20) {
            const int n = std::min(20, length - first);
            row.assign(9, ' ');
            row += eye;
            char range[32];
            std::snprintf(range, sizeof range, " (%05i-%05i)  ", first, first + n - 1);
            row += range;
            for (int j = 0; j < 20; ++j) {
                if (j < n) {
                    const unsigned char b = bytes[first + j];
                    row += HEX[b >> 4];
                    row += HEX[b & 0x0F];
                } else {
                    // Blanks stand in for the missing bytes of a short row, so that its text
                    // column lines up with the rows above.
                    row.append(2, ' ');
                }
                if (j % 4 == 3)
                    row += ' ';
            }
            row += "    \"";
            for (int j = 0; j < n; ++j) {
                const unsigned char b = bytes[first + j];
                // A space and anything outside printable ASCII show as a blank; the hex column
                // tells them apart.
                row += (b >= 0x21 && b <= 0x7E) ? static_cast<char>(b) : ' ';
                if (j % 4 == 3 && j != n - 1)
                    row += ' ';
            }
            row += "\"\n";
            std::fwrite(row.data(), 1, row.size(), file);
            ++count;
        }
        std::fflush(file);
        // Checked only after the last row, so a dump is never split over two files and may take
        // the count past the limit.
        if (count >= max_lines)
            rotate();
    }

private:
    // Cuts a full signature down to what stands between its first "::" not preceded by "std" and
    // the next parenthesis: "void ns::Foo::bar(int)" gives "Foo::bar". Without such a "::" the
    // name starts after the first blank, so "int main(int)" gives "main". A signature with no
    // start or no parenthesis is returned whole, a null one as an empty string.
    static std::string shortMethodName(const char* func)
    {
        if (func == nullptr)
            return std::string();
        const std::string sig(func);
        std::string::size_type start = std::string::npos;
        for (auto p = sig.find("::"); p != std::string::npos; p = sig.find("::", p + 1)) {
            if (p < 3 || sig.compare(p - 3, 3, "std") != 0) {
                start = p + 2;
                break;
            }
        }
        if (start == std::string::npos) {
            const auto blank = sig.find(' ');
            if (blank == std::string::npos)
                return sig;
            start = blank + 1;
        }
        const auto paren = sig.find('(', start);
        if (paren == std::string::npos)
            return sig;
        return sig.substr(start, paren - start);
    }
    // The result points into f, so it lives only as long as f does; f must not be null.
    static const char* shortFileName(const char* f)
    {
        const char* slash = std::strrchr(f, '/');
        return slash != nullptr ? slash + 1 : f;
    }

    void stampNow()
    {
        gettimeofday(&stamp, nullptr);
        const time_t secs = stamp.tv_sec;
        localtime_r(&secs, &tm_stamp);
    }
    void writePrefix(const char* appl, const std::string& method, const char* f, int line,
                     const char* rev)
    {
        std::fprintf(file, "%02i:%02i:%02i.%06li %s %s %s:%i %s:  ", tm_stamp.tm_hour,
                     tm_stamp.tm_min, tm_stamp.tm_sec, static_cast<long>(stamp.tv_usec), appl,
                     method.c_str(), f, line, rev);
    }
    // The 0 in the attribute means the arguments come as a va_list, so only the format string
    // itself is checked.
    __attribute__((format(printf, 7, 0))) void writeLine(const char* appl, const std::string& method,
                                                         const char* f, int line, const char* rev,
                                                         const char* fmt, va_list ap)
    {
        if (!open(false))
            return;
        stampNow();
        writePrefix(appl, method, f, line, rev);
        std::vfprintf(file, fmt, ap);
        std::fputc('\n', file);
        std::fflush(file);
        if (++count >= max_lines)
            rotate();
    }
    __attribute__((format(printf, 7, 8))) void writeLinef(const char* appl, const std::string& method,
                                                          const char* f, int line, const char* rev,
                                                          const char* fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        writeLine(appl, method, f, line, rev, fmt, ap);
        va_end(ap);
    }
    void rotate()
    {
        std::fclose(file);
        // open() returns at once while file is set, so it must be cleared first.
        file = nullptr;
        open(true);
    }
    // Makes sure a file is open and writes its start line. When fopen fails, file stays null, the
    // caller drops its output and the next call tries again.
    bool open(bool new_file)
    {
        if (file != nullptr)
            return true;
        struct stat st{};
        const bool exists = stat(file_name.c_str(), &st) == 0;
        // Appends only below 60000 * 100 = 6,000,000 bytes; a missing or larger file takes the
        // rotation branch even when new_file is false.
        if (!new_file && exists && st.st_size < static_cast<off_t>(max_lines) * 100) {
            file = std::fopen(file_name.c_str(), "ae");
            // The lines already there are estimated at 100 bytes each, not counted: 250,000 bytes
            // start the count at 2500.
            count = static_cast<int>(st.st_size / 100);
        } else {
            // Oldest first, or each rename would overwrite a file not yet moved. The former .4 is
            // replaced, and renames of files that don't exist fail without effect.
            for (int n = 3; n >= 1; --n)
                std::rename((file_name + "." + std::to_string(n)).c_str(),
                            (file_name + "." + std::to_string(n + 1)).c_str());
            std::rename(file_name.c_str(), (file_name + ".1").c_str());
            file = std::fopen(file_name.c_str(), "we");
            count = 0;
        }
        if (file == nullptr)
            return false;
        stampNow();
        // Literal values instead of this file's own name and line, as the output has to match the
        // present writer's.
        writePrefix("NmTrace", "openTraceFile", "NmTrace.cpp", 303, "1.5");
        std::fprintf(file, "Starting NmTrace on DATE: %04i-%02i-%02i %02i:%02i:%02i.%06li\n",
                     tm_stamp.tm_year + 1900, tm_stamp.tm_mon + 1, tm_stamp.tm_mday,
                     tm_stamp.tm_hour, tm_stamp.tm_min, tm_stamp.tm_sec,
                     static_cast<long>(stamp.tv_usec));
        std::fflush(file);
        if (++count >= max_lines)
            rotate();
        return true;
    }

    std::mutex m;
    std::string file_name;
    FILE* file = nullptr;
    int count = 0;
    const int max_lines = 60000;
    int dump_max_print = 1000;
    // Set together by stampNow() and read by writePrefix(); open() overwrites them for its start
    // line, so callers stamp after opening.
    timeval stamp{};
    struct tm tm_stamp{};
};

} // namespace qornbench

#endif
