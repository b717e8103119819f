// What every SET operation of the Session traces and writes around its one
// SET exchange, text for text, for each way the exchange ends: the switch
// accepts, the switch answers an error status at the first binding, the
// switch stays silent, no session is open, a value cannot be bound. The
// golden file was written by the operations as they stood before their
// texts were given their own checked formats; any change of a text shows
// here.
//
// Masked: the library's error-status text, and the date and time that the
// clock operation sends.
//
// To rewrite the golden file after an intended change of the texts:
//   QORN_UPDATE_GOLDEN=1 build/tests/qornsmd_set_texts_test

#include "HubRig.h"
#include "Netns.h"
#include "qornsmd_session_rig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace sessionrig;

const char* const GOLDEN = QORN_FIXTURE_DIR "/qornsmd/set_texts.golden";
// A switch that answers has long enough to do so under load; the silent
// one is waited for briefly.
const char SETTINGS[] = "read_community=public\nwrite_community=private\ntimeout_ms=5000\nretries=0\n";
const char SHORT_WAIT[] = "read_community=public\nwrite_community=private\ntimeout_ms=200\nretries=0\n";
const char GUID[] = "00:02:c9:02:00:40:12:34";
const char PREFIX[] = "fe:80:00:00:00:00:00:00";
// The partition operations bind the prefix as it comes, as hexadecimal text.
const char BARE_PREFIX[] = "fe80000000000000";

struct Op {
    const char* name;
    std::function<std::string(Session&)> run; // the result, as text
};

std::string rc(int n)
{
    return std::to_string(n);
}

const std::vector<Op>& operations()
{
    static const std::vector<Op> ops = {
        {"changeSMPriority", [](Session& s) { return rc(s.changeSMPriority(7)); }},
        {"nameSw", [](Session& s) { return rc(s.nameSw("swTexts")); }},
        {"administrate", [](Session& s) { return rc(s.administrate(3, false)); }},
        {"actionOnSwPartition", [](Session& s) { return rc(s.actionOnSwPartition(1, "0x8001", BARE_PREFIX)); }},
        {"actionHcaToPartition",
         [](Session& s) { return rc(s.actionHcaToPartition(2, "0x8001", BARE_PREFIX, GUID, 1)); }},
        {"syncTime", [](Session& s) { return "[" + s.syncTime() + "]"; }},
        {"setPortWidth", [](Session& s) { return rc(s.setPortWidth(PREFIX, GUID, 4, 255)); }},
        {"identifyChassis", [](Session& s) { return rc(s.identifyChassis(true)); }},
        {"registerAsTrapReceiver", [](Session& s) { return rc(s.registerAsTrapReceiver("192.0.2.10")); }},
        {"resetStatistics", [](Session& s) { return rc(s.resetStatistics("U1", "3", GUID, PREFIX)); }},
    };
    return ops;
}

// Values the library cannot bind (a prefix that is no hexadecimal text).
const std::vector<Op>& unbindable()
{
    static const std::vector<Op> ops = {
        {"actionOnSwPartition", [](Session& s) { return rc(s.actionOnSwPartition(1, "0x8001", "zz")); }},
        {"actionHcaToPartition", [](Session& s) { return rc(s.actionHcaToPartition(2, "0x8001", "zz", GUID, 1)); }},
    };
    return ops;
}

std::string mask(std::string text, bool clock)
{
    const std::string reason = snmp_errstring(5);
    for (size_t at = text.find(reason); at != std::string::npos; at = text.find(reason, at))
        text.replace(at, reason.size(), "<reason>");
    if (!clock)
        return text;
    text = std::regex_replace(text, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{2}"), "<date>");
    return std::regex_replace(text, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "<time>");
}

// One operation on s: its result, its trace lines (method and text) since
// the last call, and what it wrote to standard output and error.
std::string record(Rig& rig, size_t& seen, Session& s, const std::string& outcome, const Op& op)
{
    std::string result, out, err;
    {
        qorntest::FdCapture capture_out(STDOUT_FILENO);
        qorntest::FdCapture capture_err(STDERR_FILENO);
        result = op.run(s);
        out = capture_out.text();
        err = capture_err.text();
    }
    std::string got = "== " + std::string(op.name) + " / " + outcome + ": " + result + "\n";
    const std::vector<qorntest::TraceLine> lines = qorntest::traceLines(rig.traceText());
    // The writer's own first line is not the operation's.
    for (; seen < lines.size(); ++seen)
        if (lines[seen].method != "openTraceFile")
            got += "trace " + lines[seen].method + ": " + lines[seen].text + "\n";
    if (!out.empty())
        got += "stdout [" + out + "]\n";
    if (!err.empty())
        got += "stderr [" + err + "]\n";
    return mask(got, std::string(op.name) == "syncTime");
}

std::string agentData()
{
    return "1.3.6.1.2.1.1.5.0 string \"sw\"\n";
}

} // namespace

TEST(SessionSetTexts, EveryOperationAndOutcome)
{
    std::string got;
    const struct {
        const char* outcome;
        std::vector<std::string> directives;
        const char* settings;
    } agents[] = {{"accepted", {}, SETTINGS},
                  {"refused", {"error", "5", "1"}, SETTINGS},
                  {"silent", {"drop-after", "0"}, SHORT_WAIT}};
    char dir_template[] = "/tmp/set_texts.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    for (const auto& a : agents) {
        EXPECT_TRUE(qorntest::runInNetns([&] {
            Rig rig(a.settings);
            qorntest::ScriptAgent agent(QORN_BINARY_DIR, rig.mib("m.txt", agentData()), AGENT,
                                        rig.agentLog("agent"), a.directives);
            ASSERT_TRUE(agent.ok());
            Session s(rig.trace, "SET");
            s.setDevIp(AGENT);
            ASSERT_EQ(s.openSession(s.SNMP_PRIVATE_COMMUNITY), 0);
            size_t seen = qorntest::traceLines(rig.traceText()).size();
            std::string texts;
            for (const Op& op : operations())
                texts += record(rig, seen, s, a.outcome, op);
            if (a.directives.empty())
                for (const Op& op : unbindable())
                    texts += record(rig, seen, s, "unbindable", op);
            ASSERT_TRUE(qorntest::writeFile(dir + "/" + a.outcome, texts));
        }));
        got += qorntest::readFile(dir + "/" + a.outcome);
    }
    EXPECT_TRUE(qorntest::runInNetns([&] {
        Rig rig(SETTINGS);
        Session s(rig.trace, "SET");
        s.setDevIp(AGENT);
        size_t seen = qorntest::traceLines(rig.traceText()).size();
        std::string texts;
        for (const Op& op : operations())
            texts += record(rig, seen, s, "closed", op);
        ASSERT_TRUE(qorntest::writeFile(dir + "/closed", texts));
    }));
    got += qorntest::readFile(dir + "/closed");
    for (const char* name : {"accepted", "refused", "silent", "closed"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());

    if (std::getenv("QORN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(GOLDEN, std::ios::binary) << got;
        GTEST_SKIP() << "golden file rewritten: " << GOLDEN;
    }
    const std::string want = qorntest::readFile(GOLDEN);
    ASSERT_FALSE(want.empty()) << "cannot read " << GOLDEN;
    EXPECT_EQ(got, want);
}
