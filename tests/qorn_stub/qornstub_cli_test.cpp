// The command line of the client: the usage text, command-line errors (none
// of which may reach the hub), the echo of the options and their values, and
// what each command puts in its request, with the lines two builders write.

#include "qornstub_rig.h"

#include "QorndRc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using qornstubtest::callStub;
using qornstubtest::inConsole;
using qornstubtest::le32;
using qornstubtest::runStub;
using qornstubtest::text0;
using qorntest::FakeHub;
using qorntest::HubFrame;
using qorntest::ScratchRoot;

namespace {

// The words with -verbose put right after the command word (where it cannot
// be taken for an option's value).
std::vector<std::string> verbose(std::vector<std::string> args)
{
    // An empty list has no second position, so the flag then goes to the front; begin() + 1 would
    // be past the end. {"NM", "-k", "all"} becomes {"NM", "-verbose", "-k", "all"}. The list is
    // taken by value, so the caller's case stays as it was for later use.
    args.insert(args.begin() + (args.empty() ? 0 : 1), "-verbose");
    return args;
}

} // namespace

// Help ends the run before any command check or connection, and it has an exit status of its own,
// while the errors tested below leave the status at 0.
TEST(QornStubUsage, GoldenTextAndStatus)
{
    inConsole([](ScratchRoot& root) {
        FakeHub hub;
        qornstubtest::refuseAll(hub);
        ASSERT_TRUE(hub.start());
        const std::string usage = qornstubtest::fixture("usage.golden");
        // Help is found anywhere after the command word, even after the unknown FROB, where it
        // wins over the invalid command error. As the first word, -h is taken for the command
        // instead, which the error table below covers. In the last case -verbose is not accepted
        // as the console name, so -h still means help.
        const std::vector<std::vector<std::string>> runs = {
            {},
            {"IDENTIFY", "-l", "U1", "-s", "on", "-h"},
            {"DIAGNOSE", "-i", "1", "-help", "-l", "U1"},
            {"FROB", "-h"},
            {"NM", "-verbose", "-k", "all", "-h"},
            // No console name after -h: the help flag.
            {"ASSIGN_MASTER", "-m", "QORN", "-h"},
            {"ASSIGN_MASTER", "-m", "QORN", "-h", "-verbose"},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args.empty() ? std::string("no argument") : args[0]);
            const qorntest::ProgramRun run = runStub(root, args);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.out, usage);
            // An exit status keeps eight bits, and -20 reads there as 256 - 20 = 236. It is the
            // same number that command errors print after -return.
            EXPECT_EQ(run.exitCode(), 236);
        }
        // One check after the loop covers all the runs, since the count belongs to the hub and not
        // to a run.
        EXPECT_EQ(hub.connections(), 0);
    });
}

// Every case: the result line alone; with -verbose the scan's line, the
// command's check lines and the result line. No connection is made.
TEST(QornStubCommandLine, ErrorsGiveUsageResultAndSendNothing)
{
    struct Case {
        std::vector<std::string> args;
        // Holds the echo part alone; the loop adds " -return -20".
        const char* line;                  // result line
        // These are in the order the checks write them. More than one can apply, because a failed
        // check does not stop the next.
        std::vector<std::string> reasons;  // verbose only
    };
    const char* IDENT = "QornStub::CMD_IDENTIFY: Either location_code or state are missing.";
    const char* PART1 = "QornStub::CMD_SW_PARTITION: Either request, subnet or p-key are missing.";
    const char* PART2 =
        "QornStub::CMD_SW_PARTITION: request assign or drop, port-guid is missing.";
    const char* PART3 = "QornStub::CMD_SW_PARTITION: unrecognized request.";
    const char* DIAG =
        "QornStub::CMD_DIAGNOSE: Either location_code, test_type, or fru_type is missing.";
    const char* PRIO = "QornStub::CMD_CHANGE_SM_PRIORITY: Either location_code or "
                       "control_priority are missing.";
    // The echo shows what the scan understood, not what was typed. The refused state "maybe" is
    // dropped, "wide" comes back as -1, and the key 7FFF is read as hexadecimal and written as
    // 7fff. A key of 10000 is 65536, one more than 16 bits hold, so it counts as missing although
    // it is echoed; 0 counts as missing too. A bare SW_PARTITION fails both the check for missing
    // values and the one for a known request, so it has two reasons.
    const std::vector<Case> cases = {
        {{"IDENTIFY", "-s", "on"}, "IDENTIFY -s on", {IDENT}},
        {{"IDENTIFY", "-l", "U1", "-s", "maybe"}, "IDENTIFY -l U1", {IDENT}},
        {{"ADMINISTRATE", "-l", "U1", "-s", "ON"},
         "ADMINISTRATE -l U1",
         {"QornStub::CMD_ADMINISTRATE: Either location_code or state are missing."}},
        {{"POWER", "-s", "off"},
         "POWER -s off",
         {"QornStub::CMD_POWER: Either location_code or state are missing."}},
        {{"SW_PARTITION", "-r", "create", "-n", "1", "-p", "10000"},
         "SW_PARTITION -r create -n 1 -p 10000",
         {PART1}},
        {{"SW_PARTITION", "-r", "create", "-n", "1", "-p", "0"},
         "SW_PARTITION -r create -n 1 -p 0",
         {PART1}},
        {{"SW_PARTITION", "-r", "remove", "-p", "7FFF"}, "SW_PARTITION -r remove -p 7fff", {PART1}},
        {{"SW_PARTITION", "-r", "assign", "-n", "1", "-p", "7FFF"},
         "SW_PARTITION -r assign -n 1 -p 7fff",
         {PART2}},
        {{"SW_PARTITION", "-r", "drop", "-n", "1", "-p", "1"}, "SW_PARTITION -r drop -n 1 -p 1", {PART2}},
        {{"SW_PARTITION", "-r", "rename", "-n", "1", "-p", "1", "-g", "G"},
         "SW_PARTITION -r rename -n 1 -p 1 -g G",
         {PART3}},
        {{"SW_PARTITION", "-r", "assign", "-p", "10000"},
         "SW_PARTITION -r assign -p 10000",
         {PART1, PART2}},
        {{"SW_PARTITION"}, "SW_PARTITION", {PART1, PART3}},
        {{"ASSIGN_MASTER", "-m", "QORN"},
         "ASSIGN_MASTER -m QORN",
         {"QornStub::CMD_ASSIGN_MASTER: Either master_of or kelm_name are missing."}},
        {{"CHANGE_SM_PRIORITY", "-c", "5"}, "CHANGE_SM_PRIORITY -c 5", {PRIO}},
        // No number in the -c text: refused, not sent as "disable".
        {{"CHANGE_SM_PRIORITY", "-l", "U1", "-c", "abc"}, "CHANGE_SM_PRIORITY -l U1", {PRIO}},
        {{"CHANGE_SM_PRIORITY", "-l", "U1", "-c", ""}, "CHANGE_SM_PRIORITY -l U1", {PRIO}},
        {{"NAME_SW", "-l", "U1"},
         "NAME_SW -l U1",
         {"QornStub::CMD_NAME_SW: Either location_code or user_name are missing."}},
        {{"SYNC_TIME", "-u", "x"},
         "SYNC_TIME -u x",
         {"QornStub::CMD_SYNC_TIME: location_code is missing."}},
        {{"SET_PORT_WIDTH", "-l", "U1", "-g", "G", "-w", "wide"},
         "SET_PORT_WIDTH -l U1 -g G -w -1",
         {"QornStub::CMD_SET_PORT_WIDTH: location_code or port_guid or port_width is missing."}},
        {{"GET_PRODUCTNAME_SERIAL"},
         "GET_PRODUCTNAME_SERIAL",
         {"QornStub::CMD_GET_PRODUCTNAME_SERIAL: ip_addr is missing."}},
        {{"INSTALL_SW", "-l", "U1"},
         "INSTALL_SW -l U1",
         {"QornStub::CMD_INSTALL_SW: Either location_code or version are missing."}},
        {{"NM"},
         "NM",
         {"QornStub::CMD_NM: nm option is missing.", "QornStub::CMD_NM: unrecognized nm option."}},
        {{"NM", "-k", "bogus"}, "NM -k bogus", {"QornStub::CMD_NM: unrecognized nm option."}},
        {{"NM", "-k", "qornniod"}, "NM -k qornniod", {"QornStub::CMD_NM: unrecognized nm option."}},
        {{"DIAGNOSE", "-i", "5", "-l", "U1"},
         "DIAGNOSE -i 5 -l U1",
         {DIAG, "    test_type=5 loc=U1 fru_type=-1"}},
        {{"DIAGNOSE", "-i", "0"}, "DIAGNOSE -i 0", {DIAG, "    test_type=0 loc= fru_type=-1"}},
        {{"FROB", "-l", "U1"}, "FROB -l U1", {"QornStub::main - Invalid command=FROB"}},
        {{"identify", "-l", "U1", "-s", "on"},
         "identify -l U1 -s on",
         {"QornStub::main - Invalid command=identify"}},
        {{"-h"}, "-h", {"QornStub::main - Invalid command=-h"}},
        // A value option as the last word: a missing value, not echoed.
        {{"IDENTIFY", "-s", "on", "-l"}, "IDENTIFY -s on", {IDENT}},
        {{"IDENTIFY", "-l", "U1", "-s"}, "IDENTIFY -l U1", {IDENT}},
        {{"IDENTIFY", "-l", "U1", "-s", "on", "-fail"}, "IDENTIFY -l U1 -s on", {IDENT}},
        {{"DIAGNOSE", "-l", "U1", "-i"}, "DIAGNOSE -l U1", {DIAG, "    test_type=-1 loc=U1 fru_type=-1"}},
        {{"SYNC_TIME", "-l", "U1", "-k"},
         "SYNC_TIME -l U1",
         {"QornStub::CMD_SYNC_TIME: location_code is missing."}},
        // An option's value is the next word, whatever it looks like.
        {{"IDENTIFY", "-l", "-h"}, "IDENTIFY -l -h", {IDENT}},
        // A failed check wins over -fail.
        {{"IDENTIFY", "-l", "U1", "-fail", "7"}, "IDENTIFY -l U1", {IDENT}},
    };
    inConsole([&](ScratchRoot&) {
        FakeHub hub;
        qornstubtest::refuseAll(hub);
        ASSERT_TRUE(hub.start());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            // The number is -20 for every case here, the ones with -fail included.
            const std::string result = std::string(c.line) + " -return -20\n";
            qornstubtest::CoreRun r = callStub(c.args);
            // The error is told by the -return number in the output; the status stays 0.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, result);

            r = callStub(verbose(c.args));
            // The scan's line repeats the echo without -verbose, so that flag is not echoed. For
            // {"NM"} the whole text is "QornStub::main: command=NM respond=NM", the two NM
            // reasons, then "NM -return -20". Taking args[0] needs a case with at least one word,
            // which the table keeps to.
            std::string expected = "QornStub::main: command=" + c.args[0] + " respond=" + c.line +
                                   "\n";
            for (const auto& reason : c.reasons)
                expected += reason + "\n";
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, expected + result);
        }
        // Covers both passes over the table, plain and verbose.
        EXPECT_EQ(hub.connections(), 0);
    });
}

TEST(QornStubCommandLine, InvalidTestTypeIsWrittenInEveryMode)
{
    inConsole([](ScratchRoot&) {
        FakeHub hub;
        qornstubtest::refuseAll(hub);
        ASSERT_TRUE(hub.start());
        // One value is just above the types used elsewhere, one is negative and one has three
        // digits. The location is given, so the type is what fails. Types 0 and 5 in the table
        // above are different: they get past this test and fail for lack of other values, and that
        // is told in verbose mode alone.
        for (const char* i : {"9", "-2", "100"}) {
            SCOPED_TRACE(i);
            const std::string line =
                "Invalid test type specified on DIAGNOSE command - " + std::string(i) + ".\n";
            const std::string result = "DIAGNOSE -i " + std::string(i) + " -l U1 -return -20\n";
            EXPECT_EQ(callStub({"DIAGNOSE", "-i", i, "-l", "U1"}).out, line + result);
            // The -fail number does not replace the -20, as the type is refused before -fail
            // counts.
            EXPECT_EQ(callStub({"DIAGNOSE", "-i", i, "-l", "U1", "-fail", "3"}).out, line + result);
        }
        EXPECT_EQ(hub.connections(), 0);
    });
}

// Runs that send nothing: -fail suppresses the request once the checks have
// passed, and two commands send nothing at all.
TEST(QornStubCommandLine, EchoAndValuesWithoutARequest)
{
    struct Case {
        std::vector<std::string> args;
        // Unlike the table of errors, this line includes the -return part, since the number
        // differs from case to case.
        const char* line;
    };
    // Numbers are read from the front of the word: "3x" gives 3, "12x" gives 12 and " 5" gives 5,
    // while "-fail abc" ends as 0. A repeated option is echoed each time, in the order typed. The
    // -fail option itself is not echoed; its number appears after -return, negative ones included.
    // INSTALL_SW and NM return 0 without -fail because they have no request to send. The accepted
    // qorniod differs by one letter from the qornniod refused above.
    const std::vector<Case> cases = {
        {{"IDENTIFY", "-l", "U1", "-s", "on", "-fail", "7"}, "IDENTIFY -l U1 -s on -return 7"},
        // Unknown words are passed over; the word after one is examined in turn.
        {{"IDENTIFY", "junk", "-l", "U1", "more", "-x", "-s", "on", "-fail", "7"},
         "IDENTIFY -l U1 -s on -return 7"},
        // Options the command does not use are echoed all the same.
        {{"IDENTIFY", "-l", "U1", "-s", "enable", "-g", "G", "-i", "4", "-fail", "2"},
         "IDENTIFY -l U1 -s enable -g G -i 4 -return 2"},
        {{"IDENTIFY", "-l", "A", "-l", "B", "-s", "on", "-s", "off", "-fail", "1"},
         "IDENTIFY -l A -l B -s on -s off -return 1"},
        {{"SW_PARTITION", "-r", "create", "-n", "3x", "-p", "7FFF", "-fail", "5"},
         "SW_PARTITION -r create -n 3 -p 7fff -return 5"},
        {{"CHANGE_SM_PRIORITY", "-l", "U1", "-c", "-", "-fail", "4"},
         "CHANGE_SM_PRIORITY -l U1 -c - -return 4"},
        {{"CHANGE_SM_PRIORITY", "-l", "U1", "-c", "12x", "-fail", "4"},
         "CHANGE_SM_PRIORITY -l U1 -c 12 -return 4"},
        {{"DIAGNOSE", "-i", "1", "-l", "U1", "-fail", "-9"}, "DIAGNOSE -i 1 -l U1 -return -9"},
        {{"DIAGNOSE", "-i", " 5", "-t", "2", "-l", "U1", "-fail", "9"},
         "DIAGNOSE -i 5 -t 2 -l U1 -return 9"},
        {{"ASSIGN_MASTER", "-h", "kelm2", "-m", "QORN", "-fail", "3"},
         "ASSIGN_MASTER -h kelm2 -m QORN -return 3"},
        {{"INSTALL_SW", "-l", "U1", "-v", "2.1"}, "INSTALL_SW -l U1 -v 2.1 -return 0"},
        {{"INSTALL_SW", "-l", "U1", "-v", "2.1", "-fail", "0"}, "INSTALL_SW -l U1 -v 2.1 -return 0"},
        {{"INSTALL_SW", "-l", "U1", "-v", "2.1", "-fail", "abc"}, "INSTALL_SW -l U1 -v 2.1 -return 0"},
        {{"NM", "-k", "all"}, "NM -k all -return 0"},
        {{"NM", "-k", "qorniod"}, "NM -k qorniod -return 0"},
        {{"NM", "-k", "qorntopod", "-fail", "6"}, "NM -k qorntopod -return 6"},
    };
    inConsole([&](ScratchRoot&) {
        FakeHub hub;
        qornstubtest::refuseAll(hub);
        ASSERT_TRUE(hub.start());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            const qornstubtest::CoreRun r = callStub(c.args);
            // The number given to -fail shows in the result line and leaves the status alone:
            // "-return 7" still comes with status 0.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, std::string(c.line) + "\n");
        }
        EXPECT_EQ(hub.connections(), 0);
    });
}

// What each command sends, through a hub that answers every request with a
// 4-byte 0; the lines of the two builders that write their own come first.
TEST(QornStubRequests, PayloadsAndBuilderLines)
{
    struct Case {
        std::vector<std::string> args;
        int scmd;
        // A std::string, because most payloads contain zero bytes that would end a C string early.
        std::string payload;
        const char* out; // standard output
    };
    // A text field ends in a zero byte and a number is four bytes, lowest first. For "U1" and 12
    // that is 55 31 0 c 0 0 0, just as the payload line prints it, without leading zeros. The
    // priority "-" travels as -1, four ff bytes. A state is one byte, 1 for on or enable and 0 for
    // off or disable; the zero is built with std::string(1, '\0') because appending the literal
    // "\0" would add nothing. The address of GET_PRODUCTNAME_SERIAL goes without an end byte, so
    // its payload is exactly its eight characters.
    const std::vector<Case> cases = {
        {{"IDENTIFY", "-l", "U1234", "-s", "on"}, IO_IDENTIFY, text0("U1234") + "\x01",
         "IDENTIFY -l U1234 -s on -return 0\n"},
        // The last of a repeated option wins.
        {{"IDENTIFY", "-l", "U1", "-l", "U1234", "-s", "on", "-s", "off"}, IO_IDENTIFY,
         text0("U1234") + std::string(1, '\0'), "IDENTIFY -l U1 -l U1234 -s on -s off -return 0\n"},
        {{"ADMINISTRATE", "-l", "U1234", "-s", "enable"}, IO_ADMIN, text0("U1234") + "\x01",
         "ADMINISTRATE -l U1234 -s enable -return 0\n"},
        {{"POWER", "-l", "U1234", "-s", "disable"}, IO_POWER, text0("U1234") + std::string(1, '\0'),
         "POWER -l U1234 -s disable -return 0\n"},
        {{"CHANGE_SM_PRIORITY", "-l", "U1", "-c", "-"}, IO_CHANGE_SM_PRIORTY,
         text0("U1") + le32(-1),
         "payload=0x55 31 0 ff ff ff ff \nCHANGE_SM_PRIORITY -l U1 -c - -return 0\n"},
        {{"CHANGE_SM_PRIORITY", "-l", "U1", "-c", "12x"}, IO_CHANGE_SM_PRIORTY,
         text0("U1") + le32(12),
         "payload=0x55 31 0 c 0 0 0 \nCHANGE_SM_PRIORITY -l U1 -c 12 -return 0\n"},
        {{"NAME_SW", "-l", "U1", "-u", "edge-1"}, IO_NAME_SW, text0("U1") + text0("edge-1"),
         "NmMsg::msgNameSwitch - location_code U1 user_name = edge-1\n"
         "NAME_SW -l U1 -u edge-1 -return 0\n"},
        // -n and -p travel as typed; create without -g carries no GUID field.
        {{"SW_PARTITION", "-r", "create", "-n", "3x", "-p", "7FFF"}, IO_SW_PARTITION,
         text0("create") + text0("3x") + text0("7FFF"),
         "SW_PARTITION -r create -n 3 -p 7fff -return 0\n"},
        {{"SW_PARTITION", "-r", "assign", "-n", "1", "-p", "8001", "-g", "0x0002c9"},
         IO_SW_PARTITION, text0("assign") + text0("1") + text0("8001") + text0("0x0002c9"),
         "SW_PARTITION -r assign -n 1 -p 8001 -g 0x0002c9 -return 0\n"},
        {{"ASSIGN_MASTER", "-m", "QORN", "-h", "kelm1"}, IO_ASSIGN_MASTER,
         text0("QORN") + text0("kelm1"), "ASSIGN_MASTER -m QORN -h kelm1 -return 0\n"},
        {{"SYNC_TIME", "-l", "U1234"}, IO_SYNC_TIME, text0("U1234"),
         "SYNC_TIME -l U1234 -return 0\n"},
        {{"SET_PORT_WIDTH", "-l", "U1", "-g", "G1", "-w", "4"}, IO_SET_PORT_WIDTH,
         text0("U1") + text0("G1") + le32(4), "SET_PORT_WIDTH -l U1 -g G1 -w 4 -return 0\n"},
        {{"GET_PRODUCTNAME_SERIAL", "-a", "10.0.0.5"}, IO_GET_PRODUCTNAME_SERIAL, "10.0.0.5",
         "GET_PRODUCTNAME_SERIAL -a 10.0.0.5 -return 0\n"},
    };
    inConsole([&](ScratchRoot& root) {
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        // Each case makes one connection, so this index finds the frames of the current case in
        // the hub's record.
        size_t connection = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.out);
            // The plan must be in place before the client runs. The client's first frame is
            // answered with an ack that carries 11, and its second is the request. The reply
            // repeats the request's sub-command and carries a result of 0, which becomes the
            // "-return 0" of the expected output.
            hub.addPlan({FakeHub::readFrame(), FakeHub::ack(11), FakeHub::readFrame(),
                         FakeHub::send(HubFrame::make(NM_REPLY, c.scmd, 0, 0, 0, REPLY, le32(0))),
                         FakeHub::hold()});
            const qorntest::ProgramRun run = runStub(root, c.args);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.exitCode(), 0);
            const std::vector<HubFrame> f = hub.received(connection++);
            // Exactly two frames: the opening one and a single request. It has to be an ASSERT,
            // since f[1] is read right below.
            ASSERT_EQ(f.size(), 2u);
            EXPECT_EQ(f[1].command, APPL_QUERY);
            EXPECT_EQ(f[1].sub_command, c.scmd);
            // The 11 from the ack comes back as the sender of the request, which shows that the
            // client took over the number it was given.
            EXPECT_EQ(f[1].source_id, 11);
            EXPECT_EQ(f[1].destination_device_id, 0);
            EXPECT_EQ(f[1].payload, c.payload);
        }
        // A client that connected twice for one command would be caught here.
        EXPECT_EQ(hub.connections(), static_cast<int>(cases.size()));
    });
}

// The trace file is opened to every user after each run; a link planted in
// its place does not lend its target that mode.
TEST(QornStubTraceFile, ModeAfterEveryRunAndNeverThroughALink)
{
    // The steps build on each other: the first run leaves the trace file, the second must repair
    // its mode, and the last two find a link in its place.
    inConsole([](ScratchRoot& root) {
        const std::string trace = root.at(qornstubtest::traceFile());
        qorntest::ProgramRun run = runStub(root, {"NM", "-k", "all"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.out, "NM -k all -return 0\n");
        EXPECT_EQ(qornstubtest::traceMode(root), 0777);

        // Takes the open mode away first. Otherwise the 0777 left by the run before would satisfy
        // the next check even if this run did nothing.
        ASSERT_EQ(chmod(trace.c_str(), 0600), 0);
        // A run without arguments ends early with the usage text, so this shows that the early
        // exit sets the mode as well.
        run = runStub(root, {});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode(), 236);
        EXPECT_EQ(qornstubtest::traceMode(root), 0777);

        const std::string target = root.path() + "/elsewhere";
        ASSERT_TRUE(qorntest::writeFile(target, "x"));
        // The target starts at 0600, so any change made through the link would be visible.
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        // The old trace file has to go first, because symlink fails when the name already exists.
        ASSERT_EQ(unlink(trace.c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), trace.c_str()), 0);
        // Both ways out of the program are tried, a normal command and the usage text. The element
        // types are spelled out because a loop over bare nested braces could not deduce them.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"NM", "-k", "all"}, std::vector<std::string>{}}) {
            run = runStub(root, args);
            ASSERT_TRUE(run.finished);
            struct stat st{};
            // lstat looks at the link itself and shows that the run did not replace it with a
            // regular file. The stat below follows the link to the target.
            ASSERT_EQ(lstat(trace.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            // The mask drops the file type bits and keeps the permission, set-id and sticky bits,
            // so the comparison is with the mode alone.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
    });
}

// With -verbose, a command whose exchange gave 0 writes its success line
// just before the result line; GET_PRODUCTNAME_SERIAL and DIAGNOSE have none.
TEST(QornStubRequests, VerboseSuccessLines)
{
    struct Case {
        std::vector<std::string> args;
        int scmd;
        // Without its newline, which the check adds when there is a line.
        const char* success; // "" for none
    };
    // The sub-command is not always named after the command: DIAGNOSE with type 2 goes out as
    // SET_LOOPBACK_MODE, and the hub's reply has to carry the same value.
    const std::vector<Case> cases = {
        {{"IDENTIFY", "-l", "U1234", "-s", "on"}, IO_IDENTIFY,
         "QornStub::CMD_IDENTIFY: received ack. Parse response."},
        {{"SW_PARTITION", "-r", "remove", "-n", "2", "-p", "12"}, IO_SW_PARTITION,
         "QornStub::CMD_SW_PARTITION: command success."},
        {{"SYNC_TIME", "-l", "U1234"}, IO_SYNC_TIME, "QornStub::CMD_SYNC_TIME: command success."},
        {{"SET_PORT_WIDTH", "-l", "U1", "-g", "G1", "-w", "4"}, IO_SET_PORT_WIDTH,
         "QornStub::CMD_SET_PORT_WIDTH: received ack. Parse response."},
        {{"GET_PRODUCTNAME_SERIAL", "-a", "10.0.0.5"}, IO_GET_PRODUCTNAME_SERIAL, ""},
        {{"DIAGNOSE", "-i", "2", "-l", "U1234"}, SET_LOOPBACK_MODE, ""},
    };
    inConsole([&](ScratchRoot& root) {
        FakeHub hub;
        ASSERT_TRUE(hub.start());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[0]);
            // The result of 0 in the reply is what the success line depends on.
            hub.addPlan({FakeHub::readFrame(), FakeHub::ack(11), FakeHub::readFrame(),
                         FakeHub::send(HubFrame::make(NM_REPLY, c.scmd, 0, 0, 0, REPLY, le32(0))),
                         FakeHub::hold()});
            const qorntest::ProgramRun run = runStub(root, verbose(c.args));
            ASSERT_TRUE(run.finished);
            // Verbose output has many lines before this one. It marks the end of the exchange, so
            // what follows it is the success line, if there is one, and the result line. The
            // search runs from the back to take the last such line.
            const std::string tail = "QornStub::runCommand: nm_cmd.payload rc=0\n";
            const size_t at = run.out.rfind(tail);
            ASSERT_NE(at, std::string::npos) << run.out;
            const std::string rest = run.out.substr(at + tail.size());
            const std::string success = *c.success != '\0' ? std::string(c.success) + "\n" : "";
            // For a command without a success line this compares two empty strings and proves
            // nothing; the line count below does that work.
            EXPECT_EQ(rest.substr(0, success.size()), success);
            // Two lines with a success line and one without, so an unexpected extra line fails in
            // either case.
            EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), *c.success != '\0' ? 2 : 1)
                << rest;
            EXPECT_NE(rest.find(" -return 0\n"), std::string::npos) << rest;
        }
    });
}
