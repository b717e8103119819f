#ifndef QORN_HEX_DIGIT_H
#define QORN_HEX_DIGIT_H

// The value of one hex digit (either case), -1 for any other character:
// what every reader of hex text (scripts, fabric files, fixtures) builds on.
inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

#endif
