#ifndef TOLVCMD_H
#define TOLVCMD_H

// Our stand-in for the LED command library: the eight calls the LED tool
// makes, and nothing else. It reaches no LED. Each call
//
//   - appends one line to the file named by TOLVCMD_LOG, when that is set
//     and not empty:
//     the call's name, then its arguments as key=value in call order, e.g.
//       GetIdentifyList port=31 cage=2 ring=1 type=fennow
//       SetIdentifyState port=10 cage=0 loc_code=U1-P1 state=1 type=prasks
//     (port in decimal; loc_code is the characters of the elements up to the
//     first one holding the zero character, at most 30; type is prasks for
//     true, fennow for false);
//   - writes "RC:DATA" and a newline to standard output, RC being the value
//     of TOLVCMD_RC (0 when unset or empty) and DATA that of TOLVCMD_DATA (empty when
//     unset), as a real library prints "<return code>:<return data>";
//   - returns RC.
//
// A TOLVCMD_RC that is not a whole number in the int range, or a log that
// cannot be written, makes the call a failure: it writes a line saying why
// to standard error, "-1:" to standard output, and returns -1.

#include <string>

class TolvCmd {
public:
    TolvCmd();
    ~TolvCmd();
    TolvCmd(const TolvCmd&) = delete;
    TolvCmd& operator=(const TolvCmd&) = delete;

    // loc_code points to the first of 30 one-character strings.
    int IsSystemAttentionSupported(unsigned long port, int cage, bool type);
    int GetSystemAttentionList(unsigned long port, int cage, bool type);
    int SetSystemAttentionState(unsigned long port, int cage, int state, bool type);
    int GetSystemAttentionState(unsigned long port, int cage, bool type);
    int IsIdentifySupported(unsigned long port, int cage, bool type);
    int GetIdentifyList(unsigned long port, int cage, int ring, bool type);
    int SetIdentifyState(unsigned long port, int cage, std::string* loc_code, int state, bool type);
    int GetIdentifyState(unsigned long port, int cage, std::string* loc_code, bool type);

private:
    // Logs the line (name and arguments) and prints and returns the result.
    int answer(const std::string& call);
};

#endif
