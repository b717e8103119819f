#ifndef GORR_COMMANDS_H
#define GORR_COMMANDS_H

// The test tool's command language: the phrase list, the reading of one
// command line, the matching of a phrase, and the interpreter that runs one
// command and ends it with a line ">". What each command does is the
// command table (GorrCommandTable.h); the value readers are GorrReaders.h.

#include "GorrFrame.h"
#include "GorrTest.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The four settings the commands share, process-wide.
struct GorrSettings {
    uint32_t vport = 8;
    uint32_t ip_address = 0x01010101;
    uint64_t start_time = 0x100000001ULL;
    uint32_t reg_mask = 0x1F;

    void reset() { *this = GorrSettings(); }
};
GorrSettings& gorrSettings();

// The 185 phrases, each once; filled by buildCommandList.
const std::vector<std::string>& command_list();
void buildCommandList();

// One command line: its words joined by single blanks, whatever white space
// stood between them. A line end that the previous command left unread is
// skipped first; the line end that ends this line stays unread.
std::string readCommandLine(std::istream& in_stream);

// Whether command_string selects check_string: it begins with it and no
// longer phrase of the list begins it. When it does, the characters after
// the phrase go back to in_stream, to be read before anything still unread.
// A check_string missing from the list is reported ("This is not a valid
// command: ").
bool commandCheck(std::istream& in_stream, std::string command_string, std::string check_string);

// Reads one command from in_stream and runs it: adds one to
// messages_outstanding for a request command that ran, then prints ">".
// Returns GorrHooks::KEEP_RUNNING, or the exit status 0 for "quit" and
// "exit", which print nothing.
int parseIstream(std::istream& in_stream, int& messages_outstanding, GorrTest& test_gorr);

// The frame's hooks with this command reader; the reassembly and the
// parsers are GorrTest's own.
class GorrCommandHooks : public GorrHooks {
public:
    void buildCommandList() override { ::buildCommandList(); }
    int parseIstream(std::istream& in, int& messages_outstanding, GorrTest& test) override
    {
        return ::parseIstream(in, messages_outstanding, test);
    }
};

#endif
