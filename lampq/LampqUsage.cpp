/*
 * Writes the fixed help text to the caller's stream; it neither flushes the stream nor chooses the
 * exit status, so both are left to the caller.
 */
#include "LampqUsage.h"

// The command names are spelled out here and not taken from LED_COMMAND_NAMES, so a command added
// or renamed there must be changed here too. The same goes for the option letters, which
// parseOptions holds in its getopt string.
void writeUsage(std::ostream& out)
{
    // Some lines of the text end in a newline of their own and are written
    // with one more, leaving an empty line after them.
    out << '\n'
        << "lampq will be used to call the LED commands\n"
        << '\n'
        << "lampq -C <led command name>\n"
        << "\t-p <port number>\n\t-c <cage number>\n\t-t <prasks or fennow>\n\toptional flags {\n"
           "\t\t-S <state>\n\t\t-R <ring select>\n\t\t-L <location code> }\n"
        << '\n'
        << "Possible Values\n"
        << "-C <led command name>\n"
        << "\tIsSystemAttentionSupported\n\tGetSystemAttentionList\n\tSetSystemAttentionState\n"
           "\tGetSystemAttentionState\n\tIsIdentifySupported\n\tGetIdentifyList\n\tSetIdentifyState\n"
           "\tGetIdentifyState\n"
        << '\n'
        << "-S <state>\n"
        << "\t0==off; 1==on\n" << '\n'
        << "-R <ring select>\n"
        << "\t1,2,3, or 4\n" << '\n'
        << "-L <location code>\n"
        << "\tThe U<MTMS> portion of the location code is omitted on inputs and outputs to this command.\n"
        << "-h   usage info \n"
        << '\n'
        << "Output format:\n"
        << "output is separated by a colon\n"
        << "<return code>:<return data from DCA>\n"
        << '\n'
        << "Return codes:\n"
        << "\t-1 == failure in command\n" << '\n';
}
