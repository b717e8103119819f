// The interpreter: phrase list, command line, phrase matching, and the one
// place where a command is counted and ended with ">".

#include "GorrCommands.h"

#include "GorrCommandTable.h"
#include "GorrInput.h"
#include "GorrOutput.h"

#include <cctype>

namespace {

using traits = std::char_traits<char>;

std::vector<std::string>& phraseList()
{
    static std::vector<std::string> list;
    return list;
}

bool isBlank(int c)
{
    return c != traits::eof() && std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The rest of a command line goes back ahead of everything unread; a stream
// of another kind can take back only what its own put-back allows.
void giveBack(std::istream& in, const std::string& rest)
{
    // The line may have ended the input; what comes back is input again.
    in.clear();
    if (auto* buf = dynamic_cast<GorrInputBuf*>(in.rdbuf())) {
        buf->giveBack(rest);
        return;
    }
    for (auto c = rest.rbegin(); c != rest.rend(); ++c)
        in.putback(*c);
}

} // namespace

GorrSettings& gorrSettings()
{
    static GorrSettings settings;
    return settings;
}

const std::vector<std::string>& command_list()
{
    return phraseList();
}

void buildCommandList()
{
    std::vector<std::string>& list = phraseList();
    list.clear();
    for (const GorrCommand& c : gorrCommandTable())
        list.insert(list.end(), c.phrases.begin(), c.phrases.end());
}

std::string readCommandLine(std::istream& in_stream)
{
    std::string command_string;
    bool begin_new_line = true;
    for (;;) {
        const int c = in_stream.peek();
        if (c == traits::eof())
            return command_string;
        if (c == '\n') {
            if (!begin_new_line)
                return command_string;
            in_stream.get();
            begin_new_line = false;
            continue;
        }
        begin_new_line = false;
        if (isBlank(c)) {
            in_stream.get();
            continue;
        }
        std::string word;
        for (int w = in_stream.peek(); w != traits::eof() && !isBlank(w); w = in_stream.peek())
            word.push_back(traits::to_char_type(in_stream.get()));
        if (!command_string.empty())
            command_string += ' ';
        command_string += word;
    }
}

bool commandCheck(std::istream& in_stream, std::string command_string, std::string check_string)
{
    if (command_string.compare(0, check_string.size(), check_string) != 0)
        return false;
    const std::string* found_at = nullptr;
    for (const std::string& phrase : command_list())
        if (command_string.compare(0, phrase.size(), phrase) == 0 &&
            (found_at == nullptr || phrase.size() > found_at->size()))
            found_at = &phrase;
    if (found_at == nullptr) {
        gorrPrint("This is not a valid command: " + check_string);
        return false;
    }
    if (*found_at != check_string)
        return false;
    if (command_string.size() > check_string.size())
        giveBack(in_stream, command_string.substr(check_string.size()));
    return true;
}

const GorrCommand* findCommand(std::istream& in_stream, const std::string& command_string)
{
    for (const GorrCommand& c : gorrCommandTable())
        for (const std::string& phrase : c.phrases)
            if (commandCheck(in_stream, command_string, phrase))
                return &c;
    return nullptr;
}

int parseIstream(std::istream& in_stream, int& messages_outstanding, GorrTest& test_gorr)
{
    const std::string command_string = readCommandLine(in_stream);
    const GorrCommand* command = findCommand(in_stream, command_string);
    if (command == nullptr) {
        gorrPrint("Unknown command - use help");
    } else {
        GorrCommandRun run(in_stream, test_gorr, gorrSettings());
        GorrOutcome outcome;
        try {
            outcome = command->run(run);
        } catch (const GorrInputEnded&) {
            // No value to wait for: the command ends as a refused one; the
            // wait loop then sees the end of its input.
            outcome = GorrOutcome::Refused;
        }
        if (outcome == GorrOutcome::Quit)
            return 0;
        if (outcome == GorrOutcome::Ran && command->counted)
            ++messages_outstanding;
    }
    gorrPrint(">");
    return GorrHooks::KEEP_RUNNING;
}
