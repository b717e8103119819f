#ifndef QORN_FILE_MODE_H
#define QORN_FILE_MODE_H

#include <sys/types.h>

#include <string>

// Sets the permission bits of the file at path to mode, but only when it is
// a regular file: it is opened without following a link and without blocking
// on a special file, so a link planted in its place cannot lend its target
// the mode. Nothing is created. False when nothing was changed.
bool setModeIfRegularFile(const std::string& path, mode_t mode);

#endif
