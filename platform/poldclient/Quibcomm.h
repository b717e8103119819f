#ifndef QUIBCOMM_H
#define QUIBCOMM_H

// Our stand-in for the hardware-server client library: the calls the VPD
// tool's console query makes, and nothing else. It reaches no server: it
// answers from a script file named by QUIBCOMM_SCRIPT, one line per request:
//
//   # comment
//   26 27 28 = 0A000001 0A000002      three request codes, "=", the reply bytes
//   2C 2D 2E 0A000001 = 01000000      the codes, the request payload, the reply
//   fail                              construction fails
//
// Bytes are hex pairs, blanks between them optional. A request no line
// answers gets no reply (a null pointer, payload_length 0, *rc 1). With
// QUIBCOMM_SCRIPT unset every request goes unanswered; a script that cannot
// be read or holds a line it cannot parse makes construction fail.

#include <stdexcept>
#include <vector>

class Quibcomm {
public:
    // Throws std::runtime_error when the client cannot be made.
    Quibcomm();
    ~Quibcomm();
    Quibcomm(const Quibcomm&) = delete;
    Quibcomm& operator=(const Quibcomm&) = delete;

    // The reply payload of the request (codes major, minor and third with
    // length payload bytes), valid until the next call; its byte count is
    // left in payload_length.
    unsigned char* retriveVOSKQuery(int* rc, unsigned char major, unsigned char minor,
                                    unsigned char third, unsigned char* payload,
                                    unsigned short length);

    unsigned short payload_length = 0;

private:
    struct Answer {
        std::vector<unsigned char> request; // the three codes, then the payload
        std::vector<unsigned char> reply;
    };
    std::vector<Answer> answers;
    std::vector<unsigned char> reply;
};

#endif
