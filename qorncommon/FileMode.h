#ifndef QORN_FILE_MODE_H
#define QORN_FILE_MODE_H

#include <sys/types.h>

#include <string>

// Sets the permission bits of the file at path to mode, but only when it is
// a regular file with one link: it is opened without following a symbolic
// link and without blocking on a special file, and a file with a second
// hard link is left alone, so a link planted in its place cannot lend its
// target the mode. Nothing is created. False when nothing was changed.
bool setModeIfRegularFile(const std::string& path, mode_t mode);

#endif
