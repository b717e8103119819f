#ifndef QORN_TEST_QORNSMD_SESSION_RIG_H
#define QORN_TEST_QORNSMD_SESSION_RIG_H

// What the Session tests share, inside runInNetns: a scratch root with its
// SNMP settings, the net-snmp set-up, a trace file, agent data files and a
// Session on a scripted agent.

#include "FdCapture.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "SnmpLibraryForTests.h"
#include "SwitchRig.h"
#include "snmp/Session.h"
#include "snmp/SnmpSettings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sessionrig {

const char AGENT[] = "127.0.0.21";
const char COMMUNITIES[] = "read_community=public\nwrite_community=private\n";

struct Rig {
    qorntest::ScratchRoot root;
    NmTrace trace;
    std::vector<std::string> settings_report;

    // settings: the text of SmdSnmp.conf, or null for no file.
    explicit Rig(const char* settings = COMMUNITIES) : trace(root.at("/var/ufra/qorn/NmTrace.Smd"))
    {
        if (settings != nullptr) {
            EXPECT_TRUE(qorntest::writeSnmpSettings(root.path(), settings));
        }
        settings_report = loadProcessSnmpSettings();
        qorntest::setUpSnmpLibraryOnce();
    }

    std::string traceText() const { return qorntest::readFile(root.at("/var/ufra/qorn/NmTrace.Smd")); }
    // The agent data file NAME under the root, with these lines.
    std::string mib(const std::string& name, const std::string& lines) const
    {
        const std::string path = root.path() + "/" + name;
        EXPECT_TRUE(qorntest::writeFile(path, lines));
        return path;
    }
    std::string agentLog(const std::string& name) const { return root.path() + "/" + name + ".log"; }
};

// n integer rows under prefix (.1 .. .n, value = index), then one row after
// the subtree.
inline std::string column(const std::string& prefix, int n)
{
    std::string t;
    for (int i = 1; i <= n; ++i)
        t += prefix + "." + std::to_string(i) + " integer " + std::to_string(i) + "\n";
    return t + "1.3.6.1.4.1.6203.99.1.0 integer 0\n";
}

inline std::vector<oid> oidOf(const std::string& text)
{
    std::vector<oid> o;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');)
        if (!part.empty())
            o.push_back(static_cast<oid>(std::stoul(part)));
    return o;
}

inline int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

inline bool contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

inline std::string joinedReport(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

} // namespace sessionrig

#endif
