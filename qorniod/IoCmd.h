#ifndef IO_CMD_H
#define IO_CMD_H

// One line of the graphical clients' protocol on port 9295, and its reading
// and writing on a client's socket.
//
// A line is a run of bytes ended by one zero byte: the command word up to
// the first space, then (after that space) the rest of the line. A client
// sends exactly one line, its registration; the daemon answers "ok N" or
// "fail N" and then sends notice lines ("WORD N", or "READ_STATISTICS TEXT
// N") on the same connection.
//
// Both directions are bounded by 10 s, measured on the monotonic clock so
// that a step of the time of day neither stretches nor cuts them. The socket
// is never blocked on: reads and writes do not wait (MSG_DONTWAIT), and the
// waiting between them is a poll for the time left. A plain value object,
// used by one thread at a time.

#include <ctime>
#include <string>

class NmTrace;

class IoCmd {
public:
    // The command words. Registration words (accepted, each names a client kind).
    static const std::string CMD_REGISTER_TOPOLOGY;
    static const std::string CMD_REGISTER_MANAGEMENT;
    static const std::string CMD_REGISTER_EVENT_LOG;
    static const std::string CMD_REGISTER_STATISTICS;
    // The answers (sent; refused when a client sends them).
    static const std::string CMD_ACK_OK;
    static const std::string CMD_ACK_FAILED;
    // The notice words (sent; accepted from a client, with no kind).
    static const std::string CMD_NM_REFRESH_TOPOLOGY;
    static const std::string CMD_NM_REFRESH_MANAGEMENT;
    static const std::string CMD_NM_REFRESH_EVENT_LOG;
    static const std::string CMD_NM_READ_STATISTICS;
    // Operator words: accepted, no kind, no operation.
    static const std::string CMD_DIAGNOSE;
    static const std::string CMD_IDENTIFY;
    static const std::string CMD_ADMINISTRATE;
    static const std::string CMD_POWER;
    static const std::string CMD_CREATE_SW_PARTITION;
    static const std::string CMD_REMOVE_SW_PARTITION;
    static const std::string CMD_ASSIGN_SW_PARTITION;
    static const std::string CMD_DROP_SW_PARTITION;
    static const std::string CMD_CHANGE_SM_PRIORTY; // spelled so: clients send this word
    static const std::string CMD_NAME_SW;
    static const std::string CMD_SYNCHRONIZE_TIME;
    static const std::string CMD_INSTALL_SW;
    static const std::string CMD_NM;
    // Defined and used by nothing: refused when received.
    static const std::string CMD_SW_PARTITON;
    static const std::string CMD_ASSIGN_MASTER;
    static const std::string CMD_SYNC_TIME;

    // A written line, its zero byte included, is at most this long.
    static constexpr int MAX_LINE_BYTES = 400;
    // A received line may hold at most this many bytes before its zero byte.
    static constexpr int MAX_RECEIVED_BYTES = 4096;
    // Bound of one read or one write of a line, in seconds.
    static constexpr int LINE_BOUND_S = 10;

    IoCmd() = default;
    IoCmd(const std::string& cmd, int seq) : sequence(seq), command(cmd) {}

    // Reads one line into the object: 0 when it ended with its zero byte
    // within the bound and its word is accepted; -1 otherwise (silence, end
    // of stream or a socket error before the zero byte, a line past
    // MAX_RECEIVED_BYTES, a word not accepted). Reads nothing past the zero
    // byte.
    int receive(int socket, NmTrace& trace);

    // Counts the sequence up by one and writes the object as one line: 0 when
    // all of it was written, 1 otherwise (the bound passed, or the socket
    // failed). A line cut part-way would run into the next one on the
    // client's side, so the socket is then shut down for the main loop to
    // close.
    int send(int socket, NmTrace& trace);

    // The absolute difference in seconds between the time of day and start:
    // a clock set back counts as elapsed time.
    static time_t dTime(long start);

    // True for the 21 words a registration may carry.
    static bool isAccepted(const std::string& word);

    int getSequance() const { return sequence; }
    const std::string& getCommand() const { return command; }
    const std::string& getLocation() const { return location; }
    const std::string& getData() const { return data; }
    void setLocation(const std::string& s) { location = s; }
    void setData(const std::string& s) { data = s; }
    // The object a registration was read into is written back as its answer.
    void acknowledge(const std::string& word) { command = word; }

private:
    // The text of the line to write (without its zero byte), within the
    // line bound.
    std::string lineText(NmTrace& trace) const;

    int sequence = 0;
    std::string command;
    std::string location;
    std::string data;
};

#endif
