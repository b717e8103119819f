#ifndef SOCK_STREAM_H
#define SOCK_STREAM_H

#include <cstddef>
#include <ctime>
#include <string>

// Raw bytes over a connected socket for the blocking transfers, each operation
// bounded by a time-out in whole seconds counted from its own start. Values go
// out as their in-memory bytes (host order); nothing is converted.
//
// Every system call is preceded by a poll for the time left and made with
// MSG_DONTWAIT, so a blocking socket cannot hold an operation past its bound
// and a non-blocking one does not spin. A peer that has closed and any hard
// socket error end the operation at once with SOCKSTREAM_FAIL. A time-out of 0
// means one attempt only.
//
// The stream does not own the socket and never closes it.
class SockStream {
public:
    static constexpr int SOCKSTREAM_TIMEOUT = 2;
    static constexpr int SOCKSTREAM_FAIL = -1;
    // Longest byte count readStrStream accepts: a length from a peer's header
    // must not decide how much memory is taken.
    static constexpr int MAX_STREAM_BYTES = 16 * 1024 * 1024;

    SockStream(int socket, const std::string& appl_nm, time_t timeo);
    ~SockStream();

    SockStream(const SockStream&) = delete;
    SockStream& operator=(const SockStream&) = delete;

    // Writers: throw SOCKSTREAM_TIMEOUT or SOCKSTREAM_FAIL when the bytes
    // cannot all be sent within the stream's time-out.
    void operator<<(int v);
    void operator<<(unsigned char v);
    void operator<<(char v);
    void operator<<(long long v);
    void operator<<(const std::string& s);

    // Readers: set the target to 0, then fill it with the bytes read; throw
    // like the writers (the target may then be partly filled).
    void operator>>(int& v);
    void operator>>(unsigned char& v);
    void operator>>(char& v);
    void operator>>(long long& v);

    // 0 when all len bytes moved, SOCKSTREAM_TIMEOUT when the bound passed,
    // SOCKSTREAM_FAIL for a closed peer, a socket error or a bad length; with a
    // time-out of 0 the reads give SOCKSTREAM_FAIL and writeStream
    // SOCKSTREAM_TIMEOUT when one attempt did not move everything.
    // timeo 0 takes the stream's own time-out. Each call sends one trace record.
    int readStream(char* buf, int len, time_t timeo);
    // pyld becomes the bytes that arrived, also when fewer than len did.
    // len above MAX_STREAM_BYTES or below 0 gives SOCKSTREAM_FAIL at once.
    int readStrStream(std::string& pyld, int len, time_t timeo);
    int writeStream(const char* buf, int len, time_t timeo);

    // Whole seconds between the time of day and start, as an absolute value.
    static time_t dTime(time_t start);

    // Holds a message's small writes back until it is complete (TCP_CORK):
    // sent one by one, the peer's delayed acknowledgement would stall each
    // message for tens of milliseconds. Has no effect on other sockets.
    static void cork(int fd, bool on);

private:
    enum Outcome { MOVED_ALL, TIMED_OUT, ONE_SHOT_SHORT, FAILED };

    Outcome transfer(bool sending, char* buf, size_t len, time_t timeo, size_t& moved);
    void throwOn(Outcome o);

    int sock;
    time_t timeout;
    std::string print_nm;
};

#endif
