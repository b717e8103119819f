// The simulated server's answers to the test tool's requests: the older
// vport queries, the remote and console MTMS queries, the tool's
// registrations, switch addition, the administration of the server's
// connections to service processors and the virtual serial requests. Each
// gets one answer; README.md lists them.

#include "Server.h"

#include <algorithm>
#include <cstdio>

namespace poldsim {

namespace {

const uint8_t MJR_VSERIAL = 0x90;

// Queries (major 0x10).
const uint8_t MNR_LOCAL_BPCS = 0x11;
const uint8_t MNR_LOCAL_SPS = 0x14;
const uint8_t MNR_GLOBAL_SPS = 0x17;
const uint8_t MNR_GLOBAL_BPCS = 0x1A;
const uint8_t MNR_REMOTE_SPS = 0x29;
const uint8_t MNR_REMOTE_BPCS = 0x2C;
const uint8_t MNR_PEER_MTMS = 0x2F;

// Registrations (major 0x20).
const uint8_t MNR_REG_TOOL = 0x31;
const uint8_t MNR_REG_ERRLOG = 0x37;
const uint8_t MNR_REG_SP_NOTICES = 0x3A;
const uint8_t MNR_REG_RPC = 0x43;
const uint8_t MNR_REG_CIM = 0x46;
const uint8_t MNR_REG_BPC_NOTICES = 0x49;

// Switch addition (major 0x60).
const uint8_t MNR_ADD_SWITCH = 0x01;

// The server's connections to service processors (major 0x50).
const uint8_t MNR_ADD_SP_CONN = 0x63;
const uint8_t MNR_RESET_SP_CONN = 0x69;
const uint8_t MNR_SP_PASSWORD = 0x6C;
const uint8_t MNR_ADD_BPC_CONN = 0x76;
const uint8_t MNR_RESET_BPC_CONN = 0x7C;
const uint8_t MNR_BPC_PASSWORD = 0x7F;

// Virtual serial connections (major 0x90).
const uint8_t MNR_VS_LIST = 0x01;
const uint8_t MNR_VS_OPEN = 0x04;
const uint8_t MNR_VS_CLOSE = 0x07;
const uint8_t MNR_VS_WRITE = 0x0A;

// Field widths of the console MTMS answer: type, model, zero, serial, zero.
const size_t MTMS_TYPE = 4;
const size_t MTMS_MODEL = 3;
const size_t MTMS_SERIAL = 7;

// A text for the log: printable characters as they are, others as \xHH.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

// A text field at off: 16-bit count including the zero byte, then the
// characters and the zero byte. Each way the count disagrees with its bytes
// is a warning; off moves past what the count claims (at most to the end).
std::string readText(const Bytes& p, size_t& off, const char* name, std::vector<std::string>& warns)
{
    uint16_t count = 0;
    if (!getLe16(p, off, count)) {
        warns.push_back(std::string(name) + " count missing");
        off = p.size();
        return std::string();
    }
    off += 2;
    const std::string cnt = std::to_string(count);
    if (count == 0) {
        warns.push_back(std::string(name) + " count is 0, leaving no room for its zero byte");
        return std::string();
    }
    size_t take = count;
    if (off + take > p.size()) {
        warns.push_back(std::string(name) + " count " + cnt + " runs past the payload");
        take = p.size() - off;
    }
    const Bytes field = p.substr(off, take);
    off += take;
    const size_t zero = field.find('\0');
    if (zero == std::string::npos)
        warns.push_back(std::string(name) + " count " + cnt + " disagrees with its text: no zero byte");
    else if (zero + 1 != count)
        warns.push_back(std::string(name) + " count " + cnt + " disagrees with its text: zero byte at " +
                        std::to_string(zero));
    return field.substr(0, zero);
}

void expectSize(const Bytes& p, size_t n, std::vector<std::string>& warns)
{
    if (p.size() != n)
        warns.push_back("payload is " + std::to_string(p.size()) + " bytes, expected " + std::to_string(n));
}

void trailing(const Bytes& p, size_t off, std::vector<std::string>& warns)
{
    if (off < p.size())
        warns.push_back(std::to_string(p.size() - off) + " bytes after the last field");
}

// Type, model, one zero byte, serial, one zero byte, from "TYPE-MODEL*SERIAL".
Bytes mtmsRecord(const std::string& mtms)
{
    const size_t dash = mtms.find('-');
    const size_t star = mtms.find('*');
    std::string type = mtms.substr(0, std::min(dash, star));
    std::string model, serial;
    if (dash != std::string::npos)
        model = mtms.substr(dash + 1, star == std::string::npos || star < dash ? std::string::npos : star - dash - 1);
    if (star != std::string::npos)
        serial = mtms.substr(star + 1);
    auto field = [](const std::string& s, size_t width) {
        Bytes b = s.substr(0, width);
        b.resize(width, '\0');
        return b;
    };
    return field(type, MTMS_TYPE) + field(model, MTMS_MODEL) + Bytes(1, '\0') + field(serial, MTMS_SERIAL) +
           Bytes(1, '\0');
}

Answer ok()
{
    Answer a;
    a.payload = rcPayload(0);
    return a;
}

Answer failed(const std::string& why)
{
    return noteAnswer(AnswerKind::Fail, why);
}

} // namespace

void Sim::addToolHandlers()
{
    for (uint8_t m : {MNR_LOCAL_BPCS, MNR_LOCAL_SPS, MNR_GLOBAL_SPS, MNR_GLOBAL_BPCS, MNR_REMOTE_SPS,
                      MNR_REMOTE_BPCS, MNR_PEER_MTMS})
        handlers[{MJR_QUERY, m}] = &Sim::onToolQuery;
    for (uint8_t m : {MNR_REG_TOOL, MNR_REG_ERRLOG, MNR_REG_SP_NOTICES, MNR_REG_RPC, MNR_REG_CIM,
                      MNR_REG_BPC_NOTICES})
        handlers[{MJR_REGISTER, m}] = &Sim::onToolRegister;
    handlers[{MJR_IB, MNR_ADD_SWITCH}] = &Sim::onAddSwitch;
    for (uint8_t m : {MNR_ADD_SP_CONN, MNR_RESET_SP_CONN, MNR_SP_PASSWORD, MNR_ADD_BPC_CONN, MNR_RESET_BPC_CONN,
                      MNR_BPC_PASSWORD})
        handlers[{MJR_TESK, m}] = &Sim::onConnectionAdmin;
    for (uint8_t m : {MNR_VS_LIST, MNR_VS_OPEN, MNR_VS_CLOSE, MNR_VS_WRITE})
        handlers[{MJR_VSERIAL, m}] = &Sim::onVirtualSerial;
}

Answer Sim::onToolQuery(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    Answer a;
    switch (h.minor) {
    case MNR_LOCAL_BPCS:
    case MNR_GLOBAL_BPCS:
        expectSize(p, 0, warns);
        a.payload = bpcVportList(fab);
        return a;
    case MNR_LOCAL_SPS:
    case MNR_GLOBAL_SPS:
        expectSize(p, 0, warns);
        a.payload = spVportList(fab);
        return a;
    default:
        break;
    }
    // The remote and console MTMS queries name a peer console by address.
    expectSize(p, 4, warns);
    uint32_t addr = 0;
    if (!getLe32(p, 0, addr))
        return failed("no address");
    const auto peer = std::find_if(fab.peers.begin(), fab.peers.end(), [addr](const Peer& x) { return x.ip == addr; });
    if (peer == fab.peers.end())
        return failed("no peer console " + dotted(addr));
    if (h.minor == MNR_PEER_MTMS)
        a.payload = mtmsRecord(peer->mtms);
    // The remote lists stay empty: the simulator serves no other console's
    // service processors.
    return a;
}

Answer Sim::onToolRegister(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    if (h.minor == MNR_REG_TOOL || h.minor == MNR_REG_ERRLOG) {
        expectSize(p, 12, warns);
        return ok();
    }
    expectSize(p, 0, warns);
    if (h.minor == MNR_REG_CIM)
        return ok();
    if (fab.spByVport(h.vport) == nullptr && fab.bpcByVport(h.vport) == nullptr)
        return failed("no service processor or bulk-power controller with vport " + hex32(h.vport));
    return ok();
}

Answer Sim::onAddSwitch(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    expectSize(p, 4, warns);
    if (h.vport != 0)
        warns.push_back("vport is not 0");
    uint32_t addr = 0;
    if (!getLe32(p, 0, addr))
        return failed("no address");
    if (std::any_of(fab.switches.begin(), fab.switches.end(), [addr](const Switch& s) { return s.addr == addr; }))
        return failed("switch " + dotted(addr) + " already listed");
    if ((fab.switches.size() + 1) * 4 > MAX_PAYLOAD)
        return failed("switch list full");
    fab.switches.push_back(Switch{"", addr});
    Answer a = ok();
    a.note = "switch " + dotted(addr) + " added";
    return a;
}

Answer Sim::onConnectionAdmin(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    // Passwords are logged by their length only.
    auto secret = [](const std::string& s) { return "(" + std::to_string(s.size()) + " characters)"; };
    Answer a = ok();
    size_t off = 0;
    switch (h.minor) {
    case MNR_ADD_SP_CONN:
    case MNR_ADD_BPC_CONN: {
        if (h.vport != 0)
            warns.push_back("vport is not 0");
        const std::string address = readText(p, off, "address", warns);
        const std::string password = readText(p, off, "password", warns);
        uint32_t manager = 0;
        if (getLe32(p, off, manager))
            off += 4;
        else
            warns.push_back("connection manager missing");
        trailing(p, off, warns);
        a.note = std::string(h.minor == MNR_ADD_SP_CONN ? "add service-processor" : "add bulk-power") +
                 " connection address=" + quoted(address) + " password=" + secret(password) +
                 " manager=" + std::to_string(manager);
        return a;
    }
    case MNR_SP_PASSWORD:
    case MNR_BPC_PASSWORD: {
        const std::string password = readText(p, off, "password", warns);
        trailing(p, off, warns);
        a.note = "set password vport=" + hex32(h.vport) + " password=" + secret(password);
        return a;
    }
    default: {  // MNR_RESET_SP_CONN, MNR_RESET_BPC_CONN
        expectSize(p, 1, warns);
        uint8_t type = 0;
        getU8(p, 0, type);
        a.note = "reset connection vport=" + hex32(h.vport) + " type=" + std::to_string(type);
        return a;
    }
    }
}

Answer Sim::onVirtualSerial(Conn&, const Header& h, const Bytes& p, std::vector<std::string>& warns)
{
    switch (h.minor) {
    case MNR_VS_LIST: {
        expectSize(p, 0, warns);
        Answer a;  // no sessions: an empty list
        return a;
    }
    case MNR_VS_OPEN:
        expectSize(p, 8, warns);
        return ok();
    case MNR_VS_CLOSE:
        expectSize(p, 6, warns);
        return ok();
    default: {  // MNR_VS_WRITE
        uint16_t n = 0;
        if (!getLe16(p, 4, n))
            warns.push_back("payload is " + std::to_string(p.size()) + " bytes, expected at least 6");
        else
            expectSize(p, 6 + static_cast<size_t>(n), warns);
        return ok();
    }
    }
}

} // namespace poldsim
