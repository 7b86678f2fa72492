#pragma once

#include <string>

enum class RegularFileRead {
    Ok,
    NotOpened,   // missing, not permitted, or not a regular file
    ReadFailed,  // opened, but reading it failed
};

// Reads a whole file into text. Only regular files are read: a directory
// fails instead of throwing from the stream, and a FIFO or a device is not
// read at all, as it could block the caller or never end.
RegularFileRead ReadRegularFile(const std::string& path, std::string& text);
